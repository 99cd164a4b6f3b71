// The one body of state that every view of the board shares, the actions
// that change tasks and settings, and the page's one way out. In local mode
// the list and the settings live in the local document (`localDocument.ts`),
// written after each run of script that changed them; while logged in the
// task service holds them and local storage is left alone.

import { reactive, toRaw } from 'vue'
import { getToken, sendTokenOf, taskApi, type ServerTask } from '../client/taskService'
import { defaultSettings, startLocalDocument } from './localDocument'
import { followSessions, sendToService, withUnsavedChanges } from './serviceSaves'
import type { AuthState, Settings, Task } from '../model'
import { getTodayKey } from '../utils/calendar'
import { isRecord } from '../utils/records'

export { damagedDataKey, defaultSettings, localDataKey } from './localDocument'
export { isRecord } from '../utils/records'

/** Base-36 time followed by base-36 random digits; unique enough for one user's board. */
export function generateId(): string {
  return Date.now().toString(36) + Math.random().toString(36).slice(2)
}

export const state = reactive({
  tasks: [] as Task[],
  settings: { ...defaultSettings } as Settings,
  topZIndex: 1,
  selectedDate: getTodayKey(),
  authState: { user: null, token: storedToken(), isLoggedIn: false } as AuthState,
  isLocalMode: true,
})

// A call carries the token of the session whose board it was made on. The
// stored token may be another tab's already (a log-out, another user): sent
// from here it would file this board's writes in that account's days.
sendTokenOf(() => state.authState.token)

function findTask(id: string): Task | undefined {
  return state.tasks.find((task) => task.id === id)
}

// Storage that cannot be read must not stop the page from starting: the
// session check finds no token either and the board starts locally.
export function storedToken(): string | null {
  try {
    return getToken()
  } catch {
    return null
  }
}

/**
 * What a list in memory belongs to: the mode, the session and the day. A call
 * that settles after any of them changed answers for a list that is no longer
 * on the board (after registration the local list holds the same ids as the
 * account's day), so its answer must change nothing there.
 */
export interface BoardScope {
  readonly local: boolean
  readonly auth: AuthState
  readonly date: string
}

export function boardScope(): BoardScope {
  return { local: state.isLocalMode, auth: currentSession(), date: state.selectedDate }
}

export function inScope(scope: BoardScope): boolean {
  return inSession(scope) && scope.date === state.selectedDate
}

/**
 * The scope's mode and session are still in place, whatever day is shown: a
 * call made for it now carries its session's token and names its tasks.
 */
export function inSession(scope: BoardScope): boolean {
  return scope.local === state.isLocalMode && isSession(scope.auth)
}

/** The session in place now; after an awaited call, `isSession` tells whether it still is. */
export function currentSession(): AuthState {
  return toRaw(state.authState)
}

export function isSession(session: AuthState): boolean {
  return toRaw(state.authState) === session
}

// The changes that the service did not store belong to the session they were made in.
followSessions(currentSession)

/** Counter above every stored stacking value, so the next raise puts a card on top. */
export function raiseCounterAbove(tasks: unknown): void {
  // A stored document is taken as it is found; a list that is not one raises nothing.
  if (!Array.isArray(tasks)) return
  for (const task of tasks as Task[]) {
    const z = task?.zIndex
    if (typeof z === 'number' && Number.isFinite(z) && z > state.topZIndex) state.topZIndex = Math.ceil(z)
  }
}

/**
 * The records of a list answer. An answer that is not a list fails like a
 * failed call; entries that are not records (null, a number, a list) are left
 * out and told on the console under `failureLine`, the line the caller logs
 * its failures with, so that the rest of the answer is still shown.
 */
export function listedRecords<T>(answer: unknown, failureLine: string): T[] {
  if (!Array.isArray(answer)) throw new TypeError('the answer is not a list')
  const records = answer.filter(isRecord)
  const left = answer.length - records.length
  if (left > 0)
    console.error(failureLine, new TypeError(`${left} of ${answer.length} entries are not records and are left out`))
  return records as T[]
}

/** The service's list of a day; `failureLine` is the caller's console line for what is wrong with the answer. */
export async function fetchDay(date: string, failureLine: string): Promise<ServerTask[]> {
  return listedRecords<ServerTask>(await taskApi.getByDate(date), failureLine)
}

/** Board tasks from the service's records: the creation time as the board keeps it, beside the service's. */
export function fromServer(records: ServerTask[]): Task[] {
  return records.map((record) => ({ ...record, createdAt: Date.parse(record.created_at) })) as Task[]
}

/**
 * Puts the service's day of the scope on the board, unless the board has left
 * the scope meanwhile; rejects with what failed, which the caller logs under
 * `failureLine`.
 */
export async function showServerDay(scope: BoardScope, failureLine: string): Promise<void> {
  const records = await fetchDay(scope.date, failureLine)
  // A day list that arrives after log-out, another log-in or another choice
  // of day belongs to a board no longer shown: in local mode the autosave
  // would even write it over the local document.
  if (!inScope(scope)) return
  state.tasks = withUnsavedChanges(scope.date, fromServer(records))
  raiseCounterAbove(state.tasks)
}

/**
 * Replaces the list with the service's day of `selectedDate`. Resolves with the
 * failure it logged (undefined when the day is in place or the answer was
 * dropped as stale); never rejects.
 */
export async function loadServerData(): Promise<unknown> {
  const failureLine = 'Failed to load server data:'
  try {
    await showServerDay(boardScope(), failureLine)
    return undefined
  } catch (error) {
    console.error(failureLine, error)
    return error
  }
}

export async function createTask(content: string, x = 50, y = 50): Promise<Task> {
  const task: Task = { id: generateId(), content, completed: false, createdAt: Date.now(), x, y }
  const scope = boardScope()
  if (state.authState.isLoggedIn) {
    const failure = await sendToService(scope.date, { kind: 'create', task: { ...task } })
    if (failure !== undefined) console.error('Failed to create task on server:', failure)
  }
  // Made for the account's day: it has no place on the local list or another day.
  if (!inScope(scope)) return task
  // A reload of the day that came back first may list it already.
  const listed = findTask(task.id)
  if (listed) return listed
  state.tasks.push(task)
  return state.tasks[state.tasks.length - 1]
}

export async function deleteTask(id: string): Promise<void> {
  const scope = boardScope()
  if (state.authState.isLoggedIn) {
    const failure = await sendToService(scope.date, { kind: 'delete', id })
    if (failure !== undefined) console.error('Failed to delete task on server:', failure)
  }
  if (!inScope(scope)) return
  const index = state.tasks.findIndex((task) => task.id === id)
  if (index !== -1) state.tasks.splice(index, 1)
}

// Per task and field, the number of the newest update applied. Answers come
// back in any order (a drag sends one update per pointer move); an answer older
// than one already applied must not move the field back.
const appliedUpdates = new Map<string, number>()
let updatesIssued = 0

/**
 * A field named with the value undefined is cleared: left out of the document,
 * sent as null. `scope` is the board the change was meant for, when that was
 * decided before now (an AI answer): once its session has ended nothing is
 * sent or changed, since another session's token would carry it and the
 * board now shown may hold other tasks under the same ids.
 */
export async function updateTask(id: string, changes: Partial<Task>, scope = boardScope()): Promise<void> {
  if (!inSession(scope)) return
  const number = ++updatesIssued
  if (state.authState.isLoggedIn) {
    const failure = await sendToService(scope.date, { kind: 'update', id, changes: { ...changes } })
    if (failure !== undefined) console.error('Failed to update task on server:', failure)
  }
  if (!inScope(scope)) return
  // Looked up only now: the task may have left the list while the call was out.
  const task = findTask(id)
  if (!task) return
  for (const field of Object.keys(changes) as (keyof Task)[]) {
    const key = `${id}\n${field}`
    if ((appliedUpdates.get(key) ?? 0) > number) continue
    appliedUpdates.set(key, number)
    ;(task as unknown as Record<string, unknown>)[field] = changes[field]
  }
}

export async function changeSettings(changes: Partial<Settings>): Promise<void> {
  Object.assign(state.settings, changes)
  // Only the opacity lives on the service; the toolbar colour stays on this device.
  if (state.authState.isLoggedIn && changes.opacity !== undefined) {
    const failure = await sendToService(state.selectedDate, { kind: 'settings', opacity: changes.opacity })
    if (failure !== undefined) console.error('Failed to update settings on server:', failure)
  }
}

export function bringToFront(id: string): void {
  state.topZIndex += 1
  const task = findTask(id)
  if (task) task.zIndex = state.topZIndex
}

const localDocument = startLocalDocument(state, raiseCounterAbove)

/**
 * Puts the local document's list and settings in place. Whatever is wrong
 * with it, the board afterwards holds only local data: with no document the
 * state is kept, otherwise it is replaced by what is sound in it.
 */
export function loadLocalData(): void {
  localDocument.load()
}

/** Writes the board to the local document, in local mode only: at once, then with the other tabs under the lock. */
export function saveLocalData(): void {
  localDocument.save()
}

/**
 * Holds the autosave while a gesture changes the board many times a second (a
 * card being dragged): writes are then spaced out, each in an animation frame.
 * The returned function ends the hold and writes at once what is pending.
 */
export const holdLocalSaves: () => () => void = localDocument.holdSaves

/**
 * A step of the page's way out. `edit`: a view that holds a change not yet
 * in the store (an open card editor) puts it there; `keep`: a module keeps
 * what the store holds that is not yet where it belongs.
 */
export type PageLeaveStep = () => void
const leaveSteps: Record<'edit' | 'keep', PageLeaveStep[]> = { edit: [], keep: [] }

/**
 * Registers `step` with the page's one way out (its window closed, the
 * program told to end, the tab closed or reloaded). When the page goes, every
 * `edit` step runs, then every `keep` step, each in the order registered and
 * once, and then the local document is written: a step that fails is logged
 * and the others still run. Nothing may wait: the page is gone after this run
 * of script. Returns the function that takes the step off again.
 */
export function onPageLeave(step: PageLeaveStep, phase: 'edit' | 'keep' = 'keep'): () => void {
  leaveSteps[phase].push(step)
  return () => {
    const index = leaveSteps[phase].indexOf(step)
    if (index !== -1) leaveSteps[phase].splice(index, 1)
  }
}

function leavePage(): void {
  for (const step of [...leaveSteps.edit, ...leaveSteps.keep]) {
    try {
      step()
    } catch (error) {
      console.error('Failed to save before the page goes:', error)
    }
  }
  localDocument.writeBeforeLeaving()
}

if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', leavePage)
  // A hidden page may be frozen or ended without a word: what a gesture's hold
  // keeps back is written, and nothing else changes (an open editor stays).
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') localDocument.writePending()
  })
}
