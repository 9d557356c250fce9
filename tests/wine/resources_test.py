#!/usr/bin/env python3
"""Reads the Windows executable's resources back: the version resource, icon
group 32512 with its six PNG-stored images, the manifest, the GUI
subsystem, the default stack reserve of 1 MiB, and no debug information
(it is kept in a file beside it).

usage: resources_test.py --exe PATH --name TEXT --version X.Y.Z --maker TEXT --ico PATH
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_ICON = 3
RT_GROUP_ICON = 14
RT_MANIFEST = 24
ICON_GROUP = 32512
ICON_SIZES = [16, 24, 32, 48, 64, 256]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def section_names(pe):
    """The sections' names, long ones ("/N") read from the COFF string
    table, where the linker keeps names of more than eight bytes."""
    table = pe.FILE_HEADER.PointerToSymbolTable + 18 * pe.FILE_HEADER.NumberOfSymbols
    data = pe.__data__
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = table + int(name[1:])
            name = bytes(data[start:data.find(b"\0", start)])
        names.append(name.decode(errors="replace"))
    return names


def resource_entries(pe, kind):
    """{id: bytes of the first language} of resource type `kind`."""
    found = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != kind:
            continue
        for entry in type_entry.directory.entries:
            language = entry.directory.entries[0]
            data = language.data.struct
            found[entry.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


def check_version(pe, name, version, maker):
    major, minor, patch = (int(part) for part in version.split("."))
    fixed = pe.VS_FIXEDFILEINFO[0]
    packed = ((major << 16) | minor, (patch << 16) | 0)
    check((fixed.FileVersionMS, fixed.FileVersionLS) == packed,
          f"fixed file version is {fixed.FileVersionMS:#x}.{fixed.FileVersionLS:#x}, "
          f"expected {version}.0")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == packed,
          "fixed product version differs from the file version")

    tables = {}
    translations = []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode()] = {
                    key.decode(): value.decode() for key, value in table.entries.items()}
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations += list(var.entry.values())
    check(list(tables) == ["000004b0"], f"string tables {list(tables)}, expected only 000004b0")
    expected = {"FileVersion": version, "ProductVersion": version, "ProductName": name,
                "FileDescription": name, "CompanyName": maker, "LegalCopyright": maker}
    strings = tables.get("000004b0", {})
    for key, value in expected.items():
        check(strings.get(key) == value, f"{key} is {strings.get(key)!r}, expected {value!r}")
    check(translations == ["0x0000 0x04b0"], f"translations {translations}, expected 0x0000/0x04b0")


def check_icons(pe, ico_path):
    groups = resource_entries(pe, RT_GROUP_ICON)
    icons = resource_entries(pe, RT_ICON)
    check(ICON_GROUP in groups, f"no icon group {ICON_GROUP} (groups: {sorted(groups)})")
    if ICON_GROUP not in groups:
        return
    group = groups[ICON_GROUP]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    check((reserved, kind) == (0, 1), "the icon group's header is not an icon header")
    check(count == len(ICON_SIZES), f"icon group has {count} images, expected {len(ICON_SIZES)}")
    ico = open(ico_path, "rb").read()
    ico_images = {}
    (ico_count,) = struct.unpack_from("<H", ico, 4)
    for index in range(ico_count):
        width, _, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * index)
        ico_images[width or 256] = ico[offset:offset + size]
    sizes = []
    for index in range(count):
        width, height, _, _, planes, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * index)
        edge = width or 256
        sizes.append(edge)
        check((width or 256) == (height or 256), f"image {index} is not square")
        check(bits == 32, f"the {edge}x{edge} image has {bits} bits per pixel, expected 32")
        data = icons.get(icon_id, b"")
        check(len(data) == size, f"the {edge}x{edge} image's size differs from its group entry")
        check(data.startswith(PNG_SIGNATURE), f"the {edge}x{edge} image is not stored as PNG")
        check(data == ico_images.get(edge), f"the {edge}x{edge} image differs from {ico_path}")
    check(sorted(sizes) == ICON_SIZES, f"image sizes {sorted(sizes)}, expected {ICON_SIZES}")


def check_manifest(pe):
    manifests = resource_entries(pe, RT_MANIFEST)
    check(list(manifests) == [1], f"manifest resources {list(manifests)}, expected only 1")
    if 1 not in manifests:
        return
    root = ElementTree.fromstring(manifests[1])
    identities = [
        identity.attrib
        for identity in root.iter(f"{ASM_V1}assemblyIdentity")]
    expected = {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                "version": "6.0.0.0", "processorArchitecture": "*",
                "publicKeyToken": "6595b64144ccf1df", "language": "*"}
    check(identities == [expected], f"dependencies {identities}, expected the common controls 6.0")
    awareness = [element.text for element in root.iter()
                 if element.tag.endswith("}dpiAwareness")]
    check(awareness and awareness[0].split(",")[0].strip() == "PerMonitorV2",
          f"DPI awareness {awareness}, expected PerMonitorV2 first")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--exe", "--name", "--version", "--maker", "--ico"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    pe = pefile.PE(args.exe)
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
          f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, expected the Windows GUI (2)")
    check(pe.OPTIONAL_HEADER.SizeOfStackReserve == 1024 * 1024,
          f"stack reserve {pe.OPTIONAL_HEADER.SizeOfStackReserve}, expected the system's "
          "default of 1 MiB")
    debug = [name for name in section_names(pe) if name.startswith(".debug")]
    check(not debug, f"debug information left in the executable: sections {debug}")
    check(".gnu_debuglink" in section_names(pe), "no link to the file of debug information")
    check_version(pe, args.name, args.version, args.maker)
    check_icons(pe, args.ico)
    check_manifest(pe)
    for failure in failures:
        print(f"FAIL: {failure}")
    print(f"resources of {args.exe}: {'ok' if not failures else f'{len(failures)} failures'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
