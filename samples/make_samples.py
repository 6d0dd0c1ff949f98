#!/usr/bin/env python3
"""Write the gfx2bmp sample data sets.

Usage: python3 make_samples.py [FOLDER]

FOLDER defaults to the folder "data" beside this script. The output is the
same on every run and every machine. Only the standard library is used.

gfx2bmp is run from the samples folder (convert.sh and CONVERT.BAT change
to it), so the list files name the outputs as "out/..." and the type 2 list
names its data file as "data/T2.DAT"; the type 3 and type 4 lists name their
data files bare, and the command line puts the prefix "data/" in front.
Written into another folder, the data sets are for looking at only.

  type 0  T0.BIN                      palette, cell map and cells in one file
  type 1  T1.CL, T1.A, T1.CG          palette, cell map and cells, one file each
  type 2  T2.LST, T2.DAT              span list and span bytes (grey images)
  type 3  T3.LST, T3PAL.DAT, T3MAP.DAT, T3CEL.DAT
                                      four images sharing palettes and cells
  type 4  T4.LST, T4A.DAT, T4B.DAT    96 x 208 images with their palettes
"""

import os
import struct
import sys

# ---------------------------------------------------------------------------
# Colours and palettes
# ---------------------------------------------------------------------------


def rgb15(r, g, b):
    """A 15-bit colour from 8-bit levels: red in bits 0-4, green 5-9, blue 10-14."""
    return (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10)


def palette_bytes(colours):
    """512 bytes: 256 big-endian 15-bit colours; entries not given are black."""
    words = [rgb15(*c) for c in colours] + [0] * (256 - len(colours))
    return struct.pack(">256H", *words[:256])


# Palette indices used by the cells of types 0, 1 and 3. Every palette of
# those types gives these indices their role; the colours differ.
BG, FRAME, LINE, TEXT, HEAD, ARROW, CHECK_A, CHECK_B, SUN, RIM = range(10)


def cell_palette(bg, frame, line, text, head, arrow, check_a, check_b, sun, rim):
    return palette_bytes([bg, frame, line, text, head, arrow, check_a, check_b, sun, rim])


WHITE = (248, 248, 248)
BLACK = (0, 0, 0)
RED = (232, 24, 24)
YELLOW = (248, 216, 0)
ORANGE = (248, 128, 0)

# ---------------------------------------------------------------------------
# Cells: 8 x 8 palette indices, top row first
# ---------------------------------------------------------------------------


def glyph(rows, fg):
    """A cell from 8 strings of 8 characters: '#' is fg, '.' the background."""
    assert len(rows) == 8 and all(len(r) == 8 for r in rows)
    return [[fg if ch == "#" else BG for ch in row] for row in rows]


def mirror_h(cell):
    """Left and right swapped."""
    return [row[::-1] for row in cell]


def mirror_v(cell):
    """Top and bottom swapped."""
    return [list(row) for row in cell[::-1]]


def transpose(cell):
    return [[cell[x][y] for x in range(8)] for y in range(8)]


FONT = {
    " ": ["........"] * 8,
    "0": ["..####..", ".##..##.", ".##.###.", ".######.",
          ".###.##.", ".##..##.", "..####..", "........"],
    "1": ["...##...", "..###...", "...##...", "...##...",
          "...##...", "...##...", ".######.", "........"],
    "2": ["..####..", ".##..##.", ".....##.", "....##..",
          "...##...", "..##....", ".######.", "........"],
    "3": ["..####..", ".##..##.", ".....##.", "...###..",
          ".....##.", ".##..##.", "..####..", "........"],
    "A": ["..####..", ".##..##.", ".##..##.", ".######.",
          ".##..##.", ".##..##.", ".##..##.", "........"],
    "B": [".#####..", ".##..##.", ".##..##.", ".#####..",
          ".##..##.", ".##..##.", ".#####..", "........"],
    "E": [".######.", ".##.....", ".##.....", ".#####..",
          ".##.....", ".##.....", ".######.", "........"],
    "F": [".######.", ".##.....", ".##.....", ".#####..",
          ".##.....", ".##.....", ".##.....", "........"],
    "P": [".#####..", ".##..##.", ".##..##.", ".#####..",
          ".##.....", ".##.....", ".##.....", "........"],
    "T": [".######.", ".######.", "...##...", "...##...",
          "...##...", "...##...", "...##...", "........"],
    "Y": [".##..##.", ".##..##.", ".##..##.", "..####..",
          "...##...", "...##...", "...##...", "........"],
}


def make_tiles():
    """The cell set of types 0, 1 and 3, as (name, cell) pairs in file order."""
    t = []
    t.append(("blank", [[BG] * 8 for _ in range(8)]))

    # Frame: a top edge, the left edge (its transpose), a top-left corner;
    # the other edges and corners are mirrored copies.
    top = [[FRAME] * 8, [FRAME] * 8, [BG] * 8, [LINE] * 8] + [[BG] * 8 for _ in range(4)]
    corner = [[BG] * 8 for _ in range(8)]
    for y in range(8):
        for x in range(8):
            if (y < 2 and x >= 2 - y) or (x < 2 and y >= 2 - x):
                corner[y][x] = FRAME
            elif (y == 3 and x >= 3) or (x == 3 and y >= 3):
                corner[y][x] = LINE
    corner[1][1] = FRAME
    left = transpose(top)
    t += [("top", top), ("bottom", mirror_v(top)),
          ("left", left), ("right", mirror_h(left)),
          ("corner_tl", corner), ("corner_tr", mirror_h(corner)),
          ("corner_bl", mirror_v(corner)), ("corner_br", mirror_v(mirror_h(corner)))]

    # Small arrow: red head, white shaft; the down arrow is its mirror.
    up = glyph(["...##...", "..####..", ".######.", "########",
                "...##...", "...##...", "...##...", "...##..."], ARROW)
    for y in range(4):
        up[y] = [HEAD if p != BG else BG for p in up[y]]
    t += [("up", up), ("down", mirror_v(up))]

    # Checker of 2 x 2 squares.
    t.append(("checker", [[CHECK_A if ((x >> 1) + (y >> 1)) % 2 == 0 else CHECK_B
                           for x in range(8)] for y in range(8)]))

    # Letters; F also left-right mirrored.
    for ch, rows in FONT.items():
        if ch != " ":
            t.append((ch, glyph(rows, TEXT)))
    t.append(("F_mirror", mirror_h(glyph(FONT["F"], TEXT))))

    # A 16 x 16 sun from one quarter cell and its three mirrors.
    q = [[BG] * 8 for _ in range(8)]
    for y in range(8):
        for x in range(8):
            d = (x - 7.5) ** 2 + (y - 7.5) ** 2
            if d <= 5.5 ** 2:
                q[y][x] = SUN
            elif d <= 7.2 ** 2:
                q[y][x] = RIM
    t += [("sun_tl", q), ("sun_tr", mirror_h(q)),
          ("sun_bl", mirror_v(q)), ("sun_br", mirror_v(mirror_h(q)))]

    # A 16 x 16 arrow (2 x 2 cells): left head and shaft cells and mirrors.
    big = [[BG] * 16 for _ in range(16)]
    for y in range(16):
        for x in range(16):
            if y < 8 and abs(x - 7.5) <= y + 0.5:
                big[y][x] = HEAD
            elif y >= 8 and abs(x - 7.5) <= 2.5:
                big[y][x] = ARROW
    head_l = [row[:8] for row in big[:8]]
    shaft_l = [row[:8] for row in big[8:]]
    t += [("big_head_l", head_l), ("big_head_r", mirror_h(head_l)),
          ("big_shaft_l", shaft_l), ("big_shaft_r", mirror_h(shaft_l))]
    return t


TILES = make_tiles()
# Cell number of each tile when the cells lie back to back, 64 bytes each,
# from the base offset: a cell number counts 32-byte steps, so 0, 2, 4, ...
CELL_NO = {name: 2 * i for i, (name, _) in enumerate(TILES)}


def cells_bytes(remap=None):
    remap = remap or {}
    return bytes(remap.get(p, p) for _, cell in TILES for row in cell for p in row)


def framed_map(inner_rows):
    """Cell map bytes of a frame around rows of tile names (all the same length)."""
    w = len(inner_rows[0])
    rows = [["corner_tl"] + ["top"] * w + ["corner_tr"]]
    rows += [["left"] + list(r) + ["right"] for r in inner_rows]
    rows += [["corner_bl"] + ["bottom"] * w + ["corner_br"]]
    return cell_map_bytes(rows), len(rows[0]) * 8, len(rows) * 8


def cell_map_bytes(rows):
    names = [n for row in rows for n in row]
    return struct.pack(">%dI" % len(names), *(CELL_NO[n] for n in names))


def text(s):
    return ["blank" if ch == " " else ch for ch in s]


# ---------------------------------------------------------------------------
# Type 0: one data file
# ---------------------------------------------------------------------------

T0_PALETTE_AT, T0_MAP_AT, T0_CELLS_AT = 0x000, 0x200, 0x1000


def type0(folder):
    pal = cell_palette(bg=(16, 24, 96), frame=YELLOW, line=RED, text=WHITE,
                       head=RED, arrow=WHITE, check_a=(0, 200, 232),
                       check_b=(0, 72, 200), sun=YELLOW, rim=ORANGE)
    cmap, w, h = framed_map([
        ["up"] + text("TYPE 0") + ["up"],
        ["F", "F_mirror", "checker", "up", "down", "checker", "F", "F_mirror"],
    ])
    assert (w, h) == (0x50, 0x20)
    data = bytearray(T0_CELLS_AT + len(TILES) * 64)
    data[T0_PALETTE_AT:T0_PALETTE_AT + 512] = pal
    data[T0_MAP_AT:T0_MAP_AT + len(cmap)] = cmap
    data[T0_CELLS_AT:] = cells_bytes()
    write(folder, "T0.BIN", data)


# ---------------------------------------------------------------------------
# Type 1: stem + .CL, .A, .CG
# ---------------------------------------------------------------------------


def type1(folder):
    pal = cell_palette(bg=(0, 80, 40), frame=WHITE, line=(120, 216, 120),
                       text=YELLOW, head=ORANGE, arrow=WHITE,
                       check_a=(232, 232, 232), check_b=(232, 32, 64),
                       sun=YELLOW, rim=ORANGE)
    cmap, w, h = framed_map([
        text("TYPE 1"),
        ["big_head_l", "big_head_r", "F", "F_mirror", "sun_tl", "sun_tr"],
        ["big_shaft_l", "big_shaft_r", "checker", "checker", "sun_bl", "sun_br"],
    ])
    assert (w, h) == (0x40, 0x28)
    write(folder, "T1.CL", pal)
    write(folder, "T1.A", cmap)
    write(folder, "T1.CG", cells_bytes())


# ---------------------------------------------------------------------------
# Type 3: palette file, cell-map file, cell file and a list
# ---------------------------------------------------------------------------

T3_MAP_B_AT = 0x100      # second cell map in the cell-map file
T3_BANK_1_AT = 0x1000    # second cell bank (inverse video) in the cell file


def type3(folder):
    palettes = [
        # 0: day
        cell_palette(bg=(104, 176, 248), frame=(0, 64, 160), line=YELLOW,
                     text=(248, 248, 248), head=RED, arrow=WHITE,
                     check_a=(40, 184, 40), check_b=(16, 112, 16),
                     sun=YELLOW, rim=ORANGE),
        # 1: night
        cell_palette(bg=(8, 8, 56), frame=(112, 112, 136), line=(64, 64, 96),
                     text=(248, 232, 120), head=(200, 96, 96), arrow=(160, 160, 176),
                     check_a=(16, 64, 16), check_b=(0, 24, 0),
                     sun=(224, 224, 208), rim=(144, 144, 128)),
        # 2: red and gold
        cell_palette(bg=(72, 0, 0), frame=(248, 200, 64), line=(248, 120, 0),
                     text=WHITE, head=YELLOW, arrow=WHITE,
                     check_a=(248, 200, 64), check_b=(200, 64, 0),
                     sun=YELLOW, rim=ORANGE),
    ]
    pal_file = bytearray()
    for p in palettes:                       # palettes every 2048 bytes
        pal_file += p + bytes(2048 - len(p))

    map_a, wa, ha = framed_map([
        ["big_head_l", "big_head_r"] + text("TYPE 3") + ["sun_tl", "sun_tr"],
        ["big_shaft_l", "big_shaft_r", "F", "F_mirror", "blank", "up", "down",
         "blank", "sun_bl", "sun_br"],
        ["checker"] * 10,
    ])
    assert (wa, ha) == (0x60, 0x28)
    # Map B: a big "3" drawn with checker cells.
    rows = [["checker" if ch == "#" else "blank" for ch in r[1:7]] for r in FONT["3"][:7]]
    map_b, wb, hb = framed_map(rows)
    assert (wb, hb) == (0x40, 0x48)
    map_file = bytearray(T3_MAP_B_AT + len(map_b))
    map_file[:len(map_a)] = map_a
    map_file[T3_MAP_B_AT:] = map_b

    cell_file = bytearray(T3_BANK_1_AT)
    bank0 = cells_bytes()
    cell_file[:len(bank0)] = bank0
    cell_file += cells_bytes(remap={BG: TEXT, TEXT: BG, ARROW: BG})  # bank 1: inverse

    write(folder, "T3PAL.DAT", pal_file)
    write(folder, "T3MAP.DAT", map_file)
    write(folder, "T3CEL.DAT", cell_file)
    write_text(folder, "T3.LST", [
        "T3PAL.DAT T3MAP.DAT T3CEL.DAT",
        "out/T3_DAY.BMP   0 0   0    %x %x" % (wa, ha),
        "out/T3_NIGHT.BMP 1 0   0    %x %x" % (wa, ha),
        "out/T3_INV.BMP   0 0   %x %x %x" % (T3_BANK_1_AT, wa, ha),
        "out/T3_BIG3.BMP  2 %x 0    %x %x" % (T3_MAP_B_AT, wb, hb),
        ">",
    ])


# ---------------------------------------------------------------------------
# Type 4: 96 x 208 images with offset tables
# ---------------------------------------------------------------------------

T4_W, T4_H = 96, 208
T4_RAMP = 64   # indices 64..127: background ramp, light at the top


def type4_palette(light, dark, arrow):
    cols = [BLACK, WHITE, arrow, RED, ORANGE, YELLOW, (0, 200, 0),
            (0, 200, 232), (0, 64, 232), (200, 0, 200)]
    cols += [(0, 0, 0)] * (T4_RAMP - len(cols))
    for i in range(64):
        cols.append(tuple(light[c] + (dark[c] - light[c]) * i // 63 for c in range(3)))
    return palette_bytes(cols)


def type4_image(label):
    img = [[T4_RAMP + y * 64 // T4_H for _ in range(T4_W)] for y in range(T4_H)]
    # Label in letters scaled 6 times, white with a black shadow, at the top.
    for shift, colour in ((2, 0), (0, 1)):
        for n, ch in enumerate(label):
            for gy, row in enumerate(FONT[ch]):
                for gx, bit in enumerate(row):
                    if bit != "#":
                        continue
                    for dy in range(6):
                        for dx in range(6):
                            x = n * 48 + gx * 6 + dx + shift
                            y = 10 + gy * 6 + dy + shift
                            img[y][min(x, T4_W - 1)] = colour
    # Big arrow pointing up.
    for y in range(76, 172):
        for x in range(T4_W):
            if y < 116 and abs(x - 47.5) <= (y - 76) + 0.5:
                img[y][x] = 2
            elif y >= 116 and abs(x - 47.5) <= 14:
                img[y][x] = 2
    # Colour swatches 3..9 along the bottom.
    for k in range(7):
        for y in range(180, 200):
            for x in range(6 + k * 12, 6 + k * 12 + 10):
                img[y][x] = 3 + k
    return b"".join(bytes(row) for row in img)   # top row first


def type4_file(images, palettes):
    """images: (label, palette index) pairs. Palettes shared by index."""
    data = bytearray(0x300)
    data[:32] = b"gfx2bmp type 4 sample".ljust(32, b"\0")  # unused header bytes
    pal_at = []
    for p in palettes:
        pal_at.append(len(data))
        data += p
    while len(data) % 0x100:
        data.append(0)
    for k, (label, pal) in enumerate(images):
        pix_at = len(data)
        data += type4_image(label)
        struct.pack_into(">II", data, 96 + 8 * k, pix_at, 0)
        struct.pack_into(">II", data, 496 + 8 * k, pal_at[pal], 0)
    return data


def type4(folder):
    warm = type4_palette(light=(248, 224, 176), dark=(136, 40, 16), arrow=(200, 16, 16))
    green = type4_palette(light=(208, 248, 208), dark=(16, 96, 40), arrow=(0, 96, 232))
    blue = type4_palette(light=(200, 224, 248), dark=(16, 24, 104), arrow=(248, 200, 0))
    # Images 0 and 2 of T4A.DAT share one palette.
    write(folder, "T4A.DAT", type4_file([("A0", 0), ("A1", 1), ("A2", 0)], [warm, green]))
    write(folder, "T4B.DAT", type4_file([("B0", 0)], [blue]))
    write_text(folder, "T4.LST", [
        "T4A.DAT 3 out/T4A_",
        "T4B.DAT 1 out/T4B_",
        ">",
    ])


# ---------------------------------------------------------------------------
# Type 2: span list and span bytes, grey palette (0 white .. 255 black)
# ---------------------------------------------------------------------------


def type2(folder):
    spans = bytearray()
    lst = ["data/T2.DAT"]

    def span(length, rows, x, shade):
        """One span record; shade(i, row) gives byte i of the span's row."""
        lst.append("%x %x %x" % (length, rows, x))
        for r in range(rows):
            spans.extend(shade(i, r) for i in range(length))

    # Image 1: a big arrow pointing up, 128 x 128.
    lst.append("out/T2_ARROW.BMP 80 80")
    span(0, 8, 0, None)                                   # skip 8 rows
    for j in range(48):                                   # arrow head
        span(2 * j + 2, 1, 63 - j, lambda i, r, j=j: 80 + 150 * i // (2 * j + 2))
    span(0, 4, 0, None)                                   # gap of 4 rows
    span(0x20, 0x28, 0x30, lambda i, r: 80 + 150 * i // 32)   # shaft
    span(0, 6, 0, None)                                   # skip 6 rows
    # One span record whose rows wrap: each row starts at column 80 and is
    # 96 bytes long, so its last 48 bytes continue at column 0 of the next
    # buffer row (dark right block, light left block one row lower).
    span(0x60, 8, 0x50, lambda i, r: 230 if i < 48 else 100)
    lst.append("ff")

    # Image 2: the letter F, 40 x 48.
    lst.append("out/T2_F.BMP 28 30")
    dark = lambda i, r: 220
    span(0, 4, 0, None)
    span(0x20, 6, 4, dark)       # top bar
    span(8, 0xe, 4, dark)        # stem
    span(0x18, 5, 4, dark)       # middle bar
    span(8, 0xf, 4, dark)        # stem
    lst.append("ff")
    lst.append(">")

    write(folder, "T2.DAT", spans)
    write_text(folder, "T2.LST", lst)


# ---------------------------------------------------------------------------


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))
    print("wrote %s (%d bytes)" % (name, len(data)))


def write_text(folder, name, lines):
    write(folder, name, ("\n".join(lines) + "\n").encode("ascii"))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "data")
    os.makedirs(folder, exist_ok=True)
    type0(folder)
    type1(folder)
    type2(folder)
    type3(folder)
    type4(folder)


if __name__ == "__main__":
    main()
