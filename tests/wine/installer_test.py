#!/usr/bin/env python3
"""The Windows installers under Wine, in a Wine prefix of their own that no
other test has used: a silent install, the installed files, the Start-menu
shortcut and the uninstall entry, the installed program started from the
shortcut's target (it shows the missing-runtime dialog, since Wine has no
WebView2 runtime), a silent uninstall with the entry's own command, and
nothing left afterwards but the program's profile folder. For the NSIS
installer also the runtime check of an interactive install, over a
registry of each shape; for the MSI the rows of the package that Wine's
Windows Installer does not carry out.

Runs inside session.sh (an Xvfb and the prefix's wineserver).

usage: installer_test.py --kind nsis|msi --installer PATH --program EXE --wine WINE_SH
                         --prefix DIR --driver EXE --ico PATH --name TEXT --maker TEXT
                         --version TEXT --identifier ID --before-link TEXT --download-page URL
                         --after-link TEXT
                         [--product-code GUID --upgrade-code GUID --msiinfo PATH]
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

failures = []

MENU_BUILDER_OFF = "mscoree,mshtml,winemenubuilder.exe="


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


class Wine:
    def __init__(self, script, prefix):
        self.script = script
        self.prefix = Path(prefix)

    def run(self, *arguments, timeout=120, debug=None):
        # No menu entries on the Linux side for the shortcuts: Wine's menu
        # builder would write them into the user's home.
        environment = dict(os.environ, WINEDLLOVERRIDES=MENU_BUILDER_OFF)
        if debug is not None:
            environment["WINEDEBUG"] = debug
        return subprocess.run([self.script, str(self.prefix), *map(str, arguments)],
                              capture_output=True, text=True, timeout=timeout,
                              env=environment, errors="replace")

    @staticmethod
    def windows_path(path):
        return "Z:" + str(Path(path).resolve()).replace("/", "\\")

    def unix_path(self, windows_path):
        """C:\\a\\b as a path in the prefix's drive_c."""
        drive, _, rest = windows_path.partition(":")
        check(drive.upper() == "C", f"{windows_path!r} is not on drive C:")
        return self.prefix / "drive_c" / Path(*[part for part in rest.split("\\") if part])

    def query(self, key):
        """The values of a registry key ({name: data}), or None without the key."""
        result = self.run("reg", "query", key)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            match = re.match(r"^ {4}(.*?) {4}(REG_\w+)(?: {4}(.*))?$", line)
            if match:
                values[match.group(1)] = match.group(3) or ""
        return values

    def registry(self, work):
        """Every key and value name of HKCU and HKLM, for a before and after."""
        entries = set()
        for root in ("HKCU", "HKLM"):
            export = work / f"{root}.reg"
            self.run("reg", "export", root, self.windows_path(export), "/y")
            key = None
            text = export.read_text(encoding="utf-16") if export.exists() else ""
            for line in text.splitlines():
                if line.startswith("["):
                    key = line.strip("[]")
                    entries.add(key)
                elif key is not None and "=" in line and not line.startswith(" "):
                    entries.add(key + " : " + line.split("=", 1)[0])
            export.unlink(missing_ok=True)
        return entries


def user_folder(prefix):
    users = [p for p in (Path(prefix) / "drive_c" / "users").iterdir()
             if p.is_dir() and p.name.lower() != "public"]
    return users[0]


# The system's own places: the temporary folders (the NSIS uninstaller runs
# from a copy of itself there, which Windows removes at the next start) and
# Windows Installer's folder, which its first install makes.
SYSTEM_PLACES = re.compile(
    r"^(windows/temp|users/[^/]+/temp|users/[^/]+/AppData/Local/Temp)(/|$)|^windows/Installer$",
    re.IGNORECASE)


def file_tree(prefix):
    """Every path below drive_c but the system's own places."""
    drive_c = Path(prefix) / "drive_c"
    return {relative for relative in (path.relative_to(drive_c).as_posix()
                                      for path in drive_c.rglob("*"))
            if not SYSTEM_PLACES.search(relative)}


def parse_link(data):
    """The fields of a shell link (.lnk) that the tests look at: the target's
    local path, the working folder and the string properties of its property
    store ({(format id, property id): value})."""
    link = {"target": "", "working folder": "", "properties": {}}
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        return None
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if flags & 0x2:  # HasLinkInfo
        size, header_size, _, _, local_base = struct.unpack_from("<IIIII", data, offset)
        if header_size >= 0x24:
            start = offset + struct.unpack_from("<I", data, offset + 0x1C)[0]
            end = start
            while data[end:end + 2] != b"\0\0":
                end += 2
            link["target"] = data[start:end].decode("utf-16-le")
        else:
            start = offset + local_base
            link["target"] = data[start:data.index(b"\0", start)].decode("latin-1")
        offset += size
    unicode = flags & 0x80
    # The strings: name, relative path, working folder, arguments, icon.
    for bit, name in ((0x4, None), (0x8, None), (0x10, "working folder"),
                      (0x20, None), (0x40, None)):
        if flags & bit:
            (count,) = struct.unpack_from("<H", data, offset)
            length = count * (2 if unicode else 1)
            text = data[offset + 2:offset + 2 + length]
            if name:
                link[name] = text.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            offset += 2 + length
    while offset + 8 <= len(data):
        size, signature = struct.unpack_from("<II", data, offset)
        if size < 8:
            break
        if signature == 0xA0000009:  # PropertyStoreDataBlock
            link["properties"].update(parse_property_store(data[offset + 8:offset + size]))
        offset += size
    return link


def parse_property_store(data):
    """String values (VT_LPWSTR) of a serialized property store."""
    values = {}
    offset = 0
    while offset + 24 <= len(data):
        (storage_size,) = struct.unpack_from("<I", data, offset)
        if storage_size == 0:
            break
        format_id = data[offset + 8:offset + 24]
        position = offset + 24
        while position + 4 <= offset + storage_size:
            (value_size,) = struct.unpack_from("<I", data, position)
            if value_size == 0:
                break
            property_id, _, value_type = struct.unpack_from("<IBH", data, position + 4)
            if value_type == 0x1F:  # VT_LPWSTR
                (count,) = struct.unpack_from("<I", data, position + 13)
                text = data[position + 17:position + 17 + 2 * count].decode("utf-16-le")
                values[(format_id, property_id)] = text.rstrip("\0")
            position += value_size
        offset += storage_size
    return values


# System.AppUserModel.ID: {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5.
APP_USER_MODEL_ID = (bytes.fromhex("55284c9f799f394ba8d0e1d42de1d5f3"), 5)


def packed_guid(guid):
    """A GUID as Windows Installer writes it into registry key names."""
    digits = guid.strip("{}").replace("-", "").upper()
    pairs = [digits[i:i + 2][::-1] for i in range(16, 32, 2)]
    return digits[7::-1] + digits[11:7:-1] + digits[15:11:-1] + "".join(pairs)


def run_driver(wine, *arguments, **options):
    """wine.run of the driver, once more when it reported nothing at all:
    the driver prints a line whatever its program does (its exit status,
    "timeout" or "cannot start"), so no line means Wine did not run the
    driver itself, which now and then happens when its server is on its way
    out between two programs. That says nothing about the installer."""
    result = wine.run(*arguments, **options)
    if not result.stdout.strip():
        time.sleep(1)
        result = wine.run(*arguments, **options)
    return result


def driver_dialogs(lines):
    """The driver's report as [(title, [texts])] and the rest as {key: value}."""
    dialogs, found = [], {}
    for line in lines:
        key, _, value = line.partition(": ")
        if key == "dialog-title":
            dialogs.append((value, []))
        elif key == "dialog-text" and dialogs:
            dialogs[-1][1].append(value)
        else:
            found.setdefault(key, value)
    return dialogs, found


class Installer:
    """What differs between the two installers."""

    def __init__(self, args, wine):
        self.args = args
        self.wine = wine
        self.kind = args.kind

    def install(self, work):
        """A silent install with the shell's debug channel on (see
        test_shortcut). The MSI's runs through the driver, which reports any
        window it shows. The NSIS installer takes /S only unquoted, and the
        driver quotes every argument, so it runs directly: in that run the
        runtime notice would wait for a click that never comes."""
        if self.kind == "nsis":
            try:
                result = self.wine.run(self.args.installer, "/S", debug="fixme+shell", timeout=60)
            except subprocess.TimeoutExpired:
                return "no end within 60 s", [], ""
            return result.returncode, [], result.stderr
        result = run_driver(self.wine, self.args.driver, 120000,
                            Wine.windows_path(work / "install.txt"),
                            "msiexec", "/i", Wine.windows_path(self.args.installer), "/qn")
        dialogs, found = driver_dialogs(result.stdout.splitlines())
        status = int(found["exit"], 16) if "exit" in found else result.stdout
        return status, dialogs, result.stderr

    def uninstall_key(self):
        if self.kind == "nsis":
            return ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
                    self.args.identifier)
        return ("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{" +
                self.args.product_code + "}")

    def install_folder(self):
        if self.kind == "nsis":
            local = user_folder(self.wine.prefix).relative_to(self.wine.prefix / "drive_c")
            return "C:\\" + str(local).replace("/", "\\") + \
                f"\\AppData\\Local\\Programs\\{self.args.name}"
        return f"C:\\Program Files\\{self.args.name}"

    def installed_files(self):
        program = Path(self.args.program).name
        return {program, "uninstall.exe"} if self.kind == "nsis" else {program}

    def shortcuts(self):
        """Where the shortcut may be: the user's Start menu for the NSIS
        installer; the Start menu of all users for the per-machine MSI, or
        the user's, where Wine's Windows Installer puts every shortcut."""
        name = f"{self.args.name}.lnk"
        user = user_folder(self.wine.prefix) / \
            "AppData/Roaming/Microsoft/Windows/Start Menu/Programs" / name
        common = self.wine.prefix / "drive_c/ProgramData" / \
            "Microsoft/Windows/Start Menu/Programs" / name
        return [user] if self.kind == "nsis" else [common, user]


def test_silent_install(installer, wine, args, state, work):
    """A silent install shows no window, ends with status 0 and puts the
    program in its folder."""
    status, dialogs, output = installer.install(work)
    state["install output"] = output
    check(not dialogs, f"the silent install showed {dialogs}")
    if not check(status == 0, f"the silent install ended with {status}: {output[-2000:]}"):
        return
    folder = wine.unix_path(installer.install_folder())
    present = {p.name for p in folder.iterdir()} if folder.is_dir() else set()
    check(present == installer.installed_files(),
          f"{installer.install_folder()} holds {sorted(present)}, "
          f"expected {sorted(installer.installed_files())}")
    program = folder / Path(args.program).name
    check(program.is_file() and program.read_bytes() == Path(args.program).read_bytes(),
          f"{program} is not the built program")


def test_shortcut(installer, wine, args, state):
    """One Start-menu shortcut named after the program, to the installed
    program, in its folder, with the identifier as its AppUserModelID."""
    links = [path for path in installer.shortcuts() if path.exists()]
    if not check(len(links) == 1, f"shortcuts found: {links}, expected one of "
                                  f"{[str(p) for p in installer.shortcuts()]}"):
        return
    link = parse_link(links[0].read_bytes())
    if not check(link is not None, f"{links[0]} is no shell link"):
        return
    expected = installer.install_folder() + "\\" + Path(args.program).name
    check(link["target"].lower() == expected.lower(),
          f"the shortcut goes to {link['target']!r}, expected {expected!r}")
    check(link["working folder"].rstrip("\\").lower() == installer.install_folder().lower(),
          f"the shortcut starts in {link['working folder']!r}, "
          f"expected {installer.install_folder()!r}")
    state["shortcut target"] = link["target"]
    aumid = link["properties"].get(APP_USER_MODEL_ID)
    if aumid is not None:
        check(aumid == args.identifier,
              f"the shortcut's AppUserModelID is {aumid!r}, expected {args.identifier!r}")
    elif installer.kind == "nsis":
        # Wine's shell link keeps no property store (its SetValue and Commit
        # are stubs that say so on the fixme channel): what shows is that
        # the installer wrote the link's store and committed it.
        output = state.get("install output", "")
        check("propertystore_SetValue" in output and "propertystore_Commit" in output,
              "the link has no AppUserModelID and the installer did not write the link's "
              "property store")
    else:
        # Wine's Windows Installer does not read MsiShortcutProperty; the
        # package's row is what Windows applies.
        rows = msi_table(args, "MsiShortcutProperty")
        check(["AppUserModelId", "StartMenuShortcut", "System.AppUserModel.ID",
               args.identifier] in rows,
              f"the package's MsiShortcutProperty rows are {rows}, expected the identifier "
              f"as System.AppUserModel.ID of StartMenuShortcut")


def msi_table(args, table):
    result = subprocess.run([args.msiinfo, "export", args.installer, table],
                            capture_output=True, text=True)
    return [line.split("\t") for line in result.stdout.splitlines()[3:]]


def test_uninstall_entry(installer, wine, args, state):
    """The uninstall entry names the program, its version, its maker and its
    icon, where it is, and how to remove it."""
    values = wine.query(installer.uninstall_key())
    if not check(values is not None, f"no uninstall entry {installer.uninstall_key()}"):
        return
    folder = installer.install_folder()
    expected = {"DisplayName": args.name, "DisplayVersion": args.version,
                "Publisher": args.maker}
    if installer.kind == "nsis":
        uninstaller = f'"{folder}\\uninstall.exe"'
        expected.update({
            "DisplayIcon": f"{folder}\\{Path(args.program).name},0",
            "InstallLocation": folder,
            "UninstallString": uninstaller,
            "QuietUninstallString": f"{uninstaller} /S",
            "NoModify": "0x1",
            "NoRepair": "0x1",
        })
    else:
        expected.update({
            "InstallLocation": folder + "\\",
            "UninstallString": f"MsiExec.exe /X{{{args.product_code}}}",
        })
    for name, value in expected.items():
        check(values.get(name, "").lower() == value.lower(),
              f"uninstall entry {name} is {values.get(name)!r}, expected {value!r}")
    if installer.kind == "msi":
        # Windows Installer takes the entry's icon from ARPPRODUCTICON and
        # keeps a copy in its folder; Wine's keeps the copy but writes no
        # DisplayIcon value.
        properties = {row[0]: row[1] for row in msi_table(args, "Property") if len(row) > 1}
        check(properties.get("ARPPRODUCTICON") == "ProductIcon",
              f"ARPPRODUCTICON is {properties.get('ARPPRODUCTICON')!r}, expected 'ProductIcon'")
        cached = wine.prefix / "drive_c/windows/Installer" / f"{{{args.product_code}}}" / \
            "ProductIcon"
        check(cached.is_file() and cached.read_bytes() == Path(args.ico).read_bytes(),
              f"Windows Installer's copy of the entry's icon {cached} is not {args.ico}")
    state["uninstall entry"] = values


def test_installed_program(installer, wine, args, state, work):
    """The installed program starts from the shortcut's target, tells the
    user that the runtime is missing (in the words the installer uses), and
    ends by fail-fast; its profile folder is made."""
    target = state.get("shortcut target")
    if not check(target, "no shortcut to start the program from"):
        return
    output = work / "program-output.txt"
    result = run_driver(wine, args.driver, 60000, Wine.windows_path(output), target)
    dialogs, found = driver_dialogs(result.stdout.splitlines())
    check(found.get("exit") == "0xC0000409",
          f"the installed program's exit status is {found.get('exit')}, expected 0xC0000409 "
          f"(driver said {result.stdout.splitlines()})")
    link = f'<a href="{args.download_page}">{args.download_page}</a>'
    text = args.before_link + link + args.after_link
    check(any(title == "Error" and text in texts for title, texts in dialogs),
          f"the installed program showed {dialogs}, expected the dialog 'Error' with {text!r}")
    profile = user_folder(wine.prefix) / "AppData/Local" / args.identifier
    check(profile.is_dir(), f"the program did not make its profile folder {profile}")


def run_uninstall(installer, wine, values):
    """Runs the entry's own silent uninstall command; the NSIS uninstaller
    hands over to a copy of itself in the temporary folder and returns at
    once, so this waits until the entry and the install folder are gone."""
    if installer.kind == "nsis":
        command = values.get("QuietUninstallString", "")
        match = re.match(r'^"([^"]+)"\s*(.*)$', command)
        if not check(match, f"QuietUninstallString {command!r} is not a quoted path and options"):
            return False
        result = wine.run(match.group(1), *match.group(2).split())
    else:
        command = values.get("UninstallString", "").split()
        result = wine.run(*command, "/qn")
    if not check(result.returncode == 0,
                 f"the uninstall ended with {result.returncode}: {result.stderr[-2000:]}"):
        return False
    folder = wine.unix_path(installer.install_folder())
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if not folder.exists() and wine.query(installer.uninstall_key()) is None:
            return True
        time.sleep(0.5)
    entry = wine.query(installer.uninstall_key()) is not None
    return check(False, f"60 s after the uninstall, {folder} exists: {folder.exists()}, "
                        f"the uninstall entry exists: {entry}")


def test_silent_uninstall(installer, wine, args, state):
    """The entry's silent uninstall removes every file, folder, shortcut and
    registry entry of the install; the program's profile folder stays."""
    values = state.get("uninstall entry")
    if not check(values, "no uninstall entry to uninstall with"):
        return
    if not run_uninstall(installer, wine, values):
        return
    profile = (user_folder(wine.prefix) / "AppData/Local" / args.identifier).relative_to(
        wine.prefix / "drive_c").as_posix()
    left = sorted(path for path in file_tree(wine.prefix) - state["files before"]
                  if path != profile and not path.startswith(profile + "/"))
    check(not left, f"left after the uninstall: {left}")
    check((wine.prefix / "drive_c" / profile).is_dir(),
          f"the uninstall removed the profile folder {profile}")
    keys = sorted(wine.registry(state["work"]) - state["registry before"])
    ours = [key for key in keys if any(word.lower() in key.lower() for word in state["words"])]
    check(not ours, f"registry entries left after the uninstall: {ours}")


def profile_marker(wine, args):
    """A file in the program's profile folder, which no install touches."""
    marker = user_folder(wine.prefix) / "AppData/Local" / args.identifier / "tandrel-test-marker"
    marker.parent.mkdir(parents=True, exist_ok=True)
    marker.write_text("the user's data\n")
    return marker


def test_running_copy(installer, wine, args, state, work):
    """While the installed program runs (showing its missing-runtime dialog,
    it holds its single-instance mutex), the next version's silent install
    and the silent uninstall both end with status 2 and change nothing."""
    target = state.get("shortcut target")
    if not check(target, "no installed program to run"):
        return
    folder = wine.unix_path(installer.install_folder())
    program = folder / Path(args.program).name
    running = subprocess.Popen(
        [wine.script, str(wine.prefix), args.driver, "90000",
         Wine.windows_path(work / "running-output.txt"), "--hold", "30000", target],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, errors="replace",
        env=dict(os.environ, WINEDLLOVERRIDES=MENU_BUILDER_OFF))
    try:
        seen = []
        for line in running.stdout:
            seen.append(line.strip())
            if line.startswith("dialog-title:"):
                break
        if not check(any(line.startswith("dialog-title:") for line in seen),
                     f"the installed program did not come up: {seen}"):
            return
        rows = [
            ("the next version's silent install", [args.next_installer, "/S"]),
            ("the silent uninstall", [str(folder / "uninstall.exe"), "/S",
                                      "_?=" + installer.install_folder()]),
        ]
        for name, command in rows:
            result = wine.run(*command, timeout=60)
            check(result.returncode == 2,
                  f"{name} while the program runs ended with {result.returncode}, expected 2")
            check(program.is_file() and program.read_bytes() == Path(args.program).read_bytes(),
                  f"{name} while the program runs changed {program}")
            check((folder / "uninstall.exe").is_file(), f"{name} removed the uninstaller")
            values = wine.query(installer.uninstall_key()) or {}
            check(values.get("DisplayVersion") == args.version,
                  f"{name} while the program runs left the entry at "
                  f"{values.get('DisplayVersion')!r}")
    finally:
        running.communicate(timeout=120)


def nsis_upgrade(installer, wine, args, state, marker):
    """An install into a folder of the user's choosing (/D=), then the next
    version's silent install without one: it goes into the same folder, the
    entry names the new version once, the program file is the new one, and
    the profile stays. A silent install of the older version then ends with
    status 2 and changes nothing."""
    chosen = "C:\\chosen\\" + args.name.replace(" ", "")
    chosen_unix = wine.unix_path(chosen)
    program = chosen_unix / Path(args.program).name
    first = wine.run(args.installer, "/S", "/D=" + chosen)
    if not check(first.returncode == 0, f"the install into {chosen} ended with {first.returncode}"):
        return
    upgrade = wine.run(args.next_installer, "/S")
    check(upgrade.returncode == 0, f"the upgrade ended with {upgrade.returncode}")
    check(program.is_file() and program.read_bytes() == Path(args.next_program).read_bytes(),
          f"after the upgrade {program} is not the next version's program")
    default = wine.unix_path(installer.install_folder())
    check(not default.exists(), f"the upgrade went into {default}, not into {chosen}")
    values = wine.query(installer.uninstall_key()) or {}
    check(values.get("DisplayVersion") == args.next_version and
          values.get("InstallLocation", "").lower() == chosen.lower(),
          f"after the upgrade the entry is {values}")
    downgrade = wine.run(args.installer, "/S")
    check(downgrade.returncode == 2,
          f"the silent downgrade ended with {downgrade.returncode}, expected 2")
    check(program.is_file() and program.read_bytes() == Path(args.next_program).read_bytes(),
          "the silent downgrade replaced the program")
    after = wine.query(installer.uninstall_key()) or {}
    check(after.get("DisplayVersion") == args.next_version,
          f"after the silent downgrade the entry names {after.get('DisplayVersion')!r}")
    command = after.get("QuietUninstallString", "")
    match = re.match(r'^"([^"]+)"\s*(.*)$', command)
    if check(match, f"QuietUninstallString {command!r}"):
        wine.run(match.group(1), *match.group(2).split(), "_?=" + chosen)
    check(wine.query(installer.uninstall_key()) is None, "the entry is left after the uninstall")


def msi_upgrade(installer, wine, args, state, marker):
    """Both packages name their program file's version; the next version's
    package replaces the installed one as a major upgrade: one product, the
    new program file, the profile untouched. The older package then fails
    and changes nothing."""
    for package, version in ((args.installer, args.version),
                             (args.next_installer, args.next_version)):
        rows = msi_table(argparse.Namespace(msiinfo=args.msiinfo, installer=package), "File")
        versions = [row[4] for row in rows if len(row) > 4 and row[0] == "ProgramFile"]
        check(versions == [version + ".0"],
              f"{Path(package).name}: the program file's version is {versions}")
    folder = wine.unix_path(installer.install_folder())
    program = folder / Path(args.program).name
    old_key = installer.uninstall_key()
    new_key = old_key.replace(args.product_code, args.next_product_code)

    def msiexec(*arguments):
        return wine.run("msiexec", *arguments, "/qn", timeout=180).returncode

    status = msiexec("/i", Wine.windows_path(args.installer))
    if not check(status == 0, f"the install of {args.version} ended with {status}"):
        return
    status = msiexec("/i", Wine.windows_path(args.next_installer))
    check(status == 0, f"the major upgrade ended with {status}")
    check(wine.query(old_key) is None, f"after the upgrade {old_key} is still there")
    values = wine.query(new_key) or {}
    check(values.get("DisplayVersion") == args.next_version,
          f"after the upgrade {new_key} is {values}")
    check(program.is_file() and program.read_bytes() == Path(args.next_program).read_bytes(),
          f"after the upgrade {program} is not the next version's program")
    status = msiexec("/i", Wine.windows_path(args.installer))
    check(status != 0, "the downgrade succeeded")
    check(wine.query(old_key) is None, "the downgrade installed the older product")
    check(program.is_file() and program.read_bytes() == Path(args.next_program).read_bytes(),
          "the downgrade replaced the program")
    msiexec("/x", "{" + args.next_product_code + "}")
    check(wine.query(new_key) is None, "the entry is left after the uninstall")


def test_upgrade(installer, wine, args, state, work):
    marker = profile_marker(wine, args)
    if installer.kind == "nsis":
        nsis_upgrade(installer, wine, args, state, marker)
    else:
        msi_upgrade(installer, wine, args, state, marker)
    check(marker.is_file() and marker.read_text() == "the user's data\n",
          f"the profile's {marker.name} did not stay as it was")
    marker.unlink(missing_ok=True)


RUNTIME_CLIENT = r"Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"


def test_runtime_check(installer, wine, args, state, work):
    """An interactive install tells the user in the program's words, with a
    button to the download page, when EdgeUpdate lists no runtime version
    for the machine (32-bit view) or the user; a listed version of 0.0.0.0
    is no runtime. Each install is removed again."""
    rows = [
        ("no runtime", None, None, True),
        ("a runtime for the user", "HKCU", "120.0.2210.91", False),
        ("a runtime for the machine", "HKLM", "120.0.2210.91", False),
        ("version 0.0.0.0 for the user", "HKCU", "0.0.0.0", True),
    ]
    text = args.before_link + args.download_page + args.after_link
    for name, root, version, told in rows:
        view = ["/reg:32"] if root == "HKLM" else []
        if root:
            added = wine.run("reg", "add", f"{root}\\{RUNTIME_CLIENT}", "/v", "pv", "/t", "REG_SZ",
                             "/d", version, "/f", *view)
            if not check(added.returncode == 0, f"{name}: reg add failed: {added.stdout}"):
                continue
        try:
            output = work / f"setup-{root}-{version}.txt"
            result = run_driver(wine, args.driver, 60000, Wine.windows_path(output),
                                args.installer)
            dialogs, found = driver_dialogs(result.stdout.splitlines())
            check(found.get("exit") == "0x00000000",
                  f"{name}: the interactive install ended with {found.get('exit')} "
                  f"(driver said {result.stdout.splitlines()}, Wine said "
                  f"{result.stderr[-500:]!r})")
            notices = [texts for title, texts in dialogs if text in texts]
            if told:
                check(len(notices) == 1 and "Open the download page" in notices[0],
                      f"{name}: expected one notice with {text!r} and a button to the download "
                      f"page, the installer showed {dialogs}")
            else:
                check(not notices, f"{name}: the installer told of a missing runtime: {dialogs}")
            values = wine.query(installer.uninstall_key())
            if check(values is not None, f"{name}: the interactive install made no entry"):
                run_uninstall(installer, wine, values)
        finally:
            if root:
                wine.run("reg", "delete", f"{root}\\{RUNTIME_CLIENT}", "/f", *view)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", required=True, choices=("nsis", "msi"))
    for option in ("--installer", "--program", "--wine", "--prefix", "--driver", "--ico",
                   "--name", "--maker", "--version", "--identifier", "--before-link",
                   "--download-page", "--after-link"):
        parser.add_argument(option, required=True)
    for option in ("--next-version", "--next-program", "--next-installer"):
        parser.add_argument(option, required=True)
    for option in ("--product-code", "--upgrade-code", "--msiinfo", "--next-product-code"):
        parser.add_argument(option)
    args = parser.parse_args()
    if args.kind == "msi" and not (args.product_code and args.upgrade_code and args.msiinfo and
                                   args.next_product_code):
        parser.error("--kind msi needs --product-code, --upgrade-code, --msiinfo and "
                     "--next-product-code")
    wine = Wine(args.wine, args.prefix)
    installer = Installer(args, wine)
    with tempfile.TemporaryDirectory() as temp:
        work = Path(temp)
        # What names the install in the registry: its name, its identifier,
        # and the package's codes as they are and packed.
        words = [args.name, args.identifier]
        for code in filter(None, (args.product_code, args.upgrade_code)):
            words += [code, packed_guid(code)]
        state = {"work": work, "words": words,
                 "files before": file_tree(args.prefix),
                 "registry before": wine.registry(work)}
        tests = [
            ("silent install", lambda: test_silent_install(installer, wine, args, state, work)),
            ("shortcut", lambda: test_shortcut(installer, wine, args, state)),
            ("uninstall entry", lambda: test_uninstall_entry(installer, wine, args, state)),
            ("installed program", lambda: test_installed_program(
                installer, wine, args, state, work)),
        ]
        if args.kind == "nsis":
            tests.append(("running copy", lambda: test_running_copy(
                installer, wine, args, state, work)))
        tests += [
            ("silent uninstall", lambda: test_silent_uninstall(installer, wine, args, state)),
            ("upgrade", lambda: test_upgrade(installer, wine, args, state, work)),
        ]
        if args.kind == "nsis":
            tests.append(("runtime check", lambda: test_runtime_check(
                installer, wine, args, state, work)))
        passed = 0
        for name, test in tests:
            before = len(failures)
            started = time.monotonic()
            test()
            ok = len(failures) == before
            passed += ok
            seconds = time.monotonic() - started
            print(f"{'ok' if ok else 'FAIL'}: {args.kind} {name} ({seconds:.1f} s)")
            for failure in failures[before:]:
                print(f"    {failure}")
    print(f"{passed} passed, {len(tests) - passed} failed")
    return 0 if passed == len(tests) else 1


if __name__ == "__main__":
    sys.exit(main())
