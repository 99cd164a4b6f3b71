// What `make` would do for the page (make -n), on the built tree: nothing
// when nothing changed, the page build when one of its sources did.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const top = join(dirname(fileURLToPath(import.meta.url)), '../..')
const built = existsSync(join(top, 'dist/index.html'))

function plan(...args) {
  const env = { ...process.env }
  // Not the calling make's jobserver or flags.
  delete env.MAKEFLAGS
  delete env.MAKELEVEL
  delete env.MFLAGS
  return execFileSync('make', ['--no-print-directory', '-n', ...args, 'web'], { cwd: top, env, encoding: 'utf8' })
}

test(
  'the page is built again only when one of its sources changed',
  { skip: !built && 'the page is not built' },
  () => {
    assert.doesNotMatch(plan(), /npm run build/)
    for (const source of ['web/src/App.vue', 'web/index.html', 'web/package-lock.json', 'package/app-config.json']) {
      assert.match(plan('-W', source), /npm run build/, source)
    }
  },
)
