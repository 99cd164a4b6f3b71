import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import ModalShell from '../../src/components/ModalShell.vue'
import { clickOn } from './pointer'

type Shape = { header: boolean; close: boolean; footer: boolean; framed: boolean }

function shapeOf(wrapper: ReturnType<typeof mount>): Shape {
  return {
    header: wrapper.find('.modal-header').exists(),
    close: wrapper.find('.modal-close').exists(),
    footer: wrapper.find('.modal-footer').exists(),
    framed: wrapper.find('.modal-box').classes('framed'),
  }
}

describe('the modal shell', () => {
  // Each owner's choice of parts: the board's dialogs rely on the header,
  // its × and the footer appearing only when asked for, and on the box
  // clipping its corners only when a header bar is there to clip.
  it.each([
    {
      message: 'a title gives the header and its ×',
      props: { title: '软件更新' },
      slots: {},
      expected: { header: true, close: true, footer: false, framed: true },
    },
    {
      message: 'a title slot without the × (the new-task dialog)',
      props: { closable: false },
      slots: { title: '<span>新建任务</span>' },
      expected: { header: true, close: false, footer: false, framed: true },
    },
    {
      message: 'neither a title nor a title slot: a bare box (log-in, calendar)',
      props: {},
      slots: {},
      expected: { header: false, close: false, footer: false, framed: false },
    },
    {
      message: 'a footer slot gives the footer row',
      props: { title: 'x' },
      slots: { footer: '<button class="modal-btn">ok</button>' },
      expected: { header: true, close: true, footer: true, framed: true },
    },
  ])('$message', ({ props, slots, expected }) => {
    const wrapper = mount(ModalShell, {
      props: { width: '400px', ...props },
      slots: { default: '<p>body</p>', ...slots },
    })
    expect(shapeOf(wrapper)).toEqual(expected)
    expect(wrapper.find('.modal-box p').text()).toBe('body')
  })

  it('follows an owner that offers its title slot only at times', async () => {
    const offered = ref(false)
    const Owner = defineComponent(
      () => () =>
        h(ModalShell, { width: '400px', closable: false }, offered.value ? { title: () => h('span', '新建任务') } : {}),
    )
    const wrapper = mount(Owner)
    expect(shapeOf(wrapper).header).toBe(false)
    offered.value = true
    await nextTick()
    expect(shapeOf(wrapper)).toEqual({ header: true, close: false, footer: false, framed: true })
    offered.value = false
    await nextTick()
    expect(shapeOf(wrapper).header).toBe(false)
  })

  it('names the box for its owner, sizes it and places it', () => {
    const wrapper = mount(ModalShell, { props: { width: '320px', panelClass: 'calendar-panel', placement: 'top-end' } })
    expect(wrapper.classes()).toEqual(['modal-backdrop', 'at-top-end'])
    const box = wrapper.find('.modal-box')
    expect(box.classes('calendar-panel')).toBe(true)
    expect((box.element as HTMLElement).style.width).toBe('320px')
  })

  it("puts the owner's names on the parts it draws, beside its own", () => {
    const wrapper = mount(ModalShell, {
      props: {
        width: '400px',
        title: 't',
        headerClass: 'x-header',
        actionsClass: 'x-actions',
        closeClass: 'x-close',
        footerClass: 'x-footer',
      },
      slots: { actions: '<button>clear</button>', footer: '<button>ok</button>' },
    })
    const names = (selector: string) => wrapper.find(selector).classes()
    expect(names('.modal-box > .x-header')).toEqual(['modal-header', 'x-header'])
    expect(names('.x-header > .x-actions')).toEqual(['modal-actions', 'x-actions'])
    expect(names('.x-header > .x-close')).toEqual(['modal-close', 'x-close'])
    expect(names('.modal-box > .x-footer')).toEqual(['modal-footer', 'x-footer'])
  })

  it('closes from the × and the backdrop, not from the box or an action', async () => {
    const wrapper = mount(ModalShell, {
      props: { width: '400px', title: 't' },
      slots: { actions: '<button class="extra">clear</button>' },
    })
    for (const inside of ['.modal-box', '.modal-header', '.extra']) clickOn(wrapper.find(inside).element)
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.find('.modal-close').trigger('click')
    clickOn(wrapper.element)
    expect(wrapper.emitted('close')).toHaveLength(2)
  })
})
