// The board in a real browser: creation, cards, keys, toolbar, theme and the
// local document, with a stand-in for the desktop host's command channel.
import { tmpdir } from 'node:os'
import { after, before, beforeEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { consoleLineArrives, openBoardPage, startBench, storedLocalDocument, waitForBoard } from './harness.mjs'

// The README's screenshot is rewritten only when asked for, so a test run leaves
// the tracked picture alone: UPDATE_SCREENSHOTS=1 make test-e2e.
const docsDir = process.env.UPDATE_SCREENSHOTS
  ? join(dirname(fileURLToPath(import.meta.url)), '../../../docs')
  : tmpdir()

let bench
let page
let consoleErrors

before(async () => {
  bench = await startBench()
})
after(async () => {
  await bench?.close()
})

/** A fresh board: empty local storage (or the given local document), host stand-in in place. */
async function openBoard(localData) {
  await page?.close()
  consoleErrors = []
  const storage =
    localData === undefined
      ? {}
      : { 'vorla-data': typeof localData === 'string' ? localData : JSON.stringify(localData) }
  page = await openBoardPage(bench, { storage, consoleErrors })
}

function task(overrides = {}) {
  return { id: 't1', content: 'write report', completed: false, createdAt: 1700000000000, x: 40, y: 30, ...overrides }
}

const hostCommands = () => page.evaluate(() => window.__hostCommands.map((m) => m.cmd))
const storedDocument = () => storedLocalDocument(page)
const cards = () => page.locator('.task-card')

async function box(locator) {
  const b = await locator.boundingBox()
  return { x: Math.round(b.x), y: Math.round(b.y) }
}

async function createByDoubleClick(x, y, text) {
  await page.mouse.dblclick(x, y)
  const textarea = page.locator('.task-input-textarea')
  await textarea.waitFor()
  await page.waitForFunction(() => document.activeElement?.classList.contains('task-input-textarea'))
  await page.keyboard.type(text)
  await page.keyboard.press('Enter')
  await page.locator('.task-input-overlay').waitFor({ state: 'detached' })
}

describe('creating tasks', () => {
  beforeEach(() => openBoard())

  test('double-click and Enter put the card 20 px right of and below the pointer', async () => {
    await createByDoubleClick(300, 250, '  plan the week  ')
    assert.equal(await cards().count(), 1)
    assert.equal(await page.locator('.task-content').textContent(), 'plan the week')
    assert.deepEqual(await box(cards().first()), { x: 320, y: 270 })
    const doc = await storedDocument()
    assert.equal(doc.tasks[0].content, 'plan the week')
  })

  test('a task written on two lines keeps them through an edit, on the card and in the document', async () => {
    await page.mouse.dblclick(300, 300)
    await page.waitForFunction(() => document.activeElement?.classList.contains('task-input-textarea'))
    await page.keyboard.type('buy milk')
    await page.keyboard.press('Shift+Enter')
    await page.keyboard.type('call mum')
    await page.keyboard.press('Enter')
    const content = page.locator('.task-content')
    await content.dblclick()
    const editor = page.locator('.task-edit textarea')
    assert.equal(await editor.inputValue(), 'buy milk\ncall mum')
    await page.keyboard.type('!')
    await page.keyboard.press('Shift+Enter')
    await page.keyboard.type('and the dentist')
    await page.keyboard.press('Enter')
    await editor.waitFor({ state: 'detached' })
    assert.equal(await content.innerText(), 'buy milk\ncall mum!\nand the dentist')
    assert.equal((await storedDocument()).tasks[0].content, 'buy milk\ncall mum!\nand the dentist')
  })

  test('a drag-select from the dialog released over the backdrop keeps the dialog and its text', async () => {
    await page.mouse.dblclick(300, 300)
    const textarea = page.locator('.task-input-textarea')
    await page.waitForFunction(() => document.activeElement?.classList.contains('task-input-textarea'))
    await page.keyboard.type('half a thought')
    const area = await textarea.boundingBox()
    await page.mouse.move(area.x + area.width - 10, area.y + 10)
    await page.mouse.down()
    await page.mouse.move(5, 5, { steps: 5 })
    await page.mouse.up()
    assert.equal(await page.locator('.task-input-overlay').count(), 1)
    assert.equal(await textarea.inputValue(), 'half a thought')
    // Nor a press on the dialog's header released over the backdrop (WebKit
    // sends a drag-select's click there too; Chromium only when no text was selected).
    const header = await page.locator('.task-input-modal .modal-header').boundingBox()
    await page.mouse.move(header.x + 10, header.y + 10)
    await page.mouse.down()
    await page.mouse.move(5, 5, { steps: 5 })
    await page.mouse.up()
    assert.equal(await page.locator('.task-input-overlay').count(), 1)
    assert.equal(await textarea.inputValue(), 'half a thought')
    // A click on the backdrop itself still closes it.
    await page.mouse.click(5, 5)
    await page.locator('.task-input-overlay').waitFor({ state: 'detached' })
  })

  test('a double-click right after the dialog closed opens it again, and the keys go there', async () => {
    const focusedInOpenDialog = () =>
      page.waitForFunction(() => {
        const focused = document.activeElement
        return focused?.classList.contains('task-input-textarea') && !focused.closest('.task-input-leave-active')
      })
    for (const closingKey of ['Escape', 'Enter']) {
      await page.mouse.dblclick(300, 250)
      await focusedInOpenDialog()
      if (closingKey === 'Enter') await page.keyboard.type('written first')
      await page.keyboard.press(closingKey)
      await page.mouse.dblclick(200, 450)
      await focusedInOpenDialog()
      await page.keyboard.type('again')
      assert.equal(await page.evaluate(() => document.activeElement.value), 'again', closingKey)
      await page.keyboard.press('Escape')
      await page.locator('.task-input-overlay').waitFor({ state: 'detached' })
      assert.deepEqual(await hostCommands(), [], 'the Escape closed the dialog only')
    }
    assert.deepEqual(
      (await storedDocument()).tasks.map((t) => t.content),
      ['written first'],
    )
  })

  test('right-click turns the trimmed clipboard text into a task at the pointer', async () => {
    await page.evaluate(() => (window.__clipboardText = '  from the clipboard\n'))
    await page.mouse.click(400, 200, { button: 'right' })
    await cards().first().waitFor()
    assert.equal(await page.locator('.task-content').textContent(), 'from the clipboard')
    assert.deepEqual(await box(cards().first()), { x: 420, y: 220 })
    assert.ok((await hostCommands()).includes('clipboard.read_text'))

    await page.evaluate(() => (window.__clipboardText = null))
    await page.mouse.click(100, 400, { button: 'right' })
    await page.waitForFunction(() => window.__hostCommands.length === 2)
    await page.waitForTimeout(50)
    assert.equal(await cards().count(), 1)
    await consoleLineArrives(consoleErrors, 'Failed to read clipboard:')
    assert.ok(consoleErrors.some((line) => line.startsWith('Failed to read clipboard:')))
  })

  test('task content never becomes markup', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>'
    await createByDoubleClick(200, 200, hostile)
    assert.equal(await page.locator('.task-content').textContent(), hostile)
    assert.equal(await page.locator('.task-card img, .task-card b').count(), 0)
    await page.reload()
    await waitForBoard(page)
    assert.equal(await page.locator('.task-content').textContent(), hostile)
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
  })
})

describe('working with cards', () => {
  beforeEach(() => openBoard({ tasks: [task(), task({ id: 't2', content: 'second', x: 340, y: 30 })] }))

  test('a drag moves the card, stops at the top left, and a reload keeps the board', async () => {
    const first = cards().first()
    const start = await box(first)
    await page.mouse.move(start.x + 60, start.y + 20)
    await page.mouse.down()
    await page.mouse.move(start.x + 160, start.y + 120, { steps: 5 })
    await page.mouse.up()
    assert.deepEqual(await box(first), { x: start.x + 100, y: start.y + 100 })
    let doc = await storedDocument()
    assert.deepEqual([doc.tasks[0].x, doc.tasks[0].y], [140, 130])
    assert.equal(doc.tasks[0].zIndex, 2)

    await page.mouse.move(start.x + 160, start.y + 120)
    await page.mouse.down()
    await page.mouse.move(0, 0, { steps: 5 })
    await page.mouse.up()
    doc = await storedDocument()
    assert.deepEqual([doc.tasks[0].x, doc.tasks[0].y], [0, 0])

    await page.reload()
    await waitForBoard(page)
    assert.equal(await cards().count(), 2)
    assert.deepEqual(await box(cards().first()), { x: start.x - 40, y: start.y - 30 })
  })

  test('editing in place, ticking and deleting', async () => {
    const first = cards().first()
    await first.locator('.task-content').dblclick()
    const editor = first.locator('.task-edit textarea')
    await editor.fill('  edited words ')
    await editor.press('Enter')
    assert.equal(await first.locator('.task-content').textContent(), 'edited words')

    await first.locator('.task-checkbox').check()
    assert.match(await first.getAttribute('class'), /\bcompleted\b/)
    assert.equal((await storedDocument()).tasks[0].completed, true)

    await first.hover()
    await first.locator('.action-item.delete').click()
    assert.equal(await cards().count(), 1)
    assert.equal(await page.locator('.task-content').textContent(), 'second')
  })

  test('Delete removes the selected card; Escape hides the window', async () => {
    await page.locator('.task-content', { hasText: 'second' }).click()
    await page.keyboard.press('Delete')
    assert.equal(await cards().count(), 1)
    await page.keyboard.press('Escape')
    await page.waitForFunction(() => window.__hostCommands.length > 0)
    assert.deepEqual(await hostCommands(), ['hide_window'])
  })
})

describe('toolbar', () => {
  beforeEach(() => openBoard())

  test('the window buttons send their three commands', async () => {
    await page.locator('.window-btn.close').click()
    await page.locator('.window-btn.minimize').click()
    await page.locator('.window-btn.maximize').click()
    await page.waitForFunction(() => window.__hostCommands.length === 3)
    assert.deepEqual(await hostCommands(), ['hide_window', 'minimize_window', 'maximize_window'])
  })

  test('the opacity slider sets the canvas alpha and the setting', async () => {
    const slider = page.locator('.opacity-slider')
    await slider.focus()
    for (let i = 0; i < 10; i++) await page.keyboard.press('ArrowLeft')
    assert.equal(await slider.inputValue(), '0.5')
    const canvasColor = await page.locator('.canvas').evaluate((el) => getComputedStyle(el).backgroundColor)
    assert.equal(canvasColor, 'rgba(249, 250, 252, 0.5)')
    assert.equal((await storedDocument()).settings.opacity, 0.5)
    await page.reload()
    await waitForBoard(page)
    await page.waitForFunction(() => document.querySelector('.canvas').style.backgroundColor !== '')
    assert.equal(await page.locator('.opacity-slider').inputValue(), '0.5')
  })

  test('the colour slider colours the toolbar and its text', async () => {
    const slider = page.locator('.color-slider')
    const toolbar = page.locator('.toolbar')
    const look = () =>
      toolbar.evaluate((el) => ({
        background: getComputedStyle(el).backgroundColor,
        text: el.style.getPropertyValue('--toolbar-text'),
        titleColor: getComputedStyle(el.querySelector('.title')).color,
      }))
    assert.deepEqual(await look(), { background: 'rgb(255, 254, 245)', text: '#1a1a2e', titleColor: 'rgb(26, 26, 46)' })
    // The background change is animated over 0.2 s.
    const settled = (background) =>
      page.waitForFunction(
        (bg) => getComputedStyle(document.querySelector('.toolbar')).backgroundColor === bg,
        background,
      )
    await slider.focus()
    await page.keyboard.press('End')
    await settled('rgb(179, 0, 0)')
    assert.deepEqual(await look(), { background: 'rgb(179, 0, 0)', text: '#ffffff', titleColor: 'rgb(255, 255, 255)' })
    assert.equal((await storedDocument()).settings.toolbarColor, '#b30000')
    await page.keyboard.press('Home')
    await settled('rgb(255, 204, 204)')
    assert.equal((await look()).text, '#1a1a2e')
  })

  test('the toolbar is the drag region and its groups are not', async () => {
    // The desktop host reads these declarations from the style sheet's text.
    const cssText = await page.evaluate(() =>
      fetch(document.querySelector('link[rel=stylesheet]').href).then((r) => r.text()),
    )
    assert.match(cssText, /\.toolbar\{[^}]*-webkit-app-region:drag[;}]/)
    assert.match(cssText, /\.toolbar-left\{[^}]*-webkit-app-region:no-drag[;}]/)
    assert.match(cssText, /\.toolbar-actions\{[^}]*-webkit-app-region:no-drag[;}]/)
    assert.equal(await page.locator('header.toolbar[data-vorla-drag-region]').count(), 1)
  })
})

describe('theme and local document', () => {
  test('the dark scheme applies, and a live switch changes the styles but not the canvas', async () => {
    await openBoard({ tasks: [task()] })
    await page.emulateMedia({ colorScheme: 'dark' })
    await page.reload()
    await waitForBoard(page)
    await page.waitForFunction(() => document.querySelector('.canvas').style.backgroundColor !== '')
    const styles = () =>
      page.evaluate(() => ({
        canvas: getComputedStyle(document.querySelector('.canvas')).backgroundColor,
        card: getComputedStyle(document.querySelector('.task-card')).backgroundColor,
        text: getComputedStyle(document.querySelector('.task-content')).color,
      }))
    assert.deepEqual(await styles(), {
      canvas: 'rgb(28, 28, 30)',
      card: 'rgba(50, 50, 55, 0.98)',
      text: 'rgb(240, 240, 240)',
    })
    await page.emulateMedia({ colorScheme: 'light' })
    assert.deepEqual(await styles(), {
      canvas: 'rgb(28, 28, 30)',
      card: 'rgba(255, 255, 255, 0.98)',
      text: 'rgb(26, 26, 46)',
    })
  })

  test('a local document that is not JSON does not stop the board', async () => {
    await openBoard('{"tasks": [oops')
    await consoleLineArrives(consoleErrors, 'Failed to load local data:')
    assert.ok(consoleErrors.some((line) => line.startsWith('Failed to load local data:')))
    assert.equal(await page.locator('.empty-title').textContent(), '开始记录你的任务')
    await createByDoubleClick(300, 300, 'fresh start')
    assert.equal((await storedDocument()).tasks[0].content, 'fresh start')
  })

  test('screenshot of a populated board', async () => {
    await openBoard({
      tasks: [
        task({ id: 'a', content: '整理本周工作周报并发给团队', x: 10, y: 10, priority: 1 }),
        task({ id: 'b', content: '预约牙医复诊', completed: true, x: 330, y: 20, priority: 4 }),
        task({
          id: 'c',
          content: '准备第三季度产品规划',
          x: 40,
          y: 150,
          priority: 2,
          steps: ['回顾上季度数据', '收集用户反馈', '列出三个重点方向'],
        }),
        task({
          id: 'd',
          content: '读完《设计心理学》第四章',
          x: 370,
          y: 140,
          analysis: '适合安排在晚上的安静时段，一次读完约四十分钟。',
        }),
      ],
      settings: { opacity: 1, toolbarColor: '#ccf0ff' },
    })
    await page.locator('.task-content', { hasText: '准备第三季度' }).click()
    await page.locator('.task-card').first().hover()
    mkdirSync(docsDir, { recursive: true })
    await page.screenshot({ path: join(docsDir, 'board.png') })
  })
})
