import { afterEach, describe, expect, it, vi } from 'vitest'
import { applyCanvasOpacity } from '../../src/utils/canvas'

function prefersDark(dark: boolean) {
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: dark && query === '(prefers-color-scheme: dark)' }))
}

afterEach(() => {
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})

describe('applyCanvasOpacity', () => {
  it.each([
    { dark: false, alpha: 0.5, expected: 'rgba(249, 250, 252, 0.5)' },
    { dark: true, alpha: 0.5, expected: 'rgba(28, 28, 30, 0.5)' },
    { dark: false, alpha: 1, expected: 'rgba(249, 250, 252, 1)' },
  ])('writes the $dark-scheme base colour at alpha $alpha', ({ dark, alpha, expected }) => {
    prefersDark(dark)
    document.body.innerHTML = '<main class="canvas"></main><main class="canvas"></main>'
    applyCanvasOpacity(alpha)
    const [first, second] = document.querySelectorAll<HTMLElement>('.canvas')
    expect(first.style.backgroundColor.replace(/\s/g, '')).toBe(expected.replace(/\s/g, ''))
    expect(second.style.backgroundColor).toBe('')
  })

  it('takes the light colour where the web view offers no media-query test', () => {
    vi.stubGlobal('matchMedia', undefined)
    document.body.innerHTML = '<main class="canvas"></main>'
    applyCanvasOpacity(0.75)
    expect(document.querySelector<HTMLElement>('.canvas')!.style.backgroundColor.replace(/\s/g, '')).toBe(
      'rgba(249,250,252,0.75)',
    )
  })

  it('does nothing without a canvas', () => {
    expect(() => applyCanvasOpacity(0.5)).not.toThrow()
  })
})
