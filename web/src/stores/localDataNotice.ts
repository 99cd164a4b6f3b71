// What the user is told about this device's storage. A data folder that the
// host could not write is reported for the whole run; a refused save is
// reported once, and again only after a later save has stored everything.
import { reactive } from 'vue'
import { dataFolderUnwritable } from '../runtimeSettings'

const saves = reactive({ failing: false, dismissed: false })

export function reportSaveFailure(): void {
  if (saves.failing) return
  saves.failing = true
  saves.dismissed = false
}

/** Each save writes the whole document, so one that works has stored every earlier change too. */
export function reportSaveSuccess(): void {
  saves.failing = false
}

export function dismissSaveFailure(): void {
  saves.dismissed = true
}

/** The lasting warning about the data folder, or an empty text. */
export function dataFolderMessage(): string {
  const folder = dataFolderUnwritable()
  return folder ? `无法写入数据文件夹 ${folder}：本次的更改不会被保存（已保存的内容保持不变）。` : ''
}

/** The refused save's message while the user has not dismissed it, or an empty text. */
export function saveFailureMessage(): string {
  return saves.failing && !saves.dismissed ? '无法保存到本机：最近的更改没有保存。' : ''
}
