// The lock that keeps two tabs from saving the local document at the same
// moment: each reads the stored document and writes onto it inside the lock.
//
// The lock alone is not enough: a tab sees another tab's write only once the
// engine has passed it on, and Chromium passes on a write and the release of
// the lock by separate roads, so a tab given the lock could still read the
// text from before the write (measured: a write lost in two of eight runs of
// two tabs writing at once). So the writer also takes a marker lock named
// after what it wrote, before it lets the document's lock go; locks are
// granted and listed by one road, so the next holder finds the marker and
// waits until its storage shows that text.

const markerPrefix = 'vorla-data written '

/**
 * How long a holder waits for its storage to show the marked text. Only a
 * marker that is no longer the newest write runs it out: its writer closed
 * after a later write, whose marker went with it.
 */
const markerWaitMs = 1000

/** A short fingerprint of a text: its length and a 32-bit FNV-1a hash. */
export function fingerprint(text: string | null): string {
  if (text === null) return 'none'
  let hash = 0x811c9dc5
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i)
    hash = Math.imul(hash, 0x01000193)
  }
  return `${text.length}-${(hash >>> 0).toString(36)}`
}

interface Marker {
  name: string
  number: number
  fingerprint: string
}

function newestMarker(held: LockInfo[]): Marker | null {
  let newest: Marker | null = null
  for (const { name } of held) {
    if (!name?.startsWith(markerPrefix)) continue
    const [number, print] = name.slice(markerPrefix.length).split(' ')
    if (!newest || Number(number) > newest.number) newest = { name, number: Number(number), fingerprint: print }
  }
  return newest
}

function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

/** Resolves once this tab's storage shows the text of `print` under `key`, or after markerWaitMs. */
function storageShowing(key: string, print: string): Promise<void> {
  if (fingerprint(readStored(key)) === print) return Promise.resolve()
  return new Promise((resolve) => {
    const done = () => {
      window.removeEventListener('storage', heard)
      clearTimeout(timer)
      resolve()
    }
    const heard = (event: StorageEvent) => {
      if (event.key === key && fingerprint(readStored(key)) === print) done()
    }
    window.addEventListener('storage', heard)
    const timer = setTimeout(done, markerWaitMs)
  })
}

let releaseMarker: (() => void) | null = null
let ownMarker = ''

/** Holds a marker lock named after the text written, in place of this tab's earlier one. */
function holdMarker(locks: LockManager, name: string): Promise<void> {
  return new Promise((granted) => {
    void locks.request(name, () => {
      const earlier = releaseMarker
      return new Promise<void>((release) => {
        releaseMarker = release
        ownMarker = name
        earlier?.()
        granted()
      })
    })
  })
}

let waiting = false
// The save that waits for the lock; it reads the board when it runs.
let waitingWrite: (() => string | null) | null = null

/**
 * Runs `write` inside the lock on `key`, once this tab's storage shows the
 * last write of any tab. `write` returns the text it wrote, or null when it
 * wrote nothing. A save asked for while one waits is that one.
 */
export function writeUnderLock(
  locks: LockManager,
  key: string,
  write: () => string | null,
  failed: (error: unknown) => void,
): void {
  waitingWrite = write
  if (waiting) return
  waiting = true
  locks
    .request(key, async () => {
      const newest = newestMarker((await locks.query()).held ?? [])
      // This tab's own writes, the last one included, are in its storage at once.
      if (newest && newest.name !== ownMarker) await storageShowing(key, newest.fingerprint)
      waiting = false
      const run = waitingWrite
      waitingWrite = null
      const written = run ? run() : null
      if (written === null) return
      await holdMarker(locks, `${markerPrefix}${(newest?.number ?? 0) + 1} ${fingerprint(written)}`)
    })
    .catch((error: unknown) => {
      waiting = false
      waitingWrite = null
      failed(error)
    })
}

// A page that goes cannot wait for the lock: a save still waiting for it runs
// at once (the closing window waits only for the page's pagehide to run).
function writeBeforeLeaving(): void {
  const run = waitingWrite
  waitingWrite = null
  run?.()
}

if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', writeBeforeLeaving)
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') writeBeforeLeaving()
  })
}
