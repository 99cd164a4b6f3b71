/** A plain object (not null, not a list), as a parsed JSON answer or document may hold. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
}
