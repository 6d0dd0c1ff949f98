#!/usr/bin/python3
"""PNG and palette files through both programs, checked by decoders written
elsewhere.

Usage: /usr/bin/python3 png_roundtrip.py PATH-TO-gfx2bmp PATH-TO-bmp2gfx SAMPLES-FOLDER

On the random data sets of roundtrip.py (every type, shared cells and
palettes, files that end early) and on the samples:

- decoded: every picture written with --format=png passes pngcheck, and
  Pillow and ImageMagick decode it to exactly the BMP's indices and 256
  colours; the --palette-file=gpl file, read as GIMP documents the format,
  is the BMP's palette;
- unchanged: bmp2gfx --format=png leaves every data file untouched;
- edited: pixels changed and the picture re-saved by Pillow (optimised, and
  with only the palette entries it uses), and by an encoder written here
  (every filter type, Adam7, 1, 2 and 4 bits where the indices allow) go back
  exactly as the BMP's edit does;
- ImageMagick: its re-save (interlaced, adaptive filters) reorders the
  palette, so it goes back with --palette=write as the same colour in every
  pixel; truecolour and grey saves and a cut file are refused, and nothing
  changes.
"""

import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import roundtrip  # noqa: E402  (the data sets and their model)

IMAGEMAGICK = "/usr/bin/convert"
PNGCHECK = "/usr/bin/pngcheck"


def png_name(name):
    return (name[:-4] if name.lower().endswith(".bmp") else name) + ".png"


def indices_and_palette(path):
    im = Image.open(path)
    if im.mode != "P":
        return None, None
    return list(im.getdata()), im.getpalette()[:768]


def gimp_palette(path):
    """A .gpl file read as GIMP documents the format: the magic line, an
    optional "Name: " and "Columns: " line, then colour lines "r g b [name]",
    with comment lines (#) and empty lines left out. (Pillow 9's reader
    counts the header lines as colours.)"""
    lines = open(path, "rb").read().decode().split("\n")
    assert lines[0] == "GIMP Palette", lines[0]
    body = lines[1:]
    if body and body[0].startswith("Name: "):
        body = body[1:]
        if body and body[0].startswith("Columns: "):
            body = body[1:]
    colours = []
    for line in body:
        if line == "" or line.startswith("#"):
            continue
        colours += [int(v) for v in line.split()[:3]]
    return colours


# ------------------------------------------------ an encoder written here

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filter_rows(rows, depth, rng):
    """rows of indices -> the filtered bytes of a (sub-)image, a random filter a row."""
    out, prior = bytearray(), None
    for row in rows:
        packed = bytearray((len(row) * depth + 7) // 8)
        for x, v in enumerate(row):
            bit = x * depth
            packed[bit // 8] |= v << (8 - depth - bit % 8)
        prior = prior or bytearray(len(packed))
        kind = rng.randrange(5)
        out.append(kind)
        for i, v in enumerate(packed):
            a = packed[i - 1] if i else 0
            b, c = prior[i], prior[i - 1] if i else 0
            pred = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            out.append((v - pred) % 256)
        prior = packed
    return bytes(out)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode(width, height, pixels, palette, depth, interlaced, rng):
    """A PNG of pixels (top row first) with `palette` (r, g, b bytes)."""
    rows = [pixels[y * width:(y + 1) * width] for y in range(height)]
    if interlaced:
        raw = b""
        for x0, y0, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
                               (0, 1, 1, 2)):
            sub = [r[x0::dx] for r in rows[y0::dy]]
            if sub and sub[0]:
                raw += filter_rows(sub, depth, rng)
    else:
        raw = filter_rows(rows, depth, rng)
    z = zlib.compress(raw, 9)
    idat = b"".join(chunk(b"IDAT", z[i:i + 100]) for i in range(0, len(z), 100))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 3, 0, 0, int(interlaced)))
            + chunk(b"PLTE", bytes(palette)) + chunk(b"tRNS", b"\x00") + idat + chunk(b"IEND", b""))


# -------------------------------------------------------------- the checks

def check_decoded(run, folder, names, label):
    """Each name's PNG against its BMP (in folder/bmp/): pngcheck, Pillow, ImageMagick."""
    for name in names:
        png = os.path.join(folder, png_name(name))
        bmp = os.path.join(folder, "bmp", name)
        result = subprocess.run([PNGCHECK, "-q", png], capture_output=True)
        if result.returncode != 0:
            run.fail("%s: pngcheck %s: %s" % (label, png_name(name), result.stdout.decode(errors="replace")))
        want = indices_and_palette(bmp)
        if indices_and_palette(png) != want:
            run.fail("%s: Pillow decodes %s to other indices or colours than the BMP's" % (label, png_name(name)))
        magick = os.path.join(folder, "magick.bmp")
        subprocess.run([IMAGEMAGICK, png, "-compress", "None", "BMP3:" + magick], check=True)
        if indices_and_palette(magick) != want:
            run.fail("%s: ImageMagick decodes %s to other indices or colours than the BMP's" % (label, png_name(name)))


def check_data_set(run, ds, rng, top):
    folder = os.path.join(top, ds.label.replace(" ", "").replace("#", "-"))
    os.makedirs(os.path.join(folder, "bmp"))
    harness.write_files(folder, ds.files)
    harness.write_files(os.path.join(folder, "bmp"), ds.files)
    run.call(run.gfx2bmp, ds.args, os.path.join(folder, "bmp"))
    run.call(run.gfx2bmp, ["--format=png", "--palette-file=gpl"] + ds.args, folder)
    names = [p.name for p in ds.pictures]
    check_decoded(run, folder, names, ds.label)
    for p in ds.pictures:
        if gimp_palette(os.path.join(folder, p.name[:-4] + ".gpl")) != indices_and_palette(os.path.join(folder, "bmp", p.name))[1]:
            run.fail("%s: %s.gpl read as GIMP documents it is another palette than the BMP's" % (ds.label, p.name[:-4]))

    data_names = [n for n in ds.files if not n.endswith(".LST")]
    before = harness.put_back_unchanged(run, ["--format=png", "--palette-file=gpl"] + ds.args, folder, data_names,
                                        ds.label)
    records = roundtrip.records_of(folder)

    # Edited: the same pixels in every save; each save must give the same data files.
    edits, _ = roundtrip.edits_for(rng, ds)
    expected = {n: bytearray(before[n]) for n in data_names}
    edited = {}
    for p in ds.pictures:
        im = Image.open(os.path.join(folder, png_name(p.name)))
        im.load()
        edited[p.name] = im
    for p, x, y in edits:
        value = (edited[p.name].getpixel((x, y)) + 1 + rng.randrange(255)) % 256
        edited[p.name].putpixel((x, y), value)
        file, at = p.pixel(x, y)
        expected[file][at] = value

    def fewer_entries(im, out):
        used = max(im.getdata()) + 1
        copy = im.copy()
        copy.putpalette(im.getpalette()[:3 * used])
        copy.save(out, optimize=True)

    def ours(im, out):
        with open(out, "wb") as f:
            f.write(encode(im.width, im.height, list(im.getdata()), im.getpalette()[:768], 8, rng.random() < 0.7, rng))

    saves = {"Pillow, optimised": lambda im, out: im.save(out, optimize=True),
             "Pillow, only the entries used": fewer_entries,
             "every filter type, Adam7": ours}
    for label, save in saves.items():
        for n in data_names:
            with open(os.path.join(folder, n), "wb") as f:
                f.write(before[n])
        roundtrip.restore_records(folder, records)
        for name, im in edited.items():
            save(im, os.path.join(folder, png_name(name)))
        run.call(run.bmp2gfx, ["--format=png"] + ds.args, folder)
        for n in data_names:
            if harness.read(folder, n) != bytes(expected[n]):
                run.fail("%s: an edit saved by %s did not go back as the BMP's" % (ds.label, label))
    print("ok %s: %d PNGs decoded alike, %d edits through %d saves" % (ds.label, len(names), len(edits), len(saves)))
    return folder, before, data_names, records


def cut(path, count):
    with open(path, "rb") as f:
        whole = f.read()
    with open(path, "wb") as f:
        f.write(whole[:-count])


def check_imagemagick_and_refusals(run, ds, folder, before, data_names, records):
    name = ds.pictures[0].name
    png = os.path.join(folder, png_name(name))
    original = Image.open(png)
    original.load()
    colours = [tuple(original.getpalette()[3 * i:3 * i + 3]) for i in original.getdata()]

    def restore():
        for n in data_names:
            with open(os.path.join(folder, n), "wb") as f:
                f.write(before[n])
        roundtrip.restore_records(folder, records)
        original.save(png)

    restore()
    subprocess.run([IMAGEMAGICK, png, "-interlace", "PNG", "-define", "png:compression-filter=5", "PNG8:" + png],
                   check=True)
    run.call(run.bmp2gfx, ["--format=png", "--palette=write"] + ds.args, folder)
    run.call(run.gfx2bmp, ["--format=png"] + ds.args, folder)
    again = Image.open(png)
    if [tuple(again.getpalette()[3 * i:3 * i + 3]) for i in again.getdata()] != colours:
        run.fail("%s: ImageMagick's save did not go back as the same colours" % ds.label)

    refused = {"save it as indexed with its palette": lambda: original.convert("RGB").save(png),
               "a greyscale PNG without a palette": lambda: original.convert("L").save(png),
               "cut short": lambda: cut(png, 30)}
    for said, save in refused.items():
        restore()
        save()
        result = run.call(run.bmp2gfx, ["--format=png", "--palette=write"] + ds.args, folder, want=1)
        if said.encode() not in result.stderr:
            run.fail("%s: %s: no diagnostic that says so: %s" % (ds.label, said, result.stderr.decode(errors="replace")))
        for n in data_names:
            if harness.read(folder, n) != before[n]:
                run.fail("%s: %s: %s changed" % (ds.label, said, n))
    print("ok %s: ImageMagick's save goes back as its colours, %d saves refused" % (ds.label, len(refused)))


def check_low_depths(run, top, rng):
    """1, 2 and 4 bits: a type 4 picture whose indices fit, saved at that depth."""
    for depth in (1, 2, 4):
        folder = os.path.join(top, "depth%d" % depth)
        os.mkdir(folder)
        data = bytearray(rng.randrange(256) for _ in range(752))
        data[96:100] = struct.pack(">I", 1264)
        data[496:500] = struct.pack(">I", 752)
        data[752:1264] = bytes(rng.randrange(256) for _ in range(512))
        data += bytes(rng.randrange(1 << depth) for _ in range(96 * 208))
        harness.write_files(folder, {"D": bytes(data), "L": b"D 1 P\n>\n"})
        run.call(run.gfx2bmp, ["--format=png", "4", "", "L"], folder)
        records = roundtrip.records_of(folder)
        im = Image.open(os.path.join(folder, "P0.png"))
        pixels = list(im.getdata())
        x, y = rng.randrange(96), rng.randrange(208)
        pixels[y * 96 + x] ^= 1
        expected = bytearray(data)
        expected[1264 + y * 96 + x] ^= 1
        for interlaced in (False, True):
            with open(os.path.join(folder, "P0.png"), "wb") as f:
                f.write(encode(96, 208, pixels, im.getpalette()[:3 << depth], depth, interlaced, rng))
            with open(os.path.join(folder, "D"), "wb") as f:
                f.write(bytes(data))
            roundtrip.restore_records(folder, records)
            run.call(run.bmp2gfx, ["--format=png", "4", "", "L"], folder)
            if harness.read(folder, "D") != bytes(expected):
                run.fail("depth %d%s: the edit did not go back" % (depth, ", interlaced" if interlaced else ""))
    print("ok 1, 2 and 4 bits, interlaced and not: each edit goes back")


RECORDS = ".gfx2bmp-records"


def check_samples(run, samples, top):
    """samples/convert.sh with --format=png --palette-file=act, then insert.sh the same way: nothing changes."""
    folder = harness.extracted_samples(run, samples, top)
    os.rename(os.path.join(folder, "out"), os.path.join(folder, "bmp"))
    run.call("sh", ["convert.sh", run.gfx2bmp, "--format=png", "--palette-file=act"], folder)
    out = os.path.join(folder, "out")
    # Both folders hold gfx2bmp's records beside the pictures.
    names = sorted(n for n in os.listdir(os.path.join(folder, "bmp")) if n != RECORDS)
    if sorted(n for n in os.listdir(out) if n != RECORDS) != sorted([png_name(n) for n in names] + [n[:-4] + ".act" for n in names]):
        run.fail("samples: out/ holds %s" % sorted(os.listdir(out)))
    os.rename(os.path.join(folder, "bmp"), os.path.join(out, "bmp"))
    check_decoded(run, out, names, "samples")
    data = os.path.join(folder, "data")
    before = harness.stamps(data)
    result = run.call("sh", ["insert.sh", run.bmp2gfx, "--format=png", "--palette-file=act"], folder)
    after = harness.stamps(data)
    if after != before or b"nothing changed, nothing written" not in result.stdout:
        run.fail("samples: insert.sh --format=png --palette-file=act changed the data")
    print("ok samples: %d PNGs decode as the BMPs, and go back changing nothing" % len(names))


def main():
    if len(sys.argv) != 4:
        print(__doc__.split("\n\n")[1])
        return 2
    for tool, package in ((IMAGEMAGICK, "imagemagick"), (PNGCHECK, "pngcheck")):
        if not os.path.exists(tool):
            print("%s is not installed: install the Debian package %s" % (tool, package))
            return 1
    run = harness.Run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    with tempfile.TemporaryDirectory(prefix="gfx2bmp-png-") as top:
        for seed in range(3):
            rng = random.Random(20270113 + seed)
            for build in (roundtrip.type0, roundtrip.type1, roundtrip.type2, roundtrip.type3, roundtrip.type4):
                ds = build(rng)
                ds.label += " #%d" % seed
                folder, before, data_names, records = check_data_set(run, ds, rng, top)
                if seed == 0 and build in (roundtrip.type0, roundtrip.type1):
                    check_imagemagick_and_refusals(run, ds, folder, before, data_names, records)
        check_low_depths(run, top, random.Random(7))
        check_samples(run, os.path.abspath(sys.argv[3]), top)
    print("%d failures" % len(run.failures))
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
