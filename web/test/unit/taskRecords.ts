// Tasks and task-service records that the suites build from; free of the
// page's modules, since some suites load those afresh for each test.
import type { Task } from '../../src/model'

/** A task of the board: "write report" at (10, 20), open, with `overrides`. */
export function makeTask(overrides: Partial<Task> = {}): Task {
  return {
    id: 't1',
    content: 'write report',
    completed: false,
    createdAt: 1_700_000_000_000,
    x: 10,
    y: 20,
    ...overrides,
  }
}

/** A task as the task service lists it (snake-case timestamp, null priority). */
export function serviceRecord(id: string, overrides: Record<string, unknown> = {}) {
  return {
    id,
    content: `task ${id}`,
    completed: false,
    x: 40,
    y: 50,
    priority: null,
    created_at: '2026-12-10T08:00:00.000Z',
    ...overrides,
  }
}
