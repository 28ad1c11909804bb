#!/usr/bin/env python3
"""End to end: the real client under Xvfb with a window manager and a tray host, against a
loopback site. The tray icon is there; minimising hides the window (no longer mapped); a double
click on the icon restores it; the exit question answered Yes ends the program with code 0.
Screenshots of each state are kept in --shots (and are worth looking at).

    test_tray_e2e.py --client PATH --wsdl PATH --shots DIR
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True).stdout


def wait_for(what, predicate, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"timed out waiting for {what}")


def free_display():
    for number in range(120, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            return f":{number}"
    raise RuntimeError("no free X display")


def port_free(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) != 0


def map_state(window):
    match = re.search(r"Map State: (\w+)", run("xwininfo", "-id", window, check=False))
    return match.group(1) if match else "Gone"


def find_window(name):
    out = run("xdotool", "search", "--onlyvisible", "--name", name, check=False).split()
    return out[0] if out else None


def close_window(window):
    """Asks the window to close as its title bar's close button does (through the window manager)."""
    run("xdotool", "windowactivate", "--sync", window, check=False)
    run("xdotool", "key", "alt+F4")


def tray_icons(tray_windows):
    """Absolute centres of the client's icons embedded in the tray host's windows."""
    icons = []
    for tray in tray_windows:
        for line in run("xwininfo", "-tree", "-id", tray, check=False).splitlines():
            m = re.match(r'\s+0x[0-9a-f]+ "Kestrava": .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
            if m:
                w, h, x, y = (int(m.group(i)) for i in range(1, 5))
                icons.append((x + w // 2, y + h // 2))
    return icons


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--wsdl", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    if not port_free(8086):
        print("port 8086 is taken; the client's built-in site needs it", file=sys.stderr)
        return 1
    shutil.rmtree(args.shots, ignore_errors=True)
    os.makedirs(args.shots)
    runtime = tempfile.mkdtemp()
    os.chmod(runtime, 0o700)
    display = free_display()
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.environ["DISPLAY"] = display
    processes = []

    def start(*command, **kwargs):
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        processes.append(process)
        return process

    def shot(name):
        run("import", "-window", "root", os.path.join(args.shots, name))

    try:
        start("Xvfb", display, "-screen", "0", "1280x800x24", "-nolisten", "tcp")
        wait_for("the X server", lambda: subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode == 0)
        start("openbox")
        start("trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
              "--SetDockType", "true", "--expand", "true")
        tray = wait_for("the tray host", lambda: run("xdotool", "search", "--class", "trayer", check=False).split())
        start(sys.executable, os.path.join(HERE, "loopback_site.py"), "--port", "8086", "--wsdl", args.wsdl)
        wait_for("the loopback site", lambda: not port_free(8086))

        client = start(args.client)
        # The start-up notice dialog, when there is one, is closed first.
        deadline = time.monotonic() + 20
        window = None
        while time.monotonic() < deadline and window is None:
            notice = find_window("用户必读")
            if notice:
                time.sleep(2)  # its fetch runs one second after it is shown
                shot("0-notice.png")
                close_window(notice)
            window = find_window("Kestrava 1.6")
            time.sleep(0.2)
        assert window, "the main window did not appear"
        time.sleep(7)  # the first polls bring alerts, the monitor connects
        shot("1-shown.png")

        icons = wait_for("the tray icon", lambda: tray_icons(tray))
        assert map_state(window) == "IsViewable"

        run("xdotool", "windowminimize", window)
        wait_for("the window to be hidden", lambda: map_state(window) != "IsViewable")
        time.sleep(1)
        shot("2-hidden.png")
        assert find_window("Kestrava 1.6") is None, "the hidden window is still listed as visible"

        x, y = wait_for("the tray icon", lambda: tray_icons(tray))[0]
        run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", "2", "--delay", "100", "1")
        wait_for("the window to come back", lambda: map_state(window) == "IsViewable")
        time.sleep(1)
        shot("3-restored.png")

        close_window(window)
        question = wait_for("the exit question", lambda: find_window("系统信息"))
        shot("4-question.png")
        run("xdotool", "windowactivate", "--sync", question, check=False)
        run("xdotool", "key", "Return")  # Yes is the default button
        code = client.wait(timeout=10)
        assert code == 0, f"exit code {code}"
        print(f"e2e tray: passed; screenshots in {args.shots}")
        return 0
    except Exception as error:  # keep the screenshots of a failed run, and take one more
        try:
            shot("failure.png")
        except Exception:
            pass
        print(f"e2e tray: FAILED: {error}", file=sys.stderr)
        return 1
    finally:
        for process in reversed(processes):
            process.kill()
            process.wait()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
