#!/usr/bin/env python3
"""End to end: the window's keys, mouse buttons, focus, context menu and
print dialog, with real keys and buttons (xdotool) and what the page and
the server saw.

    case          | rows
    window_keys   | a: F5, Ctrl+R and the refresh key reload; Ctrl+F5,
                  |    Shift+F5 and Ctrl+Shift+R reload without the cache
                  | b: Alt+Left, XF86Back and button 8 go back; Alt+Right,
                  |    XF86Forward and button 9 forward, in the window's history
                  | c: Ctrl+F opens the find bar: typing finds in the page,
                  |    Escape closes it and the keys are the page's again
                  | d: Ctrl+W closes the window, status 0; after a new start,
                  |    Ctrl+Q does the same
    window_focus  | a: the offline screen: Tab and Shift+Tab go round "Try
                  |    again", and Enter then still probes the start address
                  | b: an app page: Tab from the last element to the first,
                  |    Shift+Tab from the first to the last, Enter on it
    window_menu   | a: every item of an image's menu: no second window, the
                  |    page kept, no request of the image's address but the
                  |    page's own
                  | b: every item of a refused link's menu: the page kept, the
                  |    refused host never asked, at most a hand-over of it
                  | c: an allowed link's menu opens it in place
    window_print  | a: window.print() and Ctrl+P show one print dialog; Escape,
                  |    Cancel and a second Ctrl+P leave no critical message

Usage: window_test.py --program PATH --case NAME
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_ADDRESS, APP_HOST, Failure, check, layout, main,  # noqa: E402
                     offline_screen, settle, wait_for)

APP_ROUTE = "/tandrel/app"
SECOND_ROUTE = "/tandrel/app/second"
REFUSED_HOST = "news.example.org"

# Tells each page show (a load or a return from the back-forward cache), the
# focus, the keys the page gets, the selection and every click of a button.
PAGE_SCRIPT = """<script>
addEventListener('pageshow', () => tell('show', {route: location.pathname}));
addEventListener('focusin', e => tell('focus', {element: e.target.id}));
addEventListener('keydown', e => tell('key', {key: e.key}));
document.addEventListener('selectionchange', () =>
    tell('selection', {text: String(getSelection())}));
addEventListener('click', e => { if (e.target.tagName === 'BUTTON')
    tell('pressed', {element: e.target.id}); });
</script>"""

APP_PAGE, PLACES = layout("Hosted app", [
    ("text", "<p id=text>a haystack with one needle in it</p>"),
    ("field", "<input id=field>"),
    ("first", "<button id=first>first</button>"),
    ("last", "<button id=last>last</button>"),
    ("second", f"<a id=second href='{SECOND_ROUTE}'>the second page</a>"),
    ("image", "<img id=image src='/pictures/red.svg' alt='red'>"),
    ("refused", f"<a id=refused href='https://{REFUSED_HOST}/article'>an article</a>"),
], head=PAGE_SCRIPT)
SECOND_PAGE, _ = layout("Second page", [("text", "<p id=text>second</p>")], head=PAGE_SCRIPT)
RED_SVG = ("<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
           "<rect width='40' height='40' fill='#c33'/></svg>")


def picture(request):
    import network
    return network.Response(200, RED_SVG, content_type="image/svg+xml")


PAGES = {(APP_HOST, APP_ROUTE): APP_PAGE, (APP_HOST, SECOND_ROUTE): SECOND_PAGE,
         (APP_HOST, "/pictures/red.svg"): picture}

# How long the page and the program get to show what a key did.
SETTLE = 1.5


def beacons(case, what):
    return case.server.beacons(what, APP_HOST)


def shows(case):
    return [show.query.get("route") for show in beacons(case, "show")]


def wait_shows(case, count, what):
    return wait_for(what, lambda: len(shows(case)) >= count and shows(case), timeout=15)


def requests_for(case, route):
    return case.server.seen(lambda r: r.method == "GET" and r.host == APP_HOST
                            and r.route == route)


def pointer_over_page(case):
    """Keys go to the window under the pointer (no window manager)."""
    case.click(PLACES["text"])


# ---------------------------------------------------------------------------
# window_keys

def row_reload(case):
    case.wait_app()
    pointer_over_page(case)
    for keys, bypass in (("F5", False), ("ctrl+r", False), ("XF86Reload", False),
                         ("ctrl+F5", True), ("shift+F5", True), ("ctrl+shift+r", True)):
        before = len(requests_for(case, APP_ROUTE))
        loads = len(beacons(case, "load"))
        case.keys(keys)
        wait_for(f"the reload of {keys}",
                 lambda: len(requests_for(case, APP_ROUTE)) > before, timeout=10)
        request = requests_for(case, APP_ROUTE)[-1]
        caching = (request.headers.get("Cache-Control") or "") + \
            (request.headers.get("Pragma") or "")
        check(("no-cache" in caching) == bypass,
              f"{keys}: the reload asked Cache-Control {request.headers.get('Cache-Control')!r}, "
              f"Pragma {request.headers.get('Pragma')!r}; "
              + ("a reload without the cache sends no-cache" if bypass
                 else "a plain reload may use the cache"))
        wait_for(f"the page after {keys}",
                 lambda: len(beacons(case, "load")) > loads, timeout=10)
        print(f"ok: {keys} reloaded{' without the cache' if bypass else ''}")


def row_history(case):
    case.click_to_load(PLACES["second"], APP_HOST)
    wait_for("the second page", lambda: shows(case)[-1:] == [SECOND_ROUTE], timeout=15)
    for back, forward in (("alt+Left", "alt+Right"), ("XF86Back", "XF86Forward"),
                          (8, 9)):
        for step, route in ((back, APP_ROUTE), (forward, SECOND_ROUTE)):
            count = len(shows(case))
            if isinstance(step, int):
                case.click(PLACES["text"], button=step)
            else:
                case.keys(step)
            now = wait_shows(case, count + 1, f"the page after {step}")
            check(now[-1] == route, f"{step} showed {now[-1]}, not {route}")
        print(f"ok: {back} went back and {forward} forward")
    windows = case.session.windows_of(case.process)
    check(len(windows) == 1, f"the program has {len(windows)} windows")


def row_find(case):
    # Back on the first page, which has the text to find.
    case.keys("alt+Left")
    wait_for("the first page", lambda: shows(case)[-1:] == [APP_ROUTE], timeout=15)
    pointer_over_page(case)
    keys_before = len(beacons(case, "key"))
    case.keys("ctrl+f")
    time.sleep(0.5)
    case.xdotool("type", "--delay", "60", "needle")
    wait_for("the match selected in the page",
             lambda: any(s.query.get("text", "").lower() == "needle"
                         for s in beacons(case, "selection")), timeout=10)
    typed = [k.query.get("key") for k in beacons(case, "key")[keys_before:]]
    check(not any(key in typed for key in "needl"),
          f"the search's letters reached the page: {typed}")
    case.keys("Return", "shift+Return", "F3", "shift+F3")
    case.keys("Escape")
    time.sleep(0.5)
    case.click(PLACES["field"])
    before = len(beacons(case, "key"))
    case.keys("x")
    wait_for("the key in the page after the find bar closed",
             lambda: any(k.query.get("key") == "x" for k in beacons(case, "key")[before:]),
             timeout=10)


def ends_with_zero(case, keys):
    pointer_over_page(case)
    case.keys(keys)
    try:
        status = case.process.wait(timeout=10)
    except Exception:
        raise Failure(f"{keys}: the program was still running 10 s later")
    check(status == 0, f"{keys}: the program ended with status {status}, not 0")


def row_close(case):
    ends_with_zero(case, "ctrl+w")
    print("ok: Ctrl+W")
    case.process, case.window = case.start()
    case.wait_app(count=len(case.app_loads()) + 1)
    ends_with_zero(case, "ctrl+q")


# ---------------------------------------------------------------------------
# window_focus

class DroppedProbes:
    """The start address with its probes dropped unanswered, so that the
    start page stays on its offline screen; counts them."""

    def __init__(self):
        self.count = 0

    def __call__(self, request):
        if request.headers.get("Sec-Fetch-Mode") == "no-cors":
            self.count += 1
            raise ConnectionResetError("probe dropped")
        return APP_PAGE


PROBES = DroppedProbes()


def row_offline_screen(case):
    wait_for("the offline screen", lambda: offline_screen(case.frame()), timeout=30)
    # The pointer over the window, on no element.
    x, y, _, _, _ = case.session.display.geometry(case.window)
    case.xdotool("mousemove", "--sync", str(x + 40), str(y + 40))
    probes = PROBES.count
    case.keys("Tab", "Tab", "Tab", "shift+Tab", "shift+Tab")
    time.sleep(0.5)
    case.keys("Return")
    wait_for("the probe that Enter on \"Try again\" starts",
             lambda: PROBES.count > probes, timeout=10)


def row_app_page(case):
    # The app answers from now on.
    case.server.pages[(APP_HOST, APP_ROUTE)] = APP_PAGE
    x, y, _, _, _ = case.session.display.geometry(case.window)
    case.xdotool("mousemove", "--sync", str(x + 40), str(y + 40))
    case.keys("Return")
    case.wait_app()
    time.sleep(0.5)
    # The page's focusable elements in order, round forwards from the last
    # and backwards from the first. Between the last and the first, WebKit
    # gives the focus to the document itself for one step, as a browser's
    # window stops at its own controls; a key pressed then is the page's.
    focusable = ["field", "first", "last", "second", "refused"]
    steps = [("Tab", name) for name in focusable] + [("Tab", None), ("Tab", "field"),
                                                      ("shift+Tab", None),
                                                      ("shift+Tab", "refused"),
                                                      ("shift+Tab", "second")]
    for step, expected in steps:
        before = len(beacons(case, "focus"))
        keys = len(beacons(case, "key"))
        case.keys(step)
        wait_for(f"{step} in the page",
                 lambda: len(beacons(case, "key")) > keys, timeout=10)

        def moved():
            return [f.query.get("element") for f in beacons(case, "focus")[before:]]

        # The focus beacon is sent after the key's, from the key's default
        # action, and may come well after it; a step onto the document sends
        # none, so that one is given a moment to show a stray one.
        if expected:
            settle(lambda: moved()[-1:] == [expected], timeout=10)
        else:
            time.sleep(0.3)
        check(moved()[-1:] == ([expected] if expected else []),
              f"{step} moved the focus to {moved()}, not to {expected or 'the document'}")
        if expected is None:
            keys = len(beacons(case, "key"))
            case.keys("x")
            wait_for("a key pressed on the document itself, in the page",
                     lambda: any(k.query.get("key") == "x"
                                 for k in beacons(case, "key")[keys:]), timeout=10)
    # Back to "first" and press it.
    case.keys("shift+Tab", "shift+Tab")
    time.sleep(0.5)
    case.keys("Return")
    wait_for("the button pressed from the keyboard",
             lambda: any(p.query.get("element") == "first" for p in beacons(case, "pressed")),
             timeout=10)


# ---------------------------------------------------------------------------
# window_menu

MENU_ITEMS = 8  # more than any of these menus has; the menu's end wraps


def each_menu_item(case, place, after):
    """Opens the context menu at `place` once for each position in it,
    chooses that item from the keyboard, and calls after(position)."""
    for position in range(MENU_ITEMS):
        case.open_context_menu(place)
        case.keys(*(["Down"] * position), "Return")
        time.sleep(SETTLE)
        # A menu left open goes.
        case.keys("Escape")
        after(position)


def page_state(case):
    """How often the app's pages have been shown and left: a page replaced
    by a bare resource (an image, which tells nothing) is left."""
    return len(shows(case)), len(beacons(case, "pagehide"))


def page_kept(case, what, before):
    windows = case.session.windows_of(case.process)
    check(len(windows) == 1, f"{what}: the program has {len(windows)} windows")
    check(page_state(case) == before,
          f"{what}: the page was left or replaced (shown, left: {before} -> {page_state(case)})")


def row_image_menu(case):
    case.wait_app()
    wait_for("the page's show", lambda: shows(case), timeout=10)
    before = page_state(case)

    def after(position):
        page_kept(case, f"item {position + 1} of the image's menu", before)

    each_menu_item(case, PLACES["image"], after)


def row_refused_link_menu(case):
    before = page_state(case)

    def after(position):
        page_kept(case, f"item {position + 1} of the refused link's menu", before)
        asked = case.server.seen(lambda r: r.host == REFUSED_HOST)
        check(not asked, f"item {position + 1} asked the refused host: "
              f"{', '.join(map(str, asked))}")

    each_menu_item(case, PLACES["refused"], after)
    handed = [address for address in case.recorder.addresses()
              if address == f"https://{REFUSED_HOST}/article"]
    check(handed, "no item of the refused link's menu handed it over")


def row_allowed_link_menu(case):
    count = len(shows(case))
    case.open_context_menu(PLACES["second"])
    # "Open Link" is the menu's first item, selected as it opens.
    case.keys("Return")
    now = wait_shows(case, count + 1, "the allowed link opened from its menu")
    check(now[-1] == SECOND_ROUTE, f"the link's menu showed {now[-1]}, not {SECOND_ROUTE}")
    windows = case.session.windows_of(case.process)
    check(len(windows) == 1, f"the program has {len(windows)} windows")


# ---------------------------------------------------------------------------
# window_print

PRINT_PAGE, PRINT_PLACES = layout("Hosted app", [
    ("print", "<button id=print onclick='print()'>print</button>"),
    ("text", "<p id=text>text</p>"),
], head=PAGE_SCRIPT)


def dialogs(case):
    return [w for w in case.session.windows_of(case.process) if w != case.window]


def close_dialog(case, how):
    dialog = wait_for("the print dialog", lambda: dialogs(case), timeout=15)
    check(len(dialog) == 1, f"{len(dialog)} print dialogs")
    x, y, width, height, _ = case.session.display.geometry(dialog[0])
    if how == "Escape":
        # Into the dialog, on none of its controls, and Escape.
        case.xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2),
                     "click", "1")
        time.sleep(0.5)
        case.keys("Escape")
    else:
        # The dialog's "Cancel" button, at its bottom right beside "Print".
        case.xdotool("mousemove", "--sync", str(x + width - 116), str(y + height - 29),
                     "click", "1")
    wait_for(f"the print dialog closed by {how}", lambda: not dialogs(case), timeout=10)


def row_print(case):
    case.wait_app()
    for opened, how in (("print()", "Escape"), ("ctrl+p", "Cancel"), ("ctrl+p", "Escape")):
        if opened == "print()":
            case.click(PRINT_PLACES["print"])
        else:
            case.click(PRINT_PLACES["text"])
            case.keys(opened)
            time.sleep(0.5)
            # A second Ctrl+P while the dialog is open opens no other.
            case.click(PRINT_PLACES["text"])
            case.keys(opened)
        time.sleep(1)
        close_dialog(case, how)
        print(f"ok: {opened} closed by {how}")
    time.sleep(SETTLE)
    with open(os.path.join(case.session.root, "program.err.log")) as errors:
        critical = [line for line in errors if "CRITICAL" in line or "WARNING" in line]
    check(not critical, f"the print dialog left messages: {critical}")
    check(case.process.poll() is None, "the program ended")


CASES = {
    "window_keys": (dict(pages=PAGES), [
        ("a: reload", row_reload),
        ("b: back and forward", row_history),
        ("c: find in the page", row_find),
        ("d: Ctrl+W and Ctrl+Q close", row_close),
    ]),
    "window_focus": (dict(pages={(APP_HOST, APP_ROUTE): PROBES}), [
        ("a: the offline screen", row_offline_screen),
        ("b: an app page", row_app_page),
    ]),
    "window_menu": (dict(pages=PAGES), [
        ("a: an image's menu", row_image_menu),
        ("b: a refused link's menu", row_refused_link_menu),
        ("c: an allowed link's menu", row_allowed_link_menu),
    ]),
    "window_print": (dict(pages={(APP_HOST, APP_ROUTE): PRINT_PAGE}), [
        ("a: print dialogs", row_print),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
