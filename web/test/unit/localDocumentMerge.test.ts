// A tab's save onto a document that another tab wrote meanwhile: this tab's
// changes since it last read or wrote, applied by task id and by field.
import { describe, expect, it } from 'vitest'
import { mergeDocuments, writerChanges, type WriterChanges } from '../../src/stores/localDocument'
import type { DocumentParts } from '../../src/stores/localDocument'
import type { Settings, Task } from '../../src/model'
import { makeTask } from './taskRecords'

const defaults: Settings = { opacity: 1, toolbarColor: '#FFFEF5' }

/** A document of tasks given as "id" or "id:content", with the settings. */
function doc(tasks: string[], settings: Settings = defaults): DocumentParts {
  const records: Task[] = tasks.map((entry) => {
    const [id, content = id] = entry.split(':')
    return makeTask({ id, content })
  })
  const parts = records.map((task) => ({ id: task.id, text: JSON.stringify(task) }))
  return { text: JSON.stringify({ tasks: records, settings }), tasks: parts, settings: JSON.stringify(settings) }
}

const read = (merged: DocumentParts) => {
  const parsed = JSON.parse(merged.text) as { tasks: Task[]; settings: Settings }
  return {
    tasks: parsed.tasks.map((t) => (t.id === t.content ? t.id : `${t.id}:${t.content}`)),
    settings: parsed.settings,
  }
}

describe('mergeDocuments', () => {
  it.each([
    // What this tab did, onto what the other tab did.
    { label: 'both created a task', base: ['a'], mine: ['a', 'm'], theirs: ['a', 't'], merged: ['a', 't', 'm'] },
    { label: 'this tab created two', base: [], mine: ['m1', 'm2'], theirs: ['t'], merged: ['t', 'm1', 'm2'] },
    { label: 'this tab deleted one', base: ['a', 'b'], mine: ['b'], theirs: ['a', 'b', 't'], merged: ['b', 't'] },
    {
      label: 'this tab edited one, the other another',
      base: ['a', 'b'],
      mine: ['a:mine', 'b'],
      theirs: ['a', 'b:theirs'],
      merged: ['a:mine', 'b:theirs'],
    },
    {
      label: 'this tab edited one the other deleted',
      base: ['a', 'b'],
      mine: ['a:mine', 'b'],
      theirs: ['b'],
      merged: ['b'],
    },
    { label: 'the other tab deleted one', base: ['a', 'b'], mine: ['a', 'b', 'm'], theirs: ['b'], merged: ['b', 'm'] },
    {
      label: 'this tab changed nothing',
      base: ['a'],
      mine: ['a'],
      theirs: ['t', 'a:theirs'],
      merged: ['t', 'a:theirs'],
    },
    {
      label: 'both edited one: this tab wins',
      base: ['a'],
      mine: ['a:mine'],
      theirs: ['a:theirs'],
      merged: ['a:mine'],
    },
    { label: 'nothing was stored before', base: null, mine: ['m'], theirs: ['t'], merged: ['t', 'm'] },
  ])('$label', ({ base, mine, theirs, merged }) => {
    const nothing: DocumentParts = { text: '', tasks: [], settings: '' }
    const result = mergeDocuments(base ? doc(base) : nothing, doc(mine), doc(theirs))
    expect(read(result).tasks).toEqual(merged)
    // The text is the document as the store writes it, pieces and all.
    expect(result.text).toBe(JSON.stringify(JSON.parse(result.text)))
    expect(result.tasks!.map((task) => task.id)).toEqual(merged.map((entry) => entry.split(':')[0]))
  })

  it.each([
    { label: 'this tab changed them', mine: { opacity: 0.6, toolbarColor: '#FFFEF5' }, merged: 0.6 },
    { label: 'only the other tab changed them', mine: defaults, merged: 0.8 },
  ])('takes the settings of this tab when $label', ({ mine, merged }) => {
    const result = mergeDocuments(doc(['a']), doc(['a'], mine), doc(['a'], { opacity: 0.8, toolbarColor: '#FFFEF5' }))
    expect(read(result).settings.opacity).toBe(merged)
  })

  // Two tabs changed one task at the same moment: each field keeps the change made to it.
  const start = makeTask({ id: 'a', content: 'start', x: 10, y: 10, analysis: 'old' })
  it.each([
    {
      label: 'a tick here, a move there',
      mine: { completed: true },
      theirs: { x: 300, y: 200 },
      merged: { completed: true, x: 300, y: 200 },
    },
    {
      label: 'a move here, a tick there',
      mine: { x: 300, y: 200 },
      theirs: { completed: true },
      merged: { completed: true, x: 300, y: 200 },
    },
    {
      label: 'an edit here, a raise there',
      mine: { content: 'edited' },
      theirs: { zIndex: 7 },
      merged: { content: 'edited', zIndex: 7 },
    },
    {
      label: 'a cleared analysis here, a priority there',
      mine: { analysis: undefined },
      theirs: { priority: 2 },
      merged: { analysis: undefined, priority: 2 },
    },
    { label: 'the same field in both: this tab wins', mine: { x: 1 }, theirs: { x: 2, y: 3 }, merged: { x: 1, y: 3 } },
  ])('$label', ({ mine, theirs, merged }) => {
    const parts = (task: Task): DocumentParts => {
      const text = JSON.stringify(task)
      return {
        text: JSON.stringify({ tasks: [task], settings: defaults }),
        tasks: [{ id: task.id, text }],
        settings: JSON.stringify(defaults),
      }
    }
    const result = mergeDocuments(parts(start), parts({ ...start, ...mine }), parts({ ...start, ...theirs }))
    const [task] = (JSON.parse(result.text) as { tasks: Task[] }).tasks
    expect(task).toEqual(JSON.parse(JSON.stringify({ ...start, ...merged })))
  })

  it('sets the settings fields that each tab changed', () => {
    const result = mergeDocuments(
      doc(['a']),
      doc(['a'], { opacity: 0.6, toolbarColor: '#FFFEF5' }),
      doc(['a'], { opacity: 1, toolbarColor: '#e0f0ff' }),
    )
    expect(read(result).settings).toEqual({ opacity: 0.6, toolbarColor: '#e0f0ff' })
  })

  // A document written without the lock (at once, or by a page on its way
  // out) may come from a tab that had not yet seen the newest writes: only
  // what its writer says it changed is taken from it.
  const told = (changes: Partial<WriterChanges>): WriterChanges => ({
    deleted: [],
    fields: {},
    settings: [],
    ...changes,
  })
  it.each([
    { label: 'keeps the tasks its writer had not seen', changes: told({}), merged: ['b', 't', 'a', 'c'] },
    { label: 'drops the tasks its writer deleted', changes: told({ deleted: ['a'] }), merged: ['b', 't', 'c'] },
  ])('$label', ({ changes, merged }) => {
    const result = mergeDocuments(doc(['a', 'b', 'c']), doc(['a', 'b', 'c']), doc(['b', 't']), changes)
    expect(read(result).tasks).toEqual(merged)
  })

  it.each([
    { label: 'keeps a field its writer did not change', fields: {} as Record<string, string[]>, contents: ['b:mine'] },
    { label: 'takes a field its writer changed', fields: { b: ['content'] }, contents: ['b:theirs'] },
  ])('$label', ({ fields, contents }) => {
    // This tab's edit of b is already in its base: written under the lock before.
    const result = mergeDocuments(doc(['b:mine']), doc(['b:mine']), doc(['b:theirs']), told({ fields }))
    expect(read(result).tasks).toEqual(contents)
  })

  it("keeps this tab's settings over its own earlier write when nothing was stored before", () => {
    const nothing: DocumentParts = { text: '', tasks: [], settings: '' }
    const earlier = doc([], { opacity: 0.95, toolbarColor: '#FFFEF5' })
    const result = mergeDocuments(
      nothing,
      doc([], { opacity: 0.9, toolbarColor: '#FFFEF5' }),
      earlier,
      told({ settings: ['opacity', 'toolbarColor'] }),
    )
    expect(read(result).settings.opacity).toBe(0.9)
  })

  it('tells what a tab changed: deleted tasks, changed fields, new tasks whole, settings fields', () => {
    const base = doc(['a', 'b', 'gone'])
    const mine = doc(['a:edited', 'b', 'new'], { opacity: 0.7, toolbarColor: '#FFFEF5' })
    expect(writerChanges(base, mine)).toEqual({
      deleted: ['gone'],
      fields: { a: ['content'], new: Object.keys(makeTask({ id: 'new', content: 'new' })) },
      settings: ['opacity'],
    })
  })
})
