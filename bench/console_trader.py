#!/usr/bin/env python3
"""The trader publishing through the console of a kestrava-site, for bench/site_load.sh --console,
for DURATION seconds from 127.0.0.2, as a browser does: logs in once, then again and again opens
the publish form (a fresh form_token and csrf), posts a trade for preview and confirms it. Each
publish is timed from the preview's POST to the publish's 303 (the trader's two clicks, without the
time spent reading the confirmation); one succeeded when that 303 leads to /console/?published=N.

At the end it prints the login's time, how many publishes succeeded, their times (p50, p99, max),
and whether every one succeeded within the goal. It exits 1 when the trader could not log in.
    console_trader.py --port PORT --user NAME --password PASSWORD [--duration 30] [--pause 1]
"""
import argparse
import asyncio
import collections
import math
import sys
import time

from console_browser import CONSOLE, Browser

TRADER = "127.0.0.2"
GOAL = 1.0  # seconds from the preview's POST to the publish's 303
TRADE = {"code": "600000", "name": "示例股份", "operation": "买入", "quantity": "1000", "held": "1000",
         "price": "10.50", "amount": "10500.00", "market": "上海A股"}


async def log_in(browser, user, password):
    page = await browser.get(CONSOLE)
    form = page.forms.get(CONSOLE + "login")
    if form is None:
        raise RuntimeError(f"GET {CONSOLE}: {page.status} without the login form")
    reply = await browser.post(CONSOLE + "login", {**form, "user": user, "password": password})
    if reply.status != 303:
        raise RuntimeError(f"login: {reply.status}")


async def publish(browser):
    """One publish; its time from the preview's POST to the publish's answer, or raises why it failed."""
    page = await browser.get(CONSOLE)
    form = page.forms.get(CONSOLE + "preview")
    if form is None:
        raise RuntimeError(f"GET {CONSOLE}: {page.status} without the publish form")
    started = time.monotonic()
    preview = await browser.post(CONSOLE + "preview", {**form, **TRADE})
    confirm = preview.forms.get(CONSOLE + "publish")
    if preview.status != 200 or confirm is None:
        raise RuntimeError(f"preview: {preview.status}{'' if confirm else ' without the confirmation form'}")
    published = await browser.post(CONSOLE + "publish", {**confirm, "decision": "confirm"})
    elapsed = time.monotonic() - started
    if published.status != 303 or "published=" not in published.location:
        raise RuntimeError(f"publish: {published.status} to {published.location!r}")
    return elapsed


def percentile(sorted_values, share):
    return sorted_values[max(0, math.ceil(share * len(sorted_values)) - 1)]


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--duration", type=float, default=30)
    parser.add_argument("--pause", type=float, default=1.0, help="seconds between publishes")
    args = parser.parse_args()
    until = time.monotonic() + args.duration
    browser = Browser(args.port, TRADER)
    started = time.monotonic()
    try:
        await asyncio.wait_for(log_in(browser, args.user, args.password), 10)
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, RuntimeError) as error:
        print(f"trader: could not log in: {type(error).__name__} {error}", flush=True)
        return 1
    print(f"trader: logged in from {TRADER} in {(time.monotonic() - started) * 1000:.0f} ms", flush=True)
    times, failed = [], collections.Counter()
    while time.monotonic() < until:
        try:
            times.append(await asyncio.wait_for(publish(browser), 10))
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, RuntimeError) as error:
            failed[f"{type(error).__name__} {error}"] += 1
            browser.close()
        await asyncio.sleep(args.pause)
    browser.close()
    attempts = len(times) + sum(failed.values())
    print(f"trader: {len(times)} of {attempts} publishes succeeded (303 to ?published=N)"
          + (f"; failed: {dict(failed)}" if failed else ""))
    if times:
        ordered = sorted(times)
        print(f"trader: preview POST to the publish's 303: p50 {percentile(ordered, 0.5) * 1000:.1f} ms, "
              f"p99 {percentile(ordered, 0.99) * 1000:.1f} ms, max {ordered[-1] * 1000:.1f} ms")
    met = times and not failed and max(times) < GOAL
    print(f"goal, every publish succeeds within {GOAL:g} s: {'met' if met else 'NOT met'}")
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
