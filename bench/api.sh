#!/usr/bin/env bash
# A page of 50 items answered by orlo_core from its cache and from the local
# service, through the router (the client's whole path) and by the handler
# alone, next to the curl tool asking the service for the same page and to one
# JSON parse and write of the reply, measured in the same run.
set -euo pipefail
bench_dir=${VELTRA_BENCH_DIR:-build/default/bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Rounds of every benchmark once, so ours and the references are timed in turn.
python3 "$(dirname "$0")/common/gbench_rounds.py" "${API_ROUNDS:-3}" "$out" -- "$bench_dir/api_bench" \
  >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, sys
import os
def keep(label, value, against, figure, reference, goal=""):
    # One row of scripts/bench.sh's table (bench/README.md).
    with open(os.environ.get("VELTRA_BENCH_ROWS") or os.devnull, "a") as f:
        f.write("\t".join([label, "%.2f" % value, against, figure, reference, goal]) + "\n")
runs = json.load(open(sys.argv[1]))["benchmarks"]
def rate(prefix):
    for b in runs:
        if b["name"].startswith(prefix + "/") or b["name"] == prefix:
            if b.get("error_occurred"):
                return 0.0
            return b.get("items_per_second", 0.0)
    return 0.0
cache = rate("BM_handler_from_cache")
service = rate("BM_handler_from_service")
json_ref = rate("BM_json_parse_and_write_page")
curl = rate("BM_curl_tool_page")
routed_cache = rate("BM_routed_from_cache")
routed_service = rate("BM_routed_from_service")
routed_batch = rate("BM_routed_from_cache_batch")
def ratio(a, b):
    return a / b if b else 0.0
print(f"page of 50, handler alone, from the cache:   {cache:8.0f} pages/s "
      f"(one JSON parse and write of it {json_ref:.0f}/s, ratio {ratio(cache, json_ref):.2f})")
print(f"page of 50, handler alone, from the service: {service:8.0f} pages/s "
      f"(curl tool, new connection each {curl:.0f}/s, ratio {ratio(service, curl):.2f})")
# Two hops per round trip, each taken by a worker that polls every 50 ms.
print(f"page of 50 through the router, from the cache:   {routed_cache:6.1f} pages/s one at a time, "
      f"{routed_batch:.1f} pages/s 40 queued (design 40/s, ratio {ratio(routed_batch, 40):.2f})")
print(f"page of 50 through the router, from the service: {routed_service:6.1f} pages/s one at a time "
      f"(router polls every 50 ms by design)")
keep("page of 50 from the cache, handler alone", ratio(cache, json_ref), "one JSON parse and write (rate, higher is faster)",
     f"{cache:.0f} pages/s", f"{json_ref:.0f} pages/s")
keep("page of 50 from the service, handler alone", ratio(service, curl), "curl tool, new connection each (rate)",
     f"{service:.0f} pages/s", f"{curl:.0f} pages/s")
keep("page of 50 through the router, 40 queued", ratio(routed_batch, 40), "design 40 pages/s (rate)",
     f"{routed_batch:.1f} pages/s", "40 pages/s")
PY
