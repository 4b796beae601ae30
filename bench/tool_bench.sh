#!/usr/bin/env bash
# Times `qv2 convert` beside Little CMS's tificc on the same machine and the same files: a
# 24-megapixel (6000 x 4000) RGB test chart, 8-bit and 16-bit, as a Deflate TIFF, converted to
# the CMYK printer profile of tests/data as a TIFF with each program's default options (tificc
# writes 8-bit output by default, so the 16-bit image is also run with its -w16), and the 8-bit
# one once more as an LZW TIFF (libtiff-tools' tiffcp). Each figure is
# the best of a few runs (wall-clock seconds); peak resident memory beside it.
#
#   bash bench/tool_bench.sh [QV2] [RUNS]
#
# QV2 defaults to build-bench/tools/qv2, brought up to date (Release) first.
set -euo pipefail
cd "$(dirname "$0")/.."
qv2=${1:-}
runs=${2:-5}
if [ -z "$qv2" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQV2_BUILD_TESTS=OFF >/dev/null
  cmake --build build-bench -j "$(nproc)" --target qv2_tool >/dev/null
  qv2=build-bench/tools/qv2
fi
command -v tificc >/dev/null || { echo "tificc not found (Debian liblcms2-utils)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (Debian time)" >&2; exit 1; }

printer=tests/data/default_cmyk.icc
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall-clock time of $runs runs and the peak resident memory of that run.
best() {
  local best_time="" best_memory="" t m
  for _ in $(seq "$runs"); do
    rm -f "$work/out.tif"
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    read -r t m <"$work/time"
    if [ -z "$best_time" ] || awk "BEGIN{exit !($t < $best_time)}"; then
      best_time=$t
      best_memory=$m
    fi
  done
  echo "$best_time $((best_memory / 1024))"
}

echo "machine: $(nproc) cores, $(uname -m); runs: best of $runs"
echo
echo "| image | qv2 | tificc | qv2 / tificc |"
echo "|---|---|---|---|"
row() {  # label, input, extra tificc options...
  local label=$1 input=$work/$2
  shift 2
  read -r qt qm < <(best "$qv2" convert "$input" "$work/out.tif" --to "$printer" --quiet)
  read -r lt lm < <(best tificc "$@" "-o$printer" "$input" "$work/out.tif")
  ratio=$(awk "BEGIN{printf \"%.2f\", $qt / $lt}")
  echo "| $label | $qt s, $qm MB | $lt s, $lm MB | $ratio |"
}
for bits in 8 16; do
  "$qv2" chart "$work/in$bits.tif" --size 6000x4000 --bits "$bits" >/dev/null
done
row "6000 x 4000, 8-bit RGB to CMYK" in8.tif
row "6000 x 4000, 16-bit RGB to CMYK (tificc writes 8 bits)" in16.tif
row "6000 x 4000, 16-bit RGB to CMYK (tificc -w16)" in16.tif -w16
# LZW in, LZW out (each program keeps the input's compression).
if command -v tiffcp >/dev/null; then
  tiffcp -c lzw:2 "$work/in8.tif" "$work/in8-lzw.tif"
  row "6000 x 4000, 8-bit RGB to CMYK, LZW" in8-lzw.tif
fi
