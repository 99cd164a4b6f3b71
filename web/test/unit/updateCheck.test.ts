import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { useUpdateCheck } from '../../src/composables/useUpdateCheck'
import UpdatePanel from '../../src/components/UpdatePanel.vue'
import { applyRuntimeSettings } from '../../src/runtimeSettings'
import { installFakeFetch, type FakeAnswer } from './fakeFetch'
import { clickOn, dragOut } from './pointer'

const manifestUrl = 'https://updates.example/dravik-update/update.json'

function manifest(overrides: Record<string, unknown> = {}) {
  return {
    version: '0.3.0',
    notes: 'line one\nline two',
    platforms: { 'windows-x86_64': { url: 'https://updates.example/vorla-0.3.0-setup.exe' } },
    ...overrides,
  }
}

/** The update site answers each request with the next of these answers (the last one repeats). */
function updateSite(...answers: FakeAnswer[]) {
  let next = 0
  return installFakeFetch(() => answers[Math.min(next++, answers.length - 1)])
}

/** The check and the panel drawn from its state, as the root view wires them. */
function checker() {
  const check = useUpdateCheck()
  const panel = () =>
    mount(UpdatePanel, {
      props: {
        checking: check.isCheckingUpdate.value,
        available: check.updateAvailable.value,
        info: check.updateInfo.value,
        error: check.updateError.value,
      },
    })
  return { ...check, panel }
}

let consoleError: ReturnType<typeof vi.spyOn>
let open: ReturnType<typeof vi.fn>

beforeEach(() => {
  applyRuntimeSettings({ updateManifestUrl: manifestUrl })
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})
  open = vi.fn()
  vi.stubGlobal('open', open)
})

afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('checking', () => {
  // Only a plain difference counts: an older version is offered as well.
  it.each([
    { label: 'the built-in version', doc: manifest({ version: '0.2.0' }), offered: null },
    { label: 'no version', doc: manifest({ version: undefined }), offered: null },
    { label: 'an empty version', doc: manifest({ version: '' }), offered: null },
    { label: 'a newer version', doc: manifest(), offered: { version: '0.3.0', body: 'line one\nline two' } },
    {
      label: 'an older version',
      doc: manifest({ version: '0.1.9' }),
      offered: { version: '0.1.9', body: 'line one\nline two' },
    },
    { label: 'no notes', doc: manifest({ notes: undefined }), offered: { version: '0.3.0', body: '暂无更新说明' } },
  ])('a manifest with $label', async ({ doc, offered }) => {
    const { requests } = updateSite({ body: doc })
    const check = checker()
    await check.checkForUpdate()
    expect(requests.map((r) => [r.method, r.url])).toEqual([['GET', manifestUrl]])
    expect(check.updateAvailable.value).toBe(offered !== null)
    expect(check.updateInfo.value).toEqual(offered)
    expect(check.showUpdate.value).toBe(true)
    expect(check.isCheckingUpdate.value).toBe(false)
    expect(check.updateError.value).toBe('')
  })

  it('reads a manifest sent with an error status like any other', async () => {
    updateSite({ status: 404, body: manifest() })
    const check = checker()
    await check.checkForUpdate()
    expect(check.updateAvailable.value).toBe(true)
  })

  it.each([
    {
      label: 'an unreachable site',
      answer: { fail: new TypeError('Failed to fetch') },
      shown: 'TypeError: Failed to fetch',
    },
    { label: 'an error page', answer: { status: 502, body: '<html>bad gateway</html>' }, shown: /^SyntaxError: / },
    { label: 'a manifest that is not an object', answer: { body: 'null' }, shown: 'TypeError: 更新清单格式错误' },
  ])('$label shows the error in the panel', async ({ answer, shown }) => {
    updateSite(answer)
    const check = checker()
    await check.checkForUpdate()
    expect(check.updateError.value).toMatch(shown)
    expect(check.showUpdate.value).toBe(true)
    expect(check.isCheckingUpdate.value).toBe(false)
    expect(consoleError).toHaveBeenCalledWith('Failed to check for update:', expect.anything())
    const panel = check.panel()
    expect(panel.find('.update-error').text()).toMatch(shown)
    expect(panel.find('.update-latest').exists()).toBe(false)
    expect(panel.findAll('.update-btn').map((b) => b.text())).toEqual(['关闭'])
  })

  it('a failure after an offer keeps the offer, with the error under it', async () => {
    updateSite({ body: manifest() }, { fail: new TypeError('Failed to fetch') })
    const check = checker()
    await check.checkForUpdate()
    await check.checkForUpdate()
    const panel = check.panel()
    expect(panel.find('.update-available h4').text()).toBe('发现新版本 v0.3.0')
    expect(panel.find('.update-error').text()).toBe('TypeError: Failed to fetch')
    expect(panel.findAll('.update-btn').map((b) => b.text())).toEqual(['稍后', '立即更新'])
  })

  it('closing clears the error; the next check starts without it', async () => {
    updateSite({ fail: new TypeError('Failed to fetch') }, { body: manifest({ version: '0.2.0' }) })
    const check = checker()
    await check.checkForUpdate()
    check.closeUpdatePanel()
    expect([check.showUpdate.value, check.updateError.value]).toEqual([false, ''])
    await check.checkForUpdate()
    expect(check.panel().find('.update-latest').text()).toBe('已是最新版本当前版本: v0.2.0')
  })
})

describe('the panel', () => {
  it('shows the offer with its notes as plain text and both buttons', async () => {
    updateSite({ body: manifest({ notes: '<b>bold</b>\nsecond' }) })
    const check = checker()
    await check.checkForUpdate()
    const panel = check.panel()
    expect(panel.find('.update-panel .modal-title').text()).toBe('软件更新')
    expect(panel.find('.update-notes').element.textContent).toBe('<b>bold</b>\nsecond')
    expect(panel.find('.update-notes b').exists()).toBe(false)
    expect(panel.findAll('.update-btn').map((b) => b.classes().join(' '))).toEqual([
      'update-btn secondary modal-btn',
      'update-btn primary modal-btn',
    ])
  })

  it('shows only the spinner while a check runs', () => {
    const panel = mount(UpdatePanel, {
      props: { checking: true, available: true, info: { version: '1', body: 'x' }, error: '' },
    })
    expect(panel.find('.update-content').text()).toBe('正在检查更新...')
    expect(panel.find('.update-spinner').exists()).toBe(true)
  })

  it('closes from the ×, the secondary button and the backdrop, not from inside the card', async () => {
    const panel = mount(UpdatePanel, {
      props: { checking: false, available: true, info: { version: '1', body: 'x' }, error: '' },
    })
    await panel.find('.update-content').trigger('click')
    dragOut(panel.find('.update-content').element, panel.find('.update-overlay').element)
    expect(panel.emitted('close')).toBeUndefined()
    await panel.find('.update-panel .modal-close').trigger('click')
    await panel.find('.update-btn.secondary').trigger('click')
    clickOn(panel.find('.update-overlay').element)
    expect(panel.emitted('close')).toHaveLength(3)
    await panel.find('.update-btn.primary').trigger('click')
    expect(panel.emitted('update')).toHaveLength(1)
  })
})

describe('opening the installer link', () => {
  it('reads the manifest again and opens its Windows link in a new window', async () => {
    const { requests } = updateSite({ body: manifest() }, { body: manifest({ version: '9.9.9' }) })
    const check = checker()
    await check.checkForUpdate()
    await check.openUpdateDownload()
    expect(requests).toHaveLength(2)
    expect(open).toHaveBeenCalledWith('https://updates.example/vorla-0.3.0-setup.exe', '_blank')
    expect(check.showUpdate.value).toBe(false)
  })

  it.each([
    ['no Windows entry', manifest({ platforms: { 'darwin-aarch64': { url: 'https://x/y.dmg' } } })],
    ['no platforms', manifest({ platforms: undefined })],
    ['a link that is not a web address', manifest({ platforms: { 'windows-x86_64': { url: 'javascript:alert(1)' } } })],
  ])('with %s nothing happens', async (_label, second) => {
    updateSite({ body: manifest() }, { body: second })
    const check = checker()
    await check.checkForUpdate()
    await check.openUpdateDownload()
    expect(open).not.toHaveBeenCalled()
    expect([check.showUpdate.value, check.updateError.value]).toEqual([true, ''])
  })

  it('an unreachable site shows "打开下载链接失败" under the offer and keeps the panel', async () => {
    updateSite({ body: manifest() }, { fail: new TypeError('Failed to fetch') })
    const check = checker()
    await check.checkForUpdate()
    await check.openUpdateDownload()
    expect(consoleError).toHaveBeenCalledWith('Failed to download update:', expect.any(TypeError))
    expect(check.showUpdate.value).toBe(true)
    const panel = check.panel()
    expect(panel.find('.update-available').exists()).toBe(true)
    expect(panel.find('.update-error').text()).toBe('打开下载链接失败')
  })

  it('does nothing without an offer', async () => {
    const { requests } = updateSite({ body: manifest({ version: '0.2.0' }) })
    const check = checker()
    await check.checkForUpdate()
    await check.openUpdateDownload()
    expect(requests).toHaveLength(1)
  })
})
