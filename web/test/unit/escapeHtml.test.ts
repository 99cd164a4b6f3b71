import { describe, expect, it } from 'vitest'
import { escapeHtml } from '../../src/utils/escapeHtml'

describe('escapeHtml', () => {
  it.each([
    ['plain text', '任务 abc', '任务 abc'],
    ['each markup character', `&<>"'`, '&amp;&lt;&gt;&quot;&#39;'],
    ['an existing reference is escaped again, not kept', '&lt;b&gt;', '&amp;lt;b&amp;gt;'],
    ['a script element', '<script>alert("x")</script>', '&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;'],
    ['an attribute breakout', `" onmouseover='x'`, '&quot; onmouseover=&#39;x&#39;'],
    ['empty text', '', ''],
  ])('%s', (_label, input, expected) => {
    expect(escapeHtml(input)).toBe(expected)
  })
})
