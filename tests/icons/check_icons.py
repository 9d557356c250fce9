#!/usr/bin/env python3
"""Checks the committed icon files of a brand's icon folder.

Every file must have the format and the image sizes that the installers, the
hicolor theme and the Windows icon group expect, and every image must decode
completely (PNG chunk checksums, the whole compressed stream, the packed
icns channels). Each decoded image must also look like an icon rendered from
the folder's icon.svg: transparent corners (the rounded square), the
background colour of the SVG as its most common opaque colour, and the mark's
stroke colour somewhere. Pixel equality with a fresh rendering is not asked:
renderers of different versions differ in their anti-aliasing.

usage: check_icons.py <icon-folder>
"""

import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib
from collections import Counter
from pathlib import Path

PNG_FILES = [(f"{edge}x{edge}.png", edge) for edge in (16, 24, 32, 48, 64, 128)] + [
    ("128x128@2x.png", 256)]
ICO_FILE = "icon.ico"
ICO_SIZES = [16, 24, 32, 48, 64, 256]
ICNS_FILE = "icon.icns"
# Element type: (edge length, kind). "rgb" elements are packed 24-bit images
# whose alpha is the "mask" element of the same size; "image" elements hold
# a whole PNG or JPEG 2000 file.
ICNS_ELEMENTS = {
    b"is32": (16, "rgb"), b"s8mk": (16, "mask"),
    b"il32": (32, "rgb"), b"l8mk": (32, "mask"),
    b"ih32": (48, "rgb"), b"h8mk": (48, "mask"),
    b"it32": (128, "rgb"), b"t8mk": (128, "mask"),
    b"ic08": (256, "image"),
    b"ic09": (512, "image"),
}
ICNS_MASK_OF = {b"is32": b"s8mk", b"il32": b"l8mk", b"ih32": b"h8mk", b"it32": b"t8mk"}

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
JP2_SIGNATURE = b"\x00\x00\x00\x0cjP  \r\n\x87\n"


class Fault(Exception):
    """A file or an image that is not what it must be."""


class Image:
    """Decoded pixels: rows of (red, green, blue, alpha) tuples."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows


def decode_png(data):
    """Decodes an 8-bit RGBA, non-interlaced PNG and returns (Image, length
    of the PNG stream), so that a PNG inside another file can be measured."""
    if not data.startswith(PNG_SIGNATURE):
        raise Fault("no PNG signature")
    position = len(PNG_SIGNATURE)
    header = None
    compressed = bytearray()
    while True:
        if position + 12 > len(data):
            raise Fault("PNG ends before its IEND chunk")
        (length,) = struct.unpack_from(">I", data, position)
        kind = data[position + 4:position + 8]
        body = data[position + 8:position + 8 + length]
        if len(body) != length or position + 12 + length > len(data):
            raise Fault(f"PNG chunk {kind!r} runs past the end of the data")
        (crc,) = struct.unpack_from(">I", data, position + 8 + length)
        if zlib.crc32(kind + body) != crc:
            raise Fault(f"PNG chunk {kind!r} has a wrong checksum")
        position += 12 + length
        if header is None:
            if kind != b"IHDR" or length != 13:
                raise Fault("the first PNG chunk is not a 13-byte IHDR")
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break

    width, height, depth, colour_type, compression, filter_method, interlace = header
    if (depth, colour_type) != (8, 6):
        raise Fault(f"PNG is bit depth {depth}, colour type {colour_type}; "
                    "expected 8-bit RGBA (colour type 6)")
    if (compression, filter_method, interlace) != (0, 0, 0):
        raise Fault("PNG is interlaced or uses an unknown compression or filter method")
    try:
        raw = zlib.decompress(bytes(compressed))
    except zlib.error as error:
        raise Fault(f"PNG image data does not decompress: {error}") from None
    stride = width * 4
    if len(raw) != height * (stride + 1):
        raise Fault(f"PNG image data holds {len(raw)} bytes; "
                    f"{width}x{height} RGBA needs {height * (stride + 1)}")

    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        filter_type = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        if filter_type > 4:
            raise Fault(f"PNG row {y} has the unknown filter type {filter_type}")
        for x in range(stride):
            left = line[x - 4] if x >= 4 else 0
            up = previous[x]
            up_left = previous[x - 4] if x >= 4 else 0
            if filter_type == 1:
                line[x] = (line[x] + left) & 0xFF
            elif filter_type == 2:
                line[x] = (line[x] + up) & 0xFF
            elif filter_type == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif filter_type == 4:
                estimate = left + up - up_left
                distances = (abs(estimate - left), abs(estimate - up), abs(estimate - up_left))
                predictor = (left, up, up_left)[distances.index(min(distances))]
                line[x] = (line[x] + predictor) & 0xFF
        rows.append([tuple(line[x:x + 4]) for x in range(0, stride, 4)])
        previous = line
    return Image(width, height, rows), position


def jp2_size(data):
    """Returns (width, height, components) from a JPEG 2000 file's header box."""
    if not data.startswith(JP2_SIGNATURE):
        raise Fault("no JPEG 2000 signature")

    def boxes(start, end):
        position = start
        while position + 8 <= end:
            length, kind = struct.unpack_from(">I4s", data, position)
            header = 8
            if length == 1:
                (length,) = struct.unpack_from(">Q", data, position + 8)
                header = 16
            elif length == 0:
                length = end - position
            if length < header or position + length > end:
                raise Fault(f"JPEG 2000 box {kind!r} has a bad length")
            yield kind, position + header, position + length
            position += length

    for kind, start, end in boxes(0, len(data)):
        if kind == b"jp2h":
            for inner, inner_start, inner_end in boxes(start, end):
                if inner == b"ihdr" and inner_end - inner_start >= 14:
                    height, width, components = struct.unpack_from(">IIH", data, inner_start)
                    return width, height, components
    raise Fault("JPEG 2000 file without an image header box")


def unpack_icns_rgb(data, edge):
    """Expands the run-length packed channels of an is32/il32/ih32/it32 element
    into (red, green, blue) planes."""
    wanted = edge * edge * 3
    out = bytearray()
    position = 0
    while position < len(data) and len(out) < wanted:
        control = data[position]
        position += 1
        if control < 0x80:
            count = control + 1
            if position + count > len(data):
                raise Fault("packed channel data ends inside a literal run")
            out += data[position:position + count]
            position += count
        else:
            if position >= len(data):
                raise Fault("packed channel data ends inside a repeated run")
            out += bytes([data[position]]) * (control - 125)
            position += 1
    if len(out) != wanted or position != len(data):
        raise Fault(f"packed channels expand to {len(out)} bytes from {position} of "
                    f"{len(data)} input bytes; {edge}x{edge} needs exactly {wanted}")
    plane = edge * edge
    return out[:plane], out[plane:2 * plane], out[2 * plane:]


def parse_colour(text, what):
    if text is None or len(text) != 7 or not text.startswith("#"):
        raise Fault(f"icon.svg: {what} is {text!r}, not #rrggbb")
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def svg_colours(path):
    """The background fill and the mark's stroke colour of icon.svg."""
    elements = {element.get("id"): element for element in ElementTree.parse(path).iter()}
    if "background" not in elements or "mark" not in elements:
        raise Fault("icon.svg lacks the elements with ids \"background\" and \"mark\"")
    return (parse_colour(elements["background"].get("fill"), "the background's fill"),
            parse_colour(elements["mark"].get("stroke"), "the mark's stroke"))


def check_image(image, edge, colours):
    """Size and appearance of one decoded image."""
    if (image.width, image.height) != (edge, edge):
        raise Fault(f"image is {image.width}x{image.height}, expected {edge}x{edge}")
    last = edge - 1
    for x, y in ((0, 0), (last, 0), (0, last), (last, last)):
        if image.rows[y][x][3] != 0:
            raise Fault(f"{edge}x{edge}: corner pixel ({x}, {y}) is not transparent")
    opaque = Counter(pixel[:3] for row in image.rows for pixel in row if pixel[3] == 255)
    background, mark = colours
    if not opaque or opaque.most_common(1)[0][0] != background:
        found = opaque.most_common(1)[0][0] if opaque else None
        raise Fault(f"{edge}x{edge}: the most common opaque colour is {found}, "
                    f"not the background {background}")
    if mark not in opaque:
        raise Fault(f"{edge}x{edge}: no opaque pixel has the mark's colour {mark}")


def check_png_file(data, edge, colours):
    image, length = decode_png(data)
    if length != len(data):
        raise Fault(f"{len(data) - length} bytes follow the IEND chunk")
    check_image(image, edge, colours)


def check_ico(data, colours):
    if len(data) < 6:
        raise Fault("shorter than an ICO header")
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if (reserved, kind) != (0, 1):
        raise Fault(f"header reads reserved={reserved}, type={kind}; an icon has 0 and 1")
    if count != len(ICO_SIZES):
        raise Fault(f"{count} images; expected {len(ICO_SIZES)}")
    table_end = 6 + 16 * count
    if len(data) < table_end:
        raise Fault("the image directory runs past the end of the file")

    sizes = []
    extents = []
    for index in range(count):
        width, height, palette, reserved, planes, bits, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * index)
        width = width or 256
        height = height or 256
        where = f"image {index + 1} ({width}x{height})"
        if width != height:
            raise Fault(f"{where}: not square")
        if (palette, reserved, bits) != (0, 0, 32) or planes not in (0, 1):
            raise Fault(f"{where}: palette {palette}, reserved {reserved}, planes {planes}, "
                        f"{bits} bits; expected a 32-bit image without palette")
        if offset < table_end or offset + size > len(data):
            raise Fault(f"{where}: data at {offset}..{offset + size} lies outside the file's images")
        stored = data[offset:offset + size]
        if not stored.startswith(PNG_SIGNATURE):
            raise Fault(f"{where}: not stored as PNG")
        try:
            image, length = decode_png(stored)
            if length != size:
                raise Fault(f"the directory gives {size} bytes, the PNG is {length}")
            check_image(image, width, colours)
        except Fault as fault:
            raise Fault(f"{where}: {fault}") from None
        sizes.append(width)
        extents.append((offset, offset + size))

    if sorted(sizes) != ICO_SIZES:
        raise Fault(f"image sizes {sorted(sizes)}; expected {ICO_SIZES}")
    extents.sort()
    for (_, end), (start, _) in zip(extents, extents[1:]):
        if start < end:
            raise Fault("two images share bytes")
    if extents[-1][1] != len(data):
        raise Fault(f"{len(data) - extents[-1][1]} bytes follow the last image")


def check_icns(data, colours):
    if len(data) < 8 or data[:4] != b"icns":
        raise Fault("no icns header")
    (total,) = struct.unpack_from(">I", data, 4)
    if total != len(data):
        raise Fault(f"the header gives {total} bytes, the file has {len(data)}")
    elements = {}
    position = 8
    while position < len(data):
        if position + 8 > len(data):
            raise Fault(f"a partial element header at byte {position}")
        kind, length = struct.unpack_from(">4sI", data, position)
        if length < 8 or position + length > len(data):
            raise Fault(f"element {kind!r} has the bad length {length}")
        if kind in elements:
            raise Fault(f"element {kind!r} appears twice")
        elements[kind] = data[position + 8:position + length]
        position += length
    if set(elements) != set(ICNS_ELEMENTS):
        missing = sorted(k.decode() for k in set(ICNS_ELEMENTS) - set(elements))
        extra = sorted(k.decode("latin-1") for k in set(elements) - set(ICNS_ELEMENTS))
        raise Fault(f"elements missing: {missing}, unexpected: {extra}")

    for kind, (edge, form) in ICNS_ELEMENTS.items():
        body = elements[kind]
        where = f"element {kind.decode()} ({edge}x{edge})"
        try:
            if form == "mask":
                if len(body) != edge * edge:
                    raise Fault(f"mask of {len(body)} bytes; expected {edge * edge}")
            elif form == "rgb":
                if kind == b"it32":
                    # The 128-pixel element starts with four zero bytes.
                    if body[:4] != bytes(4):
                        raise Fault("does not start with four zero bytes")
                    body = body[4:]
                red, green, blue = unpack_icns_rgb(body, edge)
                alpha = elements[ICNS_MASK_OF[kind]]
                if len(alpha) == edge * edge:
                    rows = [[(red[i], green[i], blue[i], alpha[i])
                             for i in range(y * edge, (y + 1) * edge)] for y in range(edge)]
                    check_image(Image(edge, edge, rows), edge, colours)
            elif body.startswith(PNG_SIGNATURE):
                image, length = decode_png(body)
                if length != len(body):
                    raise Fault(f"{len(body) - length} bytes follow the PNG")
                check_image(image, edge, colours)
            else:
                width, height, components = jp2_size(body)
                if (width, height) != (edge, edge):
                    raise Fault(f"JPEG 2000 image is {width}x{height}")
                if components != 4:
                    raise Fault(f"JPEG 2000 image has {components} components; expected 4 (with alpha)")
        except Fault as fault:
            raise Fault(f"{where}: {fault}") from None


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    folder = Path(argv[1])
    failures = []
    try:
        colours = svg_colours(folder / "icon.svg")
    except (Fault, OSError, ElementTree.ParseError) as error:
        print(f"FAIL icon.svg: {error}")
        return 1

    checks = [(name, lambda data, edge=edge: check_png_file(data, edge, colours))
              for name, edge in PNG_FILES]
    checks.append((ICO_FILE, lambda data: check_ico(data, colours)))
    checks.append((ICNS_FILE, lambda data: check_icns(data, colours)))
    for name, check in checks:
        try:
            check((folder / name).read_bytes())
        except (Fault, OSError) as error:
            failures.append(f"FAIL {name}: {error}")

    for line in failures:
        print(line)
    if failures:
        return 1
    print(f"{len(checks)} icon files in {folder} are well-formed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
