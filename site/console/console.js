// The trader's console: keeps the list of today's alerts current, and offers the amount of a
// trade as quantity × price. The pages work without it.
'use strict';

(function () {
  const REFRESH_MS = 1000;

  function alertClass(message) {
    if (message.includes('买入')) return 'buy';
    if (message.includes('卖出')) return 'sell';
    return '';
  }

  function renderToday(data) {
    const list = document.getElementById('today-list');
    const empty = document.getElementById('today-empty');
    const followers = document.getElementById('followers');
    followers.textContent = '正在接收的客户端：' + data.followers;
    const shown = list.querySelector('li');
    const newest = data.alerts.length ? data.alerts[0].number : 0;
    if (shown && Number(shown.value) === newest && list.children.length === data.alerts.length) return;
    const items = data.alerts.map(function (alert) {
      const item = document.createElement('li');
      item.value = alert.number;
      const colour = alertClass(alert.message);
      if (colour) item.className = colour;
      const time = document.createElement('span');
      time.className = 'time';
      time.textContent = alert.time;
      const message = document.createElement('span');
      message.className = 'message';
      message.textContent = alert.message;
      item.append(time, ' ', message);
      return item;
    });
    list.replaceChildren.apply(list, items);
    empty.hidden = items.length > 0;
  }

  function watchToday() {
    if (!document.getElementById('today-list')) return;
    let waiting = false;
    async function refresh() {
      if (waiting) return;
      waiting = true;
      try {
        const reply = await fetch('/console/today', { cache: 'no-store', credentials: 'same-origin' });
        if (reply.status === 401) {
          window.location.assign('/console/');
          return;
        }
        if (reply.ok) renderToday(await reply.json());
      } catch (error) {
        // The site is away for a moment: the next refresh tries again.
      } finally {
        waiting = false;
      }
    }
    window.setInterval(refresh, REFRESH_MS);
  }

  // quantity × price exactly, with the price's decimals (two at least), or '' when either is not a number.
  function product(quantity, price) {
    if (!/^[0-9]{1,12}$/.test(quantity) || !/^-?[0-9]{1,15}(\.[0-9]{1,6})?$/.test(price)) return '';
    const negative = price.startsWith('-');
    const [whole, fraction = ''] = (negative ? price.slice(1) : price).split('.');
    const decimals = Math.max(2, fraction.length);
    const digits = (BigInt(whole + fraction.padEnd(decimals, '0')) * BigInt(quantity)).toString().padStart(decimals + 1, '0');
    const text = digits.slice(0, -decimals) + '.' + digits.slice(-decimals);
    return (negative && /[1-9]/.test(text) ? '-' : '') + text;
  }

  function suggestAmount() {
    const quantity = document.getElementById('quantity');
    const price = document.getElementById('price');
    const amount = document.getElementById('amount');
    if (!quantity || !price || !amount) return;
    let suggested = product(quantity.value.trim(), price.value.trim());
    // The amount follows quantity and price until the trader types an amount of their own.
    function update() {
      const following = amount.value.trim() === '' || amount.value.trim() === suggested;
      suggested = product(quantity.value.trim(), price.value.trim());
      if (following) amount.value = suggested;
    }
    quantity.addEventListener('input', update);
    price.addEventListener('input', update);
    const hint = document.getElementById('amount-hint');
    if (hint) hint.textContent = '成交金额按成交数量 × 成交均价自动填写，可以修改。';
  }

  document.addEventListener('DOMContentLoaded', function () {
    watchToday();
    suggestAmount();
  });
})();
