"""What roundtrip.py and png_roundtrip.py both need: running the programs
and counting failures, writing and reading data files, and a copy of the
samples extracted by samples/convert.sh."""

import os
import shutil
import subprocess
import sys


class Run:
    def __init__(self, gfx2bmp, bmp2gfx):
        self.gfx2bmp, self.bmp2gfx = gfx2bmp, bmp2gfx
        self.failures = []

    def fail(self, what):
        self.failures.append(what)
        print("FAIL " + what)

    def call(self, program, args, cwd, want=0):
        # ROUNDTRIP_OPTIONS (such as --no-records) go before the type of every
        # run of either program, straight or through a sample script.
        extra = os.environ.get("ROUNDTRIP_OPTIONS", "").split()
        if extra and program in (self.gfx2bmp, self.bmp2gfx):
            args = extra + args
        elif extra and program == "sh" and len(args) > 1 and args[1] in (self.gfx2bmp, self.bmp2gfx):
            args = args[:2] + extra + args[2:]
        result = subprocess.run([program] + args, cwd=cwd, capture_output=True, timeout=120)
        if want is not None and result.returncode != want:
            self.fail("%s %s: status %d, not %d: %s" % (os.path.basename(program), " ".join(args),
                                                       result.returncode, want, result.stderr.decode(errors="replace")))
        return result


def write_files(folder, files):
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
        # Years old: a program that writes the file shows.
        os.utime(os.path.join(folder, name), (1e9, 1e9))


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def put_back_unchanged(run, args, folder, names, label):
    """bmp2gfx with args on the pictures as they were extracted: a failure
    for each of the data files `names` that it writes. Returns their bytes."""
    before = {n: read(folder, n) for n in names}
    times = {n: os.stat(os.path.join(folder, n)).st_mtime_ns for n in names}
    run.call(run.bmp2gfx, args, folder)
    for n in names:
        if read(folder, n) != before[n] or os.stat(os.path.join(folder, n)).st_mtime_ns != times[n]:
            run.fail("%s unchanged: %s was written" % (label, n))
    return before


def stamps(folder):
    """Every file of a folder: its bytes and modification time, which a
    program that writes it changes."""
    return {n: (read(folder, n), os.stat(os.path.join(folder, n)).st_mtime_ns) for n in os.listdir(folder)}


def extracted_samples(run, samples, top):
    """A folder "samples" in top with the samples made and extracted by
    convert.sh (into out/), and insert.sh beside them."""
    folder = os.path.join(top, "samples")
    os.mkdir(folder)
    for name in ("make_samples.py", "convert.sh", "insert.sh"):
        shutil.copy(os.path.join(samples, name), folder)
    subprocess.run([sys.executable, "make_samples.py"], cwd=folder, check=True, capture_output=True)
    run.call("sh", ["convert.sh", run.gfx2bmp], folder)
    return folder
