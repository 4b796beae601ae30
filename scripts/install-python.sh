#!/usr/bin/env bash
# Installs the qv2 Python package from this repository for the system's Python 3, with Debian's
# packages only (no package index is needed): installs the Debian packages that are missing,
# builds the extension module with the library linked in, and installs the package into the
# interpreter's folder for locally installed packages (/usr/local/lib/python3.X/dist-packages),
# or into the folder given as the first argument.
#
#   bash scripts/install-python.sh              # then: python3 -c "import qv2"
#   bash scripts/install-python.sh /opt/qv2-py  # then: PYTHONPATH=/opt/qv2-py python3 ...
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh python
python=/usr/bin/python3
build="build-python"
options=(-DCMAKE_BUILD_TYPE=Release -DQV2_BUILD_TESTS=OFF -DQV2_BUILD_BENCH=OFF
         -DQV2_BUILD_TOOLS=OFF -DQV2_BUILD_EXAMPLES=OFF -DQV2_BUILD_PYTHON=ON
         -DQV2_PYTHON_EXECUTABLE="$python")
if [ $# -gt 0 ]; then
  mkdir -p "$1"
  options+=(-DQV2_PYTHON_INSTALL_DIR="$(cd "$1" && pwd)")
else
  options+=(-DQV2_PYTHON_INSTALL_DIR="$("$python" -c \
    "import sysconfig; print(sysconfig.get_path('platlib'))")")
fi
cmake -S . -B "$build" "${options[@]}" | grep -E "Python package" || true
cmake --build "$build" -j "${QV2_JOBS:-$(nproc)}" --target qv2_python
SUDO=""
target=$(sed -n 's/^QV2_PYTHON_INSTALL_DIR:PATH=//p' "$build/CMakeCache.txt")
mkdir -p "$target" 2>/dev/null || true
[ -w "$target" ] || SUDO="sudo"
$SUDO cmake --install "$build" --component python
# Imported from a neutral folder, so that it is the installed copy that answers.
(cd / && PYTHONPATH="$target${PYTHONPATH:+:$PYTHONPATH}" "$python" -c "import qv2
print('qv2', '.'.join(map(str, qv2.library_version())), 'installed in', qv2.__path__[0])")
