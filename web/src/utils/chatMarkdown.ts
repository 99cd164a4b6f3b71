// The chat's light markup. The text is escaped first, so only the elements
// made here can appear; the rules do not shield each other's output.
import { escapeHtml } from './escapeHtml'

export function renderChatMarkdown(text: string): string {
  return escapeHtml(text)
    .replace(/```([\s\S]*?)```/g, '<pre class="code-block">$1</pre>')
    .replace(/`([^`]+)`/g, '<code class="inline-code">$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*]+)\*/g, '<em>$1</em>')
    .replace(/\n/g, '<br>')
    .replace(/•/g, '<span class="bullet">•</span>')
}
