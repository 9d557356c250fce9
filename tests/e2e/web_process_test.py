#!/usr/bin/env python3
"""End to end: which web processes the window's pages run in.

The start page hands over to the hosted app in its own web process, since
it has run only the program's own page; from the hosted app on, a page of
another site gets a web process of its own again. Web processes are the
program's descendants named WebKitWebProcess (/proc/PID/comm keeps 15
characters of it; Case.web_processes).

    case             | rows
    web_process_swap | a: the hosted app loaded after the hand-over: exactly
                     |    one web process in the program's tree
                     | b: a real click on a link to a payment page: it loads
                     |    inside, in a web process that did not exist before
                     |    (the hosted app's is not reused for another site)
    web_process_refusals | rows a to c, after the hosted app has loaded: 40
                     |    refused sites in a row, each a site of its own, by
                     |    a: script (location.href every 350 ms, no gesture:
                     |    the recorder gets one address every 2 s at most),
                     |    b: real clicks on a link, c: window.open on real
                     |    clicks; each address reaches the recorder once, its
                     |    host gets no request, the app page stays, and within
                     |    a few seconds the window's web processes are the
                     |    very ones it had before

Usage: web_process_test.py --program PATH --case NAME
"""

import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (APP_HOST, Failure, check, layout, main, most_hand_overs,  # noqa: E402
                     network, settle, wait_for)

PAYMENT_HOST = "checkout.stripe.com"
APP_PAGE, PLACES = layout("Hosted app", [
    ("payment", f'<a id="payment" href="https://{PAYMENT_HOST}/pay">payment</a>')])
PAYMENT_PAGE, _ = layout("Checkout", [])
PAGES = {(APP_HOST, "/tandrel/app"): APP_PAGE, (PAYMENT_HOST, "/pay"): PAYMENT_PAGE}

# Refused sites, 40 for each way of starting a navigation: each host a
# registrable domain of its own (a TLD outside the public suffix list), so
# that each is a new site to WebKit, with a name and a certificate in the
# namespace so that a request for one would reach our server and show.
REFUSALS = 40
WAYS = ("script", "link", "open")
REFUSED = {way: [f"https://{way}{number:02d}.example/page?n={number}"
                 for number in range(REFUSALS)] for way in WAYS}
network.HOSTS.extend(urllib.parse.urlsplit(address).hostname
                     for addresses in REFUSED.values() for address in addresses)
# A script navigates the top window to the next refused site every 350 ms;
# a link and a button are each clicked 40 times, and after each click the
# link names the next site and the button opens it.
REFUSAL_SCRIPT = f"""<script>
const refused = {json.dumps(REFUSED)};
const next = {{link: 1, open: 0}};
function navigate() {{
  let number = 0, first = 0;
  const timer = setInterval(() => {{
    if (number === 0) first = performance.now();
    location.href = refused.script[number++];
    if (number === refused.script.length) {{
      clearInterval(timer);
      tell('navigated', {{count: number, span: Math.round(performance.now() - first)}});
    }}
  }}, 350);
}}
function followed(link) {{
  setTimeout(() => {{ link.href = refused.link[next.link++] || ''; }}, 0);
}}
function open_next() {{ window.open(refused.open[next.open++]); }}
</script>"""
REFUSALS_PAGE, REFUSAL_PLACES = layout("Hosted app", [
    ("script", '<button id="script" onclick="navigate()">script</button>'),
    ("link", f'<a id="link" href="{REFUSED["link"][0]}" onclick="followed(this)">link</a>'),
    ("open", '<button id="open" onclick="open_next()">window.open</button>'),
], head=REFUSAL_SCRIPT)
REFUSALS_PAGES = {(APP_HOST, "/tandrel/app"): REFUSALS_PAGE}


def row_one_process(case):
    case.wait_app()
    # The start page's process ends once the hand-over is done.
    settle(lambda: len(case.web_processes()) == 1, timeout=15)
    processes = case.web_processes()
    check(len(processes) == 1, f"web processes after the hand-over: {sorted(processes)}")
    case.app_process = processes


def row_payment_process(case):
    case.click_to_load(PLACES["payment"], PAYMENT_HOST)
    new = case.web_processes() - case.app_process
    check(new, f"the payment page runs in no new web process: {sorted(case.web_processes())}, "
          f"the hosted app's {sorted(case.app_process)}")


def refused_requests(case, way):
    hosts = {urllib.parse.urlsplit(address).hostname for address in REFUSED[way]}
    return [str(request) for request in case.server.seen(lambda r: r.host in hosts)]


def row_before_refusals(case):
    case.wait_app()
    # The hosted app's process, and nothing else, once the hand-over is done.
    case.before = wait_for("the hosted app's one web process",
                           lambda: len(case.web_processes()) == 1 and case.web_processes(),
                           timeout=15)


def refuse_forty(case, way):
    """Starts the 40 refused navigations of `way` and waits for the recorder
    to have them all."""
    recorded = len(case.recorder.addresses())
    if way == "script":
        case.click(REFUSAL_PLACES["script"])
        # Without a gesture, the program hands at most one address over
        # every 2 s: the recorder gets some of them, whatever the script did.
        wait_for("the script's 40 navigations",
                 lambda: case.server.beacons("navigated", APP_HOST), timeout=60)
        time.sleep(2.5)
        return case.recorder.addresses()[recorded:]
    else:
        for number in range(REFUSALS):
            case.click(REFUSAL_PLACES[way])
            wait_for(f"refused address {number + 1} of {way} at the recorder",
                     lambda: len(case.recorder.addresses()) > recorded + number, timeout=15)
    wait_for(f"the {REFUSALS} refused addresses of {way} at the recorder",
             lambda: len(case.recorder.addresses()) >= recorded + REFUSALS, timeout=60)
    return case.recorder.addresses()[recorded:]


def row_refusals(way):
    def row(case):
        got = refuse_forty(case, way)
        if way == "script":
            # 40 navigations 350 ms apart, one hand-over every 2 s at most.
            span = int(case.server.beacons("navigated", APP_HOST)[-1].query["span"])
            limit = most_hand_overs(span)
            print(f"note: the script's navigations took {span} ms, so at most {limit} hand-overs")
            check(got and len(got) <= limit and len(set(got)) == len(got)
                  and all(address in REFUSED[way] for address in got),
                  f"the recorder got {got}: not between 1 and {limit} of the script's "
                  "addresses, each once")
        else:
            check(got == REFUSED[way], f"the recorder got {got}, not each of {REFUSED[way]} once")
        check(not refused_requests(case, way),
              f"the refused hosts got requests: {refused_requests(case, way)}")
        check(len(case.app_loads()) == 1,
              f"the hosted app's page was loaded again: {len(case.app_loads())} loads")
        try:
            wait_for("the web processes of before the refusals",
                     lambda: case.web_processes() == case.before, timeout=20)
        except Failure:
            check(False, f"web processes after {REFUSALS} refused sites: "
                  f"{sorted(case.web_processes())}, before: {sorted(case.before)}")
    return row


CASES = {
    "web_process_swap": (dict(pages=PAGES), [
        ("a: one web process after the hand-over", row_one_process),
        ("b: a payment page in a web process of its own", row_payment_process),
    ]),
    "web_process_refusals": (dict(pages=REFUSALS_PAGES), [
        ("the hosted app's one web process", row_before_refusals),
        ("a: 40 refused sites by script", row_refusals("script")),
        ("b: 40 refused sites by clicked links", row_refusals("link")),
        ("c: 40 refused sites by window.open", row_refusals("open")),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
