#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages when any is missing.
set -euo pipefail
packages=(cmake make g++ clang clang-format libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev liblcms2-dev liblcms2-utils argyll libpng-dev libtiff-dev
          libtiff-tools pngcheck binutils)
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
