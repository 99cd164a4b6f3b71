import { test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { refusing, satisfies } from './node-need.mjs'

test('engines ranges as the page tools write them', () => {
  const cases = [
    // vite and rolldown: the minor counts, not just the major
    ['18.20.4', '^20.19.0 || >=22.12.0', false],
    ['20.18.1', '^20.19.0 || >=22.12.0', false],
    ['20.19.0', '^20.19.0 || >=22.12.0', true],
    ['21.7.0', '^20.19.0 || >=22.12.0', false],
    ['22.11.0', '^20.19.0 || >=22.12.0', false],
    ['24.21.0', '^20.19.0 || >=22.12.0', true],
    ['23.1.0', '^20.0.0 || ^22.0.0 || >=24.0.0', false],
    ['20.20.2', '>= 20.0.0', true],
    ['19.9.0', '>= 20.0.0', false],
    ['18.0.0', '18 || 20 || >=22', true],
    ['19.0.0', '18 || 20 || >=22', false],
    ['14.18.0', '>=16 || 14 >=14.17', true],
    ['14.16.0', '>=16 || 14 >=14.17', false],
    ['0.2.9', '^0.2.3', true],
    ['0.3.0', '^0.2.3', false],
    ['1.2.9', '~1.2.3', true],
    ['1.3.0', '~1.2.3', false],
    ['20.5.0', '20.x', true],
    ['20.9.0', '12 - 20', true],
    ['21.0.0', '12 - 20', false],
    ['21.0.0', '<21', false],
    ['20.99.0', '<=20', true],
    ['5.0.0', '*', true],
  ]
  for (const [version, range, want] of cases) assert.equal(satisfies(version, range), want, `${version} in ${range}`)
})

test('only the tools that package.json names are judged, from the versions the lock file holds', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'node-need-'))
  t.after(() => rmSync(dir, { recursive: true, force: true }))
  writeFileSync(
    join(dir, 'package.json'),
    JSON.stringify({ dependencies: { vue: '^3' }, devDependencies: { vite: '^8' } }),
  )
  const lock = {
    packages: {
      '': {},
      'node_modules/vue': { version: '3.5.0' },
      'node_modules/vite': { version: '8.4.4', engines: { node: '^20.19.0 || >=22.12.0' } },
      // a dependency of a dependency: its engines are advice, not the tools' need
      'node_modules/nopt': { version: '10.0.1', engines: { node: '^22.22.2' } },
    },
  }
  writeFileSync(join(dir, 'package-lock.json'), JSON.stringify(lock))
  assert.deepEqual(refusing(dir, '20.18.0'), [{ name: 'vite', version: '8.4.4', range: '^20.19.0 || >=22.12.0' }])
  assert.deepEqual(refusing(dir, '20.20.2'), [])
})
