"""The display session every end-to-end test runs the program in: a private
X display (Xvfb), a private session bus and private XDG folders, the
isolation of its own network namespace, and what a test reads off the
screen (the window's colours and the start page's offline screen). The
harness (harness.py), the smoke test and the start-up bench build on it.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11  # noqa: E402

ACCENT = (31, 77, 58)
PAGE_BACKGROUND = (246, 244, 241)  # the start page's own background
UNPAINTED = (0, 0, 0)  # Xvfb's root (-br) where nothing is drawn yet
SCREEN = (1600, 1000)
INNER_SIZE = (1280, 820)
MIN_SIZE = (380, 560)
ISOLATED = "TANDREL_E2E_NETWORK_ISOLATED"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout, interval=0.05):
    """The first true value of probe() within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def settle(probe, timeout, interval=0.05):
    """Waits up to `timeout` seconds for probe() to be true, and says
    whether it was: for a check after it that tells what is wrong."""
    try:
        wait_for("", probe, timeout, interval)
        return True
    except Failure:
        return False


X11_SOCKETS = "/tmp/.X11-unix"


def isolate_network():
    """Re-runs this test in a network namespace of its own (loopback down),
    where the system allows it; as root also in a mount namespace with X
    display sockets of its own. Xvfb in a new network namespace finds its
    display number free (the abstract socket is per namespace) and takes the
    socket file /tmp/.X11-unix/X<n> from whoever has it; the web view's
    sandboxed processes, which reach the display only through that file,
    would meet another display or none."""
    if os.environ.get(ISOLATED):
        if os.geteuid() == 0:
            os.makedirs(X11_SOCKETS, mode=0o1777, exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", X11_SOCKETS],
                           check=True, capture_output=True)
        return
    if not shutil.which("unshare"):
        return
    if subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode != 0:
        print("note: no network namespace available; relying on the refusing proxy")
        return
    env = dict(os.environ, **{ISOLATED: "1"})
    mount = ["--mount", "--propagation", "private"] if os.geteuid() == 0 else []
    os.execvpe("unshare", ["unshare", "--net", *mount, "--", sys.executable] + sys.argv, env)


def webkit_sandbox_works():
    """WebKit's web processes run in a bubblewrap sandbox; containers that
    run as root without user namespaces cannot create it."""
    bwrap = shutil.which("bwrap")
    if bwrap is None:
        return False
    probe = [bwrap, "--ro-bind", "/", "/", "--unshare-pid", "--unshare-user-try", "true"]
    return subprocess.run(probe, capture_output=True).returncode == 0


class Session:
    """Xvfb, a session bus and private folders, ended together."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tandrel-e2e-")
        self.processes = []
        self.env = self._environment()
        self.display_name = self._start_display()
        self.env["DISPLAY"] = self.display_name
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._start_bus()
        self.display = x11.Display(self.display_name)

    def folder(self, name, mode=0o755):
        path = os.path.join(self.root, name)
        os.makedirs(path, mode=mode, exist_ok=True)
        os.chmod(path, mode)
        return path

    def _environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "WAYLAND_", "DBUS_", "GDK_", "GTK_"))
               and key.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
        env.update({
            "HOME": self.folder("home"),
            "XDG_DATA_HOME": self.folder("data"),
            "XDG_CONFIG_HOME": self.folder("config"),
            "XDG_CACHE_HOME": self.folder("cache"),
            "XDG_STATE_HOME": self.folder("state"),
            "XDG_RUNTIME_DIR": self.folder("runtime", 0o700),
            "GDK_BACKEND": "x11",
            "GSETTINGS_BACKEND": "memory",
            "GTK_A11Y": "none",
            # Port 9 (discard) on loopback: every connection is refused, so no
            # request leaves the machine even without a namespace of our own.
            "http_proxy": "http://127.0.0.1:9",
            "https_proxy": "http://127.0.0.1:9",
            "all_proxy": "http://127.0.0.1:9",
            "no_proxy": "",
        })
        if os.geteuid() == 0 and not webkit_sandbox_works():
            print("note: running as root without a working bubblewrap sandbox: "
                  "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 for this test")
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        return env

    def _start_display(self):
        read_end, write_end = os.pipe()
        with self._log("xvfb") as log:
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                 f"{SCREEN[0]}x{SCREEN[1]}x24", "-br", "-nolisten", "tcp"],
                pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=log)
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        check(number, "Xvfb did not start")
        return ":" + number

    def _start_bus(self):
        with self._log("dbus") as log:
            bus = subprocess.Popen(
                ["dbus-daemon", "--session", "--nofork", "--print-address=1",
                 "--address=unix:path=" + os.path.join(self.root, "runtime", "bus")],
                stdout=subprocess.PIPE, stderr=log, env=self.env, text=True)
        self.processes.append(bus)
        address = bus.stdout.readline().strip()
        check(address, "the session bus did not start")
        return address

    def _log(self, name):
        """A log file of the session's, for a process to write: the process
        gets its own copy of the descriptor, so the caller closes this one
        once the process has started."""
        return open(os.path.join(self.root, name + ".log"), "w")

    def launch(self, program, arguments=(), env=None, name="program", cwd=None):
        with self._log(name) as out, self._log(name + ".err") as errors:
            return subprocess.Popen([program, *arguments], env=env or self.env, stdout=out,
                                    stderr=errors, cwd=cwd or self.folder("home"))

    def viewable_windows(self):
        """The top-level windows on screen, whoever owns them."""
        return [window for window in self.display.top_level_windows()
                if (self.display.geometry(window) or [0] * 5)[4]]

    def windows_of(self, process):
        """The viewable top-level windows that `process` owns."""
        return [window for window in self.viewable_windows()
                if self.display.cardinals(window, "_NET_WM_PID") == [process.pid]]

    def close(self, keep):
        self.display.close()
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
        if keep:
            print(f"logs and screenshots kept in {self.root}")
        else:
            shutil.rmtree(self.root, ignore_errors=True)


def save_frame(session, frame, name):
    """The frame as a PPM image beside the logs, for a failure's message."""
    path = os.path.join(session.root, name + ".ppm")
    with open(path, "wb") as out:
        out.write(f"P6 {frame.width} {frame.height} 255\n".encode())
        out.write(bytes(channel for y in range(frame.height) for x in range(frame.width)
                        for channel in frame.pixel(x, y)))
    return path


def classify(frame):
    """'unpainted', 'accent' (the window before the first paint: its own
    background and the web view's), 'page' (the start page painted) or None
    for anything else, such as a white or grey frame."""
    samples = list(frame.samples(16))
    share = {colour: samples.count(colour) / len(samples)
             for colour in (ACCENT, PAGE_BACKGROUND, UNPAINTED)}
    if share[UNPAINTED] > 0.98:
        return "unpainted"
    if share[ACCENT] + share[UNPAINTED] > 0.98:
        return "accent"
    if share[PAGE_BACKGROUND] > 0.8:
        return "page"
    return None


def shows_offline_screen(frame):
    """The offline screen's "Try again" button: a block of accent pixels in
    the middle of the page's own background."""
    middle_x, middle_y = frame.width // 2, frame.height // 2
    accent = sum(1 for y in range(middle_y - 150, middle_y + 150, 2)
                 for x in range(middle_x - 150, middle_x + 150, 2)
                 if frame.pixel(x, y) == ACCENT)
    return accent > 300
