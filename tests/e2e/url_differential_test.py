#!/usr/bin/env python3
"""Our URL parser against the web view's own, in the real window.

The program decides every navigation on our parse of the address that the
web view hands over, while the web view goes where its own parse says. The
two must agree on what the allow-list looks at, or a page could get a
foreign page shown inside the window.

The hosted app's page (served by the test server, in the program's real web
view) fetches the corpus, evaluates `new URL(input, base)` for every entry
and posts what it got; url_probe parses the same entries. Compared are the
scheme, host, port and origin of:

    kind      | our side                         | the web view's side
    input     | our parse of the input            | the web view's parse of the input
    reparse   | our parse of the web view's href  | the web view's parse of the input

"reparse" is what the program really decides on: the web view's
serialisation, parsed by us. A difference of either kind fails the test
unless url_differences.json lists it by kind, input and base with the
reason; a listed difference that no longer occurs fails it too, so the list
stays true (and so does a rule that excuses nothing). And for every entry both sides accept, the program's answer
(the allow-list on the reparse) may allow only what the allow-list on our
parse of the input allows as well: where the parsers differ, the safer
answer of the two wins.

The corpus: every case of the WPT URL test data's urltestdata.json (in
the repository's tests/data, given by --data) and the adversarial addresses
of url_corpus.py.

    case              | rows
    url_differential  | the comparison above

Usage: url_differential_test.py --program PATH --case url_differential
           --probe PATH --data DIR
"""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP_HOST, check, main, wait_for  # noqa: E402
from network import Response  # noqa: E402
import url_corpus  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DIFFERENCES = os.path.join(HERE, "url_differences.json")
FIELDS = ("protocol", "hostname", "port", "origin")

# The hosted app's page: evaluates the corpus and posts the results.
EVALUATOR = """<!doctype html><title>URL evaluator</title><script>
(async () => {
  const corpus = await (await fetch('/corpus.json', {cache: 'no-store'})).json();
  const results = corpus.map(([input, base]) => {
    try {
      const url = base === null ? new URL(input) : new URL(input, base);
      return {href: url.href, protocol: url.protocol, hostname: url.hostname,
              port: url.port, origin: url.origin};
    } catch (error) {
      return {failure: true};
    }
  });
  await fetch('/results', {method: 'POST', body: JSON.stringify(results)});
})();
</script>"""


def load_corpus(data_folder):
    with open(os.path.join(data_folder, "wpt-url", "urltestdata.json"), encoding="utf-8") as data:
        wpt = [(case["input"], case.get("base")) for case in json.load(data)
               if isinstance(case, dict)]
    adversarial = url_corpus.adversarial()
    check(len(adversarial) >= 300, f"the adversarial corpus has only {len(adversarial)} inputs")
    return wpt + adversarial


def probe(program, entries):
    """url_probe's answer for each (input, base)."""
    lines = "".join(json.dumps({"input": input, "base": base}) + "\n"
                    for input, base in entries)
    done = subprocess.run([program], input=lines.encode(), capture_output=True, timeout=120)
    check(done.returncode == 0, f"url_probe failed: {done.stderr.decode(errors='replace')}")
    answers = [json.loads(line) for line in done.stdout.decode().splitlines()]
    check(len(answers) == len(entries),
          f"url_probe answered {len(answers)} lines for {len(entries)} inputs")
    for answer in answers:
        check("error" not in answer, f"url_probe could not read a line: {answer}")
    return answers


def fields(result):
    if result.get("failure"):
        return "failure"
    return {name: result[name] for name in FIELDS}


def listed_differences():
    """(rules, inputs) of url_differences.json. A rule excuses a difference
    in one field alone, for a scheme (`protocol`) and/or for given values on
    each side (`ours`, `webkit`); an input entry excuses one entry's
    difference of one kind."""
    with open(DIFFERENCES, encoding="utf-8") as listed:
        listing = json.load(listed)
    for entry in listing["rules"] + listing["inputs"]:
        check(entry.get("reason"), f"url_differences.json: an entry without a reason: {entry}")
    inputs = {(entry["kind"], entry["input"], entry.get("base")): entry
              for entry in listing["inputs"]}
    return listing["rules"], inputs


def excused(rule, mine, their):
    """Whether `rule` covers the difference between two sets of fields."""
    if mine == "failure" or their == "failure":
        return False
    field = rule["field"]
    if any(mine[name] != their[name] for name in FIELDS if name != field):
        return False
    return (rule.get("protocol", their["protocol"]) == their["protocol"]
            and rule.get("ours", mine[field]) == mine[field]
            and rule.get("webkit", their[field]) == their[field])


def data_folder():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--data", required=True)
    return parser.parse_known_args()[0].data


def corpus_answer(_request):
    return Response(200, json.dumps(load_corpus(data_folder())),
                    content_type="application/json")


def row_compare(case):
    options = case.options
    corpus = load_corpus(options.data)
    posted = wait_for("the web view's results",
                      lambda: case.server.seen(lambda r: r.method == "POST"
                                               and r.route == "/results"),
                      timeout=60, interval=0.1)
    theirs = json.loads(posted[0].body.decode("utf-8"))
    check(len(theirs) == len(corpus),
          f"the page evaluated {len(theirs)} of {len(corpus)} inputs")

    ours = probe(options.probe, corpus)
    hrefs = [(result["href"], None) for result in theirs if not result.get("failure")]
    reparsed = iter(probe(options.probe, hrefs))

    rules, listed = listed_differences()
    found, unsafe = {}, []
    used_rules = set()
    compared = 0
    for (input, base), our, their in zip(corpus, ours, theirs):
        compared += 1
        again = None if their.get("failure") else next(reparsed)
        pairs = [("input", our)]
        if again is not None:
            pairs.append(("reparse", again))
        for kind, mine in pairs:
            if fields(mine) == fields(their):
                continue
            rule = next((index for index, rule in enumerate(rules)
                         if excused(rule, fields(mine), fields(their))), None)
            if rule is None:
                found[(kind, input, base)] = (fields(mine), fields(their))
            else:
                used_rules.add(rule)
        # The program's answer is the allow-list on the reparse.
        if again is not None and not our.get("failure") and again["allowed"] \
                and not our["allowed"]:
            unsafe.append((input, base, their["href"]))

    unlisted = {key: value for key, value in found.items() if key not in listed}
    stale = [key for key in listed if key not in found]
    report = []
    for (kind, input, base), (mine, their) in sorted(unlisted.items(), key=repr):
        report.append(f"  {kind}: {input!r} (base {base!r}):\n    ours   {mine}\n"
                      f"    webkit {their}")
    for kind, input, base in stale:
        report.append(f"  listed but no longer different: {kind} {input!r} (base {base!r})")
    for index, rule in enumerate(rules):
        if index not in used_rules:
            report.append(f"  a rule that excuses nothing any more: {rule}")
    for input, base, href in unsafe:
        report.append(f"  the program would allow {href!r} for {input!r} (base {base!r}), "
                      "which our parse of the input refuses")
    print(f"compared {compared} inputs ({len(corpus) - len(url_corpus.adversarial())} from "
          f"urltestdata.json, {len(url_corpus.adversarial())} adversarial); "
          f"{len(found)} differences listed by input, {len(unlisted)} of them not; "
          f"{len(used_rules)} rules in use")
    check(not report, "differences between our parser and the web view's:\n" + "\n".join(report))


PAGES = {(APP_HOST, "/tandrel/app"): EVALUATOR, (APP_HOST, "/corpus.json"): corpus_answer}
CASES = {
    "url_differential": (dict(pages=PAGES), [("our parser against the web view's", row_compare)]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, extra=("--probe", "--data")))
