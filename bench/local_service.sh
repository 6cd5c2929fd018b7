#!/usr/bin/env bash
# Requests per second of a folder listing on the local service, next to the
# curl tool sending the same requests in the same run, and its start time.
set -euo pipefail
bench_dir=${VELTRA_BENCH_DIR:-build/default/bench}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# Rounds of every benchmark once, so the service and curl are timed in turn.
python3 "$(dirname "$0")/common/gbench_rounds.py" "${LOCAL_SERVICE_ROUNDS:-3}" "$out" -- \
  "$bench_dir/local_service_bench" >/dev/null
python3 - "$out" <<'PY'
import json, sys
import os
def keep(label, value, against, figure, reference, goal=""):
    # One row of scripts/bench.sh's table (bench/README.md).
    with open(os.environ.get("VELTRA_BENCH_ROWS") or os.devnull, "a") as f:
        f.write("\t".join([label, "%.2f" % value, against, figure, reference, goal]) + "\n")
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def rate(prefix):
    for name, b in runs.items():
        if name.startswith(prefix):
            return b.get("items_per_second", 0.0)
    return 0.0
fresh1 = rate("BM_listing_new_connection/min_time:1.000/real_time/threads:1")
fresh4 = rate("BM_listing_new_connection/min_time:1.000/real_time/threads:4")
keep1 = rate("BM_listing_keep_alive/min_time:1.000/real_time/threads:1")
keep4 = rate("BM_listing_keep_alive/min_time:1.000/real_time/threads:4")
curl = rate("BM_curl_tool_listing")
start = next((b for n, b in runs.items() if n.startswith("BM_start_and_stop")), {})
print(f"listing, new TLS connection per request (as the client): {fresh1:8.0f} req/s, 4 clients {fresh4:8.0f} req/s")
print(f"listing, one kept-alive connection:                       {keep1:8.0f} req/s, 4 clients {keep4:8.0f} req/s")
print(f"curl tool, same requests in one process:                  {curl:8.0f} req/s")
if curl:
    print(f"ratio service (4 clients, kept alive) / curl tool:        {keep4 / curl:8.2f}")
    print(f"ratio service (1 client, kept alive) / curl tool:         {keep1 / curl:8.2f}")
    keep("service listing, 4 clients kept alive", keep4 / curl, "curl tool, same requests (rate)",
         f"{keep4:.0f} req/s", f"{curl:.0f} req/s")
    keep("service listing, 1 client kept alive", keep1 / curl, "curl tool, same requests (rate)",
         f"{keep1:.0f} req/s", f"{curl:.0f} req/s")
if start:
    print(f"start and stop of the service:                            {start['real_time']:8.1f} {start['time_unit']}")
PY
