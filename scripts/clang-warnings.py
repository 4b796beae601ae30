#!/usr/bin/env python3
"""Checks sources for clang's warnings without building them: each source under the folders given
is compiled by clang with -fsyntax-only (clang's warnings all come from its front end), with the
command a g++ build tree records for it (compile_commands.json), its g++-only options left out.
The warnings are errors as in the build; any one fails the check.

    python3 scripts/clang-warnings.py BUILD-DIR FOLDER...   # e.g. build-ci-gcc tools bench
"""
import concurrent.futures
import json
import os
import pathlib
import shlex
import subprocess
import sys

COMPILERS = {"g++": "clang++", "gcc": "clang", "c++": "clang++", "cc": "clang"}
GCC_ONLY = {"-Wno-restrict"}  # clang refuses warnings it does not know
OUTPUTS = {"-o", "-MF", "-MT", "-MQ"}  # each followed by a file name: nothing is written


def clang_command(entry):
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    compiler = COMPILERS.get(pathlib.Path(words[0]).name)
    if compiler is None:
        sys.exit(f"{entry['file']}: not a g++ command: {words[0]}")
    command = [compiler]
    skip = False
    for word in words[1:]:
        if skip:
            skip = False
        elif word in OUTPUTS:
            skip = True
        elif word not in GCC_ONLY and word not in ("-c", "-MD", "-MMD"):
            command.append(word)
    return command + ["-fsyntax-only"]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build = pathlib.Path(sys.argv[1]).resolve()
    root = pathlib.Path(__file__).resolve().parent.parent
    folders = [(root / folder).resolve() for folder in sys.argv[2:]]
    entries = json.loads((build / "compile_commands.json").read_text())
    chosen = {}
    for entry in entries:
        source = pathlib.Path(entry["directory"], entry["file"]).resolve()
        if any(folder in source.parents for folder in folders):
            chosen[source] = entry  # a source built for two targets is checked once
    for folder in folders:
        if not any(folder in source.parents for source in chosen):
            sys.exit(f"{build}: no compile commands for {folder}")

    def check(source):
        entry = chosen[source]
        run = subprocess.run(clang_command(entry), cwd=entry["directory"], capture_output=True,
                             text=True)
        return source, run.returncode, run.stdout + run.stderr

    faults = 0
    workers = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for source, status, output in pool.map(check, sorted(chosen)):
            if status != 0 or output.strip():
                faults += 1
                print(f"--- {source.relative_to(root)}\n{output}", end="")
    print(f"clang: {len(chosen)} sources checked, {faults} with warnings")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
