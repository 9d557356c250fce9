#!/usr/bin/env python3
"""How soon the program shows its pages and how much memory it holds, against
references measured in the same run.

Everything runs in the end-to-end tests' isolation (tests/e2e/harness.py):
a network and mount namespace of its own with loopback only, private host
names, a test CA, our HTTPS server as the hosted app, and one Xvfb display
and session bus with private XDG folders. Needs root, like those tests.

Subjects are started one at a time, interleaved: every round starts each
subject of each measure once, the first round is a warm-up and is not
counted. Times are from just before exec, on the bench's monotonic clock,
which the server's request log shares:

- start page: until the first screenshot of the window shows the start
  page's own background (#f6f4f1) over most of it, offline (no default
  route), against the bare window showing its compiled-in page of the same
  size and background;
- hosted app: until a screenshot shows the hosted app's background, and
  until its load beacon reaches the server, against the bare window opening
  the app directly and the browser's app window with a profile made for the
  bench; then, 3 s after the load, the PSS summed over the process tree
  (smaps_rollup) and the number of processes in it;
- reconnect: offline start, then a default route appears; until the
  program's probe of the start address reaches the server, against the bare
  window's page, which requests the server on WebKit's `online` event;
- hosted app over a link of a given round trip (--rtt, delayed_link.py):
  the server and a name server behind a delayed link in a namespace of
  their own; on screen, and the lookups, connections, TLS handshakes and
  requests each start made before that, from a packet capture of the link.
- real app (real_app.py): a page of a real single-page app's weight, a cold
  start on a new profile and a warm one on it, on loopback and over the
  delayed link; served by our server over HTTP/1.1 (real_app), or over
  HTTP/2 by nghttpx in front of it (real_app_h2, http2_front.py).
- slow portal (tests/e2e/slow_portal.py): the start page offline and the hosted app
  online, as above, with a desktop portal on the subject's session bus that
  the bus starts when a client first asks for it and that owns its name
  only PORTAL_DELAY s after that, as a portal with slow or missing
  back-ends does; between starts the bus has none.

The browser runs twice: as root, where it refuses its sandbox and so runs
with --no-sandbox, and as an unprivileged user of the bench's own (a
passwd entry in this mount namespace only) with its sandbox, its own
session bus, home, profile and NSS database; the goals are computed against
the sandboxed browser.

Program variants (the program under changed environment switches) quantify
candidate improvements from outside; a variant marked "diagnostic" is no
candidate, only a measure of where time goes.

Usage: startup_bench.py --program PATH --bare PATH --output FILE.json
       [--runs N] [--variants NAME,...|none] [--no-browser] [--previous PATH]
       [--rtt MS,...|none] [--measures NAME,...] [--nagle]
"""

import argparse
import json
import os
import platform
import shutil
import signal
import socketserver
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import network  # noqa: E402
from harness import APP_ADDRESS, APP_HOST, Case, Failure, command_name  # noqa: E402
import slow_portal  # noqa: E402
from session import PAGE_BACKGROUND  # noqa: E402

import delayed_link  # noqa: E402  (beside this file)
import http2_front  # noqa: E402  (beside this file)
import real_app  # noqa: E402  (beside this file)

APP_COLOUR = (59, 110, 165)  # the hosted app's background: #3b6ea5
APP_PAGE = ("<!doctype html><html lang=en><head><meta charset=utf-8><title>Tandrel</title>"
            "<style>body{margin:0;min-height:100vh;font:15px sans-serif;color:#fff;"
            "background:#3b6ea5}main{padding:32px}</style></head><body><main>"
            "<h1>The hosted app</h1><p>Stands in for the app's first screen.</p></main>"
            f"{network.BEACON_SCRIPT}</body></html>")
ONLINE_ROUTE = "/bench/online"  # what the bare window's page requests when online
START_ROUTE = "/tandrel/app"

SHARE = 0.8  # of the sampled pixels in the target colour: the page is on screen
SCREEN_TIMEOUT = 30
RECONNECT_TIMEOUT = 30
MEMORY_DELAY = 3.0  # after the load beacon
OFFLINE_SETTLE = 1.0  # after the offline start page is on screen, before the route
PORTAL_DELAY = 2.0  # how long the slow portal takes to own its name

# Environment switches of the program to quantify. Each maps to a function
# of the case returning the changes.
VARIANTS = {
    "cairo": ("GTK's cairo renderer", lambda case: {"GSK_RENDERER": "cairo"}),
    "cpu": ("WebKit's CPU rendering", lambda case: {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}),
    "cairo+cpu": ("both of the above", lambda case: {
        "GSK_RENDERER": "cairo", "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}),
    # The registry where GStreamer keeps it when no path is given, in a cache
    # folder of its own whose gstreamer-1.0 folder exists before the start.
    # The shared cache folder never gets one, so that the other subjects run
    # as on a system where no GStreamer program has run yet.
    "gst-cache-folder": ("a cache folder that holds a gstreamer-1.0 folder", lambda case: {
        "XDG_CACHE_HOME": os.path.dirname(case.session.folder("cache-gst/gstreamer-1.0"))}),
    "gst-registry": ("GST_REGISTRY: a registry path in the environment", lambda case: {
        "GST_REGISTRY": os.path.join(case.session.folder("gst-registry"), "registry.bin")}),
    "no-gl": ("no GL in GTK (GDK_DEBUG=gl-disable), CPU painting", lambda case: {
        "GDK_DEBUG": "gl-disable", "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1"}),
    "no-compositing": ("WEBKIT_DISABLE_COMPOSITING_MODE=1: WebKit without accelerated "
                       "compositing", lambda case: {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}),
    "no-sandbox": ("diagnostic: WebKit's sandbox off (never a candidate)", lambda case: {
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}),
}


# The test server writes a response's headers and its body (and after a
# handshake its session tickets) in separate writes. With Nagle's algorithm on,
# each write after the first waits for the client's ACK, which a delayed ACK
# holds back up to 40 ms and a delayed link one round trip more: a stall a
# real server, which sends them at once, does not make. The bench's server,
# and only the bench's (this process), sends without that wait (--nagle
# keeps it, to compare).
socketserver.StreamRequestHandler.disable_nagle_algorithm = True


class Subject:
    """One thing to start: a name, a command and changes to the environment;
    `user` (a BrowserUser) runs it as that user in that user's environment."""

    def __init__(self, name, command, env=None, note="", user=None):
        self.name, self.command, self.env, self.note = name, command, env or {}, note
        self.user = user


# ---------------------------------------------------------------------------
# Processes

def process_tree(pid):
    return [pid] + harness.descendants(pid)


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass  # the process has just ended, or is a zombie
    return 0


class Running:
    """One started subject, in a process group of its own."""

    def __init__(self, case, subject, name, more_env=None):
        log = os.path.join(case.session.root, name)
        user = subject.user
        env = dict(user.env if user else case.env, **subject.env, **(more_env or {}))
        identity = {"user": user.uid, "group": user.gid, "extra_groups": []} if user else {}
        self.started = time.monotonic()
        with open(log + ".log", "w") as out, open(log + ".err.log", "w") as errors:
            self.process = subprocess.Popen(
                subject.command, env=env, stdout=out, stderr=errors,
                cwd=user.home if user else case.session.folder("home"), start_new_session=True,
                **identity)

    def tree(self):
        return process_tree(self.process.pid)

    def stop(self):
        """Ends the whole tree: every descendant by pid, then the group (a
        helper that left the tree but not the group)."""
        tree = self.tree()
        for pid in reversed(tree):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") and
                                                   not _zombie(pid) for pid in tree[1:]):
            time.sleep(0.02)


def sandboxed(pid):
    """Whether the process runs under a seccomp filter (a sandboxed web
    process, renderer or helper)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            return any(line.split() == ["Seccomp:", "2"] for line in status)
    except OSError:
        return False


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


# ---------------------------------------------------------------------------
# The screen and the server

def largest_window(display):
    best, best_area = None, 0
    for window in display.top_level_windows():
        geometry = display.geometry(window)
        if geometry and geometry[4] and geometry[2] * geometry[3] > best_area:
            best, best_area = geometry, geometry[2] * geometry[3]
    return best if best_area >= 400 * 300 else None


def near(pixel, colour):
    return all(abs(a - b) <= 2 for a, b in zip(pixel, colour))


def shows(display, colour):
    """Whether the largest window on screen is mostly `colour`."""
    geometry = largest_window(display)
    if geometry is None:
        return False
    frame = display.grab(*geometry[:4])
    if frame is None:
        return False
    samples = list(frame.samples(20))
    return sum(1 for pixel in samples if near(pixel, colour)) >= SHARE * len(samples)


POLLS = []  # (polls, seconds) of each wait: the screen poll's resolution


def wait_on_screen(case, colour, since, timeout=SCREEN_TIMEOUT):
    began = time.monotonic()
    deadline, polls = began + timeout, 0
    while time.monotonic() < deadline:
        polls += 1
        if shows(case.session.display, colour):
            now = time.monotonic()
            POLLS.append((polls, now - began))
            return now - since
        time.sleep(0.004)
    raise Failure(f"the window did not show {colour} within {timeout} s")


def server_times(case, since, match):
    """The logged times, minus `since`, of the requests after `since` whose
    log line holds every text of `match`."""
    times = []
    with open(case.server.log_path) as log:
        for line in log:
            stamp, _, request = line.partition(" ")
            if float(stamp) >= since and all(text in request for text in match):
                times.append(float(stamp) - since)
    return times


def server_time(case, since, match, timeout):
    """The first of server_times, waited for."""
    deadline = time.monotonic() + timeout
    while True:
        times = server_times(case, since, match)
        if times:
            return times[0]
        if time.monotonic() > deadline:
            raise Failure(f"no request {' '.join(match)} within {timeout} s")
        time.sleep(0.01)


LOAD_BEACON = (f"POST {APP_HOST}:443 /beacon?", "what=load")
# A GET or a HEAD of the start address: the program's probe (either way) and
# its hand-over, a reference's page load.
PROBE = (f"{APP_HOST}:443 {START_ROUTE}",)
ONLINE_REQUEST = (f"GET {APP_HOST}:443 {ONLINE_ROUTE}",)


# ---------------------------------------------------------------------------
# One run of each measure

def stop_serving(case):
    """Neither the server nor the HTTP/2 front listens."""
    if case.front is not None:
        case.front.stop()
        case.front = None
    if case.server.servers:
        case.server.stop()
    case.serving = None


def serve(case, far=False, h2=False):
    """The server up on loopback or behind the delayed link (`far`): alone
    on port 443 (HTTP/1.1), or with `h2` on a plain-HTTP port behind nghttpx
    on 443 (http2_front.py), in the same namespace. A change of either
    restarts both."""
    if case.serving == (far, h2):
        return
    stop_serving(case)
    if h2:
        case.server.ports, case.server.plain_ports = (), (http2_front.BACKEND_PORT,)
    else:
        case.server.ports, case.server.plain_ports = (443,), ()
    (case.link.in_far if far else lambda function: function())(case.server.start)
    if h2:
        case.front = http2_front.Front(
            case.tls, case.session.root, "nghttpx-far" if far else "nghttpx-loopback",
            namespace=case.link.namespace if far else None,
            inside=case.link.in_far if far else None)
    case.serving = (far, h2)


def set_near(case):
    """The harness's names, and no server behind the delayed link, after a
    measure over it."""
    if case.link is not None:
        case.names.use_far(False)
    if case.serving is not None and case.serving[0]:
        stop_serving(case)


def set_far(case, h2=False):
    """The server (with `h2`, behind nghttpx) and the names behind the
    delayed link, online."""
    case.names.use_far(True)
    serve(case, far=True, h2=h2)
    network.set_online(True)


def set_online(case, online, h2=False):
    """Online: our server listens (with `h2`, behind nghttpx) and the
    default route is there. Offline: neither (with the route alone gone the
    host names still reach loopback, and the probe would pass)."""
    set_near(case)
    if online:
        serve(case, h2=h2)
        network.set_online(True)
    else:
        subprocess.run(["ip", "route", "del", "default", "dev", "lo"], capture_output=True)
        stop_serving(case)


def time_to_screen(case, subject, name, online):
    """Exec -> the hosted app (online) or the start page (offline) on
    screen."""
    set_online(case, online)
    running = Running(case, subject, name)
    try:
        return wait_on_screen(case, APP_COLOUR if online else PAGE_BACKGROUND, running.started)
    finally:
        running.stop()


def run_start_page(case, subject, name):
    return {"on_screen": time_to_screen(case, subject, name, online=False)}


def run_hosted_app(case, subject, name):
    set_online(case, True)
    running = Running(case, subject, name)
    try:
        on_screen = wait_on_screen(case, APP_COLOUR, running.started)
        load = server_time(case, running.started, LOAD_BEACON, SCREEN_TIMEOUT)
        time.sleep(max(0.0, running.started + load + MEMORY_DELAY - time.monotonic()))
        pids = running.tree()
        tree = [(command_name(pid), pss_kib(pid) / 1024) for pid in pids]
        # The program's first request of the start address is its probe, the
        # second the hand-over; a reference's first is its page load.
        requests = server_times(case, running.started, PROBE)
        timeline = {"first_request": requests[0]}
        if len(requests) > 1:
            timeline["second_request"] = requests[1]
        return {**timeline, "on_screen": on_screen, "load": load,
                "load_to_screen": on_screen - load,
                "pss_mib": sum(pss for _, pss in tree), "processes": len(tree),
                "seccomp_processes": sum(1 for pid in pids if sandboxed(pid)),
                "tree": sorted(([name, round(pss, 1)] for name, pss in tree),
                               key=lambda entry: -entry[1])}
    finally:
        running.stop()


def run_delayed(case, subject, name, rtt_ms):
    """The hosted app with the server and the names behind a link of
    `rtt_ms`; the epoch-clock window from exec to on screen is kept for the
    capture's round trips. The subjects log their TLS keys so that the
    capture shows their requests."""
    link_rtt = case.link.set_rtt(rtt_ms) / 1000
    set_far(case)
    keylog = subject.user.keylog if subject.user else case.keylog
    running = Running(case, subject, name, {"SSLKEYLOGFILE": keylog})
    epoch = time.time() - (time.monotonic() - running.started)
    try:
        on_screen = wait_on_screen(case, APP_COLOUR, running.started)
        load = server_time(case, running.started, LOAD_BEACON, SCREEN_TIMEOUT)
        requests = server_times(case, running.started, PROBE)
        timeline = {"first_request": requests[0]}
        if len(requests) > 1:
            timeline["second_request"] = requests[1]
        return {**timeline, "on_screen": on_screen, "load": load, "link_rtt": link_rtt,
                "window": (epoch, epoch + on_screen)}
    finally:
        running.stop()


def portal_for(case, subject):
    """The slow portal of the subject's session bus: the bench's, or the
    browser user's own."""
    user = subject.user
    if user not in case.portals:
        env = user.env if user else case.env
        case.portals[user] = slow_portal.Portal(env["DBUS_SESSION_BUS_ADDRESS"],
                                                env["XDG_DATA_HOME"], PORTAL_DELAY, user)
    return case.portals[user]


def run_slow_portal(case, subject, name, online):
    """The hosted app (online) or the start page (offline) on screen, with
    a portal on the subject's bus that is not running yet and takes
    PORTAL_DELAY s to start once asked for."""
    portal = portal_for(case, subject)
    portal.arm()
    try:
        on_screen = time_to_screen(case, subject, name, online)
    finally:
        asked = portal.disarm()
    return {"on_screen": on_screen, "portal_started": int(asked)}


def run_reconnect(case, subject, name, request):
    set_online(case, False)
    running = Running(case, subject, name)
    try:
        wait_on_screen(case, PAGE_BACKGROUND, running.started)
        time.sleep(OFFLINE_SETTLE)
        route_up = time.monotonic()
        set_online(case, True)
        return {"latency": server_time(case, route_up, request, RECONNECT_TIMEOUT)}
    finally:
        running.stop()


def ready_beacon(case):
    """The real app's ready beacon in the server's log, which names the port
    the request reached the server on: 443, or the plain port behind
    nghttpx."""
    port = http2_front.BACKEND_PORT if case.front is not None else 443
    return (f"POST {APP_HOST}:{port} /beacon?", real_app.READY_BEACON)


def fresh_profile(case, subject, name):
    """Changes to `subject`'s command and environment that give it a profile
    of its own, empty: private XDG data and cache folders (the program's and
    the bare window's profiles are there) and, for the browser, a new
    --user-data-dir; made for and owned by the browser's user where it runs
    as one. Returns (command, environment changes)."""
    user = subject.user
    root = os.path.join(user.home if user else case.session.folder("real-app"), name)
    folders = {variable: os.path.join(root, variable.lower())
               for variable in ("XDG_DATA_HOME", "XDG_CACHE_HOME")}
    profile = os.path.join(root, "browser-profile")
    for path in [root, profile, *folders.values()]:
        os.makedirs(path, exist_ok=True)
        if user:
            os.chown(path, user.uid, user.gid)
            os.chmod(path, 0o700)
    command = [f"--user-data-dir={profile}" if part.startswith("--user-data-dir=") else part
               for part in subject.command]
    return command, folders


def start_real_app(case, subject, command, env, name, app):
    """One start of `subject` on the real app's page: times to on screen and
    to the ready beacon, and what the server sent for it; over the delayed
    link the epoch-clock window from exec to on screen or rendered,
    whichever is later, for the capture; behind nghttpx, the connections
    and protocols of its requests until it is closed, from nghttpx's log."""
    mark = case.front.mark() if case.front is not None else None
    running = Running(case, Subject(subject.name, command, subject.env, user=subject.user),
                      name, env)
    epoch = time.time() - (time.monotonic() - running.started)
    try:
        on_screen = wait_on_screen(case, APP_COLOUR, running.started)
        ready = server_time(case, running.started, ready_beacon(case), SCREEN_TIMEOUT)
        requests, sent, assets = app.served_between(running.started,
                                                    running.started + max(on_screen, ready))
        # Closed as a user closes it, a few seconds after the app is up, so
        # that what it keeps for the next start (its cache) is written as
        # it would be.
        time.sleep(max(0.0, running.started + ready + MEMORY_DELAY - time.monotonic()))
        found = {"on_screen": on_screen, "ready": ready, "requests": requests,
                 "kib_sent": sent / 1024, "asset_requests": assets}
        if case.serving is not None and case.serving[0]:
            found["window"] = (epoch, epoch + max(on_screen, ready))
        if mark is not None:
            # Up to now, before the close: its pagehide beacon is left out.
            front = http2_front.by_connection(case.front.requests_since(mark))
            found.update(proxy_connections=front["connections"],
                         proxy_resumed_connections=front["resumed_connections"],
                         proxy_h2_requests=front["h2_requests"],
                         proxy_requests_by_connection=front["requests_by_connection"])
        close_window(case, running)
        return found
    finally:
        running.stop()


def close_window(case, running, timeout=10):
    """Asks the subject's largest window to close and waits for the subject
    to end (at most `timeout` seconds; it is ended by force after that)."""
    display = case.session.display
    windows = [(geometry[2] * geometry[3], window) for window in display.top_level_windows()
               for geometry in [display.geometry(window)] if geometry and geometry[4]]
    if windows:
        display.request_close(max(windows)[1])
    try:
        running.process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        pass


def run_real_app(case, subject, name, app, rtt_ms=None, h2=False):
    """A cold start (a new, empty profile) and then a warm one (the second
    start on that profile) on the real app, on loopback or over a link of
    `rtt_ms` (then the subject logs its TLS keys, for the capture); with
    `h2`, served by nghttpx in front of the server."""
    if rtt_ms is None:
        set_online(case, True, h2=h2)
    else:
        case.link.set_rtt(rtt_ms)
        set_far(case, h2=h2)
    command, env = fresh_profile(case, subject, name)
    if rtt_ms is not None:
        env["SSLKEYLOGFILE"] = subject.user.keylog if subject.user else case.keylog
    pages = case.server.pages
    usual = pages[(APP_HOST, START_ROUTE)]
    pages.update(app.pages())
    results = {}
    try:
        for start in ("cold", "warm"):
            found = start_real_app(case, subject, command, env, f"{name}-{start}", app)
            results.update({f"{start}_{quantity}": value for quantity, value in found.items()})
    finally:
        pages[(APP_HOST, START_ROUTE)] = usual
    return results


# ---------------------------------------------------------------------------
# The subjects

BROWSER_ROOT = "chromium --app, root"
BROWSER_USER = "chromium --app, sandboxed"
USER_NAME = "tandrel-bench"


def browser_command(browser, profile):
    return [browser, f"--app={APP_ADDRESS}", "--user-data-dir=" + profile,
            "--no-first-run", "--no-default-browser-check", "--password-store=basic",
            "--window-size=1280,820", "--window-position=0,0"]


def trust_test_ca(home, ca_cert, user=None):
    """An NSS database in `home` that trusts the bench's CA, made as `user`."""
    identity = {"user": user.uid, "group": user.gid, "extra_groups": []} if user else {}
    database = "sql:" + os.path.join(home, ".pki", "nssdb")
    os.makedirs(database[4:], exist_ok=True)
    if user:
        for folder in (os.path.join(home, ".pki"), database[4:]):
            os.chown(folder, user.uid, user.gid)
    for command in (["certutil", "-d", database, "-N", "--empty-password"],
                    ["certutil", "-d", database, "-A", "-n", "bench CA", "-t", "C,,",
                     "-i", ca_cert]):
        subprocess.run(command, check=True, capture_output=True, **identity)


class BrowserUser:
    """An unprivileged user for the sandboxed browser, in the bench's mount
    namespace only (a passwd and group file bound over the system's), with a
    home of its own that it owns (profile, NSS database, XDG folders), its own
    session bus, and the bench's display."""

    def __init__(self, case):
        with open("/etc/passwd") as passwd, open("/etc/group") as group:
            users, groups = passwd.read(), group.read()
        taken = {int(line.split(":")[2]) for text in (users, groups)
                 for line in text.splitlines() if line.count(":") >= 3}
        self.uid = self.gid = next(number for number in range(60100, 61000)
                                   if number not in taken)
        self.home = tempfile.mkdtemp(prefix="tandrel-bench-user-")
        for name, text, line in (
                ("passwd", users, f"{USER_NAME}:x:{self.uid}:{self.gid}::{self.home}:"
                                  "/usr/sbin/nologin\n"),
                ("group", groups, f"{USER_NAME}:x:{self.gid}:\n")):
            path = os.path.join(case.session.root, name)
            with open(path, "w") as out:
                out.write(text if text.endswith("\n") else text + "\n")
                out.write(line)
            os.chmod(path, 0o644)
            subprocess.run(["mount", "--bind", path, f"/etc/{name}"], check=True)
        folders = {"XDG_DATA_HOME": ".local/share", "XDG_CONFIG_HOME": ".config",
                   "XDG_CACHE_HOME": ".cache", "XDG_STATE_HOME": ".local/state",
                   "XDG_RUNTIME_DIR": "runtime", "XDG_DATA_DIRS": "system-data",
                   "XDG_CONFIG_DIRS": "system-config"}
        self.env = dict(case.env, HOME=self.home, USER=USER_NAME, LOGNAME=USER_NAME)
        for variable, folder in folders.items():
            self.env[variable] = os.path.join(self.home, folder)
        for path in [self.home] + [self.env[variable] for variable in folders] + [
                os.path.join(self.home, ".local"), os.path.join(self.home, "profile")]:
            os.makedirs(path, exist_ok=True)
            os.chown(path, self.uid, self.gid)
            os.chmod(path, 0o700)
        self.profile = os.path.join(self.home, "profile")
        self.keylog = os.path.join(self.home, "tls-keys.log")
        ca_cert = os.path.join(self.home, "ca.pem")
        shutil.copyfile(case.tls.ca_cert, ca_cert)
        os.chmod(ca_cert, 0o644)
        trust_test_ca(self.home, ca_cert, self)
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1",
             "--address=unix:path=" + os.path.join(self.env["XDG_RUNTIME_DIR"], "bus")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env, text=True,
            user=self.uid, group=self.gid, extra_groups=[], cwd=self.home)
        address = self.bus.stdout.readline().strip()
        if not address:
            raise Failure("the browser user's session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def close(self):
        self.bus.kill()
        self.bus.wait()
        shutil.rmtree(self.home, ignore_errors=True)
        for name in ("group", "passwd"):
            subprocess.run(["umount", f"/etc/{name}"], capture_output=True)


def browser_subjects(case):
    """The browser's app window, when Debian's chromium is installed: as root
    (without its sandbox, which it refuses as root) with a profile folder of
    the bench's and an NSS database in the private home, and as the
    unprivileged BrowserUser with its sandbox. Returns (subjects, user)."""
    browser = shutil.which("chromium")
    if browser is None:
        return [], None
    if shutil.which("certutil") is None:
        print("note: certutil (libnss3-tools) is missing: no browser reference")
        return [], None
    subjects = []
    if os.geteuid() == 0:
        trust_test_ca(case.session.folder("home"), case.tls.ca_cert)
        command = browser_command(browser, case.session.folder("browser-profile"))
        subjects.append(Subject(BROWSER_ROOT, command + ["--no-sandbox"],
                                note="as root, which makes it refuse its sandbox: "
                                     "--no-sandbox"))
    user = BrowserUser(case)
    subjects.append(Subject(BROWSER_USER, browser_command(browser, user.profile), user=user,
                            note=f"as the unprivileged user {USER_NAME} (uid {user.uid}), "
                                 "with its sandbox, its own session bus and home"))
    return subjects, user


def executable_sizes(program, bare, browser):
    """File size and stripped size (strip --strip-all) in bytes."""
    sizes = {}
    for name, path in (("program", program), ("bare window", bare), ("chromium", browser)):
        if path is None or not os.path.exists(path):
            continue
        path = os.path.realpath(path)
        entry = {"path": path, "file": os.path.getsize(path)}
        # Debian's binaries come stripped; ours carry debug information.
        if shutil.which("strip") and not path.startswith("/usr/"):
            stripped = os.path.join("/tmp", f"bench-stripped-{os.getpid()}")
            if subprocess.run(["strip", "--strip-all", "-o", stripped, path],
                              capture_output=True).returncode == 0:
                entry["stripped"] = os.path.getsize(stripped)
                os.remove(stripped)
        sizes[name] = entry
    return sizes


# ---------------------------------------------------------------------------
# Statistics and the table

def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "values": values}


UNITS = {"first_request": "s", "second_request": "s", "on_screen": "s", "load": "s",
         "load_to_screen": "s", "latency": "s", "link_rtt": "s", "pss_mib": "MiB",
         "cold_on_screen": "s", "cold_ready": "s", "warm_on_screen": "s", "warm_ready": "s"}
# Everything else is a count.


def format_row(label, stats, unit):
    if unit == "s":
        return (f"  {label:<44} {stats['median'] * 1000:7.0f} ms"
                f"   ({stats['min'] * 1000:.0f}-{stats['max'] * 1000:.0f})")
    if unit == "MiB":
        return (f"  {label:<44} {stats['median']:7.0f} MiB"
                f"  ({stats['min']:.0f}-{stats['max']:.0f})")
    return f"  {label:<44} {stats['median']:7.0f}      ({stats['min']:.0f}-{stats['max']:.0f})"


TITLES = [
    ("start_page", "on_screen", "exec -> start page on screen (offline)"),
    ("hosted_app", "first_request", "exec -> first request of the start address "
     "(the program's probe)"),
    ("hosted_app", "second_request", "exec -> second request (the program's hand-over)"),
    ("hosted_app", "on_screen", "exec -> hosted app on screen"),
    ("hosted_app", "load", "exec -> hosted app's load event (beacon)"),
    ("hosted_app", "load_to_screen", "hosted app's load event -> on screen"),
    ("hosted_app", "pss_mib", "PSS of the process tree, 3 s after load"),
    ("hosted_app", "processes", "processes in the tree"),
    ("hosted_app", "seccomp_processes", "of them under a seccomp filter (sandboxed)"),
    ("reconnect", "latency", "default route -> request at the server"),
    ("slow_portal_start_page", "on_screen", "exec -> start page on screen (offline), with a "
     f"portal that starts in {PORTAL_DELAY:g} s"),
    ("slow_portal_start_page", "portal_started", "  the start asked the bus for the portal "
     "(1) or not (0)"),
    ("slow_portal", "on_screen", "exec -> hosted app on screen, with a portal that starts "
     f"in {PORTAL_DELAY:g} s"),
    ("slow_portal", "portal_started", "  the start asked the bus for the portal (1) or not (0)"),
]


def real_app_titles(measure, over=""):
    """The rows of the real app's measure `measure`; those of nghttpx's log
    (HTTP/2 rows) and of the capture (over the delayed link) where the
    measure has them."""
    titles = []
    for start, what in (("cold", "a new profile"), ("warm", "the second start on it")):
        app = f"real app, {start}"
        titles += [
            (measure, f"{start}_on_screen", f"{app} ({what}): exec -> on screen{over}"),
            (measure, f"{start}_ready", f"{app}: exec -> rendered (beacon){over}"),
            (measure, f"{start}_requests", f"{app}: requests served{over}"),
            (measure, f"{start}_asset_requests", f"{app}: of them assets{over}"),
            (measure, f"{start}_kib_sent", f"{app}: KiB of bodies sent{over}"),
            (measure, f"{start}_proxy_connections", f"{app}: connections that carried "
                                                    f"requests, at nghttpx{over}"),
            (measure, f"{start}_proxy_resumed_connections", f"{app}: of them with a resumed "
                                                            f"TLS session, at nghttpx{over}"),
            (measure, f"{start}_proxy_h2_requests", f"{app}: requests over HTTP/2, at "
                                                    f"nghttpx{over}"),
            (measure, f"{start}_tcp_connections", f"{app}: TCP connections opened (capture, "
                                                  f"exec -> on screen or rendered){over}"),
            (measure, f"{start}_tls_resumed", f"{app}: of their TLS handshakes resumed{over}"),
            (measure, f"{start}_http_requests", f"{app}: HTTP requests (capture){over}"),
            (measure, f"{start}_http2_requests", f"{app}: of them HTTP/2 (capture){over}"),
        ]
    return titles


def real_app_measures(rtts):
    """The real app's measures, HTTP/1.1 and HTTP/2, on loopback and over
    each delayed link: (measure, what its titles add, its loopback measure)."""
    for base, protocol in (("real_app", ""), ("real_app_h2", ", HTTP/2")):
        yield base, protocol, base
        for rtt_ms in rtts:
            yield f"{base}_rtt{rtt_ms}", f"{protocol}, {rtt_ms} ms RTT", base


def all_real_app_titles(rtts):
    """The rows of every real app measure."""
    return [title for measure, over, _ in real_app_measures(rtts)
            for title in real_app_titles(measure, over)]


def delayed_titles(rtt_ms):
    """The rows of the measure over a link of `rtt_ms`."""
    measure, over = f"hosted_app_rtt{rtt_ms}", f", {rtt_ms} ms RTT"
    return [
        (measure, "link_rtt", f"link round trip measured before each start{over}"),
        (measure, "first_request", f"exec -> first request of the start address{over}"),
        (measure, "second_request", f"exec -> second request (the hand-over){over}"),
        (measure, "on_screen", f"exec -> hosted app on screen{over}"),
        (measure, "load", f"exec -> hosted app's load event (beacon){over}"),
        (measure, "path_total", f"round trips to the app's page{over} (lookups + "
                                "TCP + TLS of the page's connections + requests of it)"),
        (measure, "path_dns", f"  of them: name lookups{over}"),
        (measure, "path_tcp", f"  of them: TCP handshakes{over}"),
        (measure, "path_tls", f"  of them: TLS handshakes{over}"),
        (measure, "path_requests", f"  of them: requests of the start address{over}"),
        (measure, "dns_queries", f"exec -> on screen: queries for the test hosts{over}"),
        (measure, "dns_queries_other_names", f"exec -> on screen: queries for other "
                                             f"names{over}"),
        (measure, "tcp_connections", f"exec -> on screen: TCP connections opened{over}"),
        (measure, "tls_handshakes", f"exec -> on screen: TLS handshakes{over}"),
        (measure, "tls_resumed", f"  of them resumed{over}"),
        (measure, "http_requests", f"exec -> on screen: HTTP requests{over}"),
    ]


def table(results, titles):
    lines = []
    for measure, quantity, title in titles:
        rows = results.get(measure, {})
        if not any(quantity in quantities for quantities in rows.values()):
            continue
        lines.append(f"{title} (median, min-max)")
        for subject, quantities in rows.items():
            if quantity in quantities:
                unit = UNITS.get(quantity, "")
                lines.append(format_row(subject, quantities[quantity], unit))
    return "\n".join(lines)


# The program's goals: each a ratio of the program's median to a reference's
# in the same run, at most 1. The browser reference is the sandboxed browser,
# the root one where that did not run.
def goal_list(rtts):
    browser = [BROWSER_USER, BROWSER_ROOT]
    found = [("hosted app on screen", "hosted_app", "on_screen", browser),
             ("start page on screen", "start_page", "on_screen",
              ["bare window, compiled-in page"]),
             ("PSS with the hosted app loaded", "hosted_app", "pss_mib", browser, 0.5)]
    for rtt_ms in rtts:
        found.append((f"hosted app on screen, {rtt_ms} ms RTT", f"hosted_app_rtt{rtt_ms}",
                      "on_screen", browser))
    for measure, over, base in real_app_measures(rtts):
        for start in ("cold", "warm"):
            found.append((f"real app {start} on screen{over}", measure, f"{start}_on_screen",
                          browser, 0.9 if start == "warm" and measure == f"{base}_rtt50" else 1))
    return found


# Time quantities whose every start is held against its row's median.
STALL_FACTOR = 3
TIMES = ("on_screen", "cold_on_screen", "warm_on_screen")


def stalls(results):
    """Every start more than STALL_FACTOR times its row's median: (measure,
    subject, quantity, the start's time, the median), and the number of
    starts looked at."""
    found, starts = [], 0
    for measure, rows in results.items():
        for subject, quantities in rows.items():
            for quantity in TIMES:
                if quantity not in quantities:
                    continue
                stats = quantities[quantity]
                starts += len(stats["values"])
                found += [(measure, subject, quantity, value, stats["median"])
                          for value in stats["values"]
                          if value > STALL_FACTOR * stats["median"]]
    return found, starts


def goals(results, rtts):
    found = []
    for title, measure, quantity, references, *limit in goal_list(rtts):
        limit = limit[0] if limit else 1
        rows = results.get(measure, {})
        reference = next((name for name in references if name in rows), None)
        if "program" in rows and reference:
            ratio = rows["program"][quantity]["median"] / rows[reference][quantity]["median"]
            found.append({"goal": title, "against": reference, "ratio": ratio, "limit": limit,
                          "met": ratio <= limit})
    return found


def round_trip_report(case, windows):
    """The capture's counts for each start over the delayed link, by
    (measure, subject, start) as in `windows`: every counted start's, and
    the timeline of the first."""
    keys = os.path.join(case.session.root, "tls-keys-all.log")
    with open(keys, "w") as out:
        for path in case.keylogs:
            if os.path.exists(path):
                with open(path) as keylog:
                    out.write(keylog.read())
    events = delayed_link.packet_events(case.capture.path, keys)
    report = {}
    for (measure, subject, start), spans in windows.items():
        pages = {f"GET {START_ROUTE}", f"HEAD {START_ROUTE}"}
        counted = [delayed_link.round_trips(events, begin, end, pages, set(network.HOSTS))
                   for begin, end in spans]
        totals = [run["round_trips_to_page"].get("total") for run in counted]
        usual = max(set(totals), key=totals.count) if totals else None
        report[(measure, subject, start)] = {
            "runs": [{key: value for key, value in run.items() if key != "timeline"}
                     for run in counted],
            "windows": spans,  # epoch seconds from exec, for the capture
            "timeline_of_first_run": counted[0]["timeline"] if counted else [],
            # Every start whose round trips to the page differ from most.
            "timelines_of_unusual_runs": {
                str(index + 1): run["timeline"] for index, run in enumerate(counted)
                if totals[index] != usual}}
    return report


def by_measure(found):
    """{(measure, subject, start): value} as the JSON has it: by measure and
    subject, and for the real app's starts ("cold", "warm") by start too."""
    nested = {}
    for (measure, subject, start), value in found.items():
        if start:
            nested.setdefault(measure, {}).setdefault(subject, {})[start] = value
        else:
            nested.setdefault(measure, {})[subject] = value
    return nested


def start_label(measure, subject, start):
    return f"{measure}, {subject}" + (f", {start} start" if start else "")


# ---------------------------------------------------------------------------

def machine_state():
    with open("/proc/loadavg") as loadavg:
        load = loadavg.read().split()[:3]
    versions = {}
    for package in ("libwebkitgtk-6.0-4", "libgtk-4-1", "chromium", "xvfb"):
        found = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                               capture_output=True, text=True)
        if found.returncode == 0:
            versions[package] = found.stdout
    return {"cpus": os.cpu_count(), "load_average": [float(value) for value in load],
            "kernel": platform.release(), "packages": versions,
            "time": time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())}


MEASURES = ["start_page", "hosted_app", "reconnect", "rtt", "real_app", "real_app_h2",
            "slow_portal"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--runs", type=int, default=7, help="measured runs of each subject")
    parser.add_argument("--variants", default=",".join(VARIANTS),
                        help="program variants to measure, comma-separated, or 'none'")
    parser.add_argument("--no-browser", action="store_true")
    parser.add_argument("--previous", help="another build of the program to measure beside it, "
                        "as \"previous build\" (a copy of the binary before a change)")
    parser.add_argument("--rtt", default="50,150",
                        help="round trips in ms of the delayed link's measures, "
                             "comma-separated, or 'none'")
    parser.add_argument("--measures", default=",".join(MEASURES),
                        help=f"which measures to run, comma-separated: {', '.join(MEASURES)}")
    parser.add_argument("--nagle", action="store_true",
                        help="keep Nagle's algorithm on the server's connections (as the e2e "
                             "tests' server has it), to compare")
    options = parser.parse_args()
    if options.nagle:
        socketserver.StreamRequestHandler.disable_nagle_algorithm = False
    program, bare = os.path.abspath(options.program), os.path.abspath(options.bare)
    output = os.path.abspath(options.output)
    variants = [] if options.variants == "none" else options.variants.split(",")
    for name in variants:
        if name not in VARIANTS:
            parser.error(f"unknown variant {name!r}; known: {', '.join(VARIANTS)}")
    chosen = options.measures.split(",")
    for name in chosen:
        if name not in MEASURES:
            parser.error(f"unknown measure {name!r}; known: {', '.join(MEASURES)}")
    rtts = [] if options.rtt == "none" or "rtt" not in chosen else \
        [int(value) for value in options.rtt.split(",")]
    previous = os.path.abspath(options.previous) if options.previous else None
    for path in (program, bare) + ((previous,) if previous else ()):
        if not os.access(path, os.X_OK):
            parser.error(f"{path} is not an executable")
    tools = ["openssl", "ip", "unshare", "Xvfb", "dbus-daemon"]
    if rtts:
        tools += ["vde_switch", "wirefilter", "nsenter", "dumpcap", "tshark"]
    if "real_app_h2" in chosen:
        tools += ["nghttpx"]
    for tool in tools:
        if shutil.which(tool) is None:
            print(f"startup_bench: {tool} is missing (tools/packages/test, "
                  "tools/packages/bench)", file=sys.stderr)
            return 1
    network.enter_namespace()  # returns in the re-run copy, as root in a namespace

    case = Case(program, online=False, server_up=False,
                pages={(APP_HOST, START_ROUTE): APP_PAGE}, started=False)
    case.link = case.names = case.capture = case.front = None
    case.serving = None  # (far, h2) while the server is up
    case.portals = {}  # BrowserUser or None -> its bus's slow portal
    case.keylog = os.path.join(case.session.root, "tls-keys.log")
    user = None
    try:
        program_subjects = [Subject("program", [program])]
        for name in variants:
            title, changes = VARIANTS[name]
            program_subjects.append(Subject(f"program, {name}", [program], changes(case), title))
        if previous:
            program_subjects.append(Subject("previous build", [previous], note=previous))
        wanted = not options.no_browser and ("hosted_app" in chosen or "real_app" in chosen
                                              or "real_app_h2" in chosen or rtts
                                              or "slow_portal" in chosen)
        browsers, user = browser_subjects(case) if wanted else ([], None)
        case.keylogs = [case.keylog] + ([user.keylog] if user else [])
        measures = []
        if "start_page" in chosen:
            measures.append(("start_page", run_start_page,
                             program_subjects + [Subject("bare window, compiled-in page",
                                                         [bare])]))
        if "hosted_app" in chosen:
            measures.append(("hosted_app", run_hosted_app,
                             program_subjects + [Subject("bare window", [bare, APP_ADDRESS])] +
                             browsers))
        if "reconnect" in chosen:
            measures.append(("reconnect", lambda c, s, n: run_reconnect(c, s, n, PROBE),
                             [Subject("program", [program])] +
                             ([Subject("previous build", [previous])] if previous else [])))
            measures.append(("reconnect-bare",
                             lambda c, s, n: run_reconnect(c, s, n, ONLINE_REQUEST),
                             [Subject("bare window, online event", [bare])]))
        if "slow_portal" in chosen:
            builds = [Subject("program", [program])] + (
                [Subject("previous build", [previous])] if previous else [])
            measures.append(("slow_portal_start_page",
                             lambda c, s, n: run_slow_portal(c, s, n, online=False),
                             builds + [Subject("bare window, compiled-in page", [bare])]))
            measures.append(("slow_portal",
                             lambda c, s, n: run_slow_portal(c, s, n, online=True),
                             builds + [Subject("bare window", [bare, APP_ADDRESS])] + browsers))
        # The real app over HTTP/1.1 (the bench's server) and over HTTP/2
        # (nghttpx in front of it).
        real_protocols = [(measure, h2) for measure, h2 in (("real_app", False),
                                                            ("real_app_h2", True))
                          if measure in chosen]
        real = real_app.RealApp(APP_HOST, START_ROUTE) if real_protocols else None
        real_subjects = [Subject("program", [program]),
                         Subject("bare window", [bare, APP_ADDRESS])] + browsers
        for measure, h2 in real_protocols:
            measures.append((measure, lambda c, s, n, h2=h2: run_real_app(c, s, n, real, h2=h2),
                             real_subjects))
        if rtts:
            link_folder = case.session.folder("link")
            case.link = delayed_link.Link(link_folder, network.HOSTS)
            case.names = delayed_link.Names(link_folder)
            case.capture = delayed_link.Capture(link_folder)
            delayed_subjects = [Subject("program", [program])] + (
                [Subject("previous build", [previous])] if previous else []) + [
                Subject("bare window", [bare, APP_ADDRESS])] + browsers
            for rtt_ms in rtts:
                measures.append((f"hosted_app_rtt{rtt_ms}",
                                 lambda c, s, n, rtt_ms=rtt_ms: run_delayed(c, s, n, rtt_ms),
                                 delayed_subjects))
                for measure, h2 in real_protocols:
                    measures.append((f"{measure}_rtt{rtt_ms}",
                                     lambda c, s, n, rtt_ms=rtt_ms, h2=h2: run_real_app(
                                         c, s, n, real, rtt_ms, h2),
                                     real_subjects))
        values = {}
        trees = {}  # subject -> [command name, PSS in MiB] of its tree, first run
        # (measure, subject, start) -> epoch spans exec -> on screen, over the
        # link; start is "" for the hosted app, "cold" or "warm" for the real one
        windows = {}
        by_connection = {}  # (measure, subject, start) -> requests by connection, first run
        failures = []
        started = time.monotonic()
        for round_number in range(options.runs + 1):
            warm_up = round_number == 0
            for measure, run, subjects in measures:
                # Each round starts with another subject, so that none is
                # always the first after a change of network state.
                shift = round_number % len(subjects)
                for subject in subjects[shift:] + subjects[:shift]:
                    name = f"{measure}-{subject.name}-{round_number}".replace(" ", "_")
                    name = name.replace(",", "")
                    try:
                        result = run(case, subject, name)
                    except Failure as failure:
                        failures.append(f"{measure}, {subject.name}, round {round_number}: "
                                        f"{failure}")
                        print(f"  failed: {failures[-1]}", flush=True)
                        continue
                    if warm_up:
                        continue
                    key = "reconnect" if measure.startswith("reconnect") else measure
                    entry = values.setdefault(key, {}).setdefault(subject.name, {})
                    for quantity, value in result.items():
                        start = quantity.split("_")[0] if "_" in quantity else ""
                        if quantity == "tree":
                            trees.setdefault(subject.name, value)
                        elif quantity.endswith("window"):
                            windows.setdefault((key, subject.name, start), []).append(value)
                        elif quantity.endswith("proxy_requests_by_connection"):
                            by_connection.setdefault((key, subject.name, start), value)
                        else:
                            entry.setdefault(quantity, []).append(value)
            print(f"round {round_number}{' (warm-up)' if warm_up else ''} done "
                  f"({time.monotonic() - started:.0f} s)", flush=True)

        set_near(case)
        round_trips = {}
        if case.capture is not None:
            case.capture.stop()
            try:
                round_trips = round_trip_report(case, windows)
            except (OSError, subprocess.CalledProcessError) as error:
                failures.append(f"the link's capture could not be read: {error}")
                print(f"  failed: {failures[-1]}", flush=True)
            for (measure, subject, start), found in round_trips.items():
                entry = values[measure][subject]
                prefix = f"{start}_" if start else ""
                for quantity in ("dns_queries", "dns_queries_other_names",
                                 "tcp_connections", "tls_handshakes", "tls_resumed",
                                 "http_requests", "http2_requests"):
                    entry[prefix + quantity] = [run[quantity] for run in found["runs"]]
                for part in ("dns", "tcp", "tls", "requests", "total"):
                    entry[prefix + "path_" + part] = [run["round_trips_to_page"].get(part, 0)
                                                      for run in found["runs"]]

        # Rows in the order the subjects were defined, whatever ran first.
        order = [subject.name for _, _, subjects in measures for subject in subjects]
        results = {measure: {subject: {quantity: summary(series)
                                       for quantity, series in subjects[subject].items()}
                             for subject in sorted(subjects, key=order.index)}
                   for measure, subjects in values.items()}
        notes = {subject.name: subject.note for _, _, subjects in measures
                 for subject in subjects if subject.note}
        report = {
            "machine": machine_state(),
            "runs": options.runs,
            "warm_up_runs": 1,
            "results": results,
            "subjects": notes,
            "executables": executable_sizes(
                program, bare, "/usr/lib/chromium/chromium" if browsers else None),
            "process_trees": trees,
            # Whether anything made the folder that the gst-cache-folder
            # variant gives itself in the cache folder of every other run.
            "gstreamer_folder_in_shared_cache": os.path.isdir(
                os.path.join(case.env["XDG_CACHE_HOME"], "gstreamer-1.0")),
            "goals": goals(results, rtts),
            "stalls": [dict(zip(("measure", "subject", "quantity", "seconds", "median"), stall))
                       for stall in stalls(results)[0]],
            "round_trips": by_measure(round_trips),
            # nghttpx's log of the first counted start of each HTTP/2 row
            "proxy_requests_by_connection": by_measure(by_connection),
            "screen_poll_ms": 1000 * sum(seconds for _, seconds in POLLS) /
                              max(1, sum(polls for polls, _ in POLLS)),
            "failures": failures,
            "server_nagle": options.nagle,
        }
        titles = TITLES + [title for rtt_ms in rtts for title in delayed_titles(rtt_ms)]
        titles += all_real_app_titles(rtts)
        print()
        print(table(results, titles))
        print("executables (bytes: file, stripped)")
        for name, entry in report["executables"].items():
            print(f"  {name:<44} {entry['file']:>10}  {entry.get('stripped', '-')}")
        print("goals (program / reference, median; met when at most the limit)")
        for goal in report["goals"]:
            print(f"  {goal['goal']:<46} / {goal['against']:<30} {goal['ratio']:5.2f}"
                  f" (at most {goal['limit']})  {'met' if goal['met'] else 'not met'}")
        found_stalls, starts = stalls(results)
        print(f"  starts over {STALL_FACTOR} times their row's median: {len(found_stalls)} of "
              f"{starts}  {'met' if not found_stalls else 'not met'}")
        for measure, subject, quantity, value, median in found_stalls:
            print(f"    {measure} {quantity}, {subject}: {value:.2f} s (median {median:.2f} s)")
        for name, note in notes.items():
            print(f"  note: {name}: {note}")
        for (measure, subject, start), found in round_trips.items():
            first = found["runs"][0] if found["runs"] else {}
            print(f"{start_label(measure, subject, start)}, first counted start: requests by "
                  f"connection {first.get('requests_by_connection')}; other names looked up "
                  f"{first.get('other_names')}")
            for line in found["timeline_of_first_run"]:
                print("    " + line)
            for run, timeline in found["timelines_of_unusual_runs"].items():
                print(f"  counted start {run}, whose round trips to the page differ "
                      "from most:")
                for line in timeline:
                    print("    " + line)
        for (measure, subject, start), connections in by_connection.items():
            print(f"{start_label(measure, subject, start)}, first counted start: requests by "
                  f"connection at nghttpx {connections}")
        machine = report["machine"]
        print(f"one screenshot poll every {report['screen_poll_ms']:.1f} ms; "
              f"load average {machine['load_average']} on {machine['cpus']} CPUs; "
              f"{options.runs} runs each after a warm-up; {len(failures)} failed runs")
        os.makedirs(os.path.dirname(output), exist_ok=True)
        with open(output, "w") as out:
            json.dump(report, out, indent=2)
        print(f"written to {output}")
        return 1 if not results else 0
    finally:
        if case.capture is not None:
            case.capture.stop()
        if case.names is not None:
            case.names.use_far(False)
        stop_serving(case)
        if case.link is not None:
            case.link.close()
        if user is not None:
            user.close()
        case.close(keep=os.environ.get("BENCH_KEEP") == "1")


if __name__ == "__main__":
    sys.exit(main())
