'use strict';
// A loopback port that nothing listens on right now: the kernel picks it for a listener that is
// closed at once, and the caller's server takes it over.
const net = require('node:net');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Resolves once something accepts connections on the port; rejects after `timeoutMs`, or as soon as
// `gone()` says the process that should listen there has ended.
async function waitForListener(port, { timeoutMs = 10000, gone = () => null } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const ended = gone();
    if (ended) throw new Error(ended);
    const connected = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (connected) return;
    if (Date.now() > deadline) throw new Error(`nothing listens on 127.0.0.1:${port} after ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

module.exports = { freePort, waitForListener };
