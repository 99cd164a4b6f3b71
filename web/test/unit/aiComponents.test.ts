import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, ref } from 'vue'
import { mount } from '@vue/test-utils'
import AiToolbarActions from '../../src/components/AiToolbarActions.vue'
import ErrorBar from '../../src/components/ErrorBar.vue'
import StrategySidebar from '../../src/components/StrategySidebar.vue'
import HelpButton from '../../src/components/HelpButton.vue'
import HelpPanel from '../../src/components/HelpPanel.vue'
import { clickOn, dragOut } from './pointer'

const idle = {
  isPrioritizing: false,
  isGeneratingStrategy: false,
  hasTasks: true,
  hasStrategy: false,
  strategyOpen: false,
}

function toolbar(props: Partial<typeof idle> = {}) {
  const wrapper = mount(AiToolbarActions, { props: { ...idle, ...props } })
  const [sort, strategy] = wrapper.findAll('button.tool-btn')
  const look = (button: typeof sort) => ({
    label: button.find('span').text(),
    disabled: button.attributes('disabled') !== undefined,
    active: button.classes('active'),
  })
  return { wrapper, sort, strategy, sortLook: look(sort), strategyLook: look(strategy) }
}

describe('AI toolbar buttons', () => {
  it('carry icons and their titles', () => {
    const { sort, strategy } = toolbar()
    expect(sort.attributes('title')).toBe('AI智能分析并排序任务优先级')
    expect(strategy.attributes('title')).toBe('AI生成智能执行规划建议')
    expect(sort.find('svg').exists() && strategy.find('svg').exists()).toBe(true)
  })

  it.each([
    { message: 'idle with tasks', props: {}, sort: { label: 'AI排序', disabled: false, active: false } },
    { message: 'sorting', props: { isPrioritizing: true }, sort: { label: '分析中', disabled: true, active: true } },
    { message: 'an empty list', props: { hasTasks: false }, sort: { label: 'AI排序', disabled: true, active: false } },
  ])('sort button: $message', ({ props, sort }) => {
    expect(toolbar(props).sortLook).toEqual(sort)
  })

  it.each([
    { message: 'idle with tasks', props: {}, strategy: { label: '智能规划', disabled: false, active: false } },
    {
      message: 'generating',
      props: { isGeneratingStrategy: true },
      strategy: { label: '生成中', disabled: true, active: false },
    },
    {
      message: 'empty list, no strategy',
      props: { hasTasks: false },
      strategy: { label: '智能规划', disabled: true, active: false },
    },
    {
      message: 'empty list, a strategy',
      props: { hasTasks: false, hasStrategy: true },
      strategy: { label: '智能规划', disabled: false, active: false },
    },
    {
      message: 'sidebar open',
      props: { hasStrategy: true, strategyOpen: true },
      strategy: { label: '智能规划', disabled: false, active: true },
    },
    {
      message: 'regenerating with the sidebar open',
      props: { hasStrategy: true, strategyOpen: true, isGeneratingStrategy: true },
      strategy: { label: '生成中', disabled: true, active: true },
    },
  ])('strategy button: $message', ({ props, strategy }) => {
    expect(toolbar(props).strategyLook).toEqual(strategy)
  })

  it('send their events on click', async () => {
    const { wrapper, sort, strategy } = toolbar()
    await sort.trigger('click')
    await strategy.trigger('click')
    expect(Object.keys(wrapper.emitted())).toEqual(expect.arrayContaining(['prioritize', 'strategy']))
  })
})

describe('error bar', () => {
  it('is absent without a message', () => {
    expect(
      mount(ErrorBar, { props: { message: '' } })
        .find('.error-bar')
        .exists(),
    ).toBe(false)
  })

  it('shows the message as text with a bare × to dismiss', async () => {
    const wrapper = mount(ErrorBar, { props: { message: 'API 请求失败: 500 <b>x</b>' } })
    expect(wrapper.find('.error-bar span').text()).toBe('API 请求失败: 500 <b>x</b>')
    expect(wrapper.find('.error-bar b').exists()).toBe(false)
    const dismiss = wrapper.find('button.dismiss')
    expect([dismiss.text(), dismiss.attributes('title')]).toEqual(['×', undefined])
    await dismiss.trigger('click')
    expect(wrapper.emitted('dismiss')).toHaveLength(1)
  })
})

describe('strategy sidebar', () => {
  const sidebar = (props: Partial<{ open: boolean; html: string; isGenerating: boolean }> = {}) =>
    mount(StrategySidebar, { props: { open: true, html: '<h3>顺序</h3>', isGenerating: false, ...props } })

  it('is always present and slides open with the class open', () => {
    expect(sidebar({ open: false }).find('aside.strategy-sidebar').classes()).not.toContain('open')
    const open = sidebar()
    expect(open.find('aside.strategy-sidebar').classes()).toContain('open')
    expect(open.find('.sidebar-header h3').text()).toBe('执行策略')
    expect(open.find('.sidebar-content').html()).toContain('<h3>顺序</h3>')
  })

  it('disables regenerate and shows the spinner while generating', () => {
    const [regenerate] = sidebar({ isGenerating: true }).findAll('.sidebar-btn')
    expect(regenerate.attributes('title')).toBe('重新生成')
    expect(regenerate.attributes('disabled')).toBeDefined()
    expect(regenerate.find('svg.spinning').exists()).toBe(true)
    const [idleButton] = sidebar().findAll('.sidebar-btn')
    expect(idleButton.find('svg.spinning').exists()).toBe(false)
  })

  it('sends regenerate and collapse', async () => {
    const wrapper = sidebar()
    const [regenerate, collapse] = wrapper.findAll('.sidebar-btn')
    expect(collapse.attributes('title')).toBe('收起')
    await regenerate.trigger('click')
    await collapse.trigger('click')
    expect([wrapper.emitted('regenerate'), wrapper.emitted('collapse')].map((e) => e?.length)).toEqual([1, 1])
  })
})

describe('help', () => {
  // The root view's part: the button opens, the panel's close event closes.
  const Host = defineComponent(() => {
    const showHelp = ref(false)
    return () => [
      h(HelpButton, { onOpen: () => (showHelp.value = true) }),
      showHelp.value ? h(HelpPanel, { onClose: () => (showHelp.value = false) }) : null,
    ]
  })

  async function openHelp() {
    const wrapper = mount(Host, { attachTo: document.body })
    expect(wrapper.find('.help-overlay').exists()).toBe(false)
    const button = wrapper.find('button.help-float-btn')
    expect(button.attributes('title')).toBe('使用说明')
    await button.trigger('click')
    expect(wrapper.find('.help-overlay .help-panel').exists()).toBe(true)
    return wrapper
  }

  it('lists five sections of fixed text with key chips and bold names', async () => {
    const wrapper = await openHelp()
    expect(wrapper.find('.help-panel .modal-title').text()).toBe('岚舟 - 使用说明')
    const sections = wrapper.findAll('.help-section')
    expect(sections.map((s) => s.find('h4').text())).toEqual([
      '基本操作',
      '任务管理',
      'AI 功能',
      '个性化设置',
      '窗口控制',
    ])
    expect(sections.map((s) => s.findAll('li').length)).toEqual([6, 3, 3, 2, 3])
    const first = sections[0].findAll('li')
    expect(first[0].text()).toBe('双击 画布空白处 - 创建新任务')
    expect(first[3].find('kbd').text()).toBe('Delete')
    expect(first[5].text()).toBe('Ctrl+0 - 全局快捷键唤醒窗口')
    const ai = sections[2].findAll('li')
    expect(ai[2].find('strong').text()).toBe('知识库')
    expect(ai[2].text()).toBe('知识库 - 与 AI 对话，获取帮助（需登录）')
    expect(sections[4].findAll('li')[0].text()).toBe('红色按钮 - 隐藏到后台（不是关闭）')
    // Every line: its key chip or bold name, then the rest.
    const lines = sections.flatMap((s) =>
      s
        .findAll('li')
        .map((li) => [li.find('kbd').exists() ? 'key' : li.find('strong').exists() ? 'bold' : 'plain', li.text()]),
    )
    expect(lines).toEqual([
      ['key', '双击 画布空白处 - 创建新任务'],
      ['key', '右键 画布空白处 - 粘贴剪贴板内容为任务'],
      ['key', '拖拽 任务卡片 - 移动任务位置'],
      ['key', 'Delete - 删除选中的任务'],
      ['key', 'ESC - 隐藏窗口到后台'],
      ['key', 'Ctrl+0 - 全局快捷键唤醒窗口'],
      ['plain', '点击任务卡片左侧圆圈 - 标记完成/未完成'],
      ['plain', '双击任务内容 - 编辑任务'],
      ['plain', '任务卡片右上角 × - 删除任务'],
      ['bold', 'AI排序 - AI 分析任务并智能排序优先级'],
      ['bold', '智能规划 - AI 生成任务执行规划建议'],
      ['bold', '知识库 - 与 AI 对话，获取帮助（需登录）'],
      ['bold', '透明度滑块 - 调节画布背景透明度'],
      ['bold', '颜色滑块 - 自定义工具栏颜色（浅色/深色）'],
      ['plain', '红色按钮 - 隐藏到后台（不是关闭）'],
      ['plain', '黄色按钮 - 最小化'],
      ['plain', '绿色按钮 - 最大化/还原'],
    ])
    wrapper.unmount()
  })

  it.each([
    { message: 'the header × closes', target: '.help-panel .modal-close', closes: true },
    { message: 'a click on the backdrop closes', target: '.help-overlay', closes: true },
    {
      message: 'a drag-select from a line released over the backdrop stays open',
      target: '.help-section li',
      over: '.help-overlay',
      closes: false,
    },
    { message: 'a click on a list line stays open', target: '.help-section li', closes: false },
    { message: 'a click on the heading stays open', target: '.help-panel .modal-title', closes: false },
  ])('$message', async ({ target, over, closes }: { target: string; over?: string; closes: boolean }) => {
    const wrapper = await openHelp()
    if (over) dragOut(wrapper.find(target).element, wrapper.find(over).element)
    else clickOn(wrapper.find(target).element)
    await nextTick()
    expect(wrapper.find('.help-overlay').exists()).toBe(!closes)
    wrapper.unmount()
  })
})
