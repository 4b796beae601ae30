#!/usr/bin/env bash
# The project's test command: installs what is missing, checks the formatting, then builds and
# runs every test three times (a plain g++ build, a g++ AddressSanitizer/UndefinedBehaviorSanitizer
# build, and a clang build instrumented as the fuzz targets are), the concurrency test under
# ThreadSanitizer, installs the Python package and runs its tests against the installed copy,
# cross-builds the Windows DLL and runs its tests under wine, and runs each fuzz target for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Each stage's wall time and the processor time of its programs, listed at the end (also when a
# stage fails), to see where a run goes and where processors stand idle.
ticks=$(getconf CLK_TCK)
cpu_seconds() {  # of every program this run has waited for (its children's user and system time)
  awk -v ticks="$ticks" '{ print int(($16 + $17) / ticks) }' "/proc/$$/stat"
}
stage_name="" stage_start=$SECONDS stage_cpu=$(cpu_seconds) stage_times=()
stage() {  # name of the stage that starts now
  local cpu; cpu=$(cpu_seconds)
  [ -z "$stage_name" ] || stage_times+=("$(printf '%5d s %6d cpu-s  %s' $((SECONDS - stage_start)) \
    $((cpu - stage_cpu)) "$stage_name")")
  stage_name=$1 stage_start=$SECONDS stage_cpu=$cpu
  echo "=== $1 ==="
}
python_stage=""
finish() {
  local status=$?
  [ -z "$python_stage" ] || rm -rf "$python_stage"
  stage "end"
  printf '%s\n' "stage times:" "${stage_times[@]}" \
    "$(printf '%5d s %6d cpu-s  total (%d processors)' "$SECONDS" "$(cpu_seconds)" "$jobs")"
  exit $status
}
trap finish EXIT
bash scripts/install-deps.sh

stage "formatting"
# Every C and C++ file as .clang-format lays it out; a difference fails the run.
git ls-files '*.cpp' '*.h' '*.c' | grep -v '^tests/data/' | xargs clang-format --dry-run --Werror
python3 scripts/check-includes.py
stage "shellcheck, flake8"
# The shell scripts (scripts/, fuzz/, the CI entry) and the Python sources, with .flake8's settings.
git ls-files 'scripts/*.sh' 'fuzz/*.sh' .ci/run | xargs shellcheck
flake8 python examples scripts fuzz bench

# Ninja builds: it keeps every processor busy where make waits for whole targets (a program's
# objects do not wait for the libraries it links). A build folder made by another generator is
# made anew.
configure() {  # build folder, cmake arguments...
  local dir=$1; shift
  grep -qs '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt" || rm -rf "$dir"
  cmake -G Ninja -S . -B "$dir" -DQV2_WERROR=ON "$@" >/dev/null
}
run_suite() {  # name, cmake arguments...
  local dir=build-ci-$1; shift
  stage "$dir build"
  configure "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
  stage "$dir tests"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

# The optimised suites keep line tables only (-g1): a sanitizer's or a crash's stack still shows
# files and lines, and g++ builds a third faster than with full debug information.
lines_only=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
            -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
run_suite gcc "${lines_only[@]}" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc
# Permissions do not bind the superuser: the write-protection tests again, as an unprivileged user.
stage "write protection, unprivileged"
bash scripts/test-unprivileged.sh build-ci-gcc
stage "clang-tidy (the library)"
git ls-files 'src/*.cpp' | grep -v '/windows/' | xargs -P "$jobs" -n 8 clang-tidy -p build-ci-gcc --quiet
# The Python package as a user installs it: the one-command install into a scratch folder, and
# its tests against that copy, compared with the gcc suite's shared library (the gcc suite's
# ctest has run them against the build tree too).
stage "python package"
python_stage=$(mktemp -d)
bash scripts/install-python.sh --python /usr/bin/python3 "$python_stage"
(cd "$python_stage" && PYTHONPATH="$python_stage" PYTHONDONTWRITEBYTECODE=1 \
  QV2_LIBRARY="$OLDPWD/build-ci-gcc/libqv2.so" QV2_TEST_DATA="$OLDPWD/tests/data" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests")

run_suite asan -DCMAKE_BUILD_TYPE=Debug -DQV2_SANITIZE=ON -DQV2_BUILD_BENCH=OFF \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc

# ThreadSanitizer (clang): the library and its concurrency test only, to keep the run short.
# Address-space randomisation is turned off for it where setarch can, as some kernels randomise
# more than this ThreadSanitizer's memory layout allows.
stage "build-ci-tsan build"
configure build-ci-tsan -DQV2_TSAN=ON "${lines_only[@]}" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang
cmake --build build-ci-tsan -j "$jobs"
stage "build-ci-tsan tests"
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
(cd build-ci-tsan && "${norandom[@]}" ctest --output-on-failure -j "$jobs")

# clang: the library, its tests and the fuzz targets, all instrumented, and every test run. The
# tool and its tests run under the sanitizers in the g++ suites and the benchmarks are built by
# the g++ suite; clang checks their sources for warnings only, with the g++ suite's commands.
run_suite clang "${lines_only[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DQV2_BUILD_FUZZ=ON -DQV2_BUILD_TOOLS=OFF -DQV2_BUILD_BENCH=OFF
stage "clang warnings (the tool, its tests, the benchmarks)"
python3 scripts/clang-warnings.py build-ci-gcc tools tests/tools bench
# Windows: qv2.dll and its tests, cross-built with MinGW-w64 and run under wine; the zip.
stage "build-ci-win64 (test-windows.sh)"
bash scripts/test-windows.sh

stage "fuzz"
if [ -x fuzz/run.sh ]; then
  bash fuzz/run.sh build-ci-clang "${QV2_FUZZ_SECONDS:-30}" build-ci-gcc/tools/qv2
fi
echo "all test suites passed"
