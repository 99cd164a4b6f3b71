// A fake task service for races: every call is recorded, and the calls that
// `hold` picks wait until the test releases them, in any order. The others are
// answered at once by `answer`. The store's own code runs unchanged on top of
// it (the real client, the real fetch path).
import { installFakeFetch, type FakeAnswer, type SentRequest } from './fakeFetch'

export interface ServiceCall {
  /** "METHOD /path", the path after the base URL: "PUT /tasks/a". */
  route: string
  /** The parsed JSON body, or undefined when there is none. */
  body: unknown
  request: SentRequest
  /** True until the call has been answered. */
  pending: boolean
  /** Answers the held call and lets the code that awaited it run. */
  release(answer?: FakeAnswer): Promise<void>
}

export interface HeldServiceOptions {
  /** The base URL the page is configured with. */
  base: string
  /** Which calls wait for the test; "METHOD /path" prefixes or a predicate. Default: none. */
  hold?: string[] | ((call: ServiceCall) => boolean)
  /** The answer for a call that is not held, or released without one. Default: [] for day lists and the calendar, {} otherwise. */
  answer?: (call: ServiceCall) => FakeAnswer | undefined
}

/** Lets every promise chain and zero-delay timer that is ready run to its end. */
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0))
}

function defaultAnswer(route: string): FakeAnswer {
  return { body: route.startsWith('GET /tasks/') ? [] : {} }
}

export function installHeldTaskService(options: HeldServiceOptions) {
  const calls: ServiceCall[] = []
  const holds = (call: ServiceCall) => {
    const { hold } = options
    if (!hold) return false
    if (typeof hold === 'function') return hold(call)
    return hold.some((prefix) => call.route.startsWith(prefix))
  }
  const answerFor = (call: ServiceCall) => options.answer?.(call) ?? defaultAnswer(call.route)

  installFakeFetch((request) => {
    let resolve!: (answer: FakeAnswer) => void
    const answered = new Promise<FakeAnswer>((r) => (resolve = r))
    const call: ServiceCall = {
      route: `${request.method} ${request.url.slice(options.base.length)}`,
      body: request.body === undefined ? undefined : JSON.parse(request.body),
      request,
      pending: true,
      async release(answer) {
        if (!call.pending) throw new Error(`${call.route} was answered already`)
        call.pending = false
        resolve(answer ?? answerFor(call))
        await settle()
      },
    }
    calls.push(call)
    if (!holds(call)) {
      call.pending = false
      resolve(answerFor(call))
    }
    return answered
  })

  /** The one pending call whose route starts with `prefix`; fails when there is none or several. */
  function held(prefix: string): ServiceCall {
    const found = calls.filter((call) => call.pending && call.route.startsWith(prefix))
    if (found.length !== 1) {
      const waiting = calls.filter((call) => call.pending).map((call) => call.route)
      throw new Error(`${found.length} pending calls match "${prefix}"; pending: ${waiting.join(', ') || 'none'}`)
    }
    return found[0]
  }

  return {
    calls,
    held,
    /** The routes of every call made so far, with their bodies: "PUT /tasks/a {"x":1}". */
    routes: () => calls.map((call) => (call.request.body ? `${call.route} ${call.request.body}` : call.route)),
    pending: () => calls.filter((call) => call.pending).map((call) => call.route),
  }
}
