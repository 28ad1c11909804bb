'use strict';
// The console with JavaScript turned off: logging in, publishing through the confirmation, and a
// reload that shows what another publisher published meanwhile. Only the live refresh and the
// amount suggestion need the script.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { kTrader, kOtherPublisher, startConsoleFixture } = require('./support/console_fixture');
const { sampleTrade, alertMessage, openLogin, publishTrade, todayItems, notices } = require('./support/console_pages');

let fx;
before(async () => { fx = await startConsoleFixture(); });
after(async () => { await fx?.close(); });

test('with scripts off a trader logs in, publishes, and a reload shows the list as it is', async () => {
  const context = await fx.newContext({ javaScriptEnabled: false });
  const page = await context.newPage();
  await openLogin(page, fx.site);
  await page.getByLabel('用户名', { exact: true }).fill(kTrader.name);
  await page.getByLabel('密码', { exact: true }).fill('wrong-password');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  assert.deepEqual(await notices(page, 'alert'), ['用户名或密码错误']);
  await page.getByLabel('密码', { exact: true }).fill(kTrader.password);
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('button', { name: '退出', exact: true }).waitFor();

  const trade = sampleTrade({ code: '002594', name: '比亚迪', operation: '卖出', market: '深圳A股' });
  const number = await publishTrade(page, trade);
  assert.deepEqual(await notices(page, 'status'), [`已发布第 ${number} 条提示`]);
  assert.ok((await todayItems(page))[0].includes(alertMessage(trade)));
  assert.equal((await fx.cli.poll(0)).retcount, number);

  const other = sampleTrade({ code: '601988', name: '中国银行', price: '3.80', amount: '3800.00' });
  await fx.cli.publish(kOtherPublisher.name, kOtherPublisher.password, other);
  await page.waitForTimeout(1500);
  assert.ok(!(await todayItems(page))[0].includes(alertMessage(other)), 'the list changed with scripts off');
  await page.reload();
  const items = await todayItems(page);
  assert.ok(items[0].includes(alertMessage(other)) && items[1].includes(alertMessage(trade)), `after reload: ${items}`);
  await context.close();
});
