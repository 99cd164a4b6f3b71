// Two tabs of one browser against the real task-service stand-in: a tab logged
// in follows the session that another tab changed (logged out, or logged in
// as someone else) before it writes anything more, so nothing it shows is
// filed in an account it does not show. The steps build on each other, in
// order, on the same two tabs.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  createByDoubleClick,
  installHostStandIn,
  openBoardPage,
  openMenuEntry,
  startBench,
  waitForBoard,
  waitForCards,
  storedLocalDocument,
} from './harness.mjs'
import { startTaskService } from '../../../scripts/lib/task-service.mjs'

let service
let bench
let first
let second
const accounts = {}
const consoleErrors = []

function dayKey(date) {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`
}

async function account(username, task) {
  const answer = await service.request('/auth/register', { method: 'POST', body: { username, password: 'secret-88' } })
  const token = answer.body.token
  await service.request('/tasks', { method: 'POST', token, body: { id: `${username}-1`, content: task, x: 60, y: 60 } })
  accounts[username] = token
}

/** The account's tasks of today on the service: content and tick. */
async function storedDay(username) {
  const answer = await service.request(`/tasks/date/${dayKey(new Date())}`, { token: accounts[username] })
  return answer.body.map((t) => `${t.content}:${t.completed ? 'done' : 'open'}`).sort()
}

const localTexts = async (page) => ((await storedLocalDocument(page))?.tasks ?? []).map((t) => t.content)
const initial = (page) =>
  page
    .locator('.avatar-btn')
    .textContent()
    .then((text) => text.trim())
const card = (page, text) => page.locator('.task-card', { has: page.locator('.task-content', { hasText: text }) })

async function logIn(page, username) {
  await page.locator('.avatar-btn').click()
  await page.locator('.modal input[autocomplete="username"]').fill(username)
  await page.locator('.modal input[autocomplete="current-password"]').fill('secret-88')
  await page.keyboard.press('Enter')
  await page.locator('.modal').waitFor({ state: 'detached' })
}

before(async () => {
  service = await startTaskService()
  await account('ann-tabs', '安的任务')
  await account('bob-tabs', '鲍勃的任务')
  bench = await startBench({ settings: { taskServiceBaseUrl: service.baseUrl } })
  first = await openBoardPage(bench, { storage: { 'vorla-token': accounts['ann-tabs'] }, consoleErrors })
  second = await bench.newPage()
  second.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text())
  })
  await installHostStandIn(second)
  await second.goto(bench.url)
  await waitForBoard(second)
})

after(async () => {
  await bench?.close()
  await service?.stop()
})

describe('two tabs of one browser, one session', () => {
  test('both tabs start on the stored session', async () => {
    await waitForCards(first, ['安的任务'])
    await waitForCards(second, ['安的任务'])
    assert.equal(await initial(second), 'A')
  })

  test("one tab's log-out takes the other to the local board, where its new task is kept", async () => {
    await openMenuEntry(first, '.logout')
    await second.locator('.date-display').waitFor({ state: 'detached' })
    assert.equal(await second.locator('.avatar-btn').getAttribute('title'), '点击登录')
    await waitForCards(second, [])
    await createByDoubleClick(second, 600, 450, '本机的任务')
    await waitForCards(second, ['本机的任务'])
    assert.deepEqual(await localTexts(second), ['本机的任务'])
    assert.deepEqual(await storedDay('ann-tabs'), ['安的任务:open'])
  })

  test('a log-in in one tab leaves the local board of the other alone', async () => {
    await logIn(first, 'bob-tabs')
    await waitForCards(first, ['鲍勃的任务'])
    await second.waitForFunction(() => localStorage.getItem('vorla-token') !== null)
    await second.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))))
    await waitForCards(second, ['本机的任务'])
    assert.equal(await second.locator('.date-display').count(), 0)
  })

  test("a log-in as another user in one tab shows that user's board in the other, which writes there", async () => {
    await logIn(second, 'ann-tabs')
    await waitForCards(second, ['安的任务'])
    // The first tab showed bob: it follows the session now stored.
    await waitForCards(first, ['安的任务'])
    assert.equal(await initial(first), 'A')
    await card(first, '安的任务').locator('.task-checkbox').click()
    await first.waitForFunction(
      () => document.querySelector('.task-card.completed .task-content')?.textContent === '安的任务',
    )
    await createByDoubleClick(first, 600, 450, '第一页的新任务')
    await waitForCards(first, ['安的任务', '第一页的新任务'])
    assert.deepEqual(await storedDay('ann-tabs'), ['安的任务:done', '第一页的新任务:open'])
    assert.deepEqual(await storedDay('bob-tabs'), ['鲍勃的任务:open'])
  })

  test('the pages logged no error', () => {
    assert.deepEqual(
      consoleErrors.filter((line) => !/Failed to load resource/.test(line)),
      [],
    )
  })
})
