// The changes that the task service has not stored yet. The board keeps such a
// change (the card stays ticked, the new card stays), so without this list it
// would look saved until the next load of the day took it back.
//
// Every write of the board to the service goes through `sendToService`. A call
// is written to local storage, in the list of its account, in the same run of
// script that makes it, and leaves that list only once the service stored it:
// a reload, an end of the program or a log-out in the middle of a call loses
// nothing. The list of an account is laid over its days when they load, and
// is sent again after the next successful session check of that account; no
// other account's session shows, sends or counts it.
//
// Sending again is safe: a creation answered "exists" for its own id, and a
// deletion answered "not found", count as stored. A call the service refuses
// for good (a body too large, a value it does not take, an update of a task it
// does not hold) is told apart and can be dropped; it holds nothing back. Any
// other failure keeps the call, and a later call of the same task (or of the
// settings) waits behind it instead of going out: the service must get a
// task's creation before its updates, and an earlier value must not land
// after a later one. Once a call is stored, the fields it set are taken out of
// the older calls of its task still in the list, so that neither a resend nor
// a reload lays an older value over it.

import { reactive, toRaw } from 'vue'
import {
  authApi,
  busyWait,
  isTransportFailure,
  refusalStatus,
  ServiceBusyError,
  taskApi,
  type TaskChanges,
} from '../client/taskService'
import type { AuthState, Task } from '../model'
import { getTodayKey } from '../utils/calendar'

export type ServiceWrite =
  | { kind: 'create'; task: Task }
  | { kind: 'update'; id: string; changes: Partial<Task> }
  | { kind: 'delete'; id: string }
  | { kind: 'settings'; opacity: number }

interface UnsavedCall {
  /** Unique across tabs and runs of the page. */
  id: string
  /** The order in which the board made its calls. */
  order: number
  /** The day the board showed, whose list the change belongs to. */
  date: string
  /** The calendar day it was made on: the service files a creation under it. */
  madeOn: string
  write: ServiceWrite
  /** Why the service did not store it, in the user's words; absent while its first call is out. */
  reason?: string
  /** The service refused it for good: sent no more, until the user drops it. */
  refused?: boolean
}

/** The local-storage key of the unsaved calls: a list of [account, calls] pairs. */
export const unsavedStorageKey = 'vorla-unsaved'

const settingsKey = '\nsettings'
const wholeTask = '*'
const runId = Math.random().toString(36).slice(2)

let sessionOf: () => AuthState = () => ({ user: null, token: null, isLoggedIn: false })
let issued = 0
// The calls of this tab that are out now: not counted as unsaved until they fail.
const sending = new Set<string>()
// The calls this tab made or took up at the start of its session; another
// tab's calls are that tab's to tell and send.
let mine = new Set<string>()
// The lists as they would be stored, while the storage refuses them.
let unwritable: Map<string, UnsavedCall[]> | null = null

const unsavedChanges = reactive({
  /** The account whose list `calls` mirrors. */
  account: null as string | null,
  calls: [] as UnsavedCall[],
  /** The last failure of this run, in the user's words. */
  reason: '',
  resending: false,
  /** Calls kept for the next log-in of an account that has left, until the user has read so. */
  kept: 0,
})

/** Tells the list where the session in place is found; the store calls it once. */
export function followSessions(session: () => AuthState): void {
  sessionOf = session
}

function accountOf(session: AuthState): string | null {
  const user = session.isLoggedIn ? session.user : null
  if (!user) return null
  return typeof user.username === 'string' ? user.username : `#${String(user.id)}`
}

function sessionAccount(): string | null {
  return accountOf(toRaw(sessionOf()))
}

function isWrite(value: unknown): value is ServiceWrite {
  if (value === null || typeof value !== 'object') return false
  const write = value as Record<string, unknown>
  switch (write.kind) {
    case 'create':
      return write.task !== null && typeof write.task === 'object'
    case 'update':
      return typeof write.id === 'string' && write.changes !== null && typeof write.changes === 'object'
    case 'delete':
      return typeof write.id === 'string'
    case 'settings':
      return typeof write.opacity === 'number'
    default:
      return false
  }
}

function isCall(value: unknown): value is UnsavedCall {
  if (value === null || typeof value !== 'object') return false
  const call = value as Record<string, unknown>
  return (
    typeof call.id === 'string' &&
    typeof call.order === 'number' &&
    typeof call.date === 'string' &&
    typeof call.madeOn === 'string' &&
    isWrite(call.write)
  )
}

function readStored(): Map<string, UnsavedCall[]> {
  if (unwritable) return new Map(unwritable)
  let pairs: unknown
  try {
    pairs = JSON.parse(localStorage.getItem(unsavedStorageKey) ?? '[]')
  } catch (error) {
    console.error('Failed to read unsaved changes:', error)
    return new Map()
  }
  if (!Array.isArray(pairs)) return new Map()
  const lists = new Map<string, UnsavedCall[]>()
  for (const pair of pairs) {
    if (Array.isArray(pair) && typeof pair[0] === 'string' && Array.isArray(pair[1]))
      lists.set(pair[0], (pair[1] as unknown[]).filter(isCall))
  }
  return lists
}

function writeStored(lists: Map<string, UnsavedCall[]>): void {
  try {
    if (lists.size === 0) localStorage.removeItem(unsavedStorageKey)
    else localStorage.setItem(unsavedStorageKey, JSON.stringify([...lists]))
    unwritable = null
  } catch (error) {
    // Kept for this run at least; the next write tries the storage again.
    unwritable = lists
    console.error('Failed to keep unsaved changes:', error)
  }
}

function mirror(calls: UnsavedCall[]): void {
  unsavedChanges.calls = calls.filter((call) => mine.has(call.id))
}

/** Changes the stored list of `account` at once: read, change, write, in one run of script. */
function changeList(account: string, change: (calls: UnsavedCall[]) => UnsavedCall[]): void {
  const lists = readStored()
  const calls = change(lists.get(account) ?? [])
  if (calls.length > 0) lists.set(account, calls)
  else lists.delete(account)
  writeStored(lists)
  if (account === unsavedChanges.account) mirror(calls)
}

/** Follows the session in place: the list shown becomes that of its account. */
function followOwner(): string | null {
  const account = sessionAccount()
  if (account !== unsavedChanges.account) {
    unsavedChanges.kept = account === null && unsavedChanges.account !== null ? unsavedChanges.calls.length : 0
    unsavedChanges.account = account
    unsavedChanges.calls = []
    unsavedChanges.reason = ''
    mine = new Set()
  }
  return account
}

/**
 * The session in place has just been checked with the service (start-up,
 * log-in): its account's unsaved calls, from earlier runs or other tabs,
 * become this tab's to lay over its days and to send.
 */
export function takeUpUnsaved(): void {
  const account = followOwner()
  if (account === null) return
  const calls = readStored().get(account) ?? []
  for (const call of calls) mine.add(call.id)
  mirror(calls)
}

function keyOf(write: ServiceWrite): string {
  return write.kind === 'settings' ? settingsKey : write.kind === 'create' ? write.task.id : write.id
}

/** What a stored call makes needless in an older one: the fields it set, or the whole task it deleted. */
function fieldsOf(write: ServiceWrite): string[] {
  switch (write.kind) {
    case 'update':
      return Object.keys(write.changes)
    case 'settings':
      return ['opacity']
    case 'delete':
      return [wholeTask]
    case 'create':
      return []
  }
}

/** An older call as it still needs sending once `fields` of its task are stored, or null. */
function withoutFields(write: ServiceWrite, fields: string[]): ServiceWrite | null {
  if (fields.includes(wholeTask)) return null
  if (write.kind === 'settings') return fields.includes('opacity') ? null : write
  if (write.kind !== 'update') return write
  const changes = Object.fromEntries(
    Object.entries(write.changes).filter(([field]) => !fields.includes(field)),
  ) as Partial<Task>
  return Object.keys(changes).length === 0 ? null : { ...write, changes }
}

/** The list once `call` is stored: without it, and without what it made needless in older calls. */
function afterStored(calls: UnsavedCall[], call: UnsavedCall): UnsavedCall[] {
  const key = keyOf(call.write)
  const fields = fieldsOf(call.write)
  return calls.flatMap((other) => {
    if (other.id === call.id) return []
    if (other.order > call.order || keyOf(other.write) !== key) return [other]
    const write = withoutFields(other.write, fields)
    return write ? [{ ...other, write }] : []
  })
}

function send({ write, madeOn }: UnsavedCall): Promise<unknown> {
  switch (write.kind) {
    case 'create': {
      const { id, content, x, y } = write.task
      // Sent after midnight, it is still a task of the day it was made on.
      return taskApi.create(madeOn === getTodayKey() ? { id, content, x, y } : { id, content, x, y, day: madeOn })
    }
    case 'update':
      return taskApi.update(write.id, write.changes as TaskChanges)
    case 'delete':
      return taskApi.delete(write.id)
    case 'settings':
      return authApi.updateSettings(write.opacity)
  }
}

type Outcome = 'stored' | 'refused' | 'unsaved'

/**
 * What the service's answer means for a call that may have been sent before:
 * its creation already there, its deletion already done, or a refusal that
 * no resend can change.
 */
function outcomeOf(write: ServiceWrite, failure: unknown): Outcome {
  if (failure === undefined) return 'stored'
  const status = refusalStatus(failure)
  if (write.kind === 'create' && status === 409) return 'stored'
  if (write.kind === 'delete' && status === 404) return 'stored'
  if (status === 400 || status === 413 || (status === 404 && write.kind === 'update')) return 'refused'
  return 'unsaved'
}

/** Why the service did not store a call, in the user's words. */
export function unsavedReason(error: unknown): string {
  if (isTransportFailure(error)) return '无法连接服务器'
  if (error instanceof ServiceBusyError) return `${error.message}；更改已保留，${busyWait(error)}可重新发送`
  if (error instanceof SyntaxError) return '服务器的回答无法读取'
  if (error instanceof Error && error.message) return error.message
  return String(error)
}

/** Sends one call and settles it in its account's list; resolves with its outcome. */
async function sendCall(account: string, call: UnsavedCall): Promise<{ outcome: Outcome; failure: unknown }> {
  sending.add(call.id)
  let failure: unknown
  try {
    await send(call)
  } catch (error) {
    failure = error
  } finally {
    sending.delete(call.id)
  }
  const outcome = outcomeOf(call.write, failure)
  if (outcome === 'stored') {
    changeList(account, (calls) => afterStored(calls, call))
  } else {
    const reason = unsavedReason(failure)
    if (outcome === 'unsaved' && account === unsavedChanges.account) unsavedChanges.reason = reason
    changeList(account, (calls) =>
      calls.map((other) => (other.id === call.id ? { ...other, reason, refused: outcome === 'refused' } : other)),
    )
  }
  return { outcome, failure }
}

/** Waiting: not out, not refused. A later call of the same task waits behind such a call. */
function isWaiting(call: UnsavedCall): boolean {
  return !call.refused && !sending.has(call.id)
}

/**
 * A call that sets the same fields of its task as the newest waiting one does
 * (each move of a card dragged while the service is away, each step of the
 * opacity slider) makes it needless: sent in order, the older values would
 * only be overwritten.
 */
function dropReplaced(calls: UnsavedCall[], call: UnsavedCall): UnsavedCall[] {
  const key = keyOf(call.write)
  let newest = calls.length - 1
  while (newest >= 0 && (keyOf(calls[newest].write) !== key || !mine.has(calls[newest].id))) newest--
  const older = calls[newest]
  if (!older || !isWaiting(older) || older.write.kind !== call.write.kind) return calls
  if (older.write.kind !== 'update' && older.write.kind !== 'settings') return calls
  if (fieldsOf(older.write).sort().join() !== fieldsOf(call.write).sort().join()) return calls
  return calls.filter((other) => other !== older)
}

/**
 * Sends one write of the board, made in the session in place now for the day
 * `date`. Resolves with the failure when the service did not store it (the
 * caller logs it), undefined otherwise: stored, or kept behind an earlier
 * unsaved call of the same task. Never rejects.
 */
export async function sendToService(date: string, write: ServiceWrite): Promise<unknown> {
  const account = followOwner()
  if (account === null) return undefined
  const call: UnsavedCall = { id: `${runId}-${++issued}`, order: 0, date, madeOn: getTodayKey(), write }
  const key = keyOf(write)
  let waits = false
  changeList(account, (calls) => {
    waits = calls.some((other) => mine.has(other.id) && keyOf(other.write) === key && isWaiting(other))
    call.order = calls.reduce((top, other) => Math.max(top, other.order), 0) + 1
    return [...(waits ? dropReplaced(calls, call) : calls), call]
  })
  mine.add(call.id)
  if (account === unsavedChanges.account) mirror(readStored().get(account) ?? [])
  if (waits) return undefined
  const { outcome, failure } = await sendCall(account, call)
  return outcome === 'stored' ? undefined : failure
}

/**
 * Sends the waiting calls of the session in place again, oldest first. One
 * that fails again stays where it was, and so does every later call of its
 * task; the others still go. Stops when the session changes.
 */
export async function resendUnsaved(): Promise<void> {
  const account = followOwner()
  if (account === null || unsavedChanges.resending) return
  unsavedChanges.resending = true
  mirror(readStored().get(account) ?? [])
  const tried = new Set<string>()
  try {
    for (;;) {
      if (sessionAccount() !== account) return
      const blocked = new Set<string>()
      const call = unsavedChanges.calls.find((candidate) => {
        const key = keyOf(candidate.write)
        if (candidate.refused || blocked.has(key)) return false
        if (sending.has(candidate.id) || tried.has(candidate.id)) {
          blocked.add(key)
          return false
        }
        return true
      })
      if (!call) break
      tried.add(call.id)
      await sendCall(account, call)
    }
  } finally {
    unsavedChanges.resending = false
  }
}

/** Drops the calls the service refused for good; the board is then to be loaded again. */
export function dropRefusedChanges(): void {
  const account = followOwner()
  if (account === null) return
  const refused = new Set(unsavedChanges.calls.filter((call) => call.refused).map((call) => call.id))
  changeList(account, (calls) => calls.filter((call) => !refused.has(call.id)))
}

/**
 * The board's list for `date` with the session's unsaved changes of that day
 * laid over it, as they were on the board when they were made: a day loaded
 * again from the service would otherwise take them back.
 */
export function withUnsavedChanges(date: string, tasks: Task[]): Task[] {
  const account = sessionAccount()
  if (account === null || account !== unsavedChanges.account) return tasks
  for (const { date: made, write } of unsavedChanges.calls) {
    if (made !== date) continue
    if (write.kind === 'create') {
      if (!tasks.some((task) => task.id === write.task.id)) tasks.push({ ...write.task })
    } else if (write.kind === 'update') {
      const task = tasks.find((candidate) => candidate.id === write.id)
      if (task) Object.assign(task, write.changes)
    } else if (write.kind === 'delete') {
      tasks = tasks.filter((task) => task.id !== write.id)
    }
  }
  return tasks
}

function newestReason(calls: UnsavedCall[]): string {
  for (let at = calls.length - 1; at >= 0; at--) if (calls[at].reason) return calls[at].reason!
  return ''
}

/** What the notice shows: the waiting calls of the session in place, or those kept at its log-out. */
export function unsavedNotice(): { message: string; resendable: boolean } {
  const account = sessionAccount()
  if (account !== null) {
    if (account !== unsavedChanges.account) return { message: '', resendable: false }
    const waiting = unsavedChanges.calls.filter(isWaiting)
    if (waiting.length === 0) return { message: '', resendable: false }
    const reason = unsavedChanges.reason || newestReason(waiting) || '上次没有送达'
    return { message: `无法保存到服务器：${waiting.length} 项更改没有保存（${reason}）。`, resendable: true }
  }
  const kept = unsavedChanges.account !== null ? unsavedChanges.calls.length : unsavedChanges.kept
  if (kept === 0) return { message: '', resendable: false }
  return {
    message: `已退出登录：${kept} 项没有保存到服务器的更改已留在本机，下次登录这个账户时发送。`,
    resendable: false,
  }
}

/** The calls the service refused for good, told with a way to drop them. */
export function refusedNotice(): string {
  const account = sessionAccount()
  if (account === null || account !== unsavedChanges.account) return ''
  const refused = unsavedChanges.calls.filter((call) => call.refused)
  if (refused.length === 0) return ''
  return `服务器拒绝了 ${refused.length} 项更改（${newestReason(refused)}），再发也不会保存。`
}

export function isResending(): boolean {
  return unsavedChanges.resending
}

/** The user has read that the changes of the account that left are kept. */
export function dismissKeptChanges(): void {
  followOwner()
  unsavedChanges.kept = 0
}

// Another tab of the same account stored or added calls.
if (typeof window !== 'undefined')
  window.addEventListener('storage', (event) => {
    if (event.key !== unsavedStorageKey && event.key !== null) return
    const account = unsavedChanges.account
    if (account !== null) mirror(readStored().get(account) ?? [])
  })
