// How the program gets its first frame on screen and how its page is painted:
// the window is mapped only once the page has painted the board (never black
// before it), the web view paints on the CPU where the machine's OpenGL is a
// software renderer unless VORLA_PAINT says otherwise, on the CPU an open
// dialog dims the board and leaves the window's corners as they were, and a
// partial repaint leaves the window as a full one would.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { openSync, closeSync, readdirSync } from 'node:fs'
import {
  canvasColours,
  differingPixels,
  meanBrightness,
  meanColour,
  needsProgram,
  settledShot,
  startBoard,
  suiteTimeout,
  writeTask,
} from './lib/board.mjs'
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

  /**
   * The window's first picture as the map-time watcher saw it, which must not
   * be black, and when the page first painted content: { mapped, painted }.
   */
  async function firstPicture(watch, program) {
    const [, mapped, black] = await watch.waitForLine(/^(\d+\.\d) (\d\.\d+)$/m, { timeout: 120000 })
    assert.ok(Number(black) < 0.05, `${black} of the first picture is black`)
    await program.connect()
    await program.waitForBoard()
    // On the GPU the board is ready before its first frame is drawn.
    const painted = await waitFor(() => program.script(firstContentfulPaint), {
      timeout: 60000,
      message: 'the page to paint content',
    })
    return { mapped: Number(mapped), painted }
  }

  // On the CPU the window is mapped with the board in it; on the GPU it is
  // mapped at once (see the host) and shows the canvas colour until then.
  for (const paint of ['cpu', 'gpu']) {
    test(`painting on the ${paint.toUpperCase()}, the window's first picture is never black`, async () => {
      const watch = display.spawn(paths.mapTime, [WINDOW_TITLE, '120000'])
      await watch.waitForLine(/^watching$/m)
      const program = await startProgram(display, { profile, env: { VORLA_PAINT: paint } })
      try {
        const { mapped, painted } = await firstPicture(watch, program)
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
      assert.ok(presses > 0, 'Ctrl+0 was pressed before the window was mapped')
      const { mapped, painted } = await firstPicture(watch, program)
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

  // On the CPU the window is opaque (the host's notes say why): its corners
  // have the canvas colour, never the black of an unpainted window.
  test('dims the board without a blur, and leaves the window corners as they were', async () => {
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

// Painted on the CPU the window is opaque, on a colour the host paints
// under the page: it must be the canvas colour of the scheme the page shows,
// or a see-through canvas comes out as a blend of the two and the window's
// corners outside the frame's rounding stand out from the board.
const schemes = [
  { scheme: 'light', env: {} },
  // How a user's desktop asks GTK programs for the dark scheme.
  { scheme: 'dark', env: { GTK_THEME: 'Adwaita:dark' } },
]
for (const { scheme, env } of schemes) {
  describe(`painting on the CPU in the ${scheme} scheme`, { skip: needsProgram, timeout: suiteTimeout }, () => {
    let display
    let program
    let window

    before(async () => {
      display = await startDisplay({ compositor: true })
      ;({ program, window } = await startBoard(display, { env: { VORLA_PAINT: 'cpu', ...env } }))
    })

    after(async () => {
      await program?.close()
      await display?.close()
    })

    const near = (seen, wanted, within) => seen.every((value, i) => Math.abs(value - wanted[i]) <= within)

    test('a see-through canvas and the window corners show the canvas colour, also with a dialog open', async () => {
      assert.equal(
        await program.script(`return matchMedia('(prefers-color-scheme: dark)').matches`),
        scheme === 'dark',
        'the page shows the scheme asked for',
      )
      await program.script(
        `const slider = document.querySelector('.opacity-slider')
         slider.value = '0.7'
         slider.dispatchEvent(new Event('input'))`,
      )
      const wanted = canvasColours[scheme]
      const { x, y, width, height } = await display.windowState(window)
      const canvas = await program.rect('.canvas')
      // Between the grid's dots, which sit at the centre of each 24 px cell.
      const free = await program.toScreen({ x: canvas.x + 2, y: canvas.y + 2 })
      const spot = (left, top) => ({ x: left, y: top, width: 2, height: 2 })
      const places = {
        canvas: spot(free.x, free.y),
        'top left corner': spot(x, y),
        'bottom right corner': spot(x + width - 2, y + height - 2),
      }
      const look = async (name) => {
        const seen = {}
        for (const [where, area] of Object.entries(places)) {
          seen[where] = await meanColour(await display.screenshot(`${name}-${where.replaceAll(' ', '-')}`, area))
        }
        return seen
      }
      // The frame's shadow falls on the corners: a few levels darker there.
      const check = (seen) =>
        near(seen.canvas, wanted, 3) &&
        near(seen['top left corner'], wanted, 40) &&
        near(seen['bottom right corner'], wanted, 40)
      const name = `canvas-${scheme}`
      let seen = null
      await waitFor(async () => check((seen = await look(name))), {
        timeout: 10000,
        interval: 300,
        message: `the canvas colour ${wanted} on screen`,
      }).catch((err) => {
        err.message += `: ${JSON.stringify(seen)}`
        throw err
      })
      await program.script(`document.querySelector('.help-float-btn').click()`)
      await waitFor(() => program.script(`return !!document.querySelector('.help-overlay')`), {
        message: 'the help overlay to be open',
      })
      await waitFor(async () => near((seen = await look(`${name}-dialog`))['top left corner'], wanted, 40), {
        timeout: 10000,
        interval: 300,
        message: 'the corners with the dialog open',
      }).catch((err) => {
        err.message += `: ${JSON.stringify(seen)}`
        throw err
      })
      await display.key('Escape')
    })
  })
}

// A partial repaint (a dialog closing, a card's hover buttons going) must
// leave the window as a full repaint would: see-through pixels replace what
// was there instead of being blended over the frame before.
for (const paint of ['cpu', 'gpu']) {
  for (const compositor of [false, true]) {
    const where = `painting on the ${paint.toUpperCase()}, ${compositor ? 'with' : 'without'} a compositor`
    describe(`every repaint replaces what it covers, ${where}`, { skip: needsProgram, timeout: suiteTimeout }, () => {
      let display
      let program
      let window

      before(async () => {
        display = await startDisplay({ compositor })
        ;({ program, window } = await startBoard(display, { env: { VORLA_PAINT: paint } }))
        await writeTask(display, program, 'repaint card', { x: 200, y: 200 })
      })

      after(async () => {
        await program?.close()
        await display?.close()
      })

      const name = (what) => `repaint-${paint}-${compositor ? 'composited' : 'plain'}-${what}`

      /** A settled screenshot of the whole window. */
      async function settled(what) {
        return settledShot(display, program, name(what), await display.windowState(window))
      }

      /** A one-pixel resize and back: the whole window is painted anew. */
      async function fullRepaint() {
        const { width, height } = await display.windowState(window)
        for (const w of [width + 1, width]) {
          await display.xCheck('xdotool', ['windowsize', String(window), String(w), String(height)])
          await display.waitForState(window, (s) => s.width === w, `the window to be ${w} wide`)
          await waitFor(() => program.script('return window.innerWidth === arguments[0]', w), {
            message: `the page to be ${w} wide`,
          })
        }
      }

      for (const opacity of ['0.5', '1']) {
        test(`at canvas opacity ${opacity}, after a dialog closes and a card's hover buttons go`, async () => {
          await program.script(
            `const slider = document.querySelector('.opacity-slider')
             slider.value = arguments[0]
             slider.dispatchEvent(new Event('input'))`,
            opacity,
          )
          await fullRepaint()
          const canvas = await program.rect('.canvas')
          const free = await program.toScreen({ x: canvas.x + 500, y: canvas.y + 350 })
          await display.click(free.x, free.y, { repeat: 2 })
          await waitFor(() => program.script(`return !!document.querySelector('.task-input-textarea')`), {
            message: 'the new-task dialog to open',
          })
          // Escape closes the dialog that has the keyboard.
          const field = await program.screenPointOf('.task-input-textarea')
          await display.click(field.x, field.y)
          await waitFor(
            () => program.script(`return document.activeElement?.classList.contains('task-input-textarea')`),
            {
              message: 'the new-task dialog to take the focus',
            },
          )
          await display.key('Escape')
          await waitFor(() => program.script(`return !document.querySelector('.task-input-textarea')`), {
            message: 'the new-task dialog to close',
          })
          const card = await program.screenPointOf('.task-card')
          await display.xCheck('xdotool', ['mousemove', '--sync', String(card.x), String(card.y)])
          await waitFor(
            () => program.script(`return !!document.querySelector('.task-actions-bar:not([style*="none"])')`),
            {
              message: "the card's hover buttons to show",
            },
          )
          // Not onto the point of the double click: the next test clicks there, and
          // xdotool waits forever to move the pointer where it already is.
          await display.xCheck('xdotool', ['mousemove', '--sync', String(free.x + 60), String(free.y)])
          await waitFor(
            () => program.script(`return !document.querySelector('.task-actions-bar:not([style*="none"])')`),
            {
              message: "the card's hover buttons to go",
            },
          )
          const partly = await settled(`${opacity}-after-closes`)
          await fullRepaint()
          const anew = await settled(`${opacity}-full`)
          // Text and shadows may come out a shade apart from one paint to the next
          // (a few levels of 255, on a few pixels); a blended frame is thousands off.
          const off = await differingPixels(partly, anew, { fuzz: '3%' })
          assert.ok(off < 20, `${partly} differs from ${anew} in ${off} pixels`)
        })
      }
    })
  }
}
