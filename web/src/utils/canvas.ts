// The canvas background follows the opacity setting; the colour is the
// style sheet's base colour of the scheme in force when it is written.

import { watch, type WatchStopHandle } from 'vue'

const lightBase = '249, 250, 252'
const darkBase = '28, 28, 30'

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches
}

export function applyCanvasOpacity(alpha: number): void {
  const canvas = document.querySelector<HTMLElement>('.canvas')
  if (!canvas) return
  canvas.style.backgroundColor = `rgba(${prefersDark() ? darkBase : lightBase}, ${alpha})`
}

/** Writes the canvas colour for the opacity now and again whenever it changes, until stopped. */
export function followCanvasOpacity(opacity: () => number): WatchStopHandle {
  return watch(opacity, applyCanvasOpacity, { immediate: true })
}
