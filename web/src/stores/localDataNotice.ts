// What the user is told about this device's storage. A data folder that the
// host could not write at start-up is reported for the whole run; one whose
// file system runs out of room later is reported from the save that finds it
// so until a save finds room again (each save writes the whole document, so
// that one has stored everything); a refused save is reported once, and
// again only after a later save has stored everything.
import { reactive } from 'vue'
import { hostPresent } from '../host/presence'
import { dataFolderUnwritable, readDataFolderUnwritable } from '../runtimeSettings'

const saves = reactive({ failing: false, dismissed: false })
const folder = reactive({ withoutRoom: '' })

let checking = false
let checkAgain = false

// The host checks its data folder whenever the page asks: a write the web
// engine cannot make on a full disk never reaches the page as an error.
function checkDataFolder(): void {
  // A folder already given up for the run, or no host to ask.
  if (dataFolderUnwritable() || !hostPresent()) return
  if (checking) {
    checkAgain = true
    return
  }
  checking = true
  void readDataFolderUnwritable().then((name) => {
    if (name !== null) folder.withoutRoom = name
    checking = false
    if (checkAgain) {
      checkAgain = false
      checkDataFolder()
    }
  })
}

export function reportSaveFailure(): void {
  if (saves.failing) return
  saves.failing = true
  saves.dismissed = false
}

/** Each save writes the whole document, so one that works has stored every earlier change too. */
export function reportSaveSuccess(): void {
  saves.failing = false
  checkDataFolder()
}

export function dismissSaveFailure(): void {
  saves.dismissed = true
}

/** The lasting warning about the data folder, or an empty text. */
export function dataFolderMessage(): string {
  const name = dataFolderUnwritable() || folder.withoutRoom
  return name ? `无法写入数据文件夹 ${name}：本次的更改不会被保存（已保存的内容保持不变）。` : ''
}

/** The refused save's message while the user has not dismissed it, or an empty text. */
export function saveFailureMessage(): string {
  return saves.failing && !saves.dismissed ? '无法保存到本机：最近的更改没有保存。' : ''
}
