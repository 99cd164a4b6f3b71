import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { reactive } from 'vue'
import TaskToolbar from '../../src/components/TaskToolbar.vue'
import { changeSettings, state } from '../../src/stores/taskStore'
import { invokeCommand } from '../../src/host'

vi.mock('../../src/host', () => ({ invokeCommand: vi.fn(async () => null) }))
vi.mock('../../src/stores/taskStore', () => {
  const state = reactive({ settings: { opacity: 1, toolbarColor: '#FFFEF5' } })
  return {
    state,
    changeSettings: vi.fn(async (changes: object) => {
      Object.assign(state.settings, changes)
    }),
  }
})

let wrapper: VueWrapper

function toolbar() {
  document.body.innerHTML = '<main class="canvas"></main>'
  wrapper = mount(TaskToolbar, { attachTo: document.body })
  return wrapper
}

const canvasColor = () => document.querySelector<HTMLElement>('.canvas')!.style.backgroundColor.replace(/\s/g, '')
const toolbarElement = () => wrapper.find('header.toolbar').element as HTMLElement

beforeEach(() => {
  state.settings.opacity = 1
  state.settings.toolbarColor = '#FFFEF5'
  vi.mocked(changeSettings).mockClear()
})

afterEach(() => {
  wrapper?.unmount()
  document.body.innerHTML = ''
})

describe('toolbar colour', () => {
  it('draws the default colour with dark text and the dark hover tint', () => {
    toolbar()
    const el = toolbarElement()
    expect(el.style.background).toMatch(/#FFFEF5|rgb\(255, 254, 245\)/i)
    expect(el.style.getPropertyValue('--toolbar-text')).toBe('#1a1a2e')
    expect(el.style.getPropertyValue('--toolbar-bg-hover')).toBe('rgba(0,0,0,0.08)')
    expect(el.hasAttribute('data-vorla-drag-region')).toBe(true)
  })

  it('starts the colour slider at 0 whatever colour is stored; moving it writes the new colour', async () => {
    state.settings.toolbarColor = '#00b3b3'
    toolbar()
    const slider = wrapper.find('.color-slider')
    expect((slider.element as HTMLInputElement).value).toBe('0')
    await slider.setValue('200')
    expect(changeSettings).toHaveBeenCalledWith({ toolbarColor: '#b30000' })
    await flushPromises()
    expect(toolbarElement().style.getPropertyValue('--toolbar-text')).toBe('#ffffff')
    expect(toolbarElement().style.getPropertyValue('--toolbar-bg-hover')).toBe('rgba(255,255,255,0.15)')
  })

  it('shows the default for a stored colour that is not # and six hex digits', () => {
    state.settings.toolbarColor = 'red'
    toolbar()
    expect(toolbarElement().style.getPropertyValue('--toolbar-text')).toBe('#1a1a2e')
  })
})

describe('opacity slider', () => {
  it('changes the setting, then sets the canvas alpha', async () => {
    toolbar()
    await wrapper.find('.opacity-slider').setValue('0.55')
    expect(changeSettings).toHaveBeenCalledWith({ opacity: 0.55 })
    await flushPromises()
    expect(canvasColor()).toBe('rgba(249,250,252,0.55)')
  })

  it('ends at the latest value whatever order the settings calls finish in', async () => {
    const pending: (() => void)[] = []
    vi.mocked(changeSettings).mockImplementation(
      (changes) =>
        new Promise<void>((resolve) => {
          Object.assign(state.settings, changes)
          pending.push(resolve)
        }),
    )
    toolbar()
    const slider = wrapper.find('.opacity-slider')
    await slider.setValue('0.6')
    await slider.setValue('0.8')
    pending[1]()
    await flushPromises()
    pending[0]()
    await flushPromises()
    expect(canvasColor()).toBe('rgba(249,250,252,0.8)')
  })

  it('follows a setting changed elsewhere', async () => {
    toolbar()
    state.settings.opacity = 0.7
    await flushPromises()
    expect((wrapper.find('.opacity-slider').element as HTMLInputElement).value).toBe('0.7')
  })
})

describe('window buttons', () => {
  it.each([
    { button: '.window-btn.close', command: 'hide_window', title: '隐藏到后台 (Ctrl+0 唤醒)' },
    { button: '.window-btn.minimize', command: 'minimize_window', title: '最小化' },
    { button: '.window-btn.maximize', command: 'maximize_window', title: '最大化' },
  ])('$button sends $command', async ({ button, command, title }) => {
    toolbar()
    const el = wrapper.find(button)
    expect(el.attributes('title')).toBe(title)
    await el.trigger('click')
    expect(invokeCommand).toHaveBeenLastCalledWith(command)
  })
})
