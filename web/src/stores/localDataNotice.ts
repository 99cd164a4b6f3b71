// What the user is told about this device's storage. A data folder that the
// host could not write at start-up is reported for the whole run (and, when
// the host could not give this run the board stored there either, that the
// saved tasks are not shown); one whose file system has no room for the
// document being saved is reported from that save on until a save finds
// room again (each save writes the whole document, so that one has stored
// everything); a refused save is reported once, and again only after a
// later save has stored everything.
import { reactive } from 'vue'
import { hostPresent } from '../host/presence'
import { dataFolderUnwritable, readDataFolderUnwritable, storedDataUnavailable } from '../runtimeSettings'

const saves = reactive({ failing: false, dismissed: false })
const folder = reactive({ withoutRoom: '' })

let checking = false
let checkAgain: number | null = null

/**
 * What a document of this many UTF-16 code units takes in the web view's
 * storage: it keeps texts as UTF-16, two bytes a code unit.
 */
function storedBytes(documentLength: number): number {
  return 2 * documentLength
}

// The host checks its data folder whenever the page asks, for room for the
// document just handed to the storage: a write the web engine cannot make on
// a full disk never reaches the page as an error, and the engine writes it
// to disk a moment later, so asking now warns before it is lost.
function checkDataFolder(documentLength: number): void {
  // A folder already given up for the run, or no host to ask.
  if (dataFolderUnwritable() || !hostPresent()) return
  if (checking) {
    checkAgain = documentLength
    return
  }
  checking = true
  void readDataFolderUnwritable(storedBytes(documentLength)).then((name) => {
    if (name !== null) folder.withoutRoom = name
    checking = false
    if (checkAgain !== null) {
      const next = checkAgain
      checkAgain = null
      checkDataFolder(next)
    }
  })
}

export function reportSaveFailure(): void {
  if (saves.failing) return
  saves.failing = true
  saves.dismissed = false
}

/**
 * Each save writes the whole document, so one that works has stored every
 * earlier change too; `documentLength` is the length of its key and text.
 */
export function reportSaveSuccess(documentLength: number): void {
  saves.failing = false
  checkDataFolder(documentLength)
}

export function dismissSaveFailure(): void {
  saves.dismissed = true
}

/** The lasting warning about the data folder, or an empty text. */
export function dataFolderMessage(): string {
  const unavailable = storedDataUnavailable()
  if (dataFolderUnwritable() && unavailable) {
    return `无法显示已保存的任务：无法写入数据文件夹 ${dataFolderUnwritable()}，也无法为本次运行复制其中保存的任务（${unavailable}）。已保存的任务没有被改动，但本次的更改不会被保存。`
  }
  const name = dataFolderUnwritable() || folder.withoutRoom
  return name ? `无法写入数据文件夹 ${name}：本次的更改不会被保存（已保存的内容保持不变）。` : ''
}

/** The refused save's message while the user has not dismissed it, or an empty text. */
export function saveFailureMessage(): string {
  return saves.failing && !saves.dismissed ? '无法保存到本机：最近的更改没有保存。' : ''
}
