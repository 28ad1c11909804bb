#!/usr/bin/env python3
"""CPU and memory of the real client while it polls a loopback site, in one of four states: the site
answers every poll with nothing new (idle) or with one new alert (busy), and the window is shown or
hidden in the tray. Runs the client on a throwaway desktop of its own (scripts/desktop.py: Xvfb, a
window manager, a tray host) inside a private network namespace (the client's site address is built
in, so each run needs its own loopback), and reports for the measured DURATION seconds:
  - the polls the site answered (the poll operation's requests counted in the site's request log),
  - the client's CPU time per poll, the process's (all its threads, also those that have ended, from
    a cpuacct control group of its own; /proc's clock ticks where no such group can be made) and its
    UI thread's alone (/proc/PID/task/PID/schedstat),
  - the peak resident memory (VmHWM).
Several runs may go at once: each has its own namespace, display, runtime folder and files.

  bench/measure_polling.py [--client PATH] [--state idle|busy] [--window shown|hidden]
                           [--tray xembed|sni] [--duration SECONDS] [--result FILE]
                           [--wire-names PATH]
  bench/measure_polling.py --compare BEFORE AFTER [--tray xembed|sni] [--duration SECONDS]
                           [--wire-names PATH]

--compare measures all four states of both clients at once and prints a table. --result writes the
figures of one run as one tab-separated line (what --compare collects). --wire-names is the file of
the names on the wire that the build writes for the loopback site (tests/wire-names.json in the
build folder). Defaults: the release build's client and names, busy, shown, xembed (trayer), 300 s.
Needs root for the network namespace.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from desktop import MAIN_WINDOW, Desktop, enter_private_network, wait_for  # noqa: E402
from e2e_run import polls_logged, start_loopback_site  # noqa: E402
from tray_host import TrayHost, start_private_bus  # noqa: E402
import wire_names  # noqa: E402

PROGRAM = "measure_polling"
RELEASE = os.path.join(ROOT, "build", "release")
WSDL = os.path.join(ROOT, "tests", "data", "zedovarodiva.wsdl")
STATES = ("idle", "busy")
WINDOWS = ("shown", "hidden")
CPU_GROUPS = "/sys/fs/cgroup/cpuacct"


class XEmbedTray:
    """trayer, started with the desktop: the client's icon is embedded into its window, and balloons
    are the client's own window (the desktop has no session bus, so Qt takes the XEmbed path)."""
    on_desktop = True

    def __init__(self, desk):
        self.desk = desk

    def wait_for_icon(self):
        wait_for("the client's icon in the tray", self.desk.tray_icons)


class StatusNotifierTray:
    """A StatusNotifierItem host and a notification server on a session bus of the run's own: Qt
    shows the icon over D-Bus, and the client sends balloons as desktop notifications."""
    on_desktop = False

    def __init__(self, desk):
        start_private_bus(desk)
        self.host = TrayHost(desk)

    def wait_for_icon(self):
        self.host.wait("the client's icon to register with the StatusNotifierItem host",
                       lambda event: event["event"] == "registered")


TRAYS = {"xembed": XEmbedTray, "sni": StatusNotifierTray}


class Failure(Exception):
    pass


def cpu_group(name):
    """A cpuacct group of the run's own, which counts the CPU time of every thread the client ever
    had; None where none can be made."""
    path = os.path.join(CPU_GROUPS, name)
    try:
        os.mkdir(path)
    except OSError:
        return None
    return path


def remove_cpu_group(path):
    # The group empties a moment after its last task has ended.
    for _ in range(25):
        try:
            os.rmdir(path)
            return
        except FileNotFoundError:
            return
        except OSError:
            time.sleep(0.2)


def process_ns(pid, group):
    """The CPU time of the whole process so far, in nanoseconds."""
    if group:
        with open(os.path.join(group, "cpuacct.usage")) as usage:
            return int(usage.read())
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    utime, stime = int(fields[11]), int(fields[12])  # fields 14 and 15, counted from the pid
    return (utime + stime) * 1_000_000_000 // os.sysconf("SC_CLK_TCK")


def ui_thread_ns(pid):
    """The CPU time of the UI thread (the process's first thread) so far, in nanoseconds."""
    with open(f"/proc/{pid}/task/{pid}/schedstat") as schedstat:
        return int(schedstat.read().split()[0])


def peak_resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise Failure("the client's status has no VmHWM")


def start_client(desk, client, group, log):
    """Starts the client on the desktop, inside `group` from its first instruction when there is one."""
    if group:
        return desk.start("sh", "-c", 'echo $$ >"$1/cgroup.procs" && exec "$2"', "sh", group, client, output=log)
    return desk.start(client, output=log)


def check_running(client, log):
    if client.poll() is not None:
        log.seek(0)
        raise Failure(f"the client has ended with code {client.returncode}: {log.read()[-300:]!r}")


def bring_up(desk, tray, args, client_log, group):
    """Starts the site and the client and brings the client into the state measured. Returns the
    client's process and the site's request log."""
    site_log = os.path.join(desk.runtime, "requests")
    start_loopback_site(desk, args.wire_names, WSDL, alerts=0 if args.state == "idle" else 1, log=site_log)
    client = start_client(desk, args.client, group, client_log)

    def window_of_running_client(name):
        check_running(client, client_log)
        return desk.find_window(name)

    notice = wait_for("the notice dialog", lambda: window_of_running_client("用户必读"), timeout=30)
    time.sleep(2)  # its fetches run one second after it is shown
    desk.dismiss(notice)
    window = wait_for("the main window", lambda: window_of_running_client(MAIN_WINDOW), timeout=20)
    tray.wait_for_icon()
    if args.window == "hidden":
        desk.x("xdotool", "windowminimize", window)
        wait_for("the main window to hide", lambda: desk.find_window(MAIN_WINDOW) is None, timeout=10)
    time.sleep(3)  # past the first poll and the connection probe
    return client, site_log


def measure(args):
    """One run: the figures of one state, printed, and written to --result when given."""
    poll = wire_names.load(args.wire_names).op.kGetmsg2
    enter_private_network(PROGRAM)
    work = tempfile.mkdtemp(prefix="kestrava-measure-")
    group = cpu_group(os.path.basename(work))
    try:
        tray_kind = TRAYS[args.tray]
        with Desktop(os.path.join(work, "shots"), tray=tray_kind.on_desktop) as desk, \
                open(os.path.join(work, "client.log"), "w+") as client_log:
            client, site_log = bring_up(desk, tray_kind(desk), args, client_log, group)
            check_running(client, client_log)
            pid = client.pid
            process_start, ui_start = process_ns(pid, group), ui_thread_ns(pid)
            polls_start = polls_logged(site_log, poll)
            time.sleep(args.duration)
            process_end, ui_end = process_ns(pid, group), ui_thread_ns(pid)
            polls_end = polls_logged(site_log, poll)
            peak_kb = peak_resident_kb(pid)
    finally:
        if group:
            remove_cpu_group(group)
        shutil.rmtree(work, ignore_errors=True)

    polls = polls_end - polls_start
    if polls <= 0:
        raise Failure(f"the site answered no poll in {args.duration} s")
    per_poll = (process_end - process_start) / 1e6 / polls
    ui_per_poll = (ui_end - ui_start) / 1e6 / polls
    peak_mb = peak_kb / 1024
    coarse = "" if group else "; the process's time in clock ticks"
    print(f"client: {args.client}\n"
          f"state: {args.state}, window {args.window}, tray {args.tray}\n"
          f"polls: {polls} answered in {args.duration} s\n"
          f"cpu: {per_poll:.3f} ms per poll ({ui_per_poll:.3f} ms on the UI thread){coarse}\n"
          f"peak resident: {peak_mb:.1f} MB")
    if args.result:
        with open(args.result, "w") as result:
            print(args.state, args.window, args.tray, polls, f"{per_poll:.3f}", f"{ui_per_poll:.3f}",
                  f"{peak_mb:.1f}", sep="\t", file=result)
    return 0


def compare(args):
    """All four states of both clients at once, each a run of this script, then one table."""
    before, after = args.compare
    for client in (before, after):
        if not os.access(client, os.X_OK):
            raise Failure(f"no client at {client}")
    out = tempfile.mkdtemp(prefix="kestrava-compare-")
    try:
        runs = {}
        for label, client in (("before", before), ("after", after)):
            for state in STATES:
                for window in WINDOWS:
                    name = os.path.join(out, f"{label}-{state}-{window}")
                    with open(name + ".log", "w") as log:
                        runs[label, state, window] = subprocess.Popen(
                            [sys.executable, os.path.abspath(__file__), "--client", client, "--state", state,
                             "--window", window, "--tray", args.tray, "--duration", str(args.duration),
                             "--wire-names", args.wire_names, "--result", name], stdout=log, stderr=subprocess.STDOUT)
                    time.sleep(3)  # the start-ups overlap less; the measured periods still overlap
        failed = [key for key, run in runs.items() if run.wait() != 0]

        def figures(label, state, window):
            """polls, "ms/poll (UI ms/poll)" and peak MB of one run, or dashes where it failed."""
            try:
                with open(os.path.join(out, f"{label}-{state}-{window}")) as result:
                    _, _, _, polls, per, ui, peak = result.read().split("\t")
            except (FileNotFoundError, ValueError):
                return "-", "failed, see below", "-"
            return polls, f"{float(per):6.2f} ({float(ui):5.2f})", peak.strip()

        row = "{:<6} {:<7} {:>6} | {:<18} {:>9} | {:<18} {:>9}"
        print(f"before: {before}\nafter:  {after}")
        print(f"each run {args.duration} s, all eight at once; CPU per poll of the whole process (UI thread)")
        print(row.format("state", "window", "polls", "before ms/poll", "peak MB", "after ms/poll", "peak MB"))
        for state in STATES:
            for window in WINDOWS:
                polls_b, cpu_b, peak_b = figures("before", state, window)
                polls_a, cpu_a, peak_a = figures("after", state, window)
                print(row.format(state, window, f"{polls_b}/{polls_a}", cpu_b, peak_b, cpu_a, peak_a))
        for label, state, window in failed:
            print(f"--- {label}-{state}-{window}.log")
            with open(os.path.join(out, f"{label}-{state}-{window}.log")) as log:
                print("".join(log.readlines()[-5:]), end="")
        return 1 if failed else 0
    finally:
        shutil.rmtree(out, ignore_errors=True)


def arguments():
    parser = argparse.ArgumentParser(prog="bench/measure_polling.py", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--client", default=os.path.join(RELEASE, "app", "kestrava"))
    parser.add_argument("--state", choices=STATES, default="busy")
    parser.add_argument("--window", choices=WINDOWS, default="shown")
    parser.add_argument("--tray", choices=sorted(TRAYS), default="xembed")
    parser.add_argument("--duration", type=int, default=300, help="seconds measured (default 300)")
    parser.add_argument("--wire-names", default=os.path.join(RELEASE, "tests", "wire-names.json"),
                        help="the names on the wire the build wrote for the loopback site")
    parser.add_argument("--result", help="write the figures as one tab-separated line to this file")
    parser.add_argument("--compare", nargs=2, metavar=("BEFORE", "AFTER"),
                        help="measure all four states of two clients at once and print a table")
    args = parser.parse_args()
    if args.duration <= 0:
        parser.error("--duration is a positive whole number of seconds")
    args.client = os.path.realpath(args.client)
    args.wire_names = os.path.realpath(args.wire_names)
    if not os.path.isfile(args.wire_names):
        parser.error(f"no wire names at {args.wire_names} (the build writes them: cmake --build --preset release "
                     "--target kestrava_wire_names_json; or give --wire-names)")
    if args.result:
        args.result = os.path.realpath(args.result)
    if args.compare:
        args.compare = [os.path.realpath(client) for client in args.compare]
    elif not os.access(args.client, os.X_OK):
        parser.error(f"no client at {args.client} (build the release preset first, or give --client)")
    return args


def main():
    args = arguments()
    try:
        return compare(args) if args.compare else measure(args)
    except (Failure, AssertionError, subprocess.SubprocessError) as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
