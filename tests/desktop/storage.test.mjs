// The local list lives in the web view's local storage under the user's data
// folder: it is there after a normal restart, after the program is killed
// right after a write, and after the window closes in the middle of a drag.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { needsProgram, suiteTimeout, startBoard, writeTask } from './lib/board.mjs'
import { startDisplay } from './lib/display.mjs'
import { Profile, paths } from './lib/program.mjs'
import { waitFor, withTimeout } from './lib/processes.mjs'

describe('local storage of the program', { skip: needsProgram, timeout: suiteTimeout }, () => {
  let display
  let profile

  before(async () => {
    display = await startDisplay()
    profile = new Profile()
  })

  after(async () => {
    await display?.close()
    profile?.remove()
  })

  const taskTexts = (program) =>
    program.script(`return [...document.querySelectorAll('.task-card .task-content')].map((e) => e.textContent)`)

  async function expectTasks(program, wanted) {
    await waitFor(
      async () => {
        const texts = await taskTexts(program)
        return wanted.every((text) => texts.includes(text))
      },
      { message: `the board to show ${wanted.join(', ')}` },
    )
  }

  test('a task is on the board again after the program is closed and started again', async () => {
    const first = await startBoard(display, { profile })
    try {
      await writeTask(display, first.program, 'buy milk', { x: 120, y: 120 })
      await first.program.send('close_window')
      assert.equal((await first.program.exit()).code, 0)
    } finally {
      await first.program.close()
    }
    const second = await startBoard(display, { profile })
    try {
      await expectTasks(second.program, ['buy milk'])
    } finally {
      await second.program.close()
    }
  })

  // While a card is dragged the page writes at most every 200 ms, so the
  // last moves of a drag wait for a write when the window closes. Each try
  // moves the held card twice in quick succession and closes the window only
  // when the page shows the card at the pointer but has not written there.
  const closes = [
    // The page sends it a moment after the answer to the test has left.
    { road: 'close_window from the page', fromPage: true, busyAfter: 50, busyFor: 150 },
    // The window manager's close comes from the test, some time after the answer.
    { road: "the window manager's close", fromPage: false, busyAfter: 0, busyFor: 600 },
  ]
  for (const { road, fromPage, busyAfter, busyFor } of closes) {
    test(`a card held in a drag while the window closes (${road}) is stored where it was shown`, async () => {
      const own = new Profile()
      let shown = null
      const first = await startBoard(display, { profile: own })
      const { program } = first
      try {
        await writeTask(display, program, 'held while closing', { x: 160, y: 140 })
        const start = await program.script(
          `const card = document.querySelector('.task-card')
           return { x: parseFloat(card.style.left), y: parseFloat(card.style.top) }`,
        )
        const press = await program.screenPointOf('.task-card .task-content')
        const at = (dx, dy) => [String(Math.round(press.x + dx)), String(Math.round(press.y + dy))]
        await display.xCheck('xdotool', ['mousemove', '--sync', ...at(0, 0), 'mousedown', '1'])
        for (let attempt = 1; attempt <= 8 && !shown; ++attempt) {
          const [dx, dy] = [attempt * 18, attempt * 14]
          await display.xCheck('xdotool', [
            'mousemove',
            ...at(dx - 9, dy - 7),
            'sleep',
            '0.02',
            'mousemove',
            ...at(dx, dy),
          ])
          const seen = await program.script(
            `const [fromPage, target, busyAfter, busyFor] = arguments
             const card = document.querySelector('.task-card')
             const place = () => ({ x: parseFloat(card.style.left), y: parseFloat(card.style.top) })
             const stored = () => JSON.parse(localStorage.getItem('vorla-data')).tasks[0]
             return (async () => {
               for (let i = 0; i < 600 && (place().x !== target.x || place().y !== target.y); ++i)
                 await new Promise(requestAnimationFrame)
               const now = place()
               const pending = stored().x !== now.x || stored().y !== now.y
               // The close finds the page in a run of script, as a board of many
               // cards keeps it while a drag repaints.
               const busy = () => {
                 const until = performance.now() + busyFor
                 while (performance.now() < until);
               }
               if (pending)
                 setTimeout(() => {
                   if (fromPage) window.webkit.messageHandlers.vorla.postMessage({ cmd: 'close_window', args: {} })
                   busy()
                 }, busyAfter)
               return { now, pending }
             })()`,
            fromPage,
            { x: start.x + dx, y: start.y + dy },
            busyAfter,
            busyFor,
          )
          assert.deepEqual(seen.now, { x: start.x + dx, y: start.y + dy }, 'the card follows the pointer')
          if (!seen.pending) continue
          shown = seen.now
          if (!fromPage) await display.xCheck(paths.closeWindow, [String(first.window)])
        }
        assert.ok(shown, 'a try closed the window with a move not yet written')
        const { code } = await withTimeout(program.exit(), 20000, 'the program to end')
        assert.equal(code, 0, program.child.stderr)
      } finally {
        await display.xCheck('xdotool', ['mouseup', '1']).catch(() => {})
        await program.close()
      }
      const again = await startBoard(display, { profile: own })
      try {
        const stored = await again.program.script(`return JSON.parse(localStorage.getItem('vorla-data')).tasks[0]`)
        assert.deepEqual({ x: stored.x, y: stored.y }, shown)
      } finally {
        await again.program.close()
        own.remove()
      }
    })
  }

  // Only the program's own process is killed, as `kill -9 PID` does. Killing
  // its WebKit network process too within about half a second of a write
  // loses that write: WebKit commits local storage to disk in batches.
  test('a write survives a kill -9 of the program right after it', async () => {
    const victim = await startBoard(display, { profile })
    try {
      await writeTask(display, victim.program, 'written just before the kill', { x: 420, y: 260 })
      await victim.program.killProcess()
    } finally {
      await victim.program.close()
    }
    const after = await startBoard(display, { profile })
    try {
      await expectTasks(after.program, ['written just before the kill'])
    } finally {
      await after.program.close()
    }
  })
})
