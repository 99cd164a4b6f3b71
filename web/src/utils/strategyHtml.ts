import { escapeHtml } from './escapeHtml'

// The strategy reply is lightly formatted text. It is escaped first; the rules
// below then add the only elements the sidebar ever shows. Lines end at line
// feeds only, hence `(?<=^|\n)` and `[^\n]` rather than the `m` flag and `.`,
// which would also break lines at carriage returns.
const rules: [RegExp, string][] = [
  [/\*\*([^\n]*?)\*\*/g, '<strong>$1</strong>'],
  [/\*([^\n]*?)\*/g, '<em>$1</em>'],
  [/(?<=^|\n)### ([^\n]*)/g, '<h4>$1</h4>'],
  [/(?<=^|\n)## ([^\n]*)/g, '<h3>$1</h3>'],
  [/(?<=^|\n)# ([^\n]*)/g, '<h2>$1</h2>'],
  // The white space after the number may run over blank lines, so a lone
  // "1." takes the next non-blank line as its text.
  [/(?<=^|\n)\d+\.\s+([^\n]*)/g, '<li class="numbered">$1</li>'],
  [/(?<=^|\n)[-•]\s+([^\n]*)/g, '<li>$1</li>'],
  [/\n/g, '<br>'],
]

/** The sidebar's markup for a strategy text; empty text gives empty markup. */
export function strategyHtml(text: string): string {
  if (!text) return ''
  return rules.reduce((html, [pattern, replacement]) => html.replace(pattern, replacement), escapeHtml(text))
}
