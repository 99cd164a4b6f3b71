// The update check behind the user menu's "检查更新": the manifest at the
// packaged updater endpoint is compared with the built-in version, and the
// panel offers the installer's link, which the host opens in the browser.
// Nothing is installed by the page, and it never checks by itself.

import { ref } from 'vue'
import { updateManifestUrl } from '../runtimeSettings'

// The packaged version, set at build time from package/app-config.json.
export const builtInVersion: string = __APP_VERSION__

export interface UpdateInfo {
  version: string
  body: string
}

/** The manifest as JSON, whatever the status of the answer; a body that is not an object fails. */
async function fetchManifest(): Promise<Record<string, any>> {
  const url = updateManifestUrl()
  if (!url) throw new Error('未配置更新地址')
  const manifest = await (await fetch(url)).json()
  if (manifest === null || typeof manifest !== 'object') throw new TypeError('更新清单格式错误')
  return manifest
}

/** The installer's address, only when it is a web link: the manifest comes from outside. */
function installerLink(manifest: Record<string, any>): string | null {
  const url = manifest.platforms?.['windows-x86_64']?.url
  if (typeof url !== 'string' || !url) return null
  try {
    return ['https:', 'http:'].includes(new URL(url).protocol) ? url : null
  } catch {
    return null
  }
}

export function useUpdateCheck() {
  const showUpdate = ref(false)
  const isCheckingUpdate = ref(false)
  const updateAvailable = ref(false)
  const updateInfo = ref<UpdateInfo | null>(null)
  const updateError = ref('')

  // Checks are not serialised: the one that ends last stands.
  async function checkForUpdate() {
    isCheckingUpdate.value = true
    updateError.value = ''
    try {
      const manifest = await fetchManifest()
      const version = manifest.version
      if (typeof version === 'string' && version !== '' && version !== builtInVersion) {
        const notes = manifest.notes
        updateInfo.value = { version, body: typeof notes === 'string' && notes ? notes : '暂无更新说明' }
        updateAvailable.value = true
      } else {
        updateAvailable.value = false
        updateInfo.value = null
      }
    } catch (error) {
      console.error('Failed to check for update:', error)
      updateError.value = String(error) || '检查更新失败'
    } finally {
      showUpdate.value = true
      isCheckingUpdate.value = false
    }
  }

  async function openUpdateDownload() {
    if (!updateAvailable.value) return
    let link: string | null
    try {
      // Read afresh: the offer on screen may be older than the site's manifest.
      link = installerLink(await fetchManifest())
    } catch (error) {
      console.error('Failed to download update:', error)
      updateError.value = '打开下载链接失败'
      return
    }
    if (!link) return
    window.open(link, '_blank')
    showUpdate.value = false
  }

  function closeUpdatePanel() {
    showUpdate.value = false
    updateError.value = ''
  }

  return {
    showUpdate,
    isCheckingUpdate,
    updateAvailable,
    updateInfo,
    updateError,
    checkForUpdate,
    openUpdateDownload,
    closeUpdatePanel,
  }
}
