#!/usr/bin/env bash
# Downloading over loopback HTTPS: the client's engine (libfetch_engine.so
# driven through the engine binding, as the client runs it) against `aria2c`
# with the same connection options and against `curl`, on the same URL in the
# same run. Two rounds: 1 GiB handed out by the local stand-in of the service
# (a generated file, made up as it is sent), then 1 GiB from the tests' HTTPS
# file server, which also makes the bytes up as it sends them (no copy in
# memory or on disk). The downloads go to a temporary folder, each deleted once
# its bytes are checked. A
# ratio is our time over the tool's (below 1 is faster); each figure is the
# median of TRANSFER_BENCH_RUNS runs, the three timed in turn in each run, and
# every download's bytes are checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${VELTRA_BENCH_DIR:-$root/build/default/bench}/transfer_bench
export VELTRA_BIN_DIR=${VELTRA_BIN_DIR:-$root/build/default/bin}
runs=${TRANSFER_BENCH_RUNS:-3}

source "$root/bench/common/rows.sh"
source "$root/bench/common/alternate.sh"

work=$(mktemp -d)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    exec 3>&-
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT

# Starts "$bench" with the given arguments as a server that runs until its
# standard input closes; sets url and want (the MD5 of the served bytes).
start_server() {
  rm -f "$work/hold" "$work/url"
  mkfifo "$work/hold"
  "$bench" "$@" <"$work/hold" >"$work/url" 2>"$work/server.err" &
  server_pid=$!
  exec 3>"$work/hold"
  for _ in $(seq 600); do
    [ -s "$work/url" ] && [ "$(wc -l <"$work/url")" -ge 2 ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  url=$(sed -n 1p "$work/url")
  want=$(sed -n 2p "$work/url")
  [ -n "$url" ] && [ -n "$want" ] || { echo "the server did not start" >&2; cat "$work/server.err" >&2; exit 1; }
}

check() {
  local got
  got=$(md5sum "$1" | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "$2 downloaded wrong bytes" >&2; exit 1; }
  rm -f "$1"
}

rate() { awk -v t="$1" -v m="$2" 'BEGIN{printf "%.0f", m*1000/t}'; }

# round LABEL MIB: times the three on the running server's URL.
round() {
  local label=$1 mib=$2
  rm -rf "$work/out"
  mkdir -p "$work/out"
  # One run of each, its bytes checked: the tools by wall time, the engine by
  # the time the program measures.
  curl_run() {
    wall_ms curl -s --fail --cacert "$work/ca.pem" -o "$work/out/curl.bin" "$url" || true
    check "$work/out/curl.bin" curl
  }
  aria2c_run() {
    wall_ms aria2c --quiet=true --check-certificate=true --ca-certificate="$work/ca.pem" \
      --max-connection-per-server=2 --min-split-size=32M --file-allocation=trunc --allow-overwrite=true \
      --dir="$work/out" --out=aria2c.bin "$url" || true
    check "$work/out/aria2c.bin" aria2c
  }
  engine_run() {
    VELTRA_TRANSFER_URL=$url VELTRA_TRANSFER_CA=$work/ca.pem VELTRA_TRANSFER_DIR=$work/out \
      VELTRA_TRANSFER_MD5=$want "$bench" --benchmark_format=csv 2>"$work/bench.err" >"$work/bench.csv" ||
      { cat "$work/bench.err" "$work/bench.csv" >&2; return 1; }
    awk -F, '$1 ~ /engine_download.*manual_time"$/ {print $3}' "$work/bench.csv"
  }
  alternate "$runs" curl curl_run aria2c aria2c_run engine engine_run || exit 1
  local curl_ms aria2c_ms engine_ms
  whole() { awk -v t="$1" 'BEGIN {printf "%.0f", t}'; }
  curl_ms=$(whole "${median_of[curl]}")
  aria2c_ms=$(whole "${median_of[aria2c]}")
  engine_ms=$(whole "${median_of[engine]}")

  printf '%-40s %10s %8s %10s %8s\n' "$label" "ms" "MiB/s" "x aria2c" "x curl"
  printf '%-40s %10s %8s %10s %8s\n' "  client engine (libfetch_engine)" "$engine_ms" "$(rate "$engine_ms" "$mib")" \
    "$(ratio "$engine_ms" "$aria2c_ms")" "$(ratio "$engine_ms" "$curl_ms")"
  bench_row "download, $label" "$(ratio "$engine_ms" "$aria2c_ms")" "aria2c, same options (time)" \
    "$engine_ms ms" "$aria2c_ms ms"
  bench_row "download, $label" "$(ratio "$engine_ms" "$curl_ms")" "curl (time)" "$engine_ms ms" "$curl_ms ms"
  printf '%-40s %10s %8s %10s %8s\n' "  aria2c" "$aria2c_ms" "$(rate "$aria2c_ms" "$mib")" 1.00 \
    "$(ratio "$aria2c_ms" "$curl_ms")"
  printf '%-40s %10s %8s %10s %8s\n' "  curl" "$curl_ms" "$(rate "$curl_ms" "$mib")" \
    "$(ratio "$curl_ms" "$aria2c_ms")" 1.00
}

service_mib=${TRANSFER_BENCH_SERVICE_MIB:-1024}
file_mib=${TRANSFER_BENCH_MIB:-1024}

if "$bench" serve-service 0 /dev/null </dev/null >/dev/null 2>&1 || [ $? -ne 2 ]; then
  start_server serve-service $((service_mib * 1024 * 1024)) "$work/ca.pem"
  round "$service_mib MiB from the local service" "$service_mib"
  stop_server
fi

start_server serve-generated $((file_mib * 1024 * 1024)) "$work/ca.pem"
round "$file_mib MiB from a loopback HTTPS server" "$file_mib"
stop_server
