'use strict';
// The console as a trader sees it: its fixed labels and texts, and the steps every test takes
// (log in, fill the publish form, confirm). Fields are found by their labels, as a screen reader
// finds them, so a field that loses its <label for> fails here.
const fs = require('node:fs');
const path = require('node:path');

const kConsolePath = '/console/';

// Input name → label text, in the order of the form.
const kTradeLabels = {
  time: '成交时间',
  code: '证券代码',
  name: '证券名称',
  operation: '操作',
  quantity: '成交数量',
  held: '持股数量',
  price: '成交均价',
  amount: '成交金额',
  market: '交易市场',
};

function sampleTrade(changes = {}) {
  return {
    code: '600000',
    name: '示例股份',
    operation: '买入',
    quantity: '1000',
    held: '1000',
    price: '10.50',
    amount: '10500.00',
    market: '上海A股',
    ...changes,
  };
}

// The alert line's message as followers read it.
function alertMessage(trade) {
  return `${trade.operation} ${trade.code} ${trade.name} ${trade.quantity}股 均价${trade.price}`;
}

async function openLogin(page, site) {
  const response = await page.goto(site.url(kConsolePath));
  if (response.status() !== 200) throw new Error(`GET ${kConsolePath} answered ${response.status()}`);
  await page.getByLabel('用户名', { exact: true }).waitFor();
}

// Logs in from the login page and waits for the main page.
async function logIn(page, site, user, password) {
  await openLogin(page, site);
  await page.getByLabel('用户名', { exact: true }).fill(user);
  await page.getByLabel('密码', { exact: true }).fill(password);
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('button', { name: '退出', exact: true }).waitFor();
}

function tradeField(page, name) {
  return page.getByLabel(kTradeLabels[name], { exact: true });
}

// Fills the fields the trade names; the time stays as the site prefilled it unless the trade has one.
async function fillTrade(page, trade) {
  for (const name of Object.keys(kTradeLabels)) {
    if (trade[name] === undefined) continue;
    if (name === 'operation') await tradeField(page, name).selectOption({ label: trade[name] });
    else await tradeField(page, name).fill(trade[name]);
  }
}

// The values the form holds now, by input name.
async function formValues(page) {
  const values = {};
  for (const name of Object.keys(kTradeLabels)) values[name] = await tradeField(page, name).inputValue();
  return values;
}

async function previewTrade(page, trade) {
  await fillTrade(page, trade);
  await page.getByRole('button', { name: '发布', exact: true }).click();
  await page.locator('#alert-preview').waitFor();
}

// Publishes through the confirmation page; returns the alert's number from the address.
async function publishTrade(page, trade, { beforeConfirm } = {}) {
  await previewTrade(page, trade);
  if (beforeConfirm) await beforeConfirm();
  await page.getByRole('button', { name: '确认发布', exact: true }).click();
  await page.waitForURL(/\/console\/\?published=\d+$/);
  return Number(new URL(page.url()).searchParams.get('published'));
}

// The texts of today's list, newest first.
async function todayItems(page) {
  return page.locator('#today-list > li').allTextContents();
}

// A notice's text without the spaces around it and its closing full stop, if any.
function sentence(text) {
  return text.trim().replace(/。$/, '');
}

// The sentences of the page's elements of a role ('alert', 'status').
async function notices(page, role) {
  return (await page.getByRole(role).allTextContents()).map(sentence);
}

async function screenshot(page, folder, name) {
  fs.mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, name), fullPage: true });
}

module.exports = {
  kConsolePath,
  kTradeLabels,
  sampleTrade,
  alertMessage,
  openLogin,
  logIn,
  tradeField,
  fillTrade,
  formValues,
  previewTrade,
  publishTrade,
  todayItems,
  sentence,
  notices,
  screenshot,
};
