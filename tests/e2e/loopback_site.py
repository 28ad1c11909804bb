#!/usr/bin/env python3
"""A minimal service host on loopback for end-to-end runs of the client, until kestrava-site
takes its place: serves the service description, answers every poll (getmsg2) with N new alerts
(none with N = 0: an idle site), the link test with "ok", the history call (getmsg) with a few
trades, and the two text files of the notice dialog; the published version is the client's own, so
the update check finds nothing newer. Every name on the wire comes from --wire-names, the file the
build writes from wire/ (tests/e2e/wire_names.py). With --log it appends one line per request
("GET <path>" or "POST <operation>") to the file, written through at once, so a measurement can
count the polls the site answered. The runs start it with
e2e_run.start_loopback_site().

    loopback_site.py --wire-names PATH --wsdl PATH [--port 8086] [--alerts N] [--log PATH]   (N: default 1)
"""
import argparse
import datetime
import http.server
import re
import threading
from xml.sax.saxutils import escape

import wire_names

TRADES = ["2026-11-02 09:35:10|600000|浦发银行|买入|1000|1000|10.50|10500.00|上海A股",
          "2026-11-05 14:20:00|000001|平安银行|卖出|500|0|12.30|6150.00|深圳A股",
          "2026-11-09 10:01:45|300750|宁德时代|买入|200|200|180.20|36040.00|深圳A股"]


class Site:
    def __init__(self, names, wsdl, alerts_per_poll):
        self.names = names
        self.wsdl = wsdl
        self.alerts_per_poll = alerts_per_poll
        self.total = 0
        self.lock = threading.Lock()

    def envelope(self, op, children):
        """The reply to `op` with the given out-parameter elements."""
        return (f'<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="{self.names.ns.kSoapEnvelope}">'
                f'<SOAP-ENV:Body><NS1:{op}Response xmlns:NS1="{self.names.kNamespace}">{children}'
                f'</NS1:{op}Response></SOAP-ENV:Body></SOAP-ENV:Envelope>')

    def answer(self, body):
        """The operation a call names and the reply to it; (None, None) for one this site does not
        answer."""
        op, part = self.names.op, self.names.part
        returned = self.names.returnElementNames[0]
        name = re.search(r"<NS1:(\w+)[ >/]", body)
        name = name.group(1) if name else ""
        if name == op.kGetmsg2:
            old = int(re.search(rf"<{part.kOldCount}[^>]*>(-?\d+)<", body).group(1))
            with self.lock:
                self.total += self.alerts_per_poll
                first, total = max(old, 0), self.total
            now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
            lines = [f"{now}|{'买入' if n % 2 else '卖出'} 60{n % 10000:04d} 示例股份 100股 均价10.{n % 100:02d}"
                     for n in range(first + 1, total + 1)]
            children = (f"<{returned}>{escape(chr(10).join(lines))}</{returned}>"
                        f"<{part.kZrkey}>k</{part.kZrkey}><{part.kRetcount}>{total}</{part.kRetcount}>")
        elif name == op.kGetmsg:
            children = f"<{returned}>{escape(chr(10).join(TRADES))}</{returned}><{part.kZrkey}>k</{part.kZrkey}>"
        elif name == op.kTestLink:
            children = f"<{returned}>ok</{returned}>"
        else:
            return None, None
        return name, self.envelope(name, children)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wire-names", required=True, help="the wire names the build wrote (wire-names.json)")
    parser.add_argument("--wsdl", required=True)
    parser.add_argument("--port", type=int, default=8086)
    parser.add_argument("--alerts", type=int, default=1)
    parser.add_argument("--log", help="append one line per request to this file")
    args = parser.parse_args()
    if args.alerts < 0:
        parser.error("--alerts: the count of alerts per poll cannot be negative")
    log = open(args.log, "a", encoding="utf-8", buffering=1) if args.log else None
    log_lock = threading.Lock()

    def log_request(line):
        if log is not None:
            with log_lock:
                log.write(line + "\n")
    names = wire_names.load(args.wire_names)
    path = names.path
    endpoint = f"http://127.0.0.1:{args.port}{path.kEndpoint}"
    with open(args.wsdl, encoding="utf-8") as description:
        site = Site(names, description.read().replace("@ENDPOINT@", endpoint).encode(), args.alerts)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def reply(self, status, body, content_type="text/xml; charset=utf-8"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            log_request(f"GET {self.path}")
            if self.path == path.kDescription:
                self.reply(200, site.wsdl)
            elif self.path == path.kNotice:
                self.reply(200, "股市有风险，入市需谨慎。\r\n本软件提示仅供参考。".encode("gbk"), "text/plain")
            elif self.path == path.kVersion:
                self.reply(200, names.kClientVersion.encode(), "text/plain")
            else:
                self.reply(404, b"not found", "text/plain")

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8", "replace")
            if self.path != path.kEndpoint:
                log_request(f"POST {self.path}")
                self.reply(404, b"not found", "text/plain")
                return
            op, reply = site.answer(body)
            log_request(f"POST {op or '?'}")
            if op is None:
                self.reply(500, b"<fault/>")
            else:
                self.reply(200, reply.encode())

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
