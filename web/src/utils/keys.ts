/**
 * A key press that belongs to an input method's composition: WebKit sends the
 * Enter that confirms a candidate after the composition has ended, with key
 * code 229 and isComposing already false.
 */
export function isCompositionKey(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229
}
