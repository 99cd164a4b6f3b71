import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { useBoardAi } from '../../src/composables/useBoardAi'
import { state } from '../../src/stores/taskStore'
import { checkAuth, loginUser, logoutUser, registerUser } from '../../src/stores/authStore'
import { loadTasksByDate } from '../../src/stores/history'
import type { Task } from '../../src/model'
import { deferred, installFakeFetch, type FakeAnswer } from './fakeFetch'
import { installHeldTaskService, settle, type ServiceCall } from './heldTaskService'
import { installMemoryStorage } from './memoryStorage'

function task(overrides: Partial<Task> = {}): Task {
  return { id: 't1', content: '写报告', completed: false, createdAt: 0, x: 0, y: 0, ...overrides }
}

function reply(content: string): FakeAnswer {
  return { body: { choices: [{ message: { content } }] } }
}

beforeEach(() => {
  installMemoryStorage()
  applyRuntimeSettings({ chatCompletionsUrl: 'https://chat.example/v1/chat/completions', apiKey: 'sk-unit-key-1' })
  state.tasks = [task()]
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('AI sort', () => {
  it('is busy while the request runs and empties a shown error when it starts', async () => {
    const answer = deferred()
    installFakeFetch(() => answer.promise)
    const ai = useBoardAi()
    ai.errorMessage.value = 'old failure'
    const run = ai.handlePrioritize()
    expect(ai.isPrioritizing.value).toBe(true)
    expect(ai.errorMessage.value).toBe('')
    answer.resolve(reply('[{"index":1,"priority":2}]'))
    await run
    expect(ai.isPrioritizing.value).toBe(false)
    expect(ai.errorMessage.value).toBe('')
  })

  it.each([
    {
      message: 'only completed tasks',
      tasks: [task({ completed: true })],
      answer: reply('[]'),
      expected: '没有待处理的任务',
    },
    { message: 'an unreadable reply', tasks: [task()], answer: reply('不知道'), expected: 'AI 返回格式错误，请重试' },
    {
      message: 'a refused request',
      tasks: [task()],
      answer: { status: 401, body: 'no key' },
      expected: 'API 请求失败: 401 no key',
    },
    { message: 'a failure without text', tasks: [task()], answer: { fail: new Error('') }, expected: '规划失败' },
  ])('shows $message in the error bar', async ({ tasks, answer, expected }) => {
    installFakeFetch(() => answer)
    state.tasks = tasks
    const ai = useBoardAi()
    await ai.handlePrioritize()
    expect(ai.errorMessage.value).toBe(expected)
    expect(ai.isPrioritizing.value).toBe(false)
    expect(state.tasks[0].priority).toBeUndefined()
  })
})

describe('strategy', () => {
  it('opens the sidebar with the escaped, marked-up reply', async () => {
    installFakeFetch(() => reply('## 顺序\n先做 <b>A</b>'))
    const ai = useBoardAi()
    await ai.handleStrategyButton()
    await vi.waitFor(() => expect(ai.isStrategyOpen.value).toBe(true))
    expect(ai.strategyText.value).toBe('## 顺序\n先做 <b>A</b>')
    expect(ai.strategyHtml.value).toBe('<h3>顺序</h3><br>先做 &lt;b&gt;A&lt;/b&gt;')
  })

  it('flips the sidebar once a strategy exists, without asking again, even with no tasks left', async () => {
    const { requests } = installFakeFetch(() => reply('计划'))
    const ai = useBoardAi()
    await ai.handleGenerateStrategy()
    state.tasks = []
    ai.handleStrategyButton()
    expect(ai.isStrategyOpen.value).toBe(false)
    ai.handleStrategyButton()
    expect(ai.isStrategyOpen.value).toBe(true)
    expect(requests).toHaveLength(1)
  })

  it('keeps the shown strategy when a regeneration fails', async () => {
    installFakeFetch(() => reply('旧计划'))
    const ai = useBoardAi()
    await ai.handleGenerateStrategy()
    state.tasks = [task({ completed: true })]
    await ai.handleGenerateStrategy()
    expect(ai.errorMessage.value).toBe('没有待处理的任务')
    expect(ai.strategyText.value).toBe('旧计划')
    expect(ai.isStrategyOpen.value).toBe(true)
  })

  it('falls back to its own text for a failure without message', async () => {
    installFakeFetch(() => ({ fail: new Error('') }))
    const ai = useBoardAi()
    await ai.handleGenerateStrategy()
    expect(ai.errorMessage.value).toBe('生成策略失败')
    expect(ai.isGeneratingStrategy.value).toBe(false)
  })

  it('after an empty reply: wanted open but closed, and the button asks again', async () => {
    const { requests } = installFakeFetch(() => reply(''))
    const ai = useBoardAi()
    await ai.handleGenerateStrategy()
    expect(ai.showStrategy.value).toBe(true)
    expect(ai.isStrategyOpen.value).toBe(false)
    expect(ai.strategyHtml.value).toBe('')
    ai.handleStrategyButton()
    await vi.waitFor(() => expect(requests).toHaveLength(2))
  })

  it('collapse and dismiss change only their own value', async () => {
    installFakeFetch(() => reply('计划'))
    const ai = useBoardAi()
    await ai.handleGenerateStrategy()
    ai.errorMessage.value = 'x'
    ai.collapseStrategy()
    ai.dismissError()
    expect([ai.showStrategy.value, ai.errorMessage.value, ai.strategyText.value]).toEqual([false, '', '计划'])
  })
})

describe('both actions', () => {
  it('run at once with their own busy flags; the last failure to end is shown', async () => {
    const sort = deferred()
    const plan = deferred()
    installFakeFetch((request) =>
      JSON.parse(request.body!).messages[0].content.includes('规划专家') ? plan.promise : sort.promise,
    )
    const ai = useBoardAi()
    const sorting = ai.handlePrioritize()
    const planning = ai.handleGenerateStrategy()
    expect([ai.isPrioritizing.value, ai.isGeneratingStrategy.value]).toEqual([true, true])
    plan.resolve({ status: 500, body: 'plan down' })
    await planning
    expect([ai.isPrioritizing.value, ai.isGeneratingStrategy.value]).toEqual([true, false])
    sort.resolve({ status: 502, body: 'sort down' })
    await sorting
    expect(ai.errorMessage.value).toBe('API 请求失败: 502 sort down')
  })

  it('count completed tasks for the buttons, but not an empty list', () => {
    const ai = useBoardAi()
    state.tasks = [task({ completed: true })]
    expect(ai.hasTasks.value).toBe(true)
    state.tasks = []
    expect(ai.hasTasks.value).toBe(false)
  })
})

describe('a change of session', () => {
  const base = 'https://tasks.example/api'
  const chatUrl = 'https://chat.example/v1/chat/completions'
  const ann = { id: 7, username: 'ann' }
  const bob = { id: 8, username: 'bob' }
  const isChat = (call: ServiceCall) => call.request.url === chatUrl

  /** The task service and the chat service; `hold` picks the calls the test answers itself. */
  function services(hold: (call: ServiceCall) => boolean = () => false) {
    let asked = 0
    return installHeldTaskService({
      base,
      hold,
      answer: (call) => {
        if (isChat(call)) return reply(`计划 ${++asked}：先写 ${state.tasks[0]?.content}`)
        if (call.route === 'GET /auth/me') return { body: { user: ann, settings: {} } }
        if (call.route === 'POST /auth/login') {
          const name = (call.body as { username: string }).username
          return { body: { user: name === 'bob' ? bob : ann, token: `tok-${name}` } }
        }
        if (call.route === 'POST /auth/register') return { status: 201, body: { user: bob, token: 'tok-bob' } }
        if (call.route.startsWith('GET /tasks/date/')) return { body: [] }
        return undefined
      },
    })
  }

  function loggedInAsAnn() {
    localStorage.setItem('vorla-token', 'tok-ann')
    state.authState = { user: ann, token: 'tok-ann', isLoggedIn: true }
    state.isLocalMode = false
    state.selectedDate = '2026-12-16'
    state.tasks = [task({ content: 'ann 的报告' })]
  }

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2026, 11, 16, 9, 30))
    applyRuntimeSettings({ taskServiceBaseUrl: base, chatCompletionsUrl: chatUrl, apiKey: 'sk-unit-key-1' })
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  afterEach(() => {
    vi.restoreAllMocks()
    logoutUser()
  })

  const changes: { label: string; act: () => unknown }[] = [
    { label: 'a log-out', act: () => logoutUser() },
    { label: 'a log-in', act: () => (logoutUser(), loginUser('ann', 'pw')) },
    { label: 'a registration', act: () => (logoutUser(), registerUser('bob', 'pw')) },
    { label: 'another user', act: () => (logoutUser(), loginUser('bob', 'pw')) },
    { label: 'the start-up check', act: () => checkAuth() },
  ]

  it.each(changes)("after $label the last session's strategy, sidebar and error bar are gone", async ({ act }) => {
    const service = services()
    loggedInAsAnn()
    const ai = useBoardAi()
    await ai.handleGenerateStrategy()
    expect(ai.isStrategyOpen.value).toBe(true)
    ai.errorMessage.value = 'API 请求失败: 500 ann 的报告'
    await act()
    expect([ai.strategyText.value, ai.isStrategyOpen.value, ai.errorMessage.value]).toEqual(['', false, ''])
    // The button asks anew instead of opening the old strategy.
    state.tasks = [task({ content: '新的任务' })]
    ai.handleStrategyButton()
    await vi.waitFor(() => expect(ai.isStrategyOpen.value).toBe(true))
    expect(service.calls.filter(isChat)).toHaveLength(2)
    expect(ai.strategyText.value).toBe('计划 2：先写 新的任务')
  })

  it('a change of day keeps them', async () => {
    services()
    loggedInAsAnn()
    const ai = useBoardAi()
    await ai.handleGenerateStrategy()
    ai.errorMessage.value = 'API 请求失败: 500'
    await loadTasksByDate('2026-12-01')
    expect([ai.strategyText.value, ai.isStrategyOpen.value, ai.errorMessage.value]).toEqual([
      '计划 1：先写 ann 的报告',
      true,
      'API 请求失败: 500',
    ])
  })

  it("a strategy asked for by the last session is dropped, and leaves the new one's request busy", async () => {
    const service = services(isChat)
    loggedInAsAnn()
    const ai = useBoardAi()
    const old = ai.handleGenerateStrategy()
    await settle()
    logoutUser()
    await loginUser('bob', 'pw')
    expect(ai.isGeneratingStrategy.value).toBe(false)
    state.tasks = [task({ content: 'bob 的任务' })]
    const mine = ai.handleGenerateStrategy()
    await settle()
    const [annsCall, bobsCall] = service.calls.filter(isChat)
    await annsCall.release()
    await old
    expect([ai.strategyText.value, ai.isStrategyOpen.value, ai.isGeneratingStrategy.value]).toEqual(['', false, true])
    await bobsCall.release(reply('bob 的计划'))
    await mine
    expect([ai.strategyText.value, ai.isStrategyOpen.value, ai.isGeneratingStrategy.value]).toEqual([
      'bob 的计划',
      true,
      false,
    ])
  })

  it.each([
    { label: 'sort', start: (ai: ReturnType<typeof useBoardAi>) => ai.handlePrioritize() },
    { label: 'strategy', start: (ai: ReturnType<typeof useBoardAi>) => ai.handleGenerateStrategy() },
  ])("a failed $label of the last session shows nothing in the next one's error bar", async ({ start }) => {
    const service = services(isChat)
    loggedInAsAnn()
    const ai = useBoardAi()
    const old = start(ai)
    await settle()
    logoutUser()
    await service.calls.filter(isChat)[0].release({ status: 500, body: 'ann 的报告 failed' })
    await old
    expect([ai.errorMessage.value, ai.isPrioritizing.value, ai.isGeneratingStrategy.value]).toEqual(['', false, false])
  })
})
