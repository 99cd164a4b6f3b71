// A drag as the user sees it: real pointer input through the X server (XTest)
// and the time until the screen shows the card at its new place, read from
// the screen's pixels (build/tests/desktop/move-latency), not from the page's
// script. The same for the program and for Chromium: the page is reached
// through `evaluate(expression)`, which answers the expression's value.
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { paths } from './program.mjs'
import { waitFor } from './processes.mjs'

const exec = promisify(execFile)

/** The card counts of the benchmarks' rows. */
export const cardCounts = [1, 100, 1000]

export const moveLatency = `${paths.top}/build/tests/desktop/move-latency`

/**
 * A local board of `count` cards piled over the visible canvas, each later
 * one a row of 9 px lower and a column of 24 px further right, 20 to a row,
 * and the last one, the one dragged, on top of them at the same place
 * whatever the count: the more cards, the more of them lie beneath its path.
 */
export function pileOfTasks(count) {
  return Array.from({ length: count }, (_, i) => ({
    id: `task-${i}`,
    content: `任务 ${i}: 写一段足够长的说明文字，看看卡片的样子`,
    completed: i % 7 === 0 && i !== count - 1,
    createdAt: 1_700_000_000_000 + i,
    x: i === count - 1 ? 300 : 40 + (i % 20) * 24,
    y: i === count - 1 ? 160 : 20 + Math.floor(i / 20) * 9,
    zIndex: i + 1,
    ...(i % 3 === 0 ? { priority: (i % 5) + 1 } : {}),
  }))
}

/** The page's script that stores a local board of `count` cards (reload it after). */
export function seedPile(count) {
  const document = { tasks: pileOfTasks(count), settings: { opacity: 1, toolbarColor: '#FFFEF5' } }
  return `localStorage.setItem('vorla-data', ${JSON.stringify(JSON.stringify(document))})`
}

/**
 * Where the page's client point 0, 0 lies on the screen: the pointer is put
 * at a point inside `window` and the page says where its move event saw it.
 */
export async function pageOrigin(display, evaluate, window) {
  await evaluate(
    `(addEventListener('mousemove', (e) => (window.__pointerAt = [e.clientX, e.clientY]), { once: true }), true)`,
  )
  const info = await display.windowInfo(window)
  const at = { x: info.x + Math.round(info.width / 2), y: info.y + Math.round(info.height / 2) }
  let seen = null
  for (let nudge = 0; !seen; nudge = (nudge + 1) % 5) {
    await display.xCheck('xdotool', ['mousemove', '--sync', String(at.x + nudge), String(at.y)])
    seen = await waitFor(() => evaluate('window.__pointerAt ?? null'), {
      timeout: 2000,
      message: 'a move event',
    }).catch(() => null)
    if (seen) return { x: at.x + nudge - seen[0], y: at.y - seen[1] }
  }
}

/**
 * Drags the top card (the last of `count`) `moves` times 4 px to the left and
 * answers the on-screen time of each move in ms. A move the screen did not
 * show is left out and counted in `missed`.
 */
export async function dragOnScreen(display, evaluate, window, count, { moves = 40 } = {}) {
  await waitFor(async () => (await evaluate(`document.querySelectorAll('.task-card').length`)) === count, {
    timeout: 60000,
    message: `${count} cards`,
  })
  const origin = await pageOrigin(display, evaluate, window)
  const rect = await evaluate(
    `(() => { const cards = document.querySelectorAll('.task-card'); const r = cards[cards.length - 1].querySelector('.task-content').getBoundingClientRect(); const c = cards[cards.length - 1].getBoundingClientRect(); return [r.x, r.y, c.x] })()`,
  )
  const press = { x: Math.round(origin.x + rect[0] + 20), y: Math.round(origin.y + rect[1] + 8) }
  // The page is ready before the screen shows it (the accelerated path's
  // first frames under a software renderer take seconds): the drag starts
  // once the card's text is on the screen.
  await waitFor(
    async () => {
      const file = await display.screenshot('drag-start', { x: press.x - 20, y: press.y - 8, width: 120, height: 16 })
      const { stdout } = await exec('convert', [
        file,
        '-colorspace',
        'Gray',
        '-format',
        '%[fx:standard_deviation]',
        'info:',
      ])
      return Number(stdout) > 0.05
    },
    { timeout: 60000, interval: 200, message: 'the card on the screen' },
  )
  const cardLeft = Math.round(origin.x + rect[2])
  // A strip just left of the card's edge (the held card grows 2 % about its
  // centre): each move to the left brings the card's border into it.
  const probeDx = cardLeft - 9 - press.x
  const { stdout: out } = await display.x(
    moveLatency,
    [String(press.x), String(press.y), '-4', String(moves), String(probeDx), '-6', '6', '12', '2000'],
    { timeout: 60000 },
  )
  const all = out.trim().split('\n').map(Number)
  return { samples: all.filter((ms) => ms >= 0), missed: all.filter((ms) => ms < 0).length }
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length === 0 ? NaN : sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

/** One line of figures per card count and the ratio of the largest to one card. */
export function printOnScreen(label, rows) {
  const one = rows.find((r) => r.count === 1)
  for (const r of rows) {
    const m = median(r.samples)
    const sorted = [...r.samples].sort((a, b) => a - b)
    const p90 = sorted[Math.min(sorted.length - 1, Math.floor(0.9 * sorted.length))]
    const ratio = one ? ` (${(m / median(one.samples)).toFixed(2)} of one card)` : ''
    const missed = r.missed ? `, ${r.missed} moves not seen` : ''
    console.log(
      `  ${label}, ${String(r.count).padStart(4)} cards: on-screen move median ${m.toFixed(1)} ms, p90 ${p90?.toFixed(1)} ms${ratio}${missed}`,
    )
  }
  console.log('  aim: a move at 1,000 cards costs at most twice a move with one card')
}
