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
    /** The answer of a service that is full, for every write. */
    busy: null as null | FakeAnswer,
  }
  const answer = (call: ServiceCall): FakeAnswer => {
    const { route } = call
    const body = call.body as Record<string, unknown>
    if (route === 'POST /auth/login') {
      const name = body.username as string
      return { body: { user: name === 'bob' ? bob : ann, token: `tok-${name}` } }
    }
    if (route === 'GET /auth/me') return { body: { user: ann, settings: {} } }
    if (service.down) return { fail: new TypeError('Failed to fetch') }
    if (service.busy && !route.startsWith('GET ')) return service.busy
    const refusal = service.refuse?.(call)
    if (refusal) return { status: 500, body: { error: refusal } }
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

  it("are lost at log-out, say so, and reach neither the local board nor the next user's", async () => {
    const page = await annsBoard()
    service.down = true
    await page.store.createTask('never stored')
    await page.store.updateTask('a', { completed: true })
    service.down = false
    page.auth.logoutUser()
    expect(notice(page)).toBe('已退出登录：2 项没有保存到服务器的更改已丢失。')
    expect(page.saves.unsavedNotice().resendable).toBe(false)
    const sentBefore = service.calls.calls.length
    await page.saves.resendUnsaved()
    await page.auth.loginUser('bob', 'pw')
    await page.saves.resendUnsaved()
    await page.store.updateTask('a', { content: "bob's own a" })
    await page.history.loadTasksByDate('2026-12-01')
    await page.history.goToToday()
    expect(writes(sentBefore)).toEqual([`PUT /tasks/a {"content":"bob's own a"}`])
    expect(board(page)).toEqual([])
    expect(notice(page)).toBe('已退出登录：2 项没有保存到服务器的更改已丢失。')
    page.saves.dismissLostChanges()
    expect(notice(page)).toBe('')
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
