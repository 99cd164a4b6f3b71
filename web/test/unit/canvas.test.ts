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

// Painted on the CPU the desktop host paints an opaque colour under the page:
// the page tells it its canvas colour, once per change.
describe('the colour under the page', () => {
  const posted: unknown[] = []

  async function freshCanvas(paint: string | undefined) {
    vi.resetModules()
    posted.length = 0
    ;(window as Window).webkit = {
      messageHandlers: {
        vorla: {
          postMessage: vi.fn(async (message: unknown) => {
            posted.push(message)
            return null
          }),
        },
      },
    }
    if (paint) document.documentElement.dataset.paint = paint
    else delete document.documentElement.dataset.paint
    document.body.innerHTML = '<main class="canvas"></main>'
    return import('../../src/utils/canvas')
  }

  afterEach(() => {
    delete (window as Window).webkit
    delete document.documentElement.dataset.paint
  })

  const told = (color: number[]) => ({ cmd: 'webview.set_background_color', args: { color } })

  it('is told at start and at each new colour, not again for the same one', async () => {
    const canvas = await freshCanvas('cpu')
    prefersDark(false)
    canvas.tellHostCanvasColour()
    canvas.applyCanvasOpacity(0.5)
    canvas.applyCanvasOpacity(0.8)
    expect(posted).toEqual([told([249, 250, 252, 255])])
    prefersDark(true)
    canvas.applyCanvasOpacity(0.8)
    expect(posted).toEqual([told([249, 250, 252, 255]), told([28, 28, 30, 255])])
  })

  it.each([['gpu'], [undefined]])('is never told where the page is painted %s', async (paint) => {
    const canvas = await freshCanvas(paint)
    prefersDark(true)
    canvas.tellHostCanvasColour()
    canvas.applyCanvasOpacity(0.5)
    expect(posted).toEqual([])
  })
})
