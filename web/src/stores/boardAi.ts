// The board's AI actions: they ask the chat-completions client about the tasks
// on the board and write its answers through the task store, like any other
// edit. A card's own work (analysis, breakdown) is kept here per task id, so
// the card only shows it.

import { reactive, watch } from 'vue'
import {
  analyzeTask,
  badFormatMessage,
  breakDownTask,
  generateStrategy,
  prioritizeTasks,
} from '../client/chatCompletions'
import type { Task } from '../model'
import { failureMessage } from '../utils/errors'
import { hasAnalysis, hasSteps } from '../utils/taskValues'
import { boardScope, state, updateTask } from './taskStore'

/** Gap between two priority updates of one sort, so the badges land one by one. */
export const priorityStepMs = 150

export const noOpenTasksMessage = '没有待处理的任务'
export const noSuchTaskMessage = '任务不存在'

function openTasks(): Task[] {
  const open = state.tasks.filter((task) => !task.completed)
  if (!open.length) throw new Error(noOpenTasksMessage)
  return open
}

/**
 * Gives every open task a priority. Completes once the updates are scheduled:
 * they land priorityStepMs apart afterwards, each addressed by the id the task
 * had when the sort started. A reply that stops being readable fails the sort
 * after the updates before that point have been scheduled.
 */
export async function prioritizeBoard(): Promise<void> {
  // The updates belong to the board the sort was asked on: once its session
  // has ended they are dropped, late reply and pending timers alike.
  const scope = boardScope()
  const { updates, malformed } = await prioritizeTasks(openTasks())
  updates.forEach((update, position) => {
    if (!update) return
    setTimeout(() => void updateTask(update.id, { priority: update.priority }, scope), position * priorityStepMs)
  })
  if (malformed) throw new Error(badFormatMessage)
}

/** An execution strategy for the open tasks; the board keeps it in memory only. */
export async function boardStrategy(): Promise<string> {
  return generateStrategy(openTasks())
}

/** What a card shows of its AI work: busy flags and the last failure. */
export interface CardWork {
  analyzing: boolean
  breakingDown: boolean
  error: string
}

const idle: Readonly<CardWork> = Object.freeze({ analyzing: false, breakingDown: false, error: '' })
const cards = reactive(new Map<string, CardWork>())

// Ids are no account's own (after registration the local list holds the
// account's ids): a failure or a busy flag of the session that ended would
// show on the next board's card of the same id. Every change of session
// (log-in, log-out, registration, the start-up check) puts a new authState.
watch(
  () => state.authState,
  () => cards.clear(),
  { flush: 'sync' },
)

export function cardWork(id: string): Readonly<CardWork> {
  return cards.get(id) ?? idle
}

/**
 * Runs one kind of a card's work, at most one at a time per task; a task that
 * already holds the result is left alone. Starting clears the card's failure.
 */
async function runCardWork(
  id: string,
  busy: 'analyzing' | 'breakingDown',
  fallback: string,
  done: (task: Task) => boolean,
  work: (task: Task) => Promise<Partial<Task>>,
): Promise<void> {
  const task = state.tasks.find((candidate) => candidate.id === id)
  if ((task && done(task)) || cardWork(id)[busy]) return
  if (!cards.has(id)) cards.set(id, { ...idle })
  const entry = cards.get(id)!
  // The answer is written to the board it was asked on, or nowhere.
  const scope = boardScope()
  entry[busy] = true
  entry.error = ''
  try {
    if (!task) throw new Error(noSuchTaskMessage)
    void updateTask(id, await work(task), scope)
  } catch (error) {
    entry.error = failureMessage(error, fallback)
  } finally {
    entry[busy] = false
    // After a change of session the entry is no card's any more: the same id
    // may have started work of its own since.
    if (cards.get(id) === entry && !entry.analyzing && !entry.breakingDown && !entry.error) cards.delete(id)
  }
}

export function analyzeCard(id: string): Promise<void> {
  return runCardWork(id, 'analyzing', '分析失败', hasAnalysis, async (task) => ({ analysis: await analyzeTask(task) }))
}

export function breakDownCard(id: string): Promise<void> {
  return runCardWork(id, 'breakingDown', '拆解失败', hasSteps, async (task) => ({ steps: await breakDownTask(task) }))
}

export function clearAnalysis(id: string): Promise<void> {
  return updateTask(id, { analysis: undefined })
}

export function clearSteps(id: string): Promise<void> {
  return updateTask(id, { steps: undefined })
}
