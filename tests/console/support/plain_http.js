'use strict';
// One HTTP/1.1 request over loopback with exactly the headers given, for what a browser would not
// send as asked (a Secure cookie over http) and for reading headers as they are on the wire.
const http = require('node:http');

function plainRequest(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(url, { method, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({
        status: response.statusCode,
        headers: response.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      }));
    });
    request.setTimeout(10000, () => request.destroy(new Error(`${method} ${url}: no answer in 10 s`)));
    request.on('error', reject);
    request.end(body);
  });
}

// name=value of each Set-Cookie of a response, by name.
function cookiesSet(response) {
  const cookies = {};
  for (const line of response.headers['set-cookie'] ?? []) {
    const [pair, ...attributes] = line.split(';').map((part) => part.trim());
    const at = pair.indexOf('=');
    cookies[pair.slice(0, at)] = { pair, value: pair.slice(at + 1), attributes };
  }
  return cookies;
}

module.exports = { plainRequest, cookiesSet };
