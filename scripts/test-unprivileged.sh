#!/usr/bin/env bash
# The tests of write-protected files and folders, run as an unprivileged user. File permissions
# do not bind the superuser, so when the test command runs as root (as CI does) those tests skip
# in the suites; this runs them again from an already built tree as 'nobody', in a folder of its
# own, and fails if any of them fails or still skips.
#   bash scripts/test-unprivileged.sh BUILD-DIR
set -euo pipefail
build=$(cd "${1:?usage: test-unprivileged.sh BUILD-DIR}" && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "not the superuser: the suites have run the write-protection tests themselves"
  exit 0
fi
as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
if ! command -v setpriv >/dev/null; then
  as_nobody=(runuser -u nobody --)
fi
scratch=$(mktemp -d)
# A checkout inside a closed folder (mktemp -d makes them mode 700) is opened to others for
# passage only (o+x), for the length of the run, and closed again on the way out.
opened=()
restore() {
  local dir
  for dir in "${opened[@]}"; do chmod o-x "$dir"; done
  rm -rf "$scratch"
}
trap restore EXIT
chown 65534:65534 "$scratch"
for top in "$build" "$(pwd)"; do
  dir=$top
  while [ "$dir" != / ]; do
    if [ "$(( 0$(stat -c %a "$dir") & 1 ))" -eq 0 ]; then
      chmod o+x "$dir"
      opened+=("$dir")
    fi
    dir=$(dirname "$dir")
  done
done
if ! "${as_nobody[@]}" test -x "$build/tests/test_platform"; then
  echo "the user nobody cannot run the tests in $build (a folder on the way is closed to it)" >&2
  exit 1
fi

run() {  # test program, GoogleTest filter
  local out
  if ! out=$("${as_nobody[@]}" env HOME="$scratch" TMPDIR="$scratch" \
      "$build/tests/$1" --gtest_filter="$2" 2>&1); then
    echo "$out"
    echo "$1 failed as nobody" >&2
    exit 1
  fi
  if grep -q '^\[  SKIPPED \]' <<<"$out"; then
    echo "$out"
    echo "$1 skipped a test as nobody" >&2
    exit 1
  fi
  echo "$1: $(grep -c '^\[       OK \]' <<<"$out") tests passed as nobody ($2)"
}

run test_platform 'FileQueries.TellFilesFromDirectoriesAndMissingNames'
run test_profile 'ProfileWriterTest.WriteProtectedFileAndDirectoryAreLeftAlone'
run test_persist 'DeviceLinkTest.WriteProtectedFileIsKept:TransformFile.SaveOverSomethingThatCannotBeReplaced:TransformFile.LoadErrors'
if [ -x "$build/tests/test_tools" ]; then
  run test_tools 'Robustness.WriteProtectedTargetIsKept'
fi
