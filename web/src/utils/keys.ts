/**
 * A key press that belongs to an input method's composition: WebKit sends the
 * Enter that confirms a candidate after the composition has ended, with key
 * code 229 and isComposing already false.
 */
export function isCompositionKey(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229
}

/**
 * The keys of a text field that holds several lines: Enter submits, Shift+Enter
 * starts a new line, Escape cancels; a key that belongs to an input method's
 * composition (the Enter that confirms a candidate, its Escape) is the IME's.
 */
export function handleMultilineKeys(event: KeyboardEvent, actions: { submit: () => void; cancel: () => void }): void {
  if (isCompositionKey(event)) return
  if (event.key === 'Enter' && !event.shiftKey) {
    event.preventDefault()
    actions.submit()
  } else if (event.key === 'Escape') {
    actions.cancel()
  }
}
