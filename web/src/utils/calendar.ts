// Date keys and the month grid of the calendar, all in local calendar days.
import type { CalendarEntry } from '../client/taskService'

export interface CalendarCell {
  date: number
  isCurrentMonth: boolean
  dateStr: string
  hasTask: boolean
}

const pad = (value: number) => String(value).padStart(2, '0')

/** A month index of -1 or 12 rolls into the neighbouring year, as Date does. */
export function formatDateKey(year: number, month: number, day: number): string {
  const date = new Date(year, month, day)
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`
}

/** The local day that a date key names. */
export function parseDateKey(key: string): Date {
  const [year, month, day] = key.split('-').map(Number)
  return new Date(year, month - 1, day)
}

const weekdayNames = ['周日', '周一', '周二', '周三', '周四', '周五', '周六']

/** "1月15日 周三" */
export function dateLabel(key: string): string {
  const date = parseDateKey(key)
  return `${date.getMonth() + 1}月${date.getDate()}日 ${weekdayNames[date.getDay()]}`
}

/** "2025年3月" */
export function monthLabel(year: number, month: number): string {
  return `${year}年${month + 1}月`
}

/** Six weeks, Sunday first: the tail of the previous month, the month, the head of the next. */
export function calendarDays(year: number, month: number, entries: CalendarEntry[]): CalendarCell[] {
  const marked = new Set(entries.map((entry) => entry.date))
  const lead = new Date(year, month, 1).getDay()
  const previousLength = new Date(year, month, 0).getDate()
  const length = new Date(year, month + 1, 0).getDate()
  const cells: CalendarCell[] = []
  const add = (monthIndex: number, day: number) => {
    const dateStr = formatDateKey(year, monthIndex, day)
    cells.push({ date: day, isCurrentMonth: monthIndex === month, dateStr, hasTask: marked.has(dateStr) })
  }
  for (let i = lead - 1; i >= 0; i--) add(month - 1, previousLength - i)
  for (let d = 1; d <= length; d++) add(month, d)
  for (let d = 1, rest = 42 - cells.length; d <= rest; d++) add(month + 1, d)
  return cells
}

/** Today's date key (YYYY-MM-DD) from the local clock. */
export function getTodayKey(now = new Date()): string {
  return formatDateKey(now.getFullYear(), now.getMonth(), now.getDate())
}

/** The local day before today, as a date key. */
export function yesterdayKey(now = new Date()): string {
  return formatDateKey(now.getFullYear(), now.getMonth(), now.getDate() - 1)
}
