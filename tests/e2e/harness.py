"""What every end-to-end case against real servers shares: one program start
in a private network (network.py) on its own display and session bus (the
Session of session.py), real input, and a runner for a file of cases.

A test file defines CASES, a dict of case name -> (options, rows), where
options are keyword arguments of `Case` and rows a list of (name, function of
the Case); its main is `harness.main(CASES)`. The rows of one case run in
order on one program start.
"""

import argparse
import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import network  # noqa: E402
from session import (Failure, Session, check, classify, save_frame,  # noqa: E402
                     settle, shows_offline_screen, wait_for)

__all__ = ["APP_HOST", "APP_ADDRESS", "Case", "Failure", "check", "classify", "command_name",
           "descendants", "each_row", "layout", "main", "most_hand_overs", "offline_screen",
           "save_frame", "settle", "wait_for", "network", "ONLINE_TIMEOUT"]

APP_HOST = "app.tandrel.com"
APP_ADDRESS = f"https://{APP_HOST}/tandrel/app"
ONLINE_TIMEOUT = 25  # WebKit raises `online` 3 to 4 s after the route appears


def offline_screen(frame):
    """The start page's offline screen: the page's own background around the
    accent "Try again" button (not the all-accent frames before the first
    paint)."""
    return bool(frame) and classify(frame) == "page" and shows_offline_screen(frame)


def most_hand_overs(span_ms):
    """The most hand-overs of refused addresses a page may get, none with a
    gesture, when it asks for them over `span_ms` milliseconds of its own
    clock: the first, then one every 2 s, and one more for the time the
    program's view of the requests may be spread wider than the page's."""
    return 1 + int(span_ms // 2000) + 1


# Pages of test elements at fixed places of the client area, for real clicks.
SLOT_WIDTH, SLOT_HEIGHT, SLOT_STEP, SLOTS_PER_COLUMN = 560, 44, 56, 14


def layout(title, items, head="", background="#fff"):
    """A page with each of `items` (id, HTML of one element with that id) in
    a box of its own, in columns from the top left, and the beacon script.
    Returns (html, places): places maps each id to the middle of its box."""
    boxes, places = [], {}
    for index, (name, element) in enumerate(items):
        left = 20 + (index // SLOTS_PER_COLUMN) * (SLOT_WIDTH + 40)
        top = 20 + (index % SLOTS_PER_COLUMN) * SLOT_STEP
        boxes.append(f'<div style="position:absolute;left:{left}px;top:{top}px;'
                     f'width:{SLOT_WIDTH}px;height:{SLOT_HEIGHT}px;display:flex">'
                     f'{element}</div>')
        places[name] = (left + SLOT_WIDTH // 2, top + SLOT_HEIGHT // 2)
    html = (f"<!doctype html><html><head><meta charset=utf-8><title>{title}</title>"
            "<style>body{margin:0;font:18px sans-serif}"
            "div>*{flex:1;display:flex;align-items:center;padding-left:8px;"
            "background:#e8eef8}</style>"
            f"{head}</head><body style=\"background:{background}\">{''.join(boxes)}"
            f"{network.BEACON_SCRIPT}</body></html>")
    return html, places


def descendants(pid):
    """The pids of every process below `pid`, by parent pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The command name is in parentheses and may hold spaces.
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue  # it has just ended
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], list(children.get(pid, []))
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def command_name(pid):
    """/proc/PID/comm, "?" for a process that has ended."""
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def each_row(rows, run, label, stop=None):
    """Runs run(*row) for every row of a table, going on after a row that
    fails, and fails at the end with each failed row's label(*row) and
    failure. When stop() gives a reason after a failure, the rows after it
    are not run (the program is in no state to run them)."""
    failures = []
    for row in rows:
        try:
            run(*row)
        except Failure as failure:
            failures.append(f"{label(*row)}: {failure}")
            reason = stop() if stop is not None else None
            if reason:
                failures.append(f"{reason}: the rows after this were not run")
                break
        else:
            print(f"ok: {label(*row)}")
    check(not failures, "; ".join(failures))


class Case:
    """One program start in the namespace, with everything it needs.

    online: the default route is there from the start; server_up: our
    server listens from the start; pages: what it serves (network.Server);
    ports: the ports it listens on (plain_ports: those it listens on
    without TLS); env: changes to the program's
    environment; arguments: the program's command line; started: whether
    the program is started (and its window waited for) here, or by the
    case's rows themselves (process and window are then None until a row
    sets them); session: the display and bus the program gets (Session:
    Xvfb; wayland.Session: weston).
    """

    def __init__(self, program, online=True, server_up=True, pages=None, ports=(443,),
                 env=None, arguments=(), started=True, plain_ports=(), session=Session):
        self.program = program
        self.session = session()
        root = self.session.root
        self.env = self.session.env
        for key in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
            self.env.pop(key, None)
        # Nothing of the system's desktop configuration may win over ours.
        # GLib reads an empty XDG_DATA_DIRS or XDG_CONFIG_DIRS as unset and
        # then uses /usr/local/share:/usr/share and /etc/xdg, so "empty" is
        # a folder with nothing in it. Of /usr/share the program then misses
        # only the GSettings schemas: without them WebKit's network process
        # ends at once ("No GSettings schemas are installed on the system",
        # from the proxy settings), so GSETTINGS_SCHEMA_DIR points at them
        # alone. GTK's own icons and styles are built in, fonts come from
        # /etc/fonts.
        self.env["XDG_DATA_DIRS"] = self.session.folder("system-data")
        self.env["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas"
        self.env["XDG_CONFIG_DIRS"] = self.session.folder("system-config")
        self.env["GIO_USE_NETWORK_MONITOR"] = "netlink"
        self.env.update(env or {})
        self.tls = network.Tls(self.session.folder("tls"))
        network.private_names(root, self.tls)
        self.server = network.Server(self.tls, os.path.join(root, "server.log"),
                                     dict(pages or {}), ports, plain_ports)
        self.recorder = network.Recorder(root, self.env["XDG_DATA_HOME"],
                                         self.env["XDG_CONFIG_HOME"])
        self.launches = 0
        if online:
            network.set_online(True)
        if server_up:
            self.server.start()
        self.process, self.window = self.start(arguments) if started else (None, None)

    def start(self, arguments=(), env=None):
        """Starts the program (again) and waits for its window."""
        self.launches += 1
        name = "program" if self.launches == 1 else f"program-{self.launches}"
        process = self.session.launch(self.program, arguments, env=env or self.env, name=name)
        window = wait_for("the main window",
                          lambda: (self.session.windows_of(process) or [None])[0], timeout=30)
        return process, window

    def launch(self, arguments=(), name="second", cwd=None):
        """Another launch, without waiting for anything."""
        return self.session.launch(self.program, arguments, env=self.env, name=name, cwd=cwd)

    def frame(self):
        x, y, width, height, _ = self.session.display.geometry(self.window)
        return self.session.display.grab(x, y, width, height)

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True, capture_output=True)

    def click(self, place, button=1, modifiers=()):
        """A real click at `place` (x, y of the client area), with the keys of
        `modifiers` ("ctrl", "shift", "alt", "super") held down."""
        x, y, _, _, _ = self.session.display.geometry(self.window)
        command = []
        for key in modifiers:
            command += ["keydown", key]
        # xdotool's --sync waits for the pointer to move, for seconds when
        # it is there already (a second click at one place): a step aside
        # first, without waiting.
        command += ["mousemove", str(x + place[0] + 1), str(y + place[1]),
                    "mousemove", "--sync", str(x + place[0]), str(y + place[1]),
                    "click", str(button)]
        for key in reversed(modifiers):
            command += ["keyup", key]
        self.xdotool(*command)

    def open_context_menu(self, place):
        """A real right click at `place`, then the menu it opens, waited for:
        a popup is a top-level window of its own that was not on screen
        before. The menu opens under the pointer with its first item
        selected, ready for keys."""
        before = set(self.session.viewable_windows())
        self.click(place, button=3)
        wait_for("the context menu on screen",
                 lambda: set(self.session.viewable_windows()) - before, timeout=10)

    def click_to_load(self, place, host, address=None, timeout=15):
        """A real click at `place`, then the load beacons of the page of
        `host` it leads to, waited for; when `address` is given, the page must
        report it as its own."""
        self.click(place)
        loads = wait_for(f"the page of {host}", lambda: self.server.beacons("load", host),
                         timeout=timeout)
        check(address is None or loads[0].query.get("href") == address,
              f"the page of {host} reports its address as {loads[0].query.get('href')!r}, "
              f"not {address!r}")
        return loads

    def keys(self, *names):
        """Real key presses, to the window under the pointer (no window
        manager: the focus follows the pointer)."""
        self.xdotool("key", "--delay", "50", *names)

    def loads(self, host=APP_HOST, route=None):
        """The load beacons of pages of `host` (and `route`)."""
        return [load for load in self.server.beacons("load", host)
                if route is None or urllib.parse.urlsplit(
                    load.query.get("href", "")).path == route]

    def app_loads(self):
        return self.server.beacons("load", APP_HOST)

    def wait_app(self, count=1, timeout=30):
        """Waits for the `count`-th load of the hosted app; returns it."""
        return wait_for(f"load {count} of the hosted app",
                        lambda: len(self.app_loads()) >= count and self.app_loads()[count - 1],
                        timeout=timeout, interval=0.05)

    def web_processes(self):
        """The pids of the program's web processes: its descendants named
        WebKitWebProcess (/proc/PID/comm keeps 15 characters of it)."""
        return {pid for pid in descendants(self.process.pid)
                if command_name(pid) == "WebKitWebProces"}

    def report(self):
        """Everything a failure needs to be understood."""
        screenshot = "(none)"
        try:
            frame = self.frame()
            if frame:
                screenshot = save_frame(self.session, frame, "failure")
        except Exception as error:  # the window may be gone
            screenshot = f"(none: {error})"
        print("--- server log ---\n" + self.server.log(), end="")
        print("--- recorder ---\n" + "\n".join(self.recorder.addresses()))
        for name in sorted(os.listdir(self.session.root)):
            if name.endswith(".err.log"):
                with open(os.path.join(self.session.root, name)) as errors:
                    print(f"--- {name} ---\n" + errors.read(), end="")
        print("--- screenshot: " + screenshot)

    def close(self, keep):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.server.stop()
        self.session.close(keep)


def main(cases, doc=None, extra=()):
    """Runs one case of `cases` (--case NAME) in a namespace of its own.
    `extra` names further required options (such as "--probe"); their
    values reach the rows as case.options."""
    parser = argparse.ArgumentParser(description=doc)
    parser.add_argument("--program", required=True)
    parser.add_argument("--case", required=True, choices=sorted(cases))
    for option in extra:
        parser.add_argument(option, required=True)
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    for tool in ("xdotool", "openssl", "ip", "unshare"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode:
            print(f"FAIL: {tool} is missing (tools/packages/test)")
            return 1
    network.enter_namespace()

    settings, rows = cases[options.case]
    started = time.monotonic()
    case = Case(program, **settings)
    case.options = options
    failed = False
    try:
        for name, row in rows:
            row(case)
            print(f"ok: {name} ({time.monotonic() - started:.1f} s)")
    except Failure as failure:
        failed = True
        print("FAIL:", failure)
        case.report()
    finally:
        case.close(keep=failed)
    return 1 if failed else 0
