// The board as the suites of the store and the views start each test from.
import { vi } from 'vitest'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { yesterdayOffer } from '../../src/stores/history'
import { state } from '../../src/stores/taskStore'
import { getTodayKey } from '../../src/utils/calendar'
import { silenceConsoleError } from './lifecycle'

/** The fake task service's address. */
export const serviceBase = 'https://tasks.example/api'

/** Stops the clock (Date only) at `at`, 16 December 2026 by default, and points the page at the fake task service; console.error is silenced and its spy given back. */
export function startDatedTest(at = new Date(2026, 11, 16, 9, 30)) {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(at)
  applyRuntimeSettings({ taskServiceBaseUrl: serviceBase })
  return silenceConsoleError()
}

/** The board as a fresh start leaves it: logged out, empty, on today, no yesterday offer. */
export function resetBoard(): void {
  state.tasks = []
  state.selectedDate = getTodayKey()
  state.authState = { user: null, token: null, isLoggedIn: false }
  state.isLocalMode = true
  Object.assign(yesterdayOffer, {
    show: false,
    tasks: [],
    selectedIds: new Set(),
    copiedIds: new Set(),
    isMigrating: false,
  })
}
