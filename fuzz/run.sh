#!/usr/bin/env bash
# Runs every fuzz target of a build for a bounded time, from the seed corpora.
#   fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET [QV2_TOOL]]
# The qv2 tool writes the transform seeds: the build's own, or the one given (the files it writes
# do not depend on how the tool was built).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
tool=${3:-$build/tools/qv2}
here=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz/work
mkdir -p "$work"

# Profile seeds: the test profiles and a few hand-made broken headers.
mkdir -p "$work/profile-corpus"
cp "$here"/../tests/data/*.ic? "$work/profile-corpus/"
cp "$here"/seeds/profile/* "$work/profile-corpus/" 2>/dev/null || true
# Inputs that once failed (replayed by the regression test) seed the search as well.
cp "$here"/../tests/data/fuzz/profile/* "$work/profile-corpus/" 2>/dev/null || true

# Transform seeds: one image of each kind, written by the tool from the test profiles.
mkdir -p "$work/transform-corpus"
cp "$here"/seeds/transform/* "$work/transform-corpus/" 2>/dev/null || true
cp "$here"/../tests/data/fuzz/transform/* "$work/transform-corpus/" 2>/dev/null || true
if [ -x "$tool" ]; then
  data=$here/../tests/data
  "$tool" save "$work/transform-corpus/wl08" --from "$data/sRGB.icm" \
    --to "$data/default_cmyk.icc" --route lut --bits 8 >/dev/null
  "$tool" save "$work/transform-corpus/wl16" --from "$data/test-cmyk-press.icc" \
    --to "$data/sRGB.icm" --route lut --bits 16 >/dev/null
  "$tool" save "$work/transform-corpus/wm08" --from "$data/sRGB.icm" \
    --to "$data/ClayRGB1998.icm" --route matrix --bits 8 >/dev/null
  "$tool" save "$work/transform-corpus/wm16" --from "$data/sRGB.icm" \
    --to "$data/ClayRGB1998.icm" --route matrix --bits 16 >/dev/null
fi

targets=(profile transform)
for target in "${targets[@]}"; do
  [ -x "$build/fuzz/fuzz_$target" ] || { echo "missing $build/fuzz/fuzz_$target"; exit 1; }
  mkdir -p "$work/$target-artifacts"
done
fuzz_one() {  # target
  # An input that runs longer than 10 s counts as a hang (the slowest real profile takes well
  # under a second in this build); slow units above 3 s are listed in the log.
  (cd "$work" && "$build/fuzz/fuzz_$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -report_slow_units=3 -dict="$here/signatures.dict" \
     -artifact_prefix="$work/$1-artifacts/" -print_final_stats=1 \
     "$work/$1-corpus" 2>"$work/$1.log")
}
# With a core for each target they run side by side, each still for its whole time; on one
# core, one after the other.
pids=()
if [ "$(nproc)" -ge "${#targets[@]}" ]; then
  echo "=== ${targets[*]} side by side, each for ${seconds}s ==="
  for target in "${targets[@]}"; do
    fuzz_one "$target" &
    pids+=($!)
  done
fi
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if [ ${#pids[@]} -gt 0 ]; then
    wait "${pids[$i]}" && ok=1 || ok=0
  else
    echo "=== fuzz_$target for ${seconds}s ==="
    fuzz_one "$target" && ok=1 || ok=0
  fi
  echo "--- fuzz_$target"
  if [ "$ok" -eq 0 ]; then
    tail -n 60 "$work/$target.log"
    echo "fuzz_$target found a failure; its input is in $work/$target-artifacts/"
    status=1
  else
    grep -E "stat::number_of_executed_units|stat::slowest_unit_time_sec|Done|Slowest unit" \
      "$work/$target.log" | tail -n 4 || true
  fi
done
exit $status
