#!/usr/bin/env python3
"""A refused top-level navigation never reaches the network, whatever starts
it: the refused site's server logs no request for it, the default handler
gets the address once, and the window stays on the page where it started
without showing anything of the refused site.

The hosted app's page has one element per way of starting a navigation,
each to its own address on a refused host (REFUSED_HOST), and two frames of
another refused host (FRAME_HOST), loaded before the first row: frames load
whatever they name, and a frame's navigation of the top window is decided
like any other. The rows run in order on one program start; after each the
app page is still the same document (its own "report" button answers) and
the server's log has no request for the row's address.

    case              | rows
    refusal_channels  | link (mouse, keyboard, with download), location.href,
                      | location.replace, top.location from a frame, form GET
                      | and POST, a form with target=_top in a frame, meta
                      | refresh, window.open, a named target, an app address
                      | that redirects there, a one-time link (its token is
                      | unused when the handler's own request comes), a
                      | server asking for credentials, refused servers that
                      | redirect to the app and to a checkout, one that never
                      | answers, and last a Refresh header of an app page
    refusal_drop      | a link dragged from another program (drag_source) and
                      | dropped onto the web view
    refusal_without_guard | the program alone, without the navigation guard
                      | beside it, says so, and fails closed: a refused
                      | address is neither requested nor handed over, a
                      | frame of a refused host is not loaded, an allowed
                      | address loads
    refusal_local_file | addresses of the local host under other schemes
                      | (file, FILE, ftp) in links and by window.open on a
                      | click, naming a file planted for the case: nothing
                      | opens it (inotify on the file), nothing is handed
                      | over, the app page stays
    refusal_local_frames | frames, an image and a fetch of the local host's
                      | https spellings (ports 443 and 8443, a user name)
                      | in an app page, a loopback server listening on
                      | both ports: it gets no request, no page of it runs
    refusal_local     | web addresses of the local host in every spelling
                      | (user names, passwords, ports, upper case, both
                      | schemes) show the local start page, which hands over
                      | to the app again; none reaches the loopback server
                      | there; the host with a trailing dot is another host,
                      | refused and handed over without a request

Usage: refusal_test.py --program PATH --case NAME --drag-source PATH
"""

import ctypes
import html
import json
import os
import shutil
import ssl
import sys
import threading
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_ADDRESS, APP_HOST, Failure, check, each_row, layout, main,  # noqa: E402
                     network, wait_for)
from navigation_test import (FRAME_STYLE, REPORT, app_document, app_loads, check_app_stays,  # noqa: E402
                             foreign_loads, foreign_page, framed_loads, framed_page, left_app,
                             wait_app, watch)

APP_ROUTE = "/tandrel/app"
REFUSED_HOST = "news.example.org"
FRAME_HOST = "paypal.com"


def refused(route, query="n=1", fragment="f"):
    address = f"https://{REFUSED_HOST}/{route}"
    if query:
        address += "?" + query
    if fragment:
        address += "#" + fragment
    return address


def attribute(text):
    return html.escape(text, quote=True)


def on_click(script):
    return f'onclick="{attribute(script)}"'


# One-time links: a token is used by its first GET.
class Tokens:
    def __init__(self):
        self.used = set()
        self.lock = threading.Lock()

    def __call__(self, request):
        token = request.query.get("token", "")
        with self.lock:
            fresh = token not in self.used
            self.used.add(token)
        return f"<!doctype html><p id=state>{'fresh' if fresh else 'spent'}</p>"


TOKENS = Tokens()
TOKEN_ADDRESS = f"https://{REFUSED_HOST}/confirm?token=T0k3n"

# The frames: a refused host's pages, each a full-size control that
# navigates the top window.
FRAME_TOP_LOCATION = refused("frame-top-location")
FRAME_FORM_TOP = refused("frame-form-top", query="")
FRAME_PAGES = {
    (FRAME_HOST, "/frame-script"): framed_page(
        f'<button style="width:100vw;height:100vh" '
        f'{on_click(f"top.location = {json.dumps(FRAME_TOP_LOCATION)}")}>top.location</button>'),
    (FRAME_HOST, "/frame-form"): framed_page(
        f'<form action="{attribute(FRAME_FORM_TOP)}" method="get" target="_top">'
        '<input type="hidden" name="q" value="1">'
        '<button style="width:100vw;height:100vh">form target=_top</button></form>'),
}

META_SCRIPT = ("const meta = document.createElement('meta'); meta.httpEquiv = 'refresh'; "
               f"meta.content = {json.dumps('0;url=' + refused('meta'))}; "
               "document.head.append(meta);")
KEYBOARD_SCRIPT = "document.getElementById('keyboard').focus()"

# (row, element id, HTML of the element, how the row starts it, what the
# recorder gets, the route of the refused address)
CHANNELS = [
    ("link, mouse", "link", f'<a id="link" href="{attribute(refused("link"))}">link</a>',
     "click", refused("link")),
    ("link, keyboard", "keyboard-focus",
     f'<button id="keyboard-focus" {on_click(KEYBOARD_SCRIPT)}>focus the next link, then Return'
     '</button>', "keyboard", refused("keyboard")),
    ("(the link the keyboard follows)", "keyboard",
     f'<a id="keyboard" href="{attribute(refused("keyboard"))}">keyboard link</a>', None, None),
    ("link with download", "download",
     f'<a id="download" download href="{attribute(refused("download"))}">download</a>',
     "click", refused("download")),
    ("location.href", "href",
     f'<button id="href" {on_click("location.href = " + json.dumps(refused("href")))}>'
     'location.href</button>', "click", refused("href")),
    ("location.replace", "replace",
     f'<button id="replace" {on_click("location.replace(" + json.dumps(refused("replace")) + ")")}>'
     'location.replace</button>', "click", refused("replace")),
    ("top.location from a frame", "frame-script",
     f'<iframe id="frame-script" src="https://{FRAME_HOST}/frame-script" {FRAME_STYLE}></iframe>',
     "click", FRAME_TOP_LOCATION),
    ("form GET", "form-get",
     f'<form action="{attribute(refused("form-get", query="", fragment=""))}" method="get">'
     '<input type="hidden" name="q" value="1"><button id="form-get" style="width:100%">form GET</button></form>',
     "click", refused("form-get", query="q=1", fragment="")),
    ("form POST", "form-post",
     f'<form action="{attribute(refused("form-post", fragment=""))}" method="post">'
     '<input type="hidden" name="secret" value="1"><button id="form-post" style="width:100%">form POST</button>'
     '</form>', "click", refused("form-post", fragment="")),
    ("form with target=_top in a frame", "frame-form",
     f'<iframe id="frame-form" src="https://{FRAME_HOST}/frame-form" {FRAME_STYLE}></iframe>',
     "click", refused("frame-form-top", query="q=1")),
    ("meta refresh", "meta", f'<button id="meta" {on_click(META_SCRIPT)}>meta refresh</button>',
     "click", refused("meta")),
    ("window.open", "open",
     f'<button id="open" {on_click("window.open(" + json.dumps(refused("open")) + ")")}>'
     'window.open</button>', "click", refused("open")),
    ("a named target", "named",
     f'<a id="named" target="elsewhere" href="{attribute(refused("named"))}">named target</a>',
     "click", refused("named")),
    ("an app address redirecting there", "redirect",
     '<a id="redirect" href="/tandrel/leave">redirect</a>', "click", refused("redirect")),
    ("a one-time link", "token", f'<a id="token" href="{attribute(TOKEN_ADDRESS)}">token</a>',
     "click", TOKEN_ADDRESS),
    ("a server asking for credentials", "auth",
     f'<a id="auth" href="{attribute(refused("auth"))}">credentials</a>', "click",
     refused("auth")),
    ("a refused server redirecting to the app", "to-app",
     f'<a id="to-app" href="{attribute(refused("to-app"))}">to the app</a>', "click",
     refused("to-app")),
    ("a refused server redirecting to a checkout", "to-checkout",
     f'<a id="to-checkout" href="{attribute(refused("to-checkout"))}">to a checkout</a>',
     "click", refused("to-checkout")),
    ("a refused server that never answers", "silent",
     f'<a id="silent" href="{attribute(refused("silent"))}">never answers</a>', "click",
     refused("silent")),
]
# Last: the app page itself leaves for an app page whose Refresh header
# names a refused address; the window then stays on that page.
REFRESH_ROUTE = "/tandrel/refresh-header"
REFRESH = ("the Refresh header of an app page", "refresh",
           f'<a id="refresh" href="{REFRESH_ROUTE}">Refresh header</a>', "click",
           refused("refresh"))

CHANNEL_PAGE, CHANNEL_PLACES = layout(
    "Hosted app", [(name, element) for _, name, element, _, _ in CHANNELS + [REFRESH]] + [REPORT])

CHANNEL_PAGES = {
    (APP_HOST, APP_ROUTE): CHANNEL_PAGE,
    (APP_HOST, "/tandrel/leave"): network.redirect(refused("redirect")),
    (APP_HOST, REFRESH_ROUTE): network.Response(
        200, "<!doctype html><title>refresh</title><body style='background:#80ff80'>"
        + network.BEACON_SCRIPT, [("Refresh", "0; url=" + refused("refresh"))]),
    (REFUSED_HOST, "/confirm"): TOKENS,
    (REFUSED_HOST, "/auth"): network.Response(
        401, "no", [("WWW-Authenticate", 'Basic realm="refused"')]),
    (REFUSED_HOST, "/to-app"): network.redirect(APP_ADDRESS + "?via=refused"),
    (REFUSED_HOST, "/to-checkout"): network.redirect("https://checkout.stripe.com/c/pay/cs_1"),
    (REFUSED_HOST, "/silent"): network.HANG,
    **FRAME_PAGES,
    (None, None): foreign_page,
}


def by_handler(request):
    """A request of the test's own, standing in for the user's browser."""
    return "Python-urllib" in (request.headers.get("User-Agent") or "")


def refused_requests(case):
    return [str(r) for r in case.server.seen(lambda r: r.host == REFUSED_HOST
                                             and not by_handler(r))]


# Channels whose navigation the engine does not count as the user's (a
# refresh is the page's own): the window hands over one such address at most
# every 2 seconds after the last hand-over, so their rows wait that long first.
WITHOUT_GESTURE = {"meta", "refresh"}
HAND_OVER_INTERVAL = 2.2


def start(case, place, how):
    if how == "keyboard":
        case.click(place)
        case.keys("Return")
    else:
        case.click(place)


def handler_request(address):
    """What the user's browser does with the handed-over address: its own
    request, answered with what the server says of the token."""
    context = ssl.create_default_context()
    with urllib.request.urlopen(address, context=context, timeout=10) as answer:
        return answer.read().decode()


def rows_channels(case):
    document = app_document(case)
    for route in ("/frame-script", "/frame-form"):
        wait_for(f"the frame {route}",
                 lambda: framed_loads(case, f"https://{FRAME_HOST}{route}"), timeout=15)

    def one(row, name, element, how, recorded):
        before = case.recorder.addresses()
        if name in WITHOUT_GESTURE:
            time.sleep(HAND_OVER_INTERVAL)
        start(case, CHANNEL_PLACES[name], how)
        watch(case, "the address at the recorder",
              lambda: len(case.recorder.addresses()) > len(before), after=0.5)
        got = case.recorder.addresses()[len(before):]
        check(got == [recorded], f"the recorder got {got}, not [{recorded!r}]")
        route = urllib.parse.urlsplit(recorded).path
        requested = [r for r in refused_requests(case) if r.split(" ")[2].split("?")[0] == route]
        check(not requested, f"the refused host got requests: {requested}")
        check_app_stays(case, document, CHANNEL_PLACES)
        loaded = [r for r in foreign_loads(case) if r.host != FRAME_HOST]
        check(not loaded, f"a refused page ran: {[str(r) for r in loaded]}")
        if name == "token":
            state = handler_request(recorded)
            check("fresh" in state, f"the token was used before the handler's request: {state}")

    each_row([channel for channel in CHANNELS if channel[3] is not None], one, lambda row, name, element, how, recorded: f"{row} ({recorded})",
             stop=lambda: left_app(case) and "the window left the app page")
    check(not refused_requests(case), f"the refused host got requests: {refused_requests(case)}")
    check(len(app_loads(case)) == 1, f"the app page loaded {len(app_loads(case))} times")


def row_refresh_header(case):
    row, name, _, how, recorded = REFRESH
    before = case.recorder.addresses()
    time.sleep(HAND_OVER_INTERVAL)
    start(case, CHANNEL_PLACES[name], how)
    watch(case, "the address at the recorder",
          lambda: len(case.recorder.addresses()) > len(before), after=0.5)
    got = case.recorder.addresses()[len(before):]
    check(got == [recorded], f"{row}: the recorder got {got}, not [{recorded!r}]")
    check(not refused_requests(case), f"{row}: the refused host got {refused_requests(case)}")
    loads = [r for r in case.loads(route=REFRESH_ROUTE)]
    check(len(loads) == 1, f"{row}: the page with the Refresh header loaded {len(loads)} times")
    left = case.server.beacons("pagehide", APP_HOST)
    check(all(r.query.get("id") != loads[0].query.get("id") for r in left),
          f"{row}: the page with the Refresh header was left")


# ---------------------------------------------------------------------------
# refusal_local

# (row, address in the link). Each shows the local start page, which hands
# over to the app again.
LOCAL_SPELLINGS = [
    ("http", "http://tandrel.localhost/"),
    ("https", "https://tandrel.localhost/index.html"),
    ("a user name", "https://u@tandrel.localhost/index.html"),
    ("a user name and password", "http://u:p@tandrel.localhost/?q=1#f"),
    ("a port", "http://tandrel.localhost:8080/"),
    ("https on port 443", "https://tandrel.localhost:443/index.html"),
    ("a user name and a port", "https://u@tandrel.localhost:8443/"),
    ("upper case", "HTTPS://TANDREL.LOCALHOST/index.html"),
]
TRAILING_DOT = "https://tandrel.localhost./index.html"

LOCAL_PAGE, LOCAL_PLACES = layout(
    "Hosted app",
    [(f"local{number}", f'<a id="local{number}" href="{attribute(address)}">{address}</a>')
     for number, (_, address) in enumerate(LOCAL_SPELLINGS)]
    + [("dot", f'<a id="dot" href="{attribute(TRAILING_DOT)}">{TRAILING_DOT}</a>'), REPORT])


def local_requests(case):
    return [str(r) for r in case.server.seen(lambda r: r.host.startswith("tandrel.localhost"))]


def rows_local(case):
    wait_app(case, 1)

    def one(number, row, address):
        loads = len(app_loads(case))
        case.click(LOCAL_PLACES[f"local{number}"])
        wait_app(case, loads + 1)
        check(not local_requests(case), f"the loopback server got {local_requests(case)}")
        check(not case.recorder.addresses(), f"the recorder got {case.recorder.addresses()}")

    each_row([(number, *entry) for number, entry in enumerate(LOCAL_SPELLINGS)], one,
             lambda number, row, address: f"{row} ({address})")

    document = app_document(case)
    case.click(LOCAL_PLACES["dot"])
    wait_for("the address at the recorder", lambda: case.recorder.addresses(), timeout=15)
    check(case.recorder.addresses() == [TRAILING_DOT],
          f"the recorder got {case.recorder.addresses()}, not [{TRAILING_DOT!r}]")
    check(not local_requests(case), f"the loopback server got {local_requests(case)}")
    check_app_stays(case, document, LOCAL_PLACES)
    print("ok: the local host with a trailing dot is refused without a request")


# ---------------------------------------------------------------------------
# refusal_local_file

# A file of our own for the addresses to name, in this namespace's /tmp.
PLANTED = f"/tmp/tandrel-planted-{os.getpid()}/os-release"
IN_OPEN, IN_ACCESS = 0x20, 0x01


class FileWatch:
    """inotify on one file: whether anything opened or read it since the
    last look."""

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0, f"inotify_init1 failed: {os.strerror(ctypes.get_errno())}")
        if self.libc.inotify_add_watch(self.fd, path.encode(), IN_OPEN | IN_ACCESS) < 0:
            raise Failure(f"inotify_add_watch failed: {os.strerror(ctypes.get_errno())}")

    def events(self):
        """The number of open and read events since the last call."""
        count = 0
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return count
            offset = 0
            while offset < len(data):
                length = int.from_bytes(data[offset + 12:offset + 16], sys.byteorder)
                count += 1
                offset += 16 + length


# (row, element id, the address, how the page goes there)
FILE_ROWS = [
    ("a file link", "file-link", f"file://tandrel.localhost{PLANTED}", "link"),
    ("a file link in upper case", "file-upper", f"FILE://TANDREL.LOCALHOST{PLANTED}", "link"),
    ("an ftp link", "ftp-link", f"ftp://tandrel.localhost{PLANTED}", "link"),
    ("window.open of a file", "file-open", f"file://tandrel.localhost{PLANTED}", "open"),
    ("window.open of a file in upper case", "file-open-upper",
     f"FILE://tandrel.localhost{PLANTED}", "open"),
]


def file_element(name, address, how):
    if how == "link":
        return f'<a id="{name}" href="{attribute(address)}">{attribute(address)}</a>'
    return (f'<button id="{name}" {on_click("window.open(" + json.dumps(address) + ")")}>'
            f'window.open {attribute(address)}</button>')


FILE_PAGE, FILE_PLACES = layout(
    "Hosted app", [(name, file_element(name, address, how))
                   for _, name, address, how in FILE_ROWS] + [REPORT])


def rows_local_file(case):
    os.makedirs(os.path.dirname(PLANTED), exist_ok=True)
    with open(PLANTED, "w") as planted:
        planted.write("NAME=planted\n")
    try:
        files = FileWatch(PLANTED)
        document = app_document(case)
        check(files.events() == 0, "the planted file was opened before any row")

        def one(row, name, address, how):
            case.click(FILE_PLACES[name])
            watch(case, "nothing to happen", lambda: True, after=2.0)
            opened = files.events()
            check(opened == 0, f"the planted file was opened or read {opened} times")
            check(not case.recorder.addresses(), f"the recorder got {case.recorder.addresses()}")
            check_app_stays(case, document, FILE_PLACES)

        each_row(FILE_ROWS, one, lambda row, name, address, how: f"{row} ({address})")
        check(len(app_loads(case)) == 1, f"the app page loaded {len(app_loads(case))} times")
    finally:
        shutil.rmtree(os.path.dirname(PLANTED), ignore_errors=True)


# ---------------------------------------------------------------------------
# refusal_local_frames

LOCAL_FRAMES = ["https://tandrel.localhost/", "https://tandrel.localhost:8443/",
                "https://u@tandrel.localhost:8443/index.html", "http://tandrel.localhost:8443/"]
FRAMES_PAGE, _ = layout(
    "Hosted app",
    [(f"frame{number}", f'<iframe id="frame{number}" src="{attribute(address)}" {FRAME_STYLE}>'
      '</iframe>') for number, address in enumerate(LOCAL_FRAMES)]
    + [("image", '<img id="image" src="https://tandrel.localhost:8443/i.png">'), REPORT],
    head="<script>fetch('https://tandrel.localhost:8443/f', {mode: 'no-cors'})"
         ".catch(() => {});</script>")


def rows_local_frames(case):
    wait_app(case, 1)
    watch(case, "the frames to load or fail", lambda: True, after=3.0)
    check(not local_requests(case), f"the loopback server got {local_requests(case)}")
    ran = case.server.seen(lambda r: r.route == "/beacon" and r.host.startswith("tandrel."))
    check(not ran, f"a loopback page ran: {[str(r) for r in ran]}")
    check(len(app_loads(case)) == 1, f"the app page loaded {len(app_loads(case))} times")
    check(not case.recorder.addresses(), f"the recorder got {case.recorder.addresses()}")


# ---------------------------------------------------------------------------
# refusal_drop

DROPPED = refused("dropped")
DROP_PAGE, DROP_PLACES = layout("Hosted app", [REPORT])


def drag(case, source, target):
    """A real drag with the primary button from `source` to `target` (x, y
    of the screen), in small steps, as a hand would, lingering over the
    target before the release: the two programs agree on the drop while the
    pointer moves over it (slowly under the sanitizers)."""
    command = ["mousemove", "--sync", str(source[0]), str(source[1]), "mousedown", "1"]
    steps = 12
    for step in range(1, steps + 1):
        x = source[0] + (target[0] - source[0]) * step // steps
        y = source[1] + (target[1] - source[1]) * step // steps
        command += ["mousemove", str(x), str(y), "sleep", "0.05"]
    for offset in (4, 8, 4, 0) * 3:
        command += ["mousemove", str(target[0] + offset), str(target[1]), "sleep", "0.1"]
    command += ["sleep", "0.5", "mouseup", "1"]
    case.xdotool(*command)


def rows_drop(case):
    """A link dragged from another program and dropped onto the web view."""
    document = app_document(case)
    source = case.session.launch(os.path.abspath(case.options.drag_source), [DROPPED],
                                 name="drag-source")
    window = wait_for("the drag source's window",
                      lambda: (case.session.windows_of(source) or [None])[0], timeout=15)
    case.xdotool("windowmove", str(window), "1320", "860")
    time.sleep(0.5)
    x, y, width, height, _ = case.session.display.geometry(window)
    px, py, pwidth, pheight, _ = case.session.display.geometry(case.window)
    try:
        drag(case, (x + width // 2, y + height // 2), (px + pwidth // 2, py + pheight // 2))
        watch(case, "the dropped address at the recorder", lambda: case.recorder.addresses(),
              after=0.5)
    finally:
        source.kill()
    check(case.recorder.addresses() == [DROPPED],
          f"the recorder got {case.recorder.addresses()}, not [{DROPPED!r}]")
    check(not refused_requests(case), f"the refused host got {refused_requests(case)}")
    check_app_stays(case, document, DROP_PLACES)


# ---------------------------------------------------------------------------
# refusal_without_guard

BARE_LINK = refused("bare", fragment="")
BARE_PAGE, BARE_PLACES = layout("Hosted app", [
    ("refused", f'<a id="refused" href="{attribute(BARE_LINK)}">refused</a>'),
    ("frame", f'<iframe id="frame" src="https://{FRAME_HOST}/bare-frame" {FRAME_STYLE}></iframe>'),
    ("allowed", '<a id="allowed" href="/tandrel/next">allowed</a>'),
    REPORT])
GUARD_WARNING = "the navigation guard"


def start_without_guard(case):
    """The program copied alone into a folder of its own, away from the
    guard it finds beside itself."""
    folder = case.session.folder("bare-bin")
    copy = os.path.join(folder, os.path.basename(case.program))
    shutil.copy2(case.program, copy)
    case.program = copy
    case.process, case.window = case.start()
    wait_app(case, 1)


def rows_without_guard(case):
    with open(os.path.join(case.session.root, "program.err.log")) as errors:
        said = [line for line in errors if GUARD_WARNING in line]
    check(len(said) == 1 and "warning" in said[0],
          f"the program did not say once that the guard is missing: {said}")
    document = app_document(case)
    case.click(BARE_PLACES["refused"])
    watch(case, "nothing to happen", lambda: True, after=2.0)
    check(not case.recorder.addresses(), f"the recorder got {case.recorder.addresses()}")
    check(not refused_requests(case), f"the refused host got {refused_requests(case)}")
    # Nothing tells a frame from the top window without the guard: a frame
    # of a refused host is not loaded either.
    framed = case.server.seen(lambda r: r.host == FRAME_HOST)
    check(not framed, f"the refused frame was requested: {[str(r) for r in framed]}")
    check_app_stays(case, document, BARE_PLACES)
    case.click(BARE_PLACES["allowed"])
    wait_for("the allowed page", lambda: case.loads(route="/tandrel/next"), timeout=15)


CASES = {
    "refusal_channels": (dict(pages=CHANNEL_PAGES),
                         [("the hosted app", lambda case: wait_app(case, 1)),
                          ("every way of navigating", rows_channels),
                          ("a Refresh header", row_refresh_header)]),
    "refusal_local": (dict(pages={(APP_HOST, APP_ROUTE): LOCAL_PAGE, (None, None): foreign_page},
                           ports=(443, 8443), plain_ports=(80, 8080)),
                      [("local spellings", rows_local)]),
    "refusal_local_file": (dict(pages={(APP_HOST, APP_ROUTE): FILE_PAGE,
                                       (None, None): foreign_page}),
                           [("files of the local host", rows_local_file)]),
    "refusal_local_frames": (dict(pages={(APP_HOST, APP_ROUTE): FRAMES_PAGE,
                                         (None, None): foreign_page}, ports=(443, 8443)),
                             [("frames of the local host", rows_local_frames)]),
    "refusal_drop": (dict(pages={(APP_HOST, APP_ROUTE): DROP_PAGE, (None, None): foreign_page}),
                     [("the hosted app", lambda case: wait_app(case, 1)),
                      ("a dropped link", rows_drop)]),
    "refusal_without_guard": (dict(pages={(APP_HOST, APP_ROUTE): BARE_PAGE,
                                          (None, None): foreign_page}, started=False),
                              [("the program alone, the hosted app", start_without_guard),
                               ("refused, and frames of refused hosts too", rows_without_guard)]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, ("--drag-source",)))
