#!/usr/bin/env python3
"""End-to-end smoke test: the built program in a real window.

The program runs as a user gets it, on its own Xvfb display and its own
session bus, with private XDG folders and no network (a network namespace of
its own when the system allows one, and in any case a proxy that refuses
every connection), so the start page shows its offline screen. The test
watches the screen from the moment the window appears, then checks the
window's size, title, class, icon and minimum size, a second launch, the exit
status when the window is closed, and how the program ends without a
display.

Usage: smoke_test.py --program PATH --identifier ID --title TEXT
"""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import (INNER_SIZE, MIN_SIZE, Failure, Session, check, classify,  # noqa: E402
                     isolate_network, save_frame, shows_offline_screen, wait_for)



def test_first_frames(session, program):
    """From the first frame on, the window shows the accent colour until the
    start page paints, and then the page's offline screen; never white or
    grey."""
    process = session.launch(program)
    window = wait_for("the main window", lambda: (session.windows_of(process) or [None])[0],
                      timeout=30, interval=0.01)
    x, y, width, height, _ = session.display.geometry(window)
    seen = []
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        frame = session.display.grab(x, y, width, height)
        kind = classify(frame) if frame else "unpainted"
        if kind is None:
            path = save_frame(session, frame, "unexpected-frame")
            raise Failure(f"a frame shows neither the accent colour nor the start page "
                          f"(after {seen[-3:]}); see {path}")
        if not seen or seen[-1] != kind:
            seen.append(kind)
        if kind == "page" and shows_offline_screen(frame):
            break
        time.sleep(0.01)
    else:
        raise Failure(f"the offline screen did not appear; frames seen: {seen}")
    painted = [kind for kind in seen if kind != "unpainted"]
    check(painted[0] == "accent",
          f"the first painted frame is not the accent colour; frames seen: {seen}")
    check("accent" not in painted[painted.index("page"):],
          f"the accent colour came back after the page; frames seen: {seen}")
    return process, window


# What GLib's log prints for a warning or a critical, with or without a log
# domain: "** (program:123): WARNING **: ..." or "Gtk-CRITICAL **: ...".
GLIB_ALARM = re.compile(r"(\*\* \([^)]*\): |-)(WARNING|CRITICAL) \*\*")


def test_quiet_start(session):
    """An ordinary start says nothing on standard error: the program found
    its navigation guard beside itself (the build tree's, or the installed
    one), its icon loads, and the rendering it chose on purpose for a
    software rasteriser is not reported as a fault."""
    with open(os.path.join(session.root, "program.err.log")) as errors:
        lines = [line.strip() for line in errors]
    guard = [line for line in lines if "navigation guard" in line]
    check(not guard, f"the program has no navigation guard: {guard}")
    alarms = [line for line in lines if GLIB_ALARM.search(line)]
    check(not alarms, f"the program warned at an ordinary start: {alarms}")


def test_window(session, process, window, identifier, title):
    geometry = session.display.geometry(window)
    check(geometry[2:4] == INNER_SIZE,
          f"the client area is {geometry[2]} x {geometry[3]}, not {INNER_SIZE[0]} x {INNER_SIZE[1]}")
    shown_title = session.display.text(window, "_NET_WM_NAME")
    check(shown_title == title, f"the title is {shown_title!r}, not {title!r}")
    # The desktop entry's StartupWMClass is the identifier, the class half
    # of WM_CLASS, which docks match it against; the instance half is the
    # program's name, the product name.
    window_class = session.display.strings(window, "WM_CLASS")
    check(window_class == [title, identifier],
          f"WM_CLASS is {window_class!r}, not the product name {title!r} as instance name "
          f"and the desktop entry's StartupWMClass {identifier!r} as class name")
    icon = session.display.cardinals(window, "_NET_WM_ICON")
    check(len(icon) > 2 and icon[0] > 0 and icon[1] > 0,
          "the window has no icon (the embedded icons were not found by their name)")
    profile = os.path.join(session.env["XDG_DATA_HOME"], identifier)
    check(os.path.isfile(os.path.join(profile, "cookies.sqlite")),
          f"no persistent cookie store in the profile folder {profile}")
    check(len(session.windows_of(process)) == 1, "the program shows more than one window")


# Each bound on its own, then back to the first size.
RESIZE_CASES = [
    ("both_below", (200, 200), MIN_SIZE),
    ("width_below", (300, 900), (MIN_SIZE[0], 900)),
    ("height_below", (900, 300), (900, MIN_SIZE[1])),
    ("above", (1000, 700), (1000, 700)),
    ("first_size", INNER_SIZE, INNER_SIZE),
]


def test_minimum_size(session, window):
    for name, asked, expected in RESIZE_CASES:
        session.display.resize(window, *asked)
        try:
            wait_for(f"{expected[0]} x {expected[1]}",
                     lambda: session.display.geometry(window)[2:4] == expected, timeout=5)
        except Failure:
            got = session.display.geometry(window)[2:4]
            raise Failure(f"{name}: asked for {asked[0]} x {asked[1]}, the client area is "
                          f"{got[0]} x {got[1]}, not {expected[0]} x {expected[1]}")


# Arguments are accepted and ignored: none of them, GApplication's own
# included, may keep a later launch from handing over and ending.
SECOND_LAUNCH_CASES = [
    ("no_arguments", []),
    ("arguments", ["--help", "https://example.com/", "two words", "--"]),
    ("gapplication_option", ["--gapplication-service"]),
]


def test_second_launch(session, program, first):
    for name, arguments in SECOND_LAUNCH_CASES:
        second = session.launch(program, arguments, name="second-" + name)
        try:
            status = second.wait(timeout=20)
        except subprocess.TimeoutExpired:
            second.kill()
            raise Failure(f"{name}: the second launch did not end")
        check(status == 0, f"{name}: the second launch exited with status {status}, not 0")
        check(first.poll() is None, f"{name}: the first copy ended with the second launch")
        check(len(session.windows_of(first)) == 1,
              f"{name}: the first copy no longer shows exactly one window")


def test_close(session, process, window):
    session.display.request_close(window)
    try:
        status = process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure("the program did not end when its window was closed")
    check(status == 0, f"the program exited with status {status} after its window was closed")


BUS = "DBUS_SESSION_BUS_ADDRESS"
ALREADY_RUNNING = ("tandrel: Tandrel is already running for this user; without a session bus "
                   "its window cannot be raised from here")


def test_without_session_bus(session, program):
    """Without a session bus the program runs as the first copy, and its lock
    on the profile keeps every later copy out, with a bus or without one:
    each says so in one line and ends with 0, without a window."""
    no_bus = dict(session.env, **{BUS: "unix:path=" + os.path.join(session.root, "no-bus-here")})
    process = session.launch(program, env=no_bus, name="without-bus")
    try:
        window = wait_for("the main window without a session bus",
                          lambda: (session.windows_of(process) or [None])[0], timeout=30)
    except Failure:
        process.kill()
        raise Failure(f"without a session bus the program shows no window "
                      f"(exit status {process.poll()})")
    for name, changes in [("naming no bus", {BUS: no_bus[BUS]}), ("unset", {BUS: None}),
                          ("with the bus", {})]:
        status, errors = run_to_end(session, program, "later-" + name.replace(" ", "-"), changes)
        lines = [line.strip() for line in errors.splitlines() if line.strip()]
        check(status == 0, f"a later copy ({name}) ended with status {status}: {lines}")
        check(ALREADY_RUNNING in lines, f"a later copy ({name}) said {lines}")
    test_close(session, process, window)


def run_to_end(session, program, name, changes):
    """Runs the program in the session's environment with `changes` (a
    value of None takes the variable out) until it ends by itself; returns
    its status and its standard error."""
    env = {key: value for key, value in session.env.items() if changes.get(key, "") is not None}
    env.update({key: value for key, value in changes.items() if value is not None})
    process = session.launch(program, env=env, name=name)
    try:
        status = process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        raise Failure(f"{name}: the program did not end")
    with open(os.path.join(session.root, f"{name}.err.log")) as log:
        return status, log.read()


def test_profile_faults(session, program, identifier):
    """A profile folder that cannot be made or written is the user's state,
    not a fault of the program: one line on standard error that names the
    folder and why, the status 1, no window, and nothing in the folder
    changed. (WebKit itself would start and keep nothing.)"""
    not_a_folder = os.path.join(session.root, "data-is-a-file")
    open(not_a_folder, "w").close()
    read_only = session.folder("read-only-data")
    profile = os.path.join(read_only, identifier)
    os.makedirs(profile)
    with open(os.path.join(profile, "kept"), "w") as kept:
        kept.write("the user's data")
    cases = [
        ("profile_folder_cannot_be_created", {"XDG_DATA_HOME": not_a_folder},
         "tandrel: error: cannot create the profile folder " +
         os.path.join(not_a_folder, identifier) + ": Not a directory"),
    ]
    if os.geteuid() == 0:
        # Root writes through any mode: a read-only mount of this namespace.
        subprocess.run(["mount", "--bind", profile, profile], check=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", profile, profile], check=True)
        cases.append(("profile_folder_read_only", {"XDG_DATA_HOME": read_only},
                      f"tandrel: error: cannot write to the profile folder {profile}: "
                      "Read-only file system"))
    else:
        os.chmod(profile, 0o500)
        cases.append(("profile_folder_read_only", {"XDG_DATA_HOME": read_only},
                      f"tandrel: error: cannot write to the profile folder {profile}: "
                      "Permission denied"))
    for name, changes, line in cases:
        status, errors = run_to_end(session, program, "profile-" + name, changes)
        check(status == 1, f"{name}: the program ended with status {status}, not 1; "
                           f"standard error: {errors!r}")
        check(line in errors.splitlines(), f"{name}: no line {line!r} on standard error: {errors!r}")
    check(os.listdir(profile) == ["kept"], f"the read-only profile changed: {os.listdir(profile)}")


def test_without_display(session, program):
    """No display to open the window on is not a fatal failure: one line on
    standard error that says which display was tried, and the status 1."""
    # A display number nobody serves: this session's Xvfb is the only one
    # in its namespace.
    dead = ":97" if session.display_name != ":97" else ":98"
    missing = "wayland-97"  # no such socket in the private runtime folder
    cases = [
        ("x_display_nobody_serves", {"DISPLAY": dead, "GDK_BACKEND": None},
         f"DISPLAY={dead} cannot be opened"),
        ("wayland_socket_missing",
         {"DISPLAY": None, "WAYLAND_DISPLAY": missing, "GDK_BACKEND": None},
         f"WAYLAND_DISPLAY={missing} cannot be opened"),
        ("both_named", {"DISPLAY": dead, "WAYLAND_DISPLAY": missing, "GDK_BACKEND": None},
         f"DISPLAY={dead} and WAYLAND_DISPLAY={missing} cannot be opened"),
        ("neither_set", {"DISPLAY": None, "GDK_BACKEND": None},
         "neither DISPLAY nor WAYLAND_DISPLAY is set"),
        # GDK held to X11 tries no Wayland display, named or not.
        ("x11_backend_without_display", {"DISPLAY": None, "WAYLAND_DISPLAY": missing},
         "DISPLAY is not set (GDK_BACKEND=x11)"),
    ]
    for name, changes, reason in cases:
        status, errors = run_to_end(session, program, "no-display-" + name, changes)
        check(status == 1, f"{name}: the program ended with status {status}, not 1; "
                           f"standard error: {errors!r}")
        line = "tandrel: error: no display to open the window on: " + reason
        check(errors == line + "\n",
              f"{name}: standard error is not the one line {line!r}: {errors!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--title", required=True)
    options = parser.parse_args()
    options.program = os.path.abspath(options.program)
    isolate_network()

    session = Session()
    failed = False
    process = None
    try:
        process, window = test_first_frames(session, options.program)
        print("ok: first frames and offline screen")
        for name, step in [
            ("window", lambda: test_window(session, process, window, options.identifier,
                                           options.title)),
            ("quiet start", lambda: test_quiet_start(session)),
            ("minimum size", lambda: test_minimum_size(session, window)),
            ("second launch", lambda: test_second_launch(session, options.program, process)),
            ("close", lambda: test_close(session, process, window)),
            ("without session bus", lambda: test_without_session_bus(session, options.program)),
            ("profile faults", lambda: test_profile_faults(session, options.program, options.identifier)),
            ("without display", lambda: test_without_display(session, options.program)),
        ]:
            step()
            print("ok:", name)
    except Failure as failure:
        failed = True
        print("FAIL:", failure)
    finally:
        if process is not None and process.poll() is None:
            process.kill()
        session.close(keep=failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
