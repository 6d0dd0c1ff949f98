#!/usr/bin/python3
"""gfx2bmp's --transparent and --expand on the samples, checked by decoders
written elsewhere (pngcheck, Pillow), and put back by bmp2gfx.

Usage: /usr/bin/python3 colour_options.py PATH-TO-gfx2bmp PATH-TO-bmp2gfx SAMPLES-FOLDER

- --transparent=N: every PNG passes pngcheck, Pillow reads index N as its
  one transparent index, and its indices and colours are those of the BMP
  written without the option; put back, nothing changes. Without
  --format=png the BMPs are the plain ones, with a warning.
- --expand=full: every colour of every picture (BMP, PNG and GIMP palette
  file) is the shift widening s with its top 3 bits repeated below, s | s >> 5
  (white is 255); the indices are the same; put back unchanged, nothing
  changes; an edited pixel goes back to the same bytes as the same edit of
  the shift picture; a colour recoloured to a full widening is stored
  without a rounding warning.
"""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

PNGCHECK = "/usr/bin/pngcheck"
LINES = [
    ["0", "data/T0.BIN", "0", "200", "1000", "out/T0.BMP", "50", "20"],
    ["1", "data/T1", "out/T1.BMP", "40", "28"],
    ["2", "-", "data/T2.LST"],
    ["3", "data/", "data/T3.LST"],
    ["4", "data/", "data/T4.LST"],
]


def run(program, args, cwd, status=0):
    r = subprocess.run([program] + args, cwd=cwd, capture_output=True)
    assert r.returncode == status, (args, r.returncode, r.stderr.decode(errors="replace"))
    return r.stdout.decode("cp932", errors="replace"), r.stderr.decode(errors="replace")


def folder(samples, name, top):
    path = os.path.join(top, name)
    shutil.copytree(os.path.join(samples, "data"), os.path.join(path, "data"))
    os.mkdir(os.path.join(path, "out"))
    return path


def extract(gfx2bmp, cwd, options):
    err = ""
    for line in LINES:
        err += run(gfx2bmp, options + line, cwd)[1]
    # (.gfx2bmp-records lies beside the pictures.)
    return sorted(n for n in os.listdir(os.path.join(cwd, "out")) if not n.startswith(".")), err


def put_back(bmp2gfx, cwd, options):
    out = ""
    for line in LINES:
        out += run(bmp2gfx, options + line, cwd)[0]
    return out


def same_data(a, b):
    cmp = filecmp.dircmp(os.path.join(a, "data"), os.path.join(b, "data"))
    return not cmp.diff_files and not cmp.left_only and not cmp.right_only


def picture(path):
    im = Image.open(path)
    assert im.mode == "P", (path, im.mode)
    return list(im.getdata()), im.getpalette()[:768], im.info


def check_transparent(gfx2bmp, bmp2gfx, samples, top):
    plain = folder(samples, "plain", top)
    names, _ = extract(gfx2bmp, plain, [])
    for index in ["0", "1F", "ff"]:
        cwd = folder(samples, "transparent-" + index, top)
        pngs, _ = extract(gfx2bmp, cwd, ["--format=png", "--transparent=" + index])
        assert len(pngs) == len(names), pngs
        for bmp in names:
            png = os.path.join(cwd, "out", bmp[:-4] + ".png")
            check = subprocess.run([PNGCHECK, "-q", png], capture_output=True)
            assert check.returncode == 0, check.stdout
            pixels, colours, info = picture(png)
            assert info.get("transparency") == int(index, 16), (png, info.get("transparency"))
            want_pixels, want_colours, _ = picture(os.path.join(plain, "out", bmp))
            assert (pixels, colours) == (want_pixels, want_colours), png
        out = put_back(bmp2gfx, cwd, ["--format=png"])
        assert "changed" in out and " bytes changed" not in out and "byte changed" not in out, out
        assert same_data(cwd, plain)
    # Without --format=png: the plain BMPs, and a warning that says so.
    cwd = folder(samples, "transparent-bmp", top)
    _, err = extract(gfx2bmp, cwd, ["--transparent=1"])
    assert "only a PNG marks an index transparent" in err, err
    for bmp in names:
        assert filecmp.cmp(os.path.join(cwd, "out", bmp), os.path.join(plain, "out", bmp), shallow=False), bmp


def check_expand(gfx2bmp, bmp2gfx, samples, top):
    shift = folder(samples, "shift", top)
    names, _ = extract(gfx2bmp, shift, ["--palette-file=gpl"])
    full = folder(samples, "full", top)
    extract(gfx2bmp, full, ["--expand=full", "--palette-file=gpl"])
    full_png = folder(samples, "full-png", top)
    extract(gfx2bmp, full_png, ["--expand=full", "--format=png"])
    saw_white = False
    for bmp in names:
        if not bmp.endswith(".BMP"):
            continue
        s_pixels, s_colours, _ = picture(os.path.join(shift, "out", bmp))
        f_pixels, f_colours, _ = picture(os.path.join(full, "out", bmp))
        p_pixels, p_colours, _ = picture(os.path.join(full_png, "out", bmp[:-4] + ".png"))
        assert f_pixels == s_pixels == p_pixels, bmp
        grey = bmp.startswith("T2")  # the grey ramp is the same either way
        want = s_colours if grey else [s | s >> 5 for s in s_colours]
        assert f_colours == want == p_colours, bmp
        gpl = open(os.path.join(full, "out", bmp[:-4] + ".gpl")).read().split("\n")
        levels = [int(v) for line in gpl if line[:1].isdigit() or line[:1] == " " for v in line.split()[:3]]
        assert levels == want, bmp
        saw_white = saw_white or (not grey and (255, 255, 255) in zip(f_colours[::3], f_colours[1::3], f_colours[2::3]))
    assert saw_white, "no sample shows white at 255"
    # Put back unchanged: nothing changes, under the default --palette=refuse
    # (bmp2gfx takes gfx2bmp's colour options too, and needs neither).
    out = put_back(bmp2gfx, full, ["--expand=full"])
    assert "byte changed" not in out and "bytes changed" not in out, out
    assert same_data(full, shift)
    # The same edit in both widenings goes back to the same bytes.
    for cwd in (shift, full):
        im = Image.open(os.path.join(cwd, "out", "T4A_1.BMP")).copy()
        im.putpixel((10, 10), 3)
        im.save(os.path.join(cwd, "out", "T4A_1.BMP"))
        put_back(bmp2gfx, cwd, [])
    assert same_data(shift, full)
    # A colour recoloured to a full widening is stored exactly: no warning.
    im = Image.open(os.path.join(full, "out", "T0.BMP")).copy()
    colours = im.getpalette()
    colours[0:3] = [255, 132, 8]  # levels 31, 16 and 1, widened in full
    im.putpalette(colours)
    im.save(os.path.join(full, "out", "T0.BMP"))
    r = subprocess.run([bmp2gfx, "--palette=write"] + LINES[0], cwd=full, capture_output=True)
    assert r.returncode == 0 and b"warning" not in r.stderr, r.stderr
    word = open(os.path.join(full, "data", "T0.BIN"), "rb").read()[0:2]
    assert int.from_bytes(word, "big") & 0x7FFF == 31 | 16 << 5 | 1 << 10, word.hex()


def main():
    gfx2bmp, bmp2gfx, samples = (os.path.abspath(a) for a in sys.argv[1:4])
    with tempfile.TemporaryDirectory() as top:
        generated = os.path.join(top, "samples")
        os.mkdir(generated)
        subprocess.run([sys.executable, os.path.join(samples, "make_samples.py"), os.path.join(generated, "data")],
                       check=True, capture_output=True)
        check_transparent(gfx2bmp, bmp2gfx, generated, top)
        check_expand(gfx2bmp, bmp2gfx, generated, top)
    print("colour options: --transparent and --expand checked by pngcheck and Pillow, put back unchanged")


if __name__ == "__main__":
    main()
