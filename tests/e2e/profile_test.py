#!/usr/bin/env python3
"""End to end against real servers: the web profile, from one run to the
next, and between two builds that differ only in their identifier.

One case, runs one after the other, each ended by closing its window:

    run | program                 | the hosted app
    1   | this build              | gets no cookie and finds no storage; the
        |                         | server sets a cookie with Max-Age, the page
        |                         | one with an expiry and a local storage item
    2   | the same program built  | gets no cookie and finds no storage of run
        | with another identifier | 1, and sets its own
    3   | this build              | gets both cookies of run 1 and finds its
        |                         | storage item, not run 2's

Between the runs: what the page stored is in $XDG_DATA_HOME/<identifier> of
the build that ran (and in its HTTP cache, $XDG_CACHE_HOME/<identifier>),
and in no other folder of the user's. Then the cookie store of this build is
overwritten with random bytes: the next run sets it aside and starts a new
one, which the run after it finds. Last, the HTTP cache: a script that the
page loads with a lifetime is cached in $XDG_CACHE_HOME/<identifier> (mode
0700) and nowhere in the data folder, and the data folder's old "cache"
folder, planted before that run with a file and a symbolic link to a file
outside it, is removed without the link's target.

Usage: profile_test.py --program PATH --identifier ID --other-program PATH
                       --other-identifier ID --case profile_persists
"""

import contextlib
import os
import sqlite3
import stat
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP_HOST, Failure, check, main, network, wait_for  # noqa: E402

# Tells what the page found, then stores this run's token (the page's #token)
# in a cookie of its own with an expiry and in local storage.
APP_SCRIPT = """<script>
addEventListener('load', () => {
  tell('found', {stored: localStorage.getItem('kept') ?? '(none)', cookies: document.cookie});
  const token = document.getElementById('token').textContent;
  localStorage.setItem('kept', token);
  document.cookie = `page_kept=${token}; max-age=86400; path=/; secure; samesite=lax`;
  tell('stored', {stored: localStorage.getItem('kept'), cookies: document.cookie});
});
</script>
<script src="/tandrel/cached.js"></script>"""

# A script the HTTP cache keeps (it has a lifetime), with a text found
# nowhere else.
CACHED_MARK = "cached-script-5f2c9e"
CACHED_SCRIPT = network.Response(200, f"/* {CACHED_MARK} */", [
    ("Cache-Control", "public, max-age=86400")], content_type="text/javascript")


class Runs:
    """The token of the run under way; the app page hands it out."""

    def __init__(self):
        self.token = None

    def app_page(self, request):
        body = (f"<!doctype html><title>Hosted app</title><p id=token>{self.token}</p>"
                f"{network.BEACON_SCRIPT}{APP_SCRIPT}")
        # Not HttpOnly, so the page sees it in document.cookie as well.
        cookie = f"server_kept={self.token}; Max-Age=86400; Path=/; Secure; SameSite=Lax"
        return network.Response(200, body, [("Set-Cookie", cookie)])


RUNS = Runs()


def run(case, program, token, before_close=lambda: None):
    """One run of `program` until the page has stored `token`; then
    `before_close` is called and the window is closed. Returns (Cookie
    header of the app's request, what the page found)."""
    RUNS.token = token
    seen = len(case.server.requests)
    process = case.session.launch(program, env=case.env, name=token)
    try:
        case.process = process
        case.window = wait_for(f"the window of {token}",
                               lambda: (case.session.windows_of(process) or [None])[0],
                               timeout=30)
        stored = wait_for(f"the page of {token} to store its token",
                          lambda: [b for b in case.server.beacons("stored", APP_HOST)
                                   if b.query["stored"] == token], timeout=30)
        check(f"page_kept={token}" in stored[0].query["cookies"] and
              f"server_kept={token}" in stored[0].query["cookies"],
              f"{token}: the page does not see both cookies: {stored[0].query['cookies']!r}")
        # The page tells what it found just before it stores its token, in
        # a beacon of its own that may come second.
        found = wait_for(f"what the page of {token} found",
                         lambda: [b for b in case.server.beacons("found", APP_HOST)
                                  if b.query["id"] == stored[0].query["id"]],
                         timeout=10)[0].query
        requests = [r for r in case.server.requests[seen:]
                    if r.method == "GET" and r.host == APP_HOST and r.route == "/tandrel/app"
                    and r.headers.get("Sec-Fetch-Dest") == "document"]
        check(requests, f"{token}: no navigation to the hosted app in the server log")
        before_close()
        case.session.display.request_close(case.window)
        try:
            status = process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            raise Failure(f"{token}: the program did not end when its window was closed")
        check(status == 0, f"{token}: the program ended with {status} after its window closed")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return requests[0].headers.get("Cookie") or "", found


def cookies(header):
    return dict(urllib.parse.parse_qsl(header.replace("; ", "&")))


def stored_cookies(folder):
    """name -> value of the cookies in a profile folder's cookie store."""
    path = os.path.join(folder, "cookies.sqlite")
    check(os.path.isfile(path), f"no cookie store {path}")
    with contextlib.closing(sqlite3.connect(f"file:{path}?mode=ro", uri=True)) as store:
        return dict(store.execute("SELECT name, value FROM moz_cookies"))


def folders_holding(case, token, roots=None):
    """The folders below `roots` (by default the user's home and XDG
    folders) with a file that holds `token`, as text or UTF-16 (how web
    storage may keep it)."""
    needles = (token.encode(), token.encode("utf-16-le"))
    roots = roots or {case.env[name] for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                                   "XDG_CACHE_HOME", "XDG_STATE_HOME")}
    found = set()
    for root in roots:
        for folder, _, files in os.walk(root):
            for name in files:
                try:
                    with open(os.path.join(folder, name), "rb") as data:
                        contents = data.read()
                except OSError:
                    continue
                if any(needle in contents for needle in needles):
                    found.add(folder)
    return found


def check_kept_in(case, identifier, token):
    """`token` is in the cookie store of $XDG_DATA_HOME/<identifier> and in
    files below that folder and the cache folder of the same identifier
    only."""
    profile = os.path.join(case.env["XDG_DATA_HOME"], identifier)
    cache = os.path.join(case.env["XDG_CACHE_HOME"], identifier)
    kept = stored_cookies(profile)
    check(kept.get("server_kept") == token and kept.get("page_kept") == token,
          f"the cookie store of {profile} holds {kept}, not both cookies of {token}")
    holding = folders_holding(case, token)
    check(holding, f"no file of the user's holds {token}")
    outside = {folder for folder in holding
               if all(os.path.commonpath([folder, own]) != own for own in (profile, cache))}
    check(not outside, f"{token} is kept outside the profile folder {profile} and the cache "
          f"folder {cache}: {sorted(outside)}")


def row_profile(case):
    options = case.options
    check(options.identifier != options.other_identifier, "the two builds share an identifier")

    header, found = run(case, case.program, "first-run")
    # The page sees the cookie its own response set, and nothing older.
    check(header == "" and found["stored"] == "(none)" and
          cookies(found["cookies"]) == {"server_kept": "first-run"},
          f"the first run found a profile: Cookie {header!r}, page {found}")
    check_kept_in(case, options.identifier, "first-run")

    header, found = run(case, os.path.abspath(options.other_program), "other-build")
    check(header == "", f"the other build sent the cookies of the first run: {header!r}")
    check(found["stored"] == "(none)" and
          cookies(found["cookies"]) == {"server_kept": "other-build"},
          f"the other build's page found the first run's storage: {found}")
    check_kept_in(case, options.other_identifier, "other-build")

    header, found = run(case, case.program, "third-run")
    check(cookies(header) == {"server_kept": "first-run", "page_kept": "first-run"},
          f"the third run sent the cookies {header!r}, not both of the first run")
    check(found["stored"] == "first-run",
          f"the third run's page found {found['stored']!r} in local storage, not 'first-run'")
    check(cookies(found["cookies"]) == {"server_kept": "third-run", "page_kept": "first-run"},
          f"the third run's page sees the cookies {found['cookies']!r}")
    print("note: a profile kept from one run to the next, apart from the other build's")


def row_damaged_cookies(case):
    """A cookie store that is not a database (here random bytes) is set
    aside as it is, with a line saying where, and a new one keeps this run's
    cookies for the next. (WebKit alone would keep no cookie from then on,
    run after run, and say so only in its network process's log.)"""
    profile = os.path.join(case.env["XDG_DATA_HOME"], case.options.identifier)
    store = os.path.join(profile, "cookies.sqlite")
    damage = os.urandom(4096)
    with open(store, "wb") as damaged:
        damaged.write(damage)
    header, found = run(case, case.program, "after-damage")
    check(header == "", f"the run after the damage sent cookies {header!r}")
    aside = [name for name in os.listdir(profile) if name.startswith("cookies.sqlite.damaged-")]
    check(len(aside) == 1, f"the damaged store is not set aside once: {sorted(os.listdir(profile))}")
    with open(os.path.join(profile, aside[0]), "rb") as kept:
        check(kept.read() == damage, "the damaged store was not kept as it was")
    with open(os.path.join(case.session.root, "after-damage.err.log")) as errors:
        lines = [line.strip() for line in errors if "cookie store" in line]
    check(lines == [f"tandrel: warning: the cookie store {store} was not a database: it is kept "
                    f"as {os.path.join(profile, aside[0])}, and a new one is started"],
          f"what the program said of the damaged store: {lines}")
    check_kept_in(case, case.options.identifier, "after-damage")
    header, _ = run(case, case.program, "after-repair")
    check(cookies(header) == {"server_kept": "after-damage", "page_kept": "after-damage"},
          f"the run after the repair sent {header!r}, not the cookies of the run before")


def row_cache_folder(case):
    profile = os.path.join(case.env["XDG_DATA_HOME"], case.options.identifier)
    cache = os.path.join(case.env["XDG_CACHE_HOME"], case.options.identifier)
    old = os.path.join(profile, "cache")
    os.makedirs(os.path.join(old, "WebKitCache", "Records"))
    with open(os.path.join(old, "WebKitCache", "Records", "resource"), "wb") as planted:
        planted.write(os.urandom(1024))
    outside = os.path.join(case.session.root, "outside-the-cache")
    with open(outside, "w") as target:
        target.write("kept")
    os.symlink(outside, os.path.join(old, "WebKitCache", "link"))

    def cached():
        return wait_for(f"the script in the cache folder {cache}",
                        lambda: folders_holding(case, CACHED_MARK, {cache}), timeout=20)

    run(case, case.program, "cache-run", before_close=cached)
    check(not os.path.lexists(old), f"the old cache folder {old} was not removed: "
          f"{sorted(os.listdir(old)) if os.path.isdir(old) else 'a file'}")
    with open(outside) as target:
        check(target.read() == "kept", "the target of a link in the old cache folder changed")
    mode = stat.S_IMODE(os.stat(cache).st_mode)
    check(mode == 0o700, f"the cache folder {cache} has mode {mode:o}, not 700")
    in_profile = folders_holding(case, CACHED_MARK, {profile})
    check(not in_profile, f"the cached script is kept in the data folder too: {sorted(in_profile)}")


CASES = {
    "profile_persists": (dict(pages={(APP_HOST, "/tandrel/app"): RUNS.app_page,
                                     (APP_HOST, "/tandrel/cached.js"): CACHED_SCRIPT},
                              started=False),
                         [("a: the profile across runs and builds", row_profile),
                          ("b: a damaged cookie store set aside", row_damaged_cookies),
                          ("c: the HTTP cache in the cache folder", row_cache_folder)]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__,
                  extra=("--identifier", "--other-program", "--other-identifier")))
