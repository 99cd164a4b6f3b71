// Start-up hooks that the account work fills in: the session check and the
// offer of yesterday's open tasks. Both catch their own failures.
import { loadLocalData, state } from './stores/taskStore'
import { getYesterdayTasks, migration } from './stores/history'
import { checkAuth } from './stores/authStore'

/** With a stored token the service is asked for the user; any failure falls back to the local document. */
export async function checkSession(): Promise<void> {
  await checkAuth()
}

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
