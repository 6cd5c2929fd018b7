#!/usr/bin/env bash
# Builds the benchmarks and runs every bench/<area>.sh to its end, each next to
# the reference tools it measures in the same run, then prints one table of
# every ratio.
#
# An area's script prints its figures as it likes and appends one line per
# ratio to the file named by $VELTRA_BENCH_RATIOS:
#   <what was measured> TAB <ratio> TAB <what it is measured against>
# A script that fails is reported, and the others still run.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh || exit 1
cmake --preset default >/dev/null || exit 1
cmake --build --preset default -j "$(nproc)" || exit 1
export VELTRA_BIN_DIR=$PWD/build/default/bin VELTRA_BENCH_DIR=$PWD/build/default/bench

work=$(mktemp -d "${TMPDIR:-/tmp}/veltra_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

failed=()
for script in bench/*.sh; do
  [ -e "$script" ] || continue
  area=$(basename "$script" .sh)
  echo "== $area"
  : >"$work/$area.ratios"
  VELTRA_BENCH_RATIOS=$work/$area.ratios bash "$script" "$@"
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "$area: failed with status $status"
    failed+=("$area ($status)")
  fi
done

echo
echo "== every ratio"
python3 - "$work" <<'PY'
import glob, os, sys
rows = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.ratios"))):
    area = os.path.basename(path)[:-len(".ratios")]
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3:
                rows.append((area, parts[0], parts[1], parts[2]))
if not rows:
    print("(no ratios)")
    sys.exit(0)
widths = [max(len(r[i]) for r in rows + [("area", "measured", "ratio", "against")]) for i in range(3)]
line = "%-{0}s  %-{1}s  %{2}s  %s".format(*widths)
print(line % ("area", "measured", "ratio", "against"))
for row in rows:
    print(line % row)
PY
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
