#!/usr/bin/env python3
"""End to end: a second start of the real client under Xvfb, against a loopback site, while the
first copy's window is put away: hidden in the tray (a tray host is there) or minimised (none is
there, so it stays minimised, never hidden). The second copy shows its message box, the first
copy's window is on screen again, and confirming the box ends the second copy with code 0 while the
first runs on. Screenshots of each case are kept in --shots.

    second_start_test.py --client PATH --wire-names PATH --wsdl PATH --shots DIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The throwaway X desktop is shared with the demo and lives beside it in scripts/.
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from desktop import MAIN_WINDOW, Desktop, wait_for  # noqa: E402
import e2e_run  # noqa: E402

MESSAGE_CAPTION = "系统信息"

# (name, whether a tray host runs, how the put-away window is seen through X)
CASES = [
    ("tray", True, "hidden"),
    ("no-tray", False, "minimised"),
]


def run_case(args, name, tray, away):
    shots = os.path.join(args.shots, name)
    with Desktop(shots, tray=tray) as desk:
        try:
            e2e_run.start_loopback_site(desk, args.wire_names, args.wsdl)
            first = desk.start(args.client)
            desk.dismiss(wait_for("the notice dialog", lambda: desk.find_window("用户必读"), timeout=20))
            window = wait_for("the main window", lambda: desk.find_window(MAIN_WINDOW))
            if tray:
                wait_for("the tray icon", desk.tray_icons)

            desk.x("xdotool", "windowminimize", window)
            wait_for("the window to be put away", lambda: desk.map_state(window) != "IsViewable")
            expected = "Iconic" if away == "minimised" else "Withdrawn"
            wait_for(f"the window to be {away}", lambda: desk.wm_state(window) == expected)
            time.sleep(0.5)
            desk.shot("1-away.png")

            second = desk.start(args.client)
            box = wait_for("the second copy's message", lambda: desk.find_window(MESSAGE_CAPTION), timeout=20)
            wait_for("the window to come back", lambda: desk.map_state(window) == "IsViewable")
            assert desk.wm_state(window) == "Normal", f"window state {desk.wm_state(window)}"
            time.sleep(0.5)
            desk.shot("2-second-start.png")

            desk.activate(box)
            desk.key("Return")
            code = second.wait(timeout=10)
            assert code == 0, f"the second copy ended with code {code}"
            assert first.poll() is None, "the first copy ended"
            assert desk.map_state(window) == "IsViewable"
            desk.shot("3-after-message.png")

            desk.close_window(window)
            question = wait_for("the exit question", lambda: desk.find_window(MESSAGE_CAPTION))
            desk.activate(question)
            desk.key("Return")  # Yes is the default button
            code = first.wait(timeout=10)
            assert code == 0, f"the first copy ended with code {code}"
            return None
        except (AssertionError, subprocess.SubprocessError) as error:
            try:
                desk.shot("failure.png")
            except Exception:
                pass
            return error


def main():
    args = e2e_run.arguments("e2e second start")
    if args is None:
        return 1
    failed = False
    for name, tray, away in CASES:
        error = run_case(args, name, tray, away)
        if error is not None:
            failed = True
            print(f"e2e second start ({name}): FAILED: {error}", file=sys.stderr)
        else:
            print(f"e2e second start ({name}): passed")
    print(f"screenshots in {args.shots}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
