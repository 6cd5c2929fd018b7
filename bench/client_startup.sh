#!/usr/bin/env bash
# Client start-up: time from the process start to the login window shown and
# resident memory at the login window, headless and on an Xvfb display, next
# to a GTK 3 hello window (bench/client_startup/gtk_hello_window.cpp) started
# on the same display after each start of the client.
# Then the time from the last window's close to the end of the process, and
# resident memory after 1 and after CYCLES (20) log-out/sign-in cycles.
set -euo pipefail
bench=${VELTRA_BENCH_DIR:-build/default/bench}
export VELTRA_BIN_DIR=${VELTRA_BIN_DIR:-$PWD/build/default/bin}
export VELTRA_SOURCE_DIR=${VELTRA_SOURCE_DIR:-$PWD}
runs=${STARTUP_RUNS:-10}
cycles=${CYCLES:-20}
if [ ! -x "$bench/client_startup_bench" ] || [ ! -x "$bench/gtk_hello_window" ]; then
  echo "client start-up: not built"
  exit 0
fi
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

read -r head_ms head_kib head_exit_ms < <(env -u DISPLAY "$bench/client_startup_bench" "$runs")
read -r cycle1_kib cycles_kib < <(env -u DISPLAY "$bench/client_startup_bench" cycles "$cycles")

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 10 -u "$fd" number
export DISPLAY=":$number"
# Each start of the client is followed by one of the reference, a GTK 3 hello
# window started the same way and timed until it is mapped: measured side by
# side, so that a load that changes during the run weighs on both alike.
read -r gtk_ms gtk_kib gtk_exit_ms ref_ms ref_kib < <("$bench/client_startup_bench" "$runs" hello)
read -r gtk_cycle1_kib gtk_cycles_kib < <("$bench/client_startup_bench" cycles "$cycles")

awk -v hm="$head_ms" -v hk="$head_kib" -v gm="$gtk_ms" -v gk="$gtk_kib" -v rm="$ref_ms" -v rk="$ref_kib" \
  -v he="$head_exit_ms" -v ge="$gtk_exit_ms" -v c1="$cycle1_kib" -v cn="$cycles_kib" -v n="$cycles" \
  -v g1="$gtk_cycle1_kib" -v gn="$gtk_cycles_kib" \
  -v ratios="${VELTRA_BENCH_ROWS:-/dev/null}" 'BEGIN {
  printf "start to login window, headless:   %.0f ms, %.1f MiB resident\n", hm, hk / 1024
  printf "start to login window, gtk (Xvfb): %.0f ms, %.1f MiB resident\n", gm, gk / 1024
  printf "GTK 3 hello window, start to shown: %.0f ms, %.1f MiB resident\n", rm, rk / 1024
  printf "ratio client gtk / hello window:   time %.2f, memory %.2f\n", gm / rm, gk / rk
  printf "last window closed to exit:        %.0f ms headless, %.0f ms gtk (goal 200 ms)\n", he, ge
  printf "resident after log-out/sign-in:    %.1f MiB after 1 cycle, %.1f MiB after %d (%.0f KiB per cycle), headless\n",
    c1 / 1024, cn / 1024, n, (cn - c1) / (n - 1)
  printf "                                   %.1f MiB after 1 cycle, %.1f MiB after %d (%.0f KiB per cycle), gtk\n",
    g1 / 1024, gn / 1024, n, (gn - g1) / (n - 1)
  printf "start to login window, gtk\t%.2f\tGTK 3 hello window, start to shown (time)\t%.0f ms\t%.0f ms\t<= 1.5\n", gm / rm, gm, rm >>ratios
  printf "resident at the login window, gtk\t%.2f\tGTK 3 hello window (memory)\t%.1f MiB\t%.1f MiB\n", gk / rk, gk / 1024, rk / 1024 >>ratios
  printf "last window closed to exit, gtk\t%.2f\tgoal of 200 ms (time)\t%.0f ms\t200 ms\t<= 1\n", ge / 200, ge >>ratios
  printf "resident after %d sign-in cycles, headless\t%.2f\tafter 1 cycle (memory)\t%.1f MiB\t%.1f MiB\n", n, cn / c1, cn / 1024, c1 / 1024 >>ratios
  printf "resident after %d sign-in cycles, gtk\t%.2f\tafter 1 cycle (memory)\t%.1f MiB\t%.1f MiB\n", n, gn / g1, gn / 1024, g1 / 1024 >>ratios
}'
