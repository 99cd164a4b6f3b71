// What most program suites start with: a display of their own and the program
// on it, attached to a WebDriver session, its board interactive and its
// window shown with the focus.
import { execFile } from 'node:child_process'
import { after, before } from 'node:test'
import { promisify } from 'node:util'
import { startDisplay } from './display.mjs'
import { missingProgram, startProgram } from './program.mjs'
import { waitFor } from './processes.mjs'
import { limit } from '../../../scripts/lib/limits.mjs'

export { missingProgram }

/** The skip option of a suite that needs the program: false, or the reason. */
export const needsProgram = missingProgram() ?? false

/** No suite may hang a run: each gets this long before it is cancelled. */
export const suiteTimeout = limit(5 * 60 * 1000)

/**
 * Starts a display and the program, waits for the board; resolves with
 * { display, program, window, close }. Options go to startDisplay and
 * startProgram.
 */
/**
 * The board of a whole suite: opened before its first test (`take` receives
 * it), closed after its last, even when opening failed half-way.
 */
export function boardForSuite(options, take) {
  let board
  before(async () => {
    board = await openBoard(options)
    take(board)
  })
  after(() => board?.close())
}

export async function openBoard({ compositor = false, profile, env, launcher } = {}) {
  const display = await startDisplay({ compositor })
  try {
    const board = await startBoard(display, { profile, env, launcher })
    const close = async () => {
      try {
        await board.program.close()
      } finally {
        await display.close()
      }
    }
    return { display, ...board, close }
  } catch (err) {
    await display.close()
    throw err
  }
}

/** Starts the program on an open display and waits for its board and window. */
export async function startBoard(display, { profile, env, launcher } = {}) {
  const program = await startProgram(display, { profile, env, launcher })
  try {
    await program.connect()
    await program.waitForBoard()
    const window = await program.window()
    await display.waitForState(window, (s) => s.viewable, 'the main window to be shown')
    return { program, window }
  } catch (err) {
    err.message += `\nprogram stderr:\n${program.child.stderr}`
    await program.close()
    throw err
  }
}

/** Brings the window back to shown, focused and normal between tests. */
export async function resetWindow(display, program, window) {
  const state = await display.windowState(window)
  if (state.maximized) await program.invoke('maximize_window')
  if (!state.viewable || state.minimized) await display.key('ctrl+0')
  await display.waitForState(
    window,
    (s) => s.viewable && !s.minimized && !s.maximized,
    'the window to be back to normal',
  )
  await waitFor(async () => (await display.activeWindow()) === window, { message: 'the window to have the focus' })
}

/**
 * Writes a task as a user does: double-click at `at` on the canvas, type,
 * Enter; resolves once the page has stored it under `storageKey` (the local
 * document, or the account's unsaved changes) and the dialog has gone (a
 * press while it closes lands on it, not on the canvas).
 */
export async function writeTask(display, program, text, at, { storageKey = 'vorla-data' } = {}) {
  const canvas = await program.rect('.canvas')
  const point = await program.toScreen({ x: canvas.x + at.x, y: canvas.y + at.y })
  await display.click(point.x, point.y, { repeat: 2 })
  await waitFor(() => program.script(`return document.activeElement?.classList.contains('task-input-textarea')`), {
    message: 'the new-task dialog to take the focus',
  })
  await display.xCheck('xdotool', ['type', '--delay', '15', text])
  await display.key('Return')
  await waitFor(
    () => program.script(`return (localStorage.getItem(arguments[1]) || '').includes(arguments[0])`, text, storageKey),
    { message: `the page to store "${text}"` },
  )
  await waitFor(() => program.script(`return document.querySelector('.task-input-textarea') === null`), {
    message: 'the new-task dialog to close',
  })
}

const exec = promisify(execFile)

/** The page's canvas colour in each scheme, as the screen shows it at full opacity. */
export const canvasColours = { light: [249, 250, 252], dark: [28, 28, 30] }

/** The mean brightness (0 to 1) of a picture, as ImageMagick measures it. */
export async function meanBrightness(file) {
  const { stdout } = await exec('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'])
  return Number(stdout.trim())
}

/** The mean colour of a picture as [red, green, blue], each 0 to 255. */
export async function meanColour(file) {
  const { stdout } = await exec('convert', [
    file,
    '-format',
    '%[fx:round(255*mean.r)] %[fx:round(255*mean.g)] %[fx:round(255*mean.b)]',
    'info:',
  ])
  return stdout.trim().split(/\s+/).map(Number)
}

/**
 * How many pixels two pictures of one size differ in by more than `fuzz` of
 * the colour range (ImageMagick's absolute error count).
 */
export async function differingPixels(a, b, { fuzz = '0%' } = {}) {
  const { code, stdout, stderr } = await exec('compare', ['-metric', 'AE', '-fuzz', fuzz, a, b, 'null:']).then(
    (done) => ({ code: 0, ...done }),
    (err) => err,
  )
  const count = Number(/^\s*([\d.e+]+)/.exec(stderr)?.[1])
  if (Number.isNaN(count)) throw new Error(`compare gave no count (${code}): ${stderr} ${stdout}`)
  return count
}

/**
 * A screenshot of `area` once the page has drawn two more frames and three
 * pictures in a row are the same: on a loaded machine a frame can take longer
 * than one interval to reach the screen, so two equal pictures may still both
 * show the frame before. Resolves with the file of the settled picture.
 */
export async function settledShot(display, program, name, area) {
  await program.script('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))')
  let last = await display.screenshot(`${name}-a`, area)
  let same = 0
  // The first picture is -a: the next one must not be written over it.
  let turn = 1
  return waitFor(
    async () => {
      const next = await display.screenshot(`${name}-${turn++ % 2 ? 'a' : 'b'}`, area)
      same = (await differingPixels(last, next)) === 0 ? same + 1 : 0
      last = next
      return same >= 2 ? next : null
    },
    { timeout: 20000, interval: 300, message: `the picture of ${name} to settle` },
  )
}

/**
 * How sharp the difference between two pictures of one size is: the largest
 * value (0 to 1) of their difference less its own 2 px blur. Text that shows
 * through one of them comes out above 0.5; the same text under a backdrop
 * blur, or a shade of change, stays below 0.2.
 */
export async function sharpDifference(a, b) {
  const { stdout } = await exec('convert', [
    a,
    b,
    '-compose',
    'difference',
    '-composite',
    '-colorspace',
    'gray',
    '(',
    '+clone',
    '-blur',
    '0x2',
    ')',
    '-compose',
    'difference',
    '-composite',
    '-format',
    '%[fx:maxima]',
    'info:',
  ])
  return Number(stdout.trim())
}
