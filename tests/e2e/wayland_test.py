#!/usr/bin/env python3
"""End to end under Wayland: the real client on weston's headless back end, with a StatusNotifier
watcher and a notification server (tests/support/dbus_tray_host.py) and the accessibility bus on a
private D-Bus session bus, against a loopback site that logs its requests. A Wayland client cannot
be found or clicked from outside, so the run watches what the client itself exposes: its widgets
through accessibility, its tray icon and notifications over D-Bus, and the site's request log.

Checks: the notice dialog, then the main window; the polls reach the site and their alerts are
listed; "隐藏" in the tray menu hides the window ("我在这里！", then alert notifications while it is
hidden); activating the icon brings it back (no alert notifications while it is shown); a second
start shows its message and exits 0 while the first copy's window comes back; the exit question
answered Yes ends the program with code 0. Neither copy writes any Qt warning on stderr. Screenshots
taken by weston are kept in --shots.

    wayland_test.py --client PATH --wire-names PATH --wsdl PATH --shots DIR
"""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from desktop import MAIN_WINDOW, wait_for  # noqa: E402
import e2e_run  # noqa: E402
from tray_host import TrayHost, start_private_bus  # noqa: E402
from wayland_session import WaylandSession  # noqa: E402
import wire_names  # noqa: E402

NOTICE_TITLE = "用户必读 - 股市有风险 入市需谨慎"
MESSAGE_CAPTION = "系统信息"
FIRST_HIDE = ("Kestrava", "我在这里！")
POLL = 5.0  # seconds between alert polls
# What the sound library says when the machine has no sound card; anything else on stderr fails.
QUIET_NOISE = re.compile(r"ALSA lib ")


def alert_notifications(host, after):
    return [e for e in host.notifications(after) if e["summary"] == MESSAGE_CAPTION]


def stderr_problems(path):
    with open(path, encoding="utf-8", errors="replace") as lines:
        return [line.rstrip() for line in lines if line.strip() and not QUIET_NOISE.match(line)]


def main():
    args = e2e_run.arguments("e2e Wayland")
    if args is None:
        return 1
    poll = wire_names.load(args.wire_names).op.kGetmsg2
    with WaylandSession(args.shots) as session:
        try:
            start_private_bus(session)
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = session.env["DBUS_SESSION_BUS_ADDRESS"]
            import accessibility as a11y  # reads the bus address when first imported

            host = TrayHost(session)
            session.start_accessibility_bus()
            site_log = os.path.join(session.runtime, "site.log")
            e2e_run.start_loopback_site(session, args.wire_names, args.wsdl, log=site_log)
            client_env = dict(session.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            first_err = os.path.join(args.shots, "first-stderr.txt")
            with open(first_err, "w") as err:
                first = session.start(args.client, env=client_env, error=err)
            app = wait_for("the client on the accessibility bus",
                           lambda: a11y.application("Kestrava", first.pid), timeout=20)

            dialog = wait_for("the notice dialog", lambda: a11y.window(app, NOTICE_TITLE), timeout=20)
            host.wait("the tray icon", lambda e: e["event"] == "registered")
            time.sleep(2)  # its fetch runs one second after it is shown
            session.shot("0-notice.png")
            a11y.press(a11y.named(dialog, "push button", "确定"))

            main_window = wait_for("the main window", lambda: a11y.window(app, MAIN_WINDOW + ".*"))
            wait_for("two polls", lambda: e2e_run.polls_logged(site_log, poll) >= 2, timeout=POLL * 3)
            alerts = [n for n in a11y.nodes(main_window) if n.get_role_name() == "table"][0]
            wait_for("the alerts listed", lambda: any("示例股份" in (name or "")
                                                      for name in a11y.names(alerts, "table cell")))
            session.shot("1-shown.png")
            assert host.notifications() == [], "a notification while the window is shown"

            hidden_at = len(host.events)
            host.command("click 隐藏")
            wait_for("the window to be hidden", lambda: a11y.window(app, MAIN_WINDOW + ".*") is None)
            _, first_hide = host.wait("the first-hide notification", lambda e: e["event"] == "notify",
                                      after=hidden_at)
            assert (first_hide["summary"], first_hide["body"]) == FIRST_HIDE, f"first notification {first_hide!r}"
            host.wait("an alert notification while hidden",
                      lambda e: e["event"] == "notify" and e["summary"] == MESSAGE_CAPTION,
                      timeout=POLL * 2.5, after=hidden_at)
            session.shot("2-hidden.png")

            host.command("activate")
            wait_for("the window to come back on activation", lambda: a11y.window(app, MAIN_WINDOW + ".*"))
            shown_at = len(host.events)
            polls_then = e2e_run.polls_logged(site_log, poll)
            wait_for("two more polls", lambda: e2e_run.polls_logged(site_log, poll) >= polls_then + 2, timeout=POLL * 3)
            assert alert_notifications(host, shown_at) == [], "alert notifications while the window is shown"
            session.shot("3-activated.png")

            host.command("click 隐藏")
            wait_for("the window to be hidden again", lambda: a11y.window(app, MAIN_WINDOW + ".*") is None)
            second_err = os.path.join(args.shots, "second-stderr.txt")
            with open(second_err, "w") as err:
                second = session.start(args.client, env=client_env, error=err)
            second_app = wait_for("the second copy on the accessibility bus",
                                  lambda: a11y.application("Kestrava", second.pid), timeout=20)
            box = wait_for("the second copy's message", lambda: a11y.window(second_app, MESSAGE_CAPTION))
            wait_for("the first window to come back", lambda: a11y.window(app, MAIN_WINDOW + ".*"))
            time.sleep(0.5)
            session.shot("4-second-start.png")
            a11y.press(a11y.named(box, "push button", "OK"))
            code = second.wait(timeout=10)
            assert code == 0, f"the second copy ended with code {code}"
            assert first.poll() is None, "the first copy ended"

            host.command("click 退出程序")
            question = wait_for("the exit question", lambda: a11y.window(app, MESSAGE_CAPTION))
            session.shot("5-question.png")
            a11y.press(a11y.named(question, "push button", "Yes"))
            code = first.wait(timeout=10)
            assert code == 0, f"exit code {code}"
            for name, path in (("first", first_err), ("second", second_err)):
                problems = stderr_problems(path)
                assert not problems, f"the {name} copy wrote on stderr: {problems}"
            print(f"e2e Wayland: passed; screenshots in {args.shots}")
            return 0
        except (AssertionError, subprocess.SubprocessError) as error:
            return e2e_run.failed(session, "e2e Wayland", error)


if __name__ == "__main__":
    sys.exit(main())
