'use strict';
// Debian's Chromium, headless, driven by playwright-core (which never downloads a browser of its
// own). Each launch gets a fresh profile: Playwright makes a new --user-data-dir in the temporary
// folder for every launch and removes it when the browser closes. Its own default switches already
// hold most of ours (no sandbox, no background networking, no component updates, no sync); ours are
// given as well, so that the set does not depend on Playwright's release, and none of its defaults
// turns one of them back on.
const { chromium } = require('playwright-core');

const kSwitches = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function launchChromium(executablePath) {
  return chromium.launch({ executablePath, headless: true, chromiumSandbox: false, args: kSwitches });
}

// A context of its own (cookies, cache, storage) with short time-outs: a missing element fails the
// test in seconds, naming it, instead of at the run's time-out.
async function newConsoleContext(browser, options = {}) {
  const context = await browser.newContext({ locale: 'zh-CN', acceptDownloads: true, ...options });
  context.setDefaultTimeout(8000);
  context.setDefaultNavigationTimeout(10000);
  return context;
}

module.exports = { launchChromium, newConsoleContext };
