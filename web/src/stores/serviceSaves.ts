// The changes that the task service did not store. The board keeps such a
// change (the card stays ticked, the new card stays), so without this list it
// would look saved until the next load of the day took it back.
//
// Every write of the board to the service goes through `sendToService`. A call
// that fails joins an ordered list of unsaved calls that belongs to the
// session it was made in; the user is told once, with the last reason, and
// can send them again, in the order they were made, each as the call it was.
// A call for a task (or for the settings) that already has an unsaved call
// waits behind it in the list instead of going out: the service must get a
// task's creation before its updates, and an earlier value must not land
// after a later one. A call that a later stored call has made needless (the
// same fields of the same task, or the task deleted since) is dropped rather
// than sent back over the later value.
//
// The list lives in memory only, like the board's changes themselves: once its
// session has ended (log-out, another user) nothing of it is sent or applied,
// and the user is told that it is lost.

import { reactive, toRaw } from 'vue'
import {
  authApi,
  busyWait,
  isTransportFailure,
  ServiceBusyError,
  taskApi,
  type TaskChanges,
} from '../client/taskService'
import type { Task } from '../model'

export type ServiceWrite =
  | { kind: 'create'; task: Task }
  | { kind: 'update'; id: string; changes: Partial<Task> }
  | { kind: 'delete'; id: string }
  | { kind: 'settings'; opacity: number }

interface UnsavedCall {
  /** The order in which the board made its calls. */
  number: number
  /** The day the board showed, whose list the change belongs to. */
  date: string
  write: ServiceWrite
}

const settingsKey = '\nsettings'
const wholeTask = '*'

// What the store gives as its session: a new object for every session.
const noSession = {}
let currentSession: () => object = () => noSession
let owner: object | null = null
let issued = 0
// Per task (or the settings) and field, the number of the newest call that the
// service stored: what makes an older unsaved value of that field needless.
let stored = new Map<string, number>()

const unsavedChanges = reactive({
  calls: [] as UnsavedCall[],
  reason: '',
  resending: false,
  /** Unsaved calls of a session that has ended, until the user has read so. */
  lost: 0,
})

/** Tells the list where the session in place is found; the store calls it once. */
export function followSessions(session: () => object): void {
  currentSession = session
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

/** Ends the list of a session that is no longer in place: its calls are lost. */
function followOwner(): object {
  const session = toRaw(currentSession())
  if (owner !== session) {
    unsavedChanges.lost += unsavedChanges.calls.length
    unsavedChanges.calls = []
    unsavedChanges.reason = ''
    stored = new Map()
    owner = session
  }
  return session
}

function send(write: ServiceWrite): Promise<unknown> {
  switch (write.kind) {
    case 'create': {
      const { id, content, x, y } = write.task
      return taskApi.create({ id, content, x, y })
    }
    case 'update':
      return taskApi.update(write.id, write.changes as TaskChanges)
    case 'delete':
      return taskApi.delete(write.id)
    case 'settings':
      return authApi.updateSettings(write.opacity)
  }
}

function noteStored(call: UnsavedCall): void {
  const key = keyOf(call.write)
  for (const field of fieldsOf(call.write)) {
    const entry = `${key}\n${field}`
    if ((stored.get(entry) ?? 0) < call.number) stored.set(entry, call.number)
  }
}

function storedAfter(key: string, field: string, number: number): boolean {
  return (stored.get(`${key}\n${field}`) ?? 0) > number
}

/** The call as it still needs sending, or null when later stored calls made it needless. */
function stillNeeded(call: UnsavedCall): ServiceWrite | null {
  const { write, number } = call
  const key = keyOf(write)
  if (write.kind !== 'settings' && storedAfter(key, wholeTask, number)) return null
  if (write.kind === 'update') {
    const changes = Object.fromEntries(
      Object.entries(write.changes).filter(([field]) => !storedAfter(key, field, number)),
    ) as Partial<Task>
    return Object.keys(changes).length === 0 ? null : { ...write, changes }
  }
  if (write.kind === 'settings' && storedAfter(key, 'opacity', number)) return null
  return write
}

/** Why the service did not store a call, in the user's words. */
export function unsavedReason(error: unknown): string {
  if (isTransportFailure(error)) return '无法连接服务器'
  if (error instanceof ServiceBusyError) return `${error.message}；更改已保留，${busyWait(error)}可重新发送`
  if (error instanceof SyntaxError) return '服务器的回答无法读取'
  if (error instanceof Error && error.message) return error.message
  return String(error)
}

/** Puts the call into the list in the order in which it was made. */
function keep(call: UnsavedCall): void {
  const calls = unsavedChanges.calls
  let at = calls.length
  while (at > 0 && calls[at - 1].number > call.number) at--
  calls.splice(at, 0, call)
}

/**
 * A call that sets the same fields of its task as the newest unsaved one does
 * (each move of a card dragged while the service is away, each step of the
 * opacity slider) makes it needless: sent in order, the older values would
 * only be overwritten.
 */
function dropReplaced(call: UnsavedCall): void {
  const key = keyOf(call.write)
  const calls = unsavedChanges.calls
  let newest = calls.length - 1
  while (newest >= 0 && keyOf(calls[newest].write) !== key) newest--
  const older = calls[newest]?.write
  if (older?.kind !== call.write.kind || (older.kind !== 'update' && older.kind !== 'settings')) return
  if (fieldsOf(older).sort().join() === fieldsOf(call.write).sort().join()) calls.splice(newest, 1)
}

function waitsBehind(key: string): boolean {
  return unsavedChanges.calls.some((call) => keyOf(call.write) === key)
}

/**
 * Sends one write of the board, made in the session in place now for the day
 * `date`. Resolves with the failure when the service did not store it (the
 * caller logs it), undefined otherwise: stored, or kept behind an earlier
 * unsaved call of the same task. Never rejects.
 */
export async function sendToService(date: string, write: ServiceWrite): Promise<unknown> {
  const session = followOwner()
  const call: UnsavedCall = { number: ++issued, date, write }
  if (waitsBehind(keyOf(write))) {
    dropReplaced(call)
    keep(call)
    return undefined
  }
  try {
    await send(write)
  } catch (error) {
    if (owner === session) {
      keep(call)
      unsavedChanges.reason = unsavedReason(error)
    }
    return error
  }
  if (owner === session) noteStored(call)
  return undefined
}

/**
 * Sends the unsaved calls of the session in place again, oldest first. One
 * that fails again stays where it was, and so does every later call of its
 * task; the others still go. Stops when the session changes.
 */
export async function resendUnsaved(): Promise<void> {
  const session = followOwner()
  if (unsavedChanges.resending) return
  unsavedChanges.resending = true
  const blocked = new Set<string>()
  let failure: unknown
  try {
    for (;;) {
      if (owner !== session || toRaw(currentSession()) !== session) return
      const call = unsavedChanges.calls.find((candidate) => !blocked.has(keyOf(candidate.write)))
      if (!call) break
      const write = stillNeeded(call)
      try {
        if (write) await send(write)
      } catch (error) {
        failure = error
        blocked.add(keyOf(call.write))
        continue
      }
      if (owner !== session) return
      unsavedChanges.calls = unsavedChanges.calls.filter((candidate) => candidate !== call)
      noteStored(call)
    }
    if (failure !== undefined) unsavedChanges.reason = unsavedReason(failure)
  } finally {
    unsavedChanges.resending = false
  }
}

/**
 * The board's list for `date` with the session's unsaved changes of that day
 * laid over it, as they were on the board when they were made: a day loaded
 * again from the service would otherwise take them back.
 */
export function withUnsavedChanges(date: string, tasks: Task[]): Task[] {
  if (owner !== toRaw(currentSession())) return tasks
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

/** What the notice shows: the unsaved calls of the session in place, or those of one that has ended. */
export function unsavedNotice(): { message: string; resendable: boolean } {
  const mine = owner === toRaw(currentSession())
  const unsaved = mine ? unsavedChanges.calls.length : 0
  if (unsaved > 0)
    return {
      message: `无法保存到服务器：${unsaved} 项更改没有保存（${unsavedChanges.reason}）。`,
      resendable: true,
    }
  const lost = unsavedChanges.lost + (mine ? 0 : unsavedChanges.calls.length)
  if (lost > 0) return { message: `已退出登录：${lost} 项没有保存到服务器的更改已丢失。`, resendable: false }
  return { message: '', resendable: false }
}

export function isResending(): boolean {
  return unsavedChanges.resending
}

/** The user has read that the changes of an ended session are lost. */
export function dismissLostChanges(): void {
  followOwner()
  unsavedChanges.lost = 0
}
