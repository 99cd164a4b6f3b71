// How long the local save takes with a full board: the serialisation and
// write of saveLocalData alone, and the whole autosave road (change, deep
// watcher, write) for one change per tick, as a drag makes them.

import { it, vi } from 'vitest'
import { nextTick } from 'vue'
import type { Task } from '../src/stores/taskStore'

const taskCount = Number(process.env.BENCH_TASKS ?? 1000)
const rounds = Number(process.env.BENCH_ROUNDS ?? 300)

// A board as the AI functions leave it: every third task broken into steps,
// analysed and given a priority, some raised.
function boardTask(i: number): Task {
  const t: Task = {
    id: (1_700_000_000_000 + i).toString(36) + Math.random().toString(36).slice(2),
    content: `任务 ${i}: 整理季度报告并发给团队审阅`,
    completed: i % 4 === 0,
    createdAt: 1_700_000_000_000 + i * 1000,
    x: ((i * 37) % 760) + 0.5,
    y: ((i * 53) % 540) + 0.25,
  }
  if (i % 5 === 0) t.zIndex = i + 2
  if (i % 3 === 0) {
    t.priority = (i % 5) + 1
    t.steps = ['收集各部门数据', '汇总并核对数字', '撰写摘要', '发送审阅']
    t.analysis = '这项任务依赖其他部门的数据，建议先发邮件催收，再集中半天时间完成汇总和撰写。'
  }
  return t
}

// Counts writes and keeps only the last text, so the run's heap stays that of
// the board and not of every document ever written.
class CountingStorage {
  private items = new Map<string, string>()
  writes = 0
  getItem(key: string) {
    return this.items.get(key) ?? null
  }
  setItem(key: string, value: string) {
    this.writes++
    this.items.set(key, value)
  }
  removeItem(key: string) {
    this.items.delete(key)
  }
}

function summary(samples: number[]) {
  const sorted = [...samples].sort((a, b) => a - b)
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]
  return { median: at(0.5), p95: at(0.95), min: sorted[0], max: sorted[sorted.length - 1] }
}

function line(label: string, samples: number[]) {
  const s = summary(samples)
  const ms = (v: number) => `${v.toFixed(3)} ms`
  return `${label.padEnd(44)} median ${ms(s.median)}  p95 ${ms(s.p95)}  min ${ms(s.min)}  max ${ms(s.max)}  (n=${samples.length})`
}

it(`local save with ${taskCount} tasks`, async () => {
  const storage = new CountingStorage()
  vi.stubGlobal('localStorage', storage)
  const store = await import('../src/stores/taskStore')
  store.state.tasks = Array.from({ length: taskCount }, (_, i) => boardTask(i))
  await nextTick()
  const doc = storage.getItem('vorla-data')!
  const out: string[] = []
  out.push(`document: ${taskCount} tasks, ${doc.length} characters, ${Buffer.byteLength(doc, 'utf8')} bytes UTF-8`)

  const warm = Math.min(50, rounds)
  // saveLocalData alone: serialise and store.
  const direct: number[] = []
  for (let r = 0; r < rounds + warm; r++) {
    const t0 = performance.now()
    store.saveLocalData()
    const t1 = performance.now()
    if (r >= warm) direct.push(t1 - t0)
  }
  out.push(line('saveLocalData', direct))

  // Serialisation alone, through the reactive proxies and on the raw objects:
  // the reason saveLocalData unwraps the state first.
  const viaProxy: number[] = []
  const viaRaw: number[] = []
  const { toRaw } = await import('vue')
  for (let r = 0; r < rounds + warm; r++) {
    let t0 = performance.now()
    JSON.stringify({ tasks: store.state.tasks, settings: store.state.settings })
    let t1 = performance.now()
    if (r >= warm) viaProxy.push(t1 - t0)
    t0 = performance.now()
    JSON.stringify({ tasks: toRaw(store.state.tasks), settings: toRaw(store.state.settings) })
    t1 = performance.now()
    if (r >= warm) viaRaw.push(t1 - t0)
  }
  out.push(line('JSON.stringify through the proxies', viaProxy))
  out.push(line('JSON.stringify of the raw state', viaRaw))

  // The autosave road: one drag step (a position change) per tick.
  const autosave: number[] = []
  const writesBefore = storage.writes
  for (let r = 0; r < rounds + warm; r++) {
    const target = store.state.tasks[r % taskCount]
    const t0 = performance.now()
    void store.updateTask(target.id, { x: target.x + 1, y: target.y + 1 })
    await nextTick()
    const t1 = performance.now()
    if (r >= warm) autosave.push(t1 - t0)
  }
  const writes = storage.writes - writesBefore
  out.push(line('autosave: one change, watcher and write', autosave))
  out.push(`autosave writes: ${writes} for ${rounds + warm} ticks with one change each`)

  // Ten changes in one tick still write once.
  const batched: number[] = []
  const batchWritesBefore = storage.writes
  for (let r = 0; r < rounds; r++) {
    const t0 = performance.now()
    for (let k = 0; k < 10; k++) {
      const target = store.state.tasks[(r * 10 + k) % taskCount]
      void store.updateTask(target.id, { completed: !target.completed })
    }
    await nextTick()
    batched.push(performance.now() - t0)
  }
  out.push(line('autosave: ten changes in one tick', batched))
  out.push(`batched writes: ${storage.writes - batchWritesBefore} for ${rounds} ticks`)

  // Start-up: reading the document back (which the autosave then writes again).
  const load: number[] = []
  for (let r = 0; r < Math.min(rounds, 100); r++) {
    const t0 = performance.now()
    store.loadLocalData()
    await nextTick()
    load.push(performance.now() - t0)
  }
  out.push(line('loadLocalData and its write-back', load))

  const heap = process.memoryUsage()
  out.push(`heap used after the run: ${(heap.heapUsed / 1024 / 1024).toFixed(1)} MiB`)
  process.stdout.write(`\n${out.join('\n')}\n\n`)
})
