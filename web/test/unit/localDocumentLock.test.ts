// The save's lock across tabs: a tab given the lock writes only once its
// storage shows what the last writer marked, and marks what it wrote itself.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installMemoryStorage, type MemoryStorage } from './memoryStorage'
import { settle } from './heldTaskService'
import { FakeLocks } from './fakeLocks'

type Lock = typeof import('../../src/stores/localDocument')

let storage: MemoryStorage
let locks: FakeLocks

async function freshLock(): Promise<Lock> {
  vi.resetModules()
  return import('../../src/stores/localDocument')
}

beforeEach(() => {
  storage = installMemoryStorage()
  locks = new FakeLocks()
})

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('writeUnderLock', () => {
  it("waits until this tab's storage shows the text that the last writer marked", async () => {
    const lock = await freshLock()
    storage.setItem('vorla-data', 'before')
    // Another tab wrote "theirs" and marked it; this tab's storage has not been told yet.
    void locks.request(`vorla-data written 4 ${lock.fingerprint('theirs')}`, () => new Promise(() => {}))
    const read: (string | null)[] = []
    const write = () => {
      read.push(localStorage.getItem('vorla-data'))
      localStorage.setItem('vorla-data', 'mine onto theirs')
      return 'mine onto theirs'
    }
    lock.writeUnderLock(locks as unknown as LockManager, 'vorla-data', write, () => {})
    await settle()
    expect(read).toEqual([])
    storage.setItem('vorla-data', 'theirs')
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorla-data', newValue: 'theirs' }))
    await settle()
    expect(read).toEqual(['theirs'])
    // The next holder finds this tab's mark, the newest.
    expect(locks.names()).toEqual([
      `vorla-data written 4 ${lock.fingerprint('theirs')}`,
      `vorla-data written 5 ${lock.fingerprint('mine onto theirs')}`,
    ])
  })

  it('asked again while a save waits, writes once; a later write replaces its own mark', async () => {
    const lock = await freshLock()
    const texts = ['first', 'second']
    let writes = 0
    const write = () => {
      const text = texts[writes++]
      localStorage.setItem('vorla-data', text)
      return text
    }
    lock.writeUnderLock(locks as unknown as LockManager, 'vorla-data', write, () => {})
    lock.writeUnderLock(locks as unknown as LockManager, 'vorla-data', write, () => {})
    await settle()
    expect(writes).toBe(1)
    lock.writeUnderLock(locks as unknown as LockManager, 'vorla-data', write, () => {})
    await settle()
    expect(writes).toBe(2)
    expect(locks.names()).toEqual([`vorla-data written 2 ${lock.fingerprint('second')}`])
  })

  it("does not wait when the newest mark is this tab's own, though a later write of its own went unmarked", async () => {
    const lock = await freshLock()
    const write = (text: string) => () => {
      localStorage.setItem('vorla-data', text)
      return text
    }
    lock.writeUnderLock(locks as unknown as LockManager, 'vorla-data', write('marked'), () => {})
    await settle()
    // Written as the page was hidden: at once, without the lock or a mark.
    localStorage.setItem('vorla-data', 'written while hidden')
    const read: (string | null)[] = []
    lock.writeUnderLock(
      locks as unknown as LockManager,
      'vorla-data',
      () => {
        read.push(localStorage.getItem('vorla-data'))
        return null
      },
      () => {},
    )
    await settle()
    expect(read).toEqual(['written while hidden'])
  })

  it('does not wait when its storage shows a text written without the lock onto the marked one', async () => {
    const lock = await freshLock()
    void locks.request(`vorla-data written 3 ${lock.fingerprint('marked')}`, () => new Promise(() => {}))
    // Written at once onto the marked text, by this tab or another: later than the mark.
    storage.setItem('vorla-data', 'written onto it')
    storage.setItem(
      'vorla-data-unlocked',
      JSON.stringify({ written: lock.fingerprint('written onto it'), onto: lock.fingerprint('marked'), deleted: [] }),
    )
    const read: (string | null)[] = []
    const write = () => {
      read.push(localStorage.getItem('vorla-data'))
      return null
    }
    lock.writeUnderLock(locks as unknown as LockManager, 'vorla-data', write, () => {})
    await settle()
    expect(read).toEqual(['written onto it'])
  })
})
