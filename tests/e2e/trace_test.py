#!/usr/bin/env python3
"""End to end: the start-up timeline of a build with the trace option, and
the silence of a build without it.

A build with the trace option writes one line per start-up step on standard
error: "tandrel: debug: trace <monotonic s> +<ms since exec> <step>[: <detail>]".
Its stamps are on the same monotonic clock as this test's, so the test can
hold them against its own clock.

    case           | rows
    trace_timeline | a: the traced build, online, to the hosted app: the first
                   |    line is "exec" near the moment the test started it;
                   |    every stamp is on the test's clock between that and
                   |    now, never going back, and its "+ms" is its distance
                   |    from exec; the steps a start must take come in the
                   |    order they depend on each other, from "main" through
                   |    the start page's load and the hand-over to the hosted
                   |    app's load and a frame painted after it
                   | b: a second launch of the traced build ends with 0 and
                   |    traces its hand-over to the running copy, and no
                   |    window or set-up
                   | c: the program as built by default (--plain-program),
                   |    started the same way to the hosted app, writes no
                   |    trace line

Usage: trace_test.py --program TRACED --plain-program PATH --case trace_timeline
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP_ADDRESS, check, main, wait_for  # noqa: E402

LINE = re.compile(r"tandrel: debug: trace (\d+\.\d{6}) \+(\d+\.\d) ms ([^:]+)(?:: (.*))?$")
LOCAL = "tandrel://localhost/"

# Steps that one start takes, each after the one before: each is (step,
# pattern its detail matches). A step matches the first line after the
# previous match.
ORDER = [
    ("main", ""),
    ("application context created", ""),
    ("display opened", ""),
    ("registered as the first copy", ""),
    ("icon registered", ""),
    ("set-up", ""),
    ("web view created", ""),
    ("window presented", ""),
    ("navigation", re.escape(LOCAL)),
    ("local page served", re.escape(LOCAL)),
    ("load committed", re.escape(LOCAL)),
    ("load finished", re.escape(LOCAL)),
    ("navigation", re.escape(APP_ADDRESS)),
    ("load started", ""),
    ("load committed", re.escape(APP_ADDRESS)),
    ("load finished", re.escape(APP_ADDRESS)),
    ("frame painted", "after load finished: " + re.escape(APP_ADDRESS)),
]

# Steps with a cause elsewhere in the timeline: (step, detail pattern) comes
# after (step, detail pattern).
AFTER = [
    # Decided before the display opens or once it is open, but before the
    # application registers.
    (("registered as the first copy", ""), ("rendering", "")),
    (("frame painted", "the window's first"), ("window realized", "")),
    (("local page served", re.escape(LOCAL)), ("local page requested", re.escape(LOCAL))),
    (("local page requested", re.escape(LOCAL)), ("web process starting", "")),
]


def errors(case, name):
    with open(os.path.join(case.session.root, name + ".err.log"), errors="replace") as log:
        return log.read()


def timeline(text):
    """The trace lines of `text` as (monotonic s, ms since exec, step, detail)."""
    found = []
    for line in text.splitlines():
        match = LINE.match(line)
        if match:
            found.append((float(match[1]), float(match[2]), match[3], match[4] or ""))
    return found


def find(lines, step, pattern, start=0):
    for index in range(start, len(lines)):
        if lines[index][2] == step and re.match(pattern, lines[index][3]):
            return index
    return None


def traced_start(case):
    before = time.monotonic()
    case.process, case.window = case.start()
    case.wait_app()
    # The frame after the hosted app's load is painted shortly after it.
    wait_for("a frame traced after the hosted app's load",
             lambda: find(timeline(errors(case, "program")), *ORDER[-1]) is not None, timeout=10)
    after = time.monotonic()
    lines = timeline(errors(case, "program"))
    check(lines and lines[0][2] == "exec" and lines[0][1] == 0.0,
          f"the trace does not begin with exec: {lines[:1]}")
    exec_at = lines[0][0]
    # The kernel's start time of a process is in ticks of 10 ms, taken at fork.
    check(before - 0.015 <= exec_at <= before + 0.5,
          f"exec at {exec_at:.6f}, the test started the program at {before:.6f}")
    previous = exec_at
    for stamp, since, step, detail in lines:
        check(previous <= stamp <= after, f"{step} at {stamp:.6f}: before the step ahead of it "
              f"({previous:.6f}) or after the test's now ({after:.6f})")
        check(abs((stamp - exec_at) * 1000 - since) <= 0.11,
              f"{step}: +{since} ms, but {(stamp - exec_at) * 1000:.2f} ms after exec")
        previous = stamp
    at = 0
    for step, pattern in ORDER:
        found = find(lines, step, pattern, at)
        check(found is not None, f"no {step!r} ({pattern}) after line {at} "
              f"({lines[at - 1][2] if at else 'the start'}) in the trace:\n" +
              "\n".join(f"  {line}" for line in lines))
        at = found + 1
    for later, earlier in AFTER:
        later_at, earlier_at = find(lines, *later), find(lines, *earlier)
        check(later_at is not None and earlier_at is not None and earlier_at < later_at,
              f"{later} (line {later_at}) is not after {earlier} (line {earlier_at})")
    # The timeline itself, for whoever reads the test's output.
    for _, since, step, detail in lines:
        print(f"  {since:8.1f} ms  {step}{': ' + detail if detail else ''}")


def second_launch(case):
    launch = case.launch(name="second")
    check(launch.wait(timeout=30) == 0, f"the second launch ended with {launch.returncode}")
    steps = [step for _, _, step, _ in timeline(errors(case, "second"))]
    check(steps[:2] == ["exec", "main"] and
          "a copy runs already, handing the launch over" in steps,
          f"the second launch traced {steps}")
    for step in ("set-up", "web view created", "window presented"):
        check(step not in steps, f"the second launch traced {step!r}: {steps}")
    check(len(case.session.windows_of(case.process)) == 1, "not one window")


def plain_build(case):
    case.process.kill()
    case.process.wait()
    case.program = os.path.abspath(case.options.plain_program)
    before = len(case.app_loads())
    case.process, case.window = case.start()
    case.wait_app(before + 1)
    time.sleep(1)
    text = errors(case, f"program-{case.launches}")
    check("trace" not in text, f"the default build wrote a trace: {text[:500]!r}")


CASES = {
    "trace_timeline": (dict(started=False), [
        ("a: the traced build's timeline", traced_start),
        ("b: a second launch traces its hand-over", second_launch),
        ("c: the default build traces nothing", plain_build),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, extra=("--plain-program",)))
