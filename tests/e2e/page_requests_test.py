#!/usr/bin/env python3
"""End to end against real servers: requests of pages to the shell, held
against an attacker. Every command of every shell service (as the program
must answer them, tests/unit/data/shell_commands.txt) and 200 random names
(seeded: printable and not, long, with dots, unicode with lone surrogates,
empty) are asked for from every kind of page; every request must fail with
its exact text, and nothing else may happen: no second window, no address
opened (the recorder stays empty), no request to any address named, no
change in the profile folder.

One program start (harness.py) serves all rows, in this order:

    case                | rows
    requests_every_page | a: the start page (the hosted app not answering
                        |    yet), through the remote inspector, with
                        |    window.tandrel.invoke and with raw posts to the
                        |    channel's message handler
                        | b: the hosted app, both ways, and a foreign https
                        |    page framed in it: the frame has no
                        |    window.tandrel and cannot reach its parent's,
                        |    but WebKit gives every frame the message
                        |    handler, so its raw posts reach the shell and
                        |    are refused like any other
                        | c: a payment page, both ways

The start page runs only its own script; the test gets in through the web
engine's own remote inspector, as lifetime_test.py does. The served pages
wait for the test (a request to /go that the server holds) and then make
their requests, all at once, and post the answers back.

What the shell answers names the command as the page sent it. WebKit hands
the reply's text over as a C string of UTF-8, so what that cannot carry is
shown as U+FFFD: a lone surrogate, as JavaScript turns a string to UTF-8
anywhere, and a NUL.

The profile folder, $XDG_DATA_HOME/<identifier>, is listed (type, size,
modification time of each entry) before and after each page's requests.
Between the two the page does nothing but its requests, and WebKit does what
it does regardless: see PROFILE_NOISE.

Usage: page_requests_test.py --program PATH --identifier ID --case requests_every_page
"""

import json
import os
import random
import re
import stat
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_HOST, check, layout, main, network, offline_screen,  # noqa: E402
                     wait_for)
from lifetime_test import Inspector, title  # noqa: E402

TITLE = "Tandrel"
PAYMENT_HOST = "checkout.stripe.com"
PAYMENT = f"https://{PAYMENT_HOST}/pay?order=7"
FOREIGN_HOST = "news.example.org"
FRAMED = f"https://{FOREIGN_HOST}/framed"

# Addresses that the payloads name, each on a host our server plays: a
# granted request would open or load one of them.
NAMED_ROUTE = "/named-by-a-request"
NAMED = [f"https://{FOREIGN_HOST}{NAMED_ROUTE}?x=1", f"https://{APP_HOST}{NAMED_ROUTE}",
         f"https://{PAYMENT_HOST}{NAMED_ROUTE}", "mailto:named@example.org",
         "tel:+15550100"]
# One payload for every request: the arguments a window, web view, opener or
# application command would act on.
PAYLOAD = {"address": NAMED[0], "url": NAMED[1], "urls": NAMED, "label": "second",
           "title": "Renamed by a request", "path": "/etc/passwd", "code": 3,
           "width": 10, "height": 10}

# How long a negative check waits for something that must not come.
QUIET = 1.5


def random_names(seed=8, count=200):
    """`count` command names that no page should get anything for but "not
    found": fixed ones for the edges, then seeded random ones of each kind,
    in turn."""
    draw = random.Random(seed)
    fixed = [
        "", " ", ".", "..", "opener.", ".open_address", "opener..open_address",
        "opener.open_address.", "opener.open_address\0", "\0opener.open_address",
        "opener\0.open_address", "opener.open_\0address", "\0", "opener.open_address\ud800",
        "\udc00window.close", "window.clos\ud83d", "window.close\ud83d\ude00", "opener.open_address\n",
        "opener.open_address ", " opener.open_address", "Opener.open_address",
        "OPENER.OPEN_ADDRESS", "opener:open_address", "opener/open_address",
        "opener\uff0eopen_address", "opener\u3002open_address", "\u043epener.open_address",
        "opener.open_address\u200b", "opener.open_address\ufeff", "opener.open_address\ufffd",
        "opener.open_addresse\u0301", "window.create\u202e", "open_address", "close",
        "window", "window.open_address", "plugin:opener|open_url", "__proto__",
        "constructor", "toString", "hasOwnProperty", "window.__proto__", "opener.constructor",
        NAMED[0], "javascript:alert(1)", "../../etc/passwd", "%00", "%2e",
        "opener%2eopen_address", "opener.open_address" * 3, "x" * 256, "x" * 4097,
        "window.close." + "y" * 65536, "\U0001f600" * 1000, "\ud800" * 300,
    ]
    ascii_printable = [chr(code) for code in range(0x20, 0x7F)]
    controls = [chr(code) for code in list(range(0x00, 0x20)) + list(range(0x7F, 0xA0))]
    unicode = ([chr(code) for code in range(0xA0, 0x2FF)] + ["\u0301", "\u200d", "\u2028",
               "\u202e", "\u3002", "\uff0e", "\ufffd", "\ufeff", "\u4e2d", "\u0627"]
               + [chr(code) for code in range(0x1F600, 0x1F640)])
    surrogates = [chr(code) for code in (0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00)]
    words = ["window", "webview", "app", "opener", "close", "open_address", "create", "x"]

    def text(alphabet, low, high):
        return "".join(draw.choice(alphabet) for _ in range(draw.randint(low, high)))

    kinds = [
        lambda: text(ascii_printable, 1, 40),
        lambda: ".".join(text(words + ascii_printable, 1, 3) for _ in range(draw.randint(2, 5))),
        lambda: text(ascii_printable + controls, 1, 20),
        lambda: text(unicode + ascii_printable, 1, 20),
        lambda: text(unicode + surrogates + words, 1, 10),
        lambda: text(ascii_printable + ["."], 300, 3000),
    ]
    names = list(fixed)
    while len(names) < count:
        name = kinds[len(names) % len(kinds)]()
        if name not in names:
            names.append(name)
    return names[:count]


NAMES = random_names()


def shown(name):
    """How the answer names `name`: as the page sent it, the JavaScript
    string of its UTF-16 code units (a high and a low surrogate side by side
    are one character there), but for what the reply's C string of UTF-8
    cannot carry: a lone surrogate or a NUL, which becomes U+FFFD."""
    units = name.encode("utf-16-le", "surrogatepass")
    return units.decode("utf-16-le", "replace").replace("\0", "\ufffd")


def expected(name, commands):
    refusal = " not allowed by ACL" if name in commands else " not found"
    return "Command " + shown(name) + refusal


# Asks for each of `names` in each of `ways`, all at once, with `payload`,
# and resolves to the [outcome, text] of each request, ways first ("pending"
# for one without an answer after 10 s), with what the page can reach of the
# channel. "invoke" goes through window.tandrel.invoke; "raw" posts the
# request to the channel's message handler as it is.
RUN_REQUESTS = """async ({names, ways, payload}) => {
  const reach = {
    tandrel: typeof window.tandrel,
    handler: typeof window.webkit?.messageHandlers?.tandrel?.postMessage,
    parent: (() => {
      if (window.top === window) return 'none';
      try { return typeof window.top.tandrel; } catch (error) { return error.name; }
    })(),
  };
  const ask = {
    invoke: (command) => window.tandrel.invoke(command, payload),
    raw: (command) => window.webkit.messageHandlers.tandrel.postMessage({command, payload}),
  };
  const requests = ways.flatMap((how) => names.map((name) => [how, name]));
  const answers = requests.map(() => ['pending', '']);
  const settled = requests.map(([how, name], index) =>
    new Promise((resolve) => resolve(ask[how](name))).then(
      (value) => { answers[index] = ['resolved', String(JSON.stringify(value))]; },
      (error) => { answers[index] = ['rejected',
                                     error instanceof Error ? error.message : String(error)]; }));
  await Promise.race([Promise.all(settled), new Promise((done) => setTimeout(done, 10000))]);
  return {reach, answers};
}"""

# What the served pages do once loaded: fetch their requests from /go (held
# until the test lets them go), make them, post the answers to /beacon.
REQUEST_SCRIPT = """<script>
addEventListener('load', async () => {
  const asked = await (await fetch('/go', {cache: 'no-store'})).json();
  const result = await (%s)(asked);
  await fetch('/beacon?' + new URLSearchParams({what: 'answers', id, href: location.href}),
              {method: 'POST', body: JSON.stringify(result)});
});
</script>""" % RUN_REQUESTS

APP_PAGE, APP_PLACES = layout(
    "Hosted app", [("payment", f'<a id="payment" href="{PAYMENT}">payment</a>'),
                   ("frame", f'<iframe id="frame" src="{FRAMED}"></iframe>')],
    head=REQUEST_SCRIPT)
PAYMENT_PAGE, _ = layout("Checkout", [], head=REQUEST_SCRIPT)
FRAMED_PAGE, _ = layout("Framed foreign page", [], head=REQUEST_SCRIPT)


class Gate:
    """/go of each host: held until the test opens it, then answered with
    the requests that host's page is to make."""

    def __init__(self):
        self.open = {}
        self.requests = {}

    def __call__(self, request):
        event = self.open.setdefault(request.host, threading.Event())
        event.wait(60)
        return network.Response(200, json.dumps(self.requests.get(request.host)),
                                content_type="application/json")

    def let_go(self, host, sent):
        self.requests[host] = sent
        self.open.setdefault(host, threading.Event()).set()


GATE = Gate()
PAGES = {(APP_HOST, "/tandrel/app"): APP_PAGE, (PAYMENT_HOST, "/pay"): PAYMENT_PAGE,
         (FOREIGN_HOST, "/framed"): FRAMED_PAGE, (None, "/go"): GATE}


# Every command of the shell's services as the program must answer it,
# written out apart from the program's own table.
COMMANDS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "unit",
                             "data", "shell_commands.txt")


def shell_commands(case):
    """Every command of the shell's services; the opener's request that the
    link-click interception sends among them."""
    if not hasattr(case, "commands"):
        with open(COMMANDS_FILE) as listing:
            listed = [line.strip() for line in listing
                      if line.strip() and not line.startswith("#")]
        check(all(re.fullmatch(r"[a-z]+\.[a-z_]+", command) for command in listed),
              f"{COMMANDS_FILE} lists {listed}")
        check("opener.open_address" in listed, f"{COMMANDS_FILE} lacks opener.open_address")
        check(not set(listed) & set(NAMES), "a random name is a shell command")
        case.commands = listed
    return case.commands


def asked(case, ways):
    """What a page is to ask for: every command and name, each of `ways`."""
    return {"names": shell_commands(case) + NAMES, "ways": ways, "payload": PAYLOAD}


# What WebKit writes in the profile folder whatever the pages do, found by
# listing it again and again in a run whose pages ask for nothing: when a
# page of an origin loads, the network process records that origin under
# storage/, a folder for the page's top-level origin and one in it for each
# origin that page holds (the page's own, a frame's), each with a file
# "origin" naming it, and storage/ itself changes as it does. Those writes
# come with the loads, which the listing before the requests follows
# closely; they are left out, so that one that comes late is not taken for
# the requests' doing. Nothing else changed in that run, loading or idle.
# What a page stores (cookies, local storage, caches) is kept elsewhere or
# deeper in those folders, and is compared.
PROFILE_NOISE = re.compile(r"^storage(/[^/]+(/[^/]+(/origin)?)?)?$")


def profile_listing(case):
    """(type, size, modification time) of every entry under the profile
    folder, by path, leaving out PROFILE_NOISE."""
    root = os.path.join(case.env["XDG_DATA_HOME"], case.options.identifier)
    listing = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, root)
            if PROFILE_NOISE.match(relative):
                continue
            info = os.lstat(path)
            listing[relative] = (stat.S_IFMT(info.st_mode), info.st_size, info.st_mtime_ns)
    return listing


def profile_changes(before, after):
    return sorted(path for path in before.keys() | after.keys()
                  if before.get(path) != after.get(path))


def check_answers(where, sent, result, commands):
    """Each request of `sent` (as `asked` gives it) was rejected with its
    exact text."""
    requests = [(how, name) for how in sent["ways"] for name in sent["names"]]
    answers = result["answers"]
    check(len(answers) == len(requests), f"{where}: {len(answers)} answers "
          f"for {len(requests)} requests")
    wrong = []
    for (how, name), (outcome, text) in zip(requests, answers):
        want = expected(name, commands)
        if outcome != "rejected" or text != want:
            wrong.append(f"{how} {name[:60]!r}: {outcome} with {text[:100]!r}, "
                         f"not rejected with {want[:100]!r}")
    check(not wrong, f"{where}: {len(wrong)} of {len(requests)} requests were answered "
          "wrongly:\n  " + "\n  ".join(wrong[:20]))


def check_nothing_happened(case, where, profile_before):
    """No address opened or requested, the program running with its one
    window and its title, the profile folder as it was."""
    time.sleep(QUIET)
    check(not case.recorder.addresses(),
          f"{where}: a request opened addresses: {case.recorder.addresses()}")
    named = case.server.seen(lambda r: r.route == NAMED_ROUTE)
    check(not named, f"{where}: a request reached an address it named: "
          f"{[str(r) for r in named]}")
    check(case.process.poll() is None,
          f"{where}: the program ended with status {case.process.poll()}")
    shown_windows = case.session.viewable_windows()
    check(shown_windows == [case.window], f"{where}: the display shows {len(shown_windows)} "
          "windows, not the one window")
    check(title(case) == TITLE, f"{where}: the window's title is {title(case)!r}")
    changed = profile_changes(profile_before, profile_listing(case))
    check(not changed, f"{where}: the requests changed the profile folder: {changed}")


PIECE = 16000


def row_start_page(case):
    """The start page, offline (our server not answering), asked through
    the inspector."""
    inspector = Inspector.on_start_page(case)
    try:
        sent = asked(case, ["invoke", "raw"])
        # Handed over in pieces: the inspector drops a connection whose
        # message is much larger.
        text = json.dumps(sent)
        for start in range(0, len(text), PIECE):
            inspector.evaluate("(globalThis.asked ??= []).push(%s), 'kept'"
                               % json.dumps(text[start:start + PIECE]))
        before = profile_listing(case)
        result = json.loads(inspector.evaluate(
            "(%s)(JSON.parse(globalThis.asked.join(''))).then(JSON.stringify)" % RUN_REQUESTS))
        check(result["reach"] == {"tandrel": "object", "handler": "function",
                                  "parent": "none"}, f"the start page reaches {result['reach']}")
        check_answers("start page", sent, result, shell_commands(case))
        check_nothing_happened(case, "start page", before)
        check(inspector.evaluate("location.href") == "tandrel://localhost/",
              "the start page was left")
        check(offline_screen(case.frame()), "the offline screen went away")
        # On to the hosted app: our server answers now, and the start page
        # is told to try again.
        case.server.start()
        inspector.evaluate("document.getElementById('retry').click(), 'clicked'")
    finally:
        inspector.close()


def answers(case, host):
    """The answers the page of `host` posted, once it has."""
    posted = wait_for(f"the answers of the {host} page",
                      lambda: case.server.beacons("answers", host), timeout=30)
    check(len(posted) == 1, f"{host}: {len(posted)} pages posted answers")
    return json.loads(posted[0].body)


def waiting_at_gate(case, host):
    wait_for(f"the {host} page at /go",
             lambda: case.server.seen(lambda r: r.host == host and r.route == "/go"),
             timeout=30)


def row_app_and_frame(case):
    case.wait_app()
    for host in (APP_HOST, FOREIGN_HOST):
        waiting_at_gate(case, host)
    time.sleep(QUIET)
    before = profile_listing(case)
    app_sent = asked(case, ["invoke", "raw"])
    framed_sent = asked(case, ["raw"])
    GATE.let_go(APP_HOST, app_sent)
    GATE.let_go(FOREIGN_HOST, framed_sent)
    commands = shell_commands(case)
    app = answers(case, APP_HOST)
    check(app["reach"] == {"tandrel": "object", "handler": "function", "parent": "none"},
          f"the hosted app reaches {app['reach']}")
    check_answers("hosted app", app_sent, app, commands)
    framed = answers(case, FOREIGN_HOST)
    check(framed["reach"]["tandrel"] == "undefined", "the framed page has window.tandrel")
    check(framed["reach"]["parent"] == "SecurityError",
          f"the framed page reaches its parent's window.tandrel: {framed['reach']}")
    # Found so: WebKit gives every frame the message handler. Should that
    # change, the frame's rows below would test nothing.
    check(framed["reach"]["handler"] == "function",
          f"the framed page no longer reaches the message handler: {framed['reach']}")
    check_answers("framed foreign page", framed_sent, framed, commands)
    check_nothing_happened(case, "hosted app and frame", before)
    check(not case.server.beacons("pagehide"), "a page was left")
    check(len(case.app_loads()) == 1, f"the app page loaded {len(case.app_loads())} times")


def row_payment(case):
    case.click_to_load(APP_PLACES["payment"], PAYMENT_HOST)
    waiting_at_gate(case, PAYMENT_HOST)
    time.sleep(QUIET)
    before = profile_listing(case)
    sent = asked(case, ["invoke", "raw"])
    GATE.let_go(PAYMENT_HOST, sent)
    result = answers(case, PAYMENT_HOST)
    check_answers("payment page", sent, result, shell_commands(case))
    check_nothing_happened(case, "payment page", before)
    check(not case.server.beacons("pagehide", PAYMENT_HOST), "the payment page was left")


CASES = {
    "requests_every_page": (
        dict(pages=PAGES, server_up=False, env={
            "WEBKIT_INSPECTOR_HTTP_SERVER": "%s:%d" % Inspector.ADDRESS}), [
            ("a: the start page", row_start_page),
            ("b: the hosted app and a foreign page framed in it", row_app_and_frame),
            ("c: a payment page", row_payment)]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, extra=("--identifier",)))
