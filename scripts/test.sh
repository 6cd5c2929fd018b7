#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test
# through CTest. Extra arguments go to ctest (for example -L unit). It ends
# with the cases that were skipped, which CTest counts as passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
preset=${VELTRA_PRESET:-default}
build=build/$preset
jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
# Each test runs in a network of its own; say once when this machine cannot
# give one (the tests then share its ports with whatever runs beside them).
if ! note=$("$build/tests/veltra_run_test" true 2>&1) || [ -n "$note" ]; then
  echo "test: $note"
fi
rm -rf "$build/test-results"
status=0
ctest --preset "$preset" -j "$jobs" "$@" || status=$?
python3 scripts/test_results.py skipped "$build/test-results"
exit $status
