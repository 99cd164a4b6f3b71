// The task-service stand-in on loopback: the one way every script and suite
// starts it. It picks its own free port and reports it on its first output
// line ("listening on http://127.0.0.1:PORT"); a stand-in still running when
// this process ends is killed with it.
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { homedir, tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createInterface } from 'node:readline'
import { limit } from './limits.mjs'

const top = join(dirname(fileURLToPath(import.meta.url)), '../..')

export const taskServiceBinary = process.env.TASK_SERVICE_BIN ?? join(top, 'build/services/task-service/task-service')

const live = new Set()
process.on('exit', () => {
  for (const child of live) child.kill('SIGTERM')
})

/**
 * Starts the stand-in on a free loopback port. `db` is its database file; a
 * throw-away one (removed by stop()) when none is given. `args` and `env` are
 * added to its command line and environment (secrets go in the environment,
 * never in the arguments). With `inheritStderr` its log goes to this
 * process's standard error instead of `log`; with `ownGroup` it runs in a
 * process group of its own, which a Ctrl+C in this process's terminal does
 * not reach (it still ends with this process).
 *
 * Resolves with { origin, baseUrl, child, log, request(path, options), stop() };
 * rejects when it ends or stays silent for limit(`timeout`) ms before it listens.
 */
export async function startTaskService({
  db,
  args = [],
  env = {},
  inheritStderr = false,
  ownGroup = false,
  timeout = 10_000,
} = {}) {
  if (!existsSync(taskServiceBinary)) throw new Error(`no task-service at ${taskServiceBinary}; run make build`)
  const ownDir = db ? null : mkdtempSync(join(tmpdir(), 'vorla-task-service-'))
  const dbPath = db ?? join(ownDir, 'tasks.db')
  const child = spawn(taskServiceBinary, ['--host', '127.0.0.1', '--port', '0', '--db', dbPath, ...args], {
    stdio: ['ignore', 'pipe', inheritStderr ? 'inherit' : 'pipe'],
    env: { ...process.env, ...env },
    detached: ownGroup,
  })
  live.add(child)
  // A child that could not be started ends with 'error' and no 'exit'.
  const exited = new Promise((resolve) => {
    child.once('exit', resolve)
    child.once('error', () => resolve(null))
  })
  exited.then(() => live.delete(child))
  let log = ''
  child.stderr?.setEncoding('utf8').on('data', (chunk) => (log += chunk))

  const stop = async ({ grace = 5000 } = {}) => {
    if (live.has(child)) {
      child.kill('SIGTERM')
      const force = setTimeout(() => child.kill('SIGKILL'), grace)
      await exited
      clearTimeout(force)
    }
    if (ownDir) rmSync(ownDir, { recursive: true, force: true })
  }

  let origin
  let timer
  try {
    origin = await new Promise((resolve, reject) => {
      const ms = limit(timeout)
      timer = setTimeout(() => reject(new Error(`task-service not listening after ${ms} ms: ${log}`)), ms)
      child.once('error', reject)
      exited.then((code) => reject(new Error(`task-service exited with ${code} before listening: ${log}`)))
      const lines = createInterface({ input: child.stdout })
      lines.on('line', (line) => {
        const match = /^listening on (http:\/\/\S+)$/.exec(line)
        if (!match) return
        lines.close()
        // Drained from here on, so that a chatty service never blocks on a full pipe.
        child.stdout.resume()
        resolve(match[1])
      })
    })
  } catch (err) {
    await stop({ grace: 0 })
    throw err
  } finally {
    clearTimeout(timer)
  }

  const baseUrl = `${origin}/api`
  return {
    origin,
    baseUrl,
    child,
    /** What the stand-in wrote to its standard error so far. */
    get log() {
      return log
    },
    /** A call of the service's protocol from the test itself; resolves with { status, body }. */
    async request(path, { method = 'GET', body, token } = {}) {
      const headers = { 'Content-Type': 'application/json' }
      if (token) headers.Authorization = `Bearer ${token}`
      const response = await fetch(baseUrl + path, { method, headers, body: body && JSON.stringify(body) })
      return { status: response.status, body: await response.json() }
    },
    /** Terminates it (killed after `grace` ms) and removes a throw-away database. */
    stop,
  }
}

/**
 * The stand-in of `make run` and `make run-web`: its database in the user's
 * data folder, its knowledge chat sent to the same chat-completions service
 * as the page's AI functions. `settings` are the runtime settings. Resolves
 * with its base URL ("http://127.0.0.1:PORT/api"), or null when it is not built.
 */
export async function startUserTaskService(settings) {
  if (!existsSync(taskServiceBinary)) {
    console.error('task-service not built; running without an account service')
    return null
  }
  const dataHome = process.env.XDG_DATA_HOME || join(homedir(), '.local/share')
  mkdirSync(join(dataHome, 'vorla'), { recursive: true })
  const service = await startTaskService({
    db: join(dataHome, 'vorla', 'task-service.db'),
    args: settings.chatCompletionsUrl ? ['--chat-url', settings.chatCompletionsUrl] : [],
    env: { TASK_SERVICE_CHAT_API_KEY: settings.apiKey ?? '' },
    inheritStderr: true,
    // A Ctrl+C ends the program first, which may still talk to it on the way.
    ownGroup: true,
  })
  return service.baseUrl
}
