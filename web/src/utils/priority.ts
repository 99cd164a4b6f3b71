// The colours themselves live in the page's style sheet (`--priority-N`), so
// the card and the day lists paint a priority from one place.
export const priorityColors: Readonly<Record<number, string>> = {
  1: 'var(--priority-1)',
  2: 'var(--priority-2)',
  3: 'var(--priority-3)',
  4: 'var(--priority-4)',
  5: 'var(--priority-5)',
}

/** The colour of a priority 1 to 5; anything else has none. */
export function priorityColor(priority: unknown): string | undefined {
  return typeof priority === 'number' && Number.isInteger(priority) ? priorityColors[priority] : undefined
}
