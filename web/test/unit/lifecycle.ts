// Set-up and clean-up that the suites share, free of the page's modules (some
// suites load those afresh for each test).
import { vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'

/** Keeps expected failure logs out of the run's output; the spy tells what was logged. */
export function silenceConsoleError() {
  return vi.spyOn(console, 'error').mockImplementation(() => {})
}

/** Unmounts the view under test and undoes every stub, spy and fake clock of the test. */
export function tearDown(wrapper?: VueWrapper): void {
  wrapper?.unmount()
  document.body.innerHTML = ''
  delete document.documentElement.dataset.boardReady
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
  vi.useRealTimers()
}

/** Lets the run of script end, so that watchers (the autosave's among them) have run. */
export function endOfTick(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}
