// The local list lives in the web view's local storage under the user's data
// folder: it is there after a normal restart and after the program is killed
// right after a write.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { needsProgram, suiteTimeout, startBoard, writeTask } from './lib/board.mjs'
import { startDisplay } from './lib/display.mjs'
import { Profile } from './lib/program.mjs'
import { waitFor } from './lib/processes.mjs'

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
