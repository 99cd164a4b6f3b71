// Logged in, with the task service out of reach: the board's changes stay on
// it, one notice says they are not saved and offers to send them again, and
// once sent they are there after a reload. The page reaches the real
// task-service stand-in through a loopback relay that the test stops (the
// connection is then refused, as with a stopped service) and starts again on
// the same port. The steps build on each other, in order, on one page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  createByDoubleClick,
  openBoardPage,
  openMenuEntry,
  registerFromBoard,
  startBench,
  startRelay,
  waitForCards,
} from './harness.mjs'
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

  test('a log-out with unsaved changes says that they are lost', async () => {
    await relay.stop()
    await card('断网时改过的任务').locator('.task-checkbox').click()
    await notice().waitFor()
    await openMenuEntry(page, '.logout')
    await page.locator('.date-display').waitFor({ state: 'detached' })
    const lost = page.locator('.error-bar', { hasText: '已退出登录' })
    assert.equal(await lost.textContent(), '已退出登录：1 项没有保存到服务器的更改已丢失。×')
    await lost.locator('.dismiss').click()
    assert.equal(await page.locator('.error-bar').count(), 0)
    await relay.start()
  })
})
