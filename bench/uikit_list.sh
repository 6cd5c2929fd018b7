#!/usr/bin/env bash
# The kit's list with 10,000 rows from an item skin: appending them (time and
# heap per row, against a bare XML parse of the item skin) and one scroll step
# (layout + paint of a 1000x692 frame, against a plain cairo fill of it; the
# goal is under 5 ms).
set -euo pipefail
bench_dir=${VELTRA_BENCH_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/default/bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Rounds of every benchmark once, so the list and its references are timed in turn.
python3 "$(dirname "$0")/common/gbench_rounds.py" "${UIKIT_LIST_ROUNDS:-5}" "$out" -- \
  "$bench_dir/uikit_list_bench" --benchmark_min_time=0.1 "$@"
python3 - "$out" <<'PY'
import json, os, sys
def keep(label, value, against, figure, reference, goal=""):
    # One row of scripts/bench.sh's table (bench/README.md).
    with open(os.environ.get("VELTRA_BENCH_ROWS") or os.devnull, "a") as f:
        f.write("\t".join([label, "%.2f" % value, against, figure, reference, goal]) + "\n")
runs = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
ms = lambda n: runs[n]["real_time"]
parse_us = runs["BM_reference_item_skin_parse"]["real_time"]
fill_ms = ms("BM_reference_frame_fill")
append = runs["BM_list_append_10000_rows_from_item_skin"]
per_row_us = append["real_time"] * 1000 / 10000
print(f"reference: XML parse of the item skin: {parse_us:.1f} us; cairo fill of 1000x692: {fill_ms:.3f} ms")
print(f"append 10,000 rows from an item skin: {append['real_time']:.0f} ms = {per_row_us:.1f} us/row "
      f"({per_row_us / parse_us:.1f}x the bare parse), heap {append['heap_bytes_per_row']:.0f} bytes/row")
keep("list append per row", per_row_us / parse_us, "XML parse of the item skin (time)",
     f"{per_row_us:.1f} us", f"{parse_us:.2f} us")
for name, label in [("BM_list_scroll_step_10000_rows", "list scroll step, 10,000 rows"),
                    ("BM_list_relayout_10000_rows", "list full relayout, 10,000 rows")]:
    t = ms(name)
    goal = " (goal < 5 ms)" if "scroll" in name else ""
    print(f"{label}: {t:.2f} ms/frame{goal} = {t / fill_ms:.1f}x the cairo fill")
    keep(label + " per frame", t / fill_ms, "plain cairo fill of the frame (time)", f"{t:.2f} ms", f"{fill_ms:.3f} ms")
    if "scroll" in name:
        keep(label + " per frame", t / 5, "goal of 5 ms (time)", f"{t:.2f} ms", "5 ms", "< 1")
PY
