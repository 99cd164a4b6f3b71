// The bench itself, against a plain X client (xmessage): when one of the
// program's suites fails, this says whether the display, the window manager
// or the X helpers are to blame rather than the program.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { statSync } from 'node:fs'
import { setTimeout as sleep } from 'node:timers/promises'
import { startDisplay } from './lib/display.mjs'
import { paths } from './lib/program.mjs'
import { limit } from '../../scripts/lib/limits.mjs'

describe('desktop bench', { timeout: limit(2 * 60 * 1000) }, () => {
  let display
  let window

  before(async () => {
    display = await startDisplay({ compositor: true })
    display.spawn('xmessage', ['-title', 'bench-probe', '-geometry', '300x100+50+60', 'probe'])
    window = await display.findWindow(['--name', '^bench-probe$'])
    await display.waitForState(window, (s) => s.viewable, 'the probe window to be viewable')
  })

  after(() => display?.close())

  test('a display of its own, with openbox managing it', async () => {
    assert.match(display.name, /^:\d+$/)
    const other = await startDisplay({ windowManager: false })
    try {
      assert.notEqual(other.name, display.name)
    } finally {
      await other.close()
    }
    assert.equal(await display.activeWindow(), window, 'openbox focuses the new window')
  })

  test('what runs on a display gets a UTF-8 locale, also where the machine sets none', async () => {
    // In the C locale GTK sets no WM_NAME for the program's title, and
    // searches by name find nothing.
    const saved = {}
    for (const name of ['LANG', 'LC_ALL', 'LC_CTYPE']) {
      saved[name] = process.env[name]
      delete process.env[name]
    }
    let bare
    try {
      bare = await startDisplay({ windowManager: false })
    } finally {
      for (const [name, value] of Object.entries(saved)) if (value !== undefined) process.env[name] = value
    }
    try {
      assert.equal((await bare.xCheck('locale', ['charmap'])).trim(), 'UTF-8')
    } finally {
      await bare.close()
    }
  })

  test('map state, minimize and geometry are read as the window manager sets them', async () => {
    await display.xCheck('xdotool', ['windowunmap', '--sync', String(window)])
    assert.equal((await display.windowState(window)).mapState, 'IsUnMapped')
    await display.xCheck('xdotool', ['windowmap', '--sync', String(window)])
    await display.waitForState(window, (s) => s.viewable, 'the probe to be mapped again')

    await display.xCheck('xdotool', ['windowminimize', '--sync', String(window)])
    const minimized = await display.waitForState(window, (s) => s.minimized, 'the probe to be minimized')
    assert.equal(minimized.viewable, false)
    await display.xCheck('xdotool', ['windowactivate', '--sync', String(window)])
    await display.waitForState(window, (s) => s.viewable && !s.minimized, 'the probe to be restored')

    // openbox frames xmessage and applies its gravity: only the direction is exact.
    const start = await display.windowState(window)
    await display.xCheck('xdotool', [
      'windowmove',
      '--sync',
      String(window),
      String(start.x + 60),
      String(start.y + 40),
    ])
    const moved = await display.waitForState(window, (s) => s.x !== start.x, 'the probe to move')
    assert.ok(moved.x > start.x && moved.y > start.y, JSON.stringify({ start, moved }))
    assert.equal(moved.width, start.width)
  })

  test('the clipboard holds what xclip offers until the next offer', async () => {
    await display.setClipboard('第一段 text')
    assert.equal(await display.getClipboard(), '第一段 text')
    await display.setClipboard('second')
    assert.equal(await display.getClipboard(), 'second')
  })

  test('the rival grabber holds Control+0 and a second one is refused', async () => {
    const first = display.spawn(paths.grabber, [])
    await first.waitForLine(/^grabbed$/m)
    const second = await display.x(paths.grabber, [])
    assert.equal(second.code, 2, second.stderr)
    await first.stop()
    const third = display.spawn(paths.grabber, [])
    await third.waitForLine(/^grabbed$/m)
    await third.stop()
  })

  test('the show timer sees the MapNotify of a window mapped after the shortcut', async () => {
    await display.xCheck('xdotool', ['windowunmap', '--sync', String(window)])
    const timer = display.spawn(paths.showLatency, [String(window), String(limit(5000))])
    await sleep(150)
    await display.xCheck('xdotool', ['windowmap', String(window)])
    const { code } = await timer.exit
    assert.equal(code, 0, timer.stderr)
    const ms = Number(timer.stdout.trim())
    assert.ok(ms >= 100, `${ms} ms`)

    const mapped = await display.x(paths.showLatency, [String(window), '100'])
    assert.equal(mapped.code, 2, 'a mapped window is refused')
  })

  test('a taskbar-style close request ends a client', async () => {
    const other = display.spawn('xmessage', ['-title', 'bench-close', 'close me'])
    const id = await display.findWindow(['--name', '^bench-close$'])
    await display.xCheck(paths.closeWindow, [String(id)])
    const ended = await Promise.race([other.exit, sleep(limit(5000), null, { ref: false })])
    assert.ok(ended, 'xmessage ended')
  })

  test('screenshots crop the screen as composited', async () => {
    const state = await display.windowState(window)
    const file = await display.screenshot('bench-probe', state)
    assert.ok(statSync(file).size > 200)
  })
})
