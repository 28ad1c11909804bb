#!/usr/bin/env python3
"""End to end: the real client under Xvfb with no XEmbed tray, but a StatusNotifierWatcher and a
notification server on a private D-Bus session bus (tests/support/dbus_tray_host.py), so that Qt
shows the icon as a StatusNotifierItem and the client shows balloons as desktop notifications.
Checks: the icon registers with the watcher, with its tip; its exported menu holds the tray menu in
order; the first hiding notifies "我在这里！" once; an alert while hidden notifies "系统信息" with the
time and ":收到信息,请双击查看.", replacing the greeting still shown (the host stacks notifications
that are not replaced, and no two of ours are ever on screen at once); activating the icon and the
menu's "恢复显示" bring the window back; the exit question answered Yes ends the program with code
0. Screenshots are kept in --shots.

    dbus_tray_test.py --client PATH --wire-names PATH --wsdl PATH --shots DIR
"""
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The throwaway X desktop is shared with the demo and lives beside it in scripts/.
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from desktop import MAIN_WINDOW, Desktop, wait_for  # noqa: E402
import e2e_run  # noqa: E402
from tray_host import TrayHost, start_private_bus  # noqa: E402

# The tray menu as a StatusNotifierItem host reads it: (type, label) top to bottom.
TRAY_MENU = [("standard", "恢复显示"), ("standard", "隐藏"), ("separator", ""), ("standard", "检查新版"),
             ("separator", ""), ("standard", "进入官方论坛"), ("separator", ""), ("standard", "退出程序")]
FIRST_HIDE = ("Kestrava", "我在这里！")
ALERT_SUMMARY = "系统信息"
ALERT_BODY = re.compile(r".+\d.*:收到信息,请双击查看\.")


def check_item(host):
    """The registered item's tip and menu."""
    values = host.command("properties")["values"]
    tip = values.get("ToolTip")
    assert tip and tip[2] == "Kestrava", f"tool tip {tip!r}"
    assert values.get("Status") == "Active", f"status {values.get('Status')!r}"
    items = host.command("menu")["items"]
    shown = [(i["type"], i["label"] if i["type"] != "separator" else "") for i in items]
    assert shown == TRAY_MENU, f"menu {shown!r}"


def hide_to_tray(desk, window, how):
    """Waits until the window manager has let go of the window hidden to the tray: a restore asked
    for while it is still minimising the window would be undone by it."""
    wait_for(f"the window to be hidden {how}", lambda: desk.map_state(window) != "IsViewable")
    wait_for(f"the window to be withdrawn {how}", lambda: desk.wm_state(window) == "Withdrawn")
    time.sleep(0.5)


def main():
    args = e2e_run.arguments("e2e D-Bus tray")
    if args is None:
        return 1
    with Desktop(args.shots, tray=False) as desk:
        try:
            start_private_bus(desk)
            host = TrayHost(desk)
            e2e_run.start_loopback_site(desk, args.wire_names, args.wsdl)
            client = desk.start(args.client)

            host.wait("the icon to register", lambda e: e["event"] == "registered", timeout=20)
            check_item(host)  # the icon and its menu work while the notice dialog is up
            desk.dismiss(wait_for("the notice dialog", lambda: desk.find_window("用户必读"), timeout=20))
            window = wait_for("the main window", lambda: desk.find_window(MAIN_WINDOW))
            time.sleep(1)
            desk.shot("1-shown.png")
            assert host.notifications() == [], "a notification while the window is shown"

            desk.x("xdotool", "windowminimize", window)
            hide_to_tray(desk, window, "by minimising")
            hidden_at = len(host.events)
            _, first = host.wait("the first-hide notification", lambda e: e["event"] == "notify")
            assert (first["summary"], first["body"]) == FIRST_HIDE, f"first notification {first!r}"
            _, alert = host.wait("an alert notification", lambda e: e["event"] == "notify" and
                                 e["summary"] == ALERT_SUMMARY, timeout=12, after=hidden_at)
            assert ALERT_BODY.fullmatch(alert["body"]), f"alert body {alert['body']!r}"
            assert alert["timeout"] == 10000, f"alert time-out {alert['timeout']}"
            # The alert comes within one poll (5 s) of the greeting, whose 10 s still run.
            assert (alert["replaces_id"], alert["shown"]) == (first["id"], [first["id"]]), \
                f"the alert did not replace the greeting {first['id']}: {alert!r}"
            desk.shot("2-hidden.png")

            host.command("activate")
            wait_for("the window to come back on activation", lambda: desk.map_state(window) == "IsViewable")
            time.sleep(0.5)
            desk.shot("3-activated.png")

            host.command("click 隐藏")
            hide_to_tray(desk, window, "by the menu")
            host.command("click 恢复显示")
            wait_for("the window to come back by the menu", lambda: desk.map_state(window) == "IsViewable")
            first_hides = [e for e in host.notifications() if (e["summary"], e["body"]) == FIRST_HIDE]
            assert len(first_hides) == 1, f"{len(first_hides)} first-hide notifications"
            stacked = [e for e in host.notifications() if len(e["shown"]) > 1]
            assert not stacked, f"notifications stacked on screen: {stacked!r}"

            desk.close_window(window)
            question = wait_for("the exit question", lambda: desk.find_window("系统信息"))
            desk.activate(question)
            desk.key("Return")  # Yes is the default button
            code = client.wait(timeout=10)
            assert code == 0, f"exit code {code}"
            print(f"e2e D-Bus tray: passed; screenshots in {args.shots}")
            return 0
        except (AssertionError, subprocess.SubprocessError) as error:
            return e2e_run.failed(desk, "e2e D-Bus tray", error)


if __name__ == "__main__":
    sys.exit(main())
