import { vi } from 'vitest'

export interface SentRequest {
  url: string
  method: string
  headers: Record<string, string>
  body: string | undefined
}

export interface FakeAnswer {
  status?: number
  /** A value is sent as JSON; a string is sent as it is (for broken or empty bodies). */
  body?: unknown
  /** Rejects the request as a transport failure would. */
  fail?: Error
  headers?: Record<string, string>
}

type Route = (request: SentRequest) => FakeAnswer | Promise<FakeAnswer>

/**
 * A stand-in for the global fetch: records every request and answers from
 * `route` (200 with an empty object when no route is given).
 */
export function installFakeFetch(route: Route = () => ({ body: {} })) {
  const requests: SentRequest[] = []
  const fake = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const request: SentRequest = {
      url: String(input),
      method: init.method ?? 'GET',
      headers: { ...(init.headers as Record<string, string>) },
      body: init.body as string | undefined,
    }
    requests.push(request)
    const answer = await route(request)
    if (answer.fail) throw answer.fail
    const text = typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? {})
    return new Response(text === '' ? null : text, { status: answer.status ?? 200, headers: answer.headers })
  })
  vi.stubGlobal('fetch', fake)
  return { requests, fake }
}

/** A promise with its resolver, for answers that the test releases itself. */
export function deferred<T = FakeAnswer>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((r) => {
    resolve = r
  })
  return { promise, resolve }
}
