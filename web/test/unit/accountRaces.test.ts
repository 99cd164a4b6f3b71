// Calls that settle after the board has moved on: log-out, another user, another
// day. Each case starts calls, acts while they are held, releases them and looks
// at the board and at the local document.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Task } from '../../src/model'
import { installHeldTaskService, settle, type ServiceCall } from './heldTaskService'
import { installMemoryStorage, type MemoryStorage } from './memoryStorage'
import { makeTask } from './taskRecords'

const task = (overrides: Partial<Task> = {}) => makeTask({ content: 'local words', ...overrides })

type Page = {
  store: typeof import('../../src/stores/taskStore')
  auth: typeof import('../../src/stores/authStore')
  history: typeof import('../../src/stores/history')
  ai: typeof import('../../src/stores/boardAi')
}

const base = 'https://tasks.example/api'
const chatUrl = 'https://chat.example/v1/chat/completions'
const today = '2026-12-16'
const ann = { id: 7, username: 'ann', aiModel: 'deepseek' }
const bob = { id: 8, username: 'bob', aiModel: 'gemini' }

/** A new page load: fresh store modules, created with what local storage holds now. */
async function freshPage(): Promise<Page> {
  vi.resetModules()
  const settings = await import('../../src/runtimeSettings')
  settings.applyRuntimeSettings({ taskServiceBaseUrl: base, chatCompletionsUrl: chatUrl, apiKey: 'sk-test' })
  return {
    store: await import('../../src/stores/taskStore'),
    auth: await import('../../src/stores/authStore'),
    history: await import('../../src/stores/history'),
    ai: await import('../../src/stores/boardAi'),
  }
}

function record(id: string, content: string) {
  return {
    id,
    content,
    completed: false,
    x: 1,
    y: 2,
    priority: null,
    steps: null,
    analysis: null,
    created_at: '2026-12-16T01:00:00Z',
  }
}

/** The service's day lists: each account has its own, and 2026-12-01 differs from today. */
function dayList(call: ServiceCall) {
  const day = call.route.slice('GET /tasks/date/'.length)
  if (call.request.headers.Authorization === 'Bearer tok-bob') return [record('b1', `bob ${day}`)]
  if (day === '2026-12-01') return [record('old', 'an earlier day')]
  // After registration the account's day holds the copied local ids.
  return [record('a', 'a on the account'), record('b', 'b on the account')]
}

/** The chat-completions service's reply, by what the conversation asks for. */
function chatReply(call: ServiceCall) {
  const asked = JSON.stringify(call.body)
  if (asked.includes('请拆解')) return '["step one","step two"]'
  if (asked.includes('分配优先级')) return '[{"index":1,"priority":2},{"index":2,"priority":3}]'
  return 'worth doing first'
}

const isChat = (call: ServiceCall) => call.request.url === chatUrl

function answers(call: ServiceCall) {
  if (isChat(call)) return { body: { choices: [{ message: { content: chatReply(call) } }] } }
  if (call.route.startsWith('GET /tasks/date/')) return { body: dayList(call) }
  if (call.route === 'POST /auth/register') return { status: 201, body: { user: ann, token: 'tok-ann' } }
  if (call.route === 'GET /auth/me') {
    const user = { 'Bearer tok-ann': ann, 'Bearer tok-bob': bob }[call.request.headers.Authorization ?? '']
    return user ? { body: { user, settings: {} } } : { status: 401, body: { error: '登录已失效' } }
  }
  if (call.route === 'POST /auth/login') {
    const name = (call.body as { username: string }).username
    return { body: name === 'bob' ? { user: bob, token: 'tok-bob' } : { user: ann, token: 'tok-ann' } }
  }
  return undefined
}

let storage: MemoryStorage
let consoleError: ReturnType<typeof vi.spyOn>

const localText = () => storage.getItem('vorla-data')
const board = (page: Page) => page.store.state.tasks.map((t) => `${t.id}:${t.content}`)

// The first import compiles the modules; every later page load reuses that.
beforeAll(async () => {
  await freshPage()
}, 30_000)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2026, 11, 16, 9, 30))
  storage = installMemoryStorage()
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
  storage.setItem(
    'vorla-data',
    JSON.stringify({ tasks: [task({ id: 'a', content: 'a local' }), task({ id: 'b', content: 'b local' })] }),
  )
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

/**
 * Another tab of the page stores `token` (null: it logged out; a key of null:
 * it cleared the storage), and this page hears of it as the browser tells it,
 * through the root view's handler.
 */
async function otherTabStores(page: Page, token: string | null, key: string | null = 'vorla-token') {
  const oldValue = storage.getItem('vorla-token')
  if (key === null) storage.clear()
  else if (token === null) storage.removeItem('vorla-token')
  else storage.setItem('vorla-token', token)
  const event = new StorageEvent('storage', { key, oldValue: key && oldValue, newValue: key && token })
  if (page.auth.leaveReplacedSession(event)) await page.auth.followStoredSession()
}

/** A page that registered ann, whose local tasks a and b are now on the account's board. */
async function registeredPage(hold: (call: ServiceCall) => boolean) {
  let holding = false
  const service = installHeldTaskService({ base, answer: answers, hold: (call) => holding && hold(call) })
  const page = await freshPage()
  await page.auth.checkAuth()
  await page.auth.registerUser('ann', 'secret1')
  await settle()
  expect(board(page)).toEqual(['a:a on the account', 'b:b on the account'])
  holding = true
  return { page, service }
}

describe('task calls that settle after the board has changed', () => {
  const changes: { label: string; act: (page: Page) => unknown; board: string[] }[] = [
    { label: 'a log-out', act: (page) => page.auth.logoutUser(), board: ['a:a local', 'b:b local'] },
    {
      label: "a log-out and bob's log-in",
      act: async (page) => {
        page.auth.logoutUser()
        await page.auth.loginUser('bob', 'pw')
      },
      board: [`b1:bob ${today}`],
    },
    {
      label: 'another day chosen',
      act: (page) => page.history.loadTasksByDate('2026-12-01'),
      board: ['old:an earlier day'],
    },
    { label: "another tab's log-out", act: (page) => otherTabStores(page, null), board: ['a:a local', 'b:b local'] },
    {
      label: "another tab's log-in as bob",
      act: (page) => otherTabStores(page, 'tok-bob'),
      board: [`b1:bob ${today}`],
    },
  ]

  it.each(changes)('change nothing after $label, though the calls are made', async ({ act, board: after }) => {
    const { page, service } = await registeredPage((call) => /^(POST|PUT|DELETE) \/tasks/.test(call.route))
    const stored = localText()
    const calls = [
      page.store.deleteTask('a'),
      page.store.updateTask('b', { content: 'edited on the account' }),
      page.store.createTask('made on the account'),
    ]
    await settle()
    await act(page)
    await settle()
    expect(board(page)).toEqual(after)
    for (const route of ['DELETE /tasks/a', 'PUT /tasks/b', 'POST /tasks']) await service.held(route).release()
    await Promise.all(calls)
    await settle()
    expect(board(page)).toEqual(after)
    expect(localText()).toBe(stored)
  })

  it('a late day list does not replace the day chosen meanwhile', async () => {
    const { page, service } = await registeredPage((call) => call.route === `GET /tasks/date/${today}`)
    const reload = page.store.loadServerData()
    await settle()
    await page.history.loadTasksByDate('2026-12-01')
    await service.held(`GET /tasks/date/${today}`).release()
    await reload
    expect(page.store.state.selectedDate).toBe('2026-12-01')
    expect(board(page)).toEqual(['old:an earlier day'])
  })

  it.each([
    { label: 'log-in', start: (page: Page) => page.auth.loginUser('ann', 'pw') },
    { label: 'registration', start: (page: Page) => page.auth.registerUser('ann', 'pw') },
  ])("the $label's load of today does not replace a day chosen before it came", async ({ start }) => {
    storage.setItem('vorla-data', JSON.stringify({ tasks: [] }))
    const service = installHeldTaskService({
      base,
      answer: answers,
      hold: (call) => call.route === `GET /tasks/date/${today}`,
    })
    const page = await freshPage()
    await page.auth.checkAuth()
    const entering = start(page)
    await settle()
    await page.history.loadTasksByDate('2026-12-01')
    await service.held(`GET /tasks/date/${today}`).release()
    await entering
    expect(board(page)).toEqual(['old:an earlier day'])
  })
})

describe('a creation and a reload of its day', () => {
  it('show the new task once when the reload comes back first', async () => {
    let listed: ReturnType<typeof record>[] = []
    const service = installHeldTaskService({
      base,
      answer: (call) => (call.route.startsWith('GET /tasks/date/') ? { body: listed } : answers(call)),
      hold: ['POST /tasks'],
    })
    const page = await freshPage()
    storage.setItem('vorla-token', 'tok-ann')
    page.store.state.authState = { user: ann, token: 'tok-ann', isLoggedIn: true }
    page.store.state.isLocalMode = false
    page.store.state.tasks = []
    const creation = page.store.createTask('new words')
    await settle()
    const posted = service.held('POST /tasks')
    listed = [record((posted.body as { id: string }).id, 'new words')]
    await page.store.loadServerData()
    await posted.release()
    await creation
    expect(board(page)).toEqual([`${listed[0].id}:new words`])
  })
})

describe('a log-in whose day cannot be loaded', () => {
  it('shows an empty board, not the local list, and resolves with the failure', async () => {
    installHeldTaskService({
      base,
      answer: (call) =>
        call.route.startsWith('GET /tasks/date/') ? { status: 500, body: { error: '服务器错误' } } : answers(call),
    })
    const page = await freshPage()
    await page.auth.checkAuth()
    const stored = localText()
    const failure = await page.auth.loginUser('ann', 'pw')
    await settle()
    expect((failure as Error).message).toBe('服务器错误')
    expect(page.store.state.isLocalMode).toBe(false)
    expect(page.store.state.tasks).toEqual([])
    expect(consoleError).toHaveBeenCalledWith('Failed to load server data:', expect.any(Error))
    expect(localText()).toBe(stored)
  })

  it('resolves with nothing when the day loaded', async () => {
    installHeldTaskService({ base, answer: answers })
    const page = await freshPage()
    await page.auth.checkAuth()
    await expect(page.auth.loginUser('ann', 'pw')).resolves.toBeUndefined()
  })
})

describe('copies that outlive their account', () => {
  const tasks = [task({ id: 'y1', content: 'first', priority: 2 }), task({ id: 'y2', content: 'second' })]

  it("yesterday's copy stops at a change of user: nothing more is created, nothing reloaded", async () => {
    const service = installHeldTaskService({ base, answer: answers, hold: ['POST /tasks'] })
    const page = await freshPage()
    page.store.state.tasks = []
    storage.setItem('vorla-token', 'tok-ann')
    page.store.state.authState = { user: ann, token: 'tok-ann', isLoggedIn: true }
    page.store.state.isLocalMode = false
    const copy = page.history.copyTasksToToday(tasks)
    await settle()
    page.auth.logoutUser()
    const login = page.auth.loginUser('bob', 'pw')
    await settle()
    await login
    const before = service.routes().length
    await service.held('POST /tasks').release()
    await expect(copy).resolves.toBe(false)
    expect(service.routes().slice(before)).toEqual([])
    expect(board(page)).toEqual([`b1:bob ${today}`])
  })

  it('the registration copy stops at a log-out and leaves the local list to the board', async () => {
    const service = installHeldTaskService({ base, answer: answers, hold: ['POST /tasks'] })
    const page = await freshPage()
    await page.auth.checkAuth()
    const stored = localText()
    const registering = page.auth.registerUser('ann', 'pw')
    await settle()
    page.auth.logoutUser()
    await service.held('POST /tasks').release()
    await registering
    await settle()
    // The first copy was made before the log-out; nothing after it.
    expect(service.routes().map((r) => r.split(' ').slice(0, 2).join(' '))).toEqual([
      'POST /auth/register',
      'POST /tasks',
    ])
    expect(board(page)).toEqual(['a:a local', 'b:b local'])
    expect(localText()).toBe(stored)
  })

  it("a model change that settles after the user changed leaves the new user's record", async () => {
    const service = installHeldTaskService({ base, answer: answers, hold: ['PUT /auth/ai-model'] })
    const page = await freshPage()
    storage.setItem('vorla-token', 'tok-ann')
    page.store.state.authState = { user: ann, token: 'tok-ann', isLoggedIn: true }
    page.store.state.isLocalMode = false
    const change = page.auth.changeAiModel('doubao')
    await settle()
    page.auth.logoutUser()
    await page.auth.loginUser('bob', 'pw')
    await service.held('PUT /auth/ai-model').release()
    await change
    expect(page.store.state.authState.user).toEqual(bob)
  })
})

describe('registration', () => {
  it('sends only values the service takes, and a tick survives the refusal of the rest', async () => {
    storage.setItem(
      'vorla-data',
      JSON.stringify({
        tasks: [
          task({ id: 'p', priority: '2' as never }),
          task({ id: 'q', priority: 7, steps: ['a', 3] as never }),
          task({ id: 'r', completed: true, priority: 'high' as never, steps: ['x'], analysis: 5 as never }),
          task({ id: 's', completed: true, priority: 4.0, analysis: 'too long for the service' }),
        ],
      }),
    )
    const service = installHeldTaskService({
      base,
      answer: (call) =>
        call.route === 'PUT /tasks/s' && (call.body as object) && 'analysis' in (call.body as object)
          ? { status: 400, body: { error: '分析过长' } }
          : answers(call),
    })
    const page = await freshPage()
    await page.auth.checkAuth()
    await page.auth.registerUser('ann', 'pw')
    expect(service.routes().filter((r) => r.startsWith('PUT'))).toEqual([
      'PUT /tasks/p {"completed":false,"priority":2}',
      'PUT /tasks/r {"completed":true,"steps":["x"]}',
      'PUT /tasks/s {"completed":true,"priority":4,"analysis":"too long for the service"}',
      'PUT /tasks/s {"completed":true}',
    ])
    expect(service.routes().filter((r) => r.startsWith('POST /tasks'))).toHaveLength(4)
    expect(consoleError.mock.calls.filter((c: unknown[]) => c[0] === 'Failed to migrate task:')).toHaveLength(1)
  })
})

describe('log-out', () => {
  it('from a past day returns the board to today', async () => {
    installHeldTaskService({ base, answer: answers })
    const page = await freshPage()
    await page.auth.checkAuth()
    await page.auth.loginUser('ann', 'pw')
    await page.history.loadTasksByDate('2026-12-01')
    page.auth.logoutUser()
    expect(page.store.state.selectedDate).toBe(today)
    expect(page.history.isToday()).toBe(true)
  })
})

/** A page on which ann is logged in, with today's list empty. */
function loggedInAsAnn(page: Page) {
  storage.setItem('vorla-token', 'tok-ann')
  page.store.state.authState = { user: ann, token: 'tok-ann', isLoggedIn: true }
  page.store.state.isLocalMode = false
  page.store.state.tasks = []
}

describe("yesterday's offer", () => {
  const yesterday = '2026-12-15'
  const sessionChanges = [
    { label: 'a log-out', act: (page: Page) => page.auth.logoutUser() },
    {
      label: "a log-out and bob's log-in",
      act: async (page: Page) => {
        page.auth.logoutUser()
        await page.auth.loginUser('bob', 'pw')
      },
    },
  ]

  it.each(sessionChanges)('whose list arrives after $label opens nothing', async ({ act }) => {
    const service = installHeldTaskService({
      base,
      answer: (call) =>
        call.route === `GET /tasks/date/${yesterday}` && call.request.headers.Authorization === 'Bearer tok-ann'
          ? { body: [record('y1', "ann's open task")] }
          : answers(call),
      hold: (call) =>
        call.route === `GET /tasks/date/${yesterday}` && call.request.headers.Authorization === 'Bearer tok-ann',
    })
    const page = await freshPage()
    loggedInAsAnn(page)
    const offer = page.history.offerYesterdayTasks()
    await settle()
    await act(page)
    await service.held(`GET /tasks/date/${yesterday}`).release()
    await offer
    expect(page.history.yesterdayOffer.show).toBe(false)
    expect(page.history.yesterdayOffer.tasks).toEqual([])
  })

  it('opens with its tasks when the session stayed, though another day was chosen meanwhile', async () => {
    const service = installHeldTaskService({
      base,
      answer: (call) =>
        call.route === `GET /tasks/date/${yesterday}` ? { body: [record('y1', "ann's open task")] } : answers(call),
      hold: (call) => call.route === `GET /tasks/date/${yesterday}`,
    })
    const page = await freshPage()
    loggedInAsAnn(page)
    const offer = page.history.offerYesterdayTasks()
    await settle()
    await page.history.loadTasksByDate('2026-12-01')
    await service.held(`GET /tasks/date/${yesterday}`).release()
    await offer
    expect(page.history.yesterdayOffer.show).toBe(true)
    expect(page.history.yesterdayOffer.tasks.map((t) => t.id)).toEqual(['y1'])
  })
})

describe('AI work that settles after the session changed', () => {
  const works: { label: string; start: (page: Page) => Promise<unknown> }[] = [
    { label: 'analysis', start: (page) => page.ai.analyzeCard('a') },
    { label: 'breakdown', start: (page) => page.ai.breakDownCard('a') },
    { label: 'sort', start: (page) => page.ai.prioritizeBoard() },
  ]

  it.each(works)('the $label writes nothing on the local list of the same ids', async ({ start }) => {
    const { page, service } = await registeredPage(isChat)
    const stored = localText()
    const work = start(page)
    await settle()
    page.auth.logoutUser()
    const before = service.routes().length
    const [asked] = service.calls.filter((call) => call.pending && isChat(call))
    await asked.release()
    await work
    // The sort's first update is due at once; a timer set now runs after it.
    await new Promise((resolve) => setTimeout(resolve, 0))
    await settle()
    expect(service.routes().slice(before)).toEqual([])
    expect(page.store.state.tasks.map((t) => [t.id, t.analysis, t.steps, t.priority])).toEqual([
      ['a', undefined, undefined, undefined],
      ['b', undefined, undefined, undefined],
    ])
    expect(localText()).toBe(stored)
  })

  it("the sort's updates still due at a log-out are dropped", async () => {
    const { page, service } = await registeredPage(() => false)
    await page.ai.prioritizeBoard()
    await settle()
    expect(page.store.state.tasks.map((t) => t.priority)).toEqual([2, null])
    page.auth.logoutUser()
    const before = service.routes().length
    // Set after the sort's second update, with its delay: it runs after that one.
    await new Promise((resolve) => setTimeout(resolve, page.ai.priorityStepMs))
    await settle()
    expect(service.routes().slice(before)).toEqual([])
    expect(page.store.state.tasks.map((t) => t.priority)).toEqual([undefined, undefined])
  })
})

describe("a card's AI state", () => {
  const refused = { status: 500, body: 'upstream down' }

  /** A board with a failed breakdown on card a and an analysis of card b still on its way. */
  async function busyAndFailed(page: Page, service: ReturnType<typeof installHeldTaskService>) {
    const failed = page.ai.breakDownCard('a')
    await settle()
    const analysis = page.ai.analyzeCard('b')
    await settle()
    await service.calls.find((call) => call.pending && JSON.stringify(call.body).includes('请拆解'))!.release(refused)
    await failed
    expect(page.ai.cardWork('a').error).toBe('API 请求失败: 500 upstream down')
    expect(page.ai.cardWork('b').analyzing).toBe(true)
    // Wrapped: an async function would wait for the promise it returns.
    return { analysis }
  }

  const idle = { analyzing: false, breakingDown: false, error: '' }

  it.each([
    { label: 'a log-out', act: (page: Page) => page.auth.logoutUser() },
    {
      label: "a log-out and bob's log-in",
      act: async (page: Page) => {
        page.auth.logoutUser()
        await page.auth.loginUser('bob', 'pw')
      },
    },
  ])('is cleared by $label, and the late answer sets none again', async ({ act }) => {
    const { page, service } = await registeredPage(isChat)
    const { analysis } = await busyAndFailed(page, service)
    await act(page)
    expect(page.ai.cardWork('a')).toEqual(idle)
    expect(page.ai.cardWork('b')).toEqual(idle)
    await service.calls.find((call) => call.pending && isChat(call))!.release(refused)
    await analysis
    expect(page.ai.cardWork('b')).toEqual(idle)
  })

  it("the late answer leaves alone the work of the next board's card of the same id", async () => {
    const { page, service } = await registeredPage(isChat)
    const { analysis } = await busyAndFailed(page, service)
    page.auth.logoutUser()
    const own = page.ai.breakDownCard('b')
    await service.calls.find((call) => call.pending && JSON.stringify(call.body).includes('请分析'))!.release()
    await analysis
    expect(page.ai.cardWork('b')).toEqual({ ...idle, breakingDown: true })
    await service.calls.find((call) => call.pending && isChat(call))!.release()
    await own
    const b = page.store.state.tasks.find((t) => t.id === 'b')!
    expect([b.steps, b.analysis]).toEqual([['step one', 'step two'], undefined])
  })

  it.each([
    { label: 'log-in', enter: (page: Page) => page.auth.loginUser('ann', 'pw') },
    { label: 'registration', enter: (page: Page) => page.auth.registerUser('ann', 'pw') },
  ])('of the local board is cleared by a $label', async ({ enter }) => {
    let holding = true
    const service = installHeldTaskService({ base, answer: answers, hold: (call) => holding && isChat(call) })
    const page = await freshPage()
    await page.auth.checkAuth()
    await busyAndFailed(page, service)
    holding = false
    await enter(page)
    expect(page.ai.cardWork('a')).toEqual(idle)
    expect(page.ai.cardWork('b')).toEqual(idle)
  })
})

describe("another tab's change of session", () => {
  const localBoard = ['a:a local', 'b:b local']
  const follows: {
    label: string
    token: string | null
    key?: null
    board: string[]
    user: string | null
    stored: string | null
  }[] = [
    { label: 'a log-out', token: null, board: localBoard, user: null, stored: null },
    // The local document went with the rest: the board starts clean.
    { label: 'a cleared storage', token: null, key: null, board: [], user: null, stored: null },
    { label: "bob's log-in", token: 'tok-bob', board: [`b1:bob ${today}`], user: 'bob', stored: 'tok-bob' },
    // The token is the other tab's: this one shows the local board and leaves it stored.
    { label: 'a token the service refuses', token: 'tok-gone', board: localBoard, user: null, stored: 'tok-gone' },
  ]

  it.each(follows)(
    'after $label the board shows what is stored now, from today, and writes there',
    async ({ token, key, board: shown, user, stored }) => {
      const { page, service } = await registeredPage(() => false)
      await page.history.loadTasksByDate('2026-12-01')
      await otherTabStores(page, token, key)
      expect(board(page)).toEqual(shown)
      expect(page.store.state.authState.user?.username ?? null).toBe(user)
      expect(page.store.state.isLocalMode).toBe(user === null)
      expect(page.store.state.selectedDate).toBe(today)
      expect(storage.getItem('vorla-token')).toBe(stored)

      const before = service.calls.length
      await page.store.createTask('after the change')
      await settle()
      const sent = service.calls.slice(before).map((call) => [call.route, call.request.headers.Authorization])
      expect(sent).toEqual(user === null ? [] : [['POST /tasks', 'Bearer tok-bob']])
      const local = JSON.parse(localText() ?? '{"tasks":[]}').tasks.map((t: Task) => t.content)
      expect(local.includes('after the change')).toBe(user === null)
    },
  )

  it("calls made before this tab hears of it carry its own session's token, not the one stored", async () => {
    const { page, service } = await registeredPage(() => false)
    // Another tab logged in as bob; the storage event is still on its way.
    storage.setItem('vorla-token', 'tok-bob')
    const before = service.calls.length
    await page.store.createTask("still on ann's board")
    await page.store.updateTask('a', { completed: true })
    expect(service.calls.slice(before).map((call) => call.request.headers.Authorization)).toEqual([
      'Bearer tok-ann',
      'Bearer tok-ann',
    ])
  })

  it('a board in local mode stays local when another tab logs in', async () => {
    const service = installHeldTaskService({ base, answer: answers })
    const page = await freshPage()
    await page.auth.checkAuth()
    await otherTabStores(page, 'tok-bob')
    expect(board(page)).toEqual(localBoard)
    expect(page.store.state.isLocalMode).toBe(true)
    expect(service.routes()).toEqual([])
  })

  it.each([
    { label: 'logs out', token: null },
    { label: 'logs in as bob', token: 'tok-bob' },
  ])("a start-up check answered after another tab $label leaves ann's session unshown", async ({ token }) => {
    storage.setItem('vorla-token', 'tok-ann')
    const service = installHeldTaskService({
      base,
      answer: answers,
      hold: (call) => call.request.headers.Authorization === 'Bearer tok-ann',
    })
    const page = await freshPage()
    const check = page.auth.checkAuth()
    await settle()
    await otherTabStores(page, token)
    await service.held('GET /auth/me').release()
    await check
    expect(page.store.state.authState.user?.username ?? null).toBe(token && 'bob')
    expect(board(page)).toEqual(token ? [`b1:bob ${today}`] : localBoard)
    expect(service.pending()).toEqual([])
    expect(service.calls.filter((call) => call.request.headers.Authorization === 'Bearer tok-ann')).toHaveLength(1)
  })
})
