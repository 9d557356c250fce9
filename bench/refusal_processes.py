#!/usr/bin/env python3
"""What refused navigations leave behind, and what the app's own navigations
cost: one program start in the end-to-end tests' isolation (root).

The hosted app's page (web_process_test.py's) navigates the top window to 40
refused sites, one every 350 ms. The web processes of the program's tree and
the tree's PSS (`Pss` of /proc/PID/smaps_rollup, summed) are read before,
right after the page made its 40th navigation, and 5 s later. Then the
app's own navigations, each timed from the click to the new page's load
beacon (the click's own cost included): a same-site page of the app, back
(restored from the back/forward cache when its pageshow says persisted), a
payment page of another site, and back again.

    python3 bench/refusal_processes.py --program build/default/src/tandrel [--runs 3]
"""

import argparse
import http.server
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import web_process_test as pages  # noqa: E402
from startup_bench import process_tree, pss_kib  # noqa: E402
from harness import APP_HOST, Case, layout, network, wait_for  # noqa: E402

PAYMENT_HOST = "checkout.stripe.com"
PAGESHOW = ("<script>addEventListener('pageshow', (event) => "
            "tell('pageshow', {persisted: event.persisted}));</script>")
BACK = ("back", '<button id="back" onclick="history.back()">back</button>')
APP_PAGE, PLACES = layout("Hosted app", [
    ("script", '<button id="script" onclick="navigate()">script</button>'),
    ("same", '<a id="same" href="/tandrel/two">same site</a>'),
    ("cross", f'<a id="cross" href="https://{PAYMENT_HOST}/pay">payment</a>'),
], head=pages.REFUSAL_SCRIPT + PAGESHOW)
TWO_PAGE, BACK_PLACES = layout("Hosted app, two", [BACK], head=PAGESHOW)
PAYMENT_PAGE, _ = layout("Checkout", [BACK], head=PAGESHOW)
PAGES = {(APP_HOST, "/tandrel/app"): APP_PAGE, (APP_HOST, "/tandrel/two"): TWO_PAGE,
         (PAYMENT_HOST, "/pay"): PAYMENT_PAGE}


# The test server marks every answer no-store, which keeps an https page out
# of WebKit's back/forward cache; here the pages may be kept.
_send_header = http.server.BaseHTTPRequestHandler.send_header


def _cacheable(handler, name, value):
    if not (name == "Cache-Control" and value == "no-store"):
        _send_header(handler, name, value)


http.server.BaseHTTPRequestHandler.send_header = _cacheable


def tree(case):
    return (len(case.web_processes()),
            sum(pss_kib(pid) for pid in process_tree(case.process.pid)) / 1024)


def timed(case, place, what, host, route):
    before = len([b for b in case.server.beacons(what, host)
                  if route in b.query.get("href", "")])
    started = time.monotonic()
    case.click(place)
    beacons = wait_for(f"{what} of {route}", lambda: [
        b for b in case.server.beacons(what, host) if route in b.query.get("href", "")][before:],
        timeout=15, interval=0.005)
    return (time.monotonic() - started) * 1000, beacons[0]


def back(case, host, route):
    elapsed, shown = timed(case, BACK_PLACES["back"], "pageshow", host, route)
    return elapsed, shown.query.get("persisted") == "true"


def one_run(program):
    case = Case(program, pages=PAGES)
    try:
        case.wait_app()
        time.sleep(3)
        row = {"before": tree(case)}
        case.click(PLACES["script"])
        # The page tells when its 40th navigation is made; the program hands
        # over only some of them (one every 2 s without a gesture).
        wait_for("the 40 refused navigations",
                 lambda: case.server.beacons("navigated", APP_HOST), timeout=60)
        row["after"] = tree(case)
        time.sleep(5)
        row["after 5 s"] = tree(case)
        row["same site"], _ = timed(case, PLACES["same"], "load", APP_HOST, "/tandrel/two")
        row["back"] = back(case, APP_HOST, "/tandrel/app")
        time.sleep(1)
        row["cross site"], _ = timed(case, PLACES["cross"], "load", PAYMENT_HOST, "/pay")
        row["back 2"] = back(case, APP_HOST, "/tandrel/app")
        return row
    finally:
        case.close(keep=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    parser.add_argument("--runs", type=int, default=3)
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    if options.runs > 1:
        # A namespace of its own for each run: one binds its hosts file over
        # /etc/hosts once.
        for _ in range(options.runs):
            subprocess.run([sys.executable, __file__, "--program", program, "--runs", "1"],
                           check=True)
        return
    network.enter_namespace()
    for run in range(options.runs):
        row = one_run(program)
        print("run: " + ", ".join(
            f"{name} {count} processes {pss:.0f} MiB"
            for name, (count, pss) in ((n, row[n]) for n in ("before", "after", "after 5 s"))) +
            f"; same site {row['same site']:.0f} ms, back {row['back'][0]:.0f} ms "
            f"(persisted: {row['back'][1]}), cross site {row['cross site']:.0f} ms, "
            f"back {row['back 2'][0]:.0f} ms (persisted: {row['back 2'][1]})", flush=True)


if __name__ == "__main__":
    main()
