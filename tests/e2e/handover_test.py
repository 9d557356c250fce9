#!/usr/bin/env python3
"""End to end: how many refused addresses a page can hand to the desktop.
One hand-over per user gesture; without a gesture at most one every two
seconds; the rest are dropped and nothing is shown. A refused address too
long for one argument of a program still reaches a default handler that the
desktop starts through D-Bus activation.

    case                  | rows (in order)
    handover_click_flood  | one click whose handler calls window.open 100 times with
                          | refused addresses: one of them at the recorder; a second
                          | click at once: one more; two refused links clicked one
                          | right after the other: both; the page stays
    handover_timer_flood  | a timer navigating to a new refused host every 500 ms for
                          | 5 s, no gesture: at most 3 at the recorder, at least 1
    handover_long_address | a D-Bus-activatable recording handler (network.BusRecorder);
                          | refused links of 100 KiB, 1 MiB and 8 MiB, each clicked:
                          | each address reaches the handler whole, once

Usage: handover_test.py --program PATH --case NAME [--bus-recorder PATH]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import network  # noqa: E402
from harness import APP_HOST, check, layout, main, most_hand_overs, wait_for  # noqa: E402

FLOOD = [f"https://flood-{index}.example.org/popup?n={index}" for index in range(100)]
TIMER = [f"https://timer-{index}.example.org/next?n={index}" for index in range(11)]
# Long enough for a hand-over that came late to have reached the recorder.
SETTLE = 3

LINKS = {"link_a": "https://link-a.example.org/", "link_b": "https://link-b.example.org/"}
FLOOD_ITEMS = [("flood", "<button id=\"flood\" onclick=\"for (let n = 0; n < 100; ++n) "
                         "window.open(`https://flood-${n}.example.org/popup?n=${n}`); "
                         "tell('flooded')\">flood</button>")] + \
    [(name, f"<a id=\"{name}\" href=\"{address}\">{name}</a>") for name, address in LINKS.items()]
FLOOD_HTML, FLOOD_PLACES = layout("Hosted app", FLOOD_ITEMS)

# Eleven refused navigations 500 ms apart; the page tells how long they took
# by its own clock, which a loaded machine stretches.
TIMER_SCRIPT = ("<script>addEventListener('load', () => { let n = 0, first = 0, last = 0; "
                "const timer = setInterval(() => { if (n > 10) { clearInterval(timer); "
                "tell('timer-done', {span: Math.round(last - first)}); return; } "
                "last = performance.now(); if (n === 0) first = last; "
                "location.href = `https://timer-${n}.example.org/next?n=${n}`; ++n; }, "
                "500); });</script>")
TIMER_HTML, _ = layout("Hosted app", [("idle", "<p id=\"idle\">idle</p>")], head=TIMER_SCRIPT)

SIZES = {"100 KiB": 100 * 1024, "1 MiB": 1024 * 1024, "8 MiB": 8 * 1024 * 1024}
LONG_PREFIX = "https://long.example.org/?"


def long_address(size):
    return LONG_PREFIX + "a" * (size - len(LONG_PREFIX))


# Each link gets its address when clicked, before the click follows it, so
# that the page itself stays small.
LONG_ITEMS = [(f"long{size}", f"<a id=\"long{size}\" href=\"#\" onclick=\"this.href = "
                              f"'{LONG_PREFIX}' + 'a'.repeat({size - len(LONG_PREFIX)})\">"
                              f"{name}</a>") for name, size in SIZES.items()]
LONG_HTML, LONG_PLACES = layout("Hosted app", LONG_ITEMS)


def the_page_stays(case):
    check(len(case.app_loads()) == 1, f"the hosted app loaded {len(case.app_loads())} times")
    check(not case.server.beacons("pagehide", APP_HOST), "the hosted app's page was left")
    check(case.session.windows_of(case.process) == [case.window],
          "the process shows another window than its main one")


def start(case):
    case.wait_app()


def flood_click(expected):
    """One click on the flood button: `expected` addresses at the recorder
    in all, each one of the flood's."""
    def run(case):
        told = len(case.server.beacons("flooded", APP_HOST))
        case.click(FLOOD_PLACES["flood"])
        wait_for("the flood's window.open calls to return",
                 lambda: len(case.server.beacons("flooded", APP_HOST)) > told, timeout=15)
        wait_for(f"{expected} hand-overs", lambda: len(case.recorder.addresses()) >= expected,
                 timeout=15)
        time.sleep(SETTLE)
        recorded = case.recorder.addresses()
        check(len(recorded) == expected,
              f"the recorder got {len(recorded)} addresses, not {expected}: {recorded[:5]}")
        check(all(address in FLOOD for address in recorded[:expected]),
              f"the recorder got other addresses: {recorded[:5]}")
        the_page_stays(case)
    return run


def two_links(case):
    """Two refused links clicked one right after the other, well within two
    seconds: each click is a gesture of its own, so both are handed over
    (a refusal of the web process's guard reaches the handler with its
    gesture). The second click comes once the first link has reached the
    recorder: a press the program sees before the first link's navigation is
    decided would be taken for that navigation's gesture."""
    before = case.recorder.addresses()
    wanted = list(before)
    clicked = []
    for name, address in LINKS.items():
        clicked.append(time.monotonic())
        case.click(FLOOD_PLACES[name])
        wanted.append(address)
        wait_for(f"{name} at the recorder",
                 lambda: len(case.recorder.addresses()) >= len(wanted), timeout=15)
    print(f"note: the second click came {clicked[1] - clicked[0]:.2f} s after the first")
    time.sleep(SETTLE)
    check(case.recorder.addresses() == wanted,
          f"the recorder holds {case.recorder.addresses()[len(before):]}, not {list(LINKS.values())}")
    the_page_stays(case)


def timer_flood(case):
    done = wait_for("the timer's last navigation",
                    lambda: case.server.beacons("timer-done", APP_HOST), timeout=20)
    span = int(done[0].query["span"])
    time.sleep(SETTLE)
    recorded = case.recorder.addresses()
    limit = most_hand_overs(span)
    print(f"note: the page's navigations took {span} ms, so at most {limit} hand-overs")
    check(1 <= len(recorded) <= limit,
          f"the recorder got {len(recorded)} addresses, not 1 to {limit}: {recorded}")
    check(all(address in TIMER for address in recorded),
          f"the recorder got other addresses: {recorded}")
    the_page_stays(case)


def bus_recorder_and_start(case):
    env = case.env
    case.bus_recorder = network.BusRecorder(case.options.bus_recorder, case.session.root,
                                            env["XDG_DATA_HOME"], env["XDG_CONFIG_HOME"])
    case.process, case.window = case.start()
    case.wait_app()


def long_link(name):
    size = SIZES[name]

    def run(case):
        before = case.bus_recorder.addresses()
        case.click(LONG_PLACES[f"long{size}"])
        wait_for(f"the {name} address at the D-Bus handler",
                 lambda: len(case.bus_recorder.addresses()) > len(before), timeout=30)
        time.sleep(SETTLE)
        recorded = case.bus_recorder.addresses()[len(before):]
        check(len(recorded) == 1, f"the handler got {len(recorded)} addresses, not 1")
        check(recorded[0] == long_address(size),
              f"the handler got {len(recorded[0])} bytes, not the {size} of the address")
        check(case.recorder.addresses() == [], "the argument recorder got an address")
        the_page_stays(case)
    return run


CASES = {
    "handover_click_flood": (dict(pages={(APP_HOST, "/tandrel/app"): FLOOD_HTML}), [
        ("the hosted app", start),
        ("100 window.open calls in one click", flood_click(1)),
        ("a second click at once", flood_click(2)),
        ("two refused links, one click each", two_links),
    ]),
    "handover_timer_flood": (dict(pages={(APP_HOST, "/tandrel/app"): TIMER_HTML}), [
        ("the hosted app", start),
        ("a timer's navigation every 500 ms for 5 s", timer_flood),
    ]),
    "handover_long_address": (dict(pages={(APP_HOST, "/tandrel/app"): LONG_HTML},
                                   started=False), [
        ("a D-Bus-activatable handler, then the hosted app", bus_recorder_and_start),
        *[(f"a refused link of {name}", long_link(name)) for name in SIZES],
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, extra=("--bus-recorder",)))
