'use strict';
// A kestrava-site process of the test's own: a free loopback port, a temporary folder with its
// SQLite database and data folder, publishers added through the site's own command. Stopped with
// SIGTERM as systemd stops it, and started again on the same database and port.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { freePort, waitForListener } = require('./free_port');

class SiteProcess {
  constructor(program, folder, port, publicUrl) {
    this.program = program;
    this.folder = folder;
    this.port = port;
    this.publicUrl = publicUrl;
    this.database = path.join(folder, 'site.db');
    this.origin = `http://127.0.0.1:${port}`;
    this.child = null;
    this.log = '';
  }

  // `publishers`: [name, password] pairs added before the site starts.
  static async start(program, { publicUrl, publishers = [] } = {}) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrava-console-site-'));
    const site = new SiteProcess(program, folder, await freePort(), publicUrl);
    try {
      for (const [name, password] of publishers) site.addPublisher(name, password);
      await site.run();
    } catch (error) {
      await site.dispose();
      throw error;
    }
    return site;
  }

  url(pathAndQuery) {
    return this.origin + pathAndQuery;
  }

  // Runs one of the site's administration commands on this site's database, `input` on stdin.
  command(args, input = '') {
    const result = spawnSync(this.program, ['--db', this.database, ...args], { input, encoding: 'utf8' });
    if (result.status !== 0)
      throw new Error(`kestrava-site ${args.join(' ')} failed (${result.status}): ${result.stderr}`);
    return result.stdout;
  }

  addPublisher(name, password) {
    this.command(['--add-publisher', name], `${password}\n`);
  }

  removePublisher(name) {
    this.command(['--remove-publisher', name]);
  }

  async run() {
    const args = ['--quiet', '--listen', `127.0.0.1:${this.port}`, '--db', this.database,
                  '--data', path.join(this.folder, 'data')];
    if (this.publicUrl) args.push('--public-url', this.publicUrl);
    const child = spawn(this.program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    this.child = child;
    const keep = (chunk) => { this.log += chunk.toString(); };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    child.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    await waitForListener(this.port, {
      gone: () => (child.exitCode !== null ? `kestrava-site ended (${child.exitCode}): ${this.log}` : null),
    });
  }

  async stop() {
    const child = this.child;
    if (!child) return;
    this.child = null;
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    const { code, signal } = await child.exited;
    clearTimeout(timer);
    if (code !== 0) throw new Error(`kestrava-site ended with ${code ?? signal}: ${this.log}`);
  }

  async restart() {
    await this.stop();
    await this.run();
  }

  // Stops the site if it still runs and removes its folder, whatever happened before.
  async dispose() {
    try {
      await this.stop();
    } finally {
      fs.rmSync(this.folder, { recursive: true, force: true });
    }
  }
}

module.exports = { SiteProcess };
