// Slot for a Windows host, whose web view offers its own message channel
// (window.chrome.webview). Not built: no Windows host exists for this page
// yet. A real transport would post the same command message and match each
// answer to its call by an identifier of its own.
import type { HostTransport } from './transport'

declare global {
  interface Window {
    chrome?: { webview?: { postMessage(message: unknown): void } }
  }
}

export const windowsWebViewTransport: HostTransport = {
  isPresent: () => typeof window.chrome?.webview?.postMessage === 'function',
  send: (cmd: string) => Promise.reject(`the Windows host channel is not available in this build (command ${cmd})`),
}
