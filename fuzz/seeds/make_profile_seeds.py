#!/usr/bin/env python3
"""Writes small, valid profiles of every shape the transform builders take into seeds/profile/.

Small tables keep each fuzz input cheap to mutate and to build, so the fuzzer spends its time
on the readers and builders rather than on copying large grids. Run from anywhere:
    python3 fuzz/seeds/make_profile_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "profile")


def s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def xyz(x, y, z):
    return b"XYZ " + b"\0" * 4 + s15(x) + s15(y) + s15(z)


def curv(entries):
    return b"curv" + b"\0" * 4 + struct.pack(">I", len(entries)) + b"".join(
        struct.pack(">H", e) for e in entries)


def gamma(g):
    return b"curv" + b"\0" * 4 + struct.pack(">IH", 1, int(g * 256)) + b"\0\0"


def grid_values(i, o, g, scale):
    """Node values that vary over the grid, so interpolation and composition see real data."""
    out = []
    if i == 0 or g < 2:
        return [(k * 37) % (scale + 1) for k in range((g ** i) * o)]
    for n in range(g ** i):
        idx = [(n // g ** (i - 1 - k)) % g for k in range(i)]
        for c in range(o):
            v = idx[c % i] * scale // (g - 1)
            out.append(min(v, scale))
    return out


IDENTITY = [1, 0, 0, 0, 1, 0, 0, 0, 1]


def mft1(i, o, g):
    head = b"mft1" + b"\0" * 4 + bytes([i, o, g, 0]) + b"".join(s15(m) for m in IDENTITY)
    tables = bytes(range(256)) * i
    grid = bytes(grid_values(i, o, g, 255))
    return head + tables + grid + bytes(range(256)) * o


def mft2(i, o, g, n=2, m=2):
    head = b"mft2" + b"\0" * 4 + bytes([i, o, g, 0]) + b"".join(s15(m_) for m_ in IDENTITY)
    head += struct.pack(">HH", n, m)
    ramp_in = [k * 65535 // (n - 1) for k in range(n)]
    ramp_out = [k * 65535 // (m - 1) for k in range(m)]
    body = b"".join(struct.pack(">H", v) for v in ramp_in * i)
    body += b"".join(struct.pack(">H", v) for v in grid_values(i, o, g, 65535))
    body += b"".join(struct.pack(">H", v) for v in ramp_out * o)
    return head + body


def text(s):
    return b"text" + b"\0" * 4 + s.encode() + b"\0"


def para(function, *params):
    """A version 4 parametric curve: function type 0..4 and its 1, 3, 4, 5 or 7 numbers."""
    return b"para" + b"\0" * 4 + struct.pack(">HH", function, 0) + b"".join(s15(p) for p in params)


def pad4(b):
    return b + b"\0" * ((-len(b)) % 4)


def curves(*elements):
    return b"".join(pad4(e) for e in elements)


def clut(grid, outputs, precision):
    """A version 4 grid: points per input, then values that vary over the nodes."""
    nodes = 1
    for g in grid:
        nodes *= g
    head = bytes(grid) + b"\0" * (16 - len(grid)) + bytes([precision, 0, 0, 0])
    scale = 255 if precision == 1 else 65535
    values = [(k * 7919) % (scale + 1) for k in range(nodes * outputs)]
    body = bytes(values) if precision == 1 else b"".join(struct.pack(">H", v) for v in values)
    return head + body


def lut_ab(forward, inputs, outputs, b, matrix=None, m=None, grid=None, a=None):
    """'mAB ' (forward) or 'mBA ': stages laid out B, matrix, M, grid, A after the 32-byte head."""
    body = b""
    offsets = []
    for part in (b, matrix, m, grid, a):
        if part is None:
            offsets.append(0)
            continue
        offsets.append(32 + len(body))
        body += pad4(part)
    head = (b"mAB " if forward else b"mBA ") + b"\0" * 4 + bytes([inputs, outputs, 0, 0])
    return head + struct.pack(">5I", *offsets) + body


def matrix12(values):
    return b"".join(s15(v) for v in values)


def mluc(text_):
    utf16 = text_.encode("utf-16-be")
    return (b"mluc" + b"\0" * 4 + struct.pack(">II", 1, 12) + b"enUS" +
            struct.pack(">II", len(utf16), 28) + utf16)


def sf32(values):
    return b"sf32" + b"\0" * 4 + b"".join(s15(v) for v in values)


def profile(cls, space, pcs, tags, cmm=b"\0\0\0\0", version=0x02100000):
    """tags: list of (signature, element); elements are 4-byte aligned."""
    table = b""
    body = b""
    offset = 128 + 4 + 12 * len(tags)
    for sig, element in tags:
        pad = (-len(element)) % 4
        table += sig + struct.pack(">II", offset + len(body), len(element))
        body += element + b"\0" * pad
    size = offset + len(body)
    header = struct.pack(">I", size) + cmm + struct.pack(">I", version) + cls + space + pcs
    header += b"\0" * 12 + b"acsp" + b"\0" * 28
    header += b"\0" * 4  # rendering intent
    header += s15(0.9642) + s15(1.0) + s15(0.8249) + b"\0" * 4
    header += b"\0" * (128 - len(header))
    return header + struct.pack(">I", len(tags)) + table + body


WTPT = (b"wtpt", xyz(0.9642, 1.0, 0.8249))
BKPT = (b"bkpt", xyz(0.0, 0.0, 0.0))
CPRT = (b"cprt", text("seed"))


def matrix_tags(trc):
    return [WTPT, (b"rXYZ", xyz(0.4361, 0.2225, 0.0139)), (b"gXYZ", xyz(0.3851, 0.7169, 0.0971)),
            (b"bXYZ", xyz(0.1431, 0.0606, 0.7141)), (b"rTRC", trc), (b"gTRC", trc),
            (b"bTRC", trc)]


SEEDS = {
    # RGB matrix-shaper monitors: gamma curves, sampled curves, and a private iTRC curve.
    "rgb-matrix-gamma": profile(b"mntr", b"RGB ", b"XYZ ", matrix_tags(gamma(2.2)) + [CPRT]),
    "rgb-matrix-sampled": profile(b"mntr", b"RGB ", b"XYZ ",
                                  matrix_tags(curv([0, 4000, 16000, 40000, 65535])) + [BKPT]),
    "rgb-matrix-itrc": profile(b"mntr", b"RGB ", b"XYZ ",
                               matrix_tags(gamma(1.8)) + [(b"iTRC", curv([0, 30000, 65535]))]),
    # RGB described by tables, Lab connection: 8-bit forward, 16-bit reverse.
    "rgb-lut-lab": profile(b"mntr", b"RGB ", b"Lab ",
                           [WTPT, (b"A2B0", mft1(3, 3, 3)), (b"B2A0", mft2(3, 3, 3))]),
    # CMYK printer with small tables in every intent slot it is asked for.
    "cmyk-printer": profile(b"prtr", b"CMYK", b"Lab ",
                            [WTPT, (b"A2B0", mft2(4, 3, 2)), (b"B2A0", mft2(3, 4, 3)),
                             (b"A2B1", mft1(4, 3, 2)), (b"B2A1", mft1(3, 4, 3)),
                             (b"B2A2", mft2(3, 4, 2, 3, 3))], cmm=b"QLMA"),
    # A scanner with an XYZ connection through a table.
    "rgb-scanner-xyz": profile(b"scnr", b"RGB ", b"XYZ ", [WTPT, (b"A2B0", mft2(3, 3, 2))]),
    # A device link, RGB to CMYK, as the unit and hardware paths load it.
    "link-rgb-cmyk": profile(b"link", b"RGB ", b"CMYK", [(b"A2B0", mft1(3, 4, 3)), CPRT]),
    # Edges of the table shapes: no inputs, a single grid point, more outputs than any colour
    # space has, one-entry curve tables.
    "edge-mft1-no-inputs": profile(b"mntr", b"RGB ", b"Lab ",
                                   [WTPT, (b"A2B0", mft1(0, 3, 2)), (b"B2A0", mft1(3, 3, 2))]),
    "edge-mft2-one-point": profile(b"prtr", b"CMYK", b"Lab ",
                                   [WTPT, (b"A2B0", mft2(4, 3, 1)), (b"B2A0", mft2(3, 4, 1))]),
    "edge-mft2-fifteen-outputs": profile(b"mntr", b"RGB ", b"Lab ",
                                         [WTPT, (b"A2B0", mft2(3, 15, 2)),
                                          (b"B2A0", mft2(15, 3, 2))]),
    "edge-mft2-short-tables": profile(b"mntr", b"RGB ", b"Lab ",
                                      [WTPT, (b"A2B0", mft2(3, 3, 2, 2, 2)[:48] +
                                              b"\0\x01\0\x01" + mft2(3, 3, 2, 2, 2)[52:]),
                                       (b"B2A0", mft2(3, 3, 2))]),
    # Grey: one curve, no colorants.
    "gray-trc": profile(b"mntr", b"GRAY", b"XYZ ", [WTPT, (b"kTRC", gamma(2.2))]),
    # Version 4: a display with 'para' curves of three function types, its adaptation in 'chad'
    # and an 'mluc' description.
    "v4-rgb-matrix-para": profile(
        b"mntr", b"RGB ", b"XYZ ",
        [WTPT, (b"chad", sf32([1.048, 0.023, -0.050, 0.030, 0.990, -0.017, -0.009, 0.015, 0.752])),
         (b"rXYZ", xyz(0.4361, 0.2225, 0.0139)), (b"gXYZ", xyz(0.3851, 0.7169, 0.0971)),
         (b"bXYZ", xyz(0.1431, 0.0606, 0.7141)),
         (b"rTRC", para(3, 2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)),
         (b"gTRC", para(4, 2.2, 0.95, 0.05, 0.1, 0.1, 0.01, 0.02)),
         (b"bTRC", para(1, 2.0, 1.1, -0.1)),
         (b"desc", mluc("seed"))], version=0x04300000),
    # Version 4 tables with a Lab connection: A curves, a 16-bit grid and B curves forward; B
    # curves, a matrix, M curves, an 8-bit grid and A curves back.
    "v4-rgb-lut-lab": profile(
        b"mntr", b"RGB ", b"Lab ",
        [WTPT,
         (b"A2B0", lut_ab(True, 3, 3, curves(curv([]), para(0, 1.0), curv([0, 30000, 65535])),
                          grid=clut([3, 3, 3], 3, 2),
                          a=curves(para(0, 2.2), curv([0, 65535]), para(2, 1.0, 1.0, 0.0, 0.0)))),
         (b"B2A0", lut_ab(False, 3, 3, curves(curv([]), curv([]), curv([])),
                          matrix=matrix12([1, 0.1, 0, 0, 0.9, 0, 0, 0, 1, 0, 0.05, 0]),
                          m=curves(para(0, 1.5), curv([]), curv([])), grid=clut([2, 3, 2], 3, 1),
                          a=curves(curv([]), curv([]), curv([]))))], version=0x04300000),
    # A version 4 printer: four inputs through grid, M curves and matrix forward; three to four
    # back.
    "v4-cmyk-printer": profile(
        b"prtr", b"CMYK", b"Lab ",
        [WTPT,
         (b"A2B0", lut_ab(True, 4, 3, curves(curv([]), curv([]), curv([])),
                          matrix=matrix12([1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0]),
                          m=curves(para(0, 1.2), para(0, 1.0), para(0, 0.9)),
                          grid=clut([2, 2, 2, 2], 3, 1), a=curves(*[curv([])] * 4))),
         (b"B2A0", lut_ab(False, 3, 4, curves(*[curv([])] * 3), grid=clut([3, 3, 3], 4, 2),
                          a=curves(*[para(0, 1.0)] * 4)))], cmm=b"QLMA", version=0x04200000),
    # A version 4 shaper written as a table: M curves and a matrix, no grid.
    "v4-rgb-table-shaper": profile(
        b"mntr", b"RGB ", b"XYZ ",
        [WTPT, (b"A2B0", lut_ab(True, 3, 3, curves(*[curv([])] * 3),
                                matrix=matrix12([0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606,
                                                 0.0139, 0.0971, 0.7141, 0, 0, 0]),
                                m=curves(*[para(0, 2.2)] * 3)))], version=0x04300000),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
