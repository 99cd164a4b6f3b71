// A few checks of the real program under Xvfb and openbox. The full desktop
// suite lives in tests/desktop; these guard the host layer's own promises.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { startDesktop, startSession, waitFor } from './harness.mjs'

/** The program under automation with its board loaded; both end with the test. */
async function openBoard(t) {
  const desktop = await startDesktop()
  t.after(() => desktop.stop())
  const session = await startSession(desktop)
  t.after(() => session.end())
  await waitFor('the toolbar', () => session.execute('return document.querySelector(".toolbar") !== null'))
  return { desktop, session }
}

test('the page is served from the asset table with its settings and content types', async (t) => {
  const desktop = await startDesktop()
  t.after(() => desktop.stop())
  mkdirSync(join(desktop.env.XDG_CONFIG_HOME, 'vorla'), { recursive: true })
  writeFileSync(
    join(desktop.env.XDG_CONFIG_HOME, 'vorla', 'settings.json'),
    JSON.stringify({ taskServiceBaseUrl: 'http://from-file.invalid/api', apiKey: 'file-key' }),
  )
  const session = await startSession(desktop, { VORLA_API_KEY: 'env-key' })
  t.after(() => session.end())

  assert.equal(await session.url(), 'app://localhost/index.html')
  await waitFor('the toolbar', () => session.execute('return document.querySelector(".toolbar") !== null'))
  const settings = await session.executeAsync(
    'const done = arguments[0]; fetch("settings.json").then((r) => r.json()).then(done, (e) => done(String(e)))',
  )
  assert.deepEqual(settings, {
    taskServiceBaseUrl: 'http://from-file.invalid/api',
    chatCompletionsUrl: '',
    apiKey: 'env-key',
    updateManifestUrl: 'https://updates.dravik.invalid/dravik-update/update.json',
  })
  const types = await session.executeAsync(`const done = arguments[0];
    const script = document.querySelector('script[src]').src;
    const style = document.querySelector('link[rel="stylesheet"]').href;
    Promise.all([script, style, '/'].map((u) => fetch(u).then((r) => r.status + ' ' + r.headers.get('content-type'))))
      .then(done, (e) => done(String(e)))`)
  assert.deepEqual(types, ['200 text/javascript', '200 text/css', '200 text/html'])
})

test('the channel routes, checks and refuses', async (t) => {
  const { desktop, session } = await openBoard(t)

  const cases = [
    // [command, args, expected answer]
    ['app.version', {}, { ok: true, value: '0.2.0' }],
    ['window.is_maximized', {}, { ok: true, value: false }],
    ['window.start_dragging', {}, { ok: false, error: 'Command window.start_dragging not allowed by ACL' }],
    ['clipboard.read_image', {}, { ok: false, error: 'Command clipboard.read_image not allowed by ACL' }],
    ['fs.read_text_file', { path: '/etc/hostname' }, { ok: false, error: 'Command fs.read_text_file not allowed by ACL' }],
    ['hide-window', {}, { ok: false, error: 'Command hide-window not found' }],
    ['opener.open_url', { url: 'file:///etc/hostname' }, { ok: false, error: 'Not allowed to open url file:///etc/hostname' }],
    ['updater.install', {}, { ok: false }],
    ['updater.download', {}, { ok: false, error: 'no update to download: the last check found none, or there was no check' }],
    // The packaged update site is not reachable from the test machine.
    ['updater.check', {}, { ok: false, error: 'could not fetch a valid update manifest from any endpoint' }],
  ]
  for (const [cmd, args, expected] of cases) {
    const answer = await session.invoke(cmd, args)
    if (expected.ok === false && expected.error === undefined) assert.equal(answer.ok, false, cmd)
    else assert.deepEqual(answer, expected, cmd)
  }
  const written = await session.invoke('clipboard.write_text', { text: '剪贴板 text' })
  assert.deepEqual(written, { ok: true, value: null })
  assert.deepEqual(await session.invoke('clipboard.read_text'), { ok: true, value: '剪贴板 text' })

  const junk = await session.executeAsync(`const done = arguments[0];
    const post = (m) => window.webkit.messageHandlers.vorla.postMessage(m).then(() => 'resolved', (e) => e.message);
    Promise.all([post('junk'), post(42), post({ args: {} }), post({ cmd: 1 }), post({ cmd: 'hide_window', args: [1] })]).then(done)`)
  assert.equal(junk.length, 5)
  for (const text of junk) assert.match(text, /^invalid command message/)
  assert.deepEqual(await session.invoke('app.version'), { ok: true, value: '0.2.0' }, 'still answering')
})

test('local storage survives a restart and a kill -9 right after the write', async (t) => {
  const desktop = await startDesktop()
  t.after(() => desktop.stop())
  const first = await startSession(desktop)
  await waitFor('the page', () => first.execute('return document.readyState === "complete"'))
  await first.execute('localStorage.setItem("vorla-smoke", "kept " + 1)')
  const { stdout } = await desktop.xdotool('search', '--name', '岚舟', 'getwindowpid')
  process.kill(Number(stdout.trim().split('\n')[0]), 'SIGKILL')
  await first.end()

  const second = await startSession(desktop)
  t.after(() => second.end())
  await waitFor('the page', () => second.execute('return document.readyState === "complete"'))
  assert.equal(await second.execute('return localStorage.getItem("vorla-smoke")'), 'kept 1')
})

test('Ctrl+0 held by another program stops start-up with the set-up report and 101', async (t) => {
  const desktop = await startDesktop()
  t.after(() => desktop.stop())
  // The first instance holds Ctrl+0 (its own data folder, so nothing else is shared).
  const holder = desktop.launch([], { XDG_DATA_HOME: join(desktop.home, 'holder') })
  await desktop.windowOf(holder.pid)
  await new Promise((resolve) => setTimeout(resolve, 500))

  const second = desktop.launch()
  const { code, stderr } = await second.exited
  assert.equal(code, 101)
  assert.match(stderr, /Failed to setup app: error encountered during setup hook: HotKey already registered: Control\+Digit0/)
  assert.equal(holder.exitCode, null, 'the holder keeps running')
})

test('closing the window from the system ends the process with 0', async (t) => {
  const desktop = await startDesktop()
  t.after(() => desktop.stop())
  const program = desktop.launch()
  const window = await desktop.windowOf(program.pid)
  await new Promise((resolve) => setTimeout(resolve, 500))
  await desktop.xdotool('windowactivate', '--sync', window)
  await desktop.xdotool('key', 'alt+F4')  // openbox's close: the same as the taskbar's close command
  const { code } = await program.exited
  assert.equal(code, 0)
})

test('Ctrl+0 brings back a hidden window and gives it the focus', async (t) => {
  const { desktop, session } = await openBoard(t)
  assert.deepEqual(await session.invoke('hide_window'), { ok: true, value: null })
  assert.deepEqual(await session.invoke('window.is_visible'), { ok: true, value: false })
  await desktop.xdotool('key', 'ctrl+0')
  await waitFor('the window shown', async () => (await session.invoke('window.is_visible')).value === true)
  await waitFor('the focus', async () => (await session.invoke('window.is_focused')).value === true)
})

test('holding Ctrl+0 acts once; letting go does nothing', async (t) => {
  const { desktop, session } = await openBoard(t)
  await session.invoke('hide_window')
  await desktop.xdotool('keydown', 'ctrl+0')
  await waitFor('the window shown', async () => (await session.invoke('window.is_visible')).value === true)
  // Hidden again while the keys stay down: auto-repeat must not bring it back.
  await session.invoke('hide_window')
  await new Promise((resolve) => setTimeout(resolve, 1500))
  assert.deepEqual(await session.invoke('window.is_visible'), { ok: true, value: false })
  await desktop.xdotool('keyup', '0', 'ctrl')
  await new Promise((resolve) => setTimeout(resolve, 300))
  assert.deepEqual(await session.invoke('window.is_visible'), { ok: true, value: false })
  // The next keystroke is a new press.
  await desktop.xdotool('key', 'ctrl+0')
  await waitFor('the window shown again', async () => (await session.invoke('window.is_visible')).value === true)
})

test('drag regions come from the style sheets: the nearest declaring ancestor decides', async (t) => {
  const { desktop, session } = await openBoard(t)
  await session.execute(`
    const style = document.createElement('style');
    style.textContent = \`
      /* a comment { -webkit-app-region: drag } */
      .t-drag { -webkit-app-region: drag; }
      .t-drag .t-no { -webkit-app-region: no-drag }
      @media (min-width: 1px) { .t-wide { -webkit-app-region: drag } }
      @media (max-width: 1px) { .t-narrow { -webkit-app-region: drag } }
      .t-later { -webkit-app-region: drag } .t-later { -webkit-app-region: no-drag }
    \`;
    document.head.appendChild(style);
    const box = document.createElement('div');
    box.innerHTML = \`
      <div class="t-drag"><span id="inside-drag">x</span>
        <button class="t-no"><i id="inside-no-drag">y</i></button></div>
      <div id="inline" style="-webkit-app-region: drag">z</div>
      <div class="t-wide"><b id="wide">w</b></div>
      <div class="t-narrow"><b id="narrow">n</b></div>
      <div class="t-later" id="later">l</div>
      <div id="plain">p</div>\`;
    document.body.appendChild(box);`)

  // A double press in a drag region toggles maximized; elsewhere nothing happens.
  const cases = [
    ['inside-drag', true],
    ['inside-no-drag', false],
    ['inline', true],
    ['wide', true],
    ['narrow', false],
    ['later', false],
    ['plain', false],
  ]
  for (const [id, toggles] of cases) {
    const before = (await session.invoke('window.is_maximized')).value
    await session.execute(
      `document.getElementById(arguments[0]).dispatchEvent(new MouseEvent('mousedown', { button: 0, detail: 2, bubbles: true }))`,
      id,
    )
    const changed = async () => (await session.invoke('window.is_maximized')).value !== before
    if (toggles) {
      await waitFor(`a toggle from a press on #${id}`, changed, 5000)
    } else {
      await new Promise((resolve) => setTimeout(resolve, 400))
      assert.equal(await changed(), false, `a press on #${id} toggled`)
    }
  }
})

test('a new window is never a view of the program: outside the opener scope it is refused', async (t) => {
  const { desktop, session } = await openBoard(t)
  await session.execute(`
    const link = document.createElement('a');
    link.href = 'ftp://example.invalid/file';
    link.target = '_blank';
    link.id = 'far-link';
    link.textContent = 'far';
    link.style = 'position: fixed; left: 300px; top: 300px; z-index: 99999';
    document.body.appendChild(link);`)
  await session.click('#far-link')
  await waitFor('the refusal', () => session.stderr().includes('Not allowed to open url ftp://example.invalid/file'), 5000)
  assert.equal(await session.url(), 'app://localhost/index.html')
  assert.deepEqual(await session.invoke('window.list'), { ok: true, value: ['main'] })
})
