// The page's version and build settings come from the packaged configuration.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { describe, expect, test } from 'vitest'
import viteConfig, { fromAppConfig } from '../../vite.config'
import { builtInVersion } from '../../src/composables/useUpdateCheck'

const packaged = JSON.parse(readFileSync(resolve(__dirname, '../../../package/app-config.json'), 'utf8'))

describe('the page takes from package/app-config.json', () => {
  test('its built-in version', () => {
    expect(builtInVersion).toBe(packaged.version)
    expect(viteConfig.define?.__APP_VERSION__).toBe(JSON.stringify(packaged.version))
  })

  test('whatever the configuration says: version, development server, output folder', () => {
    const dir = mkdtempSync(join(tmpdir(), 'vorla-app-config-'))
    try {
      const path = join(dir, 'app-config.json')
      writeFileSync(
        path,
        JSON.stringify({ version: '9.10.11', build: { devUrl: 'http://127.0.0.1:1555/', frontendDist: '../out' } }),
      )
      expect(fromAppConfig(path)).toEqual({
        version: '9.10.11',
        server: { host: '127.0.0.1', port: 1555, strictPort: true },
        outDir: resolve(dir, '../out'),
      })
    } finally {
      rmSync(dir, { recursive: true, force: true })
    }
  })

  test('the packaged development server and output folder', () => {
    expect(viteConfig.server).toEqual({ host: '127.0.0.1', port: 1420, strictPort: true })
    expect(viteConfig.build?.outDir).toBe(resolve(__dirname, '../../../dist'))
  })
})
