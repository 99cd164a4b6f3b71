import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import LoginModal from '../../src/components/LoginModal.vue'
import UserAvatar from '../../src/components/UserAvatar.vue'
import ProfilePanel from '../../src/components/ProfilePanel.vue'
import { changeAiModel } from '../../src/stores/authStore'
import type { User } from '../../src/model'
import { deferred } from './fakeFetch'
import { clickOn, dragOut } from './pointer'

vi.mock('../../src/stores/authStore', async (original) => ({
  ...(await original<typeof import('../../src/stores/authStore')>()),
  changeAiModel: vi.fn(async () => {}),
}))

function user(overrides: Partial<User> = {}): User {
  return { id: 1, username: 'ann', aiModel: 'deepseek', ...overrides }
}

afterEach(() => {
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

describe('log-in dialog', () => {
  function open(error = '') {
    return mount(LoginModal, { props: { error } })
  }

  async function fill(wrapper: ReturnType<typeof open>, name: string, password: string, confirm?: string) {
    const inputs = wrapper.findAll('input')
    await inputs[0].setValue(name)
    await inputs[1].setValue(password)
    if (confirm !== undefined) await inputs[2].setValue(confirm)
    await wrapper.find('form').trigger('submit')
  }

  async function registrationMode(wrapper: ReturnType<typeof open>) {
    await wrapper.find('.link-btn').trigger('click')
  }

  it('starts in log-in mode with its texts and autofill hints', () => {
    const wrapper = open('an old error')
    expect(wrapper.find('.title').text()).toBe('登录岚舟')
    expect(wrapper.findAll('input').map((i) => [i.attributes('placeholder'), i.attributes('autocomplete')])).toEqual([
      ['请输入用户名', 'username'],
      ['请输入密码', 'current-password'],
    ])
    expect(wrapper.find('.submit-btn').text()).toBe('登录')
    expect(wrapper.find('.switch-mode').text()).toBe('还没有账号？立即注册')
    expect(wrapper.find('.forgot-password').exists()).toBe(true)
    // The error held at opening is not shown.
    expect(wrapper.find('.error').exists()).toBe(false)
  })

  // Checks in order; each stops before anything is sent.
  it.each([
    { mode: 'login', name: '   ', password: 'x', expected: '请填写用户名和密码' },
    { mode: 'login', name: 'ann', password: '', expected: '请填写用户名和密码' },
    { mode: 'register', name: 'ann', password: 'abc', confirm: 'abd', expected: '两次密码输入不一致' },
    { mode: 'register', name: 'ann', password: 'abc', confirm: 'abc', expected: '密码长度至少 6 位' },
  ])('$mode with "$name"/"$password" shows $expected', async ({ mode, name, password, confirm, expected }) => {
    const wrapper = open()
    if (mode === 'register') await registrationMode(wrapper)
    await fill(wrapper, name, password, confirm)
    expect(wrapper.find('.error').text()).toBe(expected)
    expect(wrapper.emitted('login')).toBeUndefined()
    expect(wrapper.emitted('register')).toBeUndefined()
    expect(wrapper.find('.submit-btn').text()).not.toBe('处理中...')
  })

  it('sends the trimmed name and the password as typed, then stays busy', async () => {
    const wrapper = open()
    await fill(wrapper, '  ann  ', ' p ')
    expect(wrapper.emitted('login')).toEqual([['ann', ' p ']])
    expect(wrapper.find('.submit-btn').text()).toBe('处理中...')
    expect(wrapper.find('.submit-btn').attributes('disabled')).toBeDefined()
    await wrapper.find('form').trigger('submit')
    expect(wrapper.emitted('login')).toHaveLength(1)
  })

  it('registers with a six-character password confirmed', async () => {
    const wrapper = open()
    await registrationMode(wrapper)
    expect(wrapper.find('.title').text()).toBe('注册账号')
    expect(wrapper.findAll('input')[2].attributes()).toMatchObject({
      placeholder: '请再次输入密码',
      autocomplete: 'new-password',
    })
    expect(wrapper.find('.forgot-password').exists()).toBe(false)
    await fill(wrapper, 'ann', 'abcdef', 'abcdef')
    expect(wrapper.emitted('register')).toEqual([['ann', 'abcdef']])
  })

  it('shows a reported failure, leaves the busy state and keeps the fields; the same message again is shown again', async () => {
    const wrapper = open()
    await fill(wrapper, 'ann', 'bad')
    await wrapper.setProps({ error: '用户名或密码错误' })
    expect(wrapper.find('.error').text()).toBe('用户名或密码错误')
    expect(wrapper.find('.submit-btn').text()).toBe('登录')
    expect((wrapper.findAll('input')[1].element as HTMLInputElement).value).toBe('bad')

    await wrapper.find('form').trigger('submit')
    expect(wrapper.find('.error').exists()).toBe(false)
    await wrapper.setProps({ error: '' })
    await wrapper.setProps({ error: '用户名或密码错误' })
    expect(wrapper.find('.error').text()).toBe('用户名或密码错误')
    expect(wrapper.find('.submit-btn').text()).toBe('登录')
  })

  it('switching mode empties every field and the error', async () => {
    const wrapper = open()
    await fill(wrapper, 'ann', '')
    await registrationMode(wrapper)
    await wrapper.findAll('input')[2].setValue('xyz')
    await registrationMode(wrapper)
    await registrationMode(wrapper)
    expect(wrapper.findAll('input').map((i) => (i.element as HTMLInputElement).value)).toEqual(['', '', ''])
    expect(wrapper.find('.error').exists()).toBe(false)
  })

  it('gives its user-name field the keyboard when it opens and at each switch of mode', async () => {
    const wrapper = mount(LoginModal, { props: { error: '' }, attachTo: document.body })
    const nameField = () => wrapper.find('#login-username').element
    expect(document.activeElement).toBe(nameField())
    ;(wrapper.find('.link-btn').element as HTMLElement).focus()
    await registrationMode(wrapper)
    await flushPromises()
    expect(wrapper.find('#login-confirm').exists()).toBe(true)
    expect(document.activeElement).toBe(nameField())
    ;(wrapper.find('.link-btn').element as HTMLElement).focus()
    await registrationMode(wrapper)
    await flushPromises()
    expect(document.activeElement).toBe(nameField())
    wrapper.unmount()
  })

  it('closes on the × and on the backdrop, not on a click inside nor a drag-select released outside', async () => {
    const wrapper = open()
    await wrapper.find('.modal').trigger('click')
    const name = wrapper.findAll('input')[0]
    await name.setValue('ann')
    dragOut(name.element, wrapper.find('.modal-overlay').element)
    expect(wrapper.emitted('close')).toBeUndefined()
    clickOn(wrapper.find('.modal-overlay').element)
    await wrapper.find('.close-btn').trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(2)
  })
})

describe('account button and user menu', () => {
  function avatar(props: { user: User | null; isLoggedIn: boolean }) {
    return mount(UserAvatar, { props, attachTo: document.body })
  }
  const menu = () => document.querySelector('.dropdown-menu-teleport')

  function placeButton(wrapper: ReturnType<typeof avatar>, right: number, bottom: number) {
    vi.spyOn(wrapper.find('.avatar-btn').element, 'getBoundingClientRect').mockReturnValue({ right, bottom } as DOMRect)
  }

  it('logged out shows the grey disc and asks for the log-in dialog', async () => {
    const wrapper = avatar({ user: null, isLoggedIn: false })
    expect(wrapper.find('.avatar.default svg').exists()).toBe(true)
    expect(wrapper.find('.avatar-btn').attributes('title')).toBe('点击登录')
    await wrapper.find('.avatar-btn').trigger('click')
    expect(wrapper.emitted('login')).toHaveLength(1)
    expect(menu()).toBeNull()
  })

  it.each([
    ['ann', 'A'],
    ['张三', '张'],
  ])('logged in as %s shows the initial %s', (username, initial) => {
    const wrapper = avatar({ user: user({ username }), isLoggedIn: true })
    expect(wrapper.find('.avatar').text()).toBe(initial)
    expect(wrapper.find('.avatar-btn').attributes('title')).toBe(username)
  })

  it('opens under the button, measured at each click, and a second click closes it', async () => {
    window.innerWidth = 800
    const wrapper = avatar({ user: user(), isLoggedIn: true })
    placeButton(wrapper, 780, 40)
    await wrapper.find('.avatar-btn').trigger('click')
    const style = (menu() as HTMLElement).style
    expect([style.top, style.right]).toEqual(['48px', '20px'])
    expect(menu()!.querySelector('.username')!.textContent).toBe('ann')
    expect([...menu()!.querySelectorAll('.menu-item')].map((b) => b.textContent!.trim())).toEqual([
      '个人中心',
      '检查更新',
      '退出登录',
    ])
    await wrapper.find('.avatar-btn').trigger('click')
    await flushPromises()
    expect(wrapper.vm.showMenu).toBe(false)
    placeButton(wrapper, 700, 50)
    await wrapper.find('.avatar-btn').trigger('click')
    expect([(menu() as HTMLElement).style.top, (menu() as HTMLElement).style.right]).toEqual(['58px', '100px'])
  })

  it('a click inside the user block keeps it open; a click elsewhere closes it', async () => {
    const canvas = document.body.appendChild(document.createElement('main'))
    const wrapper = avatar({ user: user(), isLoggedIn: true })
    await wrapper.find('.avatar-btn').trigger('click')
    ;(menu()!.querySelector('.username') as HTMLElement).click()
    await flushPromises()
    expect(wrapper.vm.showMenu).toBe(true)
    canvas.click()
    await flushPromises()
    expect(wrapper.vm.showMenu).toBe(false)
  })

  it.each([
    ['.profile', 'profile'],
    ['.update', 'checkUpdate'],
  ] as const)('the entry %s closes the menu and emits %s', async (selector, event) => {
    const wrapper = avatar({ user: user(), isLoggedIn: true })
    await wrapper.find('.avatar-btn').trigger('click')
    ;(menu()!.querySelector(selector) as HTMLElement).click()
    expect(wrapper.vm.showMenu).toBe(false)
    expect(wrapper.emitted(event)).toHaveLength(1)
  })

  it('log-out closes the menu first and emits on the next tick', async () => {
    const wrapper = avatar({ user: user(), isLoggedIn: true })
    await wrapper.find('.avatar-btn').trigger('click')
    ;(menu()!.querySelector('.logout') as HTMLElement).click()
    expect(wrapper.vm.showMenu).toBe(false)
    expect(wrapper.emitted('logout')).toBeUndefined()
    await flushPromises()
    expect(wrapper.emitted('logout')).toHaveLength(1)
  })

  it('logged in without a user record shows the grey disc untitled and an empty menu', async () => {
    const wrapper = avatar({ user: null, isLoggedIn: true })
    expect(wrapper.find('.avatar.default').exists()).toBe(true)
    expect(wrapper.find('.avatar-btn').attributes('title')).toBeUndefined()
    await wrapper.find('.avatar-btn').trigger('click')
    expect(menu()!.querySelector('.avatar-large')!.textContent).toBe('')
    expect(menu()!.querySelector('.username')!.textContent).toBe('')
  })
})

describe('profile panel', () => {
  function panel(u: User | null = user()) {
    return mount(ProfilePanel, { props: { visible: true, user: u }, attachTo: document.body })
  }
  const marked = () => document.querySelector('.model-item.active .model-name')?.textContent
  const option = (label: string) =>
    [...document.querySelectorAll<HTMLButtonElement>('.model-item')].find(
      (b) => b.querySelector('.model-name')!.textContent === label,
    )!

  beforeEach(() => {
    vi.mocked(changeAiModel).mockReset()
    vi.mocked(changeAiModel).mockResolvedValue(undefined)
  })

  it('shows the user and the four models with the stored one marked', () => {
    panel(user({ username: 'bob', aiModel: 'gemini' }))
    expect(document.querySelector('.profile-panel .avatar-large')!.textContent).toBe('B')
    expect([...document.querySelectorAll('.model-item')].map((b) => b.textContent)).toEqual([
      'DeepSeek深度求索',
      'ChatGPTOpenAI',
      'GeminiGoogle✓',
      '豆包字节跳动',
    ])
    expect(marked()).toBe('Gemini')
    expect(document.querySelector('.company-footer')!.textContent).toBe('Powered by 沐川云图科技有限公司')
  })

  it.each([
    ['a user without a stored model', user({ aiModel: undefined })],
    ['no user', null],
  ])('marks DeepSeek for %s', (_label, u) => {
    panel(u)
    expect(marked()).toBe('DeepSeek')
  })

  it('a click on the marked option sends nothing', async () => {
    panel()
    option('DeepSeek').click()
    await flushPromises()
    expect(changeAiModel).not.toHaveBeenCalled()
  })

  it('disables every option while a change runs, then moves the mark', async () => {
    const answer = deferred<void>()
    vi.mocked(changeAiModel).mockReturnValue(answer.promise)
    panel()
    option('ChatGPT').click()
    await flushPromises()
    const options = [...document.querySelectorAll<HTMLButtonElement>('.model-item')]
    expect(options.every((b) => b.disabled && b.classList.contains('disabled'))).toBe(true)
    option('豆包').click()
    answer.resolve()
    await flushPromises()
    expect(changeAiModel).toHaveBeenCalledTimes(1)
    expect(changeAiModel).toHaveBeenCalledWith('chatgpt')
    expect(marked()).toBe('ChatGPT')
    expect(document.querySelector<HTMLButtonElement>('.model-item')!.disabled).toBe(false)
  })

  it.each([
    ['the service message', new Error('不支持的模型'), '不支持的模型'],
    ['the fallback for an empty message', new Error(''), '更新 AI 模型失败'],
  ])('a failed change alerts %s and keeps the mark', async (_label, error, shown) => {
    const alert = vi.fn()
    vi.stubGlobal('alert', alert)
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    vi.mocked(changeAiModel).mockRejectedValue(error)
    panel()
    option('Gemini').click()
    await flushPromises()
    expect(alert).toHaveBeenCalledWith(shown)
    expect(consoleError).toHaveBeenCalledWith('更新失败:', error)
    expect(marked()).toBe('DeepSeek')
    vi.unstubAllGlobals()
  })

  it('follows a new user record and keeps its state while hidden', async () => {
    const wrapper = panel()
    await wrapper.setProps({ user: user({ id: 2, username: 'cy', aiModel: 'doubao' }) })
    expect(marked()).toBe('豆包')
    await wrapper.setProps({ visible: false })
    await wrapper.setProps({ visible: true })
    expect(marked()).toBe('豆包')
  })

  it("keeps the next user's mark when a change settles after the user changed", async () => {
    const answer = deferred<void>()
    vi.mocked(changeAiModel).mockReturnValue(answer.promise)
    const wrapper = panel()
    option('ChatGPT').click()
    await flushPromises()
    await wrapper.setProps({ user: null })
    await wrapper.setProps({ user: user({ id: 2, username: 'cy', aiModel: 'doubao' }) })
    answer.resolve()
    await flushPromises()
    expect(marked()).toBe('豆包')
  })

  it('closes on the backdrop and the ×, not on a click inside the card', async () => {
    const wrapper = panel()
    ;(document.querySelector('.model-tip') as HTMLElement).click()
    ;(document.querySelector('.model-list') as HTMLElement).click()
    dragOut(document.querySelector('.model-list')!, document.querySelector('.profile-overlay')!)
    expect(wrapper.emitted('close')).toBeUndefined()
    clickOn(document.querySelector('.profile-overlay')!)
    ;(document.querySelector('.profile-panel .modal-close') as HTMLElement).click()
    expect(wrapper.emitted('close')).toHaveLength(2)
  })
})
