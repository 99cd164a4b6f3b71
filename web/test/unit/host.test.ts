import { afterEach, describe, expect, it, vi } from 'vitest'
import { invokeCommand, noHostError, readClipboardText } from '../../src/host'
import { hideWindow, maximizeWindow, minimizeWindow } from '../../src/host/window'

/** A stand-in for the desktop host's replying message handler. */
function installHost(answer: (message: { cmd: string; args: unknown }) => Promise<unknown>) {
  const postMessage = vi.fn(answer)
  ;(window as Window).webkit = { messageHandlers: { vorla: { postMessage } } }
  return postMessage
}

afterEach(() => {
  delete (window as Window).webkit
  vi.restoreAllMocks()
})

describe('invokeCommand', () => {
  it('posts the command and its arguments and resolves with the answer', async () => {
    const post = installHost(async () => null)
    await expect(invokeCommand('hide_window')).resolves.toBeNull()
    expect(post).toHaveBeenCalledWith({ cmd: 'hide_window', args: {} })
  })

  it('passes a third value on unchanged', async () => {
    const post = installHost(async () => 1)
    await invokeCommand('x', { a: 1 }, { headers: 2 })
    expect(post).toHaveBeenCalledWith({ cmd: 'x', args: { a: 1 }, options: { headers: 2 } })
  })

  it('rejects with the host error text', async () => {
    installHost(() => Promise.reject(new Error('Command x not allowed by ACL')))
    await expect(invokeCommand('x')).rejects.toBe('Command x not allowed by ACL')
  })

  it('rejects with a clear text in a plain browser', async () => {
    await expect(invokeCommand('hide_window')).rejects.toBe(noHostError)
  })

  it('finds a host that appears after the page started', async () => {
    await expect(invokeCommand('hide_window')).rejects.toBe(noHostError)
    installHost(async () => null)
    await expect(invokeCommand('hide_window')).resolves.toBeNull()
  })
})

describe('readClipboardText', () => {
  it('reads the clipboard through the host command', async () => {
    const post = installHost(async () => ' from clipboard ')
    await expect(readClipboardText()).resolves.toBe(' from clipboard ')
    expect(post).toHaveBeenCalledWith({ cmd: 'clipboard.read_text', args: {} })
  })

  it('rejects when the host gives no text', async () => {
    installHost(async () => null)
    await expect(readClipboardText()).rejects.toBeTruthy()
  })
})

describe('window commands', () => {
  it.each([
    { run: hideWindow, cmd: 'hide_window', log: 'Failed to hide window:' },
    { run: minimizeWindow, cmd: 'minimize_window', log: 'Failed to minimize window:' },
    { run: maximizeWindow, cmd: 'maximize_window', log: 'Failed to maximize window:' },
  ])('$cmd is sent without arguments; a failure is logged as "$log"', async ({ run, cmd, log }) => {
    const post = installHost(() => Promise.reject('no window'))
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(run()).resolves.toBeUndefined()
    expect(post).toHaveBeenCalledWith({ cmd, args: {} })
    expect(consoleError).toHaveBeenCalledWith(log, 'no window')
  })
})
