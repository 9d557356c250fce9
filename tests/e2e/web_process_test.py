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

Usage: web_process_test.py --program PATH --case web_process_swap
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP_HOST, check, layout, main  # noqa: E402

PAYMENT_HOST = "checkout.stripe.com"
APP_PAGE, PLACES = layout("Hosted app", [
    ("payment", f'<a id="payment" href="https://{PAYMENT_HOST}/pay">payment</a>')])
PAYMENT_PAGE, _ = layout("Checkout", [])
PAGES = {(APP_HOST, "/tandrel/app"): APP_PAGE, (PAYMENT_HOST, "/pay"): PAYMENT_PAGE}


def row_one_process(case):
    case.wait_app()
    processes = case.web_processes()
    check(len(processes) == 1, f"web processes after the hand-over: {sorted(processes)}")
    case.app_process = processes


def row_payment_process(case):
    case.click_to_load(PLACES["payment"], PAYMENT_HOST)
    new = case.web_processes() - case.app_process
    check(new, f"the payment page runs in no new web process: {sorted(case.web_processes())}, "
          f"the hosted app's {sorted(case.app_process)}")


CASES = {
    "web_process_swap": (dict(pages=PAGES), [
        ("a: one web process after the hand-over", row_one_process),
        ("b: a payment page in a web process of its own", row_payment_process),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
