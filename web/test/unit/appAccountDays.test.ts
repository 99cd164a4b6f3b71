// The root view across account changes and days: a board left open past
// midnight, log-out from a past day, the panels an account leaves behind, a
// log-in whose day cannot be loaded, and a copy overtaken by a change of user.
// The real session check and store run on the held task service.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import App from '../../src/App.vue'
import { yesterdayOffer } from '../../src/stores/history'
import { state } from '../../src/stores/taskStore'
import type { FakeAnswer } from './fakeFetch'
import { installHeldTaskService, type ServiceCall } from './heldTaskService'
import { installMemoryStorage, type MemoryStorage } from './memoryStorage'
import { resetBoard, serviceBase as base, startDatedTest } from './boardFixture'
import { tearDown } from './lifecycle'
import { serviceRecord as record } from './taskRecords'

vi.mock('../../src/host', () => ({ invokeCommand: vi.fn(async () => null), readClipboardText: vi.fn(async () => '') }))

const ann = { id: 7, username: 'ann', aiModel: 'deepseek' }
const bob = { id: 8, username: 'bob', aiModel: 'gemini' }

/** Each day's list is "<day>" for ann and "bob <day>" for bob; `routes` overrides. */
function serve(routes: Record<string, FakeAnswer> = {}, hold: (call: ServiceCall) => boolean = () => false) {
  return installHeldTaskService({
    base,
    hold,
    answer: (call) => {
      if (routes[call.route]) return routes[call.route]
      if (call.route === 'GET /auth/me') return { body: { user: ann, settings: {} } }
      if (call.route === 'POST /auth/login') {
        const name = (call.body as { username: string }).username
        return { body: name === 'bob' ? { user: bob, token: 'tok-bob' } : { user: ann, token: 'tok-ann' } }
      }
      if (call.route.startsWith('GET /tasks/date/')) {
        const day = call.route.slice('GET /tasks/date/'.length)
        const owner = call.request.headers.Authorization === 'Bearer tok-bob' ? 'bob ' : ''
        return { body: [record(`${owner}${day}`)] }
      }
      return undefined
    },
  })
}

let wrapper: VueWrapper<InstanceType<typeof App>>
let storage: MemoryStorage

async function start(loggedIn: boolean) {
  if (loggedIn) storage.setItem('vorla-token', 'tok-ann')
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
}

const cards = () => wrapper.findAll('.task-card .task-content').map((c) => c.text())
const dayLoads = (service: ReturnType<typeof serve>) => service.routes().filter((r) => r.startsWith('GET /tasks/date/'))

async function submitLogin(name: string) {
  await wrapper.find('.avatar-btn').trigger('click')
  const inputs = wrapper.findAll('.modal input')
  await inputs[0].setValue(name)
  await inputs[1].setValue('pw')
  await wrapper.find('.modal form').trigger('submit')
  await flushPromises()
}

async function logOut() {
  await wrapper.find('.avatar-btn').trigger('click')
  ;(document.querySelector('.dropdown-menu-teleport .logout') as HTMLElement).click()
  await flushPromises()
}

async function canCreate() {
  wrapper
    .find('.canvas')
    .element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: 300, clientY: 300 }))
  await flushPromises()
  const open = wrapper.find('.task-input-overlay').exists()
  if (open) await wrapper.find('.task-input-overlay').trigger('click')
  return open
}

beforeEach(() => {
  storage = installMemoryStorage()
  startDatedTest(new Date(2026, 11, 16, 23, 58))
  resetBoard()
})

afterEach(() => tearDown(wrapper))

describe('a board left open past midnight', () => {
  const triggers = [
    { label: 'the window is focused', fire: () => window.dispatchEvent(new Event('focus')) },
    { label: 'the window is shown', fire: () => document.dispatchEvent(new Event('visibilitychange')) },
  ]

  it.each(triggers)('goes to the new today when $label, and offers the day before it', async ({ fire }) => {
    const service = serve()
    await start(true)
    expect(cards()).toEqual(['task 2026-12-16'])
    yesterdayOffer.show = false
    vi.setSystemTime(new Date(2026, 11, 17, 0, 5))
    fire()
    await flushPromises()
    expect(state.selectedDate).toBe('2026-12-17')
    expect(cards()).toEqual(['task 2026-12-17'])
    expect(wrapper.find('.date-display .today-btn.active').exists()).toBe(true)
    // The offer lists the day before the new today: the day the board showed.
    expect(yesterdayOffer.show).toBe(true)
    expect(yesterdayOffer.tasks.map((t) => t.id)).toEqual(['2026-12-16'])
    expect(await canCreate()).toBe(true)
    expect(dayLoads(service)).toEqual([
      'GET /tasks/date/2026-12-16',
      'GET /tasks/date/2026-12-15',
      'GET /tasks/date/2026-12-17',
      'GET /tasks/date/2026-12-16',
    ])
  })

  it("makes no new offer while yesterday's copy is still running", async () => {
    const service = serve({}, (call) => call.route === 'POST /tasks')
    await start(true)
    await wrapper.find('.migration-btn.confirm').trigger('click')
    vi.setSystemTime(new Date(2026, 11, 17, 0, 5))
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(state.selectedDate).toBe('2026-12-17')
    expect(yesterdayOffer.tasks.map((t) => t.id)).toEqual(['2026-12-15'])
    await service.held('POST /tasks').release()
    await flushPromises()
    expect(yesterdayOffer.show).toBe(false)
  })

  it('logs in to the new today, not to the day the board was opened on', async () => {
    const service = serve()
    await start(false)
    vi.setSystemTime(new Date(2026, 11, 17, 0, 5))
    await submitLogin('ann')
    expect(dayLoads(service)).toEqual(['GET /tasks/date/2026-12-17', 'GET /tasks/date/2026-12-16'])
    expect(cards()).toEqual(['task 2026-12-17'])
    expect(yesterdayOffer.tasks.map((t) => t.id)).toEqual(['2026-12-16'])
  })

  it('stays on a past day the user chose, and makes no offer', async () => {
    const service = serve()
    await start(true)
    yesterdayOffer.show = false
    await wrapper.vm.$nextTick()
    const { loadTasksByDate } = await import('../../src/stores/history')
    await loadTasksByDate('2026-12-10')
    const before = service.routes().length
    vi.setSystemTime(new Date(2026, 11, 17, 0, 5))
    window.dispatchEvent(new Event('focus'))
    await flushPromises()
    expect(state.selectedDate).toBe('2026-12-10')
    expect(service.routes().length).toBe(before)
    expect(yesterdayOffer.show).toBe(false)
  })
})

describe('log-out', () => {
  it('from a past day brings back the today view, where tasks can be created', async () => {
    serve()
    await start(true)
    yesterdayOffer.show = false
    const { loadTasksByDate } = await import('../../src/stores/history')
    await loadTasksByDate('2026-12-10')
    await flushPromises()
    expect(await canCreate()).toBe(false)
    await logOut()
    expect(state.selectedDate).toBe('2026-12-16')
    expect(wrapper.find('.canvas').classes()).not.toContain('history-view')
    expect(await canCreate()).toBe(true)
  })

  it("closes the panels that hold the account's things", async () => {
    serve()
    await start(true)
    wrapper.vm.showChat = true
    wrapper.vm.showProfile = true
    await flushPromises()
    expect(wrapper.find('.chat-panel').exists()).toBe(true)
    await logOut()
    expect(wrapper.find('.chat-panel').exists()).toBe(false)
    expect(wrapper.vm.showChat).toBe(false)
    expect(wrapper.vm.showProfile).toBe(false)
    expect(yesterdayOffer.show).toBe(false)
  })
})

describe('a log-in whose day cannot be loaded', () => {
  it('shows an empty board and the error, not the local list', async () => {
    storage.setItem(
      'vorla-data',
      JSON.stringify({ tasks: [{ id: 'l1', content: 'local', completed: false, createdAt: 1, x: 1, y: 1 }] }),
    )
    serve({ 'GET /tasks/date/2026-12-16': { status: 500, body: { error: '服务器错误' } } })
    await start(false)
    expect(cards()).toEqual(['local'])
    await submitLogin('ann')
    expect(state.authState.isLoggedIn).toBe(true)
    expect(cards()).toEqual([])
    expect(wrapper.find('.error-bar').text()).toContain('加载任务失败：服务器错误')
  })
})

describe("yesterday's copy overtaken by a change of user", () => {
  it("leaves the next user's offer open", async () => {
    const service = serve({}, (call) => call.route === 'POST /tasks')
    await start(true)
    expect(yesterdayOffer.show).toBe(true)
    await wrapper.find('.migration-btn.confirm').trigger('click')
    await flushPromises()
    // Closed during the copy, which goes on; then another user comes.
    await wrapper.find('.migration-btn.skip').trigger('click')
    await logOut()
    await submitLogin('bob')
    expect(yesterdayOffer.tasks.map((t) => t.id)).toEqual(['bob 2026-12-15'])
    expect(yesterdayOffer.show).toBe(true)
    await service.held('POST /tasks').release()
    await flushPromises()
    expect(yesterdayOffer.show).toBe(true)
    expect(yesterdayOffer.isMigrating).toBe(false)
    expect(cards()).toEqual(['task bob 2026-12-16'])
    expect(service.pending()).toEqual([])
  })
})
