// Test bench for the real program: one Xvfb display (with openbox) per test,
// fresh data and configuration folders, and a bare WebDriver client over
// WebKitWebDriver's HTTP protocol.
import { spawn, execFile } from 'node:child_process'
import { mkdtempSync, rmSync, readFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'

export const binary = process.env.VORLA_BINARY
const run = promisify(execFile)
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export async function waitFor(what, probe, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs
  let last
  while (Date.now() < end) {
    try {
      const value = await probe()
      if (value) return value
    } catch (err) {
      last = err
    }
    await sleep(100)
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`)
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

/** A display with a window manager and its own home folders. */
export async function startDesktop() {
  const home = mkdtempSync(join(tmpdir(), 'vorla-smoke-'))
  const children = []
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  children.push(xvfb)
  const number = await new Promise((resolve, reject) => {
    let text = ''
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk
      if (text.includes('\n')) resolve(text.trim())
    })
    xvfb.once('exit', () => reject(new Error('Xvfb ended')))
  })
  const env = {
    ...process.env,
    DISPLAY: `:${number}`,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: home,
    NO_AT_BRIDGE: '1',
    MESA_SHADER_CACHE_DISABLE: 'true',
  }
  for (const key of ['VORLA_TASK_SERVICE_URL', 'VORLA_CHAT_COMPLETIONS_URL', 'VORLA_API_KEY']) delete env[key]
  children.push(spawn('openbox', [], { env, stdio: 'ignore' }))
  await waitFor('openbox', async () => {
    const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })
    return stdout.includes('window id')
  })

  const desktop = {
    env,
    home,
    /** Starts the program; resolves `exited` with { code, signal, stderr }. */
    launch(args = [], extraEnv = {}) {
      const child = spawn(binary, args, { env: { ...env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] })
      let stderr = ''
      child.stderr.on('data', (chunk) => (stderr += chunk))
      child.stdout.resume()
      child.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, stderr })))
      children.push(child)
      return child
    },
    async windowOf(pid) {
      return waitFor('the window "岚舟"', async () => {
        const { stdout } = await run('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid), '--name', '岚舟'], {
          env,
          timeout: 2000,
        }).catch(() => ({ stdout: '' }))
        return stdout.trim().split('\n').filter(Boolean)[0]
      })
    },
    xdotool(...args) {
      return run('xdotool', args, { env })
    },
    async stop() {
      for (const child of children.reverse()) {
        if (child.exitCode !== null || child.signalCode !== null) continue
        const gone = new Promise((resolve) => child.once('exit', resolve))
        child.kill('SIGKILL')
        await gone
      }
      // The web view's helper processes end with the display; give them a moment.
      await sleep(300)
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 })
      } catch {
        // A helper process still writing its cache; the folder is in tmp.
      }
    },
  }
  return desktop
}

/** A WebDriver session on the program, started by WebKitWebDriver. */
export async function startSession(desktop, extraEnv = {}) {
  const port = await freePort()
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...desktop.env, ...extraEnv },
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let stderr = ''  // the program's standard error comes through the driver's
  driver.stderr.on('data', (chunk) => (stderr += chunk))
  const base = `http://127.0.0.1:${port}`
  const call = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const answer = await response.json()
    if (!response.ok) throw new Error(`${answer.value?.error}: ${answer.value?.message}`)
    return answer.value
  }
  const created = await waitFor('WebKitWebDriver', () =>
    call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    }),
  )
  const id = created.sessionId
  return {
    capabilities: created.capabilities,
    stderr: () => stderr,
    async click(selector) {
      const found = await call('POST', `/session/${id}/element`, { using: 'css selector', value: selector })
      const element = Object.values(found)[0]
      return call('POST', `/session/${id}/element/${element}/click`, {})
    },
    url: () => call('GET', `/session/${id}/url`),
    execute: (script, ...args) => call('POST', `/session/${id}/execute/sync`, { script, args }),
    executeAsync: (script, ...args) => call('POST', `/session/${id}/execute/async`, { script, args }),
    /** Sends a command through the page's channel: { ok, value } or { ok: false, error }. */
    invoke: (cmd, args = {}) =>
      call('POST', `/session/${id}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          window.webkit.messageHandlers.vorla.postMessage({ cmd: arguments[0], args: arguments[1] })
            .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: error.message ?? String(error) }))`,
        args: [cmd, args],
      }),
    async end() {
      await call('DELETE', `/session/${id}`).catch(() => {})
      if (driver.exitCode === null) {
        const gone = new Promise((resolve) => driver.once('exit', resolve))
        driver.kill('SIGKILL')
        await gone
      }
    },
  }
}

export function readText(path) {
  return readFileSync(path, 'utf8')
}
