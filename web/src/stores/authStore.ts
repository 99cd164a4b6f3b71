// The account operations: they switch the board between the local document and
// the task service. The order of the steps is what protects the local
// document: `isLocalMode` goes off in the same synchronous step as (or before)
// the one that empties or replaces the list or the settings, and the store's
// autosave runs only after a step ends, so it never writes the account's data
// over the local document.

import { reactive } from 'vue'
import {
  aiApi,
  authApi,
  getToken,
  refusalStatus,
  setToken,
  tokenStorageKey,
  type TaskChanges,
} from '../client/taskService'
import {
  currentSession,
  defaultSettings,
  isRecord,
  isSession,
  loadLocalData,
  loadServerData,
  localDataKey,
  state,
  storedToken,
} from './taskStore'
import { resendUnsaved, sendToService, takeUpUnsaved, unsavedReason } from './serviceSaves'
import type { AuthState, Task, User } from '../model'
import { getTodayKey } from '../utils/calendar'
import { wellFormedAnalysis, wellFormedPriority, wellFormedSteps } from '../utils/taskValues'

/** A session check that could not reach the account: the board is local for this run, and says why. */
export const accountReach = reactive({ message: '' })

export function dismissAccountReach(): void {
  accountReach.message = ''
}

function enterServerMode(user: User, token: string): void {
  state.authState = { user, token, isLoggedIn: true }
  setToken(token)
  state.isLocalMode = false
  accountReach.message = ''
  takeUpUnsaved()
}

/** The account's day is on the board: what earlier runs or sessions of it left unsaved goes out now. */
function sendWhatWasLeft(): void {
  void resendUnsaved()
}

/** `forgetToken` false: the stored token is another tab's session, which goes on. */
function enterLocalMode(forgetToken = true): void {
  state.authState = { user: null, token: null, isLoggedIn: false }
  if (forgetToken) setToken(null)
  state.isLocalMode = true
}

/**
 * Resolves once the user is logged in and the shown day has been asked for,
 * with the failure of that day's load (undefined when it loaded).
 */
export async function loginUser(username: string, password: string): Promise<unknown> {
  const answer = await authApi.login(username, password)
  enterServerMode(answer.user, answer.token)
  // The local list is no board of the account's: edits of it would go to the
  // service under ids it does not know. The board is empty until the day
  // comes, and stays empty if it cannot be loaded. The local list stays in
  // its document, untouched (the local-mode flag is off already).
  state.tasks = []
  // The settings of the local mode stay in force; the account's are taken at
  // the next start-up.
  const failure = await loadServerData()
  sendWhatWasLeft()
  return failure
}

/**
 * The fields beyond the creation body that a task copied to a new account
 * carries, or null when it needs no update. A value the service would refuse
 * is left out: one such value would sink the whole update.
 */
function copiedFields(task: Task): TaskChanges | null {
  const changes: TaskChanges = { completed: task.completed === true }
  const priority = wellFormedPriority(task.priority)
  if (priority !== undefined) changes.priority = priority
  // An empty steps list counts as set; an empty analysis does not.
  const steps = wellFormedSteps(task.steps)
  if (steps) changes.steps = steps
  const analysis = wellFormedAnalysis(task.analysis)
  if (analysis) changes.analysis = analysis
  return changes.completed || Object.keys(changes).length > 1 ? changes : null
}

/**
 * Sends a local task to the new account, creation before update, through the
 * road that keeps and tells what the service did not store; a tick survives
 * the refusal of the rest.
 */
async function copyToAccount(task: Task, day: string, account: AuthState): Promise<void> {
  const created = await sendToService(day, { kind: 'create', task: { ...task } })
  if (created !== undefined) console.error('Failed to migrate task:', created)
  const changes = copiedFields(task)
  if (!changes || !isSession(account)) return
  const failure = await sendToService(day, { kind: 'update', id: task.id, changes: { ...changes } as Partial<Task> })
  if (failure === undefined) return
  console.error('Failed to migrate task:', failure)
  const refusedForGood = refusalStatus(failure) === 400 || refusalStatus(failure) === 413
  if (refusedForGood && changes.completed && Object.keys(changes).length > 1 && isSession(account)) {
    const tick = await sendToService(day, { kind: 'update', id: task.id, changes: { completed: true } })
    if (tick !== undefined) console.error('Failed to migrate task:', tick)
  }
}

/** Resolves like loginUser, once the local list has been copied to the new account. */
export async function registerUser(username: string, password: string): Promise<unknown> {
  const answer = await authApi.register(username, password)
  enterServerMode(answer.user, answer.token)
  const account = currentSession()
  const copy = state.tasks.slice()
  state.tasks = []
  const day = getTodayKey()
  // One task at a time, creation before update, in list order: the service
  // files them in the order the user had them.
  for (const task of copy) {
    // After a log-out (and maybe another log-in) the calls would carry
    // another session's token: the rest of the copy is not this account's.
    if (!isSession(account)) return undefined
    await copyToAccount(task, day, account)
  }
  if (!isSession(account)) return undefined
  return loadServerData()
}

function hasLocalDocument(): boolean {
  try {
    return localStorage.getItem(localDataKey) !== null
  } catch {
    return true
  }
}

export function logoutUser(): void {
  showLocalBoard(true)
}

function showLocalBoard(forgetToken: boolean): void {
  accountReach.message = ''
  // Without a local document the account's day would stay on the board and
  // the autosave would copy it into this device's storage: start clean instead.
  const clean = !hasLocalDocument()
  enterLocalMode(forgetToken)
  // Without an account there is no day to choose and no way back to today.
  state.selectedDate = getTodayKey()
  if (clean) {
    state.tasks = []
    state.settings = { ...defaultSettings }
  }
  loadLocalData()
}

/**
 * The start-up session check. Completes in every case. Only a refusal of the
 * token (401) ends the session; when the account cannot be reached (no
 * connection, a failing service, the service too busy) the board is local for
 * this run and says so, and the token stays for the next start and for the
 * other tabs that show its session.
 */
export async function checkAuth(): Promise<void> {
  let token: string | null
  try {
    token = getToken()
  } catch (error) {
    console.error('Auth check failed:', error)
    enterLocalMode()
    loadLocalData()
    return
  }
  if (!token) {
    state.isLocalMode = true
    loadLocalData()
    return
  }
  await enterStoredSession(token, true)
}

/**
 * Checks `token` with the service and shows its account's board (settings and
 * today); on failure the local board, dropping the token when `dropOnFailure`
 * and the service refused it.
 */
async function enterStoredSession(token: string, dropOnFailure: boolean): Promise<void> {
  // The check carries this session's token; should another tab change the
  // stored one meanwhile, this board leaves the session and the answer, of
  // whatever kind, is no longer its own.
  const checking: AuthState = { user: null, token, isLoggedIn: false }
  state.authState = checking
  try {
    const answer = await authApi.getMe()
    if (!isSession(checking)) return
    if (!isRecord(answer) || !isRecord(answer.user)) throw new TypeError('session answer without a user')
    state.isLocalMode = false
    state.authState = { user: answer.user as unknown as User, token, isLoggedIn: true }
    state.settings = { ...defaultSettings, ...(isRecord(answer.settings) ? answer.settings : {}) }
    // A local list still shown is no board of the account's (as at log-in).
    state.tasks = []
    accountReach.message = ''
    takeUpUnsaved()
  } catch (error) {
    if (!isSession(checking)) return
    console.error('Auth check failed:', error)
    const refused = refusalStatus(error) === 401
    enterLocalMode(dropOnFailure && refused)
    loadLocalData()
    if (!refused) accountReach.message = `无法连接账户，本次显示本机的任务（${unsavedReason(error)}）。`
    return
  }
  await loadServerData()
  sendWhatWasLeft()
}

/**
 * Another tab of the page logged out, or in as someone else (the storage
 * event of the session token; a key of null is a cleared storage). A board
 * still showing the session it had would go on writing under a token its
 * user has left, or sit beside another account's: it leaves that session at
 * once, before anything more is sent, and shows the local board. True when it
 * did; followStoredSession then shows the session stored now. A board in
 * local mode has no session to leave, and a log-in elsewhere does not take
 * it over.
 */
export function leaveReplacedSession(event: StorageEvent): boolean {
  if (event.key !== null && event.key !== tokenStorageKey) return false
  const own = state.authState.token
  if (own === null || storedToken() === own) return false
  showLocalBoard(false)
  return true
}

/**
 * The board of the session stored now, checked as at start-up; the local
 * board stays when there is none or the check fails (the token is the other
 * tab's to keep or drop).
 */
export async function followStoredSession(): Promise<void> {
  const token = storedToken()
  if (token) await enterStoredSession(token, false)
}

/** Stores the knowledge chat's model on the service; fails with the service's error. */
export async function changeAiModel(model: string): Promise<void> {
  if (!state.authState.isLoggedIn) return
  const asked = state.authState.user?.id
  try {
    await authApi.updateAiModel(model)
  } catch (error) {
    console.error('Failed to update AI model:', error)
    throw error
  }
  // A new record, so that views bound to the user see the change; the choice
  // was another account's when the user has changed meanwhile.
  const user = state.authState.user
  if (user && user.id === asked) state.authState.user = { ...user, aiModel: model }
}

/**
 * The knowledge chat's answer to `message` ('' when the reply holds no text);
 * rejects with the service's failure. Resolves null, whatever came back, when
 * the session changed while the call was out: the answer was the previous
 * user's.
 */
export async function askKnowledgeChat(message: string): Promise<string | null> {
  const session = currentSession()
  let reply: unknown
  try {
    reply = (await aiApi.chat(message))?.reply
  } catch (error) {
    if (!isSession(session)) return null
    throw error
  }
  if (!isSession(session)) return null
  return typeof reply === 'string' ? reply : ''
}

/** The first character of a name, upper-cased; empty without a name. */
export function getInitial(name: string | null | undefined): string {
  return name ? [...name][0].toUpperCase() : ''
}
