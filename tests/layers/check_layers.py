#!/usr/bin/env python3
"""The layers of src/ as their includes show them:

- src/core is portable and brand-free: it includes its own headers and the
  standard library's, ICU's and Brotli's; no GTK, GLib, WebKit, X11 or EGL
  header, no header of the shell or the program, not the brand; windows.h
  only in the Windows domain-to-ASCII.
- src/shell never includes the program's headers (src/app): the program
  calls the shell, not the other way round; nor the brand: it gets what it
  needs of it from the program (the window's description, the web process's
  initialization data).
- src/app, the program's flow, sees the shell only through its interface
  (shell/shell.h and shell/trace.h), never a platform's folder.

Usage: check_layers.py <source dir>; prints each include that breaks a rule.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

# (folder, rule): a rule gives the reason an include is refused, or None.
PLATFORM_HEADERS = ("gtk/", "gdk/", "glib", "gio/", "webkit/", "jsc/", "libsoup/", "X11/",
                    "epoxy/", "EGL/", "GL/")


def core_rule(path, kind, header):
    if kind == '"' and not header.startswith("core/"):
        return "the core includes only its own headers"
    if header == "core/brand.h":
        return "the core is brand-free; the program gives it the brand's values"
    if header.startswith(PLATFORM_HEADERS):
        return "the core includes no platform header"
    if header.lower() == "windows.h" and not path.endswith("url/uts46_win32.cpp"):
        return "windows.h only in the Windows domain to ASCII"
    return None


def shell_rule(path, kind, header):
    if kind == '"' and header.startswith("app/"):
        return "the shell never includes the program's headers"
    if header == "core/brand.h":
        return "the shell gets the brand's values from the program, never from the brand"
    return None


def app_rule(path, kind, header):
    if kind == '"' and header.startswith("shell/") and header not in ("shell/shell.h",
                                                                      "shell/trace.h"):
        return "the program sees the shell through shell/shell.h and shell/trace.h only"
    return None


RULES = [("src/core", core_rule), ("src/shell", shell_rule), ("src/app", app_rule)]
SOURCES = (".h", ".cpp", ".in")


def main():
    root = sys.argv[1]
    broken, files = [], 0
    for folder, rule in RULES:
        for directory, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(directory, name)
                files += 1
                with open(path, encoding="utf-8") as source:
                    text = source.read()
                for match in INCLUDE.finditer(text):
                    reason = rule(path, match.group(1), match.group(2))
                    if reason:
                        line = text.count("\n", 0, match.start()) + 1
                        close = '"' if match.group(1) == '"' else ">"
                        broken.append(f"{os.path.relpath(path, root)}:{line}: #include "
                                      f"{match.group(1)}{match.group(2)}{close}: {reason}")
    if files == 0:
        broken.append(f"no source file found below {root}/src")
    for line in broken:
        print("FAIL", line)
    print(f"{files} files, {len(broken)} includes across layers")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
