#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds the library and the qv2 tool,
# makes a test chart, converts it from the built-in sRGB-like profile to the CMYK printer profile
# of tests/data as a TIFF, and writes a soft proof and a device link, all into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh main
cmake -S . -B build-main -DCMAKE_BUILD_TYPE=Release -DQV2_BUILD_TESTS=OFF -DQV2_BUILD_BENCH=OFF \
  >/dev/null
cmake --build build-main -j "$(nproc)" --target qv2_tool
qv2=build-main/tools/qv2
printer=tests/data/default_cmyk.icc
mkdir -p out
"$qv2" chart out/chart.png --size 1200x800
"$qv2" convert out/chart.png out/chart-cmyk.tif --from builtin:srgb --to "$printer" --intent perceptual
"$qv2" proof out/chart.png out/chart-proof.png --from builtin:srgb --printer "$printer"
"$qv2" link out/srgb-to-cmyk.icc --from builtin:srgb --to "$printer"
echo
echo "Results in $(pwd)/out:"
echo "  out/chart.png          the test chart (sRGB-like, builtin:srgb embedded)"
echo "  out/chart-cmyk.tif     the chart converted for the printer ($printer embedded)"
echo "  out/chart-proof.png    soft proof: original, printed look, CIEDE2000 heat map"
echo "  out/srgb-to-cmyk.icc   device link from builtin:srgb to the printer"
