#!/usr/bin/env bash
# The file list's re-sort of 10,000 loaded rows per sort type, as a ratio to
# copying the records and sorting them by plain byte order of the name.
set -euo pipefail
bench_dir=${VELTRA_BENCH_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/default/bench}
if [ ! -x "$bench_dir/file_list_sort_bench" ]; then
  echo "file list sort: not built"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Rounds of every benchmark once, so the re-sorts and the reference are timed in turn.
python3 "$(dirname "$0")/common/gbench_rounds.py" "${FILE_LIST_SORT_ROUNDS:-5}" "$out" -- \
  "$bench_dir/file_list_sort_bench" --benchmark_min_time=0.1 "$@"
python3 - "$out" <<'PY'
import json, os, sys
def keep(label, value, against, figure, reference, goal=""):
    # One row of scripts/bench.sh's table (bench/README.md).
    with open(os.environ.get("VELTRA_BENCH_ROWS") or os.devnull, "a") as f:
        f.write("\t".join([label, "%.2f" % value, against, figure, reference, goal]) + "\n")
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
ref = runs["BM_reference_byte_order_sort"]
print(f"reference: copy + byte-order sort of 10,000 records: {ref:.2f} ms")
labels = ["name descending", "name ascending", "newest first", "oldest first", "smallest first", "largest first"]
for code, label in enumerate(labels):
    t = runs[f"BM_resort_10000_rows/{code}"]
    print(f"re-sort of 10,000 rows, {label} ({code}): {t:.2f} ms = {t / ref:.1f}x the reference")
    if code in (1, 2, 5):
        keep(f"re-sort 10,000 rows, {label}", t / ref, "copy + byte-order sort of the records (time)",
             f"{t:.2f} ms", f"{ref:.2f} ms")
PY
