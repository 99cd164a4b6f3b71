import { vi } from 'vitest'

/**
 * An in-memory local storage that records writes and can be told to refuse
 * reads or writes, installed in place of the page's own.
 */
export class MemoryStorage implements Storage {
  private items = new Map<string, string>()
  /** Every successful or attempted setItem, in order. */
  writes: { key: string; value: string }[] = []
  refuseWrites: Error | null = null
  refuseReads: Error | null = null

  get length(): number {
    return this.items.size
  }

  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null
  }

  getItem(key: string): string | null {
    if (this.refuseReads) throw this.refuseReads
    return this.items.get(key) ?? null
  }

  setItem(key: string, value: string): void {
    this.writes.push({ key, value: String(value) })
    if (this.refuseWrites) throw this.refuseWrites
    this.items.set(key, String(value))
  }

  removeItem(key: string): void {
    this.items.delete(key)
  }

  clear(): void {
    this.items.clear()
  }

  /** The texts written under one key. */
  writesOf(key: string): string[] {
    return this.writes.filter((w) => w.key === key).map((w) => w.value)
  }
}

/** Puts a new, empty MemoryStorage in place of the page's local storage and gives it back. */
export function installMemoryStorage(): MemoryStorage {
  const storage = new MemoryStorage()
  vi.stubGlobal('localStorage', storage)
  return storage
}
