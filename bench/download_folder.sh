#!/usr/bin/env bash
# The check each download start makes of its folder (check_download_folder),
# on a folder 20 levels deep, 15 of them writable for the user's group, with
# user and group databases of 100,000 entries each against the same check with
# the system's own databases, the two in turn. The large databases are copies of
# /etc/passwd and /etc/group bound over the originals in a mount namespace of
# their own; the reference runs in one too, without them. Each run is many
# checks in a row, as a folder download of many files makes them, so the
# figure is the steady state's, with the databases asked again as often as
# what was read of them expires.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench_dir=${VELTRA_BENCH_DIR:-$root/build/default/bench}
source "$root/bench/common/alternate.sh"
source "$root/bench/common/rows.sh"

if ! unshare -m true 2>/dev/null; then
  echo "download_folder: no mount namespace may be made here (unshare -m); the row is skipped"
  exit 0
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
entries=${DOWNLOAD_FOLDER_ENTRIES:-100000}
cp /etc/passwd "$out/passwd"
cp /etc/group "$out/group"
awk -v n="$entries" 'BEGIN { for (i = 0; i < n; i++)
  printf "benchuser%d:x:%d:%d::/nonexistent:/usr/sbin/nologin\n", i, 3000000 + i, 3000000 + i }' >>"$out/passwd"
awk -v n="$entries" 'BEGIN { for (i = 0; i < n; i++) printf "benchgroup%d:x:%d:\n", i, 3000000 + i }' >>"$out/group"

# One run: the time of one check in µs, as Google Benchmark reports it.
check_us() {
  unshare -m sh -c "$1"' exec "$0" --benchmark_min_time="${DOWNLOAD_FOLDER_MIN_TIME:-4}" --benchmark_format=csv' \
    "$bench_dir/download_folder_bench" 2>/dev/null | awk -F, '$1 == "\"BM_check_download_folder\"" {print $3}'
}
large_run() { check_us "mount --bind '$out/passwd' /etc/passwd && mount --bind '$out/group' /etc/group &&"; }
system_run() { check_us ""; }
alternate "${DOWNLOAD_FOLDER_ROUNDS:-5}" large large_run system system_run
large=${median_of[large]}
system=${median_of[system]}
r=$(ratio "$large" "$system")
echo "download folder check: $large µs with $entries users and groups, $system µs with the system's own ($r x)"
bench_row "download folder check, 20 levels (15 group-writable), $entries users and groups" "$r" \
  "the same check with the system's own user and group databases (time)" "$large µs" "$system µs" "<= 1.5"
