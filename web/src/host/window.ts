// Window commands answered by the desktop shell. A failure is only logged:
// the page keeps no record of the window's state and goes on as before.
import { invokeCommand } from '.'

async function windowCommand(name: string, failure: string): Promise<void> {
  try {
    await invokeCommand(name)
  } catch (err) {
    console.error(failure, err)
  }
}

export const hideWindow = () => windowCommand('hide_window', 'Failed to hide window:')
export const minimizeWindow = () => windowCommand('minimize_window', 'Failed to minimize window:')
export const maximizeWindow = () => windowCommand('maximize_window', 'Failed to maximize window:')
