#!/usr/bin/env bash
# A folder of DROP_FILES (10000) small files dropped on the main window: the
# time until every file is listed in the upload lists and until the first row
# shows, the client's peak memory and the requests it made of the service
# meanwhile; and the same drop of DROP_SMALL_FILES (1000) files, for the cost
# per file. References: the pace of the insertion notices themselves (one per
# 10 files, and the main window handles 40 a second: two threads that rest
# 50 ms after each message), the 2 s in which the first rows are to show, and
# a plain walk of the same folder with stat (the least a listing of it costs).
set -euo pipefail
bench=${VELTRA_BENCH_DIR:-build/default/bench}
export VELTRA_BIN_DIR=${VELTRA_BIN_DIR:-$PWD/build/default/bin}
export VELTRA_SOURCE_DIR=${VELTRA_SOURCE_DIR:-$PWD}
files=${DROP_FILES:-10000}
small=${DROP_SMALL_FILES:-1000}
if [ ! -x "$bench/transfer_drop_bench" ]; then
  echo "transfer drop: not built"
  exit 0
fi
read -r listed_ms peak_kib requests walk_ms first_ms < <(env -u DISPLAY "$bench/transfer_drop_bench" "$files")
read -r small_ms _ _ _ small_first_ms < <(env -u DISPLAY "$bench/transfer_drop_bench" "$small")
awk -v n="$files" -v ms="$listed_ms" -v kib="$peak_kib" -v req="$requests" -v walk="$walk_ms" \
  -v first="$first_ms" -v sn="$small" -v sms="$small_ms" -v sfirst="$small_first_ms" \
  -v ratios="${VELTRA_BENCH_ROWS:-/dev/null}" 'BEGIN {
  pace = n / 10 / 40 * 1000
  printf "drop of %d files to every row listed: %.0f ms (%.2f ms per file)\n", n, ms, ms / n
  printf "drop of %d files, first row listed:   %.0f ms\n", n, first
  printf "drop of %d files to every row listed:  %.0f ms (%.2f ms per file; first row %.0f ms)\n", sn, sms, sms / sn, sfirst
  printf "the notices'"'"' own pace for %d files:     %.0f ms (%d notices at 40 per s)\n", n, pace, n / 10
  printf "peak resident memory of the client:   %.1f MiB\n", kib / 1024
  printf "service requests meanwhile:           %d (%.2f per file)\n", req, req / n
  printf "walk of the folder with stat:         %.1f ms\n", walk
  # Goals: every row within 30 s (1.2 times the pace), the first within 2 s,
  # and a file of a large drop costs what one of a small drop does (within 10%).
  printf "drop of %d files to every row listed\t%.2f\tthe notices'"'"' own pace, %d notices at 40 per s (time)\t%.0f ms\t%.0f ms\t<= 1.20\n", n, ms / pace, n / 10, ms, pace >>ratios
  printf "drop of %d files, first row listed\t%.2f\tthe 2 s the first rows may take (time)\t%.0f ms\t2000 ms\t<= 1.00\n", n, first / 2000, first >>ratios
  printf "drop, time per file at %d files\t%.2f\tthe same at %d files (time per file)\t%.2f ms\t%.2f ms\t<= 1.10\n", n, (ms / n) / (sms / sn), sn, ms / n, sms / sn >>ratios
  printf "drop of %d files to every row listed\t%.2f\twalk of the folder with stat (time)\t%.0f ms\t%.1f ms\n", n, ms / walk, ms, walk >>ratios
}'
