#!/usr/bin/env python3
"""Measures gfx2bmp against the cost of writing its outputs.

    bench/run.py [--runs N] [--baseline OTHER-GFX2BMP] [--only NAME ...] [--threads N] [--records-cost [--pairs K]]

Builds the release preset, generates deterministic workloads in
build/bench-work/, and times each workload's commands in turn, several runs
interleaved: gfx2bmp, its floor (a program that creates, writes and closes the
same files with the same sizes from memory, or as many processes that each
write one), for the list workloads two more floors (the same files written as
anonymous files and linked onto their names, one by one, and with 8 threads
writing them), and for the type 3 workloads the straightforward design (one
seek and one 64-byte stdio read per cell). It prints the medians (and the
ratios of the minima), the ratios of gfx2bmp to each floor and gfx2bmp's peak
resident memory, and checks that every output is byte-identical to the
straightforward design's, or to the baseline build's when one is given.
--threads N runs gfx2bmp (and the baseline) with GFX2BMP_THREADS=N; without
it, a GFX2BMP_THREADS of the environment is passed through as it is.
"""
import argparse
import hashlib
import os
import platform
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "bench-work")
BUILD = os.path.join(ROOT, "build", "default")
MEASURE = os.path.join(BUILD, "bench", "bench_measure")


def be32s(values):
    return struct.pack(">%dI" % len(values), *values)


def palette(rng):
    return struct.pack(">256H", *(rng.randrange(0x8000) for _ in range(256)))


# ---------------------------------------------------------------- workloads

def cell_data(rng, folder, tag, cell_file_mb=8, maps=64, map_entries=40 * 28):
    """Palettes, cell maps and a cell file of several MB for type 3."""
    cells = rng.randbytes(cell_file_mb << 20)
    numbers = (len(cells) - 64 - 3 * 32) // 32  # every cell inside the file, whatever the base offset
    with open(os.path.join(folder, "CEL%s.DAT" % tag), "wb") as f:
        f.write(cells)
    with open(os.path.join(folder, "PAL%s.DAT" % tag), "wb") as f:
        for _ in range(16):
            f.write(palette(rng) + bytes(1536))
    with open(os.path.join(folder, "MAP%s.DAT" % tag), "wb") as f:
        for _ in range(maps):
            f.write(be32s([rng.randrange(numbers) for _ in range(map_entries)]))
    return map_entries * 4


def type3_list(rng, folder, tag, images, width, height, map_stride, maps):
    """A list of images over the data files of `tag`."""
    lines = ["PAL{0}.DAT MAP{0}.DAT CEL{0}.DAT".format(tag)]
    for i in range(images):
        lines.append("T3_%05d.BMP %X %X %X %X %X" % (i, rng.randrange(16), (i % maps) * map_stride,
                                                  rng.randrange(4) * 32, width, height))
    with open(os.path.join(folder, "T3%s-%d.LST" % (tag, images)), "w") as f:
        f.write("\n".join(lines) + "\n>\n")
    return [("T3_%05d.BMP" % i, 1078 + width * height) for i in range(images)]


def make_type3(rng, folder, tag, images, width, height):
    entries = (width // 8) * (height // 8)
    maps = max(1, min(64, (8 << 20) // (entries * 4)))
    stride = cell_data(rng, folder, tag, maps=maps, map_entries=entries)
    return type3_list(rng, folder, tag, images, width, height, stride, maps)


def make_type4(rng, folder, files=60):
    lines, outputs = [], []
    for d in range(files):
        header = bytearray(752)
        body = bytearray()
        for k in range(32):
            pal_at = 752 + len(body)
            body += palette(rng)
            pix_at = 752 + len(body)
            body += rng.randbytes(96 * 208)
            header[96 + 8 * k:100 + 8 * k] = struct.pack(">I", pix_at)
            header[496 + 8 * k:500 + 8 * k] = struct.pack(">I", pal_at)
        with open(os.path.join(folder, "T4_%02d.DAT" % d), "wb") as f:
            f.write(header + body)
        lines.append("T4_%02d.DAT 32 T4_%02d_" % (d, d))
        outputs += [("T4_%02d_%d.BMP" % (d, k), 21046) for k in range(32)]
    with open(os.path.join(folder, "T4.LST"), "w") as f:
        f.write("\n".join(lines) + "\n>\n")
    return outputs


def make_type2(rng, folder, images=2000):
    lines, outputs, data = [os.path.join(folder, "T2.DAT")], [], bytearray()
    for i in range(images):
        w, h = rng.randrange(8, 129), rng.randrange(8, 129)
        name = "T2_%04d.BMP" % i
        spans = []
        for _ in range(h):
            x = rng.randrange(w)
            length = rng.randrange(1, w - x + 1)
            spans.append("%X 1 %X" % (length, x))
            data += rng.randbytes(length)
        lines.append("%s %X %X %s ff" % (name, w, h, " ".join(spans)))
        outputs.append((name, 1078 + ((w + 3) & ~3) * h))
    with open(os.path.join(folder, "T2.DAT"), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, "T2.LST"), "w") as f:
        f.write("\n".join(lines) + "\n>\n")
    return outputs


def make_type0(rng, folder):
    data = bytearray(palette(rng) + bytes(0x200 - 512))
    data += be32s([2 * rng.randrange(64) for _ in range(64)])
    data += bytes(0x1000 - len(data)) + rng.randbytes(64 * 64)
    with open(os.path.join(folder, "T0.BIN"), "wb") as f:
        f.write(data)


# ------------------------------------------------------------------ running

def run(argv, cwd, env=None):
    """Runs one command; returns (seconds, peak resident KiB, CPU seconds)."""
    report = os.path.join(WORK, "report.txt")
    with open(os.path.join(WORK, "stderr.txt"), "w+b") as err:
        subprocess.run([MEASURE, report] + argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=err,
                       check=True)
        with open(report) as f:
            seconds, peak, status, cpu = f.read().split()
        if status != "0" or os.path.getsize(err.name) > 0:
            err.seek(0)
            sys.exit("bench: %s: status %s: %s" % (" ".join(argv), status,
                                                   err.read().decode(errors="replace").strip()[:2000]))
    return float(seconds), int(peak), float(cpu)


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def digest(folder, names):
    h = hashlib.sha256()
    for name, _ in names:
        with open(os.path.join(folder, name), "rb") as f:
            h.update(f.read())
    return h.hexdigest()


# The floors: files of the outputs' names and sizes written from memory, each
# its own way (bench/floor.cpp). Their outputs are not compared, only listed.
FLOORS = ("floor", "atomic", "parallel")

# The records gfx2bmp keeps beside the pictures, and the options (--no-records)
# that every measured run of gfx2bmp and bmp2gfx gets.
RECORDS = ".gfx2bmp-records"
OPTIONS = []
# With --records-cost, each gfx2bmp workload also times gfx2bmp --no-records
# (the command "no-records"), interleaved with the rest.
RECORDS_COST = []
# gfx2bmp and gfx2bmp --no-records back to back this many times a round.
PAIRS = 3


class Workload:
    """`list_floors`: measured against the atomic and parallel floors too."""

    def __init__(self, name, outputs, gfx2bmp_args, naive_args=None, processes=0, over_existing=False,
                 list_floors=False):
        self.name, self.outputs = name, outputs
        self.gfx2bmp_args, self.naive_args = gfx2bmp_args, naive_args
        self.processes, self.over_existing = processes, over_existing
        self.list_floors = list_floors


def commands(w, programs, out, env):
    """The commands of a workload: name -> function that runs it once."""
    manifest = os.path.join(WORK, w.name + ".manifest")
    with open(manifest, "w") as f:
        f.writelines("%d %s\n" % (size, name) for name, size in w.outputs)

    def many(argv_of, env_of_run=None):
        def go():
            total, peak, cpu = 0.0, 0, 0.0
            for i in range(w.processes):
                s, m, c = run(argv_of(i), out, env_of_run)
                total, peak, cpu = total + s, max(peak, m), cpu + c
            return total, peak, cpu
        return go

    if w.processes:
        size = w.outputs[0][1]
        cmds = {"gfx2bmp": many(lambda i: [programs["gfx2bmp"]] + OPTIONS + w.gfx2bmp_args(i), env),
                "floor": many(lambda i: [programs["floor"], str(size), "T0_%03d.BMP" % i])}
        if RECORDS_COST:
            cmds["no-records"] = many(lambda i: [programs["gfx2bmp"], "--no-records"] + w.gfx2bmp_args(i), env)
        if programs.get("baseline"):
            cmds["baseline"] = many(lambda i: [programs["baseline"]] + w.gfx2bmp_args(i), env)
        return cmds
    cmds = {"gfx2bmp": lambda: run([programs["gfx2bmp"]] + OPTIONS + w.gfx2bmp_args, out, env),
            "floor": lambda: run([programs["floor"], manifest], out)}
    if RECORDS_COST:
        cmds["no-records"] = lambda: run([programs["gfx2bmp"], "--no-records"] + w.gfx2bmp_args, out, env)
    if w.list_floors:
        cmds["atomic"] = lambda: run([programs["floor"], "--atomic", manifest], out)
        cmds["parallel"] = lambda: run([programs["floor"], "--parallel", manifest], out)
    if w.naive_args:
        cmds["naive"] = lambda: run([programs["naive"]] + w.naive_args, out)
    if programs.get("baseline"):
        cmds["baseline"] = lambda: run([programs["baseline"]] + w.gfx2bmp_args, out, env)
    return cmds


def measure(w, programs, runs, env):
    """Runs the workload's commands in turn, `runs` rounds, in a new order
    each round; dirty pages are written back before each timed command, so
    that no run pays for the writes of the one before."""
    out = os.path.join(WORK, "out-" + w.name)
    cmds = commands(w, programs, out, env)
    times = {name: [] for name in cmds}
    cpu = {name: [] for name in cmds}
    peak = 0
    digests = {}
    order = random.Random(7)
    expected = sorted(name for name, _ in w.outputs)

    def kind(name):
        # Whose outputs a command replaces over existing ones: a floor's, or
        # gfx2bmp's with their records, or without (their records would not
        # tell the pictures as written, and each would be read whole).
        return "floor" if name in FLOORS else name if name == "no-records" else "gfx2bmp"
    last = None
    # gfx2bmp and gfx2bmp --no-records, timed back to back: each pair's
    # seconds and CPU seconds, the rounds' pairs first.
    pairs = {"gfx2bmp": [], "no-records": [], "cpu gfx2bmp": [], "cpu no-records": []}

    def take(name):
        nonlocal last, peak
        # Over outputs a floor wrote, gfx2bmp would keep them as edited
        # pictures (or refuse them as no pictures): it runs over its own.
        if not w.over_existing or not os.path.isdir(out) or (kind(name) != "floor" and kind(last) != kind(name)):
            fresh(out)
        last = name
        if w.over_existing and not os.listdir(out):
            # The outputs that the timed run replaces.
            cmds["no-records" if kind(name) == "no-records" else "gfx2bmp"]()
        os.sync()
        seconds, rss, used = cmds[name]()
        if name == "gfx2bmp":
            peak = max(peak, rss)
        if sorted(n for n in os.listdir(out) if n != RECORDS) != expected:
            sys.exit("bench: %s left other files than its outputs in %s" % (name, out))
        if name not in FLOORS:
            digests.setdefault(name, set()).add(digest(out, w.outputs))
        if name in ("gfx2bmp", "no-records") and "no-records" in cmds:
            pairs[name].append(seconds)
            pairs["cpu " + name].append(used)
        return seconds, used

    for _ in range(runs):
        names = list(cmds)
        order.shuffle(names)
        if "no-records" in names:
            # gfx2bmp with and without records back to back, in either order:
            # each round's pair meets the machine in one state, so that their
            # ratio is not that of a busy moment against a quiet one.
            names.remove("no-records")
            names.insert(names.index("gfx2bmp") + order.randrange(2), "no-records")
        for name in names:
            seconds, used = take(name)
            times[name].append(seconds)
            cpu[name].append(used)
        if "no-records" in cmds:
            # More pairs, for a ratio of a few percent that the machine's
            # moods move by as much.
            for _ in range(PAIRS - 1):
                for name in order.sample(["gfx2bmp", "no-records"], 2):
                    take(name)
    identical = len(set().union(*digests.values())) == 1
    return times, cpu, pairs, peak, identical, sorted(k for k in digests if k != "gfx2bmp")


# ------------------------------------------------------------ command files

def t0_lines(prefix):
    return [["0", prefix + "T0.BIN", "0", "200", "1000", "T0_%03d.BMP" % i, "40", "40"] for i in range(300)]


def measure_command_files(programs, prefix, samples, runs, wine):
    """The 300 type 0 pictures as one "gfx2bmp @FILE" run against 300
    processes, with the Linux build and (where given) the Windows build under
    Wine; "bmp2gfx @FILE" over the samples' five lines against five runs.
    Medians of wall-clock seconds; the outputs of both ways must be the same."""
    lines = t0_lines(prefix)
    file = os.path.join(WORK, "t0-300.txt")
    with open(file, "w") as f:
        f.writelines(" ".join(line) + "\n" for line in lines)
    out = os.path.join(WORK, "out-command-file")

    def timed(argvs, cwd, env=None):
        start = time.perf_counter()
        for argv in argvs:
            subprocess.run(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start

    def compare(prog, rounds, env=None):
        one, many, digests = [], [], set()
        for _ in range(rounds):
            fresh(out)
            os.sync()
            one.append(timed([prog + ["@" + file]], out, env))
            digests.add(digest(out, [(line[5], 0) for line in lines]))
            fresh(out)
            os.sync()
            many.append(timed([prog + line for line in lines], out, env))
            digests.add(digest(out, [(line[5], 0) for line in lines]))
        return statistics.median(one), statistics.median(many), len(digests) == 1

    rows = [("t0-300 @FILE", [programs["gfx2bmp"]], runs, None)]
    if wine:
        env = dict(os.environ, WINEDEBUG="-all")
        rows.append(("t0-300 @FILE, Wine", ["wine", wine], max(1, runs // 2), env))
    print("%-24s %10s %10s %7s  %s" % ("command file", "@FILE", "processes", "ratio", "outputs"))
    failed = False
    for name, prog, rounds, env in rows:
        one, many, same = compare(prog, rounds, env)
        failed = failed or not same
        print("%-24s %9.3fs %9.3fs %6.2fx  %s" % (name, one, many, one / many, "the same" if same else "DIFFERENT"))
    # bmp2gfx over the samples: the five lines of insert.txt in one run, and
    # one run per line (each reads and checks its own pictures).
    work = os.path.join(WORK, "samples-insert")
    fresh(work)
    subprocess.run([sys.executable, os.path.join(samples, "make_samples.py"), os.path.join(work, "data")],
                   check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.join(work, "out"))
    sample_lines = [line.split() for line in open(os.path.join(samples, "insert.txt"))
                    if line.strip() and not line.startswith("#")]
    timed([[programs["gfx2bmp"]] + line for line in sample_lines], work)
    shutil.copy(os.path.join(samples, "insert.txt"), work)
    one = statistics.median(timed([[programs["bmp2gfx"], "@insert.txt"]], work) for _ in range(runs * 4))
    many = statistics.median(timed([[programs["bmp2gfx"]] + line for line in sample_lines], work)
                             for _ in range(runs * 4))
    print("%-24s %9.3fs %9.3fs %6.2fx" % ("samples bmp2gfx @FILE", one, many, one / many))
    return failed


# ------------------------------------------------------------ bmp2gfx

class InsertWorkload:
    """bmp2gfx over the pictures of a type 3 list. `edited`: the pictures
    come from a copy of the data whose cells and palette were changed, so
    that the changes agree wherever pictures share a byte; extracted again
    after bmp2gfx, the data must give exactly those pictures."""

    def __init__(self, name, data, list_name, data_names, edited=False):
        self.name, self.data, self.list_name, self.data_names, self.edited = name, data, list_name, data_names, edited


def prepare_insert(w, programs, rng):
    """The pictures (out-NAME/) and the data as bmp2gfx finds it (in-NAME/),
    the originals kept aside; returns the digest the data must end with and
    how many pictures differ from the originals' extraction."""
    folder = os.path.join(WORK, "insert-" + w.name)
    fresh(folder)
    original, work, out = (os.path.join(folder, n) for n in ("original", "data", "out"))
    for f in (original, work, out):
        os.makedirs(f)
    for n in w.data_names + [w.list_name]:
        shutil.copy(os.path.join(w.data, n), original)
    prefix = original + "/"
    subprocess.run([programs["gfx2bmp"], "3", prefix, prefix + w.list_name], cwd=out, check=True,
                   stdout=subprocess.DEVNULL)
    expected = original
    edited_count = 0
    if w.edited:
        # 5 cells and one palette entry changed, in a copy of the data: about
        # one picture in ten shows a change.
        expected = os.path.join(folder, "edited")
        shutil.copytree(original, expected)
        cells = bytearray(open(os.path.join(expected, w.data_names[2]), "rb").read())
        for _ in range(5):
            at = rng.randrange(len(cells) // 32 - 2) * 32
            cells[at:at + 64] = bytes(b ^ 0x5A for b in cells[at:at + 64])
        open(os.path.join(expected, w.data_names[2]), "wb").write(cells)
        palettes = bytearray(open(os.path.join(expected, w.data_names[0]), "rb").read())
        palettes[2048 * 3 + 10] ^= 0x1C
        open(os.path.join(expected, w.data_names[0]), "wb").write(palettes)
        before = {n: open(os.path.join(out, n), "rb").read() for n in os.listdir(out) if n != RECORDS}
        # The pictures as an editor leaves them: made elsewhere and saved
        # over the ones gfx2bmp wrote, whose records stay.
        elsewhere = os.path.join(folder, "elsewhere")
        os.makedirs(elsewhere)
        subprocess.run([programs["gfx2bmp"], "--no-records", "3", expected + "/", expected + "/" + w.list_name],
                       cwd=elsewhere, check=True, stdout=subprocess.DEVNULL)
        for n in before:
            now = open(os.path.join(elsewhere, n), "rb").read()
            if now != before[n]:
                open(os.path.join(out, n), "wb").write(now)
                edited_count += 1
    pictures = sorted(n for n in os.listdir(out) if n != RECORDS)
    return folder, original, work, out, digest(out, [(n, 0) for n in pictures]), pictures, edited_count


def measure_insert(w, programs, runs):
    folder, original, work, out, expected, pictures, edited_count = prepare_insert(w, programs, random.Random(5))
    records = open(os.path.join(out, RECORDS), "rb").read() if os.path.exists(os.path.join(out, RECORDS)) else None
    manifest = os.path.join(WORK, w.name + ".manifest")
    with open(manifest, "w") as f:
        f.writelines("< %s\n" % os.path.join(out, n) for n in pictures)
        if w.edited:
            # The changed data files, written once.
            for n in w.data_names[0], w.data_names[2]:
                f.write("%d %s\n" % (os.path.getsize(os.path.join(original, n)), os.path.join(folder, "floor-" + n)))
    prefix = work + "/"
    cmds = {"bmp2gfx": lambda: run([programs["bmp2gfx"]] + OPTIONS + ["--palette=write", "3", prefix,
                                                                   prefix + w.list_name], out),
            "floor": lambda: run([programs["floor"], manifest], out)}
    if w.edited:
        # What writing the changed data files costs at least when it must
        # survive a power cut, as bmp2gfx's commit does: each flushed, and the folder.
        cmds["flushed"] = lambda: run([programs["floor"], "--flushed", manifest], out)
    times = {k: [] for k in cmds}
    cpu = {k: [] for k in cmds}
    peak, identical = 0, True
    order = random.Random(11)
    for _ in range(runs):
        names = list(cmds)
        order.shuffle(names)
        for name in names:
            shutil.rmtree(work, ignore_errors=True)
            shutil.copytree(original, work)
            # A run that puts the pictures back updates their records.
            if records is not None:
                open(os.path.join(out, RECORDS), "wb").write(records)
            os.sync()
            seconds, rss, used = cmds[name]()
            times[name].append(seconds)
            cpu[name].append(used)
            if name == "bmp2gfx":
                peak = max(peak, rss)
                again = os.path.join(folder, "again")
                fresh(again)
                subprocess.run([programs["gfx2bmp"], "3", prefix, prefix + w.list_name], cwd=again, check=True,
                               stdout=subprocess.DEVNULL)
                identical = identical and digest(again, [(n, 0) for n in pictures]) == expected
    return times, cpu, peak, identical, edited_count, len(pictures)


def main():
    global PAIRS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--baseline", help="another gfx2bmp build whose outputs must be identical")
    parser.add_argument("--only", nargs="*", help="workload names to run")
    parser.add_argument("--wine", metavar="GFX2BMP.EXE",
                        help="also time the Windows build's @FILE run against its processes under Wine")
    parser.add_argument("--threads", metavar="N",
                        help="run gfx2bmp (and the baseline) with GFX2BMP_THREADS=N, passed as given")
    parser.add_argument("--no-records", action="store_true",
                        help="run gfx2bmp and bmp2gfx with --no-records, to measure what records cost")
    parser.add_argument("--records-cost", action="store_true",
                        help="also time gfx2bmp --no-records in each gfx2bmp workload, interleaved: column records")
    parser.add_argument("--pairs", type=int, default=PAIRS, metavar="K",
                        help="with --records-cost, gfx2bmp and gfx2bmp --no-records back to back K times a round")
    args = parser.parse_args()
    if args.no_records and args.records_cost:
        parser.error("--records-cost measures with and without records: not with --no-records")
    if args.no_records:
        OPTIONS.append("--no-records")
    if args.records_cost:
        RECORDS_COST.append(True)
    PAIRS = max(1, args.pairs)
    # Without --threads, the environment's GFX2BMP_THREADS, if any, reaches
    # every command as it is.
    env = dict(os.environ, GFX2BMP_THREADS=args.threads) if args.threads is not None else None

    subprocess.run(["cmake", "--preset", "default"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "default", "--target", "gfx2bmp", "bmp2gfx", "bench_floor",
                    "bench_naive_type3", "bench_measure"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    programs = {"gfx2bmp": os.path.join(BUILD, "gfx2bmp"), "bmp2gfx": os.path.join(BUILD, "bmp2gfx"),
                "floor": os.path.join(BUILD, "bench", "bench_floor"),
                "naive": os.path.join(BUILD, "bench", "bench_naive_type3"),
                "baseline": os.path.abspath(args.baseline) if args.baseline else None}

    data = os.path.join(WORK, "data")
    fresh(WORK)
    os.makedirs(data)
    rng = random.Random(20261220)
    prefix = data + "/"
    t3 = make_type3(rng, data, "A", 3000, 320, 224)
    t3big = make_type3(rng, data, "B", 4, 2048, 2048)
    t3small = make_type3(rng, data, "S", 100, 64, 64)
    t3many = type3_list(random.Random(1), data, "S", 10000, 64, 64, 64 * 4, 64)
    t4 = make_type4(rng, data)
    t2 = make_type2(rng, data)
    make_type0(rng, data)

    workloads = [
        Workload("t3-3000x320x224", t3, ["3", prefix, prefix + "T3A-3000.LST"], [prefix, prefix + "T3A-3000.LST"],
                 list_floors=True),
        Workload("t3-4x2048x2048", t3big, ["3", prefix, prefix + "T3B-4.LST"], [prefix, prefix + "T3B-4.LST"],
                 list_floors=True),
        Workload("t4-60x32", t4, ["4", prefix, prefix + "T4.LST"], list_floors=True),
        Workload("t2-2000", t2, ["2", "-", prefix + "T2.LST"], list_floors=True),
        Workload("t0-300-processes", [("T0_%03d.BMP" % i, 1078 + 64 * 64) for i in range(300)],
                 lambda i: ["0", prefix + "T0.BIN", "0", "200", "1000", "T0_%03d.BMP" % i, "40", "40"], processes=300),
        Workload("t3-3000-over-existing", t3, ["3", prefix, prefix + "T3A-3000.LST"], [prefix, prefix + "T3A-3000.LST"],
                 over_existing=True, list_floors=True),
        Workload("t4-60x32-over-existing", t4, ["4", prefix, prefix + "T4.LST"], over_existing=True, list_floors=True),
        Workload("t2-2000-over-existing", t2, ["2", "-", prefix + "T2.LST"], over_existing=True, list_floors=True),
        Workload("t3-memory-100", t3small, ["3", prefix, prefix + "T3S-100.LST"]),
        Workload("t3-memory-10000", t3many, ["3", prefix, prefix + "T3S-10000.LST"]),
    ]
    names_a = ["PALA.DAT", "MAPA.DAT", "CELA.DAT"]
    names_s = ["PALS.DAT", "MAPS.DAT", "CELS.DAT"]
    inserts = [
        InsertWorkload("b3-3000-unchanged", data, "T3A-3000.LST", names_a),
        InsertWorkload("b3-3000-edited", data, "T3A-3000.LST", names_a, edited=True),
        InsertWorkload("b3-memory-100", data, "T3S-100.LST", names_s),
        InsertWorkload("b3-memory-10000", data, "T3S-10000.LST", names_s),
    ]
    if args.only:
        workloads = [w for w in workloads if w.name in args.only]
        inserts = [w for w in inserts if w.name in args.only]

    print("machine: %s, %d cores, %s" % (platform.processor() or platform.machine(), os.cpu_count(),
                                        platform.platform()))
    threads = args.threads if args.threads is not None else os.environ.get("GFX2BMP_THREADS")
    if threads is not None:
        print("gfx2bmp runs with GFX2BMP_THREADS=%s (%s)" % (threads, "--threads" if args.threads is not None
                                                               else "from the environment"))
    # Times, then gfx2bmp's ratio to each floor; the minima are those ratios
    # over the fastest runs. With --records-cost, gfx2bmp --no-records's
    # time and `records` = gfx2bmp / gfx2bmp --no-records, its minima's last.
    row = "%-22s %7s %7s %7s %8s %7s %6s %7s %9s %8s %5s %8s  %-17s  %s"
    if args.records_cost:
        row = "%-22s %7s %7s %7s %8s %7s %7s %6s %7s %9s %8s %7s %9s %9s %7s %5s %8s  %-23s  %s"
    heads = ["workload", "gfx2bmp", "floor", "atomic", "parallel", "naive", "no-rec", "ratio", "/atomic",
             "/parallel", "naive/fl", "records", "quartiles", "median in", "rec-cpu", "cpu", "peak RSS", "minima", "outputs"]
    if not args.records_cost:
        heads = [h for h in heads if h not in ("no-rec", "records", "quartiles", "median in", "rec-cpu")]
    print(row % tuple(heads))
    failed = False
    peaks = {}
    for w in workloads:
        times, cpu, pairs, peak, identical, compared = measure(w, programs, args.runs, env)
        peaks[w.name] = peak
        med = {k: statistics.median(v) for k, v in times.items()}
        low = {k: min(v) for k, v in times.items()}
        cpu_ratio = statistics.median(cpu["gfx2bmp"]) / max(statistics.median(cpu["floor"]), 1e-6)

        def seconds(k):
            return "%.3fs" % med[k] if k in med else "-"

        def ratio(of, to, values=med):
            return "%.2fx" % (values[of] / values[to]) if of in values and to in values else "-"

        check = ("identical to " + ", ".join(compared)) if compared else "not compared"
        if not identical:
            check, failed = "DIFFERENT from " + ", ".join(compared), True
        minima = " ".join(ratio("gfx2bmp", f, low) for f in FLOORS + ("no-records",) if f in low)

        def pair_ratios(what=""):
            return [a / max(b, 1e-9) for a, b in zip(pairs[what + "gfx2bmp"], pairs[what + "no-records"])]

        def paired(what=""):
            # The median of the pairs' ratios: each pair ran the two back to back.
            ratios = pair_ratios(what)
            return "%.2fx" % statistics.median(ratios) if ratios else "-"

        def quartiles():
            # How far the pairs' ratios spread: the resolution of `records`.
            ratios = pair_ratios()
            if len(ratios) < 2:
                return "-"
            low, _, high = statistics.quantiles(ratios, n=4)
            return "%.2f-%.2f" % (low, high)

        def median_range():
            # Where the median of as many pairs would fall 95 times in 100
            # (the pairs drawn again at random, 2,000 times): how far
            # `records` itself can be trusted.
            ratios = pair_ratios()
            if len(ratios) < 2:
                return "-"
            draw = random.Random(11)
            medians = sorted(statistics.median(draw.choices(ratios, k=len(ratios))) for _ in range(2000))
            return "%.2f-%.2f" % (medians[50], medians[1949])
        cells = [w.name, seconds("gfx2bmp"), seconds("floor"), seconds("atomic"), seconds("parallel"),
                 seconds("naive"), seconds("no-records"), ratio("gfx2bmp", "floor"), ratio("gfx2bmp", "atomic"),
                 ratio("gfx2bmp", "parallel"), ratio("naive", "floor"), paired(), quartiles(), median_range(), paired("cpu "),
                 "%.2fx" % cpu_ratio, "%.1fMB" % (peak / 1024), minima, check]
        if not args.records_cost:
            del cells[14], cells[13], cells[12], cells[11], cells[6]
        print(row % tuple(cells))
        if "baseline" in med and "no-records" in med:
            # What the records cost the baseline build, against this build
            # without them (a run without records is the same in both).
            print("%-22s baseline / no-rec %s, minima %s" % ("", ratio("baseline", "no-records"),
                                                              ratio("baseline", "no-records", low)))
        sys.stdout.flush()
    if "t3-memory-100" in peaks and "t3-memory-10000" in peaks:
        few, many = peaks["t3-memory-100"], peaks["t3-memory-10000"]
        print("memory: peak %.1f MB for 100 images, %.1f MB for 10,000: %+.1f%%" % (
            few / 1024, many / 1024, 100.0 * (many - few) / few))
    if inserts:
        print("%-24s %10s %10s %7s %7s %9s %9s  %s" % ("bmp2gfx workload", "bmp2gfx", "floor", "ratio", "cpu",
                                                      "peak RSS", "/flushed", "data files"))
    for w in inserts:
        times, cpu, peak, identical, edited, pictures = measure_insert(w, programs, args.runs)
        peaks[w.name] = peak
        med = {k: statistics.median(v) for k, v in times.items()}
        low = {k: min(v) for k, v in times.items()}
        cpu_ratio = statistics.median(cpu["bmp2gfx"]) / max(statistics.median(cpu["floor"]), 1e-6)
        check = "give the pictures again" if identical else "DO NOT GIVE THE PICTURES AGAIN"
        failed = failed or not identical
        what = " (%d of %d pictures edited)" % (edited, pictures) if w.edited else ""
        flushed = "%8.2fx" % (med["bmp2gfx"] / med["flushed"]) if "flushed" in med else "%9s" % "-"
        print("%-24s %9.3fs %9.3fs %6.2fx %6.2fx %7.1fMB %s  %s%s   (minima %.3fs / %.3fs = %.2fx)" % (
            w.name, med["bmp2gfx"], med["floor"], med["bmp2gfx"] / med["floor"], cpu_ratio, peak / 1024, flushed,
            check, what, low["bmp2gfx"], low["floor"], low["bmp2gfx"] / low["floor"]))
        if "flushed" in med:
            print("%-24s %9.3fs flushed floor (each data file and its folder fsync'ed)" % ("", med["flushed"]))
        sys.stdout.flush()
    if "b3-memory-100" in peaks and "b3-memory-10000" in peaks:
        few, many = peaks["b3-memory-100"], peaks["b3-memory-10000"]
        print("memory: bmp2gfx's peak %.1f MB for 100 pictures, %.1f MB for 10,000: %+.1f%%" % (
            few / 1024, many / 1024, 100.0 * (many - few) / few))
    if not args.only or "command-files" in args.only:
        failed = measure_command_files(programs, prefix, os.path.join(ROOT, "samples"), args.runs,
                                       os.path.abspath(args.wine) if args.wine else None) or failed
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
