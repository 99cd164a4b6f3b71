import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  aiApi,
  apiRequest,
  authApi,
  getDeviceToken,
  getToken,
  sendTokenOf,
  ServiceBusyError,
  setToken,
  taskApi,
} from '../../src/client/taskService'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { installFakeFetch, type SentRequest } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'
import { silenceConsoleError } from './lifecycle'

const base = 'https://tasks.example/api'

beforeEach(() => {
  localStorage.clear()
  applyRuntimeSettings({ taskServiceBaseUrl: base })
})

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('session token', () => {
  it('stores a token under "vorla-token" exactly as given', () => {
    setToken(' tok en ')
    expect(localStorage.getItem('vorla-token')).toBe(' tok en ')
    expect(getToken()).toBe(' tok en ')
  })

  it.each([
    ['null', null],
    ['undefined', undefined],
    ['an empty text', ''],
  ])('removes the key when given %s', (_label, value) => {
    setToken('t1')
    setToken(value)
    expect(localStorage.getItem('vorla-token')).toBeNull()
    expect(getToken()).toBeNull()
  })
})

describe('apiRequest', () => {
  it('sends JSON content type on a GET and no Authorization without a token', async () => {
    const { requests } = installFakeFetch()
    await apiRequest('/tasks/calendar')
    expect(requests).toHaveLength(1)
    expect(requests[0].url).toBe(`${base}/tasks/calendar`)
    expect(requests[0].method).toBe('GET')
    expect(requests[0].headers).toEqual({ 'Content-Type': 'application/json' })
    expect(requests[0].body).toBeUndefined()
  })

  it('reads the token afresh for every call', async () => {
    const { requests } = installFakeFetch()
    setToken('first')
    await apiRequest('/auth/me')
    setToken('second')
    await apiRequest('/auth/me')
    setToken('')
    await apiRequest('/auth/me')
    expect(requests.map((r) => r.headers.Authorization)).toEqual(['Bearer first', 'Bearer second', undefined])
  })

  it("carries the named session's token, not one that another tab stored since", async () => {
    const { requests } = installFakeFetch()
    let session: string | null = 'mine'
    sendTokenOf(() => session)
    try {
      localStorage.setItem('vorla-token', 'another tab')
      await apiRequest('/auth/me')
      session = null
      await apiRequest('/auth/me')
    } finally {
      sendTokenOf(getToken)
    }
    expect(requests.map((r) => r.headers.Authorization)).toEqual(['Bearer mine', undefined])
  })

  it('puts further headers after the content type and the token last', async () => {
    const { requests } = installFakeFetch()
    setToken('t1')
    await apiRequest('/x', { method: 'POST', body: '{}', headers: { 'X-Extra': '1' } })
    expect(Object.keys(requests[0].headers)).toEqual(['Content-Type', 'X-Extra', 'Authorization'])
    expect(requests[0].headers['X-Extra']).toBe('1')
  })

  it('reads the base URL at call time', async () => {
    const { requests } = installFakeFetch()
    await apiRequest('/a')
    applyRuntimeSettings({ taskServiceBaseUrl: 'http://127.0.0.1:1/api' })
    await apiRequest('/b')
    expect(requests.map((r) => r.url)).toEqual([`${base}/a`, 'http://127.0.0.1:1/api/b'])
  })

  it('returns the parsed body of a success', async () => {
    installFakeFetch(() => ({ status: 201, body: { reply: 'hi', n: [1, 2] } }))
    await expect(apiRequest('/ai/chat')).resolves.toEqual({ reply: 'hi', n: [1, 2] })
  })

  // Failing statuses: the service's error text, else the fixed fallback.
  it.each([
    { label: 'an error text', status: 401, body: { error: '未登录' }, message: '未登录' },
    { label: 'an empty object', status: 500, body: {}, message: '请求失败' },
    { label: 'an empty error text', status: 400, body: { error: '' }, message: '请求失败' },
    { label: 'an error that is not text', status: 400, body: { error: 42 }, message: '请求失败' },
    { label: 'the JSON null', status: 404, body: 'null', message: '请求失败' },
    { label: 'a list', status: 404, body: [1], message: '请求失败' },
    { label: 'a status just above the range', status: 300, body: { error: 'moved' }, message: 'moved' },
  ])('fails a failing status with $label as "$message"', async ({ status, body, message }) => {
    installFakeFetch(() => ({ status, body }))
    await expect(apiRequest('/x')).rejects.toThrow(new Error(message))
  })

  // A body that is not JSON fails with the reader's error, whatever the status.
  it.each([
    { label: 'an empty body after 200', status: 200, body: '' },
    { label: 'HTML after 200', status: 200, body: '<html>' },
    { label: 'an empty body after 204', status: 204, body: '' },
    { label: 'plain text after 502', status: 502, body: 'Bad Gateway' },
  ])('fails $label with the JSON reader error', async ({ status, body }) => {
    installFakeFetch(() => ({ status, body }))
    const error = await apiRequest('/x').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(SyntaxError)
    expect((error as Error).message).not.toBe('请求失败')
  })

  // A busy service (503) was reached: it says so, with its own message when
  // it sent one and the wait it named, whatever its body.
  it.each([
    {
      label: 'its message and wait',
      body: { error: '登录服务繁忙，请稍后再试' },
      retry: '5',
      message: '登录服务繁忙，请稍后再试',
      wait: 5,
    },
    { label: 'no message', body: {}, retry: '12', message: '服务繁忙，请稍后再试', wait: 12 },
    { label: 'no message and no wait', body: { error: '' }, retry: null, message: '服务繁忙，请稍后再试', wait: null },
    {
      label: 'a page of a proxy',
      body: '<html>busy</html>',
      retry: null,
      message: '服务繁忙，请稍后再试',
      wait: null,
    },
    {
      label: 'an empty body and a date to wait for',
      body: '',
      retry: 'Wed, 21 Oct 2026 07:28:00 GMT',
      message: '服务繁忙，请稍后再试',
      wait: null,
    },
  ])('fails a 503 with $label as busy', async ({ body, retry, message, wait }) => {
    const headers: Record<string, string> = retry === null ? {} : { 'Retry-After': retry }
    installFakeFetch(() => ({ status: 503, body, headers }))
    const error = await apiRequest('/tasks', { method: 'POST' }).catch((e: unknown) => e)
    expect(error).toBeInstanceOf(ServiceBusyError)
    expect(error).toMatchObject({ message, retryAfter: wait })
  })

  it('fails a 503 with a message and no wait as any refusal', async () => {
    installFakeFetch(() => ({ status: 503, body: { error: '知识库对话尚未配置' } }))
    const error = await apiRequest('/ai/chat', { method: 'POST' }).catch((e: unknown) => e)
    expect(error).not.toBeInstanceOf(ServiceBusyError)
    expect(error).toEqual(new Error('知识库对话尚未配置'))
  })

  it('passes a transport failure on unchanged', async () => {
    const offline = new TypeError('Failed to fetch')
    installFakeFetch(() => ({ fail: offline }))
    await expect(apiRequest('/x')).rejects.toBe(offline)
  })
})

describe('calls', () => {
  // Each call: what it sends. Bodies are compared as text so that key order
  // and left-out keys count.
  const cases: {
    label: string
    call: () => Promise<unknown>
    method: string
    path: string
    body?: string
  }[] = [
    {
      label: 'register',
      call: () => authApi.register('ann', ' p w '),
      method: 'POST',
      path: '/auth/register',
      body: '{"username":"ann","password":" p w "}',
    },
    {
      label: 'login',
      call: () => authApi.login('ann', 'pw '),
      method: 'POST',
      path: '/auth/login',
      body: '{"username":"ann","password":"pw "}',
    },
    { label: 'getMe', call: () => authApi.getMe(), method: 'GET', path: '/auth/me' },
    {
      label: 'updateSettings',
      call: () => authApi.updateSettings(0.55),
      method: 'PUT',
      path: '/auth/settings',
      body: '{"opacity":0.55}',
    },
    {
      label: 'updateAiModel',
      call: () => authApi.updateAiModel('qwen'),
      method: 'PUT',
      path: '/auth/ai-model',
      body: '{"aiModel":"qwen"}',
    },
    { label: 'getByDate', call: () => taskApi.getByDate('2026-01-05'), method: 'GET', path: '/tasks/date/2026-01-05' },
    { label: 'getCalendar', call: () => taskApi.getCalendar(), method: 'GET', path: '/tasks/calendar' },
    {
      label: 'create with exactly the four keys',
      call: () => taskApi.create({ id: 'k1', content: 'c', x: 1.5, y: 2, completed: true, zIndex: 3 } as never),
      method: 'POST',
      path: '/tasks',
      body: '{"id":"k1","content":"c","x":1.5,"y":2}',
    },
    {
      label: 'update',
      call: () => taskApi.update('k1', { completed: true, x: 3 }),
      method: 'PUT',
      path: '/tasks/k1',
      body: '{"completed":true,"x":3}',
    },
    {
      label: 'update clearing a field',
      call: () => taskApi.update('k1', { priority: undefined, analysis: 'a' }),
      method: 'PUT',
      path: '/tasks/k1',
      body: '{"priority":null,"analysis":"a"}',
    },
    {
      label: 'update clearing the only field',
      call: () => taskApi.update('k1', { steps: undefined }),
      method: 'PUT',
      path: '/tasks/k1',
      body: '{"steps":null}',
    },
    { label: 'delete', call: () => taskApi.delete('k1'), method: 'DELETE', path: '/tasks/k1' },
    {
      label: 'chat',
      call: () => aiApi.chat('今天做了什么?'),
      method: 'POST',
      path: '/ai/chat',
      body: '{"message":"今天做了什么?"}',
    },
  ]

  it.each(cases)('$label sends $method $path', async ({ call, method, path, body }) => {
    const { requests } = installFakeFetch()
    setToken('tok')
    await call()
    expect(requests).toHaveLength(1)
    expect(requests[0]).toEqual({
      url: base + path,
      method,
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok' },
      body,
    })
  })

  it('fails a deletion answered with an empty body', async () => {
    installFakeFetch(() => ({ status: 204, body: '' }))
    await expect(taskApi.delete('k1')).rejects.toBeInstanceOf(SyntaxError)
  })

  it('returns the answers as the service gave them', async () => {
    const list = [{ id: 'a', content: 'x', completed: false, x: 1, y: 2, created_at: '2026-01-05T08:00:00Z', extra: 1 }]
    installFakeFetch(() => ({ body: list }))
    await expect(taskApi.getByDate('2026-01-05')).resolves.toEqual(list)
  })
})

describe('device token', () => {
  const ann = { id: 7, username: 'ann', aiModel: 'deepseek' }
  const device = (n: number) => String(n).repeat(64)
  /**
   * Answers each account call with the next device token (none when
   * `withDevice` is false); the password "bad" is refused.
   */
  function accountService({ withDevice = true } = {}) {
    let issued = 0
    return installFakeFetch((request) => {
      if (!/\/auth\/(login|register)$/.test(request.url)) return { body: {} }
      if (JSON.parse(request.body ?? '{}').password === 'bad') {
        return { status: 401, body: { error: '用户名或密码错误' } }
      }
      const body: Record<string, unknown> = { user: ann, token: 'tok' }
      if (withDevice) body.deviceToken = device(++issued)
      return { status: request.url.endsWith('/register') ? 201 : 200, body }
    })
  }
  const shown = (requests: SentRequest[]) => requests.map((r) => r.headers['Vorla-Device'])

  it('shows the token of the last answer for the same name, and only for it', async () => {
    const { requests } = accountService()
    await authApi.register('ann', 'secret1')
    await authApi.login('ann', 'secret1')
    await authApi.login('bob', 'pw')
    await authApi.login('ann', 'secret1')
    await authApi.login('bob', 'pw')
    expect(shown(requests)).toEqual([undefined, device(1), undefined, device(2), device(3)])
    expect(getDeviceToken('ann')).toBe(device(4))
    expect(getDeviceToken(' ann')).toBeNull()
  })

  it('keeps the token over a refused log-in and a log-out', async () => {
    const { requests } = accountService()
    await authApi.login('ann', 'pw')
    await expect(authApi.login('ann', 'bad')).rejects.toThrow('用户名或密码错误')
    setToken(null)
    await authApi.login('ann', 'pw')
    expect(shown(requests)).toEqual([undefined, device(1), device(1)])
    expect(getDeviceToken('ann')).toBe(device(2))
  })

  it('logs in without the token where the service refuses its header', async () => {
    localStorage.setItem('vorla-devices', JSON.stringify([['ann', device(9)]]))
    const { requests } = installFakeFetch((request) =>
      request.headers['Vorla-Device']
        ? { fail: new TypeError('Failed to fetch') }
        : { body: { user: ann, token: 'tok' } },
    )
    await expect(authApi.login('ann', 'pw')).resolves.toEqual({ user: ann, token: 'tok' })
    expect(shown(requests)).toEqual([device(9), undefined])
    expect(getDeviceToken('ann')).toBe(device(9))
  })

  it('sends a log-in without a token only once when the service is unreachable', async () => {
    const { requests } = installFakeFetch(() => ({ fail: new TypeError('Failed to fetch') }))
    await expect(authApi.login('ann', 'pw')).rejects.toThrow('Failed to fetch')
    expect(requests).toHaveLength(1)
  })

  it('works with a service that hands out none', async () => {
    const { requests } = accountService({ withDevice: false })
    await expect(authApi.register('ann', 'secret1')).resolves.toEqual({ user: ann, token: 'tok' })
    await expect(authApi.login('ann', 'secret1')).resolves.toEqual({ user: ann, token: 'tok' })
    expect(shown(requests)).toEqual([undefined, undefined])
    expect(localStorage.getItem('vorla-devices')).toBeNull()
  })

  // What another version or a damaged storage left under the key is read as nothing.
  it.each([
    ['not JSON', '{'],
    ['an object', '{"ann":"x"}'],
    ['a token that is not text', '[["ann",5]]'],
    ['an empty token', '[["ann",""]]'],
    ['a pair without a token', '[["ann"]]'],
  ])('ignores a stored list that is %s', async (_label, stored) => {
    localStorage.setItem('vorla-devices', stored)
    const { requests } = accountService()
    await authApi.login('ann', 'pw')
    await authApi.login('ann', 'pw')
    expect(shown(requests)).toEqual([undefined, device(1)])
  })

  it('keeps names that are keys of every object apart', async () => {
    const { requests } = accountService()
    await authApi.login('__proto__', 'pw')
    await authApi.login('constructor', 'pw')
    await authApi.login('__proto__', 'pw')
    expect(shown(requests)).toEqual([undefined, undefined, device(1)])
  })

  it('logs in when the storage refuses the token, without logging it', async () => {
    const storage = installMemoryStorage()
    const consoleError = silenceConsoleError()
    accountService()
    storage.refuseWrites = new DOMException('the quota has been exceeded', 'QuotaExceededError')
    await expect(authApi.login('ann', 'pw')).resolves.toMatchObject({ token: 'tok' })
    expect(consoleError).toHaveBeenCalledWith('Failed to store the device token:', storage.refuseWrites)
    expect(JSON.stringify(consoleError.mock.calls)).not.toContain(device(1))
    consoleError.mockRestore()
  })
})
