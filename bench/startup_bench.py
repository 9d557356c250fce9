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
  window's page, which requests the server on WebKit's `online` event.

Program variants (the program under changed environment switches) quantify
candidate improvements from outside; a variant marked "diagnostic" is no
candidate, only a measure of where time goes.

Usage: startup_bench.py --program PATH --bare PATH --output FILE.json
       [--runs N] [--variants NAME,...|none] [--no-browser] [--previous PATH]
"""

import argparse
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import network  # noqa: E402
from harness import APP_ADDRESS, APP_HOST, Case, Failure, command_name  # noqa: E402
from smoke_test import PAGE_BACKGROUND  # noqa: E402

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


class Subject:
    """One thing to start: a name, a command and changes to the environment."""

    def __init__(self, name, command, env=None, note=""):
        self.name, self.command, self.env, self.note = name, command, env or {}, note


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

    def __init__(self, case, subject, name):
        log = os.path.join(case.session.root, name)
        env = dict(case.env, **subject.env)
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            subject.command, env=env, stdout=open(log + ".log", "w"),
            stderr=open(log + ".err.log", "w"), cwd=case.session.folder("home"),
            start_new_session=True)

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
PROBE = (f"GET {APP_HOST}:443 {START_ROUTE}",)
ONLINE_REQUEST = (f"GET {APP_HOST}:443 {ONLINE_ROUTE}",)


# ---------------------------------------------------------------------------
# One run of each measure

def set_online(case, online):
    """Online: our server listens and the default route is there. Offline:
    neither (with the route alone gone the host names still reach loopback,
    and the probe would pass)."""
    if online:
        if not case.server.servers:
            case.server.start()
        network.set_online(True)
    else:
        subprocess.run(["ip", "route", "del", "default", "dev", "lo"], capture_output=True)
        if case.server.servers:
            case.server.stop()


def run_start_page(case, subject, name):
    set_online(case, False)
    running = Running(case, subject, name)
    try:
        return {"on_screen": wait_on_screen(case, PAGE_BACKGROUND, running.started)}
    finally:
        running.stop()


def run_hosted_app(case, subject, name):
    set_online(case, True)
    running = Running(case, subject, name)
    try:
        on_screen = wait_on_screen(case, APP_COLOUR, running.started)
        load = server_time(case, running.started, LOAD_BEACON, SCREEN_TIMEOUT)
        time.sleep(max(0.0, running.started + load + MEMORY_DELAY - time.monotonic()))
        tree = [(command_name(pid), pss_kib(pid) / 1024) for pid in running.tree()]
        # The program's first request of the start address is its probe, the
        # second the hand-over; a reference's first is its page load.
        requests = server_times(case, running.started, PROBE)
        timeline = {"first_request": requests[0]}
        if len(requests) > 1:
            timeline["second_request"] = requests[1]
        return {**timeline, "on_screen": on_screen, "load": load,
                "load_to_screen": on_screen - load,
                "pss_mib": sum(pss for _, pss in tree), "processes": len(tree),
                "tree": sorted(([name, round(pss, 1)] for name, pss in tree),
                               key=lambda entry: -entry[1])}
    finally:
        running.stop()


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


# ---------------------------------------------------------------------------
# The subjects

def browser_subject(case):
    """The browser's app window, when Debian's chromium is installed, with a
    profile of its own that trusts the bench's CA."""
    browser = shutil.which("chromium")
    if browser is None:
        return None
    if shutil.which("certutil") is None:
        print("note: certutil (libnss3-tools) is missing: no browser reference")
        return None
    database = "sql:" + case.session.folder(os.path.join("home", ".pki", "nssdb"))
    subprocess.run(["certutil", "-d", database, "-N", "--empty-password"], check=True,
                   capture_output=True)
    subprocess.run(["certutil", "-d", database, "-A", "-n", "bench CA", "-t", "C,,",
                    "-i", case.tls.ca_cert], check=True, capture_output=True)
    command = [browser, f"--app={APP_ADDRESS}",
               "--user-data-dir=" + case.session.folder("browser-profile"),
               "--no-first-run", "--no-default-browser-check", "--password-store=basic",
               "--window-size=1280,820", "--window-position=0,0"]
    note = ""
    if os.geteuid() == 0:
        # As root the browser refuses to start with its sandbox.
        command.append("--no-sandbox")
        note = "runs without its sandbox (as root)"
    return Subject("chromium --app", command, note=note)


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
         "load_to_screen": "s", "latency": "s", "pss_mib": "MiB", "processes": ""}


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
    ("reconnect", "latency", "default route -> request at the server"),
]


def table(results):
    lines = []
    for measure, quantity, title in TITLES:
        rows = results.get(measure, {})
        if not rows:
            continue
        lines.append(f"{title} (median, min-max)")
        for subject, quantities in rows.items():
            if quantity in quantities:
                lines.append(format_row(subject, quantities[quantity], UNITS[quantity]))
    return "\n".join(lines)


# The program's goals: each a ratio of the program's median to a reference's
# in the same run, at most 1.
GOALS = [
    ("hosted app on screen", "hosted_app", "on_screen", "chromium --app"),
    ("start page on screen", "start_page", "on_screen", "bare window, compiled-in page"),
    ("PSS with the hosted app loaded", "hosted_app", "pss_mib", "chromium --app"),
]


def goals(results):
    found = []
    for title, measure, quantity, reference in GOALS:
        rows = results.get(measure, {})
        if "program" in rows and reference in rows:
            ratio = rows["program"][quantity]["median"] / rows[reference][quantity]["median"]
            found.append({"goal": title, "against": reference, "ratio": ratio,
                          "met": ratio <= 1})
    return found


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
    options = parser.parse_args()
    program, bare = os.path.abspath(options.program), os.path.abspath(options.bare)
    output = os.path.abspath(options.output)
    variants = [] if options.variants == "none" else options.variants.split(",")
    for name in variants:
        if name not in VARIANTS:
            parser.error(f"unknown variant {name!r}; known: {', '.join(VARIANTS)}")
    previous = os.path.abspath(options.previous) if options.previous else None
    for path in (program, bare) + ((previous,) if previous else ()):
        if not os.access(path, os.X_OK):
            parser.error(f"{path} is not an executable")
    for tool in ("openssl", "ip", "unshare", "Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            print(f"startup_bench: {tool} is missing (tools/packages/test)", file=sys.stderr)
            return 1
    network.enter_namespace()  # returns in the re-run copy, as root in a namespace

    case = Case(program, online=False, server_up=False,
                pages={(APP_HOST, START_ROUTE): APP_PAGE}, started=False)
    try:
        program_subjects = [Subject("program", [program])]
        for name in variants:
            title, changes = VARIANTS[name]
            program_subjects.append(Subject(f"program, {name}", [program], changes(case), title))
        if previous:
            program_subjects.append(Subject("previous build", [previous], note=previous))
        browser = None if options.no_browser else browser_subject(case)
        measures = [
            ("start_page", run_start_page,
             program_subjects + [Subject("bare window, compiled-in page", [bare])]),
            ("hosted_app", run_hosted_app,
             program_subjects + [Subject("bare window", [bare, APP_ADDRESS])] +
             ([browser] if browser else [])),
            ("reconnect", lambda c, s, n: run_reconnect(c, s, n, PROBE),
             [Subject("program", [program])] +
             ([Subject("previous build", [previous])] if previous else [])),
            ("reconnect-bare", lambda c, s, n: run_reconnect(c, s, n, ONLINE_REQUEST),
             [Subject("bare window, online event", [bare])]),
        ]
        values = {}
        trees = {}  # subject -> [command name, PSS in MiB] of its tree, first run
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
                        if quantity == "tree":
                            trees.setdefault(subject.name, value)
                        else:
                            entry.setdefault(quantity, []).append(value)
            print(f"round {round_number}{' (warm-up)' if warm_up else ''} done "
                  f"({time.monotonic() - started:.0f} s)", flush=True)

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
            "executables": executable_sizes(program, bare,
                                            browser and "/usr/lib/chromium/chromium"),
            "process_trees": trees,
            # Whether anything made the folder that the gst-cache-folder
            # variant gives itself in the cache folder of every other run.
            "gstreamer_folder_in_shared_cache": os.path.isdir(
                os.path.join(case.env["XDG_CACHE_HOME"], "gstreamer-1.0")),
            "goals": goals(results),
            "screen_poll_ms": 1000 * sum(seconds for _, seconds in POLLS) /
                              max(1, sum(polls for polls, _ in POLLS)),
            "failures": failures,
        }
        print()
        print(table(results))
        print("executables (bytes: file, stripped)")
        for name, entry in report["executables"].items():
            print(f"  {name:<44} {entry['file']:>10}  {entry.get('stripped', '-')}")
        print("goals (program / reference, median; met when at most 1)")
        for goal in report["goals"]:
            print(f"  {goal['goal']:<32} / {goal['against']:<30} {goal['ratio']:5.2f}"
                  f"  {'met' if goal['met'] else 'not met'}")
        for name, note in notes.items():
            print(f"  note: {name}: {note}")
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
        case.close(keep=False)


if __name__ == "__main__":
    sys.exit(main())
