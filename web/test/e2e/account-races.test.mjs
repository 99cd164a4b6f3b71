// The account road in a real browser against the real task-service stand-in,
// where a user's words are easiest to lose: a board opened before midnight
// and registered after it, a cleared analysis, a deletion that is still on its
// way when the user logs out, and a board that shows today again when the
// window comes back the next morning. The page's clock is set by the test; the
// stand-in files by the real clock, in the same zone. The steps build on each
// other, in order, on one page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { openBoardPage, openMenuEntry, registerFromBoard, startBench, waitForBoard, waitForCards } from './harness.mjs'
import { startTaskService } from '../../../scripts/lib/task-service.mjs'

// No daylight saving, far from UTC: a day taken from UTC fails here. The
// stand-in inherits the zone from this process.
process.env.TZ = 'Pacific/Kiritimati'

let service
let bench
let page
const consoleErrors = []

function dayKey(date) {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`
}
/** One minute to midnight before the real today, on the local clock. */
function lastMinuteOfYesterday() {
  const d = new Date()
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1, 23, 59, 0)
}

const localDocument = {
  tasks: [
    // Values an older page or the AI left: a priority as text, steps that are not all texts.
    {
      id: 'l1',
      content: '买牛奶',
      completed: true,
      createdAt: 1_700_000_000_000,
      x: 40,
      y: 40,
      priority: '2',
      steps: ['去超市', 3],
      analysis: '简单',
    },
    { id: 'l2', content: '给妈妈打电话', completed: false, createdAt: 1_700_000_000_000, x: 320, y: 40 },
  ],
  settings: { opacity: 1, toolbarColor: '#FFFEF5' },
}

before(async () => {
  service = await startTaskService()
  bench = await startBench({ settings: { taskServiceBaseUrl: service.baseUrl } })
  page = await openBoardPage(bench, {
    storage: { 'vorla-data': JSON.stringify(localDocument) },
    consoleErrors,
    beforeLoad: (fresh) => fresh.clock.install({ time: lastMinuteOfYesterday() }),
  })
})

after(async () => {
  await bench?.close()
  await service?.stop()
})

const token = () => page.evaluate(() => localStorage.getItem('vorla-token'))
const storedLocal = () => page.evaluate(() => localStorage.getItem('vorla-data'))
const serviceDay = async (day = dayKey(new Date())) =>
  (await service.request(`/tasks/date/${day}`, { token: await token() })).body

describe('the account road', () => {
  test('a board opened before midnight registers into the new today, with every value the service takes', async () => {
    assert.equal(await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone), process.env.TZ)
    await waitForCards(page, ['买牛奶', '给妈妈打电话'])
    // The night passes with the window open.
    await page.clock.setSystemTime(new Date())
    await registerFromBoard(page, 'e2e-night', 'secret-42')
    // The copies are filed under the real today, which the board now shows.
    await waitForCards(page, ['买牛奶', '给妈妈打电话'])
    await page.locator('.date-display .today-btn.active').waitFor()
    const copied = await serviceDay()
    assert.deepEqual(
      copied.map((t) => [t.id, t.completed, t.priority, t.steps, t.analysis]),
      [
        ['l1', true, 2, null, '简单'],
        ['l2', false, null, null, null],
      ],
    )
  })

  test('a closed analysis stays closed after a reload', async () => {
    const card = page.locator('.task-card', { hasText: '买牛奶' })
    await card.locator('.analysis .close-btn').click()
    await page.waitForFunction(() => !document.querySelector('.analysis'))
    await page.reload()
    await waitForBoard(page)
    await waitForCards(page, ['买牛奶', '给妈妈打电话'])
    assert.equal(await page.locator('.analysis').count(), 0)
    assert.equal((await serviceDay()).find((t) => t.id === 'l1').analysis, null)
  })

  test('a deletion still on its way at log-out removes nothing from the local list', async () => {
    let held
    const deletionSent = new Promise((resolve) => (held = resolve))
    await page.route(/\/api\/tasks\/l2$/, (route) =>
      route.request().method() === 'DELETE' ? held(route) : route.continue(),
    )
    const card = page.locator('.task-card', { hasText: '给妈妈打电话' })
    await card.hover()
    await card.locator('.action-item.delete').click()
    const deletion = await deletionSent
    const before = await storedLocal()
    await openMenuEntry(page, '.logout')
    await waitForCards(page, ['买牛奶', '给妈妈打电话'])
    await deletion.continue()
    await page.waitForResponse((response) => response.request().method() === 'DELETE')
    await page.evaluate(() => new Promise((r) => setTimeout(r, 100)))
    await waitForCards(page, ['买牛奶', '给妈妈打电话'])
    assert.equal(await storedLocal(), before)
    await page.unroute(/\/api\/tasks\/l2$/)
  })

  test('a board started before midnight shows the new today when the window comes back', async () => {
    await page.locator('.avatar-btn').click()
    await page.locator('.modal input[autocomplete="username"]').fill('e2e-night')
    await page.locator('.modal input[autocomplete="current-password"]').fill('secret-42')
    await page.keyboard.press('Enter')
    await page.locator('.modal').waitFor({ state: 'detached' })
    // The deletion reached the service before the log-out took effect.
    await waitForCards(page, ['买牛奶'])

    // The next start is the evening before: the page's today holds nothing yet.
    await page.clock.setSystemTime(lastMinuteOfYesterday())
    await page.reload()
    await waitForBoard(page)
    await page.locator('.date-display .today-btn.active').waitFor()
    assert.equal(await page.locator('.task-card').count(), 0)
    // Midnight passes with the window hidden; it is shown and focused again.
    await page.clock.setSystemTime(new Date())
    await page.evaluate(() => window.dispatchEvent(new Event('focus')))
    await waitForCards(page, ['买牛奶'])
    await page.locator('.date-display .today-btn.active').waitFor()
    assert.equal(await page.locator('.current-date.not-today').count(), 0)
    // Creation is on for the new today.
    await page.mouse.dblclick(600, 450)
    await page.locator('.task-input-overlay').waitFor()
    // Typing before the dialog's focus lands would type into nothing.
    await page.waitForFunction(() => document.activeElement?.classList.contains('task-input-textarea'))
    await page.keyboard.type('早上的新任务')
    await page.keyboard.press('Enter')
    await waitForCards(page, ['买牛奶', '早上的新任务'])
    assert.deepEqual(
      (await serviceDay()).map((t) => t.content),
      ['买牛奶', '早上的新任务'],
    )
  })

  test('the page logged only the expected failures', () => {
    assert.deepEqual(
      consoleErrors.filter((line) => !/Failed to load resource/.test(line)),
      [],
    )
  })
})
