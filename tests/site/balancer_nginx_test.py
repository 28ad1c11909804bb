#!/usr/bin/env python3
"""The shipped example for several instances (site/system/nginx-kestrava-sites.conf) in a real nginx,
with its upstream servers replaced by a silent instance, first, and a real kestrava-site:

    balancer_nginx_test.py --site BUILD/site/kestrava-site --source SOURCE_DIR --wire-names BUILD/tests/wire-names.json

The silent instance reads each request to its end and closes the connection without answering, as
an instance that broke down while answering would; it keeps what it read. Both servers get
max_fails=0 so that nginx goes on choosing the silent one in its turn of round robin: each check
sends its request until nginx has sent one to the silent instance first (the silent instance read
it), a few times at most. The names on the wire come from --wire-names, so the example's endpoint
location and SOAPAction strings are checked against the names wire/ defines.

Checks:
- reads are sent again: a GET over http and the three reading calls over https (getmsg2, testLink,
  getmsg), first sent to the silent instance, are answered 200 by the real one;
- a publish is never sent twice: a publish, one without SOAPAction, and one with an empty SOAPAction
  that reach the silent instance are answered 502 and never published; a publish whose SOAPAction
  names getmsg2 is sent again as a poll would be, and the site refuses it; the real site's alerts
  are exactly the publishes answered 200;
- the trader's console: over http its pages and a posted form are sent to the same path on https; over
  https its login page, first sent to the silent instance, comes from the real one, and a login form
  that reached the silent instance is answered 502 and not sent again (the real site would refuse it 403,
  as it carries no valid csrf);
- POSTs take the endpoint's routing or none: a POST elsewhere over https is refused;
- requests in progress per follower's address are bounded (limit_conn): with the bound held open
  from one address (POSTs whose body has not come yet), another request from it is refused with the
  example's limit_conn_status, while another address is answered.
Every check runs; the failed ones are listed at the end and the exit code is 1.
"""
import argparse
import asyncio
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

from nginx_run import (CONSOLE, HOST, Failures, Front, console_sent_to_https, free_port, local_site, login_page,
                       main_config, make_certificate, nginx_command, print_error_log, read_reply, running, substitute,
                       wait_listening)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import wire_names  # noqa: E402

PASSWORD = "the trader's own password"
FOLLOWER = "127.0.0.2"
CROWDED = "127.0.0.5"  # the address that holds its bound of requests open
ANOTHER = "127.0.0.6"
TRIES = 4  # requests sent until one is sent to the silent instance first (round robin: every other one)


class SilentInstance:
    """A listening socket that reads each request (head, and body by Content-Length) and closes the
    connection without answering. `received` holds what it read, one bytes per request."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0), backlog=64)
        self.port = self.listener.getsockname()[1]
        self.received = []
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.read, args=(connection,), daemon=True).start()

    def read(self, connection):
        with connection:
            connection.settimeout(5)
            data = b""
            try:
                while b"\r\n\r\n" not in data and (chunk := connection.recv(65536)):
                    data += chunk
                length = re.search(rb"\r\ncontent-length:\s*(\d+)", data, re.I)
                while length and len(data.partition(b"\r\n\r\n")[2]) < int(length[1]) and \
                        (chunk := connection.recv(65536)):
                    data += chunk
            except OSError:
                pass
            with self.lock:
                self.received.append(data)

    def count(self):
        with self.lock:
            return len(self.received)

    def holding(self, text):
        """How many of the requests read hold `text`."""
        with self.lock:
            return sum(text.encode() in request for request in self.received)

    def close(self):
        self.listener.close()


class Calls:
    """Whole requests as a follower's client sends them, named as wire/ names them."""

    def __init__(self, names):
        self.names = names

    def action(self, operation):
        return f'"{self.names.kNamespace}#{operation}"'

    def post(self, operation, parameters, action=None):
        """A POST of `operation` with (name, text) `parameters`; SOAPAction `action` (None: no header)."""
        names = self.names
        fields = "".join(f"<{name}>{text}</{name}>" for name, text in parameters)
        body = (f'<?xml version="1.0"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="{names.ns.kSoapEnvelope}">'
                f'<SOAP-ENV:Body><NS1:{operation} xmlns:NS1="{names.kNamespace}">{fields}</NS1:{operation}>'
                "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n").encode()
        header = "" if action is None else f"SOAPAction: {action}\r\n"
        return (f"POST {names.path.kEndpoint} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n{header}"
                f"Content-Type: text/xml; charset=utf-8\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body

    def read(self, operation):
        """A call of one of the three reading operations, with its client's SOAPAction."""
        parameters = [(self.names.part.kOldCount, "0")] if operation == self.names.op.kGetmsg2 else []
        return self.post(operation, parameters, self.action(operation))

    def publish(self, code, action):
        """A publish of a trade of stock `code`, which names it in the alert."""
        part = self.names.part
        trade = [(part.kCuser, "alice"), (part.kCpass, PASSWORD), (part.kRiqi, "2026-12-14 10:00:00"),
                 (part.kDaima, code), (part.kMingcheng, "示例股份"), (part.kCaozuo, "买入"),
                 (part.kShuliang, "1000"), (part.kChigu, "1000"), (part.kJunjia, "10.50"),
                 (part.kMoney, "10500.00"), (part.kShichang, "上海A股")]
        return self.post(self.names.op.kConsolemsg, trade, action)


async def until_silent(silent, send):
    """Sends with `send()` until the silent instance has read one of the requests; each reply with
    whether the silent instance read its request."""
    outcomes = []
    for _ in range(TRIES):
        before = silent.count()
        reply = await send()
        outcomes.append((reply, silent.count() > before))
        if outcomes[-1][1]:
            break
    return outcomes


def answers(outcomes):
    """The statuses of until_silent()'s outcomes, for the test's output."""
    return ", ".join(f"{getattr(reply, 'status', reply)}{' (silent first)' if first else ''}" for reply, first in outcomes)


def plain_get(port, path):
    """A GET over nginx's http server: (status, body)."""
    with socket.create_connection(("127.0.0.1", port), source_address=(FOLLOWER, 0), timeout=10) as plain:
        plain.sendall(f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n".encode())
        reply = b""
        while chunk := plain.recv(65536):
            reply += chunk
    head, _, body = reply.partition(b"\r\n\r\n")
    status = head.split(b" ", 2)
    return int(status[1]) if len(status) > 1 and status[1].isdigit() else None, body


async def reads_sent_again(front, http_port, silent, calls, failures):
    names = calls.names

    async def get():
        return await asyncio.to_thread(plain_get, http_port, names.path.kDescription)

    outcomes = await until_silent(silent, get)
    print(f"GET over http: {answers((status, first) for (status, _), first in outcomes)}", flush=True)
    failures.check(outcomes[-1][1], f"no GET of the description reached the silent instance in {TRIES} tries")
    for (status, body), _ in outcomes:
        failures.check(status == 200 and b"definitions" in body, f"the description over http: {status}")
    for operation in (names.op.kGetmsg2, names.op.kTestLink, names.op.kGetmsg):
        outcomes = await until_silent(silent, lambda: front.exchange(FOLLOWER, calls.read(operation)))
        print(f"{operation}: {answers(outcomes)}", flush=True)
        failures.check(outcomes[-1][1], f"no {operation} reached the silent instance in {TRIES} tries")
        for reply, first_silent in outcomes:
            failures.check(reply.status == 200 and f"{operation}Response" in reply.text,
                           f"{operation}{' sent first to the silent instance' if first_silent else ''}: "
                           f"{reply.status} {reply.message()}")


async def publishes_sent_once(front, silent, calls, failures):
    """Returns the codes of the publishes answered 200, and of those never to be published."""
    names = calls.names
    refused = "does not name the Body's operation"
    cases = [  # what, SOAPAction, status when first sent to the silent instance, when to the real one
        ("a publish", calls.action(names.op.kConsolemsg), 502, 200),
        ("a publish without SOAPAction", None, 502, 200),
        ("a publish with an empty SOAPAction", '""', 502, 200),
        ("a publish as a poll", calls.action(names.op.kGetmsg2), 500, 500),
    ]
    published, unpublished = [], []
    code = 600100
    for what, action, status_silent, status_real in cases:
        codes = []

        async def send():
            nonlocal code
            code += 1
            codes.append(str(code))
            return await front.exchange(FOLLOWER, calls.publish(str(code), action))

        outcomes = await until_silent(silent, send)
        print(f"{what}: {answers(outcomes)}", flush=True)
        failures.check(outcomes[-1][1], f"{what}: none reached the silent instance in {TRIES} tries")
        for number, (reply, first_silent) in zip(codes, outcomes):
            expected = status_silent if first_silent else status_real
            where = "sent first to the silent instance" if first_silent else "sent to the real one"
            failures.check(reply.status == expected, f"{what} ({number}), {where}: {reply.status}, expected "
                                                     f"{expected}: {reply.message()}")
            if expected == 500:
                failures.check(refused in reply.message(), f"{what} ({number}): told {reply.message()!r}")
            failures.check(silent.holding(f">{number}<") == (1 if first_silent else 0),
                           f"{what} ({number}) read {silent.holding(f'>{number}<')} times by the silent instance")
            (published if reply.status == 200 else unpublished).append(number)
    return published, unpublished


def alerts_are(front, calls, published, unpublished, failures):
    """The real site's alerts: exactly the publishes answered 200."""
    reply = asyncio.run(front.exchange(FOLLOWER, calls.read(calls.names.op.kGetmsg2)))
    count = re.search(rf"<{calls.names.part.kRetcount}[^>]*>(\d+)<", reply.text)
    failures.check(count and int(count[1]) == len(published),
                   f"the site has {count[1] if count else '?'} alerts, {len(published)} publishes were answered 200")
    for number in published:
        failures.check(number in reply.text, f"the publish of {number}, answered 200, is not among the alerts")
    for number in unpublished:
        failures.check(number not in reply.text, f"the publish of {number}, not answered 200, was published")


async def console_pages_and_forms(front, http_port, silent, failures):
    """The console: sent to https from http; over https a page is sent again, a form never."""
    await console_sent_to_https(http_port, FOLLOWER, failures)
    page = f"GET {CONSOLE} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n".encode()
    outcomes = await until_silent(silent, lambda: front.exchange(FOLLOWER, page))
    print(f"GET {CONSOLE}: {answers(outcomes)}", flush=True)
    failures.check(outcomes[-1][1], f"no GET {CONSOLE} reached the silent instance in {TRIES} tries")
    for reply, first_silent in outcomes:
        failures.check(login_page(reply), f"GET {CONSOLE}{' sent first to the silent instance' if first_silent else ''}"
                                          f": {reply.status}, not the login page: {reply.text[:200]!r}")
    users = []

    async def login():
        users.append(f"user=prober{len(users) + 1}&")
        body = f"{users[-1]}password=wrong&csrf=none"
        return await front.exchange(FOLLOWER, (
            f"POST {CONSOLE}login HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n\r\n{body}").encode())

    outcomes = await until_silent(silent, login)
    print(f"POST {CONSOLE}login: {answers(outcomes)}", flush=True)
    failures.check(outcomes[-1][1], f"no POST {CONSOLE}login reached the silent instance in {TRIES} tries")
    for user, (reply, first_silent) in zip(users, outcomes):
        expected, where = (502, "sent first to the silent instance") if first_silent else (403, "sent to the real one")
        failures.check(reply.status == expected,
                       f"a console login ({user}), {where}: {reply.status}, expected {expected}")
        failures.check(silent.holding(user) == (1 if first_silent else 0),
                       f"a console login ({user}) read {silent.holding(user)} times by the silent instance")


async def post_elsewhere(front, calls, failures):
    request = calls.read(calls.names.op.kGetmsg2).replace(calls.names.path.kEndpoint.encode(), b"/", 1)
    reply = await front.exchange(FOLLOWER, request)
    failures.check(reply.status == 403, f"a POST to / over https: {reply.status}, expected 403")


async def crowded_address(front, calls, bound, status, failures):
    """`bound` requests from one address held open (their heads sent, nginx waiting for the body it
    allowed with 100 Continue), then one more from it, and one from another address."""
    request = calls.read(calls.names.op.kGetmsg2)
    head, _, body = request.partition(b"\r\n\r\n")
    head += b"\r\nExpect: 100-continue\r\n\r\n"
    held = []
    try:
        for _ in range(bound):
            reader, writer = await asyncio.open_connection("127.0.0.1", front.port, ssl=front.tls,
                                                           server_hostname=HOST, local_addr=(CROWDED, 0))
            held.append((reader, writer))
            writer.write(head)
            await writer.drain()
            answer = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            if not failures.check(answer.startswith(b"HTTP/1.1 100 "), f"a held request is told {answer[:40]!r}"):
                return
        excess = await front.exchange(CROWDED, request)
        failures.check(excess.status == status, f"request {bound + 1} from one address: {excess.status}, "
                                                f"expected {status}")
        other = await front.exchange(ANOTHER, request)
        failures.check(other.status == 200, f"a request from another address meanwhile: {other.status}")
        for reader, writer in held:
            writer.write(body)
        for number, (reader, writer) in enumerate(held):
            raw = await asyncio.wait_for(read_reply(reader), 15)
            failures.check(raw.startswith(b"HTTP/1.1 200 "), f"held request {number + 1}, sent in full: {raw[:40]!r}")
    except (OSError, asyncio.TimeoutError, ssl.SSLError, asyncio.IncompleteReadError) as error:
        failures.check(False, f"holding {bound} requests from one address: {type(error).__name__} {error}")
    finally:
        for _, writer in held:
            writer.close()
    after = await front.exchange(CROWDED, request)
    failures.check(after.status == 200, f"a request from the crowded address once the others ended: {after.status}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True, help="the kestrava-site executable")
    parser.add_argument("--source", required=True, help="the source tree, for the nginx example")
    parser.add_argument("--wire-names", required=True, help="the wire names the build writes")
    parser.add_argument("--nginx", default="nginx")
    args = parser.parse_args()
    calls = Calls(wire_names.load(args.wire_names))

    with tempfile.TemporaryDirectory() as folder:
        site_port, http_port, https_port = free_port(), free_port(), free_port()
        cert, key = make_certificate(folder)
        database, data = os.path.join(folder, "site.db"), os.path.join(folder, "data")
        subprocess.run([args.site, "--add-publisher", "alice", "--db", database], input=PASSWORD + "\n",
                       text=True, check=True, capture_output=True)
        silent = SilentInstance()
        with open(os.path.join(args.source, "site", "system", "nginx-kestrava-sites.conf")) as file:
            example = file.read()
        bound = int(re.search(r"^\s*limit_conn\s+\S+\s+(\d+);", example, re.M)[1])
        status = int(re.search(r"^\s*limit_conn_status\s+(\d+);", example, re.M)[1])
        site = local_site(example, http_port, https_port, cert, key)
        site = substitute(site, r"^(\s*server)\s+127\.0\.0\.1:8086;\n(\s*server)\s+127\.0\.0\.1:8087;",
                          rf"\1 127.0.0.1:{silent.port} max_fails=0;\n\2 127.0.0.1:{site_port} max_fails=0;", 1)
        nginx_folder = os.path.join(folder, "nginx")
        nginx_line = nginx_command(args.nginx, nginx_folder, main_config(nginx_folder, site))
        failures = Failures()
        with open(os.path.join(folder, "site.log"), "w") as site_log, \
                running([args.site, "--listen", f"127.0.0.1:{site_port}", "--db", database, "--data", data,
                         "--trusted-proxy", "127.0.0.1"], "kestrava-site",
                        stdout=subprocess.DEVNULL, stderr=site_log) as real, \
                running(nginx_line, "nginx") as nginx:
            try:
                wait_listening(site_port, real, "kestrava-site")
                wait_listening(https_port, nginx, "nginx")
                front = Front(https_port, cert)
                asyncio.run(reads_sent_again(front, http_port, silent, calls, failures))
                published, unpublished = asyncio.run(publishes_sent_once(front, silent, calls, failures))
                alerts_are(front, calls, published, unpublished, failures)
                asyncio.run(console_pages_and_forms(front, http_port, silent, failures))
                asyncio.run(post_elsewhere(front, calls, failures))
                asyncio.run(crowded_address(front, calls, bound, status, failures))
            finally:
                silent.close()
                if failures.found or sys.exc_info()[0]:
                    print_error_log(nginx_folder)

    return failures.verdict("the shipped balancer example: every check passed")


if __name__ == "__main__":
    sys.exit(main())
