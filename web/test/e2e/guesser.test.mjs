// The board's log-in while another program on the same machine guesses at
// accounts on the same task service (the real stand-in). Every local client
// has one address, so only the device token that the service handed the
// page at its last log-in tells the owner from the guesser; the page's calls
// go to another origin, where the service's cookie is not sent, so the page
// shows the token itself.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { dialogOutcome, fillAccountDialog, openBoardPage, openMenuEntry, startBench } from './harness.mjs'
import { startTaskService } from '../../../scripts/lib/task-service.mjs'
import { limit } from '../../../scripts/lib/limits.mjs'

const owner = 'e2e-owner'
const password = 'owner-secret-1'

let service
let bench
let page
const consoleErrors = []

before(async () => {
  service = await startTaskService()
  bench = await startBench({ settings: { taskServiceBaseUrl: service.baseUrl } })
  page = await openBoardPage(bench, { consoleErrors })
})

after(async () => {
  await bench?.close()
  await service?.stop()
})

/** One call as the guesser makes it (no cookies, no device token); resolves with its status, 0 when it failed. */
async function post(path, body) {
  try {
    const response = await fetch(service.baseUrl + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    })
    await response.arrayBuffer()
    return response.status
  } catch {
    return 0
  }
}

/**
 * Floods the service from `connections` calls at a time: wrong passwords for
 * the owner's name, names tried in bulk, and registrations of the owner's
 * taken name. stop() resolves with every status it got.
 */
function startGuesser({ connections = 96 } = {}) {
  const kinds = [
    (i) => post('/auth/login', { username: owner, password: `guess-${i}` }),
    (i) => post('/auth/login', { username: `someone-${i}`, password: 'guess' }),
    (i) => post('/auth/register', { username: owner, password: `guess-${i}` }),
  ]
  const statuses = []
  let running = true
  let next = 0
  const loops = Array.from({ length: connections }, async () => {
    while (running) {
      const i = next++
      statuses.push(await kinds[i % kinds.length](i))
    }
  })
  return {
    statuses,
    async stop() {
      running = false
      await Promise.all(loops)
      return statuses
    },
  }
}

async function waitUntil(check, what, ms = 20_000) {
  const end = Date.now() + limit(ms)
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`gave up waiting until ${what}`)
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}

const fillDialog = (name, pass, confirm) => fillAccountDialog(page, name, pass, confirm)

test('the owner logs in from the board at once while a local program floods the service with guesses', async () => {
  await page.locator('.avatar-btn').click()
  await page.locator('.modal .link-btn').click()
  await fillDialog(owner, password, password)
  assert.equal(await dialogOutcome(page), 'in')
  await openMenuEntry(page, '.logout')
  await page.locator('.avatar-btn[title="点击登录"]').waitFor()

  const guesser = startGuesser()
  try {
    // The guesser has had the owner's name and its own address held back:
    // the right password without the device token waits, as does any name.
    await waitUntil(
      async () =>
        (await post('/auth/login', { username: owner, password })) === 429 &&
        (await post('/auth/login', { username: 'someone-new', password: 'guess' })) === 429,
      'the guesser is held back',
    )

    await page.locator('.avatar-btn').click()
    await fillDialog(owner, password)
    assert.equal(await dialogOutcome(page), 'in', 'the first log-in from the board gets in')
  } finally {
    await guesser.stop()
  }
  assert.equal(await page.locator('.avatar-btn').getAttribute('title'), owner)
  assert.ok(guesser.statuses.includes(429), 'the guesses were held back')
  assert.ok(guesser.statuses.includes(409), 'the taken name was tried by registration')
  // The page keeps the token to itself.
  assert.deepEqual(
    consoleErrors.filter((line) => /[0-9a-f]{64}/.test(line)),
    [],
  )
})

test('a new user registers from the board while a local program floods the service with guesses', async () => {
  if ((await page.locator('.avatar-btn[title="点击登录"]').count()) === 0) await openMenuEntry(page, '.logout')
  await page.locator('.avatar-btn[title="点击登录"]').waitFor()
  // The owner's name is taken: made here when this case runs alone, refused
  // (409, or 429 while the guesses of the case before still count) after it.
  assert.ok([201, 409, 429].includes(await post('/auth/register', { username: owner, password })))
  const guesser = startGuesser()
  try {
    await waitUntil(
      async () => (await post('/auth/login', { username: 'someone-new', password: 'guess' })) === 429,
      'the address is held back',
    )
    await page.locator('.avatar-btn').click()
    await page.locator('.modal .link-btn').click()
    await fillDialog('e2e-newcomer', 'newcomer-secret', 'newcomer-secret')
    assert.equal(await dialogOutcome(page), 'in', 'a new name is not held back by the guesses')
    await openMenuEntry(page, '.logout')

    // A taken name is, and the dialog says so in registration's words.
    await page.locator('.avatar-btn').click()
    await page.locator('.modal .link-btn').click()
    await fillDialog(owner, 'another-secret', 'another-secret')
    assert.match(await dialogOutcome(page), /^注册过于频繁，请 \d+ (秒|分钟)后再试$/)
  } finally {
    await guesser.stop()
  }
  await page.keyboard.press('Escape')
})
