// The board's days: which day is shown, and the offer of yesterday's open
// tasks. Beside the task store, whose state they change.
import { reactive } from 'vue'
import { taskApi, type CalendarEntry } from '../client/taskService'
import {
  boardScope,
  currentSession,
  fetchDay,
  fromServer,
  generateId,
  inSession,
  isSession,
  listedRecords,
  loadServerData,
  showServerDay,
  state,
} from './taskStore'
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
    const records = await fetchDay(yesterdayKey(), failureLine)
    if (!inSession(scope)) return []
    return fromServer(records.filter((record) => !record.completed))
  } catch (error) {
    console.error(failureLine, error)
    return []
  }
}

/**
 * Copies the tasks to today, one after another, then reloads today when the
 * board shows it. Resolves true when it ran to its end, false when the user
 * changed meanwhile: the rest (reload included) was the previous account's,
 * and calls made now would carry another session's token.
 */
export async function copyTasksToToday(tasks: Task[]): Promise<boolean> {
  const today = getTodayKey()
  const account = currentSession()
  const sameSession = () => isSession(account)
  for (const task of tasks) {
    if (!sameSession()) return false
    const id = generateId()
    try {
      await taskApi.create({ id, content: task.content, x: task.x, y: task.y })
      if (!sameSession()) return false
      if (task.priority) await taskApi.update(id, { priority: task.priority })
    } catch (error) {
      console.error('Failed to copy task to server:', error)
    }
  }
  if (!sameSession()) return false
  if (state.selectedDate === today) await loadServerData()
  return true
}

/** The yesterday panel; open while `show` is set. */
export const migration = reactive({
  show: false,
  tasks: [] as Task[],
  selectedIds: new Set<string>(),
  isMigrating: false,
})

/**
 * Runs at start-up when the session check left a user logged in, and after
 * every log-in: offers yesterday's open tasks, all chosen, when there are any.
 */
export async function offerYesterdayTasks(): Promise<void> {
  const tasks = await getYesterdayTasks()
  if (tasks.length === 0) return
  migration.tasks = tasks
  migration.selectedIds = new Set(tasks.map((task) => task.id))
  migration.show = true
}

export function toggleMigrationTask(id: string): void {
  const ids = new Set(migration.selectedIds)
  if (!ids.delete(id)) ids.add(id)
  migration.selectedIds = ids
}

/** Chooses every offered task, or none when all are chosen already. */
export function toggleSelectAll(): void {
  const all = migration.selectedIds.size === migration.tasks.length
  migration.selectedIds = new Set(all ? [] : migration.tasks.map((task) => task.id))
}

export function closeMigration(): void {
  migration.show = false
}

/** Copies the chosen tasks; the panel closes when the copy ran to its end. */
export async function confirmMigration(): Promise<void> {
  migration.isMigrating = true
  try {
    const finished = await copyTasksToToday(migration.tasks.filter((task) => migration.selectedIds.has(task.id)))
    // A copy stopped by a change of user leaves the panel to whoever opened it since.
    if (finished) closeMigration()
  } catch (error) {
    console.error('Migration failed:', error)
  } finally {
    migration.isMigrating = false
  }
}
