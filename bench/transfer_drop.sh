#!/usr/bin/env bash
# A folder of DROP_FILES (10000) small files dropped on the main window: the
# time until every file is listed in the upload lists, the client's peak
# memory and the requests it made of the service meanwhile, next to a plain
# walk of the same folder with stat (the least a listing of it costs).
set -euo pipefail
bench=${VELTRA_BENCH_DIR:-build/default/bench}
export VELTRA_BIN_DIR=${VELTRA_BIN_DIR:-$PWD/build/default/bin}
export VELTRA_SOURCE_DIR=${VELTRA_SOURCE_DIR:-$PWD}
files=${DROP_FILES:-10000}
keep_ratio() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"${VELTRA_BENCH_RATIOS:-/dev/null}"; }
if [ ! -x "$bench/transfer_drop_bench" ]; then
  echo "transfer drop: not built"
  exit 0
fi
read -r listed_ms peak_kib requests walk_ms < <(env -u DISPLAY "$bench/transfer_drop_bench" "$files")
awk -v n="$files" -v ms="$listed_ms" -v kib="$peak_kib" -v req="$requests" -v walk="$walk_ms" \
  -v ratios="${VELTRA_BENCH_RATIOS:-/dev/null}" 'BEGIN {
  printf "drop of %d files to every row listed: %.0f ms (%.2f ms per file)\n", n, ms, ms / n
  printf "peak resident memory of the client:   %.1f MiB\n", kib / 1024
  printf "service requests meanwhile:           %d (%.2f per file)\n", req, req / n
  printf "walk of the folder with stat:         %.1f ms\n", walk
  printf "drop of %d files to every row listed\t%.1f\twalk of the folder with stat (time)\n", n, ms / walk >>ratios
}'
