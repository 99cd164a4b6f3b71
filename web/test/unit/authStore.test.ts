import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Task } from '../../src/model'
import { getTodayKey } from '../../src/utils/calendar'
import { getInitial } from '../../src/stores/authStore'
import { installFakeFetch, type FakeAnswer, type SentRequest } from './fakeFetch'
import { installMemoryStorage, type MemoryStorage } from './memoryStorage'
import { endOfTick, silenceConsoleError, tearDown } from './lifecycle'
import { makeTask as task } from './taskRecords'

type Store = typeof import('../../src/stores/taskStore')
type Auth = typeof import('../../src/stores/authStore')

const base = 'https://tasks.example/api'

/** A new page load: fresh store and account modules, created with what local storage holds now. */
async function freshPage(): Promise<{ store: Store; auth: Auth }> {
  vi.resetModules()
  const settings = await import('../../src/runtimeSettings')
  settings.applyRuntimeSettings({ taskServiceBaseUrl: base })
  return { store: await import('../../src/stores/taskStore'), auth: await import('../../src/stores/authStore') }
}

function serverTask(overrides: Record<string, unknown> = {}) {
  return {
    id: 's1',
    content: 'from the service',
    completed: false,
    x: 5,
    y: 6,
    priority: null,
    steps: null,
    analysis: null,
    created_at: '2026-12-16T06:40:00.123Z',
    ...overrides,
  }
}

const ann = { id: 7, username: 'ann', aiModel: 'deepseek' }

/**
 * The task service as the store sees it: each route answers from `answers`
 * (keyed "METHOD /path"), a day list by default, and 200 {} for the rest.
 */
function fakeService(answers: Record<string, FakeAnswer | ((r: SentRequest) => FakeAnswer)> = {}) {
  return installFakeFetch((request) => {
    const path = request.url.slice(base.length)
    const key = `${request.method} ${path.startsWith('/tasks/date/') ? '/tasks/date' : path}`
    const answer = answers[key]
    if (answer) return typeof answer === 'function' ? answer(request) : answer
    if (key === 'GET /tasks/date') return { body: [serverTask()] }
    return { body: {} }
  })
}

const calls = (requests: SentRequest[]) =>
  requests.map((r) => `${r.method} ${r.url.slice(base.length)}${r.body ? ' ' + r.body : ''}`)

let storage: MemoryStorage
let consoleError: ReturnType<typeof vi.spyOn>

function storeLocal(tasks: Task[], settings: object = {}) {
  storage.setItem('vorla-data', JSON.stringify({ tasks, settings }))
}

beforeEach(() => {
  storage = installMemoryStorage()
  consoleError = silenceConsoleError()
})

afterEach(() => tearDown())

describe('session check at start-up', () => {
  it('without a token loads the local document and asks the service nothing', async () => {
    storeLocal([task()], { opacity: 0.6 })
    const { requests } = fakeService()
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    expect(requests).toHaveLength(0)
    expect(store.state.isLocalMode).toBe(true)
    expect(store.state.authState.isLoggedIn).toBe(false)
    expect(store.state.tasks.map((t) => t.id)).toEqual(['t1'])
    expect(store.state.settings).toEqual({ opacity: 0.6, toolbarColor: '#FFFEF5' })
  })

  it('with a valid token takes the user, lays the account settings over the defaults and loads today', async () => {
    storeLocal([task()], { opacity: 0.6, toolbarColor: '#112233' })
    storage.setItem('vorla-token', 'tok-1')
    const { requests } = fakeService({ 'GET /auth/me': { body: { user: ann, settings: { opacity: 0.7 } } } })
    const { store, auth } = await freshPage()
    const localText = storage.getItem('vorla-data')
    await auth.checkAuth()
    await endOfTick()
    expect(calls(requests)).toEqual(['GET /auth/me', `GET /tasks/date/${getTodayKey()}`])
    expect(requests[0].headers.Authorization).toBe('Bearer tok-1')
    expect(store.state.authState).toEqual({ user: ann, token: 'tok-1', isLoggedIn: true })
    expect(store.state.isLocalMode).toBe(false)
    // The toolbar colour returns to the default: the account stores none.
    expect(store.state.settings).toEqual({ opacity: 0.7, toolbarColor: '#FFFEF5' })
    expect(store.state.tasks.map((t) => t.id)).toEqual(['s1'])
    expect(store.state.tasks[0].createdAt).toBe(Date.parse('2026-12-16T06:40:00.123Z'))
    expect(storage.getItem('vorla-data')).toBe(localText)
  })

  // Every failure falls back to the local list; only a refused token ends the
  // session on this device, any other failure leaves it for the next start.
  it.each<[string, FakeAnswer, string | null]>([
    ['a refused token', { status: 401, body: { error: '请先登录' } }, null],
    ['a failing status without a message', { status: 500, body: {} }, 'tok-1'],
    ['no connection', { fail: new TypeError('Failed to fetch') }, 'tok-1'],
    ['an answer that is not JSON', { body: '<html>' }, 'tok-1'],
    ['an answer without a user', { body: { settings: {} } }, 'tok-1'],
  ])('on %s loads the local list; only a refused token is dropped', async (_label, answer, token) => {
    storeLocal([task()])
    storage.setItem('vorla-token', 'tok-1')
    const { requests } = fakeService({ 'GET /auth/me': answer })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    expect(calls(requests)).toEqual(['GET /auth/me'])
    expect(storage.getItem('vorla-token')).toBe(token)
    expect(store.state.authState).toEqual({ user: null, token: null, isLoggedIn: false })
    expect(store.state.isLocalMode).toBe(true)
    expect(store.state.tasks.map((t) => t.id)).toEqual(['t1'])
    expect(consoleError).toHaveBeenCalledWith('Auth check failed:', expect.anything())
  })
})

describe('log-in', () => {
  it('stores the token, leaves the settings and the local document alone and shows the service day', async () => {
    storeLocal([task()], { opacity: 0.55, toolbarColor: '#abcdef' })
    const { requests } = fakeService({ 'POST /auth/login': { body: { user: ann, token: 'tok-2' } } })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    const localText = storage.getItem('vorla-data')
    await auth.loginUser('ann', ' pw ')
    await endOfTick()
    expect(calls(requests)).toEqual([
      'POST /auth/login {"username":"ann","password":" pw "}',
      `GET /tasks/date/${getTodayKey()}`,
    ])
    expect(storage.getItem('vorla-token')).toBe('tok-2')
    expect(store.state.authState).toEqual({ user: ann, token: 'tok-2', isLoggedIn: true })
    expect(store.state.isLocalMode).toBe(false)
    expect(store.state.settings).toEqual({ opacity: 0.55, toolbarColor: '#abcdef' })
    expect(store.state.tasks.map((t) => t.id)).toEqual(['s1'])
    expect(storage.getItem('vorla-data')).toBe(localText)
  })

  // A full or refusing storage cannot keep the token; the session holds for
  // this run (the next start-up is logged out) instead of half-starting.
  it('logs in for this run when the storage refuses the token', async () => {
    storeLocal([task()])
    const { requests } = fakeService({ 'POST /auth/login': { body: { user: ann, token: 'tok-2' } } })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    storage.refuseWrites = new DOMException('the quota has been exceeded', 'QuotaExceededError')
    await auth.loginUser('ann', 'pw')
    await endOfTick()
    expect(store.state.authState).toEqual({ user: ann, token: 'tok-2', isLoggedIn: true })
    expect(store.state.isLocalMode).toBe(false)
    expect(store.state.tasks.map((t) => t.id)).toEqual(['s1'])
    expect(requests.at(-1)!.headers.Authorization).toBe('Bearer tok-2')
    expect(storage.getItem('vorla-token')).toBeNull()

    storage.refuseWrites = null
    auth.logoutUser()
    expect(store.state.authState.isLoggedIn).toBe(false)
    expect(store.state.isLocalMode).toBe(true)
    const sent = requests.length
    await store.createTask('after log-out', 0, 0)
    expect(requests).toHaveLength(sent)
    expect(store.state.tasks.map((t) => t.content)).toContain('after log-out')
  })

  it('fails with the service message and changes nothing', async () => {
    storeLocal([task()])
    fakeService({ 'POST /auth/login': { status: 401, body: { error: '用户名或密码错误' } } })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    await expect(auth.loginUser('ann', 'bad')).rejects.toThrow('用户名或密码错误')
    expect(store.state.authState.isLoggedIn).toBe(false)
    expect(store.state.isLocalMode).toBe(true)
    expect(storage.getItem('vorla-token')).toBeNull()
    expect(store.state.tasks.map((t) => t.id)).toEqual(['t1'])
  })
})

describe('registration', () => {
  it('copies the local tasks one by one, creation before update, in list order', async () => {
    storeLocal([
      task({ id: 'a', content: 'plain', zIndex: 4 }),
      task({ id: 'b', content: 'prioritised', priority: 2 }),
      task({ id: 'c', content: 'done', completed: true, analysis: '' }),
      task({ id: 'd', content: 'planned', steps: [], analysis: 'why' }),
    ])
    const { requests } = fakeService({
      'POST /auth/register': { status: 201, body: { user: ann, token: 'tok-3' } },
      'GET /tasks/date': { body: [] },
    })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    const localText = storage.getItem('vorla-data')
    await auth.registerUser('ann', 'secret1')
    await endOfTick()
    expect(calls(requests)).toEqual([
      'POST /auth/register {"username":"ann","password":"secret1"}',
      'POST /tasks {"id":"a","content":"plain","x":10,"y":20}',
      'POST /tasks {"id":"b","content":"prioritised","x":10,"y":20}',
      'PUT /tasks/b {"completed":false,"priority":2}',
      'POST /tasks {"id":"c","content":"done","x":10,"y":20}',
      'PUT /tasks/c {"completed":true}',
      'POST /tasks {"id":"d","content":"planned","x":10,"y":20}',
      'PUT /tasks/d {"completed":false,"steps":[],"analysis":"why"}',
      `GET /tasks/date/${getTodayKey()}`,
    ])
    expect(store.state.authState.isLoggedIn).toBe(true)
    expect(storage.getItem('vorla-token')).toBe('tok-3')
    // The local document keeps the full list for the next log-out.
    expect(storage.getItem('vorla-data')).toBe(localText)
  })

  it('with an empty local list sends only the registration and the day load', async () => {
    const { requests } = fakeService({ 'POST /auth/register': { body: { user: ann, token: 'tok-3' } } })
    const { auth } = await freshPage()
    await auth.checkAuth()
    await auth.registerUser('ann', 'secret1')
    expect(calls(requests).map((c) => c.split(' ').slice(0, 2).join(' '))).toEqual([
      'POST /auth/register',
      `GET /tasks/date/${getTodayKey()}`,
    ])
  })

  it('ends logged in when every copy fails, with one console line per task', async () => {
    storeLocal([task({ id: 'a', priority: 1 }), task({ id: 'b' })])
    const { requests } = fakeService({
      'POST /auth/register': { body: { user: ann, token: 'tok-3' } },
      'POST /tasks': { status: 500, body: { error: 'down' } },
    })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    await auth.registerUser('ann', 'secret1')
    // A task's update waits behind its failed creation.
    expect(requests.filter((r) => r.method === 'PUT')).toHaveLength(0)
    expect(consoleError.mock.calls.filter((c: unknown[]) => c[0] === 'Failed to migrate task:')).toHaveLength(2)
    expect(store.state.authState.isLoggedIn).toBe(true)
    // The copies not stored stay on the board, unsaved, to be sent again.
    expect(store.state.tasks.map((t) => t.id)).toEqual(['s1', 'a', 'b'])
  })

  it('fails with the service message and changes nothing', async () => {
    storeLocal([task()])
    const { requests } = fakeService({ 'POST /auth/register': { status: 409, body: { error: '用户名已存在' } } })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    await expect(auth.registerUser('ann', 'secret1')).rejects.toThrow('用户名已存在')
    expect(requests).toHaveLength(1)
    expect(store.state.isLocalMode).toBe(true)
    expect(store.state.tasks.map((t) => t.id)).toEqual(['t1'])
  })
})

describe('log-out', () => {
  it('after a registration brings the local list and settings back exactly as they were', async () => {
    storeLocal([task({ id: 'a' }), task({ id: 'b', priority: 3 })], { opacity: 0.8, toolbarColor: '#ffcccc' })
    const { requests } = fakeService({ 'POST /auth/register': { body: { user: ann, token: 'tok-3' } } })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    await endOfTick()
    const before = JSON.parse(JSON.stringify(store.state.tasks))
    await auth.registerUser('ann', 'secret1')
    const sent = requests.length
    auth.logoutUser()
    await endOfTick()
    expect(requests).toHaveLength(sent)
    expect(storage.getItem('vorla-token')).toBeNull()
    expect(store.state.authState).toEqual({ user: null, token: null, isLoggedIn: false })
    expect(store.state.isLocalMode).toBe(true)
    expect(store.state.tasks).toEqual(before)
    expect(store.state.settings).toEqual({ opacity: 0.8, toolbarColor: '#ffcccc' })
  })

  it('without a local document leaves an empty board with the default settings', async () => {
    storage.setItem('vorla-token', 'tok-1')
    fakeService({ 'GET /auth/me': { body: { user: ann, settings: { opacity: 0.5 } } } })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    expect(store.state.tasks).toHaveLength(1)
    auth.logoutUser()
    await endOfTick()
    expect(store.state.tasks).toEqual([])
    expect(store.state.settings).toEqual({ opacity: 1, toolbarColor: '#FFFEF5' })
    // The account's day never reaches this device's storage.
    expect(storage.writesOf('vorla-data').some((w) => w.includes('from the service'))).toBe(false)
  })

  // A local document that cannot be taken, or storage that cannot be read:
  // the account's day must leave the board and never reach this device.
  it.each([
    { label: 'a local document that is not JSON', damaged: '{oops' },
    { label: 'a local document whose tasks are a text', damaged: '{"tasks":"x"}' },
    { label: 'storage that cannot be read', damaged: null },
  ])('with $label leaves an empty local board', async ({ damaged }) => {
    storage.setItem('vorla-token', 'tok-1')
    fakeService({ 'GET /auth/me': { body: { user: ann, settings: { opacity: 0.5 } } } })
    const { store, auth } = await freshPage()
    await auth.checkAuth()
    expect(store.state.tasks).toHaveLength(1)
    if (damaged === null) storage.refuseReads = new DOMException('denied', 'SecurityError')
    else storage.setItem('vorla-data', damaged)
    auth.logoutUser()
    expect(store.state.isLocalMode).toBe(true)
    expect(store.state.tasks).toEqual([])
    expect(store.state.settings).toEqual({ opacity: 1, toolbarColor: '#FFFEF5' })
    await store.createTask('local again')
    await endOfTick()
    expect(store.state.tasks.map((t) => t.content)).toEqual(['local again'])
    expect(storage.writes.some((w) => w.value.includes('from the service'))).toBe(false)
    storage.refuseReads = null
    if (damaged !== null) expect(storage.getItem('vorla-data-damaged')).toBe(damaged)
  })
})

describe('AI model change', () => {
  async function loggedIn(answer: FakeAnswer) {
    storage.setItem('vorla-token', 'tok-1')
    const service = fakeService({ 'GET /auth/me': { body: { user: ann } }, 'PUT /auth/ai-model': answer })
    const page = await freshPage()
    await page.auth.checkAuth()
    return { ...page, requests: service.requests }
  }

  it('stores the choice and puts a new user record in place', async () => {
    const { store, auth, requests } = await loggedIn({ body: { user: { ...ann, aiModel: 'gemini' } } })
    const before = store.state.authState.user
    await auth.changeAiModel('gemini')
    expect(calls(requests).at(-1)).toBe('PUT /auth/ai-model {"aiModel":"gemini"}')
    expect(store.state.authState.user).toEqual({ ...ann, aiModel: 'gemini' })
    expect(store.state.authState.user).not.toBe(before)
  })

  it('fails with the service error after logging it, keeping the former model', async () => {
    const { store, auth } = await loggedIn({ status: 400, body: { error: '不支持的模型' } })
    await expect(auth.changeAiModel('gemini')).rejects.toThrow('不支持的模型')
    expect(consoleError).toHaveBeenCalledWith('Failed to update AI model:', expect.any(Error))
    expect(store.state.authState.user?.aiModel).toBe('deepseek')
  })

  it('sends nothing while logged out', async () => {
    const { requests } = fakeService()
    const { auth } = await freshPage()
    await auth.changeAiModel('gemini')
    expect(requests).toHaveLength(0)
  })
})

describe('getInitial', () => {
  it.each([
    ['ann', 'A'],
    ['张三', '张'],
    ['9lives', '9'],
    ['😀x', '😀'],
    ['', ''],
    [undefined, ''],
  ])('%s gives %s', (name, initial) => {
    expect(getInitial(name)).toBe(initial)
  })
})
