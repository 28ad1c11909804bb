#!/usr/bin/env python3
"""Hostile load on a kestrava-site for bench/site_load.sh, for DURATION seconds:

- slow senders: SLOW connections that each send a SOAP request head one byte every INTERVAL
  seconds and never finish it; a connection the site closes is opened again at once, so SLOW of
  them are always waiting on the site;
- a wrong-password flood: RATE publishes a second, each on a connection of its own, for made-up
  publishers with a wrong password;
- with --console-logins LOGINS: a flood of wrong logins on the console, LOGINS a second from
  CONNECTIONS browsers at a time. Each does what a browser does, on a connection of its own from the
  next of ADDRESSES loopback addresses (127.1.0.1 ...; many of them spare the flood the limits per
  address, so that the site checks its passwords): GET /console/ for the login cookie and the form's
  csrf, then POST /console/login with a wrong password, for USER (--console-user) or a made-up name
  in turn.

At the end one line per attack says what the site answered.
    site_attack.py --port PORT [--slow 50] [--interval 2] [--flood 200] [--duration 30]
                   [--console-logins 0] [--console-connections 8] [--console-addresses 1000]
                   [--console-user USER]
"""
import argparse
import asyncio
import collections
import itertools
import random
import string
import time

from console_browser import CONSOLE, Browser

ENDPOINT = "/zorovurIzuzavi.dll/soap/ZedovArodiva"
PUBLISH = (
    '<?xml version="1.0"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
    'xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
    'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body '
    'SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:consolemsg '
    'xmlns:NS1="urn:veskServiceIntf-ZedovArodiva"><cuser xsi:type="xsd:string">{user}</cuser>'
    '<cpass xsi:type="xsd:string">{password}</cpass><riqi xsi:type="xsd:string">2026-12-14 10:00:00</riqi>'
    '<daima xsi:type="xsd:string">600000</daima><mingcheng xsi:type="xsd:string">示例股份</mingcheng>'
    '<caozuo xsi:type="xsd:string">买入</caozuo><shuliang xsi:type="xsd:string">1000</shuliang>'
    '<chigu xsi:type="xsd:string">1000</chigu><junjia xsi:type="xsd:string">10.50</junjia>'
    '<money xsi:type="xsd:string">10500.00</money><shichang xsi:type="xsd:string">上海A股</shichang>'
    "</NS1:consolemsg></SOAP-ENV:Body></SOAP-ENV:Envelope>\n"
)


def status_of(reply: bytes) -> str:
    """The status code of an HTTP reply, or what happened instead."""
    if not reply:
        return "closed without reply"
    parts = reply.split(b" ", 2)
    return parts[1].decode("latin-1") if len(parts) > 1 and reply.startswith(b"HTTP/") else "not HTTP"


async def slow_sender(port: int, interval: float, until: float, seen: collections.Counter):
    head = (f"POST {ENDPOINT} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-Agent: slow\r\n"
            "X-Padding: ").encode()
    while time.monotonic() < until:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError as error:
            seen[f"connect failed ({error.strerror})"] += 1
            await asyncio.sleep(interval)
            continue
        try:
            writer.write(head)
            await writer.drain()
            reply = b""
            while time.monotonic() < until:
                try:
                    reply = await asyncio.wait_for(reader.read(4096), timeout=interval)
                    break  # the site answered or closed: this connection is done
                except asyncio.TimeoutError:
                    writer.write(b"a")
                    await writer.drain()
            else:
                continue
            seen[status_of(reply)] += 1
        except OSError:
            seen["reset"] += 1
        finally:
            writer.close()


async def wrong_password(port: int, seen: collections.Counter):
    user = "".join(random.choices(string.ascii_lowercase, k=8))
    body = PUBLISH.format(user=user, password="not-the-password").encode()
    request = (f"POST {ENDPOINT} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
               'SOAPAction: "urn:veskServiceIntf-ZedovArodiva#consolemsg"\r\n'
               f"Content-Type: text/xml; charset=utf-8\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body
    try:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(request)
        await writer.drain()
        reply = await asyncio.wait_for(reader.read(), timeout=10)
        writer.close()
        seen[status_of(reply)] += 1
    except (OSError, asyncio.TimeoutError) as error:
        seen[type(error).__name__] += 1


async def flood(port: int, rate: int, until: float, seen: collections.Counter):
    tasks = set()
    started = time.monotonic()
    sent = 0
    while time.monotonic() < until:
        # Sent on a schedule, not after each reply: a slow site does not slow the flood down.
        due = int((time.monotonic() - started) * rate)
        for _ in range(due - sent):
            task = asyncio.ensure_future(wrong_password(port, seen))
            tasks.add(task)
            task.add_done_callback(tasks.discard)
        sent = max(sent, due)
        await asyncio.sleep(0.005)
    if tasks:
        await asyncio.wait(tasks, timeout=10)
    seen["sent"] = sent


def login_answer(page):
    """What a wrong login was told, by the console's status and alert texts."""
    for text, meaning in (("用户名或密码错误", "wrong password"), ("尝试过多", "too many attempts"),
                          ("站点正忙", "busy")):
        if text in page.text:
            return f"{page.status} {meaning}"
    return str(page.status)


async def console_login(port, source, user, seen):
    browser = Browser(port, source)
    try:
        page = await asyncio.wait_for(browser.get(CONSOLE), timeout=10)
        form = page.forms.get(CONSOLE + "login")
        if form is None:
            seen[f"GET {page.status} without the login form"] += 1
            return
        reply = await asyncio.wait_for(
            browser.post(CONSOLE + "login", {**form, "user": user, "password": "not-the-password"}), timeout=10)
        seen[login_answer(reply)] += 1
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError) as error:
        seen[type(error).__name__] += 1
    finally:
        browser.close()


async def console_flood(port, rate, connections, spread, user, until, seen):
    """`connections` browsers from `spread` addresses, each after its last attempt and on a schedule
    of its own, together `rate` wrong logins a second while the site keeps up."""
    addresses = itertools.cycle([f"127.1.{n // 250}.{n % 250 + 1}" for n in range(spread)])
    names = itertools.cycle([user, None] if user else [None])

    async def browser():
        due = time.monotonic()
        while time.monotonic() < until:
            name = next(names) or "".join(random.choices(string.ascii_lowercase, k=8))
            await console_login(port, next(addresses), name, seen)
            seen["attempts"] += 1
            due += connections / rate
            await asyncio.sleep(max(0.0, due - time.monotonic()))

    await asyncio.gather(*(browser() for _ in range(connections)))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--slow", type=int, default=50)
    parser.add_argument("--interval", type=float, default=2.0)
    parser.add_argument("--flood", type=int, default=200)
    parser.add_argument("--duration", type=float, default=30)
    parser.add_argument("--console-logins", type=float, default=0, help="wrong console logins a second")
    parser.add_argument("--console-connections", type=int, default=8)
    parser.add_argument("--console-addresses", type=int, default=1000, choices=range(1, 64001), metavar="1-64000")
    parser.add_argument("--console-user", help="the publisher's name, tried every other time")
    args = parser.parse_args()
    until = time.monotonic() + args.duration
    slow_seen, flood_seen, console_seen = collections.Counter(), collections.Counter(), collections.Counter()
    console = [console_flood(args.port, args.console_logins, args.console_connections, args.console_addresses,
                             args.console_user, until, console_seen)] if args.console_logins > 0 else []
    await asyncio.gather(*(slow_sender(args.port, args.interval, until, slow_seen) for _ in range(args.slow)),
                         flood(args.port, args.flood, until, flood_seen), *console)
    print(f"slow senders ({args.slow}, one byte every {args.interval:g} s), replies: {dict(slow_seen)}")
    sent = flood_seen.pop("sent", 0)
    print(f"wrong-password flood: {sent} sent ({sent / args.duration:.0f}/s), replies: {dict(flood_seen)}")
    if console:
        attempts = console_seen.pop("attempts", 0)
        print(f"console login flood ({args.console_connections} browsers from {args.console_addresses} addresses, "
              f"{args.console_logins:g}/s planned): "
              f"{attempts} made ({attempts / args.duration:.0f}/s), answers: {dict(console_seen)}")


if __name__ == "__main__":
    asyncio.run(main())
