import { defineConfig } from 'vitest/config'

// Measurements, not tests: run only by scripts/bench/*.sh, never by `make test`.
export default defineConfig({
  test: {
    root: new URL('..', import.meta.url).pathname,
    // The store reads the page's window (host, storage events), as in a browser tab.
    environment: 'happy-dom',
    include: ['bench/**/*.measure.ts'],
    testTimeout: 120_000,
    fileParallelism: false,
  },
})
