import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { state } from '../../src/stores/taskStore'
import type { Task } from '../../src/model'
import {
  confirmMigration,
  copyIdFor,
  copyTasksToToday,
  getYesterdayTasks,
  goToToday,
  loadTasksByDate,
  yesterdayOffer,
  offerYesterdayTasks,
} from '../../src/stores/history'
import { deferred, installFakeFetch, type FakeAnswer, type SentRequest } from './fakeFetch'
import { installMemoryStorage } from './memoryStorage'
import { resetBoard, serviceBase as base, startDatedTest } from './boardFixture'
import { tearDown } from './lifecycle'

const today = '2026-12-16'

function record(overrides: Record<string, unknown> = {}) {
  return {
    id: 'r1',
    content: 'write report',
    completed: false,
    x: 10,
    y: 20,
    priority: null,
    steps: null,
    analysis: null,
    created_at: '2026-12-15T08:00:00.000Z',
    ...overrides,
  }
}

function task(overrides: Partial<Task> = {}): Task {
  return { id: 't1', content: 'write report', completed: false, createdAt: 1, x: 10, y: 20, ...overrides }
}

function logIn() {
  localStorage.setItem('vorla-token', 'tok')
  state.authState = { user: { id: 1, username: 'ann' }, token: 'tok', isLoggedIn: true }
  state.isLocalMode = false
}

const path = (request: SentRequest) => `${request.method} ${request.url.slice(base.length)}`

let consoleError: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  installMemoryStorage()
  consoleError = startDatedTest()
  resetBoard()
})

afterEach(() => tearDown())

describe('choosing a day', () => {
  it('logged in: sets the day at once and replaces the list with its records', async () => {
    logIn()
    state.tasks = [task({ id: 'old' })]
    const answer = deferred()
    const { requests } = installFakeFetch(() => answer.promise)
    const loading = loadTasksByDate('2026-12-01')
    expect(state.selectedDate).toBe('2026-12-01')
    expect(state.tasks.map((t) => t.id)).toEqual(['old'])
    answer.resolve({ body: [record({ id: 'a' }), record({ id: 'b', completed: true })] })
    await loading
    expect(requests.map(path)).toEqual(['GET /tasks/date/2026-12-01'])
    expect(state.tasks.map((t) => [t.id, t.createdAt])).toEqual([
      ['a', Date.parse('2026-12-15T08:00:00.000Z')],
      ['b', Date.parse('2026-12-15T08:00:00.000Z')],
    ])
  })

  it.each<[string, FakeAnswer]>([
    ['service error', { status: 500, body: { error: 'boom' } }],
    ['network failure', { fail: new TypeError('Failed to fetch') }],
    ['answer not JSON', { body: '<html>' }],
    ['answer not a list', { body: { tasks: [] } }],
  ])('a failed load (%s) keeps the list, moves the day and logs', async (_, failure) => {
    logIn()
    state.tasks = [task({ id: 'kept' })]
    installFakeFetch(() => failure)
    await loadTasksByDate('2026-12-01')
    expect(state.selectedDate).toBe('2026-12-01')
    expect(state.tasks.map((t) => t.id)).toEqual(['kept'])
    expect(consoleError).toHaveBeenCalledWith('Failed to load tasks by date:', expect.anything())
  })

  it('the list of the last chosen day wins when answers cross', async () => {
    logIn()
    const answers: Record<string, ReturnType<typeof deferred<FakeAnswer>>> = { '01': deferred(), '02': deferred() }
    installFakeFetch((request) => answers[request.url.slice(-2)].promise)
    const first = loadTasksByDate('2026-12-01')
    const second = loadTasksByDate('2026-12-02')
    answers['02'].resolve({ body: [record({ id: 'second' })] })
    await second
    answers['01'].resolve({ body: [record({ id: 'first' })] })
    await first
    expect(state.selectedDate).toBe('2026-12-02')
    expect(state.tasks.map((t) => t.id)).toEqual(['second'])
  })

  it('not logged in: only the date changes, nothing is fetched', async () => {
    const { requests } = installFakeFetch()
    state.tasks = [task()]
    await loadTasksByDate('2026-12-01')
    expect(state.selectedDate).toBe('2026-12-01')
    expect(requests).toHaveLength(0)
    expect(state.tasks).toHaveLength(1)
  })

  it('going to today loads today only when another day is shown', async () => {
    logIn()
    const { requests } = installFakeFetch(() => ({ body: [] }))
    await goToToday()
    expect(requests).toHaveLength(0)
    state.selectedDate = '2026-11-30'
    await goToToday()
    expect(state.selectedDate).toBe(today)
    expect(requests.map(path)).toEqual([`GET /tasks/date/${today}`])
  })
})

describe("yesterday's unfinished tasks", () => {
  it('keeps only the open records, in the service order, with createdAt', async () => {
    logIn()
    const { requests } = installFakeFetch(() => ({
      body: [
        record({ id: 'a' }),
        record({ id: 'done', completed: true }),
        record({ id: 'b', completed: null }),
        { ...record({ id: 'c' }), completed: undefined },
      ],
    }))
    const tasks = await getYesterdayTasks()
    expect(requests.map(path)).toEqual(['GET /tasks/date/2026-12-15'])
    expect(tasks.map((t) => t.id)).toEqual(['a', 'b', 'c'])
    expect(tasks[0].createdAt).toBe(Date.parse('2026-12-15T08:00:00.000Z'))
  })

  it('asks for the last day of the previous year on the first of January', async () => {
    logIn()
    vi.setSystemTime(new Date(2027, 0, 1, 0, 10))
    const { requests } = installFakeFetch(() => ({ body: [] }))
    await getYesterdayTasks()
    expect(requests.map(path)).toEqual(['GET /tasks/date/2026-12-31'])
  })

  it('is empty when logged out or when the service fails (one console line)', async () => {
    const { requests } = installFakeFetch(() => ({ fail: new TypeError('Failed to fetch') }))
    expect(await getYesterdayTasks()).toEqual([])
    expect(requests).toHaveLength(0)
    logIn()
    expect(await getYesterdayTasks()).toEqual([])
    expect(consoleError).toHaveBeenCalledTimes(1)
    expect(consoleError).toHaveBeenCalledWith('Failed to get yesterday tasks:', expect.any(TypeError))
  })

  it.each([
    ['only completed tasks', [record({ completed: true })]],
    ['no tasks', []],
  ])('the offer opens no panel with %s', async (_, body) => {
    logIn()
    installFakeFetch(() => ({ body }))
    await offerYesterdayTasks()
    expect(yesterdayOffer.show).toBe(false)
  })

  it('the offer opens the panel with every open task chosen', async () => {
    logIn()
    installFakeFetch(() => ({ body: [record({ id: 'a' }), record({ id: 'x', completed: true }), record({ id: 'b' })] }))
    await offerYesterdayTasks()
    expect(yesterdayOffer.show).toBe(true)
    expect(yesterdayOffer.tasks.map((t) => t.id)).toEqual(['a', 'b'])
    expect([...yesterdayOffer.selectedIds]).toEqual(['a', 'b'])
  })
})

describe("yesterday's offer on a day that holds copies already", () => {
  /**
   * The service as far as the copy uses it: days of records, a creation filed
   * under today and refused under an id the account holds already.
   */
  function dayService(yesterday: ReturnType<typeof record>[]) {
    const days: Record<string, ReturnType<typeof record>[]> = { '2026-12-15': yesterday, [today]: [] }
    const fake = installFakeFetch((request): FakeAnswer => {
      const [method, route] = path(request).split(' ')
      if (method === 'GET') return { body: days[route.slice('/tasks/date/'.length)] ?? [] }
      if (method === 'POST') {
        const body = JSON.parse(request.body!)
        if (Object.values(days).some((day) => day.some((r) => r.id === body.id)))
          return { status: 409, body: { error: '任务已存在' } }
        days[today].push(record({ ...body }))
        return { status: 201, body: {} }
      }
      return { body: {} }
    })
    return { days, ...fake }
  }

  /** A start of the page: today's board loaded, then the offer. */
  async function startAndOffer() {
    yesterdayOffer.show = false
    await loadTasksByDate(today)
    await offerYesterdayTasks()
  }

  it('offers the copied task unchosen and marked, so a second confirm copies only the rest', async () => {
    logIn()
    const { days } = dayService([record({ id: 'a', content: 'first' }), record({ id: 'b', content: 'second' })])
    await startAndOffer()
    yesterdayOffer.selectedIds = new Set(['a'])
    await confirmMigration()
    expect(days[today].map((r) => r.content)).toEqual(['first'])

    // The copy was moved and edited on today's board since: it is still known.
    days[today][0] = { ...days[today][0], content: 'first, edited', x: 300 }
    await startAndOffer()
    expect(yesterdayOffer.tasks.map((t) => t.id)).toEqual(['a', 'b'])
    expect([...yesterdayOffer.copiedIds]).toEqual(['a'])
    expect([...yesterdayOffer.selectedIds]).toEqual(['b'])
    await confirmMigration()
    await startAndOffer()
    expect([...yesterdayOffer.copiedIds]).toEqual(['a', 'b'])
    expect([...yesterdayOffer.selectedIds]).toEqual([])
    await confirmMigration()
    expect(days[today].map((r) => r.content)).toEqual(['first, edited', 'second'])
  })

  it('a copy that the board does not show yet is refused by the service, not made twice', async () => {
    logIn()
    const { days, requests } = dayService([record({ id: 'a', content: 'first' })])
    await startAndOffer()
    // A second tab offered the same task before this one's copy was made.
    const stale = [...yesterdayOffer.tasks]
    await confirmMigration()
    await copyTasksToToday(stale)
    expect(days[today].map((r) => r.content)).toEqual(['first'])
    const creations = requests.filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body!).id)
    expect(creations).toEqual([copyIdFor('a', today), copyIdFor('a', today)])
  })

  it('gives each task one copy id a day, in the form of the ids the page makes', () => {
    const cases = [
      { message: 'another day', other: () => copyIdFor('a', '2026-12-17') },
      { message: 'another task', other: () => copyIdFor('b', today) },
      { message: 'an id that runs into the day', other: () => copyIdFor('a\n2026-12-1', '6') },
      { message: "the copy's own copy", other: () => copyIdFor(copyIdFor('a', today), '2026-12-17') },
    ]
    const id = copyIdFor('a', today)
    expect(copyIdFor('a', today)).toBe(id)
    expect(id).toMatch(/^[0-9a-z]{1,13}$/)
    for (const { message, other } of cases) expect(other(), message).not.toBe(id)
  })
})

describe('day lists holding entries that are not records', () => {
  const junk = [null, 5, 'text', ['a list']]
  it.each([
    {
      line: 'Failed to load server data:',
      load: async () => (await import('../../src/stores/taskStore')).loadServerData().then(() => state.tasks),
    },
    { line: 'Failed to load tasks by date:', load: () => loadTasksByDate('2026-12-01').then(() => state.tasks) },
    { line: 'Failed to get yesterday tasks:', load: getYesterdayTasks },
  ])('leave them out under $line and keep the records', async ({ line, load }) => {
    logIn()
    installFakeFetch(() => ({ body: [...junk, record({ id: 'a' })] }))
    const tasks = await load()
    expect(tasks.map((t) => t.id)).toEqual(['a'])
    expect(consoleError).toHaveBeenCalledTimes(1)
    expect(consoleError).toHaveBeenCalledWith(line, expect.any(TypeError))
  })
})

describe('copying to today', () => {
  function copyRoute(failing: Set<string> = new Set()) {
    return (request: SentRequest): FakeAnswer => {
      const body = request.body ? JSON.parse(request.body) : {}
      if (request.method === 'POST' && failing.has(body.content)) return { status: 500, body: { error: 'no' } }
      if (request.method === 'GET') return { body: [record({ id: 'reloaded' })] }
      return { status: request.method === 'POST' ? 201 : 200, body: {} }
    }
  }

  it('creates each copy in order with a new id, then sets its priority alone, then reloads today', async () => {
    logIn()
    const { requests } = installFakeFetch(copyRoute())
    await copyTasksToToday([
      task({ id: 'y1', content: 'first', x: 5, y: 6, priority: 2, steps: ['s'], analysis: 'a' }),
      task({ id: 'y2', content: 'second', x: 7, y: 8 }),
    ])
    expect(requests.map(path)).toEqual([
      'POST /tasks',
      expect.stringMatching(/^PUT \/tasks\/[0-9a-z]+$/),
      'POST /tasks',
      `GET /tasks/date/${today}`,
    ])
    const first = JSON.parse(requests[0].body!)
    expect(first).toEqual({ id: expect.any(String), content: 'first', x: 5, y: 6 })
    expect(first.id).not.toBe('y1')
    expect(requests[1].url).toBe(`${base}/tasks/${first.id}`)
    expect(JSON.parse(requests[1].body!)).toEqual({ priority: 2 })
    const second = JSON.parse(requests[2].body!)
    expect(second).toEqual({ id: expect.any(String), content: 'second', x: 7, y: 8 })
    expect(second.id).not.toBe(first.id)
    expect(state.tasks.map((t) => t.id)).toEqual(['reloaded'])
  })

  it('a failed copy is logged and the others still go', async () => {
    logIn()
    const { requests } = installFakeFetch(copyRoute(new Set(['bad'])))
    await copyTasksToToday([task({ id: 'y1', content: 'bad', priority: 1 }), task({ id: 'y2', content: 'good' })])
    expect(requests.map(path)).toEqual(['POST /tasks', 'POST /tasks', `GET /tasks/date/${today}`])
    expect(consoleError).toHaveBeenCalledWith('Failed to copy task to server:', expect.any(Error))
  })

  it('no reload when the board shows another day once the copy is done', async () => {
    logIn()
    state.selectedDate = '2026-12-10'
    state.tasks = [task({ id: 'other-day' })]
    const { requests } = installFakeFetch(copyRoute())
    await copyTasksToToday([task()])
    expect(requests.map(path)).toEqual(['POST /tasks'])
    expect(state.tasks.map((t) => t.id)).toEqual(['other-day'])
  })
})
