// One active client beside connections that hold the server without ever
// finishing a request: idle ones, heads trickled a byte at a time, bodies
// stopped halfway. Prints what the active client saw; asserts nothing.
// Loopback only; the counts and the time are bounded by the caller.
//
//   node scripts/bench/task-service-held.mjs BASE_URL TOKEN_ENV DAY SECONDS COUNT...
import net from 'node:net'
import http from 'node:http'

const [base, tokenVariable, day, seconds, ...counts] = process.argv.slice(2)
const token = process.env[tokenVariable]
const url = new URL(base)
if (url.hostname !== '127.0.0.1' && url.hostname !== '::1') throw new Error('loopback only')
const port = Number(url.port)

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
