'use strict';
// Logging in and out of the console, and how long a session lasts: a wrong password then the right
// one, a logout that ends the session on the server, an open page that follows its session's end,
// sessions aged in the database past the idle and the overall bound, a session that outlives a
// restart of the site, a password change that ends the other sessions, and a removed publisher's.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { kTrader, kOtherPublisher, startConsoleFixture } = require('./support/console_fixture');
const { kConsolePath, openLogin, logIn, notices, screenshot } = require('./support/console_pages');
const { ageSessions } = require('./support/session_store');

let fx;
before(async () => { fx = await startConsoleFixture(); });
after(async () => { await fx?.close(); });

const loginButton = (page) => page.getByRole('button', { name: '登录', exact: true });
const logoutButton = (page) => page.getByRole('button', { name: '退出', exact: true });

async function sessionCookie(context) {
  const cookie = (await context.cookies()).find((c) => c.name === 'kestrava_session');
  assert.ok(cookie, 'no kestrava_session cookie after logging in');
  return cookie;
}

// True when the page shows the login form and not the console behind it.
async function showsLogin(page) {
  return (await page.getByLabel('用户名', { exact: true }).count()) === 1 && (await logoutButton(page).count()) === 0;
}

test('a wrong password is refused with the name kept; the right one opens the console', async () => {
  const context = await fx.newContext();
  const page = await context.newPage();
  await openLogin(page, fx.site);
  await screenshot(page, fx.settings.shots, 'login.png');

  await page.getByLabel('用户名', { exact: true }).fill(kTrader.name);
  await page.getByLabel('密码', { exact: true }).fill('not-the-password');
  const [refused] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/console/login') && r.request().method() === 'POST'),
    loginButton(page).click(),
  ]);
  assert.equal(refused.status(), 401);
  await page.waitForLoadState();
  assert.deepEqual(await notices(page, 'alert'), ['用户名或密码错误']);
  assert.equal(await page.getByLabel('用户名', { exact: true }).inputValue(), kTrader.name);
  assert.equal(await page.getByLabel('密码', { exact: true }).inputValue(), '');
  assert.ok(!(await refused.text()).includes('not-the-password'), 'the refused password came back in the page');
  assert.equal((await context.cookies()).some((c) => c.name === 'kestrava_session'), false);

  await page.getByLabel('密码', { exact: true }).fill(kTrader.password);
  const [accepted] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/console/login') && r.request().method() === 'POST'),
    loginButton(page).click(),
  ]);
  assert.equal(accepted.status(), 303);
  await logoutButton(page).waitFor();
  assert.equal(new URL(page.url()).pathname, kConsolePath);
  assert.ok((await page.locator('body').textContent()).includes(kTrader.name), 'the trader\'s name is not shown');
  for (const [name, href] of [['发布', '/console/'], ['成交记录', '/console/record'], ['站点文字', '/console/texts'],
                              ['修改密码', '/console/password']]) {
    assert.equal(await page.getByRole('navigation').getByRole('link', { name, exact: true }).getAttribute('href'),
                 href, `nav link ${name}`);
  }
  await context.close();
});

test('logging out ends the session on the server: the old cookie no longer opens the console', async () => {
  const context = await fx.newContext();
  const page = await context.newPage();
  await logIn(page, fx.site, kTrader.name, kTrader.password);
  const cookie = await sessionCookie(context);

  await logoutButton(page).click();
  await page.getByLabel('用户名', { exact: true }).waitFor();
  assert.equal(new URL(page.url()).pathname, kConsolePath);

  // The cookie as it was before the logout, in a browser that never logged out.
  const replay = await fx.newContext();
  await replay.addCookies([{ name: cookie.name, value: cookie.value, url: fx.site.origin + kConsolePath }]);
  const replayPage = await replay.newPage();
  await replayPage.goto(fx.site.url(kConsolePath));
  assert.ok(await showsLogin(replayPage), 'the logged-out session still opens the console');
  await Promise.all([context.close(), replay.close()]);
});

test('a console page left open goes to the login by itself once its session ends elsewhere', async () => {
  const context = await fx.newContext();
  const page = await context.newPage();
  await logIn(page, fx.site, kTrader.name, kTrader.password);
  const other = await context.newPage(); // the same browser: the same cookie
  await other.goto(fx.site.url(kConsolePath));
  await logoutButton(other).click();
  await page.getByLabel('用户名', { exact: true }).waitFor({ timeout: 3000 });
  await context.close();
});

// Hours before now that `created` and `last_seen` are set to, and whether the session still opens
// the console: idle 8 h at most, 24 h in all.
const ageCases = [
  { what: 'used 7.5 h ago, made 23 h ago', created: 23, lastSeen: 7.5, expired: false },
  { what: 'idle for 8.5 h', created: 9, lastSeen: 8.5, expired: true },
  { what: 'used just now but made 25 h ago', created: 25, lastSeen: 0, expired: true },
];

for (const age of ageCases) {
  test(`a session ${age.what} ${age.expired ? 'sends the trader back to the login' : 'stays open'}`, async () => {
    const context = await fx.newContext();
    const page = await context.newPage();
    await logIn(page, fx.site, kTrader.name, kTrader.password);
    const aged = ageSessions(fx.settings.python, fx.site.database, kTrader.name,
                             { createdHoursAgo: age.created, lastSeenHoursAgo: age.lastSeen });
    assert.ok(aged >= 1, 'no session of the trader in console_sessions');

    await page.goto(fx.site.url(kConsolePath));
    if (age.expired) {
      assert.ok(await showsLogin(page), 'the aged session still opens the console');
      assert.deepEqual(await notices(page, 'status'), ['登录已过期，请重新登录']);
    } else {
      await logoutButton(page).waitFor();
    }
    await context.close();
  });
}

test('a session outlives a restart of the site on the same database', async () => {
  const context = await fx.newContext();
  const page = await context.newPage();
  await logIn(page, fx.site, kTrader.name, kTrader.password);
  await fx.site.restart();
  await page.goto(fx.site.url(kConsolePath));
  await logoutButton(page).waitFor();
  assert.ok((await page.locator('body').textContent()).includes(kTrader.name));
  await context.close();
});

test('changing the password ends the trader\'s other sessions and keeps this one', async () => {
  const carol = { name: 'carol', password: 'carol-secret-3' };
  fx.site.addPublisher(carol.name, carol.password);
  const [here, elsewhere] = [await fx.newContext(), await fx.newContext()];
  const page = await here.newPage();
  const otherPage = await elsewhere.newPage();
  await logIn(page, fx.site, carol.name, carol.password);
  await logIn(otherPage, fx.site, carol.name, carol.password);

  await page.getByRole('navigation').getByRole('link', { name: '修改密码', exact: true }).click();
  const fresh = 'carol-secret-4';
  await page.getByLabel('当前密码', { exact: true }).fill(carol.password);
  await page.getByLabel('新密码', { exact: true }).fill(fresh);
  await page.getByLabel('再次输入新密码', { exact: true }).fill(fresh);
  await page.getByRole('main').getByRole('button', { name: '修改密码', exact: true }).click();
  await page.getByRole('status').waitFor();

  await otherPage.goto(fx.site.url(kConsolePath));
  assert.ok(await showsLogin(otherPage), 'the other session still opens the console');
  await page.goto(fx.site.url(kConsolePath));
  await logoutButton(page).waitFor();
  await logoutButton(page).click();
  await logIn(page, fx.site, carol.name, fresh);
  await Promise.all([here.close(), elsewhere.close()]);
});

test('removing a publisher ends their sessions', async () => {
  const context = await fx.newContext();
  const page = await context.newPage();
  await logIn(page, fx.site, kOtherPublisher.name, kOtherPublisher.password);
  fx.site.removePublisher(kOtherPublisher.name);
  await page.goto(fx.site.url(kConsolePath));
  assert.ok(await showsLogin(page), 'the removed publisher\'s session still opens the console');
  await context.close();
});
