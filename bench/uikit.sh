#!/usr/bin/env bash
# The window kit: layout + paint per frame of a 1000x692 window, as a ratio to a
# plain cairo fill of the same area (the floor of any frame).
set -euo pipefail
bench_dir=${VELTRA_BENCH_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/default/bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Rounds of every benchmark once, so the frames and their reference are timed in turn.
python3 "$(dirname "$0")/common/gbench_rounds.py" "${UIKIT_ROUNDS:-5}" "$out" -- \
  "$bench_dir/uikit_bench" --benchmark_min_time=0.1 "$@"
python3 - "$out" <<'PY'
import json, sys
import os
def keep(label, value, against, figure, reference, goal=""):
    # One row of scripts/bench.sh's table (bench/README.md).
    with open(os.environ.get("VELTRA_BENCH_ROWS") or os.devnull, "a") as f:
        f.write("\t".join([label, "%.2f" % value, against, figure, reference, goal]) + "\n")
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
ref = runs["BM_reference_cairo_fill"]
print(f"reference: plain cairo fill of 1000x692: {ref:.3f} ms/frame")
for name, label in [("BM_layout_paint_200_controls", "layout+paint, 200 controls"),
                    ("BM_layout_paint_1000_rich_text_labels", "layout+paint, 1000 rich-text labels")]:
    t = runs[name]
    print(f"{label}: {t:.2f} ms/frame = {t / ref:.1f}x the cairo fill ({1000 / t:.0f} frames/s)")
    keep(label + " per frame", t / ref, "plain cairo fill of the area (time)", f"{t:.2f} ms", f"{ref:.3f} ms")
t = runs["BM_menu_from_skin_to_shown"]
print(f"popup menu from skin to shown and painted: {t:.2f} ms = {t / ref:.1f}x the cairo fill of a 1000x692 frame")
keep("menu from skin to shown", t / ref, "plain cairo fill of 1000x692 (time)", f"{t:.2f} ms", f"{ref:.3f} ms")
PY
