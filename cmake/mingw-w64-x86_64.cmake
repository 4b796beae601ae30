# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC (posix threads, package
# g++-mingw-w64-x86-64-posix); programs built here run under wine (packages wine and wine64).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV2_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV2_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV2_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QV2_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW tree only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QV2_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and googletest's test discovery) run through wine, by scripts/wine-run.sh, which
# starts a program again only when wine did not start it at all.
find_program(QV2_WINE NAMES wine wine64 wine-stable)
find_program(QV2_BASH NAMES bash)
if(QV2_WINE AND QV2_BASH)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${QV2_BASH} ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${QV2_WINE})
elseif(QV2_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QV2_WINE})
endif()

# pkg-config looks at the MinGW tree's .pc files only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QV2_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
