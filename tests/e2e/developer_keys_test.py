#!/usr/bin/env python3
"""End to end: the keys and gestures a browser gives its developers and
its zoom do nothing in the window, with real keys and a real wheel.

The hosted app's page tells the server its viewport's size at load and at
every resize: a docked inspector would take part of the viewport, and a zoom
changes its size in CSS pixels. A detached inspector would be a second
window of the program.

    case            | rows
    developer_keys  | a: F12, Ctrl+Shift+I, D, C and J: no inspector of
                    |    the page or of GTK, docked or in a window of its own
                    | b: Ctrl+wheel up and down, Ctrl+plus, Ctrl+minus and
                    |    Ctrl+0: the page's zoom stays as it was

Usage: developer_keys_test.py --program PATH --case developer_keys
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP_HOST, check, layout, main, wait_for  # noqa: E402

# Tells the viewport's size in CSS pixels, at load and at every resize.
SIZE_SCRIPT = """<script>
const size = () => tell('size', {width: innerWidth, height: innerHeight,
                                 ratio: devicePixelRatio});
addEventListener('load', size);
addEventListener('resize', size);
</script>"""
APP_PAGE, PLACES = layout("Hosted app", [("text", "<p id=text>text</p>")], head=SIZE_SCRIPT)
PAGES = {(APP_HOST, "/tandrel/app"): APP_PAGE}

# How long the page gets to show what a key or a turn of the wheel did.
SETTLE = 1.5


def sizes(case):
    return [(size.query["width"], size.query["height"], size.query["ratio"])
            for size in case.server.beacons("size", APP_HOST)]


def check_unchanged(case, what, before):
    time.sleep(SETTLE)
    after = sizes(case)
    check(after == before, f"{what} changed the page's viewport: {before} -> {after}")
    windows = case.session.windows_of(case.process)
    check(len(windows) == 1, f"{what}: the program has {len(windows)} windows")


def row_inspector(case):
    case.wait_app()
    # The page tells its size from its own load handler, a beacon after the
    # load beacon that wait_app saw.
    before = wait_for("the page's size", lambda: sizes(case), timeout=10)
    # The pointer over the page, where the keys go (no window manager: the
    # focus follows the pointer).
    case.click(PLACES["text"])
    for keys in ("F12", "ctrl+shift+i", "ctrl+shift+d", "ctrl+shift+c", "ctrl+shift+j"):
        case.keys(keys)
        check_unchanged(case, keys, before)


def row_zoom(case):
    before = sizes(case)
    for button in (4, 4, 4, 5):
        case.click(PLACES["text"], button=button, modifiers=("ctrl",))
    check_unchanged(case, "Ctrl+wheel", before)
    for keys in ("ctrl+plus", "ctrl+equal", "ctrl+minus", "ctrl+0"):
        case.keys(keys)
    check_unchanged(case, "Ctrl+plus, Ctrl+minus and Ctrl+0", before)


CASES = {
    "developer_keys": (dict(pages=PAGES), [
        ("a: no inspector", row_inspector),
        ("b: no zoom", row_zoom),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
