#!/usr/bin/env python3
"""Checks that includes inside src/ run one way, down the layout README.md gives, and that the
tool (tools/) and the Python module (python/) see the public headers (include/qv2/) only: none of
their sources includes a file of src/, and none of their CMake files puts src/ on an include path
or takes the internal library's usage requirements (which carry src/)."""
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
repository = root.parent
for folder in ("tools", "python"):
    for path in sorted((repository / folder).rglob("*")):
        if path.suffix in (".h", ".cpp", ".c"):
            for number, line in enumerate(path.read_text().splitlines(), 1):
                m = re.match(r'\s*#\s*include\s*[<"]([^">]+)[">]', line)
                if m and (m.group(1).split("/")[0] in ORDER or "src/" in m.group(1)):
                    faults.append(f"{path}:{number}: {folder}/ may include public headers only")
        elif path.name == "CMakeLists.txt" or path.suffix == ".cmake":
            text = path.read_text()
            for number, line in enumerate(text.splitlines(), 1):
                code = line.split("#", 1)[0]
                if re.search(r"(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}/src\b|\.\./src\b", code):
                    faults.append(f"{path}:{number}: src/ on the include path of {folder}/")
                if re.search(r"(?<!LINK_ONLY:)\bqv2_internal\b", code):
                    faults.append(f"{path}:{number}: {folder}/ takes qv2_internal's include path "
                                  "(link it as $<LINK_ONLY:qv2_internal>)")
print("\n".join(faults) if faults else "includes follow the layout")
sys.exit(1 if faults else 0)
