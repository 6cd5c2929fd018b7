#!/usr/bin/env bash
# Builds the benchmarks and runs each one; every bench/*.sh prints its figures
# as ratios against the reference tools, measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
export VELTRA_BIN_DIR=$PWD/build/default/bin VELTRA_BENCH_DIR=$PWD/build/default/bench
for script in bench/*.sh; do
  [ -e "$script" ] || continue
  echo "== $(basename "$script" .sh)"
  bash "$script" "$@"
done
