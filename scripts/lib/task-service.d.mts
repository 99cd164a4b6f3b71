// Types of task-service.mjs for the page's TypeScript suites.
import type { ChildProcess } from 'node:child_process'

export declare const taskServiceBinary: string

export interface TaskService {
  origin: string
  baseUrl: string
  child: ChildProcess
  readonly log: string
  request(
    path: string,
    options?: { method?: string; body?: unknown; token?: string },
  ): Promise<{ status: number; body: unknown }>
  stop(options?: { grace?: number }): Promise<void>
}

export declare function startTaskService(options?: {
  db?: string
  args?: string[]
  env?: Record<string, string>
  inheritStderr?: boolean
  timeout?: number
}): Promise<TaskService>

export declare function startUserTaskService(settings: {
  chatCompletionsUrl?: string
  apiKey?: string
}): Promise<string | null>
