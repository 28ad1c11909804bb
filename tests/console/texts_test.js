'use strict';
// The site's texts from the console: the notice previewed as text, a notice the clients could not
// show refused with what was typed kept, and a saved notice and version served to the clients.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { kTrader, startConsoleFixture } = require('./support/console_fixture');
const { logIn, notices } = require('./support/console_pages');

let fx;
let context;
let page;
before(async () => {
  fx = await startConsoleFixture();
  context = await fx.newContext();
  page = await context.newPage();
  await logIn(page, fx.site, kTrader.name, kTrader.password);
});
after(async () => {
  await context?.close();
  await fx?.close();
});

const noticeField = () => page.getByLabel('用户必读', { exact: true });
const versionField = () => page.getByLabel('最新版本', { exact: true });

async function submitTexts(notice, version, button) {
  await page.goto(fx.site.url('/console/texts'));
  await noticeField().fill(notice);
  await versionField().fill(version);
  const [answer] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/console/texts') && r.request().method() === 'POST'),
    page.getByRole('button', { name: button, exact: true }).click(),
  ]);
  await page.waitForLoadState();
  return answer;
}

test('a notice is previewed as text, markup and line breaks as typed', async () => {
  const notice = '股市有风险\n<b>入市需谨慎</b> <script>alert(1)</script>';
  const answer = await submitTexts(notice, '1.7', '预览');
  assert.equal(answer.status(), 200);
  const preview = page.locator('#notice-preview');
  assert.equal(await preview.textContent(), notice);
  assert.equal(await page.locator('#notice-preview *').count(), 0, 'markup of the notice in the preview');
  assert.equal(await noticeField().inputValue(), notice);
});

test('a notice with a character GBK lacks is refused with the typed texts kept', async () => {
  const notice = '今日休市 😀';
  const answer = await submitTexts(notice, '1.7', '保存');
  assert.equal(answer.status(), 422);
  const [alert] = await notices(page, 'alert');
  assert.ok(alert?.includes('GBK'), `the alert: ${alert}`);
  assert.equal(await noticeField().inputValue(), notice);
  assert.equal(await versionField().inputValue(), '1.7');
  assert.notEqual(await fx.cli.fetchText(fx.settings.wireNames.path.kNotice), notice);
});

test('a saved notice and version are what the clients download', async () => {
  const notice = '用户必读：股市有风险，入市需谨慎。\n第二行';
  const answer = await submitTexts(notice, '2.0.1', '保存');
  assert.equal(answer.status(), 303);
  assert.equal(new URL(page.url()).searchParams.get('saved'), '1');
  assert.equal((await notices(page, 'status')).length, 1);
  assert.equal(await noticeField().inputValue(), notice);
  const served = await fx.cli.fetchText(fx.settings.wireNames.path.kNotice);
  assert.equal(served.replace(/\r\n/g, '\n'), notice);
  assert.equal((await fx.cli.fetchText(fx.settings.wireNames.path.kVersion)).trim(), '2.0.1');
});
