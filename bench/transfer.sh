#!/usr/bin/env bash
# Downloading a 1 GiB file over HTTPS from a loopback server: the client's
# engine (libfetch_engine.so driven through the engine binding, as the client
# runs it) against `aria2c` with the same connection options and against
# `curl`, on the same URL in the same run. A ratio is our time over the tool's
# (below 1 is faster). Each figure is the median of TRANSFER_BENCH_RUNS runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${VELTRA_BENCH_DIR:-$root/build/default/bench}/transfer_bench
export VELTRA_BIN_DIR=${VELTRA_BIN_DIR:-$root/build/default/bin}
runs=${TRANSFER_BENCH_RUNS:-3}
size_mib=${TRANSFER_BENCH_MIB:-1024}

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/out"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/big.bin"
want=$(md5sum "$work/big.bin" | cut -d' ' -f1)

# The server runs until its standard input closes (the fifo below).
mkfifo "$work/hold"
"$bench" serve "$work/big.bin" "$work/ca.pem" <"$work/hold" >"$work/url" &
server_pid=$!
exec 3>"$work/hold"
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(head -n1 "$work/url")
[ -n "$url" ] || { echo "the file server did not start" >&2; exit 1; }

check() {
  local got
  got=$(md5sum "$1" | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "$2 downloaded wrong bytes" >&2; exit 1; }
  rm -f "$1"
}

median_ms() {
  local name=$1 out=$2
  shift 2
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    check "$out" "$name"
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR]=$1} END {printf "%.0f", t[int((NR+1)/2)]/1000}'
}

curl_ms=$(median_ms curl "$work/out/curl.bin" curl -s --fail --cacert "$work/ca.pem" -o "$work/out/curl.bin" "$url")
aria2c_ms=$(median_ms aria2c "$work/out/aria2c.bin" aria2c --quiet=true --check-certificate=true \
  --ca-certificate="$work/ca.pem" --max-connection-per-server=2 --min-split-size=32M --file-allocation=trunc \
  --allow-overwrite=true --dir="$work/out" --out=aria2c.bin "$url")

VELTRA_TRANSFER_URL=$url VELTRA_TRANSFER_CA=$work/ca.pem VELTRA_TRANSFER_DIR=$work/out \
  "$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true --benchmark_format=csv \
  2>"$work/bench.err" >"$work/bench.csv" || { cat "$work/bench.err" "$work/bench.csv" >&2; exit 1; }
# The median row when repeated, else the one run.
engine_ms=$(awk -F, '$1 ~ /engine_download.*median/ {m=$3} $1 ~ /engine_download.*manual_time"$/ {o=$3}
  END {if (m != "") printf "%.0f", m; else if (o != "") printf "%.0f", o}' "$work/bench.csv")
[ -n "$engine_ms" ] || { echo "no engine figure (see $bench)" >&2; exit 1; }

rate() { awk -v t="$1" -v m="$size_mib" 'BEGIN{printf "%.0f", m*1000/t}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
printf '%-34s %10s %8s %10s %8s\n' "$size_mib MiB over loopback HTTPS" "ms" "MiB/s" "x aria2c" "x curl"
printf '%-34s %10s %8s %10s %8s\n' "client engine (libfetch_engine)" "$engine_ms" "$(rate "$engine_ms")" \
  "$(ratio "$engine_ms" "$aria2c_ms")" "$(ratio "$engine_ms" "$curl_ms")"
printf '%-34s %10s %8s %10s %8s\n' "aria2c" "$aria2c_ms" "$(rate "$aria2c_ms")" 1.00 "$(ratio "$aria2c_ms" "$curl_ms")"
printf '%-34s %10s %8s %10s %8s\n' "curl" "$curl_ms" "$(rate "$curl_ms")" "$(ratio "$curl_ms" "$aria2c_ms")" 1.00
