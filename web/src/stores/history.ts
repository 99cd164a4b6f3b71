// The board's days: which day is shown, and the offer of yesterday's open
// tasks. Beside the task store, whose state they change.
import { reactive } from 'vue'
import { taskApi, type CalendarEntry } from '../client/taskService'
import {
  boardScope,
  currentSession,
  fetchDay,
  fromServer,
  inSession,
  isSession,
  listedRecords,
  loadServerData,
  showServerDay,
  state,
} from './taskStore'
import { sendToService, withUnsavedChanges } from './serviceSaves'
import type { Task } from '../model'
import { getTodayKey, yesterdayKey } from '../utils/calendar'

export async function loadTasksByDate(date: string): Promise<void> {
  state.selectedDate = date
  if (!state.authState.isLoggedIn) return
  const failureLine = 'Failed to load tasks by date:'
  try {
    // Dropped as stale when a later choice of day, a log-out or another log-in comes first.
    await showServerDay(boardScope(), failureLine)
  } catch (error) {
    console.error(failureLine, error)
  }
}

/**
 * The account's days that hold tasks, for the calendar's marks. Null when the
 * call failed (logged) or the session changed while it was out: the marks of
 * an account that has logged out since are no one's to show.
 */
export async function calendarMarks(): Promise<CalendarEntry[] | null> {
  const session = currentSession()
  const failureLine = '获取日历数据失败:'
  try {
    const entries = listedRecords<CalendarEntry>(await taskApi.getCalendar(), failureLine)
    return isSession(session) ? entries : null
  } catch (error) {
    console.error(failureLine, error)
    return null
  }
}

export function isToday(): boolean {
  return state.selectedDate === getTodayKey()
}

export async function goToToday(): Promise<void> {
  if (!isToday()) await loadTasksByDate(getTodayKey())
}

/**
 * Empty also when the session changed while the list was on its way: the
 * tasks were the previous account's, and their copies would go to whoever is
 * logged in now. (The offer is no part of the day shown: another day chosen
 * meanwhile keeps it.)
 */
export async function getYesterdayTasks(): Promise<Task[]> {
  if (!state.authState.isLoggedIn) return []
  const scope = boardScope()
  const failureLine = 'Failed to get yesterday tasks:'
  try {
    const yesterday = yesterdayKey()
    const records = await fetchDay(yesterday, failureLine)
    if (!inSession(scope)) return []
    // Yesterday as the board left it: a tick or a new task not stored yet counts.
    return withUnsavedChanges(yesterday, fromServer(records)).filter((task) => !task.completed)
  } catch (error) {
    console.error(failureLine, error)
    return []
  }
}

/**
 * The id of a task's copy on `day`: the same for the same task and day, so a
 * copy on today's board is known by its id whatever was edited, ticked or
 * moved on it since, and the service refuses a second copy under it (another
 * tab's confirm, or a stale offer) as a task it holds already. FNV-1a over 64
 * bits in base 36: digits and lower-case letters like every id the page
 * makes, and no longer than one however long a task is copied day after day.
 */
export function copyIdFor(sourceId: string, day: string): string {
  let hash = 0xcbf29ce484222325n
  for (const byte of new TextEncoder().encode(`${sourceId}\n${day}`)) {
    hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn
  }
  return hash.toString(36)
}

/**
 * Copies the tasks to today, one after another, through the road that keeps
 * and tells what the service did not store, then reloads today when the board
 * shows it. Resolves true when it ran to its end, false when the user changed
 * meanwhile: the rest (reload included) was the previous account's, and calls
 * made now would carry another session's token.
 */
export async function copyTasksToToday(tasks: Task[]): Promise<boolean> {
  const today = getTodayKey()
  const account = currentSession()
  const sameSession = () => isSession(account)
  for (const task of tasks) {
    if (!sameSession()) return false
    const id = copyIdFor(task.id, today)
    const copy: Task = { id, content: task.content, completed: false, createdAt: Date.now(), x: task.x, y: task.y }
    const created = await sendToService(today, { kind: 'create', task: copy })
    if (created !== undefined) console.error('Failed to copy task to server:', created)
    if (!sameSession()) return false
    if (!task.priority) continue
    const failure = await sendToService(today, { kind: 'update', id, changes: { priority: task.priority } })
    if (failure !== undefined) console.error('Failed to copy task to server:', failure)
  }
  if (!sameSession()) return false
  if (state.selectedDate === today) await loadServerData()
  return true
}

/** The yesterday panel; open while `show` is set. */
export const yesterdayOffer = reactive({
  show: false,
  tasks: [] as Task[],
  selectedIds: new Set<string>(),
  /** Offered tasks whose copy is on today's board already: shown, never chosen. */
  copiedIds: new Set<string>(),
  isMigrating: false,
})

/** The offered tasks that can still be copied. */
export function copyableTasks(): Task[] {
  return yesterdayOffer.tasks.filter((task) => !yesterdayOffer.copiedIds.has(task.id))
}

/**
 * Runs at start-up when the session check left a user logged in, and after
 * every log-in: offers yesterday's open tasks when there are any, all chosen
 * but those already copied to today (the board shows today then, loaded).
 */
export async function offerYesterdayTasks(): Promise<void> {
  const tasks = await getYesterdayTasks()
  if (tasks.length === 0) return
  const today = getTodayKey()
  const onToday = new Set(state.selectedDate === today ? state.tasks.map((task) => task.id) : [])
  yesterdayOffer.tasks = tasks
  yesterdayOffer.copiedIds = new Set(
    tasks.filter((task) => onToday.has(copyIdFor(task.id, today))).map((task) => task.id),
  )
  yesterdayOffer.selectedIds = new Set(copyableTasks().map((task) => task.id))
  // Nothing left to choose: every task is on today's board already.
  yesterdayOffer.show = yesterdayOffer.selectedIds.size > 0
}

export function toggleMigrationTask(id: string): void {
  if (yesterdayOffer.copiedIds.has(id)) return
  const ids = new Set(yesterdayOffer.selectedIds)
  if (!ids.delete(id)) ids.add(id)
  yesterdayOffer.selectedIds = ids
}

/** Every task that can be copied is chosen (and there is one). */
export function allOfferedTasksChosen(): boolean {
  const copyable = copyableTasks()
  return copyable.length > 0 && copyable.every((task) => yesterdayOffer.selectedIds.has(task.id))
}

/** Chooses every task that can be copied, or none when all are chosen already. */
export function toggleSelectAll(): void {
  yesterdayOffer.selectedIds = new Set(allOfferedTasksChosen() ? [] : copyableTasks().map((task) => task.id))
}

export function closeMigration(): void {
  yesterdayOffer.show = false
}

/** Copies the chosen tasks; the panel closes when the copy ran to its end. */
export async function confirmMigration(): Promise<void> {
  yesterdayOffer.isMigrating = true
  try {
    const finished = await copyTasksToToday(
      yesterdayOffer.tasks.filter((task) => yesterdayOffer.selectedIds.has(task.id)),
    )
    // A copy stopped by a change of user leaves the panel to whoever opened it since.
    if (finished) closeMigration()
  } catch (error) {
    console.error('Migration failed:', error)
  } finally {
    yesterdayOffer.isMigrating = false
  }
}
