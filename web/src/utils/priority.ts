export const priorityColors: Readonly<Record<number, string>> = {
  1: '#ff4757',
  2: '#ff6b81',
  3: '#ffa502',
  4: '#7bed9f',
  5: '#70a1ff',
}

/** The colour of a priority 1 to 5; anything else has none. */
export function priorityColor(priority: unknown): string | undefined {
  return typeof priority === 'number' && Number.isInteger(priority) ? priorityColors[priority] : undefined
}
