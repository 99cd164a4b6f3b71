// `make run`: the desktop program, with the task-service stand-in started on
// loopback beside it unless a task-service URL is configured. The stand-in
// ends when the program ends; the program's exit code is this script's.
import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import { constants } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { readRuntimeSettings } from './lib/web-server.mjs'
import { startUserTaskService } from './lib/task-service.mjs'

const top = join(dirname(fileURLToPath(import.meta.url)), '..')
const program = join(top, 'build/shell/vorla')
const settings = readRuntimeSettings()

if (!existsSync(program)) {
  console.error(`${program} is not built; run \`make build\``)
  process.exit(1)
}

const env = { ...process.env }
if (!settings.taskServiceBaseUrl) {
  const url = await startUserTaskService(settings)
  if (url) {
    env.VORLA_TASK_SERVICE_URL = url
    console.log(`task service: ${url}`)
  }
}

// The program gets a process group of its own, out of the terminal's reach:
// Ctrl+C there reaches this script, which hands it on once, and the program
// ends as on a window close (its page writes what it holds, then code 0);
// its web view's processes never get it. The stand-in ends after it.
const desktop = spawn(program, process.argv.slice(2), { stdio: 'inherit', env, detached: true })
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => desktop.kill(signal))
}
desktop.on('exit', (code, signal) => {
  process.exit(code ?? 128 + (constants.signals[signal] ?? 1))
})
