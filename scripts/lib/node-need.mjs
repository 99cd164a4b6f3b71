// Whether the Node.js that runs this script is one that the project's tools
// accept: each tool a package.json names (in the folders given as arguments)
// states the Node.js versions it runs on in its `engines` field, as recorded
// in the folder's package-lock.json. Exits 0 when every one accepts it, 1
// with the tools that refuse it listed. Runs on any Node.js from 14 on, since
// it judges the one that may be too old.
//
//   node scripts/lib/node-need.mjs web tests/desktop
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'

/** "20.19.0", "v20", "22.x" as [major, minor, patch], with null for each part left open. */
function parseVersion(text) {
  const parts = text.replace(/^[v=]/, '').split('.')
  const numbers = [0, 1, 2].map((i) => (parts[i] === undefined || /^[xX*]?$/.test(parts[i]) ? null : Number(parts[i])))
  // A part after an open one is open too ("20.x.3" is "20.x").
  const open = numbers.indexOf(null)
  if (open >= 0) numbers.fill(null, open)
  if (numbers.some((n) => n !== null && !Number.isInteger(n))) throw new Error(`not a version: ${text}`)
  return numbers
}

function compare(a, b) {
  for (let i = 0; i < 3; ++i) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1
  return 0
}

/** The lowest version of a partial one, and the first version past it. */
function bounds(partial) {
  const low = partial.map((n) => n ?? 0)
  const given = partial.filter((n) => n !== null).length
  if (given === 0) return [low, null]
  const high = low.slice()
  high[given - 1] += 1
  high.fill(0, given)
  return [low, given === 3 ? null : high]
}

/** Whether `version` ([major, minor, patch]) meets one comparator such as ">=20.19.0", "^22", "20". */
function meets(version, comparator) {
  const [, op, text] = /^(\^|~|>=|<=|>|<|=)?(.*)$/.exec(comparator)
  const partial = parseVersion(text)
  const [low, next] = bounds(partial)
  const at = compare(version, low)
  switch (op ?? '=') {
    case '>=':
      return at >= 0
    case '>':
      return next ? compare(version, next) >= 0 : at > 0
    case '<':
      return at < 0
    case '<=':
      return next ? compare(version, next) < 0 : at <= 0
    case '=':
      return next ? at >= 0 && compare(version, next) < 0 : at === 0
    case '~': {
      const given = partial.filter((n) => n !== null).length
      const high = given <= 1 ? [low[0] + 1, 0, 0] : [low[0], low[1] + 1, 0]
      return at >= 0 && compare(version, high) < 0
    }
    case '^': {
      // Up to the next change of the first part that is not zero.
      const first = low[0] !== 0 || partial[1] === null ? 0 : low[1] !== 0 || partial[2] === null ? 1 : 2
      const high = [0, 0, 0]
      for (let i = 0; i < first; ++i) high[i] = low[i]
      high[first] = low[first] + 1
      return at >= 0 && compare(version, high) < 0
    }
  }
  return false
}

/** Whether `version` (text) satisfies an `engines` range such as "^20.19.0 || >=22.12.0". */
export function satisfies(version, range) {
  const v = parseVersion(version)
  return range.split('||').some((alternative) => {
    const set = alternative.trim()
    const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(set)
    if (hyphen) return meets(v, `>=${hyphen[1]}`) && meets(v, `<=${hyphen[2]}`)
    // ">= 12.0.0" is written with a space too.
    const comparators = set
      .replace(/(\^|~|>=|<=|>|<|=)\s+/g, '$1')
      .split(/\s+/)
      .filter(Boolean)
    return comparators.every((c) => c === '*' || meets(v, c))
  })
}

/** The tools of `dir` that do not run on `version`: [{ name, version, range }]. */
export function refusing(dir, version) {
  const manifest = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'))
  const lockFile = join(dir, 'package-lock.json')
  if (!existsSync(lockFile)) return []
  const lock = JSON.parse(readFileSync(lockFile, 'utf8')).packages || {}
  const names = Object.keys({ ...manifest.dependencies, ...manifest.devDependencies })
  const refused = []
  for (const name of names) {
    const entry = lock[`node_modules/${name}`]
    const range = entry && entry.engines && entry.engines.node
    if (range && !satisfies(version, range)) refused.push({ name, version: entry.version, range })
  }
  return refused
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const refused = process.argv.slice(2).flatMap((dir) => refusing(dir, process.versions.node))
  for (const { name, version, range } of refused) console.error(`  ${name} ${version} needs Node.js ${range}`)
  process.exit(refused.length ? 1 : 0)
}
