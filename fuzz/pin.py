#!/usr/bin/env python3
"""Pins the construction fuzz_profile chose for a profile input, so that shrinking or storing
the input keeps it: writes the pick (as the harness computes it from the unpinned bytes) plus
one into header byte 100, which the reader ignores.
    python3 fuzz/pin.py INPUT [OUTPUT]
"""
import sys

PICKS = 4 * 6 * 4
PIN_OFFSET = 100


def pick(data):
    if len(data) > PIN_OFFSET and data[PIN_OFFSET] != 0:
        return (data[PIN_OFFSET] - 1) % PICKS
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h % PICKS


def main():
    data = bytearray(open(sys.argv[1], "rb").read())
    if len(data) <= PIN_OFFSET:
        sys.exit("too short to pin: the harness builds nothing from it")
    p = pick(data)
    data[PIN_OFFSET] = p + 1
    open(sys.argv[2] if len(sys.argv) > 2 else sys.argv[1], "wb").write(data)
    print("chain %d, mode %d, intent %d" % (p % 4, p // 4 % 6, p // 24 % 4))


if __name__ == "__main__":
    main()
