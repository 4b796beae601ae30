#!/bin/bash
# Fetches Debian's source package of the installed Little CMS (apt-get source, which needs a
# deb-src line) into a directory and prints the CMake option that links its fast-float and
# threaded plug-ins into bench/image_bench and bench/translate_bench. The plug-ins are GPL-3:
# they are built into those benchmarks only, on demand, and never copied into this repository.
#   bash bench/build-lcms-fast-float.sh [directory]     (default: ./lcms2-source)
set -euo pipefail
dir=${1:-lcms2-source}
version=$(dpkg-query -W -f='${Version}' liblcms2-2 2>/dev/null || true)
if [ -z "$version" ]; then
    echo "liblcms2-2 is not installed (Debian liblcms2-dev)" >&2
    exit 1
fi
mkdir -p "$dir"
cd "$dir"
# The tree holding plugins/fast_float, if an earlier run fetched it.
find_tree() { find . -mindepth 3 -maxdepth 3 -path '*/plugins/fast_float' -printf '%h\n' | head -n 1; }
tree=$(find_tree)
if [ -z "$tree" ]; then
    if ! apt-get source "lcms2=$version"; then
        echo "apt-get source failed: add a deb-src line for your release, e.g. a file" >&2
        echo "/etc/apt/sources.list.d/<name>.sources with 'Types: deb-src', then apt-get update" >&2
        exit 1
    fi
    tree=$(find_tree)
fi
if [ -z "$tree" ]; then
    echo "the source package has no plugins/fast_float" >&2
    exit 1
fi
tree=$(cd "${tree%/plugins}" && pwd)
echo "Little CMS $version source: $tree"
echo "pass to cmake: -DQV2_BENCH_LCMS_FAST_FLOAT=$tree"
