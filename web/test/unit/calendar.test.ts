import { describe, expect, it } from 'vitest'
import { calendarDays, dateLabel, formatDateKey, monthLabel, yesterdayKey } from '../../src/utils/calendar'
import { renderChatMarkdown } from '../../src/utils/chatMarkdown'

describe('month grid', () => {
  it.each([
    // year, month index, first key, first current-month index, last key
    [2025, 2, '2025-02-23', 6, '2025-04-05'], // starts on a Saturday
    [2025, 5, '2025-06-01', 0, '2025-07-12'], // starts on a Sunday: no leading cells
    [2026, 1, '2026-02-01', 0, '2026-03-14'], // 28 days from a Sunday
    [2025, 11, '2025-11-30', 1, '2026-01-10'], // December rolls into next year
    [2025, 0, '2024-12-29', 3, '2025-02-08'], // January's lead is last December
    [2024, 1, '2024-01-28', 4, '2024-03-09'], // leap February
  ])('%i-%i: 42 cells from %s', (year, month, first, leading, last) => {
    const cells = calendarDays(year, month, [])
    expect(cells).toHaveLength(42)
    expect(cells[0].dateStr).toBe(first)
    expect(cells[41].dateStr).toBe(last)
    expect(cells.findIndex((cell) => cell.isCurrentMonth)).toBe(leading)
    const inMonth = cells.filter((cell) => cell.isCurrentMonth)
    expect(inMonth.map((cell) => cell.date)).toEqual(inMonth.map((_, i) => i + 1))
    expect(42 - leading - inMonth.length).toBeGreaterThanOrEqual(5)
  })

  it('marks every day that has an entry, whatever its count, neighbouring months included', () => {
    const entries = [
      { date: '2025-02-28', count: 2 },
      { date: '2025-03-15', count: 0 },
      { date: '2025-04-05', count: 1 },
      { date: '2025-05-01', count: 9 },
    ]
    const marked = calendarDays(2025, 2, entries).filter((cell) => cell.hasTask)
    expect(marked.map((cell) => [cell.dateStr, cell.isCurrentMonth])).toEqual([
      ['2025-02-28', false],
      ['2025-03-15', true],
      ['2025-04-05', false],
    ])
  })
})

describe('labels and keys', () => {
  it.each([
    ['2025-01-15', '1月15日 周三'],
    ['2024-02-29', '2月29日 周四'],
    ['2026-12-06', '12月6日 周日'],
  ])('date label of %s', (key, label) => {
    expect(dateLabel(key)).toBe(label)
  })

  it('month label and rolled-over keys', () => {
    expect(monthLabel(2025, 2)).toBe('2025年3月')
    expect(formatDateKey(2025, -1, 31)).toBe('2024-12-31')
    expect(formatDateKey(2025, 12, 1)).toBe('2026-01-01')
  })

  it.each([
    [new Date(2026, 0, 1, 0, 5), '2025-12-31'],
    [new Date(2024, 2, 1, 12), '2024-02-29'],
    [new Date(2025, 6, 10, 23, 59), '2025-07-09'],
  ])('yesterday of %s', (now, key) => {
    expect(yesterdayKey(now)).toBe(key)
  })
})

describe('chat markup', () => {
  it.each([
    ['plain text', 'plain text'],
    ['a < b && c > "d" \'e\'', 'a &lt; b &amp;&amp; c &gt; &quot;d&quot; &#39;e&#39;'],
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['**<b>bold</b>**', '<strong>&lt;b&gt;bold&lt;/b&gt;</strong>'],
    ['*it*', '<em>it</em>'],
    ['`<img src=x onerror=1>`', '<code class="inline-code">&lt;img src=x onerror=1&gt;</code>'],
    ['`a *b* c`', '<code class="inline-code">a <em>b</em> c</code>'],
    ['```\nx = 1\n```', '<pre class="code-block"><br>x = 1<br></pre>'],
    ['```\nopen fence', '```<br>open fence'],
    ['line 1\nline 2', 'line 1<br>line 2'],
    ['• item', '<span class="bullet">•</span> item'],
    ['``` ```', '<pre class="code-block"> </pre>'],
    ['"**"', '&quot;**&quot;'],
  ])('%j', (text, html) => {
    expect(renderChatMarkdown(text)).toBe(html)
  })
})
