// What the user sees, in pixels of the real window, on both paint paths and
// in both colour schemes: a selected or pressed card covers the cards beneath
// it, an unticked tick box looks unticked whatever the priority, no toolbar
// text wraps at the default 800 px (logged in, another day shown), and the
// closed strategy sidebar casts nothing into the window. Each check compares
// a region of the screen with a control: the same region without what must
// not show, or another region that must look the same.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import {
  canvasColours,
  differingPixels,
  meanColour,
  needsProgram,
  settledShot,
  sharpDifference,
  startBoard,
  suiteTimeout,
} from './lib/board.mjs'
import { startDisplay } from './lib/display.mjs'
import { waitFor } from './lib/processes.mjs'
import { startTaskService, taskServiceBinary } from '../../scripts/lib/task-service.mjs'
import { startFakeChat } from '../../web/test/e2e/fixtures/fake-chat.mjs'

const chatKey = 'sk-desktop-look-5d21'

const looks = []
for (const paint of ['cpu', 'gpu']) {
  looks.push({ paint, scheme: 'light', env: { VORLA_PAINT: paint } })
  // How a user's desktop asks GTK programs for the dark scheme.
  looks.push({ paint, scheme: 'dark', env: { VORLA_PAINT: paint, GTK_THEME: 'Adwaita:dark' } })
}

const task = (id, content, x, y, more = {}) => ({
  id,
  content,
  completed: false,
  createdAt: 1_700_000_000_000,
  x,
  y,
  ...more,
})

/** Puts `tasks` in the local document and loads the page again on it; resolves once the cards show. */
async function loadBoard(program, tasks) {
  await program.script(
    `localStorage.setItem('vorla-data', arguments[0])
     delete document.documentElement.dataset.boardReady
     setTimeout(() => location.reload(), 0)`,
    JSON.stringify({ tasks, settings: { opacity: 1 } }),
  )
  await program.waitForBoard()
  await waitFor(
    async () => (await program.script(`return document.querySelectorAll('.task-card').length`)) === tasks.length,
    {
      message: `${tasks.length} cards on the board`,
    },
  )
}

/** A page rectangle on the screen, shrunk by `inset` on every side, in whole pixels. */
async function screenArea(program, rect, inset = 0) {
  const corner = await program.toScreen({ x: rect.x + inset, y: rect.y + inset })
  return {
    x: Math.ceil(corner.x),
    y: Math.ceil(corner.y),
    width: Math.floor(rect.width - 2 * inset),
    height: Math.floor(rect.height - 2 * inset),
  }
}

const cardRect = (program, id) =>
  program.script(
    `const card = [...document.querySelectorAll('.task-card')].find((el) => el.textContent.includes(arguments[0]))
     const r = card.getBoundingClientRect()
     return { x: r.left, y: r.top, width: r.width, height: r.height }`,
    id,
  )

/** Moves the pointer to a free place of the canvas, off every card and control. */
async function pointerAway(display, program) {
  const canvas = await program.rect('.canvas')
  const free = await program.toScreen({ x: canvas.x + canvas.width - 150, y: canvas.y + canvas.height - 60 })
  await display.xCheck('xdotool', ['mousemove', '--sync', String(free.x), String(free.y)])
}

const noService = !existsSync(taskServiceBinary) && `the task-service stand-in is not built (${taskServiceBinary})`

for (const { paint, scheme, env } of looks) {
  const where = `painting on the ${paint.toUpperCase()}, ${scheme} scheme`

  describe(`the board's look, ${where}`, { skip: needsProgram, timeout: suiteTimeout }, () => {
    let display
    let program
    let window
    let chat
    const shot = (what, area) => settledShot(display, program, `look-${paint}-${scheme}-${what}`, area)

    before(async () => {
      chat = await startFakeChat({ key: chatKey })
      display = await startDisplay({ compositor: true })
      ;({ program, window } = await startBoard(display, {
        env: { ...env, VORLA_CHAT_COMPLETIONS_URL: chat.url, VORLA_API_KEY: chatKey },
      }))
      assert.equal(await program.script('return document.documentElement.dataset.paint'), paint)
      assert.equal(await program.script(`return matchMedia('(prefers-color-scheme: dark)').matches`), scheme === 'dark')
    })

    after(async () => {
      await program?.close()
      await display?.close()
      await chat?.close()
    })

    /**
     * Loads the board on `tasks` and waits for it on screen: a reloaded page
     * is a while on its way there, and two pictures of a window not painted
     * yet are alike.
     */
    async function load(tasks) {
      await loadBoard(program, tasks)
      const canvas = await program.rect('.canvas')
      // Between the grid's dots, which sit at the centre of each 24 px cell.
      const free = await screenArea(program, { x: canvas.x + 2, y: canvas.y + 2, width: 2, height: 2 })
      const wanted = canvasColours[scheme]
      await waitFor(
        async () => {
          const seen = await meanColour(await display.screenshot(`look-${paint}-${scheme}-on-screen`, free))
          return seen.every((value, i) => Math.abs(value - wanted[i]) <= 3)
        },
        { timeout: 20000, interval: 300, message: `the board's canvas colour ${wanted} on screen` },
      )
    }

    // The card beneath lies to the left of the top one and shows its text
    // under it; the top card is selected by a click, then pressed and held.
    test('a selected card, and a pressed one, cover the card beneath them', async () => {
      const beneath = task(
        'beneath',
        '下面这张卡片的文字很长，一行接一行，铺满了上面那张卡片底下的地方。'.repeat(2),
        60,
        60,
      )
      await load([beneath, task('top', 'top card', 100, 70, { zIndex: 5 })])
      const topCard = await cardRect(program, 'top card')
      const look = async (what) => {
        const text = await program.screenPointOf('.task-card:last-child .task-content')
        await display.click(text.x, text.y)
        await waitFor(
          () =>
            program.script(`return document.querySelector('.task-card.selected')?.textContent.includes('top card')`),
          {
            message: 'the top card to be selected',
          },
        )
        await pointerAway(display, program)
        // Inside the card's border, clear of its rounded corners.
        const area = await screenArea(program, topCard, 6)
        const selected = await shot(`${what}-selected`, area)
        await display.xCheck('xdotool', ['mousemove', '--sync', String(text.x), String(text.y), 'mousedown', '1'])
        try {
          await waitFor(() => program.script(`return !!document.querySelector('.task-card.dragging')`), {
            message: 'the top card to be held',
          })
          const pressed = await shot(`${what}-pressed`, area)
          return { selected, pressed, area }
        } finally {
          await display.xCheck('xdotool', ['mouseup', '1'])
        }
      }
      const over = await look('over')

      // The card beneath goes: pressed on its free left part and deleted.
      const free = await program.toScreen({ x: (await cardRect(program, '下面')).x + 12, y: topCard.y + 40 })
      await display.click(free.x, free.y)
      await waitFor(
        () => program.script(`return document.querySelector('.task-card.selected')?.textContent.includes('下面')`),
        {
          message: 'the card beneath to be selected',
        },
      )
      await display.key('Delete')
      await waitFor(async () => (await program.script(`return document.querySelectorAll('.task-card').length`)) === 1, {
        message: 'the card beneath to be deleted',
      })
      assert.deepEqual(await cardRect(program, 'top card'), topCard, 'the top card stays where it was')
      const alone = await look('alone')

      const pixels = over.area.width * over.area.height
      for (const state of ['selected', 'pressed']) {
        const files = `${over[state]}, ${alone[state]}`
        // Accelerated, the card's backdrop blur is painted: what lies beneath
        // may show as a soft shade, never as sharp text.
        const sharp = await sharpDifference(over[state], alone[state])
        assert.ok(sharp < 0.3, `${state}: the card beneath shows sharp through the card (${sharp}: ${files})`)
        if (paint !== 'cpu') continue
        // On the CPU no blur is painted: the card covers what lies beneath.
        // Text comes out a shade apart from one paint to the next; text of the card beneath is far off.
        const off = await differingPixels(over[state], alone[state], { fuzz: '6%' })
        assert.ok(off < pixels * 0.002, `${state}: ${off} of ${pixels} pixels change with the card beneath (${files})`)
      }
    })

    // The inside of each box (clear of its outline) against the box of the
    // card without a priority, the control, unticked; and against itself
    // unticked once ticked by a click (the engine's white tick fills much of
    // the inside: ticked, it is 30 levels or more off; a black unticked box
    // is 200 off).
    test('an unticked box of every priority looks unticked, a ticked one ticked', async () => {
      const priorities = [undefined, 1, 2, 3, 4, 5]
      await load(
        priorities.map((priority, i) =>
          task(
            `p${i}`,
            `priority ${priority ?? 'none'}`,
            20 + (i % 3) * 300,
            20 + Math.floor(i / 3) * 160,
            priority ? { priority } : {},
          ),
        ),
      )
      await pointerAway(display, program)
      const boxes =
        await program.script(`return [...document.querySelectorAll('.task-card .task-checkbox')].map((box) => {
        const r = box.getBoundingClientRect()
        return { x: r.left, y: r.top, width: r.width, height: r.height }
      })`)
      const distance = (a, b) => Math.max(...a.map((value, i) => Math.abs(value - b[i])))
      const insides = async (what) => {
        const seen = []
        for (const [i, box] of boxes.entries()) {
          seen.push(await meanColour(await shot(`${what}-box-${i}`, await screenArea(program, box, 6))))
        }
        await display.screenshot(`look-${paint}-${scheme}-boxes-${what}`, await display.windowState(window))
        return seen
      }
      const unticked = await insides('unticked')
      for (const [i, inside] of unticked.entries()) {
        assert.ok(
          distance(inside, unticked[0]) <= 16,
          `priority ${priorities[i]}: the unticked box's inside ${inside}, without a priority ${unticked[0]}`,
        )
      }
      for (const box of boxes) {
        const at = await program.toScreen({ x: box.x + box.width / 2, y: box.y + box.height / 2 })
        await display.click(at.x, at.y)
      }
      await waitFor(
        () =>
          program.script(
            `return document.querySelectorAll('.task-card.completed').length === arguments[0]`,
            boxes.length,
          ),
        { message: 'every card to be ticked' },
      )
      await pointerAway(display, program)
      for (const [i, inside] of (await insides('ticked')).entries()) {
        assert.ok(
          distance(inside, unticked[i]) >= 24,
          `priority ${priorities[i] ?? 'none'}: the ticked box's inside ${inside}, unticked ${unticked[i]}`,
        )
      }
    })

    // The right edge of the canvas against a strip of the same grid further
    // left, before the sidebar was ever open and after it was opened and
    // collapsed with the pointer.
    test('the closed strategy sidebar casts no shadow into the window', async () => {
      await load([task('plan', 'a task to plan', 20, 20)])
      const canvas = await program.rect('.canvas')
      // Whole 24 px cells of the dot grid, counted from the canvas's corner, the last one 6 px or less from the edge.
      const cells = Math.floor(canvas.width / 24) - 1
      const strip = (cell) => screenArea(program, { x: canvas.x + cell * 24, y: canvas.y + 48, width: 24, height: 240 })
      const sidebarAtRest = (open) =>
        waitFor(
          () =>
            program.script(
              `const sidebar = document.querySelector('.strategy-sidebar')
               return sidebar.classList.contains('open') === arguments[0] && sidebar.getAnimations().length === 0`,
              open,
            ),
          { message: `the sidebar to be ${open ? 'open' : 'closed'} and at rest` },
        )
      const compare = async (what) => {
        await pointerAway(display, program)
        await sidebarAtRest(false)
        const edge = await shot(`sidebar-${what}-edge`, await strip(cells))
        const control = await shot(`sidebar-${what}-control`, await strip(cells - 12))
        const off = await differingPixels(edge, control)
        assert.equal(off, 0, `${what}: the right edge ${edge} differs from the canvas further left ${control}`)
      }
      await compare('never-open')
      const plan = await program.screenPointOf('.toolbar .tool-btn[title="AI生成智能执行规划建议"]')
      await display.click(plan.x, plan.y)
      await sidebarAtRest(true)
      const collapse = await program.screenPointOf('.strategy-sidebar .sidebar-btn[title="收起"]')
      await display.click(collapse.x, collapse.y)
      await compare('collapsed')
    })
  })

  describe(
    `the toolbar at 800 px, logged in, ${where}`,
    { skip: needsProgram || noService, timeout: suiteTimeout },
    () => {
      let display
      let program
      let window
      let service
      const shot = (what, area) => settledShot(display, program, `toolbar-${paint}-${scheme}-${what}`, area)

      before(async () => {
        service = await startTaskService()
        display = await startDisplay({ compositor: true })
        ;({ program, window } = await startBoard(display, { env: { ...env, VORLA_TASK_SERVICE_URL: service.baseUrl } }))
        const account = await service.request('/auth/register', {
          method: 'POST',
          body: { username: `toolbar-${paint}-${scheme}`, password: 'secret-42' },
        })
        assert.equal(account.status, 201, JSON.stringify(account))
        await program.script(
          `localStorage.setItem('vorla-token', arguments[0])
         delete document.documentElement.dataset.boardReady
         setTimeout(() => location.reload(), 0)`,
          account.body.token,
        )
        await program.waitForBoard()
        await waitFor(() => program.script(`return !!document.querySelector('.toolbar .date-display')`), {
          message: 'the board to be logged in',
        })
      })

      after(async () => {
        await program?.close()
        await display?.close()
        await service?.stop()
      })

      async function resize(width) {
        const { height } = await display.windowState(window)
        await display.xCheck('xdotool', ['windowsize', String(window), String(width), String(height)])
        await display.waitForState(window, (s) => s.width === width, `the window to be ${width} wide`)
        await waitFor(() => program.script('return window.innerWidth === arguments[0]', width), {
          message: `the page to be ${width} wide`,
        })
      }

      // Each text control at 800 px against the same control in a window wide
      // enough for all of them: a wrapped text is a different picture.
      async function compareTexts(what) {
        const texts = [
          '.toolbar .title',
          '.toolbar .tool-btn:not(.icon-only)',
          '.toolbar .current-date',
          '.toolbar .today-btn',
        ]
        const shots = async (width) => {
          await resize(width)
          await pointerAway(display, program)
          const seen = []
          for (const selector of texts) {
            const rects = await program.script(
              `return [...document.querySelectorAll(arguments[0])].map((el) => {
               const r = el.getBoundingClientRect()
               return { x: r.left, y: r.top, width: r.width, height: r.height }
             })`,
              selector,
            )
            for (const [i, rect] of rects.entries()) seen.push({ selector, i, rect })
          }
          return seen
        }
        const wide = await shots(1200)
        const wideShots = []
        for (const { selector, i, rect } of wide)
          wideShots.push(await shot(`${what}-1200-${wideShots.length}`, await screenArea(program, rect)))
        const narrow = await shots(800)
        await display.screenshot(`toolbar-${paint}-${scheme}-${what}-800-window`, await display.windowState(window))
        assert.equal(narrow.length, wide.length, 'the same controls at both widths')
        for (const [n, { selector, i, rect }] of narrow.entries()) {
          const { width, height } = wide[n].rect
          const at = await screenArea(program, { x: rect.x, y: rect.y, width, height })
          const file = await shot(`${what}-800-${n}`, at)
          const off = await differingPixels(wideShots[n], file, { fuzz: '6%' })
          assert.ok(
            off < width * height * 0.01,
            `${selector} #${i} at 800 px (${Math.round(rect.width)}x${Math.round(rect.height)}, at 1200 px ${Math.round(width)}x${Math.round(height)}): ${off} pixels differ (${wideShots[n]}, ${file})`,
          )
        }
      }

      test('no toolbar text wraps today', async () => {
        await compareTexts('today')
      })

      test('no toolbar text wraps on another day, chosen in the calendar', async () => {
        await resize(800)
        const calendar = await program.screenPointOf('.toolbar .tool-btn.icon-only:not(.ai-btn)')
        await display.click(calendar.x, calendar.y)
        // The day before today (two digits, as wide as a date label gets), in
        // the month before when today is the first; once the panel has come
        // to rest, or the click lands where a cell was on its way in.
        const day = await waitFor(
          () =>
            program.script(`
          const panel = document.querySelector('.calendar-overlay')
          if (!panel || panel.getAnimations({ subtree: true }).length > 0) return null
          const today = new Date()
          const shown = [...document.querySelectorAll('.calendar-panel .day-cell:not(.other-month)')]
          const todayShown = shown.some((el) => el.classList.contains('today'))
          if (today.getDate() === 1 && todayShown) {
            document.querySelector('.calendar-panel .nav-btn').click()
            return null
          }
          const cell = shown.filter((el) => !todayShown || Number(el.textContent) < today.getDate()).pop()
          if (!cell) return null
          const r = cell.getBoundingClientRect()
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 }`),
          { message: 'the day before today in the calendar' },
        )
        const at = await program.toScreen(day)
        // Clicked again until the list opens: under load a first click was seen to open nothing.
        await waitFor(
          async () => {
            await display.click(at.x, at.y)
            return program.script(`return !!document.querySelector('.task-list-panel')`)
          },
          { interval: 1000, message: "the day's list to open" },
        )
        await display.screenshot(`toolbar-${paint}-${scheme}-day-chosen`, await display.windowState(window))
        await waitFor(
          () =>
            program.script(
              `return !!document.querySelector('.goto-date-btn') && !document.querySelector('.slide-enter-active')`,
            ),
          {
            message: "the day's list to come to rest",
          },
        )
        const go = await program.screenPointOf('.goto-date-btn')
        await display.click(go.x, go.y)
        await waitFor(
          () =>
            program.script(
              `return !!document.querySelector('.canvas.history-view') && !document.querySelector('.calendar-panel')`,
            ),
          {
            message: 'the other day on the board, the calendar closed',
          },
        )
        await compareTexts('past-day')
      })
    },
  )
}
