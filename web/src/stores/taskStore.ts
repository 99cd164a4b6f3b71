// The one body of state that every view of the board shares, and the actions
// that change tasks and settings. In local mode the list and the settings live
// in one local-storage document, rewritten whole after each run of script that
// changed them; while logged in the task service holds them and local storage
// is left alone.

import { reactive, toRaw } from 'vue'
import { getToken, sendTokenOf, taskApi, type ServerTask } from '../client/taskService'
import { reportSaveFailure, reportSaveSuccess } from './localDataNotice'
import { startLocalAutosave, type DocumentParts } from './localAutosave'
import { mergeDocuments } from './localMerge'
import { writeUnderLock } from './documentLock'
import { followSessions, sendToService, withUnsavedChanges } from './serviceSaves'
import type { AuthState, Settings, Task } from '../model'
import { getTodayKey } from '../utils/calendar'

export const localDataKey = 'vorla-data'
/** Where a stored document that could not be loaded whole is kept, before anything replaces it. */
export const damagedDataKey = 'vorla-data-damaged'
export const defaultSettings: Readonly<Settings> = Object.freeze({ opacity: 1, toolbarColor: '#FFFEF5' })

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

/** A plain object (not null, not a list), as a parsed JSON answer or document may hold. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

function isTaskRecord(value: unknown): value is Task {
  return isRecord(value) && typeof value.id === 'string' && value.id !== '' && typeof value.content === 'string'
}

// What the last load left that a save must deal with first: the stored text
// when it could not be taken whole (copied aside before it is replaced), or
// the fact that the stored text could not be read at all (then it is never
// replaced: nobody has seen what it holds).
let damagedText: string | null = null
let unreadDocument = false

// The local document as this tab last read or wrote it: what the changes it
// writes are measured from. Null when there was none.
let synced: DocumentParts | null = null
const nothingStored: DocumentParts = { text: '', tasks: [], settings: '' }
// The document that a save last put on the board from the stored one, or
// that another tab just wrote: a save that finds the board and the storage
// both holding it has nothing of its own to write.
let shownText: string | null = null

function loadFailed(reason: unknown): void {
  console.error('Failed to load local data:', reason)
}

/** The sound part of a stored document; `damaged` when anything in it had to be left out. */
function readDocument(text: string): { tasks: Task[]; settings: Settings; damaged: boolean } {
  const empty = { tasks: [], settings: { ...defaultSettings }, damaged: true }
  let doc: unknown
  try {
    doc = JSON.parse(text)
  } catch (error) {
    loadFailed(error)
    return empty
  }
  if (!isRecord(doc)) {
    loadFailed(new TypeError('the local document is not an object'))
    return empty
  }
  let damaged = false
  const tasks: Task[] = []
  if (Array.isArray(doc.tasks)) {
    doc.tasks.forEach((record: unknown, index: number) => {
      if (isTaskRecord(record)) {
        tasks.push(record)
      } else {
        damaged = true
        loadFailed(new TypeError(`task ${index} has no id or no content and is left out`))
      }
    })
  } else if (doc.tasks != null) {
    damaged = true
    loadFailed(new TypeError('the tasks of the local document are not a list'))
  }
  let settings: Settings = { ...defaultSettings }
  if (isRecord(doc.settings)) {
    settings = { ...defaultSettings, ...doc.settings }
  } else if (doc.settings != null) {
    damaged = true
    loadFailed(new TypeError('the settings of the local document are not an object'))
  }
  return { tasks, settings, damaged }
}

function partsOf(text: string, tasks: Task[], settings: Settings): DocumentParts {
  return {
    text,
    tasks: tasks.map((task) => ({ id: task.id, text: JSON.stringify(task) })),
    settings: JSON.stringify(settings),
  }
}

/**
 * Puts the local document's list and settings in place. Whatever is wrong
 * with it, the board afterwards holds only local data: with no document the
 * state is kept, otherwise it is replaced by what is sound in it (an empty
 * board with the default settings at worst), never left holding an account's
 * day that the autosave would then write here.
 */
export function loadLocalData(): void {
  damagedText = null
  unreadDocument = false
  synced = null
  let text: string | null
  try {
    text = localStorage.getItem(localDataKey)
  } catch (error) {
    loadFailed(error)
    unreadDocument = true
    state.tasks = []
    state.settings = { ...defaultSettings }
    return
  }
  if (text === null) return
  const { tasks, settings, damaged } = readDocument(text)
  if (damaged) damagedText = text
  synced = partsOf(text, tasks, settings)
  state.tasks = tasks
  state.settings = settings
  raiseCounterAbove(tasks)
}

/** Copies a damaged document aside, once per distinct text; throws when it cannot, so that the original stays. */
function keepDamagedDocument(): void {
  if (unreadDocument) throw new Error('the stored local document could not be read and is not replaced')
  if (damagedText === null) return
  let free = true
  for (let i = 0; i < localStorage.length; i++) {
    const key = localStorage.key(i)
    if (key === null || !key.startsWith(damagedDataKey)) continue
    if (key === damagedDataKey) free = false
    if (localStorage.getItem(key) === damagedText) {
      damagedText = null
      return
    }
  }
  localStorage.setItem(free ? damagedDataKey : `${damagedDataKey}-${Date.now()}`, damagedText)
  damagedText = null
}

/**
 * Writes this tab's changes onto the document as it is stored now (another tab
 * of the page may have written it since this one last did), and shows the
 * result when it holds more than this tab had.
 */
function writeOntoStored(): string | null {
  if (!state.isLocalMode) return null
  let written: string | null = null
  let storedLength = 0
  try {
    // The pieces first: building them is also what gives new tasks their
    // watchers, which a save that fails below must not skip.
    const mine = autosave.documentParts()
    const stored = localStorage.getItem(localDataKey)
    const shown = shownText
    shownText = null
    let result = mine
    let unchanged = mine.text === shown && stored === shown
    if (stored !== null && stored !== synced?.text) {
      const theirs = readDocument(stored)
      if (theirs.damaged) damagedText = stored
      result = mergeDocuments(synced ?? nothingStored, mine, partsOf(stored, theirs.tasks, theirs.settings))
      if (result.text !== mine.text) {
        state.tasks = (result.tasks ?? []).map((task) => JSON.parse(task.text) as Task)
        state.settings = JSON.parse(result.settings) as Settings
        raiseCounterAbove(state.tasks)
        shownText = result.text
      }
      // The other tab's document taken up, with nothing of this tab's to add.
      unchanged = result.text === stored
    }
    if (!unchanged) {
      keepDamagedDocument()
      localStorage.setItem(localDataKey, result.text)
      written = result.text
    }
    synced = result
    storedLength = localDataKey.length + result.text.length
  } catch (error) {
    console.error('Failed to save local data:', error)
    reportSaveFailure()
    return null
  }
  reportSaveSuccess(storedLength)
  return written
}

/**
 * The read and the write of a save hold the page's lock on the document, so
 * that two tabs saving at the same moment cannot both write onto the same
 * stored text. Where the engine has no such lock, and when the page is going
 * (it cannot wait for one), the save runs at once.
 */
export function saveLocalData(leaving = false): void {
  if (!state.isLocalMode) return
  const locks = typeof navigator === 'undefined' ? null : navigator.locks
  if (!locks || leaving) {
    writeOntoStored()
    return
  }
  writeUnderLock(locks, localDataKey, writeOntoStored, (error) => {
    console.error('Failed to save local data:', error)
    reportSaveFailure()
  })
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

// Writes the document after each run of script that changed the list, a task
// (however deep) or the settings, at a cost that follows what changed.
const autosave = startLocalAutosave(state, saveLocalData)

/**
 * Another tab of the page (web-page mode: the desktop window is the only page
 * of its storage) wrote the local document. Every save writes the tab's own
 * changes onto the stored document, so that document holds what every tab
 * wrote: this tab takes it up as a save does, its own changes not yet written
 * laid over it, and shows it. A card being edited or dragged here keeps its
 * editor or its hold (cards follow their task by id), and its edit lands on
 * the task as the other tab left it; a task that the other tab deleted goes,
 * editor and all. Out of local mode the document is not this tab's board; the
 * log-out reads it afresh.
 */
function takeUpOtherTabsDocument(event: StorageEvent): void {
  if (event.key !== localDataKey || event.newValue === null || !state.isLocalMode) return
  // A document that is already the one on the board is not written back.
  shownText = event.newValue
  saveLocalData()
}

if (typeof window !== 'undefined') window.addEventListener('storage', takeUpOtherTabsDocument)

/**
 * Holds the autosave while a gesture changes the board many times a second (a
 * card being dragged): writes are then spaced out, each in an animation frame.
 * The returned function ends the hold and writes at once what is pending.
 */
export const holdLocalSaves: () => () => void = autosave.holdSaves
