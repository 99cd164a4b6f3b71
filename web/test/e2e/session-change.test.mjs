// What is still on its way when the user logs out, in a real browser against
// the real task-service stand-in and the fake chat-completions service: a tick
// whose update is held, an analysis whose answer is held, a breakdown that
// failed. After registration the local list holds the account's ids, so the
// local cards of the same ids are where such answers would land. The steps
// build on each other, in order, on one page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  fillAccountDialog,
  openBoardPage,
  openMenuEntry,
  startBench,
  storedLocalDocument,
  waitForCards,
} from './harness.mjs'
import { startTaskService } from '../../../scripts/lib/task-service.mjs'
import { startFakeChat } from './fixtures/fake-chat.mjs'

const apiKey = 'sk-e2e-sessions-77'
let service
let chat
let bench
let page
const consoleErrors = []

const localDocument = {
  tasks: [
    { id: 's1', content: '写周报', completed: false, createdAt: 1_700_000_000_000, x: 40, y: 40 },
    { id: 's2', content: '订机票', completed: false, createdAt: 1_700_000_000_000, x: 360, y: 40 },
  ],
  settings: { opacity: 1, toolbarColor: '#FFFEF5' },
}

before(async () => {
  service = await startTaskService()
  chat = await startFakeChat({ key: apiKey })
  bench = await startBench({ settings: { taskServiceBaseUrl: service.baseUrl, chatCompletionsUrl: chat.url, apiKey } })
  page = await openBoardPage(bench, { storage: { 'vorla-data': JSON.stringify(localDocument) }, consoleErrors })
})

after(async () => {
  await bench?.close()
  await chat?.close()
  await service?.stop()
})

const card = (content) => page.locator('.task-card', { has: page.locator('.task-content', { hasText: content }) })
const storedTask = async (id) => (await storedLocalDocument(page)).tasks.find((t) => t.id === id)

/** Holds the next request that `matches` picks; resolves with its route once it is sent. */
async function holdNext(url, matches) {
  let caught
  const sent = new Promise((resolve) => (caught = resolve))
  let holding = true
  await page.route(url, (route) => {
    if (holding && matches(route.request())) {
      holding = false
      caught(route)
    } else {
      route.continue()
    }
  })
  return sent
}

async function logIn(register) {
  await page.locator('.avatar-btn').click()
  if (register) await page.locator('.link-btn').click()
  await fillAccountDialog(page, 'e2e-sessions', 'secret-77', register ? 'secret-77' : undefined)
  await page.locator('.modal').waitFor({ state: 'detached' })
}

describe('answers that arrive after a log-out', () => {
  test('registration carries the local ids to the account', async () => {
    await waitForCards(page, ['写周报', '订机票'])
    await logIn(true)
    await page.locator('.date-display').waitFor()
    await waitForCards(page, ['写周报', '订机票'])
  })

  test('a tick on its way leaves the local card of the same id unticked, and a click ticks it', async () => {
    const tick = holdNext(/\/api\/tasks\/s2$/, (request) => request.method() === 'PUT')
    await card('订机票').locator('.task-checkbox').click()
    const held = await tick
    await openMenuEntry(page, '.logout')
    await page.locator('.date-display').waitFor({ state: 'detached' })
    const answered = page.waitForResponse((response) => response.request().method() === 'PUT')
    await held.continue()
    await (await answered).finished()
    // The account's task is ticked; the local one is not, and its box says so.
    const box = card('订机票').locator('.task-checkbox')
    await page.waitForFunction(() => !document.querySelector('.task-card.completed'))
    assert.equal(await box.isChecked(), false)
    assert.equal((await storedTask('s2')).completed, false)
    await box.click()
    await page.waitForFunction(
      () => document.querySelector('.task-card.completed .task-content')?.textContent === '订机票',
    )
    assert.equal(await box.isChecked(), true)
    assert.equal((await storedTask('s2')).completed, true)
    await page.unroute(/\/api\/tasks\/s2$/)
  })

  test("an analysis held over a log-out, and a breakdown's failure, stay on the account's board", async () => {
    await logIn(false)
    await page.locator('.date-display').waitFor()
    await waitForCards(page, ['写周报', '订机票'])
    chat.answer('steps', { status: 500, body: 'upstream down' })
    const target = card('写周报')
    await target.hover()
    await target.locator('.action-item', { hasText: '拆解' }).click()
    await target.locator('.error').waitFor()
    const analysis = holdNext(chat.url, (request) => request.method() === 'POST')
    await target.locator('.action-item', { hasText: '分析' }).click()
    const held = await analysis
    await target.locator('.loading').waitFor()

    await openMenuEntry(page, '.logout')
    await page.locator('.date-display').waitFor({ state: 'detached' })
    // The local card of the same id shows neither the failure nor the work in progress.
    assert.equal(await target.locator('.error').count(), 0)
    assert.equal(await target.locator('.loading').count(), 0)
    const answered = page.waitForResponse((response) => response.url() === chat.url)
    await held.continue()
    await (await answered).finished()
    // The answer, had it landed, would be on the card and in the document by the next frame.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))))
    assert.equal(await target.locator('.analysis').count(), 0)
    assert.equal((await storedTask('s1')).analysis, undefined)
    await page.unroute(chat.url)
  })

  test("the account's strategy and AI failure are gone after its log-out, and the button asks anew", async () => {
    const strategyButton = page.locator('.tool-btn[title="AI生成智能执行规划建议"]')
    await logIn(false)
    await page.locator('.date-display').waitFor()
    chat.answer('strategy', { content: '先写周报，再订机票' })
    await strategyButton.click()
    await page.locator('aside.strategy-sidebar.open').waitFor()
    chat.answer('priority', { status: 500, body: 'upstream down' })
    await page.locator('.tool-btn[title="AI智能分析并排序任务优先级"]').click()
    await page.locator('.error-bar', { hasText: 'upstream down' }).waitFor()
    // Collapsed, the sidebar still holds the strategy for the button to open again.
    await page.keyboard.press('Escape')
    await page.locator('aside.strategy-sidebar:not(.open)').waitFor()

    await openMenuEntry(page, '.logout')
    await page.locator('.date-display').waitFor({ state: 'detached' })
    assert.equal(await page.locator('.error-bar', { hasText: 'upstream down' }).count(), 0)
    assert.equal(
      await page
        .locator('aside.strategy-sidebar')
        .innerText()
        .then((t) => t.includes('周报')),
      false,
    )
    const asked = chat.requests.filter((r) => r.kind === 'strategy').length
    chat.answer('strategy', { content: '本机的规划' })
    await strategyButton.click()
    await page.locator('aside.strategy-sidebar.open', { hasText: '本机的规划' }).waitFor()
    assert.equal(chat.requests.filter((r) => r.kind === 'strategy').length, asked + 1)
  })

  test('the page logged no error', () => {
    assert.deepEqual(
      consoleErrors.filter((line) => !/Failed to load resource/.test(line)),
      [],
    )
  })
})
