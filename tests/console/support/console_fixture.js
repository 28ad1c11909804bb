'use strict';
// What each browser test file starts once: a kestrava-site with two publishers, Chromium, and
// kestrava-cli pointed at that site. `close()` ends all of it, whatever state a failed test left.
const { runSettings } = require('./run_settings');
const { SiteProcess } = require('./site_process');
const { launchChromium, newConsoleContext } = require('./browser');
const { TraderCli } = require('./trader_cli');

const kTrader = { name: 'alice', password: 'alice-secret-1' };
const kOtherPublisher = { name: 'bob', password: 'bob-secret-2' };

async function startConsoleFixture(siteOptions = {}) {
  const settings = runSettings();
  const site = await SiteProcess.start(settings.site, {
    publishers: [[kTrader.name, kTrader.password], [kOtherPublisher.name, kOtherPublisher.password]],
    ...siteOptions,
  });
  let browser;
  try {
    browser = await launchChromium(settings.chromium);
  } catch (error) {
    await site.dispose();
    throw error;
  }
  return {
    settings,
    site,
    browser,
    cli: new TraderCli(settings.cli, settings.wireNames, site),
    newContext: (options) => newConsoleContext(browser, options),
    async close() {
      try {
        await browser.close();
      } finally {
        await site.dispose();
      }
    },
  };
}

// Polls `probe` until it returns something truthy, and returns that; fails after `timeoutMs`
// with `what` and the last value seen.
async function eventually(what, probe, { timeoutMs = 5000, stepMs = 50 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`${what}: not within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    await new Promise((resolve) => setTimeout(resolve, stepMs));
  }
}

module.exports = { kTrader, kOtherPublisher, startConsoleFixture, eventually };
