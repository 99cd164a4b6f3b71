// The web page open in two tabs of one browser on one local document: each
// tab's write builds on what the other wrote, and a card being edited in one
// tab keeps its editor while the other tab writes.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  createByDoubleClick,
  installHostStandIn,
  openBoardPage,
  startBench,
  waitForBoard,
  waitForCards,
  storedLocalDocument,
} from './harness.mjs'

let bench
const consoleErrors = []

before(async () => {
  bench = await startBench()
})
after(async () => {
  await bench?.close()
})

const shared = {
  tasks: [{ id: 'both', content: '两页都有', completed: false, createdAt: 1_700_000_000_000, x: 40, y: 40 }],
  settings: { opacity: 1, toolbarColor: '#FFFEF5' },
}

/** A second tab of the bench's browser on the same storage, untouched. */
async function secondTab() {
  const page = await bench.newPage()
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text())
  })
  await installHostStandIn(page)
  await page.goto(bench.url)
  await waitForBoard(page)
  return page
}

const card = (page, text) => page.locator('.task-card', { has: page.locator('.task-content', { hasText: text }) })
const stored = async (page) =>
  (await storedLocalDocument(page)).tasks.map((t) => `${t.content}:${t.completed ? 'done' : 'open'}`)

test("two tabs keep each other's tasks, ticks and edits", async () => {
  const a = await openBoardPage(bench, { storage: { 'vorla-data': JSON.stringify(shared) }, consoleErrors })
  const b = await secondTab()
  await waitForCards(b, ['两页都有'])

  // Tab A creates a task; tab B shows it, and its tick keeps it.
  await createByDoubleClick(a, 600, 450, '甲页的新任务')
  await waitForCards(b, ['两页都有', '甲页的新任务'])
  await card(b, '两页都有').locator('.task-checkbox').click()
  await a.waitForFunction(
    () => document.querySelector('.task-card.completed .task-content')?.textContent === '两页都有',
  )
  assert.deepEqual((await stored(a)).sort(), ['两页都有:done', '甲页的新任务:open'])

  // An edit open in tab A while tab B writes: the editor stays and its text lands beside B's change.
  await card(a, '甲页的新任务').locator('.task-content').dblclick()
  await a.locator('.task-edit textarea').waitFor()
  await createByDoubleClick(b, 600, 300, '乙页的新任务')
  await waitForCards(a, ['两页都有', '乙页的新任务'])
  assert.equal(await a.locator('.task-edit textarea').count(), 1)
  await a.locator('.task-edit textarea').fill('甲页改过的任务')
  await a.keyboard.press('Enter')
  await waitForCards(b, ['两页都有', '甲页改过的任务', '乙页的新任务'])
  assert.deepEqual((await stored(b)).sort(), ['两页都有:done', '乙页的新任务:open', '甲页改过的任务:open'].sort())
  assert.deepEqual(await stored(a), await stored(b))

  await a.close()
  await b.close()
  assert.deepEqual(consoleErrors, [])
})

test('two tabs that write a task at the same moment, round after round, lose none', async () => {
  const a = await openBoardPage(bench, { storage: { 'vorla-data': JSON.stringify(shared) }, consoleErrors })
  const b = await secondTab()
  await waitForCards(b, ['两页都有'])
  const written = ['两页都有']
  // Each tab writes in its own column, a row lower each round, so that no
  // double-click lands on a card.
  for (let round = 0; round < 9; round++) {
    const y = 100 + round * 52
    for (const [page, x, name] of [
      [a, 60, '甲'],
      [b, 420, '乙'],
    ]) {
      await page.mouse.dblclick(x, y)
      await page.waitForFunction(() => document.activeElement?.classList.contains('task-input-textarea'))
      await page.keyboard.type(`${name}${round}`)
      written.push(`${name}${round}`)
    }
    await Promise.all([a.keyboard.press('Enter'), b.keyboard.press('Enter')])
    await Promise.all([a, b].map((page) => page.locator('.task-input-overlay').waitFor({ state: 'detached' })))
  }
  await waitForCards(a, written)
  await waitForCards(b, written)
  assert.deepEqual((await stored(a)).sort(), written.map((content) => `${content}:open`).sort())

  await a.close()
  await b.close()
  assert.deepEqual(consoleErrors, [])
})
