// Serves the built page and its runtime settings document on loopback. Used
// by `make run` (web-page mode) and by the browser end-to-end suites.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { existsSync, readFileSync } from 'node:fs'
import { homedir } from 'node:os'
import { dirname, extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
}

/**
 * The runtime settings: the user's settings file (XDG config folder,
 * vorla/settings.json), then the environment on top of it.
 */
export function readRuntimeSettings(env = process.env) {
  const configHome = env.XDG_CONFIG_HOME || join(homedir(), '.config')
  const file = join(configHome, 'vorla', 'settings.json')
  let stored = {}
  if (existsSync(file)) {
    try {
      stored = JSON.parse(readFileSync(file, 'utf8'))
    } catch (err) {
      console.error(`ignoring ${file}: ${err.message}`)
    }
  }
  const pick = (envName, key) => env[envName] ?? (typeof stored[key] === 'string' ? stored[key] : '')
  return {
    taskServiceBaseUrl: pick('VORLA_TASK_SERVICE_URL', 'taskServiceBaseUrl'),
    chatCompletionsUrl: pick('VORLA_CHAT_COMPLETIONS_URL', 'chatCompletionsUrl'),
    apiKey: pick('VORLA_API_KEY', 'apiKey'),
    updateManifestUrl: packagedUpdateManifestUrl(),
  }
}

/**
 * The packaged updater endpoint, as the desktop host serves it: the
 * configuration's address with the build's update host (the CMake cache of
 * build/, else the development default).
 */
export function packagedUpdateManifestUrl(top = join(dirname(fileURLToPath(import.meta.url)), '../..')) {
  const config = JSON.parse(readFileSync(join(top, 'package/app-config.json'), 'utf8'))
  let host = 'updates.dravik.invalid'
  try {
    const cache = readFileSync(join(top, 'build/CMakeCache.txt'), 'utf8')
    host = /^VORLA_UPDATE_HOST:STRING=(.+)$/m.exec(cache)?.[1] ?? host
  } catch {
    // Not configured yet: the development default.
  }
  return config.services.updater.endpoints[0].replace('${VORLA_UPDATE_HOST}', host)
}

/** Starts the server; resolves with { url, close }. Port 0 picks a free port. */
export function startWebServer({ distDir, settings, port = 0, host = '127.0.0.1' }) {
  const root = resolve(distDir)
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname)
    if (path === '/settings.json') {
      res.writeHead(200, { 'Content-Type': contentTypes['.json'], 'Cache-Control': 'no-store' })
      res.end(JSON.stringify(settings))
      return
    }
    const file = normalize(join(root, path === '/' ? 'index.html' : path))
    if (file !== root && !file.startsWith(root + sep)) {
      res.writeHead(404).end()
      return
    }
    try {
      const body = await readFile(file)
      res.writeHead(200, { 'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream' })
      res.end(body)
    } catch {
      const page = await readFile(join(root, 'index.html')).catch(() => null)
      if (page) {
        res.writeHead(200, { 'Content-Type': contentTypes['.html'] }).end(page)
      } else {
        res.writeHead(404).end()
      }
    }
  })
  return new Promise((resolveStart, reject) => {
    server.once('error', reject)
    server.listen(port, host, () => {
      const { port: actual } = server.address()
      resolveStart({
        url: `http://${host}:${actual}/`,
        close: () => new Promise((done) => server.close(done)),
      })
    })
  })
}
