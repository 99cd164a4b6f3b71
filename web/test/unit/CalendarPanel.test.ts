import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import CalendarPanel from '../../src/components/CalendarPanel.vue'
import { state } from '../../src/stores/taskStore'
import { deferred, installFakeFetch, type FakeAnswer, type SentRequest } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'
import { serviceBase as base, startDatedTest } from './boardFixture'
import { tearDown } from './lifecycle'
import { clickOn, dragOut } from './pointer'

function record(overrides: Record<string, unknown> = {}) {
  return {
    id: 'r1',
    content: 'write report',
    completed: false,
    x: 1,
    y: 2,
    priority: null,
    created_at: '2026-12-15T08:00:00.000Z',
    ...overrides,
  }
}

let wrapper: VueWrapper<InstanceType<typeof CalendarPanel>>
let consoleError: ReturnType<typeof vi.spyOn>

/** Answers the calendar with `entries` and each day from `days` (empty when absent). */
function serve(entries: unknown, days: Record<string, FakeAnswer | Promise<FakeAnswer>> = {}) {
  return installFakeFetch((request: SentRequest) => {
    const path = request.url.slice(base.length)
    if (path === '/tasks/calendar') return { body: entries }
    return days[path.slice('/tasks/date/'.length)] ?? { body: [] }
  })
}

async function open(visible = true) {
  wrapper = mount(CalendarPanel, { props: { visible }, attachTo: document.body })
  await flushPromises()
}

/** Clicks the first cell showing `day` and lets its fetch settle. */
async function clickDay(day: string) {
  await wrapper
    .findAll('.day-cell')
    .find((c) => c.text() === day)!
    .trigger('click')
  await flushPromises()
}

const cellsOf = (cls: string) => wrapper.findAll(`.day-cell.${cls} .day-number`).map((c) => c.text())

beforeEach(() => {
  installMemoryStorage()
  consoleError = startDatedTest()
})

afterEach(() => tearDown(wrapper))

describe('calendar panel', () => {
  it('draws nothing while hidden and fetches only when it opens', async () => {
    const { requests } = serve([])
    await open(false)
    expect(wrapper.find('.calendar-overlay').exists()).toBe(false)
    expect(requests).toHaveLength(0)
    await wrapper.setProps({ visible: true })
    await flushPromises()
    expect(wrapper.find('.month-name').text()).toBe('2026年12月')
    expect(requests.map((r) => r.url)).toEqual([`${base}/tasks/calendar`])
  })

  it('shows the month with dots on the days that have entries, today marked', async () => {
    serve([
      { date: '2026-11-30', count: 3 },
      { date: '2026-12-01', count: 1 },
      { date: '2026-12-16', count: 0 },
    ])
    await open()
    expect(wrapper.findAll('.weekday').map((w) => w.text())).toEqual(['日', '一', '二', '三', '四', '五', '六'])
    expect(wrapper.findAll('.day-cell')).toHaveLength(42)
    expect(cellsOf('other-month')).toEqual(['29', '30', ...Array.from({ length: 9 }, (_, i) => String(i + 1))])
    expect(cellsOf('has-task')).toEqual(['30', '1', '16'])
    expect(wrapper.findAll('.task-dot')).toHaveLength(3)
    expect(cellsOf('today')).toEqual(['16'])
  })

  it('month navigation rolls over the year and fetches nothing', async () => {
    const { requests } = serve([])
    await open()
    const [prev, next] = wrapper.findAll('.nav-btn')
    await next.trigger('click')
    expect(wrapper.find('.month-name').text()).toBe('2027年1月')
    await prev.trigger('click')
    await prev.trigger('click')
    expect(wrapper.find('.month-name').text()).toBe('2026年11月')
    expect(requests).toHaveLength(1)
  })

  it("a click on a day lists that day's tasks with status and priority", async () => {
    const day = deferred()
    serve([], { '2026-11-30': day.promise })
    await open()
    // The greyed 30 November of the December grid.
    await wrapper.findAll('.day-cell')[1].trigger('click')
    expect(wrapper.find('.task-list-header').text()).toContain('2026-11-30 的任务')
    expect(wrapper.find('.loading').text()).toBe('加载中...')
    day.resolve({
      body: [
        record({ id: 'a', content: 'done one', completed: true, priority: 2 }),
        record({ id: 'b', content: 'open one' }),
      ],
    })
    await flushPromises()
    const items = wrapper.findAll('.task-item')
    expect(
      items.map((i) => [i.classes('completed'), i.find('.task-status').text(), i.find('.task-content').text()]),
    ).toEqual([
      [true, '✓', 'done one'],
      [false, '○', 'open one'],
    ])
    expect(items[0].find('.task-priority').classes()).toContain('p2')
    expect(items[0].find('.task-priority').text()).toBe('P2')
    expect(items[1].find('.task-priority').exists()).toBe(false)
    expect(wrapper.findAll('.day-cell.selected .day-number').map((c) => c.text())).toEqual(['30'])
    expect(wrapper.find('.month-name').text()).toBe('2026年12月')
  })

  it('a failed day shows the empty text and logs its own line; a failed calendar keeps the old marks', async () => {
    let calendarFails = false
    installFakeFetch((request) => {
      if (request.url.endsWith('/tasks/calendar')) {
        return calendarFails ? { fail: new TypeError('offline') } : { body: [{ date: '2026-12-03', count: 1 }] }
      }
      return { status: 500, body: { error: 'boom' } }
    })
    await open()
    await wrapper.findAll('.day-cell')[5].trigger('click')
    await flushPromises()
    expect(wrapper.find('.empty').text()).toBe('该日暂无任务')
    expect(consoleError).toHaveBeenCalledWith('获取任务失败:', expect.any(Error))

    calendarFails = true
    await wrapper.setProps({ visible: false })
    await wrapper.setProps({ visible: true })
    await flushPromises()
    expect(consoleError).toHaveBeenCalledWith('获取日历数据失败:', expect.any(TypeError))
    expect(cellsOf('has-task')).toEqual(['3'])
    // Reopening starts on the grid, without the day list.
    expect(wrapper.find('.task-list-panel').exists()).toBe(false)
  })

  it('when answers cross, the list shows the day named in its header', async () => {
    const first = deferred()
    const second = deferred()
    serve([], { '2026-12-01': first.promise, '2026-12-02': second.promise })
    await open()
    const cells = wrapper.findAll('.day-cell')
    await cells[2].trigger('click')
    await cells[3].trigger('click')
    second.resolve({ body: [record({ content: 'second day' })] })
    await flushPromises()
    first.resolve({ body: [record({ content: 'first day' })] })
    await flushPromises()
    expect(wrapper.find('.task-list-header').text()).toContain('2026-12-02')
    expect(wrapper.findAll('.task-content').map((c) => c.text())).toEqual(['second day'])
  })

  it('emits select-date for the open day, close for a backdrop click only', async () => {
    serve([])
    await open()
    await wrapper.find('.calendar-panel').trigger('click')
    dragOut(wrapper.find('.calendar-panel').element, wrapper.find('.calendar-overlay').element)
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.findAll('.day-cell')[20].trigger('click')
    await flushPromises()
    await wrapper.find('.goto-date-btn').trigger('click')
    expect(wrapper.emitted('select-date')).toEqual([['2026-12-19']])
    await wrapper.find('.close-btn').trigger('click')
    expect(wrapper.find('.task-list-panel').exists()).toBe(false)
    clickOn(wrapper.find('.calendar-overlay').element)
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})

describe('answers the panel cannot use', () => {
  // A call that answers with something other than a list has failed.
  it.each([
    { label: 'null', body: null },
    { label: 'an object', body: {} },
    { label: 'a text', body: '"none"' },
  ])('a calendar of $label keeps the grid usable and logs its line', async ({ body }) => {
    serve(body, { '2026-12-03': { body: [record({ content: 'still listed' })] } })
    await open()
    expect(consoleError).toHaveBeenCalledWith('获取日历数据失败:', expect.any(TypeError))
    expect(wrapper.findAll('.day-cell')).toHaveLength(42)
    expect(wrapper.findAll('.task-dot')).toHaveLength(0)
    await clickDay('3')
    expect(wrapper.find('.task-item .task-content').text()).toBe('still listed')
  })

  it.each([
    { label: 'null', body: null },
    { label: 'an object', body: {} },
  ])('a day list of $label shows the empty day and logs its line', async ({ body }) => {
    serve([], { '2026-12-03': { body } })
    await open()
    await clickDay('3')
    expect(consoleError).toHaveBeenCalledWith('获取任务失败:', expect.any(TypeError))
    expect(wrapper.find('.empty').text()).toBe('该日暂无任务')
    // The grid still answers clicks.
    await clickDay('4')
    expect(wrapper.find('.task-list-header span').text()).toBe('2026-12-04 的任务')
  })
})

describe('list answers holding entries that are not records', () => {
  const junk = [null, 5, 'text', ['a list']]

  it('the calendar and the day list leave them out, log their lines and show the rest', async () => {
    serve([...junk, { date: '2026-12-03', count: 1 }], {
      '2026-12-03': { body: [...junk, record({ content: 'still listed' })] },
    })
    await open()
    expect(consoleError).toHaveBeenCalledWith('获取日历数据失败:', expect.any(TypeError))
    expect(cellsOf('has-task')).toEqual(['3'])
    await clickDay('3')
    expect(consoleError).toHaveBeenCalledWith('获取任务失败:', expect.any(TypeError))
    expect(wrapper.findAll('.task-item .task-content').map((c) => c.text())).toEqual(['still listed'])
    // The grid still answers clicks.
    await clickDay('4')
    expect(wrapper.find('.task-list-header span').text()).toBe('2026-12-04 的任务')
  })
})

describe('a change of user', () => {
  function logInAs(id: number) {
    state.authState = { user: { id, username: `user${id}` }, token: 'tok', isLoggedIn: true }
  }

  afterEach(() => {
    state.authState = { user: null, token: null, isLoggedIn: false }
  })

  it("clears the last user's marks and day list: the next user's failed call shows none of them", async () => {
    logInAs(1)
    const calendar = { answer: { body: [{ date: '2026-12-03', count: 1 }] } as FakeAnswer }
    installFakeFetch((request) => (request.url.endsWith('/tasks/calendar') ? calendar.answer : { body: [record()] }))
    await open()
    await clickDay('3')
    expect(wrapper.findAll('.task-dot')).toHaveLength(1)
    state.authState = { user: null, token: null, isLoggedIn: false }
    await flushPromises()
    logInAs(2)
    calendar.answer = { status: 500, body: { error: 'down' } }
    await wrapper.setProps({ visible: false })
    await wrapper.setProps({ visible: true })
    await flushPromises()
    expect(wrapper.findAll('.task-dot')).toHaveLength(0)
    expect(wrapper.find('.task-list-panel').exists()).toBe(false)
  })

  it('drops the marks of a calendar call that settles after the user changed', async () => {
    logInAs(1)
    const late = deferred()
    installFakeFetch(() => late.promise)
    await open()
    state.authState = { user: null, token: null, isLoggedIn: false }
    logInAs(2)
    late.resolve({ body: [{ date: '2026-12-03', count: 1 }] })
    await flushPromises()
    expect(wrapper.findAll('.task-dot')).toHaveLength(0)
  })
})
