import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { startBench } from './harness.mjs'

let bench
before(async () => {
  bench = await startBench()
})
after(async () => {
  await bench?.close()
})

test('the built page loads with its title and root element', async () => {
  const page = await bench.newPage()
  await page.goto(bench.url)
  assert.equal(await page.title(), '栖页')
  assert.equal(await page.locator('#app').count(), 1)
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN')
})
