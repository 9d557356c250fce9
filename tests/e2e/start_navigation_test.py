#!/usr/bin/env python3
"""End to end against real servers: the start page's hand-over to the hosted
app, and navigations from the hosted app.

Each case runs in a network and mount namespace of its own (network.py):
loopback only, a private hosts file and CA bundle, our HTTPS server playing
the hosted app and the foreign sites, and a recording default handler. The
program is the built one, on its own Xvfb display and session bus (the
Session of session.py). Pages tell the server what they saw through
beacons; clicks are real (xdotool).

    case           | network at start     | checks
    online_start   | route up, server up  | a: the hosted app replaces the start page and the
                   |                      |    offline screen is never shown; the start address
                   |                      |    is requested twice, by the probe and the hand-over
                   |                      | c: a click on a refused https link reaches the
                   |                      |    recorder whole and the app page stays; a click
                   |                      |    on a payment-host link loads it inside
    offline_start  | no route, no server  | b: the offline screen appears; server up and the
                   |                      |    route added: the hosted app, without a click

Usage: start_navigation_test.py --program PATH --case NAME
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_ADDRESS, APP_HOST, ONLINE_TIMEOUT, Failure, check,  # noqa: E402
                     main, network, offline_screen, save_frame, wait_for)

REFUSED = "https://news.example.org/a?b=1#c"
PAYMENT = "https://checkout.stripe.com/pay?order=7"

# Links and a button at fixed places of the client area, for xdotool.
LINK_STYLE = "position:absolute;left:40px;width:400px;height:80px;display:block;font-size:24px"
PLACES = {"refused": (240, 80), "payment": (240, 200), "report": (240, 320)}
APP_PAGE = f"""<!doctype html>
<title>Hosted app</title>
<body style="margin:0;background:#fff">
<a id="refused" href="{REFUSED}" style="{LINK_STYLE};top:40px">refused</a>
<a id="payment" href="{PAYMENT}" style="{LINK_STYLE};top:160px">payment</a>
<button id="report" style="{LINK_STYLE};top:280px">report</button>
{network.BEACON_SCRIPT}
</body>"""
PAGES = {(APP_HOST, "/tandrel/app"): APP_PAGE}


def row_a_online_start(case):
    """With the network up the hosted app replaces the start page; not one
    frame of the offline screen on the way."""
    deadline = time.monotonic() + 30
    frames = 0
    while not case.app_loads():
        check(time.monotonic() < deadline, "the hosted app did not load within 30 s")
        frame = case.frame()
        if frame:
            frames += 1
            if offline_screen(frame):
                path = save_frame(case.session, frame, "offline-screen")
                raise Failure(f"the offline screen was shown with the network up; see {path}")
        time.sleep(0.02)
    check(frames > 0, "no frame of the window could be read before the hosted app loaded")
    navigations = case.server.seen(lambda r: r.method == "GET" and r.host == APP_HOST
                                   and r.route == "/tandrel/app")
    check(navigations, "the server never saw GET /tandrel/app")
    # The probe and the hand-over; the connection opened early requests
    # nothing of its own.
    check(len(navigations) == 2,
          f"the server saw GET /tandrel/app {len(navigations)} times, not twice")
    load = case.app_loads()[0]
    check(load.query.get("href") == APP_ADDRESS,
          f"the app page reports its address as {load.query.get('href')!r}")


def row_b_offline_start(case):
    """The start host unreachable: the offline screen; then the server up
    and the default route added: the hosted app, without a click."""
    wait_for("the offline screen", lambda: offline_screen(case.frame()), timeout=30)
    check(not case.app_loads(), "the hosted app loaded while its host was unreachable")
    case.server.start()
    network.set_online(True)
    loads = wait_for("the hosted app after the route appeared", case.app_loads,
                     timeout=ONLINE_TIMEOUT, interval=0.1)
    check(loads[0].query.get("href") == APP_ADDRESS,
          f"the app page reports its address as {loads[0].query.get('href')!r}")
    wait_for("the offline screen to go", lambda: not offline_screen(case.frame()),
             timeout=10)


def row_c_navigation(case):
    """From the hosted app: a refused https link goes to the recorder whole
    and the page stays; a payment-host link loads inside."""
    first = case.app_loads()[0]
    case.click(PLACES["refused"])
    wait_for("the refused address at the recorder", case.recorder.addresses, timeout=15)
    check(case.recorder.addresses() == [REFUSED],
          f"the recorder got {case.recorder.addresses()}, not [{REFUSED!r}]")
    # The page is still there if its own button still answers, as the same
    # document (the same id), never having left or loaded again.
    case.click(PLACES["report"])
    reports = wait_for("the app page's report", lambda: case.server.beacons("report", APP_HOST),
                       timeout=15)
    check(reports[0].query.get("id") == first.query.get("id"),
          "the report comes from another document than the first app page: it loaded again")
    check(len(case.app_loads()) == 1, f"the app page loaded {len(case.app_loads())} times")
    check(not case.server.beacons("pagehide", APP_HOST), "the app page was left")
    # The program decides on the main frame's response, so the refused
    # address is requested once; its page must never run.
    check(not case.server.beacons("load", "news.example.org"),
          "the refused page was loaded in the window")

    case.click_to_load(PLACES["payment"], "checkout.stripe.com", PAYMENT)
    check(case.recorder.addresses() == [REFUSED],
          f"the payment address went to the recorder as well: {case.recorder.addresses()}")


CASES = {
    "online_start": (dict(pages=PAGES), [("a: online start", row_a_online_start),
                                         ("c: navigation", row_c_navigation)]),
    "offline_start": (dict(pages=PAGES, online=False, server_up=False),
                      [("b: offline start, then online", row_b_offline_start)]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
