# Sourced by bench/<area>.sh: reports rows to scripts/bench.sh's table.
#
#   bench_row MEASURED RATIO AGAINST FIGURE REFERENCE [GOAL]
#   ratio A B            A / B with two decimals
#
# See bench/README.md for the fields.
bench_row() {
  local IFS=$'\t'
  printf '%s\n' "$*" >>"${VELTRA_BENCH_ROWS:-${VELTRA_BENCH_RATIOS:-/dev/null}}"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "0.00"; else printf "%.2f", a / b }'; }
