// The local document: the board's list and settings in local mode, one JSON
// text under "vorla-data" in local storage. This file reads it, copies a
// damaged one aside, writes it after each run of script that changed the
// board, and shares it with the other tabs of the page.
//
// The order that keeps a change: every save writes the document at once, in
// the run of script that made the change (a page can end at any moment after
// it shows a change: a kill, an abort, the window closed). Several tabs of
// the page each hold the whole document, so a save writes this tab's changes
// onto the document as it is stored now, by task and by field; and since a
// tab may not yet see what another tab wrote a moment before, each save is
// followed by a second pass under the page's lock on the document, which
// reads it again once the last writer's text has reached this tab. A write
// made without the lock says so beside the document (`unlockedWriteKey`),
// with the changes its writer made: its writer may not have seen the newest
// writes of the others, so a tab takes from it only those changes, never a
// task missing from it or a field it holds as the others' own deletion or
// change.

import { effectScope, reactive, ref, toRaw, watch, type WatchStopHandle } from 'vue'
import { reportSaveFailure, reportSaveSuccess } from './localDataNotice'
import type { Settings, Task } from '../model'
import { isRecord } from '../utils/records'

export const localDataKey = 'vorla-data'
/** Where a stored document that could not be loaded whole is kept, before anything replaces it. */
export const damagedDataKey = 'vorla-data-damaged'
/** Beside a document written without the lock: which text that was, what it was written onto, what its writer changed. */
export const unlockedWriteKey = 'vorla-data-unlocked'
export const defaultSettings: Readonly<Settings> = Object.freeze({ opacity: 1, toolbarColor: '#FFFEF5' })

type TaskPart = { id: unknown; text: string }

/** The local document in pieces: each task's text beside its id, for a merge by id. */
export interface DocumentParts {
  /** Exactly as JSON.stringify({ tasks, settings }) gives it. */
  text: string
  /** Null when the document's task list is not a list. */
  tasks: TaskPart[] | null
  settings: string
}

const nothingStored: DocumentParts = { text: '', tasks: [], settings: '' }

/** The document's text from its tasks' texts and the settings' text. */
export function documentFrom(tasks: { text: string }[], settings: string): string {
  return `{"tasks":[${tasks.map((task) => task.text).join(',')}],"settings":${settings}}`
}

function isTaskRecord(value: unknown): value is Task {
  return isRecord(value) && typeof value.id === 'string' && value.id !== '' && typeof value.content === 'string'
}

function loadFailed(reason: unknown): void {
  console.error('Failed to load local data:', reason)
}

/** The sound part of a stored document; `damaged` when anything in it had to be left out. */
function readDocument(text: string): { tasks: Task[]; settings: Settings; damaged: boolean } {
  const empty = { tasks: [], settings: { ...defaultSettings }, damaged: true }
  let doc: unknown
  try {
    doc = JSON.parse(text)
  } catch (error) {
    loadFailed(error)
    return empty
  }
  if (!isRecord(doc)) {
    loadFailed(new TypeError('the local document is not an object'))
    return empty
  }
  let damaged = false
  const tasks: Task[] = []
  if (Array.isArray(doc.tasks)) {
    doc.tasks.forEach((record: unknown, index: number) => {
      if (isTaskRecord(record)) {
        tasks.push(record)
      } else {
        damaged = true
        loadFailed(new TypeError(`task ${index} has no id or no content and is left out`))
      }
    })
  } else if (doc.tasks != null) {
    damaged = true
    loadFailed(new TypeError('the tasks of the local document are not a list'))
  }
  let settings: Settings = { ...defaultSettings }
  if (isRecord(doc.settings)) {
    settings = { ...defaultSettings, ...doc.settings }
  } else if (doc.settings != null) {
    damaged = true
    loadFailed(new TypeError('the settings of the local document are not an object'))
  }
  return { tasks, settings, damaged }
}

function partsOf(text: string, tasks: Task[], settings: Settings): DocumentParts {
  return {
    text,
    tasks: tasks.map((task) => ({ id: task.id, text: JSON.stringify(task) })),
    settings: JSON.stringify(settings),
  }
}

// ---------------------------------------------------------------------------
// The merge: this tab's changes written onto what another tab stored.

function parsedRecord(text: string | undefined): Record<string, unknown> | null {
  if (text === undefined) return null
  try {
    const value: unknown = JSON.parse(text)
    return isRecord(value) ? value : null
  } catch {
    return null
  }
}

/**
 * The record `theirs` with the fields that this tab changed from `base` to
 * `mine` (a field it cleared is left out), as text; `mine` whole when there
 * is no base to tell its changes by. Fields keep their order in `theirs`,
 * new ones follow.
 */
function mergeFields(base: string | undefined, mine: string, theirs: string): string {
  if (mine === base) return theirs
  if (theirs === base) return mine
  const [before, own, other] = [parsedRecord(base), parsedRecord(mine), parsedRecord(theirs)]
  if (!before || !own || !other) return mine
  const merged = { ...other }
  for (const field of new Set([...Object.keys(before), ...Object.keys(own)])) {
    if (JSON.stringify(own[field]) === JSON.stringify(before[field])) continue
    if (own[field] === undefined) delete merged[field]
    else merged[field] = own[field]
  }
  const text = JSON.stringify(merged)
  return text === theirs ? theirs : text
}

function byId(tasks: TaskPart[]): Map<unknown, string> {
  return new Map(tasks.map((task) => [task.id, task.text]))
}

/** The changes that the writer of a document made since it last wrote under the lock. */
export interface WriterChanges {
  /** The tasks it deleted. */
  deleted: unknown[]
  /** Per task it changed (by id), the fields it set or cleared. */
  fields: Record<string, string[]>
  /** The settings fields it set or cleared. */
  settings: string[]
}

/** The fields that differ between two records' texts (all of `after`'s when there is no `before`). */
function changedFields(before: string | undefined, after: string): string[] {
  if (before === after) return []
  const [old, now] = [parsedRecord(before), parsedRecord(after) ?? {}]
  const fields = new Set([...Object.keys(old ?? {}), ...Object.keys(now)])
  return [...fields].filter((field) => JSON.stringify(old?.[field]) !== JSON.stringify(now[field]))
}

/** What this tab changed from `base` to `mine`, for the others to take from a write made without the lock. */
export function writerChanges(base: DocumentParts, mine: DocumentParts): WriterChanges {
  const baseTasks = byId(base.tasks ?? [])
  const mineIds = new Set((mine.tasks ?? []).map((task) => task.id))
  const fields: Record<string, string[]> = {}
  for (const task of mine.tasks ?? []) {
    const changed = changedFields(baseTasks.get(task.id), task.text)
    if (changed.length > 0 && typeof task.id === 'string') fields[task.id] = changed
  }
  return {
    deleted: [...baseTasks.keys()].filter((id) => !mineIds.has(id)),
    fields,
    settings: changedFields(base.settings || undefined, mine.settings),
  }
}

/** `mine` with the `fields` of `theirs` laid over it, but for those this tab changed itself since `base`. */
function takeFields(base: string | undefined, mine: string, theirs: string, fields: string[]): string {
  const [before, own, other] = [parsedRecord(base), parsedRecord(mine), parsedRecord(theirs)]
  if (!own || !other) return mine
  const merged = { ...own }
  for (const field of fields) {
    // With no base, every field this tab holds is its own.
    if (JSON.stringify(own[field]) !== JSON.stringify(before?.[field])) continue
    if (other[field] === undefined) delete merged[field]
    else merged[field] = other[field]
  }
  const text = JSON.stringify(merged)
  return text === mine ? mine : text
}

/**
 * The stored document `theirs` with this tab's changes from `base` (what the
 * tab last read or wrote under the lock) to `mine` (what it holds now): its
 * new tasks added at the end in its order, the fields it changed set on
 * their task, its deleted tasks gone, the settings fields it changed. A task
 * that this tab changed and the other deleted stays deleted.
 *
 * `changedThere` is null when `theirs` was written under the lock, by a tab
 * that had seen every earlier write: a task of `base` missing from it was
 * deleted there, a field that differs was changed there. Otherwise it holds
 * what the writer of `theirs` changed, and only that is taken from it: any
 * other task missing from it, or field that differs, stays as this tab has it.
 */
export function mergeDocuments(
  base: DocumentParts,
  mine: DocumentParts,
  theirs: DocumentParts,
  changedThere: WriterChanges | null = null,
): DocumentParts {
  const baseTasks = byId(base.tasks ?? [])
  const mineTasks = byId(mine.tasks ?? [])
  const stored = theirs.tasks ?? []
  const storedIds = new Set(stored.map((task) => task.id))
  const deletedThere = new Set(changedThere?.deleted)
  const tasks: TaskPart[] = []
  for (const task of stored) {
    const own = mineTasks.get(task.id)
    if (own === undefined) {
      if (!baseTasks.has(task.id)) tasks.push(task)
      continue
    }
    const before = baseTasks.get(task.id)
    const text = changedThere
      ? takeFields(before, own, task.text, changedThere.fields[String(task.id)] ?? [])
      : mergeFields(before, own, task.text)
    tasks.push({ id: task.id, text })
  }
  for (const task of mine.tasks ?? []) {
    if (storedIds.has(task.id)) continue
    const unseenThere = changedThere !== null && !deletedThere.has(task.id)
    if (!baseTasks.has(task.id) || unseenThere) tasks.push(task)
  }
  const settings = changedThere
    ? takeFields(base.settings || undefined, mine.settings, theirs.settings, changedThere.settings)
    : mergeFields(base.settings || undefined, mine.settings, theirs.settings)
  return { text: documentFrom(tasks, settings), tasks, settings }
}

// ---------------------------------------------------------------------------
// The lock that keeps two tabs from writing onto the same stored text.
//
// The lock alone is not enough: a tab sees another tab's write only once the
// engine has passed it on, and Chromium passes on a write and the release of
// the lock by separate roads, so a tab given the lock could still read the
// text from before the write (measured: a write lost in two of eight runs of
// two tabs writing at once). So the writer also takes a marker lock named
// after what it wrote, before it lets the document's lock go; locks are
// granted and listed by one road, so the next holder finds the marker and
// waits until its storage shows that text, or a text written onto it.

const markerPrefix = 'vorla-data written '

/**
 * How long a holder waits for its storage to show the marked text. Only a
 * marker that is no longer the newest write runs it out: its writer closed
 * after a later write, whose marker went with it, or a write without the
 * lock from a tab that had not seen it replaced it.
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

/** What a write without the lock left beside the document. */
interface UnlockedWrite {
  /** The fingerprint of the text written. */
  written: string
  /** The fingerprint of the stored text it was written onto. */
  onto: string
  /** What its writer changed. */
  changes: WriterChanges
}

// The records of the other tabs' last writes without the lock, as their
// storage events brought them: the stored one may already be a later write's
// by the time the event of its document is heard.
const heardUnlockedWrites: string[] = []

function hearUnlockedWrite(event: StorageEvent): void {
  if (event.key !== unlockedWriteKey || event.newValue === null) return
  heardUnlockedWrites.push(event.newValue)
  if (heardUnlockedWrites.length > 8) heardUnlockedWrites.shift()
}

if (typeof window !== 'undefined') window.addEventListener('storage', hearUnlockedWrite)

/** The record of the write without the lock that put `text` in storage; null when `text` was written under the lock. */
function unlockedWriteOf(text: string | null): UnlockedWrite | null {
  const print = fingerprint(text)
  const record = [readStored(unlockedWriteKey), ...heardUnlockedWrites.slice().reverse()]
    .map((recordText) => parsedRecord(recordText ?? undefined))
    .find((candidate) => candidate?.written === print)
  if (!record) return null
  const changes = isRecord(record.changes) ? record.changes : {}
  return {
    written: print,
    onto: String(record.onto),
    changes: {
      deleted: Array.isArray(changes.deleted) ? changes.deleted : [],
      fields: isRecord(changes.fields) ? (changes.fields as Record<string, string[]>) : {},
      settings: Array.isArray(changes.settings) ? changes.settings : [],
    },
  }
}

/** The stored text is the one marked `print`, or was written onto it. */
function showsMarked(key: string, print: string): boolean {
  const text = readStored(key)
  return fingerprint(text) === print || unlockedWriteOf(text)?.onto === print
}

/** Resolves once this tab's storage shows the text of `print` under `key`, or after markerWaitMs. */
function storageShowing(key: string, print: string): Promise<void> {
  if (showsMarked(key, print)) return Promise.resolve()
  return new Promise((resolve) => {
    const done = () => {
      window.removeEventListener('storage', heard)
      clearTimeout(timer)
      resolve()
    }
    const heard = (event: StorageEvent) => {
      if (event.key === key && showsMarked(key, print)) done()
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
// The pass that waits for the lock; it reads the board when it runs.
let waitingWrite: (() => string | null) | null = null

/**
 * Runs `write` inside the lock on `key`, once this tab's storage shows the
 * last write of any tab. `write` returns the text it wrote, or null when it
 * wrote nothing. A pass asked for while one waits is that one.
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

// ---------------------------------------------------------------------------
// The autosave: its cost follows what changed rather than the size of the board.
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
// release and the page's way out write at once what is still pending.

/** What the local document holds: the store's reactive state. */
export interface LocalBoard {
  tasks: unknown
  settings: object
  isLocalMode: boolean
}

interface TaskEntry {
  text: string
  stop: WatchStopHandle
  seen: number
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

interface Autosave {
  /** The board as a document, its text and its pieces. */
  documentParts(): DocumentParts
  holdSaves(): () => void
  /** Writes at once a change that a hold keeps back; false when there was none. */
  writePending(): boolean
}

function startAutosave(source: LocalBoard, save: () => void): Autosave {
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
  function taskTexts(tasks: unknown[]): TaskPart[] {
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

  function writePending(): boolean {
    if (!pending) return false
    pending = false
    lastWrite = performance.now()
    save()
    return true
  }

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

  return { documentParts, holdSaves, writePending }
}

// ---------------------------------------------------------------------------
// The document of one page: loaded, saved, shared with the other tabs.

export interface LocalDocument {
  /** Puts the stored document's list and settings on the board. */
  load(): void
  /** Writes the board at once, then reconciles it with the other tabs under the lock. */
  save(): void
  /** Writes the board at once, whether or not the autosave has heard of its last change: the page goes. */
  writeBeforeLeaving(): void
  /** Writes at once a change that a hold keeps back (a page hidden may be ended without a word). */
  writePending(): void
  /** Until the returned function is called, writes are spaced by heldSaveInterval. */
  holdSaves(): () => void
}

/**
 * Sets up the local document of `board`. `onShown` hears of every list that a
 * load or a merge put on the board.
 */
export function startLocalDocument(board: LocalBoard, onShown: (tasks: Task[]) => void): LocalDocument {
  // What the last load left that a save must deal with first: the stored text
  // when it could not be taken whole (copied aside before it is replaced), or
  // the fact that the stored text could not be read at all (then it is never
  // replaced: nobody has seen what it holds).
  let damagedText: string | null = null
  let unreadDocument = false
  // The document as this tab last read it or wrote it under the lock (or at
  // all, where the engine has no lock): what its changes are measured from,
  // since every tab has built on it. Null when there was none.
  let synced: DocumentParts | null = null
  // The board as the last load or pass left it: what this tab's own changes,
  // told beside a write without the lock, are measured from.
  let lastPass: DocumentParts | null = null
  // This tab's last few writes by fingerprint. A write without the lock made
  // onto one of them came from a tab that had seen it: it is merged as a
  // write under the lock is, measured from that one, so that two tabs that
  // each keep their own value of a field settle on one instead of writing it
  // back and forth.
  const ownWrites = new Map<string, DocumentParts>()
  // The document that a save last put on the board from the stored one, or
  // that another tab just wrote: a save that finds the board and the storage
  // both holding it has nothing of its own to write.
  let shownText: string | null = null

  /**
   * Puts the local document's list and settings in place. Whatever is wrong
   * with it, the board afterwards holds only local data: with no document the
   * state is kept, otherwise it is replaced by what is sound in it (an empty
   * board with the default settings at worst), never left holding an
   * account's day that the autosave would then write here.
   */
  function load(): void {
    damagedText = null
    unreadDocument = false
    synced = null
    lastPass = null
    let text: string | null
    try {
      text = localStorage.getItem(localDataKey)
    } catch (error) {
      loadFailed(error)
      unreadDocument = true
      board.tasks = []
      board.settings = { ...defaultSettings }
      return
    }
    if (text === null) return
    const { tasks, settings, damaged } = readDocument(text)
    if (damaged) damagedText = text
    synced = partsOf(text, tasks, settings)
    lastPass = synced
    board.tasks = tasks
    board.settings = settings
    onShown(tasks)
  }

  /** Copies a damaged document aside, once per distinct text; throws when it cannot, so that the original stays. */
  function keepDamagedDocument(): void {
    if (unreadDocument) throw new Error('the stored local document could not be read and is not replaced')
    if (damagedText === null) return
    let free = true
    for (let i = 0; i < localStorage.length; i++) {
      const key = localStorage.key(i)
      if (key === null || !key.startsWith(damagedDataKey)) continue
      if (key === damagedDataKey) free = false
      if (localStorage.getItem(key) === damagedText) {
        damagedText = null
        return
      }
    }
    localStorage.setItem(free ? damagedDataKey : `${damagedDataKey}-${Date.now()}`, damagedText)
    damagedText = null
  }

  /**
   * Writes this tab's changes onto the document as it is stored now (another
   * tab may have written it since this one last did), and shows the result
   * when it holds more than this tab had. The pass `atOnce` writes without
   * the lock and says so beside the document; `underLock` runs on storage
   * that shows every earlier write, and its result becomes what later
   * changes are measured from, as the `only` pass's does where the engine
   * has no lock. Returns the text written, or null.
   */
  function writeOntoStored(pass: 'atOnce' | 'underLock' | 'only', heard: string | null = null): string | null {
    if (!board.isLocalMode) return null
    let written: string | null = null
    let storedLength = 0
    try {
      // The pieces first: building them is also what gives new tasks their
      // watchers, which a save that fails below must not skip.
      const mine = autosave.documentParts()
      // A document heard from another tab is merged as it was written: this
      // tab's storage may show its own later write in its place.
      const stored = heard ?? localStorage.getItem(localDataKey)
      const shown = shownText
      shownText = null
      let result = mine
      let theirs: DocumentParts | null = null
      // Under the lock, after the first pass, storage that holds the board needs no second write.
      let unchanged = (mine.text === shown && stored === shown) || (pass === 'underLock' && mine.text === stored)
      if (stored !== null && stored !== synced?.text) {
        const read = readDocument(stored)
        if (read.damaged) damagedText = stored
        theirs = partsOf(stored, read.tasks, read.settings)
        const unlocked = unlockedWriteOf(stored)
        const seen = unlocked && ownWrites.get(unlocked.onto)
        result = seen
          ? mergeDocuments(seen, mine, theirs)
          : mergeDocuments(synced ?? nothingStored, mine, theirs, unlocked?.changes ?? null)
        if (result.text !== mine.text) {
          board.tasks = (result.tasks ?? []).map((task) => JSON.parse(task.text) as Task)
          board.settings = JSON.parse(result.settings) as Settings
          onShown(board.tasks as Task[])
          shownText = result.text
        }
        // The other tab's document taken up, with nothing of this tab's to add.
        unchanged = result.text === stored
      }
      if (!unchanged) {
        keepDamagedDocument()
        if (pass === 'atOnce') {
          const record: UnlockedWrite = {
            written: fingerprint(result.text),
            onto: fingerprint(stored),
            changes: writerChanges(lastPass ?? synced ?? nothingStored, mine),
          }
          localStorage.setItem(unlockedWriteKey, JSON.stringify(record))
        }
        localStorage.setItem(localDataKey, result.text)
        written = result.text
        ownWrites.set(fingerprint(result.text), result)
        if (ownWrites.size > 4) ownWrites.delete(ownWrites.keys().next().value!)
      }
      if (pass !== 'atOnce') synced = result
      lastPass = result
      storedLength = localDataKey.length + result.text.length
    } catch (error) {
      console.error('Failed to save local data:', error)
      reportSaveFailure()
      return null
    }
    // The pass under the lock tells only of what it wrote: the first told of the board already.
    if (pass !== 'underLock' || written !== null) reportSaveSuccess(storedLength)
    return written
  }

  function lockManager(): LockManager | null {
    return (typeof navigator === 'undefined' ? null : navigator.locks) ?? null
  }

  function save(heard: string | null = null): void {
    if (!board.isLocalMode) return
    const locks = lockManager()
    if (!locks) {
      writeOntoStored('only', heard)
      return
    }
    writeOntoStored('atOnce', heard)
    writeUnderLock(
      locks,
      localDataKey,
      () => writeOntoStored('underLock'),
      (error) => {
        console.error('Failed to save local data:', error)
        reportSaveFailure()
      },
    )
  }

  function writeBeforeLeaving(): void {
    // A change made in this run of script (an editor saved on the way out)
    // is on the board but not yet heard by the autosave: written all the same.
    if (!autosave.writePending()) writeOntoStored(lockManager() ? 'atOnce' : 'only')
  }

  // Writes the document after each run of script that changed the list, a
  // task (however deep) or the settings, at a cost that follows what changed.
  const autosave = startAutosave(board, save)

  /**
   * Another tab of the page (web-page mode: the desktop window is the only
   * page of its storage) wrote the local document. Every save writes the
   * tab's own changes onto the stored document, so that document holds what
   * every tab wrote: this tab takes it up as a save does, its own changes not
   * yet written laid over it, and shows it. A card being edited or dragged
   * here keeps its editor or its hold (cards follow their task by id), and
   * its edit lands on the task as the other tab left it; a task that the
   * other tab deleted goes, editor and all. Out of local mode the document is
   * not this tab's board; the log-out reads it afresh.
   */
  function takeUpOtherTabsDocument(event: StorageEvent): void {
    if (event.key !== localDataKey || event.newValue === null || !board.isLocalMode) return
    // A document that is already the one on the board is not written back.
    shownText = event.newValue
    save(event.newValue)
  }

  if (typeof window !== 'undefined') window.addEventListener('storage', takeUpOtherTabsDocument)

  return { load, save, writeBeforeLeaving, writePending: autosave.writePending, holdSaves: autosave.holdSaves }
}
