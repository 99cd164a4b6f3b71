import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { useBoardAi } from '../../src/composables/useBoardAi'
import { state } from '../../src/stores/taskStore'
import type { Task } from '../../src/model'
import { deferred, installFakeFetch, type FakeAnswer } from './fakeFetch'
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
