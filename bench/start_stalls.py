#!/usr/bin/env python3
"""How often a start of the program waits before its web process is ready,
and for how long: starts of the traced program (tandrel_traced, whose
timeline goes to standard error) in the end-to-end tests' isolation (root),
offline, each ended by closing its window once the start page's load has
started.

For every start the time from exec to "navigation guard ready" (the web
process's extension has run) is read from the timeline; a start counts as
stalled when that is more than 3 times the median. --env NAME=VALUE (again
for more) sets a variable for a second series of starts in the same run,
interleaved with the first, to see what a variable changes; --stacks dumps
the backtraces of every thread of the program's processes (gdb) 2 s into
the first stalled start of each series.

    python3 bench/start_stalls.py --program build/default/tests/tandrel_traced \\
        [--runs 20] [--env DBUS_SYSTEM_BUS_ADDRESS=disabled:] [--stacks FOLDER]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Case, network, wait_for  # noqa: E402
from startup_bench import process_tree  # noqa: E402

READY = "navigation guard ready"
LOAD_STARTED = "load started"
START_TIMEOUT = 40


def trace_ms(log, step):
    """The timeline's milliseconds since exec of `step`, or None."""
    with open(log) as lines:
        for line in lines:
            if "debug: trace" in line and line.rstrip().endswith(step):
                return float(line.split("+", 1)[1].split(" ms", 1)[0])
    return None


def dump_stacks(pid, path):
    with open(path, "w") as out:
        for member in process_tree(pid):
            try:
                with open(f"/proc/{member}/comm") as comm:
                    name = comm.read().strip()
            except OSError:
                continue
            out.write(f"===== {member} {name}\n")
            out.flush()
            subprocess.run(["gdb", "-p", str(member), "-batch", "-ex", "thread apply all bt 30"],
                           stdout=out, stderr=subprocess.DEVNULL, timeout=120)


def start(case, name, env, stacks):
    """One start; the time to the web process's readiness in ms (None when
    the start page's load never started)."""
    process = case.session.launch(case.program, env=env, name=name)
    log = os.path.join(case.session.root, f"{name}.err.log")
    started = time.monotonic()
    dumped = stacks is None
    try:
        window = wait_for(f"the window of {name}",
                          lambda: (case.session.windows_of(process) or [None])[0], timeout=30)
        while time.monotonic() - started < START_TIMEOUT and trace_ms(log, LOAD_STARTED) is None:
            if not dumped and time.monotonic() - started > 2 and trace_ms(log, READY) is None:
                dump_stacks(process.pid, stacks)
                dumped = True
            time.sleep(0.05)
        case.session.display.request_close(window)
        process.wait(timeout=20)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return trace_ms(log, READY)


def report(title, values):
    ready = [value for value in values if value is not None]
    if not ready:
        print(f"{title}: no start got ready")
        return
    median = statistics.median(ready)
    stalled = [value for value in ready if value > 3 * median]
    print(f"{title}: median {median:.0f} ms, {len(stalled)} of {len(values)} starts stalled "
          f"({', '.join(f'{value / 1000:.1f} s' for value in stalled) or 'none'}), "
          f"{len(values) - len(ready)} never ready")
    print("  " + " ".join(f"{value:.0f}" if value is not None else "-" for value in values))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="the traced program")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--stacks", metavar="FOLDER")
    options = parser.parse_args()
    extra = dict(setting.split("=", 1) for setting in options.env)
    if options.stacks:
        os.makedirs(options.stacks, exist_ok=True)
    network.enter_namespace()
    case = Case(os.path.abspath(options.program), online=False, server_up=False, started=False)
    series = {"as it is": {}}
    if extra:
        series[" ".join(options.env)] = extra
    values = {title: [] for title in series}
    dumped = set()
    try:
        for run in range(options.runs):
            for index, (title, changes) in enumerate(series.items()):
                env = dict(case.env, **changes)
                stacks = None
                if options.stacks and title not in dumped:
                    stacks = os.path.join(options.stacks, f"series{index}-start{run}.txt")
                value = start(case, f"s{index}-{run}", env, stacks)
                if stacks and os.path.exists(stacks):
                    dumped.add(title)
                values[title].append(value)
    finally:
        case.close(keep=False)
    for title in series:
        report(title, values[title])
    return 0


if __name__ == "__main__":
    sys.exit(main())
