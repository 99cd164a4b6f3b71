// `make run` in web-page mode: the task-service stand-in on loopback (unless a
// task-service URL is configured) and the built page beside it.
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync } from 'node:fs'
import { homedir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createInterface } from 'node:readline'
import { readRuntimeSettings, startWebServer } from './lib/web-server.mjs'

const top = join(dirname(fileURLToPath(import.meta.url)), '..')
const settings = readRuntimeSettings()

async function startTaskService() {
  const binary = join(top, 'build/services/task-service/task-service')
  if (!existsSync(binary)) {
    console.error('task-service not built; running without an account service')
    return
  }
  const dataHome = process.env.XDG_DATA_HOME || join(homedir(), '.local/share')
  mkdirSync(join(dataHome, 'vorla'), { recursive: true })
  const db = join(dataHome, 'vorla', 'task-service.db')
  const child = spawn(binary, ['--host', '127.0.0.1', '--port', '0', '--db', db], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  process.on('exit', () => child.kill())
  const lines = createInterface({ input: child.stdout })
  for await (const line of lines) {
    const match = /^listening on (http:\/\/\S+)$/.exec(line)
    if (match) {
      settings.taskServiceBaseUrl = `${match[1]}/api`
      return
    }
  }
  throw new Error('task-service ended before it was ready')
}

if (!settings.taskServiceBaseUrl) await startTaskService()
const port = Number(process.env.VORLA_WEB_PORT ?? 1421)
const { url } = await startWebServer({ distDir: join(top, 'dist'), settings, port })
console.log(`board: open ${url}`)
if (settings.taskServiceBaseUrl) console.log(`task service: ${settings.taskServiceBaseUrl}`)
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0))
