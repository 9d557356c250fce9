#!/usr/bin/env python3
"""End to end: a page's permission requests, asked in a dialog of the
window for the hosted app's origin only, the answers kept in the profile,
and the app's notifications on the desktop, with real clicks and keys and a
recording notification server on the session bus (notifications.py).

The hosted app's page has a button for each request and tells the server
each result, and at load what Notification.permission says.

    case                    | rows
    permission_allow        | a: "ask": the prompt, a second window of the
                            |    program over the main one, modal, named
                            |    after the product, its "Allow" button on the
                            |    screen; Escape: "denied", nothing kept
                            | b: "ask" again: the prompt again; "Allow":
                            |    "granted", kept in the profile
                            | c: "notify": the notification reaches the
                            |    desktop's server with its title, body and the
                            |    app's icon; activated: the window takes the
                            |    focus and the page hears the click
                            | d: a notification the page closes is withdrawn
                            | e: after a restart the page is "granted" from its
                            |    load on, and asking again shows no prompt
    permission_deny         | a: "ask", "Don't allow" clicked: "denied"
                            | b: the location asked, Escape: refused, nothing
                            |    kept; after a reload it is asked again
                            | c: after a restart "denied" from the load on,
                            |    and no prompt
    permission_refused_frame| a: a frame of a refused host that asks for
                            |    notifications and the location is refused
                            |    with no prompt; the page around it is asked
                            | b: the prompt's close button refuses once; the
                            |    window's waits for the prompt, then the
                            |    program ends with status 0

Usage: permissions_test.py --program PATH --case CASE
                           --notification-server PATH
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import notifications  # noqa: E402
from harness import APP_HOST, check, layout, main, wait_for  # noqa: E402

FRAME_HOST = "news.example.org"  # refused by the allow-list

APP_SCRIPT = """<script>
let shown = null;
addEventListener('load', () => tell('state', {permission: Notification.permission}));
const on = (name, handler) =>
    document.getElementById(name).addEventListener('click', handler);
addEventListener('DOMContentLoaded', () => {
  on('ask', () => Notification.requestPermission().then(
      (result) => tell('permission', {result}),
      (error) => tell('permission', {result: 'error ' + error})));
  on('notify', () => {
    shown = new Notification('Order 42 is ready', {body: 'Collect it at the front desk'});
    shown.onclick = () => tell('clicked', {title: shown.title});
    shown.onshow = () => tell('shown');
  });
  on('brief', () => {
    const brief = new Notification('Brief notice', {body: 'gone soon'});
    brief.onshow = () => setTimeout(() => { brief.close(); tell('closed'); }, 300);
  });
  on('locate', () => navigator.geolocation.getCurrentPosition(
      () => tell('location', {result: 'position'}),
      (error) => tell('location', {result: 'error', code: error.code}),
      {timeout: 10000}));
  on('reload', () => location.reload());
});
</script>"""

APP_PAGE, PLACES = layout("Hosted app", [
    ("ask", "<button id=ask>Ask to notify</button>"),
    ("notify", "<button id=notify>Notify</button>"),
    ("brief", "<button id=brief>Brief notice</button>"),
    ("locate", "<button id=locate>Where am I</button>"),
    ("reload", "<button id=reload>Reload</button>"),
], head=APP_SCRIPT)

# A page of a refused host, as a frame of the app's page, that asks for
# both permissions as soon as it loads and tells its own server.
FRAME_PAGE = """<!doctype html><title>Frame</title><p>frame</p>
<script>
const tell = (what, more = {}) => navigator.sendBeacon('/beacon?' +
    new URLSearchParams({...more, what, href: location.href}), '');
addEventListener('load', () => {
  tell('load');
  Notification.requestPermission().then((result) => tell('permission', {result}),
                                        (error) => tell('permission', {result: 'error'}));
  navigator.geolocation.getCurrentPosition(
      () => tell('location', {result: 'position'}),
      (error) => tell('location', {result: 'error', code: error.code}), {timeout: 10000});
});
</script>"""
FRAMED_APP_PAGE, _ = layout("Hosted app with a frame", [
    ("ask", "<button id=ask>Ask to notify</button>"),
    ("notify", "<button id=notify>Notify</button>"),
    ("brief", "<button id=brief>Brief notice</button>"),
    ("locate", "<button id=locate>Where am I</button>"),
    ("reload", "<button id=reload>Reload</button>"),
    ("frame", f'<iframe src="https://{FRAME_HOST}/frame" style="border:0"></iframe>'),
], head=APP_SCRIPT)

PAGES = {(APP_HOST, "/tandrel/app"): APP_PAGE}
FRAMED_PAGES = {(APP_HOST, "/tandrel/app"): FRAMED_APP_PAGE, (FRAME_HOST, "/frame"): FRAME_PAGE}

PRODUCT = "Tandrel"
IDENTIFIER = "com.tandrel.tandrel.desktop"
ANSWERS = "permissions.txt"
# GTK's default theme paints the suggested action's button in this blue.
SUGGESTED = (53, 132, 228)
# How long a request gets to show a prompt that must not come.
SETTLE = 2


def start(case):
    """The notification server on the case's bus, then the program."""
    if not hasattr(case, "notifications"):
        case.notifications = notifications.Server(case.session, case.options.notification_server)
    case.process, case.window = case.start()
    return case.wait_app(len(case.app_loads()) + 1)


def restart(case):
    """Closes the window as its close button does (status 0), starts again."""
    case.session.display.request_close(case.window)
    status = case.process.wait(timeout=20)
    check(status == 0, f"the program ended with {status} after its window was closed")
    return start(case)


def other_windows(case):
    return [window for window in case.session.windows_of(case.process) if window != case.window]


def wait_dialog(case):
    return wait_for("the permission prompt", lambda: (other_windows(case) or [None])[0],
                    timeout=15)


def no_dialog(case, what):
    time.sleep(SETTLE)
    check(not other_windows(case), f"{what}: a prompt appeared")


def beacon(case, what, host=APP_HOST, after=0):
    """The first `what` beacon of `host` after the first `after` of them."""
    found = wait_for(f"the page's {what!r}",
                     lambda: case.server.beacons(what, host)[after:], timeout=15)
    return found[0].query


def check_dialog(case, dialog):
    """The prompt as the user sees it: named after the product, over the
    main window and modal to it, with the blue "Allow" button. Gives the
    places (on the screen) of "Don't allow" and "Allow"."""
    display = case.session.display
    title = display.text(dialog, "_NET_WM_NAME")
    check(title == PRODUCT, f"the prompt is called {title!r}, not {PRODUCT!r}")
    transient = display.cardinals(dialog, "WM_TRANSIENT_FOR")
    check(transient == [case.window],
          f"the prompt is transient for {transient}, not the main window {case.window}")
    check(display.atom("_NET_WM_STATE_MODAL") in (display.cardinals(dialog, "_NET_WM_STATE") or []),
          "the prompt is not modal")
    x, y, width, height, _ = display.geometry(dialog)
    main_x, main_y, main_width, main_height, _ = display.geometry(case.window)
    check(main_x <= x and x + width <= main_x + main_width and main_y <= y and
          y + height <= main_y + main_height, "the prompt is not over the main window")
    # On the screen: the whole screen, since the prompt is above.
    def allow_button():
        frame = display.grab(x, y, width, height)
        blue = [(px, py) for py in range(0, height, 2) for px in range(0, width, 2)
                if all(abs(a - b) <= 12 for a, b in zip(frame.pixel(px, py), SUGGESTED))]
        return len(blue) > 100 and blue
    blue = wait_for("the prompt's blue Allow button on the screen", allow_button, timeout=10)
    left, right = min(p[0] for p in blue), max(p[0] for p in blue)
    top, bottom = min(p[1] for p in blue), max(p[1] for p in blue)
    middle_y = y + (top + bottom) // 2
    allow = (x + (left + right) // 2, middle_y)
    # "Don't allow" is as wide, to its left, 12 pixels apart.
    deny = (allow[0] - (right - left) - 12, middle_y)
    check(deny[0] > x, "no room for \"Don't allow\" left of \"Allow\"")
    return {"allow": allow, "deny": deny}


def click_at(case, place):
    x, y = place
    case.xdotool("mousemove", str(x + 1), str(y), "mousemove", "--sync", str(x), str(y),
                 "click", "1")


def kept(case):
    path = os.path.join(case.env["XDG_DATA_HOME"], IDENTIFIER, ANSWERS)
    try:
        with open(path) as answers:
            return answers.read()
    except FileNotFoundError:
        return ""


def ask_and_answer(case, button):
    asked = len(case.server.beacons("permission", APP_HOST))
    case.click(PLACES["ask"])
    dialog = wait_dialog(case)
    places = check_dialog(case, dialog)
    click_at(case, places[button])
    result = beacon(case, "permission", after=asked)["result"]
    wait_for("the prompt to go", lambda: not other_windows(case), timeout=10)
    return result


def escape(case, dialog):
    x, y, width, _, _ = case.session.display.geometry(dialog)
    # The pointer over the prompt, where the key goes.
    case.xdotool("mousemove", "--sync", str(x + width // 2), str(y + 10))
    case.keys("Escape")


def row_escape_notifications(case):
    start(case)
    check(beacon(case, "state")["permission"] == "default",
          "Notification.permission is not \"default\" before the first answer")
    case.click(PLACES["ask"])
    dialog = wait_dialog(case)
    check_dialog(case, dialog)
    escape(case, dialog)
    result = beacon(case, "permission")["result"]
    check(result == "denied", f"Escape on the prompt gave {result!r}")
    wait_for("the prompt to go", lambda: not other_windows(case), timeout=10)
    check(kept(case) == "", f"Escape was kept: {kept(case)!r}")


def row_allow(case):
    # The same page asks again, and is asked.
    result = ask_and_answer(case, "allow")
    check(result == "granted", f"\"Allow\" gave {result!r}")
    check(kept(case) == f"https://{APP_HOST} notifications allow\n",
          f"the profile keeps {kept(case)!r}")


def row_notify(case):
    case.click(PLACES["notify"])
    shown = case.notifications.wait_notify(lambda call: call["summary"] == "Order 42 is ready")
    check(shown["body"] == "Collect it at the front desk", f"the body is {shown['body']!r}")
    check(shown["hints"].get("desktop-entry") == IDENTIFIER,
          f"the notification names the desktop entry {shown['hints'].get('desktop-entry')!r}")
    icon = shown["app_icon"] or shown["hints"].get("image-path")
    check(icon == IDENTIFIER, f"the notification's icon is {icon!r}, not {IDENTIFIER!r}")
    check("default" in shown["actions"][::2], f"no default action: {shown['actions']}")
    print(f"note: the notification reached org.freedesktop.Notifications as {shown}")
    # The focus elsewhere and the pointer off the window; then the click.
    case.xdotool("mousemove", "--sync", "1590", "990")
    case.session.display.set_input_focus(0)
    case.notifications.invoke(shown["id"], "default")
    clicked = beacon(case, "clicked")
    check(clicked["title"] == "Order 42 is ready", f"the page heard {clicked}")
    wait_for("the focus on the window",
             lambda: case.session.display.input_focus() == case.window, timeout=10)


def row_withdrawn(case):
    case.click(PLACES["brief"])
    shown = case.notifications.wait_notify(lambda call: call["summary"] == "Brief notice")
    beacon(case, "closed")
    wait_for("the notification withdrawn",
             lambda: any(call["id"] == shown["id"]
                         for call in case.notifications.calls("CloseNotification")),
             timeout=10)


def row_allow_kept(case):
    restart(case)
    check(beacon(case, "state", after=1)["permission"] == "granted",
          "after a restart Notification.permission is not \"granted\"")
    asked = len(case.server.beacons("permission", APP_HOST))
    case.click(PLACES["ask"])
    check(beacon(case, "permission", after=asked)["result"] == "granted",
          "asking again after a restart was not granted")
    no_dialog(case, "asking again after a restart")


def row_deny(case):
    start(case)
    result = ask_and_answer(case, "deny")
    check(result == "denied", f"\"Don't allow\" gave {result!r}")
    check(kept(case) == f"https://{APP_HOST} notifications deny\n",
          f"the profile keeps {kept(case)!r}")


def locate_and_escape(case):
    asked = len(case.server.beacons("location", APP_HOST))
    case.click(PLACES["locate"])
    dialog = wait_dialog(case)
    check_dialog(case, dialog)
    escape(case, dialog)
    result = beacon(case, "location", after=asked)
    check(result["result"] == "error" and result.get("code") == "1",
          f"Escape on the prompt gave the page {result}, not PERMISSION_DENIED")
    wait_for("the prompt to go", lambda: not other_windows(case), timeout=10)


def row_escape(case):
    locate_and_escape(case)
    check("geolocation" not in kept(case), f"Escape was kept: {kept(case)!r}")
    loads = len(case.app_loads())
    case.click(PLACES["reload"])
    case.wait_app(loads + 1)
    locate_and_escape(case)


def row_deny_kept(case):
    restart(case)
    check(beacon(case, "state", after=1)["permission"] == "denied",
          "after a restart Notification.permission is not \"denied\"")
    asked = len(case.server.beacons("permission", APP_HOST))
    case.click(PLACES["ask"])
    check(beacon(case, "permission", after=asked)["result"] == "denied",
          "asking again after a restart was not denied")
    no_dialog(case, "asking again after a restart")


def row_refused_frame(case):
    case.notifications = notifications.Server(case.session, case.options.notification_server)
    start(case)
    permission = beacon(case, "permission", FRAME_HOST)["result"]
    location = beacon(case, "location", FRAME_HOST)
    no_dialog(case, "the refused host's frame")
    check(permission == "denied", f"the frame's notification request gave {permission!r}")
    check(location["result"] == "error" and location.get("code") == "1",
          f"the frame's location request gave {location}")
    check(kept(case) == "", f"the profile keeps {kept(case)!r}")
    # The page around it is asked, as the page itself.
    locate_and_escape(case)


def row_close_buttons(case):
    """The prompt's own close button refuses once; the main window's, while
    the prompt is open, waits for it (the prompt is modal); once it is
    answered the window closes and the program ends with 0."""
    asked = len(case.server.beacons("permission", APP_HOST))
    case.click(PLACES["ask"])
    dialog = wait_dialog(case)
    case.session.display.request_close(case.window)
    time.sleep(SETTLE)
    check(case.process.poll() is None and other_windows(case) == [dialog],
          "the main window's close button did not wait for the open prompt")
    case.session.display.request_close(dialog)
    result = beacon(case, "permission", after=asked)["result"]
    check(result == "denied", f"the prompt's close button gave {result!r}")
    wait_for("the prompt to go", lambda: not other_windows(case), timeout=10)
    check(kept(case) == "", f"the close button's refusal was kept: {kept(case)!r}")
    case.session.display.request_close(case.window)
    status = case.process.wait(timeout=20)
    check(status == 0, f"the program ended with {status} after its window was closed")


CASES = {
    "permission_allow": (dict(pages=PAGES, started=False), [
        ("a: the prompt, Escape refuses this time only", row_escape_notifications),
        ("b: asked again, Allow", row_allow),
        ("c: a notification on the desktop, activated", row_notify),
        ("d: a notification the page closes is withdrawn", row_withdrawn),
        ("e: allowed after a restart", row_allow_kept),
    ]),
    "permission_deny": (dict(pages=PAGES, started=False), [
        ("a: the prompt, Don't allow", row_deny),
        ("b: Escape refuses this time only", row_escape),
        ("c: refused after a restart", row_deny_kept),
    ]),
    "permission_refused_frame": (dict(pages=FRAMED_PAGES, started=False), [
        ("a: a refused host's frame is refused unasked", row_refused_frame),
        ("b: the close buttons of the prompt and of the window", row_close_buttons),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, extra=("--notification-server",)))
