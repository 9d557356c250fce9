#!/usr/bin/env python3
"""End to end on Wayland: the program under weston (headless, pixman
renderer), GTK held to Wayland, in a network and mount namespace of its own
(harness.py), started offline.

On Wayland GTK draws the window's title bar itself, inside the window; the
web view is to get the whole inner size all the same. What the tests see
(wayland.py): the output's pixels through weston's screenshooter, weston's
scene graph (the window's place, title and app id) and weston's protocol log
(the window geometry and the minimum size that the program gave weston).

    case           | rows, on one program start, offline, no server
    wayland        | a: from the window's first frame the web view shows the
                   |    accent colour, then the start page's offline screen;
                   |    never another
                   | b: the web view is 1280 x 820, below the title bar; one
                   |    window, title "Tandrel", app id the identifier
                   | c: the minimum weston holds the window to leaves the web
                   |    view 380 x 560; no maximum
                   | d: the route and the server up: the hosted app gets the
                   |    window, whose title stays "Tandrel" and whose web view
                   |    keeps its size
    wayland_scaled | a, b, c on an output at scale 2: the web view is
                   | 2560 x 1640 pixels, its minimum 380 x 560 logical pixels

The minimum is read from the program's request, not tried: weston's headless
back end has no seat, so no interactive resize can be made there; the
request is the bound weston holds every resize of the window to.

Usage: wayland_test.py --program PATH --identifier ID --case NAME
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wayland  # noqa: E402
from harness import (APP_HOST, ONLINE_TIMEOUT, Failure, check, classify,  # noqa: E402
                     layout, main, network, save_frame, wait_for)
from session import INNER_SIZE, MIN_SIZE, PAGE_BACKGROUND, shows_offline_screen  # noqa: E402

TITLE = "Tandrel"
# The hosted app's page in the start page's colours, so that its client area
# can be found the same way.
APP_PAGE, _ = layout("Hosted app", [], background="#%02x%02x%02x" % PAGE_BACKGROUND)


def client_area(case):
    """(x, y, width, height) of the web view on the output, and the window's
    geometry (title bar included, shadow not), from one screenshot."""
    geometry = case.session.display.window_geometry(case.window)
    check(geometry, "the program gave weston no window geometry")
    area = wayland.client_area(wayland.screenshot(case.session.socket_path), geometry)
    check(area, f"no web view in the window at {geometry}")
    return area, geometry


def row_a_first_frames(case):
    """Screenshots from the window's first frame on: the web view's part of
    the window is the accent colour until the start page paints, then the
    offline screen."""
    seen = []
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        geometry = case.session.display.window_geometry(case.window)
        shot = wayland.screenshot(case.session.socket_path)
        area = geometry and wayland.client_area(shot, geometry)
        frame = area and shot.crop(*area)
        kind = classify(frame) if frame else None
        if kind not in ("accent", "page"):
            path = save_frame(case.session, shot, "unexpected-frame")
            raise Failure(f"a frame shows neither the accent colour nor the start page in "
                          f"the window at {geometry} (after {seen[-3:]}); see {path}")
        if not seen or seen[-1] != kind:
            seen.append(kind)
        if kind == "page" and shows_offline_screen(frame):
            break
    else:
        raise Failure(f"the offline screen did not appear; frames seen: {seen}")
    check(seen[0] == "accent", f"the first frame is not the accent colour; frames seen: {seen}")
    check("accent" not in seen[seen.index("page"):],
          f"the accent colour came back after the page; frames seen: {seen}")


def row_b_window(case):
    """The inner size is the web view's, the title bar above it; one window
    with the title and the identifier as its app id."""
    area, geometry = client_area(case)
    expected = tuple(size * case.session.scale for size in INNER_SIZE)
    check(tuple(area[2:]) == expected,
          f"the web view is {area[2]} x {area[3]} pixels, not {expected[0]} x {expected[1]} "
          f"(window geometry {geometry[2]} x {geometry[3]})")
    views = case.session.windows_of(case.process)
    check(len(views) == 1, f"the program shows {len(views)} windows, not one")
    check(views[0]["title"] == TITLE, f"the title is {views[0]['title']!r}, not {TITLE!r}")
    identifier = case.options.identifier
    check(views[0]["app_id"] == identifier,
          f"the app id is {views[0]['app_id']!r}, not the identifier {identifier!r}")


def row_c_minimum(case):
    """The minimum size the program asks weston for (the window's, title
    bar included) less the title bar is the web view's minimum; no maximum."""
    area, geometry = client_area(case)
    log = case.session.protocol_log
    minimum = wayland.requests(log, "xdg_toplevel", "set_min_size")
    maximum = wayland.requests(log, "xdg_toplevel", "set_max_size")
    check(minimum and maximum, "the program told weston no minimum or maximum size")
    width, height = wayland.numbers(minimum[-1])
    title_bar = (geometry[3] - area[3]) // case.session.scale
    check((width, height - title_bar) == MIN_SIZE,
          f"the minimum leaves the web view {width} x {height - title_bar} (the window's "
          f"{width} x {height}, title bar {title_bar}), not {MIN_SIZE[0]} x {MIN_SIZE[1]}")
    check(wayland.numbers(maximum[-1]) == (0, 0),
          f"the window has a maximum size: {maximum[-1]}")


def hosted_app_shown(frame):
    return classify(frame) == "page" and not shows_offline_screen(frame)


def row_d_online(case):
    """Online: the hosted app replaces the offline screen; the title stays
    and the web view keeps its size."""
    network.set_online(True)
    case.server.start()
    case.wait_app(timeout=ONLINE_TIMEOUT)
    wait_for("the hosted app's page in place of the offline screen",
             lambda: hosted_app_shown(case.frame()), timeout=10)
    titles = set(wayland.requests(case.session.protocol_log, "xdg_toplevel", "set_title"))
    check(titles == {f'"{TITLE}"'}, f"the program set the titles {sorted(titles)}")
    row_b_window(case)


OFFLINE_ROWS = [
    ("a: first frames", row_a_first_frames),
    ("b: window", row_b_window),
    ("c: minimum size", row_c_minimum),
]

CASES = {
    "wayland": (dict(pages={(APP_HOST, "/tandrel/app"): APP_PAGE}, online=False,
                     server_up=False, session=wayland.Session),
                OFFLINE_ROWS + [("d: online, the hosted app", row_d_online)]),
    "wayland_scaled": (dict(online=False, server_up=False,
                            session=lambda: wayland.Session(scale=2)), OFFLINE_ROWS),
}

if __name__ == "__main__":
    missing = [tool for tool in ("weston", "weston-debug") if shutil.which(tool) is None]
    if missing:
        print(f"FAIL: {', '.join(missing)} missing (tools/packages/test: weston)")
        sys.exit(1)
    sys.exit(main(CASES, __doc__, extra=("--identifier",)))
