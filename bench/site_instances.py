#!/usr/bin/env python3
"""kestrava-site on PostgreSQL, whole programs, against the same binary on SQLite (the baseline)
measured in the same run:
  - getmsg2 polls per second of one instance on each (wrk, kept-alive connections,
    bench/site_getmsg2.lua), in rounds that alternate the two: with the count of a follower that has
    seen everything (the usual poll, answered from memory), and with a count above today's (a
    follower that counted on an earlier day, or saw more on another instance: on PostgreSQL the site
    reads the database before it answers that one); with each, the site's CPU time per poll and that
    of the database server meanwhile (during the SQLite runs, what the idle instances A and B cost it);
  - publish to visible: instances A and B on one PostgreSQL database; a trade published on A
    (consolemsg on a kept-alive connection), then B polled in a tight loop with the count from before
    the publish until the new alert is there. The time from A's answer to B's first answer that holds
    the alert, and A's answer time (which includes the password check at the site's default rounds);
  - publishes per second on PostgreSQL and on SQLite: from one client, one after the other, and from
    several clients at once;
  - each instance's resident memory (VmRSS) and its peak (VmHWM) after all of that.
Rates are the medians of the rounds; the ratios are PostgreSQL / SQLite. Starts a PostgreSQL of its
own (tests/support/postgres_server.py) in a temporary folder and every instance on a free port, and
ends them all.

  bench/site_instances.py [--site PATH] [--rounds N] [--duration SECONDS] [--publishes N]
                          [--clients N] [--connections N] [--wrk-threads N] [--quick]

Defaults: the release build's kestrava-site, 3 rounds of 10 s per poll measure (publish measures last
half of it), 200 publishes to visible, 3 publishing clients at once, wrk -t2 -c32: 3 to 4 minutes.
--quick is a smoke run of about 30 s (1 round of 3 s, 20 publishes); options given beside it win.
"""
import argparse
import contextlib
import html
import http.client
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from xml.sax.saxutils import escape

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from postgres_server import PostgresError, PostgresServer  # noqa: E402

PROGRAM = "site_instances"
RELEASE_SITE = os.path.join(ROOT, "build", "release", "site", "kestrava-site")
POLL_SCRIPT = os.path.join(ROOT, "bench", "site_getmsg2.lua")

# Whole requests as the client sends them.
ENDPOINT = "/zorovurIzuzavi.dll/soap/ZedovArodiva"
SOAP_ACTION = '"urn:veskServiceIntf-ZedovArodiva#{operation}"'
ENVELOPE = (
    '<?xml version="1.0"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
    'xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
    'xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body '
    'SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">{call}</SOAP-ENV:Body></SOAP-ENV:Envelope>\n'
)
POLL = ('<NS1:getmsg2 xmlns:NS1="urn:veskServiceIntf-ZedovArodiva">'
        '<oldCount xsi:type="xsd:int">{count}</oldCount></NS1:getmsg2>')
PUBLISH_FIELDS = ("cuser", "cpass", "riqi", "daima", "mingcheng", "caozuo", "shuliang", "chigu", "junjia",
                  "money", "shichang")

PUBLISHER = "bench"
PASSWORD = "bench-publisher-password"
DATABASE = "kestrava_bench"
SEED_ALERTS = 5  # published on each database before the polls, so that a poll's day is not empty
EARLIER_DAY = 100  # how far above today's number the count of a follower from an earlier day is
VISIBLE_WITHIN = 5.0  # seconds after A's answer by which B must show the alert
BUSY = "the site is busy checking passwords, try again"


class Failure(Exception):
    pass


# --- the instances --------------------------------------------------------------------------------

def add_publisher(site, database):
    result = subprocess.run([site, "--add-publisher", PUBLISHER, "--db", database], input=PASSWORD + "\n",
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise Failure(f"--add-publisher on {database} failed: {result.stderr.strip()}")


class Site:
    """A kestrava-site serving `database` on a free port of 127.0.0.1, its log in the work folder."""

    def __init__(self, binary, database, work, name):
        self.name = name
        self.alerts = 0  # today's alerts on its database, as this run published them
        folder = os.path.join(work, name)
        os.mkdir(folder)
        self.log_path = os.path.join(folder, "site.log")
        stdout_path = os.path.join(folder, "stdout")
        with open(stdout_path, "w") as stdout, open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                [binary, "--quiet", "--listen", "127.0.0.1:0", "--db", database, "--data",
                 os.path.join(folder, "data")], stdin=subprocess.DEVNULL, stdout=stdout, stderr=log)
        self.pid = self.process.pid
        self.port = self._wait_listening(stdout_path)

    def _wait_listening(self, stdout_path):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(stdout_path) as stdout:
                found = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", stdout.read())
            if found:
                return int(found.group(1))
            if self.process.poll() is not None:
                raise Failure(f"{self.name} ended with code {self.process.returncode}: {self.log_tail()}")
            time.sleep(0.05)
        raise Failure(f"{self.name} did not listen within 30 s: {self.log_tail()}")

    def log_tail(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()[-500:].strip() or "(nothing logged)"

    def check_running(self):
        if self.process.poll() is not None:
            raise Failure(f"{self.name} ended with code {self.process.returncode}: {self.log_tail()}")

    def memory_kb(self):
        """VmRSS and VmHWM."""
        fields = {}
        with open(f"/proc/{self.pid}/status") as status:
            for line in status:
                name, _, value = line.partition(":")
                if name in ("VmRSS", "VmHWM"):
                    fields[name] = int(value.split()[0])
        return fields["VmRSS"], fields["VmHWM"]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def cpu_seconds(pid, children=False):
    """The CPU time of the process so far (all its threads), and with `children` that of its children
    it has waited for."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime, stime, cutime, cstime: fields 14 to 17, counted from the pid
    ticks = int(fields[11]) + int(fields[12])
    if children:
        ticks += int(fields[13]) + int(fields[14])
    return ticks / os.sysconf("SC_CLK_TCK")


def postgres_cpu_seconds(server):
    """The CPU time of the PostgreSQL server: the postmaster, its running processes, and those ended."""
    postmaster = int((server.data / "postmaster.pid").read_text().split("\n", 1)[0])
    total = cpu_seconds(postmaster, children=True)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            if parent == postmaster:
                total += cpu_seconds(int(entry))
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            continue  # ended meanwhile: its time is the postmaster's children's now
    return total


# --- SOAP over a kept-alive connection ------------------------------------------------------------

class Answer:
    def __init__(self, status, body):
        self.status = status
        self.body = body

    def element(self, name):
        found = re.search(rf"<{name}\b[^>]*>(.*?)</{name}>", self.body, re.S)
        if found:
            return html.unescape(found.group(1))
        return "" if re.search(rf"<{name}\b[^>]*/>", self.body) else None

    def fault(self):
        return self.element("faultstring")


class SoapClient:
    """One kept-alive connection to a site, as a proxy's upstream connection or a publishing tool
    keeps it. http.client opens a new one when the site closed the last."""

    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=15)

    def call(self, operation, call, repeatable=False):
        body = ENVELOPE.format(call=call).encode("utf-8")
        headers = {"Content-Type": "text/xml; charset=utf-8", "User-Agent": "Kestrava SOAP 1.3",
                   "SOAPAction": SOAP_ACTION.format(operation=operation), "Connection": "keep-alive"}
        for attempt in (1, 2):
            try:
                self.connection.request("POST", ENDPOINT, body, headers)
                response = self.connection.getresponse()
                return Answer(response.status, response.read().decode("utf-8", "replace"))
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # The site closed a connection it had kept; a poll is asked again on a new one.
                self.connection.close()
                if not repeatable or attempt == 2:
                    raise
        raise AssertionError("unreachable")

    def poll(self, count):
        """The number of today's alerts and the lines after `count`."""
        answer = self.call("getmsg2", POLL.format(count=count), repeatable=True)
        total = answer.element("retcount")
        if answer.status != 200 or total is None:
            raise Failure(f"getmsg2 {count} answered {answer.status}: {answer.fault() or answer.body[:200]}")
        return int(total), answer.element("return")

    def publish(self, serial):
        """Publishes a trade of its own (its quantity is `serial`). Returns the alert line, or None when
        the site was busy checking passwords."""
        values = (PUBLISHER, PASSWORD, time.strftime("%Y-%m-%d %H:%M:%S"), "600000", "示例股份", "买入",
                  str(serial), "1000", "10.50", "10500.00", "上海A股")
        call = "".join(f'<{name} xsi:type="xsd:string">{escape(value)}</{name}>'
                       for name, value in zip(PUBLISH_FIELDS, values))
        answer = self.call("consolemsg", f'<NS1:consolemsg xmlns:NS1="urn:veskServiceIntf-ZedovArodiva">{call}'
                                         "</NS1:consolemsg>")
        if answer.status == 200:
            return answer.element("return")
        if answer.fault() == BUSY:
            return None
        raise Failure(f"consolemsg answered {answer.status}: {answer.fault() or answer.body[:200]}")

    def close(self):
        self.connection.close()


class Serials:
    """Distinct quantities for the trades published from several threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.next = 1

    def take(self):
        with self.lock:
            self.next += 1
            return self.next - 1


# --- the measures ---------------------------------------------------------------------------------

def run_wrk(site, count, args):
    """wrk's getmsg2 polls with `count` for --duration seconds: polls/s, p99 ms, polls answered,
    answers other than 200 and socket errors (text)."""
    result = subprocess.run(
        ["wrk", f"-t{args.wrk_threads}", f"-c{args.connections}", f"-d{args.duration}s", "--latency",
         "-s", POLL_SCRIPT, f"http://127.0.0.1:{site.port}", "--", str(count)],
        capture_output=True, text=True, timeout=args.duration + 60)
    out = result.stdout
    rate = re.search(r"^Requests/sec:\s+([\d.]+)", out, re.M)
    polls = re.search(r"^\s*(\d+) requests in", out, re.M)
    p99 = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s)\b", out, re.M)
    if result.returncode != 0 or not rate or not polls or not p99:
        raise Failure(f"wrk on {site.name} failed: {out}{result.stderr}")
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[p99.group(2)]
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    socket_errors = re.search(r"Socket errors: (.*)", out)
    return (float(rate.group(1)), float(p99.group(1)) * scale, int(polls.group(1)),
            int(non2xx.group(1)) if non2xx else 0, socket_errors.group(1) if socket_errors else "")


class PollFigures:
    def __init__(self):
        self.rates, self.p99s, self.site_cpu, self.postgres_cpu = [], [], [], []
        self.refused = 0
        self.socket_errors = []


def measure_polls(site, count, figures, server, args):
    site_before, postgres_before = cpu_seconds(site.pid), postgres_cpu_seconds(server)
    rate, p99, polls, refused, socket_errors = run_wrk(site, count, args)
    site_cpu, postgres_cpu = cpu_seconds(site.pid) - site_before, postgres_cpu_seconds(server) - postgres_before
    site.check_running()
    figures.rates.append(rate)
    figures.p99s.append(p99)
    figures.site_cpu.append(site_cpu * 1e6 / polls)  # microseconds per poll
    figures.postgres_cpu.append(postgres_cpu * 1e6 / polls)
    figures.refused += refused
    if socket_errors:
        figures.socket_errors.append(socket_errors)


def publish_for(site, seconds, clients, serials):
    """Publishes on `site` from `clients` kept-alive connections at once for `seconds`: publishes per
    second, and how many the site turned away as busy."""
    published, busy, problems = [0] * clients, [0] * clients, []
    deadline = time.monotonic() + seconds

    def client(index):
        soap = SoapClient(site.port)
        try:
            while time.monotonic() < deadline:
                if soap.publish(serials.take()) is None:
                    busy[index] += 1
                else:
                    published[index] += 1
        except Exception as error:  # the thread's failure is the run's
            problems.append(error)
        finally:
            soap.close()

    began = time.monotonic()
    threads = [threading.Thread(target=client, args=(index,)) for index in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - began
    if problems:
        raise Failure(f"publishing on {site.name}: {problems[0]}")
    site.check_running()
    site.alerts += sum(published)
    return sum(published) / elapsed, sum(busy)


def publish_to_visible(a, b, count, serials):
    """`count` publishes on A, each followed by polls of B until it shows the alert: A's answer times
    and the times from A's answer to B's first answer holding the alert, in milliseconds."""
    publisher, follower = SoapClient(a.port), SoapClient(b.port)
    answers, visible = [], []
    try:
        total, _ = follower.poll(a.alerts)
        if total != a.alerts:
            raise Failure(f"B holds {total} alerts, A published {a.alerts}")
        for _ in range(count):
            before = a.alerts
            sent = time.monotonic()
            line = publisher.publish(serials.take())
            answered = time.monotonic()
            if line is None:
                raise Failure("A was busy checking passwords with one publisher")
            a.alerts += 1
            while True:
                total, lines = follower.poll(before)
                seen = time.monotonic()
                if total > before:
                    break
                if seen - answered > VISIBLE_WITHIN:
                    raise Failure(f"B did not show alert {before + 1} within {VISIBLE_WITHIN} s of A's answer")
            if total != before + 1 or lines != line:
                raise Failure(f"B showed {total} alerts ({lines!r}) after {before}, A published {line!r}")
            answers.append((answered - sent) * 1000)
            visible.append((seen - answered) * 1000)
    finally:
        publisher.close()
        follower.close()
    return answers, visible


def seed(site, serials):
    soap = SoapClient(site.port)
    try:
        while site.alerts < SEED_ALERTS:
            if soap.publish(serials.take()) is None:
                raise Failure(f"{site.name} was busy checking passwords with one publisher")
            site.alerts += 1
    finally:
        soap.close()


def wait_until_holds(site, count):
    soap = SoapClient(site.port)
    try:
        deadline = time.monotonic() + VISIBLE_WITHIN
        while soap.poll(count - 1)[0] < count:
            if time.monotonic() > deadline:
                raise Failure(f"{site.name} does not show {count} alerts")
            time.sleep(0.01)
    finally:
        soap.close()


# --- the report -----------------------------------------------------------------------------------

def percentile(values, fraction):
    """The nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def ratio(new, old):
    return new / old if old else float("nan")


def report(args, polls, publishes, answers, visible, memory):
    median = statistics.median
    print(f"kestrava-site: {args.site}")
    print(f"polls: wrk -t{args.wrk_threads} -c{args.connections} -d{args.duration}s on kept-alive connections, "
          f"getmsg2 only; publishes: {args.publish_seconds:g} s each, {args.clients} clients at once; "
          f"{args.rounds} round(s) alternating the two, medians")
    row = "{:<44} {:>12} {:>12} {:>9}"
    print(row.format("", "SQLite", "PostgreSQL", "PG/SQLite"))
    notes = []
    for kind, label in (("current", "nothing new"), ("earlier", "count above today's")):
        old, new = polls["sqlite", kind], polls["postgres", kind]
        print(row.format(f"polls/s, {label}", f"{median(old.rates):.0f}", f"{median(new.rates):.0f}",
                         f"{ratio(median(new.rates), median(old.rates)):.2f}"))
        print(row.format("  p99 ms per poll", f"{median(old.p99s):.2f}", f"{median(new.p99s):.2f}", ""))
        print(row.format("  site CPU µs per poll", f"{median(old.site_cpu):.1f}", f"{median(new.site_cpu):.1f}",
                         f"{ratio(median(new.site_cpu), median(old.site_cpu)):.2f}"))
        print(row.format("  PostgreSQL server CPU µs per poll", f"{median(old.postgres_cpu):.1f}",
                         f"{median(new.postgres_cpu):.1f}", ""))
        for name, figures in (("SQLite", old), ("PostgreSQL", new)):
            if figures.refused:
                notes.append(f"{name}, {label}: {figures.refused} polls answered other than 200")
            for errors in figures.socket_errors:
                notes.append(f"{name}, {label}: wrk socket errors {errors}")
    for mode, label in (("one", "publishes/s, one client"), ("several", f"publishes/s, {args.clients} clients")):
        old, new = publishes["sqlite", mode], publishes["postgres", mode]
        print(row.format(label, f"{median(old.rates):.1f}", f"{median(new.rates):.1f}",
                         f"{ratio(median(new.rates), median(old.rates)):.2f}"))
        for name, figures in (("SQLite", old), ("PostgreSQL", new)):
            if figures.busy:
                notes.append(f"{name}, {label}: {figures.busy} publishes turned away as busy")
    def spread(values):
        return f"{percentile(values, 0.5):.2f} / {percentile(values, 0.99):.2f} / {max(values):.2f}"

    print(f"publish on A, seen on B, PostgreSQL, {len(visible)} publishes, ms p50 / p99 / max:")
    print(f"  A's answer (the password check included)     {spread(answers)}")
    print(f"  from A's answer to B's poll that holds it    {spread(visible)}")
    print("resident memory after the runs, MB (VmRSS / VmHWM):")
    for name, (rss, hwm) in memory.items():
        print(f"  {name:<40} {rss / 1024:6.1f} / {hwm / 1024:6.1f}")
    for note in notes:
        print(f"note: {note}")
    poll_ratio = ratio(median(polls["postgres", "current"].rates), median(polls["sqlite", "current"].rates))
    publish_ratio = ratio(median(publishes["postgres", "one"].rates), median(publishes["sqlite", "one"].rates))
    p99 = percentile(visible, 0.99)
    verdict = lambda ok: "met" if ok else "MISSED"  # noqa: E731
    print(f"summary: polls PG/SQLite {poll_ratio:.2f} (goal >= 0.9, {verdict(poll_ratio >= 0.9)}); publish to "
          f"visible p99 {p99:.1f} ms (goal < 200 ms, {verdict(p99 < 200)}); publishes/s PG/SQLite "
          f"{publish_ratio:.2f} one client, "
          f"{ratio(median(publishes['postgres', 'several'].rates), median(publishes['sqlite', 'several'].rates)):.2f} "
          f"{args.clients} clients")


class PublishFigures:
    def __init__(self):
        self.rates = []
        self.busy = 0


def measure(args, work):
    with contextlib.ExitStack() as stack:
        server = PostgresServer(os.path.join(work, "postgres"))
        stack.callback(server.stop)
        server.start()
        server.create_database(DATABASE)
        uri = server.uri(DATABASE)
        sqlite = os.path.join(work, "site.db")
        for database in (sqlite, uri):
            add_publisher(args.site, database)

        def start(database, name):
            site = Site(args.site, database, work, name)
            stack.callback(site.stop)
            return site

        baseline = start(sqlite, "sqlite")
        a = start(uri, "postgres-a")
        b = start(uri, "postgres-b")
        sites = {"sqlite": baseline, "postgres": a}
        serials = Serials()

        # A few alerts on each, so that the polls' day has some; B takes A's from the notices.
        for site in (baseline, a):
            seed(site, serials)
        wait_until_holds(b, a.alerts)
        for site in (baseline, a, b):
            soap = SoapClient(site.port)
            total, lines = soap.poll(SEED_ALERTS)
            soap.close()
            if total != SEED_ALERTS or lines != "":
                raise Failure(f"{site.name} answers a poll with count {SEED_ALERTS}: {total}, {lines!r}")

        print(f"measuring: {args.rounds} round(s) of polls", flush=True)
        polls = {(backend, kind): PollFigures() for backend in sites for kind in ("current", "earlier")}
        for round_number in range(args.rounds):
            order = ["sqlite", "postgres"] if round_number % 2 == 0 else ["postgres", "sqlite"]
            for kind in ("current", "earlier"):
                for backend in order:
                    site = sites[backend]
                    count = site.alerts if kind == "current" else site.alerts + EARLIER_DAY
                    measure_polls(site, count, polls[backend, kind], server, args)

        print(f"measuring: {args.publishes} publishes on A seen on B", flush=True)
        answers, visible = publish_to_visible(a, b, args.publishes, serials)

        print(f"measuring: {args.rounds} round(s) of publishes", flush=True)
        publishes = {(backend, mode): PublishFigures() for backend in sites for mode in ("one", "several")}
        for round_number in range(args.rounds):
            order = ["sqlite", "postgres"] if round_number % 2 == 0 else ["postgres", "sqlite"]
            for mode, clients in (("one", 1), ("several", args.clients)):
                for backend in order:
                    rate, busy = publish_for(sites[backend], args.publish_seconds, clients, serials)
                    publishes[backend, mode].rates.append(rate)
                    publishes[backend, mode].busy += busy

        memory = {"SQLite (polled, published on)": baseline.memory_kb(),
                  "PostgreSQL A (polled, published on)": a.memory_kb(),
                  "PostgreSQL B (polled, follows A)": b.memory_kb()}
        for site in (baseline, a, b):
            site.check_running()
    report(args, polls, publishes, answers, visible, memory)


def arguments():
    parser = argparse.ArgumentParser(prog="bench/site_instances.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--site", default=RELEASE_SITE, help="the kestrava-site binary (default: the release build's)")
    parser.add_argument("--rounds", type=int, help="rounds of each measure, alternating the two databases (3)")
    parser.add_argument("--duration", type=int, help="seconds of each poll measure; a publish measure lasts half (10)")
    parser.add_argument("--publishes", type=int, help="publishes on A seen on B (200)")
    parser.add_argument("--clients", type=int, default=3, help="publishing clients at once (3)")
    parser.add_argument("--connections", type=int, default=32, help="wrk's connections (32)")
    parser.add_argument("--wrk-threads", type=int, default=2, help="wrk's threads (2)")
    parser.add_argument("--quick", action="store_true", help="a smoke run of about 30 s")
    args = parser.parse_args()
    quick = {"rounds": 1, "duration": 3, "publishes": 20}
    full = {"rounds": 3, "duration": 10, "publishes": 200}
    for name, value in (quick if args.quick else full).items():
        if getattr(args, name) is None:
            setattr(args, name, value)
    for name in ("rounds", "duration", "publishes", "clients", "connections", "wrk_threads"):
        if getattr(args, name) <= 0:
            parser.error(f"--{name.replace('_', '-')} is a positive whole number")
    args.publish_seconds = args.duration / 2
    args.site = os.path.realpath(args.site)
    if not os.access(args.site, os.X_OK):
        parser.error(f"no kestrava-site at {args.site} (build the release preset first, or give --site)")
    if shutil.which("wrk") is None:
        parser.error("wrk is missing: run scripts/install-deps")
    return args


def main():
    args = arguments()
    work = tempfile.mkdtemp(prefix="kestrava-instances-")
    # Under root the database server runs as the user postgres, which must reach its folder in here.
    os.chmod(work, 0o755)
    try:
        measure(args, work)
    except (Failure, PostgresError, OSError, subprocess.SubprocessError, http.client.HTTPException) as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
