"""A throwaway X desktop for end-to-end runs and the demo: Xvfb, a window manager (openbox), a tray
host (trayer), and helpers to find, close and photograph windows with xdotool, xwininfo and
ImageMagick. Every process started through a Desktop is ended when it closes."""
import ctypes
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def run(*args, check=True, env=None):
    return subprocess.run(args, check=check, capture_output=True, text=True, env=env).stdout


def wait_for(what, predicate, timeout=15.0, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise AssertionError(f"timed out waiting for {what}")


def port_free(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) != 0


SITE_PORT = 8086  # where the client's built-in site listens
# The main window's caption, "Kestrava", the client version and a notice, for xdotool --name.
MAIN_WINDOW = "^Kestrava [0-9.]+ "


def site_port_free(program):
    """True when the built-in site's port is free; otherwise says so on standard error."""
    if port_free(SITE_PORT):
        return True
    print(f"{program}: port {SITE_PORT} is taken; the client's built-in site needs it", file=sys.stderr)
    return False


CLONE_NEWNET = 0x40000000  # <sched.h>


def enter_private_network(program):
    """Moves this process into a network namespace of its own whose loopback is up, so that a site
    it starts on the built-in address is the only one its client sees and several such processes can
    run at once. Every process started afterwards is in it too; X, the D-Bus buses and the files
    are shared as before. Call it before starting any thread (it moves the calling thread only).
    Needs root."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        raise SystemExit(f"{program}: no private network namespace (root only): {os.strerror(ctypes.get_errno())}")
    run("ip", "link", "set", "lo", "up")


class Session:
    """What every throwaway desktop has: a folder for its screenshots, a private runtime folder, and
    the processes started in it, which end when it closes."""

    def __init__(self, shots):
        self.shots = shots
        os.makedirs(shots, exist_ok=True)
        self.runtime = tempfile.mkdtemp()
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        self.processes = []

    def start(self, *command, env=None, output=subprocess.DEVNULL, error=None):
        process = subprocess.Popen(command, env=env or self.env, stdout=output,
                                   stderr=output if error is None else error)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()  # lets a display server remove its lock and socket
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        self.close()


class Desktop(Session):
    def __init__(self, shots, tray=True, keep_session_bus=False):
        super().__init__(shots)
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY") + (() if keep_session_bus else ("DBUS_SESSION_BUS_ADDRESS",)):
            self.env.pop(name, None)
        try:
            self._start_desktop(tray)
        except BaseException:
            self.close()  # the caller's `with` has not begun: what did start ends here
            raise

    def _start_desktop(self, tray):
        self.display = self._start_x_server()
        self.env["DISPLAY"] = self.display
        wait_for("the X server", lambda: subprocess.run(["xdpyinfo"], env=self.env, capture_output=True).returncode == 0)
        self._start_until("the window manager", ["openbox"],
                          lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
        if tray:
            self._start_until("the tray host", ["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                                "request", "--height", "32", "--SetDockType", "true", "--expand",
                                                "true"],
                              lambda: len(self.tray_windows()) >= 2)

    def _start_until(self, what, command, ready):
        """Starts `command` until `ready()` holds. The window manager and the tray host now and then
        exit at once while the fresh X server is still settling, so each gets a few tries."""
        for _ in range(4):
            process = self.start(*command)
            try:
                wait_for(what, lambda: process.poll() is not None or ready(), timeout=10)
            except AssertionError:
                pass
            if process.poll() is None and ready():
                return
            process.kill()
            time.sleep(0.5)
        raise AssertionError(f"{what} did not start")

    def _start_x_server(self):
        """Starts Xvfb and returns its display. Xvfb takes the first free number itself and writes it
        to a pipe, once it accepts connections: desktops that start at the same time, here or in other
        processes, never pick one number twice (the second X server would fail, and what the second
        desktop starts would show on the first one's screen)."""
        numbers, write_end = os.pipe()
        try:
            server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                       "-nolisten", "tcp"], env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, pass_fds=(write_end,))
            self.processes.append(server)
        finally:
            os.close(write_end)
        with os.fdopen(numbers) as reader:
            ready, _, _ = select.select([reader], [], [], 20)
            number = reader.readline().strip() if ready else ""
        if not number:
            raise AssertionError("Xvfb did not start")
        return f":{number}"

    def x(self, *command, check=False):
        return run(*command, check=check, env=self.env)

    def shot(self, name):
        path = os.path.join(self.shots, name)
        self.x("import", "-window", "root", path, check=True)
        return path

    def find_window(self, name):
        found = self.x("xdotool", "search", "--onlyvisible", "--name", name).split()
        return found[0] if found else None

    def map_state(self, window):
        match = re.search(r"Map State: (\w+)", self.x("xwininfo", "-id", window))
        return match.group(1) if match else "Gone"

    def wm_state(self, window):
        """"Normal", "Iconic" or "Withdrawn": the window's state as the window manager keeps it."""
        out = self.x("xprop", "-id", window, "WM_STATE")
        for state in ("Normal", "Iconic"):
            if f"window state: {state}" in out:
                return state
        return "Withdrawn"

    def activate(self, window):
        self.x("xdotool", "windowactivate", "--sync", window)

    def close_window(self, window):
        """Asks the window to close as its title bar's close button does (through the window manager)."""
        self.activate(window)
        self.x("xdotool", "key", "alt+F4")

    def dismiss(self, window, timeout=10.0):
        """Closes a window that goes away when closed (a dialog), asking again while it is still
        shown: a close sent while the window manager is still giving it the focus can be lost."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.map_state(window) != "IsViewable":
                return
            self.close_window(window)
            try:
                wait_for("the window to go", lambda: self.map_state(window) != "IsViewable", timeout=2.0)
                return
            except AssertionError:
                continue
        raise AssertionError("timed out closing a window")

    def key(self, *keys):
        self.x("xdotool", "key", *keys)

    def click(self, x, y, button=1, repeat=1):
        self.x("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat), "--delay", "100",
               str(button))

    def geometry(self, window):
        """(x, y, width, height) of a window's content on the screen."""
        info = self.x("xwininfo", "-id", window)
        values = [int(re.search(pattern, info).group(1)) for pattern in
                  (r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)",
                   r"Width:\s+(\d+)", r"Height:\s+(\d+)")]
        return tuple(values)

    def tray_windows(self):
        """The tray host's windows; the one holding the icons may appear after the first."""
        return self.x("xdotool", "search", "--class", "trayer").split()

    def tray_icons(self, name="Kestrava"):
        """Centres of the icons named `name` embedded in the tray host's windows."""
        icons = []
        for tray in self.tray_windows():
            for line in self.x("xwininfo", "-tree", "-id", tray).splitlines():
                m = re.match(r'\s+0x[0-9a-f]+ "' + re.escape(name) +
                             r'": .*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
                if m:
                    w, h, x, y = (int(m.group(i)) for i in range(1, 5))
                    icons.append((x + w // 2, y + h // 2))
        return icons
