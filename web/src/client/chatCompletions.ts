// The page's client of the chat-completions service, and the four questions
// the board asks it. Each sends a two-message conversation (fixed system
// prompt, user prompt made from the tasks it is given) straight from the page;
// no account or task-service token is involved. Answers come back as values:
// what the board does with them is the store's. Failures are errors whose
// message is the text the user is shown.

import { apiKey, chatCompletionsUrl } from '../runtimeSettings'
import type { Task } from '../model'
import { wellFormedPriority, wellFormedSteps } from '../utils/taskValues'

export interface ChatMessage {
  role: 'system' | 'user'
  content: string
}

export const chatModel = 'deepseek-chat'
/** Used when the runtime settings name no endpoint. */
export const defaultChatCompletionsUrl = 'https://api.deepseek.com/v1/chat/completions'
export const badFormatMessage = 'AI 返回格式错误，请重试'

export const prompts = {
  prioritize:
    '你是一个任务规划助手。请根据任务的重要性和紧急程度，为任务分配优先级（1-5，1最高）。只返回JSON数组格式，每个元素包含 index（原任务序号）和 priority（优先级）。',
  breakDown:
    '你是一个任务拆解助手。请将用户的任务拆解成3-5个具体的执行步骤。只返回JSON数组格式，每个元素是一个步骤字符串。',
  analyze:
    '你是一个任务分析助手。请对用户的任务进行简要分析，包括：1.任务难度评估 2.预计耗时 3.关键注意点 4.建议。回复要简洁，控制在100字以内。',
  strategy:
    '你是一个任务规划专家。请对用户的所有任务进行综合分析，给出整体执行策略建议，包括：1.任务间的关联性 2.建议的执行顺序 3.时间分配建议 4.注意事项。回复要结构清晰、简洁实用，控制在200字以内。',
}

/** Sends one conversation and gives the reply text ('' when the answer holds none). */
export async function callChatCompletion(messages: ChatMessage[]): Promise<string> {
  const key = apiKey()
  const response = await fetch(chatCompletionsUrl() || defaultChatCompletionsUrl, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` },
    body: JSON.stringify({ model: chatModel, messages, temperature: 0.7 }),
  })
  if (!response.ok) {
    let body = await response.text()
    // The refusal text is shown in the page; a service that quotes the key
    // back must not put it there. (Too short a value would only mangle the text.)
    if (key.length >= 8) body = body.split(key).join('***')
    throw new Error(`API 请求失败: ${response.status} ${body}`)
  }
  const data = await response.json()
  const content: unknown = data.choices[0]?.message?.content
  if (content === undefined || content === null) return ''
  return typeof content === 'string' ? content : JSON.stringify(content)
}

function numberedList(tasks: Task[], line: (task: Task) => string = (task) => task.content): string {
  return tasks.map((task, i) => `${i + 1}. ${line(task)}`).join('\n')
}

/**
 * Replies often wrap the JSON list in prose or a code fence: only the stretch
 * from the first "[" to the last "]" is parsed (the whole reply when there is none).
 */
export function extractJson(reply: string): unknown {
  const start = reply.indexOf('[')
  const end = reply.lastIndexOf(']')
  const stretch = start !== -1 && end > start ? reply.slice(start, end + 1) : reply
  try {
    return JSON.parse(stretch)
  } catch {
    throw new Error(badFormatMessage)
  }
}

function conversation(system: string, user: string): ChatMessage[] {
  return [
    { role: 'system', content: system },
    { role: 'user', content: user },
  ]
}

/** A priority for the task of this id (its id when the sort was asked for). */
export interface PriorityUpdate {
  id: string
  priority: number
}

export interface PriorityAnswer {
  /**
   * One place per element read, in the reply's order; null where the element
   * names none of the tasks asked about, which keeps its place all the same.
   */
  updates: (PriorityUpdate | null)[]
  /** Reading stopped at an element that cannot be read: the sort fails, after the updates before it. */
  malformed: boolean
}

/** Asks for a priority for each of `tasks`, numbered in their order. */
export async function prioritizeTasks(tasks: Task[]): Promise<PriorityAnswer> {
  const reply = await callChatCompletion(
    conversation(prompts.prioritize, `请为以下任务分配优先级：\n${numberedList(tasks)}`),
  )
  const parsed = extractJson(reply)
  const updates: (PriorityUpdate | null)[] = []
  // A bare number, text or null cannot be read as priorities; a JSON object
  // instead of a list assigns nothing and is not a failure.
  if (parsed === null || typeof parsed !== 'object') return { updates, malformed: true }
  if (!Array.isArray(parsed)) return { updates, malformed: false }
  for (const item of parsed as unknown[]) {
    if (item === null) return { updates, malformed: true }
    const { index, priority } = item as { index?: unknown; priority?: unknown }
    const task = tasks[Number(index) - 1]
    if (!task) {
      updates.push(null)
      continue
    }
    // Only what the task service takes: a value it refuses would show on the
    // board and be gone at the next load. Like a null element, it stops here.
    const shaped = wellFormedPriority(priority)
    if (shaped === undefined) return { updates, malformed: true }
    updates.push({ id: task.id, priority: shaped })
  }
  return { updates, malformed: false }
}

/** Steps for one task; fails when the reply holds no list of texts. */
export async function breakDownTask(task: Task): Promise<string[]> {
  const reply = await callChatCompletion(conversation(prompts.breakDown, `请拆解以下任务：${task.content}`))
  // Steps are texts: anything else would be refused by the task service.
  const steps = wellFormedSteps(extractJson(reply))
  if (!steps) throw new Error(badFormatMessage)
  return steps
}

/** A short analysis of one task, the reply as it came. */
export async function analyzeTask(task: Task): Promise<string> {
  return callChatCompletion(conversation(prompts.analyze, `请分析以下任务：${task.content}`))
}

/** An execution strategy for `tasks`, with their priorities where they have one. */
export async function generateStrategy(tasks: Task[]): Promise<string> {
  const list = numberedList(tasks, (task) =>
    task.priority === undefined || task.priority === null ? task.content : `${task.content} (优先级P${task.priority})`,
  )
  return callChatCompletion(conversation(prompts.strategy, `请为以下任务制定执行策略：\n${list}`))
}
