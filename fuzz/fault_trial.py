#!/usr/bin/env python3
"""Fault trial of the qv2 tool and the library's saves, run by hand (minutes, not part of CI):

  python3 fuzz/fault_trial.py BUILD-DIR [--kills 200] [--seed 1]

1. kills: every kind of save and conversion is killed (SIGKILL) at random instants over an
   existing output; the output must then be the old file or a whole new one, and nothing else
   may be left in the folder once one more save has run there.
2. full disks (as root): small tmpfs file systems of several sizes; each command either
   succeeds with a whole output or fails with one line, the old output kept, nothing left.
3. address-space limits from 8 MB up: exit 0, or 1 with one line; never a signal.
4. hostile JPEG segments: ICC_PROFILE APP2 segments numbered, sized and repeated at random;
   no crash, and an extracted profile is what libjpeg-turbo's rules put together.

It prints what it found and exits 1 when anything was lost, left behind or crashed.
"""
import argparse
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data")
CMYK = os.path.join(DATA, "default_cmyk.icc")
problems = []


def problem(text):
    problems.append(text)
    print("PROBLEM:", text)


def commands(tool, folder, work):
    """(name, argv, output) for every kind of save and conversion."""
    src = os.path.join(work, "chart.png")
    jpg = os.path.join(work, "chart.jpg")

    def out(name):
        return os.path.join(folder, name)

    return [
        ("convert png->tif", [tool, "convert", src, out("o.tif"), "--to", CMYK], out("o.tif")),
        ("convert png->png 16", [tool, "convert", src, out("o.png"), "--bits", "16"], out("o.png")),
        ("convert png->jpg", [tool, "convert", src, out("o.jpg"), "--to", CMYK], out("o.jpg")),
        ("convert jpg->tif", [tool, "convert", jpg, out("j.tif")], out("j.tif")),
        ("proof", [tool, "proof", src, out("p.png"), "--printer", CMYK], out("p.png")),
        ("chart", [tool, "chart", out("c.png"), "--size", "600x400"], out("c.png")),
        ("extract", [tool, "extract", os.path.join(work, "profiled.jpg"), out("e.icc")],
         out("e.icc")),
        ("link", [tool, "link", out("l.icc"), "--from", "builtin:srgb", "--to", CMYK],
         out("l.icc")),
        ("hlut", [tool, "hlut", out("h.hlut"), "--from", "builtin:srgb", "--to", CMYK],
         out("h.hlut")),
        ("save", [tool, "save", out("s.qv2"), "--from", "builtin:srgb", "--to", CMYK, "--bits",
                  "16"], out("s.qv2")),
    ]


def same_output(a, b, name):
    # A device link carries the date of its writing (header bytes 24 to 35).
    if name.endswith(".icc") and len(a) == len(b) and len(a) > 36:
        return a[:24] == b[:24] and a[36:] == b[36:]
    return a == b


def run(argv, limit_kb=None, timeout=120):
    def limits():
        if limit_kb:
            resource.setrlimit(resource.RLIMIT_AS, (limit_kb * 1024, limit_kb * 1024))
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          preexec_fn=limits, timeout=timeout)


def extra_entries(folder, expected):
    return sorted(set(os.listdir(folder)) - set(expected))


def trial_kills(tool, work, kills, rng):
    print("== kills ==")
    for index, (name, argv, output) in enumerate(commands(tool, "@", work)):
        folder = os.path.join(work, f"kills{index}")
        os.makedirs(folder)
        argv = [a.replace("@", folder) for a in argv]
        output = output.replace("@", folder)
        base = os.path.basename(output)
        started = time.monotonic()
        if run(argv).returncode != 0:
            problem(f"{name}: fails without a fault")
            continue
        span = (time.monotonic() - started) * 1.2
        reference = open(output, "rb").read()
        old, new, leftovers = 0, 0, 0
        for _ in range(kills):
            with open(output, "wb") as f:
                f.write(b"precious")
            child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, span))
            child.send_signal(signal.SIGKILL)
            child.wait()
            now = open(output, "rb").read() if os.path.exists(output) else None
            if now == b"precious":
                old += 1
            elif now is not None and same_output(now, reference, base):
                new += 1
            else:
                problem(f"{name}: killed, the output is {None if now is None else len(now)} "
                        "bytes of neither file")
            extra = extra_entries(folder, [base])
            if extra:
                leftovers += 1
                # The next save that renames there removes what a dead process left.
                run(argv)
                extra = extra_entries(folder, [base])
                if extra:
                    problem(f"{name}: left {extra} after a further save")
                    for e in extra:
                        os.remove(os.path.join(folder, e))
        print(f"{name:22s} old kept {old:4d}, new in place {new:4d}, "
              f"temporary left for the next save {leftovers}")


def trial_full_disks(tool, work):
    print("== full disks ==")
    if os.geteuid() != 0:
        print("skipped: mounting a small file system needs the superuser")
        return
    for size_kb in (16, 64, 256, 1024, 4096):
        folder = os.path.join(work, f"disk{size_kb}")
        os.makedirs(folder)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_kb}k", "qv2-trial",
                           folder]).returncode != 0:
            print("skipped: tmpfs cannot be mounted here")
            return
        try:
            outcomes = {0: 0, 1: 0}
            for name, argv, output in commands(tool, folder, work):
                with open(output, "wb") as f:
                    f.write(b"precious")
                result = run(argv)
                base = os.path.basename(output)
                now = open(output, "rb").read()
                if result.returncode == 1:
                    outcomes[1] += 1
                    if now != b"precious":
                        problem(f"{name} on {size_kb} KB: failed and the old output is gone")
                    if result.stderr.count(b"\n") != 1:
                        problem(f"{name} on {size_kb} KB: {result.stderr!r}")
                elif result.returncode == 0:
                    outcomes[0] += 1
                else:
                    problem(f"{name} on {size_kb} KB: exit {result.returncode}")
                extra = extra_entries(folder, [base])
                if extra:
                    problem(f"{name} on {size_kb} KB: left {extra}")
                for e in os.listdir(folder):
                    os.remove(os.path.join(folder, e))
            print(f"{size_kb:5d} KB: {outcomes[0]} written, {outcomes[1]} refused with one line")
        finally:
            subprocess.run(["umount", folder])


def trial_address_space(tool, work):
    print("== address-space limits ==")
    folder = os.path.join(work, "limits")
    os.makedirs(folder)
    for limit_mb in (8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 512):
        counts = {0: 0, 1: 0, "not started": 0}
        for name, argv, output in commands(tool, folder, work):
            base = os.path.basename(output)
            with open(output, "wb") as f:
                f.write(b"precious")
            full = argv + (["--threads", "15"] if argv[1] in ("convert", "proof") else [])
            result = run(full, limit_kb=limit_mb * 1024)
            if result.returncode in (0, 1):
                counts[result.returncode] += 1
                if result.returncode == 1 and result.stderr.count(b"\n") != 1:
                    problem(f"{name} under {limit_mb} MB: {result.stderr[:300]!r}")
                if result.returncode == 1 and open(output, "rb").read() != b"precious":
                    problem(f"{name} under {limit_mb} MB: failed and the old output is gone")
            elif (result.returncode == 127
                  and b"error while loading shared libraries" in result.stderr):
                counts["not started"] += 1  # the dynamic loader could not map the libraries
            else:
                problem(f"{name} under {limit_mb} MB: exit {result.returncode} "
                        f"{result.stderr[:300]!r}")
            extra = extra_entries(folder, [base])
            if extra:
                problem(f"{name} under {limit_mb} MB: left {extra}")
            for e in os.listdir(folder):
                os.remove(os.path.join(folder, e))
        print(f"{limit_mb:4d} MB: {counts[0]} written, {counts[1]} refused with one line, "
              f"{counts['not started']} not started by the dynamic loader")


def icc_segment(sequence, count, part):
    body = b"ICC_PROFILE\0" + bytes([sequence, count]) + part
    return b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body


def libjpeg_profile(segments):
    """The profile libjpeg-turbo's reader puts together from (sequence, count, part), or None."""
    count = None
    parts = {}
    for sequence, n, part in segments:
        if count is None:
            count = n
        if n != count or sequence == 0 or sequence > count or sequence in parts:
            return None
        parts[sequence] = part
    if not count or len(parts) != count:
        return None
    joined = b"".join(parts[k] for k in range(1, count + 1))
    return joined or None


def trial_jpeg_segments(tool, work, rng, cases=400):
    print("== hostile JPEG segments ==")
    folder = os.path.join(work, "jpeg")
    os.makedirs(folder)
    base = open(os.path.join(work, "chart.jpg"), "rb").read()
    assert base[:2] == b"\xff\xd8"
    profile = open(os.path.join(DATA, "sRGB.icm"), "rb").read()
    crashes, agreed = 0, 0
    for case in range(cases):
        count = rng.randint(0, 5)
        pieces = []
        cut = sorted(rng.randint(0, len(profile)) for _ in range(max(count - 1, 0)))
        edges = [0] + cut + [len(profile)]
        for k in range(count):
            pieces.append([k + 1, count, profile[edges[k]:edges[k + 1]]])
        for _ in range(rng.randint(0, 3)):  # damage
            kind = rng.randint(0, 5)
            if kind == 0 and pieces:
                pieces.append(list(rng.choice(pieces)))
            elif kind == 1 and pieces:
                rng.choice(pieces)[0] = rng.randint(0, 255)
            elif kind == 2 and pieces:
                rng.choice(pieces)[1] = rng.randint(0, 255)
            elif kind == 3:
                pieces.insert(rng.randint(0, len(pieces)), [rng.randint(1, 3), count or 1, b""])
            elif kind == 4 and pieces:
                pieces.pop(rng.randrange(len(pieces)))
            elif kind == 5 and pieces:
                length = rng.randint(0, 64)
                rng.choice(pieces)[2] = bytes(rng.randint(0, 255) for _ in range(length))
        rng.shuffle(pieces)
        segments = b"".join(icc_segment(s, n, p) for s, n, p in pieces)
        image = os.path.join(folder, "in.jpg")
        with open(image, "wb") as f:
            f.write(base[:2] + segments + base[2:])
        converted = os.path.join(folder, "o.png")
        for argv in ([tool, "info", image], [tool, "convert", image, converted]):
            result = run(argv)
            if result.returncode not in (0, 1):
                crashes += 1
                problem(f"case {case}: {argv[1]} exit {result.returncode}")
        extracted = os.path.join(folder, "e.icc")
        result = run([tool, "extract", image, extracted])
        expected = libjpeg_profile([(s, n, p) for s, n, p in pieces])
        got = open(extracted, "rb").read() if result.returncode == 0 else None
        if result.returncode not in (0, 1):
            problem(f"case {case}: extract exit {result.returncode}")
        elif got != expected:
            problem(f"case {case}: extract gave {None if got is None else len(got)} bytes, "
                    f"libjpeg-turbo {None if expected is None else len(expected)}")
        else:
            agreed += 1
        for e in os.listdir(folder):
            os.remove(os.path.join(folder, e))
    print(f"{cases} files: {crashes} crashes, extract agreed with libjpeg-turbo in {agreed}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", choices=["kills", "disks", "limits", "jpeg"])
    args = parser.parse_args()
    tool = os.path.join(os.path.abspath(args.build), "tools", "qv2")
    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="qv2-trial-")
    try:
        chart = os.path.join(work, "chart.png")
        subprocess.run([tool, "chart", chart, "--size", "1200x800"], check=True,
                       stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(DATA, "sRGB.icm"), os.path.join(work, "srgb.icc"))
        # Without an embedded profile: the trial's segments are the only ones.
        subprocess.run([tool, "convert", chart, os.path.join(work, "chart.jpg"), "--no-profile"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([tool, "convert", chart, os.path.join(work, "profiled.jpg")], check=True,
                       stdout=subprocess.DEVNULL)
        if args.only in (None, "kills"):
            trial_kills(tool, work, args.kills, rng)
        if args.only in (None, "disks"):
            trial_full_disks(tool, work)
        if args.only in (None, "limits"):
            trial_address_space(tool, work)
        if args.only in (None, "jpeg"):
            trial_jpeg_segments(tool, work, rng)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
