// Shared bench for the browser end-to-end suites: the built page served on
// loopback with a runtime settings document, in Debian's Chromium driven by
// playwright-core (no browser download), headless, with a fresh profile.
import { chromium } from 'playwright-core'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { limit } from '../../../scripts/lib/limits.mjs'
import { startWebServer } from '../../../scripts/lib/web-server.mjs'

const top = join(dirname(fileURLToPath(import.meta.url)), '../../..')
export const distDir = join(top, 'dist')
export const chromiumPath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium'

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

/**
 * Starts the page server and a browser. `settings` is the runtime settings
 * document the page reads at start-up. Returns { url, browser, newPage, close }.
 */
export async function startBench({ settings = {}, colorScheme = 'light' } = {}) {
  const server = await startWebServer({
    distDir,
    settings: { taskServiceBaseUrl: '', chatCompletionsUrl: '', apiKey: '', ...settings },
  })
  const profile = mkdtempSync(join(tmpdir(), 'vorla-e2e-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    viewport: { width: 800, height: 600 },
    colorScheme,
  })
  // Playwright's own waits (30 s each) on the same footing as the suites' other limits.
  context.setDefaultTimeout(limit(30_000))
  return {
    url: server.url,
    context,
    async newPage() {
      const page = await context.newPage()
      page.on('pageerror', (err) => console.error('page error:', err.message))
      return page
    },
    async close() {
      await context.close()
      await server.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

/**
 * Puts a stand-in for the desktop host's command channel into the page before
 * its script runs: it records every command in `window.__hostCommands` and
 * answers the clipboard read with `window.__clipboardText` (no text when that
 * is null), every other command with null.
 */
export async function installHostStandIn(page) {
  await page.addInitScript(() => {
    window.__hostCommands = []
    window.__clipboardText = null
    window.webkit = {
      messageHandlers: {
        vorla: {
          postMessage(message) {
            window.__hostCommands.push(message)
            if (message.cmd !== 'clipboard.read_text') return Promise.resolve(null)
            const text = window.__clipboardText
            return text === null ? Promise.reject('clipboard holds no text') : Promise.resolve(text)
          },
        },
      },
    }
  })
}

/** Waits until the board's start-up sequence has attached its key handler. */
export function waitForBoard(page) {
  return page.waitForSelector('html[data-board-ready]', { state: 'attached' })
}

/**
 * A new page of the bench's board with the host stand-in, whose console
 * errors go to `consoleErrors`, started on a local storage that holds exactly
 * `storage` (key to text). `beforeLoad(page)` runs before the first load (to
 * install a clock, say). Resolves once the board is ready.
 */
export async function openBoardPage(bench, { storage = {}, consoleErrors = [], beforeLoad } = {}) {
  const page = await bench.newPage()
  page.on('console', (msg) => {
    if (msg.type() === 'error') consoleErrors.push(msg.text())
  })
  await installHostStandIn(page)
  await beforeLoad?.(page)
  // The storage is laid on a page of the origin that runs no board: a board
  // still starting there would load and write back what is laid under it.
  await page.goto(new URL('/settings.json', bench.url).href)
  await page.evaluate((items) => {
    localStorage.clear()
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value)
  }, storage)
  await page.goto(bench.url)
  await waitForBoard(page)
  return page
}

/**
 * The local document as stored, parsed (null when none is). It is read inside
 * the document's lock, so that the pass a save makes under that lock, after
 * its first write at once, has run first (it takes up the other tabs' writes).
 */
export function storedLocalDocument(page) {
  return page.evaluate(() =>
    navigator.locks.request('vorla-data', () => JSON.parse(localStorage.getItem('vorla-data') ?? 'null')),
  )
}

/**
 * Fills the open log-in dialog and sends it with Enter; `confirm`, when given,
 * goes to the registration's second password field.
 */
export async function fillAccountDialog(page, name, password, confirm) {
  await page.locator('.modal input[autocomplete="username"]').fill(name)
  await page.locator('.modal input[autocomplete="current-password"]').fill(password)
  if (confirm !== undefined) await page.locator('.modal input[autocomplete="new-password"]').fill(confirm)
  await page.keyboard.press('Enter')
}

/** Resolves 'in' when the open log-in dialog closes, or with the error it shows. */
export function dialogOutcome(page) {
  return Promise.race([
    page
      .locator('.modal-overlay')
      .waitFor({ state: 'detached' })
      .then(() => 'in'),
    page
      .locator('.modal .error')
      .waitFor()
      .then(() => page.locator('.modal .error').textContent()),
  ])
}

/** Registers `name` from the account button's dialog; resolves once the dialog is gone. */
export async function registerFromBoard(page, name, password) {
  await page.locator('.avatar-btn').click()
  await page.locator('.link-btn').click()
  await fillAccountDialog(page, name, password, password)
  await page.locator('.modal').waitFor({ state: 'detached' })
}

/** Waits until the board's cards hold exactly `texts`, in any order. */
export async function waitForCards(page, texts) {
  await page.waitForFunction(
    (want) =>
      [...document.querySelectorAll('.task-card .task-content')]
        .map((e) => e.textContent)
        .sort()
        .join('|') === want,
    [...texts].sort().join('|'),
  )
}

/** Writes a task by a double-click on the canvas at (x, y), typed and confirmed with Enter. */
export async function createByDoubleClick(page, x, y, text) {
  await page.mouse.dblclick(x, y)
  await page.waitForFunction(() => document.activeElement?.classList.contains('task-input-textarea'))
  await page.keyboard.type(text)
  await page.keyboard.press('Enter')
  await page.locator('.task-input-overlay').waitFor({ state: 'detached' })
}

/** Opens the account menu and clicks its entry `selector`. */
export async function openMenuEntry(page, selector) {
  await page.locator('.avatar-btn').click()
  await page.locator(`.dropdown-menu-teleport ${selector}`).click()
}

/**
 * Resolves once a line starting with `prefix` is among `lines` (the page's
 * console lines, which reach the test after the page has moved on), or after
 * limit(`ms`); the caller asserts.
 */
export async function consoleLineArrives(lines, prefix, ms = 5000) {
  const end = Date.now() + limit(ms)
  while (!lines.some((line) => line.startsWith(prefix)) && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
}
