#!/usr/bin/env python3
"""End to end: the real client against the real kestrava-site, under Xvfb with a window manager and
a tray host, read through the accessibility interface (AT-SPI). Run it inside its own D-Bus session:

    dbus-run-session -- /usr/bin/python3 site_test.py --build BUILD_DIR --wire-names PATH --shots DIR

Checks: the notice dialog shows the site's notice and "您使用的是最新版本！"; the status bar reads
"已连接"; a trade published with kestrava-cli appears in the alert list within 6 s, painted red for a
buy (checked in a screenshot crop, since AT-SPI does not expose colours); the history tab loads
after its menu command. The screenshots stay in --shots.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from accessibility import Atspi, application, names, nodes, window
import wire_names

# The throwaway X desktop is shared with the demo and lives beside it in scripts/.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from desktop import MAIN_WINDOW, Desktop, port_free, site_port_free, run, wait_for  # noqa: E402

NOTICE_TITLE = "用户必读 - 股市有风险 入市需谨慎"


def text_of(node):
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count()) if text else ""


def extents(node):
    box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    return box.x, box.y, box.width, box.height


def has_red_text(png, box):
    x, y, w, h = box
    pixels = run("convert", png, "-crop", f"{w}x{h}+{x}+{y}", "-depth", "8", "txt:-")
    for line in pixels.splitlines()[1:]:
        values = line.split("(")[1].split(")")[0].split(",")
        r, g, b = (float(v) for v in values[:3])
        if r > 180 and g < 80 and b < 80:
            return True
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--wire-names", required=True, help="the wire names the build wrote (wire-names.json)")
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    path = wire_names.load(args.wire_names).path
    if not site_port_free("e2e site"):
        return 1
    shutil.rmtree(args.shots, ignore_errors=True)
    site_dir = tempfile.mkdtemp()
    site_bin = os.path.join(args.build, "site", "kestrava-site")
    cli = os.path.join(args.build, "tools", "kestrava-cli")
    db = os.path.join(site_dir, "site.db")
    with Desktop(args.shots, keep_session_bus=True) as desk:
        try:
            subprocess.run([site_bin, "--add-publisher", "trader", "--db", db], input="secret\n", text=True,
                           check=True, capture_output=True)
            desk.start(site_bin, "--db", db, "--data", os.path.join(site_dir, "data"))
            wait_for("kestrava-site", lambda: not port_free(8086))
            notice = urllib.request.urlopen(f"http://127.0.0.1:8086{path.kNotice}").read().decode("gbk")
            desk.start("/usr/libexec/at-spi-bus-launcher", "--launch-immediately")
            time.sleep(1)
            client_env = dict(desk.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            client = desk.start(os.path.join(args.build, "app", "kestrava"), env=client_env)

            app = wait_for("the client on the accessibility bus", lambda: application("Kestrava"), timeout=20)
            dialog = wait_for("the notice dialog", lambda: window(app, NOTICE_TITLE), timeout=20)
            wait_for("the version message", lambda: "您使用的是最新版本！" in names(dialog, "label"), timeout=10)
            memo = [n for n in nodes(dialog) if n.get_role_name() == "text"]
            shown = text_of(memo[0]) if memo else ""
            assert shown.replace("\r\n", "\n").strip() == notice.replace("\r\n", "\n").strip(), \
                f"notice text differs: {shown!r} vs {notice!r}"
            desk.shot("1-notice.png")
            desk.dismiss(desk.find_window("用户必读"))

            main_window = wait_for("the main window", lambda: window(app, MAIN_WINDOW + "目前软件处于免费测试阶段"))
            wait_for("已连接", lambda: "已连接" in names(main_window, "label"), timeout=10)

            published = time.monotonic()
            result = subprocess.run([cli, "publish", "--user", "trader", "买入", "600519", "贵州茅台", "100", "100",
                                     "1680.00", "168000.00", "上海A股"], input="secret\n", text=True,
                                    capture_output=True)
            assert result.returncode == 0, result.stdout + result.stderr
            tables = [n for n in nodes(main_window) if n.get_role_name() == "table"]
            alerts = tables[0]

            def alert_cell():
                return next((n for n in nodes(alerts)
                             if n.get_role_name() == "table cell" and "600519" in (n.get_name() or "")), None)

            cell = wait_for("the published alert", alert_cell, timeout=8, step=0.2)
            delay = time.monotonic() - published
            assert delay <= 6.0, f"the alert took {delay:.1f} s"
            time.sleep(0.5)
            shot = desk.shot("2-alert.png")
            assert has_red_text(shot, extents(cell)), "the buy alert is not painted red"

            x, y, w, h = extents(main_window)
            tab = next(n for n in nodes(main_window) if n.get_role_name() == "page tab"
                       and n.get_name().startswith("历史战绩查询"))
            tx, ty, tw, th = extents(tab)
            desk.click(tx + tw // 2, ty + th // 2)
            time.sleep(0.5)
            history = [n for n in nodes(main_window) if n.get_role_name() == "table"][1]
            hx, hy, hw, hh = extents(history)
            desk.click(hx + hw // 2, hy + hh // 2, button=3)
            time.sleep(0.5)
            desk.key("Down", "Return")  # "刷新最近30个交易日的记录"
            wait_for("the history rows", lambda: "600519" in names(history, "table cell"), timeout=10)
            desk.shot("3-history.png")

            desk.close_window(desk.find_window(MAIN_WINDOW))
            question = wait_for("the exit question", lambda: desk.find_window("系统信息"))
            desk.activate(question)
            desk.key("Return")
            assert client.wait(timeout=10) == 0
            print(f"e2e site: passed (alert shown {delay:.1f} s after publishing); screenshots in {args.shots}")
            return 0
        except Exception as error:
            try:
                desk.shot("failure.png")
            except Exception:
                pass
            print(f"e2e site: FAILED: {error!r}", file=sys.stderr)
            return 1
        finally:
            shutil.rmtree(site_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
