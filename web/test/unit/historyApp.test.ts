// The board with an account: the date controls, the calendar's way into a
// past day (where nothing is created), the yesterday offer and the Escape
// order of the calendar and the chat.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import App from '../../src/App.vue'
import { readClipboardText } from '../../src/host'
import { state } from '../../src/stores/taskStore'
import { deferred, installFakeFetch, type FakeAnswer, type SentRequest } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'
import { resetBoard, serviceBase as base, startDatedTest } from './boardFixture'
import { tearDown } from './lifecycle'
import { serviceRecord as record } from './taskRecords'

vi.mock('../../src/host', () => ({
  invokeCommand: vi.fn(async () => null),
  readClipboardText: vi.fn(async () => 'pasted'),
}))
vi.mock('../../src/stores/authStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../src/stores/authStore')>()),
  // Stands in for the account's session check: a valid stored session.
  checkAuth: vi.fn(async () => {
    const { state } = await import('../../src/stores/taskStore')
    if (!localStorage.getItem('vorla-token')) return
    state.authState = { user: { id: 1, username: 'ann' }, token: 'tok', isLoggedIn: true }
    state.isLocalMode = false
  }),
}))

const today = '2026-12-16'

let wrapper: VueWrapper<InstanceType<typeof App>>
let days: Record<string, FakeAnswer | Promise<FakeAnswer>>

function route(request: SentRequest): FakeAnswer | Promise<FakeAnswer> {
  const path = request.url.slice(base.length)
  if (path === '/tasks/calendar') return { body: [{ date: '2026-12-10', count: 1 }] }
  if (path.startsWith('/tasks/date/')) return days[path.slice(12)] ?? { body: [] }
  return { status: 201, body: {} }
}

async function start(loggedIn = true) {
  if (loggedIn) localStorage.setItem('vorla-token', 'tok')
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
}

function key(name: string) {
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }))
  return flushPromises()
}

beforeEach(() => {
  installMemoryStorage()
  startDatedTest()
  resetBoard()
  days = {}
  installFakeFetch(route)
})

afterEach(() => tearDown(wrapper))

describe('date controls', () => {
  it('are absent in local mode', async () => {
    await start(false)
    expect(wrapper.find('.date-display').exists()).toBe(false)
    expect(wrapper.find('.tool-btn[title="日历"]').exists()).toBe(false)
    expect(wrapper.find('.tool-btn[title="岚舟AI"]').exists()).toBe(false)
  })

  it('on today show only the active today button, which opens the calendar', async () => {
    await start()
    const group = wrapper.find('.date-display')
    expect(group.findAll('button').map((b) => [b.text(), b.classes('active'), b.attributes('title')])).toEqual([
      ['今天', true, '点击查看日历'],
    ])
    await group.find('.today-btn').trigger('click')
    expect(wrapper.find('.calendar-overlay').exists()).toBe(true)
    expect(wrapper.find('.tool-btn[title="日历"]').classes()).toContain('active')
  })
})

describe('a past day from the calendar', () => {
  it('loads before the panel closes, then is a history view without creation', async () => {
    const past = deferred()
    days['2026-12-10'] = { body: [record('p1')] }
    await start()
    await wrapper.find('.tool-btn[title="日历"]').trigger('click')
    await flushPromises()
    expect(wrapper.findAll('.day-cell.has-task .day-number').map((c) => c.text())).toEqual(['10'])
    await wrapper.find('.day-cell.has-task').trigger('click')
    await flushPromises()
    expect(wrapper.find('.task-content').text()).toBe('task p1')

    days['2026-12-10'] = past.promise
    await wrapper.find('.goto-date-btn').trigger('click')
    expect(state.selectedDate).toBe('2026-12-10')
    expect(wrapper.find('.calendar-overlay').exists()).toBe(true)
    past.resolve({ body: [record('p1')] })
    await flushPromises()
    expect(wrapper.find('.calendar-overlay').exists()).toBe(false)
    expect(wrapper.findAll('.task-card')).toHaveLength(1)

    const canvas = wrapper.find('.canvas')
    expect(canvas.classes()).toContain('history-view')
    expect(wrapper.find('.current-date.not-today').text()).toBe('12月10日 周四')
    canvas.element.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, clientX: 300, clientY: 300 }))
    await flushPromises()
    expect(wrapper.find('.task-input-overlay').exists()).toBe(false)
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    canvas.element.dispatchEvent(menu)
    await flushPromises()
    expect(menu.defaultPrevented).toBe(true)
    expect(readClipboardText).not.toHaveBeenCalled()
    expect(state.tasks.map((t) => t.id)).toEqual(['p1'])

    days[today] = { body: [record('t1')] }
    await wrapper.find('.today-btn[title="回到今天"]').trigger('click')
    await flushPromises()
    expect(state.selectedDate).toBe(today)
    expect(wrapper.find('.canvas').classes()).not.toContain('history-view')
    expect(state.tasks.map((t) => t.id)).toEqual(['t1'])
  })
})

describe('start-up with a session', () => {
  it("offers yesterday's open tasks and copies them to today", async () => {
    days['2026-12-15'] = { body: [record('y1', { priority: 4 }), record('y2', { completed: true })] }
    await start()
    expect(wrapper.find('.migration-overlay').exists()).toBe(true)
    expect(wrapper.findAll('.migration-task-item .task-text').map((t) => t.text())).toEqual(['task y1'])
    days[today] = { body: [record('copy')] }
    await wrapper.find('.migration-btn.confirm').trigger('click')
    await flushPromises()
    expect(wrapper.find('.migration-overlay').exists()).toBe(false)
    expect(state.tasks.map((t) => t.id)).toEqual(['copy'])
  })
})

describe('Escape', () => {
  it('closes the calendar before the chat, then hides the window', async () => {
    const { invokeCommand } = await import('../../src/host')
    await start()
    await wrapper.find('.tool-btn[title="岚舟AI"]').trigger('click')
    wrapper.vm.showCalendar = true
    await flushPromises()
    await key('Escape')
    expect([wrapper.vm.showCalendar, wrapper.vm.showChat]).toEqual([false, true])
    await key('Escape')
    expect(wrapper.find('.chat-overlay').exists()).toBe(false)
    expect(vi.mocked(invokeCommand).mock.calls.map((c) => c[0])).not.toContain('hide_window')
    await key('Escape')
    expect(vi.mocked(invokeCommand).mock.calls.map((c) => c[0])).toContain('hide_window')
  })
})
