// The one body of state that every view of the board shares, and the actions
// that change tasks and settings. In local mode the list and the settings live
// in one local-storage document, rewritten whole after each run of script that
// changed them; while logged in the task service holds them and local storage
// is left alone.

import { reactive } from 'vue'
import { authApi, getToken, taskApi } from '../services/api'
import { startLocalAutosave } from './localAutosave'

export interface Task {
  id: string
  content: string
  completed: boolean
  /** Milliseconds since the epoch. */
  createdAt: number
  x: number
  y: number
  // Records from the service carry null in priority, steps and analysis when
  // they are not set; test for a value, not for undefined alone.
  /** 1 is the highest. */
  priority?: number
  steps?: string[]
  analysis?: string
  /** Given by bringToFront; kept locally, never sent to the service. */
  zIndex?: number
  /** Only on records from the service, carried beside createdAt. */
  created_at?: string
}

export interface Settings {
  opacity: number
  toolbarColor: string
}

export interface User {
  id: string | number
  username: string
  aiModel?: string
}

export interface AuthState {
  user: User | null
  token: string | null
  isLoggedIn: boolean
}

export const localDataKey = 'vorla-data'
export const tokenKey = 'vorla-token'
export const defaultSettings: Readonly<Settings> = Object.freeze({ opacity: 1, toolbarColor: '#FFFEF5' })

function twoDigits(value: number): string {
  return String(value).padStart(2, '0')
}

/** Today's date key (YYYY-MM-DD) from the local clock. */
export function getTodayKey(): string {
  const now = new Date()
  return `${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}`
}

/** Base-36 time followed by base-36 random digits; unique enough for one user's board. */
export function generateId(): string {
  return Date.now().toString(36) + Math.random().toString(36).slice(2)
}

export const state = reactive({
  tasks: [] as Task[],
  settings: { ...defaultSettings } as Settings,
  topZIndex: 1,
  selectedDate: getTodayKey(),
  authState: { user: null, token: getToken(), isLoggedIn: false } as AuthState,
  isLocalMode: true,
})

function findTask(id: string): Task | undefined {
  return state.tasks.find((task) => task.id === id)
}

export function loadLocalData(): void {
  try {
    const text = localStorage.getItem(localDataKey)
    if (text === null) return
    const doc = JSON.parse(text)
    // A document that is the JSON null throws here and changes nothing.
    const tasks: Task[] = doc.tasks ?? []
    const settings: Settings = { ...defaultSettings, ...doc.settings }
    state.tasks = tasks
    state.settings = settings
  } catch (error) {
    console.error('Failed to load local data:', error)
  }
}

export function saveLocalData(): void {
  if (!state.isLocalMode) return
  try {
    localStorage.setItem(localDataKey, autosave.documentText())
  } catch (error) {
    console.error('Failed to save local data:', error)
  }
}

export async function loadServerData(): Promise<void> {
  try {
    const records = await taskApi.getByDate(state.selectedDate)
    if (!Array.isArray(records)) throw new TypeError('task list is not a list')
    // A day's list that arrives after local mode has returned (log-out while
    // the call was out) belongs to the account: putting it in place would let
    // the autosave write it over the local document.
    if (state.isLocalMode) return
    state.tasks = records.map((record) => ({
      ...record,
      createdAt: Date.parse(record.created_at),
    })) as Task[]
  } catch (error) {
    console.error('Failed to load server data:', error)
  }
}

export async function createTask(content: string, x = 50, y = 50): Promise<Task> {
  const task: Task = { id: generateId(), content, completed: false, createdAt: Date.now(), x, y }
  if (state.authState.isLoggedIn) {
    try {
      await taskApi.create({ id: task.id, content, x, y })
    } catch (error) {
      console.error('Failed to create task on server:', error)
    }
  }
  state.tasks.push(task)
  return state.tasks[state.tasks.length - 1]
}

export async function deleteTask(id: string): Promise<void> {
  if (state.authState.isLoggedIn) {
    try {
      await taskApi.delete(id)
    } catch (error) {
      console.error('Failed to delete task on server:', error)
    }
  }
  const index = state.tasks.findIndex((task) => task.id === id)
  if (index !== -1) state.tasks.splice(index, 1)
}

/** A field named with the value undefined is cleared: left out of the document and of the update body. */
export async function updateTask(id: string, changes: Partial<Task>): Promise<void> {
  if (state.authState.isLoggedIn) {
    try {
      await taskApi.update(id, changes)
    } catch (error) {
      console.error('Failed to update task on server:', error)
    }
  }
  // Looked up only now: the task may have left the list while the call was out.
  const task = findTask(id)
  if (task) Object.assign(task, changes)
}

export async function changeSettings(changes: Partial<Settings>): Promise<void> {
  Object.assign(state.settings, changes)
  // Only the opacity lives on the service; the toolbar colour stays on this device.
  if (state.authState.isLoggedIn && changes.opacity !== undefined) {
    try {
      await authApi.updateSettings(changes.opacity)
    } catch (error) {
      console.error('Failed to update settings on server:', error)
    }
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
 * Holds the autosave while a gesture changes the board many times a second (a
 * card being dragged): writes are then spaced out, each in an animation frame.
 * The returned function ends the hold and writes at once what is pending.
 */
export const holdLocalSaves: () => () => void = autosave.holdSaves
