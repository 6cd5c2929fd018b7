#!/usr/bin/env bash
# The file browser of the main window (headless): a page of 50 items from the
# reply to the rows painted, a folder of 10,000 items loaded page by page as
# the list scrolls (seconds and memory), a scroll step at its end (goal under
# 5 ms per frame) and a re-sort of its 10,000 rows. References: a plain cairo
# fill of the window's frame, and copying the records and sorting them by
# byte order.
set -euo pipefail
bench_dir=${VELTRA_BENCH_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/default/bench}
if [ ! -x "$bench_dir/file_browser_bench" ]; then
  echo "file browser: not built"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
env -u DISPLAY "$bench_dir/file_browser_bench" >"$out"
python3 - "$out" <<'PY'
import os, sys
def keep(label, value, against, figure, reference, goal=""):
    # One row of scripts/bench.sh's table (bench/README.md).
    with open(os.environ.get("VELTRA_BENCH_ROWS") or os.devnull, "a") as f:
        f.write("\t".join([label, "%.2f" % value, against, figure, reference, goal]) + "\n")
v = {}
for line in open(sys.argv[1]):
    key, value = line.split()
    v[key] = float(value)
fill = v["frame_fill_ms"]
print(f"reference: cairo fill of the 1000x692 frame: {fill:.3f} ms; copy + byte-order sort of 10,000 records: {v['reference_sort_ms']:.2f} ms")
print(f"page of 50 items, reply to rows painted: {v['page_of_50_ms']:.1f} ms = {v['page_of_50_ms'] / fill:.0f}x the frame fill")
print(f"folder of 10,000 items, every page loaded by the wheel: {v['folder_10000_s']:.2f} s, {v['folder_10000_kib'] / 1024:.1f} MiB added")
print(f"scroll step at the end of 10,000 rows: {v['scroll_step_ms']:.2f} ms/frame (goal < 5 ms) = {v['scroll_step_ms'] / fill:.1f}x the frame fill")
print(f"re-sort of 10,000 rows (rows moved): {v['resort_10000_ms']:.1f} ms = {v['resort_10000_ms'] / v['reference_sort_ms']:.1f}x the reference sort (goal 50 ms)")
ms = lambda key, digits=1: "%.*f ms" % (digits, v[key])
keep("file list page of 50, reply to painted", v["page_of_50_ms"] / fill, "plain cairo fill of the frame (time)",
     ms("page_of_50_ms"), ms("frame_fill_ms", 3))
keep("file list scroll step at the end of 10,000 rows", v["scroll_step_ms"] / fill, "plain cairo fill of the frame (time)",
     ms("scroll_step_ms", 2), ms("frame_fill_ms", 3))
keep("file list scroll step at the end of 10,000 rows", v["scroll_step_ms"] / 5, "goal of 5 ms (time)",
     ms("scroll_step_ms", 2), "5 ms", "< 1")
keep("file list re-sort of 10,000 rows", v["resort_10000_ms"] / v["reference_sort_ms"],
     "copy + byte-order sort of the records (time)", ms("resort_10000_ms"), ms("reference_sort_ms", 2))
keep("file list re-sort of 10,000 rows, header click", v["resort_10000_ms"] / 50, "goal of 50 ms (time)",
     ms("resort_10000_ms"), "50 ms", "<= 1")
PY
