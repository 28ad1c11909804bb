'use strict';
// Publishing from the console: the confirmation step, the list of today's alerts and what followers
// poll, cancelling, field errors, the amount offered, the list's live refresh when another publisher
// publishes, a confirmed form sent again, the whole publish with the keyboard alone, and the form on
// a phone's screen.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { kTrader, kOtherPublisher, startConsoleFixture, eventually } = require('./support/console_fixture');
const pages = require('./support/console_pages');

const { kTradeLabels, sampleTrade, alertMessage, logIn, tradeField, formValues, previewTrade, publishTrade,
        todayItems, notices, screenshot } = pages;

let fx;
before(async () => { fx = await startConsoleFixture(); });
after(async () => { await fx?.close(); });

async function loggedInPage(contextOptions) {
  const context = await fx.newContext(contextOptions);
  const page = await context.newPage();
  await logIn(page, fx.site, kTrader.name, kTrader.password);
  return { context, page };
}

// How many alerts followers see today, and their lines.
async function followersSee() {
  const poll = await fx.cli.poll(0);
  return { count: poll.retcount, text: poll.return };
}

test('a trade published through the confirmation shows in the list and reaches followers', async () => {
  const { context, page } = await loggedInPage();
  const prefilled = await tradeField(page, 'time').inputValue();
  assert.match(prefilled, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/, 'the time is not prefilled with the site\'s now');

  const trade = sampleTrade({ code: '600036', name: '招商银行', quantity: '2000', held: '5000', price: '35.20',
                              amount: '70400.00' });
  const before = await followersSee();
  assert.equal(before.count, 0);
  assert.equal(await page.locator('#today-empty').isVisible(), true, 'an empty list does not say so');
  await previewTrade(page, trade);
  const preview = (await page.locator('#alert-preview').textContent()).replace(/\s+/g, ' ');
  assert.ok(preview.includes(prefilled), `the preview lacks the time: ${preview}`);
  assert.ok(preview.includes(alertMessage(trade)), `the preview lacks the message: ${preview}`);
  const confirmation = await page.locator('body').textContent();
  for (const [name, value] of Object.entries(trade))
    assert.ok(confirmation.includes(value), `the confirmation does not show ${kTradeLabels[name]} ${value}`);
  assert.equal((await followersSee()).count, before.count, 'the preview published already');
  await screenshot(page, fx.settings.shots, 'publish-confirmation.png');

  await page.getByRole('button', { name: '确认发布', exact: true }).click();
  await page.waitForURL(/\/console\/\?published=\d+$/);
  const number = Number(new URL(page.url()).searchParams.get('published'));
  assert.equal(number, before.count + 1);
  assert.deepEqual(await notices(page, 'status'), [`已发布第 ${number} 条提示`]);
  assert.equal((await page.getByRole('heading', { level: 2, name: '今日提示' }).count()), 1);
  assert.equal(await page.locator('#today-empty').isVisible(), false, 'the list says it is empty');
  const newest = (await todayItems(page))[0];
  assert.ok(newest.includes(prefilled) && newest.includes(alertMessage(trade)), `the list's newest: ${newest}`);
  await screenshot(page, fx.settings.shots, 'today-list.png');

  const seen = await followersSee();
  assert.equal(seen.count, number);
  assert.ok(seen.text.split('\n').includes(`${prefilled}|${alertMessage(trade)}`), `getmsg2: ${seen.text}`);
  await context.close();
});

test('cancelling the confirmation keeps the values and publishes nothing', async () => {
  const { context, page } = await loggedInPage();
  const trade = sampleTrade({ operation: '卖出', code: '000001', name: '平安银行', quantity: '300', held: '0',
                              price: '11.02', amount: '3306.00', market: '深圳A股' });
  const before = await followersSee();
  await previewTrade(page, trade);
  await page.getByRole('button', { name: '取消', exact: true }).click();
  await tradeField(page, 'code').waitFor();
  const kept = await formValues(page);
  for (const [name, value] of Object.entries(trade)) assert.equal(kept[name], value, `${kTradeLabels[name]} after 取消`);
  assert.equal((await followersSee()).count, before.count);
  await context.close();
});

// A field the site refuses, with the value typed into it; every other field holds a good value.
const fieldErrors = [
  { field: 'code', value: '' },
  { field: 'quantity', value: '十股' },
  { field: 'price', value: '10,50' },
  { field: 'name', value: '示例|股份' },
  { field: 'time', value: '2026-13-45 25:61:00' },
];

for (const wrong of fieldErrors) {
  test(`a refused ${wrong.field} "${wrong.value}" is marked, and the typed values stay`, async () => {
    const { context, page } = await loggedInPage();
    const before = await followersSee();
    const trade = sampleTrade({ name: '字段测试', [wrong.field]: wrong.value });
    await pages.fillTrade(page, trade);
    const typed = await formValues(page);
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/console/preview')),
      page.getByRole('button', { name: '发布', exact: true }).click(),
    ]);
    assert.equal(response.status(), 422);
    await page.waitForLoadState();
    assert.deepEqual(await notices(page, 'alert'), ['请更正标出的字段']);
    const field = tradeField(page, wrong.field);
    assert.equal(await field.getAttribute('aria-invalid'), 'true');
    const described = await field.getAttribute('aria-describedby');
    assert.ok(described?.split(/\s+/).includes(`${wrong.field}-error`), `aria-describedby: ${described}`);
    const reason = page.locator(`#${wrong.field}-error`);
    assert.equal(await reason.getAttribute('class'), 'field-error');
    assert.notEqual((await reason.textContent()).trim(), '', 'the field error gives no reason');
    assert.equal(await field.evaluate((input) => input.nextElementSibling?.id), `${wrong.field}-error`);
    for (const name of Object.keys(kTradeLabels)) {
      if (name !== wrong.field)
        assert.notEqual(await tradeField(page, name).getAttribute('aria-invalid'), 'true', `${name} marked too`);
    }
    assert.deepEqual(await formValues(page), typed);
    assert.equal((await followersSee()).count, before.count);
    await context.close();
  });
}

test('the amount is offered as quantity × price until the trader types one', async () => {
  const { context, page } = await loggedInPage();
  const amount = tradeField(page, 'amount');
  await tradeField(page, 'quantity').pressSequentially('300');
  await tradeField(page, 'price').pressSequentially('12.345');
  assert.equal(await amount.inputValue(), '3703.500');
  await tradeField(page, 'quantity').fill('1000');
  assert.equal(await amount.inputValue(), '12345.000');
  await amount.fill('12340.00');
  await tradeField(page, 'price').fill('12.34');
  assert.equal(await amount.inputValue(), '12340.00', 'the typed amount was overwritten');
  await context.close();
});

test('the list shows another publisher\'s trade within 2 s without a reload, and counts followers', async () => {
  const { context, page } = await loggedInPage();
  await page.evaluate(() => { window.kestravaTestMarker = 'still this page'; });
  const trade = sampleTrade({ code: '601318', name: '中国平安', quantity: '100', price: '48.10', amount: '4810.00' });
  await fx.cli.publish(kOtherPublisher.name, kOtherPublisher.password, trade);
  const published = Date.now();
  await page.locator('#today-list > li').first().filter({ hasText: alertMessage(trade) })
    .waitFor({ timeout: 2000 });
  const delay = Date.now() - published;
  assert.equal(await page.evaluate(() => window.kestravaTestMarker), 'still this page', 'the page was reloaded');

  // kestrava-cli polled as a follower (above, in followersSee, and here): one address.
  await fx.cli.poll(0);
  await eventually('正在接收的客户端：1', async () =>
    (await page.locator('#followers').textContent()).includes('正在接收的客户端：1'), { timeoutMs: 2500 });
  assert.equal(await page.evaluate(() => window.kestravaTestMarker), 'still this page');
  console.log(`the list showed the trade ${delay} ms after kestrava-cli published it`);
  await context.close();
});

// Ways a confirmed form reaches the site again, each after the one before: (page, the form's fields)
// → the page that shows the answer, and the answer.
const replays = [
  {
    how: 'the same form from a second window',
    replay: async (page, form) => {
      const second = await page.context().newPage();
      await second.goto(fx.site.url('/console/'));
      const [answer] = await Promise.all([
        second.waitForResponse((r) => r.url().endsWith('/console/publish')),
        second.evaluate((fields) => {
          const copy = document.createElement('form');
          copy.method = 'post';
          copy.action = '/console/publish';
          for (const [name, value] of Object.entries(fields))
            copy.append(Object.assign(document.createElement('input'), { type: 'hidden', name, value }));
          document.body.append(copy);
          copy.submit();
        }, { ...form, decision: 'confirm' }),
      ]);
      await second.waitForURL(/\/console\/publish$/);
      return { shown: second, answer };
    },
  },
  {
    how: 'Back to the confirmation (the browser posts the preview again) and 确认发布 once more',
    replay: async (page) => {
      // The confirmation may not be kept (no-store): Back lands on the browser's resubmission
      // page, and Reload posts the preview again, as a trader who clicks through would.
      await page.goBack().catch(() => {});
      await page.waitForURL((url) => url.protocol === 'chrome-error:' || url.pathname === '/console/preview');
      if (new URL(page.url()).protocol === 'chrome-error:') await page.reload();
      await page.locator('#alert-preview').waitFor();
      const [answer] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/console/publish')),
        page.getByRole('button', { name: '确认发布', exact: true }).click(),
      ]);
      await page.waitForURL(/\/console\/publish$/);
      return { shown: page, answer };
    },
  },
  {
    how: 'a reload of the refusal, which posts the publish again',
    replay: async (page) => {
      const [answer] = await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/console/publish')),
        page.reload(),
      ]);
      return { shown: page, answer };
    },
  },
];

test('a confirmed form sent again is refused with 409, and the trade is published once', async () => {
  const { context, page } = await loggedInPage();
  const trade = sampleTrade({ code: '600519', name: '贵州茅台', quantity: '10', price: '1680.00',
                              amount: '16800.00' });
  let form;
  const number = await publishTrade(page, trade, {
    beforeConfirm: async () => {
      form = await page.locator('form[action$="/console/publish"]').evaluate((element) =>
        Object.fromEntries([...new FormData(element)].filter(([name]) => name !== 'decision')));
    },
  });
  assert.equal((await followersSee()).count, number);
  for (const { how, replay } of replays) {
    const { shown, answer } = await replay(page, form);
    assert.equal(answer.status(), 409, how);
    assert.deepEqual(await notices(shown, 'alert'), ['这张表单已经提交过，交易没有再次发布'], how);
    assert.equal((await followersSee()).count, number, `published again by ${how}`);
  }
  await context.close();
});

// Moves the focus with Tab until `matches(focused element)` holds; fails after `limit` presses.
async function tabTo(page, what, matches, limit = 40) {
  for (let i = 0; i < limit; ++i) {
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const e = document.activeElement;
      return { tag: e.tagName.toLowerCase(), name: e.getAttribute('name'), value: e.getAttribute('value'),
               text: e.textContent.trim() };
    });
    if (matches(focused)) return;
  }
  throw new Error(`Tab never reached ${what}`);
}

test('a trade can be published with the keyboard alone, from the login on', async () => {
  const context = await fx.newContext();
  const page = await context.newPage();
  await pages.openLogin(page, fx.site);
  // The login page puts the focus in the user name.
  await page.keyboard.type(kTrader.name);
  await page.keyboard.press('Tab');
  await page.keyboard.type(kTrader.password);
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: '退出', exact: true }).waitFor();

  const trade = sampleTrade({ operation: '卖出', code: '000858', name: '五粮液', quantity: '500', held: '1500',
                              price: '150.30', amount: '75150.00', market: '深圳A股' });
  for (const name of ['code', 'name', 'operation', 'quantity', 'held', 'price', 'amount', 'market']) {
    await tabTo(page, `the field ${name}`, (e) => e.name === name);
    if (name === 'operation') {
      // A closed <select> takes the arrow keys; 卖出 is the option after 买入.
      await page.keyboard.press('ArrowDown');
      assert.equal(await tradeField(page, 'operation').evaluate((s) => s.selectedOptions[0].textContent.trim()), '卖出');
    } else {
      await page.keyboard.press('Control+A');
      await page.keyboard.type(trade[name]);
    }
  }
  await tabTo(page, 'the button 发布', (e) => e.tag === 'button' && e.text === '发布');
  await page.keyboard.press('Enter');
  await page.locator('#alert-preview').waitFor();
  assert.ok((await page.locator('#alert-preview').textContent()).includes(alertMessage(trade)));

  await tabTo(page, 'the button 确认发布', (e) => e.tag === 'button' && e.value === 'confirm');
  await page.keyboard.press('Space');
  await page.waitForURL(/\/console\/\?published=\d+$/);
  assert.ok((await todayItems(page))[0].includes(alertMessage(trade)));
  await context.close();
});

test('on a phone\'s screen the publish form fits without scrolling sideways', async () => {
  const phone = { viewport: { width: 375, height: 667 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
  const { context, page } = await loggedInPage(phone);
  const layout = await page.evaluate(() => ({
    innerWidth: window.innerWidth,
    scrollWidth: document.documentElement.scrollWidth,
    outside: [...document.querySelectorAll('form input:not([type=hidden]), form select, form button')]
      .map((e) => ({ name: e.name || e.textContent.trim(), box: e.getBoundingClientRect() }))
      .filter(({ box }) => box.left < 0 || box.right > window.innerWidth)
      .map(({ name, box }) => `${name} ${Math.round(box.left)}..${Math.round(box.right)}`),
  }));
  assert.equal(layout.innerWidth, 375, 'the page is laid out wider than the phone (no viewport meta?)');
  assert.ok(layout.scrollWidth <= 375, `the page is ${layout.scrollWidth} px wide`);
  assert.deepEqual(layout.outside, [], 'controls reach past the screen\'s edge');
  await screenshot(page, fx.settings.shots, 'phone-publish-form.png');
  await context.close();
});
