#!/usr/bin/env python3
"""End to end: the real client under Xvfb with a window manager and a tray host, against a
loopback site. The tray icon is there; minimising hides the window (no longer mapped); a double
click on the icon restores it; the exit question answered Yes ends the program with code 0.
Screenshots of each state are kept in --shots (and are worth looking at).

    tray_test.py --client PATH --wire-names PATH --wsdl PATH --shots DIR
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The throwaway X desktop is shared with the demo and lives beside it in scripts/.
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from desktop import MAIN_WINDOW, Desktop, wait_for  # noqa: E402
import e2e_run  # noqa: E402


def main():
    args = e2e_run.arguments("e2e tray")
    if args is None:
        return 1
    with Desktop(args.shots) as desk:
        try:
            e2e_run.start_loopback_site(desk, args.wire_names, args.wsdl)
            client = desk.start(args.client)

            notice = wait_for("the notice dialog", lambda: desk.find_window("用户必读"), timeout=20)
            time.sleep(2)  # its fetch runs one second after it is shown
            desk.shot("0-notice.png")
            desk.dismiss(notice)
            window = wait_for("the main window", lambda: desk.find_window(MAIN_WINDOW))
            time.sleep(7)  # the first polls bring alerts, the monitor connects
            desk.shot("1-shown.png")
            wait_for("the tray icon", desk.tray_icons)
            assert desk.map_state(window) == "IsViewable"

            desk.x("xdotool", "windowminimize", window)
            wait_for("the window to be hidden", lambda: desk.map_state(window) != "IsViewable")
            time.sleep(1)
            desk.shot("2-hidden.png")
            assert desk.find_window(MAIN_WINDOW) is None, "the hidden window is still listed as visible"

            x, y = wait_for("the tray icon", desk.tray_icons)[0]
            desk.click(x, y, repeat=2)
            wait_for("the window to come back", lambda: desk.map_state(window) == "IsViewable")
            time.sleep(1)
            desk.shot("3-restored.png")

            desk.close_window(window)
            question = wait_for("the exit question", lambda: desk.find_window("系统信息"))
            desk.shot("4-question.png")
            desk.activate(question)
            desk.key("Return")  # Yes is the default button
            code = client.wait(timeout=10)
            assert code == 0, f"exit code {code}"
            print(f"e2e tray: passed; screenshots in {args.shots}")
            return 0
        except Exception as error:
            return e2e_run.failed(desk, "e2e tray", error)


if __name__ == "__main__":
    sys.exit(main())
