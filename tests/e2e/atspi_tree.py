"""Prints, as JSON, the accessibility tree of the application named by the
first argument (on the accessibility bus of the session in the
environment): [{"name", "role", "toolkit", "version", "children": [...]}]
for each application of that name. Runs under an interpreter that has
pyatspi (Debian's python3-pyatspi), which the test's own may not have."""

import json
import sys

import pyatspi

DEPTH = 16


def node(accessible, depth=0):
    children = []
    if depth < DEPTH:
        for index in range(accessible.childCount):
            child = accessible.getChildAtIndex(index)
            if child is not None:
                children.append(node(child, depth + 1))
    return {"name": accessible.name, "role": accessible.getRoleName(), "children": children}


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is None or application.name != sys.argv[1]:
            continue
        tree = node(application)
        tree["toolkit"] = application.toolkitName
        tree["version"] = application.toolkitVersion
        found.append(tree)
    json.dump(found, sys.stdout)


if __name__ == "__main__":
    main()
