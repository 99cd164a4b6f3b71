// `make run-web`: the built page on loopback, with the task-service stand-in
// beside it unless a task-service URL is configured.
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { readRuntimeSettings, startWebServer } from './lib/web-server.mjs'
import { startUserTaskService } from './lib/task-service.mjs'

const top = join(dirname(fileURLToPath(import.meta.url)), '..')
const settings = readRuntimeSettings()

if (!settings.taskServiceBaseUrl) settings.taskServiceBaseUrl = (await startUserTaskService(settings)) ?? ''
const port = Number(process.env.VORLA_WEB_PORT ?? 1421)
const { url } = await startWebServer({ distDir: join(top, 'dist'), settings, port })
console.log(`board: open ${url}`)
if (settings.taskServiceBaseUrl) console.log(`task service: ${settings.taskServiceBaseUrl}`)
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0))
