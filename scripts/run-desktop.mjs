// `make run`: the desktop program, with the task-service stand-in started on
// loopback beside it unless a task-service URL is configured. The stand-in
// ends when the program ends; the program's exit code is this script's.
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync } from 'node:fs'
import { constants, homedir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createInterface } from 'node:readline'
import { readRuntimeSettings } from './lib/web-server.mjs'

const top = join(dirname(fileURLToPath(import.meta.url)), '..')
const program = join(top, 'build/src/vorla')
const settings = readRuntimeSettings()
let standIn = null

function startTaskService() {
  const binary = join(top, 'build/services/task-service/task-service')
  if (!existsSync(binary)) {
    console.error('task-service not built; running without an account service')
    return Promise.resolve(null)
  }
  const dataHome = process.env.XDG_DATA_HOME || join(homedir(), '.local/share')
  mkdirSync(join(dataHome, 'vorla'), { recursive: true })
  const db = join(dataHome, 'vorla', 'task-service.db')
  // The knowledge chat goes to the same chat-completions service as the page's
  // AI functions; the key travels in the environment, never in the arguments.
  const chatArgs = settings.chatCompletionsUrl ? ['--chat-url', settings.chatCompletionsUrl] : []
  const child = spawn(binary, ['--host', '127.0.0.1', '--port', '0', '--db', db, ...chatArgs], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, TASK_SERVICE_CHAT_API_KEY: settings.apiKey ?? '' },
  })
  standIn = child
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout })
    lines.on('line', (line) => {
      const match = /^listening on (http:\/\/\S+)$/.exec(line)
      if (match) resolve(`${match[1]}/api`)
    })
    child.once('exit', () => reject(new Error('task-service ended before it was ready')))
    child.once('error', reject)
  })
}

function stopStandIn() {
  if (standIn && standIn.exitCode === null) standIn.kill()
}
process.on('exit', stopStandIn)

if (!existsSync(program)) {
  console.error(`${program} is not built; run \`make build\``)
  process.exit(1)
}

const env = { ...process.env }
if (!settings.taskServiceBaseUrl) {
  const url = await startTaskService()
  if (url) {
    env.VORLA_TASK_SERVICE_URL = url
    console.log(`task service: ${url}`)
  }
}

const desktop = spawn(program, process.argv.slice(2), { stdio: 'inherit', env })
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => desktop.kill(signal))
}
desktop.on('exit', (code, signal) => {
  stopStandIn()
  process.exit(code ?? 128 + (constants.signals[signal] ?? 1))
})
