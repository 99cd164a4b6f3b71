// The web page open in two tabs of one browser on one local document: each
// tab's write builds on what the other wrote, and a card being edited in one
// tab keeps its editor while the other tab writes; a tab that writes from a
// view that has not yet shown the other's newest write (its script busy
// meanwhile), on its way out or not, undoes none of it.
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
import { limit } from '../../../scripts/lib/limits.mjs'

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

/**
 * Keeps tab `a` busy in one run of script while `during()` makes and stores
 * a change in the other tab, then, still in that run, does `action` in `a`
 * (`tick` the shared card, `save` its open editor with Enter, or `leave`, the
 * page's way out). Resolves with whether `a`'s storage still lacked the other
 * tab's change at that moment, as `probe` tells it: { content } for a task,
 * { id, field, unlike } for a field no longer holding `unlike`.
 */
async function actWhileBehind(a, during, action, probe) {
  const busy = a.evaluate(
    ({ action, probe, busyMs }) => {
      const until = performance.now() + busyMs
      while (performance.now() < until);
      const doc = JSON.parse(localStorage.getItem('vorla-data'))
      const shows = probe.content
        ? doc.tasks.some((t) => t.content === probe.content)
        : doc.tasks.some((t) => t.id === probe.id && JSON.stringify(t[probe.field]) !== JSON.stringify(probe.unlike))
      if (action === 'tick') document.querySelector('.task-card .task-checkbox').click()
      if (action === 'save')
        document.querySelector('.task-edit textarea').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }))
      if (action === 'leave') window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }))
      return !shows
    },
    { action, probe, busyMs: limit(1000) },
  )
  await during()
  return busy
}

/** Waits until `page`'s own storage holds what `probe` tells (as in actWhileBehind). */
function storedThere(page, probe) {
  return page.waitForFunction((probe) => {
    const doc = JSON.parse(localStorage.getItem('vorla-data') ?? '{"tasks":[]}')
    return probe.content
      ? doc.tasks.some((t) => t.content === probe.content)
      : doc.tasks.some((t) => t.id === probe.id && JSON.stringify(t[probe.field]) !== JSON.stringify(probe.unlike))
  }, probe)
}

test("a tab that goes right after its own edit, from a view behind the other tab's, keeps the other's new task", async () => {
  const a = await openBoardPage(bench, { storage: { 'vorla-data': JSON.stringify(shared) }, consoleErrors })
  const b = await secondTab()
  await waitForCards(b, ['两页都有'])
  await card(a, '两页都有').locator('.task-content').dblclick()
  await a.locator('.task-edit textarea').fill('甲页走前改的')
  await b.mouse.dblclick(500, 400)
  await b.waitForFunction(() => document.activeElement?.classList.contains('task-input-textarea'))
  await b.keyboard.type('乙页的新任务')

  const made = { content: '乙页的新任务' }
  const behind = await actWhileBehind(
    a,
    async () => {
      await b.keyboard.press('Enter')
      await storedThere(b, made)
    },
    'leave',
    made,
  )
  assert.equal(behind, true, "the going tab's storage had not yet shown the other tab's task")
  await a.close()
  await waitForCards(b, ['甲页走前改的', '乙页的新任务'])
  assert.deepEqual((await stored(b)).sort(), ['乙页的新任务:open', '甲页走前改的:open'])
  await b.close()
  assert.deepEqual(consoleErrors, [])
})

// Two tabs change different fields of one task at the same moment.
const fieldPairs = [
  {
    label: 'a tick in one, a move in the other',
    here: 'tick',
    there: async (b) => {
      const box = await card(b, '两页都有').locator('.task-content').boundingBox()
      await b.mouse.move(box.x + 10, box.y + 5)
      await b.mouse.down()
      await b.mouse.move(box.x + 130, box.y + 85, { steps: 4 })
      await b.mouse.up()
    },
    probe: { id: 'both', field: 'x', unlike: 40 },
    check: (task) => task.completed && task.x !== 40,
  },
  {
    label: 'an edit in one, a tick in the other',
    here: 'save',
    open: async (a) => {
      await card(a, '两页都有').locator('.task-content').dblclick()
      await a.locator('.task-edit textarea').fill('甲页改的字')
    },
    there: (b) => card(b, '两页都有').locator('.task-checkbox').click(),
    probe: { id: 'both', field: 'completed', unlike: false },
    content: '甲页改的字',
    check: (task) => task.completed && task.content === '甲页改的字',
  },
]
for (const { label, here, open, there, probe, content, check } of fieldPairs) {
  test(`two tabs keep both changes to one task: ${label}`, async () => {
    const a = await openBoardPage(bench, { storage: { 'vorla-data': JSON.stringify(shared) }, consoleErrors })
    const b = await secondTab()
    await waitForCards(b, ['两页都有'])
    await open?.(a)
    const behind = await actWhileBehind(
      a,
      async () => {
        await there(b)
        await storedThere(b, probe)
      },
      here,
      probe,
    )
    assert.equal(behind, true, "this tab's storage had not yet shown the other tab's change")
    const both = (page) =>
      page.waitForFunction(
        (want) => {
          const task = JSON.parse(localStorage.getItem('vorla-data')).tasks[0]
          return Object.entries(want).every(([field, value]) => JSON.stringify(task[field]) === JSON.stringify(value))
        },
        { completed: true, ...(content ? { content } : {}) },
      )
    await both(a)
    await both(b)
    // The two tabs settle on one document (a raise in each is one field changed in both).
    const deadline = Date.now() + limit(10_000)
    let [shownA, shownB] = []
    do [shownA, shownB] = await Promise.all([a, b].map((page) => storedLocalDocument(page)))
    while (JSON.stringify(shownA) !== JSON.stringify(shownB) && Date.now() < deadline)
    assert.deepEqual(shownA, shownB)
    assert.ok(check(shownA.tasks[0]), JSON.stringify(shownA.tasks[0]))
    await a.close()
    await b.close()
    assert.deepEqual(consoleErrors, [])
  })
}
