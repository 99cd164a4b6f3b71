// Settings that differ per installation are read when the page starts, never
// compiled in: the host (or the web-page server) answers "settings.json" from
// the page's own origin. The API key lives only in this module's memory.

export interface RuntimeSettings {
  taskServiceBaseUrl: string
  chatCompletionsUrl: string
  apiKey: string
  /** The packaged updater endpoint: the host serves it, as it is a build setting. */
  updateManifestUrl: string
  /** Set by the host, to the folder's name, when it could not write its data folder: nothing will be kept. */
  dataFolderUnwritable: string
  /** Set by the host, to its reason, when the board stored in that folder could not be given to this run either. */
  storedDataUnavailable: string
}

export const settingsPath = 'settings.json'

const runtime: RuntimeSettings = {
  taskServiceBaseUrl: '',
  chatCompletionsUrl: '',
  apiKey: '',
  updateManifestUrl: '',
  dataFolderUnwritable: '',
  storedDataUnavailable: '',
}

function textOrEmpty(value: unknown): string {
  return typeof value === 'string' ? value : ''
}

async function readSettingsDocument(fetchImpl: typeof fetch, path = settingsPath): Promise<unknown> {
  const response = await fetchImpl(path, { cache: 'no-store' })
  if (!response.ok) throw new Error(`settings document: HTTP ${response.status}`)
  return response.json()
}

/** Reads the settings document; a missing or malformed one leaves every value empty. */
export async function loadRuntimeSettings(fetchImpl: typeof fetch = fetch): Promise<void> {
  try {
    applyRuntimeSettings(await readSettingsDocument(fetchImpl))
  } catch {
    // No settings document: the page runs with the AI functions and the task
    // service unconfigured, and each reports its own failure when used.
  }
}

/**
 * The data folder's state as the host answers it now (it checks the folder
 * each time the document is read, for room to store a document of
 * `storingBytes` as the web view keeps it): the folder's name while it
 * cannot keep the board, an empty text while it can, null when the host
 * cannot be asked. Nothing else of the document is taken again.
 */
export async function readDataFolderUnwritable(
  storingBytes: number,
  fetchImpl: typeof fetch = fetch,
): Promise<string | null> {
  try {
    const doc = await readSettingsDocument(fetchImpl, `${settingsPath}?storing=${storingBytes}`)
    return textOrEmpty(fieldsOf(doc).dataFolderUnwritable)
  } catch {
    return null
  }
}

function fieldsOf(doc: unknown): Record<string, unknown> {
  return (doc && typeof doc === 'object' ? doc : {}) as Record<string, unknown>
}

export function applyRuntimeSettings(doc: unknown): void {
  const source = fieldsOf(doc)
  runtime.taskServiceBaseUrl = textOrEmpty(source.taskServiceBaseUrl).replace(/\/+$/, '')
  runtime.chatCompletionsUrl = textOrEmpty(source.chatCompletionsUrl)
  runtime.apiKey = textOrEmpty(source.apiKey)
  runtime.updateManifestUrl = textOrEmpty(source.updateManifestUrl)
  runtime.dataFolderUnwritable = textOrEmpty(source.dataFolderUnwritable)
  runtime.storedDataUnavailable = textOrEmpty(source.storedDataUnavailable)
}

export function taskServiceBaseUrl(): string {
  return runtime.taskServiceBaseUrl
}

export function chatCompletionsUrl(): string {
  return runtime.chatCompletionsUrl
}

export function apiKey(): string {
  return runtime.apiKey
}

export function updateManifestUrl(): string {
  return runtime.updateManifestUrl
}

export function dataFolderUnwritable(): string {
  return runtime.dataFolderUnwritable
}

export function storedDataUnavailable(): string {
  return runtime.storedDataUnavailable
}
