import { vi } from 'vitest'

/** Exclusive locks by name, granted in the order asked, as one origin's lock manager does. */
export class FakeLocks {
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

  /** Another tab takes `name` and keeps it until the returned function is called. */
  holdElsewhere(name: string): () => void {
    let release!: () => void
    void this.request(name, () => new Promise<void>((done) => (release = done)))
    return () => release()
  }
}

/** Gives the page `locks` as its lock manager, until the test's stubs are undone. */
export function installLocks(locks: FakeLocks): void {
  vi.stubGlobal('navigator', Object.create(navigator, { locks: { value: locks } }))
}
