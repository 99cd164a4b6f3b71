// The account operations: they switch the board between the local document and
// the task service. The order of the steps is what protects the local
// document: `isLocalMode` goes off in the same synchronous step as (or before)
// the one that empties or replaces the list or the settings, and the store's
// autosave runs only after a step ends, so it never writes the account's data
// over the local document.

import { authApi, getToken, setToken, taskApi, type TaskChanges } from '../services/api'
import { defaultSettings, loadLocalData, loadServerData, localDataKey, state, type Task, type User } from './taskStore'

function enterServerMode(user: User, token: string): void {
  state.authState = { user, token, isLoggedIn: true }
  setToken(token)
  state.isLocalMode = false
}

function enterLocalMode(): void {
  state.authState = { user: null, token: null, isLoggedIn: false }
  setToken(null)
  state.isLocalMode = true
}

export async function loginUser(username: string, password: string): Promise<void> {
  const answer = await authApi.login(username, password)
  enterServerMode(answer.user, answer.token)
  // The settings of the local mode stay in force; the account's are taken at
  // the next start-up. The local list stays in its document, untouched.
  await loadServerData()
}

/** The fields beyond the creation body that a copied task carries, or null when it needs no update. */
function migrationChanges(task: Task): TaskChanges | null {
  const changes: TaskChanges = { completed: task.completed }
  if (task.priority != null) changes.priority = task.priority
  // An empty steps list counts as set; an empty analysis does not.
  if (Array.isArray(task.steps)) changes.steps = task.steps
  if (task.analysis) changes.analysis = task.analysis
  return task.completed || Object.keys(changes).length > 1 ? changes : null
}

export async function registerUser(username: string, password: string): Promise<void> {
  const answer = await authApi.register(username, password)
  enterServerMode(answer.user, answer.token)
  const copy = state.tasks.slice()
  state.tasks = []
  // One task at a time, creation before update, in list order: the service
  // files them in the order the user had them.
  for (const task of copy) {
    try {
      await taskApi.create({ id: task.id, content: task.content, x: task.x, y: task.y })
      const changes = migrationChanges(task)
      if (changes) await taskApi.update(task.id, changes)
    } catch (error) {
      console.error('Failed to migrate task:', error)
    }
  }
  await loadServerData()
}

function hasLocalDocument(): boolean {
  try {
    return localStorage.getItem(localDataKey) !== null
  } catch {
    return true
  }
}

export function logoutUser(): void {
  // Without a local document the account's day would stay on the board and
  // the autosave would copy it into this device's storage: start clean instead.
  const clean = !hasLocalDocument()
  enterLocalMode()
  if (clean) {
    state.tasks = []
    state.settings = { ...defaultSettings }
  }
  loadLocalData()
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}

/** The start-up session check. Completes in every case: any failure, offline included, ends the session. */
export async function checkAuth(): Promise<void> {
  let token: string | null = null
  try {
    token = getToken()
    if (!token) {
      state.isLocalMode = true
      loadLocalData()
      return
    }
    const answer = await authApi.getMe()
    if (!isRecord(answer) || !isRecord(answer.user)) throw new TypeError('session answer without a user')
    state.isLocalMode = false
    state.authState = { user: answer.user as unknown as User, token, isLoggedIn: true }
    state.settings = { ...defaultSettings, ...(isRecord(answer.settings) ? answer.settings : {}) }
  } catch (error) {
    console.error('Auth check failed:', error)
    state.authState = { user: null, token: null, isLoggedIn: false }
    state.isLocalMode = true
    try {
      setToken(null)
    } catch {
      // Storage that cannot be read holds no token to remove.
    }
    loadLocalData()
    return
  }
  await loadServerData()
}

/** Stores the knowledge chat's model on the service; fails with the service's error. */
export async function changeAiModel(model: string): Promise<void> {
  if (!state.authState.isLoggedIn) return
  try {
    await authApi.updateAiModel(model)
  } catch (error) {
    console.error('Failed to update AI model:', error)
    throw error
  }
  // A new record, so that views bound to the user see the change.
  const user = state.authState.user
  if (user) state.authState.user = { ...user, aiModel: model }
}

/** The first character of a name, upper-cased; empty without a name. */
export function getInitial(name: string | null | undefined): string {
  return name ? [...name][0].toUpperCase() : ''
}
