// What the page may send never ends the program: every granted command
// checks its arguments and answers the "invalid args" error for a missing or
// mistyped one, whatever the shape (huge, nested); an error names a command
// whose name holds a NUL whole; a runtime setting that is not UTF-8 is
// refused at start-up; and the web engine's own context menu never offers
// page navigation.
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { boardForSuite, needsProgram, suiteTimeout, openBoard } from './lib/board.mjs'
import { paths } from './lib/program.mjs'
import { waitFor } from './lib/processes.mjs'

const services = JSON.parse(readFileSync(join(paths.top, 'permissions/services.json'), 'utf8'))

/** Every command of every installed service. */
const allServiceCommands = () =>
  Object.entries(services).flatMap(([service, { commands = [] }]) => commands.map((c) => `${service}.${c}`))

/** The service commands granted to the window "main", from the packaged permission data. */
function grantedCommands() {
  const main = JSON.parse(readFileSync(join(paths.top, 'permissions/main.json'), 'utf8'))
  const granted = new Set()
  const grant = (permission) => {
    const [service, name] = permission.split('/')
    if (name === 'default')
      return services[service].default.forEach((p) => grant(p.includes('/') ? p : `${service}/${p}`))
    // Permissions that only carry a scope (the opener's address patterns) grant no command.
    const command = name.startsWith('allow_') ? name.slice('allow_'.length) : null
    if (command && services[service].commands.includes(command)) granted.add(`${service}.${command}`)
  }
  main.permissions.forEach(grant)
  return [...granted].sort()
}

// Placeholders that the page expands, for values too big or too deep to send through WebDriver.
const deep = (levels) => ({ $deep: levels })
const huge = (bytes) => ({ $huge: bytes })

/** Wrong values for an argument of each type; `null` is a wrong value only where the argument is required. */
const mistyped = {
  number: ['a', '1', true, [], [1], {}, { value: 1 }, deep(2000)],
  integer: ['3', true, 1.5, [3], { directory: 3 }, deep(2000)],
  text: [42, true, [], ['a'], {}, { path: '/' }, deep(2000)],
  texts: ['a', {}, [1], [['a']], [null], ['a', 2], [deep(2000)]],
}
/** Values of the right type that are far out of the ordinary. */
const outsized = {
  number: [1e308, -1e308, 2 ** 53, -0],
  integer: [2 ** 31, -(2 ** 31) - 1, 2 ** 53, 2 ** 64, 1e300],
  text: [huge(1 << 20), '', '\u0000', '../'.repeat(4096)],
  texts: [Array(10000).fill('a'), [huge(1 << 20)], []],
}

/**
 * The commands this host answers that take arguments. `values` gives each
 * argument a valid value, so that one argument at a time is made wrong;
 * `optional` arguments may be left out. No valid call is ever made where it
 * would act (process.exit, opener.open_url): only the wrong ones.
 */
const withArguments = {
  'window.monitor_from_point': { args: { x: 'number', y: 'number' }, values: { x: 10, y: 10 } },
  'path.resolve_directory': {
    args: { directory: 'integer', path: 'text' },
    optional: ['path'],
    values: { directory: 2, path: 'a' },
  },
  'path.normalize': { args: { path: 'text' }, values: { path: '/a/../b' } },
  'path.dirname': { args: { path: 'text' }, values: { path: '/a/b' } },
  'path.extname': { args: { path: 'text' }, values: { path: '/a/b.txt' } },
  'path.basename': {
    args: { path: 'text', ext: 'text' },
    optional: ['ext'],
    values: { path: '/a/b.txt', ext: '.txt' },
  },
  'path.is_absolute': { args: { path: 'text' }, values: { path: '/a' } },
  'path.join': { args: { paths: 'texts' }, values: { paths: ['a', 'b'] } },
  'clipboard.write_text': { args: { text: 'text' }, values: { text: 'from the bad-input table' } },
  'global_shortcut.is_registered': { args: { shortcut: 'text' }, values: { shortcut: 'Control+Digit0' } },
  'global_shortcut.register': { args: { shortcut: 'text' }, values: { shortcut: 'Control+Shift+F12' } },
  'global_shortcut.unregister': { args: { shortcut: 'text' }, values: { shortcut: 'Control+Shift+F12' } },
  'opener.open_url': { args: { url: 'text' }, values: { url: 'file:///etc/hostname' } },
  'opener.reveal_item_in_dir': { args: { path: 'text' }, values: { path: '/nonexistent/vorla-item' } },
  'process.exit': { args: { code: 'integer' }, optional: ['code'], values: { code: 'never sent valid' } },
}

/** The table: [command, args, what, expected error prefix or null when any answer will do]. */
function badInputTable() {
  const cases = []
  for (const [cmd, { args, optional = [], values }] of Object.entries(withArguments)) {
    for (const [key, type] of Object.entries(args)) {
      const others = Object.fromEntries(Object.entries(values).filter(([k]) => k !== key))
      // process.exit acts on anything valid, so its other arguments are left out there
      const base = cmd === 'process.exit' ? {} : others
      const refusal = `invalid args \`${key}\` for command \`${cmd}\``
      if (!optional.includes(key)) {
        cases.push([cmd, base, `${key} missing`, `${refusal}: missing required key \`${key}\``])
        cases.push([cmd, { ...base, [key]: null }, `${key} null`, refusal])
      }
      for (const value of mistyped[type]) cases.push([cmd, { ...base, [key]: value }, `${key} mistyped`, refusal])
      // Outsized values of the right type are answered either way; process.exit must refuse them all.
      for (const value of outsized[type]) {
        cases.push([cmd, { ...base, [key]: value }, `${key} outsized`, cmd === 'process.exit' ? refusal : null])
      }
    }
    cases.push([
      cmd,
      { ...values, nested: deep(5000), extra: huge(1 << 20) },
      'extra huge and nested keys',
      cmd === 'process.exit' ? 'invalid args `code`' : null,
    ])
  }
  return cases
}

// Granted commands whose call acts on its own, whatever the arguments: not swept.
const actsWithoutArguments = new Set([
  'process.restart',
  'window.internal_toggle_maximize',
  'webview.internal_toggle_devtools',
  'updater.check',
  'updater.download',
  'updater.install',
  'updater.download_and_install',
])

/** Hostile arguments for every other granted command: each is answered, none ends the program. */
function sweepTable() {
  const cases = []
  for (const cmd of grantedCommands()) {
    if (actsWithoutArguments.has(cmd) || cmd in withArguments) continue
    for (const [what, args] of [
      // The table above sends the biggest and deepest; here every command gets a share.
      ['nested arguments', { id: deep(1000), items: [deep(500)] }],
      ['huge arguments', { id: huge(64 << 10), path: huge(64 << 10), bytes: Array(1000).fill(255) }],
      [
        'mistyped arguments',
        { id: 'a', rid: [], kind: {}, event: 42, target: true, handler: null, x: 'a', y: {}, label: [1] },
      ],
    ]) {
      cases.push([cmd, args, what, null])
    }
  }
  return cases
}

describe('the program never ends on what the page sends', { skip: needsProgram, timeout: suiteTimeout }, () => {
  let board
  let program
  boardForSuite({}, (opened) => {
    board = opened
    program = board.program
  })

  /** Runs cases in the page, one after the other; resolves with their answers. */
  async function runInPage(cases) {
    return program.script(
      `const [cases] = arguments
       return (async () => {
       const expand = (v) => {
         if (Array.isArray(v)) return v.map(expand)
         if (v && typeof v === 'object') {
           if ('$deep' in v) { let o = 1; for (let i = 0; i < v.$deep; ++i) o = { a: o }; return o }
           if ('$huge' in v) return 'x'.repeat(v.$huge)
           return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, expand(x)]))
         }
         return v
       }
       const text = (e) => String(typeof e === 'string' ? e : (e && e.message) || e).slice(0, 300)
       const answers = []
       for (const [cmd, args] of cases) {
         try {
           const value = await window.webkit.messageHandlers.vorla.postMessage({ cmd, args: expand(args) })
           answers.push({ ok: true, value: JSON.stringify(value ?? null).slice(0, 100) })
         } catch (error) {
           answers.push({ ok: false, error: text(error) })
         }
       }
       return answers
       })()`,
      cases,
    )
  }

  async function check(table) {
    // By command, so that a crash names the command that caused it.
    const byCommand = new Map()
    for (const row of table) byCommand.set(row[0], [...(byCommand.get(row[0]) ?? []), row])
    for (const [cmd, cases] of byCommand) {
      const answers = await runInPage(cases.map(([c, args]) => [c, args]))
      assert.ok(program.running, `${cmd}: the program is still running\n${program.child.stderr.slice(-2000)}`)
      cases.forEach(([, args, what, refusal], i) => {
        const answer = answers[i]
        const label = `${cmd}, ${what}: ${JSON.stringify(args).slice(0, 120)} -> ${JSON.stringify(answer)}`
        if (refusal !== null) {
          assert.equal(answer.ok, false, label)
          assert.ok(answer.error.startsWith(refusal), label)
        }
      })
    }
    assert.deepEqual(
      await program.invoke('clipboard.read_text').then((a) => typeof a.ok),
      'boolean',
      'the host still answers',
    )
  }

  test('every granted command that takes arguments refuses missing, mistyped, huge and nested ones', async (t) => {
    const table = badInputTable()
    t.diagnostic(`bad-input table: ${table.length} cases over ${Object.keys(withArguments).length} commands`)
    await check(table)
    // The call that once ended the program.
    const answer = await program.invoke('window.monitor_from_point', { x: 'a', y: 0 })
    assert.deepEqual(answer, {
      ok: false,
      error: 'invalid args `x` for command `window.monitor_from_point`: invalid type: string, expected a number',
    })
    const found = await program.invoke('window.monitor_from_point', { x: 10, y: 10 })
    assert.ok(found.ok && found.value && found.value.size.width > 0, JSON.stringify(found))
  })

  test('every other granted command answers hostile arguments', async (t) => {
    const table = sweepTable()
    t.diagnostic(`hostile-argument sweep: ${table.length} cases over ${table.length / 3} commands`)
    assert.equal(grantedCommands().length, 102)
    assert.equal(
      table.length / 3 + actsWithoutArguments.size + Object.keys(withArguments).length,
      102,
      'every granted command is covered',
    )
    await check(table)
  })

  test('every command that is not granted is refused, whatever its arguments', async () => {
    const granted = new Set(grantedCommands())
    const refused = allServiceCommands().filter((cmd) => !granted.has(cmd))
    assert.equal(refused.length, 102)
    const answers = await runInPage(refused.map((cmd) => [cmd, { path: '/', x: 'a', id: deep(100), code: 3 }]))
    assert.ok(program.running)
    refused.forEach((cmd, i) =>
      assert.deepEqual(answers[i], { ok: false, error: `Command ${cmd} not allowed by ACL` }, cmd),
    )
  })

  test('an error names a command whose name holds a NUL whole', async () => {
    for (const cmd of ['hide_window\u0000tail', 'clipboard.read_text\u0000', '\u0000', 'fs.read_file\u0000x']) {
      const answer = await program.invoke(cmd)
      assert.deepEqual(answer, { ok: false, error: `Command ${JSON.stringify(cmd)} not found` }, JSON.stringify(cmd))
    }
    assert.ok((await board.display.windowState(board.window)).viewable, 'hide_window\\0… did not hide the window')
  })

  test('a right-click outside the canvas opens no page-navigation menu; a text field keeps its editing menu', async () => {
    const { display } = board
    // Menus only: a tooltip (a control's title) is a window of its own too.
    const menuOpened = async () => {
      const menus = []
      for (const id of await display.viewableTopLevels()) {
        const { stdout } = await display.x('xprop', ['-id', String(id), '_NET_WM_WINDOW_TYPE'])
        if (/_NET_WM_WINDOW_TYPE_(POPUP_|DROPDOWN_)?MENU/.test(stdout)) menus.push(id)
      }
      return menus
    }
    for (const selector of ['.toolbar .title', '.toolbar', '.window-controls .window-btn.maximize']) {
      const at = await program.screenPointOf(selector)
      await display.click(at.x, at.y, { button: 3 })
      await sleep(700)
      assert.deepEqual(await menuOpened(), [], `no menu over ${selector}`)
      assert.ok(program.running)
    }
    // The new-task dialog's text field, opened by a double click on the canvas.
    const canvas = await program.rect('.canvas')
    const spot = await program.toScreen({ x: canvas.x + 200, y: canvas.y + 150 })
    await display.click(spot.x, spot.y, { repeat: 2 })
    await waitFor(() => program.script(`return document.activeElement?.classList.contains('task-input-textarea')`), {
      message: 'the new-task text field',
    })
    try {
      const field = await program.screenPointOf('.task-input-textarea')
      await display.click(field.x, field.y, { button: 3 })
      const menu = await waitFor(async () => ((await menuOpened()).length ? await menuOpened() : null), {
        message: 'the editing menu of the text field',
      })
      const info = await display.windowInfo(menu[0])
      // Cut, Copy, Paste, Delete, Select All: a short menu, not the engine's long one.
      assert.ok(info.height > 0 && info.height < 240, `a menu of a few editing items: ${JSON.stringify(info)}`)
      await display.key('Escape')
      await waitFor(async () => (await menuOpened()).length === 0, { message: 'the menu to close' })
    } finally {
      await display.key('Escape')
    }
  })
})

describe('runtime settings that are not UTF-8', { skip: needsProgram, timeout: suiteTimeout }, () => {
  test('are refused at start-up with a warning naming the variable; the page gets its settings', async () => {
    // \351 is é in Latin-1: a byte that no UTF-8 text holds on its own.
    const launcher = ['/bin/sh', '-c', 'VORLA_API_KEY="$(printf "k\\351y-secret")" exec "$0" "$@"']
    const board = await openBoard({ launcher })
    try {
      const settings = await board.program.script(`return fetch('settings.json').then((r) => r.json())`)
      assert.equal(settings.apiKey, '')
      assert.ok(board.program.running, 'the program is still running')
      const { stderr } = board.program.child
      assert.match(stderr, /VORLA_API_KEY: not valid UTF-8/)
      assert.ok(!stderr.includes('secret'), 'the value is never logged')
    } finally {
      await board.close()
    }
  })
})
