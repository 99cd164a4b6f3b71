import { describe, expect, it } from 'vitest'
import {
  apiKey,
  applyRuntimeSettings,
  chatCompletionsUrl,
  loadRuntimeSettings,
  taskServiceBaseUrl,
} from '../../src/runtimeSettings'

function answer(body: string, status = 200): typeof fetch {
  return (async () => new Response(body, { status })) as typeof fetch
}

describe('runtime settings', () => {
  it('takes the three values and drops a trailing slash of the base URL', async () => {
    await loadRuntimeSettings(
      answer(
        JSON.stringify({
          taskServiceBaseUrl: 'http://127.0.0.1:9/api/',
          chatCompletionsUrl: 'http://127.0.0.1:8/v1/chat/completions',
          apiKey: 'k-1',
        }),
      ),
    )
    expect(taskServiceBaseUrl()).toBe('http://127.0.0.1:9/api')
    expect(chatCompletionsUrl()).toBe('http://127.0.0.1:8/v1/chat/completions')
    expect(apiKey()).toBe('k-1')
  })

  it.each([
    ['not JSON', answer('{oops')],
    ['a failing status', answer('{}', 404)],
    [
      'a transport failure',
      (async () => {
        throw new TypeError('offline')
      }) as typeof fetch,
    ],
  ])('keeps going after %s', async (_label, impl) => {
    applyRuntimeSettings({})
    await expect(loadRuntimeSettings(impl)).resolves.toBeUndefined()
    expect(taskServiceBaseUrl()).toBe('')
  })

  it('ignores values of the wrong type', () => {
    applyRuntimeSettings({ taskServiceBaseUrl: 42, apiKey: null })
    expect(taskServiceBaseUrl()).toBe('')
    expect(apiKey()).toBe('')
  })
})
