#!/usr/bin/env python3
"""A long day in one window: one program start in the end-to-end tests'
isolation (root), driven for rounds of 1,000 in-app navigations, 100
hand-overs, 20 web-process crashes and 50 downloads, every action a step
(1,170 a round), with real clicks. Every 100 steps the UI process's RSS and
PSS and its open file descriptors are read, and the program's whole tree's
PSS and process count; at the end, the growth of each per 1,000 steps
after the first 1,000.

The app's pages are one layout: a link to its next page, a link to a
foreign site (refused: handed over to the recording default handler), and
a link to a file the server sends as an attachment (saved in Downloads).
A crash is the web process killed (SIGKILL); the program comes back
through the start page to the app, which the step waits for. After a few
crashes in a minute the start page waits on its offline screen instead,
and its "Try again" is clicked, as a user would.

    python3 bench/soak.py --program build/default/src/tandrel [--rounds 2] \\
        [--output build/default/bench/soak.json]
"""

import argparse
import json
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import (APP_HOST, Case, Failure, layout, network, offline_screen,  # noqa: E402
                     wait_for)
from start_page_test import click_retry  # noqa: E402
from startup_bench import process_tree, pss_kib  # noqa: E402

FOREIGN_HOST = "example.org"
NAVIGATIONS, HAND_OVERS, CRASHES, DOWNLOADS = 1000, 100, 20, 50
REPORT_EVERY = 100
FILE_BYTES = 64 * 1024

PAGE, PLACES = layout("Hosted app", [
    ("next", '<a id="next" href="/tandrel/page?n=NEXT">next page</a>'),
    ("out", f'<a id="out" href="https://{FOREIGN_HOST}/away?n=NEXT">elsewhere</a>'),
    ("file", '<a id="file" href="/tandrel/file?n=NEXT">a file</a>'),
])


def page(request):
    number = int(request.query.get("n", "0"))
    return PAGE.replace("NEXT", str(number + 1))


def attachment(request):
    return network.Response(200, os.urandom(FILE_BYTES), [
        ("Content-Disposition", f'attachment; filename="report-{request.query.get("n")}.bin"')],
        content_type="application/octet-stream")


PAGES = {(APP_HOST, "/tandrel/app"): page, (APP_HOST, "/tandrel/page"): page,
         (APP_HOST, "/tandrel/file"): attachment}


def schedule():
    """One round's actions in order: the hand-overs, crashes and downloads
    spread evenly among the navigations."""
    steps = []
    for index in range(NAVIGATIONS):
        steps.append("navigate")
        if index % (NAVIGATIONS // HAND_OVERS) == 0:
            steps.append("hand over")
        if index % (NAVIGATIONS // DOWNLOADS) == 0:
            steps.append("download")
        if index % (NAVIGATIONS // CRASHES) == NAVIGATIONS // CRASHES - 1:
            steps.append("crash")
    return steps


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reading(case, step):
    pid = case.process.pid
    tree = process_tree(pid)
    return {"step": step, "rss_mib": status_kib(pid, "VmRSS") / 1024,
            "pss_mib": pss_kib(pid) / 1024, "fds": len(os.listdir(f"/proc/{pid}/fd")),
            "tree_pss_mib": sum(pss_kib(member) for member in tree) / 1024,
            "tree_processes": len(tree)}


class Driver:
    def __init__(self, case):
        self.case = case
        self.loads = len(case.app_loads())
        self.handed = len(case.recorder.addresses())
        self.downloads = os.path.join(case.env["HOME"], "Downloads")
        self.waited = 0  # crashes after which the start page waited for "Try again"

    def next_load(self):
        """Waits for the app's next load."""
        self.loads += 1
        self.case.wait_app(self.loads, timeout=30)

    def step(self, action):
        case = self.case
        if action == "navigate":
            case.click(PLACES["next"])
            self.next_load()
        elif action == "hand over":
            case.click(PLACES["out"])
            self.handed += 1
            wait_for("the hand-over", lambda: len(case.recorder.addresses()) >= self.handed,
                     timeout=15, interval=0.02)
        elif action == "download":
            before = self.saved()
            case.click(PLACES["file"])
            wait_for("the download", lambda: self.saved() > before, timeout=15, interval=0.02)
        elif action == "crash":
            for pid in case.web_processes():
                os.kill(pid, signal.SIGKILL)
            # The start page comes back and hands over to the app's start
            # address, whose load is the next one. After a few crashes in a
            # minute it waits instead, on its offline screen, for "Try
            # again", which the user clicks.
            self.loads += 1
            try:
                case.wait_app(self.loads, timeout=5)
            except Failure:
                self.waited += 1
                wait_for("the offline screen", lambda: offline_screen(case.frame()),
                         timeout=10)
                click_retry(case)
                case.wait_app(self.loads, timeout=30)

    def saved(self):
        try:
            return sum(1 for name in os.listdir(self.downloads) if not name.startswith("."))
        except FileNotFoundError:
            return 0


def growth(readings, field):
    """MiB (or descriptors) per 1,000 steps between the reading at step 1,000
    (or the first after it) and the last."""
    after = [entry for entry in readings if entry["step"] >= 1000]
    if len(after) < 2:
        return None
    first, last = after[0], after[-1]
    return (last[field] - first[field]) * 1000 / (last["step"] - first["step"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--output")
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    network.enter_namespace()
    case = Case(program, pages=PAGES, started=False)
    with open(os.path.join(case.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as dirs:
        dirs.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    readings = []
    started = time.monotonic()
    driver = None
    try:
        case.process, case.window = case.start()
        case.wait_app()
        time.sleep(2)
        driver = Driver(case)
        readings.append(reading(case, 0))
        print(json.dumps(readings[-1]), flush=True)
        steps = schedule() * options.rounds
        for number, action in enumerate(steps, 1):
            driver.step(action)
            if number % REPORT_EVERY == 0 or number == len(steps):
                readings.append(reading(case, number))
                print(json.dumps(readings[-1]), flush=True)
    finally:
        case.close(keep=False)
    report = {"rounds": options.rounds, "steps_per_round": len(schedule()),
              "crashes_that_waited_for_try_again": driver.waited,
              "seconds": time.monotonic() - started, "readings": readings,
              "growth_per_1000_steps_after_1000": {
                  field: growth(readings, field)
                  for field in ("rss_mib", "pss_mib", "fds", "tree_pss_mib")}}
    print("growth per 1,000 steps after the first 1,000: " + ", ".join(
        f"{field} {value:+.2f}" if value is not None else f"{field} -"
        for field, value in report["growth_per_1000_steps_after_1000"].items()))
    if options.output:
        with open(options.output, "w") as out:
            json.dump(report, out, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
