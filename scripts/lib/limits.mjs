// How long the suites let a condition take before they call it failed. Each
// limit is written as what an idle machine needs with room to spare, and is
// stretched here by one factor, because the same run also has to hold on a
// loaded two-core machine (CI's may be that), where starting WebKit, Xvfb or
// Chromium takes several times as long. A limit only ends a wait that has
// already failed, so a generous factor costs nothing on a run that passes.
// VORLA_LIMIT_FACTOR sets another one (a slower machine, or 1 to see the
// bare limits).
const given = Number(process.env.VORLA_LIMIT_FACTOR)
export const limitFactor = Number.isFinite(given) && given > 0 ? given : 4

/** The limit of a wait that takes `ms` on an idle machine. */
export function limit(ms) {
  return Math.round(ms * limitFactor)
}
