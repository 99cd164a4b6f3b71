import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

const packagedConfig = resolve(dirname(fileURLToPath(import.meta.url)), '../package/app-config.json')

/**
 * What the page's build takes from the packaged configuration, so that the
 * two never drift apart: the version the page calls its own (the update
 * check compares it with the manifest's), the development server's address,
 * and the output folder that the program packages.
 */
export function fromAppConfig(path = packagedConfig) {
  const config = JSON.parse(readFileSync(path, 'utf8'))
  const dev = new URL(config.build.devUrl)
  return {
    version: String(config.version),
    server: { host: dev.hostname, port: Number(dev.port || (dev.protocol === 'https:' ? 443 : 80)), strictPort: true },
    outDir: resolve(dirname(path), config.build.frontendDist),
  }
}

const app = fromAppConfig()

export default defineConfig({
  plugins: [vue()],
  base: '/',
  define: { __APP_VERSION__: JSON.stringify(app.version) },
  server: app.server,
  build: {
    outDir: app.outDir,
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
