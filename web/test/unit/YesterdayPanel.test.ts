import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import YesterdayPanel from '../../src/components/YesterdayPanel.vue'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { yesterdayOffer } from '../../src/stores/history'
import { state } from '../../src/stores/taskStore'
import type { Task } from '../../src/model'
import { deferred, installFakeFetch } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'
import { clickOn, dragOut } from './pointer'

const base = 'https://tasks.example/api'

function task(id: string, overrides: Partial<Task> = {}): Task {
  return { id, content: `task ${id}`, completed: false, createdAt: 1, x: 1, y: 2, ...overrides }
}

let wrapper: VueWrapper

function offer(tasks: Task[], copied: string[] = []) {
  const selectedIds = new Set(tasks.map((t) => t.id).filter((id) => !copied.includes(id)))
  Object.assign(yesterdayOffer, { show: true, tasks, selectedIds, copiedIds: new Set(copied), isMigrating: false })
  wrapper = mount(YesterdayPanel, { attachTo: document.body })
}

const text = (selector: string) => wrapper.find(selector).text()
const confirm = () => wrapper.find('.migration-btn.confirm')

beforeEach(() => {
  installMemoryStorage()
  localStorage.setItem('vorla-token', 'tok')
  applyRuntimeSettings({ taskServiceBaseUrl: base })
  state.authState = { user: { id: 1, username: 'ann' }, token: 'tok', isLoggedIn: true }
  state.isLocalMode = false
  state.selectedDate = '1999-01-01'
})

afterEach(() => {
  wrapper?.unmount()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('yesterday panel', () => {
  it('opens with every task chosen and follows the choice', async () => {
    offer(['a', 'b', 'c', 'd', 'e'].map((id) => task(id)))
    expect(text('.selected-count')).toBe('已选 5/5')
    expect(text('.select-all-btn')).toBe('取消全选')
    expect(confirm().text()).toBe('复制到今天 (5)')
    await wrapper.find('.select-all-btn').trigger('click')
    expect(text('.selected-count')).toBe('已选 0/5')
    expect(text('.select-all-btn')).toBe('全选')
    expect(confirm().attributes('disabled')).toBeDefined()
    await wrapper.findAll('.migration-task-item')[1].trigger('click')
    expect(text('.selected-count')).toBe('已选 1/5')
    expect(wrapper.findAll('.migration-task-item.selected')).toHaveLength(1)
    expect(text('.select-all-btn')).toBe('全选')
    await wrapper.find('.select-all-btn').trigger('click')
    expect(text('.selected-count')).toBe('已选 5/5')
  })

  it('marks a task copied to today already, which neither a click nor select-all chooses', async () => {
    offer([task('a'), task('b'), task('c')], ['b'])
    const rows = wrapper.findAll('.migration-task-item')
    expect(rows.map((row) => row.classes().includes('copied'))).toEqual([false, true, false])
    expect(rows[1].find('.task-copied-tag').text()).toBe('已复制')
    expect(wrapper.findAll('.task-copied-tag')).toHaveLength(1)
    expect(text('.selected-count')).toBe('已选 2/3')
    expect(text('.select-all-btn')).toBe('取消全选')
    await rows[1].trigger('click')
    expect(rows[1].classes()).not.toContain('selected')
    await wrapper.find('.select-all-btn').trigger('click')
    expect(text('.selected-count')).toBe('已选 0/3')
    await wrapper.find('.select-all-btn').trigger('click')
    expect([...yesterdayOffer.selectedIds]).toEqual(['a', 'c'])
    expect(confirm().text()).toBe('复制到今天 (2)')
  })

  it('with every task copied already, nothing is chosen and nothing can be', async () => {
    offer([task('a'), task('b')], ['a', 'b'])
    expect(text('.selected-count')).toBe('已选 0/2')
    expect(text('.select-all-btn')).toBe('全选')
    await wrapper.find('.select-all-btn').trigger('click')
    expect(text('.selected-count')).toBe('已选 0/2')
    expect(confirm().attributes('disabled')).toBeDefined()
  })

  it('shows the priority tag only for tasks that have one', () => {
    offer([task('a', { priority: 3 }), task('b')])
    const tags = wrapper.findAll('.task-priority-tag')
    expect(tags).toHaveLength(1)
    expect(tags[0].classes()).toContain('p3')
    expect(tags[0].text()).toBe('P3')
  })

  it('copies the chosen tasks in list order, busy meanwhile, then closes', async () => {
    const first = deferred()
    const { requests } = installFakeFetch(() => (requests.length === 1 ? first.promise : { status: 201, body: {} }))
    offer([task('a'), task('b'), task('c')])
    await wrapper.findAll('.migration-task-item')[1].trigger('click')
    await confirm().trigger('click')
    expect(confirm().text()).toBe('迁移中...')
    expect(confirm().attributes('disabled')).toBeDefined()
    // Changing the choice now changes nothing that is copied.
    await wrapper.findAll('.migration-task-item')[1].trigger('click')
    first.resolve({ status: 201, body: {} })
    await flushPromises()
    expect(requests.map((r) => JSON.parse(r.body!).content)).toEqual(['task a', 'task c'])
    expect(yesterdayOffer.show).toBe(false)
    expect(yesterdayOffer.isMigrating).toBe(false)
  })

  it.each(['.migration-btn.skip', '.migration-panel .modal-close', '.migration-overlay'])(
    '%s closes the panel',
    async (selector) => {
      offer([task('a')])
      await wrapper.find('.migration-panel').trigger('click')
      dragOut(wrapper.find('.migration-panel').element, wrapper.find('.migration-overlay').element)
      expect(yesterdayOffer.show).toBe(true)
      clickOn(wrapper.find(selector).element)
      expect(yesterdayOffer.show).toBe(false)
    },
  )
})
