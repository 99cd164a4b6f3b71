// One active client beside connections that hold the server without ever
// finishing a request: idle ones, heads trickled a byte at a time, bodies
// stopped halfway. Prints what the active client saw; asserts nothing.
// Loopback only; the counts and the time are bounded by the caller.
//
//   node scripts/bench/task-service-held.mjs BASE_URL TOKEN_ENV DAY SECONDS COUNT...
//
// With --past-limit, more connections than the service holds, of one kind
// each run (slow heads, idle kept-alive ones), each opened again as soon as
// the service closes it, beside a user of the board who every 2 s logs in,
// logs in with its device token, creates a task and asks /auth/me, each on
// a connection of its own: prints the share of the user's calls answered.
//
//   node scripts/bench/task-service-held.mjs --past-limit BASE_URL SECONDS KIND:COUNT...
import net from 'node:net'
import http from 'node:http'

const pastLimit = process.argv[2] === '--past-limit'
const args = process.argv.slice(pastLimit ? 3 : 2)
const [base] = args
const url = new URL(base)
if (url.hostname !== '127.0.0.1' && url.hostname !== '::1') throw new Error('loopback only')
const port = Number(url.port)
if (pastLimit) {
  await pastTheLimit(args.slice(1))
  process.exit(0)
}
const [, tokenVariable, day, seconds, ...counts] = args
const token = process.env[tokenVariable]

function openHeld(kind, index) {
  const socket = net.connect({ host: url.hostname, port })
  socket.on('error', () => {})
  let timer = null
  socket.on('connect', () => {
    if (kind === 'slow head') {
      const head = `GET /api/tasks/date/${day} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ${'x'.repeat(200)}`
      let at = 0
      // One byte every 200 ms: the head is never done within a run.
      timer = setInterval(() => {
        if (at < head.length) socket.write(head[at++])
      }, 200)
    } else if (kind === 'half body') {
      socket.write(
        `PUT /api/tasks/bench1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
          `Content-Length: 1000\r\nAuthorization: Bearer ${token}\r\n\r\n{"x":${index},`,
      )
    }
  })
  let closedAt = null
  socket.on('close', () => {
    closedAt = Date.now()
  })
  return {
    socket,
    stop: () => {
      clearInterval(timer)
      socket.destroy()
    },
    closed: () => closedAt !== null,
  }
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]
}

async function activeRun(durationMs) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 })
  const latencies = []
  let failures = 0
  const end = Date.now() + durationMs
  while (Date.now() < end) {
    const started = process.hrtime.bigint()
    const status = await new Promise((resolve) => {
      const req = http.get(
        {
          host: url.hostname,
          port,
          agent,
          path: `/api/tasks/date/${day}`,
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
          timeout: 5000,
        },
        (res) => {
          res.resume()
          res.on('end', () => resolve(res.statusCode))
        },
      )
      req.on('timeout', () => req.destroy(new Error('timeout')))
      req.on('error', () => resolve(0))
    })
    const ms = Number(process.hrtime.bigint() - started) / 1e6
    if (status === 200) latencies.push(ms)
    else failures++
  }
  agent.destroy()
  latencies.sort((a, b) => a - b)
  return { latencies, failures }
}

const kinds = ['idle', 'slow head', 'half body']
for (const count of counts.map(Number)) {
  const held = []
  for (let i = 0; i < count; i++) held.push(openHeld(kinds[i % kinds.length], i))
  await new Promise((r) => setTimeout(r, 300))
  const { latencies, failures } = await activeRun(Number(seconds) * 1000)
  const stillOpen = held.filter((h) => !h.closed()).length
  for (const h of held) h.stop()
  const f = (x) => x.toFixed(2)
  console.log(`${count} held connections (idle, slow heads, half bodies) beside one active client, ${seconds} s`)
  console.log(
    `  active     ${latencies.length} answered, ${failures} failed or timed out (5 s),` +
      ` ${(latencies.length / Number(seconds)).toFixed(0)} requests/s`,
  )
  console.log(
    `  latency    p50 ${f(percentile(latencies, 50))} ms, p99 ${f(percentile(latencies, 99))} ms,` +
      ` max ${f(latencies.at(-1) ?? NaN)} ms`,
  )
  console.log(`  held       ${stillOpen} of ${count} still open at the end`)
  await new Promise((r) => setTimeout(r, 300))
}

// One call on a connection of its own; the status (0: no answer) and the
// time it took.
function call(method, path, { body, headers = {} } = {}) {
  const started = process.hrtime.bigint()
  return new Promise((resolve) => {
    const done = (status) => resolve({ status, ms: Number(process.hrtime.bigint() - started) / 1e6 })
    const req = http.request(
      {
        host: url.hostname,
        port,
        method,
        path: `/api${path}`,
        agent: false,
        headers: { 'Content-Type': 'application/json', ...headers },
        timeout: 15000,
      },
      (res) => {
        let text = ''
        res.setEncoding('utf8')
        res.on('data', (d) => (text += d))
        res.on('end', () => {
          let json = null
          try {
            json = JSON.parse(text)
          } catch {}
          resolve({ status: res.statusCode, json, ms: Number(process.hrtime.bigint() - started) / 1e6 })
        })
      },
    )
    req.on('timeout', () => req.destroy(new Error('timeout')))
    req.on('error', () => done(0))
    req.end(body === undefined ? undefined : JSON.stringify(body))
  })
}

// `count` connections of one kind, each opened again when the service
// closes it, until stopped.
function holdPlaces(kind, count) {
  let stopped = false
  const sockets = new Set()
  let closes = 0
  const open = () => {
    if (stopped) return
    const socket = net.connect({ host: url.hostname, port })
    sockets.add(socket)
    let timer = null
    socket.on('error', () => {})
    socket.on('data', () => {})
    socket.on('connect', () => {
      if (kind === 'slow-heads') {
        socket.write('GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ')
        // One byte every 200 ms: the head is never done.
        timer = setInterval(() => socket.write('x'), 200)
      } else {
        socket.write('GET /api/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
      }
    })
    socket.on('close', () => {
      clearInterval(timer)
      sockets.delete(socket)
      closes++
      // A moment between, so that a refused one does not spin.
      if (!stopped) setTimeout(open, 20)
    })
  }
  for (let i = 0; i < count; i++) open()
  return {
    closes: () => closes,
    stop: () => {
      stopped = true
      for (const socket of sockets) socket.destroy()
    },
  }
}

async function pastTheLimit([seconds, ...runs]) {
  const name = `past-limit-${process.pid}-${Date.now().toString(36)}`
  const account = { username: name, password: 'bench-password' }
  const registered = await call('POST', '/auth/register', { body: account })
  if (registered.status !== 201) throw new Error(`registration: ${registered.status}`)
  const token = registered.json.token
  let device = registered.json.deviceToken
  for (const run of runs) {
    const [kind, countText] = run.split(':')
    const count = Number(countText)
    const holders = holdPlaces(kind, count)
    // Every place taken before the user comes.
    await new Promise((r) => setTimeout(r, 2000))
    const waits = []
    const byCall = { 'log-in': [0, 0], 'device log-in': [0, 0], create: [0, 0], '/auth/me': [0, 0] }
    const end = Date.now() + Number(seconds) * 1000
    let round = 0
    while (Date.now() < end) {
      const next = Date.now() + 2000
      const results = [['log-in', await call('POST', '/auth/login', { body: account }), 200]]
      const byDevice = await call('POST', '/auth/login', { body: account, headers: { 'Vorla-Device': device } })
      if (byDevice.status === 200) device = byDevice.json.deviceToken
      results.push(['device log-in', byDevice, 200])
      const id = `p${process.pid}r${round++}${kind === 'idle' ? 'i' : 's'}`
      results.push([
        'create',
        await call('POST', '/tasks', {
          body: { id, content: '压测', x: 1, y: 1 },
          headers: { Authorization: `Bearer ${token}` },
        }),
        201,
      ])
      results.push(['/auth/me', await call('GET', '/auth/me', { headers: { Authorization: `Bearer ${token}` } }), 200])
      for (const [what, result, expected] of results) {
        byCall[what][1]++
        if (result.status === expected) byCall[what][0]++
        waits.push(result.ms)
      }
      await new Promise((r) => setTimeout(r, Math.max(0, next - Date.now())))
    }
    holders.stop()
    const answered = Object.values(byCall).reduce((n, [a]) => n + a, 0)
    const total = Object.values(byCall).reduce((n, [, t]) => n + t, 0)
    waits.sort((a, b) => a - b)
    const label = kind === 'slow-heads' ? 'slow heads (a byte every 200 ms)' : 'idle kept-alive connections'
    console.log(`${count} ${label}, each opened again when closed, beside a user calling every 2 s, ${seconds} s`)
    console.log(
      `  user       ${answered} of ${total} calls answered (${((100 * answered) / total).toFixed(0)} %): ` +
        Object.entries(byCall)
          .map(([what, [a, t]]) => `${what} ${a}/${t}`)
          .join(', '),
    )
    console.log(
      `  waits      p50 ${percentile(waits, 50).toFixed(0)} ms, max ${(waits.at(-1) ?? NaN).toFixed(0)} ms;` +
        ` ${holders.closes()} holding connections closed by the service`,
    )
    await new Promise((r) => setTimeout(r, 1500))
  }
}
