// Days, the calendar, yesterday's offer and the knowledge chat in a real
// browser against the real task-service stand-in, whose chat goes to a fake
// chat-completions server. Yesterday's tasks are filed by a first run of the
// stand-in in a zone exactly one day behind the browser's; the page then
// talks to a second run, in the browser's zone, on the same database. The
// steps build on each other, in order, on one page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { openBoardPage, startBench, waitForBoard, waitForCards } from './harness.mjs'
import { startTaskService } from '../../../scripts/lib/task-service.mjs'
import { startFakeChat } from './fixtures/fake-chat.mjs'

// UTC+14 and UTC-10, neither with daylight saving: the same wall-clock time,
// one calendar day apart, at every moment. Chromium and this process both
// take their zone from TZ.
const browserZone = 'Pacific/Kiritimati'
const dayBehindZone = 'Etc/GMT+10'
process.env.TZ = browserZone

const chatKey = 'sk-e2e-history-key'
const dir = mkdtempSync(join(tmpdir(), 'vorla-e2e-history-'))
const db = join(dir, 'tasks.db')

/** One run of the stand-in on the shared database. */
const runTaskService = (args, env = {}) => startTaskService({ db, args, env })

function dayKey(date) {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`
}
const todayKey = () => dayKey(new Date())
const yesterdayKey = () => {
  const d = new Date()
  return dayKey(new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1))
}

let service
let chat
let bench
let page
let token
let yesterday
const consoleErrors = []

before(async () => {
  // Yesterday, as the browser will see it.
  const first = await runTaskService(['--time-zone', dayBehindZone])
  const account = await first.request('/auth/register', {
    method: 'POST',
    body: { username: 'e2e-day', password: 'secret-42' },
  })
  token = account.body.token
  const make = (id, content, x, y) => first.request('/tasks', { method: 'POST', token, body: { id, content, x, y } })
  await make('y1', '整理会议纪要', 60, 60)
  await make('y2', '提交报销', 300, 60)
  await make('y3', '回复邮件', 60, 220)
  await first.request('/tasks/y1', { method: 'PUT', token, body: { priority: 3 } })
  await first.request('/tasks/y2', { method: 'PUT', token, body: { completed: true } })
  await first.stop()

  chat = await startFakeChat({ key: chatKey })
  service = await runTaskService(['--time-zone', browserZone, '--chat-url', chat.url], {
    TASK_SERVICE_CHAT_API_KEY: chatKey,
  })
  yesterday = yesterdayKey()
  assert.deepEqual(
    (await service.request(`/tasks/date/${yesterday}`, { token })).body.map((t) => t.id),
    ['y1', 'y2', 'y3'],
    'the first run filed the tasks under the browser’s yesterday',
  )

  bench = await startBench({ settings: { taskServiceBaseUrl: service.baseUrl } })
  page = await openBoardPage(bench, { storage: { 'vorla-token': token }, consoleErrors })
})

after(async () => {
  await bench?.close()
  await service?.stop()
  await chat?.close()
  rmSync(dir, { recursive: true, force: true })
})

const cardTexts = async () => (await page.locator('.task-content').allTextContents()).sort()

describe('days with an account', () => {
  test("the start-up offers yesterday's open tasks and copies the chosen ones to today", async () => {
    assert.equal(await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone), browserZone)
    await page.locator('.migration-panel').waitFor()
    assert.deepEqual(await page.locator('.migration-task-item .task-text').allTextContents(), [
      '整理会议纪要',
      '回复邮件',
    ])
    assert.equal(await page.locator('.selected-count').textContent(), '已选 2/2')
    assert.equal((await page.locator('.migration-btn.confirm').textContent()).trim(), '复制到今天 (2)')
    await page.locator('.migration-btn.confirm').click()
    await page.locator('.migration-overlay').waitFor({ state: 'detached' })
    await waitForCards(page, ['整理会议纪要', '回复邮件'])

    const copies = (await service.request(`/tasks/date/${todayKey()}`, { token })).body
    assert.deepEqual(
      copies.map((t) => [t.content, t.x, t.y, t.priority, t.completed]),
      [
        ['整理会议纪要', 60, 60, 3, false],
        ['回复邮件', 60, 220, null, false],
      ],
    )
    assert.ok(
      copies.every((t) => !['y1', 'y2', 'y3'].includes(t.id)),
      'copies carry new ids',
    )
    const old = (await service.request(`/tasks/date/${yesterday}`, { token })).body
    assert.deepEqual(
      old.map((t) => [t.id, t.completed]),
      [
        ['y1', false],
        ['y2', true],
        ['y3', false],
      ],
    )
  })

  test("a reload does not offer them again: every one is on today's board already", async () => {
    await page.reload()
    await waitForBoard(page)
    await waitForCards(page, ['整理会议纪要', '回复邮件'])
    // The offer is made before the board reports ready.
    assert.equal(await page.locator('.migration-panel').count(), 0)
    assert.equal((await service.request(`/tasks/date/${todayKey()}`, { token })).body.length, 2)
  })

  test('the calendar marks the days that hold tasks and lists a day', async () => {
    assert.equal(await page.locator('.date-display .today-btn.active').textContent(), '今天')
    await page.locator('.tool-btn[title="日历"]').click()
    await page.locator('.calendar-panel').waitFor()
    const entries = (await service.request('/tasks/calendar', { token })).body
    assert.deepEqual(entries, [
      { date: yesterday, count: 3 },
      { date: todayKey(), count: 2 },
    ])
    // On the first of a month yesterday sits among the leading cells, unless
    // the month starts on a Sunday and has none: then the previous month's
    // grid holds both days, today among its trailing cells.
    const now = new Date()
    if (now.getDate() === 1 && now.getDay() === 0) await page.locator('.nav-btn').first().click()
    const marked = page.locator('.day-cell.has-task')
    await page.waitForFunction(() => document.querySelectorAll('.day-cell.has-task').length === 2)
    assert.equal(await marked.locator('.task-dot').count(), 2)
    assert.deepEqual(await page.locator('.day-cell.today .day-number').allTextContents(), [
      String(new Date().getDate()),
    ])
    assert.ok((await page.locator('.day-cell.today').getAttribute('class')).includes('has-task'))
    // Under the pointer today's cell keeps its gradient behind the white number.
    await page.locator('.day-cell.today').hover()
    const looks = await page.locator('.day-cell.today').evaluate((cell) => ({
      background: getComputedStyle(cell).backgroundImage,
      number: getComputedStyle(cell.querySelector('.day-number')).color,
    }))
    assert.match(looks.background, /linear-gradient/)
    assert.equal(looks.number, 'rgb(255, 255, 255)')

    const yesterdayCell = marked.first()
    await yesterdayCell.click()
    await page.locator('.task-item').first().waitFor()
    assert.equal((await page.locator('.task-list-header span').textContent()).trim(), `${yesterday} 的任务`)
    assert.deepEqual(await page.locator('.task-item .task-status').allTextContents(), ['○', '✓', '○'])
    assert.deepEqual(await page.locator('.task-item .task-content').allTextContents(), [
      '整理会议纪要',
      '提交报销',
      '回复邮件',
    ])
    assert.equal(await page.locator('.task-item .task-priority.p3').textContent(), 'P3')
  })

  test('opening the day shows its canvas as a history view, where nothing is created', async () => {
    await page.locator('.goto-date-btn').click()
    await page.locator('.calendar-overlay').waitFor({ state: 'detached' })
    await waitForCards(page, ['整理会议纪要', '提交报销', '回复邮件'])
    assert.match(await page.locator('.canvas').getAttribute('class'), /history-view/)
    const d = new Date()
    d.setDate(d.getDate() - 1)
    const weekday = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'][d.getDay()]
    assert.equal(
      await page.locator('.current-date.not-today').textContent(),
      `${d.getMonth() + 1}月${d.getDate()}日 ${weekday}`,
    )

    await page.mouse.dblclick(600, 450)
    await page.evaluate(() => (window.__clipboardText = 'from the clipboard'))
    await page.mouse.click(600, 450, { button: 'right' })
    await page.waitForTimeout(200)
    assert.equal(await page.locator('.task-input-overlay').count(), 0)
    assert.equal(await page.locator('.task-card').count(), 3)
    assert.ok(!(await page.evaluate(() => window.__hostCommands.map((m) => m.cmd))).includes('clipboard.read_text'))
    assert.equal((await service.request(`/tasks/date/${yesterday}`, { token })).body.length, 3)
  })

  test('the today button brings back today and its creation', async () => {
    await page.locator('.today-btn[title="回到今天"]').click()
    await waitForCards(page, ['整理会议纪要', '回复邮件'])
    assert.doesNotMatch(await page.locator('.canvas').getAttribute('class'), /history-view/)
    await page.locator('.date-display .today-btn.active').waitFor()
    await page.mouse.dblclick(600, 450)
    await page.locator('.task-input-overlay').waitFor()
    await page.waitForFunction(() => document.activeElement?.classList.contains('task-input-textarea'))
    await page.keyboard.press('Escape')
    await page.locator('.task-input-overlay').waitFor({ state: 'detached' })
  })

  test('a question goes through the task service to the chat-completions service and back', async () => {
    chat.reset()
    chat.answer('any', { content: '昨天还有 **2** 项未完成：\n• 整理会议纪要\n• 回复邮件' })
    await page.locator('.tool-btn.ai-btn[title="岚舟AI"]').click()
    await page.locator('.chat-panel').waitFor()
    assert.match(await page.locator('.message.assistant .message-text').first().textContent(), /我是岚舟AI/)
    await page.locator('.input-area textarea').fill('  昨天我还有什么没做完？ ')
    await page.keyboard.press('Enter')
    await page.locator('.message.assistant').nth(1).locator('strong').waitFor()
    assert.equal(await page.locator('.message.user .message-text').textContent(), '昨天我还有什么没做完？')
    const reply = page.locator('.message.assistant').nth(1).locator('.message-text')
    assert.equal(await reply.locator('strong').textContent(), '2')
    assert.equal(await reply.locator('.bullet').count(), 2)

    assert.equal(chat.requests.length, 1)
    const sent = chat.requests[0]
    assert.equal(sent.headers.authorization, `Bearer ${chatKey}`)
    assert.equal(sent.body.model, 'deepseek-chat')
    assert.equal(sent.body.messages[0].role, 'system')
    for (const line of ['- [ ] 整理会议纪要 (P3)', '- [x] 提交报销', '- [ ] 回复邮件', yesterday, todayKey()]) {
      assert.ok(sent.body.messages[0].content.includes(line), `context holds ${line}`)
    }
    assert.deepEqual(sent.body.messages[1], { role: 'user', content: '昨天我还有什么没做完？' })
    assert.ok(!service.log.includes(chatKey), 'the key is not logged')
  })

  test('an upstream failure shows as an error entry, and Escape closes the chat', async () => {
    chat.answer('any', { status: 500, body: '{"error":{"message":"overloaded"}}' })
    await page.locator('.input-area textarea').fill('再说一次')
    await page.keyboard.press('Enter')
    const last = page.locator('.message.assistant').nth(2).locator('.message-text')
    await last.waitFor()
    assert.equal(await last.textContent(), '抱歉，发生错误：AI 服务请求失败 (500)')
    await page.keyboard.press('Escape')
    await page.locator('.chat-overlay').waitFor({ state: 'detached' })
    // The browser's own line for the 502 is not the page's; the page logs nothing for the chat.
    assert.deepEqual(
      consoleErrors.filter((line) => !line.startsWith('Failed to load resource')),
      [],
    )
  })
})
