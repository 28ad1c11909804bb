'use strict';
// What the console keeps out: posts from another origin or with a wrong token, trade texts that
// hold markup, and the headers and cookie flags every answer carries (with an https public URL too).
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { kTrader, kOtherPublisher, startConsoleFixture } = require('./support/console_fixture');
const { SiteProcess } = require('./support/site_process');
const { startForeignSite, autoSubmittingPage } = require('./support/foreign_site');
const { plainRequest, cookiesSet } = require('./support/plain_http');
const { kConsolePath, sampleTrade, alertMessage, logIn, fillTrade, previewTrade, todayItems } =
  require('./support/console_pages');

let fx;
before(async () => { fx = await startConsoleFixture(); });
after(async () => { await fx?.close(); });

async function loggedInPage() {
  const context = await fx.newContext();
  const page = await context.newPage();
  await logIn(page, fx.site, kTrader.name, kTrader.password);
  return { context, page };
}

const publishedCount = async () => (await fx.cli.poll(0)).retcount;

// The fields of the confirmation's publish form (tokens included), as the browser would post them.
async function confirmationFields(page) {
  return page.locator('form[action$="/console/publish"]').evaluate((form) =>
    Object.fromEntries([...new FormData(form)].filter(([name]) => name !== 'decision')));
}

test('a page of another origin that posts the confirmation, tokens and all, is refused', async () => {
  const { context, page } = await loggedInPage();
  await previewTrade(page, sampleTrade({ name: '跨站测试' }));
  const fields = { ...(await confirmationFields(page)), decision: 'confirm' };
  const before = await publishedCount();
  const foreign = await startForeignSite(autoSubmittingPage(fx.site.url('/console/publish'), fields));
  try {
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url() === fx.site.url('/console/publish')),
      page.goto(foreign.url),
    ]);
    // The two ports are one site to the browser, so the SameSite=Strict cookie goes along: only
    // the Origin tells this post from the console's own.
    const sent = await answer.request().allHeaders();
    assert.equal(sent.origin, new URL(foreign.url).origin);
    assert.match(sent.cookie ?? '', /kestrava_session=/, 'the post went without the session cookie');
    assert.equal(answer.status(), 403);
  } finally {
    await foreign.close();
  }
  assert.equal(await publishedCount(), before, 'the foreign page published the trade');
  await context.close();
});

// Posts made with the trader's cookies that the site must refuse with 403, and what each would have
// done. `fields(page)` gives the form to post, with good tokens unless the case spoils one.
const refusedPosts = [
  {
    what: 'a publish whose Origin is "null"',
    path: '/console/publish',
    origin: () => 'null',
    fields: async (page) => ({ ...(await confirmationFields(page)), decision: 'confirm' }),
  },
  {
    what: 'a publish from the console\'s origin with a wrong csrf token',
    path: '/console/publish',
    origin: () => fx.site.origin,
    fields: async (page) => ({ ...(await confirmationFields(page)), csrf: 'x'.repeat(43), decision: 'confirm' }),
  },
  {
    what: 'a publish from the console\'s origin without a csrf token',
    path: '/console/publish',
    origin: () => fx.site.origin,
    fields: async (page) => {
      const { csrf, ...rest } = await confirmationFields(page);
      return { ...rest, decision: 'confirm' };
    },
  },
  {
    what: 'a logout from another origin',
    path: '/console/logout',
    origin: () => 'http://127.0.0.1:1',
    fields: async (page) => page.locator('form[action$="/console/logout"]').evaluate((form) =>
      Object.fromEntries(new FormData(form))),
  },
];

for (const post of refusedPosts) {
  test(`${post.what} is refused and changes nothing`, async () => {
    const { context, page } = await loggedInPage();
    if (post.path === '/console/publish') await previewTrade(page, sampleTrade({ name: '令牌测试' }));
    const fields = await post.fields(page);
    const before = await publishedCount();
    const answer = await page.request.post(fx.site.url(post.path), {
      form: fields, headers: { Origin: post.origin() }, maxRedirects: 0,
    });
    assert.equal(answer.status(), 403);
    assert.equal(await publishedCount(), before, 'published all the same');
    await page.goto(fx.site.url(kConsolePath));
    await page.getByRole('button', { name: '退出', exact: true }).waitFor();
    await context.close();
  });
}

test('a login posted from another origin is refused even with the right password', async () => {
  const context = await fx.newContext();
  const page = await context.newPage();
  await page.goto(fx.site.url(kConsolePath));
  const fields = await page.locator('form[action$="/console/login"]').evaluate((form) =>
    Object.fromEntries(new FormData(form)));
  const answer = await page.request.post(fx.site.url('/console/login'), {
    form: { ...fields, user: kTrader.name, password: kTrader.password },
    headers: { Origin: 'http://127.0.0.1:1' },
    maxRedirects: 0,
  });
  assert.equal(answer.status(), 403);
  assert.equal((await context.cookies()).some((c) => c.name === 'kestrava_session'), false);
  await context.close();
});

test('security names holding markup are shown as text everywhere and run nothing', async () => {
  const { context, page } = await loggedInPage();
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
  const scripted = sampleTrade({ code: '600001', name: '<script>alert(1)</script>' });
  const imaged = sampleTrade({ code: '600002', name: '<img src=x onerror=alert(2)>' });
  const noMarkup = async (scope) => page.locator(`${scope} script, ${scope} img`).count();

  await previewTrade(page, scripted);
  assert.ok((await page.locator('#alert-preview').textContent()).includes(alertMessage(scripted)));
  assert.equal(await noMarkup('#alert-preview'), 0);
  assert.ok((await page.locator('main, body').last().textContent()).includes(scripted.name));
  assert.equal(await page.locator('script:not([src])').count(), 0, 'an inline script on the confirmation');
  await page.getByRole('button', { name: '确认发布', exact: true }).click();
  await page.waitForURL(/\/console\/\?published=\d+$/);
  assert.ok((await todayItems(page))[0].includes(alertMessage(scripted)), 'the list as the site wrote it');

  // The other arrives through the list's own refresh, which builds its items from JSON.
  await fx.cli.publish(kOtherPublisher.name, kOtherPublisher.password, imaged);
  await page.locator('#today-list > li').filter({ hasText: alertMessage(imaged) }).waitFor({ timeout: 3000 });
  await page.waitForTimeout(1200); // one more refresh over both
  const items = await todayItems(page);
  assert.ok(items.some((t) => t.includes(alertMessage(scripted))) && items.some((t) => t.includes(alertMessage(imaged))),
            `the refreshed list: ${items}`);
  assert.equal(await noMarkup('#today-list'), 0, 'markup of a security name in the list');

  await page.goto(fx.site.url('/console/record'));
  const names = await page.locator('#record td').allTextContents();
  assert.ok(names.includes(scripted.name) && names.includes(imaged.name), 'the record lacks the names as text');
  assert.equal(await noMarkup('#record'), 0, 'markup of a security name in the record');
  assert.deepEqual(dialogs, [], 'a security name ran a script');
  assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
  await context.close();
});

// The directives of a Content-Security-Policy header, by name.
function policy(header) {
  const directives = {};
  for (const part of (header ?? '').split(';')) {
    const [name, ...values] = part.trim().split(/\s+/);
    if (name) directives[name.toLowerCase()] = values.join(' ');
  }
  return directives;
}

// The headers every console answer carries; `behindLogin` answers (all but the stylesheet and the
// script) also may not be stored.
function checkConsoleHeaders(what, headers, { behindLogin }) {
  const csp = policy(headers['content-security-policy']);
  assert.equal(csp['default-src'], "'self'", `${what}: CSP default-src`);
  assert.equal(csp['frame-ancestors'], "'none'", `${what}: CSP frame-ancestors`);
  assert.equal(csp['form-action'], "'self'", `${what}: CSP form-action`);
  assert.equal(csp['base-uri'], "'none'", `${what}: CSP base-uri`);
  assert.ok(!/unsafe-inline|unsafe-eval/.test(headers['content-security-policy']), `${what}: CSP allows inline`);
  assert.equal(headers['x-content-type-options'], 'nosniff', `${what}: X-Content-Type-Options`);
  assert.equal(headers['referrer-policy'], 'same-origin', `${what}: Referrer-Policy`);
  assert.equal(headers['x-frame-options']?.toUpperCase(), 'DENY', `${what}: X-Frame-Options`);
  if (behindLogin)
    assert.ok(/(^|,)\s*no-store\s*(,|$)/.test(headers['cache-control'] ?? ''), `${what}: Cache-Control ${headers['cache-control']}`);
}

test('every console answer carries the security headers, the pages keep to the policy, the cookie has its flags', async () => {
  const context = await fx.newContext();
  const seen = [];
  context.on('response', async (response) => {
    if (new URL(response.url()).pathname.startsWith(kConsolePath))
      seen.push({ response, headers: await response.allHeaders() });
  });
  const complaints = [];
  context.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') complaints.push(message.text());
  });
  context.on('weberror', (error) => complaints.push(String(error.error())));
  const page = await context.newPage();
  await page.goto(fx.site.url(kConsolePath));
  await page.getByLabel('用户名', { exact: true }).fill(kTrader.name);
  await page.getByLabel('密码', { exact: true }).fill('wrong');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('alert').waitFor();
  await page.getByLabel('密码', { exact: true }).fill(kTrader.password);
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByRole('button', { name: '退出', exact: true }).waitFor();
  await page.waitForResponse((r) => r.url().includes('/console/today'));
  await fillTrade(page, sampleTrade({ code: '' }));
  await page.getByRole('button', { name: '发布', exact: true }).click();
  await page.getByRole('alert').first().waitFor();
  await previewTrade(page, sampleTrade());
  await page.getByRole('button', { name: '确认发布', exact: true }).click();
  await page.waitForURL(/published=/);
  for (const path of ['/console/record', '/console/texts', '/console/password'])
    await page.goto(fx.site.url(path));

  const session = (await context.cookies()).find((c) => c.name === 'kestrava_session');
  assert.ok(session, 'no session cookie');
  assert.equal(session.httpOnly, true, 'kestrava_session not HttpOnly');
  assert.equal(session.sameSite, 'Strict');
  assert.equal(session.path, '/console');
  assert.equal(session.secure, false, 'Secure on a plain-http site: the browser would never send it back');
  assert.ok(!(await page.evaluate(() => document.cookie)).includes('kestrava_session'));

  for (const [path, behindLogin] of [['/console/record.csv', true], ['/console/today', true],
                                     ['/console/no-such-page', true]]) {
    const answer = await page.request.get(fx.site.url(path));
    checkConsoleHeaders(`GET ${path} (${answer.status()})`, answer.headers(), { behindLogin });
  }
  await page.getByRole('button', { name: '退出', exact: true }).click();
  await page.getByLabel('用户名', { exact: true }).waitFor();

  // Chrome reports each answer of 4xx as a failed load; anything else (a refusal by the policy of
  // an inline style or script, a script error) is a fault of the pages.
  assert.deepEqual(complaints.filter((text) => !/^Failed to load resource: the server responded with a status of 4\d\d/.test(text)),
                   [], 'the browser complained');
  const kinds = new Set();
  for (const { response, headers } of seen) {
    const { pathname } = new URL(response.url());
    const asset = /\.(css|js)$/.test(pathname);
    kinds.add(`${response.request().method()} ${pathname} ${response.status()}`);
    checkConsoleHeaders(`${response.request().method()} ${pathname} (${response.status()})`, headers,
                        { behindLogin: !asset });
  }
  for (const expected of ['POST /console/login 401', 'POST /console/login 303', 'GET /console/ 200',
                          'POST /console/preview 422', 'POST /console/preview 200', 'POST /console/publish 303', 'GET /console/record 200',
                          'GET /console/console.css 200', 'GET /console/console.js 200', 'POST /console/logout 303'])
    assert.ok(kinds.has(expected), `${expected} was not among the answers checked: ${[...kinds]}`);
  await context.close();
});

test('with an https public URL the cookie is Secure and only that origin may post', async () => {
  const publicUrl = 'https://trader.example.test';
  const site = await SiteProcess.start(fx.settings.site, {
    publicUrl, publishers: [[kTrader.name, kTrader.password]],
  });
  try {
    // The login form's cookie and token, fresh for each post.
    const loginPost = async (origin) => {
      const form = await plainRequest(site.url(kConsolePath));
      assert.equal(form.status, 200);
      const csrf = /<input[^>]*name="?csrf"?[^>]*>/.exec(form.body)?.[0].match(/value="([^"]*)"/)?.[1];
      assert.ok(csrf, 'no csrf field on the login page');
      const loginCookie = cookiesSet(form).kestrava_login;
      assert.ok(loginCookie, 'no kestrava_login cookie with the login page');
      return plainRequest(site.url('/console/login'), {
        method: 'POST',
        headers: { Origin: origin, Cookie: loginCookie.pair, 'Content-Type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ csrf, user: kTrader.name, password: kTrader.password }).toString(),
      });
    };
    assert.equal((await loginPost(site.origin)).status, 403, 'the listening address\'s origin was taken');
    const accepted = await loginPost(publicUrl);
    assert.equal(accepted.status, 303);
    const session = cookiesSet(accepted).kestrava_session;
    assert.ok(session, 'no session cookie');
    const flags = session.attributes.map((a) => a.toLowerCase());
    for (const flag of ['secure', 'httponly', 'samesite=strict', 'path=/console'])
      assert.ok(flags.includes(flag), `kestrava_session lacks ${flag}: ${session.attributes}`);
  } finally {
    await site.dispose();
  }
});
