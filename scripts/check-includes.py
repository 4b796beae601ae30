#!/usr/bin/env python3
"""Checks that includes inside src/ run one way, down the layout README.md gives."""
import pathlib
import re
import sys

ORDER = ["interface", "persist", "create", "profile", "colour", "kernels", "core", "platform"]
PEERS = {"profile", "colour", "kernels"}  # these three do not include each other

root = pathlib.Path(__file__).resolve().parent.parent / "src"
faults = []
for path in sorted(root.rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    own = path.relative_to(root).parts[0]
    for number, line in enumerate(path.read_text().splitlines(), 1):
        m = re.match(r'\s*#include "([a-z_]+)/', line)
        if not m or m.group(1) == own or m.group(1) == "qv2":
            continue
        other = m.group(1)
        if other not in ORDER:
            faults.append(f"{path}:{number}: unknown folder {other}")
        elif ORDER.index(other) < ORDER.index(own) or (own in PEERS and other in PEERS) or \
                (own == "core" and other != "platform"):
            faults.append(f"{path}:{number}: {own}/ may not include {other}/")
print("\n".join(faults) if faults else "includes follow the layout")
sys.exit(1 if faults else 0)
