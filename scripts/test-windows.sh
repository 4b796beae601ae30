#!/usr/bin/env bash
# The Windows part of the test command: installs MinGW-w64 and wine when missing, cross-builds
# qv2.dll with its tests and the example, runs them under wine, and packages the DLL as
# build-ci-win64/qv2-<version>-win64.zip (checked by running the packaged example).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
bash scripts/install-deps.sh windows

dir=build-ci-win64
echo "=== $dir ==="
# Built with Ninja, as the other suites are; a folder made by another generator is made anew.
grep -qs '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt" || rm -rf "$dir"
# A wine prefix of the build's own, quiet, without the .NET and HTML engines wine would offer to
# install. One wine server stays up for the whole run: without it every program start would
# start and stop a server, and tests running side by side race on that.
export WINEPREFIX="$PWD/$dir/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true  # or one is already up for this prefix
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i >/dev/null 2>&1 || { echo "wine cannot set up $WINEPREFIX" >&2; exit 1; }

# Only what Windows users get: the library, its tests and the example (no tool, no benchmarks).
# Line tables only (-g1), which is quicker to build: the packaged DLL is stripped anyway.
cmake -G Ninja -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQV2_WERROR=ON -DQV2_BUILD_TOOLS=OFF \
  -DQV2_BUILD_BENCH=OFF -DQV2_BUILD_FUZZ=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
(cd "$dir" && ctest --output-on-failure -j "$jobs")

echo "=== Windows package ==="
version=$(sed -n 's/^project(libqv2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=qv2-$version-win64
stage=$dir/package/$name
rm -rf "$dir/package" "$dir/$name.zip"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include/qv2" "$stage/examples"
x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/bin/qv2.dll" "$dir/bin/qv2.dll"
x86_64-w64-mingw32-strip --strip-unneeded -o "$stage/bin/qv2_example_translate.exe" \
  "$dir/bin/qv2_example_translate.exe"
cp "$dir/qv2.dll.a" src/platform/windows/qv2.def "$stage/lib/"
cp include/qv2/api.h include/qv2/extensions.h "$stage/include/qv2/"
cp examples/translate_pixels.c "$stage/examples/"
sed "s/@VERSION@/$version/" src/platform/windows/README.txt | sed 's/$/\r/' >"$stage/README.txt"
# The packaged DLL as shipped: its exports, imports and flags, and the example running beside it.
cmake -DLIB="$stage/bin/qv2.dll" -DOBJDUMP=x86_64-w64-mingw32-objdump \
  -DEXPECTED=tests/exported_symbols.txt -DDEF="$stage/lib/qv2.def" -P tests/check_symbols.cmake
(cd "$stage/bin" && wine qv2_example_translate.exe) | tr -d '\r' | grep -q "255 255 255 ->"
(cd "$dir/package" && cmake -E tar cf "../$name.zip" --format=zip "$name")

# The zip's linking notes, followed from the unpacked zip: with the MinGW import library, and with
# an import library made from the .def file alone (dlltool standing in for MSVC's lib /def).
check=$dir/package-check
rm -rf "$check" && mkdir -p "$check" && (cd "$check" && cmake -E tar xf "../$name.zip")
unpacked=$check/$name
x86_64-w64-mingw32-dlltool -d "$unpacked/lib/qv2.def" -D qv2.dll -l "$check/from-def.lib"
for import in "-L$unpacked/lib -lqv2" "$check/from-def.lib"; do
  # shellcheck disable=SC2086
  x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Werror -I"$unpacked/include" \
    "$unpacked/examples/translate_pixels.c" $import -o "$unpacked/bin/check.exe"
  (cd "$unpacked/bin" && wine check.exe) | tr -d '\r' | grep -q "255 255 255 ->"
done
echo "packaged $dir/$name.zip"
