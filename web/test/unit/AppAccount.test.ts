// The root view's account wiring: the account button, the log-in dialog and
// its handlers, the profile panel and the update panel in the Escape chain.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import App from '../../src/App.vue'
import { invokeCommand } from '../../src/host'
import { offerYesterdayTasks } from '../../src/stores/history'
import { state } from '../../src/stores/taskStore'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { deferred, installFakeFetch, type FakeAnswer, type SentRequest } from './fakeFetch'
import { installMemoryStorage, type MemoryStorage } from './memoryStorage'
import { resetBoard, serviceBase as base } from './boardFixture'
import { tearDown } from './lifecycle'

vi.mock('../../src/host', () => ({ invokeCommand: vi.fn(async () => null), readClipboardText: vi.fn() }))
vi.mock('../../src/client/chatCompletions')
vi.mock('../../src/stores/history', async (original) => ({
  ...(await original<typeof import('../../src/stores/history')>()),
  offerYesterdayTasks: vi.fn(async () => {}),
}))

const ann = { id: 7, username: 'ann', aiModel: 'deepseek' }

type Route = (request: SentRequest) => FakeAnswer | Promise<FakeAnswer>

function service(routes: Record<string, Route | FakeAnswer> = {}) {
  return installFakeFetch((request) => {
    const path = request.url.slice(base.length).replace(/^\/tasks\/date\/.*/, '/tasks/date')
    const answer = routes[`${request.method} ${path}`]
    if (typeof answer === 'function') return answer(request)
    if (answer) return answer
    return { body: path === '/tasks/date' ? [] : {} }
  })
}

let wrapper: VueWrapper<InstanceType<typeof App>>
let storage: MemoryStorage

async function startBoard() {
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
}

function escape() {
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
  return flushPromises()
}

async function submitLogin(name: string, password: string) {
  const inputs = wrapper.findAll('.modal input')
  await inputs[0].setValue(name)
  await inputs[1].setValue(password)
  await wrapper.find('.modal form').trigger('submit')
}

beforeEach(() => {
  storage = installMemoryStorage()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  applyRuntimeSettings({ taskServiceBaseUrl: base })
  resetBoard()
  vi.mocked(offerYesterdayTasks).mockClear()
  vi.mocked(invokeCommand).mockClear()
})

afterEach(() => tearDown(wrapper))

describe('log-in from the account button', () => {
  it('closes the dialog on success before the yesterday offer runs', async () => {
    const offer = deferred<void>()
    vi.mocked(offerYesterdayTasks).mockReturnValue(offer.promise)
    service({ 'POST /auth/login': { body: { user: ann, token: 'tok' } } })
    await startBoard()
    await wrapper.find('.avatar-btn').trigger('click')
    expect(wrapper.find('.modal').exists()).toBe(true)
    await submitLogin(' ann ', 'pw')
    await flushPromises()
    expect(wrapper.find('.modal').exists()).toBe(false)
    expect(offerYesterdayTasks).toHaveBeenCalledTimes(1)
    expect(state.authState.isLoggedIn).toBe(true)
    expect(wrapper.find('.avatar').text()).toBe('A')
    offer.resolve()
  })

  it.each([
    {
      label: 'the service message',
      mode: 'log-in',
      answer: { status: 401, body: { error: '用户名或密码错误' } },
      shown: '用户名或密码错误',
    },
    { label: '"请求失败" without one', mode: 'log-in', answer: { status: 401, body: {} }, shown: '请求失败' },
    {
      label: '"登录失败" for a failure without a message',
      mode: 'log-in',
      answer: { fail: new Error('') },
      shown: '登录失败',
    },
    {
      label: '"注册失败" for a failure without a message',
      mode: 'registration',
      answer: { fail: new Error('') },
      shown: '注册失败',
    },
  ])(
    'a failed $mode shows $label in the dialog, again on a second identical failure, and offers nothing',
    async ({ mode, answer, shown }) => {
      service({ [mode === 'log-in' ? 'POST /auth/login' : 'POST /auth/register']: answer })
      await startBoard()
      await wrapper.find('.avatar-btn').trigger('click')
      const idle = mode === 'log-in' ? '登录' : '注册'
      if (mode === 'registration') await wrapper.find('.link-btn').trigger('click')
      for (let attempt = 1; attempt <= 2; attempt++) {
        const inputs = wrapper.findAll('.modal input')
        await inputs[0].setValue('ann')
        await inputs[1].setValue('secret1')
        if (mode === 'registration') await inputs[2].setValue('secret1')
        await wrapper.find('.modal form').trigger('submit')
        await flushPromises()
        expect(wrapper.find('.modal .error').text(), `attempt ${attempt}`).toBe(shown)
        expect(wrapper.find('.submit-btn').text(), `attempt ${attempt}`).toBe(idle)
      }
      expect(offerYesterdayTasks).not.toHaveBeenCalled()
    },
  )

  it('a registration closes the dialog without a yesterday offer', async () => {
    service({ 'POST /auth/register': { status: 201, body: { user: ann, token: 'tok' } } })
    await startBoard()
    await wrapper.find('.avatar-btn').trigger('click')
    await wrapper.find('.link-btn').trigger('click')
    const inputs = wrapper.findAll('.modal input')
    await inputs[0].setValue('ann')
    await inputs[1].setValue('secret1')
    await inputs[2].setValue('secret1')
    await wrapper.find('.modal form').trigger('submit')
    await flushPromises()
    expect(wrapper.find('.modal').exists()).toBe(false)
    expect(state.authState.isLoggedIn).toBe(true)
    expect(offerYesterdayTasks).not.toHaveBeenCalled()
  })

  it('Escape closes the dialog first; reopened, it is empty with no error', async () => {
    service({ 'POST /auth/login': { status: 401, body: { error: '用户名或密码错误' } } })
    await startBoard()
    wrapper.vm.showHelp = true
    await wrapper.find('.avatar-btn').trigger('click')
    await submitLogin('ann', 'bad')
    await flushPromises()
    await escape()
    expect(wrapper.find('.modal').exists()).toBe(false)
    expect(wrapper.vm.showHelp).toBe(true)
    expect(invokeCommand).not.toHaveBeenCalled()
    await wrapper.find('.avatar-btn').trigger('click')
    expect(wrapper.find('.modal .error').exists()).toBe(false)
    expect((wrapper.find('.modal input').element as HTMLInputElement).value).toBe('')
  })

  // An input method's own Escape drops the candidate being composed; WebKit
  // sends it with key code 229.
  it.each([
    { label: 'marked as composing', init: { isComposing: true } },
    { label: 'with the composition key code, as WebKit sends it', init: { keyCode: 229 } },
  ])('an Escape of an input-method composition, $label, leaves the dialog and its fields', async ({ init }) => {
    await startBoard()
    wrapper.vm.showHelp = true
    await wrapper.find('.avatar-btn').trigger('click')
    const name = wrapper.find('.modal input')
    await name.setValue('安')
    name.element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, ...init }))
    await flushPromises()
    expect(wrapper.find('.modal').exists()).toBe(true)
    expect((wrapper.find('.modal input').element as HTMLInputElement).value).toBe('安')
    expect(wrapper.vm.showHelp).toBe(true)
    expect(invokeCommand).not.toHaveBeenCalled()
    // The plain Escape that follows is the board's again.
    await escape()
    expect(wrapper.find('.modal').exists()).toBe(false)
  })
})

describe('logged in', () => {
  async function loggedInBoard(routes: Record<string, Route | FakeAnswer> = {}) {
    storage.setItem('vorla-token', 'tok')
    service({ 'GET /auth/me': { body: { user: ann, settings: {} } }, ...routes })
    await startBoard()
    expect(offerYesterdayTasks).toHaveBeenCalledTimes(1)
  }

  const menuEntry = (selector: string) => document.querySelector(`.dropdown-menu-teleport ${selector}`) as HTMLElement

  it('log-out from the menu returns to the local list and the grey disc', async () => {
    storage.setItem(
      'vorla-data',
      JSON.stringify({ tasks: [{ id: 'l1', content: 'local', completed: false, createdAt: 1, x: 1, y: 1 }] }),
    )
    await loggedInBoard()
    await wrapper.find('.avatar-btn').trigger('click')
    menuEntry('.logout').click()
    await flushPromises()
    expect(state.authState.isLoggedIn).toBe(false)
    expect(storage.getItem('vorla-token')).toBeNull()
    expect(wrapper.findAll('.task-card')).toHaveLength(1)
    expect(wrapper.find('.avatar-btn').attributes('title')).toBe('点击登录')
    expect(document.querySelector('.dropdown-menu-teleport')).toBeNull()
  })

  it("another tab's log-out takes the board to the local list and closes the account's panels", async () => {
    storage.setItem(
      'vorla-data',
      JSON.stringify({ tasks: [{ id: 'l1', content: 'local', completed: false, createdAt: 1, x: 1, y: 1 }] }),
    )
    await loggedInBoard()
    wrapper.vm.showCalendar = true
    wrapper.vm.showProfile = true
    // A change of another key is no change of session.
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorla-data', newValue: '{"tasks":[]}' }))
    await flushPromises()
    expect(state.authState.isLoggedIn).toBe(true)
    storage.removeItem('vorla-token')
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorla-token', oldValue: 'tok', newValue: null }))
    await flushPromises()
    expect(state.authState.isLoggedIn).toBe(false)
    expect([wrapper.vm.showCalendar, wrapper.vm.showProfile]).toEqual([false, false])
    expect(wrapper.findAll('.task-card .task-content').map((card) => card.text())).toEqual(['local'])
    expect(wrapper.find('.avatar-btn').attributes('title')).toBe('点击登录')
  })

  it('the profile panel opens from the menu and is fourth in the Escape chain', async () => {
    await loggedInBoard()
    await wrapper.find('.avatar-btn').trigger('click')
    menuEntry('.profile').click()
    await flushPromises()
    expect(document.querySelector('.profile-panel .username')!.textContent).toBe('ann')
    wrapper.vm.showHelp = true
    await escape()
    expect(wrapper.vm.showProfile).toBe(false)
    expect(wrapper.vm.showHelp).toBe(true)
  })

  it('the update panel is not in the Escape chain', async () => {
    applyRuntimeSettings({
      taskServiceBaseUrl: base,
      updateManifestUrl: 'https://updates.example/dravik-update/update.json',
    })
    await loggedInBoard()
    await wrapper.find('.avatar-btn').trigger('click')
    menuEntry('.update').click()
    await flushPromises()
    expect(wrapper.find('.update-panel').exists()).toBe(true)
    await escape()
    expect(invokeCommand).toHaveBeenCalledWith('hide_window')
    expect(wrapper.find('.update-panel').exists()).toBe(true)
  })
})
