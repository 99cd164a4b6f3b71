// Benchmarks of the desktop program; they measure and print, and assert
// nothing.
//   1. Start-up to an interactive board (the page's key handler attached,
//      seen as the `boardReady` mark on the document element): the program
//      beside `chromium --app` on the same built page served on loopback,
//      each from a fresh profile, both on the same display, both observed the
//      same way: polling the mark through their automation channel
//      (WebKit's inspector through WebKitWebDriver, Chromium's DevTools).
//      Beside them, the program started without automation, timed to the
//      first Escape that hides its window.
//   2. Memory of all the program's processes with 100 cards on the board:
//      RSS and PSS from /proc/PID/smaps_rollup, Chromium beside it.
//   3. Ctrl+0 to the hidden window mapped again (XTest key press to
//      MapNotify), timed by a small X client.
//   4. A drag as seen on screen, on both paint paths, with 1, 100 and 1,000
//      cards: XTest pointer moves, each timed until the screen shows the card
//      at its new place (tests/desktop/lib/drag-on-screen.mjs).
// Usage: node tests/desktop/bench/desktop.mjs [--runs N] [--shows N]
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { performance } from 'node:perf_hooks'
import { setTimeout as sleep } from 'node:timers/promises'
import WebSocket from 'ws'
import { startDisplay } from '../lib/display.mjs'
import { Profile, freePort, missingProgram, paths, startProgram } from '../lib/program.mjs'
import { waitFor } from '../lib/processes.mjs'
import { cardCounts, dragOnScreen, moveLatency, printOnScreen, seedPile } from '../lib/drag-on-screen.mjs'
import { existsSync } from 'node:fs'
import { startWebServer } from '../../../scripts/lib/web-server.mjs'

const option = (name, fallback) => {
  const at = process.argv.indexOf(name)
  return at > 0 ? Number(process.argv[at + 1]) : fallback
}
const RUNS = option('--runs', 5)
const SHOWS = option('--shows', 15)
const CARDS = 100
const POLL_MS = 5
const chromiumPath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium'

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}
const fmt = (ms) => `${ms.toFixed(0)} ms`
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`

// --- processes and memory ---------------------------------------------------

/** pid and every descendant of it, read from /proc. */
function processTree(root) {
  const children = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (!children.has(ppid)) children.set(ppid, [])
      children.get(ppid).push(Number(entry))
    } catch {
      // ended meanwhile
    }
  }
  const all = []
  const walk = (pid) => {
    all.push(pid)
    for (const child of children.get(pid) ?? []) walk(child)
  }
  walk(root)
  return all
}

/** { total: { rss, pss }, byName: { name: { rss, pss, count } } } in KiB. */
function memoryOf(root) {
  const total = { rss: 0, pss: 0 }
  const byName = {}
  for (const pid of processTree(root)) {
    let rollup, name
    try {
      rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
      name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
    } catch {
      continue
    }
    const field = (label) => Number(new RegExp(`^${label}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0)
    const rss = field('Rss')
    const pss = field('Pss')
    total.rss += rss
    total.pss += pss
    byName[name] ??= { rss: 0, pss: 0, count: 0 }
    byName[name].rss += rss
    byName[name].pss += pss
    byName[name].count += 1
  }
  return { total, byName }
}

function printMemory(label, memory) {
  console.log(`  ${label}: total RSS ${mib(memory.total.rss)}, PSS ${mib(memory.total.pss)}`)
  for (const [name, m] of Object.entries(memory.byName).sort((a, b) => b[1].pss - a[1].pss)) {
    console.log(`    ${name}${m.count > 1 ? ` ×${m.count}` : ''}: RSS ${mib(m.rss)}, PSS ${mib(m.pss)}`)
  }
}

// --- the board's mark ------------------------------------------------------

const READY = 'document.documentElement.dataset.boardReady !== undefined'

function seedScript(count) {
  const tasks = Array.from({ length: count }, (_, i) => ({
    id: `bench${i.toString(36)}`,
    content: `任务 ${i + 1}: measure the board with many cards`,
    completed: i % 7 === 0,
    createdAt: Date.now() - i * 60000,
    x: 10 + (i % 10) * 70,
    y: 10 + Math.floor(i / 10) * 50,
    steps: [],
    analysis: '',
    zIndex: i + 1,
  }))
  return `localStorage.setItem('vorla-data', ${JSON.stringify(JSON.stringify({ tasks, settings: { opacity: 1, toolbarColor: '#FFFEF5' } }))})`
}

const cardCount = `document.querySelectorAll('.task-card').length`

// --- the program ------------------------------------------------------------

/** One start of the program from a fresh profile: ms from spawn to the mark seen. */
async function programStartup(display) {
  const profile = new Profile()
  const epoch = Date.now()
  const started = performance.now()
  const program = await startProgram(display, { profile })
  try {
    await program.connect({ timeout: 30000 })
    let polls = 0
    await waitFor(
      async () => {
        polls += 1
        return program.script(`return ${READY}`)
      },
      { timeout: 30000, interval: POLL_MS, message: 'the board mark' },
    )
    const ms = performance.now() - started
    const navigation = (await program.script('return performance.timeOrigin')) - epoch
    return { ms, navigation, firstPoll: polls === 1 }
  } finally {
    await program.close()
    profile.remove()
  }
}

/**
 * One start without automation, as a user's desktop starts it: from spawn to
 * the first Escape that hides the window (Escape pressed every few tens of
 * ms once the window is shown), so the figure includes up to one probe
 * interval (printed beside it).
 */
async function programStartupByEscape(display) {
  const profile = new Profile()
  const started = performance.now()
  const program = await startProgram(display, { profile, automation: false })
  try {
    const window = await program.window({ timeout: 30000 })
    await display.waitForState(window, (s) => s.viewable, 'the window to be shown', { timeout: 30000 })
    let probe = 0
    for (;;) {
      const before = performance.now()
      await display.key('Escape')
      const { mapState } = await display.windowInfo(window)
      probe = performance.now() - before
      if (mapState !== 'IsViewable') break
    }
    return { ms: performance.now() - started, probe }
  } finally {
    await program.close()
    profile.remove()
  }
}

// --- Chromium ----------------------------------------------------------------

/** A minimal DevTools client: evaluate expressions in one page target. */
async function devtoolsPage(port, url, timeout) {
  const target = await waitFor(
    async () => {
      const res = await fetch(`http://127.0.0.1:${port}/json/list`)
      const targets = await res.json()
      return targets.find((t) => t.type === 'page' && t.url.startsWith(url))
    },
    { timeout, interval: POLL_MS, message: 'the Chromium page target' },
  )
  const socket = new WebSocket(target.webSocketDebuggerUrl)
  await new Promise((resolve, reject) => {
    socket.once('open', resolve)
    socket.once('error', reject)
  })
  let nextId = 1
  const pending = new Map()
  socket.on('message', (data) => {
    const message = JSON.parse(data)
    pending.get(message.id)?.(message)
    pending.delete(message.id)
  })
  return {
    async evaluate(expression) {
      const id = nextId++
      const answer = new Promise((resolve) => pending.set(id, resolve))
      socket.send(
        JSON.stringify({
          id,
          method: 'Runtime.evaluate',
          params: { expression, returnByValue: true, awaitPromise: true },
        }),
      )
      const message = await answer
      if (message.error || message.result.exceptionDetails)
        throw new Error(JSON.stringify(message.error ?? message.result.exceptionDetails))
      return message.result.result.value
    },
    close: () => socket.close(),
  }
}

export async function startChromium(display, url) {
  const profile = mkdtempSync(join(tmpdir(), 'vorla-bench-chromium-'))
  const port = await freePort()
  const epoch = Date.now()
  const started = performance.now()
  const child = display.spawn(chromiumPath, [
    `--app=${url}`,
    `--user-data-dir=${profile}`,
    `--remote-debugging-port=${port}`,
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-sandbox',
    '--disable-gpu',
    '--window-size=800,600',
  ])
  return {
    epoch,
    started,
    child,
    page: () => devtoolsPage(port, url, 30000),
    async close() {
      await child.stop()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

export async function chromiumStartup(display, url) {
  const chromium = await startChromium(display, url)
  try {
    const page = await chromium.page()
    let polls = 0
    await waitFor(
      async () => {
        polls += 1
        return page.evaluate(READY)
      },
      { timeout: 30000, interval: POLL_MS, message: 'the board mark in Chromium' },
    )
    const ms = performance.now() - chromium.started
    const navigation = (await page.evaluate('performance.timeOrigin')) - chromium.epoch
    page.close()
    return { ms, navigation, firstPoll: polls === 1 }
  } finally {
    await chromium.close()
  }
}

// --- the benchmarks ---------------------------------------------------------

export async function benchStartup(display, url) {
  console.log(`start-up to an interactive board, ${RUNS} runs each, fresh profiles, alternating:`)
  // One unmeasured start of each warms the page cache for both alike.
  await programStartup(display)
  await chromiumStartup(display, url)
  const program = []
  const chromium = []
  const byEscape = []
  for (let i = 0; i < RUNS; ++i) {
    program.push(await programStartup(display))
    chromium.push(await chromiumStartup(display, url))
    byEscape.push(await programStartupByEscape(display))
  }
  const show = (runs) => runs.map((r) => `${r.ms.toFixed(0)}${r.firstPoll ? '*' : ''}`).join(', ')
  const p = median(program.map((r) => r.ms))
  const c = median(chromium.map((r) => r.ms))
  const navigation = (runs) => fmt(median(runs.map((r) => r.navigation)))
  console.log(
    `  vorla:           median ${fmt(p)}  (runs ${show(program)}; page navigation began at ${navigation(program)})`,
  )
  console.log(
    `  chromium --app:  median ${fmt(c)}  (runs ${show(chromium)}; page navigation began at ${navigation(chromium)})`,
  )
  console.log(`  ratio vorla / chromium: ${(p / c).toFixed(2)} (aim: 0.6 or less)`)
  if ([...program, ...chromium].some((r) => r.firstPoll)) {
    console.log('  * the mark was already set at the first poll: that run is an upper bound')
  }
  const e = median(byEscape.map((r) => r.ms))
  console.log(
    `  vorla without automation, to the first Escape that hides it: median ${fmt(e)}` +
      `  (runs ${show(byEscape)}; probe interval about ${fmt(median(byEscape.map((r) => r.probe)))})`,
  )
}

export async function benchMemory(display, url) {
  console.log(`memory with ${CARDS} cards on the board (after 3 s of rest):`)
  let ours = null
  const profile = new Profile()
  try {
    // Seed the local list through the page, then start again on it, as a user's next start.
    const seeding = await startProgram(display, { profile })
    await seeding.connect()
    await seeding.waitForBoard()
    await seeding.script(seedScript(CARDS))
    await seeding.send('close_window')
    await seeding.exit()
    await seeding.close()

    const program = await startProgram(display, { profile })
    try {
      await program.connect()
      await program.waitForBoard()
      await waitFor(async () => (await program.script(`return ${cardCount}`)) === CARDS, { message: `${CARDS} cards` })
      await sleep(3000)
      const paint = await program.script('return document.documentElement.dataset.paint')
      ours = memoryOf(program.pid)
      printMemory(`vorla (pid ${program.pid} and its WebKit processes, painting on the ${paint?.toUpperCase()})`, ours)
    } finally {
      await program.close()
    }
  } finally {
    profile.remove()
  }

  const chromium = await startChromium(display, url)
  try {
    const page = await chromium.page()
    await waitFor(() => page.evaluate(READY), { message: 'the board mark in Chromium' })
    await page.evaluate(seedScript(CARDS))
    await page.evaluate('location.reload()')
    page.close()
    const reloaded = await chromium.page()
    await waitFor(async () => (await reloaded.evaluate(cardCount)) === CARDS, { message: `${CARDS} cards in Chromium` })
    reloaded.close()
    await sleep(3000)
    const theirs = memoryOf(chromium.child.pid)
    printMemory(`chromium --app (pid ${chromium.child.pid} and its children), for comparison`, theirs)
    if (ours)
      console.log(`  PSS ratio vorla / chromium: ${(ours.total.pss / theirs.total.pss).toFixed(2)} (aim: 0.8 or less)`)
  } finally {
    await chromium.close()
  }
}

export async function benchShortcut(display) {
  console.log(`Ctrl+0 to the hidden window mapped, ${SHOWS} presses:`)
  const program = await startProgram(display)
  try {
    await program.connect()
    await program.waitForBoard()
    const window = await program.window()
    await display.waitForState(window, (s) => s.viewable, 'the window to be shown')
    const times = []
    for (let i = 0; i < SHOWS; ++i) {
      await program.invoke('hide_window')
      await display.waitForState(window, (s) => s.mapState === 'IsUnMapped', 'hide_window')
      await sleep(150)
      const out = await display.xCheck(paths.showLatency, [String(window), '5000'])
      times.push(Number(out.trim()))
      await display.waitForState(window, (s) => s.viewable, 'the window to be shown again')
    }
    const sorted = [...times].sort((a, b) => a - b)
    console.log(
      `  median ${sorted[sorted.length >> 1].toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`,
    )
  } finally {
    await program.close()
  }
}

/** On-screen time per move with `count` cards, the page painted by `paint`. */
async function programDragOnScreen(display, paint, count) {
  const profile = new Profile()
  const program = await startProgram(display, { profile, env: { VORLA_PAINT: paint } })
  try {
    await program.connect()
    await program.waitForBoard()
    await program.script(seedPile(count))
    await program.script('location.reload()')
    await program.waitForBoard({ timeout: 60000 })
    const window = await program.window()
    await display.waitForState(window, (s) => s.viewable, 'the window to be shown')
    return {
      count,
      ...(await dragOnScreen(display, (expression) => program.script(`return ${expression}`), window, count)),
    }
  } finally {
    await program.close()
    profile.remove()
  }
}

export async function benchDragOnScreen(display) {
  console.log('drag as seen on screen: XTest pointer, 40 moves of 4 px, the top card of a pile:')
  if (!existsSync(moveLatency)) {
    console.log(`  ${moveLatency} is not built; nothing measured`)
    return
  }
  for (const paint of ['cpu', 'gpu']) {
    const rows = []
    for (const count of cardCounts) rows.push(await programDragOnScreen(display, paint, count))
    printOnScreen(`vorla, painted on the ${paint.toUpperCase()}`, rows)
  }
}

/** Runs `measure(display, url)` on a display of its own, the built page served on loopback. */
export async function onDisplayWithPage(measure) {
  const server = await startWebServer({
    distDir: paths.dist,
    settings: { taskServiceBaseUrl: '', chatCompletionsUrl: '', apiKey: '' },
  })
  const display = await startDisplay()
  try {
    await measure(display, server.url)
  } finally {
    await display.close()
    await server.close()
  }
}

async function main() {
  const missing = missingProgram()
  if (missing) {
    console.log(`bench-desktop: ${missing}; nothing measured`)
    return
  }
  await onDisplayWithPage(async (display, url) => {
    await benchStartup(display, url)
    await benchMemory(display, url)
    await benchShortcut(display)
    await benchDragOnScreen(display)
  })
}

// Importable (for trying one part alone) without running everything.
if (import.meta.url === pathToFileURL(process.argv[1]).href) await main()
