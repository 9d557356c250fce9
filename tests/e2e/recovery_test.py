#!/usr/bin/env python3
"""End to end: the window comes back by itself when its web process ends or
the hosted app stops answering, through the start page.

    case              | rows
    recovery_crash    | a: the web process killed while the app is shown: the
                      |    app loads again in a new web process, and the
                      |    program says in one line that the process crashed
                      | b: killed twice more within the minute: the third end
                      |    leaves the offline screen, and nothing is requested
                      |    while it waits
                      | c: "Try again" there: the app loads again
    recovery_network  | a: the app's server gone (listener closed, open
                      |    connections dropped), an in-app link clicked: the
                      |    offline screen, never the engine's error page
                      | b: the server back, "Try again": the link's address
                      |    loads, its query and fragment whole
                      | c: the server gone again and another link clicked,
                      |    then the network gone and back with the server up:
                      |    the `online` event returns to that link by itself
    recovery_loop     | a: the app answers its probes but drops every page
                      |    load: the link fails, the start page returns to it
                      |    and it fails again, the start address fails: the
                      |    third failure within the minute leaves the offline
                      |    screen (reached from the start page itself, so
                      |    the waiting page must load as a new document)
                      | b: "Try again" there while the pages still fail: the
                      |    start address is tried once and the waiting page
                      |    comes back, sending nothing by itself
                      | c: the pages back, "Try again": the app loads

Usage: recovery_test.py --program PATH --case NAME
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_HOST, ONLINE_TIMEOUT, check, layout, main, network,  # noqa: E402
                     offline_screen, wait_for)
from start_page_test import click_retry  # noqa: E402

APP_ROUTE = "/tandrel/app"
NEXT_ROUTE = f"{APP_ROUTE}/next"
NEXT = f"https://{APP_HOST}{APP_ROUTE}/next?sort=new&page=2#item-7"
OTHER = f"https://{APP_HOST}{APP_ROUTE}/other?q=a%20b#top"
APP_PAGE, PLACES = layout("Hosted app", [
    ("next", f'<a id="next" href="{NEXT}">next</a>'),
    ("other", f'<a id="other" href="{OTHER}">other</a>'),
])

# How long the waiting offline screen is watched for requests it must not make.
QUIET = 8.0
# How long the network is gone before it comes back.
OFFLINE_FOR = 6.0


class App:
    """The hosted app's pages; while `down`, every request for one has its
    connection closed without an answer, as a server that goes away does to
    the connections it had; while `pages_down`, only the requests that load
    a page (the start page's probes are answered)."""

    def __init__(self):
        self.down = False
        self.pages_down = False

    def __call__(self, request):
        if self.down or (self.pages_down and is_page_load(request)):
            raise ConnectionResetError("the app is down")
        return APP_PAGE


def is_page_load(request):
    return request.headers.get("Sec-Fetch-Dest") == "document"


APP = App()
PAGES = {(APP_HOST, APP_ROUTE): APP, (APP_HOST, f"{APP_ROUTE}/next"): APP,
         (APP_HOST, f"{APP_ROUTE}/other"): APP}


def said(case, text):
    with open(os.path.join(case.session.root, "program.err.log")) as errors:
        return [line.strip() for line in errors if text in line]


def kill_web_processes(case):
    processes = case.web_processes()
    check(processes, "the program has no web process to kill")
    for pid in processes:
        os.kill(pid, signal.SIGKILL)
    return processes


def app_requests(case):
    return case.server.seen(lambda r: r.host == APP_HOST and r.route.startswith(APP_ROUTE))


def watch_quiet(case, what):
    """The offline screen stays and nothing reaches the app for QUIET s."""
    before = len(app_requests(case))
    deadline = time.monotonic() + QUIET
    while time.monotonic() < deadline:
        check(offline_screen(case.frame()), f"the offline screen went away {what}")
        time.sleep(0.2)
    check(len(app_requests(case)) == before,
          f"{len(app_requests(case)) - before} request(s) reached the app {what}")


# ---------------------------------------------------------------------------
# recovery_crash

def row_crash_comes_back(case):
    case.wait_app(1)
    killed = kill_web_processes(case)
    killed_at = time.monotonic()
    case.wait_app(2, timeout=20)
    print(f"note: the app loaded again {time.monotonic() - killed_at:.2f} s after the kill")
    check(not case.web_processes() & killed, "the app came back in a killed web process")
    lines = said(case, "the web view's process ended")
    check(lines == ["tandrel: the web view's process ended (it crashed): loading the start "
                    "page again"], f"what the program said of the crash: {lines}")


def row_crash_loop_waits(case):
    kill_web_processes(case)
    case.wait_app(3, timeout=20)
    kill_web_processes(case)
    wait_for("the offline screen after the third crash",
             lambda: offline_screen(case.frame()), timeout=20)
    watch_quiet(case, "while the start page waits after the crashes")
    lines = said(case, "times within")
    check(len(lines) == 1 and "(it crashed), 3 times within 60 seconds" in lines[0],
          f"what the program said of the crash loop: {lines}")


def row_crash_retry(case):
    click_retry(case)
    case.wait_app(4, timeout=20)


# ---------------------------------------------------------------------------
# recovery_network

def returned_to(case, address):
    return [load for load in case.app_loads() if load.query.get("href") == address]


def take_app_down(case):
    APP.down = True
    case.server.stop()


def bring_app_up(case):
    APP.down = False
    case.server.start()


def row_link_offline(case):
    case.wait_app(1)
    take_app_down(case)
    case.click(PLACES["next"])
    wait_for("the offline screen after the failed link",
             lambda: offline_screen(case.frame()), timeout=20)
    # It stays: the engine's error page never replaces it.
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        check(offline_screen(case.frame()), "the offline screen was replaced")
        time.sleep(0.1)


def row_retry_returns(case):
    bring_app_up(case)
    back_at = time.monotonic()
    click_retry(case)
    wait_for("the link's address loaded after \"Try again\"",
             lambda: returned_to(case, NEXT), timeout=15)
    print(f"note: the link's address loaded {time.monotonic() - back_at:.2f} s after the "
          "server came back and \"Try again\" was clicked")


def row_online_returns(case):
    take_app_down(case)
    case.click(PLACES["other"])
    wait_for("the offline screen after the second failed link",
             lambda: offline_screen(case.frame()), timeout=20)
    network.set_online(False)
    bring_app_up(case)
    # Long enough for WebKit to see the network gone, which it reports late.
    time.sleep(OFFLINE_FOR)
    network.set_online(True)
    online_at = time.monotonic()
    wait_for("the other link's address loaded after the network came back",
             lambda: returned_to(case, OTHER), timeout=ONLINE_TIMEOUT)
    print(f"note: the other link's address loaded {time.monotonic() - online_at:.2f} s after "
          "the network came back")


# ---------------------------------------------------------------------------
# recovery_loop

def attempts(case, since=0):
    """What reached the app from its `since`-th request on, as "probe" and
    the routes of page loads, each run of one kind told once: WebKit sends a
    request again on a new connection when a reused one is dropped."""
    told = []
    for request in app_requests(case)[since:]:
        what = request.route if is_page_load(request) else "probe"
        if not told or told[-1] != what:
            told.append(what)
    return told


def row_loop_waits(case):
    case.wait_app(1)
    APP.pages_down = True
    since = len(app_requests(case))
    case.click(PLACES["next"])
    wait_for("the offline screen after three failed loads",
             lambda: offline_screen(case.frame()), timeout=30)
    # The link; the link again from the start page's hand-over; the start
    # address: each after a probe the app answered. The waiting page's own
    # probe is held back.
    told = attempts(case, since)
    check(told == [NEXT_ROUTE, "probe", NEXT_ROUTE, "probe", APP_ROUTE],
          f"what reached the app: {told}")
    watch_quiet(case, "while the start page waits")


def row_loop_retry_fails(case):
    since = len(app_requests(case))
    click_retry(case)
    wait_for("the start address tried after \"Try again\"",
             lambda: attempts(case, since) == ["probe", APP_ROUTE], timeout=15)
    wait_for("the offline screen after the failed hand-over",
             lambda: offline_screen(case.frame()), timeout=15)
    watch_quiet(case, "while the start page waits again")


def row_loop_retry_loads(case):
    APP.pages_down = False
    click_retry(case)
    case.wait_app(2, timeout=20)


CASES = {
    "recovery_crash": (dict(pages=PAGES), [
        ("a: a crash comes back to the app", row_crash_comes_back),
        ("b: a crash loop leaves the offline screen", row_crash_loop_waits),
        ("c: \"Try again\" goes on from there", row_crash_retry),
    ]),
    "recovery_network": (dict(pages=PAGES), [
        ("a: the app gone, a link shows the offline screen", row_link_offline),
        ("b: \"Try again\" returns to the link whole", row_retry_returns),
        ("c: the network back returns by itself", row_online_returns),
    ]),
    "recovery_loop": (dict(pages=PAGES), [
        ("a: a load that keeps failing leaves the offline screen", row_loop_waits),
        ("b: \"Try again\" that fails waits again", row_loop_retry_fails),
        ("c: \"Try again\" with the app back loads it", row_loop_retry_loads),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
