#!/usr/bin/env python3
"""Two kestrava-site instances on one PostgreSQL database are one site for a follower, directly and
behind a real nginx:

    several_sites_test.py --site BUILD/site/kestrava-site --cli BUILD/tools/kestrava-cli
                          --source SOURCE_DIR --nginx nginx

The test runs a PostgreSQL server of its own in a temporary folder (it stops and starts it), two
instances A and B on that database with --trusted-proxy 127.0.0.1, and nginx in front of both with
the shipped example for several instances (site/system/nginx-kestrava-sites.conf), copied with only
its ports, certificate and upstream servers replaced. A follower polls getmsg2 as the client does
(its count, the SOAPAction header, over nginx's https port from 127.0.0.2, or straight to an
instance), every 100 ms, keeps the count it is told and records every alert line in order.
Publishes go straight to an instance with kestrava-cli publish, or through nginx as the client sends
them, each with a quantity of its own, so that every alert line is told apart. What the follower
got is compared with the database's alerts in the order of their numbers, and with the publishes
acknowledged.

Checks:
- publishes on either instance reach the follower, its polls alternating between the instances,
  then through nginx's round robin (both instances answer some): no gap, no repeat, in the order of
  their numbers;
- two publishes on two instances held in the database (a psql session locks the trades table), the
  second waiting for the first's commit, reach the follower polling both instances in the order of
  their numbers, in each of three rounds;
- a count just given by one instance and shown at once to the other, which may not have caught up
  yet (in half of the rounds frozen with SIGSTOP meanwhile), is never answered with a lower one;
- a publish whose SOAPAction names getmsg2 is refused by each instance, through nginx and straight,
  and not stored;
- a console session made on one instance opens the console of the other, one publish form confirmed
  on both at once publishes once, and a logout on one ends the session on both;
- an instance killed (SIGKILL) while the follower polls through nginx loses and repeats nothing, no
  poll fails (nginx sends them to the other instance; the figure is printed), and publishes through
  nginx reach the other instance;
- an instance killed right after it acknowledged a publish loses nothing: the other one serves it;
- an instance killed while its publish holds the day's next number (held in the database as above)
  leaves no gap: its publish is not stored, and the next publish, on the other instance, takes the
  number;
- PostgreSQL stopped (a crash) and started again while the follower polls both instances: polls at
  the current count do not fail, and one at 0 gets all of today's alerts, from memory; a publish is
  told at once that the database is unreachable and is not stored; once the database is back no
  publish is refused, and each instance publishes again, seen by both, within 10 s; each instance
  logs "database unreachable" (in one line) and "database reachable again" once.
The figures (failed polls during the kill, the fault time, the recovery times) and the run time are
printed. Every check runs; the failed ones are listed at the end and the exit code is 1.
"""
import argparse
import asyncio
import contextlib
import dataclasses
import http.client
import itertools
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from behind_nginx_test import DESCRIPTION, ENDPOINT, PUBLISH, soap_post  # noqa: E402
from nginx_run import (Failures, Front, exchange, free_port, local_site, main_config,  # noqa: E402
                       make_certificate, nginx_command, print_error_log, running, substitute, wait_listening)
from postgres_server import BIN as POSTGRES_BIN, PostgresServer  # noqa: E402

POLL = ('<NS1:getmsg2 xmlns:NS1="urn:veskServiceIntf-ZedovArodiva">'
        '<oldCount xsi:type="xsd:int">{count}</oldCount></NS1:getmsg2>')
PUBLISHER, PASSWORD = "alice", "the trader's own password"
FOLLOWER = "127.0.0.2"  # the follower's address towards nginx; the instances log it, not nginx's
DATABASE = "kestrava"

POLL_INTERVAL = 0.1
CAUGHT_UP = 5.0  # seconds within which a published alert must have reached the follower
RECOVERY = 10.0  # seconds within which each instance publishes again after the database is back
QUICK_FAULT = 10.0  # seconds within which a publish without the database must be told so

# --- the processes -------------------------------------------------------------------------------

class Instance:
    """One kestrava-site on the shared database, on a port of its own that it keeps across restarts;
    its log (standard error) is appended to one file for all its runs."""

    def __init__(self, name, program, uri, folder):
        self.name = name
        self.port = free_port()
        self.command = [program, "--listen", f"127.0.0.1:{self.port}", "--db", uri,
                        "--data", os.path.join(folder, f"data-{name}"), "--trusted-proxy", "127.0.0.1"]
        self.log_path = os.path.join(folder, f"site-{name}.log")
        self.process = None

    @property
    def wsdl(self):
        return f"http://127.0.0.1:{self.port}{DESCRIPTION}"

    def start(self):
        with open(self.log_path, "a") as log:
            self.process = subprocess.Popen(self.command, stdout=subprocess.DEVNULL, stderr=log)
        wait_listening(self.port, self.process, f"kestrava-site {self.name}")

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                print(f"kestrava-site {self.name} did not end on SIGTERM; killed", file=sys.stderr)
                self.kill()

    def log_size(self):
        return os.path.getsize(self.log_path)

    def log_since(self, offset):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            log.seek(offset)
            return log.read()


class LockHolder:
    """A psql session that holds `LOCK TABLE trades IN EXCLUSIVE MODE` until release(): a publish that
    took its number then waits to insert its trade, keeping the day's row locked."""

    def __init__(self, uri):
        self.session = subprocess.Popen(
            [str(POSTGRES_BIN / "psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", uri],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.session.stdin.write("BEGIN; LOCK TABLE trades IN EXCLUSIVE MODE; SELECT 'locked';\n")
        self.session.stdin.flush()
        if self.session.stdout.readline().strip() != "locked":
            raise SystemExit("psql did not take the lock on trades")

    def release(self):
        if self.session.poll() is None:
            self.session.stdin.write("ROLLBACK;\n")
            self.session.stdin.close()
            self.session.wait(timeout=10)


# --- the follower's side -------------------------------------------------------------------------

class Direct:
    """An instance's own port, over plain HTTP as nginx reaches it."""

    def __init__(self, instance):
        self.instance = instance
        self.name = instance.name

    async def exchange(self, request, timeout=10.0):
        return await exchange(self.instance.port, request, timeout)


class ThroughNginx:
    """nginx's https port, from the follower's address."""

    name = "nginx"

    def __init__(self, front):
        self.front = front

    async def exchange(self, request, timeout=10.0):
        return await self.front.exchange(FOLLOWER, request, timeout)


@dataclasses.dataclass
class Answer:
    """A getmsg2 answer: the new alert lines, the day and the count."""
    lines: list
    day: str
    count: int


def read_answer(reply):
    """The answer to a poll, or None for anything but a 200 getmsg2 response."""
    if reply.status != 200:
        return None
    try:
        values = {element.tag.rsplit("}", 1)[-1]: element.text or ""
                  for element in ElementTree.fromstring(reply.text).iter()}
        text = values["return"]
        return Answer(text.split("\n") if text else [], values["zrkey"], int(values["retcount"]))
    except (ElementTree.ParseError, KeyError, ValueError):
        return None


def brief(lines):
    """Alert lines by the quantity that tells them apart: "[101, 102]"."""
    return "[" + ", ".join(found[1] if (found := re.search(r" (\d+)股 ", line)) else repr(line)
                           for line in lines) + "]"


def described(reply, answer):
    """What a poll was told, in short."""
    if answer is None:
        return f"{reply.status} {reply.message()}"
    return f"count {answer.count} with {brief(answer.lines)}"


async def poll(route, count):
    reply = await route.exchange(soap_post("getmsg2", POLL.format(count=count)))
    return reply, read_answer(reply)


class Follower:
    """Polls as the client does, in turn along `routes`, keeping the count it is told and every alert
    line it receives. What it must never be told (a lower count, a slice whose length is not the
    difference of the counts) and the polls that fail are kept to be checked."""

    def __init__(self, count, routes):
        self.count = count
        self.routes = itertools.cycle(routes)
        self.lines = []
        self.polls = 0
        self.failed = []  # (route, what it was told)
        self.wrong = []  # answers that contradict the follower's count
        self.served = {}  # route name -> polls answered
        self.seen_at = {count: 0}  # count -> how many lines the follower had when it reached it

    async def poll_once(self):
        route = next(self.routes)
        before = self.count
        reply, answer = await poll(route, before)
        self.polls += 1
        if answer is None:
            self.failed.append((route.name, f"{reply.status} {reply.message()}"))
            return
        self.served[route.name] = self.served.get(route.name, 0) + 1
        if answer.count < before or len(answer.lines) != answer.count - before:
            self.wrong.append(f"{route.name} told count {before}: count {answer.count} with "
                              f"{len(answer.lines)} lines")
            if answer.count < before:
                return
        self.lines += answer.lines
        self.count = answer.count
        self.seen_at.setdefault(self.count, len(self.lines))

    async def run(self):
        while True:
            await self.poll_once()
            await asyncio.sleep(POLL_INTERVAL)

    async def reach(self, count, timeout=CAUGHT_UP):
        deadline = time.monotonic() + timeout
        while self.count < count and time.monotonic() < deadline:
            await asyncio.sleep(0.02)
        return self.count >= count


@contextlib.asynccontextmanager
async def following(follower):
    task = asyncio.create_task(follower.run())
    try:
        yield follower
    finally:
        task.cancel()
        with contextlib.suppress(asyncio.CancelledError):
            await task


# --- the trader's side ---------------------------------------------------------------------------

@dataclasses.dataclass
class Published:
    ok: bool
    line: str  # the alert line on success, else the fault's message
    seconds: float


class Publisher:
    """Publishes with kestrava-cli straight to an instance, or as the client's request through nginx;
    each trade with a quantity of its own."""

    def __init__(self, cli):
        self.cli = cli
        self.quantities = itertools.count(101)
        self.call = substitute(PUBLISH, r">1000</shuliang>", ">{quantity}</shuliang>", 1)

    async def publish_through(self, route):
        quantity = next(self.quantities)
        reply = await route.exchange(soap_post("consolemsg", self.call.format(
            user=PUBLISHER, password=PASSWORD, quantity=quantity)))
        found = re.search(r"<return[^>]*>(.*?)</return>", reply.text, re.S)
        if reply.status != 200 or not found:
            return Published(False, f"{reply.status} {reply.message()}", reply.received - reply.sent)
        return Published(True, found[1], reply.received - reply.sent)

    async def publish(self, instance):
        quantity = next(self.quantities)
        started = time.monotonic()
        process = await asyncio.create_subprocess_exec(
            self.cli, "publish", "--wsdl", instance.wsdl, "--user", PUBLISHER, "买入", "600000", "示例股份",
            str(quantity), str(quantity), "10.50", f"{quantity * 10.5:.2f}", "上海A股",
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = await process.communicate((PASSWORD + "\n").encode())
        seconds = time.monotonic() - started
        try:
            result = json.loads(out.decode().strip().splitlines()[-1])
        except (IndexError, ValueError):
            return Published(False, f"kestrava-cli said {out!r} {err!r}", seconds)
        return Published(result.get("ok") is True, result.get("return") or result.get("message", ""), seconds)


# --- the run -------------------------------------------------------------------------------------

@dataclasses.dataclass
class Run:
    database: PostgresServer
    uri: str
    a: Instance
    b: Instance
    nginx: ThroughNginx
    publisher: Publisher
    failures: Failures

    def direct(self):
        return [Direct(self.a), Direct(self.b)]

    async def count(self):
        """Today's count as instance A tells it."""
        _, answer = await poll(Direct(self.a), 0)
        if answer is None:
            raise SystemExit("instance A does not answer a poll")
        return answer.count

    def stored_alerts(self, after):
        """Today's alerts numbered above `after`, as (number, line), in the order of their numbers."""
        rows = self.database.sql(
            "SELECT number, line FROM alerts WHERE day = (SELECT max(day) FROM alert_days) AND number > "
            f"{int(after)} ORDER BY number", dbname=DATABASE)
        return [(int(number), line) for number, _, line in (row.partition("|") for row in rows.split("\n"))] \
            if rows else []

    def stored_lines(self, after):
        return [line for _, line in self.stored_alerts(after)]

    def check_follower(self, what, follower, start, acknowledged, reached):
        """Since it was at count `start`, the follower got exactly the acknowledged alerts, in the order
        of their numbers."""
        check = self.failures.check
        check(reached, f"{what}: the follower reached count {follower.count}, not {start + len(acknowledged)}, "
                       f"within {CAUGHT_UP:g} s")
        check(not follower.wrong, f"{what}: answers that contradict the follower's count: {follower.wrong[:3]}")
        numbered = self.stored_alerts(start)
        stored = [line for _, line in numbered]
        check([number for number, _ in numbered] == list(range(start + 1, start + 1 + len(numbered))),
              f"{what}: the database's numbers after {start} have a gap: {[number for number, _ in numbered]}")
        got = follower.lines[follower.seen_at[start]:] if start in follower.seen_at else follower.lines
        check(got == stored,
              f"{what}: the follower got {brief(got)}, the database holds {brief(stored)} in number order")
        check(sorted(acknowledged) == sorted(stored),
              f"{what}: acknowledged {brief(acknowledged)}, stored {brief(stored)}")


async def publish_in_turn(run, what, follower, instances, rounds):
    """Publishes on each of `instances` in turn, one at a time; checks that the follower gets them all."""
    start = follower.count
    acknowledged = []
    for number in range(rounds):
        instance = instances[number % len(instances)]
        published = await run.publisher.publish(instance)
        if run.failures.check(published.ok, f"{what}: a publish on {instance.name}: {published.line}"):
            acknowledged.append(published.line)
    reached = await follower.reach(start + len(acknowledged))
    run.check_follower(what, follower, start, acknowledged, reached)
    return acknowledged


async def alternating_polls(run):
    """The follower's polls alternate between A and B; publishes alternate too."""
    what = "polls alternating between the instances"
    async with following(Follower(await run.count(), run.direct())) as follower:
        await publish_in_turn(run, what, follower, [run.a, run.a, run.b, run.a, run.b, run.b], 6)
        run.failures.check(not follower.failed, f"{what}: failed polls {follower.failed[:3]}")


async def round_robin(run):
    """The follower polls through nginx, which sends the polls to both instances."""
    what = "polls through nginx"
    before = {instance: instance.log_size() for instance in (run.a, run.b)}
    async with following(Follower(await run.count(), [run.nginx])) as follower:
        await publish_in_turn(run, what, follower, [run.b, run.a], 6)
        run.failures.check(not follower.failed, f"{what}: failed polls {follower.failed[:3]}")
    for instance, offset in before.items():
        served = sum(line.startswith(f"{FOLLOWER} - ") and f"POST {ENDPOINT}" in line
                     for line in instance.log_since(offset).splitlines())
        run.failures.check(served > 0, f"{what}: instance {instance.name} answered none of the "
                                       f"{follower.polls} polls")


async def wait_for_locks(run, waiting, query_start=None):
    """Until `waiting` of the instances' sessions wait for a lock (those whose statement starts with
    `query_start`, if given); False after 3 s."""
    condition = "wait_event_type = 'Lock'"
    if query_start:
        condition += f" AND query LIKE '{query_start}%'"
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        found = await asyncio.to_thread(
            run.database.sql, "SELECT count(*) FROM pg_stat_activity WHERE application_name = "
                              f"'kestrava-site' AND {condition}")
        if int(found) >= waiting:
            return True
        await asyncio.sleep(0.02)
    return False


async def commits_in_number_order(run):
    """Two publishes on two instances, the first held after it took its number and the second
    waiting behind it: the follower, polling both instances, gets them in the order of their
    numbers. Each round holds them the same way, so that the order is not left to timing."""
    check = run.failures.check
    async with following(Follower(await run.count(), run.direct())) as follower:
        for first, second in ((run.a, run.b), (run.b, run.a), (run.a, run.b)):
            what = f"a publish on {second.name} waiting behind one on {first.name}"
            start = follower.count
            holder = await asyncio.to_thread(LockHolder, run.uri)
            try:
                earlier = asyncio.create_task(run.publisher.publish(first))
                held = await wait_for_locks(run, 1, "INSERT INTO trades")
                later = asyncio.create_task(run.publisher.publish(second))
                queued = await wait_for_locks(run, 2)
            finally:
                await asyncio.to_thread(holder.release)
            check(held, f"{what}: the publish on {first.name} never waited to insert its trade")
            check(queued, f"{what}: the publish on {second.name} never waited for a lock")
            results = [await earlier, await later]
            for instance, published in zip((first, second), results):
                check(published.ok, f"{what}: the publish on {instance.name}: {published.line}")
            acknowledged = [published.line for published in results if published.ok]
            reached = await follower.reach(start + len(acknowledged))
            run.check_follower(what, follower, start, acknowledged, reached)
            check(follower.lines[-2:] == acknowledged,
                  f"{what}: the follower got {brief(follower.lines[-2:])}, not first {first.name}'s, then "
                  f"{second.name}'s: {brief(acknowledged)}")
        check(not follower.failed, f"held publishes: failed polls {follower.failed[:3]}")


async def lagging_instance(run):
    """A count just given by one instance, shown at once to the other, which may not have the alert
    yet: never answered with a lower count. In half of the rounds the other instance is frozen
    (SIGSTOP) while the publish is made, and the poll waits in its socket beside the change notice
    until it resumes."""
    check = run.failures.check
    count = await run.count()
    for number in range(8):
        ahead, behind = (run.a, run.b) if number % 2 == 0 else (run.b, run.a)
        frozen = number % 4 >= 2
        if frozen:
            behind.process.send_signal(signal.SIGSTOP)
        try:
            published = await run.publisher.publish(ahead)
            _, told = await poll(Direct(ahead), count)
            asked = asyncio.create_task(poll(Direct(behind), told.count if told else count))
            if frozen:
                await asyncio.sleep(0.05)
        finally:
            if frozen:
                behind.process.send_signal(signal.SIGCONT)
        reply, answer = await asked
        what = f"instance {behind.name}{' (frozen)' if frozen else ''} asked right after a publish on {ahead.name}"
        if not check(published.ok and told is not None and told.count == count + 1,
                     f"{what}: the publish or the poll on {ahead.name} failed: {published.line}"):
            count = await run.count()
            continue
        count = told.count
        check(answer is not None and answer.count == count and answer.lines == [],
              f"{what} with count {count}: {described(reply, answer)}")


async def kill_while_polling(run):
    """A is killed while the follower polls through nginx and publishes go on, on B and through nginx
    (which sends them to B); then A is started again."""
    what = "instance A killed while the follower polls through nginx"
    async with following(Follower(await run.count(), [run.nginx])) as follower:
        start = follower.count
        acknowledged = await publish_in_turn(run, what, follower, [run.a, run.b], 4)
        polls_before, failed_before = follower.polls, len(follower.failed)
        run.a.kill()
        killed_at = time.monotonic()
        for number in range(4):
            if number % 2:
                published, where = await run.publisher.publish_through(run.nginx), "through nginx"
            else:
                published, where = await run.publisher.publish(run.b), "on B"
            if run.failures.check(published.ok, f"{what}: a publish {where}: {published.line}"):
                acknowledged.append(published.line)
        reached = await follower.reach(start + len(acknowledged))
        await asyncio.sleep(max(0.0, killed_at + 1.5 - time.monotonic()))  # polls go on a while
        run.check_follower(what, follower, start, acknowledged, reached)
        failed = len(follower.failed) - failed_before
        print(f"kill while polling: {failed} of {follower.polls - polls_before} polls after the kill failed",
              flush=True)
        run.failures.check(not follower.failed, f"{what}: {len(follower.failed)} polls failed ({failed} after "
                                                f"the kill): {follower.failed[:3]}")
    run.a.start()


async def kill_after_acknowledging(run):
    """A acknowledges a publish and is killed at once: B serves the alert."""
    what = "instance A killed right after it acknowledged a publish"
    count = await run.count()
    published = await run.publisher.publish(run.a)
    run.a.kill()
    try:
        if not run.failures.check(published.ok, f"{what}: the publish on A: {published.line}"):
            return
        deadline = time.monotonic() + CAUGHT_UP
        while True:
            reply, answer = await poll(Direct(run.b), count)
            if (answer and answer.count > count) or time.monotonic() > deadline:
                break
            await asyncio.sleep(0.05)
        run.failures.check(answer is not None and answer.lines == [published.line] and answer.count == count + 1,
                           f"{what}: B, polled with count {count}, serves {described(reply, answer)} instead of "
                           f"{brief([published.line])} within {CAUGHT_UP:g} s")
    finally:
        run.a.start()


async def kill_holding_a_number(run):
    """A is killed while its publish holds the day's next number, with a publish on B waiting behind
    it: A's publish is not stored and B's takes the number, so that the follower sees no gap."""
    check = run.failures.check
    what = "instance A killed while its publish held the next number"
    async with following(Follower(await run.count(), [Direct(run.b)])) as follower:
        start = follower.count
        holder = await asyncio.to_thread(LockHolder, run.uri)
        try:
            doomed = asyncio.create_task(run.publisher.publish(run.a))
            held = await wait_for_locks(run, 1, "INSERT INTO trades")
            run.a.kill()
            later = asyncio.create_task(run.publisher.publish(run.b))
            queued = await wait_for_locks(run, 2)
        finally:
            await asyncio.to_thread(holder.release)
        check(held and queued, f"{what}: the publishes never waited for the lock (A: {held}, B: {queued})")
        lost, published = await doomed, await later
        check(not lost.ok, f"{what}: the killed instance acknowledged its publish: {lost.line}")
        check(published.ok, f"{what}: the publish on B: {published.line}")
        acknowledged = [published.line] if published.ok else []
        reached = await follower.reach(start + len(acknowledged))
        run.check_follower(what, follower, start, acknowledged, reached)
    run.a.start()


async def database_outage(run):
    """PostgreSQL crashes and comes back while the follower polls both instances. Publishes made at
    once on both instances first leave each instance's pool with several connections, idle when the
    database goes: they must not fail the publishes made after it is back."""
    check = run.failures.check
    what = "PostgreSQL stopped"
    count = await run.count()
    async with following(Follower(count, run.direct())) as follower:
        before = await asyncio.gather(*(run.publisher.publish(instance) for instance in (run.a, run.b) * 2))
        acknowledged = [published.line for published in before if published.ok]
        check(len(acknowledged) == len(before), f"publishes at once before the outage: "
                                                f"{[published.line for published in before if not published.ok]}")
        count += len(acknowledged)
        check(await follower.reach(count), f"publishes at once before the outage: the follower is at "
                                           f"{follower.count}, not {count}")
        today = run.stored_lines(0)
        offsets = {instance: instance.log_size() for instance in (run.a, run.b)}

        await asyncio.to_thread(run.database.stop, "immediate")
        for route in run.direct():
            reply, answer = await poll(route, 0)
            check(answer is not None and answer.lines == today and answer.count == count,
                  f"{what}: {route.name} polled with count 0 answers {described(reply, answer)}, not the {count} "
                  f"alerts of today")
        refused = [await run.publisher.publish(instance) for instance in (run.a, run.b)]
        for instance, published in zip((run.a, run.b), refused):
            print(f"outage: a publish on {instance.name} was told in {published.seconds:.2f} s: {published.line}",
                  flush=True)
            check(not published.ok and "database" in published.line and published.seconds < QUICK_FAULT,
                  f"{what}: a publish on {instance.name} is told in {published.seconds:.1f} s: "
                  f"{published.ok} {published.line}")
        outage_polls = follower.polls + 8  # four on each instance
        deadline = time.monotonic() + 5
        while follower.polls < outage_polls and time.monotonic() < deadline:
            await asyncio.sleep(0.05)
        check(not follower.failed and follower.polls >= outage_polls,
              f"{what}: polls at the current count failed: {follower.failed[:3]}")

        await asyncio.to_thread(run.database.start)
        back = time.monotonic()
        recovered = await asyncio.gather(*(publish_until_stored(run, instance, back) for instance in (run.a, run.b)))
        for instance, (line, seconds, refusals) in zip((run.a, run.b), recovered):
            print(f"outage: {instance.name} published again {seconds:.2f} s after the database was back, "
                  f"{len(refusals)} publishes refused before", flush=True)
            check(line is not None and seconds < RECOVERY,
                  f"PostgreSQL back: {instance.name} published again only after {seconds:.1f} s")
            check(not refusals, f"PostgreSQL back: {instance.name} refused {len(refusals)} publishes after the "
                                f"database took connections again: {refusals[:1]}")
        for line, _, _ in recovered:
            if line:
                acknowledged.append(line)
                seen = await served_by_both(run, count, line)
                print(f"outage: {brief([line])} served by both {seen - back:.2f} s after the database was back",
                      flush=True)
                check(seen - back < RECOVERY, f"PostgreSQL back: {brief([line])} served by both only after "
                                              f"{seen - back:.1f} s")
        reached = await follower.reach(count + len(acknowledged) - len(before))
        run.check_follower("PostgreSQL stopped and started", follower, count - len(before), acknowledged, reached)
        check(not follower.failed, f"PostgreSQL back: failed polls {follower.failed[:3]}")
    for instance, offset in offsets.items():
        log = instance.log_since(offset).splitlines()
        lost = [line for line in log if "database unreachable" in line]
        found = [line for line in log if "database reachable again" in line]
        check(len(lost) == 1 and len(found) == 1,
              f"{what}: instance {instance.name} logged {len(lost)} 'database unreachable' and {len(found)} "
              f"'database reachable again' (once each expected): {(lost + found)[:4]}")
        # The log escapes control characters: a reason that shows one is libpq's message with the
        # hints it adds for people at a terminal, not the one line that says what failed.
        check(not any("\\x0A" in line for line in lost),
              f"{what}: instance {instance.name} logged the loss over several lines: {lost[:1]}")


async def publish_until_stored(run, instance, back):
    """Publishes on `instance` until one is acknowledged: its line, the seconds since `back`, and what
    the publishes before it were told."""
    refusals = []
    while time.monotonic() - back < RECOVERY + 5:
        published = await run.publisher.publish(instance)
        if published.ok:
            return published.line, time.monotonic() - back, refusals
        refusals.append(f"{time.monotonic() - back:.2f} s: {published.line}")
        await asyncio.sleep(0.2)
    return None, time.monotonic() - back, refusals


async def served_by_both(run, count, line):
    """The moment both instances serve `line` to a follower at `count`."""
    deadline = time.monotonic() + RECOVERY + 5
    while time.monotonic() < deadline:
        answers = [(await poll(route, count))[1] for route in run.direct()]
        if all(answer and line in answer.lines for answer in answers):
            break
        await asyncio.sleep(0.05)
    return time.monotonic()


async def publish_dressed_as_poll(run):
    """A publish whose SOAPAction names getmsg2, which nginx would send again to another instance: each
    instance refuses it, and nothing is stored."""
    count = await run.count()
    request = soap_post("getmsg2", PUBLISH.format(user=PUBLISHER, password=PASSWORD))
    for route in [run.nginx, *run.direct()]:
        reply = await route.exchange(request)
        run.failures.check(reply.status == 500 and "SOAPAction" in reply.message(),
                           f"a publish with the SOAPAction of getmsg2 through {route.name}: {reply.status} "
                           f"{reply.message()}")
    stored = run.stored_lines(count)
    run.failures.check(not stored, f"a publish with the SOAPAction of getmsg2 was stored: {brief(stored)}")


class ConsoleBrowser:
    """A browser on the console of one instance or another: it keeps its cookies whichever instance it
    asks, and the tokens of the last page it was shown."""

    def __init__(self):
        self.cookies = {}
        self.csrf = self.form_token = ""

    def request(self, instance, path, fields=None):
        headers = {"Cookie": "; ".join(f"{name}={value}" for name, value in self.cookies.items())}
        data = None
        if fields is not None:
            headers["Origin"] = f"http://127.0.0.1:{instance.port}"
            data = urllib.parse.urlencode({"csrf": self.csrf, **fields}).encode()
        connection = http.client.HTTPConnection("127.0.0.1", instance.port, timeout=10)
        try:
            connection.request("POST" if data is not None else "GET", path, body=data, headers=headers)
            reply = connection.getresponse()
            body = reply.read().decode("utf-8", "replace")
        finally:
            connection.close()
        for line in reply.headers.get_all("Set-Cookie") or []:
            name, _, rest = line.partition("=")
            value = rest.split(";", 1)[0]
            if value:
                self.cookies[name] = value
            else:
                self.cookies.pop(name, None)
        for field in ("csrf", "form_token"):
            found = re.search(rf'name="{field}" value="([^"]+)"', body)
            if found:
                setattr(self, "csrf" if field == "csrf" else "form_token", found.group(1))
        return reply.status, body


async def console_across_instances(run):
    """A console session made on one instance holds on the other, and a publish form confirmed on both
    (a double click that a balancer spread) publishes once."""
    browser = ConsoleBrowser()
    browser.request(run.a, "/console/")
    status, _ = browser.request(run.a, "/console/login", {"user": PUBLISHER, "password": PASSWORD})
    run.failures.check(status == 303, f"console login on A: {status}")
    status, page = browser.request(run.b, "/console/")
    run.failures.check(status == 200 and "发布成交" in page, f"A's console session on B: {status}")
    count = await run.count()
    trade = {"time": "2026-12-14 10:00:00", "code": "600000", "name": "两处确认", "operation": "买入",
             "quantity": "4242", "held": "4242", "price": "10.00", "amount": "42420.00", "market": "上海A股",
             "form_token": browser.form_token, "decision": "confirm"}
    statuses = await asyncio.gather(*(asyncio.to_thread(browser.request, instance, "/console/publish", trade)
                                      for instance in (run.a, run.b)))
    codes = sorted(status for status, _ in statuses)
    run.failures.check(codes == [303, 409], f"one form confirmed on A and on B at once: {codes}")
    stored = run.stored_lines(count)
    run.failures.check(len(stored) == 1 and "4242股" in stored[0],
                       f"one form confirmed on both instances stored {brief(stored)}")
    session = dict(browser.cookies)
    status, _ = browser.request(run.b, "/console/logout", {})
    browser.cookies = session  # as a copy of the cookie kept elsewhere would
    status, _ = browser.request(run.a, "/console/record")
    run.failures.check(status == 401, f"a session ended on B still opens A's console: {status}")


async def scenarios(run):
    for scenario in (alternating_polls, round_robin, commits_in_number_order, lagging_instance,
                     publish_dressed_as_poll, console_across_instances, kill_while_polling, kill_after_acknowledging, kill_holding_a_number,
                     database_outage):
        began = time.monotonic()
        await scenario(run)
        print(f"{scenario.__name__}: {time.monotonic() - began:.1f} s", flush=True)


def nginx_site(example, https_port, http_port, instances, cert, key):
    """The example site with its two upstream servers replaced by `instances`."""
    site = local_site(example, http_port, https_port, cert, key)
    return substitute(site, r"^(\s*server)\s+127\.0\.0\.1:8086;\n(\s*server)\s+127\.0\.0\.1:8087;",
                      rf"\1 127.0.0.1:{instances[0].port};\n\2 127.0.0.1:{instances[1].port};", 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--site", required=True, help="the kestrava-site executable")
    parser.add_argument("--cli", required=True, help="the kestrava-cli executable")
    parser.add_argument("--source", required=True, help="the source tree, for the nginx example")
    parser.add_argument("--nginx", default="nginx")
    args = parser.parse_args()
    began = time.monotonic()
    failures = Failures()
    with tempfile.TemporaryDirectory() as folder, contextlib.ExitStack() as stack:
        os.chmod(folder, 0o755)  # the database server may run as the user postgres
        database = PostgresServer(os.path.join(folder, "postgres"))
        database.start()
        stack.callback(database.stop, "immediate")
        database.create_database(DATABASE)
        uri = database.uri(DATABASE)
        subprocess.run([args.site, "--add-publisher", PUBLISHER, "--db", uri], input=PASSWORD + "\n",
                       text=True, check=True, capture_output=True)
        instances = [Instance(name, args.site, uri, folder) for name in ("A", "B")]
        for instance in instances:
            stack.callback(instance.stop)
            instance.start()

        http_port, https_port = free_port(), free_port()
        cert, key = make_certificate(folder)
        with open(os.path.join(args.source, "site", "system", "nginx-kestrava-sites.conf")) as file:
            site = nginx_site(file.read(), https_port, http_port, instances, cert, key)
        nginx_folder = os.path.join(folder, "nginx")
        nginx = stack.enter_context(running(nginx_command(args.nginx, nginx_folder, main_config(nginx_folder, site)),
                                            "nginx"))
        wait_listening(https_port, nginx, "nginx")
        run = Run(database, uri, *instances, ThroughNginx(Front(https_port, cert)), Publisher(args.cli), failures)
        try:
            asyncio.run(scenarios(run))
        finally:
            if failures.found or sys.exc_info()[0]:
                for instance in instances:
                    print(f"the log of {instance.name} ends:\n{instance.log_since(0)[-3000:]}", file=sys.stderr)
                print_error_log(nginx_folder)

    print(f"run time: {time.monotonic() - began:.1f} s")
    return failures.verdict("two kestrava-site instances on one database: every check passed")


if __name__ == "__main__":
    sys.exit(main())
