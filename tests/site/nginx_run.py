"""nginx run by a test from one of the shipped example sites (site/system/nginx-*.conf), and the
followers' side of it.

The example is copied with only what ties it to a machine replaced (local_site()): its listen ports
by free loopback ports (its IPv6 listens dropped), its server name, its certificate by a self-signed
one made with the openssl command; the test replaces the upstream servers itself (substitute()).
main_config() wraps it in a main configuration that keeps nginx's pid, logs and temporary files in a
folder of the run; running() runs nginx (or a site) until the block is left. Front sends whole
requests to nginx's https server from chosen loopback addresses (127.0.0.2, 127.0.0.3, ...), which
nginx forwards in X-Forwarded-For. console_sent_to_https() checks that the http server sends the
trader's console to https; login_page(), has_form() and hidden_fields() read the console's pages.
"""
import asyncio
import contextlib
import dataclasses
import html
import os
import re
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_failures import Failures  # noqa: E402,F401  (the runs take it from here)

HOST = "localhost"  # the server name the example is given, and the certificate's
CONSOLE = "/console/"
# Requests to the console over http, each to be sent to the same path on https and not to the site.
CONSOLE_OVER_HTTP = [("GET", CONSOLE), ("GET", CONSOLE + "record?sort=2&order=asc"), ("POST", CONSOLE + "login")]


@dataclasses.dataclass
class Reply:
    status: int | None  # None: no HTTP answer (then `text` says what happened)
    text: str
    sent: float  # time.monotonic() when the request was written
    received: float
    head: str = ""  # the status line and header fields

    def fields(self, name):
        """The values of the header fields called `name`, in order."""
        return re.findall(rf"^{re.escape(name)}:[ \t]*(.*?)[ \t]*$", self.head, re.I | re.M)

    def message(self):
        """The fault string of a SOAP fault, or the text."""
        found = re.search(r"<faultstring[^>]*>(.*?)</faultstring>", self.text, re.S)
        return found.group(1) if found else self.text.strip()[:200] or "(no body)"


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


def local_site(example, http_port, https_port, cert, key):
    """The example site with its listens on loopback ports, its server name and certificate replaced."""
    ports = {"80": http_port, "443": https_port}
    site = substitute(example, r"^\s*listen\s+\[::\]:\d+[^;]*;\n", "", 2)
    site = substitute(site, r"^(\s*)listen\s+(\d+)\b", lambda m: f"{m[1]}listen 127.0.0.1:{ports[m[2]]}", 2)
    site = substitute(site, r"^(\s*server_name)\s+[^;]+;", rf"\1 {HOST};", 2)
    site = substitute(site, r"^(\s*ssl_certificate)\s+[^;]+;", rf"\1 {cert};", 1)
    return substitute(site, r"^(\s*ssl_certificate_key)\s+[^;]+;", rf"\1 {key};", 1)


def main_config(folder, site):
    """The main configuration of an nginx that runs in `folder`, around `site`."""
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


def nginx_command(program, folder, config):
    """The command that runs nginx in `folder` (made here) with `config` as its main configuration."""
    os.mkdir(folder)
    os.chmod(folder, 0o755)  # nginx's workers may run as another user
    config_path = os.path.join(folder, "nginx.conf")
    with open(config_path, "w") as file:
        file.write(config)
    return [program, "-p", folder, "-e", os.path.join(folder, "error.log"), "-c", config_path, "-g", "daemon off;"]


def print_error_log(folder, lines=15):
    with open(os.path.join(folder, "error.log")) as errors:
        print("nginx's error log ends:\n" + "".join(errors.readlines()[-lines:]), file=sys.stderr)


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
        return await exchange(self.port, request, timeout, tls=self.tls, source=source, sent=sent)


async def exchange(port, request, timeout, tls=None, source=None, sent=None):
    """Sends `request` to a loopback `port` (over TLS with the context `tls`, from the address
    `source`) on a connection of its own and reads the answer to its end. `sent` is called once the
    request is written; the Reply's start is then."""
    writer = None
    started = time.monotonic()
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, ssl=tls, server_hostname=HOST if tls else None,
                                    local_addr=(source, 0) if source else None), timeout)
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
    return Reply(int(status[1]), body.decode("utf-8", "replace"), started, time.monotonic(),
                 head.decode("latin-1").replace("\r\n", "\n"))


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


def hidden_fields(page):
    """The names and values of a page's hidden inputs (the console's csrf and form_token)."""
    fields = {}
    for tag in re.findall(r"<input\b[^>]*>", page, re.I):
        attributes = {name.lower(): html.unescape(value.strip("\"'")) for name, value in
                      re.findall(r"([\w-]+)\s*=\s*(\"[^\"]*\"|'[^']*'|[^\s>]+)", tag)}
        if attributes.get("type", "").lower() == "hidden" and "name" in attributes:
            fields[attributes["name"]] = attributes.get("value", "")
    return fields


def has_form(page, action):
    """Whether `page` has a form that posts to `action`."""
    return re.search(rf"""<form\b[^>]*\baction=["']?{re.escape(action)}["'\s>]""", page) is not None


def login_page(reply):
    """Whether `reply` is the console's login page: 200, a form posting to the login with a password."""
    return reply.status == 200 and has_form(reply.text, CONSOLE + "login") and \
        re.search(r"""<input\b[^>]*\bname=["']?password["'\s>]""", reply.text) is not None


async def console_sent_to_https(http_port, source, failures):
    """The http server answers the console, a form posted to it too, with a redirect to https."""
    for method, path in CONSOLE_OVER_HTTP:
        body = "user=alice&password=sent+in+clear" if method == "POST" else ""
        framing = f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n" if body else ""
        request = f"{method} {path} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n{framing}\r\n{body}"
        reply = await exchange(http_port, request.encode(), 10, source=source)
        failures.check(reply.status in (301, 308) and reply.fields("location") == [f"https://{HOST}{path}"],
                       f"{method} {path} over http: {reply.status} to {reply.fields('location')}, expected a "
                       f"redirect to https://{HOST}{path}")
