#!/usr/bin/env python3
"""Writes the icon font the app embeds: Lucide cut down to the glyphs the sources name.

Icons are named in the code by their private-use code point, U+E000 to U+EFFF, written in hex
(0xE0B4), in decimal (57524) or as a backslash-u escape; every such number under the given
folders is kept (a number that only happens to fall in the range costs one glyph). The whole
font is a megabyte whose pages the program touched one by one as icons were drawn; the cut is a
few dozen kilobytes. The output is rewritten only when its bytes change, so an edit that names
no new icon rebuilds nothing.
"""
import argparse
import io
import pathlib
import re
import sys

try:
    from fontTools import subset
    from fontTools.ttLib import TTFont
except ImportError:
    sys.exit("subset_icons.py needs fontTools (Debian: python3-fonttools; scripts/setup installs it)")

HEX = re.compile(rb"\b0x([Ee][0-9A-Fa-f]{3})(?:[uUlL]*)\b|\\[uU](?:0000)?([Ee][0-9A-Fa-f]{3})")
DECIMAL = re.compile(rb"\b(5[7-9][0-9]{3}|6[01][0-9]{3})\b")
SOURCE_SUFFIXES = {".cpp", ".h"}


def named_code_points(folders):
    points = set()
    for folder in folders:
        for path in pathlib.Path(folder).rglob("*"):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                text = path.read_bytes()
                points.update(int(a or b, 16) for a, b in HEX.findall(text))
                points.update(int(m) for m in DECIMAL.findall(text))
    return {p for p in points if 0xE000 <= p <= 0xEFFF}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--font", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sources", nargs="+", required=True)
    args = parser.parse_args()

    font = TTFont(args.font, recalcTimestamp=False)
    wanted = named_code_points(args.sources) & set(font.getBestCmap())
    options = subset.Options()
    # Icons are drawn one code point at a time: the ligature table (whose copy here does not
    # even parse) goes.
    options.layout_features = []
    options.drop_tables += ["GSUB"]
    options.name_IDs = ["*"]  # keep the family name the app looks the font up by
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=sorted(wanted))
    subsetter.subset(font)
    data = io.BytesIO()
    font.save(data)

    out = pathlib.Path(args.out)
    if not out.exists() or out.read_bytes() != data.getvalue():
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(data.getvalue())


if __name__ == "__main__":
    main()
