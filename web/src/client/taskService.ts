// The page's one road to the task service. Each call carries the token of the
// session the board shows (sendTokenOf), so a token ended at log-out or by a
// failed session check is never sent again, and one that another tab of the
// page stored is not sent for a board still showing someone else.

import { taskServiceBaseUrl } from '../runtimeSettings'
import type { Settings, User } from '../model'

export const tokenStorageKey = 'vorla-token'

// Set only while the storage refuses the token (full, or not writable): the
// session then lasts for this run instead of breaking off half-way.
let unstoredToken: string | null | undefined

export function getToken(): string | null {
  if (unstoredToken !== undefined) return unstoredToken
  return localStorage.getItem(tokenStorageKey)
}

/** Stores a non-empty token; null, undefined or an empty text ends the session. */
export function setToken(token: string | null | undefined): void {
  try {
    if (token) localStorage.setItem(tokenStorageKey, token)
    else localStorage.removeItem(tokenStorageKey)
    unstoredToken = undefined
  } catch (error) {
    unstoredToken = token || null
    console.error('Failed to store the session token:', error)
  }
}

// Until the store names its session's token, the stored one.
let sessionToken: () => string | null = getToken

/** Names where every call takes its token from: the task store's session. */
export function sendTokenOf(source: () => string | null): void {
  sessionToken = source
}

// The device token of each user name that logged in or registered here. The
// service hands out a fresh one with every account answer and counts a
// log-in that shows it on its own failures only, so that a program guessing
// at the account from this machine does not hold its owner up. It goes in a
// header: a cookie would not reach a service on another site. A secret, like
// the session token: never logged or shown.
const deviceStorageKey = 'vorla-devices'
const deviceHeader = 'Vorla-Device'

/** Kept as a list of [user name, token] pairs, so that no name can be a key of Object itself. */
function storedDevices(): Map<string, string> {
  try {
    const pairs: unknown = JSON.parse(localStorage.getItem(deviceStorageKey) ?? '[]')
    if (!Array.isArray(pairs)) return new Map()
    return new Map(
      pairs.filter(
        (pair): pair is [string, string] =>
          Array.isArray(pair) && typeof pair[0] === 'string' && typeof pair[1] === 'string' && pair[1] !== '',
      ),
    )
  } catch {
    return new Map()
  }
}

export function getDeviceToken(username: string): string | null {
  return storedDevices().get(username) ?? null
}

/** Keeps the device token of an account answer; an answer without one (an older service) leaves what is kept. */
function keepDeviceToken(username: string, answer: AccountAnswer | null): void {
  const token = answer?.deviceToken
  if (typeof token !== 'string' || token === '') return
  const devices = storedDevices()
  devices.set(username, token)
  try {
    localStorage.setItem(deviceStorageKey, JSON.stringify([...devices]))
  } catch (error) {
    // The next log-in shows the older token, or none: it is then counted as
    // any other client's.
    console.error('Failed to store the device token:', error)
  }
}

export interface RequestOptions {
  method?: string
  /** A JSON text. */
  body?: string
  headers?: Record<string, string>
}

/**
 * The service was reached and could not serve the call now: a 503 that names
 * a wait (Retry-After) or says nothing of its own. The message is the
 * service's own, or the board's when it sent none; `retryAfter` is the wait
 * in seconds that it named, if any. A 503 with a message and no wait (the
 * knowledge chat not set up, say) is a refusal like any other.
 */
export class ServiceBusyError extends Error {
  constructor(
    message: string,
    readonly retryAfter: number | null,
  ) {
    super(message)
    this.name = 'ServiceBusyError'
  }
}

const busyMessage = '服务繁忙，请稍后再试'

/** Retry-After in seconds; a date or anything else is not read. */
function retryAfterOf(response: Response): number | null {
  const value = response.headers.get('Retry-After')?.trim() ?? ''
  return /^\d{1,6}$/.test(value) ? Number(value) : null
}

/** What the board tells of a busy service's wait: "5 秒后" or "稍后". */
export function busyWait(error: ServiceBusyError): string {
  return error.retryAfter ? `${error.retryAfter} 秒后` : '稍后'
}

export async function apiRequest<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
  const token = sessionToken()
  const headers: Record<string, string> = {
    'Content-Type': 'application/json',
    ...options.headers,
  }
  if (token) headers.Authorization = `Bearer ${token}`

  const response = await fetch(taskServiceBaseUrl() + path, {
    method: options.method ?? 'GET',
    body: options.body,
    headers,
  })
  // The body is read before the status: an answer that is not JSON fails with
  // the reader's own error whatever its status, an empty one included. A busy
  // service is told as busy whatever its body: a proxy in front of it answers
  // with a page of its own.
  const unavailable = response.status === 503
  let data: unknown
  try {
    data = await response.json()
  } catch (error) {
    if (unavailable) throw new ServiceBusyError(busyMessage, retryAfterOf(response))
    throw error
  }
  if (!response.ok) {
    const given = data !== null && typeof data === 'object' ? (data as { error?: unknown }).error : undefined
    const message = typeof given === 'string' && given !== '' ? given : undefined
    const wait = unavailable ? retryAfterOf(response) : null
    if (unavailable && (wait !== null || message === undefined))
      throw new ServiceBusyError(message ?? busyMessage, wait)
    throw refusal(message ?? '请求失败', response.status)
  }
  return data as T
}

// The failing status of each error that a service answer made. Kept beside
// the error, not on it: the error stays a plain one with the text to show.
const refusals = new WeakMap<Error, number>()

function refusal(message: string, status: number): Error {
  const error = new Error(message)
  refusals.set(error, status)
  return error
}

/** The failing status the service answered with; undefined when the call got no such answer. */
export function refusalStatus(error: unknown): number | undefined {
  return error instanceof Error ? refusals.get(error) : undefined
}

/**
 * True when a call got no answer at all: fetch rejects with a TypeError when
 * no connection could be made, and when a cross-site preflight was refused.
 */
export function isTransportFailure(error: unknown): boolean {
  return error instanceof TypeError
}

function jsonBody(method: string, value: unknown): RequestOptions {
  return { method, body: JSON.stringify(value) }
}

/** A task as the service lists it; keys beyond these are carried along unread. */
export interface ServerTask {
  id: string
  content: string
  completed: boolean
  x: number
  y: number
  priority?: number | null
  steps?: string[] | null
  analysis?: string | null
  created_at: string
  [key: string]: unknown
}

export interface CalendarEntry {
  date: string
  count: number
}

export interface AccountAnswer {
  user: User
  token: string
  /** Absent from a service that hands out none. */
  deviceToken?: unknown
}

export interface SessionAnswer {
  user: User
  settings?: Partial<Settings>
}

export interface NewTaskBody {
  id: string
  content: string
  x: number
  y: number
  /** The day it was made on, when that is not the day it is sent on (a resend after midnight). */
  day?: string
}

/**
 * A change names a field with the value undefined to clear it. JSON.stringify
 * would drop such a key and the service would keep the old value, so it goes
 * as null, which the service takes as "no value".
 */
function clearingBody(changes: object): Record<string, unknown> {
  const body: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(changes)) body[key] = value === undefined ? null : value
  return body
}

/** The task fields that the service accepts in an update. */
export type TaskChanges = Partial<{
  content: string
  completed: boolean
  x: number
  y: number
  priority: number
  steps: string[]
  analysis: string
}>

export const authApi = {
  async register(username: string, password: string) {
    const answer = await apiRequest<AccountAnswer>('/auth/register', jsonBody('POST', { username, password }))
    keepDeviceToken(username, answer)
    return answer
  },
  async login(username: string, password: string) {
    const device = getDeviceToken(username)
    const body = jsonBody('POST', { username, password })
    let answer: AccountAnswer
    try {
      answer = await apiRequest<AccountAnswer>('/auth/login', {
        ...body,
        headers: device ? { [deviceHeader]: device } : {},
      })
    } catch (error) {
      // A service that does not know the header refuses it in the cross-site
      // preflight: the log-in is sent once more without it, so a token kept
      // from another service never locks its name out of this one.
      if (!device || !isTransportFailure(error)) throw error
      answer = await apiRequest<AccountAnswer>('/auth/login', body)
    }
    keepDeviceToken(username, answer)
    return answer
  },
  getMe() {
    return apiRequest<SessionAnswer>('/auth/me')
  },
  updateSettings(opacity: number) {
    return apiRequest('/auth/settings', jsonBody('PUT', { opacity }))
  },
  updateAiModel(aiModel: string) {
    return apiRequest('/auth/ai-model', jsonBody('PUT', { aiModel }))
  },
}

// Date keys and client-made ids hold only digits, letters and hyphens, so they
// go into the path as they are.
export const taskApi = {
  getByDate(date: string) {
    return apiRequest<ServerTask[]>(`/tasks/date/${date}`)
  },
  getCalendar() {
    return apiRequest<CalendarEntry[]>('/tasks/calendar')
  },
  create(task: NewTaskBody) {
    const { id, content, x, y, day } = task
    return apiRequest(
      '/tasks',
      jsonBody('POST', day === undefined ? { id, content, x, y } : { id, content, x, y, day }),
    )
  },
  update(id: string, changes: TaskChanges) {
    return apiRequest(`/tasks/${id}`, jsonBody('PUT', clearingBody(changes)))
  },
  delete(id: string) {
    return apiRequest(`/tasks/${id}`, { method: 'DELETE' })
  },
}

export const aiApi = {
  chat(message: string) {
    return apiRequest<{ reply: string }>('/ai/chat', jsonBody('POST', { message }))
  },
}
