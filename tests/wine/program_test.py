#!/usr/bin/env python3
"""The Windows program and its shell's parts under Wine, as the user's system
runs them: the missing-runtime path of tandrel.exe (its dialog, its message
and its fail-fast status, read inside Windows by driver.exe), the runtime
discovery in the registry, a second launch, a burst of launches, the default
window icon, the per-user data folder and the system opener through Wine's
browser bridge to the Linux side's default handler.

Runs inside an Xvfb of its own (xvfb.sh) with the build tree's Wine prefix.

usage: program_test.py --wine WINE_SH --prefix DIR --program EXE --probe EXE --engine DLL
                       --driver EXE --ico PATH --identifier ID --title TEXT
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "icons"))
from check_icons import decode_png  # noqa: E402

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


class Wine:
    def __init__(self, script, prefix, environment=None):
        self.script = script
        self.prefix = prefix
        self.environment = dict(os.environ, **(environment or {}))

    def run(self, *arguments, timeout=60):
        return subprocess.run([self.script, self.prefix, *map(str, arguments)],
                              capture_output=True, text=True, timeout=timeout,
                              env=self.environment, errors="replace")

    def windows_path(self, path):
        return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def ico_image(ico_path, edge):
    data = Path(ico_path).read_bytes()
    (count,) = struct.unpack_from("<H", data, 4)
    for index in range(count):
        width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        if (width or 256) == edge:
            image, _ = decode_png(data[offset:offset + size])
            return bytes(channel for row in image.rows for pixel in row for channel in pixel)
    raise SystemExit(f"{ico_path} has no {edge}x{edge} image")


def test_default_window_icon(wine, probe, ico, work):
    """At 32 x 32, and with the metrics below 1 (which become 32), the icon is
    the icon file's 32 x 32 image, pixel for pixel, in RGBA order."""
    expected = ico_image(ico, 32)
    for width, height in ((32, 32), (0, -7)):
        out = work / f"icon-{width}-{height}.rgba"
        result = wine.run(probe, "icon", width, height, wine.windows_path(out))
        if not check(result.returncode == 0 and out.exists(),
                     f"icon {width}x{height}: probe failed: {result.stderr.strip()}"):
            continue
        header, _, pixels = out.read_bytes().partition(b"\n")
        check(header == b"32 32", f"icon {width}x{height}: size {header!r}, expected 32 32")
        if pixels != expected:
            differing = sum(1 for i in range(0, min(len(pixels), len(expected)), 4)
                            if pixels[i:i + 4] != expected[i:i + 4])
            check(False, f"icon {width}x{height}: {differing} of 1024 pixels differ from the "
                         f"icon file's 32x32 image (first pixels {pixels[:8].hex()} "
                         f"vs {expected[:8].hex()})")


def test_data_folder(wine, probe, prefix):
    """The local application-data folder joined with the identifier, created
    with its parents."""
    identifier = "com.tandrel.datafolder.desktop"
    users = Path(prefix) / "drive_c" / "users"
    for created in users.glob(f"*/AppData/Local/{identifier}"):
        shutil.rmtree(created)
    result = wine.run(probe, "data-folder", identifier)
    path = result.stdout.strip()
    check(result.returncode == 0, f"data folder: probe failed: {result.stderr.strip()}")
    check(path.lower().startswith("c:\\users\\") and
          path.endswith(f"\\AppData\\Local\\{identifier}"),
          f"data folder is {path!r}, expected C:\\users\\<user>\\AppData\\Local\\{identifier}")
    check(any(users.glob(f"*/AppData/Local/{identifier}")),
          f"data folder {path!r} was not created")


def test_system_opener(wine, probe, work):
    """ShellExecuteExW of an https address reaches the Linux side's default
    handler (xdg-open, which Wine's browser bridge calls) with the whole
    address."""
    bin_dir = work / "bin"
    bin_dir.mkdir()
    record = work / "opened.txt"
    handler = bin_dir / "xdg-open"
    handler.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
    handler.chmod(0o755)
    opener = Wine(wine.script, wine.prefix,
                  {"PATH": f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}"})
    address = "https://example.com/a/b?c=d&e=%20f#g"
    result = opener.run(probe, "open", address)
    check(result.returncode == 0 and result.stdout.strip() == "opened",
          f"opener: {result.stdout.strip()} {result.stderr.strip()}")
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline and not record.exists():
        time.sleep(0.1)
    opened = record.read_text().splitlines() if record.exists() else []
    check(opened == [address], f"the default handler got {opened}, expected [{address!r}]")


def test_missing_runtime(wine, driver, program, identifier, title, work):
    """Without a WebView2 runtime (Wine has none) the window opens with its
    size and title, the task dialog tells the user, and after it the program
    ends through fail-fast with "Failed to setup app: " on standard error."""
    output = work / "program-output.txt"
    result = wine.run(driver, 60000, wine.windows_path(output), program, timeout=120)
    lines = result.stdout.splitlines()
    found = {}
    texts = []
    for line in lines:
        key, _, value = line.partition(": ")
        if key == "dialog-text":
            texts.append(value)
        else:
            found.setdefault(key, value)
    check(found.get("exit") == "0xC0000409",
          f"exit status {found.get('exit')}, expected 0xC0000409 (driver said {lines})")
    window = found.get("window", "").split("|")
    if check(len(window) == 3, f"no main window seen (driver said {lines})"):
        scale = int(window[2]) / 96
        check(window[0] == title, f"window title {window[0]!r}, expected {title!r}")
        check(window[1] == f"{round(1280 * scale)}x{round(820 * scale)}",
              f"client area {window[1]} at {window[2]} DPI, expected 1280x820 logical")
    check(found.get("dialog-title") == "Error",
          f"dialog title {found.get('dialog-title')!r}, expected 'Error'")
    text = " ".join(texts)
    check(text.startswith("Could not find the WebView2 Runtime.") or
          any(part.startswith("Could not find the WebView2 Runtime.") for part in texts),
          f"dialog text {texts}, expected it to begin 'Could not find the WebView2 Runtime.'")
    check("another user account" in text, f"dialog text {texts} has no note about other users")
    stderr = output.read_text(errors="replace") if output.exists() else ""
    check(stderr.startswith("Failed to setup app: "),
          f"standard error {stderr!r}, expected it to begin 'Failed to setup app: '")
    check((Path(wine.prefix) / "drive_c").exists() and
          any((Path(wine.prefix) / "drive_c" / "users").glob(f"*/AppData/Local/{identifier}")),
          f"the program did not create its data folder {identifier}")


CLIENT_STATE = r"Software\Microsoft\EdgeUpdate\ClientState"
CHANNELS = {
    "stable": "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "Beta": "{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    "Dev": "{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
    "Canary": "{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
}
# Where each install records itself: the machine's in the 32-bit view.
ROOTS = {"machine": ("HKLM", ["/reg:32"]), "user": ("HKCU", [])}


def test_runtime_discovery(wine, driver, program, engine, identifier, accent, work):
    """An installed runtime is found through EdgeUpdate's EBWebView value as
    Microsoft's loader finds it: the stable channel, then Beta, Dev and
    Canary, each for the machine (in the 32-bit registry view) before the
    user; an install counts when its version folder is named after a version
    no older than 86.0.616.0 and holds the engine DLL. Without one the
    missing-runtime dialog is shown. The engine's entry point gets the
    browser arguments through our options object, the per-user data folder,
    a handler that answers its own IID, and the accent as the default
    background colour in the process environment (the stand-in engine
    records them, with the process's AppUserModelID, then fails the
    creation, which the program tries once more before it ends through
    fail-fast with the failure on standard error); an engine file that does
    not load is reported with its path.

    Each row: its installs as (where, channel, version folder, engine), and
    which install's engine is used (its index), "dialog" or "load error"."""
    rows = [
        ("for the machine", [("machine", "stable", "120.0.2210.91", "engine")], 0),
        ("for the user", [("user", "stable", "120.0.2210.91", "engine")], 0),
        ("the machine's before the user's",
         [("user", "stable", "121.0.1.0", "engine"),
          ("machine", "stable", "120.0.2210.91", "engine")], 1),
        ("only Beta", [("user", "Beta", "122.0.2365.8", "engine")], 0),
        ("only Canary, for the machine", [("machine", "Canary", "124.0.2420.0", "engine")], 0),
        ("stable before Beta",
         [("user", "Beta", "122.0.2365.8", "engine"),
          ("user", "stable", "120.0.2210.91", "engine")], 1),
        ("too old a stable falls through to Dev",
         [("machine", "stable", "86.0.615.99", "engine"),
          ("user", "Dev", "123.0.2400.1", "engine")], 1),
        ("the oldest version it runs on", [("user", "stable", "86.0.616.0", "engine")], 0),
        ("too old", [("user", "stable", "85.0.564.70", "engine")], "dialog"),
        ("folder not named after a version", [("user", "stable", "current", "engine")],
         "dialog"),
        ("path missing", [("user", "stable", "120.0.2210.91", None)], "dialog"),
        ("engine that does not load", [("user", "stable", "120.0.2210.91", "empty")],
         "load error"),
    ]
    drive_c = Path(wine.prefix) / "drive_c"
    for index, (name, installs, expected_use) in enumerate(rows):
        folders = []
        added_keys = []
        try:
            ok = True
            for number, (where, channel, version, dll) in enumerate(installs):
                base = f"tandrel-runtime-{index}-{number}"
                folder = f"C:\\{base}\\{version}"
                unix_folder = drive_c / base / version
                shutil.rmtree(unix_folder.parent, ignore_errors=True)
                engine_folder = unix_folder / "EBWebView" / "x64"
                if dll is not None:
                    engine_folder.mkdir(parents=True)
                if dll == "engine":
                    shutil.copyfile(engine, engine_folder / "EmbeddedBrowserWebView.dll")
                elif dll == "empty":
                    (engine_folder / "EmbeddedBrowserWebView.dll").write_bytes(b"")
                folders.append((folder, unix_folder, engine_folder))
                root, view = ROOTS[where]
                key = f"{root}\\{CLIENT_STATE}\\{CHANNELS[channel]}"
                added = wine.run("reg", "add", key, "/v", "EBWebView", "/t", "REG_SZ",
                                 "/d", folder, "/f", *view)
                added_keys.append((key, view))
                ok = check(added.returncode == 0, f"{name}: reg add failed: {added.stdout}") and ok
            if not ok:
                continue
            output = work / f"runtime-{index}.txt"
            result = wine.run(driver, 60000, wine.windows_path(output), program, timeout=120)
            lines = result.stdout.splitlines()
            stderr = output.read_text(errors="replace") if output.exists() else ""
            dialogs = [line for line in lines if line.startswith("dialog-title:")]
            check("exit: 0xC0000409" in lines, f"{name}: driver said {lines}")
            records = [number for number, (_, _, engine_folder) in enumerate(folders)
                       if (engine_folder / "record.txt").exists()]
            if expected_use == "dialog":
                check(dialogs == ["dialog-title: Error"],
                      f"{name}: expected the missing-runtime dialog, driver said {lines}")
                check(not records, f"{name}: the engines of installs {records} were called")
                continue
            check(not dialogs, f"{name}: the missing-runtime dialog was shown")
            if expected_use == "load error":
                folder = folders[0][0]
                check("cannot load the WebView2 runtime's engine" in stderr and folder in stderr,
                      f"{name}: standard error {stderr!r} does not name the engine in {folder}")
                continue
            check(records == [expected_use],
                  f"{name}: the engines of installs {records} were called, "
                  f"expected only install {expected_use}'s")
            check("cannot create the web view's environment" in stderr,
                  f"{name}: standard error {stderr!r} does not report the failed creation")
            record_file = folders[expected_use][2] / "record.txt"
            record = record_file.read_text(encoding="utf-8") if record_file.exists() else ""
            fields = dict(line.split(": ", 1) for line in record.splitlines() if ": " in line)
            expected = {
                # E_FAIL may pass: tried once more, then the failure path.
                "calls": "2",
                "flag": "true",
                "runtime kind": "0",
                "browser arguments":
                    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection",
                "handler answers its IID": "yes",
                "default background colour": "FF" + accent.lstrip("#").upper(),
            }
            for key, value in expected.items():
                check(fields.get(key) == value,
                      f"{name}: the engine got {key} {fields.get(key)!r}, expected {value!r}")
            data_folder = fields.get("user data folder", "")
            check(data_folder.endswith("\\AppData\\Local\\" + identifier),
                  f"{name}: the engine got the user data folder {data_folder!r}")
        finally:
            for key, view in added_keys:
                wine.run("reg", "delete", key, "/f", *view)
            for _, unix_folder, _ in folders:
                shutil.rmtree(unix_folder.parent, ignore_errors=True)


def test_ended_while_starting(wine, driver, program, engine, identifier, accent, work):
    """The stand-in engine makes the environment and holds the controller
    back, as a first start that is making its profile does; meanwhile the
    window is closed, or asked to close by the end of the session (as
    Restart Manager asks: WM_QUERYENDSESSION, answered yes, then
    WM_ENDSESSION with ENDSESSION_CLOSEAPP). Either way the process ends with
    status 0 and nothing on standard error, and by the time it asked for the
    controller the background colour's variable had left its environment.
    The process has the identifier as its AppUserModelID: the engine reads
    it back where the system keeps it; Wine keeps none (its functions are
    stubs), and there the setter's own debug line names the identifier."""
    rows = [
        ("closed", ["--close", "1000"], []),
        ("the session ended", ["--end-session", "1000"], ["query-end-session: 1"]),
    ]
    traced = Wine(wine.script, wine.prefix, {"WINEDEBUG": "fixme+shcore"})
    drive_c = Path(wine.prefix) / "drive_c"
    base = "tandrel-runtime-held"
    version_folder = drive_c / base / "120.0.2210.91"
    engine_folder = version_folder / "EBWebView" / "x64"
    key = f"HKCU\\{CLIENT_STATE}\\{CHANNELS['stable']}"
    shutil.rmtree(drive_c / base, ignore_errors=True)
    engine_folder.mkdir(parents=True)
    shutil.copyfile(engine, engine_folder / "EmbeddedBrowserWebView.dll")
    (engine_folder / "hold").write_text("")
    try:
        added = wine.run("reg", "add", key, "/v", "EBWebView", "/t", "REG_SZ",
                         "/d", f"C:\\{base}\\120.0.2210.91", "/f")
        if not check(added.returncode == 0, f"reg add failed: {added.stdout}"):
            return
        for index, (name, options, expected_lines) in enumerate(rows):
            record_file = engine_folder / "record.txt"
            record_file.unlink(missing_ok=True)
            output = work / f"ended-{index}.txt"
            result = traced.run(driver, 60000, wine.windows_path(output), *options, program,
                                timeout=120)
            lines = result.stdout.splitlines()
            written = output.read_text(errors="replace") if output.exists() else ""
            wine_lines = [line for line in (written + result.stderr).splitlines()
                          if re.match(r"^[0-9a-f]{4}:fixme:", line)]
            stderr = "".join(line + "\n" for line in written.splitlines()
                             if not re.match(r"^[0-9a-f]{4}:fixme:", line))
            check("exit: 0x00000000" in lines,
                  f"{name}: expected exit status 0, driver said {lines}, standard error "
                  f"{stderr!r}")
            check(not [line for line in lines if line.startswith("dialog-title:")],
                  f"{name}: a dialog was shown: {lines}")
            for line in expected_lines:
                check(line in lines, f"{name}: expected {line!r}, driver said {lines}")
            check(stderr == "", f"{name}: standard error {stderr!r}")
            record = record_file.read_text(encoding="utf-8") if record_file.exists() else ""
            fields = dict(line.split(": ", 1) for line in record.splitlines() if ": " in line)
            check(fields.get("controller asked for") == "yes",
                  f"{name}: the program did not wait for its controller: {record!r}")
            check(fields.get("default background colour") == "FF" + accent.lstrip("#").upper(),
                  f"{name}: the engine's entry point saw the colour "
                  f"{fields.get('default background colour')!r}")
            check(fields.get("default background colour then") == "unset",
                  f"{name}: the variable was still set once the environment was made: "
                  f"{fields.get('default background colour then')!r}")
            stated = f'SetCurrentProcessExplicitAppUserModelID L"{identifier}"'
            check(fields.get("app user model id") == identifier or
                  (fields.get("app user model id") == "none" and
                   any(stated in line for line in wine_lines)),
                  f"{name}: the process's AppUserModelID is {fields.get('app user model id')!r}, "
                  f"and Wine's lines were {wine_lines}")
    finally:
        wine.run("reg", "delete", key, "/f")
        shutil.rmtree(drive_c / base, ignore_errors=True)


def test_second_launch(wine, driver, program, work):
    """While the first copy runs (here: showing its missing-runtime dialog,
    whose loop still delivers the guard's messages), a second launch with
    arguments shows nothing and ends with status 0."""
    first_output = work / "first-output.txt"
    first = subprocess.Popen(
        [wine.script, wine.prefix, driver, "60000", wine.windows_path(first_output),
         "--hold", "6000", program],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=wine.environment)
    try:
        # The first copy is up once its dialog is.
        seen = []
        for line in first.stdout:
            seen.append(line.strip())
            if line.startswith("dialog-title:"):
                break
        second = wine.run(driver, 30000, wine.windows_path(work / "second-output.txt"),
                          program, "--some-argument", "C:\\a file.txt", timeout=60)
        lines = second.stdout.splitlines()
        check(lines == ["exit: 0x00000000"],
              f"second launch reported {lines}, expected only exit status 0")
    finally:
        rest, _ = first.communicate(timeout=90)
    seen += rest.splitlines()
    check("exit: 0xC0000409" in seen, f"the first copy reported {seen}")


BURST = 10


def test_launch_burst(wine, driver, program, work):
    """Ten copies started at the same moment: exactly one becomes the first
    copy (here it shows the missing-runtime dialog and ends by fail-fast),
    every other one hands over and ends with status 0, showing nothing."""
    copies = [subprocess.Popen(
        [wine.script, wine.prefix, driver, "90000",
         wine.windows_path(work / f"burst-{number}-output.txt"), "--hold", "8000", program,
         f"--copy-{number}"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=wine.environment,
        errors="replace") for number in range(BURST)]
    reports = [copy.communicate(timeout=180)[0].splitlines() for copy in copies]
    first = [lines for lines in reports if any(line.startswith("dialog-title:") for line in lines)]
    handed_over = [lines for lines in reports if lines == ["exit: 0x00000000"]]
    check(len(first) == 1 and "exit: 0xC0000409" in first[0],
          f"{len(first)} copies became the first one: {first}")
    check(len(handed_over) == BURST - 1,
          f"{len(handed_over)} of {BURST - 1} later copies ended with 0 and nothing else: "
          f"{[lines for lines in reports if lines not in first and lines != ['exit: 0x00000000']]}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--wine", "--prefix", "--program", "--probe", "--driver", "--engine",
                   "--ico", "--identifier", "--title", "--accent"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    wine = Wine(args.wine, args.prefix)
    with tempfile.TemporaryDirectory() as temp:
        work = Path(temp)
        tests = [
            ("default window icon", lambda: test_default_window_icon(
                wine, args.probe, args.ico, work)),
            ("data folder", lambda: test_data_folder(wine, args.probe, args.prefix)),
            ("system opener", lambda: test_system_opener(wine, args.probe, work)),
            ("missing runtime", lambda: test_missing_runtime(
                wine, args.driver, args.program, args.identifier, args.title, work)),
            ("runtime discovery", lambda: test_runtime_discovery(
                wine, args.driver, args.program, args.engine, args.identifier, args.accent,
                work)),
            ("ended while starting", lambda: test_ended_while_starting(
                wine, args.driver, args.program, args.engine, args.identifier, args.accent,
                work)),
            ("second launch", lambda: test_second_launch(wine, args.driver, args.program, work)),
            ("launch burst", lambda: test_launch_burst(wine, args.driver, args.program, work)),
        ]
        passed = 0
        for name, test in tests:
            before = len(failures)
            started = time.monotonic()
            test()
            ok = len(failures) == before
            passed += ok
            print(f"{'ok' if ok else 'FAIL'}: {name} ({time.monotonic() - started:.1f} s)")
            for failure in failures[before:]:
                print(f"    {failure}")
    print(f"{passed} passed, {len(tests) - passed} failed")
    return 0 if passed == len(tests) else 1


if __name__ == "__main__":
    sys.exit(main())
