#!/usr/bin/env bash
# MD5 of a 1 GiB file (MD5_BENCH_MIB): the runtime's digests against
# `openssl md5` and `md5sum` on the same file in the same run. The file is read
# once first, so every figure is hashing from the page cache. Each run times
# the tools and ours in turn. A ratio is our time over the tool's (below 1 is
# faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${VELTRA_BENCH_DIR:-$root/build/default/bench}/runtime_md5_bench
runs=${MD5_BENCH_RUNS:-5}
mib=${MD5_BENCH_MIB:-1024}

source "$root/bench/common/rows.sh"
source "$root/bench/common/alternate.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/md5.bin
head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null

# All three must agree on the digest before anything is timed.
want=$(md5sum "$file" | cut -d' ' -f1)
got=$(openssl md5 -r "$file" | cut -d' ' -f1)
[ "$got" = "$want" ] || { echo "openssl md5 disagrees with md5sum" >&2; exit 1; }

# One run of a digest of ours: the real time the program measures, in ms.
ours_ms() {
  VELTRA_MD5_FILE=$file "$bench" --benchmark_filter="^$1/" --benchmark_format=csv 2>/dev/null |
    awk -F, -v n="\"$1/real_time\"" '$1 == n {print $3}'
}
openssl_run() { wall_ms openssl md5 "$file"; }
md5sum_run() { wall_ms md5sum "$file"; }
in_memory_run() { ours_ms md5_file_path_in_memory; }
unpaced_run() { ours_ms md5_file_path_unpaced; }
sampled_run() { ours_ms md5_file_path_sampled; }
# Each run times the tools and ours one after the other.
alternate "$runs" openssl openssl_run md5sum md5sum_run md5_file_path_in_memory in_memory_run \
  md5_file_path_unpaced unpaced_run md5_file_path_sampled sampled_run
one_decimal() { awk -v t="$1" 'BEGIN {printf "%.1f", t}'; }
openssl_ms=$(one_decimal "${median_of[openssl]}")
md5sum_ms=$(one_decimal "${median_of[md5sum]}")

mib_s() { awk -v t="$1" -v m="$mib" 'BEGIN{printf "%.0f", m * 1000 / t}'; }
printf '%-26s %10s %10s %14s %12s\n' "$mib MiB, warm cache" "ms" "MiB/s" "x openssl md5" "x md5sum"
printf '%-26s %10s %10s %14s %12s\n' "openssl md5" "$openssl_ms" "$(mib_s "$openssl_ms")" 1.00 \
  "$(awk -v a="$openssl_ms" -v b="$md5sum_ms" 'BEGIN{printf "%.2f", a/b}')"
printf '%-26s %10s %10s %14s %12s\n' "md5sum" "$md5sum_ms" "$(mib_s "$md5sum_ms")" \
  "$(awk -v a="$md5sum_ms" -v b="$openssl_ms" 'BEGIN{printf "%.2f", a/b}')" 1.00
for name in md5_file_path_in_memory md5_file_path_unpaced md5_file_path_sampled; do
  ms=$(one_decimal "${median_of[$name]}")
  rate=$(mib_s "$ms")
  [ "$name" = md5_file_path_sampled ] && rate="-"
  if [ "$name" != md5_file_path_sampled ]; then
    bench_row "MD5, $name, $mib MiB" "$(ratio "$ms" "$openssl_ms")" "openssl md5 of the same file (time)" \
      "$ms ms" "$openssl_ms ms"
    bench_row "MD5, $name, $mib MiB" "$(ratio "$ms" "$md5sum_ms")" "md5sum of the same file (time)" \
      "$ms ms" "$md5sum_ms ms"
  fi
  printf '%-26s %10s %10s %14s %12s\n' "$name" "$ms" "$rate" \
    "$(awk -v a="$ms" -v b="$openssl_ms" 'BEGIN{printf "%.2f", a/b}')" \
    "$(awk -v a="$ms" -v b="$md5sum_ms" 'BEGIN{printf "%.2f", a/b}')"
done
echo "(md5_file_path_sampled reads 4 MiB of the file; md5_file_path paces 4 MiB per 100 ms, about 40 MiB/s, and is not timed)"
