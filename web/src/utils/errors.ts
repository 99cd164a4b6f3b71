/** The message of a failure for the user, or the fallback when it has none. */
export function failureMessage(err: unknown, fallback: string): string {
  const message = err instanceof Error ? err.message : typeof err === 'string' ? err : ''
  return message || fallback
}
