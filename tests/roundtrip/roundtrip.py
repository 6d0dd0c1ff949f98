#!/usr/bin/python3
"""Round trips through both programs, on random data of every type.

Usage: /usr/bin/python3 roundtrip.py PATH-TO-gfx2bmp PATH-TO-bmp2gfx [SAMPLES-FOLDER]

For each data set this script writes data files, works out on its own where
every pixel, palette word and layout byte of every picture lies (a model of
the layouts written here, not taken from the programs), and then checks:

- unchanged: gfx2bmp, then bmp2gfx, leaves every data file byte-identical and
  untouched (its modification time kept);
- edited: random pixels and palette entries that no other place shares are
  changed in the BMPs; after bmp2gfx the data files hold exactly those
  changes, and gfx2bmp extracts the edited BMPs again byte for byte;
- foreign: the edited picture re-saved by Pillow and by ImageMagick (other
  header sizes), and rewritten top-down with fewer palette entries, goes back
  exactly as gfx2bmp's own file does; a 24-bit save, an RLE save, a picture
  of another size and a cut file are refused, and nothing changes;
- the samples: samples/convert.sh then samples/insert.sh change nothing.

The data sets have random sizes, shared cells, cells n and n + 1 (which
overlap by 32 bytes), shared palettes, overlapping type 4 blocks, spans that
overlap and wrap, and data files that end early.
"""

import os
import random
import struct
import subprocess
import sys
import tempfile

from PIL import Image

from harness import Run, extracted_samples, put_back_unchanged, read, stamps, write_files

IMAGEMAGICK = "/usr/bin/convert"


def noise(rng, count):
    return bytes(rng.randrange(256) for _ in range(count))


# ---------------------------------------------------------------- the model

class Picture:
    """Where a picture's bytes lie. pixel(x, y) gives (file, offset) or None
    (a type 2 pixel that no span places); palette is (file, offset) or None
    (the grey ramp of type 2)."""

    def __init__(self, name, width, height, pixel, palette):
        self.name, self.width, self.height, self.pixel, self.palette = name, width, height, pixel, palette


class DataSet:
    def __init__(self, label, args, files, pictures, layout):
        self.label, self.args, self.files, self.pictures = label, args, files, pictures
        self.layout = layout  # [(file, offset, count)]: bytes read as layout

    def claims(self):
        """How many places take each byte inside its file: (file, offset) -> count."""
        count = {}

        def claim(file, offset):
            if offset < len(self.files[file]):
                count[(file, offset)] = count.get((file, offset), 0) + 1

        for p in self.pictures:
            for y in range(p.height):
                for x in range(p.width):
                    place = p.pixel(x, y)
                    if place:
                        claim(*place)
            if p.palette:
                for i in range(512):
                    claim(p.palette[0], p.palette[1] + i)
        for file, offset, n in self.layout:
            for i in range(n):
                claim(file, offset + i)
        return count


def pad(data, length):
    return data + bytes(max(0, length - len(data)))


def cell_pixel(files, map_file, map_at, cell_file, base, width):
    across = width // 8
    m = files[map_file]

    def pixel(x, y):
        entry = map_at + 4 * ((y // 8) * across + x // 8)
        number = struct.unpack(">I", pad(m, entry + 4)[entry:entry + 4])[0]
        return cell_file, ((number << 5) % 2**32 + base) % 2**32 + (y % 8) * 8 + x % 8

    return pixel


def cell_numbers(rng, count, stored):
    """count cell numbers among the stored ones, with repeats, and now and
    then a stored number + 1 (half of one cell, half of the next)."""
    numbers = []
    for _ in range(count):
        n = rng.choice(stored)
        numbers.append(n + 1 if rng.random() < 0.15 else n)
    return numbers


def type0(rng):
    width, height = 8 * rng.randrange(1, 6), 8 * rng.randrange(1, 5)
    stored = [2 * i for i in range(rng.randrange(2, 8))]
    data = bytearray(noise(rng, 0x40))
    base = len(data) - 0x20  # the first cell begins inside the noise
    data += noise(rng, 32 * max(stored) + 64)
    map_at = len(data)
    numbers = cell_numbers(rng, (width // 8) * (height // 8), stored)
    data += b"".join(struct.pack(">I", n) for n in numbers)
    palette_at = len(data) + rng.randrange(16)
    data += noise(rng, palette_at - len(data) + 512)
    # Now and then the file ends inside the palette.
    if rng.random() < 0.5:
        data = data[:palette_at + rng.randrange(512)]
    files = {"T0.DAT": bytes(data)}
    pixel = cell_pixel(files, "T0.DAT", map_at, "T0.DAT", base, width)
    args = ["0", "T0.DAT", "%X" % palette_at, "%X" % map_at, "%X" % base, "A.BMP", "%X" % width, "%X" % height]
    return DataSet("type 0", args, files, [Picture("A.BMP", width, height, pixel, ("T0.DAT", palette_at))],
                   [("T0.DAT", map_at, 4 * len(numbers))])


def type1(rng):
    width, height = 8 * rng.randrange(1, 6), 8 * rng.randrange(1, 5)
    stored = [2 * i for i in range(rng.randrange(2, 8))]
    numbers = cell_numbers(rng, (width // 8) * (height // 8), stored)
    cg = noise(rng, 32 * max(stored) + 64 - rng.randrange(0, 48))  # the last cell may be cut short
    files = {"T1.CL": noise(rng, 512), "T1.A": b"".join(struct.pack(">I", n) for n in numbers), "T1.CG": cg}
    pixel = cell_pixel(files, "T1.A", 0, "T1.CG", 0, width)
    return DataSet("type 1", ["1", "T1", "A.BMP", "%X" % width, "%X" % height], files,
                   [Picture("A.BMP", width, height, pixel, ("T1.CL", 0))], [("T1.A", 0, 4 * len(numbers))])


def type2(rng):
    lines, pictures, position = ["T2.DAT"], [], 0
    for i in range(rng.randrange(2, 5)):
        width, height = rng.randrange(1, 40), rng.randrange(1, 12)
        owner = {}  # buffer position -> data offset of the last span row placing it
        tokens, row = ["P%d.BMP" % i, "%X" % width, "%X" % height], 0
        while row < height + 1 and rng.random() < 0.9:
            length, count = rng.randrange(0, 60), rng.randrange(0, 3)
            x = rng.randrange(0, 128 - 1)
            if (row + count) * 128 + length > 128 * 128:
                break
            tokens += ["%X" % length, "%X" % count, "%X" % x]
            for _ in range(count):
                for k in range(length):
                    owner[row * 128 + x + k] = position + k  # a later row overwrites
                position += length
                row += 1
        lines.append(" ".join(tokens + ["FF"]))

        def pixel(x, y, owner=owner):
            at = owner.get(y * 128 + x)
            return ("T2.DAT", at) if at is not None else None

        pictures.append(Picture("P%d.BMP" % i, width, height, pixel, None))
    lines.append(">")
    # The data file may end before the last span rows.
    data = noise(rng, position - rng.randrange(0, 20) if position > 20 else position)
    files = {"T2.DAT": data, "T2.LST": ("\n".join(lines) + "\n").encode()}
    return DataSet("type 2", ["2", "-", "T2.LST"], files, pictures, [])


def type3(rng):
    palettes = bytearray()
    for _ in range(3):
        palettes += noise(rng, 512) + noise(rng, 1536)
    cells = bytearray(noise(rng, 32 * 40 + 64))
    maps, lines, pending = bytearray(), ["PAL.BIN MAP.BIN CEL.BIN"], []
    for i in range(rng.randrange(2, 6)):
        width, height = 8 * rng.randrange(1, 5), 8 * rng.randrange(1, 4)
        numbers = cell_numbers(rng, (width // 8) * (height // 8), [2 * k for k in range(20)])
        map_at = len(maps) + rng.randrange(0, 3)
        maps += bytes(map_at - len(maps)) + b"".join(struct.pack(">I", n) for n in numbers)
        base = rng.choice([0, 0x20, 0x40])
        number = rng.randrange(3)  # palettes shared by several images
        lines.append("P%d.BMP %X %X %X %X %X" % (i, number, map_at, base, width, height))
        pending.append(("P%d.BMP" % i, width, height, map_at, base, number, len(numbers)))
    lines.append(">")
    files = {"PAL.BIN": bytes(palettes), "MAP.BIN": bytes(maps), "CEL.BIN": bytes(cells[:len(cells) - 40]),
             "T3.LST": ("\n".join(lines) + "\n").encode()}
    pictures, layout = [], []
    for name, width, height, map_at, base, number, entries in pending:
        pictures.append(Picture(name, width, height, cell_pixel(files, "MAP.BIN", map_at, "CEL.BIN", base, width),
                                ("PAL.BIN", number * 2048)))
        layout.append(("MAP.BIN", map_at, 4 * entries))
    return DataSet("type 3", ["3", "", "T3.LST"], files, pictures, layout)


def type4(rng):
    files, pictures, layout, lines = {}, [], [], []
    for d in range(2):
        count = rng.randrange(1, 4)
        data = bytearray(noise(rng, 752))
        palette_offsets = [752 + 512 * k for k in range(2)]
        data += noise(rng, 1024)
        block = len(data)
        data += noise(rng, 96 * 208 + 96 * 40 * count)
        for k in range(count):
            # Blocks 40 rows apart overlap; two images may share a palette.
            pixels, palette = block + 96 * 40 * k, rng.choice(palette_offsets)
            data[96 + 8 * k:100 + 8 * k] = struct.pack(">I", pixels)
            data[496 + 8 * k:500 + 8 * k] = struct.pack(">I", palette)
            pictures.append(Picture("D%d_%d.BMP" % (d, k), 96, 208,
                                    lambda x, y, p=pixels, f="D%d" % d: (f, p + 96 * y + x), ("D%d" % d, palette)))
        # The last block ends past the end of the file.
        files["D%d" % d] = bytes(data[:len(data) - rng.randrange(0, 96 * 30)])
        layout += [("D%d" % d, 96, 256), ("D%d" % d, 496, 256)]
        lines.append("D%d %d D%d_" % (d, count, d))
    files["T4.LST"] = ("\n".join(lines + [">"]) + "\n").encode()
    return DataSet("type 4", ["4", "", "T4.LST"], files, pictures, layout)


# -------------------------------------------------------------- the checks

def pixel_offset(bmp, x, y):
    width, height = struct.unpack_from("<ii", bmp, 18)
    return 1078 + (height - 1 - y) * ((width + 3) & ~3) + x


def edits_for(rng, ds):
    """Random unshared pixels and palette entries to change: the edited BMPs
    and the data files bmp2gfx must then leave."""
    count = ds.claims()
    edits, palette_edits = [], []
    for p in ds.pictures:
        places = [(x, y) for y in range(p.height) for x in range(p.width)
                  if p.pixel(x, y) and count.get(p.pixel(x, y)) == 1]
        for x, y in rng.sample(places, min(len(places), 3)):
            edits.append((p, x, y))
        if p.palette:
            file, at = p.palette
            entries = [k for k in range(256)
                       if count.get((file, at + 2 * k)) == 1 and count.get((file, at + 2 * k + 1)) == 1]
            for k in rng.sample(entries, min(len(entries), 2)):
                palette_edits.append((p, k))
    return edits, palette_edits


def check_data_set(run, ds, rng, top):
    folder = os.path.join(top, ds.label.replace(" ", ""))
    os.mkdir(folder)
    write_files(folder, ds.files)
    run.call(run.gfx2bmp, ds.args, folder)
    data_names = [n for n in ds.files if not n.endswith(".LST")]
    before = put_back_unchanged(run, ds.args, folder, data_names, ds.label)
    records = records_of(folder)

    # Edited: pixels, and palette entries with exact colours.
    edits, palette_edits = edits_for(rng, ds)
    expected = {n: bytearray(before[n]) for n in data_names}
    bmps = {p.name: bytearray(read(folder, p.name)) for p in ds.pictures}
    for p, x, y in edits:
        value = (bmps[p.name][pixel_offset(bmps[p.name], x, y)] + 1 + rng.randrange(255)) % 256
        bmps[p.name][pixel_offset(bmps[p.name], x, y)] = value
        file, at = p.pixel(x, y)
        expected[file][at] = value
    for p, k in palette_edits:
        file, at = p.palette
        old = struct.unpack(">H", bytes(expected[file][at + 2 * k:at + 2 * k + 2]))[0]
        red, green, blue = (rng.randrange(32) for _ in range(3))
        word = (old & 0x8000) | blue << 10 | green << 5 | red
        if word == old:
            word ^= 1
            red ^= 1
        expected[file][at + 2 * k:at + 2 * k + 2] = struct.pack(">H", word)
        bmps[p.name][54 + 4 * k:54 + 4 * k + 3] = bytes([blue * 8, green * 8, red * 8])
    for name, content in bmps.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
    run.call(run.bmp2gfx, ["--palette=write"] + ds.args, folder)
    for n in data_names:
        if read(folder, n) != bytes(expected[n]):
            run.fail("%s edited: %s is not the original with the %d edits" % (ds.label, n, len(edits) + len(palette_edits)))
    run.call(run.gfx2bmp, ds.args, folder)
    for name, content in bmps.items():
        if read(folder, name) != bytes(content):
            run.fail("%s edited: %s extracted again differs from the edited picture" % (ds.label, name))
    print("ok %s: %d pictures, %d pixel and %d palette edits" % (ds.label, len(ds.pictures), len(edits),
                                                                 len(palette_edits)))
    return folder, before, expected, bmps, records


RECORDS = ".gfx2bmp-records"


def records_of(folder):
    """gfx2bmp's records of the pictures in folder, or None."""
    path = os.path.join(folder, RECORDS)
    return read(folder, RECORDS) if os.path.exists(path) else None


def restore_records(folder, records):
    """The records as records_of gave them: data files put back as they were
    need their pictures' records as they were then."""
    path = os.path.join(folder, RECORDS)
    if records is None:
        if os.path.exists(path):
            os.remove(path)
    else:
        with open(path, "wb") as f:
            f.write(records)


def top_down_with_fewer_colours(bmp):
    """The same picture as an editor may save it: rows top-down, and only
    as many palette entries as its highest index needs."""
    width, height = struct.unpack_from("<ii", bmp, 18)
    stride = (width + 3) & ~3
    rows = [bmp[1078 + (height - 1 - y) * stride:1078 + (height - y) * stride] for y in range(height)]
    used = max(max(r[:width]) for r in rows) + 1
    header = bytearray(bmp[:54])
    struct.pack_into("<I", header, 2, 54 + 4 * used + stride * height)
    struct.pack_into("<I", header, 10, 54 + 4 * used)
    struct.pack_into("<i", header, 22, -height)
    struct.pack_into("<I", header, 46, used)
    return bytes(header) + bmp[54:54 + 4 * used] + b"".join(rows)


def wider(source, out):
    """The picture on a canvas 8 pixels wider, as an editor may enlarge it."""
    im = Image.open(source)
    canvas = Image.new("P", (im.width + 8, im.height))
    canvas.putpalette(im.getpalette())
    canvas.paste(im, (0, 0))
    canvas.save(out, "BMP")


def check_foreign(run, ds, folder, before, expected, bmps, records):
    """The edited pictures re-saved by other programs go back as gfx2bmp's do."""
    name = ds.pictures[0].name
    ours = os.path.join(folder, "ours.bmp")
    with open(ours, "wb") as f:
        f.write(bmps[name])
    variants = {"Pillow": lambda out: Image.open(ours).save(out, "BMP"),
                "ImageMagick (124-byte header)": lambda out: subprocess.run(
                    [IMAGEMAGICK, ours, "-compress", "None", out], check=True),
                "ImageMagick BMP3": lambda out: subprocess.run(
                    [IMAGEMAGICK, ours, "-compress", "None", "BMP3:" + out], check=True),
                "top-down, fewer colours": lambda out: open(out, "wb").write(top_down_with_fewer_colours(bmps[name]))}
    refused = {"24 bits per pixel": lambda out: Image.open(ours).convert("RGB").save(out, "BMP"),
               "compressed (RLE8)": lambda out: subprocess.run([IMAGEMAGICK, ours, "-compress", "RLE", "BMP3:" + out],
                                                               check=True),
               "but its record gives": lambda out: wider(ours, out),
               "cut short": lambda out: open(out, "wb").write(bmps[name][:len(bmps[name]) - 3])}
    data_names = list(before)
    for label, save in list(variants.items()) + list(refused.items()):
        for n in data_names:
            with open(os.path.join(folder, n), "wb") as f:
                f.write(before[n])
        restore_records(folder, records)
        for other, content in bmps.items():
            with open(os.path.join(folder, other), "wb") as f:
                f.write(content)
        save(os.path.join(folder, name))
        if label in variants:
            run.call(run.bmp2gfx, ["--palette=write"] + ds.args, folder)
            for n in data_names:
                if read(folder, n) != bytes(expected[n]):
                    run.fail("%s: a picture saved by %s did not go back as the original" % (ds.label, label))
        else:
            result = run.call(run.bmp2gfx, ["--palette=write"] + ds.args, folder, want=1)
            if label.encode() not in result.stderr:
                run.fail("%s: %s: no diagnostic that says so: %s" % (ds.label, label, result.stderr.decode(errors="replace")))
            for n in data_names:
                if read(folder, n) != before[n]:
                    run.fail("%s: %s: %s changed" % (ds.label, label, n))
    print("ok %s: %d foreign saves go back, %d are refused" % (ds.label, len(variants), len(refused)))


def check_samples(run, samples, top):
    """samples/convert.sh, then samples/insert.sh: nothing changes."""
    folder = extracted_samples(run, samples, top)
    data = os.path.join(folder, "data")
    before = stamps(data)
    result = run.call("sh", ["insert.sh", run.bmp2gfx], folder)
    after = stamps(data)
    if after != before:
        run.fail("samples: insert.sh changed the data")
    if b"nothing changed, nothing written" not in result.stdout:
        run.fail("samples: insert.sh did not say that nothing changed")
    print("ok samples: insert.sh after convert.sh changes nothing")
    # Started without a program they can find, the scripts say so once.
    for script, program in (("convert.sh", "gfx2bmp"), ("insert.sh", "bmp2gfx")):
        result = subprocess.run(["sh", script, "no-such-" + program], cwd=folder, capture_output=True)
        want = "%s: no-such-%s: not found; give the program: sh %s path/to/%s\n" % (script, program, script, program)
        if result.returncode != 1 or result.stderr.decode() != want:
            run.fail("samples: %s without its program: status %d, %r" % (script, result.returncode, result.stderr))


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__.split("\n\n")[1])
        return 2
    run = Run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    if not os.path.exists(IMAGEMAGICK):
        print("ImageMagick is not installed: install the Debian package imagemagick")
        return 1
    with tempfile.TemporaryDirectory(prefix="gfx2bmp-roundtrip-") as top:
        for seed in range(6):
            rng = random.Random(20261220 + seed)
            for build in (type0, type1, type2, type3, type4):
                ds = build(rng)
                ds.label += " #%d" % seed
                folder, before, expected, bmps, records = check_data_set(run, ds, rng, top)
                if seed == 0:
                    check_foreign(run, ds, folder, before, expected, bmps, records)
        if len(sys.argv) == 4:
            check_samples(run, os.path.abspath(sys.argv[3]), top)
    print("%d failures" % len(run.failures))
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
