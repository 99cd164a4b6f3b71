// The AI functions in the built page against the fake chat-completions
// service: sort, breakdown, analysis, strategy sidebar, error bar, help panel.
import { after, afterEach, before, beforeEach, test } from 'node:test'
import assert from 'node:assert/strict'
import { startBench } from './harness.mjs'
import { startFakeChat } from './fixtures/fake-chat.mjs'

const apiKey = 'sk-e2e-secret-4242'
const sortButton = '.tool-btn[title="AI智能分析并排序任务优先级"]'
const strategyButton = '.tool-btn[title="AI生成智能执行规划建议"]'

let bench
let chat
let page
let consoleLines

before(async () => {
  chat = await startFakeChat({ key: apiKey })
  bench = await startBench({ settings: { chatCompletionsUrl: chat.url, apiKey } })
})

after(async () => {
  await bench?.close()
  await chat?.close()
})

beforeEach(() => chat.reset())

afterEach(async () => {
  // The key goes only into the request header: never to the console, never into the page.
  if (page && !page.isClosed()) {
    const html = await page.content()
    assert.ok(!html.includes(apiKey), 'the page shows the API key')
    await page.close()
  }
  page = null
  assert.ok(!(consoleLines ?? []).some((line) => line.includes(apiKey)), 'the console shows the API key')
  for (const request of chat.requests) assert.equal(request.headers.authorization, `Bearer ${apiKey}`)
})

let nextId = 0
function task(content, extra = {}) {
  nextId += 1
  return {
    id: `e2e${nextId}`,
    content,
    completed: false,
    createdAt: 1_700_000_000_000,
    x: 40,
    y: 40 + 110 * (nextId % 4),
    ...extra,
  }
}

/** Opens the board in local mode with these tasks in the local document. */
async function openBoard(tasks) {
  page = await bench.newPage()
  consoleLines = []
  page.on('console', (message) => consoleLines.push(message.text()))
  await page.addInitScript(
    (doc) => localStorage.setItem('vorla-data', doc),
    JSON.stringify({ tasks, settings: { opacity: 1, toolbarColor: '#FFFEF5' } }),
  )
  await page.goto(bench.url)
  await page.locator(sortButton).waitFor()
  return page
}

function card(content) {
  return page.locator('.task-card', { has: page.locator('.task-content', { hasText: content }) })
}

test('AI sort gives the open tasks their priorities one by one, 150 ms apart', async () => {
  await openBoard([task('A', { completed: true }), task('B'), task('C'), task('D')])
  await page.evaluate(() => {
    // Records when each badge appears, by the card's text.
    window.badgeTimes = {}
    new MutationObserver(() => {
      for (const badge of document.querySelectorAll('.priority-badge')) {
        const name = badge.closest('.task-card').querySelector('.task-content').textContent.trim()
        window.badgeTimes[name] ??= performance.now()
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true })
  })
  chat.answer('priority', {
    content: '好的：\n```json\n[{"index":3,"priority":1},{"index":1,"priority":"2"},{"index":2,"priority":5}]\n```',
    delayMs: 1500,
  })
  await page.evaluate(() => (window.clickedAt = performance.now()))
  await page.click(sortButton)
  const button = page.locator(sortButton)
  assert.equal((await button.innerText()).trim(), '分析中')
  assert.ok(await button.isDisabled())
  assert.ok(await button.evaluate((el) => el.classList.contains('active')))

  await page.waitForFunction(() => Object.keys(window.badgeTimes).length === 3)
  assert.equal((await button.innerText()).trim(), 'AI排序')
  const badges = {}
  for (const name of ['A', 'B', 'C', 'D']) {
    const badge = card(name).locator('.priority-badge')
    badges[name] = (await badge.count()) ? (await badge.innerText()).trim() : null
  }
  assert.deepEqual(badges, { A: null, B: 'P2', C: 'P5', D: 'P1' })
  const { times, clickedAt } = await page.evaluate(() => ({ times: window.badgeTimes, clickedAt: window.clickedAt }))
  assert.ok(times.D < times.B && times.B < times.C, 'the badges land in the order of the reply')
  // The reply is held 1.5 s (long enough for the busy state to be read on a
  // loaded machine) and timers never fire early, so update k (from 0) cannot
  // show before 1500 + 150·k ms after the click; a render may come later.
  const after = ['D', 'B', 'C'].map((name) => Math.round(times[name] - clickedAt))
  after.forEach((ms, k) => assert.ok(ms >= 1500 + 150 * k - 2, `badges shown ${after.join(', ')} ms after the click`))

  assert.equal(chat.requests.length, 1)
  const [request] = chat.requests
  assert.equal(request.body.model, 'deepseek-chat')
  assert.equal(request.body.messages[1].content, '请为以下任务分配优先级：\n1. B\n2. C\n3. D')
})

test('breakdown and analysis show their blocks on the card, as plain text', async () => {
  await openBoard([task('写周报')])
  chat.answer('steps', { content: '["收集<b>数据</b>","写初稿","校对"]' })
  chat.answer('analysis', { content: '难度 <img src=x onerror="window.hacked=1"> 低' })
  const target = card('写周报')
  await target.hover()
  await target.locator('.action-item[title="拆解任务"]').click()
  await target.locator('.steps-container').waitFor()
  assert.equal((await target.locator('.steps-header').innerText()).trim(), '执行步骤')
  assert.deepEqual(
    (await target.locator('.steps-container li').allInnerTexts()).map((text) => text.trim()),
    ['收集<b>数据</b>', '写初稿', '校对'],
  )
  await target.hover()
  await target.locator('.action-item[title="分析任务"]').click()
  await target.locator('.analysis-content').waitFor()
  assert.equal(
    (await target.locator('.analysis-content').innerText()).trim(),
    '难度 <img src=x onerror="window.hacked=1"> 低',
  )
  assert.equal(await target.locator('b, img').count(), 0)
  assert.equal(await page.evaluate(() => window.hacked), undefined)
  assert.equal(await target.locator('.action-item[title="已分析"]').isDisabled(), true)
  assert.equal(await target.locator('.action-item[title="已拆解"]').isDisabled(), true)
  assert.deepEqual(
    chat.requests.map((r) => [r.kind, r.body.messages[1].content]),
    [
      ['steps', '请拆解以下任务：写周报'],
      ['analysis', '请分析以下任务：写周报'],
    ],
  )
})

test('the strategy sidebar shows the reply escaped and marked up, and opens and closes', async () => {
  await openBoard([task('整理需求', { priority: 2 }), task('发布版本')])
  chat.answer('strategy', {
    content:
      '## 执行顺序\n1. **先**整理需求 <img src=x onerror="window.hacked=1">\n- 然后 *发布* <script>window.hacked=2</script>\n#### 不是标题',
    delayMs: 200,
  })
  const sidebar = page.locator('aside.strategy-sidebar')
  assert.equal(await sidebar.count(), 1)
  assert.ok(!(await sidebar.evaluate((el) => el.classList.contains('open'))))

  await page.click(strategyButton)
  assert.equal((await page.locator(strategyButton).innerText()).trim(), '生成中')
  await page.locator('aside.strategy-sidebar.open').waitFor()
  await page.waitForFunction(() => {
    const box = document.querySelector('aside.strategy-sidebar').getBoundingClientRect()
    return box.left === window.innerWidth - 320 && box.top === 0 && box.height === window.innerHeight
  })
  assert.equal((await page.locator('.sidebar-header h3').innerText()).trim(), '执行策略')
  const content = page.locator('.sidebar-content')
  assert.equal((await content.locator('h3').innerText()).trim(), '执行顺序')
  assert.equal((await content.locator('li.numbered strong').innerText()).trim(), '先')
  assert.equal((await content.locator('li:not(.numbered) em').innerText()).trim(), '发布')
  const text = await content.innerText()
  assert.ok(text.includes('<img src=x onerror="window.hacked=1">'), text)
  assert.ok(text.includes('<script>window.hacked=2</script>'), text)
  assert.ok(text.includes('#### 不是标题'), text)
  assert.equal(await content.locator('img, script, h4').count(), 0)
  assert.equal(await page.evaluate(() => window.hacked), undefined)
  assert.equal(
    chat.requests[0].body.messages[1].content,
    '请为以下任务制定执行策略：\n1. 整理需求 (优先级P2)\n2. 发布版本',
  )
  await page.screenshot({ path: `${process.env.E2E_SHOTS ?? '/tmp'}/vorla-strategy.png` })

  const strategy = page.locator(strategyButton)
  assert.ok(await strategy.evaluate((el) => el.classList.contains('active')))
  // The open sidebar covers the right end of the toolbar; its own button closes it.
  await page.click('.sidebar-btn[title="收起"]')
  await page.locator('aside.strategy-sidebar:not(.open)').waitFor()
  assert.ok(!(await strategy.evaluate((el) => el.classList.contains('active'))))
  await strategy.click() // a strategy exists: the button opens it again without asking
  await page.locator('aside.strategy-sidebar.open').waitFor()
  assert.equal(chat.requests.length, 1)

  // A failed regeneration keeps the old strategy and shows the failure.
  chat.answer('strategy', { status: 500, body: 'upstream down' })
  await page.click('.sidebar-btn[title="重新生成"]')
  await page.locator('.error-bar').waitFor()
  assert.equal((await page.locator('.error-bar span').innerText()).trim(), 'API 请求失败: 500 upstream down')
  assert.equal((await content.locator('h3').innerText()).trim(), '执行顺序')
  assert.ok(await sidebar.evaluate((el) => el.classList.contains('open')))
})

test('the error bar shows each failure of the toolbar actions and goes on dismiss or a new start', async () => {
  await openBoard([task('A'), task('B')])
  const bar = page.locator('.error-bar')
  const cases = [
    {
      spec: { status: 401, body: '{"error":{"message":"Authentication Fails"}}' },
      expected: 'API 请求失败: 401 {"error":{"message":"Authentication Fails"}}',
    },
    { spec: { content: '我觉得都很重要' }, expected: 'AI 返回格式错误，请重试' },
    { spec: { content: '[1] [2]' }, expected: 'AI 返回格式错误，请重试' },
    { spec: { raw: '<html>gateway</html>' }, expected: /JSON/ },
  ]
  for (const { spec, expected } of cases) {
    chat.answer('priority', spec)
    await page.click(sortButton)
    await bar.waitFor()
    const text = (await bar.locator('span').innerText()).trim()
    if (expected instanceof RegExp) assert.match(text, expected)
    else assert.equal(text, expected)
    // Starting the action again removes the bar before its own result.
    chat.answer('priority', { ...spec, delayMs: 300 })
    await page.click(sortButton)
    assert.equal(await bar.count(), 0)
    await bar.waitFor()
    const dismiss = bar.locator('button.dismiss')
    assert.equal((await dismiss.innerText()).trim(), '×')
    await dismiss.click()
    assert.equal(await bar.count(), 0)
  }
  assert.equal(await page.locator('.priority-badge').count(), 0)
})

test('with only completed tasks both actions say so, without asking the service', async () => {
  await openBoard([task('done', { completed: true })])
  const bar = page.locator('.error-bar span')
  await page.click(sortButton)
  assert.equal((await bar.innerText()).trim(), '没有待处理的任务')
  await page.click('.error-bar .dismiss')
  await page.click(strategyButton)
  assert.equal((await bar.innerText()).trim(), '没有待处理的任务')
  assert.equal(chat.requests.length, 0)
})

test('with an empty board both AI buttons are disabled', async () => {
  await openBoard([])
  assert.ok(await page.locator(sortButton).isDisabled())
  assert.ok(await page.locator(strategyButton).isDisabled())
})

test('the help panel opens from its button and closes by × or the backdrop', async () => {
  await openBoard([])
  const help = page.locator('button.help-float-btn')
  assert.equal(await help.getAttribute('title'), '使用说明')
  const box = await help.boundingBox()
  assert.deepEqual([box.x, 600 - box.y - box.height, box.width], [16, 16, 36])

  await help.click()
  const overlay = page.locator('.help-overlay')
  await overlay.waitFor()
  assert.equal((await page.locator('.help-panel .modal-title').innerText()).trim(), '岚舟 - 使用说明')
  assert.deepEqual(
    (await page.locator('.help-section h4').allInnerTexts()).map((t) => t.trim()),
    ['基本操作', '任务管理', 'AI 功能', '个性化设置', '窗口控制'],
  )
  await page.locator('.help-section li').first().click()
  await page.locator('.help-panel .modal-title').click()
  assert.equal(await overlay.count(), 1)
  await page.mouse.click(10, 300) // the dimmed backdrop beside the card
  assert.equal(await overlay.count(), 0)

  await help.click()
  await page.click('.help-panel .modal-close')
  assert.equal(await overlay.count(), 0)

  // In a small window the card keeps within 90 % by 80 % and its lists scroll under a fixed header.
  await page.setViewportSize({ width: 400, height: 300 })
  await help.click()
  const card = await page.locator('.help-panel').boundingBox()
  assert.ok(card.width <= 360 && card.height <= 240, JSON.stringify(card))
  const scroll = await page.locator('.help-content').evaluate((el) => {
    el.scrollTop = 10_000
    return {
      scrolled: el.scrollTop > 0,
      header: document.querySelector('.help-panel .modal-header').getBoundingClientRect().top,
    }
  })
  assert.equal(scroll.scrolled, true)
  assert.equal(Math.round(scroll.header), Math.round(card.y))
})

test('Escape closes the help panel, then the strategy sidebar', async () => {
  await openBoard([task('A')])
  await page.click(strategyButton)
  await page.locator('aside.strategy-sidebar.open').waitFor()
  await page.click('button.help-float-btn')
  await page.locator('.help-overlay').waitFor()
  await page.keyboard.press('Escape')
  assert.equal(await page.locator('.help-overlay').count(), 0)
  assert.ok(await page.locator('aside.strategy-sidebar').evaluate((el) => el.classList.contains('open')))
  await page.keyboard.press('Escape')
  await page.locator('aside.strategy-sidebar:not(.open)').waitFor()
})

test('without an API key the service refuses and the error bar says so', async () => {
  const keyless = await startBench({ settings: { chatCompletionsUrl: chat.url, apiKey: '' } })
  try {
    const board = await keyless.newPage()
    await board.addInitScript(() =>
      localStorage.setItem(
        'vorla-data',
        JSON.stringify({ tasks: [{ id: 'k1', content: 'A', completed: false, createdAt: 0, x: 40, y: 40 }] }),
      ),
    )
    await board.goto(keyless.url)
    await board.click(strategyButton)
    const text = (await board.locator('.error-bar span').innerText()).trim()
    assert.match(text, /^API 请求失败: 401 \{"error":\{"message":"Authentication Fails/)
    // Header values lose trailing blanks on the way out: "Bearer " arrives as "Bearer".
    assert.match(chat.requests[0].headers.authorization, /^Bearer ?$/)
  } finally {
    chat.requests.length = 0
    await keyless.close()
  }
})
