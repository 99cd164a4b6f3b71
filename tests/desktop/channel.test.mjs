// The page-to-host command channel as the page (or a page gone wrong) uses
// it: the permission set refuses what the window was not granted, unknown
// names get the not-found refusal, and malformed or huge messages are
// answered with an error while the host carries on.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { boardForSuite, needsProgram, openBoard, suiteTimeout } from './lib/board.mjs'
import { Profile } from './lib/program.mjs'
import { waitFor } from './lib/processes.mjs'

describe('the command channel', { skip: needsProgram, timeout: suiteTimeout }, () => {
  let board
  let program
  boardForSuite({}, (opened) => {
    board = opened
    program = board.program
  })

  /** After any abuse: the host still runs and still answers a real command. */
  async function expectHostAlive(what) {
    assert.ok(program.running, `${what}: the program is still running`)
    await board.display.setClipboard('still here')
    assert.deepEqual(await program.invoke('clipboard.read_text'), { ok: true, value: 'still here' }, what)
  }

  test('the clipboard text read is granted and returns the X clipboard', async () => {
    await board.display.setClipboard('从剪贴板 with ünïcode ✓')
    assert.deepEqual(await program.invoke('clipboard.read_text'), { ok: true, value: '从剪贴板 with ünïcode ✓' })
  })

  test('clipboard text written through the channel is read back', async () => {
    assert.deepEqual(await program.invoke('clipboard.write_text', { text: '剪贴板 text' }), { ok: true, value: null })
    assert.deepEqual(await program.invoke('clipboard.read_text'), { ok: true, value: '剪贴板 text' })
    assert.equal(await board.display.getClipboard(), '剪贴板 text', 'the X clipboard holds it for other programs')
  })

  test('granted services answer: the version, the window, the opener and the updater', async () => {
    for (const [cmd, args, expected] of [
      ['app.version', {}, { ok: true, value: '0.2.0' }],
      ['window.is_maximized', {}, { ok: true, value: false }],
      [
        'opener.open_url',
        { url: 'file:///etc/hostname' },
        { ok: false, error: 'Not allowed to open url file:///etc/hostname' },
      ],
      ['updater.install', {}, { ok: false }],
      [
        'updater.download',
        {},
        { ok: false, error: 'no update to download: the last check found none, or there was no check' },
      ],
      // The packaged update site is not reachable from the test machine.
      ['updater.check', {}, { ok: false, error: 'could not fetch a valid update manifest from any endpoint' }],
    ]) {
      const answer = await program.invoke(cmd, args)
      if (expected.error === undefined && !expected.ok) assert.equal(answer.ok, false, cmd)
      else assert.deepEqual(answer, expected, cmd)
    }
  })

  test('commands outside the permission set are refused by the ACL', async () => {
    for (const [cmd, args] of [
      ['fs.read_file', { path: '/etc/hostname' }],
      ['fs.read_text_file', { path: '/etc/hostname' }],
      ['fs.write_file', { path: `${program.profile.root}/written`, contents: [104, 105] }],
      ['fs.remove', { path: program.profile.root }],
      ['clipboard.read_image', {}],
      ['window.start_dragging', {}],
    ]) {
      const answer = await program.invoke(cmd, args)
      assert.deepEqual(answer, { ok: false, error: `Command ${cmd} not allowed by ACL` }, cmd)
    }
    await expectHostAlive('after the refusals')
  })

  test('names nobody answers get "Command … not found", exactly and case-sensitively', async () => {
    for (const cmd of [
      'no_such_command',
      'Hide_Window',
      'HIDE_WINDOW',
      'hide-window',
      'hide_window ',
      ' show_window',
      '命令',
    ]) {
      const answer = await program.invoke(cmd)
      assert.deepEqual(answer, { ok: false, error: `Command ${cmd} not found` }, JSON.stringify(cmd))
    }
    assert.ok((await board.display.windowState(board.window)).viewable, 'none of them hid the window')
  })

  test('malformed messages are answered with an error and never crash the host', async () => {
    // Each case is a page expression: big and deep messages are built in the page.
    const cases = [
      // not a command at all
      ['null', 'null'],
      ['a string', "'hide_window'"],
      ['a number', '42'],
      ['an array', "['hide_window', {}]"],
      ['an empty object', '({})'],
      ['an empty name', "({ cmd: '', args: {} })"],
      // a command of the wrong shape
      ['a numeric name', '({ cmd: 42, args: {} })'],
      ['an object as name', "({ cmd: { name: 'hide_window' }, args: {} })"],
      ['arguments as a string', "({ cmd: 'set_window_opacity', args: 'opacity=0.5' })"],
      ['arguments as an array', "({ cmd: 'set_window_opacity', args: [0.5] })"],
      ['opacity as a string', "({ cmd: 'set_window_opacity', args: { opacity: '1' } })"],
      ['opacity as an object', "({ cmd: 'set_window_opacity', args: { opacity: { value: 1 } } })"],
      ['opacity missing', "({ cmd: 'set_window_opacity', args: {} })"],
      // huge or deep
      ['an 8 MiB name', "({ cmd: 'x'.repeat(8 << 20), args: {} })"],
      [
        '24 MiB of arguments to a granted command',
        "({ cmd: 'clipboard.read_text', args: { filler: 'x'.repeat(24 << 20) } })",
      ],
      ['8 MiB of arguments to a refused command', "({ cmd: 'fs.read_file', args: { path: 'x'.repeat(8 << 20) } })"],
      [
        'a hundred thousand small arguments',
        "({ cmd: 'set_window_opacity', args: Object.fromEntries(Array.from({ length: 1e5 }, (_, i) => ['k' + i, i])) })",
      ],
      [
        'deeply nested arguments',
        "({ cmd: 'set_window_opacity', args: JSON.parse('{\"a\":'.repeat(20000) + '1' + '}'.repeat(20000)) })",
      ],
    ]
    for (const [what, expression] of cases) {
      const answer = await program.postBuilt(expression)
      assert.equal(answer.ok, false, `${what} must be refused`)
      assert.equal(typeof answer.error, 'string', what)
      assert.ok(answer.error.length > 0, `${what}: an error text`)
      assert.ok(program.running, `${what}: the program is still running`)
    }
    assert.ok((await board.display.windowState(board.window)).viewable, 'nothing hid the window')
    await expectHostAlive('after the malformed messages')
  })

  test('what is not a command message is refused as one, with the same text', async () => {
    for (const message of ['junk', 42, { args: {} }, { cmd: 1 }, { cmd: 'hide_window', args: [1] }]) {
      const answer = await program.postRaw(message)
      assert.equal(answer.ok, false, JSON.stringify(message))
      assert.match(answer.error, /^invalid command message/, JSON.stringify(message))
    }
    assert.ok((await board.display.windowState(board.window)).viewable, 'hide_window with bad arguments did not run')
    await expectHostAlive('after the messages that are not commands')
  })

  test('a burst of a thousand calls in flight at once is answered in full', async () => {
    const answers = await program.script(`
      const post = (message) => window.webkit.messageHandlers.vorla.postMessage(message)
        .then(() => 'ok', (e) => typeof e === 'string' ? e : e.message)
      const calls = []
      for (let i = 0; i < 1000; ++i) calls.push(post(i % 2 ? { cmd: 'nope_' + i, args: {} } : { cmd: 'fs.read_file', args: { path: '/' } }))
      return Promise.all(calls)`)
    assert.equal(answers.length, 1000)
    assert.equal(answers[1], 'Command nope_1 not found')
    assert.equal(answers[998], 'Command fs.read_file not allowed by ACL')
    assert.equal(answers.filter((a) => a === 'ok').length, 0)
    await expectHostAlive('after the burst')
  })
})

// The program keeps the end signals (SIGINT, SIGTERM, SIGHUP) blocked away
// from its web view's processes; a program it opens for the user is not one
// of those, and must end on them as any program does.
describe('a program opened for the user', { skip: needsProgram, timeout: suiteTimeout }, () => {
  test('gets the end signals as any program does', async () => {
    const profile = new Profile()
    const seen = join(profile.root, 'browser-signals')
    const browser = join(profile.root, 'browser.sh')
    writeFileSync(
      browser,
      `#!/bin/sh\ngrep -E '^Sig(Blk|Ign):' /proc/self/status > '${seen}.part'\nmv '${seen}.part' '${seen}'\n`,
      {
        mode: 0o755,
      },
    )
    const applications = join(profile.env.XDG_DATA_HOME, 'applications')
    mkdirSync(applications, { recursive: true })
    writeFileSync(
      join(applications, 'test-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/https;\n`,
    )
    mkdirSync(profile.env.XDG_CONFIG_HOME, { recursive: true })
    writeFileSync(
      join(profile.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n',
    )
    const board = await openBoard({ profile })
    try {
      const answer = await board.program.invoke('opener.open_url', { url: 'https://example.test/' })
      assert.deepEqual(answer, { ok: true, value: null })
      const status = await waitFor(() => existsSync(seen) && readFileSync(seen, 'utf8'), {
        message: 'the opened program to report its signals',
      })
      // Bit n-1 stands for signal n: SIGHUP 1, SIGINT 2, SIGTERM 15.
      const endSignals = (1n << 0n) | (1n << 1n) | (1n << 14n)
      for (const field of ['SigBlk', 'SigIgn']) {
        const mask = BigInt('0x' + new RegExp(`^${field}:\\s*(\\w+)`, 'm').exec(status)[1])
        assert.equal(mask & endSignals, 0n, `${field} of the opened program: ${status}`)
      }
    } finally {
      await board.close()
      profile.remove()
    }
  })
})
