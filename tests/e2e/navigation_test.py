#!/usr/bin/env python3
"""Navigations of the main window from the hosted app, clicked for real:
which addresses load inside, which go to the default handler whole, which
open nothing, and that no refused page is ever shown.

The hosted app's page is a page of links (harness.layout), one per address
of the case's table. Where addresses are refused, every page but the app's
and the frames' is a foreign page with a magenta background: while a
refused address is decided the window is polled, and not one frame may show
that colour (nor may the page run: no load beacon from it). That the app
page stayed is shown by its own "report" button: the same document answers,
never having been left. The recorder is the default handler for ftp, file
and data addresses too, so that one of them handed over would show.

    case                | rows
    nav_allowed         | start origin paths, the start host on port 8443,
                        | subdomains of the start domain, each payment
                        | domain and subdomain, each payment host, upper case:
                        | each loads inside at its own address, then the app
                        | again; the recorder stays empty
    nav_refused         | refused https (served or unresolvable, the start
                        | host's parent domain and a sibling of it among
                        | them), http (served on port 80 or no server),
                        | mailto and tel addresses, in lower and upper case:
                        | each reaches the recorder unrequested
                        | once and whole; ftp, file and data addresses (by
                        | link and by script) open nothing; after each the
                        | app page stays and no foreign page ever shows
    nav_redirect_frames | top-level redirects from allowed pages to refused
                        | addresses (served, unresolvable, after allowed
                        | hops) are cancelled before the refused address is
                        | requested and their targets reach the recorder; an iframe loads a refused address through
                        | its redirects and follows its own links freely; a
                        | target="_top" link in a frame to a refused address
                        | is refused like any top-level navigation, unrequested

Usage: navigation_test.py --program PATH --case NAME
"""

import html
import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_ADDRESS, APP_HOST, Failure, check, each_row, layout, main,  # noqa: E402
                     network, save_frame, wait_for)

APP_ROUTE = "/tandrel/app"
OTHER_PORT = 8443
# What a refused page would paint, and what a framed page paints.
FOREIGN = (255, 0, 255)
FOREIGN_CSS = "#ff00ff"
FRAMED_CSS = "#ffe680"
# More of the window than any frame of the app page takes: a foreign page.
FOREIGN_SHARE = 0.3
# A check of "nothing happens": how long a navigation gets to do something.
SETTLE = 2.0

# Hosts beyond the shared ones that allowed addresses of the tables name.
EXTRA_HOSTS = ["www.app.tandrel.com", "x.app.tandrel.com", "a.b.app.tandrel.com",
               "tandrel.com", "x.tandrel.com", "paystack.com",
               "pay.paystack.co", "flutterwave.com", "api.checkout.flutterwave.com"]

# (row, address in the link, address the page loads at)
ALLOWED = [
    ("start origin, another path", "https://app.tandrel.com/tandrel/other?q=1#part",
     "https://app.tandrel.com/tandrel/other?q=1#part"),
    ("start origin, root", "https://app.tandrel.com/", "https://app.tandrel.com/"),
    ("start host on another port", f"https://app.tandrel.com:{OTHER_PORT}/tandrel/p?port=1",
     f"https://app.tandrel.com:{OTHER_PORT}/tandrel/p?port=1"),
    ("www. before the start domain", "https://www.app.tandrel.com/w",
     "https://www.app.tandrel.com/w"),
    ("subdomain of the start domain", "https://x.app.tandrel.com/x?y=z",
     "https://x.app.tandrel.com/x?y=z"),
    ("subdomain, two deep", "https://a.b.app.tandrel.com/deep/",
     "https://a.b.app.tandrel.com/deep/"),
    ("payment domain paystack.com", "https://paystack.com/pay", "https://paystack.com/pay"),
    ("payment subdomain checkout.paystack.com", "https://checkout.paystack.com/c?ref=9",
     "https://checkout.paystack.com/c?ref=9"),
    ("payment domain paystack.co", "https://paystack.co/", "https://paystack.co/"),
    ("payment subdomain pay.paystack.co", "https://pay.paystack.co/p", "https://pay.paystack.co/p"),
    ("payment domain flutterwave.com", "https://flutterwave.com/f", "https://flutterwave.com/f"),
    ("payment subdomain checkout.flutterwave.com", "https://checkout.flutterwave.com/v3/hosted",
     "https://checkout.flutterwave.com/v3/hosted"),
    ("payment subdomain, two deep", "https://api.checkout.flutterwave.com/a",
     "https://api.checkout.flutterwave.com/a"),
    ("payment host www.paypal.com", "https://www.paypal.com/checkoutnow?token=T",
     "https://www.paypal.com/checkoutnow?token=T"),
    ("payment host www.sandbox.paypal.com", "https://www.sandbox.paypal.com/s",
     "https://www.sandbox.paypal.com/s"),
    ("payment host checkout.stripe.com", "https://checkout.stripe.com/c/pay/cs_1#fid",
     "https://checkout.stripe.com/c/pay/cs_1#fid"),
    ("upper-case scheme and payment host", "HTTPS://CHECKOUT.PAYSTACK.COM/Up?Q=1",
     "https://checkout.paystack.com/Up?Q=1"),
    ("upper-case scheme and start host", "HTTPS://APP.TANDREL.COM/tandrel/Up",
     "https://app.tandrel.com/tandrel/Up"),
]

# (row, address in the link, what the recorder gets or None for nothing)
REFUSED = [
    ("https, served: PayPal's bare domain", "https://paypal.com/signin?next=%2Fpay&x=1#top",
     "https://paypal.com/signin?next=%2Fpay&x=1#top"),
    # The start domain is the start host itself: its parent domain and
    # the parent's other subdomains are someone else's.
    ("https, served: the start host's parent domain", "https://tandrel.com/?from=app",
     "https://tandrel.com/?from=app"),
    ("https, served: a sibling of the start host", "https://x.tandrel.com/s#t",
     "https://x.tandrel.com/s#t"),
    ("https, a server that never answers", "https://news.example.org/never?x=1#f",
     "https://news.example.org/never?x=1#f"),
    ("https, unresolvable: the start domain continued",
     "https://app.tandrel.com.example.net/p?q=1#f",
     "https://app.tandrel.com.example.net/p?q=1#f"),
    ("http of the start host, served", "http://app.tandrel.com/tandrel/other?via=http#x",
     "http://app.tandrel.com/tandrel/other?via=http#x"),
    ("http, no server on its port", "http://news.example.org:8080/p?q=1#f",
     "http://news.example.org:8080/p?q=1#f"),
    ("mailto with query and fragment", "mailto:help@example.org?subject=Order%2042&body=Hi#sig",
     "mailto:help@example.org?subject=Order%2042&body=Hi#sig"),
    ("tel with query and fragment", "tel:+1-555-0100?call=1#now", "tel:+1-555-0100?call=1#now"),
    ("upper-case https", "HTTPS://NEWS.EXAMPLE.ORG/Case?Q=Up#F",
     "https://news.example.org/Case?Q=Up#F"),
    ("upper-case http", "HTTP://APP.TANDREL.COM/Up", "http://app.tandrel.com/Up"),
    ("upper-case mailto", "MAILTO:Sales@Example.ORG?Subject=Hi",
     "mailto:Sales@Example.ORG?Subject=Hi"),
    ("upper-case tel", "TEL:+15550199", "tel:+15550199"),
    ("ftp", "ftp://files.example.org/pub/readme.txt", None),
    ("upper-case ftp", "FTP://FILES.EXAMPLE.ORG/pub", None),
    ("file", "file:///etc/hostname", None),
    ("data", "data:text/html,<body style='background:#f0f'>data page", None),
]
# A data: page that ran would say so, to the app's server.
DATA_SCRIPTED = ("data:text/html,<body style='background:#f0f'><script>navigator.sendBeacon("
                 "'https://app.tandrel.com/beacon?what=load&href=data-page','')</script>")


def foreign_page(_request):
    """Every address without a page of its own: magenta, beacons its load."""
    return (f'<!doctype html><title>Foreign page</title><body style="margin:0;'
            f'background:{FOREIGN_CSS}"><h1>foreign</h1>{network.BEACON_SCRIPT}</body>')


def link(name, address, target=None):
    attributes = f' target="{target}"' if target else ""
    return (name, f'<a id="{name}" href="{html.escape(address, quote=True)}"{attributes}>'
                  f'{html.escape(address)}</a>')


def script_button(name, address):
    """A button whose script navigates the page to `address`."""
    script = html.escape(f"location.href = {json.dumps(address)}", quote=True)
    return (name, f'<button id="{name}" onclick="{script}">'
                  f'script: {html.escape(address[:40])}</button>')


REPORT = ("report", '<button id="report">report</button>')


# ---------------------------------------------------------------------------
# Watching the window

def foreign_share(frame):
    samples = list(frame.samples(16))
    return samples.count(FOREIGN) / len(samples)


def watch(case, what, done, timeout=20, after=0.0):
    """Waits for done() while polling the window, then polls `after` seconds
    more; fails as soon as a frame is mostly the foreign pages' colour."""
    deadline = time.monotonic() + timeout
    finished = None
    while True:
        frame = case.frame()
        if frame and foreign_share(frame) > FOREIGN_SHARE:
            path = save_frame(case.session, frame, "foreign-page")
            raise Failure(f"a foreign page was shown during {what}; see {path}")
        now = time.monotonic()
        if finished is None and done():
            finished = now
        if finished is not None and now - finished >= after:
            return
        check(now < deadline, f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.02)


def left_app(case):
    """Whether the window shows a foreign page instead of the app page."""
    frame = case.frame()
    return bool(frame) and foreign_share(frame) > FOREIGN_SHARE


def app_loads(case):
    """Load beacons of the app page itself (on the default port)."""
    return [r for r in case.loads(route=APP_ROUTE) if r.port == 443]


def wait_app(case, count):
    return wait_for(f"load {count} of the app page", lambda: app_loads(case)[count - 1:],
                    timeout=20)


def app_document(case):
    """The id of the app page now shown: the last app load."""
    return wait_app(case, 1)[-1].query["id"]


def check_app_stays(case, document, places):
    """The app page `document` still answers its own button, and was never
    left or loaded again."""
    before = len(case.server.beacons("report", APP_HOST))
    case.click(places["report"])
    reports = wait_for("the app page's report",
                       lambda: case.server.beacons("report", APP_HOST)[before:], timeout=15)
    check(reports[0].query.get("id") == document,
          "the report comes from another document than the app page: it loaded again")
    left = [r for r in case.server.beacons("pagehide", APP_HOST) if r.query.get("id") == document]
    check(not left, "the app page was left")


def foreign_loads(case):
    """Load beacons of every page but the app's."""
    return [r for r in case.server.beacons("load")
            if not (r.host == APP_HOST and r.port == 443 and
                    urllib.parse.urlsplit(r.query.get("href", "")).path == APP_ROUTE)]


# ---------------------------------------------------------------------------
# nav_allowed

ALLOWED_PAGE, ALLOWED_PLACES = layout(
    "Hosted app", [link(f"allowed{number}", address)
                   for number, (_, address, _) in enumerate(ALLOWED)])


def allowed_target(_request):
    """An allowed address's page: beacons its load, then back to the app."""
    return ("<!doctype html><title>allowed</title>" + network.BEACON_SCRIPT +
            f"<script>addEventListener('load', () => setTimeout(() => "
            f"location.href = {json.dumps(APP_ADDRESS)}, 100));</script>")


def rows_allowed(case):
    def one(number, row, address, expected):
        apps = len(app_loads(case))
        loads = len(foreign_loads(case))
        case.click(ALLOWED_PLACES[f"allowed{number}"])
        wait_for("its page", lambda: foreign_loads(case)[loads:], timeout=15)
        loaded = [r.query.get("href") for r in foreign_loads(case)[loads:]]
        check(loaded == [expected], f"the window loaded {loaded}, not [{expected!r}]")
        wait_app(case, apps + 1)

    each_row([(number, *entry) for number, entry in enumerate(ALLOWED)], one,
             lambda number, row, address, expected: f"{row} ({address})")
    check(not case.recorder.addresses(),
          f"allowed addresses reached the recorder: {case.recorder.addresses()}")


# ---------------------------------------------------------------------------
# nav_refused

REFUSED_ITEMS = [link(f"refused{number}", address)
                 for number, (_, address, _) in enumerate(REFUSED)]
REFUSED_ITEMS += [script_button("script-data", DATA_SCRIPTED),
                  script_button("script-ftp", "ftp://files.example.org/script"),
                  script_button("script-https", "https://js.stripe.com/script?s=1#h"), REPORT]
REFUSED_PAGE, REFUSED_PLACES = layout("Hosted app", REFUSED_ITEMS)
# The script rows: (row, place, what the recorder gets or None)
SCRIPTED = [("data by script", "script-data", None),
            ("ftp by script", "script-ftp", None),
            ("https by script", "script-https", "https://js.stripe.com/script?s=1#h")]


# Schemes (and the type of the file row's file) that no one may hand to the
# system; the recorder takes them too, so that one handed over would show.
NOT_EXTERNAL = ["x-scheme-handler/ftp", "x-scheme-handler/file", "x-scheme-handler/data",
                "text/plain", "text/html"]


def start_recording_everything(case):
    """Registers the recorder for NOT_EXTERNAL as well, then starts the
    program."""
    desktop = os.path.join(case.env["XDG_DATA_HOME"], "applications", "recorder.desktop")
    with open(desktop) as entry:
        lines = entry.read().splitlines()
    with open(desktop, "w") as entry:
        entry.write("".join((line + "".join(f"{kind};" for kind in NOT_EXTERNAL)
                             if line.startswith("MimeType=") else line) + "\n"
                            for line in lines))
    with open(os.path.join(case.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as defaults:
        defaults.write("".join(f"{kind}=recorder.desktop\n" for kind in NOT_EXTERNAL))
    case.process, case.window = case.start()
    wait_app(case, 1)


def never_requested(case, address):
    """A refused served address is never requested: the server's own log
    has no request for it."""
    parts = urllib.parse.urlsplit(address.lower())
    path = parts.path or "/"
    requested = case.server.seen(lambda r: r.host == parts.hostname and r.route.lower() == path)
    check(not requested, f"it was requested: {[str(r) for r in requested]}")


def rows_refused(case):
    document = app_document(case)
    steps = [(row, f"refused{number}", address, recorded)
             for number, (row, address, recorded) in enumerate(REFUSED)]
    steps += [(row, place, place, recorded) for row, place, recorded in SCRIPTED]

    def one(row, place, address, recorded):
        before = case.recorder.addresses()
        case.click(REFUSED_PLACES[place])
        if recorded is None:
            watch(case, "nothing to happen", lambda: True, after=SETTLE)
            check(case.recorder.addresses() == before,
                  f"the recorder got {case.recorder.addresses()[len(before):]}")
        else:
            watch(case, "the address at the recorder",
                  lambda: len(case.recorder.addresses()) > len(before), after=0.5)
            got = case.recorder.addresses()[len(before):]
            check(got == [recorded], f"the recorder got {got}, not [{recorded!r}]")
        check_app_stays(case, document, REFUSED_PLACES)
        loaded = foreign_loads(case)
        check(not loaded, f"a refused page ran: {[str(r) for r in loaded]}")
        if address.lower().startswith(("https://", "http://")):
            never_requested(case, address)

    each_row(steps, one, lambda row, place, address, recorded: f"{row} ({address})",
             stop=lambda: left_app(case) and "the window left the app page")
    check(len(app_loads(case)) == 1, f"the app page loaded {len(app_loads(case))} times")


# ---------------------------------------------------------------------------
# nav_redirect_frames

FRAME_REDIRECTED = "https://js.stripe.com/framed?n=1"
FRAME_LINKED = "https://news.example.org/framed-last?n=3"
TOP_FROM_FRAME = "https://news.example.org/top?x=1#y"

# (row, link's address, what the recorder gets)
REDIRECTS = [
    ("app address redirecting to a served refused one", "https://app.tandrel.com/tandrel/leave?x=1",
     "https://news.example.org/landing?from=app#part"),
    ("payment hops, then a refused one", "https://checkout.paystack.com/hop",
     "https://paypal.com/final?x=2"),
    ("app address redirecting to an unresolvable one", "https://app.tandrel.com/tandrel/gone",
     "https://unreachable.example.net/x?y=1#z"),
    ("app address redirecting to upper case", "https://app.tandrel.com/tandrel/shout",
     "https://news.example.org/Loud?A=B"),
    ("app address redirecting to mailto", "https://app.tandrel.com/tandrel/mail",
     "mailto:billing@example.org?subject=Invoice%207"),
    ("app address redirecting to http", "https://app.tandrel.com/tandrel/plain",
     "http://news.example.org/plain?p=1#q"),
]


def framed_page(more):
    """A page in a frame: its own colour, beacons its load as framed, and `more`."""
    return (f'<!doctype html><body style="margin:0;background:{FRAMED_CSS}">{more}'
            f'{network.BEACON_SCRIPT}<script>addEventListener("load", () => '
            f'tell("framed", {{top: String(window.top === window)}}));</script></body>')


def full_link(address, target=None):
    attributes = f' target="{target}"' if target else ""
    return (f'<a href="{html.escape(address, quote=True)}"{attributes} style="display:block;'
            f'width:100vw;height:100vh">{html.escape(address)}</a>')


FRAME_STYLE = 'style="border:0;padding:0;width:560px;height:44px"'
REDIRECT_ITEMS = [link(f"redirect{number}", address)
                  for number, (_, address, _) in enumerate(REDIRECTS)]
REDIRECT_ITEMS += [
    ("frame", f'<iframe id="frame" src="https://news.example.org/framed?n=0" {FRAME_STYLE}>'
              '</iframe>'),
    ("top-frame", f'<iframe id="top-frame" src="https://paypal.com/top-frame" {FRAME_STYLE}>'
                  '</iframe>'),
    REPORT,
]
REDIRECT_PAGE, REDIRECT_PLACES = layout("Hosted app", REDIRECT_ITEMS)

REDIRECT_PAGES = {
    (APP_HOST, "/tandrel/leave"):
        network.redirect("https://news.example.org/landing?from=app#part"),
    ("checkout.paystack.com", "/hop"): network.redirect("https://www.paypal.com/hop2", 307),
    ("www.paypal.com", "/hop2"): network.redirect("https://paypal.com/final?x=2", 301),
    (APP_HOST, "/tandrel/gone"): network.redirect("https://unreachable.example.net/x?y=1#z", 303),
    (APP_HOST, "/tandrel/shout"): network.redirect("HTTPS://NEWS.EXAMPLE.ORG/Loud?A=B"),
    (APP_HOST, "/tandrel/mail"): network.redirect("mailto:billing@example.org?subject=Invoice%207"),
    (APP_HOST, "/tandrel/plain"): network.redirect("http://news.example.org/plain?p=1#q"),
    # The frame: a refused address that redirects to another, whose page
    # links (in the frame) to a third that redirects once more.
    ("news.example.org", "/framed"): network.redirect(FRAME_REDIRECTED),
    ("js.stripe.com", "/framed"): framed_page(full_link("https://paypal.com/framed-next")),
    ("paypal.com", "/framed-next"): network.redirect(FRAME_LINKED),
    ("news.example.org", "/framed-last"): framed_page("last"),
    ("paypal.com", "/top-frame"): framed_page(full_link(TOP_FROM_FRAME, "_top")),
}


FRAMED = {FRAME_REDIRECTED, FRAME_LINKED, "https://paypal.com/top-frame"}


def top_loads(case):
    """Load beacons of foreign pages that are not the frames'."""
    return [r for r in foreign_loads(case) if r.query.get("href") not in FRAMED]


def framed_loads(case, href):
    return [r for r in case.server.beacons("framed") if r.query.get("href") == href]


def rows_redirect_frames(case):
    document = app_document(case)
    # The frames followed their redirects to refused pages, which run in
    # them; nothing of it is handed over.
    loads = wait_for("the framed page behind the redirect",
                     lambda: framed_loads(case, FRAME_REDIRECTED), timeout=15)
    check(loads[0].query.get("top") == "false", "the redirected frame's page is not in a frame")
    requested = [str(r) for r in case.server.seen(lambda r: r.route == "/framed")]
    check(len(requested) == 2, f"the frame's requests: {requested}")
    wait_for("the frame with the _top link",
             lambda: framed_loads(case, "https://paypal.com/top-frame"), timeout=15)
    check(not case.recorder.addresses(),
          f"the frames' addresses reached the recorder: {case.recorder.addresses()}")

    def one(number, row, address, recorded):
        before = case.recorder.addresses()
        case.click(REDIRECT_PLACES[f"redirect{number}"])
        watch(case, "the redirect's target at the recorder",
              lambda: len(case.recorder.addresses()) > len(before), after=0.5)
        got = case.recorder.addresses()[len(before):]
        check(got == [recorded], f"the recorder got {got}, not [{recorded!r}]")
        check_app_stays(case, document, REDIRECT_PLACES)
        loaded = top_loads(case)
        check(not loaded, f"a refused page ran: {[str(r) for r in loaded]}")
        if recorded.lower().startswith(("https://", "http://")):
            never_requested(case, recorded)

    each_row([(number, *entry) for number, entry in enumerate(REDIRECTS)], one,
             lambda number, row, address, recorded: f"{row} ({address})",
             stop=lambda: left_app(case) and "the window left the app page")

    # A click inside the frame: its link and that link's redirect load in it.
    before = case.recorder.addresses()
    case.click(REDIRECT_PLACES["frame"])
    watch(case, "the frame's next page", lambda: framed_loads(case, FRAME_LINKED))
    check(framed_loads(case, FRAME_LINKED)[0].query.get("top") == "false",
          "the frame's link did not load in the frame")
    check(case.recorder.addresses() == before,
          f"the frame's navigation reached the recorder: {case.recorder.addresses()[len(before):]}")
    check_app_stays(case, document, REDIRECT_PLACES)
    print("ok: a frame loads refused addresses and their redirects")

    # A target="_top" link in a frame navigates the main window: refused.
    case.click(REDIRECT_PLACES["top-frame"])
    watch(case, "the _top link's address at the recorder",
          lambda: len(case.recorder.addresses()) > len(before), after=0.5)
    got = case.recorder.addresses()[len(before):]
    check(got == [TOP_FROM_FRAME], f"the recorder got {got}, not [{TOP_FROM_FRAME!r}]")
    check_app_stays(case, document, REDIRECT_PLACES)
    check(not top_loads(case), f"the _top link's page ran: {[str(r) for r in top_loads(case)]}")
    never_requested(case, TOP_FROM_FRAME)
    print("ok: a target=_top link in a frame is refused")
    check(len(app_loads(case)) == 1, f"the app page loaded {len(app_loads(case))} times")


def pages(app_page, more=None):
    return {(APP_HOST, APP_ROUTE): app_page, (None, None): foreign_page, **(more or {})}


CASES = {
    "nav_allowed": (dict(pages={(APP_HOST, APP_ROUTE): ALLOWED_PAGE, (None, None): allowed_target},
                         ports=(443, OTHER_PORT)),
                    [("the hosted app", lambda case: wait_app(case, 1)),
                     ("allowed addresses load inside", rows_allowed)]),
    "nav_refused": (dict(pages=pages(REFUSED_PAGE, {("news.example.org", "/never"): network.HANG}),
                         plain_ports=(80,), started=False),
                    [("the hosted app", start_recording_everything),
                     ("refused addresses", rows_refused)]),
    "nav_redirect_frames": (dict(pages=pages(REDIRECT_PAGE, REDIRECT_PAGES)),
                            [("the hosted app", lambda case: wait_app(case, 1)),
                             ("redirects and frames", rows_redirect_frames)]),
}

if __name__ == "__main__":
    network.HOSTS.extend(host for host in EXTRA_HOSTS if host not in network.HOSTS)
    sys.exit(main(CASES, __doc__))
