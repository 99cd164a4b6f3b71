// A loopback TCP relay in front of a server, for suites that make a service
// unreachable (stopped: the connection is refused), cut its connections or
// lose its answers.
import { createServer, connect } from 'node:net'

/**
 * A TCP relay to `target` that can be stopped and started again on its port;
 * while `dropAnswers` is set, a connection whose answer comes is cut instead.
 */
export async function startRelay(target) {
  const { hostname, port: targetPort } = new URL(target)
  const sockets = new Set()
  const relay = { dropAnswers: false }
  const server = createServer((socket) => {
    const upstream = connect(Number(targetPort), hostname)
    for (const end of [socket, upstream]) {
      sockets.add(end)
      end.on('close', () => sockets.delete(end))
      end.on('error', () => {})
    }
    socket.pipe(upstream)
    upstream.on('data', (chunk) => {
      if (!relay.dropAnswers) return socket.write(chunk)
      socket.destroy()
      upstream.destroy()
    })
    upstream.on('end', () => socket.end())
  })
  const listen = (port) => new Promise((resolve) => server.listen(port, '127.0.0.1', resolve))
  await listen(0)
  const port = server.address().port
  // Cuts every connection open now, so that the page's next call comes on a
  // new one.
  const dropConnections = () => {
    for (const socket of sockets) socket.destroy()
  }
  return Object.assign(relay, {
    baseUrl: `http://127.0.0.1:${port}/api`,
    dropConnections,
    async stop() {
      const closed = new Promise((resolve) => server.close(resolve))
      dropConnections()
      await closed
    },
    start: () => listen(port),
  })
}
