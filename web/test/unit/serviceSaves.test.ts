// Logged in, a change that the task service did not store stays on the board
// and is told: one notice for all of them, the offer to send them again in
// their order, and nothing of them reaching another session.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installHeldTaskService, settle, type ServiceCall } from './heldTaskService'
import type { FakeAnswer } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'
import { serviceRecord } from './taskRecords'

vi.mock('../../src/host', () => ({ invokeCommand: vi.fn(async () => null), readClipboardText: vi.fn() }))

type Page = {
  store: typeof import('../../src/stores/taskStore')
  auth: typeof import('../../src/stores/authStore')
  history: typeof import('../../src/stores/history')
  saves: typeof import('../../src/stores/serviceSaves')
}

const base = 'https://tasks.example/api'
const today = '2026-12-16'
const ann = { id: 7, username: 'ann' }
const bob = { id: 8, username: 'bob' }

async function freshPage(): Promise<Page> {
  vi.resetModules()
  const settings = await import('../../src/runtimeSettings')
  settings.applyRuntimeSettings({ taskServiceBaseUrl: base })
  return {
    store: await import('../../src/stores/taskStore'),
    auth: await import('../../src/stores/authStore'),
    history: await import('../../src/stores/history'),
    saves: await import('../../src/stores/serviceSaves'),
  }
}

/**
 * A task service that keeps ann's tasks of today and her opacity, and can be
 * stopped (every call fails as an unreachable host does) or made to refuse a
 * call with a message of its own.
 */
function modelService() {
  const tasks = new Map<string, Record<string, unknown>>([['a', serviceRecord('a', { content: 'call the bank' })]])
  const service = {
    down: false,
    refuse: null as null | ((call: ServiceCall) => string | null),
    opacity: 1,
    tasks,
    calls: null as unknown as ReturnType<typeof installHeldTaskService>,
    hold: null as null | ((call: ServiceCall) => boolean),
    /** Calls that the service carries out whose answer never arrives (the connection drops after it). */
    loseAnswer: null as null | ((call: ServiceCall) => boolean),
    /** The answer of the session check, when not the account of the token. */
    me: null as null | FakeAnswer,
    /** The answer of a service that is full, for every write. */
    busy: null as null | FakeAnswer,
  }
  const answer = (call: ServiceCall): FakeAnswer => {
    const answered = carryOut(call)
    return service.loseAnswer?.(call) ? { fail: new TypeError('Failed to fetch') } : answered
  }
  const carryOut = (call: ServiceCall): FakeAnswer => {
    const { route } = call
    const body = call.body as Record<string, unknown>
    if (route === 'POST /auth/login' || route === 'POST /auth/register') {
      const name = body.username as string
      return { body: { user: name === 'bob' ? bob : ann, token: `tok-${name}` } }
    }
    if (route === 'GET /auth/me')
      return (
        service.me ?? {
          body: { user: call.request.headers.Authorization === 'Bearer tok-bob' ? bob : ann, settings: {} },
        }
      )
    if (service.down) return { fail: new TypeError('Failed to fetch') }
    if (service.busy && !route.startsWith('GET ')) return service.busy
    const refusal = service.refuse?.(call)
    if (refusal) {
      const [status, error] = refusal.includes(' ') ? refusal.split(' ') : ['500', refusal]
      return { status: Number(status), body: { error } }
    }
    if (route.startsWith('GET /tasks/date/'))
      return {
        body:
          route.endsWith(today) && call.request.headers.Authorization === 'Bearer tok-ann' ? [...tasks.values()] : [],
      }
    if (route === 'POST /tasks') {
      if (tasks.has(body.id as string)) return { status: 409, body: { error: '任务已存在' } }
      tasks.set(body.id as string, serviceRecord(body.id as string, body))
      return { status: 201, body: tasks.get(body.id as string) }
    }
    const id = route.split('/')[2]
    if (route.startsWith('PUT /tasks/') || route.startsWith('DELETE /tasks/')) {
      if (!tasks.has(id)) return { status: 404, body: { error: '任务不存在' } }
      if (route.startsWith('DELETE')) tasks.delete(id)
      else Object.assign(tasks.get(id)!, body)
      return { body: { ok: true } }
    }
    if (route === 'PUT /auth/settings') service.opacity = body.opacity as number
    return { body: {} }
  }
  service.calls = installHeldTaskService({ base, answer, hold: (call) => service.hold?.(call) ?? false })
  return service
}

let service: ReturnType<typeof modelService>
let consoleError: ReturnType<typeof vi.spyOn>

/** The writes sent since `from`: "PUT /tasks/a {...}", log-ins and day loads left out. */
function writes(from = 0): string[] {
  return service.calls
    .routes()
    .slice(from)
    .filter((route) => /^(POST \/tasks|PUT|DELETE)/.test(route))
}

const board = (page: Page) =>
  page.store.state.tasks.map((t) => `${t.id === 'a' ? 'a' : 'new'}:${t.content}:${t.completed ? 'done' : 'open'}`)
const notice = (page: Page) => page.saves.unsavedNotice().message

async function annsBoard(): Promise<Page> {
  const page = await freshPage()
  await page.auth.checkAuth()
  await page.auth.loginUser('ann', 'pw')
  await settle()
  expect(board(page)).toEqual(['a:call the bank:open'])
  return page
}

// The first load of the stores and of the whole board compiles them: on a
// loaded machine that alone can take a case's five seconds.
beforeAll(async () => {
  await freshPage()
  await import('../../src/App.vue')
}, 30_000)

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date(2026, 11, 16, 9, 30))
  installMemoryStorage()
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
  service = modelService()
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('changes the service did not store', () => {
  it('stay on the board, are told once, and are stored in their order when sent again', async () => {
    const page = await annsBoard()
    service.down = true
    const made = await page.store.createTask('buy milk', 300, 40)
    await page.store.updateTask('a', { completed: true })
    await page.store.updateTask('a', { content: 'call the bank at nine' })
    await page.store.updateTask(made.id, { content: 'buy oat milk' })
    expect(board(page)).toEqual(['a:call the bank at nine:done', 'new:buy oat milk:open'])
    expect(notice(page)).toBe('无法保存到服务器：4 项更改没有保存（无法连接服务器）。')
    expect(consoleError.mock.calls.map((call: unknown[]) => call[0])).toEqual([
      'Failed to create task on server:',
      'Failed to update task on server:',
      // The edit of a and the edit of the new task wait behind the earlier
      // unsaved calls of their tasks: they were not sent, so nothing failed.
    ])

    service.down = false
    const sentBefore = service.calls.calls.length
    await page.saves.resendUnsaved()
    expect(writes(sentBefore)).toEqual([
      `POST /tasks {"id":"${made.id}","content":"buy milk","x":300,"y":40}`,
      'PUT /tasks/a {"completed":true}',
      'PUT /tasks/a {"content":"call the bank at nine"}',
      `PUT /tasks/${made.id} {"content":"buy oat milk"}`,
    ])
    expect(notice(page)).toBe('')
    // The next load shows what the board showed.
    await page.store.loadServerData()
    expect(board(page)).toEqual(['a:call the bank at nine:done', 'new:buy oat milk:open'])
  })

  it.each([
    {
      label: 'a deletion',
      act: (page: Page) => page.store.deleteTask('a'),
      board: [],
      stored: () => expect([...service.tasks.keys()]).toEqual([]),
    },
    {
      label: 'an opacity change',
      act: (page: Page) => page.store.changeSettings({ opacity: 0.6 }),
      board: ['a:call the bank:open'],
      stored: () => expect(service.opacity).toBe(0.6),
    },
  ])(
    "$label refused with the service's message is told with it and sent again",
    async ({ act, board: after, stored }) => {
      const page = await annsBoard()
      service.refuse = () => '数据库忙，请稍后再试'
      await act(page)
      expect(board(page)).toEqual(after)
      expect(notice(page)).toBe('无法保存到服务器：1 项更改没有保存（数据库忙，请稍后再试）。')
      service.refuse = null
      await page.saves.resendUnsaved()
      expect(notice(page)).toBe('')
      stored()
    },
  )

  // A full service answered: the notice says it is busy, in its own words
  // when it sent some, and when the changes can go again.
  it.each([
    {
      label: 'with its message and wait',
      busy: { status: 503, body: { error: '服务繁忙，请稍后再试' }, headers: { 'Retry-After': '5' } },
      reason: '服务繁忙，请稍后再试；更改已保留，5 秒后可重新发送',
    },
    {
      label: 'with a message of its own',
      busy: { status: 503, body: { error: '排队已满' }, headers: { 'Retry-After': '2' } },
      reason: '排队已满；更改已保留，2 秒后可重新发送',
    },
    {
      label: 'without a message or a wait',
      busy: { status: 503, body: {} },
      reason: '服务繁忙，请稍后再试；更改已保留，稍后可重新发送',
    },
    {
      label: 'with a page that is not JSON',
      busy: { status: 503, body: '<h1>503</h1>', headers: { 'Retry-After': '30' } },
      reason: '服务繁忙，请稍后再试；更改已保留，30 秒后可重新发送',
    },
  ])('a creation refused by a busy service $label is told as busy and sent again', async ({ busy, reason }) => {
    const page = await annsBoard()
    service.busy = busy
    const made = await page.store.createTask('buy milk', 300, 40)
    expect(notice(page)).toBe(`无法保存到服务器：1 项更改没有保存（${reason}）。`)
    service.busy = null
    await page.saves.resendUnsaved()
    expect(notice(page)).toBe('')
    expect(service.tasks.has(made.id)).toBe(true)
  })

  it('are not made to look saved by a later call that the service stored', async () => {
    const page = await annsBoard()
    service.refuse = (call) => (call.route === 'PUT /tasks/a' ? '请求失败' : null)
    await page.store.updateTask('a', { completed: true })
    await page.store.createTask('stored at once')
    await page.store.changeSettings({ opacity: 0.8 })
    expect(notice(page)).toBe('无法保存到服务器：1 项更改没有保存（请求失败）。')
    expect(service.tasks.get('a')!.completed).toBe(false)
  })

  it('keep later changes of their task behind them, and send them after it', async () => {
    const page = await annsBoard()
    service.down = true
    const made = await page.store.createTask('draft plan')
    service.down = false
    const sentBefore = service.calls.calls.length
    await page.store.updateTask(made.id, { completed: true })
    await page.store.deleteTask(made.id)
    await page.store.changeSettings({ opacity: 0.9 })
    // The service never got the creation: its update and deletion wait for it.
    expect(writes(sentBefore)).toEqual(['PUT /auth/settings {"opacity":0.9}'])
    expect(notice(page)).toBe('无法保存到服务器：3 项更改没有保存（无法连接服务器）。')
    await page.saves.resendUnsaved()
    expect(writes(sentBefore).slice(1)).toEqual([
      `POST /tasks {"id":"${made.id}","content":"draft plan","x":50,"y":50}`,
      `PUT /tasks/${made.id} {"completed":true}`,
      `DELETE /tasks/${made.id}`,
    ])
    expect([...service.tasks.keys()]).toEqual(['a'])
    expect(notice(page)).toBe('')
  })

  it.each([
    {
      label: 'the moves of a dragged card',
      act: (page: Page, step: number) => page.store.updateTask('a', { x: step, y: step * 2 }),
      sent: 'PUT /tasks/a {"x":3,"y":6}',
    },
    {
      label: 'the steps of the opacity slider',
      act: (page: Page, step: number) => page.store.changeSettings({ opacity: 0.5 + step / 10 }),
      sent: 'PUT /auth/settings {"opacity":0.8}',
    },
  ])('count $label as one change, sent with the last value', async ({ act, sent }) => {
    const page = await annsBoard()
    service.down = true
    for (const step of [1, 2, 3]) await act(page, step)
    expect(notice(page)).toBe('无法保存到服务器：1 项更改没有保存（无法连接服务器）。')
    service.down = false
    const sentBefore = service.calls.calls.length
    await page.saves.resendUnsaved()
    expect(writes(sentBefore)).toEqual([sent])
  })

  it('stay in place when sent again and refused again, while the other tasks still go', async () => {
    const page = await annsBoard()
    service.down = true
    const made = await page.store.createTask('second task')
    await page.store.updateTask('a', { completed: true })
    await page.store.updateTask(made.id, { content: 'second task, edited' })
    service.down = false
    service.refuse = (call) => (call.route === 'POST /tasks' ? '内容太长' : null)
    const sentBefore = service.calls.calls.length
    await page.saves.resendUnsaved()
    // The edit of the task whose creation was refused again is not sent ahead of it.
    expect(writes(sentBefore)).toEqual([
      `POST /tasks {"id":"${made.id}","content":"second task","x":50,"y":50}`,
      'PUT /tasks/a {"completed":true}',
    ])
    expect(notice(page)).toBe('无法保存到服务器：2 项更改没有保存（内容太长）。')
    service.refuse = null
    await page.saves.resendUnsaved()
    expect(writes(sentBefore).slice(2)).toEqual([
      `POST /tasks {"id":"${made.id}","content":"second task","x":50,"y":50}`,
      `PUT /tasks/${made.id} {"content":"second task, edited"}`,
    ])
    expect(notice(page)).toBe('')
  })

  it('are not sent back over a later value of the same field that the service stored', async () => {
    const page = await annsBoard()
    // The first move is held and then fails; the second, sent meanwhile, is stored.
    service.hold = (call) => call.route === 'PUT /tasks/a' && (call.body as { x: number }).x === 100
    const first = page.store.updateTask('a', { x: 100, y: 100 })
    await settle()
    await page.store.updateTask('a', { x: 200 })
    await service.calls.held('PUT /tasks/a').release({ fail: new TypeError('Failed to fetch') })
    await first
    expect(notice(page)).toBe('无法保存到服务器：1 项更改没有保存（无法连接服务器）。')
    const sentBefore = service.calls.calls.length
    await page.saves.resendUnsaved()
    expect(writes(sentBefore)).toEqual(['PUT /tasks/a {"y":100}'])
    expect(service.tasks.get('a')).toMatchObject({ x: 200, y: 100 })
    expect(page.store.state.tasks[0]).toMatchObject({ x: 200, y: 100 })
    expect(notice(page)).toBe('')
  })

  it('stay on the board of their day when the day is loaded again, and on no other day', async () => {
    const page = await annsBoard()
    service.down = true
    await page.store.createTask('kept across days')
    await page.store.updateTask('a', { completed: true })
    service.down = false
    await page.history.loadTasksByDate('2026-12-01')
    expect(board(page)).toEqual([])
    await page.history.goToToday()
    expect(board(page)).toEqual(['a:call the bank:done', 'new:kept across days:open'])
    expect(notice(page)).toBe('无法保存到服务器：2 项更改没有保存（无法连接服务器）。')
  })

  it("are kept at log-out and say so, reach neither the local board nor the next user's, and go at the account's next log-in", async () => {
    const page = await annsBoard()
    service.down = true
    await page.store.createTask('never stored')
    await page.store.updateTask('a', { completed: true })
    service.down = false
    page.auth.logoutUser()
    expect(notice(page)).toBe('已退出登录：2 项没有保存到服务器的更改已留在本机，下次登录这个账户时发送。')
    expect(page.saves.unsavedNotice().resendable).toBe(false)
    const sentBefore = service.calls.calls.length
    await page.saves.resendUnsaved()
    await page.auth.loginUser('bob', 'pw')
    await settle()
    expect(notice(page)).toBe('')
    await page.saves.resendUnsaved()
    await page.history.loadTasksByDate('2026-12-01')
    await page.history.goToToday()
    expect(writes(sentBefore)).toEqual([])
    expect(board(page)).toEqual([])
    expect(notice(page)).toBe('')
    page.auth.logoutUser()
    page.saves.dismissKeptChanges()
    expect(notice(page)).toBe('')

    await page.auth.loginUser('ann', 'pw')
    await settle()
    expect(board(page)).toEqual(['a:call the bank:done', 'new:never stored:open'])
    expect([...service.tasks.values()].map((t) => `${t.content}:${t.completed}`)).toEqual([
      'call the bank:true',
      'never stored:false',
    ])
    expect(notice(page)).toBe('')
  })
})

describe('changes kept on this device', () => {
  it('outlive the page from the moment they are made: the next page of the account lays them over and sends them', async () => {
    const page = await annsBoard()
    service.down = true
    const made = await page.store.createTask('written offline', 120, 80)
    await page.store.updateTask('a', { completed: true })
    service.down = false
    // A call still out when the page goes: its answer never comes.
    service.hold = (call) => call.route === 'PUT /tasks/a'
    void page.store.updateTask('a', { content: 'call the bank today' })
    await settle()
    service.hold = null
    expect(service.tasks.get('a')!.content).toBe('call the bank')

    const next = await freshPage()
    await next.auth.checkAuth()
    expect(board(next)).toEqual(['a:call the bank today:done', 'new:written offline:open'])
    await settle()
    expect(service.tasks.get('a')).toMatchObject({ content: 'call the bank today', completed: true })
    expect(service.tasks.get(made.id)).toMatchObject({ content: 'written offline', x: 120, y: 80 })
    expect(notice(next)).toBe('')
    expect(localStorage.getItem('vorla-unsaved')).toBeNull()
  })

  it("are not taken up by another account's page", async () => {
    const page = await annsBoard()
    service.down = true
    await page.store.createTask('ann only')
    service.down = false
    localStorage.setItem('vorla-token', 'tok-bob')
    const next = await freshPage()
    const sentBefore = service.calls.calls.length
    await next.auth.checkAuth()
    await settle()
    expect(writes(sentBefore)).toEqual([])
    expect(board(next)).toEqual([])
    expect(notice(next)).toBe('')
    expect(localStorage.getItem('vorla-unsaved')).toContain('ann only')
  })

  it('lay over only what is still unsaved when the page is loaded again', async () => {
    const page = await annsBoard()
    service.hold = (call) => call.route === 'PUT /tasks/a' && (call.body as { x: number }).x === 100
    const first = page.store.updateTask('a', { x: 100, y: 100 })
    await settle()
    await page.store.updateTask('a', { x: 200 })
    service.down = true
    await service.calls.held('PUT /tasks/a').release({ fail: new TypeError('Failed to fetch') })
    await first
    service.down = false
    const next = await freshPage()
    await next.auth.checkAuth()
    expect(next.store.state.tasks[0]).toMatchObject({ x: 200, y: 100 })
  })
})

describe('a call sent again', () => {
  it.each([
    {
      label: 'a creation whose answer was lost counts as stored when the service has it',
      act: (page: Page) => page.store.createTask('stored, answer lost'),
      lost: 'POST /tasks',
      stored: (id: string) =>
        expect(service.tasks.get(id)).toMatchObject({ content: 'stored, answer lost', completed: true }),
    },
    {
      label: 'a deletion whose answer was lost counts as done when the task is gone',
      act: async (page: Page) => (await page.store.deleteTask('a'), page.store.state.tasks[0]),
      lost: 'DELETE /tasks/a',
      stored: () => expect([...service.tasks.keys()]).toEqual([]),
    },
  ])('$label', async ({ act, lost, stored }) => {
    const page = await annsBoard()
    service.loseAnswer = (call) => call.route === lost
    const made = await act(page)
    service.loseAnswer = null
    if (made) await page.store.updateTask(made.id, { completed: true })
    expect(notice(page)).toMatch(/^无法保存到服务器：\d 项更改没有保存（无法连接服务器）。$/)
    await page.saves.resendUnsaved()
    expect(notice(page)).toBe('')
    stored(made?.id ?? '')
  })

  it("refused for good is told apart, can be dropped, and holds none of its task's later changes back", async () => {
    const page = await annsBoard()
    service.refuse = (call) =>
      call.route === 'PUT /tasks/a' && 'content' in (call.body as object) ? '413 请求体过大' : null
    await page.store.updateTask('a', { content: 'x'.repeat(100) })
    await page.store.updateTask('a', { completed: true })
    expect(service.tasks.get('a')!.completed).toBe(true)
    expect(notice(page)).toBe('')
    expect(page.saves.refusedNotice()).toBe('服务器拒绝了 1 项更改（请求体过大），再发也不会保存。')
    const sentBefore = service.calls.calls.length
    await page.saves.resendUnsaved()
    expect(writes(sentBefore)).toEqual([])
    page.saves.dropRefusedChanges()
    expect(page.saves.refusedNotice()).toBe('')
    await page.store.loadServerData()
    expect(board(page)).toEqual(['a:call the bank:done'])
  })
})

describe('the copies', () => {
  it('of the local list at registration take the road that keeps and tells', async () => {
    localStorage.setItem(
      'vorla-data',
      JSON.stringify({
        tasks: ['one', 'two', 'three'].map((content, at) => ({
          id: `l${at}`,
          content,
          completed: at === 2,
          createdAt: 1,
          x: 0,
          y: 0,
        })),
      }),
    )
    const page = await freshPage()
    await page.auth.checkAuth()
    service.refuse = (call) =>
      call.route === 'POST /tasks' && (call.body as { id: string }).id === 'l1' ? '服务器内部错误' : null
    await page.auth.registerUser('ann', 'pw')
    expect(page.store.state.tasks.map((t) => t.content)).toEqual(expect.arrayContaining(['one', 'two', 'three']))
    expect(notice(page)).toBe('无法保存到服务器：1 项更改没有保存（服务器内部错误）。')
    service.refuse = null
    await page.saves.resendUnsaved()
    expect(notice(page)).toBe('')
    expect(service.tasks.get('l1')).toMatchObject({ content: 'two' })
    expect(service.tasks.get('l2')).toMatchObject({ content: 'three', completed: true })
  })

  it("of yesterday's tasks take the road that keeps and tells", async () => {
    const page = await annsBoard()
    service.tasks.set('b', serviceRecord('b', { content: 'second', priority: 2 }))
    vi.setSystemTime(new Date(2026, 11, 17, 9, 0))
    await page.history.goToToday()
    service.refuse = (call) => (call.route === 'POST /tasks' ? '服务器内部错误' : null)
    await page.history.offerYesterdayTasks()
    expect(page.history.yesterdayOffer.show).toBe(true)
    await page.history.confirmMigration()
    expect(notice(page)).toBe('无法保存到服务器：3 项更改没有保存（服务器内部错误）。')
    expect(page.store.state.tasks.map((t) => t.content)).toEqual(['call the bank', 'second'])
    service.refuse = null
    await page.saves.resendUnsaved()
    expect(notice(page)).toBe('')
    expect([...service.tasks.values()].filter((t) => t.priority === 2)).toHaveLength(2)
  })
})

describe('midnight with unsaved changes', () => {
  it("offers yesterday as the board left it, and no offer when all of it is on today's board", async () => {
    const page = await annsBoard()
    service.tasks.set('b', serviceRecord('b', { content: 'still open' }))
    await page.store.loadServerData()
    service.down = true
    await page.store.updateTask('a', { completed: true })
    const late = await page.store.createTask('written at 23:59')
    service.down = false
    vi.setSystemTime(new Date(2026, 11, 17, 0, 1))
    await page.history.goToToday()
    await page.history.offerYesterdayTasks()
    expect(page.history.yesterdayOffer.tasks.map((t) => t.content)).toEqual(['still open', 'written at 23:59'])

    page.history.closeMigration()
    page.store.state.tasks = [late, page.history.yesterdayOffer.tasks[0]].map((task) => ({
      ...task,
      id: page.history.copyIdFor(task.id, '2026-12-17'),
    }))
    await page.history.offerYesterdayTasks()
    expect(page.history.yesterdayOffer.show).toBe(false)
  })

  it('files a creation sent again after midnight under the day it was made on', async () => {
    const page = await annsBoard()
    service.down = true
    const late = await page.store.createTask('written at 23:59', 5, 6)
    vi.setSystemTime(new Date(2026, 11, 17, 0, 1))
    const made = await page.store.createTask('written at 00:01', 7, 8)
    service.down = false
    const sentBefore = service.calls.calls.length
    await page.saves.resendUnsaved()
    expect(writes(sentBefore)).toEqual([
      `POST /tasks {"id":"${late.id}","content":"written at 23:59","x":5,"y":6,"day":"2026-12-16"}`,
      `POST /tasks {"id":"${made.id}","content":"written at 00:01","x":7,"y":8}`,
    ])
  })
})

describe('the session check at start-up', () => {
  it.each([
    { label: 'a failing service', me: { status: 500, body: { error: '服务器内部错误' } }, reason: '服务器内部错误' },
    { label: 'a busy service', me: { status: 503, body: { error: '服务繁忙' } }, reason: '服务繁忙' },
    { label: 'no connection', me: { fail: new TypeError('Failed to fetch') }, reason: '无法连接服务器' },
  ])('keeps the token on $label and shows the local board for this run', async ({ me, reason }) => {
    localStorage.setItem('vorla-token', 'tok-ann')
    localStorage.setItem(
      'vorla-data',
      JSON.stringify({ tasks: [{ id: 'l', content: 'local', completed: false, x: 0, y: 0 }] }),
    )
    service.me = me as FakeAnswer
    const page = await freshPage()
    await page.auth.checkAuth()
    expect(localStorage.getItem('vorla-token')).toBe('tok-ann')
    expect(page.store.state.authState.isLoggedIn).toBe(false)
    expect(page.store.state.tasks.map((t) => t.content)).toEqual(['local'])
    expect(page.auth.accountReach.message).toBe(`无法连接账户，本次显示本机的任务（${reason}）。`)
  })

  it('drops the token that the service refuses', async () => {
    localStorage.setItem('vorla-token', 'tok-ann')
    service.me = { status: 401, body: { error: '登录已失效，请重新登录' } }
    const page = await freshPage()
    await page.auth.checkAuth()
    expect(localStorage.getItem('vorla-token')).toBeNull()
    expect(page.auth.accountReach.message).toBe('')
  })
})

describe('the notice on the board', () => {
  let wrapper: VueWrapper | undefined

  afterEach(() => {
    wrapper?.unmount()
    wrapper = undefined
    delete document.documentElement.dataset.boardReady
  })

  it('offers to send the changes again, and goes once they are stored', async () => {
    localStorage.setItem('vorla-token', 'tok-ann')
    const page = await freshPage()
    const { default: App } = await import('../../src/App.vue')
    wrapper = mount(App, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.findAll('.task-card')).toHaveLength(1)
    service.down = true
    await page.store.updateTask('a', { completed: true })
    await page.store.deleteTask('a')
    await flushPromises()
    const bars = () => wrapper!.findAll('.error-bar')
    expect(bars().map((bar) => bar.text())).toEqual(['无法保存到服务器：2 项更改没有保存（无法连接服务器）。重新发送'])
    expect(bars()[0].find('.dismiss').exists()).toBe(false)

    // Sent again while the service is still away: the notice stays, the changes too.
    await bars()[0].find('.remedy').trigger('click')
    await flushPromises()
    expect(bars().map((bar) => bar.text())).toEqual(['无法保存到服务器：2 项更改没有保存（无法连接服务器）。重新发送'])
    service.down = false
    await bars()[0].find('.remedy').trigger('click')
    await flushPromises()
    await settle()
    expect(bars()).toHaveLength(0)
    expect(service.tasks.size).toBe(0)
  })
})
