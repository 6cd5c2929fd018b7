#!/usr/bin/env bash
# Router hop latency and throughput (1 and 10 clients), send_and_wait, the lock,
# and http_client::post round trips against a local HTTPS server next to the
# curl command-line tool making the same requests.
set -euo pipefail
bench=${VELTRA_BENCH_DIR:-build/default/bench}
n=${HTTP_REQUESTS:-200}
source "$(dirname "$0")/common/rows.sh"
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

"$bench/runtime_router_bench" --benchmark_format=csv 2>/dev/null >"$work/router.csv"
awk -F, -v ratios="${VELTRA_BENCH_ROWS:-/dev/null}" '
  /^"BM_RouterHop/            { hop = $3 }
  /^"BM_RouterThroughput\/1\//  { tp1 = $7 }
  /^"BM_RouterThroughput\/10\// { tp10 = $7 }
  /^"BM_SendAndWait/          { sync = $3 }
  /^"BM_FastLockUncontended/  { fast = $3 }
  /^"BM_StdMutexUncontended/  { std = $3 }
  END {
    # Each worker polls once per 50 ms: 40 messages/s per client by design.
    printf "router hop latency:            %.1f ms (polling interval 50 ms)\n", hop
    printf "router throughput, 1 client:   %.1f msg/s (design 40/s, ratio to design %.2f)\n", tp1, tp1 / 40
    printf "router throughput, 10 clients: %.1f msg/s (design 400/s, ratio to design %.2f)\n", tp10, tp10 / 400
    printf "send_and_wait round trip:      %.1f ms\n", sync
    printf "CFastLock uncontended:         %.1f ns (std::mutex %.1f ns, ratio ours/std %.2f)\n", fast, std, fast / std
    printf "router throughput, 1 client\t%.2f\tdesign 40 msg/s (rate)\t%.1f msg/s\t40 msg/s\n", tp1 / 40, tp1 >>ratios
    printf "router throughput, 10 clients\t%.2f\tdesign 400 msg/s (rate)\t%.1f msg/s\t400 msg/s\n", tp10 / 400, tp10 >>ratios
    printf "CFastLock uncontended\t%.2f\tstd::mutex (time)\t%.1f ns\t%.1f ns\n", fast / std, fast, std >>ratios
  }' <(sed 's/"//g; s/^/"/' "$work/router.csv" | grep -v '^"name')

coproc SERVER { "$bench/runtime_http_bench" serve "$work"; }
server_pid=$SERVER_PID
read -r port <&"${SERVER[0]}"
url="https://127.0.0.1:$port/api"
body="app_id=1&page=1&limit=50&parent_id=0"
agent="User-Agent:curl/0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"

now() { date +%s.%N; }
start=$(now)
for ((i = 0; i < n; i++)); do
  curl -sS --fail --cacert "$work/ca.pem" -H "$agent" --data "$body" "$url" >/dev/null
done
curl_each=$(echo "$(now) - $start" | bc -l)

urls=()
for ((i = 0; i < n; i++)); do urls+=("$url"); done
start=$(now)
curl -sS --fail --cacert "$work/ca.pem" -H "$agent" -H "Connection: close" --data "$body" "${urls[@]}" >/dev/null
curl_one=$(echo "$(now) - $start" | bc -l)

read -r ours failures < <("$bench/runtime_http_bench" post "$url" "$work/ca.pem" "$n")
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
