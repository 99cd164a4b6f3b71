// The local list lives in the web view's local storage under the user's data
// folder: it is there after a normal restart, after the program is killed
// right after a write, after the window closes or the program is told to end
// (SIGINT, SIGTERM, SIGHUP) in the middle of a drag or of an edit, or just
// after a write, and when it ends at the moment a new card shows.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { needsProgram, suiteTimeout, startBoard, writeTask } from './lib/board.mjs'
import { startDisplay } from './lib/display.mjs'
import { Profile, Program, WINDOW_TITLE, freePort, paths } from './lib/program.mjs'
import { waitFor, withTimeout } from './lib/processes.mjs'

/** The pids of `parent`'s children by name (as the kernel keeps it, 15 characters). */
function childrenOf(parent) {
  const found = {}
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === parent) found[name] = Number(entry)
    } catch {
      // gone meanwhile
    }
  }
  return found
}

const alive = (pid) => {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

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

  /** Starts the program again on `own` and waits for the tasks; the profile goes after. */
  async function expectInNextRun(own, wanted) {
    const again = await startBoard(display, { profile: own })
    try {
      await expectTasks(again.program, wanted)
    } finally {
      await again.program.close()
      own.remove()
    }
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
    // The others come from the test, some time after the answer.
    {
      road: "the window manager's close",
      close: (board) => display.xCheck(paths.closeWindow, [String(board.window)]),
      busyAfter: 0,
      busyFor: 600,
    },
    {
      road: 'SIGTERM to the program',
      close: (board) => process.kill(board.program.pid, 'SIGTERM'),
      busyAfter: 0,
      busyFor: 600,
    },
    // Ctrl+C in the terminal the program was started from.
    {
      road: 'SIGINT to its process group',
      close: (board) => board.program.child.signal('SIGINT'),
      busyAfter: 0,
      busyFor: 600,
    },
  ]
  for (const { road, fromPage = false, close, busyAfter, busyFor } of closes) {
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
          if (!fromPage) await close(first)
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

  // Ctrl+C in a terminal sends SIGINT to the program's whole process group,
  // its WebKit processes included, as `kill -TERM -PGID` does with SIGTERM; a
  // terminal that goes away sends SIGHUP. Each ends the program as a close does.
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
    test(`${signal} to the program's process group ends it with code 0, keeping the task written just before`, async () => {
      const own = new Profile()
      const text = `written right before ${signal}`
      const first = await startBoard(display, { profile: own })
      try {
        await writeTask(display, first.program, text, { x: 200, y: 180 })
        first.program.child.signal(signal)
        const { code, signal: endedBy } = await withTimeout(first.program.exit(), 20000, 'the program to end')
        assert.deepEqual({ code, endedBy }, { code: 0, endedBy: null }, first.program.child.stderr)
      } finally {
        await first.program.close()
      }
      await expectInNextRun(own, [text])
    })
  }

  // Nothing takes the focus from an open editor when the window closes or the
  // program is told to end: the page saves it as a loss of focus would.
  const editorEnds = [
    { road: "the window manager's close", end: (board) => display.xCheck(paths.closeWindow, [String(board.window)]) },
    { road: 'SIGTERM to the program', end: (board) => process.kill(board.program.pid, 'SIGTERM') },
  ]
  for (const { road, end } of editorEnds) {
    test(`${road} with a card editor open keeps the edit`, async () => {
      const own = new Profile()
      const first = await startBoard(display, { profile: own })
      const { program } = first
      try {
        await writeTask(display, program, 'before the edit', { x: 160, y: 140 })
        const text = await program.screenPointOf('.task-card .task-content')
        await display.click(text.x, text.y, { repeat: 2 })
        await waitFor(() => program.script(`return document.activeElement?.closest('.task-edit') != null`), {
          message: 'the card editor to take the focus',
        })
        await display.key('ctrl+a')
        await display.xCheck('xdotool', ['type', '--delay', '15', 'after the edit'])
        await waitFor(() => program.script(`return document.activeElement.value === 'after the edit'`), {
          message: 'the editor to hold the new text',
        })
        await end(first)
        const { code } = await withTimeout(program.exit(), 20000, 'the program to end')
        assert.equal(code, 0, program.child.stderr)
      } finally {
        await program.close()
      }
      await expectInNextRun(own, ['after the edit'])
    })
  }

  // The terminal sends Ctrl+C's SIGINT to its whole foreground group: `make`,
  // the script and, unless the script keeps them out of it, the program, its
  // web view's processes and the stand-in.
  test('Ctrl+C in the terminal of `make run` ends the program as a close does, then the stand-in', async () => {
    const own = new Profile()
    const inspectorPort = await freePort()
    const env = { ...own.env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` }
    for (const name of Object.keys(display.env)) if (name.startsWith('VORLA_')) env[name] = undefined
    const script = display.spawn('node', [join(paths.top, 'scripts/run-desktop.mjs'), '--automation'], { env })
    const run = new Program(display, script, { profile: own, ownsProfile: false, inspectorPort })
    const text = 'written right before Ctrl+C'
    try {
      await run.connect()
      await run.waitForBoard()
      run.windowId = await display.findWindow(['--name', `^${WINDOW_TITLE}$`])
      await writeTask(display, run, text, { x: 240, y: 200 })
      const { vorla, 'task-service': standIn } = childrenOf(script.pid)
      assert.ok(
        vorla && standIn,
        `the program and the stand-in run under the script: ${JSON.stringify(childrenOf(script.pid))}`,
      )
      script.signal('SIGINT')
      let standInEndedFirst = false
      while (alive(vorla)) {
        if (!alive(standIn)) standInEndedFirst = true
        await sleep(10)
      }
      const { code } = await withTimeout(script.exit, 20000, 'make run to end')
      assert.equal(code, 0, script.stderr)
      assert.equal(standInEndedFirst, false, 'the stand-in ended before the program')
      await waitFor(() => !alive(standIn), { message: 'the stand-in to end' })
    } finally {
      await run.close()
    }
    await expectInNextRun(own, [text])
  })

  // Ends that give the page no time of its own, each at the moment the card
  // of a new task shows: the page has written the task in the run of script
  // that shows it, and the next run finds it.
  const suddenEnds = [
    { road: 'SIGKILL to the program', fromTest: (program) => process.kill(program.pid, 'SIGKILL') },
    { road: 'SIGABRT to the program', fromTest: (program) => process.kill(program.pid, 'SIGABRT') },
    { road: 'process.exit from the page', fromPage: 'process.exit' },
    { road: 'close_window from the page', fromPage: 'close_window' },
  ]
  for (const { road, fromTest, fromPage = null } of suddenEnds) {
    test(`a task whose card shows as the program ends (${road}) is there in the next run`, async () => {
      const own = new Profile()
      const text = `shown as the program ends: ${road}`
      const { program } = await startBoard(display, { profile: own })
      try {
        const canvas = await program.rect('.canvas')
        const point = await program.toScreen({ x: canvas.x + 260, y: canvas.y + 220 })
        await display.click(point.x, point.y, { repeat: 2 })
        await waitFor(
          () => program.script(`return document.activeElement?.classList.contains('task-input-textarea')`),
          { message: 'the new-task dialog to take the focus' },
        )
        await display.xCheck('xdotool', ['type', '--delay', '15', text])
        await program.script(
          `const [text, command] = arguments
           window.cardShown = new Promise((resolve) => {
             const observer = new MutationObserver(() => {
               const cards = [...document.querySelectorAll('.task-card .task-content')]
               if (!cards.some((card) => card.textContent === text)) return
               observer.disconnect()
               if (command) window.webkit.messageHandlers.vorla.postMessage({ cmd: command, args: {} })
               resolve(true)
             })
             observer.observe(document.body, { childList: true, subtree: true, characterData: true })
           })`,
          text,
          fromPage,
        )
        await display.key('Return')
        const shown = program.script('return window.cardShown')
        if (fromPage) {
          // The answer may be cut off by the end.
          await shown.catch(() => {})
        } else {
          assert.equal(await shown, true)
          fromTest(program)
        }
        await withTimeout(program.exit(), 20000, 'the program to end')
      } finally {
        await program.close()
      }
      await expectInNextRun(own, [text])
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
