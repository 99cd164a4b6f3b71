// The task values the task service accepts, made from what the AI replies or an
// older local document holds. The service refuses a whole update for one value
// it cannot take, so values are put into shape before they are sent; what
// cannot be shaped is undefined.

/** A whole number 1 to 5, from a number or a text of digits ("2", " 3 "). */
export function wellFormedPriority(value: unknown): number | undefined {
  const number =
    typeof value === 'number' ? value : typeof value === 'string' && /^\s*\d+\s*$/.test(value) ? Number(value) : NaN
  return Number.isInteger(number) && number >= 1 && number <= 5 ? number : undefined
}

/** A list of texts (an empty list included). */
export function wellFormedSteps(value: unknown): string[] | undefined {
  return Array.isArray(value) && value.every((step) => typeof step === 'string') ? value : undefined
}

/** A text. */
export function wellFormedAnalysis(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined
}

/** A task holds an analysis to show (and wants no other) when it is a non-empty text. */
export function hasAnalysis(task: { analysis?: unknown }): boolean {
  return typeof task.analysis === 'string' && task.analysis !== ''
}

/** A task holds steps to show (and wants no other breakdown) when they are a non-empty list. */
export function hasSteps(task: { steps?: unknown }): boolean {
  return Array.isArray(task.steps) && task.steps.length > 0
}
