// The account in a real browser against the real task-service stand-in:
// registration copies the local list, log-out brings it back, log-in and a
// reload show the account's day, a bad password shows the service's error,
// the profile panel stores the chat model; the update check against a fake
// update site. The steps build on each other, in order, on one page.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import {
  fillAccountDialog,
  openBoardPage,
  openMenuEntry,
  startBench,
  storedLocalDocument,
  waitForBoard,
  waitForCards,
} from './harness.mjs'
import { startTaskService } from '../../../scripts/lib/task-service.mjs'
import { startFakeUpdateSite } from './fixtures/fake-update-site.mjs'

let service
let site
let bench
let page
const consoleErrors = []

const username = 'e2e-ann'
const password = 'secret-42'

function task(id, content, extra = {}) {
  return { id, content, completed: false, createdAt: 1_700_000_000_000, x: 40, y: 40, ...extra }
}
const localTasks = [
  task('local1', 'buy milk'),
  task('local2', 'call mum', { x: 300, priority: 2 }),
  task('local3', 'done already', { y: 200, completed: true }),
]

before(async () => {
  service = await startTaskService()
  site = await startFakeUpdateSite()
  bench = await startBench({ settings: { taskServiceBaseUrl: service.baseUrl, updateManifestUrl: site.manifestUrl } })
  const localDocument = JSON.stringify({ tasks: localTasks, settings: { opacity: 1, toolbarColor: '#FFFEF5' } })
  page = await openBoardPage(bench, { storage: { 'vorla-data': localDocument }, consoleErrors })
})

after(async () => {
  await bench?.close()
  await site?.close()
  await service?.stop()
})

const cardTexts = async () => (await page.locator('.task-content').allTextContents()).sort()
const token = () => page.evaluate(() => localStorage.getItem('vorla-token'))
const today = () =>
  page.evaluate(() => {
    const d = new Date()
    return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`
  })

const fillDialog = (name, pass, confirm) => fillAccountDialog(page, name, pass, confirm)

async function logIn(pass = password) {
  await page.locator('.avatar-btn').click()
  await fillDialog(username, pass)
}

describe('account', () => {
  test('registration from the dialog copies the local tasks to the service', async () => {
    assert.equal(await page.locator('.avatar-btn').getAttribute('title'), '点击登录')
    await page.locator('.avatar-btn').click()
    await page.locator('.modal .link-btn').click()
    assert.equal(await page.locator('.modal .title').textContent(), '注册账号')
    await fillDialog(`  ${username}  `, password, password)
    await page.locator('.modal-overlay').waitFor({ state: 'detached' })

    await waitForCards(
      page,
      localTasks.map((t) => t.content),
    )
    assert.equal(await page.locator('.avatar').textContent(), 'E')
    assert.equal(await page.locator('.avatar-btn').getAttribute('title'), username)
    const day = await service.request(`/tasks/date/${await today()}`, { token: await token() })
    assert.deepEqual(
      day.body.map((t) => [t.id, t.content, t.completed, t.priority]),
      [
        ['local1', 'buy milk', false, null],
        ['local2', 'call mum', false, 2],
        ['local3', 'done already', true, null],
      ],
    )
  })

  test('a task made while logged in goes to the service; log-out brings the local list back', async () => {
    await page.mouse.dblclick(500, 400)
    await page.waitForFunction(() => document.activeElement?.classList.contains('task-input-textarea'))
    await page.keyboard.type('only on the account')
    await page.keyboard.press('Enter')
    await waitForCards(page, [...localTasks.map((t) => t.content), 'only on the account'])

    await openMenuEntry(page, '.logout')
    await waitForCards(
      page,
      localTasks.map((t) => t.content),
    )
    assert.equal(await token(), null)
    assert.equal(await page.locator('.avatar-btn').getAttribute('title'), '点击登录')
    const doc = await storedLocalDocument(page)
    assert.deepEqual(doc.tasks, localTasks)
  })

  test('a bad password shows the service error in the dialog', async () => {
    await logIn('wrong-password')
    await page.locator('.modal .error').waitFor()
    assert.equal(await page.locator('.modal .error').textContent(), '用户名或密码错误')
    assert.equal(await page.locator('.modal .submit-btn').textContent(), '登录')
    await page.keyboard.press('Escape')
    await page.locator('.modal-overlay').waitFor({ state: 'detached' })
  })

  test("log-in shows today's tasks from the service, and a reload keeps the session", async () => {
    await logIn()
    await page.locator('.modal-overlay').waitFor({ state: 'detached' })
    const accountDay = [...localTasks.map((t) => t.content), 'only on the account']
    await waitForCards(page, accountDay)

    await page.reload()
    await waitForBoard(page)
    await waitForCards(page, accountDay)
    assert.equal(await page.locator('.avatar').textContent(), 'E')
  })

  test('the profile panel stores the chosen model on the service', async () => {
    await openMenuEntry(page, '.profile')
    const panel = page.locator('.profile-panel')
    await panel.waitFor()
    assert.equal(await panel.locator('.username').textContent(), username)
    assert.equal(await panel.locator('.model-item.active .model-name').textContent(), 'DeepSeek')
    await panel.locator('.model-item', { hasText: 'Gemini' }).click()
    await panel.locator('.model-item.active', { hasText: 'Gemini' }).waitFor()
    const me = await service.request('/auth/me', { token: await token() })
    assert.equal(me.body.user.aiModel, 'gemini')

    await page.keyboard.press('Escape')
    await page.locator('.profile-overlay').waitFor({ state: 'detached' })
    await page.reload()
    await waitForBoard(page)
    await openMenuEntry(page, '.profile')
    await page.locator('.profile-panel .model-item.active', { hasText: 'Gemini' }).waitFor()
    await page.locator('.profile-panel .modal-close').click()
    await page.locator('.profile-overlay').waitFor({ state: 'detached' })
  })
})

describe('update check', () => {
  const installer = () => `${site.origin}/files/vorla-0.3.0-setup.exe`

  test('the built-in version is the latest', async () => {
    site.serve({ version: '0.2.0', notes: 'same', platforms: {} })
    await openMenuEntry(page, '.update')
    await page.locator('.update-latest').waitFor()
    assert.equal(await page.locator('.update-latest p').textContent(), '当前版本: v0.2.0')
    assert.deepEqual(await page.locator('.update-btn').allTextContents(), ['关闭'])
    await page.locator('.update-btn.secondary').click()
    await page.locator('.update-overlay').waitFor({ state: 'detached' })
  })

  test('another version is offered and its installer opens in a new window', async () => {
    site.serve({ version: '0.3.0', notes: 'faster\nsafer', platforms: { 'windows-x86_64': { url: installer() } } })
    await openMenuEntry(page, '.update')
    await page.locator('.update-available').waitFor()
    assert.equal(await page.locator('.update-available h4').textContent(), '发现新版本 v0.3.0')
    assert.equal(await page.locator('.update-notes').innerText(), 'faster\nsafer')
    const opened = bench.context.waitForEvent('page')
    await page.locator('.update-btn.primary').click()
    const installerPage = await opened
    await installerPage.waitForURL(installer())
    await installerPage.close()
    await page.locator('.update-overlay').waitFor({ state: 'detached' })
  })

  test('an unreachable site shows the error', async () => {
    site.goDown()
    await openMenuEntry(page, '.update')
    await page.locator('.update-error').waitFor()
    assert.match(await page.locator('.update-error p').textContent(), /^TypeError: /)
    await page.locator('.update-panel .modal-close').click()
    await page.locator('.update-overlay').waitFor({ state: 'detached' })
  })

  test('the page logged only the expected failures', () => {
    const unexpected = consoleErrors.filter(
      (line) => !/Failed to check for update:|Failed to load resource|ERR_EMPTY_RESPONSE|status of 401/.test(line),
    )
    assert.deepEqual(unexpected, [])
  })
})

test('the web-page server serves the packaged updater endpoint as the manifest address', async () => {
  const { readRuntimeSettings } = await import('../../../scripts/lib/web-server.mjs')
  const { readFileSync } = await import('node:fs')
  const config = JSON.parse(readFileSync(new URL('../../../package/app-config.json', import.meta.url), 'utf8'))
  const template = config.services.updater.endpoints[0]
  const url = readRuntimeSettings({}).updateManifestUrl
  assert.match(url, /^https:\/\/[a-z0-9.-]+\/dravik-update\/update\.json$/)
  assert.equal(url.replace(/^https:\/\/[^/]+/, ''), template.replace(/^https:\/\/[^/]+/, ''))
})
