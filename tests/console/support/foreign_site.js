'use strict';
// Another origin on loopback (same host, another port): serves one page, given as HTML, at /.
const http = require('node:http');

async function startForeignSite(html) {
  const server = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// A page that posts `fields` to `action` as soon as it loads, as a hostile site would.
function autoSubmittingPage(action, fields) {
  const escape = (text) => String(text).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
  const inputs = Object.entries(fields)
    .map(([name, value]) => `<input type="hidden" name="${escape(name)}" value="${escape(value)}">`).join('');
  return `<!DOCTYPE html><html><body><form method="POST" action="${escape(action)}">${inputs}</form>` +
         '<script>document.forms[0].submit()</script></body></html>';
}

module.exports = { startForeignSite, autoSubmittingPage };
