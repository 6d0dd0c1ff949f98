#!/usr/bin/python3
"""End-to-end check of gfx2bmp's outputs with a BMP decoder written elsewhere.

Usage: /usr/bin/python3 check_with_pillow.py PATH-TO-gfx2bmp

For every conversion type the script writes small data files into a private
temporary directory, works out on its own what each picture must be (palette
indices of every pixel, top row first, and the 256 RGB palette entries) from
the meaning of the data layout, runs gfx2bmp there and decodes each output
BMP with Pillow. A misreading of the BMP format that the program's writer and
its C++ tests share therefore cannot pass here.

Pixel data is random with a fixed seed, so positional mistakes show.
"""

import os
import random
import struct
import subprocess
import sys
import tempfile

try:
    from PIL import Image
except ImportError:
    print("Pillow is not installed for this Python: install the Debian package "
          "python3-pil and run the script with /usr/bin/python3")
    sys.exit(1)


class Picture:
    """What an output must show: rows of palette indices, top row first, and
    256 (red, green, blue) palette entries."""

    def __init__(self, width, height, rows, palette):
        self.width, self.height, self.rows, self.palette = width, height, rows, palette


def noise(rng, count):
    return bytes(rng.randrange(256) for _ in range(count))


# ---- source palettes: 256 big-endian 16-bit words, red in bits 0-4, green in
# 5-9, blue in 10-14, bit 15 ignored; each 5-bit level shows as level * 8.

def random_palette(rng):
    """(source palette bytes, expected RGB entries)."""
    levels = [(rng.randrange(32), rng.randrange(32), rng.randrange(32)) for _ in range(256)]
    words = [r | g << 5 | b << 10 | rng.randrange(2) << 15 for r, g, b in levels]
    return (struct.pack(">256H", *words),
            [(r * 8, g * 8, b * 8) for r, g, b in levels])


GREY_RAMP = [(255 - i,) * 3 for i in range(256)]  # type 2: index 0 white, 255 black


# ---- cells: 64 bytes, 8 rows of 8 indices, top row first. Cell number n lies
# at n * 32 + base (32 bits). The cell map holds big-endian 32-bit numbers,
# top cell row first, each row left to right.

def cell_set(rng, count):
    """count random cells at the even cell numbers 0, 2, ..., then a copy of
    cell 0 mirrored left to right. Cell number 1 then names the back half of
    cell 0 followed by the front half of cell 2."""
    cells = {2 * i: noise(rng, 64) for i in range(count)}
    cells[2 * count] = b"".join(cells[0][y * 8:y * 8 + 8][::-1] for y in range(8))
    return cells


def cell_block(cells):
    block = bytearray(32 * max(cells) + 64)
    for n, data in cells.items():
        block[32 * n:32 * n + 64] = data
    return bytes(block)


def cell_map(rng, cells, across, down, extra=()):
    """Every cell, cell 1 and each extra number placed once, the remaining
    places repeats, in random order."""
    numbers = list(cells) + [1] + list(extra)
    assert len(numbers) <= across * down, "fixture: image too small for its cells"
    chosen = numbers + [rng.choice(numbers) for _ in range(across * down - len(numbers))]
    rng.shuffle(chosen)
    return [chosen[r * across:(r + 1) * across] for r in range(down)]


def encode_map(rows):
    return b"".join(struct.pack(">I", n) for row in rows for n in row)


def cell_picture(cell_file, base, rows, palette):
    """The picture, read straight from the bytes of the file holding the cells."""
    pixels = []
    for y in range(8 * len(rows)):
        line = b""
        for n in rows[y // 8]:
            at = (n * 32 + base) % 2**32 + (y % 8) * 8
            line += cell_file[at:at + 8]
        pixels.append(line)
    return Picture(8 * len(rows[0]), len(pixels), pixels, palette)


# ---- one builder per conversion type: (arguments, {file: bytes}, {output: Picture})

def type0(rng, width, height):
    """Palette, cell map and cells in one file: cells first at an unaligned
    base, the map before the palette, a cell number that wraps in 32 bits."""
    source, palette = random_palette(rng)
    cells = cell_set(rng, 3)
    rows = cell_map(rng, cells, width // 8, height // 8, extra=[2**27 + 2])
    data = bytearray(noise(rng, 0x35))
    base = len(data)
    data += cell_block(cells) + noise(rng, 7)
    map_at = len(data)
    data += encode_map(rows) + noise(rng, 9)
    palette_at = len(data)
    data += source + noise(rng, 16)
    args = ["0", "T0.DAT", f"{palette_at:X}", f"{map_at:X}", f"{base:X}", "t0.bmp",
            f"{width:X}", f"{height:X}"]
    return args, {"T0.DAT": data}, {"t0.bmp": cell_picture(data, base, rows, palette)}


def type1(rng, stem, width, height):
    """Three files sharing a stem; everything from byte 0, no base offset;
    surplus bytes after the palette and the map."""
    source, palette = random_palette(rng)
    cells = cell_set(rng, 5)
    rows = cell_map(rng, cells, width // 8, height // 8)
    cg = cell_block(cells)
    files = {stem + ".CL": source + noise(rng, 100),
             stem + ".A": encode_map(rows) + noise(rng, 12),
             stem + ".CG": cg}
    return ["1", stem, "t1.bmp", f"{width:X}", f"{height:X}"], files, \
        {"t1.bmp": cell_picture(cg, 0, rows, palette)}


def type2(rng, images):
    """images: (output, width, height, [(length, row count, x-start), ...]).
    Each span row lands at row counter * 128 + x-start of a zeroed 128 x 128
    buffer, running on into the next buffer row; the data file is the span
    rows of all images back to back."""
    data, lines, expect = bytearray(), ["SPANS.DAT"], {}
    for name, width, height, spans in images:
        buffer, row = bytearray(128 * 128), 0
        tokens = [name, f"{width:X}", f"{height:X}"]
        for length, count, x in spans:
            tokens += [f"{length:X}", f"{count:X}", f"{x:X}"]
            for _ in range(count):
                piece = noise(rng, length)
                data += piece
                buffer[row * 128 + x:row * 128 + x + length] = piece
                row += 1
        lines.append(" ".join(tokens + ["FF"]))
        expect[name] = Picture(width, height,
                               [bytes(buffer[r * 128:r * 128 + width]) for r in range(height)],
                               GREY_RAMP)
    lines.append(">")
    files = {"SPANS.DAT": bytes(data) + noise(rng, 5), "SPANS.TXT": "\n".join(lines) + "\n"}
    return ["2", "-", "SPANS.TXT"], files, expect


def type3(rng, prefix, records):
    """records: (output, palette number, width, height, cells). Palette k at k * 2048
    with noise between; each image its own cell map and its own cells at an
    odd base offset; a cell number that wraps to base - 32."""
    palettes = [random_palette(rng) for _ in range(1 + max(r[1] for r in records))]
    pal_file = b"".join(source + noise(rng, 2048 - 512) for source, _ in palettes)
    map_file, cell_file = bytearray(noise(rng, 11)), bytearray()
    lines, pictures = ["PAL.BIN MAP.BIN CEL.BIN"], []
    for name, number, width, height, count in records:
        cells = cell_set(rng, count)
        rows = cell_map(rng, cells, width // 8, height // 8, extra=[0xFFFFFFFF])
        cell_file += noise(rng, 33 + rng.randrange(40))
        base = len(cell_file)
        cell_file += cell_block(cells)
        map_file += noise(rng, 1 + rng.randrange(20))
        map_at = len(map_file)
        map_file += encode_map(rows)
        lines.append(f"{name} {number:X} {map_at:X} {base:X} {width:X} {height:X}")
        pictures.append((name, rows, base, palettes[number][1]))
    lines.append(">")
    expect = {name: cell_picture(cell_file, base, rows, palette)
              for name, rows, base, palette in pictures}
    files = {prefix + "PAL.BIN": pal_file, prefix + "MAP.BIN": bytes(map_file),
             prefix + "CEL.BIN": bytes(cell_file), "T3.TXT": "\r\n".join(lines) + "\r\n"}
    return ["3", prefix, "T3.TXT"], files, expect


def type4(rng, prefix, records):
    """records: (data file, [palette key of image 0, of image 1, ...], base name).
    Images with equal keys share one stored palette. Tables of 8-byte records
    at 96 (pixels) and 496 (palettes), big-endian offset then 4 unused bytes;
    pixel blocks stored last image first; 208 rows of 96, top row first."""
    files, expect, lines = {}, {}, []
    for data_name, keys, base_name in records:
        data = bytearray(noise(rng, 1024))
        palette_at, colours = {}, {}
        for key in dict.fromkeys(keys):
            source, colours[key] = random_palette(rng)
            data += noise(rng, 6)
            palette_at[key] = len(data)
            data += source
        pixel_at = {}
        for k in reversed(range(len(keys))):
            data += noise(rng, 10)
            pixel_at[k] = len(data)
            data += noise(rng, 96 * 208)
        for k, key in enumerate(keys):
            data[96 + 8 * k:104 + 8 * k] = struct.pack(">I", pixel_at[k]) + noise(rng, 4)
            data[496 + 8 * k:504 + 8 * k] = struct.pack(">I", palette_at[key]) + noise(rng, 4)
            rows = [bytes(data[pixel_at[k] + r * 96:pixel_at[k] + r * 96 + 96]) for r in range(208)]
            expect[f"{base_name}{k}.BMP"] = Picture(96, 208, rows, colours[key])
        files[prefix + data_name] = bytes(data)
        lines.append(f"{data_name} {len(keys)} {base_name}")
    files["T4.TXT"] = "\n".join(lines + [">"]) + "\n"
    return ["4", prefix, "T4.TXT"], files, expect


CASES = [
    ("type 0 24x16: distinct, repeated and mirrored cells, odd and wrapping cell numbers",
     lambda rng: type0(rng, 24, 16)),
    ("type 1 40x24: stem with a point",
     lambda rng: type1(rng, "pic.v1", 40, 24)),
    ("type 2 list: widths 13, 6 and 128 (row padding), wrapped spans, empty spans, "
     "data carried over between images",
     lambda rng: type2(rng, [
         ("t2a.bmp", 13, 5, [(5, 2, 3), (14, 1, 120), (0, 1, 0), (13, 1, 0)]),
         ("t2b.bmp", 6, 3, [(4, 0, 0), (6, 2, 0), (3, 1, 2)]),
         ("t2c.bmp", 128, 4, [(0x105, 1, 0), (80, 1, 40)]),
     ])),
    ("type 3 list: palettes 1 and 0, base offsets, 336x264 between two small images",
     lambda rng: type3(rng, "DAT_", [
         ("t3a.bmp", 1, 24, 16, 3),
         ("t3big.bmp", 0, 336, 264, 60),
         ("t3c.bmp", 1, 16, 32, 3),
     ])),
    ("type 4 list: two images sharing a palette, then a second data file",
     lambda rng: type4(rng, "in/", [
         ("A.DAT", ["p", "p"], "face"),
         ("B.DAT", ["q"], "body"),
     ])),
]


def compare(path, want):
    """The first difference between the BMP file at path and want, or None."""
    with open(path, "rb") as f:
        raw = f.read()
    if len(raw) < 54 or raw[:2] != b"BM":
        return f"not a BMP file ({len(raw)} bytes)"
    declared = struct.unpack_from("<I", raw, 2)[0]
    stride = (want.width + 3) // 4 * 4
    if declared != len(raw) or len(raw) != 1078 + stride * want.height:
        return (f"file is {len(raw)} bytes, header says {declared}, "
                f"expected {1078 + stride * want.height}")
    with Image.open(path) as im:
        im.load()
        if im.format != "BMP" or im.size != (want.width, want.height):
            return f"Pillow reads {im.format} {im.size}, expected {(want.width, want.height)}"
        # A palette that Pillow recognises as a grey ramp is decoded as mode
        # L (grey values); any other as mode P (indices plus palette).
        mode, got = im.mode, list(im.getdata())
        if mode == "P":
            flat = im.getpalette() or []
            entries = [tuple(flat[3 * i:3 * i + 3]) for i in range(len(flat) // 3)]
            entries += [None] * (256 - len(entries))
            for i in range(256):
                if entries[i] != want.palette[i]:
                    return f"palette entry {i} is {entries[i]}, expected {want.palette[i]}"
        elif mode != "L":
            return f"Pillow decodes mode {mode}"
    for y, row in enumerate(want.rows):
        for x, index in enumerate(row):
            value = got[y * want.width + x]
            if mode == "P" and value != index:
                return f"pixel ({x},{y}) has index {value}, expected {index}"
            if mode == "L" and (value,) * 3 != want.palette[index]:
                return f"pixel ({x},{y}) is grey {value}, expected {want.palette[index]}"
    return None


def run_case(program, directory, rng, build):
    args, files, expect = build(rng)
    for name, content in files.items():
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode("ascii") if isinstance(content, str) else content)
    result = subprocess.run([program] + args, cwd=directory, capture_output=True, timeout=120)
    problems = []
    if result.returncode != 0:
        problems.append(f"exit status {result.returncode}")
    if result.stderr:
        problems.append("diagnostics: " + result.stderr.decode("utf-8", "replace").strip())
    for name, want in expect.items():
        path = os.path.join(directory, name)
        difference = compare(path, want) if os.path.isfile(path) else "not written"
        if difference:
            problems.append(f"{name}: {difference}")
    return problems


def main():
    if len(sys.argv) != 2:
        print("usage: check_with_pillow.py PATH-TO-gfx2bmp")
        return 2
    program = os.path.abspath(sys.argv[1])
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="gfx2bmp-pillow-") as top:
        for number, (label, build) in enumerate(CASES):
            directory = os.path.join(top, f"case{number}")
            os.mkdir(directory)
            try:
                problems = run_case(program, directory, random.Random(20240419 + number), build)
            except (OSError, subprocess.SubprocessError) as error:
                problems = [str(error)]
            if problems:
                failed += 1
                print(f"FAIL {label}: " + "; ".join(problems))
            else:
                passed += 1
                print(f"ok {label}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
