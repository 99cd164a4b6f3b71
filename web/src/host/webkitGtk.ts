// The Linux desktop host (GTK + WebKitGTK) registers a script message handler
// named "vorla" with a reply: postMessage returns a Promise that resolves with
// the command's answer (null for the window commands) or rejects with the
// host's error text.
import { commandMessage, errorText, type CommandArgs, type HostTransport } from './transport'

interface ReplyingMessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyingMessageHandler | undefined> }
  }
}

export const handlerName = 'vorla'

function handler(): ReplyingMessageHandler | undefined {
  return window.webkit?.messageHandlers?.[handlerName]
}

export const webkitGtkTransport: HostTransport = {
  isPresent: () => typeof handler()?.postMessage === 'function',
  async send(cmd: string, args: CommandArgs, options?: unknown) {
    try {
      return await handler()!.postMessage(commandMessage(cmd, args, options))
    } catch (reason) {
      throw errorText(reason)
    }
  },
}
