#!/usr/bin/env bash
# File operations of the main window (headless): the delete of 1,000 selected
# items, from the user's OK on the question to the rows gone, and the requests
# it sends to "orlo_core" (each is one call of the service). Reference: the
# same 1,000 rows removed one by one through the window's row removal alone.
set -euo pipefail
bench_dir=${VELTRA_BENCH_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/default/bench}
if [ ! -x "$bench_dir/file_operations_bench" ]; then
  echo "file operations: not built"
  exit 0
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
env -u DISPLAY "$bench_dir/file_operations_bench" >"$out"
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
ref = v["remove_rows_1000_ms"]
calls = ", ".join("%s x%d" % (k[len("request_"):], v[k]) for k in sorted(v) if k.startswith("request_"))
print(f"reference: 1,000 rows removed one by one: {ref:.1f} ms")
print(f"delete of 1,000 selected items, OK to rows gone: {v['delete_1000_ms']:.1f} ms = {v['delete_1000_ms'] / ref:.1f}x the reference")
print(f"service calls for it: {int(v['requests_total'])} ({calls})")
keep("delete of 1,000 selected items, OK to rows gone", v["delete_1000_ms"] / ref, "the same rows removed one by one (time)",
     f"{v['delete_1000_ms']:.1f} ms", f"{ref:.1f} ms")
PY
