'use strict';
// The record of trades and its CSV export: captions, row colours and sorting on the page; the
// download's bytes (BOM, captions, CRLF, quoting, and cells a spreadsheet would run as formulas).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { kTrader, startConsoleFixture } = require('./support/console_fixture');
const { logIn, sampleTrade, screenshot } = require('./support/console_pages');

const kCaptions = ['成交时间', '证券代码', '证券名称', '操作', '成交数量', '持股数量', '成交均价', '成交金额', '交易市场'];
const kColumns = ['time', 'code', 'name', 'operation', 'quantity', 'held', 'price', 'amount', 'market'];

// Local time `secondsAgo` before now, as the site writes trade times.
function localTime(secondsAgo) {
  const t = new Date(Date.now() - secondsAgo * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${t.getFullYear()}-${two(t.getMonth() + 1)}-${two(t.getDate())} ` +
         `${two(t.getHours())}:${two(t.getMinutes())}:${two(t.getSeconds())}`;
}

// Trades whose names a spreadsheet would take for formulas, or that need quoting, oldest first.
const trades = [
  sampleTrade({ code: '600101', name: '=1+2', time: localTime(60) }),
  sampleTrade({ code: '600102', name: '+SUM(A1)', time: localTime(50), operation: '卖出' }),
  sampleTrade({ code: '600103', name: '-3', time: localTime(40) }),
  sampleTrade({ code: '600104', name: '@cmd', time: localTime(30), operation: '卖出' }),
  sampleTrade({ code: '600105', name: '逗号,"引号"', time: localTime(20) }),
];

// A cell as the export must write it: a leading ' before = + - @, quotes around " , CR LF.
function csvCell(text) {
  const defused = /^[=+\-@]/.test(text) ? `'${text}` : text;
  return /[",\r\n]/.test(defused) ? `"${defused.replace(/"/g, '""')}"` : defused;
}

let fx;
let context;
let page;
before(async () => {
  fx = await startConsoleFixture();
  for (const trade of trades) await fx.cli.publish(kTrader.name, kTrader.password, trade);
  context = await fx.newContext();
  page = await context.newPage();
  await logIn(page, fx.site, kTrader.name, kTrader.password);
});
after(async () => {
  await context?.close();
  await fx?.close();
});

test('the record shows the nine captions as sort links, buys red and sells blue', async () => {
  await page.getByRole('navigation').getByRole('link', { name: '成交记录', exact: true }).click();
  await page.locator('#record').waitFor();
  const headers = page.locator('#record th');
  // The sorted column's caption carries its direction, ▲ or ▼.
  assert.deepEqual((await headers.allTextContents()).map((t) => t.replace(/[▲▼]/, '').trim()), kCaptions);
  for (let column = 0; column < kCaptions.length; ++column) {
    const href = await headers.nth(column).locator('a').getAttribute('href');
    assert.equal(new URL(href, page.url()).searchParams.get('sort'), String(column), `the link of ${kCaptions[column]}`);
  }
  const rowColour = (code) => page.locator('#record tr', { hasText: code }).evaluate((row) => {
    const [r, g, b] = getComputedStyle(row.cells[0]).color.match(/\d+/g).map(Number);
    return { kind: row.className, r, g, b };
  });
  const buy = await rowColour('600101');
  const sell = await rowColour('600102');
  assert.equal(buy.kind, 'buy');
  assert.equal(sell.kind, 'sell');
  assert.ok(buy.r > 150 && buy.b < 100, `a buy row is not red: ${JSON.stringify(buy)}`);
  assert.ok(sell.b > 150 && sell.r < 100, `a sell row is not blue: ${JSON.stringify(sell)}`);
  await screenshot(page, fx.settings.shots, 'record.png');
});

test('sorting the record by a column orders its rows both ways', async () => {
  const codesSortedBy = async (order) => {
    await page.goto(fx.site.url(`/console/record?sort=1&order=${order}`));
    return (await page.locator('#record tr td:nth-child(2)').allTextContents()).map((t) => t.trim());
  };
  const codes = trades.map((t) => t.code);
  assert.deepEqual(await codesSortedBy('asc'), [...codes].sort());
  assert.deepEqual(await codesSortedBy('desc'), [...codes].sort().reverse());
});

test('the CSV download has a BOM, the captions, CRLF lines and defused formula cells', async () => {
  await page.goto(fx.site.url('/console/record'));
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: '导出 CSV', exact: true }).click(),
  ]);
  const today = localTime(0).slice(0, 10);
  assert.equal(download.suggestedFilename(), `kestrava-record-${today}.csv`);
  const bytes = fs.readFileSync(await download.path());

  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'no UTF-8 BOM');
  const text = bytes.subarray(3).toString('utf8');
  assert.ok(text.endsWith('\r\n'), 'the last line does not end with CRLF');
  assert.doesNotMatch(text, /[^\r]\n/, 'a line ends without CR');
  const lines = text.slice(0, -2).split('\r\n');
  assert.equal(lines[0], kCaptions.join(','));
  const expected = trades.map((trade) => kColumns.map((column) => csvCell(trade[column])).join(','));
  assert.deepEqual(lines.slice(1), expected);

  const answer = await page.request.get(fx.site.url('/console/record.csv'));
  assert.equal(answer.headers()['content-type'], 'text/csv; charset=utf-8');
  assert.equal(answer.headers()['content-disposition'], `attachment; filename="kestrava-record-${today}.csv"`);
});
