'use strict';
// kestrava-cli against a test's site: a trade published as the trader's own tool publishes it
// (consolemsg), a follower's poll (getmsg2) and a download of the site's texts. Each prints one JSON line; the names of the
// operations and of the description's path come from the file the build writes from wire/.
const { execFile } = require('node:child_process');

class TraderCli {
  constructor(program, wireNames, site) {
    this.program = program;
    this.names = wireNames;
    this.site = site;
  }

  run(args, input) {
    return new Promise((resolve, reject) => {
      const child = execFile(this.program, args, { encoding: 'utf8', timeout: 20000 }, (error, stdout, stderr) => {
        let outcome;
        try {
          outcome = JSON.parse(stdout.trim().split('\n').pop());
        } catch {
          reject(new Error(`kestrava-cli ${args.join(' ')} printed no JSON (${error?.code}): ${stdout}${stderr}`));
          return;
        }
        resolve(outcome);
      });
      // The tool may end before it reads its input (a poll reads none): its output says how it went.
      child.stdin.on('error', () => {});
      child.stdin.end(input ?? '');
    });
  }

  descriptionUrl() {
    return this.site.url(this.names.path.kDescription);
  }

  // The trade as {operation, code, name, quantity, held, price, amount, market, time?}.
  async publish(user, password, trade) {
    const args = ['publish', '--wsdl', this.descriptionUrl(), '--user', user];
    if (trade.time) args.push('--time', trade.time);
    args.push(trade.operation, trade.code, trade.name, trade.quantity, trade.held, trade.price, trade.amount,
              trade.market);
    const outcome = await this.run(args, `${password}\n`);
    if (!outcome.ok) throw new Error(`kestrava-cli publish failed: ${JSON.stringify(outcome)}`);
    return outcome;
  }

  // A text file of the site as the client downloads it (decoded from GBK): the notice, the version.
  async fetchText(path) {
    const outcome = await this.run(['fetch', this.site.url(path)]);
    if (!outcome.ok) throw new Error(`kestrava-cli fetch ${path} failed: ${JSON.stringify(outcome)}`);
    return outcome.text;
  }

  // A follower's poll with the count it has seen: {ok, return: the new alert lines, ...}.
  async poll(seen = 0) {
    const outcome = await this.run(['call', '--wsdl', this.descriptionUrl(), this.names.op.kGetmsg2, String(seen)]);
    if (!outcome.ok) throw new Error(`kestrava-cli poll failed: ${JSON.stringify(outcome)}`);
    return outcome;
  }
}

module.exports = { TraderCli };
