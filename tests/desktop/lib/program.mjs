// The real program on a test display: started by the harness itself (so its
// pid, exit code and standard error belong to the test), with its own data
// and configuration folders, and, when asked, its WebKit automation opened to
// a WebKitWebDriver that attaches to it (--target) for a selenium session.
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { WebDriver } from 'selenium-webdriver'
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js'
import { waitFor, withTimeout } from './processes.mjs'

const top = join(dirname(fileURLToPath(import.meta.url)), '../../..')

export const paths = {
  top,
  binary: process.env.VORLA_BINARY ?? join(top, 'build/shell/vorla'),
  grabber: join(top, 'build/tests/desktop/grab-ctrl0'),
  showLatency: join(top, 'build/tests/desktop/show-latency'),
  closeWindow: join(top, 'build/tests/desktop/close-window'),
  mapTime: join(top, 'build/tests/desktop/map-time'),
  dist: join(top, 'dist'),
  webDriver: process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver',
}

export const WINDOW_TITLE = '岚舟'

/** Why the program's suites cannot run here, or null when they can. */
export function missingProgram() {
  if (!existsSync(paths.binary)) return `the program is not built (${paths.binary})`
  return null
}

/** A free loopback TCP port (released at once; good enough on a quiet loopback). */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

/** A user's folders for one run of the program: data, configuration, cache, home. */
export class Profile {
  constructor() {
    this.root = mkdtempSync(join(tmpdir(), 'vorla-desktop-profile-'))
    this.env = {
      HOME: this.root,
      XDG_DATA_HOME: join(this.root, 'data'),
      XDG_CONFIG_HOME: join(this.root, 'config'),
      XDG_CACHE_HOME: join(this.root, 'cache'),
      XDG_RUNTIME_DIR: this.root,
    }
  }

  /** Removes the folders; a failure is reported, never thrown into a clean-up. */
  remove() {
    try {
      rmSync(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 })
    } catch (err) {
      console.error(`could not remove ${this.root}: ${err.message}`)
    }
  }
}

/**
 * Starts the program on `display`. With `automation` it runs with
 * --automation and WebKit's inspector server on a free loopback port, which a
 * session (`connect()`) attaches to. `env` adds variables (VORLA_* among
 * them); none of the caller's VORLA_* variables leak in. `launcher` is a
 * command and its first arguments that run the program, given its path and
 * arguments after them (for an environment that a test cannot pass as text).
 */
export async function startProgram(display, { profile, automation = true, env = {}, args = [], launcher = [] } = {}) {
  const own = profile ?? new Profile()
  const programEnv = { ...own.env, ...env }
  for (const name of Object.keys(display.env)) {
    if (name.startsWith('VORLA_') && !(name in env)) programEnv[name] = undefined
  }
  let inspectorPort = null
  const programArgs = [...args]
  if (automation) {
    inspectorPort = await freePort()
    programEnv.WEBKIT_INSPECTOR_SERVER = `127.0.0.1:${inspectorPort}`
    programArgs.push('--automation')
  }
  // spawn() leaves out variables whose value is undefined.
  const [command, ...lead] = [...launcher, paths.binary]
  const child = display.spawn(command, [...lead, ...programArgs], { env: programEnv })
  return new Program(display, child, { profile: own, ownsProfile: !profile, inspectorPort })
}

export class Program {
  constructor(display, child, { profile, ownsProfile, inspectorPort }) {
    this.display = display
    this.child = child
    this.pid = child.pid
    this.profile = profile
    this.ownsProfile = ownsProfile
    this.inspectorPort = inspectorPort
    this.driver = null
    this.webDriver = null
  }

  /** The main window's id, once it exists. */
  async window({ timeout = 20000 } = {}) {
    this.windowId ??= await this.display.findWindow(['--pid', this.pid, '--name', `^${WINDOW_TITLE}$`], { timeout })
    return this.windowId
  }

  /** Attaches a WebDriver session to the running program. */
  async connect({ timeout = 20000 } = {}) {
    if (this.driver) return this.driver
    if (!this.inspectorPort) throw new Error('the program was started without automation')
    const port = await freePort()
    this.webDriver = this.display.spawn(paths.webDriver, [`--port=${port}`, `--target=127.0.0.1:${this.inspectorPort}`])
    const url = `http://127.0.0.1:${port}`
    await waitFor(
      async () => {
        if (!this.webDriver.running) throw new Error(`WebKitWebDriver ended: ${this.webDriver.stderr}`)
        const res = await fetch(`${url}/status`)
        return res.ok
      },
      { timeout, message: 'WebKitWebDriver to answer' },
    )
    const capabilities = new Map([['webkitgtk:browserOptions', { binary: paths.binary, args: ['--automation'] }]])
    const driver = WebDriver.createSession(new Executor(new HttpClient(url)), capabilities)
    await withTimeout(driver.getSession(), timeout, 'a WebDriver session')
    this.driver = driver
    return driver
  }

  /**
   * A new WebDriver session: the one attached ends when the page's web
   * process does ("session deleted because of page crash or hang").
   */
  async reconnect(options) {
    await this.detach()
    return this.connect(options)
  }

  /** The pids of the program's WebKit web processes (its children of that name), read from /proc. */
  webProcesses() {
    const found = []
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue
      let status
      try {
        status = readFileSync(`/proc/${entry}/status`, 'utf8')
      } catch {
        continue // gone meanwhile
      }
      const name = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? ''
      const parent = Number(/^PPid:\s*(\d+)$/m.exec(status)?.[1])
      // The kernel keeps 15 characters of a process name.
      if (parent === this.pid && 'WebKitWebProcess'.startsWith(name) && name.length >= 6) found.push(Number(entry))
    }
    return found
  }

  /** Runs `body` (a function's source or text) in the page; resolves with its (awaited) result. */
  async script(body, ...args) {
    const driver = await this.connect()
    return driver.executeScript(body, ...args)
  }

  /**
   * Sends a command through the page's channel to the host as the page's
   * adapter does. Resolves with { ok: true, value } or { ok: false, error }.
   */
  invoke(cmd, args = {}) {
    return this.postRaw({ cmd, args })
  }

  /**
   * Posts a command and returns at once, without its answer: for commands
   * after which the page may be gone before its answer could travel back
   * (close_window).
   */
  send(cmd, args = {}) {
    // Posted a moment after the script has returned, so that the driver has
    // its answer before the command can take the page away.
    return this.script(
      `const [cmd, args] = arguments
       setTimeout(() => window.webkit.messageHandlers.vorla.postMessage({ cmd, args }), 100)
       return true`,
      cmd,
      args,
    )
  }

  /** Posts any value on the channel; the same answer shape as invoke(). */
  postRaw(message) {
    return this.postBuilt('arguments[0]', message)
  }

  /**
   * Posts the value of a page expression (for messages too big or too deep
   * to send through WebDriver); the same answer shape as invoke().
   */
  postBuilt(expression, ...args) {
    return this.script(
      `const message = ${expression}
       // A host may echo a huge name back: only its head travels to the test.
       const text = (e) => String(typeof e === 'string' ? e : (e && e.message) || e).slice(0, 4096)
       try {
         return window.webkit.messageHandlers.vorla.postMessage(message).then(
           (value) => ({ ok: true, value: value === undefined ? null : value }),
           (error) => ({ ok: false, error: text(error) }))
       } catch (error) {
         return { ok: false, error: text(error), thrown: true }
       }`,
      ...args,
    )
  }

  /** Waits until the board's key handler is attached. */
  async waitForBoard({ timeout = 20000 } = {}) {
    await waitFor(() => this.script('return document.documentElement.dataset.boardReady !== undefined'), {
      timeout,
      message: 'the board to become interactive',
    })
  }

  /** A page element's box in the viewport: { x, y, width, height }, or null. */
  rect(selector) {
    return this.script(
      `const el = document.querySelector(arguments[0])
       if (!el) return null
       const r = el.getBoundingClientRect()
       return { x: r.left, y: r.top, width: r.width, height: r.height }`,
      selector,
    )
  }

  /** The screen point of a viewport point, through the window's position. */
  async toScreen({ x, y }) {
    const info = await this.display.windowInfo(await this.window())
    return { x: info.x + x, y: info.y + y }
  }

  /** The screen point at the centre of a page element (or offset into it). */
  async screenPointOf(selector, { dx = null, dy = null } = {}) {
    const r = await waitFor(() => this.rect(selector), { message: `element ${selector}` })
    return this.toScreen({ x: r.x + (dx ?? r.width / 2), y: r.y + (dy ?? r.height / 2) })
  }

  get running() {
    return this.child.running
  }

  exit() {
    return this.child.exit
  }

  /**
   * kill -9 of the program's own process, as a user's `kill -9 PID`; its
   * WebKit processes are left to notice and end by themselves (killed after
   * `grace` ms if they do not).
   */
  async killProcess({ grace = 5000 } = {}) {
    process.kill(this.pid, 'SIGKILL')
    await this.child.exit
    await this.child.stop({ grace })
    await this.detach()
  }

  /** Kills the program and everything it started, at once. */
  async kill() {
    this.child.signal('SIGKILL')
    await this.child.exit
    await this.detach()
  }

  async detach() {
    const driver = this.driver
    this.driver = null
    if (driver) await Promise.race([driver.quit().catch(() => {}), new Promise((r) => setTimeout(r, 3000).unref())])
    await this.webDriver?.stop()
    this.webDriver = null
  }

  async close() {
    try {
      await this.detach()
    } finally {
      await this.child.stop()
      if (this.ownsProfile) this.profile.remove()
    }
  }
}
