#!/usr/bin/env python3
"""Writes the station's interface font: Noto Sans CJK SC cut down to the characters its own
texts use, in its two weights, under the family name "Quillmoor UI Sans".

  ui_font_subset.py <output folder> <source file>... | @<file listing them, one a line>

FreeType maps a font file whole, and the kernel reads 64 KB of the file around every glyph it
first touches: with the full 20 MB collections a page of Chinese text makes megabytes of them
resident, in each weight. The cut keeps every table (hinting, kerning, the licence) and renames
only the family, so a glyph drawn from it is the glyph the full font draws; the station names
the full font after it, and a character the cut lacks (an arm's name, a peer's message) is
drawn from there.

Needs fontTools (python3-fonttools) and the fonts-noto-cjk collections.
"""
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection

FAMILY = "Quillmoor UI Sans"
SOURCE_FAMILY = "Noto Sans CJK SC"
COLLECTIONS = {
    "Regular": "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "Bold": "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
}
SOURCE_SUFFIXES = (".qml", ".cpp", ".h", ".js")


def characters(paths):
    """Printable ASCII, and every other character in the given sources."""
    found = {chr(c) for c in range(0x20, 0x7F)}
    for path in paths:
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            # Invisible and direction marks are not printable: no font draws them.
            found.update(c for c in source.read() if ord(c) > 0x7F and c.isprintable())
    # The replacement mark stands for undecodable bytes read above, not for a text of the station.
    found.discard("\ufffd")
    return "".join(sorted(found))


def face_index(collection, family):
    for index, font in enumerate(TTCollection(collection).fonts):
        if font["name"].getDebugName(1) == family:
            return index
    raise SystemExit(f"{family} is not in {collection}")


def rename(font, style):
    postscript = FAMILY.replace(" ", "") + "-" + style
    names = {1: FAMILY, 2: style, 3: f"{postscript};subset", 4: f"{FAMILY} {style}", 6: postscript,
             16: FAMILY, 17: style}
    table = font["name"]
    for record in list(table.names):
        if record.nameID in names:
            table.removeNames(nameID=record.nameID)
    for name_id, value in names.items():
        table.setName(value, name_id, 3, 1, 0x409)
        table.setName(value, name_id, 1, 0, 0)


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    out_dir, sources = sys.argv[1], []
    for argument in sys.argv[2:]:
        if argument.startswith("@"):
            with open(argument[1:], encoding="utf-8") as listing:
                sources.extend(line for line in listing.read().splitlines() if line)
        else:
            sources.append(argument)
    text = characters(sources)
    os.makedirs(out_dir, exist_ok=True)
    for style, collection in COLLECTIONS.items():
        options = subset.Options()
        options.font_number = face_index(collection, SOURCE_FAMILY)
        options.layout_features = ["*"]
        options.name_IDs = ["*"]
        options.name_languages = ["*"]
        options.notdef_outline = True
        font = subset.load_font(collection, options)
        cutter = subset.Subsetter(options)
        cutter.populate(text=text)
        cutter.subset(font)
        rename(font, style)
        target = os.path.join(out_dir, f"QuillmoorUiSans-{style}.otf")
        partial = target + ".part"
        subset.save_font(font, partial, options)
        os.replace(partial, target)
    print(f"ui font: {len(text)} characters in {out_dir}")


if __name__ == "__main__":
    main()
