#!/usr/bin/env python3
"""End to end: what a screen reader finds of the window on the session's
accessibility bus (read with pyatspi), with the toolkit's accessibility on.

    case           | rows
    accessibility  | a: the application is named after the product, its one
                   |    frame after the window's title
                   | b: the page's own tree under that frame: the offline
                   |    screen's "Try again" is a push button there. WebKit
                   |    links the web process's tree into the window through
                   |    GTK's AT-SPI socket, which GTK has from 4.14 on; with
                   |    an older GTK the page's tree stays apart and the row
                   |    says so and checks nothing more

Usage: accessibility_test.py --program PATH --case accessibility --title NAME
"""

import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, main, offline_screen, wait_for  # noqa: E402

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")
# The first GTK whose accessibility can hold another process's tree.
SOCKET_VERSION = (4, 14)


def interpreter():
    """A Python that has pyatspi: this one, or the system's."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "import pyatspi"],
                          capture_output=True).returncode == 0:
            return candidate
    return None


def tree(case, name):
    python = interpreter()
    check(python, "no Python with pyatspi (python3-pyatspi, tools/packages/test)")
    reading = subprocess.run([python, READER, name], env=case.env, capture_output=True,
                             text=True, timeout=60)
    check(reading.returncode == 0, f"reading the accessibility bus failed: {reading.stderr}")
    return json.loads(reading.stdout)


def nodes(node):
    yield node
    for child in node["children"]:
        yield from nodes(child)


def row_names(case):
    title = case.options.title
    # Accessibility on (the harness turns it off for the other tests).
    case.env.pop("GTK_A11Y", None)
    case.process, case.window = case.start()
    wait_for("the offline screen", lambda: offline_screen(case.frame()), timeout=30)
    applications = wait_for(f"an application named {title!r} on the accessibility bus",
                            lambda: tree(case, title), timeout=20, interval=0.5)
    check(len(applications) == 1, f"{len(applications)} applications named {title!r}")
    application = applications[0]
    frames = [child for child in application["children"] if child["role"] == "frame"]
    check([frame["name"] for frame in frames] == [title],
          f"the application's frames are {[frame['name'] for frame in frames]}, not [{title!r}]")
    case.application = application


def row_page_tree(case):
    application = case.application
    version = tuple(int(part) for part in application["version"].split(".")[:2])
    buttons = [node for node in nodes(application)
               if node["role"] == "push button" and node["name"] == "Try again"]
    if version < SOCKET_VERSION:
        print(f"skip: {application['toolkit']} {application['version']} cannot link the "
              f"page's accessibility tree into the window (GTK {SOCKET_VERSION[0]}."
              f"{SOCKET_VERSION[1]} can); the window's tree holds "
              f"{sum(1 for _ in nodes(application))} nodes, none of the page's")
        return
    check(buttons, "no push button \"Try again\" under the window's frame")


CASES = {
    "accessibility": (dict(online=False, server_up=False, started=False), [
        ("a: the names", row_names),
        ("b: the page's tree", row_page_tree),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, extra=("--title",)))
