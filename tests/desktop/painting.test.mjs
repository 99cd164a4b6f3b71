// How the program gets its first frame on screen and how its page is painted:
// the window is mapped only once the page has painted the board (never black
// before it), the web view paints on the CPU where the machine's OpenGL is a
// software renderer unless VORLA_PAINT says otherwise, and on the CPU an open
// dialog dims the board while the window's corners stay transparent.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { openSync, closeSync, readdirSync } from 'node:fs'
import { meanBrightness, needsProgram, startBoard, suiteTimeout } from './lib/board.mjs'
import { startDisplay } from './lib/display.mjs'
import { WINDOW_TITLE, Profile, paths, startProgram } from './lib/program.mjs'
import { waitFor } from './lib/processes.mjs'

/** Whether this machine has a DRM render node this user may open (what WebKit's GPU path renders on). */
function renderNode() {
  let names = []
  try {
    names = readdirSync('/dev/dri').filter((name) => name.startsWith('renderD'))
  } catch {
    return false
  }
  return names.some((name) => {
    try {
      closeSync(openSync(`/dev/dri/${name}`, 'r+'))
      return true
    } catch {
      return false
    }
  })
}

const firstContentfulPaint = `
  const entry = performance.getEntriesByName('first-contentful-paint')[0]
  return entry ? performance.timeOrigin + entry.startTime : null`

describe('the first frame on screen', { skip: needsProgram, timeout: suiteTimeout }, () => {
  let display
  // One profile for the starts below, so that only the first one compiles
  // its shaders from an empty cache.
  const profile = new Profile()

  before(async () => {
    display = await startDisplay()
  })

  after(async () => {
    await display?.close()
    profile.remove()
  })

  // On the CPU the window is mapped with the board in it; on the GPU it is
  // mapped at once (see the host) and shows the canvas colour until then.
  for (const paint of ['cpu', 'gpu']) {
    test(`painting on the ${paint.toUpperCase()}, the window's first picture is never black`, async () => {
      const watch = display.spawn(paths.mapTime, [WINDOW_TITLE, '120000'])
      await watch.waitForLine(/^watching$/m)
      const program = await startProgram(display, { profile, env: { VORLA_PAINT: paint } })
      try {
        const [, mapped, black] = await watch.waitForLine(/^(\d+\.\d) (\d\.\d+)$/m, { timeout: 120000 })
        assert.ok(Number(black) < 0.05, `${black} of the first picture is black`)
        await program.connect()
        await program.waitForBoard()
        // On the GPU the board is ready before its first frame is drawn.
        const painted = await waitFor(() => program.script(firstContentfulPaint), {
          timeout: 60000,
          message: 'the page to paint content',
        })
        if (paint === 'cpu') {
          assert.ok(
            Number(mapped) >= painted,
            `mapped at ${mapped}, ${painted - Number(mapped)} ms before the first paint`,
          )
        }
        const page = await program.script(`return {
          paint: document.documentElement.dataset.paint,
          title: document.querySelector('.toolbar .title')?.textContent.trim(),
        }`)
        assert.deepEqual(page, { paint, title: '岚舟' })
        const state = await display.windowState(await program.window())
        assert.deepEqual([state.viewable, state.width, state.height], [true, 800, 600])
      } finally {
        await program.close()
        await watch.stop()
      }
    })
  }

  // Ctrl+0 (and show_window, which shows through the same window layer) is a
  // road to the screen of its own: pressed from the moment the program starts,
  // it must still find the window waiting for its first frame.
  test('Ctrl+0 pressed before the first frame does not map the window before it', async () => {
    const watch = display.spawn(paths.mapTime, [WINDOW_TITLE, '120000'])
    await watch.waitForLine(/^watching$/m)
    const program = await startProgram(display, { profile, env: { VORLA_PAINT: 'cpu' } })
    const seen = /^(\d+\.\d) (\d\.\d+)$/m
    try {
      let presses = 0
      const until = Date.now() + 120000
      while (!seen.test(watch.stdout) && program.running && Date.now() < until) {
        await display.key('ctrl+0')
        presses += 1
      }
      const [, mapped, black] = await watch.waitForLine(seen, { timeout: 120000 })
      assert.ok(presses > 0, 'Ctrl+0 was pressed before the window was mapped')
      assert.ok(Number(black) < 0.05, `${black} of the first picture is black`)
      await program.connect()
      await program.waitForBoard()
      const painted = await waitFor(() => program.script(firstContentfulPaint), {
        timeout: 60000,
        message: 'the page to paint content',
      })
      assert.ok(Number(mapped) >= painted, `mapped at ${mapped}, ${painted - Number(mapped)} ms before the first paint`)
      const state = await display.windowState(await program.window())
      assert.deepEqual([state.viewable, state.minimized], [true, false])
      await waitFor(async () => (await display.activeWindow()) === (await program.window()), {
        message: 'the window to have the focus',
      })
    } finally {
      await program.close()
      await watch.stop()
    }
  })

  test('a software renderer means the CPU, and VORLA_PAINT forces either way', async () => {
    const cases = [
      { env: { LIBGL_ALWAYS_SOFTWARE: '1' }, paint: 'cpu' },
      { env: { LIBGL_ALWAYS_SOFTWARE: '1', VORLA_PAINT: 'gpu' }, paint: 'gpu' },
      { env: { VORLA_PAINT: 'cpu' }, paint: 'cpu' },
      // Neither word: the machine decides, and says why.
      { env: { LIBGL_ALWAYS_SOFTWARE: '1', VORLA_PAINT: 'GPU' }, paint: 'cpu', warning: true },
    ]
    // Without a render node Mesa can only render in software.
    if (!renderNode()) cases.push({ env: {}, paint: 'cpu' })
    for (const { env, paint, warning = false } of cases) {
      const program = await startProgram(display, { profile, env })
      try {
        await program.connect()
        await program.waitForBoard()
        assert.equal(await program.script('return document.documentElement.dataset.paint'), paint, JSON.stringify(env))
        assert.equal(/VORLA_PAINT is neither "cpu" nor "gpu"/.test(program.child.stderr), warning, program.child.stderr)
      } finally {
        await program.close()
      }
    }
  })
})

describe('an open dialog when painting on the CPU', { skip: needsProgram, timeout: suiteTimeout }, () => {
  let display
  let program
  let window

  before(async () => {
    display = await startDisplay({ compositor: true })
    ;({ program, window } = await startBoard(display, { env: { VORLA_PAINT: 'cpu' } }))
  })

  after(async () => {
    await program?.close()
    await display?.close()
  })

  test('dims the board without a blur, and the window keeps its transparent corners', async () => {
    const { x, y, width, height } = await display.windowState(window)
    const spot = (left, top) => ({ x: left, y: top, width: 3, height: 3 })
    const corners = {
      'top left': spot(x, y),
      'top right': spot(x + width - 3, y),
      'bottom left': spot(x, y + height - 3),
      'bottom right': spot(x + width - 3, y + height - 3),
    }
    // The canvas beside the dialog, left of the help panel.
    const board = { x: x + 20, y: y + 300, width: 40, height: 40 }
    const look = async (name) => {
      const out = { board: await meanBrightness(await display.screenshot(`${name}-board`, board)) }
      for (const [where, area] of Object.entries(corners)) {
        out[where] = await meanBrightness(await display.screenshot(`${name}-${where.replace(' ', '-')}`, area))
      }
      return out
    }
    const desktop = await meanBrightness(await display.screenshot('cpu-desktop', spot(x - 20, y - 20)))
    assert.ok(desktop > 0.2, `the desktop behind is not black, or black corners would pass: ${desktop}`)

    const closed = await waitFor(
      async () => {
        const seen = await look('cpu-closed')
        return Math.abs(seen.board - desktop) > 0.15 ? seen : null
      },
      { timeout: 15000, interval: 200, message: 'the board to be composited on screen' },
    )
    for (const where of Object.keys(corners)) {
      assert.ok(closed[where] > desktop * 0.8, `${where} corner, no dialog: ${closed[where]}, the desktop ${desktop}`)
    }

    await program.script(`document.querySelector('.help-float-btn').click()`)
    const overlay = await waitFor(
      () =>
        program.script(`
      const el = document.querySelector('.help-overlay')
      if (!el) return null
      const style = getComputedStyle(el)
      return Number(style.opacity) === 1 ? { backdrop: style.backdropFilter || style.webkitBackdropFilter, radius: style.borderTopLeftRadius } : null`),
      { message: 'the help overlay to be open' },
    )
    assert.deepEqual(overlay, { backdrop: 'none', radius: '12px' })
    const open = await waitFor(
      async () => {
        const seen = await look('cpu-dialog')
        return closed.board - seen.board > 0.2 ? seen : null
      },
      {
        timeout: 10000,
        interval: 200,
        message: `the board behind the dialog to be dimmed (without it ${closed.board})`,
      },
    )
    for (const where of Object.keys(corners)) {
      const [now, before] = [open[where], closed[where]]
      // The frame's own shadow falls there too; a backdrop over the corner would take half the light.
      assert.ok(now > before * 0.85, `${where} corner with the dialog open: ${now}, without it ${before}`)
    }
    await display.screenshot('cpu-dialog-window', { x: x - 10, y: y - 10, width: width + 20, height: height + 20 })
    await display.key('Escape')
  })
})
