#!/usr/bin/python3
"""Pictures re-saved by editors that reorder and merge palettes go back
index-true.

Usage: /usr/bin/python3 palette_roundtrip.py PATH-TO-gfx2bmp PATH-TO-bmp2gfx SAMPLES-FOLDER

On the samples extracted by samples/convert.sh, one picture of every type
gets a few pixels painted with colours of its stored palette. The data files
that bmp2gfx leaves for gfx2bmp's own file of that edit are what every editor's
save of it must leave too, under every --palette mode: ImageMagick
(-type Palette, BMP3 and PNG8), netpbm (ppmtobmp), Pillow (quantize, and a
random permutation of the palette with the indices remapped) and GIMP in
batch mode (indexed export; skipped with a line where it is not installed).
Saved unedited, each leaves every data file untouched. Then the cases that
must be refused, nothing written: a colour that the stored palette holds at
several indices, none of them the pixel's; and the two reported mistakes, an
ImageMagick edit that adds a colour to a reordered palette and a netpbm save
of an unedited picture. No diagnostic after a reorder suggests a step that
would change bytes nobody edited.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

from harness import Run, extracted_samples, read

IMAGEMAGICK = "/usr/bin/convert"
MODES = ("--palette=refuse", "--palette=write", "--palette=ignore")

# One picture of every type: (picture, the run that puts it back).
PICTURES = [
    ("out/T0.BMP", ["0", "data/T0.BIN", "0", "200", "1000", "out/T0.BMP", "50", "20"]),
    ("out/T1.BMP", ["1", "data/T1", "out/T1.BMP", "40", "28"]),
    ("out/T2_F.BMP", ["2", "-", "data/T2.LST"]),
    ("out/T3_INV.BMP", ["3", "data/", "data/T3.LST"]),
    ("out/T4A_0.BMP", ["4", "data/", "data/T4.LST"]),
]

# Advice that, after a reorder, would change bytes that nobody edited.
FORBIDDEN = (b"--palette=ignore", b"--palette=write", b"move the others away")


def verdict(run):
    """"ok" for a check that added no failure to those before it."""
    seen = getattr(run, "seen", 0)
    run.seen = len(run.failures)
    return "ok" if run.seen == seen else "failed:"


def load(path):
    """A picture in memory of its own: Pillow maps a BMP file, which the
    runs here write over."""
    with Image.open(path) as im:
        return im.copy()


def colours(im):
    p = im.getpalette()
    return [tuple(p[3 * k:3 * k + 3]) for k in range(len(p) // 3)]


class Folder:
    """The extracted samples, and their state to go back to."""

    def __init__(self, run, path):
        self.run, self.path = run, path
        self.files = {}
        for sub in ("data", "out"):
            for n in os.listdir(os.path.join(path, sub)):
                self.files[sub + "/" + n] = read(path, sub + "/" + n)

    def file(self, name):
        return os.path.join(self.path, name)

    def restore(self):
        for name, content in self.files.items():
            with open(self.file(name), "wb") as f:
                f.write(content)
            os.utime(self.file(name), (1e9, 1e9))

    def data(self):
        return {n: (read(self.path, n), os.stat(self.file(n)).st_mtime_ns) for n in self.files if n.startswith("data/")}

    def put_back(self, args, want):
        return self.run.call(self.run.bmp2gfx, args, self.path, want)


def edit(folder, picture, args, rng):
    """Three pixels painted in gfx2bmp's own file, each with a colour that the
    stored palette holds at one index only, on bytes no other place shares.
    Returns the edited picture and the data files it leaves."""
    im = load(folder.file(picture))
    stored = colours(im)
    single = [k for k in range(256) if stored.count(stored[k]) == 1]
    edited = im.copy()
    spots = []
    places = [(x, y) for y in range(im.height) for x in range(im.width)]
    for x, y in rng.sample(places, min(len(places), 300)):
        if len(spots) == 3:
            break
        k = rng.choice(single)
        if stored[im.getpixel((x, y))] == stored[k]:
            continue
        # Only a byte that this pixel alone shows can take any colour.
        probe = im.copy()
        probe.putpixel((x, y), k)
        folder.restore()
        probe.save(folder.file(picture), "BMP")
        result = folder.put_back(["--check"] + args, None)
        if result.returncode == 0 and b": 1 byte changed" in result.stdout:
            edited.putpixel((x, y), k)
            spots.append((x, y))
    folder.restore()
    edited.save(folder.file(picture), "BMP")
    folder.put_back(args, 0)
    expected = {n: read(folder.path, n) for n in folder.files if n.startswith("data/")}
    folder.restore()
    return edited, expected, len(spots)


def permuted(source, out, rng):
    """The palette in a random order, every index moved with its colour."""
    im = load(source)
    order = list(range(256))
    rng.shuffle(order)  # entry k of the new palette is entry order[k] of the old
    where = {old: new for new, old in enumerate(order)}
    pal = colours(im)
    again = Image.new("P", im.size)
    again.putpalette([c for k in range(256) for c in pal[order[k]]])
    again.putdata([where[i] for i in im.getdata()])
    again.save(out, "BMP")


def gimp_saves(jobs):
    """GIMP in batch mode: each (source, out) converted to RGB, then to an
    indexed picture with a palette of its own, and saved as BMP."""
    steps = "".join(
        '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))) (gimp-image-convert-rgb image) '
        '(gimp-image-convert-indexed image CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 256 FALSE TRUE "") '
        '(file-bmp-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) "%s" "%s"))'
        % (source, source, out, out) for source, out in jobs)
    subprocess.run(["gimp-console", "-i", "-d", "-f", "--batch-interpreter=plug-in-script-fu-eval", "-b",
                    "(begin %s)" % steps, "-b", "(gimp-quit 0)"], capture_output=True, timeout=300, check=True)


def editors(have_gimp):
    saves = {
        "ImageMagick BMP3": lambda source, out, rng: subprocess.run(
            [IMAGEMAGICK, source, "-type", "Palette", "-compress", "None", "BMP3:" + out], check=True),
        "ImageMagick PNG8": lambda source, out, rng: subprocess.run(
            [IMAGEMAGICK, source, "-type", "Palette", "PNG8:" + out], check=True),
        "netpbm": lambda source, out, rng: subprocess.run(
            "bmptopnm '%s' | ppmtobmp -bpp 8 > '%s'" % (source, out), shell=True, check=True,
            stderr=subprocess.DEVNULL),
        "Pillow quantize": lambda source, out, rng: load(source).convert("RGB").quantize(256).save(out, "BMP"),
        "Pillow permutation": permuted,
    }
    if have_gimp:
        saves["GIMP"] = None  # all saved at once, in one GIMP run
    return saves


def check_editors(run, folder, top, rng, have_gimp):
    saves = editors(have_gimp)
    cases = []
    for picture, args in PICTURES:
        edited, expected, count = edit(folder, picture, args, rng)
        if count == 0:
            run.fail("%s: no pixel to edit" % picture)
        for label in ("edited", "unedited"):
            source = os.path.join(top, "%s-%s.bmp" % (os.path.basename(picture), label))
            if label == "edited":
                edited.save(source, "BMP")
            else:
                with open(source, "wb") as f:
                    f.write(folder.files[picture])
            cases.append((picture, args, label, source, expected if label == "edited" else None))
    saved = {}
    gimp_jobs = []
    for picture, args, label, source, _ in cases:
        for editor, save in saves.items():
            out = "%s-%s.%s" % (source, editor.replace(" ", "-"), "png" if "PNG" in editor else "bmp")
            saved[(source, editor)] = out
            if save is None:
                gimp_jobs.append((source, out))
            else:
                save(source, out, rng)
    if gimp_jobs:
        gimp_saves(gimp_jobs)

    for picture, args, label, source, expected in cases:
        for editor in saves:
            for mode in MODES:
                folder.restore()
                before = folder.data()
                shutil.copy(saved[(source, editor)], folder.file(picture))
                result = folder.put_back([mode] + args, 0)
                what = "%s %s, saved by %s, %s" % (picture, label, editor, mode)
                after = folder.data()
                if expected is None and after != before:
                    run.fail("%s: a data file was written" % what)
                if expected is not None and {n: b for n, (b, _) in after.items()} != expected:
                    run.fail("%s: the data files are not those of the edit" % what)
                if any(f in result.stderr for f in FORBIDDEN):
                    run.fail("%s: %s" % (what, result.stderr.decode(errors="replace")))
    print("%s %d pictures, edited and not, saved by %s, under %d --palette modes" % (
        verdict(run), len(PICTURES), ", ".join(saves), len(MODES)))


def check_refused(run, folder, rng):
    """What bmp2gfx cannot put back without guessing, under every mode:
    (what, picture, args, how to make the file, a part of the diagnostic)."""

    def several_indices(out):
        # A colour at several stored indices, painted through a reordered
        # palette at an index that is none of them.
        im = load(folder.file("out/T3_DAY.BMP"))
        pal = colours(im)
        colour = next(c for c in pal if pal.count(c) > 1)
        holders = [k for k in range(256) if pal[k] == colour]
        while True:
            order = list(range(256))
            rng.shuffle(order)
            where = {old: new for new, old in enumerate(order)}
            if all(where[k] not in holders for k in holders):
                break
        again = Image.new("P", im.size)
        again.putpalette([c for k in range(256) for c in pal[order[k]]])
        again.putdata([where[i] for i in im.getdata()])
        x, y = next((x, y) for y in range(im.height) for x in range(im.width) if pal[im.getpixel((x, y))] != colour)
        again.putpixel((x, y), where[holders[0]])
        again.save(out, "BMP")
        return "pixel (%d, %d) is (%d, %d, %d), which the stored palette holds at indices " % ((x, y) + colour)

    def new_colour(out):
        # The reported ImageMagick edit: a colour the stored palette lacks.
        subprocess.run([IMAGEMAGICK, out, "-fill", "rgb(248,0,0)", "-draw", "point 3,3", "-type", "Palette",
                        "BMP3:" + out], check=True)
        return "which the stored palette lacks: bmp2gfx cannot tell which stored entry a new colour replaces; " \
               "keep the palette's order when saving"

    cases = [("a colour at several stored indices", "out/T3_DAY.BMP", ["3", "data/", "data/T3.LST"], several_indices),
             ("a new colour in a reordered palette", "out/T3_DAY.BMP", ["3", "data/", "data/T3.LST"], new_colour)]
    for what, picture, args, make in cases:
        for mode in MODES:
            folder.restore()
            before = folder.data()
            diagnostic = make(folder.file(picture)).encode()
            result = folder.put_back([mode] + args, 1)
            if diagnostic not in result.stderr or b"conflicting" in result.stdout:
                run.fail("%s, %s: %s" % (what, mode, result.stderr.decode(errors="replace")))
            if any(f in result.stderr for f in FORBIDDEN):
                run.fail("%s, %s: advice that changes unedited bytes: %s" % (what, mode, result.stderr))
            if folder.data() != before:
                run.fail("%s, %s: a data file was written" % (what, mode))
    print("%s %d refusals under %d --palette modes" % (verdict(run), len(cases), len(MODES)))


def check_unedited_netpbm(run, folder):
    """The reported netpbm save of the unedited T2_F: nothing to put back."""
    for mode in MODES:
        folder.restore()
        before = folder.data()
        subprocess.run("bmptopnm out/T2_F.BMP | ppmtobmp -bpp 8 > T2_F.new && mv T2_F.new out/T2_F.BMP",
                       shell=True, check=True, cwd=folder.path, stderr=subprocess.DEVNULL)
        result = folder.put_back([mode, "2", "-", "data/T2.LST"], 0)
        if folder.data() != before or b"nothing changed, nothing written" not in result.stdout:
            run.fail("netpbm T2_F, %s: %s" % (mode, result.stdout.decode(errors="replace")))
        if b"out/T2_F.BMP: note: its palette was reordered" not in result.stderr:
            run.fail("netpbm T2_F, %s: no note of the reorder: %s" % (mode, result.stderr))
    print("%s netpbm's save of an unedited picture changes nothing under %d --palette modes" % (verdict(run),
                                                                                               len(MODES)))


def check_palette_file(run, folder):
    """A picture put back with its palette file, re-saved by netpbm (which
    reorders its palette): the pixels go back by colour, the palette file's
    entries as it says, just as for gfx2bmp's own picture file."""
    args = ["--palette-file=gpl", "0", "data/T0.BIN", "0", "200", "1000", "out/T0.BMP", "50", "20"]
    folder.restore()
    run.call(run.gfx2bmp, args, folder.path)
    own = read(folder.path, "out/T0.BMP")
    gpl = read(folder.path, "out/T0.gpl")
    lines = gpl.split(b"\n")
    at = next(i for i, line in enumerate(lines) if line.endswith(b"Index 2"))
    edited = b"\n".join(lines[:at] + [b"200  24  24\tIndex 2"] + lines[at + 1:])
    for label, palette_file in (("unedited", gpl), ("entry 2 changed", edited)):
        for mode in MODES:
            results = []
            for picture in ("gfx2bmp's", "netpbm's"):
                folder.restore()
                with open(folder.file("out/T0.BMP"), "wb") as f:
                    f.write(own)
                with open(folder.file("out/T0.gpl"), "wb") as f:
                    f.write(palette_file)
                if picture == "netpbm's":
                    subprocess.run("bmptopnm out/T0.BMP | ppmtobmp -bpp 8 > T0.new && mv T0.new out/T0.BMP",
                                   shell=True, check=True, cwd=folder.path, stderr=subprocess.DEVNULL)
                result = folder.put_back([mode] + args, None)
                results.append((result.returncode, read(folder.path, "data/T0.BIN")))
            if results[0] != results[1]:
                run.fail("palette file %s, %s: netpbm's picture does not go back as gfx2bmp's" % (label, mode))
    os.remove(folder.file("out/T0.gpl"))
    print("%s a picture re-saved by netpbm goes back with its palette file as gfx2bmp's does" % verdict(run))


def main():
    if len(sys.argv) != 4:
        print(__doc__.split("\n\n")[1])
        return 2
    run = Run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    for tool in (IMAGEMAGICK, shutil.which("ppmtobmp")):
        if not tool or not os.path.exists(tool):
            print("ImageMagick and netpbm must be installed: run scripts/setup")
            return 1
    have_gimp = shutil.which("gimp-console") is not None
    if not have_gimp:
        print("skip GIMP: gimp-console is not installed (scripts/setup installs it)")
    rng = random.Random(20261220)
    with tempfile.TemporaryDirectory(prefix="gfx2bmp-palettes-") as top:
        folder = Folder(run, extracted_samples(run, os.path.abspath(sys.argv[3]), top))
        check_editors(run, folder, top, rng, have_gimp)
        check_refused(run, folder, rng)
        check_unedited_netpbm(run, folder)
        check_palette_file(run, folder)
    print("%d failures" % len(run.failures))
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
