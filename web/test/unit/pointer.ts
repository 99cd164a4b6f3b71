// Pointer sequences as a browser sends them. The click of a press and a
// release goes to the element that holds both.

function send(type: string, target: Element) {
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0 }))
}

/** A click that starts and ends on the element. */
export function clickOn(target: Element): void {
  send('mousedown', target)
  send('mouseup', target)
  send('click', target)
}

/** A press inside `from` (a drag-select in a field), released over `over`, an element that holds it. */
export function dragOut(from: Element, over: Element): void {
  send('mousedown', from)
  send('mouseup', over)
  send('click', over)
}
