#!/usr/bin/env python3
"""End to end against real servers: requests of pages to the shell, the
window's title, and one running copy per session.

Each case is one program start in a network and mount namespace of its own
(harness.py). Pages tell the server what they saw through beacons; windows
are counted by their _NET_WM_PID on the display; clicks and keys are real.

    case                     | rows
    life_start_page_commands | a: offline, the start page makes every request
                             |    of the table: each fails with its text,
                             |    nothing opens, the page and the offline
                             |    screen stay, the title is "Tandrel"
    life_commands            | a: the hosted app makes the same requests: each
                             |    fails with its text, nothing opens, nothing
                             |    moves, the title stays "Tandrel" whatever
                             |    the page calls itself
                             | b: the same from a payment page
    life_second_launch       | a: launches without and with arguments and from
                             |    another working directory end with 0 and
                             |    show nothing; the app page stays as it was
                             | b: the window unmapped (minimised, as a window
                             |    manager does it) is mapped again by a launch
                             | c: the keyboard focus elsewhere: a launch gives
                             |    it back to the window, and keys reach the page
                             | d: the running copy stopped (SIGSTOP): a launch
                             |    still ends with 0 and says nothing; the
                             |    running copy, let go, goes on as it was
                             | e: the running copy ends (SIGKILL) while a
                             |    launch waits for its answer: the launch is
                             |    the first copy then, with the one window
    life_starting            | a: a launch while the first copy is still
                             |    starting: one window, which goes on to the
                             |    hosted app
    life_burst               | a: 20 copies started at the same moment: one
                             |    window, every other copy ends with 0
                             | b: the survivor keeps working: a navigation to
                             |    a payment page loads inside
    life_slow_portal         | a: the desktop portal takes 15 s to start, and
                             |    GTK's start-up waits for it: the first copy
                             |    is not ended by a later launch's time limit,
                             |    and goes on to its window and the hosted
                             |    app; a launch meanwhile ends with 0 and
                             |    shows nothing

The start page runs only its own script, and no page of another origin can
reach into it; the test gets in through the web engine's own remote
inspector (WEBKIT_INSPECTOR_HTTP_SERVER, an environment variable of WebKit's,
not of the program's), with which the test evaluates the requests in the
page's main world, where the page's own script runs. How long each later
launch takes is printed ("note:"), not asserted.

Usage: lifetime_test.py --program PATH --case NAME
"""

import base64
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_HOST, check, layout, main, offline_screen,  # noqa: E402
                     settle, wait_for)
import slow_portal  # noqa: E402

TITLE = "Tandrel"
REFUSED = "https://news.example.org/from-a-command?x=1"
PAYMENT_HOST = "checkout.stripe.com"
PAYMENT = f"https://{PAYMENT_HOST}/pay?order=7"
INVALID = "invalid request: expected an object with a command name"

# What pages ask of the shell: (row, how, request, the rejection's text).
# "invoke" goes through the page's channel, window.tandrel.invoke(command,
# payload); "raw" posts the request to the channel's message handler as it
# is, past the channel script; "unsendable" invokes the command with a
# payload that cannot be sent (a function), which fails in the page, with
# the web engine's own text (None: any). Granted, the first four would open
# an address, a window, end the program or move the page.
COMMANDS = [
    ("opener request", "invoke", ["opener.open_address", {"address": REFUSED}],
     "Command opener.open_address not allowed by ACL"),
    ("window command", "invoke", ["window.create", {"label": "second", "url": REFUSED}],
     "Command window.create not allowed by ACL"),
    ("application command", "invoke", ["app.exit", {"code": 3}],
     "Command app.exit not allowed by ACL"),
    ("web view command", "invoke", ["webview.navigate", {"url": REFUSED}],
     "Command webview.navigate not allowed by ACL"),
    ("a command without its service", "invoke", ["open_address", {"address": REFUSED}],
     "Command open_address not found"),
    ("no such service", "invoke", ["payments.refund", {"order": 7}],
     "Command payments.refund not found"),
    ("not an object", "raw", "opener.open_address", INVALID),
    ("a command name that is not text", "raw", {"command": 7, "payload": None}, INVALID),
    ("a payload that cannot be sent", "unsendable", "opener.open_address", None),
]

# Makes each request of a list like COMMANDS in turn and resolves to the
# [outcome, text] of each; an answer that has not come after 5 s is
# "pending".
RUN_COMMANDS = """async (commands) => {
  const raw = window.webkit.messageHandlers.tandrel;
  const ask = {
    invoke: (request) => window.tandrel.invoke(...request),
    raw: (request) => raw.postMessage(request),
    unsendable: (command) => window.tandrel.invoke(command, () => {}),
  };
  const late = () => new Promise((resolve) => setTimeout(() => resolve(late), 5000));
  const answers = [];
  for (const [, how, request] of commands) {
    try {
      const value = await Promise.race([ask[how](request), late()]);
      answers.push(value === late ? ['pending', ''] : ['resolved', JSON.stringify(value)]);
    } catch (error) {
      answers.push(['rejected', error instanceof Error ? error.message : String(error)]);
    }
  }
  return answers;
}"""

# Runs COMMANDS once the page has loaded and beacons each outcome, then
# renames the page and beacons that it is done.
COMMAND_SCRIPT = """<script>
addEventListener('load', async () => {
  const answers = await (%s)(%s);
  answers.forEach(([outcome, text], row) => tell('command', {row, outcome, text}));
  document.title = 'Renamed by the page';
  tell('commands done', {title: document.title});
});
</script>""" % (RUN_COMMANDS, json.dumps(COMMANDS))


def command_page(title, items=()):
    return layout(title, items, head=COMMAND_SCRIPT)


APP_PAGE, APP_PLACES = command_page(
    "Hosted app", [("payment", f'<a id="payment" href="{PAYMENT}">payment</a>')])
PAYMENT_PAGE, _ = command_page("Checkout")
COMMAND_PAGES = {(APP_HOST, "/tandrel/app"): APP_PAGE, (PAYMENT_HOST, "/pay"): PAYMENT_PAGE}

# The hosted app for the launch cases: a report button, a link to a payment
# page, and every key the page gets told to the server.
KEY_SCRIPT = "<script>addEventListener('keydown', (e) => tell('key', {key: e.key}));</script>"
LAUNCH_APP, LAUNCH_PLACES = layout(
    "Hosted app", [("report", '<button id="report">report</button>'),
                   ("payment", f'<a id="payment" href="{PAYMENT}">payment</a>')],
    head=KEY_SCRIPT)
LAUNCH_PAGES = {(APP_HOST, "/tandrel/app"): LAUNCH_APP}

# How long a negative check waits for something that must not come (an
# address at the recorder, a second window).
QUIET = 1.5


def windows(case, processes):
    """The viewable top-level windows of `processes`, as (pid, window)."""
    return [(process.pid, window) for process in processes
            for window in case.session.windows_of(process)]


def title(case):
    return case.session.display.text(case.window, "_NET_WM_NAME")


def check_commands(case, host):
    """Every request of COMMANDS failed with its text on the page of `host`,
    and nothing else happened."""
    done = wait_for(f"the commands of the {host} page",
                    lambda: case.server.beacons("commands done", host), timeout=20)
    page = done[0].query["id"]

    def answers():
        return {int(beacon.query["row"]): [beacon.query["outcome"], beacon.query["text"]]
                for beacon in case.server.beacons("command", host)
                if beacon.query["id"] == page}

    # Each answer is a beacon of its own, and one sent before "commands
    # done" may still reach the server after it.
    settle(lambda: len(answers()) == len(COMMANDS), timeout=5)
    check_answers(host, [answers().get(index) for index in range(len(COMMANDS))])
    check_nothing_happened(case, host)
    check(not [b for b in case.server.beacons("pagehide", host) if b.query["id"] == page],
          f"{host}: the page was left")
    check(done[0].query["title"] == "Renamed by the page", "the page was not renamed")
    check(title(case) == TITLE,
          f"{host}: the window's title is {title(case)!r}, not {TITLE!r}")
    return page


def check_answers(where, answers):
    """Each request of COMMANDS was rejected with its text."""
    for (row, _, _, text), got in zip(COMMANDS, answers):
        check(got is not None, f"{where}: {row}: the page got no answer")
        check(got[0] == "rejected" and (text is None or got[1] == text),
              f"{where}: {row}: the request was {got[0]} with {got[1]!r}, "
              f"not rejected with {text or 'an error'!r}")


def check_nothing_happened(case, where):
    """No address opened or loaded, the program still running with its one
    window."""
    time.sleep(QUIET)
    check(not case.recorder.addresses(),
          f"{where}: a command opened addresses: {case.recorder.addresses()}")
    check(not case.server.seen(lambda r: r.host == "news.example.org"),
          f"{where}: a command reached the address it named")
    check(case.process.poll() is None, f"{where}: the program ended with status "
          f"{case.process.poll()}")
    check(len(windows(case, [case.process])) == 1, f"{where}: not exactly one window")


class Inspector:
    """The web engine's own remote inspector, which WebKit serves when its
    environment names an address (WEBKIT_INSPECTOR_HTTP_SERVER): the one way
    into a page that runs none of our script, such as the start page. A
    WebSocket client of the least kind (text frames, no extensions) on the
    inspector's protocol: Runtime.evaluate through Target.sendMessageToTarget."""

    ADDRESS = ("127.0.0.1", 9222)

    def __init__(self):
        listing = wait_for("the remote inspector's list of pages", self._listing, timeout=30)
        self.socket = socket.create_connection(self.ADDRESS, timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self.socket.sendall((f"GET /{listing} HTTP/1.1\r\nHost: {self.ADDRESS[0]}\r\n"
                             "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                             f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                            .encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += self._read(1)
        check(head.split(b" ")[1] == b"101", f"the inspector refused the WebSocket: {head!r}")
        self.target = None
        self.requests = 0
        while self.target is None:
            self._receive()

    @classmethod
    def on_start_page(cls, case):
        """The inspector of the offline start page, once the page's channel
        is there."""
        wait_for("the offline screen", lambda: offline_screen(case.frame()), timeout=30)
        inspector = cls()
        try:
            wait_for("the start page in the inspector", lambda: inspector.evaluate(
                "location.href + ' ' + typeof window.tandrel") == "tandrel://localhost/ object",
                timeout=20)
        except BaseException:
            inspector.close()
            raise
        return inspector

    def _listing(self):
        try:
            with urllib.request.urlopen("http://%s:%d/" % self.ADDRESS, timeout=2) as page:
                found = re.search(r"socket/\d+/\d+/WebPage", page.read().decode())
        except OSError:
            return None
        return found and found.group(0)

    def _read(self, count):
        data = b""
        while len(data) < count:
            chunk = self.socket.recv(count - len(data))
            check(chunk, "the inspector closed the connection")
            data += chunk
        return data

    def _receive(self):
        """The next message; follows the page's target as it changes."""
        text = b""
        while True:
            first, second = self._read(2)
            size = second & 0x7F
            if size >= 126:
                size = int.from_bytes(self._read(2 if size == 126 else 8), "big")
            payload = self._read(size)
            check(first & 0x0F != 8, "the inspector closed the connection")
            if first & 0x0F in (9, 10):  # ping, pong
                continue
            text += payload
            if first & 0x80:
                break
        message = json.loads(text)
        params = message.get("params", {})
        if message.get("method") == "Target.targetCreated":
            self.target = params["targetInfo"]["targetId"]
        elif message.get("method") == "Target.didCommitProvisionalTarget":
            self.target = params["newTargetId"]
        return message

    def _send(self, message):
        data = json.dumps(message).encode()
        mask = os.urandom(4)
        size = len(data)
        # One final text frame, masked as every frame from a client is; its
        # length in the fewest bytes, as the server insists.
        if size < 126:
            head = bytes([0x81, 0x80 | size])
        elif size < 1 << 16:
            head = bytes([0x81, 0x80 | 126]) + size.to_bytes(2, "big")
        else:
            head = bytes([0x81, 0x80 | 127]) + size.to_bytes(8, "big")
        self.socket.sendall(head + mask + bytes(byte ^ mask[i % 4] for i, byte in enumerate(data)))

    def _call(self, method, params):
        """The page's answer to one request of the inspector's protocol."""
        self.requests += 1
        request = {"id": self.requests, "method": method, "params": params}
        self._send({"id": self.requests, "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self.target, "message": json.dumps(request)}})
        while True:
            message = self._receive()
            if message.get("method") != "Target.dispatchMessageFromTarget":
                continue
            answer = json.loads(message["params"]["message"])
            if answer.get("id") == self.requests:
                break
        check("error" not in answer, f"the inspector could not do {method}: {answer}")
        result = answer["result"]
        check(not result.get("wasThrown"), f"{method} threw: {result['result']}")
        return result["result"]

    def evaluate(self, expression):
        """The value of `expression` (text, a number, true or false) in the
        page's main world; a promise is waited for."""
        result = self._call("Runtime.evaluate", {"expression": expression,
                                                 "returnByValue": False})
        if result.get("className") == "Promise":
            result = self._call("Runtime.awaitPromise", {"promiseObjectId": result["objectId"],
                                                         "returnByValue": True})
        return result.get("value")

    def close(self):
        self.socket.close()


def row_commands_start_page(case):
    """The start page, offline, asked through the inspector to make every
    request of COMMANDS."""
    inspector = Inspector.on_start_page(case)
    try:
        answers = json.loads(inspector.evaluate(
            "(%s)(%s).then(JSON.stringify)" % (RUN_COMMANDS, json.dumps(COMMANDS))))
        check_answers("start page", answers)
        check_nothing_happened(case, "start page")
        check(inspector.evaluate("location.href") == "tandrel://localhost/",
              "the start page was left")
    finally:
        inspector.close()
    check(offline_screen(case.frame()), "the offline screen went away")
    check(title(case) == TITLE, f"the window's title is {title(case)!r}, not {TITLE!r}")


def row_commands_app(case):
    case.wait_app()
    check_commands(case, APP_HOST)
    check(len(case.app_loads()) == 1, f"the app page loaded {len(case.app_loads())} times")


def row_commands_payment(case):
    case.click_to_load(APP_PLACES["payment"], PAYMENT_HOST)
    check_commands(case, PAYMENT_HOST)


def launch_and_wait(case, arguments, name, cwd=None, limit=20):
    """A later launch, watched until it ends (within `limit` seconds): it
    must show no window on the way and end with 0. Returns how long it
    took."""
    started = time.monotonic()
    process = case.launch(arguments, name=name, cwd=cwd)
    try:
        while process.poll() is None:
            check(not case.session.windows_of(process), f"{name}: the launch shows a window")
            check(time.monotonic() - started < limit,
                  f"{name}: the launch did not end in {limit} s")
            time.sleep(0.01)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    took = time.monotonic() - started
    check(process.returncode == 0, f"{name}: the launch ended with {process.returncode}, not 0")
    return took


# (row, arguments, working directory: None for the first copy's)
SECOND_LAUNCHES = [
    ("without arguments", [], None),
    ("with arguments", ["--new-window", REFUSED, "two words", "--", "-"], None),
    ("from another working directory", ["."], "elsewhere"),
]


def same_app_page(case, first):
    """The first app page is still there, as the same document, and still
    answers a real click."""
    before = len(case.server.beacons("report", APP_HOST))
    case.click(LAUNCH_PLACES["report"])
    reports = wait_for("the app page's report",
                       lambda: case.server.beacons("report", APP_HOST)[before:], timeout=15)
    check(reports[0].query["id"] == first, "another document than the first app page answered")
    check(len(case.app_loads()) == 1, f"the app page loaded {len(case.app_loads())} times")


def row_second_launches(case):
    first = case.wait_app().query["id"]
    timings = []
    for row, arguments, folder in SECOND_LAUNCHES:
        cwd = case.session.folder(folder) if folder else None
        took = launch_and_wait(case, arguments, row.replace(" ", "-"), cwd)
        timings.append(f"{row} {took:.2f} s")
        check(case.process.poll() is None, f"{row}: the first copy ended")
        check(len(windows(case, [case.process])) == 1, f"{row}: not exactly one window")
    print("note: second launches took " + ", ".join(timings))
    time.sleep(QUIET)
    check(not case.recorder.addresses(),
          f"an argument was opened: {case.recorder.addresses()}")
    check(not case.server.seen(lambda r: r.host == "news.example.org"),
          "an argument was loaded")
    same_app_page(case, first)


def viewable(case):
    geometry = case.session.display.geometry(case.window)
    return bool(geometry and geometry[4])


def row_restore(case):
    """The window unmapped, as a window manager minimises it (xdotool's
    windowminimize only asks the window manager, and the test display has
    none): a launch maps it again."""
    first = case.app_loads()[0].query["id"]
    case.xdotool("windowunmap", str(case.window))
    wait_for("the window to be unmapped", lambda: not viewable(case), timeout=10)
    time.sleep(0.5)
    check(not viewable(case), "the window came back by itself")
    took = launch_and_wait(case, [], "restore")
    print(f"note: the launch that restored the window took {took:.2f} s")
    wait_for("the window to be viewable again", lambda: viewable(case), timeout=10)
    state = case.session.display.cardinals(case.window, "_NET_WM_STATE")
    check(case.session.display.atom("_NET_WM_STATE_HIDDEN") not in state,
          "the window is still marked hidden (_NET_WM_STATE_HIDDEN)")
    check(len(windows(case, [case.process])) == 1, "not exactly one window after the restore")
    same_app_page(case, first)


def row_focus(case):
    """The keyboard focus on no window and the pointer off the window: a
    launch gives the focus back, and keys typed then reach the page."""
    display = case.session.display
    case.xdotool("mousemove", "--sync", "1590", "990")
    display.set_input_focus(0)
    check(display.input_focus() == 0, "the focus could not be taken from the window")
    case.keys("a")
    time.sleep(0.5)
    check(not case.server.beacons("key", APP_HOST), "a key reached the page without the focus")
    took = launch_and_wait(case, [], "focus")
    print(f"note: the launch that focused the window took {took:.2f} s")
    wait_for("the focus on the window", lambda: display.input_focus() == case.window,
             timeout=10)
    case.keys("b")
    keys = wait_for("the key at the page", lambda: case.server.beacons("key", APP_HOST),
                    timeout=10)
    check([key.query["key"] for key in keys] == ["b"],
          f"the page got the keys {[key.query['key'] for key in keys]}, not ['b']")


def row_first_copy_stopped(case):
    """The running copy does not answer (stopped): a later launch gives up
    after its time limit and ends with 0, saying nothing; the running copy,
    let go again, still has its one window and its page."""
    first = case.app_loads()[0].query["id"]
    os.kill(case.process.pid, signal.SIGSTOP)
    try:
        took = launch_and_wait(case, ["stopped"], "first-stopped", limit=30)
    finally:
        os.kill(case.process.pid, signal.SIGCONT)
    print(f"note: the launch while the first copy was stopped took {took:.2f} s")
    with open(os.path.join(case.session.root, "first-stopped.err.log")) as errors:
        said = errors.read()
    check(not said, f"the launch reported: {said!r}")
    check(case.process.poll() is None, "the first copy ended")
    check(len(windows(case, [case.process])) == 1, "not exactly one window")
    same_app_page(case, first)


def row_first_copy_ends(case):
    """The running copy stops answering while a launch asks it for its
    actions, and then ends, as a crash would end it: the launch, which the
    bus tells that no reply will come, asks again and is the first copy,
    with the one window and the hosted app."""
    first = case.process
    loads = len(case.app_loads())
    os.kill(first.pid, signal.SIGSTOP)
    later = case.launch(name="takeover")
    try:
        time.sleep(2)  # the launch waits for the stopped copy's answer
        check(later.poll() is None,
              f"the launch ended with {later.returncode} while the running copy was stopped")
    finally:
        os.kill(first.pid, signal.SIGKILL)
        first.wait()
    case.process = later
    shown = wait_for("the launch's window, or its end",
                     lambda: later.poll() is not None or
                     (case.session.windows_of(later) or [None])[0], timeout=30)
    with open(os.path.join(case.session.root, "takeover.err.log")) as errors:
        said = errors.read()
    check(later.poll() is None,
          f"the launch ended with {later.returncode} after the running copy ended: {said!r}")
    case.window = shown
    case.wait_app(count=loads + 1)
    time.sleep(QUIET)
    check(len(windows(case, [later])) == 1, "not exactly one window")


def row_launch_while_starting(case):
    """A second copy starts 0.1 s after the first, while the first has no
    window yet. Whichever of the two claims the session first goes on to
    the one window; the other ends with 0 and never shows one."""
    first = case.session.launch(case.program, env=case.env, name="program")
    time.sleep(0.1)
    check(not case.session.windows_of(first),
          "the first copy already shows its window: the second launch comes too late")
    second = case.launch([], name="while-starting")
    copies = [first, second]
    started = time.monotonic()
    showing = set()  # the copies seen with a window
    try:
        while all(copy.poll() is None for copy in copies):
            check(time.monotonic() - started < 30, "neither copy ended within 30 s")
            shown = windows(case, copies)
            check(len(shown) <= 1, f"two windows: {shown}")
            showing.update(pid for pid, _ in shown)
            time.sleep(0.01)
        took = time.monotonic() - started
        ended = [copy for copy in copies if copy.poll() is not None]
        check(len(ended) == 1, "both copies ended")
        check(ended[0].returncode == 0,
              f"the copy that handed over ended with {ended[0].returncode}, not 0")
        check(ended[0].pid not in showing, "the copy that handed over showed a window")
        case.process = [copy for copy in copies if copy is not ended[0]][0]
        print(f"note: the {'second' if ended[0] is second else 'first'} copy handed over "
              f"and ended {took:.2f} s after the second launch")
        case.window = wait_for("the window of the copy that stays",
                               lambda: (case.session.windows_of(case.process) or [None])[0],
                               timeout=30)
        case.wait_app()
        time.sleep(QUIET)
        check(len(windows(case, copies)) == 1, f"not one window: {windows(case, copies)}")
    finally:
        for copy in copies:
            if copy is not case.process and copy.poll() is None:
                copy.kill()
                copy.wait()


BURST = 20


def row_burst(case):
    """BURST copies, held at one pipe until all are there, then let go
    together (the pipe's end closes for all at once)."""
    release, held = os.pipe()
    copies = []
    try:
        for index in range(BURST):
            log = os.path.join(case.session.root, f"burst-{index}")
            copies.append(subprocess.Popen(
                ["sh", "-c", 'read line; exec "$0"', case.program], stdin=release,
                env=case.env, cwd=case.session.folder("home"),
                stdout=open(log + ".log", "w"), stderr=open(log + ".err.log", "w")))
        os.close(release)
        release = None
        time.sleep(0.2)
        started = time.monotonic()
        os.close(held)
        held = None
        showing = set()  # the copies seen with a window
        while sum(copy.poll() is not None for copy in copies) < BURST - 1:
            check(time.monotonic() - started < 60, f"{BURST - 1} copies did not end in 60 s")
            showing.update(pid for pid, _ in windows(case, copies))
            time.sleep(0.02)
        took = time.monotonic() - started
        ended = [copy for copy in copies if copy.poll() is not None]
        statuses = [copy.returncode for copy in ended]
        check(len(ended) == BURST - 1,
              f"{len(ended)} copies ended, not {BURST - 1}: statuses {statuses}")
        check(statuses == [0] * (BURST - 1), f"the other copies ended with {statuses}")
        check(not showing & {copy.pid for copy in ended}, "a copy that ended showed a window")
        print(f"note: {BURST - 1} copies ended {took:.2f} s after the burst")
        survivor = [copy for copy in copies if copy.poll() is None][0]
        case.process = survivor
        case.window = wait_for("the survivor's window",
                               lambda: (case.session.windows_of(survivor) or [None])[0],
                               timeout=30)
        time.sleep(QUIET)
        shown = windows(case, copies)
        check(len(shown) == 1, f"the copies show {len(shown)} windows, not 1: {shown}")
    finally:
        for end in (release, held):
            if end is not None:
                os.close(end)
        for copy in copies:
            if copy is not case.process and copy.poll() is None:
                copy.kill()
                copy.wait()


# Longer than a launch's time limit for finding out whether it is the first
# copy and handing over (10 s), so that the limit would end a first copy
# that is still waiting.
PORTAL_DELAY = 15


def row_slow_portal(case):
    """A desktop portal that is not running and takes PORTAL_DELAY s to own
    its name once the session bus starts it, as one with slow or missing
    back-ends does: the first copy waits for it (GTK does, in its
    application start-up) and then goes on; a launch while it waits hands
    over as to a copy that does not answer."""
    portal = slow_portal.Portal(case.env["DBUS_SESSION_BUS_ADDRESS"],
                                case.env["XDG_DATA_HOME"], PORTAL_DELAY)
    portal.arm()
    try:
        started = time.monotonic()
        case.process = case.launch(name="program")
        time.sleep(2)
        took = launch_and_wait(case, ["meanwhile"], "meanwhile", limit=30)
        print(f"note: the launch while the first copy waited for the portal took {took:.2f} s")
        shown = wait_for("the first copy's window, or its end",
                         lambda: case.process.poll() is not None or
                         (case.session.windows_of(case.process) or [None])[0],
                         timeout=PORTAL_DELAY + 30)
        check(case.process.poll() is None,
              f"the first copy ended with {case.process.returncode} while it waited for the "
              "desktop portal, and showed no window")
        case.window = shown
        print(f"note: the window was there {time.monotonic() - started:.2f} s after the start")
        case.wait_app(timeout=30)
        time.sleep(QUIET)
        check(len(windows(case, [case.process])) == 1, "not exactly one window")
    finally:
        portal.disarm()


def row_survivor_works(case):
    case.wait_app()
    case.click_to_load(LAUNCH_PLACES["payment"], PAYMENT_HOST, PAYMENT)
    check(len(windows(case, [case.process])) == 1, "the survivor shows more than one window")


CASES = {
    "life_start_page_commands": (
        dict(online=False, server_up=False, env={
            "WEBKIT_INSPECTOR_HTTP_SERVER": "%s:%d" % Inspector.ADDRESS}), [
            ("a: commands from the start page", row_commands_start_page)]),
    "life_commands": (dict(pages=COMMAND_PAGES), [
        ("a: commands from the hosted app", row_commands_app),
        ("b: commands from a payment page", row_commands_payment)]),
    "life_second_launch": (dict(pages=LAUNCH_PAGES), [
        ("a: second launches", row_second_launches),
        ("b: restored when minimised", row_restore),
        ("c: focused", row_focus),
        ("d: the first copy does not answer", row_first_copy_stopped),
        ("e: the first copy ends during a launch", row_first_copy_ends)]),
    "life_starting": (dict(pages=LAUNCH_PAGES, started=False), [
        ("a: a launch while the first copy starts", row_launch_while_starting)]),
    "life_burst": (dict(pages=LAUNCH_PAGES, started=False), [
        ("a: a burst of launches", row_burst),
        ("b: the survivor keeps working", row_survivor_works)]),
    "life_slow_portal": (dict(pages=LAUNCH_PAGES, started=False), [
        ("a: a desktop portal slow to start", row_slow_portal)]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
