// The packaged page talks to the task service from its own origin (app://):
// the web view must send its requests, preflights included, and the service
// must let that origin read the answers. Run against the stand-in on loopback.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { needsProgram, openBoard, startBoard, suiteTimeout, writeTask } from './lib/board.mjs'
import { startDisplay } from './lib/display.mjs'
import { waitFor } from './lib/processes.mjs'
import { Profile } from './lib/program.mjs'
import { startRelay } from '../../scripts/lib/relay.mjs'
import { startTaskService, taskServiceBinary } from '../../scripts/lib/task-service.mjs'

const skip =
  needsProgram || (!existsSync(taskServiceBinary) && `the task-service stand-in is not built (${taskServiceBinary})`)

describe('the task service from the packaged page', { skip, timeout: suiteTimeout }, () => {
  let board
  let profile
  let service

  before(async () => {
    profile = new Profile()
    service = await startTaskService()
    board = await openBoard({ profile, env: { VORLA_TASK_SERVICE_URL: service.baseUrl } })
  })

  after(async () => {
    await board?.close()
    await service?.stop()
    profile?.remove()
  })

  /** fetch() in the page; resolves with { status, body } or { failed: message }. */
  function pageFetch(path, { method = 'GET', token, body, headers = {} } = {}) {
    return board.program.script(
      `const [base, path, method, token, body, extra] = arguments
       const headers = { ...extra }
       if (body !== null) headers['Content-Type'] = 'application/json'
       if (token) headers.Authorization = 'Bearer ' + token
       return fetch(base + path, { method, headers, body: body === null ? undefined : JSON.stringify(body) })
         .then(async (r) => ({ status: r.status, body: await r.json().catch(() => null) }), (e) => ({ failed: String(e) }))`,
      service.baseUrl,
      path,
      method,
      token ?? null,
      body ?? null,
      headers,
    )
  }

  test('the page reads its task-service address from the settings', async () => {
    const settings = await board.program.script(`return fetch('settings.json').then((r) => r.json())`)
    assert.equal(settings.taskServiceBaseUrl, service.baseUrl)
  })

  test('registers, reads its account with a bearer token and files a task, across origins', async () => {
    const registered = await pageFetch('/auth/register', {
      method: 'POST',
      body: { username: 'desk-user', password: ' pass word ' },
    })
    assert.equal(registered.status, 201, JSON.stringify(registered))
    const { token } = registered.body
    assert.equal(typeof token, 'string')

    const me = await pageFetch('/auth/me', { token })
    assert.equal(me.status, 200, JSON.stringify(me))
    assert.equal(me.body.user.username, 'desk-user')

    const created = await pageFetch('/tasks', {
      method: 'POST',
      token,
      body: { id: 'desk1', content: '桌面任务', completed: false, x: 40, y: 50 },
    })
    assert.ok(created.status === 200 || created.status === 201, JSON.stringify(created))

    const login = await pageFetch('/auth/login', {
      method: 'POST',
      body: { username: 'desk-user', password: ' pass word ' },
    })
    assert.equal(login.status, 200, JSON.stringify(login))
  })

  // The service's device cookie does not come back across origins; the token
  // of the answer's body, shown in a header, does, preflight and all.
  test('a log-in that shows the device token gets in while another local client guesses', async () => {
    const credentials = { username: 'desk-owner', password: 'right-one' }
    const registered = await pageFetch('/auth/register', { method: 'POST', body: credentials })
    assert.equal(registered.status, 201, JSON.stringify(registered))
    const device = registered.body.deviceToken
    assert.equal(typeof device, 'string')

    for (let i = 0; i < 5; i++) {
      const guess = await service.request('/auth/login', {
        method: 'POST',
        body: { ...credentials, password: `guess-${i}` },
      })
      assert.equal(guess.status, 401)
    }
    const held = await pageFetch('/auth/login', { method: 'POST', body: credentials })
    assert.equal(held.status, 429, `without the token the page waits too: ${JSON.stringify(held)}`)

    const login = await pageFetch('/auth/login', {
      method: 'POST',
      body: credentials,
      headers: { 'Vorla-Device': device },
    })
    assert.equal(login.status, 200, JSON.stringify(login))
    assert.equal(typeof login.body.deviceToken, 'string')
    assert.notEqual(login.body.deviceToken, device)
  })

  test('a service error reaches the page with its status and text', async () => {
    const answer = await pageFetch('/auth/me', { token: 'not-a-token' })
    assert.equal(answer.status, 401, JSON.stringify(answer))
    assert.equal(typeof answer.body?.error, 'string')
  })
})

describe('unsaved changes of an account', { skip, timeout: suiteTimeout }, () => {
  let display
  let profile
  let service
  let relay

  before(async () => {
    display = await startDisplay()
    profile = new Profile()
    service = await startTaskService()
    relay = await startRelay(service.origin)
  })

  after(async () => {
    await display?.close()
    await relay?.stop().catch(() => {})
    await service?.stop()
    profile?.remove()
  })

  const has = (program, selector) => program.script(`return document.querySelector(arguments[0]) !== null`, selector)

  test('a change made while the service is away arrives after SIGTERM, a restart and the service back', async () => {
    const registered = await service.request('/auth/register', {
      method: 'POST',
      body: { username: 'desk-away', password: 'secret-77' },
    })
    const { token } = registered.body
    const env = { VORLA_TASK_SERVICE_URL: relay.baseUrl }
    const first = await startBoard(display, { profile, env })
    try {
      await first.program.script(
        `localStorage.setItem('vorla-token', arguments[0]); setTimeout(() => location.reload(), 0)`,
        token,
      )
      await waitFor(() => has(first.program, '.date-display'), { message: 'the account board' })
      await relay.stop()
      await writeTask(
        display,
        first.program,
        'desk task while away',
        { x: 160, y: 160 },
        { storageKey: 'vorla-unsaved' },
      )
      await waitFor(() => has(first.program, '.error-bar .remedy'), { message: 'the unsaved-changes notice' })
      process.kill(first.program.pid, 'SIGTERM')
      assert.equal((await first.program.exit()).code, 0)
    } finally {
      await first.program.close()
    }
    await relay.start()
    const second = await startBoard(display, { profile, env })
    try {
      await waitFor(
        async () => {
          const day = await service.request(`/tasks/date/${todayKey()}`, { token })
          return Array.isArray(day.body) && day.body.some((task) => task.content === 'desk task while away')
        },
        { message: 'the service to hold the task' },
      )
      await waitFor(
        () => second.program.script(`return document.querySelector('.task-card .task-content')?.textContent`),
        { message: 'the card on the board' },
      )
      assert.equal(await has(second.program, '.error-bar'), false)
    } finally {
      await second.program.close()
    }
  })
})

function todayKey(now = new Date()) {
  const two = (n) => String(n).padStart(2, '0')
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`
}
