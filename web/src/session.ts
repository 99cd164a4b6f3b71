// Start-up hooks that the account work fills in: the session check and the
// offer of yesterday's open tasks. Both catch their own failures.
import { loadLocalData, state } from './stores/taskStore'

/** Until accounts exist the board always starts in local mode, on the local document. */
export async function checkSession(): Promise<void> {
  state.isLocalMode = true
  loadLocalData()
}

/** Runs at start-up when the session check left a user logged in. */
export async function offerYesterdayTasks(): Promise<void> {}
