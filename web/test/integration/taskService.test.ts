// @vitest-environment node
//
// The real client (and the store on top of it) against the real task-service
// binary, started on a free loopback port with a throw-away database.

import { existsSync } from 'node:fs'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { MemoryStorage } from '../unit/memoryStorage'
import { startTaskService, taskServiceBinary, type TaskService } from '../../../scripts/lib/task-service.mjs'

const haveBinary = existsSync(taskServiceBinary)
if (!haveBinary)
  console.warn(`task-service integration suite skipped: no binary at ${taskServiceBinary} (run make build)`)

type Api = typeof import('../../src/client/taskService')
type Store = typeof import('../../src/stores/taskStore')

let service: TaskService | undefined
let origin = ''
let api: Api

/** The local date key, computed here independently of the store. */
function todayKey(): string {
  const d = new Date()
  return [d.getFullYear(), d.getMonth() + 1, d.getDate()]
    .map((n, i) => (i === 0 ? String(n) : String(n).padStart(2, '0')))
    .join('-')
}

/** What the service itself answers, bypassing the client, to compare error texts. */
async function rawError(path: string, init: RequestInit): Promise<string> {
  const response = await fetch(`${origin}/api${path}`, init)
  expect(response.ok).toBe(false)
  const body = (await response.json()) as { error?: string }
  expect(typeof body.error).toBe('string')
  return body.error!
}

// Unique per run, so that reruns against a kept database never collide.
const suffix = Date.now().toString(36)
const ann = { username: `ann-${suffix}`, password: ' pass word ' }
const bob = { username: `bob-${suffix}`, password: 'secret-2' }

// Every registration and log-in hashes a password on purpose slowly; on a
// busy machine a few of them in one case pass Vitest's default 5 s.
describe.skipIf(!haveBinary)('task service', { timeout: 30_000 }, () => {
  beforeAll(async () => {
    service = await startTaskService()
    origin = service.origin
    vi.stubGlobal('localStorage', new MemoryStorage())
    applyRuntimeSettings({ taskServiceBaseUrl: `${origin}/api` })
    api = await import('../../src/client/taskService')
  }, 20_000)

  afterAll(async () => {
    await service?.stop()
    vi.unstubAllGlobals()
  })

  describe('client', () => {
    let annToken = ''
    let bobToken = ''
    const ids = { first: `it${suffix}a`, second: `it${suffix}b` }

    beforeEach(() => {
      api.setToken(annToken)
    })

    it('registers an account and answers with its user and a token', async () => {
      const answer = await api.authApi.register(ann.username, ann.password)
      expect(answer.user.username).toBe(ann.username)
      expect(typeof answer.token).toBe('string')
      expect(answer.token.length).toBeGreaterThan(0)
      annToken = answer.token
      api.setToken(annToken)
      const me = await api.authApi.getMe()
      expect(me.user.username).toBe(ann.username)
    })

    it("refuses a second registration of the same name with the service's text", async () => {
      api.setToken(null)
      const body = JSON.stringify({ username: ann.username, password: 'x' })
      const expected = await rawError('/auth/register', {
        method: 'POST',
        body,
        headers: { 'Content-Type': 'application/json' },
      })
      await expect(api.authApi.register(ann.username, 'x')).rejects.toThrow(new Error(expected))
    })

    it('logs in with the password exactly as registered, spaces included', async () => {
      api.setToken(null)
      const answer = await api.authApi.login(ann.username, ann.password)
      expect(answer.user.username).toBe(ann.username)
      await expect(api.authApi.login(ann.username, ann.password.trim())).rejects.toThrow()
    })

    it('creates tasks and lists them for today in creation order', async () => {
      await api.taskApi.create({ id: ids.first, content: '写报告', x: 10.5, y: 20 })
      await api.taskApi.create({ id: ids.second, content: 'second', x: 30, y: 40 })
      const list = await api.taskApi.getByDate(todayKey())
      expect(list.map((t) => t.id)).toEqual([ids.first, ids.second])
      expect(list[0]).toMatchObject({ id: ids.first, content: '写报告', completed: false, x: 10.5, y: 20 })
      expect(Number.isNaN(Date.parse(list[0].created_at))).toBe(false)
      expect(Math.abs(Date.parse(list[0].created_at) - Date.now())).toBeLessThan(5 * 60_000)
    })

    it('changes only the keys sent in an update, and clears a field named without a value', async () => {
      await api.taskApi.update(ids.first, { completed: true, priority: 2, steps: ['a', 'b'] })
      await api.taskApi.update(ids.first, { priority: undefined, analysis: 'short' })
      await api.taskApi.update(ids.first, {})
      const [first, second] = await api.taskApi.getByDate(todayKey())
      expect(first).toMatchObject({
        id: ids.first,
        content: '写报告',
        completed: true,
        x: 10.5,
        y: 20,
        priority: null,
        steps: ['a', 'b'],
        analysis: 'short',
      })
      expect(second).toMatchObject({ id: ids.second, content: 'second', completed: false, x: 30, y: 40 })
    })

    it('lists today in the calendar with its count', async () => {
      const calendar = await api.taskApi.getCalendar()
      expect(calendar).toContainEqual({ date: todayKey(), count: 2 })
    })

    it('gives an empty list for a day without tasks', async () => {
      await expect(api.taskApi.getByDate('1999-01-01')).resolves.toEqual([])
    })

    it("keeps one user's tasks from another", async () => {
      api.setToken(null)
      bobToken = (await api.authApi.register(bob.username, bob.password)).token
      api.setToken(bobToken)
      await expect(api.taskApi.getByDate(todayKey())).resolves.toEqual([])
      await expect(api.taskApi.getCalendar()).resolves.toEqual([])
      const asBob = { Authorization: `Bearer ${bobToken}`, 'Content-Type': 'application/json' }
      const updateRefusal = await rawError(`/tasks/${ids.first}`, {
        method: 'PUT',
        headers: asBob,
        body: '{"content":"x"}',
      })
      await expect(api.taskApi.update(ids.first, { content: 'taken over' })).rejects.toThrow(new Error(updateRefusal))
      const deleteRefusal = await rawError(`/tasks/${ids.second}`, { method: 'DELETE', headers: asBob })
      await expect(api.taskApi.delete(ids.second)).rejects.toThrow(new Error(deleteRefusal))

      api.setToken(annToken)
      const list = await api.taskApi.getByDate(todayKey())
      expect(list.map((t) => [t.id, t.content])).toEqual([
        [ids.first, '写报告'],
        [ids.second, 'second'],
      ])
    })

    it('deletes a task from every list', async () => {
      await api.taskApi.delete(ids.second)
      const list = await api.taskApi.getByDate(todayKey())
      expect(list.map((t) => t.id)).toEqual([ids.first])
      expect(await api.taskApi.getCalendar()).toContainEqual({ date: todayKey(), count: 1 })
    })

    it('stores the opacity and the chat model for the session answer', async () => {
      await api.authApi.updateSettings(0.65)
      await api.authApi.updateAiModel('deepseek')
      const me = await api.authApi.getMe()
      expect(me.settings?.opacity).toBe(0.65)
      expect(me.user.aiModel).toBe('deepseek')
    })

    // Refusals reach the caller with the service's own text as the message.
    it.each([
      {
        label: 'a wrong password',
        call: () => api.authApi.login(ann.username, 'wrong'),
        path: '/auth/login',
        init: () => ({ method: 'POST', body: JSON.stringify({ username: ann.username, password: 'wrong' }) }),
      },
      {
        label: 'an unknown chat model',
        call: () => api.authApi.updateAiModel('no-such-model'),
        path: '/auth/ai-model',
        init: () => ({ method: 'PUT', body: '{"aiModel":"no-such-model"}' }),
      },
      {
        label: 'an update of a task that does not exist',
        call: () => api.taskApi.update('nosuchtask', { completed: true }),
        path: '/tasks/nosuchtask',
        init: () => ({ method: 'PUT', body: '{"completed":true}' }),
      },
    ])("passes on the service's text for $label", async ({ call, path, init }) => {
      const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${annToken}` }
      const expected = await rawError(path, { ...init(), headers })
      await expect(call()).rejects.toThrow(new Error(expected))
    })

    it('answers the chat as the service does', async () => {
      const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${annToken}` }
      const raw = await fetch(`${origin}/api/ai/chat`, { method: 'POST', headers, body: '{"message":"今天?"}' })
      const body = (await raw.json()) as { reply?: string; error?: string }
      if (raw.ok) await expect(api.aiApi.chat('今天?')).resolves.toEqual(body)
      else await expect(api.aiApi.chat('今天?')).rejects.toThrow(new Error(body.error || '请求失败'))
    })

    it.each([
      ['a made-up token', 'not-a-real-token'],
      ['no token', ''],
    ])("fails with %s and the service's error text", async (_label, token) => {
      const headers: Record<string, string> = { 'Content-Type': 'application/json' }
      if (token) headers.Authorization = `Bearer ${token}`
      const expected = await rawError('/auth/me', { headers })
      expect(expected).not.toBe('')
      api.setToken(token)
      await expect(api.authApi.getMe()).rejects.toThrow(new Error(expected))
      await expect(api.taskApi.getByDate(todayKey())).rejects.toThrow()
    })
  })

  describe('store', () => {
    let store: Store

    beforeAll(async () => {
      vi.resetModules()
      const settings = await import('../../src/runtimeSettings')
      settings.applyRuntimeSettings({ taskServiceBaseUrl: `${origin}/api` })
      api = await import('../../src/client/taskService')
      const answer = await api.authApi.register(`carol-${suffix}`, 'pw')
      api.setToken(answer.token)
      store = await import('../../src/stores/taskStore')
      store.state.authState = { user: answer.user, token: answer.token, isLoggedIn: true }
      store.state.isLocalMode = false
    })

    it('keeps the board and the service in step', async () => {
      const consoleError = vi.spyOn(console, 'error')
      const created = await store.createTask('from the board', 12, 34)
      await store.updateTask(created.id, { completed: true, x: 50.5 })
      await store.changeSettings({ opacity: 0.8 })
      store.state.tasks = []
      await store.loadServerData()
      expect(store.state.tasks).toHaveLength(1)
      const loaded = store.state.tasks[0]
      expect(loaded).toMatchObject({ id: created.id, content: 'from the board', completed: true, x: 50.5, y: 34 })
      expect(Math.abs(loaded.createdAt - created.createdAt)).toBeLessThan(60_000)
      expect((await api.authApi.getMe()).settings?.opacity).toBe(0.8)

      await store.deleteTask(created.id)
      expect(store.state.tasks).toEqual([])
      await store.loadServerData()
      expect(store.state.tasks).toEqual([])
      expect(consoleError).not.toHaveBeenCalled()
      consoleError.mockRestore()
    })
  })
})
