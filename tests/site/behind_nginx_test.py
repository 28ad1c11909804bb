#!/usr/bin/env python3
"""kestrava-site behind a real nginx that runs the shipped example site (site/system/nginx-kestrava-site.conf),
so that a change to the example that breaks the site behind it breaks this test:

    behind_nginx_test.py --site BUILD/site/kestrava-site --source SOURCE_DIR

The example is copied with only what ties it to a machine replaced: its listen ports by free loopback
ports (its IPv6 listens dropped), its server name, its certificate by a self-signed one made with the
openssl command, and its upstream address by the site's port; the main configuration around it keeps
nginx's pid, logs and temporary files in a folder of the run. The site runs with --trusted-proxy
127.0.0.1 as the shipped unit runs it. Clients connect to nginx's https port from chosen loopback
addresses (127.0.0.2, 127.0.0.3, ...), which nginx forwards in X-Forwarded-For.

Checks:
- the mechanics: nginx serves the description over http, a poll over https, and refuses a POST over http;
- the trader's console only over https: over http its pages and a posted form are sent to the same path
  on https; over https (the site run with that https address as --public-url, as the README deploys it)
  the login page comes from the site and the trader logs in, with a Secure session cookie;
- a publish under a wrong-password flood: the trader at 127.0.0.2 publishes before, during and after a
  flood of wrong passwords for "alice" and for made-up names, from one stranger (127.0.0.3) and spread
  over 127.0.0.10-127.0.0.200, and every one of the trader's publishes is answered 200; the stranger is
  told "too many failed attempts, try again in N s" once limited, and never "wrong password" for an
  attempt made while limited;
- the site's log names the clients' own addresses, never nginx's 127.0.0.1;
- POSTs without body framing (nginx forwards them with neither Content-Length nor Transfer-Encoding)
  do not hold the site: 300 of them at once, then a poll is still answered 200 at once.
Every check runs; the failed ones are listed at the end and the exit code is 1.
"""
import argparse
import asyncio
import contextlib
import dataclasses
import os
import re
import socket
import subprocess
import sys
import tempfile
import urllib.parse

from nginx_run import (CONSOLE, HOST, Failures, Front, Reply, console_sent_to_https, free_port, has_form, hidden_fields,
                       local_site, login_page, main_config, make_certificate, nginx_command, print_error_log, running,
                       substitute, wait_listening)

# Whole requests as a follower's client sends them.
ENDPOINT = "/zorovurIzuzavi.dll/soap/ZedovArodiva"
DESCRIPTION = "/zorovurIzuzavi.dll/wsdl/ZedovArodiva"
SOAP_ACTION = '"urn:veskServiceIntf-ZedovArodiva#{operation}"'
ENVELOPE = (
    '<?xml version="1.0"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
    'xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
    'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body '
    'SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">{call}</SOAP-ENV:Body></SOAP-ENV:Envelope>\n'
)
POLL = ('<NS1:getmsg2 xmlns:NS1="urn:veskServiceIntf-ZedovArodiva">'
        '<oldCount xsi:type="xsd:int">0</oldCount></NS1:getmsg2>')
PUBLISH = (
    '<NS1:consolemsg xmlns:NS1="urn:veskServiceIntf-ZedovArodiva"><cuser xsi:type="xsd:string">{user}</cuser>'
    '<cpass xsi:type="xsd:string">{password}</cpass><riqi xsi:type="xsd:string">2026-12-14 10:00:00</riqi>'
    '<daima xsi:type="xsd:string">600000</daima><mingcheng xsi:type="xsd:string">示例股份</mingcheng>'
    '<caozuo xsi:type="xsd:string">买入</caozuo><shuliang xsi:type="xsd:string">1000</shuliang>'
    '<chigu xsi:type="xsd:string">1000</chigu><junjia xsi:type="xsd:string">10.50</junjia>'
    '<money xsi:type="xsd:string">10500.00</money><shichang xsi:type="xsd:string">上海A股</shichang>'
    "</NS1:consolemsg>"
)

PASSWORD = "the trader's own password"
TRADER = "127.0.0.2"
STRANGER = "127.0.0.3"
CONSOLE_USER = "127.0.0.4"  # the trader in a browser, on the console
SPREAD = [f"127.0.0.{n}" for n in range(10, 201)]

WRONG_PASSWORD = "unknown publisher or wrong password"
BUSY = "the site is busy checking passwords, try again"
LIMITED = re.compile(r"too many failed attempts, try again in (\d+) s")

STRANGER_ATTEMPTS = 12  # names the stranger tries in turn: alice, and made-up names
UNFRAMED_POSTS = 300
AT_ONCE = 2.0  # seconds within which a poll counts as answered at once
HELD = 5.0  # an unframed POST not answered within this many seconds is held by the site


@dataclasses.dataclass
class Attempt:
    source: str
    user: str
    reply: Reply


def nginx_config(example, folder, http_port, https_port, site_port, cert, key):
    """The main configuration of an nginx that runs in `folder`, around the example with the site upstream."""
    site = local_site(example, http_port, https_port, cert, key)
    site = substitute(site, r"^(\s*server)\s+127\.0\.0\.1:8086;", rf"\1 127.0.0.1:{site_port};", 1)
    return main_config(folder, site)


def soap_post(operation, call):
    body = ENVELOPE.format(call=call).encode()
    return (f"POST {ENDPOINT} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n"
            f"SOAPAction: {SOAP_ACTION.format(operation=operation)}\r\n"
            f"Content-Type: text/xml; charset=utf-8\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body


def poll_request():
    return soap_post("getmsg2", POLL)


def publish_request(user, password):
    return soap_post("consolemsg", PUBLISH.format(user=user, password=password))


def mechanics(front, http_port, failures):
    """What nginx in front of the site does at all: without it the scenarios mean nothing."""
    with socket.create_connection(("127.0.0.1", http_port), source_address=(TRADER, 0), timeout=10) as plain:
        plain.sendall(f"GET {DESCRIPTION} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n".encode())
        reply = b""
        while chunk := plain.recv(65536):
            reply += chunk
    failures.check(reply.startswith(b"HTTP/1.1 200 ") and b"definitions" in reply,
                   f"the description over http: {reply[:200]!r}")
    with socket.create_connection(("127.0.0.1", http_port), source_address=(TRADER, 0), timeout=10) as plain:
        plain.sendall(poll_request())
        reply = plain.recv(65536)
    failures.check(reply.startswith(b"HTTP/1.1 403 "), f"a POST over http is refused 403: {reply[:80]!r}")
    poll = asyncio.run(front.exchange(TRADER, poll_request()))
    if not failures.check(poll.status == 200, f"a poll over https: {poll.status} {poll.message()}"):
        raise SystemExit("nginx does not pass a poll to the site; nothing else can be checked")


def console_request(method, path, cookie=None, origin=None, fields=None):
    """A request of the console as a browser sends it: its cookie, and a form's fields and Origin."""
    body = urllib.parse.urlencode(fields or {})
    head = f"{method} {path} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n"
    head += f"Cookie: {cookie}\r\n" if cookie else ""
    head += f"Origin: {origin}\r\n" if origin else ""
    if method == "POST":
        head += f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n"
    return (head + "\r\n" + body).encode()


def cookie_named(reply, name):
    """The Set-Cookie field of `reply` for cookie `name`, or ""."""
    return next((field for field in reply.fields("set-cookie") if field.startswith(f"{name}=")), "")


async def console_over_https(front, origin, failures):
    """The console reached over https: the login page from the site, then the trader logs in."""
    page = await front.exchange(CONSOLE_USER, console_request("GET", CONSOLE))
    if not failures.check(login_page(page), f"GET {CONSOLE} over https: {page.status}, not the login page: "
                                            f"{page.text[:200]!r}"):
        return
    login_cookie = cookie_named(page, "kestrava_login").split(";")[0]
    login = await front.exchange(CONSOLE_USER, console_request(
        "POST", CONSOLE + "login", login_cookie, origin,
        {"user": "alice", "password": PASSWORD, "csrf": hidden_fields(page.text).get("csrf", "")}))
    session = cookie_named(login, "kestrava_session")
    failures.check(login.status == 303 and bool(session),
                   f"the trader's login over https: {login.status}, cookies {login.fields('set-cookie')}: "
                   f"{login.text[:200]!r}")
    failures.check(re.search(r";\s*secure\s*(;|$)", session, re.I),
                   f"the session cookie over https, with an https --public-url, is not Secure: {session!r}")
    main_page = await front.exchange(CONSOLE_USER, console_request("GET", CONSOLE, session.split(";")[0]))
    failures.check(main_page.status == 200 and has_form(main_page.text, CONSOLE + "logout"),
                   f"GET {CONSOLE} once logged in: {main_page.status}, no logout form: {main_page.text[:200]!r}")


async def publish_under_flood(front, failures):
    """Scenario (a): the trader's publishes through a wrong-password flood; what the flood is told."""
    trader = []
    trader.append(await front.exchange(TRADER, publish_request("alice", PASSWORD)))
    attempts = []

    async def attempt(source, user):
        reply = await front.exchange(source, publish_request(user, "not the password"))
        attempts.append(Attempt(source, user, reply))

    async def stranger(users):
        # Checks the flood keeps busy are not counted as failures: the stranger goes on until the
        # limit is reached, or for a bounded number of tries.
        for number in range(STRANGER_ATTEMPTS * 5):
            await attempt(STRANGER, users[number % len(users)])
            if LIMITED.fullmatch(attempts[-1].reply.message() or ""):
                break

    limit = asyncio.Semaphore(32)

    async def spread(source, user):
        async with limit:
            await attempt(source, user)

    flood = asyncio.gather(
        stranger(["alice"] * STRANGER_ATTEMPTS),
        stranger([f"nobody{n}" for n in range(STRANGER_ATTEMPTS)]),
        *(spread(source, user) for source in SPREAD for user in ("alice", f"made-up-{source}")))
    while not flood.done():
        trader.append(await front.exchange(TRADER, publish_request("alice", PASSWORD)))
        await asyncio.sleep(0.3)
    await flood
    trader.append(await front.exchange(TRADER, publish_request("alice", PASSWORD)))

    failures.check(len(trader) >= 3, f"the trader published during the flood ({len(trader) - 2} times)")
    for number, reply in enumerate(trader):
        when = "before" if number == 0 else "after" if number == len(trader) - 1 else "during"
        failures.check(reply.status == 200,
                       f"the trader's publish {when} the flood: {reply.status} {reply.message()}")
    known = re.compile(f"{re.escape(WRONG_PASSWORD)}|{re.escape(BUSY)}|{LIMITED.pattern}")
    for item in attempts:
        failures.check(item.reply.status is not None and known.fullmatch(item.reply.message()),
                       f"a wrong password from {item.source} for {item.user}: "
                       f"{item.reply.status} {item.reply.message()}")
    limited = [item for item in attempts if LIMITED.fullmatch(item.reply.message())]
    failures.check(any(item.source == STRANGER for item in limited),
                   f"the stranger is told {LIMITED.pattern!r} after its wrong passwords; "
                   f"told: {sorted({item.reply.message() for item in attempts if item.source == STRANGER})}")
    # Until the time a limited attempt was told to wait has passed (less a second for its rounding),
    # an attempt from the same address for the same name is limited too.
    for first in limited:
        until = first.reply.received + int(LIMITED.fullmatch(first.reply.message())[1]) - 1
        for later in attempts:
            if (later.source, later.user) == (first.source, first.user) and \
                    first.reply.received < later.reply.sent < until:
                failures.check(WRONG_PASSWORD not in later.reply.message(),
                               f"an attempt from {later.source} for {later.user} while limited is told "
                               f"{later.reply.message()!r}")
    print(f"flood: {len(attempts)} wrong passwords, {len(limited)} limited; trader: {len(trader)} publishes",
          flush=True)


async def unframed_posts(front, failures):
    """Scenario (c): POSTs whose body nginx forwards without framing, all at once, then a poll."""
    head = (f"POST {ENDPOINT} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n"
            f"SOAPAction: {SOAP_ACTION.format(operation='getmsg2')}\r\nContent-Type: text/xml\r\n\r\n").encode()
    written = 0
    all_written = asyncio.Event()

    def sent():
        nonlocal written
        written += 1
        if written == UNFRAMED_POSTS:
            all_written.set()

    posts = asyncio.gather(*(front.exchange(SPREAD[n % len(SPREAD)], head, timeout=20, sent=sent)
                             for n in range(UNFRAMED_POSTS)))
    with contextlib.suppress(asyncio.TimeoutError):
        await asyncio.wait_for(all_written.wait(), 10)
    failures.check(written == UNFRAMED_POSTS, f"{written} of {UNFRAMED_POSTS} unframed POSTs were sent")
    poll = await front.exchange(TRADER, poll_request(), timeout=15)
    failures.check(poll.status == 200 and poll.received - poll.sent < AT_ONCE,
                   f"a poll after {UNFRAMED_POSTS} unframed POSTs: {poll.status} in "
                   f"{poll.received - poll.sent:.1f} s: {poll.message()}")
    replies = await posts
    held = [reply for reply in replies if reply.status is None or reply.received - reply.sent > HELD]
    statuses = sorted({reply.status for reply in replies}, key=str)
    failures.check(not held, f"{len(held)} of {UNFRAMED_POSTS} unframed POSTs are not answered within {HELD:g} s "
                             f"(answers: {statuses}; slowest {max(r.received - r.sent for r in replies):.1f} s)")


def log_names_clients(log_text, failures):
    """Scenario (b): the site's log names the followers, not the proxy."""
    lines = log_text.splitlines()
    failures.check(any(re.match(rf"{re.escape(TRADER)} - alice \[[^]]+\] publish .*: published$", line)
                       for line in lines), f"a publish logged from {TRADER}")
    failures.check(any(line.startswith(f"{STRANGER} - ") for line in lines), f"requests logged from {STRANGER}")
    failures.check(any(line.split(" ", 1)[0] in SPREAD for line in lines), "requests logged from 127.0.0.10-200")
    from_proxy = [line for line in lines if line.startswith("127.0.0.1 ")]
    failures.check(not from_proxy, f"{len(from_proxy)} of {len(lines)} log lines name nginx's 127.0.0.1, as: "
                                   f"{from_proxy[:1]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True, help="the kestrava-site executable")
    parser.add_argument("--source", required=True, help="the source tree, for the nginx example")
    parser.add_argument("--nginx", default="nginx")
    args = parser.parse_args()
    with socket.socket() as probe:
        probe.bind((SPREAD[-1], 0))  # the loopback network answers on all of 127.0.0.0/8

    with tempfile.TemporaryDirectory() as folder:
        site_port, http_port, https_port = free_port(), free_port(), free_port()
        cert, key = make_certificate(folder)
        database, data = os.path.join(folder, "site.db"), os.path.join(folder, "data")
        subprocess.run([args.site, "--add-publisher", "alice", "--db", database], input=PASSWORD + "\n",
                       text=True, check=True, capture_output=True)
        nginx_folder = os.path.join(folder, "nginx")
        with open(os.path.join(args.source, "site", "system", "nginx-kestrava-site.conf")) as example:
            config = nginx_config(example.read(), nginx_folder, http_port, https_port, site_port, cert, key)
        nginx_line = nginx_command(args.nginx, nginx_folder, config)
        site_log_path = os.path.join(folder, "site.log")
        public_url = f"https://{HOST}:{https_port}"
        failures = Failures()
        with open(site_log_path, "w") as site_log, \
                running([args.site, "--listen", f"127.0.0.1:{site_port}", "--db", database, "--data", data,
                         "--trusted-proxy", "127.0.0.1", "--public-url", public_url], "kestrava-site",
                        stdout=subprocess.DEVNULL, stderr=site_log) as site, \
                running(nginx_line, "nginx") as nginx:
            try:
                wait_listening(site_port, site, "kestrava-site")
                wait_listening(https_port, nginx, "nginx")
                front = Front(https_port, cert)
                mechanics(front, http_port, failures)
                asyncio.run(console_sent_to_https(http_port, CONSOLE_USER, failures))
                asyncio.run(console_over_https(front, public_url, failures))
                asyncio.run(publish_under_flood(front, failures))
                asyncio.run(unframed_posts(front, failures))
            finally:
                if failures.found or sys.exc_info()[0]:
                    print_error_log(nginx_folder)
        with open(site_log_path) as site_log:
            log_names_clients(site_log.read(), failures)

    return failures.verdict("kestrava-site behind nginx: every check passed")


if __name__ == "__main__":
    sys.exit(main())
