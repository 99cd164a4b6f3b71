// Text from the chat-completions service or the task service goes through here
// before any markup is added to it, so nothing it holds can form markup.
const references: Record<string, string> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
}

/** Replaces & < > " ' by their character references (one pass, so & is never doubled). */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (ch) => references[ch])
}
