// What the user is told when this device's storage cannot keep the board:
// a data folder the host could not write, a save the storage refused, storage
// that cannot even be read.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installMemoryStorage, type MemoryStorage } from './memoryStorage'
import { endOfTick } from './lifecycle'
import { deferred, installFakeFetch, type FakeAnswer } from './fakeFetch'

vi.mock('../../src/host', () => ({ invokeCommand: vi.fn(async () => null), readClipboardText: vi.fn() }))

let wrapper: VueWrapper | undefined
let storage: MemoryStorage

/** A new page load: fresh modules, the host's settings document applied, the board mounted. */
async function startPage(settings: Record<string, unknown> = {}) {
  vi.resetModules()
  const runtime = await import('../../src/runtimeSettings')
  runtime.applyRuntimeSettings(settings)
  const { default: App } = await import('../../src/App.vue')
  const store = await import('../../src/stores/taskStore')
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  return store
}

const notices = () => wrapper!.findAll('.error-bar').map((bar) => bar.text())

beforeEach(() => {
  storage = installMemoryStorage()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  delete (window as Window).webkit
  wrapper?.unmount()
  wrapper = undefined
  delete document.documentElement.dataset.boardReady
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('local data notices', { timeout: 30_000 }, () => {
  it('names a data folder that the host could not write, for the whole run, with no way to dismiss it', async () => {
    const store = await startPage({ dataFolderUnwritable: '/home/ann/.local/share/vorla/webview' })
    expect(notices()).toEqual([
      '无法写入数据文件夹 /home/ann/.local/share/vorla/webview：本次的更改不会被保存（已保存的内容保持不变）。',
    ])
    expect(wrapper!.find('.error-bar .dismiss').exists()).toBe(false)
    await store.createTask('still works')
    await endOfTick()
    expect(wrapper!.findAll('.task-card')).toHaveLength(1)
    expect(notices()).toHaveLength(1)
  })

  it('says that the saved tasks are not shown when the host could not give this run a copy of them', async () => {
    await startPage({
      dataFolderUnwritable: '/home/ann/.local/share/vorla/webview',
      storedDataUnavailable: '/run/user/1000/vorla-stored-data-7: No space left on device',
    })
    expect(notices()).toEqual([
      '无法显示已保存的任务：无法写入数据文件夹 /home/ann/.local/share/vorla/webview，也无法为本次运行复制其中保存的任务（/run/user/1000/vorla-stored-data-7: No space left on device）。已保存的任务没有被改动，但本次的更改不会被保存。',
    ])
    expect(wrapper!.find('.error-bar .dismiss').exists()).toBe(false)
  })

  it('shows nothing while storage works', async () => {
    const store = await startPage()
    await store.createTask('stored')
    await endOfTick()
    expect(notices()).toEqual([])
  })

  it('reports a refused save once, until a save succeeds again', async () => {
    const store = await startPage()
    storage.refuseWrites = new DOMException('quota exceeded', 'QuotaExceededError')
    await store.createTask('first')
    await endOfTick()
    await flushPromises()
    expect(notices()).toEqual(['无法保存到本机：最近的更改没有保存。×'])
    await wrapper!.find('.error-bar .dismiss').trigger('click')
    expect(notices()).toEqual([])
    // Every further change fails the same way: the user has been told.
    await store.createTask('second')
    await endOfTick()
    await flushPromises()
    expect(notices()).toEqual([])
    // A save that works stores everything again; the next failure is news.
    storage.refuseWrites = null
    await store.createTask('third')
    await endOfTick()
    storage.refuseWrites = new DOMException('quota exceeded', 'QuotaExceededError')
    await store.createTask('fourth')
    await endOfTick()
    await flushPromises()
    expect(notices()).toEqual(['无法保存到本机：最近的更改没有保存。×'])
  })

  const folderName = '/media/full/vorla/webview'
  const roomWarning = `无法写入数据文件夹 ${folderName}：本次的更改不会被保存（已保存的内容保持不变）。`

  /** The desktop host, whose settings document tells the data folder's state at each read. */
  function installDesktopHost(answer: () => FakeAnswer | Promise<FakeAnswer>) {
    ;(window as Window).webkit = { messageHandlers: { vorla: { postMessage: vi.fn(async () => null) } } }
    const isSettings = (url: string) => url.split('?')[0] === 'settings.json'
    const { requests } = installFakeFetch((request) => (isSettings(request.url) ? answer() : { status: 404 }))
    return () => requests.filter((request) => isSettings(request.url))
  }

  /** The size the page last asked the host to find room for. */
  const storing = (asked: { url: string }[]) =>
    new URL(asked.at(-1)!.url, 'app://localhost/').searchParams.get('storing')

  async function saveTask(store: Awaited<ReturnType<typeof startPage>>, content: string) {
    await store.createTask(content)
    await endOfTick()
    await flushPromises()
  }

  it('in the desktop program, warns from the save that finds no room until a save finds room again', async () => {
    let room = true
    const reads = installDesktopHost(() => ({ body: room ? { apiKey: 'k' } : { dataFolderUnwritable: folderName } }))
    const store = await startPage()
    await saveTask(store, 'with room')
    expect(reads().length).toBe(1)
    expect(notices()).toEqual([])
    // Room for the document just stored, as the web view keeps it: UTF-16, key and text.
    expect(storing(reads())).toBe(String(2 * ('vorla-data'.length + storage.getItem('vorla-data')!.length)))
    room = false
    await saveTask(store, 'on a full disk')
    expect(notices()).toEqual([roomWarning])
    expect(wrapper!.find('.error-bar .dismiss').exists()).toBe(false)
    // A host that cannot be asked changes nothing.
    installFakeFetch(() => ({ fail: new TypeError('offline') }))
    await saveTask(store, 'host not answering')
    expect(notices()).toEqual([roomWarning])
    installDesktopHost(() => ({ body: {} }))
    await saveTask(store, 'room again')
    expect(notices()).toEqual([])
    expect(wrapper!.findAll('.task-card')).toHaveLength(4)
  })

  it('asks once at a time: saves made while the host answers give one more question', async () => {
    const held = deferred()
    let first = true
    const reads = installDesktopHost(() => {
      if (!first) return { body: { dataFolderUnwritable: folderName } }
      first = false
      return held.promise
    })
    const store = await startPage()
    for (const content of ['a', 'b', 'c']) await saveTask(store, content)
    expect(reads().length).toBe(1)
    held.resolve({ body: {} })
    await flushPromises()
    await endOfTick()
    await flushPromises()
    expect(reads().length).toBe(2)
    expect(notices()).toEqual([roomWarning])
  })

  it.each([
    ['in a plain browser', false, {}],
    ['once the folder was given up at start-up', true, { dataFolderUnwritable: folderName }],
  ])('never asks %s', async (_label, host, settings) => {
    const reads = installDesktopHost(() => ({ body: {} }))
    if (!host) delete (window as Window).webkit
    const store = await startPage(settings)
    await saveTask(store, 'saved')
    expect(reads().length).toBe(0)
  })

  it('starts a usable board on storage that cannot be read', async () => {
    storage.setItem('vorla-token', 'tok-1')
    storage.setItem('vorla-data', JSON.stringify({ tasks: [{ id: 'a', content: 'unseen' }] }))
    storage.refuseReads = new DOMException('denied', 'SecurityError')
    storage.writes = []
    const store = await startPage({ taskServiceBaseUrl: 'https://tasks.example/api' })
    expect(document.documentElement.dataset.boardReady).toBe('')
    expect(store.state.isLocalMode).toBe(true)
    expect(wrapper!.find('.empty-title').exists()).toBe(true)
    await store.createTask('typed anyway')
    await endOfTick()
    await flushPromises()
    expect(wrapper!.findAll('.task-card')).toHaveLength(1)
    // What could not be read is not written over; the user is told.
    expect(storage.writesOf('vorla-data')).toEqual([])
    expect(notices()).toEqual(['无法保存到本机：最近的更改没有保存。×'])
  })
})
