// Start-up on storage that cannot keep the board: a data folder the program
// cannot write, in each way a user's folders break, and a local document
// damaged in each shape it has been found in. The user gets a working board
// and is told what will not be kept; nothing already stored is lost.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statfsSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { needsProgram, startBoard, suiteTimeout, writeTask } from './lib/board.mjs'
import { startDisplay } from './lib/display.mjs'
import { Profile } from './lib/program.mjs'
import { run, waitFor } from './lib/processes.mjs'

// Root writes through permission bits, so a folder is made read-only for it
// with the immutable attribute; anyone else gets the bits.
const asRoot = process.getuid?.() === 0

async function freeze(path) {
  if (asRoot) {
    const { code, stderr } = await run('chattr', ['+i', path])
    if (code !== 0) return `chattr +i failed here: ${stderr.trim()}`
  } else {
    chmodSync(path, 0o555)
  }
  return null
}

async function thaw(path) {
  if (asRoot) await run('chattr', ['-i', path])
  else chmodSync(path, 0o755)
}

const dataFolderOf = (dataHome) => join(dataHome, 'vorla', 'webview')

/** The web view's local-storage folder under a data folder, once it has made one. */
function storageFolderIn(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isDirectory() && entry.name === 'localstorage') return join(entry.parentPath, entry.name)
  }
  return null
}

const notices = (program) =>
  program.script(`return [...document.querySelectorAll('.error-bar')].map((e) => e.textContent)`)
const cardTexts = (program) =>
  program.script(`return [...document.querySelectorAll('.task-card .task-content')].map((e) => e.textContent)`)
const unkeptWarning = (folder) => `无法写入数据文件夹 ${folder}：本次的更改不会被保存（已保存的内容保持不变）。`

// xdotool's mousemove --sync waits for a motion, which never comes when the
// pointer is already there: each task goes to a new place, a row of its own,
// so that no double click lands on a card already there (five to a board).
let written = 0
const nextPlace = () => ({ x: 100 + (written % 3) * 20, y: 80 + (written++ % 5) * 70 })

/** Closes the program as the user does and waits for its clean end. */
async function closeProgram(program) {
  await program.send('close_window')
  assert.equal((await program.exit()).code, 0)
}

describe('local data on storage that cannot keep it', { skip: needsProgram, timeout: suiteTimeout }, () => {
  let display
  const cleanups = []

  before(async () => {
    display = await startDisplay()
  })

  after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup()
    await display?.close()
  })

  function newProfile() {
    const profile = new Profile()
    cleanups.push(() => profile.remove())
    return profile
  }

  /** A new profile whose board has stored one task; resolves with it, its data folder and storage folder. */
  async function profileWithTask(text) {
    const profile = newProfile()
    const first = await startBoard(display, { profile })
    try {
      await writeTask(display, first.program, text, nextPlace())
      await closeProgram(first.program)
    } finally {
      await first.program.close()
    }
    const folder = dataFolderOf(profile.env.XDG_DATA_HOME)
    const storage = storageFolderIn(folder)
    assert.ok(storage, `a localstorage folder under ${folder}`)
    return { profile, folder, storage }
  }

  /** Mounts a small file system as the profile's data home: { home }, or { refused } where that cannot be done. */
  async function smallDataHome(profile, size) {
    const home = profile.env.XDG_DATA_HOME
    mkdirSync(home, { recursive: true })
    const mounted = await run('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', home])
    if (mounted.code !== 0) return { refused: `a small file system cannot be mounted here: ${mounted.stderr.trim()}` }
    cleanups.push(() => run('umount', [home]))
    return { home }
  }

  /**
   * Starts the board, checks that it shows the `stored` cards, works and
   * warns about `folder`, and closes it; resolves with its stderr.
   */
  async function expectWarnedBoard(options, folder, stored = []) {
    const { program } = await startBoard(display, options)
    try {
      await waitFor(async () => (await notices(program)).length > 0, { message: 'the warning to show' })
      assert.deepEqual(await notices(program), [unkeptWarning(folder)])
      assert.equal(
        await program.script(`return document.querySelector('.error-bar .dismiss')`),
        null,
        'the warning stays',
      )
      await waitFor(async () => (await cardTexts(program)).length === stored.length, { message: 'the stored cards' })
      assert.deepEqual(await cardTexts(program), stored)
      await writeTask(display, program, 'typed while warned', nextPlace())
      assert.deepEqual(await cardTexts(program), [...stored, 'typed while warned'])
      assert.deepEqual(await notices(program), [unkeptWarning(folder)])
      await closeProgram(program)
      return program.child.stderr
    } finally {
      await program.close()
    }
  }

  // Each case breaks the user's folders before the start: the program says
  // so on standard error, naming the folder, and the page warns for the run.
  const unwritable = [
    {
      label: 'the data folder is immutable',
      async prepare(profile) {
        mkdirSync(profile.env.XDG_DATA_HOME, { recursive: true })
        const refused = await freeze(profile.env.XDG_DATA_HOME)
        cleanups.push(() => thaw(profile.env.XDG_DATA_HOME))
        return { refused, folder: dataFolderOf(profile.env.XDG_DATA_HOME) }
      },
    },
    {
      label: 'the data folder path runs through a plain file',
      async prepare(profile) {
        mkdirSync(profile.env.XDG_DATA_HOME, { recursive: true })
        writeFileSync(join(profile.env.XDG_DATA_HOME, 'vorla'), '')
        return { folder: dataFolderOf(profile.env.XDG_DATA_HOME) }
      },
    },
    {
      label: 'HOME is a plain file and no XDG folder is set',
      async prepare(profile) {
        const home = join(profile.root, 'home-file')
        writeFileSync(home, '')
        const env = { HOME: home, XDG_DATA_HOME: undefined, XDG_CONFIG_HOME: undefined, XDG_CACHE_HOME: undefined }
        return { env, folder: dataFolderOf(join(home, '.local', 'share')) }
      },
    },
  ]

  for (const { label, prepare } of unwritable) {
    test(`${label}: a working board that warns, and the folder named on standard error`, async (t) => {
      const profile = newProfile()
      const { refused, env, folder } = await prepare(profile)
      if (refused) return t.skip(refused)
      const stderr = await expectWarnedBoard({ profile, env }, folder)
      assert.ok(stderr.includes(`cannot write the data folder ${folder} (`), stderr)
    })
  }

  test('a data folder name that is not UTF-8: a warned board, and nothing written under the current folder', async () => {
    const profile = newProfile()
    const cwd = mkdtempSync(join(tmpdir(), 'vorla-desktop-cwd-'))
    cleanups.push(() => rmSync(cwd, { recursive: true, force: true }))
    // The variable's bytes cannot travel as a JavaScript text: a shell builds them.
    const launcher = [
      '/bin/sh',
      '-c',
      'cd "$VORLA_TEST_CWD" && XDG_DATA_HOME="$(printf "%s/bad\\377name" "$XDG_DATA_HOME")" exec "$0" "$@"',
    ]
    const base = profile.env.XDG_DATA_HOME
    const folder = `${base}/bad\uFFFDname/vorla/webview`
    const stderr = await expectWarnedBoard({ profile, launcher, env: { VORLA_TEST_CWD: cwd } }, folder)
    assert.ok(stderr.includes(`cannot write the data folder ${folder} (`), stderr)
    assert.deepEqual(readdirSync(cwd), [])
    assert.equal(existsSync(base) && readdirSync(base).length > 0, false, 'nothing made under the data home')
  })

  test('a read-only storage folder: the stored task shown and warned, and kept as it was once it can be written', async (t) => {
    const { profile, folder, storage } = await profileWithTask('stored before')
    const refused = await freeze(storage)
    if (refused) return t.skip(refused)
    try {
      const stderr = await expectWarnedBoard({ profile }, folder, ['stored before'])
      assert.ok(stderr.includes(`cannot write the data folder ${folder} (`), stderr)
    } finally {
      await thaw(storage)
    }
    const again = await startBoard(display, { profile })
    try {
      await waitFor(async () => (await cardTexts(again.program)).includes('stored before'), {
        message: 'the stored task to be back',
      })
      assert.deepEqual(await cardTexts(again.program), ['stored before'])
      assert.deepEqual(await notices(again.program), [])
      // The warned run's own copy of the stored board is gone, at the latest now.
      assert.deepEqual(
        readdirSync(profile.env.XDG_RUNTIME_DIR).filter((name) => name.startsWith('vorla-stored-data-')),
        [],
      )
    } finally {
      await again.program.close()
    }
  })

  // The suite runs as root, which may mount a small file system as the data home.
  test('a data folder whose file system fills up: warned while it is full, and everything kept once there is room', async (t) => {
    const profile = newProfile()
    const { home, refused } = await smallDataHome(profile, '4m')
    if (refused) return t.skip(refused)
    const folder = dataFolderOf(home)
    const filler = join(home, 'filler')
    // dd ends when the file system has no block left.
    const fill = () => run('dd', ['if=/dev/zero', `of=${filler}`, 'bs=4k'], { timeout: 60000 })

    // Started with room; the disk fills while the board runs, and is given room again.
    const { program } = await startBoard(display, { profile })
    try {
      await writeTask(display, program, 'stored with room', nextPlace())
      assert.deepEqual(await notices(program), [])
      await fill()
      await writeTask(display, program, 'typed on a full disk', nextPlace())
      await waitFor(async () => (await notices(program)).length > 0, { message: 'the warning to show' })
      assert.deepEqual(await notices(program), [unkeptWarning(folder)])
      rmSync(filler)
      await writeTask(display, program, 'typed with room again', nextPlace())
      await waitFor(async () => (await notices(program)).length === 0, { message: 'the warning to go' })
      await closeProgram(program)
    } finally {
      await program.close()
    }
    assert.match(program.child.stderr, /cannot write the data folder .* \(no room left on its file system/)
    assert.ok(program.child.stderr.includes(`the data folder ${folder} has room again`), program.child.stderr)

    // Started on the full disk: the stored board, warned for the run.
    const kept = ['stored with room', 'typed on a full disk', 'typed with room again']
    await fill()
    try {
      const stderr = await expectWarnedBoard({ profile }, folder, kept)
      assert.ok(stderr.includes(`cannot write the data folder ${folder} (no room left on its file system`), stderr)
    } finally {
      rmSync(filler, { force: true })
    }
    const again = await startBoard(display, { profile })
    try {
      await waitFor(async () => (await cardTexts(again.program)).length === kept.length, {
        message: 'the stored cards',
      })
      assert.deepEqual(await cardTexts(again.program), kept)
      assert.deepEqual(await notices(again.program), [])
    } finally {
      await again.program.close()
    }
  })

  // The engine keeps the document as UTF-16 in a journalled database: a
  // paste of 1.4 million characters takes several MiB to store, where the
  // stored board takes a few KiB.
  test('a large paste on a nearly full disk: warned as soon as its card shows, with nothing more done', async (t) => {
    const profile = newProfile()
    const { home, refused } = await smallDataHome(profile, '8m')
    if (refused) return t.skip(refused)
    const folder = dataFolderOf(home)
    const { program } = await startBoard(display, { profile })
    try {
      await writeTask(display, program, 'stored before the paste', nextPlace())
      const { bavail, bsize } = statfsSync(home)
      const fill = Math.floor((bavail * bsize) / 1024) - 2400
      await run('dd', ['if=/dev/zero', `of=${join(home, 'filler')}`, 'bs=1k', `count=${fill}`], { timeout: 60000 })
      assert.deepEqual(await notices(program), [])
      await display.setClipboard('长'.repeat(1_400_000))
      const canvas = await program.rect('.canvas')
      const at = await program.toScreen({ x: canvas.x + 420, y: canvas.y + 330 })
      await display.click(at.x, at.y, { button: 3 })
      await waitFor(async () => (await cardTexts(program)).length === 2, { message: 'the pasted card' })
      await waitFor(async () => (await notices(program)).length > 0, { message: 'the warning to show' })
      assert.deepEqual(await notices(program), [unkeptWarning(folder)])
      assert.match(program.child.stderr, /cannot write the data folder .* \(no room left on its file system/)
    } finally {
      await program.close()
    }
  })

  // Nowhere to put this run's copy of the stored board: the board starts
  // empty, and the user is told that the saved tasks are not shown, not
  // that they are kept.
  test('a read-only storage folder and a runtime folder that cannot take the copy: told that the saved tasks are not shown', async (t) => {
    const { profile, folder, storage } = await profileWithTask('stored and not shown')
    const runtime = join(profile.root, 'runtime')
    mkdirSync(runtime, { mode: 0o700 })
    const refused = (await freeze(storage)) ?? (await freeze(runtime))
    cleanups.push(
      () => thaw(storage),
      () => thaw(runtime),
    )
    if (refused) return t.skip(refused)
    try {
      const { program } = await startBoard(display, { profile, env: { XDG_RUNTIME_DIR: runtime } })
      try {
        await waitFor(async () => (await notices(program)).length > 0, { message: 'the warning to show' })
        const [notice] = await notices(program)
        assert.ok(notice.startsWith(`无法显示已保存的任务：无法写入数据文件夹 ${folder}，`), notice)
        assert.ok(notice.includes(runtime), notice)
        assert.ok(!notice.includes('已保存的内容保持不变'), notice)
        assert.deepEqual(await cardTexts(program), [])
        await closeProgram(program)
      } finally {
        await program.close()
      }
      assert.match(
        program.child.stderr,
        new RegExp(`cannot copy the stored data .*\\(to ${runtime}.*: the saved tasks are not shown in this run`),
      )
    } finally {
      await thaw(runtime)
      await thaw(storage)
    }
    const again = await startBoard(display, { profile })
    try {
      await waitFor(async () => (await cardTexts(again.program)).length === 1, { message: 'the stored task' })
      assert.deepEqual(await cardTexts(again.program), ['stored and not shown'])
    } finally {
      await again.program.close()
    }
  })

  const sound = { id: 'sound1', content: 'sound task', completed: false, createdAt: 1_700_000_000_000, x: 300, y: 200 }
  const damaged = [
    { label: 'tasks that are a text', text: JSON.stringify({ tasks: 'buy milk', settings: { opacity: 1 } }), kept: [] },
    { label: 'tasks that are an object', text: JSON.stringify({ tasks: { 0: sound } }), kept: [] },
    { label: 'tasks holding null', text: JSON.stringify({ tasks: [null, sound] }), kept: ['sound task'] },
    {
      label: 'tasks without an id or content',
      text: JSON.stringify({ tasks: [{ content: 'no id' }, { id: 'no-content' }, sound] }),
      kept: ['sound task'],
    },
    { label: 'a document that is not JSON', text: '{"tasks": [', kept: [] },
  ]

  // One profile for all shapes: each run checks the shape the run before
  // stored, then stores the next one, and is closed as a user closes it.
  test('a damaged local document: a usable board with what is sound, the text kept aside', async () => {
    const profile = newProfile()
    let previous = null
    for (const shape of [...damaged, null]) {
      const { program } = await startBoard(display, { profile })
      try {
        if (previous) {
          const { label, text, kept } = previous
          await waitFor(async () => (await cardTexts(program)).length === kept.length, {
            message: `${label}: the cards`,
          })
          assert.deepEqual(await cardTexts(program), kept, label)
          await writeTask(display, program, `new after ${label}`, nextPlace())
          assert.deepEqual(await cardTexts(program), [...kept, `new after ${label}`], label)
          assert.equal(await program.script(`return localStorage.getItem('vorla-data-damaged')`), text, label)
          const stored = JSON.parse(await program.script(`return localStorage.getItem('vorla-data')`))
          assert.deepEqual(
            stored.tasks.map((task) => task.content),
            [...kept, `new after ${label}`],
            label,
          )
        }
        if (shape) {
          await program.script(`localStorage.clear(); localStorage.setItem('vorla-data', arguments[0])`, shape.text)
        }
        await closeProgram(program)
      } finally {
        await program.close()
      }
      previous = shape
    }
  })
})
