'use strict';
// What the build hands the browser tests through their environment (tests/console/CMakeLists.txt):
// the programs under test, the browser, the wire names the build wrote from wire/, and the folder
// that keeps the screenshots.
const fs = require('node:fs');

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the browser tests through ctest (label browser)`);
  return value;
}

function runSettings() {
  return {
    site: required('KESTRAVA_SITE'),
    cli: required('KESTRAVA_CLI'),
    chromium: required('KESTRAVA_CHROMIUM'),
    python: required('KESTRAVA_PYTHON'),
    wireNames: JSON.parse(fs.readFileSync(required('KESTRAVA_WIRE_NAMES'), 'utf8')),
    shots: required('KESTRAVA_CONSOLE_SHOTS'),
  };
}

module.exports = { runSettings };
