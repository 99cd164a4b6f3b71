// Start-up without a WebDriver: the program run directly, as a user's
// desktop starts it.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { setTimeout as sleep } from 'node:timers/promises'
import { needsProgram, suiteTimeout } from './lib/board.mjs'
import { startDisplay } from './lib/display.mjs'
import { freePort, paths, startProgram } from './lib/program.mjs'
import { limit } from '../../scripts/lib/limits.mjs'

/** The program's end, or null when it is still running after `ms`. */
const endWithin = (program, ms) => Promise.race([program.exit(), sleep(ms, null, { ref: false })])

describe('start-up', { skip: needsProgram, timeout: suiteTimeout }, () => {
  let display

  before(async () => {
    display = await startDisplay()
  })

  after(() => display?.close())

  test('with Ctrl+0 held by another program it reports the set-up failure and exits 101', async () => {
    const rival = display.spawn(paths.grabber, [])
    await rival.waitForLine(/^grabbed$/m)
    const program = await startProgram(display, { automation: false })
    try {
      const end = await endWithin(program, limit(30000))
      assert.ok(end, 'the program ended')
      assert.deepEqual({ code: end.code, signal: end.signal }, { code: 101, signal: null })
      const stderr = program.child.stderr
      const steps = [
        'Failed to setup app: ',
        'error encountered during setup hook: ',
        'HotKey already registered: Control+Digit0',
      ]
      const at = steps.map((text) => stderr.indexOf(text))
      assert.ok(
        at.every((i, n) => i >= 0 && (n === 0 || i > at[n - 1])),
        `the reports in order on stderr:\n${stderr}`,
      )
      assert.ok(rival.running, 'the holder of Ctrl+0 keeps running')
    } finally {
      await program.close()
      await rival.stop()
    }
  })

  test('without --automation it runs and shows its window, and no WebDriver can drive it', async () => {
    // WebKit opens its inspector server whenever this variable is set; the
    // program must still refuse to be driven unless it was started to be.
    const port = await freePort()
    const program = await startProgram(display, {
      automation: false,
      env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` },
    })
    try {
      const window = await program.window()
      const state = await display.waitForState(window, (s) => s.viewable, 'the window to be shown')
      assert.deepEqual([state.width, state.height], [800, 600])
      program.inspectorPort = port
      await assert.rejects(program.connect({ timeout: 4000 }))
      assert.ok(program.running, 'the attempt did not end the program')
    } finally {
      await program.close()
    }
  })
})
