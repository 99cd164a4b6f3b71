// Child processes of the desktop suites: every one is started in its own
// process group, so that stopping it also stops what it started (the
// program's WebKit processes), and every one is stopped when its owner closes,
// whatever the tests did in between.
import { execFile, spawn } from 'node:child_process'
import { setTimeout as sleep } from 'node:timers/promises'
import { limit } from '../../../scripts/lib/limits.mjs'

// Children still running when this process ends (a failed assertion, Ctrl+C,
// a time-out's SIGTERM) are killed with it, so no display or program
// outlives a run.
const live = new Set()
function killLive() {
  for (const pid of live) {
    try {
      process.kill(-pid, 'SIGKILL')
    } catch {
      // already gone
    }
  }
  live.clear()
}
process.on('exit', killLive)
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    killLive()
    process.exit(128 + { SIGHUP: 1, SIGINT: 2, SIGTERM: 15 }[signal])
  })
}

/**
 * Polls `probe` until it gives a truthy value; rejects after `timeout` ms, an
 * idle machine's limit, stretched by limit() like every wait of the suites.
 */
export async function waitFor(probe, { timeout: idle = 10000, interval = 50, message = 'condition' } = {}) {
  const timeout = limit(idle)
  const deadline = Date.now() + timeout
  let lastError
  for (;;) {
    try {
      const value = await probe()
      if (value) return value
    } catch (err) {
      lastError = err
    }
    if (Date.now() > deadline) {
      const cause = lastError ? ` (last error: ${lastError.message})` : ''
      throw new Error(`timed out after ${timeout} ms waiting for ${message}${cause}`)
    }
    await sleep(interval)
  }
}

/** `promise`, or a rejection once limit(`idle`) ms have passed without it settling. */
export function withTimeout(promise, idle, what) {
  const ms = limit(idle)
  let timer
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms)
    timer.unref()
  })
  return Promise.race([promise, late]).finally(() => clearTimeout(timer))
}

/**
 * Runs a command to its end (killed after limit(`timeout`) ms); resolves with
 * { code, stdout, stderr }, never rejects on a non-zero exit.
 */
export function run(command, args, { env, input, timeout = 15000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(
      command,
      args,
      { env, timeout: limit(timeout), maxBuffer: 64 << 20 },
      (err, stdout, stderr) => {
        if (err && typeof err.code !== 'number' && !err.killed && err.signal == null) {
          reject(err)
          return
        }
        resolve({ code: err ? (typeof err.code === 'number' ? err.code : null) : 0, stdout, stderr })
      },
    )
    if (input !== undefined) child.stdin.end(input)
  })
}

/** Like `run`, but rejects unless the command exits 0; resolves with its stdout. */
export async function check(command, args, options) {
  const result = await run(command, args, options)
  if (result.code !== 0) {
    throw new Error(`${command} ${args.join(' ')} exited ${result.code}: ${result.stderr.trim()}`)
  }
  return result.stdout
}

/** A started child with its output gathered and its end awaited. */
export class Child {
  constructor(command, args, { env, stdio = ['ignore', 'pipe', 'pipe'] } = {}) {
    this.command = command
    this.process = spawn(command, args, { env, stdio, detached: true })
    this.pid = this.process.pid
    this.stdout = ''
    this.stderr = ''
    this.process.stdout?.setEncoding('utf8').on('data', (chunk) => (this.stdout += chunk))
    this.process.stderr?.setEncoding('utf8').on('data', (chunk) => (this.stderr += chunk))
    this.exit = new Promise((resolve) => {
      this.process.once('error', (err) => resolve({ code: null, signal: null, error: err }))
      this.process.once('exit', (code, signal) => resolve({ code, signal }))
    })
    this.exited = null
    live.add(this.pid)
    this.exit.then((result) => {
      this.exited = result
      live.delete(this.pid)
    })
  }

  get running() {
    return this.exited === null
  }

  /** Resolves with the first stdout line that matches `pattern` (its match). */
  waitForLine(pattern, { timeout = 10000 } = {}) {
    return waitFor(
      () => {
        const match = pattern.exec(this.stdout)
        if (match) return match
        if (!this.running) throw new Error(`${this.command} ended: ${JSON.stringify(this.exited)} ${this.stderr}`)
        return null
      },
      { timeout, interval: 20, message: `${this.command} to print ${pattern}` },
    )
  }

  /** Signals the whole process group. */
  signal(name) {
    if (!this.running) return
    try {
      process.kill(-this.pid, name)
    } catch {
      // already gone
    }
  }

  /** True while any process of the group (the child or what it started) lives. */
  groupAlive() {
    try {
      process.kill(-this.pid, 0)
      return true
    } catch {
      return false
    }
  }

  /**
   * Terminates the group, and kills it when it has not ended within `grace`
   * ms. Also waits for what the child started (the program's WebKit
   * processes) when the child itself has ended already.
   */
  async stop({ grace = 3000 } = {}) {
    if (this.running) {
      this.signal('SIGTERM')
      const ended = await Promise.race([this.exit, sleep(grace, null, { ref: false })])
      if (!ended) {
        this.signal('SIGKILL')
        await this.exit
      }
    }
    // The group id cannot be taken by anyone else while a member lives.
    const deadline = Date.now() + grace
    while (this.groupAlive() && Date.now() < deadline) await sleep(50)
    if (this.groupAlive()) process.kill(-this.pid, 'SIGKILL')
    return this.exited
  }
}

/** Owns a set of children and stops them, last started first. */
export class ProcessGroup {
  constructor() {
    this.children = []
  }

  start(command, args, options) {
    const child = new Child(command, args, options)
    this.children.push(child)
    return child
  }

  async stopAll() {
    const children = this.children.reverse()
    this.children = []
    for (const child of children) {
      try {
        await child.stop()
      } catch (err) {
        console.error(`could not stop ${child.command}: ${err.message}`)
      }
    }
  }
}
