#!/usr/bin/env bash
# Router hop latency and throughput (1 and 10 clients), send_and_wait, the lock,
# and http_client::post round trips against a local HTTPS server next to the
# curl command-line tool making the same requests, the two in turn.
set -euo pipefail
bench=${VELTRA_BENCH_DIR:-build/default/bench}
n=${HTTP_REQUESTS:-200}
source "$(dirname "$0")/common/rows.sh"
source "$(dirname "$0")/common/alternate.sh"
work=$(mktemp -d)
server_pid=""
# The server ends by the signal: its status says so and is no failure.
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# The router's figures, its lock beside std::mutex: each round runs every
# benchmark once, so the two locks are timed in turn.
python3 "$(dirname "$0")/common/gbench_rounds.py" "${ROUTER_ROUNDS:-3}" "$work/router.json" -- \
  "$bench/runtime_router_bench" 2>/dev/null
python3 - "$work/router.json" <<'PY'
import json, os, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def figure(prefix, key="real_time"):
    for b in runs:
        if b["name"].startswith(prefix):
            return b.get(key, 0.0)
    return 0.0
hop = figure("BM_RouterHop")
tp1 = figure("BM_RouterThroughput/1/", "items_per_second")
tp10 = figure("BM_RouterThroughput/10/", "items_per_second")
sync = figure("BM_SendAndWait")
fast = figure("BM_FastLockUncontended")
std = figure("BM_StdMutexUncontended")
# Each worker polls once per 50 ms: 40 messages/s per client by design.
print("router hop latency:            %.1f ms (polling interval 50 ms)" % hop)
print("router throughput, 1 client:   %.1f msg/s (design 40/s, ratio to design %.2f)" % (tp1, tp1 / 40))
print("router throughput, 10 clients: %.1f msg/s (design 400/s, ratio to design %.2f)" % (tp10, tp10 / 400))
print("send_and_wait round trip:      %.1f ms" % sync)
print("CFastLock uncontended:         %.1f ns (std::mutex %.1f ns, ratio ours/std %.2f)" % (fast, std, fast / std))
with open(os.environ.get("VELTRA_BENCH_ROWS") or os.devnull, "a") as f:
    f.write("router throughput, 1 client\t%.2f\tdesign 40 msg/s (rate)\t%.1f msg/s\t40 msg/s\n" % (tp1 / 40, tp1))
    f.write("router throughput, 10 clients\t%.2f\tdesign 400 msg/s (rate)\t%.1f msg/s\t400 msg/s\n" % (tp10 / 400, tp10))
    f.write("CFastLock uncontended\t%.2f\tstd::mutex (time)\t%.1f ns\t%.1f ns\n" % (fast / std, fast, std))
PY

coproc SERVER { "$bench/runtime_http_bench" serve "$work"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
url="https://127.0.0.1:$port/api"
body="app_id=1&page=1&limit=50&parent_id=0"
agent="User-Agent:curl/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"

# Rounds of n / rounds requests each, curl and ours in turn; the figures are
# the rounds' medians scaled to n requests.
rounds=${HTTP_ROUNDS:-5}
per_round=$(((n + rounds - 1) / rounds))
urls=()
for ((i = 0; i < per_round; i++)); do urls+=("$url"); done
curl_each_run() {
  local i start end
  start=$(date +%s%N)
  for ((i = 0; i < per_round; i++)); do
    curl -sS --fail --cacert "$work/ca.pem" -H "$agent" --data "$body" "$url" >/dev/null || return 1
  done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN {printf "%.6f\n", ns / 1e9}'
}
curl_one_run() {
  local ms
  ms=$(wall_ms curl -sS --fail --cacert "$work/ca.pem" -H "$agent" -H "Connection: close" --data "$body" \
    "${urls[@]}") || return 1
  awk -v ms="$ms" 'BEGIN {printf "%.6f\n", ms / 1000}'
}
ours_run() {
  local seconds failures
  read -r seconds failures < <("$bench/runtime_http_bench" post "$url" "$work/ca.pem" "$per_round")
  echo "$failures" >>"$work/failures"
  echo "$seconds"
}
: >"$work/failures"
alternate "$rounds" curl_each curl_each_run curl_one curl_one_run ours ours_run
scaled() { awk -v t="$1" -v n="$n" -v k="$per_round" 'BEGIN {printf "%.6f", t * n / k}'; }
curl_each=$(scaled "${median_of[curl_each]}")
curl_one=$(scaled "${median_of[curl_one]}")
ours=$(scaled "${median_of[ours]}")
failures=$(awk '{f += $1} END {print f + 0}' "$work/failures")
awk -v n="$n" -v ours="$ours" -v each="$curl_each" -v one="$curl_one" -v f="$failures" 'BEGIN {
  printf "http_client::post:             %.0f req/s (%d failed)\n", n / ours, f
  printf "curl, one process per request: %.0f req/s, ratio ours/curl %.2f\n", n / each, each / ours
  printf "curl, one process, new conns:  %.0f req/s, ratio ours/curl %.2f\n", n / one, one / ours
}'
per_s() { awk -v n="$n" -v t="$1" 'BEGIN{printf "%.0f req/s", n/t}'; }
bench_row "http_client::post round trips" "$(ratio "$curl_each" "$ours")" \
  "curl, one process per request (rate)" "$(per_s "$ours")" "$(per_s "$curl_each")"
bench_row "http_client::post round trips" "$(ratio "$curl_one" "$ours")" \
  "curl, one process, new connections (rate)" "$(per_s "$ours")" "$(per_s "$curl_one")"
stop_server
