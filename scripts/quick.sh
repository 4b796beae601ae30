#!/usr/bin/env bash
# The inner loop: a plain build of the library and its unit tests, then those tests, in under two
# minutes on two cores. The benchmarks, the tool (and its tests), the Python package and the
# examples are left out, and the objects are built at -O1 without debug information, which halves
# the build. Arguments go to ctest (e.g. -R Lut16 to run some). scripts/test.sh stays the gate.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
dir=${QV2_QUICK_DIR:-build-quick}
bash scripts/install-deps.sh
cmake -S . -B "$dir" -DQV2_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DQV2_BUILD_BENCH=OFF -DQV2_BUILD_TOOLS=OFF -DQV2_BUILD_PYTHON=OFF -DQV2_BUILD_EXAMPLES=OFF \
  -DQV2_BUILD_FUZZ=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
(cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
