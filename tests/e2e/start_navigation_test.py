#!/usr/bin/env python3
"""End to end against real servers: the start page's hand-over to the hosted
app, and navigations from the hosted app.

Each case runs in a network and mount namespace of its own (network.py):
loopback only, a private hosts file and CA bundle, our HTTPS server playing
the hosted app and the foreign sites, and a recording default handler. The
program is the built one, on its own Xvfb display and session bus (the
Session of smoke_test.py). Pages tell the server what they saw through
beacons; clicks are real (xdotool).

    case           | network at start     | checks
    online_start   | route up, server up  | a: the hosted app replaces the start page and the
                   |                      |    offline screen is never shown
                   |                      | c: a click on a refused https link reaches the
                   |                      |    recorder whole and the app page stays; a click
                   |                      |    on a payment-host link loads it inside
    offline_start  | no route, no server  | b: the offline screen appears; server up and the
                   |                      |    route added: the hosted app, without a click

Usage: start_navigation_test.py --program PATH --case NAME
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import network  # noqa: E402
from smoke_test import (Failure, Session, check, classify, save_frame,  # noqa: E402
                        shows_offline_screen, wait_for)

APP_HOST = "app.tandrel.com"
REFUSED = "https://news.example.org/a?b=1#c"
PAYMENT = "https://checkout.stripe.com/pay?order=7"

# Links and a button at fixed places of the client area, for xdotool.
LINK_STYLE = "position:absolute;left:40px;width:400px;height:80px;display:block;font-size:24px"
PLACES = {"refused": (240, 80), "payment": (240, 200), "report": (240, 320)}
APP_PAGE = f"""<!doctype html>
<title>Hosted app</title>
<body style="margin:0;background:#fff">
<a id="refused" href="{REFUSED}" style="{LINK_STYLE};top:40px">refused</a>
<a id="payment" href="{PAYMENT}" style="{LINK_STYLE};top:160px">payment</a>
<button id="report" style="{LINK_STYLE};top:280px">report</button>
{network.BEACON_SCRIPT}
</body>"""

def offline_screen(frame):
    """The start page's offline screen: the page's own background around the
    accent "Try again" button (not the all-accent frames before the first
    paint)."""
    return bool(frame) and classify(frame) == "page" and shows_offline_screen(frame)


ONLINE_TIMEOUT = 25  # WebKit raises `online` 3 to 4 s after the route appears


class Case:
    """One program start in the namespace, with everything it needs."""

    def __init__(self, program, online, server_up):
        self.program = program
        self.session = Session()
        root = self.session.root
        env = self.session.env
        for key in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
            env.pop(key, None)
        # Nothing of the system's desktop configuration may win over ours.
        # GLib reads an empty XDG_DATA_DIRS or XDG_CONFIG_DIRS as unset and
        # then uses /usr/local/share:/usr/share and /etc/xdg, so "empty" is
        # a folder with nothing in it. Of /usr/share the program then misses
        # only the GSettings schemas: without them WebKit's network process
        # ends at once ("No GSettings schemas are installed on the system",
        # from the proxy settings), so GSETTINGS_SCHEMA_DIR points at them
        # alone. GTK's own icons and styles are built in, fonts come from
        # /etc/fonts.
        env["XDG_DATA_DIRS"] = self.session.folder("system-data")
        env["GSETTINGS_SCHEMA_DIR"] = "/usr/share/glib-2.0/schemas"
        env["XDG_CONFIG_DIRS"] = self.session.folder("system-config")
        env["GIO_USE_NETWORK_MONITOR"] = "netlink"
        self.tls = network.Tls(self.session.folder("tls"))
        network.private_names(root, self.tls)
        self.server = network.Server(self.tls, os.path.join(root, "server.log"),
                                     {(APP_HOST, "/tandrel/app"): APP_PAGE})
        self.recorder = network.Recorder(root, env["XDG_DATA_HOME"], env["XDG_CONFIG_HOME"])
        if online:
            network.set_online(True)
        if server_up:
            self.server.start()
        self.process = self.session.launch(program)
        self.window = wait_for("the main window",
                               lambda: (self.session.windows_of(self.process) or [None])[0],
                               timeout=30)

    def frame(self):
        x, y, width, height, _ = self.session.display.geometry(self.window)
        return self.session.display.grab(x, y, width, height)

    def click(self, place):
        x, y, _, _, _ = self.session.display.geometry(self.window)
        dx, dy = PLACES[place]
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + dx), str(y + dy),
                        "click", "1"], env=self.session.env, check=True, capture_output=True)

    def app_loads(self):
        return self.server.beacons("load", APP_HOST)

    def report(self):
        """Everything a failure needs to be understood."""
        screenshot = "(none)"
        try:
            frame = self.frame()
            if frame:
                screenshot = save_frame(self.session, frame, "failure")
        except Exception as error:  # the window may be gone
            screenshot = f"(none: {error})"
        with open(os.path.join(self.session.root, "program.err.log")) as errors:
            stderr = errors.read()
        print("--- server log ---\n" + self.server.log(), end="")
        print("--- recorder ---\n" + "\n".join(self.recorder.addresses()))
        print("--- program stderr ---\n" + stderr, end="")
        print("--- screenshot: " + screenshot)

    def close(self, keep):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.server.stop()
        self.session.close(keep)


def row_a_online_start(case):
    """With the network up the hosted app replaces the start page; not one
    frame of the offline screen on the way."""
    deadline = time.monotonic() + 30
    frames = 0
    while not case.app_loads():
        check(time.monotonic() < deadline, "the hosted app did not load within 30 s")
        frame = case.frame()
        if frame:
            frames += 1
            if offline_screen(frame):
                path = save_frame(case.session, frame, "offline-screen")
                raise Failure(f"the offline screen was shown with the network up; see {path}")
        time.sleep(0.02)
    check(frames > 0, "no frame of the window could be read before the hosted app loaded")
    navigations = case.server.seen(lambda r: r.method == "GET" and r.host == APP_HOST
                                   and r.route == "/tandrel/app")
    check(navigations, "the server never saw GET /tandrel/app")
    load = case.app_loads()[0]
    check(load.query.get("href") == f"https://{APP_HOST}/tandrel/app",
          f"the app page reports its address as {load.query.get('href')!r}")


def row_b_offline_start(case):
    """The start host unreachable: the offline screen; then the server up
    and the default route added: the hosted app, without a click."""
    wait_for("the offline screen", lambda: offline_screen(case.frame()), timeout=30)
    check(not case.app_loads(), "the hosted app loaded while its host was unreachable")
    case.server.start()
    network.set_online(True)
    loads = wait_for("the hosted app after the route appeared", case.app_loads,
                     timeout=ONLINE_TIMEOUT, interval=0.1)
    check(loads[0].query.get("href") == f"https://{APP_HOST}/tandrel/app",
          f"the app page reports its address as {loads[0].query.get('href')!r}")
    wait_for("the offline screen to go", lambda: not offline_screen(case.frame()),
             timeout=10)


def row_c_navigation(case):
    """From the hosted app: a refused https link goes to the recorder whole
    and the page stays; a payment-host link loads inside."""
    first = case.app_loads()[0]
    case.click("refused")
    wait_for("the refused address at the recorder", case.recorder.addresses, timeout=15)
    check(case.recorder.addresses() == [REFUSED],
          f"the recorder got {case.recorder.addresses()}, not [{REFUSED!r}]")
    # The page is still there if its own button still answers, as the same
    # document (the same id), never having left or loaded again.
    case.click("report")
    reports = wait_for("the app page's report", lambda: case.server.beacons("report", APP_HOST),
                       timeout=15)
    check(reports[0].query.get("id") == first.query.get("id"),
          "the report comes from another document than the first app page: it loaded again")
    check(len(case.app_loads()) == 1, f"the app page loaded {len(case.app_loads())} times")
    check(not case.server.beacons("pagehide", APP_HOST), "the app page was left")
    # The program decides on the main frame's response, so the refused
    # address is requested once; its page must never run.
    check(not case.server.beacons("load", "news.example.org"),
          "the refused page was loaded in the window")

    case.click("payment")
    loads = wait_for("the payment page", lambda: case.server.beacons("load",
                                                                     "checkout.stripe.com"),
                     timeout=15)
    check(loads[0].query.get("href") == PAYMENT,
          f"the payment page reports its address as {loads[0].query.get('href')!r}")
    check(case.recorder.addresses() == [REFUSED],
          f"the payment address went to the recorder as well: {case.recorder.addresses()}")


CASES = {
    "online_start": (True, True, [("a: online start", row_a_online_start),
                                  ("c: navigation", row_c_navigation)]),
    "offline_start": (False, False, [("b: offline start, then online", row_b_offline_start)]),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    options = parser.parse_args()
    program = os.path.abspath(options.program)
    for tool in ("xdotool", "openssl", "ip", "unshare"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode:
            print(f"FAIL: {tool} is missing (tools/debian-packages)")
            return 1
    network.enter_namespace()

    online, server_up, rows = CASES[options.case]
    started = time.monotonic()
    case = Case(program, online, server_up)
    failed = False
    try:
        for name, row in rows:
            row(case)
            print(f"ok: {name} ({time.monotonic() - started:.1f} s)")
    except Failure as failure:
        failed = True
        print("FAIL:", failure)
        case.report()
    finally:
        case.close(keep=failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
