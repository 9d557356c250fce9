"""A desktop portal that is slow to start (lifetime_test.py, and the
start-up bench's slow_portal measures, bench/startup_bench.py).

On a desktop the portal (org.freedesktop.portal.Desktop on the session bus)
is usually D-Bus-activatable: the bus starts it when a client first asks
for it, and a client that lets the bus start it waits until it owns its
name, or for its call's time-out. A portal whose back-ends are slow or
missing takes seconds to own its name, or never does. `Portal` makes a
session bus activate this file instead: run as a program, it owns the name
DELAY seconds after it starts and serves nothing under it, so that a
client that waits for the portal waits DELAY seconds, and one that needs
an answer from it gets an error at once after that.

Each start gets a portal that is not yet running: `arm()` before it,
`disarm()` after it, which ends the stand-in the bus started. Between
starts the bus has no portal at all, as the bench's other measures and the
other tests expect.

Usage (by the bus): slow_portal.py DELAY PIDFILE
"""

import os
import shutil
import signal
import subprocess
import sys
import time

NAME = "org.freedesktop.portal.Desktop"
# Debian's interpreter, for which python3-gi is installed: the bus runs the
# stand-in, whatever interpreter runs the bench.
INTERPRETER = "/usr/bin/python3"


class Portal:
    """The slow portal on one session bus: `address` is the bus's, its
    service folder is in `data_home` (the XDG data folder the bus was
    started with), and `user` (a BrowserUser, or None) is who owns that
    folder and whom the bus runs the stand-in as."""

    def __init__(self, address, data_home, delay, user=None):
        self.address, self.delay, self.user = address, delay, user
        self.services = os.path.join(data_home, "dbus-1", "services")
        own = os.path.join(data_home, "slow-portal")
        for folder in (os.path.dirname(self.services), self.services, own):
            os.makedirs(folder, exist_ok=True)
            if user:
                os.chown(folder, user.uid, user.gid)
        # A copy the bus's user can read, wherever the bench's checkout is.
        self.program = os.path.join(own, "slow_portal.py")
        shutil.copyfile(os.path.abspath(__file__), self.program)
        os.chmod(self.program, 0o644)
        self.pid_file = os.path.join(own, "pid")
        self.service = os.path.join(self.services, NAME + ".service")

    def arm(self):
        with open(self.service, "w") as out:
            out.write(f"[D-BUS Service]\nName={NAME}\n"
                      f"Exec={INTERPRETER} {self.program} {self.delay} {self.pid_file}\n")
        self._reload()

    def disarm(self):
        """Whether the bus had started the stand-in since `arm()`: whether
        anything asked for the portal."""
        try:
            os.remove(self.service)
        except FileNotFoundError:
            pass
        self._reload()
        try:
            with open(self.pid_file) as text:
                pid = int(text.read())
        except (FileNotFoundError, ValueError):
            return False  # never started (or killed before it wrote its pid)
        os.remove(self.pid_file)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass  # it has ended
        return True

    def _reload(self):
        """The bus reads its service folders again before it answers."""
        identity = {"user": self.user.uid, "group": self.user.gid,
                    "extra_groups": []} if self.user else {}
        done = subprocess.run(
            ["dbus-send", "--bus=" + self.address, "--dest=org.freedesktop.DBus",
             "--type=method_call", "--print-reply", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.ReloadConfig"],
            capture_output=True, text=True, **identity)
        if done.returncode != 0:
            raise RuntimeError(f"the session bus did not reload: {done.stderr.strip()}")


def serve(delay, pid_file):
    # Whole or not at all, for a disarm() that reads it at any moment.
    with open(pid_file + ".new", "w") as out:
        out.write(str(os.getpid()))
    os.replace(pid_file + ".new", pid_file)
    time.sleep(delay)
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", (NAME, 4)),  # 4: do not queue
                  None, Gio.DBusCallFlags.NONE, -1, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    serve(float(sys.argv[1]), sys.argv[2])
