// The canvas's base colour in each scheme, kept here alone: the style sheet
// paints it (App.vue binds these) until the opacity setting is first
// applied, the opacity setting writes its translucent form in the scheme in
// force at that moment, and the desktop host, where it paints the page on
// the CPU, paints it under the page.

import { watch, type WatchStopHandle } from 'vue'
import { invokeCommand } from '../host'
import { hostPresent } from '../host/presence'

type Rgb = readonly [number, number, number]

const canvasBase: { readonly light: Rgb; readonly dark: Rgb } = { light: [249, 250, 252], dark: [28, 28, 30] }

/** The base colours as style values, for the style sheet. */
export const canvasColours = {
  light: `rgb(${canvasBase.light.join(', ')})`,
  dark: `rgb(${canvasBase.dark.join(', ')})`,
} as const

export const setBackgroundColorCommand = 'webview.set_background_color'

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
}

let toldHost = ''

/**
 * Painted on the CPU, the desktop host cannot show the desktop through the
 * page (its web view would blend each repaint over the frame before), so it
 * paints an opaque colour under it: the page's canvas colour, or a
 * see-through canvas and the window's corners outside the frame's rounding
 * would show another. Told again only when it changes.
 */
function tellHost(base: Rgb): void {
  if (document.documentElement.dataset.paint !== 'cpu' || !hostPresent()) return
  const colour = base.join(',')
  if (colour === toldHost) return
  toldHost = colour
  invokeCommand(setBackgroundColorCommand, { color: [...base, 255] }).catch(() => {
    toldHost = ''
  })
}

/** Tells the host the canvas colour of the scheme in force, before anything sets the opacity. */
export function tellHostCanvasColour(): void {
  tellHost(prefersDark() ? canvasBase.dark : canvasBase.light)
}

export function applyCanvasOpacity(alpha: number): void {
  const canvas = document.querySelector<HTMLElement>('.canvas')
  if (!canvas) return
  const base = prefersDark() ? canvasBase.dark : canvasBase.light
  canvas.style.backgroundColor = `rgba(${base.join(', ')}, ${alpha})`
  tellHost(base)
}

/** Writes the canvas colour for the opacity now and again whenever it changes, until stopped. */
export function followCanvasOpacity(opacity: () => number): WatchStopHandle {
  return watch(opacity, applyCanvasOpacity, { immediate: true })
}
