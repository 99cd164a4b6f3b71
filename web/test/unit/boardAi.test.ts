// A card's AI work as the store runs it: the client's answer written through
// the task store, the busy flags and the failure the card shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { analyzeTask, breakDownTask } from '../../src/client/chatCompletions'
import { analyzeCard, breakDownCard, cardWork, clearAnalysis, clearSteps } from '../../src/stores/boardAi'
import { state, updateTask } from '../../src/stores/taskStore'
import type { Task } from '../../src/model'
import { deferred } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'

vi.mock('../../src/client/chatCompletions', async (original) => ({
  ...(await original<typeof import('../../src/client/chatCompletions')>()),
  analyzeTask: vi.fn(),
  breakDownTask: vi.fn(),
}))
vi.mock('../../src/stores/taskStore', async (original) => {
  const store = await original<typeof import('../../src/stores/taskStore')>()
  return { ...store, updateTask: vi.fn(store.updateTask) }
})

let nextId = 0
function task(overrides: Partial<Task> = {}): Task {
  nextId += 1
  return { id: `c${nextId}`, content: 'write report', completed: false, createdAt: 1, x: 0, y: 0, ...overrides }
}

beforeEach(() => {
  installMemoryStorage()
  state.authState = { user: null, token: null, isLoggedIn: false }
  state.isLocalMode = true
  state.tasks = [task()]
  vi.mocked(updateTask).mockClear()
  vi.mocked(analyzeTask).mockReset()
  vi.mocked(breakDownTask).mockReset()
})

afterEach(() => vi.unstubAllGlobals())

const card = () => state.tasks[0]

describe("a card's work", () => {
  it.each([
    {
      kind: 'analysis',
      run: analyzeCard,
      client: analyzeTask,
      busy: 'analyzing',
      answer: 'worth doing first',
      field: 'analysis',
    },
    {
      kind: 'breakdown',
      run: breakDownCard,
      client: breakDownTask,
      busy: 'breakingDown',
      answer: ['a', 'b'],
      field: 'steps',
    },
  ] as const)(
    'the $kind is busy while asked, then stored on the task',
    async ({ run, client, busy, answer, field }) => {
      const reply = deferred<never>()
      vi.mocked(client).mockReturnValue(reply.promise)
      const { id } = card()
      const running = run(id)
      expect(cardWork(id)[busy]).toBe(true)
      expect(client).toHaveBeenCalledWith(card())
      reply.resolve(answer as never)
      await running
      expect(updateTask).toHaveBeenCalledWith(id, { [field]: answer }, expect.anything())
      expect(card()[field]).toEqual(answer)
      expect(cardWork(id)).toEqual({ analyzing: false, breakingDown: false, error: '' })
    },
  )

  it.each([
    { failure: new Error('任务不存在'), run: analyzeCard, client: analyzeTask, shown: '任务不存在' },
    { failure: new Error(''), run: analyzeCard, client: analyzeTask, shown: '分析失败' },
    { failure: undefined, run: analyzeCard, client: analyzeTask, shown: '分析失败' },
    {
      failure: new Error('AI 返回格式错误，请重试'),
      run: breakDownCard,
      client: breakDownTask,
      shown: 'AI 返回格式错误，请重试',
    },
    { failure: new Error(''), run: breakDownCard, client: breakDownTask, shown: '拆解失败' },
  ])('a failure $failure shows "$shown" and stores nothing', async ({ failure, run, client, shown }) => {
    vi.mocked(client).mockRejectedValue(failure)
    const { id } = card()
    await run(id)
    expect(cardWork(id)).toEqual({ analyzing: false, breakingDown: false, error: shown })
    expect(updateTask).not.toHaveBeenCalled()
  })

  it("a later start of either work clears the card's failure", async () => {
    vi.mocked(breakDownTask).mockRejectedValue(new Error(''))
    const { id } = card()
    await breakDownCard(id)
    expect(cardWork(id).error).toBe('拆解失败')
    const reply = deferred<string>()
    vi.mocked(analyzeTask).mockReturnValue(reply.promise)
    const running = analyzeCard(id)
    expect(cardWork(id).error).toBe('')
    reply.resolve('fine')
    await running
  })

  it('asks once at a time per task, and not at all for a task that holds the result', async () => {
    const reply = deferred<string>()
    vi.mocked(analyzeTask).mockReturnValue(reply.promise)
    vi.mocked(breakDownTask).mockResolvedValue(['x'])
    state.tasks.push(task({ steps: ['kept'] }))
    const [first, second] = state.tasks
    const running = analyzeCard(first.id)
    await analyzeCard(first.id)
    await breakDownCard(second.id)
    expect(analyzeTask).toHaveBeenCalledTimes(1)
    expect(breakDownTask).not.toHaveBeenCalled()
    reply.resolve('once')
    await running
    expect(first.analysis).toBe('once')
  })

  it('an answer for a task that left the board meanwhile changes nothing there and ends the work', async () => {
    const reply = deferred<string>()
    vi.mocked(analyzeTask).mockReturnValue(reply.promise)
    const { id } = card()
    const running = analyzeCard(id)
    state.tasks = [task()]
    reply.resolve('late')
    await running
    expect(state.tasks[0].analysis).toBeUndefined()
    expect(cardWork(id)).toEqual({ analyzing: false, breakingDown: false, error: '' })
  })

  it('the close actions clear the analysis and the steps, naming only their field', async () => {
    state.tasks = [task({ analysis: 'done', steps: ['a'] })]
    const { id } = card()
    await clearAnalysis(id)
    expect(card().analysis).toBeUndefined()
    expect(card().steps).toEqual(['a'])
    await clearSteps(id)
    expect(card().steps).toBeUndefined()
    expect(vi.mocked(updateTask).mock.calls).toEqual([
      [id, { analysis: undefined }],
      [id, { steps: undefined }],
    ])
    expect(Object.keys(vi.mocked(updateTask).mock.calls[0][1])).toEqual(['analysis'])
  })
})
