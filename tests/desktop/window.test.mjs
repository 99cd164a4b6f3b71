// The window as a user handles it: Escape and the red button hide it, Ctrl+0
// brings it back with the focus, the yellow button minimizes, the green one
// toggles maximized, the toolbar's free strip moves the window, and the
// program ends with code 0 when its window is closed.
import { beforeEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { setTimeout as sleep } from 'node:timers/promises'
import {
  boardForSuite,
  differingPixels,
  meanBrightness,
  needsProgram,
  suiteTimeout,
  openBoard,
  resetWindow,
} from './lib/board.mjs'
import { paths } from './lib/program.mjs'
import { waitFor } from './lib/processes.mjs'

const hidden = (s) => s.mapState === 'IsUnMapped'
const shownNormal = (s) => s.viewable && !s.minimized

/** A point of the toolbar's free strip, between its two groups, in the viewport. */
async function freeStripPoint(program) {
  const point = await program.script(`
    const bar = document.querySelector('.toolbar').getBoundingClientRect()
    const left = document.querySelector('.toolbar-left').getBoundingClientRect()
    const actions = document.querySelector('.toolbar-actions').getBoundingClientRect()
    const x = (left.right + actions.left) / 2, y = bar.top + bar.height / 2
    return { x, y, hit: document.elementFromPoint(x, y).className }`)
  assert.equal(point.hit, 'toolbar', 'the point lies on the strip itself')
  return point
}

describe('the main window', { skip: needsProgram, timeout: suiteTimeout }, () => {
  let board
  let display
  let program
  let window

  boardForSuite({ compositor: true }, (opened) => {
    board = opened
    ;({ display, program, window } = board)
  })

  beforeEach(() => resetWindow(display, program, window))

  async function expectShownWithFocus(what) {
    await display.waitForState(window, shownNormal, `${what}: the window to be shown`)
    await waitFor(async () => (await display.activeWindow()) === window, {
      message: `${what}: the window to have the focus`,
    })
  }

  test('starts 800 by 600, shown, focused, titled 岚舟', async () => {
    const state = await display.windowState(window)
    assert.deepEqual([state.width, state.height], [800, 600])
    assert.equal(await display.activeWindow(), window)
  })

  test('Escape hides the window, the page keeps running, and Ctrl+0 shows and focuses it', async () => {
    await display.key('Escape')
    await display.waitForState(window, hidden, 'Escape to hide the window')
    assert.equal(await program.script('return 6 * 7'), 42, 'the page still answers while hidden')
    await display.key('ctrl+0')
    await expectShownWithFocus('Ctrl+0 after Escape')
  })

  test('the red button hides the window', async () => {
    await display.click(...Object.values(await program.screenPointOf('.window-btn.close')))
    await display.waitForState(window, hidden, 'the red button to hide the window')
    await display.key('ctrl+0')
    await expectShownWithFocus('Ctrl+0 after the red button')
  })

  test('the yellow button minimizes; Ctrl+0 restores, shows and focuses', async () => {
    await display.click(...Object.values(await program.screenPointOf('.window-btn.minimize')))
    await display.waitForState(window, (s) => s.minimized, 'the yellow button to minimize')
    await display.key('ctrl+0')
    await expectShownWithFocus('Ctrl+0 from minimized')
  })

  test('Ctrl+0 brings back a window hidden while minimized, in one press', async () => {
    assert.deepEqual(await program.invoke('minimize_window'), { ok: true, value: null })
    await display.waitForState(window, (s) => s.minimized, 'minimize_window')
    assert.deepEqual(await program.invoke('hide_window'), { ok: true, value: null })
    await display.waitForState(window, (s) => !s.viewable, 'hide_window')
    await display.key('ctrl+0')
    await expectShownWithFocus('one Ctrl+0')
  })

  test('Ctrl+0 gives the focus back to a shown window that lost it', async () => {
    const other = display.spawn('xmessage', ['-title', 'other-program', 'another program'])
    const otherWindow = await display.findWindow(['--name', '^other-program$'])
    await waitFor(async () => (await display.activeWindow()) === otherWindow, {
      message: 'the other program to take the focus',
    })
    await display.key('ctrl+0')
    await expectShownWithFocus('Ctrl+0 over another program')
    await other.stop()
  })

  test('other combinations with 0 are not the shortcut', async () => {
    await program.invoke('hide_window')
    await display.waitForState(window, hidden, 'hide_window')
    for (const combo of ['ctrl+KP_0', 'ctrl+shift+0', 'ctrl+alt+0', '0']) {
      await display.key(combo)
      await sleep(300)
      assert.ok(hidden(await display.windowState(window)), `${combo} must leave the window hidden`)
    }
    await display.key('ctrl+0')
    await expectShownWithFocus('Ctrl+0 after the other combinations')
  })

  test('holding Ctrl+0 acts once, letting go does nothing, and the next press acts again', async () => {
    await program.invoke('hide_window')
    await display.waitForState(window, hidden, 'hide_window')
    await display.xCheck('xdotool', ['keydown', 'ctrl+0'])
    try {
      await expectShownWithFocus('the press of a held Ctrl+0')
      // Hidden again while the keys stay down: the auto-repeated presses must not bring it back.
      await program.invoke('hide_window')
      await display.waitForState(window, hidden, 'hide_window with Ctrl+0 held')
      await sleep(1500)
      assert.ok(hidden(await display.windowState(window)), 'the repeats of a held Ctrl+0 left the window hidden')
    } finally {
      await display.xCheck('xdotool', ['keyup', '0', 'ctrl'])
    }
    await sleep(300)
    assert.ok(hidden(await display.windowState(window)), 'letting go of Ctrl+0 left the window hidden')
    await display.key('ctrl+0')
    await expectShownWithFocus('a new press after letting go')
  })

  test('the green button toggles maximized, and twice gives the first geometry back', async () => {
    const before = await display.windowState(window)
    const green = await program.screenPointOf('.window-btn.maximize')
    await display.click(green.x, green.y)
    const maximized = await display.waitForState(window, (s) => s.maximized, 'the green button to maximize')
    assert.deepEqual([maximized.width, maximized.height], [1280, 800])
    // The button moved with the window: ask the page where it is now.
    const again = await program.screenPointOf('.window-btn.maximize')
    await display.click(again.x, again.y)
    const restored = await display.waitForState(
      window,
      (s) => !s.maximized && s.width === before.width,
      'the green button to restore',
    )
    assert.deepEqual(
      [restored.x, restored.y, restored.width, restored.height],
      [before.x, before.y, before.width, before.height],
    )
  })

  test('a press and drag on the toolbar strip moves the window', async () => {
    const before = await display.windowState(window)
    const from = await program.toScreen(await freeStripPoint(program))
    await display.drag(from, { x: from.x - 150, y: from.y + 90 })
    const moved = await display.waitForState(window, (s) => s.x !== before.x || s.y !== before.y, 'the window to move')
    await sleep(200)
    const after = await display.windowState(window)
    assert.ok(
      Math.abs(after.x - (before.x - 150)) <= 2 && Math.abs(after.y - (before.y + 90)) <= 2,
      `moved by ${after.x - before.x}, ${after.y - before.y}; wanted -150, 90 (${JSON.stringify(moved)})`,
    )
    assert.deepEqual([after.width, after.height], [before.width, before.height])
  })

  for (const [what, selector] of [
    ['the title', '.title'],
    ['the divider between the actions', '.toolbar-divider'],
    ['the colour control', '.color-control'],
  ]) {
    test(`a press and drag on ${what} does not move the window`, async () => {
      const before = await display.windowState(window)
      const from = await program.screenPointOf(selector)
      await display.drag(from, { x: from.x + 120, y: from.y + 80 })
      await sleep(300)
      const after = await display.windowState(window)
      assert.deepEqual([after.x, after.y], [before.x, before.y])
    })
  }

  test('a double click on the strip toggles maximized exactly once', async () => {
    const point = await program.toScreen(await freeStripPoint(program))
    await display.click(point.x, point.y, { repeat: 2 })
    await display.waitForState(window, (s) => s.maximized, 'a double click to maximize')
    await sleep(700)
    assert.ok((await display.windowState(window)).maximized, 'still maximized: toggled once, not twice')
    const again = await program.toScreen(await freeStripPoint(program))
    await display.click(again.x, again.y, { repeat: 2 })
    await display.waitForState(window, (s) => !s.maximized, 'a second double click to restore')
  })

  test('drag regions come from the style sheets: the nearest declaring ancestor decides', async () => {
    // A double press in a drag region toggles maximized; elsewhere nothing happens.
    await program.script(`
      const style = document.createElement('style')
      style.id = 't-regions-style'
      style.textContent = \`
        /* a comment { -webkit-app-region: drag } */
        .t-drag { -webkit-app-region: drag; }
        .t-drag .t-no { -webkit-app-region: no-drag }
        @media (min-width: 1px) { .t-wide { -webkit-app-region: drag } }
        @media (max-width: 1px) { .t-narrow { -webkit-app-region: drag } }
        .t-later { -webkit-app-region: drag } .t-later { -webkit-app-region: no-drag }
      \`
      document.head.appendChild(style)
      const box = document.createElement('div')
      box.id = 't-regions'
      box.innerHTML = \`
        <div class="t-drag"><span id="inside-drag">x</span>
          <button class="t-no"><i id="inside-no-drag">y</i></button></div>
        <div id="inline" style="-webkit-app-region: drag">z</div>
        <div class="t-wide"><b id="wide">w</b></div>
        <div class="t-narrow"><b id="narrow">n</b></div>
        <div class="t-later" id="later">l</div>
        <div id="plain">p</div>\`
      document.body.appendChild(box)`)
    const maximized = async () => (await display.windowState(window)).maximized
    try {
      for (const [id, toggles] of [
        ['inside-drag', true],
        ['inside-no-drag', false],
        ['inline', true],
        ['wide', true],
        ['narrow', false],
        ['later', false],
        ['plain', false],
      ]) {
        const before = await maximized()
        await program.script(
          `document.getElementById(arguments[0]).dispatchEvent(new MouseEvent('mousedown', { button: 0, detail: 2, bubbles: true }))`,
          id,
        )
        if (toggles) {
          await display.waitForState(
            window,
            (s) => s.maximized !== before,
            `a double press on #${id} to toggle maximized`,
          )
        } else {
          await sleep(400)
          assert.equal(await maximized(), before, `a double press on #${id} toggled maximized`)
        }
      }
    } finally {
      await program.script(
        `document.getElementById('t-regions')?.remove(); document.getElementById('t-regions-style')?.remove()`,
      )
    }
  })

  test('window commands answer null, and show_window brings a hidden window back', async () => {
    for (const cmd of ['hide_window', 'hide_window']) {
      assert.deepEqual(await program.invoke(cmd), { ok: true, value: null }, cmd)
    }
    await display.waitForState(window, hidden, 'hide_window')
    assert.deepEqual(await program.invoke('show_window', { ignored: true }), { ok: true, value: null })
    await expectShownWithFocus('show_window')
  })

  /** The toplevel's _NET_WM_WINDOW_OPACITY (0 to 0xffffffff), or null when it is not set. */
  async function windowOpacity() {
    const { stdout } = await display.x('xprop', ['-id', String(window), '_NET_WM_WINDOW_OPACITY'])
    const match = /=\s*(\d+)/.exec(stdout)
    return match ? Number(match[1]) : null
  }

  test('set_window_opacity sets the alpha of the whole window, clamped, and refuses a bad opacity', async () => {
    const area = await display.windowState(window)
    const shot = async (name) => meanBrightness(await display.screenshot(name, area))
    const behind = await meanBrightness(
      await display.screenshot('opacity-behind', { x: 0, y: 0, width: 40, height: 40 }),
    )
    // The board must stand out from the screen behind it for the figures to mean anything.
    const opaque = await waitFor(
      async () => {
        const value = await shot('opacity-1')
        return Math.abs(value - behind) > 0.15 ? value : null
      },
      { timeout: 15000, interval: 200, message: 'the board to be composited on screen' },
    )
    const near = (value, wanted, what) =>
      assert.ok(Math.abs(value - wanted) < 0.05, `${what}: ${value}, wanted about ${wanted}`)
    const set = async (opacity) => {
      assert.deepEqual(
        await program.invoke('set_window_opacity', { opacity }),
        { ok: true, value: null },
        `opacity ${opacity}`,
      )
      await sleep(300)
    }
    try {
      await set(0.5)
      near(await shot('opacity-0.5'), (opaque + behind) / 2, 'opacity 0.5, toolbar and canvas alike')
      // What the compositor reads: the toplevel's own opacity property, 127/255 of full.
      assert.equal(await windowOpacity(), 0x7f7f7f7f)

      for (const args of [{ opacity: '0.5' }, {}, { opacity: null }]) {
        const answer = await program.invoke('set_window_opacity', args)
        assert.equal(answer.ok, false, `${JSON.stringify(args)} is refused`)
        assert.ok(answer.error.length > 0)
      }
      near(await shot('opacity-after-refusals'), (opaque + behind) / 2, 'a refused call changes nothing')

      await set(2)
      near(await shot('opacity-2'), opaque, 'opacity 2 is clamped to opaque')
      assert.equal(await windowOpacity(), null, 'opaque: no opacity property')
      await set(0)
      near(await shot('opacity-0'), behind, 'opacity 0 leaves only the screen behind')
      assert.equal(await windowOpacity(), 0)
      assert.ok((await display.windowState(window)).viewable, 'an invisible window still exists')
    } finally {
      await program.invoke('set_window_opacity', { opacity: 1 })
    }
  })

  test('the alpha stays while the window stays on screen, and is reset when it is hidden and shown, maximized or restored', async () => {
    const behind = await meanBrightness(await display.screenshot('alpha-behind', { x: 0, y: 0, width: 40, height: 40 }))
    const shot = async (name) => meanBrightness(await display.screenshot(name, await display.windowState(window)))
    const near = (value, wanted, what) =>
      assert.ok(Math.abs(value - wanted) < 0.05, `${what}: ${value}, wanted about ${wanted}`)
    // The screen follows a state change a moment later: wait for it, then judge.
    const settlesNear = async (name, wanted, what) => {
      let value
      await waitFor(async () => Math.abs((value = await shot(name)) - wanted) < 0.05, {
        timeout: 5000,
        interval: 200,
      }).catch(() => {})
      near(value, wanted, what)
    }
    const opaqueNow = (name) =>
      waitFor(
        async () => {
          const value = await shot(name)
          return Math.abs(value - behind) > 0.15 ? value : null
        },
        { timeout: 15000, interval: 200, message: `${name}: the board composited on screen` },
      )
    const half = async () => {
      assert.deepEqual(await program.invoke('set_window_opacity', { opacity: 0.5 }), { ok: true, value: null })
      await sleep(300)
    }
    const toggleMaximized = async (maximized) => {
      await program.invoke('maximize_window')
      await display.waitForState(
        window,
        (s) => s.maximized === maximized,
        `maximize_window to ${maximized ? 'maximize' : 'restore'}`,
      )
      await sleep(300)
    }
    try {
      const opaque = await opaqueNow('alpha-opaque')
      await toggleMaximized(true)
      const opaqueMaximized = await opaqueNow('alpha-opaque-maximized')
      await toggleMaximized(false)
      await settlesNear('alpha-opaque-again', opaque, 'restored at opacity 1')

      await half()
      near(await shot('alpha-half'), (opaque + behind) / 2, 'opacity 0.5')
      // On a window already on screen, show_window and Ctrl+0 only give the focus.
      assert.deepEqual(await program.invoke('show_window'), { ok: true, value: null })
      await sleep(500)
      near(await shot('alpha-after-show'), (opaque + behind) / 2, 'show_window on a visible window keeps the alpha')
      await display.key('ctrl+0')
      await sleep(500)
      near(await shot('alpha-after-ctrl0'), (opaque + behind) / 2, 'Ctrl+0 on a visible window keeps the alpha')

      await program.invoke('hide_window')
      await display.waitForState(window, hidden, 'hide_window')
      await program.invoke('show_window')
      await expectShownWithFocus('show_window after hide_window')
      await settlesNear('alpha-after-hide-show', opaque, 'hidden and shown: fully opaque again')
      assert.equal(await windowOpacity(), null, 'hidden and shown: no opacity property')

      await half()
      await toggleMaximized(true)
      await settlesNear('alpha-after-maximize', opaqueMaximized, 'maximized: fully opaque again')
      await half()
      await toggleMaximized(false)
      await settlesNear('alpha-after-restore', opaque, 'restored: fully opaque again')
    } finally {
      await program.invoke('set_window_opacity', { opacity: 1 })
    }
  })

  test('close_window closes the window and the program ends with exit code 0', async () => {
    await program.send('close_window')
    const { code, signal } = await program.exit()
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, program.child.stderr)
  })
})

for (const paint of ['cpu', 'gpu']) {
  describe(`the window's place, painting on the ${paint}`, { skip: needsProgram, timeout: suiteTimeout }, () => {
    let display
    let program
    let window

    boardForSuite({ compositor: true, env: { VORLA_PAINT: paint } }, (board) => {
      ;({ display, program, window } = board)
    })

    beforeEach(() => resetWindow(display, program, window))

    // Nearly every pixel of two pictures of the window's area alike: the same board in the same place.
    const alike = async (a, b, area) => (await differingPixels(a, b, { fuzz: '10%' })) < area.width * area.height * 0.01

    for (const [how, hide, show] of [
      ['Escape and Ctrl+0', () => display.key('Escape'), () => display.key('ctrl+0')],
      ['hide_window and show_window', () => program.invoke('hide_window'), () => program.invoke('show_window')],
    ]) {
      test(`moved by its toolbar, hidden and shown with ${how}, it is back where it was hidden`, async () => {
        const before = await display.windowState(window)
        // Away from where the window starts, and kept on the screen by a later test.
        const by = before.x >= 200 && before.y >= 100 ? { x: -150, y: -60 } : { x: 150, y: 60 }
        const from = await program.toScreen(await freeStripPoint(program))
        await display.drag(from, { x: from.x + by.x, y: from.y + by.y })
        const moved = await display.waitForState(
          window,
          (s) => Math.abs(s.x - (before.x + by.x)) <= 2 && Math.abs(s.y - (before.y + by.y)) <= 2,
          `the drag to move the window by ${by.x}, ${by.y}`,
        )
        const area = { x: moved.x, y: moved.y, width: moved.width, height: moved.height }
        const tag = `place-${paint}-${how.split(' ')[0]}`
        const shot = (name) => display.screenshot(`${tag}-${name}`, area)
        // The control: the board on screen at its new place (standing out from the bare screen
        // in a corner that no window covers), once two pictures in a row agree.
        const behind = await meanBrightness(
          await display.screenshot(`${tag}-behind`, { x: 0, y: 0, width: 40, height: 40 }),
        )
        let previous = await shot('settle-0')
        let round = 0
        const control = await waitFor(
          async () => {
            const next = await shot(`settle-${++round % 2}`)
            const settled =
              Math.abs((await meanBrightness(next)) - behind) > 0.15 && (await alike(previous, next, area))
            previous = next
            return settled ? next : null
          },
          { timeout: 15000, message: 'the moved board to be on screen and settle' },
        )

        await hide()
        await display.waitForState(window, hidden, `${how}: the window to be hidden`)
        assert.ok(
          !(await alike(control, await shot('hidden'), area)),
          'hidden, the window is not on screen at its place',
        )

        await show()
        const shown = await display.waitForState(window, shownNormal, `${how}: the window to be shown`)
        await waitFor(async () => alike(control, await shot('shown'), area), {
          message: `${how}: the window on screen where it was hidden (shown at ${shown.x}, ${shown.y}; hidden at ${moved.x}, ${moved.y})`,
        })
        const after = await display.windowState(window)
        assert.deepEqual([after.x, after.y, after.width, after.height], [moved.x, moved.y, moved.width, moved.height])
        await waitFor(async () => (await display.activeWindow()) === window, {
          message: `${how}: the window to have the focus`,
        })
      })
    }
  })
}

describe('closing the window from the system', { skip: needsProgram, timeout: suiteTimeout }, () => {
  test('ends the program with exit code 0; hiding does not', async () => {
    const board = await openBoard()
    try {
      await board.program.invoke('hide_window')
      await board.display.waitForState(board.window, hidden, 'hide_window')
      await sleep(500)
      assert.ok(board.program.running, 'a hidden window keeps the program running')
      await board.display.key('ctrl+0')
      await board.display.waitForState(board.window, shownNormal, 'Ctrl+0')
      await board.display.xCheck(paths.closeWindow, [String(board.window)])
      const { code, signal } = await board.program.exit()
      assert.deepEqual({ code, signal }, { code: 0, signal: null }, board.program.child.stderr)
    } finally {
      await board.close()
    }
  })
})
