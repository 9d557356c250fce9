#!/usr/bin/env python3
"""End to end: how the program chooses to draw on a display whose only GL is
a software rasteriser (Xvfb: Mesa's llvmpipe), and what it leaves alone.

The choice is made of environment variables that GTK reads and that WebKit's
web processes inherit, so each row reads it from a web process's
/proc/PID/environ. A variable the user set keeps their value; GDK is told to
set up no GL only when the user set neither GDK_DEBUG nor GSK_RENDERER and
the display is certain to be X11. A default handler the program starts gets
the user's environment, without the program's choices. With no GL in GDK,
the program's own process loads no GL driver (the software rasteriser), while
its web process, which composites with GL, does, and gets the user's EGL
vendor list as the user gave it.

    case          | rows: one program start each, online, to the hosted app
    rendering_env | a table of environments the user gives the program
                  | against the three variables its web process gets; in
                  | two rows a link is clicked and the default handler's
                  | environment checked too

Usage: rendering_test.py --program PATH --case rendering_env
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP_HOST, check, each_row, layout, main, wait_for  # noqa: E402

GTK = "GSK_RENDERER"
WEBKIT = "WEBKIT_SKIA_ENABLE_CPU_RENDERING"
GDK = "GDK_DEBUG"
ABSENT = None
EGL_VENDORS = "__EGL_VENDOR_LIBRARY_FILENAMES"
MESA_VENDOR = "/usr/share/glvnd/egl_vendor.d/50_mesa.json"
REFUSED = "https://news.example.org/story"

APP_PAGE, PLACES = layout("Hosted app", [("away", f'<a id="away" href="{REFUSED}">away</a>')])

# (row, the user's variables (ABSENT: taken out), what the web process gets
# of GTK, WEBKIT, GDK, whether the program's own process has a GL driver
# loaded, whether the default handler is checked)
ROWS = [
    ("nothing chosen", {}, ("cairo", "1", "gl-disable"), False, True),
    ("GSK_RENDERER=gl", {GTK: "gl"}, ("gl", "1", ABSENT), True, True),
    ("GDK_DEBUG set, empty", {GDK: ""}, ("cairo", "1", ""), True, False),
    ("CPU painting off", {WEBKIT: "0"}, ("cairo", "0", "gl-disable"), False, False),
    ("both chosen", {GTK: "ngl", WEBKIT: "0"}, ("ngl", "0", ABSENT), True, False),
    # Without GDK_BACKEND (the other rows have x11) GDK tries Wayland first:
    # with no Wayland display anywhere the display is X11 for certain...
    ("no GDK_BACKEND", {"GDK_BACKEND": ABSENT}, ("cairo", "1", "gl-disable"), False, False),
    # ... but with one named, GDK tries it and falls back to X11: the display
    # is not certain to be X11 before it opens, so GL stays set up in GDK and
    # is asked once the display is open.
    ("a Wayland display named", {"GDK_BACKEND": ABSENT, "WAYLAND_DISPLAY": "no-such-display"},
     ("cairo", "1", ABSENT), True, False),
    # The user's own EGL vendor list reaches the web process unchanged.
    ("EGL vendors given", {EGL_VENDORS: MESA_VENDOR}, ("cairo", "1", "gl-disable"), False, False),
]


def gl_driver_loaded(pid):
    """Whether the process has Mesa's EGL or a GL driver mapped."""
    with open(f"/proc/{pid}/maps") as maps:
        return any("libEGL_mesa" in line or line.rstrip().endswith("_dri.so") for line in maps)


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        entries = environ.read().split(b"\0")
    return dict(entry.decode(errors="replace").split("=", 1) for entry in entries if b"=" in entry)


def one_start(case, name, user, expected, program_driver, handler):
    env = {key: value for key, value in dict(case.env, **user).items() if value is not ABSENT}
    case.process, case.window = case.start(env=env)
    try:
        case.wait_app(len(case.app_loads()) + 1)
        processes = case.web_processes()
        check(processes, "no web process")
        web_process = min(processes)
        got = environment_of(web_process)
        values = tuple(got.get(variable) for variable in (GTK, WEBKIT, GDK))
        check(values == expected, f"the web process got {GTK}, {WEBKIT}, {GDK} = "
              f"{values}, expected {expected}")
        check(got.get(EGL_VENDORS) == user.get(EGL_VENDORS),
              f"the web process got {EGL_VENDORS}={got.get(EGL_VENDORS)!r}, "
              f"the user gave {user.get(EGL_VENDORS)!r}")
        loaded = gl_driver_loaded(case.process.pid)
        check(loaded == program_driver, "the program's own process has "
              f"{'a' if loaded else 'no'} GL driver loaded, expected "
              f"{'one' if program_driver else 'none'}")
        check(gl_driver_loaded(web_process), "the web process has no GL driver loaded")
        if handler:
            recorded = len(case.recorder.addresses())
            case.click(PLACES["away"])
            wait_for("the default handler",
                     lambda: len(case.recorder.addresses()) > recorded, timeout=15)
            handler_env = case.recorder.environment()
            for variable in (GTK, WEBKIT, GDK, EGL_VENDORS):
                check(handler_env.get(variable) == user.get(variable),
                      f"the default handler got {variable}="
                      f"{handler_env.get(variable)!r}, the user gave {user.get(variable)!r}")
    finally:
        case.process.kill()
        case.process.wait()


def row_table(case):
    each_row(ROWS, lambda *row: one_start(case, *row), lambda name, *_: name)


CASES = {
    "rendering_env": (dict(pages={(APP_HOST, "/tandrel/app"): APP_PAGE}, started=False), [
        ("the table of environments", row_table),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
