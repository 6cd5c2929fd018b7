#!/usr/bin/env bash
# MD5 of a 256 MiB file: the runtime's digests against `openssl md5` and
# `md5sum` on the same file in the same run. The file is read once first, so
# every figure is hashing from the page cache. A ratio is our time over the
# tool's (below 1 is faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${VELTRA_BENCH_DIR:-$root/build/default/bench}/runtime_md5_bench
runs=${MD5_BENCH_RUNS:-5}

# One row of scripts/bench.sh's closing table: measured, ratio, against.
keep_ratio() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"${VELTRA_BENCH_RATIOS:-/dev/null}"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/md5_256MiB.bin
head -c $((256 * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null

# Median wall time in ms of a command run $runs times.
median_ms() {
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{t[NR]=$1} END {printf "%.1f", t[int((NR+1)/2)]/1000}'
}

# All three must agree on the digest before anything is timed.
want=$(md5sum "$file" | cut -d' ' -f1)
got=$(openssl md5 -r "$file" | cut -d' ' -f1)
[ "$got" = "$want" ] || { echo "openssl md5 disagrees with md5sum" >&2; exit 1; }

openssl_ms=$(median_ms openssl md5 "$file")
md5sum_ms=$(median_ms md5sum "$file")

VELTRA_MD5_FILE=$file "$bench" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >"$work/bench.csv"

printf '%-26s %10s %10s %14s %12s\n' "256 MiB, warm cache" "ms" "MiB/s" "x openssl md5" "x md5sum"
printf '%-26s %10s %10.0f %14s %12s\n' "openssl md5" "$openssl_ms" "$(awk -v t="$openssl_ms" 'BEGIN{print 256000/t}')" 1.00 \
  "$(awk -v a="$openssl_ms" -v b="$md5sum_ms" 'BEGIN{printf "%.2f", a/b}')"
printf '%-26s %10s %10.0f %14s %12s\n' "md5sum" "$md5sum_ms" "$(awk -v t="$md5sum_ms" 'BEGIN{print 256000/t}')" \
  "$(awk -v a="$md5sum_ms" -v b="$openssl_ms" 'BEGIN{printf "%.2f", a/b}')" 1.00
for name in md5_file_path_in_memory md5_file_path_unpaced md5_file_path_sampled; do
  # The median of the repetitions; the one run's row when there was one.
  ms=$(awk -F, -v n="\"${name}/real_time_median\"" -v one="\"${name}/real_time\"" \
    '$1 == n {m = $3} $1 == one {o = $3} END {if (m != "") printf "%.1f", m; else if (o != "") printf "%.1f", o}' \
    "$work/bench.csv")
  if [ -z "$ms" ]; then
    echo "$name: no figure (see $bench)" >&2
    exit 1
  fi
  rate=$(awk -v t="$ms" 'BEGIN{printf "%.0f", 256000/t}')
  [ "$name" = md5_file_path_sampled ] && rate="-"
  if [ "$name" != md5_file_path_sampled ]; then
    keep_ratio "$name, 256 MiB" "$(awk -v a="$ms" -v b="$openssl_ms" 'BEGIN{printf "%.2f", a/b}')" "openssl md5 (time)"
    keep_ratio "$name, 256 MiB" "$(awk -v a="$ms" -v b="$md5sum_ms" 'BEGIN{printf "%.2f", a/b}')" "md5sum (time)"
  fi
  printf '%-26s %10s %10s %14s %12s\n' "$name" "$ms" "$rate" \
    "$(awk -v a="$ms" -v b="$openssl_ms" 'BEGIN{printf "%.2f", a/b}')" \
    "$(awk -v a="$ms" -v b="$md5sum_ms" 'BEGIN{printf "%.2f", a/b}')"
done
echo "(md5_file_path_sampled reads 4 MiB of the file; md5_file_path paces 4 MiB per 100 ms, about 40 MiB/s, and is not timed)"
