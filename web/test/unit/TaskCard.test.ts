import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import TaskCard from '../../src/components/TaskCard.vue'
import type { Task } from '../../src/model'
import { holdLocalSaves, onPageLeave } from '../../src/stores/taskStore'
import type { CardWork } from '../../src/stores/boardAi'

const releaseSaves = vi.fn()
// The page's way out, as the store keeps it: the steps registered, run in order.
const leaveSteps = vi.hoisted(() => [] as (() => void)[])
vi.mock('../../src/stores/taskStore', () => ({
  holdLocalSaves: vi.fn(() => releaseSaves),
  onPageLeave: vi.fn((step: () => void) => {
    leaveSteps.push(step)
    return () => {
      const index = leaveSteps.indexOf(step)
      if (index !== -1) leaveSteps.splice(index, 1)
    }
  }),
}))
const leavePage = () => [...leaveSteps].forEach((step) => step())

const idle: CardWork = { analyzing: false, breakingDown: false, error: '' }

function task(overrides: Partial<Task> = {}): Task {
  return { id: 't1', content: 'write report', completed: false, createdAt: 1, x: 100, y: 80, ...overrides }
}

let wrapper: VueWrapper

function card(props: Partial<Task> = {}, isSelected = false, work: CardWork = idle) {
  wrapper = mount(TaskCard, { props: { task: task(props), isSelected, work }, attachTo: document.body })
  return wrapper
}

function mouse(type: string, target: EventTarget, clientX = 0, clientY = 0) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX, clientY })
  target.dispatchEvent(event)
  return event
}

beforeEach(() => {
  vi.mocked(holdLocalSaves).mockClear()
  vi.mocked(onPageLeave).mockClear()
  leaveSteps.length = 0
  releaseSaves.mockClear()
})

afterEach(() => wrapper?.unmount())

describe('look', () => {
  it('places the card at its position with its stacking value', () => {
    const style = card({ zIndex: 7 }).element as HTMLElement
    expect(style.style.left).toBe('100px')
    expect(style.style.top).toBe('80px')
    expect(style.style.zIndex).toBe('7')
  })

  it.each([
    { priority: 1, color: 'var(--priority-1)' },
    { priority: 5, color: 'var(--priority-5)' },
    { priority: 6, color: undefined },
    { priority: 2.5, color: undefined },
  ])('priority $priority shows badge P$priority with colour $color', ({ priority, color }) => {
    const el = card({ priority }).element as HTMLElement
    expect(wrapper.find('.priority-badge').text()).toBe(`P${priority}`)
    expect(el.style.getPropertyValue('--priority-color') || undefined).toBe(color)
  })

  it('shows steps and analysis as plain text, never as markup', () => {
    card({ analysis: '<img src=x onerror=alert(1)>', steps: ['<b>one</b>', { nested: 2 } as unknown as string] })
    expect(wrapper.find('.analysis-content').text()).toBe('<img src=x onerror=alert(1)>')
    expect(wrapper.find('.analysis-content img').exists()).toBe(false)
    expect(wrapper.findAll('.steps li').map((li) => li.text())).toEqual(['<b>one</b>', '{"nested":2}'])
  })

  it('shows no steps block and an enabled breakdown button for an empty steps list', () => {
    card({ steps: [] })
    expect(wrapper.find('.steps-container').exists()).toBe(false)
    const breakdown = wrapper.findAll('.action-item')[1]
    expect(breakdown.attributes('disabled')).toBeUndefined()
    expect(breakdown.attributes('title')).toBe('拆解任务')
  })
})

describe('drag', () => {
  it('a press selects and raises; moves report positions limited at 0; the release ends the drag', async () => {
    card()
    mouse('mousedown', wrapper.find('.task-content').element, 130, 90)
    expect(wrapper.emitted('select')).toEqual([['t1']])
    expect(wrapper.emitted('bringToFront')).toEqual([['t1']])
    expect(holdLocalSaves).toHaveBeenCalledTimes(1)
    await wrapper.vm.$nextTick()
    expect(wrapper.classes()).toContain('dragging')
    expect((wrapper.element as HTMLElement).style.zIndex).toBe('10000')

    mouse('mousemove', document, 180, 140)
    mouse('mousemove', document, 0, 0)
    expect(wrapper.emitted('move')).toEqual([
      ['t1', 150, 130],
      ['t1', 0, 0],
    ])

    expect(releaseSaves).not.toHaveBeenCalled()
    mouse('mouseup', document)
    expect(releaseSaves).toHaveBeenCalledTimes(1)
    mouse('mousemove', document, 300, 300)
    expect(wrapper.emitted('move')).toHaveLength(2)
    await wrapper.vm.$nextTick()
    expect(wrapper.classes()).not.toContain('dragging')
  })

  it('a press on a close button of a block also selects, raises and drags', () => {
    card({ analysis: 'some words' })
    const event = mouse('mousedown', wrapper.find('.analysis .close-btn').element, 10, 10)
    expect(event.defaultPrevented).toBe(true)
    expect(wrapper.emitted('select')).toHaveLength(1)
  })

  it.each([
    { where: 'the tick box', selector: '.task-checkbox', editing: false },
    { where: 'an action button', selector: '.action-item', editing: false },
    { where: 'the badge of a card being edited', selector: '.priority-badge', editing: true },
  ])('a press on $where neither selects, raises nor drags', async ({ selector, editing }) => {
    card({ priority: 2 })
    if (editing) await wrapper.find('.task-content').trigger('dblclick')
    const event = mouse('mousedown', wrapper.find(selector).element, 10, 10)
    mouse('mousemove', document, 50, 50)
    expect(event.defaultPrevented).toBe(false)
    expect(wrapper.emitted('select')).toBeUndefined()
    expect(wrapper.emitted('bringToFront')).toBeUndefined()
    expect(wrapper.emitted('move')).toBeUndefined()
  })

  it('a press in the editor does nothing to the card', async () => {
    card()
    await wrapper.find('.task-content').trigger('dblclick')
    mouse('mousedown', wrapper.find('.task-edit textarea').element, 10, 10)
    expect(wrapper.emitted('select')).toBeUndefined()
  })

  it('stops listening on the document when the card goes away mid-drag', () => {
    card()
    mouse('mousedown', wrapper.find('.task-content').element, 10, 10)
    const moves = () => wrapper.emitted('move')?.length ?? 0
    wrapper.unmount()
    mouse('mousemove', document, 50, 50)
    expect(moves()).toBe(0)
    expect(releaseSaves).toHaveBeenCalledTimes(1)
  })
})

describe('editing', () => {
  async function editTo(text: string, from = 'write report') {
    await wrapper.find('.task-content').trigger('dblclick')
    const input = wrapper.find('.task-edit textarea')
    expect((input.element as HTMLTextAreaElement).value).toBe(from)
    await input.setValue(text)
    return input
  }

  it('a double-click opens the editor with the text, focused, and hides the action bar', async () => {
    card()
    await wrapper.trigger('mouseenter')
    expect(wrapper.find('.task-actions-bar').isVisible()).toBe(true)
    await wrapper.find('.task-content').trigger('dblclick')
    const editor = wrapper.find('.task-edit textarea').element as HTMLTextAreaElement
    expect(document.activeElement).toBe(editor)
    expect(editor.selectionStart).toBe('write report'.length)
    expect(wrapper.find('.task-actions-bar').isVisible()).toBe(false)
  })

  it('Enter saves the trimmed text once, even when the field then loses the focus', async () => {
    card()
    const input = await editTo('  new words  ')
    await input.trigger('keydown', { key: 'Enter' })
    await input.trigger('blur')
    expect(wrapper.emitted('update')).toEqual([['t1', 'new words']])
    expect(wrapper.find('.task-edit').exists()).toBe(false)
  })

  it('losing the focus saves', async () => {
    card()
    const input = await editTo('other')
    await input.trigger('blur')
    expect(wrapper.emitted('update')).toEqual([['t1', 'other']])
  })

  it('the page going away saves an open edit once, and a closed editor hears it no more', async () => {
    card()
    await editTo('written before the close')
    // An edit step: it runs before the steps that keep what the store holds.
    expect(vi.mocked(onPageLeave).mock.calls.map(([, phase]) => phase)).toEqual(['edit'])
    leavePage()
    expect(wrapper.emitted('update')).toEqual([['t1', 'written before the close']])
    await wrapper.vm.$nextTick()
    expect(wrapper.find('.task-edit').exists()).toBe(false)
    expect(leaveSteps).toEqual([])
    leavePage()
    expect(wrapper.emitted('update')).toHaveLength(1)
  })

  it('a card that goes with its editor open leaves nothing on the way out', async () => {
    card()
    await editTo('never saved')
    wrapper.unmount()
    expect(leaveSteps).toEqual([])
  })

  it.each(['', '   '])('a blank text %j ends editing and leaves the task as it was', async (text) => {
    card()
    const input = await editTo(text)
    await input.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('update')).toBeUndefined()
    expect(wrapper.find('.task-content').text()).toBe('write report')
  })

  it('Escape ends editing without an update', async () => {
    card()
    const input = await editTo('dropped')
    await input.trigger('keydown', { key: 'Escape' })
    await input.trigger('blur')
    expect(wrapper.emitted('update')).toBeUndefined()
    expect(wrapper.find('.task-edit').exists()).toBe(false)
  })

  it('keeps the lines of a task: the card shows them, the editor holds them, Enter saves them', async () => {
    card({ content: 'buy milk\ncall mum' })
    expect((wrapper.find('.task-content').element as HTMLElement).textContent).toBe('buy milk\ncall mum')
    await wrapper.find('.task-content').trigger('dblclick')
    const editor = wrapper.find('.task-edit textarea')
    expect((editor.element as HTMLTextAreaElement).value).toBe('buy milk\ncall mum')
    await editor.setValue('buy milk\ncall mum!')
    await editor.trigger('keydown', { key: 'Enter' })
    expect(wrapper.emitted('update')).toEqual([['t1', 'buy milk\ncall mum!']])
  })

  // Keys the editor leaves alone: the text area's own new line, and the keys
  // of an input method's composition (WebKit sends the confirming Enter with
  // key code 229 after the composition has ended).
  it.each([
    { label: 'Shift+Enter', init: { key: 'Enter', shiftKey: true } },
    { label: 'Enter ending a composition', init: { key: 'Enter', isComposing: true } },
    { label: 'Enter with the composition key code', init: { key: 'Enter', keyCode: 229 } },
    { label: 'Escape ending a composition', init: { key: 'Escape', isComposing: true } },
  ])('$label neither saves nor ends editing', async ({ init }) => {
    card()
    const input = await editTo('中文')
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init })
    input.element.dispatchEvent(event)
    await wrapper.vm.$nextTick()
    expect(event.defaultPrevented).toBe(false)
    expect(wrapper.emitted('update')).toBeUndefined()
    expect(wrapper.find('.task-edit').exists()).toBe(true)
  })

  it("the tick box shows the task's state, not the click's, until the task changes", async () => {
    card()
    const box = wrapper.find<HTMLInputElement>('.task-checkbox').element
    box.click()
    expect(wrapper.emitted('toggle')).toEqual([['t1']])
    // The update is on its way, refused or dropped: the task is still open.
    await wrapper.vm.$nextTick()
    expect(box.checked).toBe(false)
    // Another board's task of the same id takes the card's place, as open as the first.
    await wrapper.setProps({ task: task({ content: 'the local one' }) })
    expect(box.checked).toBe(false)
    await wrapper.setProps({ task: task({ completed: true }) })
    expect(box.checked).toBe(true)
    box.click()
    await wrapper.vm.$nextTick()
    expect(box.checked).toBe(true)
  })

  it('the tick box reports a toggle and the delete button a delete', async () => {
    card()
    await wrapper.find('.task-checkbox').trigger('change')
    await wrapper.find('.action-item.delete').trigger('click')
    expect(wrapper.emitted('toggle')).toEqual([['t1']])
    expect(wrapper.emitted('delete')).toEqual([['t1']])
  })
})

describe('AI actions', () => {
  const analysisButton = () => wrapper.findAll('.action-item')[0]
  const breakdownButton = () => wrapper.findAll('.action-item')[1]

  it('the two AI buttons report their wish, and the close buttons the removal of what they made', async () => {
    card()
    await analysisButton().trigger('click')
    await breakdownButton().trigger('click')
    expect(wrapper.emitted('analyze')).toEqual([['t1']])
    expect(wrapper.emitted('breakDown')).toEqual([['t1']])
    await wrapper.setProps({ task: task({ analysis: 'done', steps: ['a'] }) })
    await wrapper.find('.analysis .close-btn').trigger('click')
    await wrapper.find('.steps-container .close-btn').trigger('click')
    expect(wrapper.emitted('clearAnalysis')).toEqual([['t1']])
    expect(wrapper.emitted('clearSteps')).toEqual([['t1']])
  })

  it.each([
    { work: 'analyzing', button: analysisButton, busyText: '分析中', text: '分析' },
    { work: 'breakingDown', button: breakdownButton, busyText: '拆解中', text: '拆解' },
  ] as const)(
    'shows its work while $work: busy text, disabled button, loading dots',
    async ({ work, button, busyText, text }) => {
      card()
      await wrapper.setProps({ work: { ...idle, [work]: true } })
      expect(button().text()).toBe(busyText)
      expect(button().attributes('disabled')).toBeDefined()
      expect(wrapper.find('.loading').exists()).toBe(true)
      await wrapper.setProps({ work: idle })
      expect(button().text()).toBe(text)
      expect(button().attributes('disabled')).toBeUndefined()
      expect(wrapper.find('.loading').exists()).toBe(false)
    },
  )

  it('shows the failure of its work until the work is cleared', async () => {
    card({}, false, { ...idle, error: '拆解失败' })
    expect(wrapper.find('.error').text()).toBe('拆解失败')
    await wrapper.setProps({ work: { ...idle, analyzing: true } })
    expect(wrapper.find('.error').exists()).toBe(false)
  })

  it('a task with an analysis or steps has those buttons disabled, with their titles', () => {
    card({ analysis: 'done', steps: ['a'] })
    expect(analysisButton().attributes('title')).toBe('已分析')
    expect(breakdownButton().attributes('title')).toBe('已拆解')
    expect(analysisButton().attributes('disabled')).toBeDefined()
    expect(breakdownButton().attributes('disabled')).toBeDefined()
  })
})
