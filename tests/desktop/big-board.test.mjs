// A board of 10,000 tasks in the program, on both paint paths: right after
// it has loaded (while the accelerated path under a software renderer is
// still making its first frames, seconds each), a double-click on a free
// place, a text typed and Enter write a new task, and the dialog goes as soon
// as its leave transition has run its time, not frames later.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { boardForSuite, needsProgram, suiteTimeout } from './lib/board.mjs'
import { waitFor } from './lib/processes.mjs'

const COUNT = 10000

// Piled into the left part of the canvas: the right part stays free for a double-click.
const bigBoard = JSON.stringify({
  tasks: Array.from({ length: COUNT }, (_, i) => ({
    id: `big-${i}`,
    content: `任务 ${i}`,
    completed: i % 7 === 0,
    createdAt: 1_700_000_000_000 + i,
    x: (i % 10) * 20,
    y: Math.floor(i / 10) * 8,
    zIndex: i + 1,
  })),
  settings: { opacity: 1, toolbarColor: '#FFFEF5' },
})

for (const paint of ['cpu', 'gpu']) {
  describe(`a board of ${COUNT} tasks, painting on the ${paint}`, { skip: needsProgram, timeout: suiteTimeout }, () => {
    let display
    let program

    boardForSuite({ env: { VORLA_PAINT: paint } }, (board) => {
      ;({ display, program } = board)
    })

    test('takes a new task right after it loads: double-click, type, Enter', async () => {
      await program.script(`localStorage.setItem('vorla-data', arguments[0]); location.reload()`, bigBoard)
      await program.waitForBoard({ timeout: 60000 })
      await waitFor(
        async () => (await program.script(`return document.querySelectorAll('.task-card').length`)) === COUNT,
        {
          timeout: 60000,
          message: `the ${COUNT} cards`,
        },
      )
      const canvas = await program.rect('.canvas')
      const point = await program.toScreen({ x: canvas.x + canvas.width - 100, y: canvas.y + canvas.height - 100 })
      await display.click(point.x, point.y, { repeat: 2 })
      await waitFor(() => program.script(`return document.activeElement?.classList.contains('task-input-textarea')`), {
        timeout: 20000,
        message: 'the new-task dialog to take the focus',
      })
      const text = 'a task on a big board'
      await display.xCheck('xdotool', ['type', '--delay', '15', text])
      await waitFor(
        () => program.script(`return document.querySelector('.task-input-textarea')?.value === arguments[0]`, text),
        {
          timeout: 30000,
          message: 'the typed text in the dialog',
        },
      )
      await display.key('Return')
      // A 0.25 s transition; 2 s leave room for the store's save of the big list.
      await waitFor(() => program.script(`return document.querySelector('.task-input-overlay') === null`), {
        timeout: 2000,
        interval: 20,
        message: 'the new-task dialog to go',
      })
      await waitFor(
        () => program.script(`return (localStorage.getItem('vorla-data') || '').includes(arguments[0])`, text),
        { timeout: 20000, message: 'the new task stored' },
      )
      const cards = await program.script(
        `return [...document.querySelectorAll('.task-card .task-content')].filter((c) => c.textContent.trim() === arguments[0]).length`,
        text,
      )
      assert.equal(cards, 1, 'one card shows the new task')
    })
  })
}
