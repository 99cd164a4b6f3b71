// The page's web process ending under the board (what an out-of-memory kill
// or a crash of the engine does): the program says why on standard error and
// loads the page again, with the stored board; a page that keeps losing its
// process gets a plain page that says so, with a way to try again, instead
// of a loop.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { needsProgram, openBoard, suiteTimeout, writeTask } from './lib/board.mjs'
import { waitFor } from './lib/processes.mjs'

const cardTexts = (program) =>
  program.script(`return [...document.querySelectorAll('.task-card .task-content')].map((e) => e.textContent)`)

const reloadLine = 'vorla: the web process of the window `main` ended (it crashed): loading its page again'
const stopLine =
  'vorla: the web process of the window `main` ended (it crashed), the third time within a minute: ' +
  'its page is not loaded again until the user asks'

const linesOf = (program) => program.child.stderr.split('\n').filter((line) => line.includes('web process'))

/** Kills the page's web process as the system's out-of-memory killer does; resolves once a new one runs. */
async function killWebProcess(program) {
  const [victim, ...others] = program.webProcesses()
  assert.ok(victim, 'the program has a web process')
  assert.deepEqual(others, [], 'one web process')
  process.kill(victim, 'SIGKILL')
  await waitFor(
    () => {
      const now = program.webProcesses()
      return now.length > 0 && !now.includes(victim)
    },
    { timeout: 20000, message: 'a new web process' },
  )
}

/** The board is back in a new session: interactive, with these cards. */
async function expectBoardBack(program, cards) {
  await program.reconnect()
  await program.waitForBoard()
  await waitFor(async () => (await cardTexts(program)).length === cards.length, { message: 'the stored cards' })
  assert.deepEqual(await cardTexts(program), cards)
}

/** Writes a task, then ends the web process three times: the board comes back twice. */
async function endThreeTimes(display, program, task, at) {
  await writeTask(display, program, task, at)
  for (let end = 1; end <= 2; ++end) {
    await killWebProcess(program)
    await expectBoardBack(program, [task])
  }
  await killWebProcess(program)
}

describe('the page outlives its web process', { skip: needsProgram, timeout: suiteTimeout }, () => {
  test('killed once: one line with the reason, the board back with its tasks, and a double-click opens the new-task dialog', async () => {
    const { display, program, close } = await openBoard()
    try {
      await writeTask(display, program, 'stored before the kill', { x: 120, y: 110 })
      await killWebProcess(program)
      await waitFor(() => linesOf(program).length > 0, { message: 'the line on standard error' })
      await expectBoardBack(program, ['stored before the kill'])
      assert.deepEqual(linesOf(program), [reloadLine])
      await writeTask(display, program, 'typed after the kill', { x: 300, y: 200 })
      assert.deepEqual(await cardTexts(program), ['stored before the kill', 'typed after the kill'])
    } finally {
      await close()
    }
  })

  test('three ends within a minute: a plain page that says so, whose link brings the board back', async () => {
    const { display, program, close } = await openBoard()
    try {
      await endThreeTimes(display, program, 'outlives three ends', { x: 140, y: 120 })
      await waitFor(() => linesOf(program).length === 3, { message: 'the third line on standard error' })
      assert.deepEqual(linesOf(program), [reloadLine, reloadLine, stopLine])
      await program.reconnect()
      const said = await waitFor(() => program.script(`return document.querySelector('.stopped')?.textContent`), {
        message: 'the page that says the board stopped',
      })
      assert.equal(said, '任务板的网页进程在一分钟内三次意外退出，因此不再自动重新加载。')
      assert.equal(await program.script(`return document.documentElement.dataset.boardReady`), null)
      const link = await program.screenPointOf('.try-again')
      await display.click(link.x, link.y)
      await expectBoardBack(program, ['outlives three ends'])
      assert.equal(linesOf(program).length, 3, 'no more ends')
      assert.ok(program.running)
    } finally {
      await close()
    }
  })

  test("the plain page's own web process ended: its link still brings the board back", async () => {
    const { display, program, close } = await openBoard()
    try {
      await endThreeTimes(display, program, 'outlives the plain page', { x: 160, y: 130 })
      await program.reconnect()
      await waitFor(() => program.script(`return document.querySelector('.stopped')?.textContent`), {
        message: 'the page that says the board stopped',
      })
      await killWebProcess(program)
      await waitFor(() => linesOf(program).length === 4, { message: 'the fourth line on standard error' })
      await program.reconnect()
      await waitFor(() => program.script(`return document.querySelector('.try-again') !== null`), {
        message: 'the plain page in its new web process',
      })
      const link = await program.screenPointOf('.try-again')
      await display.click(link.x, link.y)
      await expectBoardBack(program, ['outlives the plain page'])
      assert.ok(program.running)
    } finally {
      await close()
    }
  })
})
