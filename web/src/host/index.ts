// The page's one road to the desktop host's command channel.
import { presentTransport } from './presence'
import type { CommandArgs } from './transport'

export const noHostError = 'no desktop host: the page runs in a plain browser'

/** Command of the host's clipboard service that reads the clipboard as text. */
export const clipboardReadTextCommand = 'clipboard.read_text'

/**
 * Sends a command to the host. Resolves with the command's answer; rejects
 * with the host's error text. No time limit and no retry: the host answers
 * every command it receives.
 */
export function invokeCommand(name: string, args: CommandArgs = {}, options?: unknown): Promise<unknown> {
  const transport = presentTransport()
  if (!transport) return Promise.reject(noHostError)
  return transport.send(name, args, options)
}

/** Resolves with the clipboard's text; rejects when the host gives no text. */
export async function readClipboardText(): Promise<string> {
  const text = await invokeCommand(clipboardReadTextCommand, {})
  if (typeof text !== 'string') throw 'the clipboard holds no text'
  return text
}
