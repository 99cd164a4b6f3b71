import { describe, expect, it } from 'vitest'
import { strategyHtml } from '../../src/utils/strategyHtml'

describe('strategyHtml', () => {
  it.each([
    // headings
    { input: '# 总览', expected: '<h2>总览</h2>', message: 'one number sign: level-2 heading' },
    { input: '## 顺序', expected: '<h3>顺序</h3>', message: 'two number signs: level-3 heading' },
    { input: '### 细节', expected: '<h4>细节</h4>', message: 'three number signs: level-4 heading' },
    { input: '#### 太深', expected: '#### 太深', message: 'four number signs stay text' },
    { input: '##没有空格', expected: '##没有空格', message: 'no space after the signs: text' },
    { input: 'a ## b', expected: 'a ## b', message: 'signs inside a line: text' },
    // inline
    { input: '先做**重要**的事', expected: '先做<strong>重要</strong>的事', message: 'strong text' },
    {
      input: '**a** und **b**',
      expected: '<strong>a</strong> und <strong>b</strong>',
      message: 'shortest runs, left to right',
    },
    { input: '****', expected: '<strong></strong>', message: 'four asterisks: empty strong element' },
    { input: 'x ** y', expected: 'x <em></em> y', message: 'a lone pair: empty emphasis element' },
    { input: '*轻*', expected: '<em>轻</em>', message: 'emphasis' },
    {
      input: '**开\n始**',
      expected: '<em></em>开<br>始<em></em>',
      message: 'strong text does not cross a line break (each pair is then an empty emphasis)',
    },
    { input: '**# 标题**', expected: '<strong># 标题</strong>', message: 'a line beginning with ** is no heading' },
    // lists
    {
      input: '1. 写报告\n2. 开会',
      expected: '<li class="numbered">写报告</li><br><li class="numbered">开会</li>',
      message: 'numbered items',
    },
    { input: '12.\t多位数', expected: '<li class="numbered">多位数</li>', message: 'several digits, a tab' },
    { input: '1.5 小时', expected: '1.5 小时', message: 'a decimal number is no item' },
    {
      input: '1.\n\n   缩进的行',
      expected: '<li class="numbered">缩进的行</li>',
      message: 'a lone number takes the next non-blank line',
    },
    { input: '- 一\n• 二', expected: '<li>一</li><br><li>二</li>', message: 'hyphen and bullet items' },
    { input: '-没有空格', expected: '-没有空格', message: 'hyphen without white space: text' },
    {
      input: '**1. 不是列表**',
      expected: '<strong>1. 不是列表</strong>',
      message: 'strong text before a number: no item',
    },
    // line breaks
    { input: 'a\nb\n', expected: 'a<br>b<br>', message: 'every line feed becomes a break' },
    { input: '## 标题\r\n正文', expected: '<h3>标题\r</h3><br>正文', message: 'lines end at line feeds only' },
    { input: '', expected: '', message: 'empty text: empty markup' },
  ])('$message', ({ input, expected }) => {
    expect(strategyHtml(input)).toBe(expected)
  })

  // Markup in the reply never becomes markup: escaped before any rule applies.
  it.each([
    { input: '<img src=x onerror=alert(1)>', expected: '&lt;img src=x onerror=alert(1)&gt;' },
    { input: '**<b>粗</b>**', expected: '<strong>&lt;b&gt;粗&lt;/b&gt;</strong>' },
    { input: '# <script>x</script>', expected: '<h2>&lt;script&gt;x&lt;/script&gt;</h2>' },
    { input: `- "引号" & 'apos'`, expected: '<li>&quot;引号&quot; &amp; &#39;apos&#39;</li>' },
    { input: '1 < 2 > 0', expected: '1 &lt; 2 &gt; 0' },
  ])('escapes $input', ({ input, expected }) => {
    expect(strategyHtml(input)).toBe(expected)
  })

  it("leaves no element but the rules' own in a rendered reply", () => {
    const host = document.createElement('div')
    host.innerHTML = strategyHtml('# 计划\n<iframe src="x"></iframe>\n1. **先**做 <a href="y">链接</a>\n- *然后*')
    const tags = [...host.querySelectorAll('*')].map((el) => el.tagName.toLowerCase())
    expect(new Set(tags)).toEqual(new Set(['h2', 'br', 'li', 'strong', 'em']))
    expect(host.textContent).toContain('<iframe src="x"></iframe>')
  })
})
