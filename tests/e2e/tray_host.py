"""Drives tests/support/dbus_tray_host.py for end-to-end runs: a private D-Bus session bus, the
watcher and notification server on it, and the events they print."""
import json
import os
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = os.path.join(HERE, "..", "support", "dbus_tray_host.py")
# The host's D-Bus and GLib bindings are Debian packages: it runs on Debian's interpreter, whichever
# one runs its driver.
DEBIAN_PYTHON = "/usr/bin/python3"


def start_private_bus(desk):
    """Starts a session bus of its own for `desk` and puts its address into the desktop's
    environment, so that what the desktop starts afterwards talks to it."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=desk.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    desk.processes.append(daemon)
    address = daemon.stdout.readline().strip()
    if not address:
        raise AssertionError("the D-Bus daemon did not start")
    desk.env["DBUS_SESSION_BUS_ADDRESS"] = address
    return address


class TrayHost:
    """The host process; every JSON line it prints is kept in `events`, in order."""

    def __init__(self, desk):
        self.events = []
        self._changed = threading.Condition()
        self.process = subprocess.Popen([DEBIAN_PYTHON, HOST], env=desk.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        desk.processes.append(self.process)
        threading.Thread(target=self._read, daemon=True).start()
        self.wait("the tray host", lambda e: e["event"] == "ready")

    def _read(self):
        for line in self.process.stdout:
            with self._changed:
                self.events.append(json.loads(line))
                self._changed.notify_all()

    def wait(self, what, predicate, timeout=15.0, after=0):
        """The first event from index `after` on for which `predicate` holds, with its index."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for index in range(after, len(self.events)):
                    if predicate(self.events[index]):
                        return index, self.events[index]
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    raise AssertionError(f"timed out waiting for {what}")
                self._changed.wait(left)

    def notifications(self, after=0):
        return [e for e in self.events[after:] if e["event"] == "notify"]

    def command(self, line, timeout=10.0):
        """Runs one command and returns the event it printed before "done" (or "done" itself)."""
        start = len(self.events)
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        index, event = self.wait(f"the tray host to run {line!r}",
                                 lambda e: e["event"] in ("done", "error") and e.get("command") == line,
                                 timeout=timeout, after=start)
        if event["event"] == "error":
            raise AssertionError(f"{line}: {event['message']}")
        answers = [e for e in self.events[start:index] if e["event"] not in ("notify", "closed", "expired", "registered")]
        return answers[-1] if answers else event
