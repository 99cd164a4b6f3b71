// Drag at scale: a local-mode board of 1,000 cards (and of 100, for scale) in
// Chromium, one card dragged through 100 pointer moves, one move per frame.
// Each move is a card event, a store update and the autosave's share of it:
// the changed task serialised again, and the document written (once per
// frame while a card is held). Then the same drag as the user sees it: a
// Chromium app window on an Xvfb display, real pointer input through the X
// server, and the time until the screen shows the card at its new place, for
// 1, 100 and 1,000 cards (DRAG_ON_SCREEN_ONLY=1: only that part). Prints
// medians and spreads; asserts nothing.
import { existsSync } from 'node:fs'
import { installHostStandIn, startBench, waitForBoard } from '../../web/test/e2e/harness.mjs'
import { waitFor } from '../../tests/desktop/lib/processes.mjs'
import {
  cardCounts as onScreenCounts,
  dragOnScreen,
  moveLatency,
  printOnScreen,
  seedPile,
} from '../../tests/desktop/lib/drag-on-screen.mjs'
import { onDisplayWithPage, startChromium } from '../../tests/desktop/bench/desktop.mjs'

const cardCounts = (process.env.DRAG_CARDS ?? '1000,100').split(',').map(Number)
const moves = 100

function tasks(cardCount) {
  return Array.from({ length: cardCount }, (_, i) => ({
    id: `task-${i}`,
    content: `任务 ${i}: 写一段足够长的说明文字，看看卡片的样子`,
    completed: i % 7 === 0,
    createdAt: 1_700_000_000_000 + i,
    // Spread over the visible canvas: the real pointer can reach every card.
    x: (i % 20) * 24,
    y: Math.floor(i / 20) * 9,
    ...(i % 3 === 0 ? { priority: (i % 5) + 1 } : {}),
  }))
}

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b)
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  return { median: at(0.5), p90: at(0.9), max: sorted[sorted.length - 1] }
}

const fmt = ({ median, p90, max }) =>
  `median ${median.toFixed(2)} ms, p90 ${p90.toFixed(2)} ms, max ${max.toFixed(2)} ms`

async function benchDrag(bench, cardCount) {
  const page = await bench.newPage()
  await installHostStandIn(page)
  await page.goto(bench.url)
  await page.evaluate((doc) => localStorage.setItem('vorla-data', JSON.stringify(doc)), {
    tasks: tasks(cardCount),
    settings: { opacity: 1, toolbarColor: '#FFFEF5' },
  })
  await page.reload()
  await waitForBoard(page)
  const documentBytes = await page.evaluate(() => localStorage.getItem('vorla-data').length)

  // 1. In the page: the script that a move runs at once (dispatch, then the
  //    microtasks: the store's flush and, when it writes at once, the write),
  //    plus what the next frame runs for it before painting (a write that was
  //    put off to the frame). Two frame callbacks bracket the store's: one
  //    asked for before the move, one after its microtasks.
  const inPage = await page.evaluate(async (count) => {
    const card =
      document.querySelectorAll('.task-card .task-content')[document.querySelectorAll('.task-card').length - 2]
    const box = card.getBoundingClientRect()
    const at = (type, x, y, target) =>
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y }))
    at('mousedown', box.left + 5, box.top + 5, card)
    await new Promise((r) => setTimeout(r, 50))
    const writes = { count: 0 }
    const setItem = Storage.prototype.setItem
    Storage.prototype.setItem = function (...args) {
      writes.count++
      return setItem.apply(this, args)
    }
    const samples = []
    for (let i = 1; i <= count; i++) {
      let frameStart = 0
      requestAnimationFrame(() => (frameStart = performance.now()))
      const start = performance.now()
      at('mousemove', box.left + 5 + i, box.top + 5 + i, document)
      await Promise.resolve()
      const atOnce = performance.now() - start
      const frameEnd = await new Promise((r) => requestAnimationFrame(() => r(performance.now())))
      samples.push(atOnce + (frameEnd - frameStart))
    }
    Storage.prototype.setItem = setItem
    at('mouseup', box.left, box.top, document)
    return { samples, writes: writes.count }
  }, moves)

  // 2. Real input events through the browser, one move per frame. For events
  //    that the browser dispatches, microtasks run after each listener, so
  //    the store's flush (and a write made at once) has run between the first
  //    listener on the window (capture phase) and the last one (bubble
  //    phase); the frame callbacks asked for in those two listeners bracket
  //    a write put off to the frame. Style and layout per move are the
  //    browser's own account.
  await page.evaluate(() => {
    window.__moveTimes = []
    window.__atOnce = []
    let start = 0
    let atOnce = 0
    let frameStart = 0
    window.addEventListener(
      'mousemove',
      () => {
        start = performance.now()
        requestAnimationFrame(() => (frameStart = performance.now()))
      },
      true,
    )
    window.addEventListener('mousemove', () => {
      atOnce = performance.now() - start
      requestAnimationFrame(() => {
        window.__atOnce.push(atOnce)
        window.__moveTimes.push(atOnce + performance.now() - frameStart)
      })
    })
  })
  const cdp = await page.context().newCDPSession(page)
  await cdp.send('Performance.enable')
  const metrics = async () =>
    Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map(({ name, value }) => [name, value]))
  // The last card lies on top of the others.
  const box = await page
    .locator('.task-card')
    .nth(cardCount - 1)
    .locator('.task-content')
    .boundingBox()
  await page.mouse.move(box.x + 5, box.y + 5)
  await page.mouse.down()
  await page.evaluate(() => {
    window.__moveTimes = []
    window.__atOnce = []
  })
  const before = await metrics()
  for (let i = 1; i <= moves; i++) {
    await page.mouse.move(box.x + 5 + i, box.y + 5 + i)
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))))
  }
  const after = await metrics()
  const realSamples = await page.evaluate(() => window.__moveTimes)
  const realAtOnce = await page.evaluate(() => window.__atOnce)
  await page.mouse.up()
  const moved = await page.evaluate(
    (id) => JSON.parse(localStorage.getItem('vorla-data')).tasks.find((t) => t.id === id),
    `task-${cardCount - 1}`,
  )
  const each = (name) => (((after[name] - before[name]) * 1000) / moves).toFixed(2)

  console.log(`drag: ${cardCount} cards, local document ${documentBytes} characters, ${moves} moves`)
  console.log(`  in-page, move and its frame:       ${fmt(stats(inPage.samples))} (${inPage.writes} writes)`)
  console.log(`  real input, move and its frame:    ${fmt(stats(realSamples))} (${realSamples.length} moves)`)
  console.log(`  real input, the move's own script: ${fmt(stats(realAtOnce))}`)
  console.log(
    `  real input, mean per move: style ${each('RecalcStyleDuration')} ms, layout ${each('LayoutDuration')} ms`,
  )
  console.log(`  dragged card stored at ${moved.x}, ${moved.y}; aim: median <= 8 ms`)
  await page.close()
}

const READY = 'document.documentElement.dataset.boardReady !== undefined'

/** On-screen time per move in a Chromium app window with `count` cards. */
async function chromiumOnScreen(display, url, count) {
  const chromium = await startChromium(display, url)
  try {
    let page = await chromium.page()
    await waitFor(() => page.evaluate(READY), { message: 'the board in Chromium' })
    await page.evaluate(seedPile(count))
    await page.evaluate('location.reload()')
    page.close()
    page = await chromium.page()
    await waitFor(() => page.evaluate(READY), { message: 'the board again in Chromium' })
    const window = await waitFor(
      async () => (await display.search(['--pid', chromium.child.pid, '--onlyvisible']))[0],
      { message: 'the Chromium window' },
    )
    const row = await dragOnScreen(display, (expression) => page.evaluate(expression), window, count)
    page.close()
    return { count, ...row }
  } finally {
    await chromium.close()
  }
}

async function onScreen() {
  console.log('drag as seen on screen: Chromium app window on Xvfb, XTest pointer, 40 moves of 4 px:')
  if (!existsSync(moveLatency)) {
    console.log(`  ${moveLatency} is not built (make build); nothing measured`)
    return
  }
  await onDisplayWithPage(async (display, url) => {
    const rows = []
    for (const count of onScreenCounts) rows.push(await chromiumOnScreen(display, url, count))
    printOnScreen('chromium', rows)
  })
}

if (process.env.DRAG_ON_SCREEN_ONLY !== '1') {
  const bench = await startBench()
  try {
    for (const count of cardCounts) await benchDrag(bench, count)
  } finally {
    await bench.close()
  }
}
await onScreen()
