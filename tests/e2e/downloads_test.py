#!/usr/bin/env python3
"""End to end: downloads of the hosted app land in the user's download
folder (the private XDG folders name one), each under a name of its own,
complete or not at all, and the user is told each result by a desktop
notification (the recording server on the case's session bus); downloads
of hosts the allow-list refuses are handed to the default handler with no
request to that host. Every download is started by a real click.

    case                  | rows
    download_names        | a: three clicks on one attachment link leave
                          |    report.csv, report (1).csv and report (2).csv,
                          |    each byte for byte, and a notification each
                          | b: activating a notification opens its file with
                          |    the default handler
                          | c: a same-origin <a download="summary.csv">
                          | d: suggested names with "../", a leading dot and
                          |    control characters land inside the folder
                          | e: the context menu's "Download Linked File" on
                          |    a link of the app saves its file
    download_interrupted  | a: the server closes mid-body: no file is left,
                          |    and a notification says why
    download_refused      | a: links to a refused host, with and without the
                          |    download attribute, and same-origin downloads
                          |    redirected to a refused host (a link answered
                          |    with an attachment, an <a download>) are handed
                          |    over, with no request to that host, and nothing
                          |    is saved or reported
                          | b: so are the context menu's "Download Linked
                          |    File" of the refused link and of the
                          |    redirected one

Usage: downloads_test.py --program PATH --case CASE --notification-server PATH
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import notifications  # noqa: E402
from harness import APP_HOST, check, layout, main, network, wait_for  # noqa: E402

REFUSED_HOST = "news.example.org"
APP_ORIGIN = f"https://{APP_HOST}"

# A body that shows any byte lost or changed: lines of their own number,
# non-ASCII text and every byte value.
REPORT = b"".join(b"%06d,caf\xc3\xa9,\xe2\x82\xac\n" % line for line in range(4000)) + bytes(
    range(256))


def attachment(body, name, cut_after=None, content_type="text/csv"):
    return network.Response(200, body, [("Content-Disposition", f"attachment; {name}")],
                            content_type=content_type, cut_after=cut_after)


def link(element_id, href, text, download=None):
    attribute = "" if download is None else f' download="{download}"'
    return (element_id, f'<a id={element_id} href="{href}"{attribute}>{text}</a>')


APP_PAGE, PLACES = layout("Hosted app", [
    link("report", "/files/report", "report.csv (attachment)"),
    link("summary", "/files/summary", "summary (download attribute)", download="summary.csv"),
    link("parent", "/files/parent", "../../escape.txt"),
    link("dotted", "/files/dotted", ".profile"),
    link("controls", "/files/controls", "controls"),
    link("cut", "/files/cut", "cut mid-body"),
    link("refused", f"https://{REFUSED_HOST}/files/report.csv", "refused host"),
    link("refused_download", f"https://{REFUSED_HOST}/files/other.csv", "refused, download",
         download="other.csv"),
    link("moved", "/files/moved", "redirected to a refused host"),
    link("moved_download", "/files/moved-download", "redirected, download attribute",
         download="moved.csv"),
])

PAGES = {
    (APP_HOST, "/tandrel/app"): APP_PAGE,
    (APP_HOST, "/files/report"): attachment(REPORT, "filename=report.csv"),
    (APP_HOST, "/files/summary"): network.Response(200, REPORT, content_type="text/csv"),
    (APP_HOST, "/files/parent"): attachment(b"parent\n", 'filename="../../escape.txt"'),
    (APP_HOST, "/files/dotted"): attachment(b"dotted\n", 'filename=".profile"'),
    # Control characters as the header's extended parameter carries them.
    (APP_HOST, "/files/controls"): attachment(
        b"controls\n", "filename*=UTF-8''%01con%1Btrol%7F%C2%85s.txt"),
    (APP_HOST, "/files/cut"): attachment(REPORT, "filename=cut.csv", cut_after=len(REPORT) // 2),
    (APP_HOST, "/files/moved"): network.redirect(f"https://{REFUSED_HOST}/files/moved.csv"),
    (APP_HOST, "/files/moved-download"): network.redirect(
        f"https://{REFUSED_HOST}/files/moved-download.csv"),
    (REFUSED_HOST, None): attachment(b"never\n", "filename=never.csv"),
}




def choose_download_linked_file(case, place):
    """Opens the context menu of the link at `place` and chooses "Download
    Linked File", the second item (after "Open Link"), from the keyboard."""
    case.open_context_menu(place)
    case.keys("Down", "Return")


def folder(case):
    return os.path.join(case.env["HOME"], "Downloads")


def files(case):
    """The download folder's entries, hidden ones included; none before it
    exists."""
    try:
        return sorted(os.listdir(folder(case)))
    except FileNotFoundError:
        return []


def read(case, name):
    with open(os.path.join(folder(case), name), "rb") as saved:
        return saved.read()


def row_start(case):
    """The download folder named the way the desktop names it, the
    notification server on the bus and the default handler for files
    recorded too; then the program."""
    with open(os.path.join(case.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as dirs:
        dirs.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    # The recorder opens files too: without the system's MIME database a
    # saved file's type is one of these.
    mime_types = ["text/csv", "text/plain", "application/octet-stream"]
    applications = os.path.join(case.env["XDG_DATA_HOME"], "applications")
    script = os.path.join(case.session.root, "recorder.sh")
    with open(os.path.join(applications, "file-recorder.desktop"), "w") as out:
        out.write("[Desktop Entry]\nType=Application\nName=File recorder\n"
                  f"Exec={script} %u\nMimeType={';'.join(mime_types)};\nNoDisplay=true\n")
    with open(os.path.join(case.env["XDG_CONFIG_HOME"], "mimeapps.list"), "a") as out:
        out.write("".join(f"{mime_type}=file-recorder.desktop\n" for mime_type in mime_types))
    case.notifications = notifications.Server(case.session, case.options.notification_server)
    case.process, case.window = case.start()
    case.wait_app()


def saved_notification(case, name):
    return case.notifications.wait_notify(
        lambda call: call["summary"] == f"{name} saved to Downloads",
        what=f"the notification that {name} was saved")


def wait_files(case, expected, what):
    wait_for(what, lambda: files(case) == sorted(expected), timeout=20)


def row_three_of_one_name(case):
    names = ["report.csv", "report (1).csv", "report (2).csv"]
    for count, name in enumerate(names, start=1):
        case.click(PLACES["report"])
        wait_files(case, names[:count], f"{name} in the download folder (has {files(case)})")
        saved_notification(case, name)
    for name in names:
        body = read(case, name)
        check(body == REPORT, f"{name} has {len(body)} bytes, not the {len(REPORT)} sent")
    check(len(case.server.seen(lambda r: r.route == "/files/report")) == 3,
          "the attachment was not requested three times")


def row_open_notification(case):
    shown = saved_notification(case, "report (1).csv")
    check("default" in shown["actions"][0::2],
          f"the notification has no default action: {shown['actions']}")
    case.notifications.invoke(shown["id"])
    path = os.path.join(folder(case), "report (1).csv")
    opened = wait_for("the default handler for report (1).csv", lambda: [
        address for address in case.recorder.addresses()
        if address in (path, "file://" + path.replace(" ", "%20"))], timeout=10)
    check(len(opened) == 1, f"the file was opened {len(opened)} times")


def row_download_attribute(case):
    before = files(case)
    case.click(PLACES["summary"])
    wait_files(case, before + ["summary.csv"], f"summary.csv (the folder has {files(case)})")
    # The listing is the same for a moment before the body is written; the
    # notification comes after it is in place.
    saved_notification(case, "summary.csv")
    check(read(case, "summary.csv") == REPORT, "summary.csv is not what was sent")


def row_unsafe_names(case):
    expected = files(case)
    for place, name in (("parent", "escape.txt"), ("dotted", "profile"),
                        ("controls", "_con_trol__s.txt")):
        expected = sorted(expected + [name])
        case.click(PLACES[place])
        wait_files(case, expected, f"{name} (the folder has {files(case)})")
        saved_notification(case, name)
    # Nothing beside or above the folder.
    home = case.env["HOME"]
    check(sorted(os.listdir(home)) == ["Downloads"], f"the home folder has {os.listdir(home)}")
    check(not os.path.exists(os.path.join(case.session.root, "escape.txt")),
          "a file escaped the download folder")


def row_menu_download(case):
    """The context menu's "Download Linked File" on an allowed link of the
    page's origin saves what the link gives."""
    before = set(files(case))
    choose_download_linked_file(case, PLACES["summary"])

    def settled():
        # While the body comes, the claimed name stands empty beside the
        # hidden file the body is written to (and WebKit's own beside that);
        # both go when the body is renamed onto the claim.
        added = set(files(case)) - before
        return added if added and not any(name.startswith(".") for name in added) else None

    added = wait_for("a file from the context menu, with no temporary one beside it", settled,
                     timeout=20)
    check(len(added) == 1, f"the menu's download left {sorted(added)}")
    name = added.pop()
    print(f"note: saved from the menu as {name!r}")
    check(read(case, name) == REPORT, f"{name} is not what was sent")
    saved_notification(case, name)


def row_interrupted(case):
    case.click(PLACES["cut"])
    failed = case.notifications.wait_notify(
        lambda call: call["summary"] == "cut.csv was not saved",
        what="the notification that cut.csv was not saved")
    check(failed["body"], "the failure notification gives no reason")
    print(f"note: the reason given: {failed['body']!r}")
    # The temporary file and the claim go once the failure is known.
    wait_for(f"an empty download folder (it has {files(case)})", lambda: files(case) == [],
             timeout=10)
    saved = [call["summary"] for call in case.notifications.notifications()
             if "saved to" in call["summary"]]
    check(not saved, f"an interrupted download was reported saved: {saved}")


REFUSED_ROWS = [
    ("refused", f"https://{REFUSED_HOST}/files/report.csv"),
    ("refused_download", f"https://{REFUSED_HOST}/files/other.csv"),
    ("moved", f"https://{REFUSED_HOST}/files/moved.csv"),
    ("moved_download", f"https://{REFUSED_HOST}/files/moved-download.csv"),
]


def refused_rows(case, rows, start, what):
    """For each (place, address) of `rows`: start(place) starts a download
    of the refused address, which must reach the recorder once more, with
    no request to the refused host; at the end no file and no notification."""
    failures = []
    for place, address in rows:
        before = case.recorder.addresses().count(address)
        start(place)
        try:
            wait_for(f"the hand-over of {address}",
                     lambda: case.recorder.addresses().count(address) > before, timeout=10)
        except Exception as error:
            failures.append(f"{place}{what}: {error}")
        requests = case.server.seen(lambda r: r.host == REFUSED_HOST)
        print(f"note: {place}{what}: {len(requests)} requests to {REFUSED_HOST} so far")
        if requests:
            failures.append(f"{place}{what}: requests to {REFUSED_HOST}: "
                            + ", ".join(str(r) for r in requests))
    time.sleep(1)
    check(files(case) == [], f"refused downloads left {files(case)}")
    told = [call["summary"] for call in case.notifications.notifications()]
    check(not told, f"refused downloads were reported: {told}")
    check(not failures, "; ".join(failures))


def row_refused(case):
    refused_rows(case, REFUSED_ROWS, lambda place: case.click(PLACES[place]), "")


def row_refused_from_menu(case):
    refused_rows(case, [("refused", f"https://{REFUSED_HOST}/files/report.csv"),
                        ("moved", f"https://{REFUSED_HOST}/files/moved.csv")],
                 lambda place: choose_download_linked_file(case, PLACES[place]),
                 " from the menu")


START = ("start", row_start)
CASES = {
    "download_names": (dict(pages=PAGES, started=False), [
        START,
        ("a: three downloads of one name", row_three_of_one_name),
        ("b: a notification opens its file", row_open_notification),
        ("c: a same-origin download attribute", row_download_attribute),
        ("d: unsafe names land inside the folder", row_unsafe_names),
        ("e: the context menu's Download Linked File", row_menu_download),
    ]),
    "download_interrupted": (dict(pages=PAGES, started=False), [
        START,
        ("a: an interrupted download leaves no file", row_interrupted),
    ]),
    "download_refused": (dict(pages=PAGES, started=False), [
        START,
        ("a: refused downloads are handed over unrequested", row_refused),
        ("b: the context menu's downloads too", row_refused_from_menu),
    ]),
}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__, extra=("--notification-server",)))
