#!/usr/bin/env bash
# Installs dependencies from Debian's packages when any is missing: those of the main job
# (`install-deps.sh main`: the library and the qv2 tool) or, by default, everything the tests use.
set -euo pipefail
if [ "${1:-}" = main ]; then
  packages=(cmake make g++ pkg-config libpng-dev libtiff-dev libdeflate-dev)
else
  packages=(cmake make g++ clang clang-format clang-tidy libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev liblcms2-dev liblcms2-utils argyll libpng-dev libtiff-dev
          libdeflate-dev libtiff-tools pngcheck libimage-exiftool-perl groff-base binutils time)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
