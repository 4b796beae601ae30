#!/usr/bin/env bash
# Installs the qv2 Python package from this repository with pip, offline: Debian's setuptools,
# pip and wheel build it (pyproject.toml, setup.py: the extension module with the library linked
# in statically) and no package index is asked. The interpreter is the one given with --python
# (or in $PYTHON), else the python3 on the PATH; the package goes into that interpreter's
# environment (a venv's site-packages, or for the system's interpreter
# /usr/local/lib/python3.X/dist-packages), or into the folder given.
#
#   bash scripts/install-python.sh                          # then: python3 -c "import qv2"
#   bash scripts/install-python.sh --python venv/bin/python  # into that venv
#   bash scripts/install-python.sh /opt/qv2-py              # then: PYTHONPATH=/opt/qv2-py ...
set -euo pipefail
cd "$(dirname "$0")/.."
python=${PYTHON:-python3}
if [ "${1:-}" = --python ]; then
  python=$2
  shift 2
fi
command -v "$python" >/dev/null || { echo "no interpreter $python" >&2; exit 1; }
bash scripts/install-deps.sh python
options=(--no-build-isolation --no-deps --no-index --upgrade --root-user-action=ignore)
if [ $# -gt 0 ]; then
  mkdir -p "$1"
  target=$(cd "$1" && pwd)
  options+=(--target "$target")
else
  target=$("$python" -c "import sysconfig; print(sysconfig.get_path('platlib'))")
  # Debian's own interpreter leaves its folders to apt; pip then installs under /usr/local.
  if "$python" -c "import os, sys, sysconfig; sys.exit(not (sys.prefix == sys.base_prefix and
      os.path.exists(os.path.join(sysconfig.get_path('stdlib'), 'EXTERNALLY-MANAGED'))))"; then
    options+=(--break-system-packages)
    target=""
  fi
fi
SUDO=""
if [ -n "$target" ]; then
  mkdir -p "$target" 2>/dev/null || true
  [ -w "$target" ] || SUDO="sudo"
elif [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
QV2_JOBS=${QV2_JOBS:-$(nproc)} $SUDO "$python" -m pip install "${options[@]}" .
# Imported from a neutral folder, so that it is the installed copy that answers.
(cd / && PYTHONPATH="${target:+$target}${PYTHONPATH:+:$PYTHONPATH}" "$python" -c "import qv2
print('qv2', qv2.__version__, '(library', '.'.join(map(str, qv2.library_version())) + ')',
      'installed in', qv2.__path__[0])")
