#!/usr/bin/env bash
# Uploading a file of 256 MiB and one of 1 GiB (UPLOAD_BENCH_MIBS) to the local
# service: the client's upload task (its hashes given, the limit set highest,
# so the file goes in blocks of the cap) against curl posting the same bytes as
# one block with the same headers, in the same run; and the task's hashing of
# the larger file against md5sum. A ratio is our time over the tool's (below 1
# is faster).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${VELTRA_BENCH_DIR:-$root/build/default/bench}/upload_bench
runs=${UPLOAD_BENCH_RUNS:-3}
if [ ! -x "$bench" ]; then
  echo "upload_bench is not built (it needs tools/local_service)" >&2
  exit 0
fi

source "$root/bench/common/rows.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The task against curl for each size; the hashing of the largest against md5sum.
for mib in ${UPLOAD_BENCH_MIBS:-256 1024}; do
  file=$work/upload.bin
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
  cat "$file" >/dev/null

  start=$(date +%s%N)
  digest=$(md5sum "$file" | cut -d' ' -f1)
  md5sum_ms=$((($(date +%s%N) - start) / 1000000))

  "$bench" "$file" "$digest" "$runs" >"$work/out.txt"
  upload_ms=$(awk '$1 == "upload_ms" {print $2}' "$work/out.txt")
  curl_ms=$(awk '$1 == "curl_ms" {print $2}' "$work/out.txt")
  hash_ms=$(awk '$1 == "hash_ms" {print $2}' "$work/out.txt")
  block_cap=$(awk '$1 == "block_cap" {print $2}' "$work/out.txt")

  printf '%-40s %10s %10s %8s\n' "$mib MiB, local service over TLS" "ms" "MiB/s" "ratio"
  printf '%-40s %10s %10.0f %8s\n' "curl, one POST of the file" "$curl_ms" "$(awk -v t="$curl_ms" -v m="$mib" 'BEGIN{print m*1000/t}')" 1.00
  printf '%-40s %10s %10.0f %8.2f\n' "upload task ($((block_cap / 1048576)) MiB blocks, complete)" "$upload_ms" \
    "$(awk -v t="$upload_ms" -v m="$mib" 'BEGIN{print m*1000/t}')" "$(ratio "$upload_ms" "$curl_ms")"
  bench_row "upload task, $mib MiB" "$(ratio "$upload_ms" "$curl_ms")" "curl posting the same bytes (time)" \
    "$upload_ms ms" "$curl_ms ms" "<= 1.1"
done
printf '%-40s %10s %10.0f %8s\n' "md5sum" "$md5sum_ms" "$(awk -v t="$md5sum_ms" -v m="$mib" 'BEGIN{print m*1000/t}')" 1.00
printf '%-40s %10s %10.0f %8.2f\n' "task hashing (paced whole + sampled)" "$hash_ms" \
  "$(awk -v t="$hash_ms" -v m="$mib" 'BEGIN{print m*1000/t}')" "$(ratio "$hash_ms" "$md5sum_ms")"
bench_row "upload task hashing, $mib MiB" "$(ratio "$hash_ms" "$md5sum_ms")" "md5sum (time; the digest is paced)" \
  "$hash_ms ms" "$md5sum_ms ms"
echo "(the whole-file digest pauses 100 ms after each 4 MiB read so that hashing never saturates the disk)"
