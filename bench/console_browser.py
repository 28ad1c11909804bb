"""A browser's side of the trader's console of a kestrava-site (/console/), for the benchmarks: one
kept-alive connection from a chosen loopback address, the cookies the site sets, and the forms of
each page it reads. A form is posted as a browser posts it: its fields urlencoded, with the cookies
and the page's Origin.

    browser = Browser(port, "127.0.0.2")
    page = await browser.get(CONSOLE)
    reply = await browser.post(CONSOLE + "login", {**page.forms[CONSOLE + "login"], "user": ..., ...})
    browser.close()
"""
import asyncio
import dataclasses
import html.parser
import urllib.parse

CONSOLE = "/console/"


class FormReader(html.parser.HTMLParser):
    """The inputs of each form of a page, by the form's action: {action: {name: value}}."""

    def __init__(self, path):
        super().__init__()
        self.path = path
        self.forms = {}
        self.current = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "form":
            action = urllib.parse.urljoin(self.path, attributes.get("action") or self.path)
            self.current = self.forms.setdefault(action, {})
        elif tag == "input" and self.current is not None and attributes.get("name"):
            self.current[attributes["name"]] = attributes.get("value") or ""

    def handle_endtag(self, tag):
        if tag == "form":
            self.current = None


@dataclasses.dataclass
class Page:
    status: int
    location: str  # the Location of a redirect, or ""
    text: str
    forms: dict  # {action: {name: value}}, as FormReader reads them


class Browser:
    def __init__(self, port, source="127.0.0.1"):
        self.port = port
        self.source = source
        self.cookies = {}
        self.reader = self.writer = None

    async def get(self, path):
        return await self.request("GET", path)

    async def post(self, path, fields):
        return await self.request("POST", path, urllib.parse.urlencode(fields).encode())

    async def request(self, method, path, body=b""):
        """One exchange on the browser's connection (opened when there is none); on a failure the
        connection is closed and the error raised (OSError, asyncio.IncompleteReadError)."""
        try:
            if self.writer is None:
                self.reader, self.writer = await asyncio.open_connection("127.0.0.1", self.port,
                                                                         local_addr=(self.source, 0))
            head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nUser-Agent: console-bench\r\n"
            if self.cookies:
                head += "Cookie: " + "; ".join(f"{name}={value}" for name, value in self.cookies.items()) + "\r\n"
            if method == "POST":
                head += (f"Origin: http://127.0.0.1:{self.port}\r\n"
                         f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n")
            self.writer.write(head.encode() + b"\r\n" + body)
            await self.writer.drain()
            status, fields, text = await self.read_reply()
        except BaseException:
            self.close()
            raise
        for cookie in fields.get("set-cookie", []):
            name, _, value = cookie.split(";", 1)[0].partition("=")
            if value and "max-age=0" not in cookie.lower().replace(" ", ""):
                self.cookies[name.strip()] = value.strip()
            else:
                self.cookies.pop(name.strip(), None)
        if "close" in ",".join(fields.get("connection", [])).lower():
            self.close()
        forms = FormReader(path)
        forms.feed(text)
        return Page(status, (fields.get("location") or [""])[0], text, forms.forms)

    async def read_reply(self):
        """The status, the header fields ({lower-case name: [values]}) and the body of one reply."""
        head = (await self.reader.readuntil(b"\r\n\r\n")).decode("latin-1")
        lines = head.split("\r\n")
        status = int(lines[0].split(" ", 2)[1])
        fields = {}
        for line in lines[1:]:
            name, colon, value = line.partition(":")
            if colon:
                fields.setdefault(name.strip().lower(), []).append(value.strip())
        if "chunked" in ",".join(fields.get("transfer-encoding", [])).lower():
            body = b""
            while size := int((await self.reader.readuntil(b"\r\n")).split(b";")[0], 16):
                body += (await self.reader.readexactly(size + 2))[:-2]
            await self.reader.readuntil(b"\r\n")
        else:
            body = await self.reader.readexactly(int((fields.get("content-length") or ["0"])[0]))
        return status, fields, body.decode("utf-8", "replace")

    def close(self):
        if self.writer is not None:
            self.writer.close()
        self.reader = self.writer = None
