// A private X display for one group of tests: Xvfb on a display number the
// server picks itself (-displayfd), openbox so that minimize, maximize and
// focus mean something, xcompmgr where transparency matters, and helpers that
// look at and act on windows the way a user's desktop would (xdotool, xwininfo,
// xprop, xclip, import).
import { existsSync, mkdirSync, mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { limit } from '../../../scripts/lib/limits.mjs'
import { ProcessGroup, check, run, waitFor } from './processes.mjs'

const here = dirname(fileURLToPath(import.meta.url))
const openboxConfig = join(here, '..', 'openbox-rc.xml')

let shotsDir
/** Where screenshots go: one temporary folder per run, kept for looking at. */
export function screenshotDir() {
  if (!shotsDir) {
    shotsDir = process.env.VORLA_SHOTS_DIR ?? mkdtempSync(join(tmpdir(), 'vorla-desktop-shots-'))
    mkdirSync(shotsDir, { recursive: true })
  }
  return shotsDir
}

function readDisplayNumber(xvfb) {
  return new Promise((resolve, reject) => {
    let text = ''
    const pipe = xvfb.process.stdio[3]
    pipe.setEncoding('utf8')
    pipe.on('data', (chunk) => {
      text += chunk
      const line = /^(\d+)\n/.exec(text)
      if (line) resolve(Number(line[1]))
    })
    xvfb.exit.then((result) =>
      reject(new Error(`Xvfb ended before it was ready: ${JSON.stringify(result)} ${xvfb.stderr}`)),
    )
  })
}

/**
 * Starts a display. `windowManager` starts openbox, `compositor` xcompmgr.
 * Resolves with a Display; close() stops everything started on it.
 */
export async function startDisplay({ windowManager = true, compositor = false, size = '1280x800' } = {}) {
  const processes = new ProcessGroup()
  const xvfb = processes.start(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '-noreset', '+extension', 'Composite'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'], env: process.env },
  )
  let number
  try {
    number = await Promise.race([
      readDisplayNumber(xvfb),
      new Promise((_, reject) =>
        setTimeout(() => reject(new Error('Xvfb gave no display number')), limit(10000)).unref(),
      ),
    ])
  } catch (err) {
    await processes.stopAll()
    throw err
  }
  const display = new Display(`:${number}`, processes)
  try {
    await waitFor(async () => (await display.x('xdpyinfo', [])).code === 0, {
      message: `display ${display.name}`,
    })
    if (windowManager) await display.startWindowManager()
    if (compositor) await display.startCompositor()
  } catch (err) {
    await display.close()
    throw err
  }
  return display
}

export class Display {
  constructor(name, processes) {
    this.name = name
    this.processes = processes
    this.clipboardOwner = null
    // A UTF-8 locale whatever the machine's (a bare system has none set): in
    // the C locale GTK cannot convert the title and sets no WM_NAME, only
    // _NET_WM_NAME, and the window is not found by its name.
    const env = { ...process.env, DISPLAY: name, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', LC_ALL: 'C.UTF-8' }
    delete env.WAYLAND_DISPLAY
    delete env.XAUTHORITY
    this.env = env
  }

  /** Runs an X client on this display; resolves with { code, stdout, stderr }. */
  x(command, args, options = {}) {
    return run(command, args, { ...options, env: this.env })
  }

  /** Runs an X client and resolves with its stdout; rejects on failure. */
  xCheck(command, args, options = {}) {
    return check(command, args, { ...options, env: this.env })
  }

  /** Starts a long-running client on this display, stopped with the display. */
  spawn(command, args, { env = {}, stdio } = {}) {
    return this.processes.start(command, args, { env: { ...this.env, ...env }, stdio })
  }

  async startWindowManager() {
    this.windowManager = this.spawn('openbox', ['--sm-disable', '--config-file', openboxConfig])
    // openbox names its check window once it manages the screen.
    await waitFor(async () => /window id/.test((await this.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).stdout), {
      message: 'openbox to manage the screen',
    })
  }

  async startCompositor() {
    this.compositor = this.spawn('xcompmgr', [])
    // xcompmgr announces itself with a window named after it.
    await waitFor(async () => /"xcompmgr"/.test((await this.x('xwininfo', ['-root', '-tree'])).stdout), {
      message: 'xcompmgr to start',
    })
  }

  // --- windows ------------------------------------------------------------

  /** Window ids (decimal) matching an xdotool search, e.g. ['--pid', pid, '--name', '^岚舟$']. */
  async search(criteria) {
    const { stdout } = await this.x('xdotool', ['search', '--all', ...criteria.map(String)])
    return stdout.split('\n').filter(Boolean).map(Number)
  }

  /** Waits for a window matching the search and returns its id. */
  findWindow(criteria, { timeout = 15000 } = {}) {
    return waitFor(async () => (await this.search(criteria))[0], {
      timeout,
      message: `a window matching ${criteria.join(' ')}`,
    })
  }

  /** xwininfo's view: { x, y, width, height, mapState } with absolute coordinates. */
  async windowInfo(id) {
    const out = await this.xCheck('xwininfo', ['-id', String(id)])
    const field = (label) => {
      const match = new RegExp(`${label}:\\s+(\\S+)`).exec(out)
      if (!match) throw new Error(`xwininfo gave no ${label}: ${out}`)
      return match[1]
    }
    return {
      x: Number(field('Absolute upper-left X')),
      y: Number(field('Absolute upper-left Y')),
      width: Number(field('Width')),
      height: Number(field('Height')),
      mapState: field('Map State'),
    }
  }

  /** The atoms of _NET_WM_STATE, e.g. ['_NET_WM_STATE_MAXIMIZED_VERT', …]. */
  async netWmState(id) {
    const { stdout } = await this.x('xprop', ['-id', String(id), '_NET_WM_STATE'])
    const match = /=\s*(.*)$/m.exec(stdout)
    return match
      ? match[1]
          .split(',')
          .map((atom) => atom.trim())
          .filter(Boolean)
      : []
  }

  /** The ICCCM state: 'Normal', 'Iconic', 'Withdrawn' or null when unset. */
  async wmState(id) {
    const { stdout } = await this.x('xprop', ['-id', String(id), 'WM_STATE'])
    const match = /window state:\s*(\w+)/.exec(stdout)
    return match ? match[1] : null
  }

  /** Everything the window tests look at, in one call. */
  async windowState(id) {
    const [info, net, wm] = await Promise.all([this.windowInfo(id), this.netWmState(id), this.wmState(id)])
    return {
      ...info,
      viewable: info.mapState === 'IsViewable',
      minimized: wm === 'Iconic' || net.includes('_NET_WM_STATE_HIDDEN'),
      maximized: net.includes('_NET_WM_STATE_MAXIMIZED_VERT') && net.includes('_NET_WM_STATE_MAXIMIZED_HORZ'),
      wmState: wm,
      netWmState: net,
    }
  }

  /** Waits until the window's state satisfies `predicate`; returns that state. */
  async waitForState(id, predicate, what, { timeout = 10000 } = {}) {
    let last
    try {
      return await waitFor(
        async () => {
          last = await this.windowState(id)
          return predicate(last) ? last : null
        },
        { timeout, message: what },
      )
    } catch (err) {
      err.message += `; last state ${JSON.stringify(last)}`
      throw err
    }
  }

  /** Ids of the root's children that are viewable (frames, menus, popups). */
  async viewableTopLevels() {
    const tree = await this.xCheck('xwininfo', ['-root', '-children'])
    const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1])
    const viewable = []
    for (const id of ids) {
      const { stdout } = await this.x('xwininfo', ['-id', id])
      if (/Map State: IsViewable/.test(stdout)) viewable.push(Number(id))
    }
    return viewable.sort((a, b) => a - b)
  }

  /** The window with the input focus as the window manager reports it, or null. */
  async activeWindow() {
    const { code, stdout } = await this.x('xdotool', ['getactivewindow'])
    return code === 0 ? Number(stdout.trim()) : null
  }

  // --- input --------------------------------------------------------------

  /** Types key combinations through XTest, as a keyboard would. */
  key(...combos) {
    return this.xCheck('xdotool', ['key', ...combos])
  }

  /** Moves the pointer and clicks `button` (1 left, 3 right) `repeat` times. */
  click(x, y, { button = 1, repeat = 1 } = {}) {
    return this.xCheck('xdotool', [
      'mousemove',
      '--sync',
      String(Math.round(x)),
      String(Math.round(y)),
      'click',
      '--repeat',
      String(repeat),
      '--delay',
      '80',
      String(button),
    ])
  }

  /** A press at `from`, a pointer path in `steps` moves to `to`, a release. */
  async drag(from, to, { steps = 12, button = 1 } = {}) {
    const args = [
      'mousemove',
      '--sync',
      String(Math.round(from.x)),
      String(Math.round(from.y)),
      'mousedown',
      String(button),
      'sleep',
      '0.1',
    ]
    for (let i = 1; i <= steps; ++i) {
      const x = from.x + ((to.x - from.x) * i) / steps
      const y = from.y + ((to.y - from.y) * i) / steps
      args.push('mousemove', String(Math.round(x)), String(Math.round(y)), 'sleep', '0.03')
    }
    args.push('sleep', '0.1', 'mouseup', String(button))
    return this.xCheck('xdotool', args)
  }

  // --- clipboard ----------------------------------------------------------

  /**
   * Owns the CLIPBOARD selection with `text` until the next call or close(),
   * as a copy in another program would. xclip stays in the foreground (-quiet)
   * so the harness owns it and stops it.
   */
  async setClipboard(text) {
    await this.clipboardOwner?.stop()
    const owner = this.spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], {
      stdio: ['pipe', 'ignore', 'pipe'],
    })
    owner.process.stdin.end(text)
    this.clipboardOwner = owner
    await waitFor(async () => (await this.getClipboard()) === text, { message: 'the clipboard to hold the text' })
  }

  async getClipboard() {
    const { code, stdout } = await this.x('xclip', ['-o', '-selection', 'clipboard'], { timeout: 3000 })
    return code === 0 ? stdout : null
  }

  // --- pictures -----------------------------------------------------------

  /**
   * Saves a PNG of the screen, or of `area` ({ x, y, width, height }) of it,
   * as the screen shows it (compositing included). Returns the file's path.
   */
  async screenshot(name, area) {
    const file = join(screenshotDir(), `${name}.png`)
    const crop = area ? ['-crop', `${area.width}x${area.height}+${area.x}+${area.y}`, '+repage'] : []
    await this.xCheck('import', ['-window', 'root', ...crop, file], { timeout: 20000 })
    if (!existsSync(file)) throw new Error(`import wrote no ${file}`)
    return file
  }

  /**
   * Saves a PNG of what one window drew, read from the window itself (no
   * compositing, so transparency shows as the colours underneath it).
   */
  async windowShot(name, id) {
    const file = join(screenshotDir(), `${name}.png`)
    await this.xCheck('import', ['-window', String(id), file], { timeout: 20000 })
    return file
  }

  async close() {
    this.clipboardOwner = null
    await this.processes.stopAll()
  }
}
