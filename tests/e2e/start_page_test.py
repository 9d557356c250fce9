#!/usr/bin/env python3
"""End to end against real servers: the start page's probe and hand-over
beyond the plain online and offline starts (start_navigation_test.py).

The probe is the start page's no-cors fetch of the start address; the server
tells it from the window's navigation to the same address by its
Sec-Fetch-Mode ("no-cors", "navigate"). Each case is one program start in a
network and mount namespace of its own (harness.py); clicks are real.

    case           | network at start     | rows
    start_retry    | no route, no server  | a: the offline screen
                   |                      | b: the route added, the server holding every probe
                   |                      |    unanswered: "online" starts one probe; "Try again"
                   |                      |    clicked five times while it hangs starts none, and
                   |                      |    the offline screen stays
                   |                      | c: the hung probe dropped: one click starts exactly
                   |                      |    one probe, further clicks none while it hangs
                   |                      | d: that probe dropped and the app answering: one
                   |                      |    click starts one probe and hands over
    start_status   | route up, server up  | a: the hosted app answers 404: its page gets the
                   |                      |    window
                   |                      | b: the app answers 500; a link to the template
                   |                      |    (tandrel://localhost/index.template.html, and
                   |                      |    its page-visible spelling
                   |                      |    http://tandrel.localhost/index.template.html)
                   |                      |    ends on the start page, which probes once and
                   |                      |    hands over to the 500 page; the window title
                   |                      |    stays "Tandrel", no "@START@" reaches the network
                   |                      | c: history.back() from each hand-over's page goes to
                   |                      |    the one before; from the first it goes nowhere:
                   |                      |    never the start page, never another probe
    start_tls      | route up, the start  | a: the probe fails and the offline screen shows; not
                   | host with a cert-    |    one request goes over the untrusted connection
                   | ificate of an        | b: the trusted server back: one click, one probe,
                   | untrusted CA         |    the hosted app
    start_redirect | route up, server up; | a: the redirect is the probe's answer: the window's
                   | the start address    |    navigation meets it and hands the sign-in address
                   | redirects to a       |    over once; the sign-in host gets no request, the
                   | refused sign-in host |    window stays on the start page (not its offline
                   |                      |    screen), and the start page probes no more

No real key or mouse button goes back in this window: WebKitGTK binds none
(Alt+Left and the mouse's back button do nothing), so going back is the
hosted app's own history.back(), from a real click.

Usage: start_page_test.py --program PATH --case NAME
"""

import os
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_ADDRESS, APP_HOST, ONLINE_TIMEOUT, Failure, check,  # noqa: E402
                     classify, layout, main, network, offline_screen, save_frame, wait_for)
from session import ACCENT  # noqa: E402

TITLE = "Tandrel"
APP_ROUTE = "/tandrel/app"

# How long the page gets to act on a click or a dropped probe before the test
# looks for what it did (or that it did nothing). Nothing of the page can be
# watched in between: the start page sends no beacons.
SETTLE = 2.0


def requests_of(case, mode):
    """GET requests of the start address with this Sec-Fetch-Mode: "no-cors"
    for the start page's probes, "navigate" for the window's navigations."""
    return case.server.seen(lambda r: r.method == "GET" and r.host == APP_HOST
                            and r.route == APP_ROUTE and r.headers.get("Sec-Fetch-Mode") == mode)


def probes(case):
    return requests_of(case, "no-cors")


def watch(case, seconds, what, bad):
    """Takes frames for `seconds`; fails as soon as one is `bad`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        frame = case.frame()
        if frame and bad(frame):
            path = save_frame(case.session, frame, "unexpected")
            raise Failure(f"{what}; see {path}")
        time.sleep(0.02)


def shows_colour(frame, colour):
    """Whether `colour` fills most of the frame: a page of ours painted."""
    samples = list(frame.samples(16))
    return samples.count(colour) / len(samples) > 0.7


# ---------------------------------------------------------------------------
# start_retry

def retry_button(frame):
    """The middle of the offline screen's "Try again" button: the rows of
    the window's middle where the accent colour runs wide (the icon above it
    is drawn with thin strokes)."""
    middle_x, middle_y = frame.width // 2, frame.height // 2
    rows = []
    for y in range(middle_y - 200, middle_y + 200):
        xs = [x for x in range(middle_x - 200, middle_x + 200) if frame.pixel(x, y) == ACCENT]
        if len(xs) > 60:
            rows.append((y, xs))
    check(rows, "no \"Try again\" button found on the offline screen")
    xs = [x for _, row in rows for x in row]
    return ((min(xs) + max(xs)) // 2, (rows[0][0] + rows[-1][0]) // 2)


class HeldProbes:
    """The start address's answer in start_retry: while `hold` is set a probe
    is held unanswered until `drop()`, which closes its connection without an
    answer (the probe's fetch then fails, as with a network that goes away);
    navigations, and probes once `hold` is cleared, get the app page."""

    APP_PAGE = ("<!doctype html><title>Hosted app</title><body style=\"background:#fff\">"
                + network.BEACON_SCRIPT)

    def __init__(self):
        self.hold = True
        self.release = threading.Event()

    def __call__(self, request):
        if self.hold and request.headers.get("Sec-Fetch-Mode") == "no-cors":
            self.release.wait()
            # Ends the handler without an answer; the server closes the connection.
            raise ConnectionResetError("probe dropped")
        return self.APP_PAGE

    def drop(self):
        """Lets every held probe go, unanswered; later ones are held again."""
        self.release.set()
        time.sleep(0.2)
        self.release = threading.Event()


HELD = HeldProbes()


def click_retry(case, times=1):
    frame = case.frame()
    check(frame and offline_screen(frame), "the offline screen is not shown")
    place = retry_button(frame)
    for _ in range(times):
        case.click(place)
        time.sleep(0.3)


def row_retry_offline(case):
    wait_for("the offline screen", lambda: offline_screen(case.frame()), timeout=30)
    check(not case.server.seen(lambda r: True), "the server was reached while it was down")


def row_retry_during_hang(case):
    """The route appears: the page's "online" event starts a probe, which the
    server holds. "Try again" while it hangs starts nothing."""
    case.server.start()
    network.set_online(True)
    wait_for("the probe that the \"online\" event starts", lambda: probes(case),
             timeout=ONLINE_TIMEOUT, interval=0.1)
    click_retry(case, times=5)
    watch(case, SETTLE, "the offline screen went away during the hanging probe",
          lambda frame: not offline_screen(frame))
    check(len(probes(case)) == 1,
          f"{len(probes(case))} probes during one hanging probe and five clicks, not 1")
    check(not requests_of(case, "navigate"), "the window navigated while the probe hung")


def row_retry_after_failure(case):
    """The hung probe is dropped, so it fails: a click starts exactly one
    probe (held again), and clicks while that one hangs start none."""
    HELD.drop()
    time.sleep(SETTLE)
    click_retry(case)
    wait_for("the probe of the click", lambda: len(probes(case)) >= 2, timeout=10)
    click_retry(case, times=3)
    time.sleep(SETTLE)
    check(len(probes(case)) == 2,
          f"{len(probes(case)) - 1} probes after one click and three more during its probe, "
          "not 1")
    check(not requests_of(case, "navigate"), "the window navigated while the probe hung")


def row_retry_hands_over(case):
    """The second probe dropped too, and the app now answering: one click
    starts one probe and the window goes to the hosted app."""
    HELD.hold = False
    HELD.drop()
    time.sleep(SETTLE)
    click_retry(case)
    load = case.wait_app()
    check(load.query.get("href") == APP_ADDRESS,
          f"the app page reports its address as {load.query.get('href')!r}")
    check(len(probes(case)) == 3, f"{len(probes(case)) - 2} probes after the last click, not 1")
    check(len(requests_of(case, "navigate")) == 1,
          f"{len(requests_of(case, 'navigate'))} navigations to the start address, not 1")


# ---------------------------------------------------------------------------
# start_status

STATUS_COLOURS = {404: (48, 80, 192), 500: (192, 48, 48)}
TEMPLATE_LINKS = [
    ("canonical", "tandrel://localhost/index.template.html"),
    ("page_visible", "http://tandrel.localhost/index.template.html"),
    ("page_visible_https", "https://tandrel.localhost/index.template.html"),
]


def hex_colour(colour):
    return "#" + "".join(f"{channel:02x}" for channel in colour)


def app_page(status):
    """The hosted app's page, in the colour of the status it comes with: a
    link to the template in each spelling and a button that goes back."""
    items = [(name, f'<a id="{name}" href="{address}">{address}</a>')
             for name, address in TEMPLATE_LINKS]
    items.append(("back", '<button id="back" onclick="history.back()">back</button>'))
    items.append(("report", '<button id="report">report</button>'))
    head = (f"<script>addEventListener('load', () => tell('status', "
            f"{{status: '{status}'}}));</script>")
    return layout(f"Hosted app {status}", items, head, hex_colour(STATUS_COLOURS[status]))


PLACES = app_page(404)[1]


class Status:
    """The start address's answer in start_status: the app page with the
    status of the moment, to probes and navigations alike."""

    def __init__(self):
        self.status = 404

    def __call__(self, request):
        return network.Response(self.status, app_page(self.status)[0])


STATUS = Status()


def shown(case, status, count):
    """Waits for the `count`-th app page and for its colour on the screen;
    checks it is the page that came with `status`."""
    load = case.wait_app(count)
    check(load.query.get("href") == APP_ADDRESS,
          f"the app page reports its address as {load.query.get('href')!r}")
    reports = wait_for(f"the {status} page's status beacon",
                       lambda: [r for r in case.server.beacons("status", APP_HOST)
                                if r.query.get("id") == load.query.get("id")], timeout=10)
    check(reports[0].query.get("status") == str(status),
          f"the window shows the page of status {reports[0].query.get('status')}, not {status}")
    wait_for(f"the {status} page on the screen",
             lambda: shows_colour(case.frame(), STATUS_COLOURS[status]), timeout=10)
    return load


def until_app(case, count, what, start_page_allowed):
    """Waits for the `count`-th app page, taking frames on the way: not one
    may show the offline screen, nor the start page at all unless
    `start_page_allowed`, and the window title stays the product name."""
    deadline = time.monotonic() + 30
    while len(case.app_loads()) < count:
        check(time.monotonic() < deadline, f"{what}: no app page within 30 s")
        title = case.session.display.text(case.window, "_NET_WM_NAME")
        check(title == TITLE, f"{what}: the window title became {title!r}")
        frame = case.frame()
        if frame and offline_screen(frame):
            path = save_frame(case.session, frame, "offline-screen")
            raise Failure(f"{what}: the offline screen was shown; see {path}")
        if frame and not start_page_allowed and classify(frame) == "page":
            path = save_frame(case.session, frame, "start-page")
            raise Failure(f"{what}: the start page was shown; see {path}")
        time.sleep(0.02)


def row_status_404(case):
    shown(case, 404, 1)
    check(len(probes(case)) == 1, f"{len(probes(case))} probes before the hand-over, not 1")


def row_status_template(case):
    """From the app page, each spelling of the template's address: the
    template replaces itself with the start page (its relative "@START@"
    resolves to a local address, which serves the start page), and that
    hands over to the app, with one probe of the real start address."""
    STATUS.status = 500
    for count, (name, address) in enumerate(TEMPLATE_LINKS, start=2):
        before = len(probes(case))
        case.click(PLACES[name])
        until_app(case, count, f"{name}: {address}", start_page_allowed=True)
        shown(case, 500, count)
        check(len(probes(case)) == before + 1,
              f"{name}: {len(probes(case)) - before} probes on the way from {address}, not 1")
    # Our server answers https://tandrel.localhost as any loopback server
    # would; the window never asks it.
    loopback = case.server.seen(lambda r: r.host == "tandrel.localhost")
    check(not loopback, f"the loopback server was asked: {[str(r) for r in loopback]}")
    placeholders = case.server.seen(lambda r: "START" in r.path)
    check(not placeholders, f"the template's placeholder reached the network: {placeholders[:1]}")
    check(not case.recorder.addresses(),
          f"the default handler was given {case.recorder.addresses()}")


def row_status_back(case):
    """history.back() from each hand-over's page goes to the page before it
    (a navigation of the app's address, never a probe); from the first hand-
    over's page it goes nowhere, as the start page replaced itself."""
    entries = len(TEMPLATE_LINKS) + 1
    for step in range(1, entries):
        loads, before = len(case.app_loads()), len(probes(case))
        case.click(PLACES["back"])
        until_app(case, loads + 1, f"back {step}", start_page_allowed=False)
        check(len(probes(case)) == before, f"back {step}: the start page probed again")
    # The first entry: nowhere further back.
    loads, before = case.app_loads(), len(probes(case))
    wait_for("the app page on the screen",
             lambda: shows_colour(case.frame(), STATUS_COLOURS[500]), timeout=10)
    case.click(PLACES["back"])
    watch(case, SETTLE, "going back from the first app page showed the start page",
          lambda frame: classify(frame) == "page")
    check(len(probes(case)) == before, "going back from the first app page ran the probe")
    check(len(case.app_loads()) == len(loads),
          "going back from the first app page loaded a page")
    case.click(PLACES["report"])
    reports = wait_for("the app page's report", lambda: case.server.beacons("report", APP_HOST),
                       timeout=15)
    check(reports[-1].query.get("id") == loads[-1].query.get("id"),
          "after going back from the first app page another document answers")


# ---------------------------------------------------------------------------
# start_tls

def row_tls_untrusted(case):
    """The start host answers with a certificate of a CA the system does not
    trust (a captive portal, an intercepting proxy): the probe fails and the
    offline screen is shown, never a certificate error page."""
    case.untrusted = network.Server(network.Tls(case.session.folder("untrusted-tls")),
                                    os.path.join(case.session.root, "untrusted.log"),
                                    {(None, None): HeldProbes.APP_PAGE})
    case.untrusted.start()
    client = ssl.create_default_context(cafile=case.tls.ca_cert)
    try:
        with socket.create_connection(("127.0.0.1", 443), timeout=10) as connection:
            with client.wrap_socket(connection, server_hostname=APP_HOST):
                raise Failure("the untrusted server's certificate is trusted")
    except ssl.SSLCertVerificationError:
        pass
    case.process, case.window = case.start()
    wait_for("the offline screen", lambda: offline_screen(case.frame()), timeout=30)
    accepted = case.untrusted.seen(lambda r: True)
    check(not accepted, f"the web view sent {accepted[:1]} over the untrusted connection")
    check(not case.recorder.addresses(),
          f"the default handler was given {case.recorder.addresses()}")


def row_tls_trusted(case):
    """The trusted server back in its place: one click starts one probe and
    hands over."""
    case.untrusted.stop()
    case.server.start()
    click_retry(case)
    case.wait_app()
    check(len(probes(case)) == 1, f"{len(probes(case))} probes after the click, not 1")


# ---------------------------------------------------------------------------
# start_redirect

SIGN_IN_HOST = "news.example.org"
SIGN_IN = f"https://{SIGN_IN_HOST}/signin?next=%2Ftandrel%2Fapp"


def row_redirect_refused(case):
    """A signed-out user's start address sends them to an outside sign-in
    page: the probe takes the redirect as an answer and follows it nowhere;
    the window's own navigation is refused at the redirect and hands the
    sign-in address over once."""
    wait_for("the sign-in address at the recorder", lambda: case.recorder.addresses(),
             timeout=30)
    time.sleep(SETTLE)
    check(case.recorder.addresses() == [SIGN_IN],
          f"the recorder got {case.recorder.addresses()}, not [{SIGN_IN!r}]")
    sign_in = case.server.seen(lambda r: r.host == SIGN_IN_HOST)
    check(not sign_in, f"the sign-in host got requests: {[str(r) for r in sign_in]}")
    check(len(probes(case)) == 1, f"{len(probes(case))} probes, not 1")
    navigations = requests_of(case, "navigate")
    check(len(navigations) == 1, f"{len(navigations)} navigations to the start address, not 1")
    frame = case.frame()
    check(classify(frame) == "page" and not offline_screen(frame),
          f"the window does not show the start page; see {save_frame(case.session, frame, 'shown')}")
    time.sleep(SETTLE)
    check(len(probes(case)) == 1, "the start page probed again")
    check(not case.server.seen(lambda r: r.host == SIGN_IN_HOST), "the sign-in host got a request")


CASES = {
    "start_retry": (dict(pages={(APP_HOST, APP_ROUTE): HELD}, online=False, server_up=False),
                    [("a: offline at start", row_retry_offline),
                     ("b: clicks during a hanging probe", row_retry_during_hang),
                     ("c: one click after a failure", row_retry_after_failure),
                     ("d: one click hands over", row_retry_hands_over)]),
    "start_status": (dict(pages={(APP_HOST, APP_ROUTE): STATUS}),
                     [("a: 404 gets the window", row_status_404),
                      ("b: the template, then 500", row_status_template),
                      ("c: back never reaches the start page", row_status_back)]),
    "start_tls": (dict(pages={(APP_HOST, APP_ROUTE): HeldProbes.APP_PAGE}, server_up=False,
                       started=False),
                  [("a: untrusted certificate", row_tls_untrusted),
                   ("b: trusted again", row_tls_trusted)]),
    "start_redirect": (dict(pages={(APP_HOST, APP_ROUTE): network.redirect(SIGN_IN),
                                   (SIGN_IN_HOST, "/signin"): HeldProbes.APP_PAGE}),
                       [("a: a redirect to a refused host", row_redirect_refused)]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
