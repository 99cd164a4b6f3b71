// The board against the real task-service stand-in when the service is full
// (its one place taken by a connection that keeps asking): the
// service answers the board's calls 503, and the board says that the service
// is busy, in the service's words, and when it can try again. The page
// reaches the service through a loopback relay that drops the page's
// connections, so that its next call comes on a new one and is turned away.
// The steps build on each other, in order, on one page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { connect } from 'node:net'
import {
  createByDoubleClick,
  dialogOutcome,
  fillAccountDialog,
  openBoardPage,
  openMenuEntry,
  registerFromBoard,
  startBench,
  waitForCards,
} from './harness.mjs'
import { startTaskService } from '../../../scripts/lib/task-service.mjs'
import { startRelay } from '../../../scripts/lib/relay.mjs'
import { limit } from '../../../scripts/lib/limits.mjs'

const name = 'e2e-busy'
const password = 'secret-66'

let service
let relay
let bench
let page
let held = null

before(async () => {
  service = await startTaskService({ args: ['--max-connections', '1'] })
  relay = await startRelay(service.origin)
  bench = await startBench({ settings: { taskServiceBaseUrl: relay.baseUrl } })
  page = await openBoardPage(bench)
})

after(async () => {
  held?.destroy()
  await bench?.close()
  await relay?.stop().catch(() => {})
  await service?.stop()
})

const port = () => Number(new URL(service.origin).port)

/** A raw connection to the service that has sent `bytes`. */
async function rawConnection(bytes) {
  const socket = connect(port(), '127.0.0.1')
  socket.on('error', () => {})
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve)
    socket.once('error', reject)
  })
  socket.write(bytes)
  return socket
}

/** The status of one whole request on a connection of its own; 0 when none came. */
async function probeStatus() {
  const socket = await rawConnection('GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
  let text = ''
  socket.setEncoding('utf8').on('data', (chunk) => (text += chunk))
  await new Promise((resolve) => {
    socket.once('close', resolve)
    setTimeout(resolve, limit(5000))
  })
  socket.destroy()
  return Number(/^HTTP\/1\.1 (\d{3})/.exec(text)?.[1] ?? 0)
}

/**
 * A connection that holds a place by asking all the time (every 100 ms, on
 * one kept-alive connection), so that it never gives its place away as an
 * idle or slow one would.
 */
async function busyHolder() {
  const socket = await rawConnection('')
  socket.resume()
  const timer = setInterval(() => socket.write('GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'), 100)
  const stop = () => {
    clearInterval(timer)
    socket.destroy()
  }
  socket.once('close', () => clearInterval(timer))
  return { destroy: stop }
}

/**
 * Drops the page's connections and takes the service's one place with a
 * connection that keeps asking; resolves once a newcomer is turned away.
 */
async function fillService() {
  relay.dropConnections()
  const end = Date.now() + limit(10_000)
  for (;;) {
    held = await busyHolder()
    if ((await probeStatus()) === 503) return
    // The page's connection still held the place: this one was turned away.
    held.destroy()
    if (Date.now() > end) throw new Error('the service never filled')
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}

function freeService() {
  held?.destroy()
  held = null
}

const notice = () => page.locator('.error-bar', { hasText: '无法保存到服务器' })

describe('a full task service', () => {
  test('an account with a stored task', async () => {
    await registerFromBoard(page, name, password)
    await page.locator('.date-display').waitFor()
    await createByDoubleClick(page, 200, 200, '先写的任务')
    await waitForCards(page, ['先写的任务'])
    assert.equal(await notice().count(), 0)
  })

  test('a new task while the service is full stays on the board, and the notice says the service is busy', async () => {
    await fillService()
    await createByDoubleClick(page, 500, 200, '满员时写的任务')
    await waitForCards(page, ['先写的任务', '满员时写的任务'])
    await notice().waitFor()
    assert.equal(
      await notice().textContent(),
      '无法保存到服务器：1 项更改没有保存（服务繁忙，请稍后再试；更改已保留，5 秒后可重新发送）。重新发送',
    )
    if (process.env.SHOT) await page.screenshot({ path: process.env.SHOT })
  })

  test('sent again once there is room, it is stored and the notice goes', async () => {
    freeService()
    await notice().locator('.remedy').click()
    await notice().waitFor({ state: 'detached' })
    await page.reload()
    await page.locator('.date-display').waitFor()
    await waitForCards(page, ['先写的任务', '满员时写的任务'])
  })

  test('a log-in while the service is full says that it is busy, and the next one gets in', async () => {
    // Logged out and in once with room, as the page does every day.
    await openMenuEntry(page, '.logout')
    await page.locator('.avatar-btn').click()
    await fillAccountDialog(page, name, password)
    assert.equal(await dialogOutcome(page), 'in')
    await openMenuEntry(page, '.logout')

    await fillService()
    await page.locator('.avatar-btn').click()
    await fillAccountDialog(page, name, password)
    assert.equal(await dialogOutcome(page), '服务繁忙，请稍后再试；5 秒后可再次登录')
    if (process.env.SHOT_LOGIN) await page.screenshot({ path: process.env.SHOT_LOGIN })
    freeService()
    await page.keyboard.press('Enter')
    await page.locator('.modal-overlay').waitFor({ state: 'detached' })
    assert.equal(await page.locator('.avatar-btn').getAttribute('title'), name)
  })
})
