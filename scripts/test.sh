#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test
# through CTest. Extra arguments go to ctest (for example -L unit).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
preset=${VELTRA_PRESET:-default}
jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs" "$@"
