#!/usr/bin/env python3
"""Makes the station's two font assets from the Simplified Chinese face of a Noto Sans CJK collection.

Qt's PDF writer embeds only TrueType outlines, and the collections hold CFF outlines: each face is
cut down to the scripts the station writes, its outlines turned into TrueType curves, and its
names changed, so that a modified copy never stands in for the system's own font of that name.
Radical and compatibility code points share their glyphs with the unified ideographs; a reader of
the PDF maps a glyph back to its lowest code point, so those code points are left out.

The conversion takes minutes: a finished pair is kept in CACHE_DIR under a digest of this script
and both collections, so another build folder on the machine copies it instead.

Usage: make_report_fonts.py REGULAR.ttc BOLD.ttc OUT_DIR [CACHE_DIR]
"""

import hashlib
import shutil
import sys
from pathlib import Path

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, newTable

FAMILY = "Noto Sans CJK SC TT"
POSTSCRIPT = "NotoSansCJKscTT"

# What the station writes: Latin, punctuation, symbols, the CJK symbols, kana, the unified
# ideographs with extension A, and the full-width forms.
KEPT_RANGES = [
    (0x0020, 0x024F),
    (0x0370, 0x03FF),
    (0x0400, 0x04FF),
    (0x2000, 0x206F),
    (0x2070, 0x209F),
    (0x20A0, 0x20CF),
    (0x2100, 0x218F),
    (0x2190, 0x21FF),
    (0x2200, 0x22FF),
    (0x2300, 0x23FF),
    (0x2460, 0x24FF),
    (0x2500, 0x257F),
    (0x2580, 0x259F),
    (0x25A0, 0x25FF),
    (0x2600, 0x26FF),
    (0x3000, 0x303F),
    (0x3040, 0x30FF),
    (0x3100, 0x312F),
    (0x3200, 0x33FF),
    (0x3400, 0x4DBF),
    (0x4E00, 0x9FFF),
    (0xFE30, 0xFE4F),
    (0xFF00, 0xFFEF),
]


def simplified_chinese_face(collection_path):
    collection = TTCollection(collection_path)
    for font in collection.fonts:
        if font["name"].getDebugName(6).lower().startswith("notosanscjksc-"):
            return font
    raise SystemExit(f"{collection_path}: no Simplified Chinese face (NotoSansCJKsc-*)")


def cut_down(font):
    options = subset.Options()
    options.layout_features = []  # no alternates: the station asks for none, and each doubles the glyphs
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.notdef_outline = True
    options.hinting = False
    options.desubroutinize = True
    options.glyph_names = False
    subsetter = subset.Subsetter(options)
    kept = [cp for start, end in KEPT_RANGES for cp in range(start, end + 1)]
    subsetter.populate(unicodes=kept)
    subsetter.subset(font)


def to_truetype(font):
    glyph_order = font.getGlyphOrder()
    glyph_set = font.getGlyphSet()
    glyphs = {}
    for name in glyph_order:
        pen = TTGlyphPen(glyph_set)
        glyph_set[name].draw(Cu2QuPen(pen, 1.0, reverse_direction=True))
        glyphs[name] = pen.glyph()
    font["loca"] = newTable("loca")
    glyf = font["glyf"] = newTable("glyf")
    glyf.glyphOrder = glyph_order
    glyf.glyphs = glyphs
    del font["CFF "]
    if "VORG" in font:
        del font["VORG"]
    glyf.compile(font)
    hmtx = font["hmtx"]
    for name, glyph in glyphs.items():
        advance, _ = hmtx[name]
        hmtx[name] = (advance, glyph.xMin if hasattr(glyph, "xMin") else 0)
    maxp = font["maxp"] = newTable("maxp")
    maxp.tableVersion = 0x00010000
    maxp.maxZones = 1
    for field in (
        "maxTwilightPoints",
        "maxStorage",
        "maxFunctionDefs",
        "maxInstructionDefs",
        "maxStackElements",
        "maxSizeOfInstructions",
    ):
        setattr(maxp, field, 0)
    maxp.maxComponentElements = 0
    post = font["post"]
    post.formatType = 3.0
    post.extraNames = []
    post.mapping = {}
    font.sfntVersion = "\000\001\000\000"


def rename(font, style):
    names = font["name"]
    full = f"{FAMILY} {style}" if style != "Regular" else FAMILY
    for record in list(names.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17):
            names.removeNames(nameID=record.nameID)
    for name_id, value in (
        (1, FAMILY),
        (2, style),
        (3, f"{POSTSCRIPT}-{style}"),
        (4, full),
        (6, f"{POSTSCRIPT}-{style}"),
    ):
        names.setName(value, name_id, 3, 1, 0x409)
        names.setName(value, name_id, 1, 0, 0)


def make(source, style, target):
    font = simplified_chinese_face(source)
    cut_down(font)
    to_truetype(font)
    rename(font, style)
    temporary = target.with_suffix(".tmp")
    font.save(temporary)
    temporary.replace(target)


OUTPUTS = (("Regular", "SourceHanSansSC-Normal.ttf"), ("Bold", "SourceHanSansSC-Bold.ttf"))


def inputs_digest(sources):
    digest = hashlib.sha256(Path(__file__).read_bytes())
    for source in sources:
        digest.update(Path(source).read_bytes())
    return digest.hexdigest()[:24]


def copy_into(source_dir, target_dir):
    for _, name in OUTPUTS:
        temporary = target_dir / (name + ".tmp")
        shutil.copyfile(source_dir / name, temporary)
        temporary.replace(target_dir / name)


def main(argv):
    if len(argv) not in (4, 5):
        raise SystemExit(__doc__)
    sources = argv[1:3]
    out = Path(argv[3])
    out.mkdir(parents=True, exist_ok=True)
    cached = Path(argv[4]) / inputs_digest(sources) if len(argv) == 5 else None
    if cached is not None and all((cached / name).is_file() for _, name in OUTPUTS):
        copy_into(cached, out)
        return
    for source, (style, name) in zip(sources, OUTPUTS):
        make(source, style, out / name)
    if cached is not None:
        try:
            cached.mkdir(parents=True, exist_ok=True)
            copy_into(out, cached)
        except OSError:
            pass  # a cache that cannot be written costs only the next build's time


if __name__ == "__main__":
    main(sys.argv)
