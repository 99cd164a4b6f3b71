// The save's lock across tabs: a tab given the lock writes only once its
// storage shows what the last writer marked, and marks what it wrote itself.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installMemoryStorage, type MemoryStorage } from './memoryStorage'
import { settle } from './heldTaskService'

type Lock = typeof import('../../src/stores/documentLock')

/** Exclusive locks by name, granted in the order asked, as one origin's lock manager does. */
class FakeLocks {
  private holders = new Set<string>()
  private queues = new Map<string, (() => void)[]>()

  async request(name: string, callback: () => unknown): Promise<unknown> {
    if (this.holders.has(name))
      await new Promise<void>((grant) => this.queues.set(name, [...(this.queues.get(name) ?? []), grant]))
    this.holders.add(name)
    try {
      return await callback()
    } finally {
      this.holders.delete(name)
      const next = this.queues.get(name)?.shift()
      next?.()
    }
  }

  async query() {
    return { held: [...this.holders].map((name) => ({ name, mode: 'exclusive' as const })), pending: [] }
  }

  names(): string[] {
    return [...this.holders].sort()
  }
}

let storage: MemoryStorage
let locks: FakeLocks

async function freshLock(): Promise<Lock> {
  vi.resetModules()
  return import('../../src/stores/documentLock')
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

  it('writes at once when the page goes while the save waits for the lock', async () => {
    const lock = await freshLock()
    let release!: () => void
    void locks.request('vorla-data', () => new Promise<void>((r) => (release = r)))
    let writes = 0
    lock.writeUnderLock(
      locks as unknown as LockManager,
      'vorla-data',
      () => {
        writes++
        return null
      },
      () => {},
    )
    await settle()
    expect(writes).toBe(0)
    window.dispatchEvent(new Event('pagehide'))
    expect(writes).toBe(1)
    // Once the lock comes, the save has been made.
    release()
    await settle()
    expect(writes).toBe(1)
  })
})
