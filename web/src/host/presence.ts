// Which desktop host the page runs in, if any: a module of its own, so that
// the page's storage notices can ask without going through the command road.
import type { HostTransport } from './transport'
import { webkitGtkTransport } from './webkitGtk'
import { windowsWebViewTransport } from './windowsWebView'

const transports: HostTransport[] = [webkitGtkTransport, windowsWebViewTransport]

/** The first transport whose host is present at the moment of the call. */
export function presentTransport(): HostTransport | undefined {
  return transports.find((t) => t.isPresent())
}

/** True when the page runs inside a desktop host. */
export function hostPresent(): boolean {
  return presentTransport() !== undefined
}
