#!/usr/bin/env bash
# Runs the whole suite N times to find the tests that fail by chance, and
# prints the runs that failed with their failing cases.
#
#   scripts/soak.sh N [--load] [--pin CPUS] [ctest arguments...]
#
#   --load      beside a CPU load of twice the cores the suite has: busy loops
#               started here, bounded in time and stopped at the end
#   --pin CPUS  the suite (and the load) on these CPUs only (taskset -c CPUS),
#               for example --pin 0,1 for a machine of two cores
#
# Each run is ctest -j<cores> on the build of $VELTRA_PRESET (default), which
# is brought up to date first. The random walk of downloads' files takes
# $VELTRA_WALKS walks (default 1000) in each run, seeds no earlier run took. The output, CTest's log and the cases' results
# of every run are kept in build/<preset>/soak/<time>/.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '4,10p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
[ $# -ge 1 ] && [[ $1 =~ ^[1-9][0-9]*$ ]] || usage
runs=$1
shift
load=0
pin=""
ctest_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --load) load=1 ;;
    --pin)
      [ $# -ge 2 ] || usage
      pin=$2
      shift
      ;;
    *) ctest_args+=("$1") ;;
  esac
  shift
done

preset=${VELTRA_PRESET:-default}
build=build/$preset
on_cpus=()
[ -z "$pin" ] || on_cpus=(taskset -c "$pin")
jobs=$("${on_cpus[@]}" nproc)

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" >/dev/null

out=$build/soak/$(date -u +%Y%m%dT%H%M%S)
mkdir -p "$out"

busy=()
stop_load() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM
if [ "$load" = 1 ]; then
  # Bounded: even a run that is never stopped ends its load at last.
  bound=$((runs * 1800))
  for _ in $(seq 1 $((2 * jobs))); do
    "${on_cpus[@]}" timeout "$bound" bash -c 'while :; do :; done' &
    busy+=($!)
  done
fi

what="ctest -j$jobs"
[ -z "$pin" ] || what+=" on CPUs $pin"
[ "$load" = 1 ] && what+=" beside $((2 * jobs)) busy loops"
echo "soak: $runs runs of $what; logs in $out"

failed_runs=()
walks=${VELTRA_WALKS:-1000}
for run in $(seq 1 "$runs"); do
  # CI walks the first 300 seeds.
  export VELTRA_WALKS=$walks VELTRA_WALK_FROM=$((301 + (run - 1) * walks))
  rm -rf "$build/test-results" "$build/Testing/Temporary/LastTestsFailed.log"
  start=$(date +%s)
  status=0
  "${on_cpus[@]}" ctest --preset "$preset" -j "$jobs" "${ctest_args[@]}" >"$out/run$run.txt" 2>&1 || status=$?
  wall=$(($(date +%s) - start))
  cp "$build/Testing/Temporary/LastTest.log" "$out/run$run.log" 2>/dev/null || true
  [ ! -d "$build/test-results" ] || cp -r "$build/test-results" "$out/run$run-results"
  if [ "$status" = 0 ]; then
    echo "run $run: passed in ${wall}s"
    continue
  fi
  echo "run $run: FAILED in ${wall}s"
  failed_tests=()
  if [ -f "$build/Testing/Temporary/LastTestsFailed.log" ]; then
    mapfile -t failed_tests < <(cut -d: -f2- "$build/Testing/Temporary/LastTestsFailed.log")
  fi
  if [ ${#failed_tests[@]} -eq 0 ]; then
    echo "  ctest ended with $status and named no failed test; see $out/run$run.txt" | tee "$out/run$run.failed"
  else
    python3 scripts/test_results.py failed "$build/test-results" "$out/run$run.log" "${failed_tests[@]}" |
      tee "$out/run$run.failed"
  fi
  failed_runs+=("$run")
done

echo "soak: $((runs - ${#failed_runs[@]})) of $runs runs passed ($what)"
for run in "${failed_runs[@]}"; do
  echo "run $run failed:"
  cat "$out/run$run.failed"
done
[ ${#failed_runs[@]} -eq 0 ]
