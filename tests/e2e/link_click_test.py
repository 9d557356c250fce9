#!/usr/bin/env python3
"""End to end: the page script that catches clicks on links meant for a new
tab, in the hosted app's page, with real clicks and keys.

The hosted app's page is a column of links and buttons (harness.layout).
Its own script, which runs after the program's page scripts, watches what a
page can see of each click without any help from the program:

- a listener for click, auxclick and contextmenu on the window object,
  registered after the interception's (same target, same phase), notes the
  event as the page gets it: which link (through the composed path), the
  element under the pointer, the button, the detail (0 for a keyboard
  activation), the modifiers and whether its default is already prevented;
- the interception sends its request fire-and-forget and swallows the
  refusal with .catch(); the page wraps Promise.prototype.catch, so every
  rejection caught that way is noted with its message;
- the page then sends a request of its own over the same channel and tells
  the server what it saw once that request is answered: the channel answers
  in order, so by then the interception's refusal, if there was one, has
  arrived.

An intercepted click is seen with its default prevented and exactly one
refusal, "Command opener.open_address not allowed by ACL"; nothing opens
and the page stays the same document (no pagehide, no second load). A click
left alone is seen with its default not prevented and no refusal; where its
default action is a new-window request or a navigation to a refused address,
that address reaches the recorder through the program's handlers. Each case
ends with a click whose address reaches the recorder, and the recorder must
then hold exactly the addresses the rows expected: a click that should have
opened nothing but did shows up there.

    case               | rows
    click_intercepted  | a plain click on a target="_blank" https link, and on one
                       | to the hosted app's own origin; Ctrl+click on https,
                       | mailto, tel and same-origin links; Shift+click on http,
                       | mailto and tel links; a click on an image, on a span
                       | inside a link, on a link inside an open shadow root;
                       | Return on a focused link; the page's own call of
                       | opener.open_address is refused with the same text;
                       | last, target="_Blank" goes through the new-window path
    click_left_alone   | the page's own preventDefault, a link without an
                       | address, an ftp link, a right click (its contextmenu),
                       | Alt+click, Super+click, a middle click, a click whose
                       | propagation the link stopped, a named target to a
                       | refused address; last, a named target to a payment page
                       | loads it in the main window, where a target="_blank"
                       | click is intercepted again

Super+click: under X11 the web view reports the Super key as no modifier of
the event (metaKey stays false), so there it is a plain click on a
target="_blank" link and is intercepted; where the web view reports metaKey,
the click must be left alone. The row holds the interception to what the
page sees.

Usage: link_click_test.py --program PATH --case NAME
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP_ADDRESS, APP_HOST, check, layout, main, wait_for  # noqa: E402

REFUSAL = "Command opener.open_address not allowed by ACL"
FOREIGN = "https://news.example.org"
PAYMENT = "https://checkout.paystack.com/pay/order-12?currency=NGN"

OBSERVER = """<script>
// Rejections caught with .catch() by any script of this page.
const refusals = [];
const keepCatch = Promise.prototype.catch;
Promise.prototype.catch = function (onRejected) {
  this.then(undefined, (error) => refusals.push(String(error && error.message)));
  return keepCatch.call(this, onRejected);
};
// What the page saw of an event, told once every request sent before this
// page's own one has been answered.
function observe(event) {
  const link = event.composedPath().find((node) => node.nodeName === 'A');
  const seen = {kind: event.type, on: link ? link.id : event.target.id,
                target: event.target.nodeName, button: event.button, detail: event.detail,
                prevented: event.defaultPrevented, ctrl: event.ctrlKey, shift: event.shiftKey,
                alt: event.altKey, meta: event.metaKey};
  window.tandrel.invoke('page.settle').then(() => {}, () =>
      tell('event', {...seen, refusals: JSON.stringify(refusals.splice(0))}));
}
addEventListener('click', observe);
addEventListener('auxclick', observe);
// The page shows no context menu, and so keeps the web view's off the page.
addEventListener('contextmenu', (event) => { observe(event); event.preventDefault(); });
function openDirectly() {
  window.tandrel.invoke('opener.open_address', {address: '""" + FOREIGN + """/direct'}).then(
      () => tell('direct', {outcome: 'resolved'}),
      (error) => tell('direct', {outcome: 'rejected', message: String(error && error.message)}));
}
customElements.define('link-card', class extends HTMLElement {
  constructor() {
    super();
    this.attachShadow({mode: 'open'}).innerHTML =
        '<a id="shadow" target="_blank" href=""" + FOREIGN + """/shadow"' +
        ' style="display:flex;flex:1;align-items:center">in a shadow root</a>';
  }
});
</script>"""

IMAGE = ("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='8' height='8'%3E"
         "%3Crect width='8' height='8' fill='%23369'/%3E%3C/svg%3E")


# The address of each link, by its id.
HREF = {}


def link(name, href, target=None, extra="", content=None):
    """A link of the page: (id, its HTML)."""
    HREF[name] = href
    target = f' target="{target}"' if target is not None else ""
    address = f' href="{href}"' if href is not None else ""
    return name, f'<a id="{name}"{address}{target}{extra}>{content or name}</a>'


ITEMS = [
    link("blank", f"{FOREIGN}/blank?q=1#top", target="_blank"),
    link("blank_own", "/tandrel/app/other", target="_blank"),
    link("ctrl_https", f"{FOREIGN}/ctrl"),
    link("ctrl_mailto", "mailto:someone@example.org?subject=ctrl"),
    link("ctrl_tel", "tel:+15550100"),
    link("ctrl_own", "/tandrel/app/own"),
    link("shift_http", "http://news.example.org/shift"),
    link("shift_mailto", "mailto:someone@example.org?subject=shift"),
    link("shift_tel", "tel:+15550101"),
    link("image", f"{FOREIGN}/image", target="_blank",
         content=f'<img alt="" src="{IMAGE}" style="width:100%;height:100%">'),
    link("span", f"{FOREIGN}/span", target="_blank",
         content='<span style="flex:1;align-self:stretch;background:#cdd">a span</span>'),
    ("shadow_host", '<link-card id="shadow_host"></link-card>'),
    ("focus", "<button id=\"focus\" onclick=\"document.getElementById('keyboard').focus()\">"
              "focus the link below</button>"),
    link("keyboard", f"{FOREIGN}/keyboard", target="_blank"),
    ("direct", '<button id="direct" onclick="openDirectly()">open directly</button>'),
    link("blank_upper", f"{FOREIGN}/upper?via=new-window", target="_Blank"),
    link("cancelled", f"{FOREIGN}/cancelled", target="_blank",
         extra=' onclick="event.preventDefault()"'),
    link("no_address", None, target="_blank"),
    link("ftp", "ftp://news.example.org/file.txt", target="_blank"),
    link("right", f"{FOREIGN}/right", target="_blank"),
    link("alt", f"{FOREIGN}/alt", target="_blank"),
    link("super", f"{FOREIGN}/super", target="_blank"),
    link("middle", f"{FOREIGN}/middle", target="_blank"),
    link("stopped", f"{FOREIGN}/stopped", target="_blank",
         extra=' onclick="event.stopPropagation(); observe(event)"'),
    link("named", f"{FOREIGN}/named", target="side-panel"),
    link("named_payment", PAYMENT, target="checkout"),
]
HTML, PLACES = layout("Hosted app", ITEMS, head=OBSERVER)
# The payment page that the last row loads: the interception is there again.
CHECKOUT_HTML, CHECKOUT_PLACES = layout("Checkout", [
    link("checkout_blank", f"{FOREIGN}/from-checkout", target="_blank")], head=OBSERVER)
PAGES = {(APP_HOST, "/tandrel/app"): HTML,
         ("checkout.paystack.com", "/pay/order-12"): CHECKOUT_HTML}

INTERCEPTED, LEFT = "intercepted", "left alone"


def seen_event(case, on, kind, host=APP_HOST):
    """What the page of `host` told of the `kind` event on `on` (the first
    such)."""
    def probe():
        return [beacon.query for beacon in case.server.beacons("event", host)
                if beacon.query.get("on") == on and beacon.query.get("kind") == kind]
    return wait_for(f"the page's {kind} event on {on}", probe, timeout=15)[0]


def the_same_page(case):
    """The hosted app's first document is still the one showing, in the
    only window: it never left, never loaded again and every event came
    from it."""
    first = case.app_loads()[0].query.get("id")
    check(len(case.app_loads()) == 1, f"the hosted app loaded {len(case.app_loads())} times")
    check(not case.server.beacons("pagehide", APP_HOST), "the hosted app's page was left")
    others = {beacon.query.get("id") for beacon in case.server.beacons("event", APP_HOST)}
    check(others <= {first}, "events were told by another document than the first page")
    check(not case.server.beacons("load", "news.example.org"),
          "a refused page was shown in the window")
    windows = case.session.windows_of(case.process)
    check(windows == [case.window], f"the process shows the windows {windows}, "
                                    f"not only its main window {case.window}")


def expect_recorder(case, before, address):
    """The recorder holds `before` and then `address`, and nothing else."""
    wanted = before + [address]
    wait_for(f"{address} at the recorder", lambda: len(case.recorder.addresses()) >= len(wanted),
             timeout=15)
    check(case.recorder.addresses() == wanted,
          f"the recorder holds {case.recorder.addresses()}, not {wanted}")


def press(modifiers=(), button=1):
    return lambda case, on: case.click(PLACES[on], button=button, modifiers=modifiers)


def press_return(case, on):
    """Focus `on` through the page's own button, then Return."""
    case.click(PLACES["focus"])
    seen_event(case, "focus", "click")
    case.keys("Return")


def row(on, action, expected, kind="click", held=(), target="A", detail=None,
        recorded=None, place=None, prevented=False):
    """A click or key press on `on` (at the place of `place`), seen by the page
    as a `kind` event with the modifiers of `held` and on a `target`
    element; then intercepted or left alone (`expected`, or a function of
    what the page saw that says which). A click left alone reaches the page
    with its default not prevented, unless the page itself prevented it
    (`prevented`). `recorded`: the address that reaches the recorder
    afterwards, if any (or a function of what the page saw)."""
    def run(case):
        before = case.recorder.addresses()
        action(case, place or on)
        seen = seen_event(case, on, kind)
        for flag in held:
            check(seen[flag] == "true", f"the page saw no {flag} key held: {seen}")
        check(seen["target"] == target, f"the event's target is {seen['target']}, not {target}")
        if detail is not None:
            check(seen["detail"] == detail, f"the event's detail is {seen['detail']}, "
                                            f"not {detail}: {seen}")
        refusals = json.loads(seen["refusals"])
        outcome = expected(seen) if callable(expected) else expected
        address = recorded(seen) if callable(recorded) else recorded
        if outcome == INTERCEPTED:
            check(seen["prevented"] == "true" and seen["button"] == "0",
                  f"the interception did not cancel the click: {seen}")
            check(refusals == [REFUSAL], f"the page saw the refusals {refusals}, "
                                         f"not [{REFUSAL!r}]")
        else:
            check(seen["prevented"] == ("true" if prevented else "false"),
                  f"the click's default was changed before the page saw it: {seen}")
            check(refusals == [], f"a click left alone was sent to the shell: {refusals}")
        if address:
            expect_recorder(case, before, address)
        else:
            check(case.recorder.addresses() == before,
                  f"the recorder got {case.recorder.addresses()[len(before):]}")
        the_same_page(case)
    return run


def start(case):
    load = case.wait_app()
    check(load.query.get("href") == APP_ADDRESS,
          f"the hosted app reports its address as {load.query.get('href')!r}")


def direct_request(case):
    """The page's own request to open an address is refused with the text a
    page gets for a shell command it holds no grant for."""
    case.click(PLACES["direct"])
    told = wait_for("the page's direct request", lambda: case.server.beacons("direct", APP_HOST),
                    timeout=15)[0].query
    check(told.get("outcome") == "rejected" and told.get("message") == REFUSAL,
          f"the page's open_address request ended {told}, not rejected with {REFUSAL!r}")
    the_same_page(case)


def with_meta(seen):
    """Super+click: whatever the web view makes of the key, the interception
    follows the metaKey that the page sees."""
    return LEFT if seen["meta"] == "true" else INTERCEPTED


def named_payment(case):
    """A named target to a payment page: the new-window path loads it in the
    main window, in place of the hosted app; no second window. There a
    target="_blank" link is intercepted as on the hosted app's page."""
    before = case.recorder.addresses()
    case.click_to_load(PLACES["named_payment"], "checkout.paystack.com", PAYMENT)
    check(json.loads(seen_event(case, "named_payment", "click")["refusals"]) == [],
          "the named-target click was sent to the shell")
    wait_for("the hosted app's page to go", lambda: case.server.beacons("pagehide", APP_HOST),
             timeout=10)
    check(case.recorder.addresses() == before,
          f"the payment address went to the recorder: {case.recorder.addresses()}")
    check(len(case.session.windows_of(case.process)) == 1, "a second window opened")
    # The interception comes with every document: a target="_blank" link of
    # the payment page is caught as well.
    case.click(CHECKOUT_PLACES["checkout_blank"])
    seen = seen_event(case, "checkout_blank", "click", host="checkout.paystack.com")
    check(seen["prevented"] == "true" and json.loads(seen["refusals"]) == [REFUSAL],
          f"the payment page's target=\"_blank\" click was not intercepted: {seen}")


CASES = {
    "click_intercepted": (dict(pages=PAGES), [
        ("the hosted app", start),
        ("plain click, target=\"_blank\", https", row("blank", press(), INTERCEPTED)),
        ("plain click, target=\"_blank\", own origin", row("blank_own", press(), INTERCEPTED)),
        ("Ctrl+click, https", row("ctrl_https", press(("ctrl",)), INTERCEPTED, held=["ctrl"])),
        ("Ctrl+click, mailto", row("ctrl_mailto", press(("ctrl",)), INTERCEPTED, held=["ctrl"])),
        ("Ctrl+click, tel", row("ctrl_tel", press(("ctrl",)), INTERCEPTED, held=["ctrl"])),
        ("Ctrl+click, own origin", row("ctrl_own", press(("ctrl",)), INTERCEPTED,
                                       held=["ctrl"])),
        ("Shift+click, http", row("shift_http", press(("shift",)), INTERCEPTED,
                                  held=["shift"])),
        ("Shift+click, mailto", row("shift_mailto", press(("shift",)), INTERCEPTED,
                                    held=["shift"])),
        ("Shift+click, tel", row("shift_tel", press(("shift",)), INTERCEPTED, held=["shift"])),
        ("click on an image in a link", row("image", press(), INTERCEPTED, target="IMG")),
        ("click on a span in a link", row("span", press(), INTERCEPTED, target="SPAN")),
        ("click on a link in an open shadow root",
         row("shadow", press(), INTERCEPTED, target="LINK-CARD", place="shadow_host")),
        ("Return on a focused link", row("keyboard", press_return, INTERCEPTED, detail="0")),
        ("the page's own open_address request", direct_request),
        ("target=\"_Blank\": the new-window path, to the recorder",
         row("blank_upper", press(), LEFT, recorded=HREF["blank_upper"])),
    ]),
    "click_left_alone": (dict(pages=PAGES), [
        ("the hosted app", start),
        ("cancelled by the page", row("cancelled", press(), LEFT, prevented=True)),
        ("a link without an address", row("no_address", press(), LEFT)),
        ("an ftp link", row("ftp", press(), LEFT)),
        ("right click", row("right", press(button=3), LEFT, kind="contextmenu")),
        ("Alt+click", row("alt", press(("alt",)), LEFT, held=["alt"], recorded=HREF["alt"])),
        ("Super+click", row("super", press(("super",)), with_meta,
                            recorded=lambda seen: HREF["super"] if with_meta(seen) == LEFT
                            else None)),
        ("middle click", row("middle", press(button=2), LEFT, kind="auxclick",
                             recorded=HREF["middle"])),
        ("propagation stopped by the link", row("stopped", press(), LEFT,
                                                recorded=HREF["stopped"])),
        ("named target, refused address", row("named", press(), LEFT, recorded=HREF["named"])),
        ("named target, payment page", named_payment),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
