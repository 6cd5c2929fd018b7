#!/usr/bin/env bash
# The check each download start makes of its folder (check_download_folder),
# on a folder 20 levels deep, 15 of them writable for the user's group, with
# user and group databases of 100,000 entries each against the same check with
# the system's own databases, the two in turn. The large databases are copies of
# /etc/passwd and /etc/group bound over the originals in a mount namespace of
# their own; the reference runs in one too, without them. Each run is many
# checks in a row, as a folder download of many files makes them, so the
# figure is the steady state's; and, with the large databases, the first
# check after 4 s idle (the median of five a run), as a download started a
# while after the last one makes it, and the check made as the members of the
# groups a directory service keeps have lived their time (the median of five
# a run), against the steady one.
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

# One run: the times of one check in µs, as Google Benchmark reports them, in
# $out/$2.csv; prints the steady check's.
check_us() {
  unshare -m sh -c "$1"' exec "$0" --benchmark_min_time="${DOWNLOAD_FOLDER_MIN_TIME:-4}" --benchmark_format=csv "$@"' \
    "$bench_dir/download_folder_bench" "${@:3}" 2>/dev/null >"$out/$2.csv"
  figure_of BM_check_download_folder "$2"
}
figure_of() {
  awk -F, -v n="$1" '$1 == "\"" n "\"" || $1 == "\"" n "/iterations:1/repeats:5/manual_time_median\"" {print $3}' \
    "$out/$2.csv"
}
large_run() { check_us "mount --bind '$out/passwd' /etc/passwd && mount --bind '$out/group' /etc/group &&" large; }
large_idle() { figure_of BM_check_after_idle large; }
large_lifetime() { figure_of BM_check_at_directory_lifetime_end large; }
system_run() { check_us "" system --benchmark_filter='BM_check_download_folder$'; }
alternate "${DOWNLOAD_FOLDER_ROUNDS:-5}" large large_run idle large_idle lifetime large_lifetime system system_run
large=${median_of[large]}
idle=${median_of[idle]}
lifetime=${median_of[lifetime]}
system=${median_of[system]}
r=$(ratio "$large" "$system")
echo "download folder check: $large µs with $entries users and groups, $system µs with the system's own ($r x)"
bench_row "download folder check, 20 levels (15 group-writable), $entries users and groups" "$r" \
  "the same check with the system's own user and group databases (time)" "$large µs" "$system µs" "<= 1.5"
ri=$(ratio "$idle" "$large")
echo "download folder check after 4 s idle: $idle µs, against $large µs in a row ($ri x)"
bench_row "download folder check after 4 s idle, 20 levels, $entries users and groups" "$ri" \
  "the same check made again at once (time)" "$idle µs" "$large µs" "<= 1.5"
rl=$(ratio "$lifetime" "$large")
echo "download folder check as a directory service's members have lived their time: $lifetime µs, against $large µs in a row ($rl x)"
bench_row "download folder check as a directory service's members have lived their time, 20 levels, $entries users and groups" "$rl" \
  "the same check made again at once (time)" "$lifetime µs" "$large µs" "<= 1.5"

# The sample a download's file is digested by each time the engine lets go
# of it, on the engine's thread: a 24 MiB file in the page cache, against the
# MD5 of as many bytes read in one piece. One run times both.
sample_run() {
  "$bench_dir/download_sample_bench" --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null >"$out/sample.csv"
  figure_of BM_sample_digest sample
}
piece_run() { figure_of BM_one_piece_digest sample; }
alternate "${DOWNLOAD_FOLDER_ROUNDS:-5}" sample sample_run piece piece_run
sample=${median_of[sample]}
piece=${median_of[piece]}
rs=$(ratio "$sample" "$piece")
echo "download file sample at the engine's let-go: $sample µs, $piece µs for as many bytes in one piece ($rs x)"
bench_row "download file sample digest at each let-go, 24 MiB file in the page cache" "$rs" \
  "MD5 of as many bytes read in one piece (time)" "$sample µs" "$piece µs" "<= 3"
