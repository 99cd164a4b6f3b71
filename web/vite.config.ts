import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The page is packaged into the desktop program from ../dist; the development
// server listens on loopback port 1420, as the packaged configuration expects.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
  },
  test: {
    environment: 'happy-dom',
    // The integration suites pick their own environment per file.
    include: ['test/unit/**/*.test.ts', 'test/integration/**/*.test.ts'],
  },
})
