#!/usr/bin/env python3
"""Checks an installed icon as the image loader made it, against the PNG of
the same size.

GTK loads the icon theme's files through gdk-pixbuf, which tells a file's
format by its first bytes, not by its name: a file that it cannot tell or
decode shows as the missing-image placeholder. The caller has the installed
file loaded at a size (tests/desktop/check_installed.sh, through
gdk-pixbuf-thumbnailer) and hands the result here with the PNG of that size.
The loaded image must be a complete image of the reference's size, look
rendered from icon.svg (as check_icons.py asks of the committed files) and
differ from the reference by no more than anti-aliasing does: on average at
most MAX_MEAN_DIFFERENCE of 255 per pixel, the largest difference among a
pixel's premultiplied channels. The mark of icon.svg shifted by 1/256 of the
icon's edge already differs by more than that; a missing or misplaced mark
or a placeholder by far more.

usage: check_loaded_icon.py <icon.svg> <loaded.png> <reference.png>
"""

import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from check_icons import Fault, check_image, decode_png, svg_colours

MAX_MEAN_DIFFERENCE = 2.5


def premultiplied(pixel):
    red, green, blue, alpha = pixel
    return (red * alpha / 255, green * alpha / 255, blue * alpha / 255, alpha)


def mean_difference(image, reference):
    total = 0.0
    for row, reference_row in zip(image.rows, reference.rows):
        for pixel, reference_pixel in zip(row, reference_row):
            total += max(abs(a - b) for a, b in
                         zip(premultiplied(pixel), premultiplied(reference_pixel)))
    return total / (image.width * image.height)


def decode_whole(path):
    data = Path(path).read_bytes()
    image, length = decode_png(data)
    if length != len(data):
        raise Fault(f"{len(data) - length} bytes follow the IEND chunk")
    return image


def check(svg, loaded, reference_path):
    colours = svg_colours(svg)
    try:
        reference = decode_whole(reference_path)
    except Fault as fault:
        raise Fault(f"the reference {reference_path}: {fault}") from None
    if reference.width != reference.height:
        raise Fault(f"the reference {reference_path} is {reference.width}x{reference.height}, "
                    "not square")
    image = decode_whole(loaded)
    check_image(image, reference.width, colours)
    difference = mean_difference(image, reference)
    if difference > MAX_MEAN_DIFFERENCE:
        raise Fault(f"differs from {reference_path} by {difference:.2f} of 255 per pixel "
                    f"on average; at most {MAX_MEAN_DIFFERENCE} is anti-aliasing")
    return difference


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        difference = check(*argv[1:])
    except (Fault, OSError, ElementTree.ParseError) as error:
        print(error)
        return 1
    print(f"{argv[2]} matches {argv[3]} ({difference:.2f} of 255 per pixel on average)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
