// The keyboard goes where the user looks, through real X input on both paint
// paths: the keys typed right after Ctrl+0 brought the window back reach the
// page, dialogs give their first field the keyboard, and Delete reaches no
// task behind an open dialog.
import { beforeEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { boardForSuite, needsProgram, resetWindow, suiteTimeout, writeTask } from './lib/board.mjs'
import { waitFor } from './lib/processes.mjs'

const hidden = (s) => s.mapState === 'IsUnMapped'
const shown = (s) => s.viewable && !s.minimized
const ROUNDS = 3

for (const paint of ['cpu', 'gpu']) {
  describe(`the keyboard, painting on the ${paint}`, { skip: needsProgram, timeout: suiteTimeout }, () => {
    let display
    let program
    let window

    boardForSuite({ env: { VORLA_PAINT: paint } }, (board) => {
      ;({ display, program, window } = board)
    })

    beforeEach(async () => {
      await resetWindow(display, program, window)
      // Whatever a test left open goes, as does every card: each test starts on an empty board.
      await program.script(`window.beforeReload = true; localStorage.clear(); location.reload()`)
      await waitFor(() => program.script(`return window.beforeReload === undefined`), {
        message: 'the page to load again',
      })
      await program.waitForBoard()
    })

    const focusedClass = () => program.script(`return document.activeElement?.className ?? null`)
    // The text area of a dialog on its way out keeps the focus until it goes.
    const openDialogHasFocus = () =>
      program.script(
        `const focused = document.activeElement
         return focused?.className === 'task-input-textarea' && !focused.closest('.task-input-leave-active')`,
      )
    const fieldValue = (selector) =>
      program.script(`return document.querySelector(arguments[0])?.value ?? null`, selector)

    async function hideWithEscape() {
      await display.key('Escape')
      await display.waitForState(window, hidden, 'Escape to hide the window')
    }

    async function showWithCtrl0() {
      await display.key('ctrl+0')
      await display.waitForState(window, shown, 'Ctrl+0 to show the window')
      await waitFor(async () => (await display.activeWindow()) === window, { message: 'the window to have the focus' })
    }

    async function openNewTaskDialog(at = { x: 300, y: 200 }) {
      const canvas = await program.rect('.canvas')
      const point = await program.toScreen({ x: canvas.x + at.x, y: canvas.y + at.y })
      await display.click(point.x, point.y, { repeat: 2 })
      await waitFor(openDialogHasFocus, { message: 'the new-task dialog to take the focus' })
    }

    test('the first keys after Escape hid the window and Ctrl+0 brought it back reach the page', async () => {
      for (let round = 1; round <= ROUNDS; ++round) {
        await hideWithEscape()
        await showWithCtrl0()
        await openNewTaskDialog()
        await display.xCheck('xdotool', ['type', '--delay', '15', 'abc1'])
        // The last key typed is there: whatever of the keys before it reached the dialog has too.
        await waitFor(async () => (await fieldValue('.task-input-textarea'))?.endsWith('1'), {
          message: 'the typed keys to reach the dialog',
        })
        assert.equal(await fieldValue('.task-input-textarea'), 'abc1', `round ${round}`)
        // Escape in the dialog's text closes the dialog and leaves the window shown.
        await display.key('Escape')
        await waitFor(() => program.script(`return document.querySelector('.task-input-overlay') === null`), {
          message: 'Escape to close the dialog',
        })
        assert.ok((await display.windowState(window)).viewable, 'the dialog took the Escape')
      }
    })

    test('an Escape right after Ctrl+0 brought the window back hides it again, every time', async () => {
      for (let round = 1; round <= ROUNDS; ++round) {
        await hideWithEscape()
        await showWithCtrl0()
        await display.key('Escape')
        await display.waitForState(window, hidden, `round ${round}: the Escape right after Ctrl+0 to hide the window`)
        await showWithCtrl0()
      }
    })

    test('the log-in dialog takes the keyboard in its first field, in either mode', async () => {
      await display.click(...Object.values(await program.screenPointOf('.avatar-btn')))
      await waitFor(async () => (await focusedClass()) !== null && (await program.rect('#login-username')), {
        message: 'the log-in dialog',
      })
      await display.xCheck('xdotool', ['type', '--delay', '15', 'alice'])
      await waitFor(async () => (await fieldValue('#login-username')) === 'alice', {
        message: 'the user name typed at once to reach its field',
      })
      await display.click(...Object.values(await program.screenPointOf('.link-btn')))
      await waitFor(() => program.rect('#login-confirm'), { message: 'the registration form' })
      await display.xCheck('xdotool', ['type', '--delay', '15', 'bob'])
      await waitFor(async () => (await fieldValue('#login-username')) === 'bob', {
        message: 'the user name typed after the switch to reach its field',
      })
    })

    test('Delete deletes no task behind an open log-in dialog, wherever its focus is', async () => {
      await writeTask(display, program, 'keep me', { x: 160, y: 140 })
      await display.click(...Object.values(await program.screenPointOf('.task-card .task-content')))
      await waitFor(() => program.script(`return document.querySelector('.task-card.selected') !== null`), {
        message: 'the card to be selected',
      })
      await display.click(...Object.values(await program.screenPointOf('.avatar-btn')))
      await waitFor(() => program.rect('#login-username'), { message: 'the log-in dialog' })
      // Delete in the field mends a typo; pressed after a click on the dialog's
      // title, where no field has the focus, it still belongs to the dialog.
      await display.key('x', 'Delete', 'Home', 'Delete')
      await display.click(...Object.values(await program.screenPointOf('.modal .title')))
      await display.key('Delete')
      // Escape closes the dialog; the board's own Delete works again after it.
      await display.key('Escape')
      await waitFor(() => program.script(`return document.querySelector('#login-username') === null`), {
        message: 'Escape to close the log-in dialog',
      })
      const stored = await program.script(`return JSON.parse(localStorage.getItem('vorla-data')).tasks.length`)
      const shownCards = await program.script(`return document.querySelectorAll('.task-card').length`)
      assert.deepEqual({ shownCards, stored }, { shownCards: 1, stored: 1 })
      await display.key('Delete')
      await waitFor(() => program.script(`return document.querySelectorAll('.task-card').length === 0`), {
        message: 'Delete to delete the selected card once the dialog has gone',
      })
    })

    test('a double-click on the canvas right after the new-task dialog closed opens it again, with the keyboard', async () => {
      const canvas = await program.rect('.canvas')
      for (const [round, action] of [
        [1, ['key', 'Escape']],
        [2, ['key', 'Escape', 'sleep', '0.05']],
        [3, ['key', 'Return']],
      ]) {
        await openNewTaskDialog()
        if (action[1] === 'Return') {
          await display.xCheck('xdotool', ['type', 'round three'])
          // WebKit hands key presses to the page one by one and the pointer's
          // beside them: the text is there before the double-click may overtake it.
          await waitFor(async () => (await fieldValue('.task-input-textarea')) === 'round three', {
            message: 'the text to reach the dialog',
          })
        }
        // Clear of the card that the third round writes.
        const point = await program.toScreen({ x: canvas.x + 80, y: canvas.y + 400 })
        // One xdotool run: the double-click follows the closing key within a few milliseconds.
        await display.xCheck('xdotool', [
          ...action,
          'mousemove',
          '--sync',
          String(Math.round(point.x)),
          String(Math.round(point.y)),
          'click',
          '--repeat',
          '2',
          '--delay',
          '80',
          '1',
        ])
        await waitFor(openDialogHasFocus, { message: `round ${round}: the dialog to open again and take the focus` })
        await display.xCheck('xdotool', ['type', '--delay', '15', 'typed'])
        await waitFor(async () => (await fieldValue('.task-input-textarea')) === 'typed', {
          message: `round ${round}: the keys to reach the dialog opened again`,
        })
        await display.key('Escape')
        await waitFor(() => program.script(`return document.querySelector('.task-input-overlay') === null`), {
          message: 'Escape to close the dialog',
        })
        assert.ok((await display.windowState(window)).viewable, `round ${round}: the Escape closed the dialog only`)
      }
    })
  })
}
