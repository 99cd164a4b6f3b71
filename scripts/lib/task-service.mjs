// Starts the task-service stand-in on loopback for `make run` and `make
// run-web`, with its database in the user's data folder. The stand-in ends
// with this process.
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync } from 'node:fs'
import { homedir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createInterface } from 'node:readline'

const top = join(dirname(fileURLToPath(import.meta.url)), '../..')
const binary = join(top, 'build/services/task-service/task-service')

/**
 * Resolves with the stand-in's base URL ("http://127.0.0.1:PORT/api"), or
 * null when it is not built. `settings` are the runtime settings: the
 * knowledge chat goes to the same chat-completions service as the page's AI
 * functions, and the key travels in the environment, never in the arguments.
 */
export function startTaskService(settings) {
  if (!existsSync(binary)) {
    console.error('task-service not built; running without an account service')
    return Promise.resolve(null)
  }
  const dataHome = process.env.XDG_DATA_HOME || join(homedir(), '.local/share')
  mkdirSync(join(dataHome, 'vorla'), { recursive: true })
  const db = join(dataHome, 'vorla', 'task-service.db')
  const chatArgs = settings.chatCompletionsUrl ? ['--chat-url', settings.chatCompletionsUrl] : []
  const child = spawn(binary, ['--host', '127.0.0.1', '--port', '0', '--db', db, ...chatArgs], {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, TASK_SERVICE_CHAT_API_KEY: settings.apiKey ?? '' },
  })
  process.on('exit', () => {
    if (child.exitCode === null) child.kill()
  })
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
