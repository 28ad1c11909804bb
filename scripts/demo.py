#!/usr/bin/env python3
"""Runs kestrava-site --demo and the client against it; see scripts/demo."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from desktop import MAIN_WINDOW, Desktop, port_free, site_port_free, wait_for


def start_site(build, folder, env=None):
    site = subprocess.Popen([os.path.join(build, "site", "kestrava-site"), "--demo", "--listen", "127.0.0.1:8086",
                             "--db", os.path.join(folder, "site.db"), "--data", os.path.join(folder, "data")],
                            env=env)
    wait_for("kestrava-site to listen", lambda: not port_free(8086) or site.poll() is not None)
    if site.poll() is not None:
        raise SystemExit("kestrava-site did not start")
    return site


def on_screen(build, folder):
    site = start_site(build, folder)
    try:
        return subprocess.call([os.path.join(build, "app", "kestrava")])
    finally:
        site.terminate()
        site.wait()


def headless(build, folder, shots):
    shutil.rmtree(shots, ignore_errors=True)
    with Desktop(shots) as desk:
        site = start_site(build, folder, env=desk.env)
        desk.processes.append(site)
        client = desk.start(os.path.join(build, "app", "kestrava"))

        notice = wait_for("the notice dialog", lambda: desk.find_window("用户必读"), timeout=30)
        time.sleep(2.5)  # the dialog fetches the notice and the version one second after it shows
        print("demo:", desk.shot("1-notice.png"))
        desk.dismiss(notice)

        window = wait_for("the main window", lambda: desk.find_window(MAIN_WINDOW))
        time.sleep(16)  # a few polls: alerts arrive every five seconds
        print("demo:", desk.shot("2-alerts.png"))

        x, y, _, _ = desk.geometry(window)
        desk.click(x + 230, y + 12)  # the second tab, "历史战绩查询(...)"
        time.sleep(0.5)
        desk.click(x + 300, y + 120, button=3)  # the history list's menu
        time.sleep(0.5)
        desk.key("Down", "Return")  # "刷新最近30个交易日的记录"
        time.sleep(3)
        print("demo:", desk.shot("3-history.png"))

        desk.close_window(window)
        question = wait_for("the exit question", lambda: desk.find_window("系统信息"))
        desk.activate(question)
        desk.key("Return")
        client.wait(timeout=10)
    print(f"demo: done; screenshots in {shots}/")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    if not site_port_free("demo"):
        return 1
    folder = tempfile.mkdtemp(prefix="kestrava-demo-")
    try:
        if os.environ.get("DISPLAY"):
            return on_screen(args.build, folder)
        return headless(args.build, folder, os.path.abspath(args.shots))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
