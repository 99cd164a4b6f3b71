import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import App from '../../src/App.vue'
import { invokeCommand, readClipboardText } from '../../src/host'
import { state } from '../../src/stores/taskStore'
import type { Task } from '../../src/model'
import { getTodayKey } from '../../src/utils/calendar'
import { deferred } from './fakeFetch'
import { installMemoryStorage, type MemoryStorage } from './memoryStorage'
import { tearDown } from './lifecycle'
import { clickOn, dragOut } from './pointer'

vi.mock('../../src/host', () => ({ invokeCommand: vi.fn(async () => null), readClipboardText: vi.fn() }))
vi.mock('../../src/client/chatCompletions')

function task(overrides: Partial<Task> = {}): Task {
  return { id: 't1', content: 'write report', completed: false, createdAt: 1, x: 10, y: 20, ...overrides }
}

let wrapper: VueWrapper<InstanceType<typeof App>>
let storage: MemoryStorage

/** Starts the page on a local document holding these tasks and waits for the key handler. */
async function startBoard(tasks: Task[] = [], settings: object = {}) {
  storage.setItem('vorla-data', JSON.stringify({ tasks, settings }))
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  expect(document.documentElement.dataset.boardReady).toBe('')
  const canvas = wrapper.find('.canvas').element as HTMLElement
  vi.spyOn(canvas, 'getBoundingClientRect').mockReturnValue({ left: 8, top: 60, right: 800, bottom: 600 } as DOMRect)
  return canvas
}

function key(name: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) {
  target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init }))
  return flushPromises()
}

function mouse(type: string, target: Element, clientX: number, clientY: number) {
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX, clientY }))
}

beforeEach(() => {
  storage = installMemoryStorage()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  state.tasks = []
  state.settings = { opacity: 1, toolbarColor: '#FFFEF5' }
  state.topZIndex = 1
  vi.mocked(invokeCommand).mockClear()
  vi.mocked(readClipboardText).mockReset()
})

afterEach(() => tearDown(wrapper))

describe('start-up', () => {
  it('loads the local document, then applies the stored opacity on a timer and follows it from then on', async () => {
    const canvas = await startBoard([task()], { opacity: 0.5 })
    expect(wrapper.findAll('.task-card')).toHaveLength(1)
    const alpha = () => canvas.style.backgroundColor.replace(/\s/g, '')
    expect(alpha()).toBe('')
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(alpha()).toBe('rgba(249,250,252,0.5)')
    // Settings replaced by another source (the local document read again at log-out).
    state.settings = { opacity: 0.8, toolbarColor: '#FFFEF5' }
    await flushPromises()
    expect(alpha()).toBe('rgba(249,250,252,0.8)')
    wrapper.unmount()
    state.settings.opacity = 0.6
    await flushPromises()
    expect(alpha()).toBe('rgba(249,250,252,0.8)')
  })

  it('starts on an empty board with the hints when the local document is not JSON', async () => {
    storage.setItem('vorla-data', '{oops')
    wrapper = mount(App, { attachTo: document.body })
    await flushPromises()
    expect(wrapper.find('.empty-title').text()).toBe('开始记录你的任务')
    expect(wrapper.findAll('.empty-hint').map((p) => p.text())).toEqual([
      '双击 创建新任务',
      '右键 粘贴剪贴板',
      'ESC 隐藏窗口',
    ])
    expect(document.documentElement.dataset.boardReady).toBe('')
  })
})

describe('creation by double-click', () => {
  it('opens the dialog for the pointer and creates the trimmed task there on Enter', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    const canvas = await startBoard()
    mouse('dblclick', canvas, 208, 160)
    await wrapper.vm.$nextTick()
    const textarea = wrapper.find('.task-input-textarea')
    expect((textarea.element as HTMLTextAreaElement).value).toBe('')
    vi.advanceTimersByTime(50)
    vi.useRealTimers()
    expect(document.activeElement).toBe(textarea.element)

    await textarea.setValue('  plan the week  ')
    await textarea.trigger('keydown', { key: 'Enter' })
    expect(state.tasks).toHaveLength(1)
    expect(state.tasks[0]).toMatchObject({ content: 'plan the week', x: 200, y: 100 })
    expect(wrapper.find('.task-input-overlay').exists()).toBe(false)
  })

  it('Shift+Enter is left to the text area; Enter on a blank text closes without a task', async () => {
    const canvas = await startBoard()
    mouse('dblclick', canvas, 100, 100)
    await wrapper.vm.$nextTick()
    const textarea = wrapper.find('.task-input-textarea')
    await textarea.setValue('   ')
    expect(wrapper.find('.task-input-btn.confirm').attributes('disabled')).toBeDefined()
    await textarea.trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(wrapper.find('.task-input-overlay').exists()).toBe(true)
    await textarea.trigger('keydown', { key: 'Enter' })
    expect(wrapper.find('.task-input-overlay').exists()).toBe(false)
    expect(state.tasks).toHaveLength(0)
  })

  it.each([
    { label: 'marked as composing', init: { isComposing: true } },
    { label: 'with the composition key code, as WebKit sends it', init: { keyCode: 229 } },
  ])('an Enter that ends an input-method composition, $label, does not submit', async ({ init }) => {
    const canvas = await startBoard()
    mouse('dblclick', canvas, 100, 100)
    await wrapper.vm.$nextTick()
    const textarea = wrapper.find('.task-input-textarea')
    await textarea.setValue('ren')
    await textarea.trigger('keydown', { key: 'Enter', ...init })
    expect(wrapper.find('.task-input-overlay').exists()).toBe(true)
    expect(state.tasks).toHaveLength(0)
  })

  it.each([
    {
      how: 'Escape in its text area',
      close: () => wrapper.find('.task-input-textarea').trigger('keydown', { key: 'Escape' }),
    },
    { how: 'the cancel button', close: () => wrapper.find('.task-input-btn.cancel').trigger('click') },
  ])('$how closes the dialog without a task and forgets the text', async ({ close }) => {
    const canvas = await startBoard()
    mouse('dblclick', canvas, 100, 100)
    await wrapper.vm.$nextTick()
    await wrapper.find('.task-input-textarea').setValue('never mind')
    await close()
    expect(wrapper.find('.task-input-overlay').exists()).toBe(false)
    expect(state.tasks).toHaveLength(0)
    mouse('dblclick', canvas, 100, 100)
    await wrapper.vm.$nextTick()
    expect((wrapper.find('.task-input-textarea').element as HTMLTextAreaElement).value).toBe('')
  })

  it('opens no dialog for a double-click on a card', async () => {
    await startBoard([task()])
    mouse('dblclick', wrapper.find('.task-card').element, 30, 80)
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.task-input-overlay').exists()).toBe(false)
  })

  it('a click on the backdrop closes the dialog, a click inside it or a drag-select released outside does not', async () => {
    const canvas = await startBoard()
    mouse('dblclick', canvas, 100, 100)
    await wrapper.vm.$nextTick()
    await wrapper.find('.task-input-modal').trigger('click')
    expect(wrapper.find('.task-input-overlay').exists()).toBe(true)
    const textarea = wrapper.find('.task-input-textarea')
    await textarea.setValue('keep me')
    dragOut(textarea.element, wrapper.find('.task-input-overlay').element)
    await wrapper.vm.$nextTick()
    expect((wrapper.find('.task-input-textarea').element as HTMLTextAreaElement).value).toBe('keep me')
    clickOn(wrapper.find('.task-input-overlay').element)
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.task-input-overlay').exists()).toBe(false)
  })

  it('creates nothing on another day', async () => {
    const canvas = await startBoard()
    state.selectedDate = '2001-01-01'
    await wrapper.vm.$nextTick()
    expect(canvas.classList).toContain('history-view')
    expect(wrapper.find('.empty-title').text()).toBe('该日没有任务记录')
    mouse('dblclick', canvas, 100, 100)
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    canvas.dispatchEvent(menu)
    await flushPromises()
    expect(menu.defaultPrevented).toBe(true)
    expect(wrapper.find('.task-input-overlay').exists()).toBe(false)
    expect(readClipboardText).not.toHaveBeenCalled()
    state.selectedDate = getTodayKey()
  })
})

describe('creation by right-click', () => {
  async function rightClick(target: Element, clientX: number, clientY: number) {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX, clientY })
    target.dispatchEvent(event)
    await flushPromises()
    return event
  }

  it('turns the trimmed clipboard text into a task at the pointer, also over a card', async () => {
    vi.mocked(readClipboardText).mockResolvedValue('  from the clipboard \n')
    const canvas = await startBoard([task()])
    const event = await rightClick(wrapper.find('.task-content').element, 108, 90)
    expect(event.defaultPrevented).toBe(true)
    expect(state.tasks).toHaveLength(2)
    expect(state.tasks[1]).toMatchObject({ content: 'from the clipboard', x: 100, y: 30 })
    await rightClick(canvas, 58, 160)
    expect(state.tasks).toHaveLength(3)
  })

  it.each(['', '  \n '])('creates nothing for the clipboard text %j and logs nothing', async (text) => {
    vi.mocked(readClipboardText).mockResolvedValue(text)
    const canvas = await startBoard()
    await rightClick(canvas, 50, 50)
    expect(state.tasks).toHaveLength(0)
    expect(console.error).not.toHaveBeenCalled()
  })

  it('logs a failed clipboard read and creates nothing', async () => {
    vi.mocked(readClipboardText).mockRejectedValue('the clipboard holds no text')
    const canvas = await startBoard()
    await rightClick(canvas, 50, 50)
    expect(state.tasks).toHaveLength(0)
    expect(console.error).toHaveBeenCalledWith('Failed to read clipboard:', 'the clipboard holds no text')
  })
})

describe('card events', () => {
  it('a press selects and raises the card; a move updates its position; the tick flips completed', async () => {
    await startBoard([task(), task({ id: 't2', x: 300 })])
    const second = wrapper.findAll('.task-card')[1]
    mouse('mousedown', second.find('.task-content').element, 310, 30)
    mouse('mousemove', document.body, 320, 50)
    mouse('mouseup', document.body, 320, 50)
    await wrapper.vm.$nextTick()
    expect(wrapper.vm.selectedTaskId).toBe('t2')
    expect(state.tasks[1]).toMatchObject({ zIndex: 2, x: 310, y: 40 })
    expect(second.classes()).toContain('selected')

    await second.find('.task-checkbox').trigger('change')
    expect(state.tasks[1].completed).toBe(true)
    await second.find('.task-checkbox').trigger('change')
    expect(state.tasks[1].completed).toBe(false)
  })

  it('pressing another card ends the edit open on the first, saving it, and selects the other', async () => {
    await startBoard([task(), task({ id: 't2', content: 'second', x: 300 })])
    const [first, second] = wrapper.findAll('.task-card')
    await first.find('.task-content').trigger('dblclick')
    const editor = first.find('.task-edit textarea')
    expect(document.activeElement).toBe(editor.element)
    await editor.setValue('write report today')
    mouse('mousedown', second.find('.task-content').element, 310, 30)
    mouse('mouseup', document.body, 310, 30)
    await flushPromises()
    expect(first.find('.task-edit').exists()).toBe(false)
    expect(state.tasks[0].content).toBe('write report today')
    expect(wrapper.vm.selectedTaskId).toBe('t2')
    await key('Delete', {}, document.activeElement ?? document.body)
    expect(state.tasks.map((t) => t.id)).toEqual(['t1'])
  })

  it("a card's AI buttons go through the store: busy on that card, the answer on its task, the close clears it", async () => {
    const ai = await import('../../src/client/chatCompletions')
    const analysis = deferred<string>()
    vi.mocked(ai.analyzeTask).mockReturnValue(analysis.promise)
    vi.mocked(ai.breakDownTask).mockResolvedValue(['plan', 'do'])
    await startBoard([task(), task({ id: 't2', content: 'second', x: 300 })])
    const [first, second] = wrapper.findAll('.task-card')
    await first.findAll('.action-item')[0].trigger('click')
    expect(first.findAll('.action-item')[0].text()).toBe('分析中')
    expect(second.findAll('.action-item')[0].text()).toBe('分析')
    await second.findAll('.action-item')[1].trigger('click')
    analysis.resolve('worth it')
    await flushPromises()
    expect(first.find('.analysis-content').text()).toBe('worth it')
    expect(second.findAll('.steps li').map((li) => li.text())).toEqual(['plan', 'do'])
    expect(state.tasks.map((t) => [t.analysis, t.steps])).toEqual([
      ['worth it', undefined],
      [undefined, ['plan', 'do']],
    ])
    await first.find('.analysis .close-btn').trigger('click')
    await second.find('.steps-container .close-btn').trigger('click')
    expect(first.find('.analysis').exists()).toBe(false)
    expect(second.find('.steps-container').exists()).toBe(false)
  })
})

describe('keys', () => {
  it('Escape closes the first open panel of the chain, then hides the window', async () => {
    await startBoard()
    const vm = wrapper.vm
    vm.showHelp = true
    vm.showProfile = true
    vm.showChat = true
    vm.showLogin = true
    const open = () => ({ login: vm.showLogin, chat: vm.showChat, profile: vm.showProfile, help: vm.showHelp })

    await key('Escape')
    expect(open()).toEqual({ login: false, chat: true, profile: true, help: true })
    await key('Escape', { shiftKey: true })
    expect(open()).toEqual({ login: false, chat: false, profile: true, help: true })
    await key('Escape')
    expect(open()).toEqual({ login: false, chat: false, profile: false, help: true })
    await key('Escape')
    expect(open()).toEqual({ login: false, chat: false, profile: false, help: false })
    expect(invokeCommand).not.toHaveBeenCalled()
    await key('Escape')
    expect(invokeCommand).toHaveBeenCalledWith('hide_window')
  })

  it('Escape with help and the strategy sidebar open closes help, then the sidebar, then hides', async () => {
    const ai = await import('../../src/client/chatCompletions')
    vi.mocked(ai.generateStrategy).mockResolvedValue('## plan')
    await startBoard([task()])
    const strategyButton = wrapper.findAll('.tool-btn')[1]
    await strategyButton.trigger('click')
    await flushPromises()
    expect(wrapper.find('.strategy-sidebar').classes()).toContain('open')
    wrapper.vm.showHelp = true
    await key('Escape')
    expect(wrapper.vm.showHelp).toBe(false)
    expect(wrapper.vm.showStrategy).toBe(true)
    await key('Escape')
    expect(wrapper.vm.showStrategy).toBe(false)
    expect(invokeCommand).not.toHaveBeenCalled()
    await key('Escape')
    expect(invokeCommand).toHaveBeenCalledTimes(1)
  })

  it('Escape after an empty strategy reply only clears the wish to show it', async () => {
    const ai = await import('../../src/client/chatCompletions')
    vi.mocked(ai.generateStrategy).mockResolvedValue('')
    await startBoard([task()])
    await wrapper.findAll('.tool-btn')[1].trigger('click')
    await flushPromises()
    expect(wrapper.vm.showStrategy).toBe(true)
    expect(wrapper.find('.strategy-sidebar').classes()).not.toContain('open')
    await key('Escape')
    expect(wrapper.vm.showStrategy).toBe(false)
    expect(invokeCommand).not.toHaveBeenCalled()
  })

  it('a failed hide is logged and the page goes on', async () => {
    vi.mocked(invokeCommand).mockRejectedValueOnce('no desktop host')
    await startBoard()
    await key('Escape')
    expect(console.error).toHaveBeenCalledWith('Failed to hide window:', 'no desktop host')
  })

  it('Escape in the card editor cancels the edit without hiding the window', async () => {
    await startBoard([task()])
    await wrapper.find('.task-content').trigger('dblclick')
    await key('Escape', {}, wrapper.find('.task-edit textarea').element)
    expect(invokeCommand).not.toHaveBeenCalled()
  })

  it('Delete removes the selected task once; Shift+Delete acts alike; Backspace does nothing', async () => {
    await startBoard([task(), task({ id: 't2' }), task({ id: 't3' })])
    await key('Delete')
    expect(state.tasks).toHaveLength(3)

    wrapper.vm.selectedTaskId = 't2'
    await key('Backspace')
    expect(state.tasks).toHaveLength(3)
    await key('Delete', { shiftKey: true })
    expect(state.tasks.map((t) => t.id)).toEqual(['t1', 't3'])
    expect(wrapper.vm.selectedTaskId).toBeNull()
    await key('Delete')
    expect(state.tasks).toHaveLength(2)
  })

  it('Delete after the selected card went by its own button does nothing', async () => {
    await startBoard([task(), task({ id: 't2' })])
    mouse('mousedown', wrapper.find('.task-content').element, 10, 10)
    mouse('mouseup', document.body, 10, 10)
    await wrapper.find('.action-item.delete').trigger('click')
    expect(wrapper.vm.selectedTaskId).toBeNull()
    await key('Delete')
    expect(state.tasks.map((t) => t.id)).toEqual(['t2'])
  })

  it('Delete while typing in a field deletes no task', async () => {
    await startBoard([task()])
    wrapper.vm.selectedTaskId = 't1'
    await wrapper.find('.task-content').trigger('dblclick')
    await key('Delete', {}, wrapper.find('.task-edit textarea').element)
    expect(state.tasks).toHaveLength(1)
  })

  // Wherever their focus is (a button of theirs, nothing): the key is meant for them.
  const typingPanels = [
    { name: 'the log-in dialog', open: () => void (wrapper.vm.showLogin = true), selector: '.modal-overlay' },
    { name: 'the chat panel', open: () => void (wrapper.vm.showChat = true), selector: '.chat-overlay' },
    {
      name: 'the new-task dialog',
      open: () => mouse('dblclick', wrapper.find('.canvas').element, 400, 300),
      selector: '.task-input-overlay',
    },
  ]
  it.each(typingPanels)('Delete deletes no task while $name is open', async ({ open, selector }) => {
    await startBoard([task()])
    wrapper.vm.selectedTaskId = 't1'
    open()
    await flushPromises()
    expect(wrapper.find(selector).exists()).toBe(true)
    await key('Delete')
    ;(document.activeElement as HTMLElement | null)?.blur()
    await key('Delete')
    expect(state.tasks).toHaveLength(1)
    await key('Escape', {}, document.querySelector('.task-input-textarea') ?? document.body)
    await flushPromises()
    expect(wrapper.find(selector).exists()).toBe(false)
    await key('Delete')
    expect(state.tasks).toHaveLength(0)
  })

  it('Delete whose selected task is not on the canvas deletes nothing', async () => {
    await startBoard([task()])
    wrapper.vm.selectedTaskId = 'gone'
    await key('Delete')
    expect(state.tasks).toHaveLength(1)
  })

  it('keys are not handled before the start-up sequence ends, nor after unmounting', async () => {
    storage.setItem('vorla-data', JSON.stringify({ tasks: [] }))
    wrapper = mount(App, { attachTo: document.body })
    await key('Escape')
    expect(invokeCommand).not.toHaveBeenCalled()
    await flushPromises()
    wrapper.unmount()
    await key('Escape')
    expect(invokeCommand).not.toHaveBeenCalled()
  })
})
