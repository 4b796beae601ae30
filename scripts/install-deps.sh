#!/usr/bin/env bash
# Installs dependencies from Debian's packages when any is missing: those of the main job
# (`install-deps.sh main`: the library and the qv2 tool), of the Python package
# (`install-deps.sh python`: the module, its Pillow and Dask uses and its tests), of the Windows
# build (`install-deps.sh windows`: MinGW-w64, wine and googletest's sources) or, by default,
# everything the Linux tests use.
set -euo pipefail
python_packages=(python3 python3-dev pybind11-dev python3-numpy python3-pil python3-dask
                 python3-distributed python3-pytest python3-setuptools python3-pip python3-wheel
                 python3-build python3-venv)
if [ "${1:-}" = main ]; then
  packages=(cmake make g++ pkg-config libpng-dev libtiff-dev libjpeg62-turbo-dev libdeflate-dev
            libwebp-dev)
elif [ "${1:-}" = python ]; then
  packages=(cmake make g++ "${python_packages[@]}")
elif [ "${1:-}" = windows ]; then
  packages=(cmake make ninja-build g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
          googletest)
else
  packages=(cmake make ninja-build g++ clang clang-format clang-tidy libclang-rt-14-dev pkg-config libgtest-dev
          libgmock-dev libbenchmark-dev liblcms2-dev liblcms2-utils argyll libpng-dev libtiff-dev
          libdeflate-dev libtiff-tools pngcheck libimage-exiftool-perl groff-base binutils time
          libjpeg62-turbo-dev libjpeg-turbo-progs libwebp-dev webp shellcheck flake8 icc-profiles-free
          "${python_packages[@]}")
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
