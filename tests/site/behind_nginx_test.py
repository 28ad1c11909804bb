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
import ssl
import subprocess
import sys
import tempfile
import time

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

HOST = "localhost"  # the server name the example is given, and the certificate's
PASSWORD = "the trader's own password"
TRADER = "127.0.0.2"
STRANGER = "127.0.0.3"
SPREAD = [f"127.0.0.{n}" for n in range(10, 201)]

WRONG_PASSWORD = "unknown publisher or wrong password"
BUSY = "the site is busy checking passwords, try again"
LIMITED = re.compile(r"too many failed attempts, try again in (\d+) s")

STRANGER_ATTEMPTS = 12  # names the stranger tries in turn: alice, and made-up names
UNFRAMED_POSTS = 300
AT_ONCE = 2.0  # seconds within which a poll counts as answered at once
HELD = 5.0  # an unframed POST not answered within this many seconds is held by the site


@dataclasses.dataclass
class Reply:
    status: int | None  # None: no HTTP answer (then `text` says what happened)
    text: str
    sent: float  # time.monotonic() when the request was written
    received: float

    def message(self):
        """The fault string of a SOAP fault, or the text."""
        found = re.search(r"<faultstring[^>]*>(.*?)</faultstring>", self.text, re.S)
        return found.group(1) if found else self.text.strip()[:200] or "(no body)"


@dataclasses.dataclass
class Attempt:
    source: str
    user: str
    reply: Reply


class Failures:
    """Failed checks, collected so that every scenario runs."""

    def __init__(self):
        self.found = []

    def check(self, ok, what):
        if not ok:
            self.found.append(what)
            print(f"FAIL: {what}", flush=True)
        return ok


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", f"/CN={HOST}", "-addext", f"subjectAltName=DNS:{HOST}",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


def substitute(text, pattern, replacement, count):
    """`text` with the `count` matches of `pattern` replaced; fails when the example has another number."""
    result, found = re.subn(pattern, replacement, text, flags=re.M)
    if found != count:
        raise SystemExit(f"the nginx example has {found} matches of {pattern!r}, the test expects {count}")
    return result


def nginx_config(example, folder, http_port, https_port, site_port, cert, key):
    """The main configuration of an nginx that runs in `folder`, around the example site."""
    ports = {"80": http_port, "443": https_port}
    site = substitute(example, r"^\s*listen\s+\[::\]:\d+[^;]*;\n", "", 2)
    site = substitute(site, r"^(\s*)listen\s+(\d+)\b", lambda m: f"{m[1]}listen 127.0.0.1:{ports[m[2]]}", 2)
    site = substitute(site, r"^(\s*server_name)\s+[^;]+;", rf"\1 {HOST};", 2)
    site = substitute(site, r"^(\s*ssl_certificate)\s+[^;]+;", rf"\1 {cert};", 1)
    site = substitute(site, r"^(\s*ssl_certificate_key)\s+[^;]+;", rf"\1 {key};", 1)
    site = substitute(site, r"^(\s*server)\s+127\.0\.0\.1:8086;", rf"\1 127.0.0.1:{site_port};", 1)
    temp = "\n".join(f"    {kind}_temp_path {os.path.join(folder, kind)};"
                     for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return (f"pid {os.path.join(folder, 'nginx.pid')};\n"
            f"error_log {os.path.join(folder, 'error.log')} info;\n"
            "worker_processes 1;\n"
            "events {\n    worker_connections 4096;\n}\n"
            "http {\n"
            f"    access_log {os.path.join(folder, 'access.log')};\n"
            f"{temp}\n"
            f"{site}\n"
            "}\n")


def wait_listening(port, process, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise SystemExit(f"{what} ended with code {process.returncode} before it listened")
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise SystemExit(f"{what} does not listen on port {port}")


@contextlib.contextmanager
def running(command, what, **options):
    """`command` as a process that is ended when the block is left."""
    process = subprocess.Popen(command, **options)
    try:
        yield process
    finally:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                print(f"{what} did not end on SIGTERM; killed", file=sys.stderr)
                process.kill()
                process.wait()


class Front:
    """nginx's https server as a client from a chosen loopback address reaches it."""

    def __init__(self, port, cert):
        self.port = port
        self.tls = ssl.create_default_context(cafile=cert)

    async def exchange(self, source, request, timeout=15.0, sent=None):
        """Sends `request` from `source` and reads the answer to its end. `sent` is set once written."""
        writer = None
        started = time.monotonic()
        try:
            reader, writer = await asyncio.wait_for(
                asyncio.open_connection("127.0.0.1", self.port, ssl=self.tls, server_hostname=HOST,
                                        local_addr=(source, 0)), timeout)
            writer.write(request)
            await writer.drain()
            started = time.monotonic()
            if sent:
                sent()
            raw = await asyncio.wait_for(read_reply(reader), timeout)
        except (OSError, asyncio.TimeoutError, ssl.SSLError, asyncio.IncompleteReadError) as error:
            return Reply(None, f"{type(error).__name__} {error}", started, time.monotonic())
        finally:
            if writer:
                writer.close()
        head, _, body = raw.partition(b"\r\n\r\n")
        status = head.split(b" ", 2)
        if not head.startswith(b"HTTP/1.1 ") or len(status) < 2 or not status[1].isdigit():
            return Reply(None, f"not HTTP: {raw[:80]!r}", started, time.monotonic())
        return Reply(int(status[1]), body.decode("utf-8", "replace"), started, time.monotonic())


async def read_reply(reader):
    """One HTTP/1.1 answer: its head and its body by Content-Length or chunks."""
    head = await reader.readuntil(b"\r\n\r\n")
    fields = {name.strip().lower(): value.strip() for name, _, value in
              (line.partition(b":") for line in head.split(b"\r\n")[1:] if line)}
    if fields.get(b"transfer-encoding", b"").lower() == b"chunked":
        body = b""
        while size := int((await reader.readuntil(b"\r\n")).split(b";")[0], 16):
            body += await reader.readexactly(size + 2)
            body = body[:-2]
        return head + body
    return head + await reader.readexactly(int(fields.get(b"content-length", b"0")))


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
        os.mkdir(nginx_folder)
        os.chmod(nginx_folder, 0o755)  # nginx's workers may run as another user
        with open(os.path.join(args.source, "site", "system", "nginx-kestrava-site.conf")) as example:
            config = nginx_config(example.read(), nginx_folder, http_port, https_port, site_port, cert, key)
        config_path = os.path.join(nginx_folder, "nginx.conf")
        with open(config_path, "w") as file:
            file.write(config)
        site_log_path = os.path.join(folder, "site.log")
        failures = Failures()
        with open(site_log_path, "w") as site_log, \
                running([args.site, "--listen", f"127.0.0.1:{site_port}", "--db", database, "--data", data,
                         "--trusted-proxy", "127.0.0.1"], "kestrava-site",
                        stdout=subprocess.DEVNULL, stderr=site_log) as site, \
                running([args.nginx, "-p", nginx_folder, "-e", os.path.join(nginx_folder, "error.log"),
                         "-c", config_path, "-g", "daemon off;"], "nginx") as nginx:
            try:
                wait_listening(site_port, site, "kestrava-site")
                wait_listening(https_port, nginx, "nginx")
                front = Front(https_port, cert)
                mechanics(front, http_port, failures)
                asyncio.run(publish_under_flood(front, failures))
                asyncio.run(unframed_posts(front, failures))
            finally:
                if failures.found or sys.exc_info()[0]:
                    with open(os.path.join(nginx_folder, "error.log")) as errors:
                        print("nginx's error log ends:\n" + "".join(errors.readlines()[-15:]), file=sys.stderr)
        with open(site_log_path) as site_log:
            log_names_clients(site_log.read(), failures)

    if failures.found:
        print(f"{len(failures.found)} checks failed:\n  " + "\n  ".join(failures.found))
        return 1
    print("kestrava-site behind nginx: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
