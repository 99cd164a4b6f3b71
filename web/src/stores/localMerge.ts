// Several tabs of the page share one local document, and each holds the whole
// of it. A tab that wrote what it holds would drop what another tab wrote a
// moment before; instead it writes its own changes (made since it last read
// or wrote the document) onto the document as it is stored now, task by task.

import { documentFrom, type DocumentParts } from './localAutosave'

type TaskPart = { id: unknown; text: string }

function byId(tasks: TaskPart[]): Map<unknown, string> {
  return new Map(tasks.map((task) => [task.id, task.text]))
}

/**
 * The stored document `theirs` with this tab's changes from `base` (what the
 * tab last read or wrote) to `mine` (what it holds now) applied by task id:
 * its new tasks added at the end in its order, its changed tasks in place of
 * theirs, its deleted tasks gone, its settings when it changed them. A task
 * that this tab changed and the other deleted stays deleted.
 */
export function mergeDocuments(base: DocumentParts, mine: DocumentParts, theirs: DocumentParts): DocumentParts {
  const baseTasks = byId(base.tasks ?? [])
  const mineTasks = byId(mine.tasks ?? [])
  const stored = theirs.tasks ?? []
  const storedIds = new Set(stored.map((task) => task.id))
  const changed = (id: unknown) => mineTasks.has(id) && mineTasks.get(id) !== baseTasks.get(id)
  const tasks: TaskPart[] = []
  for (const task of stored) {
    if (baseTasks.has(task.id) && !mineTasks.has(task.id)) continue
    tasks.push(changed(task.id) ? { id: task.id, text: mineTasks.get(task.id)! } : task)
  }
  for (const task of mine.tasks ?? []) {
    if (!baseTasks.has(task.id) && !storedIds.has(task.id)) tasks.push(task)
  }
  const settings = mine.settings !== base.settings ? mine.settings : theirs.settings
  return { text: documentFrom(tasks, settings), tasks, settings }
}
