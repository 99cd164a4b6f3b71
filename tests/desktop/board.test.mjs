// The board in the real program: served from the packaged asset table with
// the runtime settings of the user's configuration folder and environment,
// drawn into the window, turning the X clipboard into a task on a
// right-click, and kept in its one window.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { meanBrightness, needsProgram, suiteTimeout, openBoard } from './lib/board.mjs'
import { Profile } from './lib/program.mjs'
import { waitFor } from './lib/processes.mjs'

const apiKey = 'sk-desktop-suite-7f3a9c'

describe('the board in the program', { skip: needsProgram, timeout: suiteTimeout }, () => {
  let board
  let display
  let program
  let profile

  before(async () => {
    profile = new Profile()
    mkdirSync(join(profile.env.XDG_CONFIG_HOME, 'vorla'), { recursive: true })
    writeFileSync(
      join(profile.env.XDG_CONFIG_HOME, 'vorla', 'settings.json'),
      JSON.stringify({
        taskServiceBaseUrl: 'http://127.0.0.1:9/from-file/api',
        chatCompletionsUrl: 'http://127.0.0.1:9/from-file/v1/chat/completions',
        apiKey: 'key-from-file',
      }),
    )
    board = await openBoard({
      compositor: true,
      profile,
      env: { VORLA_TASK_SERVICE_URL: 'http://127.0.0.1:9/from-env/api', VORLA_API_KEY: apiKey },
    })
    ;({ display, program } = board)
  })

  after(async () => {
    await board?.close()
    profile?.remove()
  })

  test('renders the packaged page: toolbar title, empty board, drawn on screen', async () => {
    assert.equal(await program.driver.getCurrentUrl(), 'app://localhost/index.html')
    const page = await program.script(`return {
      appChildren: document.querySelector('#app').children.length,
      title: document.querySelector('.toolbar .title')?.textContent.trim(),
      empty: document.querySelector('.empty-state .empty-title')?.textContent.trim(),
      buttons: [...document.querySelectorAll('.window-controls .window-btn')].map((b) => b.className),
    }`)
    assert.ok(page.appChildren > 0, '#app holds the mounted board')
    assert.equal(page.title, '岚舟')
    assert.equal(page.empty, '开始记录你的任务')
    assert.deepEqual(page.buttons, ['window-btn close', 'window-btn minimize', 'window-btn maximize'])

    // What the screen shows, through the compositor: the first composited
    // frame may come a moment after the page is ready.
    const area = await display.windowState(board.window)
    let file
    await waitFor(
      async () => {
        file = await display.screenshot('board', area)
        return (await meanBrightness(file)) > 0.8
      },
      { timeout: 15000, interval: 200, message: `the light board on screen (${file})` },
    )
  })

  test('serves the runtime settings from the configuration file, the environment overriding', async () => {
    const settings = await program.script(`return fetch('settings.json').then((r) => r.json())`)
    assert.deepEqual(settings, {
      taskServiceBaseUrl: 'http://127.0.0.1:9/from-env/api',
      chatCompletionsUrl: 'http://127.0.0.1:9/from-file/v1/chat/completions',
      apiKey,
      updateManifestUrl: 'https://updates.dravik.invalid/dravik-update/update.json',
    })
    assert.ok(
      !program.child.stdout.includes(apiKey) && !program.child.stderr.includes(apiKey),
      'the key is never logged',
    )
  })

  test('answers the packaged files with their content types', async () => {
    const types = await program.script(`
      const script = document.querySelector('script[src]').src
      const style = document.querySelector('link[rel="stylesheet"]').href
      return Promise.all([script, style, '/'].map((u) => fetch(u).then((r) => r.status + ' ' + r.headers.get('content-type'))))`)
    assert.deepEqual(types, ['200 text/javascript', '200 text/css', '200 text/html'])
  })

  async function cards() {
    return program.script(`return [...document.querySelectorAll('.task-card')].map((card) => {
      const r = card.getBoundingClientRect()
      return { text: card.querySelector('.task-content')?.textContent, x: r.left, y: r.top }
    })`)
  }

  test('a right-click on the canvas turns the X clipboard text into a task at the pointer', async () => {
    await display.setClipboard('  买牛奶 and bread\n')
    const topLevelsBefore = await display.viewableTopLevels()
    const canvas = await program.rect('.canvas')
    const at = { x: Math.round(canvas.x + 240), y: Math.round(canvas.y + 160) }
    const screen = await program.toScreen(at)
    await display.click(screen.x, screen.y, { button: 3 })
    const [card] = await waitFor(
      async () => {
        const list = await cards()
        return list.length === 1 ? list : null
      },
      { message: 'a card from the clipboard' },
    )
    assert.equal(card.text, '买牛奶 and bread')
    // The card's corner lands 20 px right of and below the pointer (the canvas padding).
    assert.ok(Math.abs(card.x - (at.x + 20)) <= 1 && Math.abs(card.y - (at.y + 20)) <= 1, JSON.stringify({ at, card }))
    assert.deepEqual(await display.viewableTopLevels(), topLevelsBefore, 'no context menu of the web view opened')
    await display.windowShot('board-after-paste', board.window)
  })

  test('a right-click with only white space on the clipboard creates nothing', async () => {
    const before = (await cards()).length
    await display.setClipboard(' \n\t ')
    const canvas = await program.rect('.canvas')
    const screen = await program.toScreen({ x: canvas.x + 420, y: canvas.y + 300 })
    await display.click(screen.x, screen.y, { button: 3 })
    await sleep(700)
    assert.equal((await cards()).length, before)
  })

  test('a link to a new window outside the opener scope is refused, and no second view opens', async () => {
    await program.script(`
      const link = document.createElement('a')
      link.href = 'ftp://example.invalid/file'
      link.target = '_blank'
      link.id = 'far-link'
      link.textContent = 'far'
      link.style = 'position: fixed; left: 300px; top: 300px; z-index: 99999'
      document.body.appendChild(link)`)
    try {
      const topLevelsBefore = await display.viewableTopLevels()
      const at = await program.screenPointOf('#far-link')
      await display.click(at.x, at.y)
      await waitFor(() => program.child.stderr.includes('Not allowed to open url ftp://example.invalid/file'), {
        message: 'the refusal on standard error',
      })
      assert.equal(await program.driver.getCurrentUrl(), 'app://localhost/index.html')
      assert.deepEqual(await program.invoke('window.list'), { ok: true, value: ['main'] })
      assert.deepEqual(await display.viewableTopLevels(), topLevelsBefore, 'no new window on the screen')
    } finally {
      await program.script(`document.getElementById('far-link')?.remove()`)
    }
  })

  // Last: were the host to follow the link, the page would be gone for the tests after.
  test('refuses to navigate the window away from the packaged page', async () => {
    await program.script(`location.href = 'http://127.0.0.1:9/elsewhere'`)
    await sleep(500)
    assert.equal(await program.driver.getCurrentUrl(), 'app://localhost/index.html')
  })
})
