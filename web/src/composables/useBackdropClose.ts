/**
 * Closing a dialog by its backdrop. A browser sends the click of a press and
 * a release to the element that holds both, so a drag-select that starts in a
 * dialog's field and is released over the backdrop is a click on the
 * backdrop; taken as a close, it would throw away what was typed. The
 * backdrop therefore closes only on a click that both started and ended on it.
 */
export function useBackdropClose(close: () => void) {
  let pressedOnBackdrop = false
  return {
    onMousedown(event: MouseEvent) {
      pressedOnBackdrop = event.target === event.currentTarget
    },
    onClick(event: MouseEvent) {
      const startedHere = pressedOnBackdrop
      pressedOnBackdrop = false
      if (startedHere && event.target === event.currentTarget) close()
    },
  }
}
