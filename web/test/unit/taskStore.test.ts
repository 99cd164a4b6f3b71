import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Settings, Task } from '../../src/model'
import { getTodayKey } from '../../src/utils/calendar'
import { deferred, installFakeFetch, type FakeAnswer, type SentRequest } from './fakeFetch'
import { installMemoryStorage, type MemoryStorage } from './memoryStorage'
import { endOfTick, silenceConsoleError, tearDown } from './lifecycle'
import { makeTask as task } from './taskRecords'
import { FakeLocks, installLocks } from './fakeLocks'
import { nextTick } from 'vue'

type Store = typeof import('../../src/stores/taskStore')

const base = 'https://tasks.example/api'

// The storage listeners of the stores of earlier page loads: they would take
// up another tab's document too, and write their own boards onto it.
const earlierListeners: EventListenerOrEventListenerObject[] = []

/** A new page load: a fresh store module, created with what local storage holds now. */
async function freshStore(): Promise<Store> {
  for (const listener of earlierListeners.splice(0)) window.removeEventListener('storage', listener)
  const listening = vi.spyOn(window, 'addEventListener')
  vi.resetModules()
  const settings = await import('../../src/runtimeSettings')
  settings.applyRuntimeSettings({ taskServiceBaseUrl: base })
  const store = await import('../../src/stores/taskStore')
  for (const [type, listener] of listening.mock.calls) if (type === 'storage') earlierListeners.push(listener)
  listening.mockRestore()
  return store
}

function storedDocument(): unknown {
  const text = localStorage.getItem('vorla-data')
  return text === null ? null : JSON.parse(text)
}

function logIn(store: Store) {
  localStorage.setItem('vorla-token', 'tok-stored')
  store.state.authState = { user: { id: 1, username: 'ann' }, token: 'tok-stored', isLoggedIn: true }
  store.state.isLocalMode = false
}

let consoleError: ReturnType<typeof vi.spyOn>
let storage: MemoryStorage

function dataWrites(): string[] {
  return storage.writesOf('vorla-data')
}

beforeEach(() => {
  storage = installMemoryStorage()
  consoleError = silenceConsoleError()
})

afterEach(() => tearDown())

describe('store creation', () => {
  it('starts empty, in local mode, with the stored token and nothing loaded', async () => {
    localStorage.setItem('vorla-token', 'stored-token')
    localStorage.setItem('vorla-data', JSON.stringify({ tasks: [task()], settings: { opacity: 0.5 } }))
    storage.writes = []
    const store = await freshStore()
    expect(store.state.tasks).toEqual([])
    expect(store.state.settings).toEqual({ opacity: 1, toolbarColor: '#FFFEF5' })
    expect(store.state.topZIndex).toBe(1)
    expect(store.state.selectedDate).toBe(getTodayKey())
    expect(store.state.authState).toEqual({ user: null, token: 'stored-token', isLoggedIn: false })
    expect(store.state.isLocalMode).toBe(true)
    await endOfTick()
    expect(dataWrites()).toHaveLength(0)
  })

  it('has no token without one stored', async () => {
    const store = await freshStore()
    expect(store.state.authState.token).toBeNull()
  })

  it('gives the settings a copy of the defaults', async () => {
    const store = await freshStore()
    await store.changeSettings({ opacity: 0.7 })
    expect(store.defaultSettings).toEqual({ opacity: 1, toolbarColor: '#FFFEF5' })
    expect(store.localDataKey).toBe('vorla-data')
  })
})

describe('date key and identifiers', () => {
  it.each([
    { at: new Date(2026, 0, 5, 0, 0, 0), key: '2026-01-05' },
    { at: new Date(2026, 0, 5, 23, 59, 59, 999), key: '2026-01-05' },
    { at: new Date(2026, 11, 31, 12), key: '2026-12-31' },
    { at: new Date(2009, 8, 9, 9), key: '2009-09-09' },
  ])('today at $at is $key on the local clock', ({ at, key }) => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(at)
    expect(getTodayKey()).toBe(key)
  })

  it('keeps the selected date when the clock passes midnight', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(new Date(2026, 2, 1, 23, 59))
    const store = await freshStore()
    vi.setSystemTime(new Date(2026, 2, 2, 0, 1))
    expect(getTodayKey()).toBe('2026-03-02')
    expect(store.state.selectedDate).toBe('2026-03-01')
  })

  it('writes base-36 time followed by the digits of a random fraction', async () => {
    const store = await freshStore()
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000)
    vi.spyOn(Math, 'random').mockReturnValue(0.5)
    expect(store.generateId()).toBe('loyw3v28i')
  })

  it('makes lower-case base-36 ids that differ', async () => {
    const store = await freshStore()
    const ids = Array.from({ length: 200 }, () => store.generateId())
    for (const id of ids) expect(id).toMatch(/^[0-9a-z]{9,}$/)
    expect(new Set(ids).size).toBe(ids.length)
  })
})

describe('local mode', () => {
  it('adds a new task before createTask returns, at 50, 50 by default, with no service call', async () => {
    const { requests } = installFakeFetch()
    const store = await freshStore()
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_123)
    const pending = store.createTask('buy milk')
    expect(store.state.tasks).toHaveLength(1)
    const created = await pending
    expect(Object.keys(created)).toEqual(['id', 'content', 'completed', 'createdAt', 'x', 'y'])
    expect(created).toMatchObject({ content: 'buy milk', completed: false, createdAt: 1_700_000_000_123, x: 50, y: 50 })
    expect(created).toBe(store.state.tasks[0])
    expect(requests).toEqual([])
  })

  it('keeps the content it is given and the position passed', async () => {
    const store = await freshStore()
    const created = await store.createTask('  padded  ', 12.5, 300)
    expect(created).toMatchObject({ content: '  padded  ', x: 12.5, y: 300 })
  })

  it('writes the document once for all the changes of one run of script', async () => {
    const store = await freshStore()
    void store.createTask('a')
    void store.createTask('b')
    store.bringToFront(store.state.tasks[0].id)
    void store.changeSettings({ toolbarColor: '#00ff00' })
    void store.updateTask(store.state.tasks[1].id, { completed: true })
    expect(dataWrites()).toHaveLength(0)
    await endOfTick()
    expect(dataWrites()).toHaveLength(1)
    const doc = storedDocument() as { tasks: Task[]; settings: object }
    expect(doc.tasks.map((t) => [t.content, t.completed, t.zIndex])).toEqual([
      ['a', false, 2],
      ['b', true, undefined],
    ])
    expect(doc.settings).toEqual({ opacity: 1, toolbarColor: '#00ff00' })

    void store.deleteTask(store.state.tasks[0].id)
    await endOfTick()
    expect(dataWrites()).toHaveLength(2)
    expect((storedDocument() as { tasks: Task[] }).tasks.map((t) => t.content)).toEqual(['b'])
  })

  it('writes after a change deep inside a task', async () => {
    const store = await freshStore()
    store.state.tasks = [task({ steps: ['one'] })]
    await endOfTick()
    store.state.tasks[0].steps!.push('two')
    await endOfTick()
    expect(dataWrites()).toHaveLength(2)
    expect((storedDocument() as { tasks: Task[] }).tasks[0].steps).toEqual(['one', 'two'])
  })

  it.each([
    [
      'topZIndex',
      (s: Store) => {
        s.state.topZIndex = 9
      },
    ],
    [
      'selectedDate',
      (s: Store) => {
        s.state.selectedDate = '2020-01-01'
      },
    ],
    [
      'authState',
      (s: Store) => {
        s.state.authState.user = { id: 2, username: 'bo' }
      },
    ],
    [
      'isLocalMode',
      (s: Store) => {
        s.state.isLocalMode = true
      },
    ],
  ])('does not write when only %s changes', async (_label, change) => {
    const store = await freshStore()
    change(store)
    await endOfTick()
    expect(dataWrites()).toHaveLength(0)
  })

  it('writes the document compact, tasks before settings, fields in the order first set', async () => {
    const store = await freshStore()
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000)
    vi.spyOn(Math, 'random').mockReturnValue(0.5)
    const created = await store.createTask('plan', 1, 2)
    store.bringToFront(created.id)
    await store.updateTask(created.id, { priority: 2 })
    await store.updateTask(created.id, { steps: ['s1'], analysis: 'short' })
    await store.updateTask(created.id, { content: 'plan B', priority: 1 })
    await endOfTick()
    expect(localStorage.getItem('vorla-data')).toBe(
      '{"tasks":[{"id":"loyw3v28i","content":"plan B","completed":false,"createdAt":1700000000000,' +
        '"x":1,"y":2,"zIndex":2,"priority":1,"steps":["s1"],"analysis":"short"}],' +
        '"settings":{"opacity":1,"toolbarColor":"#FFFEF5"}}',
    )
  })

  it('leaves a cleared field out of the document', async () => {
    const store = await freshStore()
    store.state.tasks = [task({ priority: 3, analysis: 'x' })]
    await store.updateTask('t1', { priority: undefined })
    await endOfTick()
    const stored = (storedDocument() as { tasks: Task[] }).tasks[0]
    expect(Object.keys(stored)).toEqual(['id', 'content', 'completed', 'createdAt', 'x', 'y', 'analysis'])
    expect(store.state.tasks[0].priority).toBeUndefined()
  })

  it('removes only the first task with the id, and ignores unknown ids', async () => {
    const store = await freshStore()
    store.state.tasks = [
      task({ id: 'a' }),
      task({ id: 'b', content: 'first b' }),
      task({ id: 'b', content: 'second b' }),
    ]
    await store.deleteTask('b')
    await store.deleteTask('nope')
    await store.updateTask('nope', { content: 'ghost' })
    expect(store.state.tasks.map((t) => t.content)).toEqual(['write report', 'second b'])
  })

  it('raises cards with a counter that starts at 1 and grows also for unknown ids', async () => {
    const store = await freshStore()
    store.state.tasks = [task({ id: 'a' }), task({ id: 'b' })]
    store.bringToFront('a')
    expect(store.state.tasks[0].zIndex).toBe(2)
    store.bringToFront('missing')
    expect(store.state.topZIndex).toBe(3)
    store.bringToFront('b')
    expect(store.state.tasks.map((t) => t.zIndex)).toEqual([2, 4])
  })

  it("keeps a raised card's zIndex across a restart", async () => {
    let store = await freshStore()
    const created = await store.createTask('raised')
    store.bringToFront(created.id)
    await endOfTick()
    store = await freshStore()
    store.loadLocalData()
    expect(store.state.tasks[0].zIndex).toBe(2)
    // The counter starts above it, so the next raise still puts a card on top.
    expect(store.state.topZIndex).toBe(2)
  })

  it.each([
    { label: 'the highest stored value', stored: [5, undefined, 9], next: 10 },
    { label: 'a value that is not a number', stored: ['99', null], next: 2 },
    { label: 'no stored value', stored: [undefined], next: 2 },
  ])('after a restart raises above $label', async ({ stored, next }) => {
    localStorage.setItem(
      'vorla-data',
      JSON.stringify({ tasks: stored.map((z, i) => task({ id: `t${i}`, zIndex: z as number })) }),
    )
    const store = await freshStore()
    store.loadLocalData()
    store.state.tasks.push(task({ id: 'new' }))
    store.bringToFront('new')
    expect(store.state.tasks.at(-1)!.zIndex).toBe(next)
  })

  it('logs a refused write and keeps memory and the previous document', async () => {
    const store = await freshStore()
    await store.createTask('kept')
    await endOfTick()
    const before = localStorage.getItem('vorla-data')
    const full = new DOMException('quota exceeded', 'QuotaExceededError')
    storage.refuseWrites = full
    await store.createTask('not stored')
    await endOfTick()
    expect(consoleError).toHaveBeenCalledWith('Failed to save local data:', full)
    expect(store.state.tasks.map((t) => t.content)).toEqual(['kept', 'not stored'])
    expect(localStorage.getItem('vorla-data')).toBe(before)
  })
})

describe('loading the local document', () => {
  it('changes nothing and writes nothing without a document', async () => {
    const store = await freshStore()
    store.loadLocalData()
    await endOfTick()
    expect(store.state.tasks).toEqual([])
    expect(store.state.settings).toEqual({ opacity: 1, toolbarColor: '#FFFEF5' })
    expect(dataWrites()).toHaveLength(0)
    expect(consoleError).not.toHaveBeenCalled()
  })

  // What a stored document gives, after the merge with the defaults.
  it.each([
    {
      label: 'a full document',
      doc: { tasks: [task()], settings: { opacity: 0.6, toolbarColor: '#123456' } },
      tasks: [task()],
      settings: { opacity: 0.6, toolbarColor: '#123456' },
    },
    {
      label: 'no tasks',
      doc: { settings: { opacity: 0.8 } },
      tasks: [],
      settings: { opacity: 0.8, toolbarColor: '#FFFEF5' },
    },
    {
      label: 'no settings',
      doc: { tasks: [task()] },
      tasks: [task()],
      settings: { opacity: 1, toolbarColor: '#FFFEF5' },
    },
    { label: 'an empty object', doc: {}, tasks: [], settings: { opacity: 1, toolbarColor: '#FFFEF5' } },
    {
      label: 'a settings field the defaults do not name',
      doc: { tasks: [], settings: { opacity: 0.9, theme: 'dark' } },
      tasks: [],
      settings: { opacity: 0.9, toolbarColor: '#FFFEF5', theme: 'dark' },
    },
  ])('loads $label and writes it back merged at once', async ({ doc, tasks, settings }) => {
    localStorage.setItem('vorla-data', JSON.stringify(doc))
    storage.writes = []
    const store = await freshStore()
    store.loadLocalData()
    expect(store.state.tasks).toEqual(tasks)
    expect(store.state.settings).toEqual(settings)
    await endOfTick()
    expect(dataWrites()).toHaveLength(1)
    expect(storedDocument()).toEqual({ tasks, settings })
    expect(Object.keys(storedDocument() as object)).toEqual(['tasks', 'settings'])
  })

  // A document the store cannot take whole: the board starts with what is
  // sound in it, and the stored text is copied aside before anything replaces it.
  const record = { id: 'ok', content: 'kept', completed: false, createdAt: 1, x: 1, y: 2 }
  it.each([
    { label: 'text that is not JSON', text: '{"tasks": [', tasks: [], settings: {} },
    { label: 'the JSON null', text: 'null', tasks: [], settings: {} },
    { label: 'a list', text: JSON.stringify([record]), tasks: [], settings: {} },
    { label: 'a number', text: '42', tasks: [], settings: {} },
    {
      label: 'tasks that are a text',
      text: JSON.stringify({ tasks: 'buy milk', settings: { opacity: 0.7 } }),
      tasks: [],
      settings: { opacity: 0.7 },
    },
    { label: 'tasks that are an object', text: JSON.stringify({ tasks: { a: record } }), tasks: [], settings: {} },
    { label: 'a task that is null', text: JSON.stringify({ tasks: [null, record] }), tasks: [record], settings: {} },
    {
      label: 'tasks without an id or content',
      text: JSON.stringify({
        tasks: [{ content: 'no id' }, { id: 'no-content' }, { id: 7, content: 'number id' }, 'text', record],
      }),
      tasks: [record],
      settings: {},
    },
    {
      label: 'settings that are a text',
      text: JSON.stringify({ tasks: [record], settings: 'dark' }),
      tasks: [record],
      settings: {},
    },
  ])('with $label starts a usable board and keeps the text aside', async ({ text, tasks, settings }) => {
    const store = await freshStore()
    store.state.tasks = [task({ id: 'before' })]
    await endOfTick()
    localStorage.setItem('vorla-data', text)
    storage.writes = []

    store.loadLocalData()
    expect(consoleError).toHaveBeenCalled()
    for (const call of consoleError.mock.calls) {
      expect(call[0]).toBe('Failed to load local data:')
      expect(call[1]).toBeInstanceOf(Error)
    }
    expect(store.state.tasks).toEqual(tasks)
    expect(store.state.settings).toEqual({ opacity: 1, toolbarColor: '#FFFEF5', ...settings })
    await store.createTask('fresh')
    await endOfTick()
    // The copy is made before the document is first replaced.
    expect(storage.writes[0]).toEqual({ key: 'vorla-data-damaged', value: text })
    expect((storedDocument() as { tasks: Task[] }).tasks.map((t) => t.content)).toEqual([
      ...tasks.map((t) => t.content),
      'fresh',
    ])
    expect(localStorage.getItem('vorla-data-damaged')).toBe(text)
  })

  it('keeps an earlier damaged copy and does not copy the same text twice', async () => {
    localStorage.setItem('vorla-data-damaged', 'older damage')
    localStorage.setItem('vorla-data', '{oops')
    const store = await freshStore()
    store.loadLocalData()
    await endOfTick()
    expect(localStorage.getItem('vorla-data-damaged')).toBe('older damage')
    const copies = storage.writes.filter((w) => w.key.startsWith('vorla-data-damaged-'))
    expect(copies.map((w) => w.value)).toEqual(['{oops'])
    localStorage.setItem('vorla-data', '{oops')
    storage.writes = []
    store.loadLocalData()
    await endOfTick()
    expect(storage.writes.filter((w) => w.key.startsWith('vorla-data-damaged'))).toEqual([])
  })

  it('overwrites nothing while the damaged text cannot be copied aside', async () => {
    localStorage.setItem('vorla-data', '{oops')
    const store = await freshStore()
    const full = new DOMException('quota exceeded', 'QuotaExceededError')
    storage.refuseWrites = full
    store.loadLocalData()
    await store.createTask('not yet stored')
    await endOfTick()
    expect(localStorage.getItem('vorla-data')).toBe('{oops')
    expect(consoleError).toHaveBeenCalledWith('Failed to save local data:', full)
    storage.refuseWrites = null
    await store.updateTask(store.state.tasks[0].id, { completed: true })
    await endOfTick()
    expect(localStorage.getItem('vorla-data-damaged')).toBe('{oops')
    expect((storedDocument() as { tasks: Task[] }).tasks.map((t) => t.content)).toEqual(['not yet stored'])
  })

  it('starts an empty board on unreadable storage and never writes over what it could not read', async () => {
    const store = await freshStore()
    store.state.tasks = [task({ id: 'account task' })]
    store.state.settings = { opacity: 0.5, toolbarColor: '#000000' }
    await endOfTick()
    const denied = new DOMException('denied', 'SecurityError')
    storage.refuseReads = denied
    storage.writes = []
    store.loadLocalData()
    expect(consoleError).toHaveBeenCalledWith('Failed to load local data:', denied)
    expect(store.state.tasks).toEqual([])
    expect(store.state.settings).toEqual({ opacity: 1, toolbarColor: '#FFFEF5' })
    await store.createTask('typed anyway')
    await endOfTick()
    expect(store.state.tasks.map((t) => t.content)).toEqual(['typed anyway'])
    expect(dataWrites()).toEqual([])
    expect(consoleError).toHaveBeenCalledWith('Failed to save local data:', expect.any(Error))
  })

  it('is created on storage that cannot be read, with no token', async () => {
    storage.refuseReads = new DOMException('denied', 'SecurityError')
    const store = await freshStore()
    expect(store.state.authState).toEqual({ user: null, token: null, isLoggedIn: false })
  })
})

describe('logged in', () => {
  const serverList = [
    {
      id: 's1',
      content: 'one',
      completed: false,
      x: 5,
      y: 6,
      priority: null,
      steps: null,
      analysis: null,
      created_at: '2026-01-05T08:00:00.000Z',
      user_id: 7,
    },
    {
      id: 's2',
      content: 'two',
      completed: true,
      x: 7,
      y: 8,
      priority: 2,
      steps: ['a'],
      analysis: 'b',
      created_at: '2026-01-05T09:30:00Z',
    },
  ]

  /** Routes every request to a handler that the test releases, in order. */
  function heldAnswers() {
    const held: { request: SentRequest; release: (answer: FakeAnswer) => void }[] = []
    const fetchFake = installFakeFetch((request) => {
      const d = deferred()
      held.push({ request, release: d.resolve })
      return d.promise
    })
    return { held, ...fetchFake }
  }

  it('creates on the service first and shows the task once the call settles', async () => {
    const { held } = heldAnswers()
    const store = await freshStore()
    logIn(store)
    const pending = store.createTask('remote', 3, 4)
    await endOfTick()
    expect(store.state.tasks).toEqual([])
    expect(held).toHaveLength(1)
    const { request } = held[0]
    expect(request.method).toBe('POST')
    expect(request.url).toBe(`${base}/tasks`)
    expect(request.headers.Authorization).toBe('Bearer tok-stored')
    const created = await (held[0].release({ status: 201, body: { ok: true } }), pending)
    expect(JSON.parse(request.body!)).toEqual({ id: created.id, content: 'remote', x: 3, y: 4 })
    expect(Object.keys(JSON.parse(request.body!))).toEqual(['id', 'content', 'x', 'y'])
    expect(store.state.tasks).toEqual([created])
  })

  it('deletes and updates only after the call settles', async () => {
    const { held } = heldAnswers()
    const store = await freshStore()
    logIn(store)
    store.state.tasks = [task({ id: 'a' }), task({ id: 'b' })]

    const deletion = store.deleteTask('a')
    const update = store.updateTask('b', { x: 99, priority: undefined })
    await endOfTick()
    expect(held.map((h) => `${h.request.method} ${h.request.url.slice(base.length)} ${h.request.body ?? ''}`)).toEqual([
      'DELETE /tasks/a ',
      'PUT /tasks/b {"x":99,"priority":null}',
    ])
    expect(store.state.tasks.map((t) => [t.id, t.x])).toEqual([
      ['a', 10],
      ['b', 10],
    ])

    // Answers may settle in any order; each applies its own change when it does.
    held[1].release({ body: {} })
    await update
    expect(store.state.tasks.map((t) => [t.id, t.x])).toEqual([
      ['a', 10],
      ['b', 99],
    ])
    held[0].release({ body: {} })
    await deletion
    expect(store.state.tasks.map((t) => t.id)).toEqual(['b'])
  })

  // Each operation keeps its local change when its call fails, and logs its own line.
  const failures = [
    {
      label: 'a service error',
      answer: { status: 500, body: { error: '服务器错误' } } as FakeAnswer,
      message: '服务器错误',
    },
    { label: 'a refused token', answer: { status: 401, body: {} } as FakeAnswer, message: '请求失败' },
    { label: 'an empty body', answer: { status: 204, body: '' } as FakeAnswer, message: undefined },
    {
      label: 'no connection',
      answer: { fail: new TypeError('Failed to fetch') } as FakeAnswer,
      message: 'Failed to fetch',
    },
  ]

  describe.each(failures)('after $label', ({ answer, message }) => {
    async function failingStore() {
      installFakeFetch(() => answer)
      const store = await freshStore()
      logIn(store)
      store.state.tasks = [task({ id: 'a' }), task({ id: 'b' })]
      return store
    }

    function expectLogged(text: string) {
      expect(consoleError).toHaveBeenCalledTimes(1)
      expect(consoleError.mock.calls[0][0]).toBe(text)
      const error = consoleError.mock.calls[0][1] as Error
      expect(error).toBeInstanceOf(Error)
      if (message) expect(error.message).toBe(message)
    }

    it('createTask adds the task', async () => {
      const store = await failingStore()
      const created = await store.createTask('offline')
      expectLogged('Failed to create task on server:')
      expect(store.state.tasks.at(-1)).toBe(created)
    })

    it('deleteTask removes the task', async () => {
      const store = await failingStore()
      await store.deleteTask('a')
      expectLogged('Failed to delete task on server:')
      expect(store.state.tasks.map((t) => t.id)).toEqual(['b'])
    })

    it('updateTask applies the change', async () => {
      const store = await failingStore()
      await store.updateTask('b', { completed: true })
      expectLogged('Failed to update task on server:')
      expect(store.state.tasks[1].completed).toBe(true)
    })

    it('changeSettings keeps the new opacity', async () => {
      const store = await failingStore()
      await store.changeSettings({ opacity: 0.65 })
      expectLogged('Failed to update settings on server:')
      expect(store.state.settings.opacity).toBe(0.65)
    })

    it('loadServerData keeps the list', async () => {
      const store = await failingStore()
      await store.loadServerData()
      expectLogged('Failed to load server data:')
      expect(store.state.tasks.map((t) => t.id)).toEqual(['a', 'b'])
    })
  })

  // Answers may come back in any order; the card ends where the pointer left it.
  it.each([
    { order: 'in order', release: [0, 1, 2] },
    { order: 'last first', release: [2, 1, 0] },
    { order: 'the middle last', release: [0, 2, 1] },
  ])('leaves a dragged card at the last position sent, answers $order', async ({ release }) => {
    const { held } = heldAnswers()
    const store = await freshStore()
    logIn(store)
    store.state.tasks = [task({ id: 'a' })]
    const moves = [
      store.updateTask('a', { x: 73, y: 63 }),
      store.updateTask('a', { x: 150, y: 140 }),
      store.updateTask('a', { x: 240, y: 230 }),
    ]
    await endOfTick()
    for (const i of release) {
      held[i].release({ body: {} })
      await moves[i]
    }
    expect([store.state.tasks[0].x, store.state.tasks[0].y]).toEqual([240, 230])
  })

  it('keeps each field of the newest update: a late answer for one field leaves the others', async () => {
    const { held } = heldAnswers()
    const store = await freshStore()
    logIn(store)
    store.state.tasks = [task({ id: 'a' })]
    const first = store.updateTask('a', { x: 1, content: 'edited' })
    const second = store.updateTask('a', { x: 2 })
    await endOfTick()
    held[1].release({ body: {} })
    await second
    held[0].release({ body: {} })
    await first
    expect(store.state.tasks[0]).toMatchObject({ x: 2, content: 'edited' })
  })

  it('still calls the service for ids that are not on the board', async () => {
    const { requests } = installFakeFetch()
    const store = await freshStore()
    logIn(store)
    await store.deleteTask('gone')
    await store.updateTask('gone', { completed: true })
    expect(requests.map((r) => `${r.method} ${r.url.slice(base.length)}`)).toEqual([
      'DELETE /tasks/gone',
      'PUT /tasks/gone',
    ])
    expect(store.state.tasks).toEqual([])
  })

  it('applies nothing for an update whose task left the list while its call was out', async () => {
    const { held } = heldAnswers()
    const store = await freshStore()
    logIn(store)
    store.state.tasks = [task({ id: 'a' })]
    const update = store.updateTask('a', { content: 'late' })
    await endOfTick()
    store.state.tasks = [task({ id: 'other' })]
    held[0].release({ body: {} })
    await update
    expect(store.state.tasks).toEqual([task({ id: 'other' })])
  })

  it('applies a settings change at once and sends only the opacity', async () => {
    const { held } = heldAnswers()
    const store = await freshStore()
    logIn(store)
    const change = store.changeSettings({ opacity: 0.75, toolbarColor: '#abcdef' })
    expect(store.state.settings).toEqual({ opacity: 0.75, toolbarColor: '#abcdef' })
    await endOfTick()
    expect(held).toHaveLength(1)
    expect(held[0].request.method).toBe('PUT')
    expect(held[0].request.url).toBe(`${base}/auth/settings`)
    expect(held[0].request.body).toBe('{"opacity":0.75}')
    held[0].release({ body: {} })
    await change
  })

  it.each([
    ['the toolbar colour alone', { toolbarColor: '#000000' }],
    ['an opacity without a value', { opacity: undefined }],
  ])('makes no settings call for %s', async (_label, changes) => {
    const { requests } = installFakeFetch()
    const store = await freshStore()
    logIn(store)
    await store.changeSettings(changes)
    expect(requests).toEqual([])
  })

  it('replaces the list with the day of selectedDate as the service gave it', async () => {
    const { requests } = installFakeFetch(() => ({ body: serverList }))
    const store = await freshStore()
    logIn(store)
    store.state.selectedDate = '2026-01-05'
    store.state.tasks = [task({ id: 's1', zIndex: 5 })]
    await store.loadServerData()
    expect(requests.map((r) => r.url)).toEqual([`${base}/tasks/date/2026-01-05`])
    expect(store.state.tasks).toEqual([
      { ...serverList[0], createdAt: Date.UTC(2026, 0, 5, 8) },
      { ...serverList[1], createdAt: Date.UTC(2026, 0, 5, 9, 30) },
    ])
    expect(store.state.tasks[0].zIndex).toBeUndefined()
  })

  it('logs an answer that is not a list', async () => {
    installFakeFetch(() => ({ body: { tasks: serverList } }))
    const store = await freshStore()
    logIn(store)
    await store.loadServerData()
    expect(consoleError.mock.calls[0][0]).toBe('Failed to load server data:')
    expect(store.state.tasks).toEqual([])
  })

  it('drops a day list that arrives after local mode has returned', async () => {
    const { held } = heldAnswers()
    localStorage.setItem('vorla-data', JSON.stringify({ tasks: [task({ id: 'local' })] }))
    const store = await freshStore()
    logIn(store)
    const load = store.loadServerData()
    await endOfTick()
    // Log-out while the call is out: local mode returns with the local list.
    store.state.authState = { user: null, token: null, isLoggedIn: false }
    store.state.isLocalMode = true
    store.loadLocalData()
    held[0].release({ body: serverList })
    await load
    await endOfTick()
    expect(store.state.tasks.map((t) => t.id)).toEqual(['local'])
    expect((storedDocument() as { tasks: Task[] }).tasks.map((t) => t.id)).toEqual(['local'])
  })

  it('leaves the local document exactly as it was', async () => {
    installFakeFetch(() => ({ body: serverList }))
    const text = JSON.stringify({ tasks: [task()], settings: { opacity: 0.5, toolbarColor: '#FFFEF5' } })
    localStorage.setItem('vorla-data', text)
    const store = await freshStore()
    logIn(store)
    storage.writes = []
    await store.loadServerData()
    const created = await store.createTask('x')
    await store.updateTask(created.id, { completed: true })
    store.bringToFront(created.id)
    await store.changeSettings({ opacity: 0.9, toolbarColor: '#111111' })
    await store.deleteTask('s1')
    store.saveLocalData()
    await endOfTick()
    expect(dataWrites()).toEqual([])
    expect(localStorage.getItem('vorla-data')).toBe(text)
  })

  it('keeps a creation that settles after log-out off the local list and out of the document', async () => {
    const { held } = heldAnswers()
    localStorage.setItem('vorla-data', JSON.stringify({ tasks: [task({ id: 'local' })] }))
    const store = await freshStore()
    logIn(store)
    const pending = store.createTask('late')
    await endOfTick()
    store.state.authState = { user: null, token: null, isLoggedIn: false }
    store.state.isLocalMode = true
    store.loadLocalData()
    await endOfTick()
    held[0].release({ body: {} })
    const created = await pending
    await endOfTick()
    expect(created.content).toBe('late')
    expect(store.state.tasks.map((t) => t.id)).toEqual(['local'])
    expect((storedDocument() as { tasks: Task[] }).tasks.map((t) => t.id)).toEqual(['local'])
  })
})

describe('another tab of the page', () => {
  const settings = { opacity: 1, toolbarColor: '#FFFEF5' }
  const shared = { tasks: [task({ id: 'a', content: 'in both tabs' })], settings }

  /** Another tab writes `doc`: the storage holds it, and this page hears of it. */
  function otherTabWrites(doc: unknown) {
    const text = JSON.stringify(doc)
    localStorage.setItem('vorla-data', text)
    storage.writes = []
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorla-data', oldValue: null, newValue: text }))
  }

  async function openedOn(doc: unknown) {
    localStorage.setItem('vorla-data', JSON.stringify(doc))
    const store = await freshStore()
    store.loadLocalData()
    await endOfTick()
    return store
  }

  it('is taken up before this tab writes again, and not written back', async () => {
    const store = await openedOn(shared)
    otherTabWrites({
      tasks: [...shared.tasks, task({ id: 'b', content: 'made in the other tab', zIndex: 9 })],
      settings: { ...settings, opacity: 0.8 },
    })
    await endOfTick()
    expect(dataWrites()).toEqual([])
    expect(store.state.tasks.map((t) => t.id)).toEqual(['a', 'b'])
    expect(store.state.settings.opacity).toBe(0.8)
    // This tab's next change builds on it.
    await store.updateTask('a', { completed: true })
    store.bringToFront('a')
    await endOfTick()
    const stored = storedDocument() as { tasks: Task[]; settings: unknown }
    expect(stored.tasks.map((t) => [t.id, t.completed, t.zIndex])).toEqual([
      ['a', true, 10],
      ['b', false, 9],
    ])
    expect(stored.settings).toEqual({ ...settings, opacity: 0.8 })
  })

  it("writes this tab's changes onto what the other tab wrote before its event has come", async () => {
    const store = await openedOn({ tasks: [...shared.tasks, task({ id: 'gone', content: 'deleted here' })], settings })
    // The other tab's write is in the storage; its storage event is still on its way.
    localStorage.setItem(
      'vorla-data',
      JSON.stringify({
        tasks: [
          task({ id: 'a', content: 'edited there' }),
          task({ id: 'gone', content: 'deleted here' }),
          task({ id: 'b', content: 'made there' }),
        ],
        settings: { ...settings, opacity: 0.7 },
      }),
    )
    storage.writes = []
    const made = await store.createTask('made here')
    await store.deleteTask('gone')
    await endOfTick()
    const stored = storedDocument() as { tasks: Task[]; settings: Settings }
    expect(stored.tasks.map((t) => `${t.id === made.id ? 'new' : t.id}:${t.content}`)).toEqual([
      'a:edited there',
      'b:made there',
      'new:made here',
    ])
    expect(stored.settings.opacity).toBe(0.7)
    // The board shows it too, and the storage event that follows writes nothing more.
    expect(store.state.tasks.map((t) => t.content)).toEqual(['edited there', 'made there', 'made here'])
    const writes = dataWrites().length
    window.dispatchEvent(
      new StorageEvent('storage', { key: 'vorla-data', newValue: localStorage.getItem('vorla-data') }),
    )
    await endOfTick()
    expect(dataWrites()).toHaveLength(writes)
  })

  it.each([
    { label: 'while logged in', set: (store: Store) => logIn(store), key: 'vorla-data' },
    { label: 'for another key', set: () => {}, key: 'vorla-token' },
  ])('changes nothing $label', async ({ set, key }) => {
    const store = await openedOn(shared)
    set(store)
    const text = JSON.stringify({ tasks: [], settings })
    window.dispatchEvent(new StorageEvent('storage', { key, newValue: text }))
    await endOfTick()
    expect(store.state.tasks.map((t) => t.id)).toEqual(['a'])
  })
})

describe('the write of a change', () => {
  const settings = { opacity: 1, toolbarColor: '#FFFEF5' }
  const shared = { tasks: [task({ id: 'a', content: 'in both tabs' })], settings }
  let locks: FakeLocks

  beforeEach(() => {
    locks = new FakeLocks()
    installLocks(locks)
  })

  async function openedOn(doc: unknown) {
    localStorage.setItem('vorla-data', JSON.stringify(doc))
    const store = await freshStore()
    store.loadLocalData()
    await endOfTick()
    storage.writes = []
    return store
  }

  const storedTasks = () => (storedDocument() as { tasks: Task[] }).tasks

  it('is in storage in the run of script that shows it, while another tab holds the lock', async () => {
    const store = await openedOn(shared)
    const release = locks.holdElsewhere('vorla-data')
    const made = await store.createTask('written now', 200, 100)
    await nextTick()
    expect(storedTasks().map((t) => t.id)).toEqual(['a', made.id])
    await store.updateTask('a', { completed: true })
    await nextTick()
    expect(storedTasks()[0].completed).toBe(true)
    // The pass under the lock, once it comes, finds nothing more to write.
    const writes = dataWrites().length
    release()
    await endOfTick()
    expect(dataWrites()).toHaveLength(writes)
  })

  // The other tab wrote on its way out, without the lock, from a view that
  // had not yet shown the task this tab wrote a moment before.
  it.each([
    { label: 'keeps what that tab had not seen', there: ['a', 'x'], deleted: [], kept: ['a', 'x', 'mine'] },
    { label: 'drops what that tab deleted', there: ['x'], deleted: ['a'], kept: ['x', 'mine'] },
  ])('a write without the lock from a tab that goes $label', async ({ there, deleted, kept }) => {
    const store = await openedOn(shared)
    const made = await store.createTask('mine')
    await endOfTick()
    const { fingerprint } = await import('../../src/stores/localDocument')
    const text = JSON.stringify({ tasks: there.map((id) => task({ id, content: id })), settings })
    localStorage.setItem(
      'vorla-data-unlocked',
      JSON.stringify({ written: fingerprint(text), onto: 'older', changes: { deleted, fields: {}, settings: [] } }),
    )
    localStorage.setItem('vorla-data', text)
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorla-data', newValue: text }))
    await endOfTick()
    const ids = (tasks: Task[]) => tasks.map((t) => (t.id === made.id ? 'mine' : t.id))
    expect(ids(store.state.tasks)).toEqual(kept)
    expect(ids(storedTasks())).toEqual(kept)
  })

  it("takes the other tab's changes from the document its event brought, though this tab's storage shows a later one", async () => {
    const store = await openedOn(shared)
    const made = await store.createTask('mine')
    await endOfTick()
    const { fingerprint } = await import('../../src/stores/localDocument')
    // The other tab ticked a before it saw this tab's task; its record came by its own event.
    const text = JSON.stringify({ tasks: [{ ...shared.tasks[0], completed: true }], settings })
    const record = {
      written: fingerprint(text),
      onto: 'older',
      changes: { deleted: [], fields: { a: ['completed'] }, settings: [] },
    }
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorla-data-unlocked', newValue: JSON.stringify(record) }))
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorla-data', newValue: text }))
    await endOfTick()
    const shown = (tasks: Task[]) => tasks.map((t) => `${t.id === made.id ? 'mine' : t.id}:${t.completed}`)
    expect(shown(store.state.tasks)).toEqual(['a:true', 'mine:false'])
    expect(shown(storedTasks())).toEqual(['a:true', 'mine:false'])
  })
})

describe("the page's way out", () => {
  it('runs the edit steps, then the others, then writes the document at once', async () => {
    const locks = new FakeLocks()
    installLocks(locks)
    localStorage.setItem('vorla-data', JSON.stringify({ tasks: [task({ id: 'a', content: 'before' })] }))
    const store = await freshStore()
    store.loadLocalData()
    await endOfTick()
    locks.holdElsewhere('vorla-data')
    const ran: string[] = []
    store.onPageLeave(() => ran.push('keep'))
    store.onPageLeave(() => {
      throw new Error('broken step')
    })
    const off = store.onPageLeave(() => ran.push('taken off'), 'edit')
    store.onPageLeave(() => {
      ran.push('edit')
      void store.updateTask('a', { content: 'edited on the way out' })
    }, 'edit')
    off()
    window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }))
    expect(ran).toEqual(['edit', 'keep'])
    expect((storedDocument() as { tasks: Task[] }).tasks[0].content).toBe('edited on the way out')
    expect(consoleError).toHaveBeenCalledWith('Failed to save before the page goes:', new Error('broken step'))
  })
})

describe('autosave', () => {
  type Change = [label: string, change: (s: Store) => void]
  // Each change is followed by the end of a run of script; the document must then
  // read exactly as the whole state serialised afresh.
  const changes: Change[] = [
    [
      'a field of one task',
      (s) => {
        s.state.tasks[1].x = 99.5
      },
    ],
    [
      'a step added deep inside a task',
      (s) => {
        s.state.tasks[0].steps!.push('three')
      },
    ],
    [
      'a step rewritten in place',
      (s) => {
        s.state.tasks[0].steps![0] = 'first, again'
      },
    ],
    [
      'a field cleared',
      (s) => {
        s.state.tasks[2].priority = undefined
      },
    ],
    [
      'a field first set',
      (s) => {
        s.state.tasks[2].analysis = 'new words'
      },
    ],
    [
      'a task appended',
      (s) => {
        s.state.tasks.push(task({ id: 'd', content: 'line one\nline two' }))
      },
    ],
    [
      'a task removed from the middle',
      (s) => {
        s.state.tasks.splice(1, 1)
      },
    ],
    [
      'the list reordered',
      (s) => {
        s.state.tasks.reverse()
      },
    ],
    [
      'one task twice in the list',
      (s) => {
        s.state.tasks.push(s.state.tasks[0])
      },
    ],
    [
      'a task that left the list changed',
      (s) => {
        s.state.tasks.pop()
      },
    ],
    [
      'the list replaced by copies',
      (s) => {
        s.state.tasks = s.state.tasks.map((t) => ({ ...t, completed: !t.completed }))
      },
    ],
    [
      'a settings field',
      (s) => {
        s.state.settings.opacity = 0.55
      },
    ],
    [
      'the settings replaced, with a field of their own',
      (s) => {
        s.state.settings = { opacity: 0.7, toolbarColor: '#abcdef', extra: [1] } as never
      },
    ],
    [
      'a task of the new list changed deep',
      (s) => {
        s.state.tasks[0].steps = ['only']
      },
    ],
    [
      'the list emptied',
      (s) => {
        s.state.tasks = []
      },
    ],
  ]

  it('after every kind of change the document is the whole state serialised afresh', async () => {
    const store = await freshStore()
    store.state.tasks = [task({ id: 'a', steps: ['one', 'two'] }), task({ id: 'b' }), task({ id: 'c', priority: 2 })]
    await endOfTick()
    let removed: Task | undefined
    for (const [label, change] of changes) {
      if (label === 'a task that left the list changed') removed = store.state.tasks[store.state.tasks.length - 1]
      change(store)
      if (removed && label === 'a task that left the list changed') removed.content = 'gone'
      await endOfTick()
      const expected = JSON.stringify({ tasks: store.state.tasks, settings: store.state.settings })
      expect(localStorage.getItem('vorla-data'), label).toBe(expected)
    }
    expect(dataWrites()).toHaveLength(changes.length + 1)
  })

  it('writes a task list that is not a list as it stands', async () => {
    // Loading never puts one in place; the autosave still writes what it is given.
    const store = await freshStore()
    ;(store.state as { tasks: unknown }).tasks = { odd: [1] }
    await endOfTick()
    ;(store.state.tasks as unknown as { odd: number[] }).odd.push(2)
    await endOfTick()
    expect(localStorage.getItem('vorla-data')).toBe(
      '{"tasks":{"odd":[1,2]},"settings":{"opacity":1,"toolbarColor":"#FFFEF5"}}',
    )
  })

  it('saves a change to a list that stayed in place when local mode came back', async () => {
    installFakeFetch(() => ({
      body: [
        { id: 's1', content: 'from the service', completed: false, x: 1, y: 2, created_at: '2024-01-01T00:00:00Z' },
      ],
    }))
    const store = await freshStore()
    logIn(store)
    await store.loadServerData()
    await endOfTick()
    // Log-out without a local document leaves the list in place.
    store.state.authState = { user: null, token: null, isLoggedIn: false }
    store.state.isLocalMode = true
    store.loadLocalData()
    await endOfTick()
    expect(dataWrites()).toHaveLength(0)
    await store.updateTask('s1', { x: 300 })
    await endOfTick()
    expect((storedDocument() as { tasks: Task[] }).tasks[0]).toMatchObject({ id: 's1', x: 300 })
  })

  describe('held by a gesture', () => {
    let frames: FrameRequestCallback[]
    const runFrame = () => frames.splice(0).forEach((run) => run(0))
    /** The end of a run of script, a millisecond later. */
    const tick = () => vi.advanceTimersByTimeAsync(1)

    beforeEach(() => {
      frames = []
      vi.stubGlobal('requestAnimationFrame', (run: FrameRequestCallback) => frames.push(run))
      vi.useFakeTimers({ toFake: ['setTimeout', 'performance'] })
    })

    async function heldBoard() {
      const store = await freshStore()
      store.state.tasks = [task()]
      await tick()
      expect(dataWrites()).toHaveLength(1)
      storage.writes = []
      return { store, release: store.holdLocalSaves() }
    }

    const storedX = () => (storedDocument() as { tasks: Task[] }).tasks[0].x

    it('writes at most once per interval, in a frame, and the release writes what is pending at once', async () => {
      const { store, release } = await heldBoard()
      const { heldSaveInterval } = await import('../../src/stores/localDocument')
      // The document was written just before the hold: these moves wait.
      for (const x of [11, 12, 13]) {
        await store.updateTask('t1', { x })
        await tick()
      }
      runFrame()
      expect(dataWrites()).toHaveLength(0)

      await vi.advanceTimersByTimeAsync(heldSaveInterval)
      await store.updateTask('t1', { x: 14 })
      await tick()
      expect(dataWrites()).toHaveLength(0)
      runFrame()
      expect(dataWrites()).toHaveLength(1)
      expect(storedX()).toBe(14)

      await store.updateTask('t1', { x: 15, y: 0 })
      await tick()
      runFrame()
      expect(dataWrites()).toHaveLength(1)
      release()
      expect(dataWrites()).toHaveLength(2)
      expect((storedDocument() as { tasks: Task[] }).tasks[0]).toMatchObject({ x: 15, y: 0 })
      release()
      runFrame()
      expect(dataWrites()).toHaveLength(2)

      // Released: back to one write per run of script.
      await store.updateTask('t1', { x: 16 })
      await tick()
      expect(dataWrites()).toHaveLength(3)
    })

    it('a hold that goes still writes its pending change after a while', async () => {
      const { store } = await heldBoard()
      const { heldSaveInterval } = await import('../../src/stores/localDocument')
      await store.updateTask('t1', { x: 42 })
      await tick()
      await vi.advanceTimersByTimeAsync(heldSaveInterval * 2)
      runFrame()
      expect(storedX()).toBe(42)
    })

    it.each([
      [
        'the page is hidden',
        () => {
          vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden')
          document.dispatchEvent(new Event('visibilitychange'))
        },
      ],
      ['the page is left', () => window.dispatchEvent(new Event('pagehide'))],
    ])('writes what is pending when %s', async (_label, leave) => {
      const { store } = await heldBoard()
      await store.updateTask('t1', { content: 'kept\nacross lines' })
      await tick()
      leave()
      expect((storedDocument() as { tasks: Task[] }).tasks[0].content).toBe('kept\nacross lines')
    })

    it('writes nothing while logged in, held or not', async () => {
      installFakeFetch(() => ({ body: {} }))
      const { store, release } = await heldBoard()
      logIn(store)
      await store.updateTask('t1', { x: 70 })
      await vi.advanceTimersByTimeAsync(1000)
      runFrame()
      release()
      expect(dataWrites()).toHaveLength(0)
    })
  })
})
