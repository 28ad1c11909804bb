"""A throwaway Wayland desktop for end-to-end runs: weston on its headless back end with the pixman
renderer (so that it can take screenshots), in a private runtime folder with a private D-Bus
session bus and the accessibility bus on it. Every process started through it ends when it closes."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from desktop import Session, wait_for  # noqa: E402

SOCKET = "wayland-kestrava"


class WaylandSession(Session):
    def __init__(self, shots, width=1280, height=800):
        super().__init__(shots)
        self.env.update(WAYLAND_DISPLAY=SOCKET, QT_QPA_PLATFORM="wayland")
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_LOGGING_RULES"):
            self.env.pop(name, None)
        # --debug lets weston-screenshooter take pictures; the headless back end draws nothing
        # unless told which renderer to use.
        self.start("weston", "--backend=headless-backend.so", "--use-pixman", f"--width={width}",
                   f"--height={height}", f"--socket={SOCKET}", "--idle-time=0", "--no-config", "--debug",
                   f"--log={os.path.join(self.runtime, 'weston.log')}")
        wait_for("weston", lambda: os.path.exists(os.path.join(self.runtime, SOCKET)))

    def start_accessibility_bus(self):
        self.start("/usr/libexec/at-spi-bus-launcher", "--launch-immediately")
        time.sleep(1)

    def shot(self, name):
        """A screenshot of the whole output, taken by weston itself."""
        folder = tempfile.mkdtemp(dir=self.runtime)
        subprocess.run(["weston-screenshooter"], cwd=folder, env=self.env, check=True, capture_output=True,
                       timeout=10)
        taken = glob.glob(os.path.join(folder, "*.png"))
        if not taken:
            raise AssertionError("weston-screenshooter wrote no picture")
        path = os.path.join(self.shots, name)
        shutil.move(taken[0], path)
        return path
