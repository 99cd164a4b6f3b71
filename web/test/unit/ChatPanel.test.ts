import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import ChatPanel from '../../src/components/ChatPanel.vue'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { state } from '../../src/stores/taskStore'
import { deferred, installFakeFetch, type FakeAnswer } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'
import { clickOn, dragOut } from './pointer'

const base = 'https://tasks.example/api'
const greeting =
  '你好！我是岚舟AI，您的个人知识库助手。我可以帮你：\n\n• 搜索和回顾历史任务\n• 分析任务完成情况\n• 提供任务管理建议\n\n有什么想问的吗？'

let wrapper: VueWrapper<InstanceType<typeof ChatPanel>>

async function open() {
  wrapper = mount(ChatPanel, { props: { visible: true }, attachTo: document.body })
  await flushPromises()
}

function entries() {
  return wrapper
    .findAll('.message')
    .map((m) => [
      m.classes('user') ? 'user' : 'assistant',
      m.find('.message-text').exists() ? m.find('.message-text').text() : '…',
    ])
}

async function ask(text: string) {
  await wrapper.find('textarea').setValue(text)
  await wrapper.find('textarea').trigger('keydown', { key: 'Enter' })
}

beforeEach(() => {
  installMemoryStorage()
  localStorage.setItem('vorla-token', 'tok')
  applyRuntimeSettings({ taskServiceBaseUrl: base })
  state.authState = { user: { id: 1, username: 'ann' }, token: 'tok', isLoggedIn: true }
})

afterEach(() => {
  wrapper?.unmount()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('knowledge chat', () => {
  it('greets once on the first opening, with bullets and line breaks', async () => {
    installFakeFetch()
    await open()
    expect(wrapper.vm.messages.map((m) => m.content)).toEqual([greeting])
    const text = wrapper.find('.message.assistant .message-text')
    expect(text.findAll('.bullet')).toHaveLength(3)
    expect(text.findAll('br')).toHaveLength(6)
    await wrapper.setProps({ visible: false })
    await wrapper.setProps({ visible: true })
    expect(wrapper.findAll('.message')).toHaveLength(1)

    // Another user's first opening is greeted afresh.
    await wrapper.setProps({ visible: false })
    state.authState = { user: null, token: null, isLoggedIn: false }
    await flushPromises()
    state.authState = { user: { id: 2, username: 'bob' }, token: 't', isLoggedIn: true }
    await flushPromises()
    await wrapper.setProps({ visible: true })
    expect(wrapper.vm.messages.map((m) => m.content)).toEqual([greeting])
  })

  it('sends the trimmed question alone and appends the reply', async () => {
    const answer = deferred()
    const { requests } = installFakeFetch(() => answer.promise)
    await open()
    await ask('  上周完成了什么？ ')
    expect(requests.map((r) => [r.method, r.url, JSON.parse(r.body!)])).toEqual([
      ['POST', `${base}/ai/chat`, { message: '上周完成了什么？' }],
    ])
    expect(wrapper.find('.typing-indicator').exists()).toBe(true)
    expect((wrapper.find('textarea').element as HTMLTextAreaElement).disabled).toBe(true)
    expect(wrapper.find('textarea').element.value).toBe('')
    const list = wrapper.find('.messages').element as HTMLElement
    vi.spyOn(list, 'scrollHeight', 'get').mockReturnValue(900)
    list.scrollTop = 0
    answer.resolve({ body: { reply: '你完成了 **周报**' } })
    await flushPromises()
    // Scrolled to the newest answer.
    expect(list.scrollTop).toBe(900)
    expect(entries().slice(1)).toEqual([
      ['user', '上周完成了什么？'],
      ['assistant', '你完成了 周报'],
    ])
    expect(wrapper.find('.message.assistant:last-child strong').text()).toBe('周报')
    expect(wrapper.find('.typing-indicator').exists()).toBe(false)
    const ids = wrapper.vm.messages.map((m) => m.id)
    expect(new Set(ids).size).toBe(3)
  })

  it.each<[string, FakeAnswer, string]>([
    [
      'service error text',
      { status: 502, body: { error: 'AI 服务请求失败 (500)' } },
      '抱歉，发生错误：AI 服务请求失败 (500)',
    ],
    ['service error without text', { status: 500, body: {} }, '抱歉，发生错误：请求失败'],
    ['busy service without text', { status: 503, body: {} }, '抱歉，发生错误：服务繁忙，请稍后再试'],
    ['network failure', { fail: new TypeError('Failed to fetch') }, '抱歉，发生错误：Failed to fetch'],
    ['error without message', { fail: new Error('') }, '抱歉，发生错误：请稍后重试'],
  ])('a failure (%s) becomes an assistant entry', async (_, failure, shown) => {
    installFakeFetch(() => failure)
    await open()
    await ask('hi')
    await flushPromises()
    expect(entries().slice(1)).toEqual([
      ['user', 'hi'],
      ['assistant', shown],
    ])
    expect(wrapper.vm.isLoading).toBe(false)
  })

  it("blank questions, Shift+Enter, an input method's Enter and a pending answer send nothing", async () => {
    const answer = deferred()
    const { requests } = installFakeFetch(() => answer.promise)
    await open()
    await ask('   ')
    expect(requests).toHaveLength(0)
    expect((wrapper.find('.send-btn').element as HTMLButtonElement).disabled).toBe(true)
    await wrapper.find('textarea').setValue('line')
    await wrapper.find('textarea').trigger('keydown', { key: 'Enter', shiftKey: true })
    expect(requests).toHaveLength(0)
    // WebKit sends the Enter that confirms a candidate with key code 229 and
    // isComposing already false.
    await wrapper.find('textarea').trigger('keydown', { key: 'Enter', isComposing: true })
    await wrapper.find('textarea').trigger('keydown', { key: 'Enter', keyCode: 229 })
    expect(requests).toHaveLength(0)
    await wrapper.find('.send-btn').trigger('click')
    expect(requests).toHaveLength(1)
    wrapper.vm.inputText = 'second'
    await wrapper.vm.sendMessage()
    expect(requests).toHaveLength(1)
    answer.resolve({ body: { reply: 'ok' } })
    await flushPromises()
  })

  it('clearing while an answer is pending leaves the waiting entry, then the answer alone', async () => {
    const answer = deferred()
    installFakeFetch(() => answer.promise)
    await open()
    await ask('hi')
    await wrapper.find('.header-btn').trigger('click')
    expect(wrapper.findAll('.message')).toHaveLength(1)
    expect(wrapper.find('.typing-indicator').exists()).toBe(true)
    answer.resolve({ body: { reply: 'late' } })
    await flushPromises()
    expect(entries()).toEqual([['assistant', 'late']])
  })

  it.each([
    { label: 'answer', late: { body: { reply: "the previous user's answer" } } },
    { label: 'failure', late: { status: 500, body: { error: "the previous user's failure" } } },
  ])('a change of user empties the conversation and drops the late $label', async ({ late }) => {
    const answer = deferred<FakeAnswer>()
    installFakeFetch(() => answer.promise)
    await open()
    await ask('mine')
    state.authState = { user: null, token: null, isLoggedIn: false }
    await flushPromises()
    expect(wrapper.findAll('.message')).toHaveLength(0)
    answer.resolve(late)
    await flushPromises()
    expect(wrapper.vm.messages).toEqual([])
    // Logging in empties nothing.
    wrapper.vm.messages.push({ id: 'x', role: 'user', content: 'kept' })
    state.authState = { user: { id: 2, username: 'bob' }, token: 't', isLoggedIn: true }
    await flushPromises()
    expect(wrapper.vm.messages).toHaveLength(1)
  })

  it('a reply without text shows an empty entry', async () => {
    installFakeFetch(() => ({ body: { reply: 42 } }))
    await open()
    await ask('hi')
    await flushPromises()
    expect(entries().at(-1)).toEqual(['assistant', ''])
  })

  it('renders markup characters as text, never as elements', async () => {
    installFakeFetch(() => ({ body: { reply: '<img src=x onerror="alert(1)"> & `<b>`' } }))
    await open()
    await ask('hi')
    await flushPromises()
    const text = wrapper.findAll('.message-text').at(-1)!
    expect(text.find('img').exists()).toBe(false)
    expect(text.find('b').exists()).toBe(false)
    expect(text.text()).toBe('<img src=x onerror="alert(1)"> & <b>')
    expect(text.find('.inline-code').text()).toBe('<b>')
  })

  it('gives its text box the keyboard at each opening', async () => {
    installFakeFetch()
    wrapper = mount(ChatPanel, { props: { visible: false }, attachTo: document.body })
    for (let opening = 1; opening <= 2; ++opening) {
      document.body.focus()
      await wrapper.setProps({ visible: true })
      await flushPromises()
      expect(document.activeElement, `opening ${opening}`).toBe(wrapper.find('.input-area textarea').element)
      await wrapper.setProps({ visible: false })
    }
  })

  it('closes by its button and by a backdrop click, not by a click inside', async () => {
    installFakeFetch()
    await open()
    await wrapper.find('.chat-panel').trigger('click')
    dragOut(wrapper.find('.chat-panel textarea').element, wrapper.find('.chat-overlay').element)
    expect(wrapper.emitted('close')).toBeUndefined()
    await wrapper.find('.header-btn.close').trigger('click')
    clickOn(wrapper.find('.chat-overlay').element)
    expect(wrapper.emitted('close')).toHaveLength(2)
  })
})
