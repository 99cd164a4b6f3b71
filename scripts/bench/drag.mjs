// Drag at scale: a local-mode board of 1,000 cards in Chromium, one card
// dragged through 100 pointer moves. Each move is a card event, a store
// update and the autosave's write of the whole local document. Prints the
// median and spread of the script time per move; asserts nothing.
import { installHostStandIn, startBench, waitForBoard } from '../../web/test/e2e/harness.mjs'

const cardCount = 1000
const moves = 100

function tasks() {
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

const fmt = ({ median, p90, max }) => `median ${median.toFixed(2)} ms, p90 ${p90.toFixed(2)} ms, max ${max.toFixed(2)} ms`

const bench = await startBench()
try {
  const page = await bench.newPage()
  await installHostStandIn(page)
  await page.goto(bench.url)
  await page.evaluate((doc) => localStorage.setItem('vorla-data', JSON.stringify(doc)), {
    tasks: tasks(),
    settings: { opacity: 1, toolbarColor: '#FFFEF5' },
  })
  await page.reload()
  await waitForBoard(page)
  const documentBytes = await page.evaluate(() => localStorage.getItem('vorla-data').length)

  // 1. In the page: the time from dispatching a move until the store's
  //    watcher has written the document (it runs in the microtask after).
  const inPage = await page.evaluate(async (count) => {
    const card = document.querySelectorAll('.task-card .task-content')[count === 0 ? 0 : document.querySelectorAll('.task-card').length - 2]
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
      const start = performance.now()
      at('mousemove', box.left + 5 + i, box.top + 5 + i, document)
      await Promise.resolve()
      samples.push(performance.now() - start)
      await new Promise((r) => setTimeout(r, 0))
    }
    Storage.prototype.setItem = setItem
    at('mouseup', box.left, box.top, document)
    return { samples, writes: writes.count }
  }, moves)

  // 2. Real input events through the browser. For events that the browser
  //    dispatches, microtasks run after each listener, so the store's watcher
  //    (and its write) has run between the first listener on the window
  //    (capture phase) and the last one (bubble phase).
  await page.evaluate(() => {
    window.__moveTimes = []
    let start = 0
    window.addEventListener('mousemove', () => (start = performance.now()), true)
    window.addEventListener('mousemove', () => window.__moveTimes.push(performance.now() - start))
  })
  // The last card lies on top of the others.
  const box = await page.locator('.task-card').nth(cardCount - 1).locator('.task-content').boundingBox()
  await page.mouse.move(box.x + 5, box.y + 5)
  await page.mouse.down()
  await page.evaluate(() => (window.__moveTimes = []))
  for (let i = 1; i <= moves; i++) {
    await page.mouse.move(box.x + 5 + i, box.y + 5 + i)
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())))
  }
  const realSamples = await page.evaluate(() => window.__moveTimes)
  await page.mouse.up()
  const moved = await page.evaluate(
    (id) => JSON.parse(localStorage.getItem('vorla-data')).tasks.find((t) => t.id === id),
    `task-${cardCount - 1}`,
  )

  console.log(`drag: ${cardCount} cards, local document ${documentBytes} characters, ${moves} moves`)
  console.log(`  in-page, dispatch to autosave written: ${fmt(stats(inPage.samples))} (${inPage.writes} writes)`)
  console.log(`  real input, first to last listener:    ${fmt(stats(realSamples))} (${realSamples.length} moves)`)
  console.log(`  dragged card stored at ${moved.x}, ${moved.y}; aim: median <= 8 ms`)
} finally {
  await bench.close()
}
