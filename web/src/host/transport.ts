// One transport per kind of desktop host. The page never talks to a host in
// any other way than through `invokeCommand` (index.ts), which picks the first
// transport whose host is present at the moment of the call, so a test can put
// a stand-in channel in place before (or after) the page script runs.

export type CommandArgs = Record<string, unknown>

export interface HostTransport {
  /** True when this kind of host is present in the page right now. */
  isPresent(): boolean
  /** Hands one command to the host; resolves with its answer, rejects with its error text. */
  send(cmd: string, args: CommandArgs, options?: unknown): Promise<unknown>
}

/** The message the host receives: the command name and its named arguments. */
export interface CommandMessage {
  cmd: string
  args: CommandArgs
  options?: unknown
}

export function commandMessage(cmd: string, args: CommandArgs, options?: unknown): CommandMessage {
  return options === undefined ? { cmd, args } : { cmd, args, options }
}

/** Host error texts cross the boundary as texts; anything else is made into one. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  if (reason && typeof reason === 'object' && 'message' in reason) return String(reason.message)
  return String(reason)
}
