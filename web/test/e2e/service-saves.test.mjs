// Logged in, with the task service out of reach: the board's changes stay on
// it, one notice says they are not saved and offers to send them again, and
// once sent they are there after a reload. The page reaches the real
// task-service stand-in through a loopback relay that the test stops (the
// connection is then refused, as with a stopped service) and starts again on
// the same port, or that drops the service's answers (the call is carried out,
// its answer never arrives). The steps build on each other, in order, on one
// page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  createByDoubleClick,
  fillAccountDialog,
  installHostStandIn,
  waitForBoard,
  openBoardPage,
  openMenuEntry,
  registerFromBoard,
  startBench,
  waitForCards,
} from './harness.mjs'
import { startRelay } from '../../../scripts/lib/relay.mjs'
import { startTaskService } from '../../../scripts/lib/task-service.mjs'

let service
let relay
let bench
let page
const consoleErrors = []

before(async () => {
  service = await startTaskService()
  relay = await startRelay(service.origin)
  bench = await startBench({ settings: { taskServiceBaseUrl: relay.baseUrl } })
  page = await openBoardPage(bench, { consoleErrors })
})

after(async () => {
  await bench?.close()
  await relay?.stop().catch(() => {})
  await service?.stop()
})

const card = (content) => page.locator('.task-card', { has: page.locator('.task-content', { hasText: content }) })
const notice = () => page.locator('.error-bar', { hasText: '无法保存到服务器' })

describe('changes the task service did not store', () => {
  test('an account with two stored tasks', async () => {
    await registerFromBoard(page, 'e2e-saves', 'secret-55')
    await page.locator('.date-display').waitFor()
    await createByDoubleClick(page, 200, 200, '先写的任务')
    await createByDoubleClick(page, 500, 200, '要删的任务')
    await waitForCards(page, ['先写的任务', '要删的任务'])
    assert.equal(await notice().count(), 0)
  })

  test('with the service stopped, a new task, a tick, an edit and a deletion stay on the board under one notice', async () => {
    await relay.stop()
    await createByDoubleClick(page, 200, 400, '断网时写的任务')
    await card('先写的任务').locator('.task-checkbox').click()
    await card('断网时写的任务').locator('.task-content').dblclick()
    await page.locator('.task-edit textarea').fill('断网时改过的任务')
    await page.keyboard.press('Enter')
    await card('要删的任务').hover()
    await card('要删的任务').locator('.action-item.delete').click()
    await waitForCards(page, ['先写的任务', '断网时改过的任务'])
    await page.waitForFunction(() =>
      document.querySelector('.error-bar')?.textContent.startsWith('无法保存到服务器：4 项更改没有保存'),
    )
    assert.equal(await page.locator('.error-bar').count(), 1)
    assert.equal(await notice().textContent(), '无法保存到服务器：4 项更改没有保存（无法连接服务器）。重新发送')
    assert.ok(consoleErrors.some((line) => line.startsWith('Failed to create task on server:')))
    if (process.env.SHOT) await page.screenshot({ path: process.env.SHOT })
  })

  test('sent again while the service is still stopped, they stay unsaved', async () => {
    await notice().locator('.remedy').click()
    await page.waitForFunction(() => !document.querySelector('.error-bar .remedy')?.disabled)
    assert.equal(await notice().textContent(), '无法保存到服务器：4 项更改没有保存（无法连接服务器）。重新发送')
  })

  test('sent again once the service is back, they are stored and the notice goes', async () => {
    await relay.start()
    await notice().locator('.remedy').click()
    await notice().waitFor({ state: 'detached' })
    await page.reload()
    await page.locator('.date-display').waitFor()
    await waitForCards(page, ['先写的任务', '断网时改过的任务'])
    assert.equal(await card('先写的任务').locator('.task-checkbox').isChecked(), true)
    assert.equal(await page.locator('.error-bar').count(), 0)
  })

  test('a log-out with unsaved changes keeps them for the next log-in and says so', async () => {
    await relay.stop()
    await card('断网时改过的任务').locator('.task-checkbox').click()
    await notice().waitFor()
    await openMenuEntry(page, '.logout')
    await page.locator('.date-display').waitFor({ state: 'detached' })
    const kept = page.locator('.error-bar', { hasText: '已退出登录' })
    assert.equal(
      await kept.textContent(),
      '已退出登录：1 项没有保存到服务器的更改已留在本机，下次登录这个账户时发送。×',
    )
    await kept.locator('.dismiss').click()
    assert.equal(await page.locator('.error-bar').count(), 0)
    await relay.start()
  })

  test('the next log-in of the account sends them', async () => {
    await page.locator('.avatar-btn').click()
    await fillAccountDialog(page, 'e2e-saves', 'secret-55')
    await page.locator('.date-display').waitFor()
    await page.reload()
    await page.locator('.date-display').waitFor()
    await waitForCards(page, ['先写的任务', '断网时改过的任务'])
    assert.equal(await card('断网时改过的任务').locator('.task-checkbox').isChecked(), true)
    assert.equal(await page.locator('.error-bar').count(), 0)
  })

  test('a reload and a second tab with the service stopped keep the changes and the session', async () => {
    await relay.stop()
    await createByDoubleClick(page, 500, 420, '重新加载前写的任务')
    await notice().waitFor()
    const second = await bench.newPage()
    await installHostStandIn(second)
    await second.goto(bench.url)
    await waitForBoard(second)
    await second.locator('.error-bar', { hasText: '无法连接账户' }).waitFor()
    // The second tab's failed check leaves the first one in its session.
    assert.equal(await page.locator('.date-display').count(), 1)
    await second.close()
    await page.reload()
    await waitForBoard(page)
    assert.equal(await page.locator('.date-display').count(), 0)
    assert.ok(await page.evaluate(() => localStorage.getItem('vorla-token')))
    await relay.start()
    await page.reload()
    await page.locator('.date-display').waitFor()
    await waitForCards(page, ['先写的任务', '断网时改过的任务', '重新加载前写的任务'])
    await page.waitForFunction(() => localStorage.getItem('vorla-unsaved') === null)
    await page.reload()
    await page.locator('.date-display').waitFor()
    await waitForCards(page, ['先写的任务', '断网时改过的任务', '重新加载前写的任务'])
    assert.equal(await page.locator('.error-bar').count(), 0)
  })

  test('a creation whose answer was lost counts as stored when sent again, and its tick follows', async () => {
    relay.dropAnswers = true
    await createByDoubleClick(page, 200, 480, '回答丢了的任务')
    await notice().waitFor()
    relay.dropAnswers = false
    await card('回答丢了的任务').locator('.task-checkbox').click()
    await notice().locator('.remedy').click()
    await notice().waitFor({ state: 'detached' })
    await page.reload()
    await page.locator('.date-display').waitFor()
    await waitForCards(page, ['先写的任务', '断网时改过的任务', '重新加载前写的任务', '回答丢了的任务'])
    assert.equal(await card('回答丢了的任务').locator('.task-checkbox').isChecked(), true)
    assert.equal(await page.locator('.error-bar').count(), 0)
  })

  test('an edit over the body limit is told as refused, holds the tick back not, and can be dropped', async () => {
    await card('重新加载前写的任务').locator('.task-content').dblclick()
    await page.locator('.task-edit textarea').fill('长'.repeat(400_000))
    await page.keyboard.press('Enter')
    const refused = page.locator('.error-bar', { hasText: '服务器拒绝了' })
    await refused.waitFor()
    assert.equal(await refused.textContent(), '服务器拒绝了 1 项更改（请求体过大），再发也不会保存。丢弃')
    await card('长长长长').locator('.task-checkbox').click()
    await refused.locator('.remedy').click()
    await refused.waitFor({ state: 'detached' })
    await waitForCards(page, ['先写的任务', '断网时改过的任务', '重新加载前写的任务', '回答丢了的任务'])
    assert.equal(await card('重新加载前写的任务').locator('.task-checkbox').isChecked(), true)
    assert.equal(await notice().count(), 0)
  })
})
