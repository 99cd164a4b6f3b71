import { defineConfig } from 'vitest/config'

// Measurements, not tests: run only by scripts/bench/*.sh, never by `make test`.
export default defineConfig({
  test: {
    root: new URL('..', import.meta.url).pathname,
    environment: 'node',
    include: ['bench/**/*.measure.ts'],
    testTimeout: 120_000,
    fileParallelism: false,
  },
})
