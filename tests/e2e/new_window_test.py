#!/usr/bin/env python3
"""End to end: requests of page content to open a window, made by a script
with a user gesture (a real click on a button that calls window.open or
submits a form into a new window).

Every request is denied and the program never has a second window: an
address the allow-list accepts loads in the main window in place of the
page, any other goes to the system opener, which takes web, e-mail and
telephone addresses and drops the rest. The size and position a page asks
for change nothing.

The hosted app's page is a column of buttons (harness.layout); the same page
is served at /tandrel/app and /tandrel/app/next, so the rows go on from the
page that the in-place load leaves. Each button tells the server when its
window.open call has returned. After every row the process has exactly one
viewable top-level window, at the place and size it had before the first
request.

    case             | rows (in order)
    newwin_requests  | window.open() without an address, of about:blank and of a
                     | data: page: nothing at the recorder, the data: page never
                     | runs, the page stays; a refused https address (query and
                     | fragment intact) reaches the recorder, and with it the
                     | proof that the rows before sent nothing there; the same with
                     | a size and position asked for; a form submitted into a new
                     | window; an address of the start origin, with a size and
                     | position asked for, loads in place; from there, a payment
                     | page replaces the hosted app

Usage: new_window_test.py --program PATH --case NAME
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP_ADDRESS, APP_HOST, check, layout, main, wait_for  # noqa: E402

REFUSED = "https://news.example.org/popup/article?x=1&y=two#part-3"
SIZED = "https://news.example.org/sized?w=300"
FORM_ACTION = "https://news.example.org/search"
FORM_ADDRESS = FORM_ACTION + "?q=new+window"
NEXT = APP_ADDRESS + "/next?via=window.open"
PAYMENT = "https://checkout.stripe.com/c/pay/cs_test_7?locale=en#fid"
FEATURES = "left=5,top=5,width=300,height=200"
# If this page ran anywhere, the server would hear of it.
DATA_PAGE = ("data:text/html,<script>navigator.sendBeacon("
             "'https://app.tandrel.com/beacon?what=data-page-ran', '')</script>")


def requester(name, call):
    """A button that makes one window request and tells when it returned."""
    return name, (f"<button id=\"{name}\" onclick=\"const opened = {call}; "
                  f"tell('opened', {{which: '{name}', result: String(opened)}})\">{name}</button>")


ITEMS = [
    requester("no_address", "window.open()"),
    requester("about_blank", "window.open('about:blank')"),
    requester("data", f"window.open(&quot;{DATA_PAGE}&quot;)"),
    requester("refused", f"window.open('{REFUSED}')"),
    requester("sized", f"window.open('{SIZED}', 'sized', '{FEATURES}')"),
    ("form", f'<form id="form" action="{FORM_ACTION}" target="_blank" style="display:flex">'
             '<input type="hidden" name="q" value="new window">'
             "<button style=\"flex:1\" onclick=\"tell('opened', {which: 'form'})\">form</button>"
             "</form>"),
    requester("own_origin", f"window.open('{NEXT}', '_blank', 'popup,{FEATURES}')"),
    requester("payment", f"window.open('{PAYMENT}')"),
]
HTML, PLACES = layout("Hosted app", ITEMS)
PAGES = {(APP_HOST, "/tandrel/app"): HTML, (APP_HOST, "/tandrel/app/next"): HTML}


def request(case, name):
    """Clicks the button `name` of the page showing and waits until it told
    that its request returned."""
    told = lambda: [beacon for beacon in case.server.beacons("opened", APP_HOST)  # noqa: E731
                    if beacon.query.get("which") == name]
    count = len(told())
    case.click(PLACES[name])
    wait_for(f"the {name} request", lambda: len(told()) > count, timeout=15)


def one_window_in_place(case):
    """One viewable top-level window of the process, where it was."""
    windows = case.session.windows_of(case.process)
    check(windows == [case.window], f"the process shows the windows {windows}, "
                                    f"not only its main window {case.window}")
    geometry = case.session.display.geometry(case.window)
    check(geometry == case.first_geometry,
          f"the main window moved or changed size: {geometry}, not {case.first_geometry}")


def the_page_stays(case):
    """The first app page is still the one showing."""
    check(len(case.app_loads()) == 1, f"the hosted app loaded {len(case.app_loads())} times")
    check(not case.server.beacons("pagehide", APP_HOST), "the hosted app's page was left")
    check(not case.server.beacons("load", "news.example.org"),
          "a refused page was shown in the window")


def start(case):
    load = case.wait_app()
    check(load.query.get("href") == APP_ADDRESS,
          f"the hosted app reports its address as {load.query.get('href')!r}")
    case.first_geometry = case.session.display.geometry(case.window)
    one_window_in_place(case)


def opens_nothing(name):
    def run(case):
        request(case, name)
        check(case.recorder.addresses() == [],
              f"the recorder got {case.recorder.addresses()}")
        one_window_in_place(case)
        the_page_stays(case)
    return run


def to_the_recorder(name, address):
    """A refused address reaches the recorder whole, as the only new one."""
    def run(case):
        wanted = case.recorder.addresses() + [address]
        request(case, name)
        wait_for(f"{address} at the recorder",
                 lambda: len(case.recorder.addresses()) >= len(wanted), timeout=15)
        check(case.recorder.addresses() == wanted,
              f"the recorder holds {case.recorder.addresses()}, not {wanted}")
        check(not case.server.beacons("data-page-ran"), "the data: page ran")
        one_window_in_place(case)
        the_page_stays(case)
    return run


def in_place(name, address, host, leaving_host):
    """An allowed address loads in the main window; the page it replaces
    goes, nothing reaches the recorder."""
    def run(case):
        before = case.recorder.addresses()
        left = len(case.server.beacons("pagehide", leaving_host))
        request(case, name)
        loads = wait_for(f"{address} in the main window",
                         lambda: [load for load in case.server.beacons("load", host)
                                  if load.query.get("href") == address], timeout=15)
        check(len(loads) == 1, f"{address} loaded {len(loads)} times")
        wait_for("the page that made the request to go",
                 lambda: len(case.server.beacons("pagehide", leaving_host)) > left, timeout=10)
        check(case.recorder.addresses() == before,
              f"the recorder got {case.recorder.addresses()[len(before):]}")
        one_window_in_place(case)
    return run


CASES = {
    "newwin_requests": (dict(pages=PAGES), [
        ("the hosted app", start),
        ("window.open() without an address", opens_nothing("no_address")),
        ("window.open('about:blank')", opens_nothing("about_blank")),
        ("window.open of a data: page", opens_nothing("data")),
        ("a refused https address", to_the_recorder("refused", REFUSED)),
        ("a refused address with size and position", to_the_recorder("sized", SIZED)),
        ("a form into a new window", to_the_recorder("form", FORM_ADDRESS)),
        ("the start origin, with size and position",
         in_place("own_origin", NEXT, APP_HOST, APP_HOST)),
        ("a payment page", in_place("payment", PAYMENT, "checkout.stripe.com", APP_HOST)),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
