import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import {
  analyzeTask,
  breakDownTask,
  callChatCompletion,
  defaultChatCompletionsUrl,
  prompts,
} from '../../src/client/chatCompletions'
import { analyzeCard, boardStrategy, breakDownCard, cardWork, prioritizeBoard } from '../../src/stores/boardAi'
import { state } from '../../src/stores/taskStore'
import type { Task } from '../../src/model'
import { installFakeFetch, type FakeAnswer, type SentRequest } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'

const endpoint = 'https://chat.example/v1/chat/completions'
const key = 'sk-test-0123456789'
const badFormat = 'AI 返回格式错误，请重试'

let nextId = 0
function task(overrides: Partial<Task> = {}): Task {
  nextId += 1
  return { id: `t${nextId}`, content: `task ${nextId}`, completed: false, createdAt: 0, x: 0, y: 0, ...overrides }
}

/** A success answer whose first choice carries `content`. */
function reply(content: unknown): FakeAnswer {
  return { body: { choices: [{ message: { role: 'assistant', content } }] } }
}

function sentBody(request: SentRequest) {
  return JSON.parse(request.body ?? 'null')
}

beforeEach(() => {
  installMemoryStorage()
  applyRuntimeSettings({ chatCompletionsUrl: endpoint, apiKey: key })
  state.tasks = []
  state.authState = { user: null, token: null, isLoggedIn: false }
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('the request', () => {
  it('posts model, the two messages and the temperature, with the key only in the header', async () => {
    const { requests } = installFakeFetch(() => reply('ok'))
    await expect(callChatCompletion([{ role: 'user', content: 'hi' }])).resolves.toBe('ok')
    const [request] = requests
    expect(request.url).toBe(endpoint)
    expect(request.method).toBe('POST')
    expect(request.headers).toEqual({ 'Content-Type': 'application/json', Authorization: `Bearer ${key}` })
    expect(request.body).toBe('{"model":"deepseek-chat","messages":[{"role":"user","content":"hi"}],"temperature":0.7}')
  })

  it('reads the endpoint and key at call time; an empty key still goes out', async () => {
    const { requests } = installFakeFetch(() => reply('ok'))
    applyRuntimeSettings({ chatCompletionsUrl: 'http://127.0.0.1:9/v1/chat/completions', apiKey: '' })
    await callChatCompletion([])
    applyRuntimeSettings({})
    await callChatCompletion([])
    expect(requests.map((r) => [r.url, r.headers.Authorization])).toEqual([
      ['http://127.0.0.1:9/v1/chat/completions', 'Bearer '],
      [defaultChatCompletionsUrl, 'Bearer '],
    ])
  })

  it.each([
    {
      message: 'the first choice',
      body: { choices: [{ message: { content: 'a' } }, { message: { content: 'b' } }] },
      expected: 'a',
    },
    { message: 'an empty choices list', body: { choices: [] }, expected: '' },
    { message: 'a choice without message', body: { choices: [{}] }, expected: '' },
    { message: 'a message without content', body: { choices: [{ message: {} }] }, expected: '' },
    { message: 'empty content', body: { choices: [{ message: { content: '' } }] }, expected: '' },
    { message: 'null content', body: { choices: [{ message: { content: null } }] }, expected: '' },
    { message: 'content that is not text', body: { choices: [{ message: { content: [1, 2] } }] }, expected: '[1,2]' },
  ])('reply from $message', async ({ body, expected }) => {
    installFakeFetch(() => ({ body }))
    await expect(callChatCompletion([])).resolves.toBe(expected)
  })

  it.each([
    {
      message: 'a refusal',
      answer: { status: 401, body: 'invalid api key' },
      expected: /^API 请求失败: 401 invalid api key$/,
    },
    {
      message: 'a server error with a JSON body',
      answer: { status: 503, body: { error: 'busy' } },
      expected: /^API 请求失败: 503 \{"error":"busy"\}$/,
    },
    { message: 'a success that is not JSON', answer: { body: 'not json' }, expected: /JSON/ },
    { message: 'a success without choices', answer: { body: { id: 'x' } }, expected: /undefined/ },
    {
      message: 'a transport failure',
      answer: { fail: new TypeError('Failed to fetch') },
      expected: /^Failed to fetch$/,
    },
  ])('fails on $message', async ({ answer, expected }) => {
    installFakeFetch(() => answer as FakeAnswer)
    await expect(callChatCompletion([])).rejects.toThrow(expected)
  })

  it('never writes the key to the console, nor shows it when the service quotes it back', async () => {
    const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((name) =>
      vi.spyOn(console, name).mockImplementation(() => {}),
    )
    state.tasks = [task()]
    const { id } = state.tasks[0]
    installFakeFetch(() => ({ status: 401, body: `key ${key} is not valid` }))
    const failure = await analyzeTask(state.tasks[0]).catch((e: Error) => e)
    expect(String(failure)).not.toContain(key)
    expect(String(failure)).toContain('API 请求失败: 401 key *** is not valid')
    await analyzeCard(id)
    expect(cardWork(id).error).not.toContain(key)
    expect(cardWork(id).error).toContain('API 请求失败: 401 key *** is not valid')
    installFakeFetch(() => reply('好'))
    await analyzeCard(id)
    const logged = JSON.stringify(spies.flatMap((spy) => spy.mock.calls))
    expect(logged).not.toContain(key)
  })
})

describe('prompts', () => {
  it('numbers only the open tasks, in list order', async () => {
    const { requests } = installFakeFetch(() => reply('[]'))
    state.tasks = [task({ content: 'A', completed: true }), task({ content: 'B' }), task({ content: 'C' })]
    await prioritizeBoard()
    expect(sentBody(requests[0]).messages).toEqual([
      { role: 'system', content: prompts.prioritize },
      { role: 'user', content: '请为以下任务分配优先级：\n1. B\n2. C' },
    ])
    expect(prompts.prioritize).toBe(
      '你是一个任务规划助手。请根据任务的重要性和紧急程度，为任务分配优先级（1-5，1最高）。只返回JSON数组格式，每个元素包含 index（原任务序号）和 priority（优先级）。',
    )
  })

  it('adds the priority to the strategy lines of the tasks that have one', async () => {
    const { requests } = installFakeFetch(() => reply('策略'))
    state.tasks = [
      task({ content: 'A', priority: 2 }),
      task({ content: 'B', completed: true, priority: 1 }),
      task({ content: 'C' }),
    ]
    await expect(boardStrategy()).resolves.toBe('策略')
    expect(sentBody(requests[0]).messages).toEqual([
      { role: 'system', content: prompts.strategy },
      { role: 'user', content: '请为以下任务制定执行策略：\n1. A (优先级P2)\n2. C' },
    ])
  })

  it('puts the content right after the breakdown and analysis prompts, completed or not', async () => {
    const { requests } = installFakeFetch(() => reply('["x"]'))
    state.tasks = [task({ content: '写周报', completed: true })]
    await breakDownCard(state.tasks[0].id)
    await analyzeCard(state.tasks[0].id)
    expect(requests.map((r) => sentBody(r).messages)).toEqual([
      [
        { role: 'system', content: prompts.breakDown },
        { role: 'user', content: '请拆解以下任务：写周报' },
      ],
      [
        { role: 'system', content: prompts.analyze },
        { role: 'user', content: '请分析以下任务：写周报' },
      ],
    ])
  })
})

/** The text a board action failed with: its rejection, or for a card's action what the card shows. */
const failureOf = {
  board: (run: () => Promise<unknown>) =>
    run().then(
      () => '',
      (error: Error) => error.message,
    ),
  card: (run: (id: string) => Promise<void>, id: string) => run(id).then(() => cardWork(id).error),
}

describe('failures before any request', () => {
  it.each([
    {
      message: 'sort without open tasks',
      failure: () => failureOf.board(prioritizeBoard),
      expected: '没有待处理的任务',
    },
    {
      message: 'strategy without open tasks',
      failure: () => failureOf.board(boardStrategy),
      expected: '没有待处理的任务',
    },
    {
      message: 'breakdown of an unknown task',
      failure: () => failureOf.card(breakDownCard, 'nope'),
      expected: '任务不存在',
    },
    {
      message: 'analysis of an unknown task',
      failure: () => failureOf.card(analyzeCard, 'nope'),
      expected: '任务不存在',
    },
  ])('$message', async ({ failure, expected }) => {
    const { requests } = installFakeFetch(() => reply('[]'))
    state.tasks = [task({ completed: true })]
    await expect(failure()).resolves.toBe(expected)
    expect(requests).toHaveLength(0)
  })
})

describe('reading the breakdown reply', () => {
  it.each([
    // read
    { message: 'a bare list', text: '["a","b"]', steps: ['a', 'b'] },
    {
      message: 'a list in prose and a code fence',
      text: '好的：\n```json\n[\n  "a",\n  "b"\n]\n```\n祝顺利',
      steps: ['a', 'b'],
    },
    { message: 'a list inside an object', text: '{"steps": ["a"]}', steps: ['a'] },
    { message: 'an empty list', text: '[]', steps: [] },
    // not read: the task service takes only a list of texts
    { message: 'a list of lists', text: '[["a"],["b"]]', error: badFormat },
    { message: 'a list of numbers', text: '[1, 2]', error: badFormat },
    { message: 'texts mixed with objects', text: '["a", {"step": "b"}]', error: badFormat },
    { message: 'JSON without brackets, taken whole', text: '"只有一句"', error: badFormat },
    { message: 'two separate lists', text: '["a"] 或者 ["b"]', error: badFormat },
    { message: 'prose only', text: '我无法拆解', error: badFormat },
    { message: 'a closing bracket before the opening one', text: '] 然后 [', error: badFormat },
    { message: 'a broken list', text: '["a", ]', error: badFormat },
    { message: 'an empty reply', text: '', error: badFormat },
  ])('$message', async ({ text, steps, error }) => {
    installFakeFetch(() => reply(text))
    const asked = task()
    state.tasks = [asked]
    const run = breakDownTask(asked)
    if (error) {
      await expect(run).rejects.toThrow(error)
      await expect(failureOf.card(breakDownCard, asked.id)).resolves.toBe(error)
      expect(state.tasks[0].steps).toBeUndefined()
    } else {
      await expect(run).resolves.toEqual(steps)
      await expect(failureOf.card(breakDownCard, asked.id)).resolves.toBe('')
      expect(state.tasks[0].steps).toEqual(steps)
    }
  })

  it("gives the analysis reply back unchanged, and the card's action stores it so", async () => {
    installFakeFetch(() => reply('  难度低\n耗时 1h  '))
    state.tasks = [task()]
    await expect(analyzeTask(state.tasks[0])).resolves.toBe('  难度低\n耗时 1h  ')
    expect(state.tasks[0].analysis).toBeUndefined()
    await analyzeCard(state.tasks[0].id)
    expect(state.tasks[0].analysis).toBe('  难度低\n耗时 1h  ')
  })

  it('gives an empty analysis and strategy, and fails sort and breakdown, on an empty choices list', async () => {
    installFakeFetch(() => ({ body: { choices: [] } }))
    state.tasks = [task()]
    await expect(analyzeTask(state.tasks[0])).resolves.toBe('')
    await expect(boardStrategy()).resolves.toBe('')
    await expect(breakDownTask(state.tasks[0])).rejects.toThrow(badFormat)
    await expect(prioritizeBoard()).rejects.toThrow(badFormat)
  })
})

describe('the priority schedule', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  })

  function priorities() {
    return state.tasks.map((t) => t.priority)
  }

  it('lands one update per element, 150 ms apart, after the sort has completed', async () => {
    // A is completed, so B, C, D are numbered 1, 2, 3.
    state.tasks = [
      task({ content: 'A', completed: true }),
      task({ content: 'B' }),
      task({ content: 'C' }),
      task({ content: 'D' }),
    ]
    installFakeFetch(() =>
      reply(
        JSON.stringify([
          { index: 1, priority: 3 },
          { index: 0, priority: 1 }, // names no task: skipped, keeps its slot
          { index: '3', priority: 2 }, // digits in a text count
          { index: 9, priority: 1 }, // beyond the list: skipped
          { index: 2, priority: '4' }, // digits in a text count here too
          { index: 1, priority: 5.0 }, // same task again: the later one stays
        ]),
      ),
    )
    await prioritizeBoard()
    expect(priorities()).toEqual([undefined, undefined, undefined, undefined])
    const timeline: unknown[] = []
    for (let step = 0; step < 6; step += 1) {
      await vi.advanceTimersByTimeAsync(step === 0 ? 0 : 150)
      timeline.push(priorities())
    }
    expect(timeline).toEqual([
      [undefined, 3, undefined, undefined], // 0 ms
      [undefined, 3, undefined, undefined], // 150 ms: the skipped element
      [undefined, 3, undefined, 2], // 300 ms
      [undefined, 3, undefined, 2], // 450 ms: skipped
      [undefined, 3, 4, 2], // 600 ms
      [undefined, 5, 4, 2], // 750 ms
    ])
    expect(vi.getTimerCount()).toBe(0)
  })

  it('stops at a null element after scheduling the ones before it', async () => {
    state.tasks = [task(), task(), task()]
    installFakeFetch(() => reply('[{"index":1,"priority":2},{"index":2,"priority":4},null,{"index":3,"priority":1}]'))
    await expect(prioritizeBoard()).rejects.toThrow(badFormat)
    await vi.runAllTimersAsync()
    expect(priorities()).toEqual([2, 4, undefined])
  })

  // The task service takes a whole number 1 to 5 only; a value it would refuse
  // is a format error, like a null element, after the elements before it.
  it.each([
    { message: 'out of range', priority: 7 },
    { message: 'zero', priority: 0 },
    { message: 'not whole', priority: 2.5 },
    { message: 'a word', priority: 'high' },
    { message: 'a text with more than digits', priority: 'P2' },
    { message: 'missing', priority: undefined },
    { message: 'null', priority: null },
  ])('stops at a priority that is $message', async ({ priority }) => {
    state.tasks = [task(), task()]
    installFakeFetch(() =>
      reply(
        JSON.stringify([
          { index: 1, priority: 2 },
          { index: 2, priority },
        ]),
      ),
    )
    await expect(prioritizeBoard()).rejects.toThrow(badFormat)
    await vi.runAllTimersAsync()
    expect(priorities()).toEqual([2, undefined])
  })

  it.each([
    { message: 'null', text: 'null' },
    { message: 'a bare number', text: '3' },
    { message: 'a JSON text', text: '"都很重要"' },
  ])('fails on $message and changes nothing', async ({ text }) => {
    state.tasks = [task()]
    installFakeFetch(() => reply(text))
    await expect(prioritizeBoard()).rejects.toThrow(badFormat)
    await vi.runAllTimersAsync()
    expect(priorities()).toEqual([undefined])
  })

  it.each([
    { message: 'an object instead of a list', text: '{"index": 1, "priority": 1}' },
    { message: 'elements that are not objects', text: '[1, "2", true]' },
    { message: 'an empty list', text: '[]' },
  ])('changes nothing and reports nothing for $message', async ({ text }) => {
    state.tasks = [task(), task()]
    installFakeFetch(() => reply(text))
    await expect(prioritizeBoard()).resolves.toBeUndefined()
    await vi.runAllTimersAsync()
    expect(priorities()).toEqual([undefined, undefined])
  })

  it('addresses tasks by the ids of the start: a task deleted meanwhile changes nothing', async () => {
    state.tasks = [task({ content: 'B' }), task({ content: 'C' })]
    installFakeFetch(() => reply('[{"index":1,"priority":1},{"index":2,"priority":2}]'))
    await prioritizeBoard()
    state.tasks.splice(0, 1)
    state.tasks.unshift(task({ content: 'new' }))
    await vi.runAllTimersAsync()
    expect(state.tasks.map((t) => [t.content, t.priority])).toEqual([
      ['new', undefined],
      ['C', 2],
    ])
  })
})
