#!/usr/bin/env python3
"""Where navigations really go: adversarial addresses, navigated to from the
hosted app in every way a page can, end exactly where the allow-list says.

The sample: addresses of url_corpus.py that our parser accepts as web,
e-mail or telephone addresses (and the web view too: none of the inputs
listed in url_differences.json), on the default port, away from the local
origin; half of them allowed, half refused, each mailto: and tel: one among
them. Every host of an allowed address is in the private hosts file and the
test certificate, so an allowed address really loads.

Step N is the hosted app's page /tandrel/app?step=N. It navigates to address
N in the step's way, in turn:

    way       | how
    click     | a real click on a link
    script    | location.href = address
    form      | a form posting to the address (web addresses only)
    redirect  | an app address that redirects there (web addresses only)
    top       | a real click on a target="_top" link inside an app frame
    open      | a real click on a button calling window.open(address)

and checks: an allowed address loads in the main frame at exactly our
serialisation, less any user name and password (its page's load beacon) and nothing reaches the recorder; a
refused one reaches the recorder once, as our serialisation, the step's
page stays (it was never hidden) and no foreign page loads. Then the page
goes on to step N + 1 (an allowed page by going back to the app).

    case                 | rows
    navigation_targets   | every step of the sample

Usage: navigation_targets_test.py --program PATH --case navigation_targets
           --probe PATH
"""

import argparse
import html
import json
import os
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP_HOST, Failure, check, layout, main, network, wait_for  # noqa: E402
import url_corpus  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE_SIZE = 72
WAYS = ["click", "script", "form", "redirect", "top", "open"]
WEB_ONLY = {"form", "redirect"}
GESTURELESS = {"script", "form", "redirect"}
HAND_OVER_INTERVAL = 2.2  # s; the program's is 2
STEP_ROUTE = "/tandrel/app"
FRAME_ROUTE = "/tandrel/frame"  # beside the app, so that it resolves addresses alike
REDIRECT_ROUTE = "/redirect"
PROCEED_ROUTE = "/proceed"


def probe(program, entries):
    lines = "".join(json.dumps({"input": input, "base": base}) + "\n" for input, base in entries)
    done = subprocess.run([program], input=lines.encode(), capture_output=True, timeout=60,
                          check=True)
    return [json.loads(line) for line in done.stdout.decode().splitlines()]


def listed_inputs():
    with open(os.path.join(HERE, "url_differences.json"), encoding="utf-8") as listed:
        return {entry["input"] for entry in json.load(listed)["inputs"]}


def sample(program):
    """[(input, base, ours)] for the steps, in a fixed order."""
    corpus = url_corpus.adversarial()
    listed = listed_inputs()
    # A page resolves every address against its own, the start address
    # but for the query: "https:host/x" is a path there, not a host.
    corpus = [(input, url_corpus.START) for input, _ in corpus]
    candidates = [(input, base, ours) for (input, base), ours in zip(corpus, probe(program, corpus))
                  if not ours.get("failure") and input not in listed
                  and ours["protocol"] in ("http:", "https:", "mailto:", "tel:")
                  and ours["hostname"] != url_corpus.LOCAL_HOST and not ours["port"]]
    other = [entry for entry in candidates if entry[2]["protocol"] in ("mailto:", "tel:")]
    web = [entry for entry in candidates if entry not in other]
    chosen = list(other)
    for allowed in (True, False):
        pool = [entry for entry in web if entry[2]["allowed"] == allowed]
        wanted = (SAMPLE_SIZE - len(other)) // 2
        chosen += pool[::max(1, len(pool) // wanted)][:wanted]
    # Interleave allowed and refused, so that every way meets both.
    order = {entry: index for index, entry in enumerate(corpus)}
    chosen.sort(key=lambda entry: (order[(entry[0], entry[1])] % 7, entry[0]))
    return chosen


class Driver:
    """Serves the steps; a refused step's page polls until the test lets it
    go on."""

    def __init__(self, steps):
        self.steps = steps
        self.current = 0
        self.released = [threading.Event() for _ in steps]
        self.last_hand_over = None  # time.monotonic() of the latest, seen at the recorder

    def way(self, number):
        ways = [way for way in WAYS if way not in WEB_ONLY
                or self.steps[number][2]["protocol"] in ("http:", "https:")]
        return ways[number % len(ways)]

    def pages(self):
        return {
            (APP_HOST, STEP_ROUTE): self.step_page,
            (APP_HOST, FRAME_ROUTE): self.frame_page,
            (APP_HOST, REDIRECT_ROUTE): self.redirect,
            (APP_HOST, PROCEED_ROUTE): self.proceed,
            (None, None): self.target_page,
        }

    def step_page(self, request):
        number = int(request.query.get("step", 0))
        if number >= len(self.steps):
            return "<!doctype html><title>done</title>" + network.BEACON_SCRIPT
        input, _, _ = self.steps[number]
        way = self.way(number)
        # Without the user's gesture the program hands at most one address
        # over every 2 s: a page that navigates by itself comes that long
        # after the last hand-over.
        if way in GESTURELESS and self.last_hand_over is not None:
            time.sleep(max(0.0, self.last_hand_over + HAND_OVER_INTERVAL - time.monotonic()))
        attribute = html.escape(input, quote=True)
        style = f'style="background:{colour_of(number)}"'
        element = {
            "click": f'<a id="go" href="{attribute}" {style}>go</a>',
            "script": '<span id="go">script</span>',
            "form": f'<form id="go" method="post" action="{attribute}"><span>form</span></form>',
            "redirect": '<span id="go">redirect</span>',
            "top": f'<iframe id="go" src="{FRAME_ROUTE}?step={number}" '
                   'style="border:0;padding:0"></iframe>',
            "open": f'<button id="go" onclick="window.open(ADDRESS)" {style}>open</button>',
        }[way]
        page, _ = layout(f"step {number}", [("go", element)])
        address = json.dumps(input).replace("</", "<\\/")
        script = f"""<script>
const ADDRESS = {address};
addEventListener('load', async () => {{
  tell('ready', {{step: '{number}'}});
  const way = '{way}';
  if (way === 'script') location.href = ADDRESS;
  if (way === 'form') document.getElementById('go').submit();
  if (way === 'redirect') location.href = '{REDIRECT_ROUTE}?step={number}';
  // Short polls: the navigation just started stops every load of this
  // page that is in flight, so a long one would die with it.
  for (;;) {{
    await new Promise((resolve) => setTimeout(resolve, 100));
    try {{
      const answer = await fetch('{PROCEED_ROUTE}?step={number}', {{cache: 'no-store'}});
      if (await answer.text() === 'go') break;
    }} catch {{}}
  }}
  location.href = '{STEP_ROUTE}?step={number + 1}';
}});
</script>"""
        return page.replace("</body>", script + "</body>")

    def frame_page(self, request):
        number = int(request.query.get("step", 0))
        attribute = html.escape(self.steps[number][0], quote=True)
        return ('<!doctype html><body style="margin:0">'
                f'<a target="_top" href="{attribute}" style="display:block;width:100vw;'
                f'height:100vh;background:{colour_of(number)}">top</a>')

    def redirect(self, request):
        return network.redirect(self.steps[int(request.query["step"])][2]["href"])

    def proceed(self, request):
        """'go' once step N is over; any page may ask (a target page's fetch
        is cross-origin, and gets the answer as it can read it)."""
        answer = "go" if self.released[int(request.query.get("step", 0))].is_set() else "wait"
        return network.Response(200, answer, [("Access-Control-Allow-Origin", "*")],
                                content_type="text/plain")

    def target_page(self, _request):
        """An allowed address's page: beacons its load, then, once the test
        has seen it, back to the app for the next step."""
        number = self.current
        proceed = f"https://{APP_HOST}{PROCEED_ROUTE}?step={number}"
        following = f"https://{APP_HOST}{STEP_ROUTE}?step={number + 1}"
        return ("<!doctype html><title>target</title>" + network.BEACON_SCRIPT +
                f"""<script>addEventListener('load', async () => {{
  for (;;) {{
    await new Promise((resolve) => setTimeout(resolve, 100));
    try {{
      const answer = await fetch({json.dumps(proceed)}, {{cache: 'no-store'}});
      if (await answer.text() === 'go') break;
    }} catch {{}}
  }}
  location.href = {json.dumps(following)};
}});</script>""")


def run_steps(case, driver):
    recorded = []
    for number, (input, base, ours) in enumerate(driver.steps):
        driver.current = number
        way = driver.way(number)
        what = f"step {number} ({way}, {'allowed' if ours['allowed'] else 'refused'}): " \
               f"{input!r} -> {ours['href']!r}"
        # Counted before the step's page is there: a page that navigates by
        # itself may have its target loaded before its "ready" is seen.
        foreign_before = len(foreign_loads(case))
        try:
            ready = wait_for("the step's page", lambda: [
                r for r in case.server.beacons("ready", APP_HOST)
                if r.query.get("step") == str(number)], timeout=20)
            document = ready[0].query["id"]
            if way in ("click", "top", "open"):
                # The load event comes before the page is on screen, and a
                # click that comes first finds nothing there.
                wait_for("the step's element on screen",
                         lambda: colour_at(case, PLACE) == COLOURS[number % 2], timeout=20)
                case.click(PLACE)
            if ours["allowed"]:
                expected = without_credentials(ours)
                wait_for("the address's page to load", lambda: [
                    r for r in foreign_loads(case)[foreign_before:]
                    if r.query.get("href") == expected], timeout=20)
                loaded = foreign_loads(case)[foreign_before:]
                check(len(loaded) == 1 and loaded[0].query.get("href") == expected,
                      f"the main frame loaded {[r.query.get('href') for r in loaded]}")
            else:
                wait_for("the address at the recorder",
                         lambda: len(case.recorder.addresses()) > len(recorded), timeout=20)
                recorded.append(handed_over(ours, way))
                driver.last_hand_over = time.monotonic()
                check(case.recorder.addresses() == recorded,
                      f"the recorder got {case.recorder.addresses()[len(recorded) - 1:]}")
                check(not [r for r in case.server.beacons("pagehide", APP_HOST)
                           if r.query.get("id") == document], "the step's page was left")
                loaded = foreign_loads(case)[foreign_before:]
                check(not loaded, f"a page loaded: {loaded and loaded[0]}")
            check(case.recorder.addresses() == recorded,
                  f"the recorder got {case.recorder.addresses()[len(recorded):]} as well")
        except Failure as failure:
            raise Failure(f"{what}: {failure}")
        finally:
            driver.released[number].set()
    allowed = sum(1 for _, _, ours in driver.steps if ours["allowed"])
    print(f"{len(driver.steps)} addresses: {allowed} allowed and loaded, "
          f"{len(driver.steps) - allowed} refused and handed over once")


def without_credentials(ours):
    """The address without its user name and password, which the web view
    takes out of an address it loads (and of a redirect's target) before
    anyone sees it."""
    if not (ours["username"] or ours["password"]):
        return ours["href"]
    userinfo = ours["username"] + (":" + ours["password"] if ours["password"] else "")
    return ours["href"].replace(f"//{userinfo}@", "//", 1)


def handed_over(ours, way):
    """The address the system gets for a refused one: the whole address,
    but a redirect's target comes without credentials."""
    return without_credentials(ours) if way == "redirect" else ours["href"]


def foreign_loads(case):
    """Load beacons of every page but the step pages."""
    return [r for r in case.server.beacons("load")
            if not (r.host == APP_HOST and urllib.parse.urlsplit(
                r.query.get("href", "")).path in (STEP_ROUTE, FRAME_ROUTE))]


_, PLACES = layout("", [("go", "")])
PLACE = PLACES["go"]
# What a step's element to click is painted in, by turns, so that the next
# step's element is told from the last one's at the same place.
COLOURS = [(0xcc, 0xdd, 0xee), (0xee, 0xdd, 0xcc)]


def colour_of(number):
    return "#%02x%02x%02x" % COLOURS[number % 2]


def colour_at(case, place):
    frame = case.frame()
    return frame.pixel(*place) if frame else None

if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--probe", required=True)
    steps = sample(parser.parse_known_args()[0].probe)
    network.HOSTS.extend(sorted({ours["hostname"] for _, _, ours in steps if ours["allowed"]}
                                - set(network.HOSTS)))
    driver = Driver(steps)
    CASES = {"navigation_targets": (dict(pages=driver.pages()),
                                    [("every step", lambda case: run_steps(case, driver))])}
    sys.exit(main(CASES, __doc__, extra=("--probe",)))
