// The local document's autosave, built so that its cost follows what changed
// rather than the size of the board.
//
// Each task object in the list has a small synchronous watcher of its own
// whose getter is the task's JSON text: it both tracks every field, however
// deep, and keeps that text ready, so a change to one task re-serialises that
// task alone and the document is the cached texts joined. One pre-flush
// watcher per page hears the list itself, the settings and a counter bumped
// by the task watchers; the default flush queues it once per run of script,
// so all the changes of that run give one write.
//
// While a gesture holds the saves (a card being dragged), the document is
// written at most every heldSaveInterval, in an animation frame, so a burst
// of moves costs a few writes a second instead of one per move; the hold's
// release, the page being hidden and its unloading all write at once what is
// still pending. Those last two write before the page goes, so they must not
// wait for anything (`leaving`).

import { effectScope, reactive, ref, toRaw, watch, type WatchStopHandle } from 'vue'

/** What the autosave reads: the store's reactive state. */
export interface AutosaveSource {
  tasks: unknown
  settings: object
  isLocalMode: boolean
}

interface TaskEntry {
  text: string
  stop: WatchStopHandle
  seen: number
}

/** The local document in pieces: each task's text beside its id, for a merge by id. */
export interface DocumentParts {
  /** Exactly as JSON.stringify({ tasks, settings }) gives it. */
  text: string
  /** Null when the document's task list is not a list. */
  tasks: { id: unknown; text: string }[] | null
  settings: string
}

export interface LocalAutosave {
  /** The local document, its text and its pieces. */
  documentParts(): DocumentParts
  /** Until the returned function is called, writes are spaced by heldSaveInterval. */
  holdSaves(): () => void
}

/** The document's text from its tasks' texts and the settings' text. */
export function documentFrom(tasks: { text: string }[], settings: string): string {
  return `{"tasks":[${tasks.map((task) => task.text).join(',')}],"settings":${settings}}`
}

function jsonOrNull(value: unknown): string {
  // JSON.stringify writes undefined and functions in a list as null.
  return JSON.stringify(value) ?? 'null'
}

/**
 * While held, the document is written at most this often (milliseconds), in
 * an animation frame: one write costs about as much as a frame's whole script
 * budget on a board of a thousand cards.
 */
export const heldSaveInterval = 200

function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run)
  else setTimeout(run, 16)
}

/**
 * Sets up the autosave of `source`; `save` writes the document (and checks the
 * mode itself). Watchers live in a scope of their own, outside any component.
 */
export function startLocalAutosave(source: AutosaveSource, save: (leaving: boolean) => void): LocalAutosave {
  const scope = effectScope(true)
  const entries = new Map<object, TaskEntry>()
  const taskChanges = ref(0)
  let pass = 0
  // Set by the list's own watcher: out of local mode the list is walked only when it changed.
  let listChanged = true

  function watchTask(raw: object): TaskEntry {
    const task = reactive(raw)
    const entry: TaskEntry = { text: '', stop: () => {}, seen: pass }
    let creating = true
    scope.run(() => {
      entry.stop = watch(
        () => JSON.stringify(task),
        (text) => {
          entry.text = text
          if (!creating) taskChanges.value++
        },
        { flush: 'sync', immediate: true },
      )
    })
    creating = false
    entries.set(raw, entry)
    return entry
  }

  /** The texts of the tasks in list order; tasks new to the list get a watcher, those gone lose theirs. */
  function taskTexts(tasks: unknown[]): { id: unknown; text: string }[] {
    listChanged = false
    pass++
    let tracked = 0
    const texts = toRaw(tasks).map((task) => {
      if (typeof task !== 'object' || task === null) return { id: undefined, text: jsonOrNull(task) }
      const raw = toRaw(task)
      const entry = entries.get(raw) ?? watchTask(raw)
      if (entry.seen !== pass) {
        entry.seen = pass
        tracked++
      }
      return { id: (raw as { id?: unknown }).id, text: entry.text }
    })
    if (tracked !== entries.size) {
      for (const [task, entry] of entries) {
        if (entry.seen === pass) continue
        entry.stop()
        entries.delete(task)
      }
    }
    return texts
  }

  function documentParts(): DocumentParts {
    const tasks = source.tasks
    const settings = JSON.stringify(toRaw(source.settings))
    // A document whose task list is not a list is written as it stands.
    if (!Array.isArray(tasks))
      return { text: `{"tasks":${jsonOrNull(toRaw(tasks))},"settings":${settings}}`, tasks: null, settings }
    const parts = taskTexts(tasks)
    return { text: documentFrom(parts, settings), tasks: parts, settings }
  }

  let holds = 0
  let pending = false
  let frameQueued = false
  let fallbackQueued = false
  let lastWrite = -Infinity

  function writePending(leaving = false): void {
    if (!pending) return
    pending = false
    lastWrite = performance.now()
    save(leaving)
  }
  const writeBeforeLeaving = () => writePending(true)

  function writeInNextFrame(): void {
    if (frameQueued) return
    frameQueued = true
    nextFrame(() => {
      frameQueued = false
      writePending()
    })
  }

  function requestSave(): void {
    pending = true
    if (holds === 0) {
      writePending()
    } else if (performance.now() - lastWrite >= heldSaveInterval) {
      writeInNextFrame()
    } else if (!fallbackQueued) {
      // The next change after the interval writes; this covers a hold that
      // goes still with a change pending.
      fallbackQueued = true
      setTimeout(() => {
        fallbackQueued = false
        if (pending && holds > 0) writeInNextFrame()
      }, heldSaveInterval * 2)
    }
  }

  function holdSaves(): () => void {
    holds++
    let released = false
    return () => {
      if (released) return
      released = true
      holds--
      if (holds === 0) writePending()
    }
  }

  scope.run(() => {
    // The list itself: its length, its order, which tasks it holds. Sync, so
    // that it runs once per list operation and never on a field change.
    watch(
      () => (Array.isArray(source.tasks) ? source.tasks.slice() : JSON.stringify(source.tasks)),
      () => {
        listChanged = true
        taskChanges.value++
      },
      { flush: 'sync' },
    )
    watch([() => taskChanges.value, () => JSON.stringify(source.settings)], () => {
      if (source.isLocalMode) {
        requestSave()
      } else if (listChanged && Array.isArray(source.tasks)) {
        // The watchers follow the list in either mode: a list that stays in
        // place when local mode returns is saved on its next change.
        taskTexts(source.tasks)
      }
    })
  })

  if (typeof document !== 'undefined') {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') writeBeforeLeaving()
    })
  }
  if (typeof window !== 'undefined') window.addEventListener('pagehide', writeBeforeLeaving)

  return { documentParts, holdSaves }
}
