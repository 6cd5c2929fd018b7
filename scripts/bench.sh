#!/usr/bin/env bash
# Builds the benchmarks and runs every bench/<area>.sh to its end, each next to
# the reference tools it measures in the same run, then prints one table of
# every row they reported, the rows with a goal first.
#
#   scripts/bench.sh [AREA ...]     # only these areas (bench/AREA.sh)
#
# An area's script prints its figures as it likes and reports its rows by
# appending lines to the file named by $VELTRA_BENCH_ROWS (bench/README.md):
#   measured TAB ratio TAB against TAB figure TAB reference's figure [TAB goal]
# Every row carries both figures: one without them is marked "NO FIGURES" in
# the table and fails the run, like a script that fails or runs past
# $BENCH_TIMEOUT seconds (default 1800); the others still run, and the status
# is 0 only when none failed.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/bench.sh [AREA ...]    AREA: $(cd bench && ls -- *.sh | sed 's/\.sh$//' | tr '\n' ' ')"
}
# The areas are checked before anything is built.
scripts=()
for area in "$@"; do
  case $area in
    -h | --help) usage; exit 2 ;;
  esac
  if [[ $area == */* || ! -f bench/$area.sh ]]; then
    echo "bench.sh: no bench/$area.sh" >&2
    usage >&2
    exit 2
  fi
  scripts+=("bench/$area.sh")
done
[ $# -gt 0 ] || scripts=(bench/*.sh)

bash scripts/deps.sh || exit 1
cmake --preset default >/dev/null || exit 1
cmake --build --preset default -j "$(nproc)" || exit 1
export VELTRA_BIN_DIR=$PWD/build/default/bin VELTRA_BENCH_DIR=$PWD/build/default/bench

work=$(mktemp -d "${TMPDIR:-/tmp}/veltra_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
failed=()
for script in "${scripts[@]}"; do
  [ -e "$script" ] || continue
  area=$(basename "$script" .sh)
  echo "== $area"
  : >"$work/$area.rows"
  # Its own process group, so that a time-out ends whatever it started.
  VELTRA_BENCH_ROWS=$work/$area.rows VELTRA_BENCH_RATIOS=$work/$area.rows \
    timeout --kill-after=30 "${BENCH_TIMEOUT:-1800}" bash "$script"
  status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "$area: stopped after ${BENCH_TIMEOUT:-1800} s"
    failed+=("$area (time-out)")
  elif [ "$status" -ne 0 ]; then
    echo "$area: failed with status $status"
    failed+=("$area ($status)")
  fi
done

echo
echo "== every row (load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores)"
python3 - "$work" <<'PY' || failed+=("rows without figures")
import glob, os, re, sys
rows = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.rows"))):
    area = os.path.basename(path)[:-len(".rows")]
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if not 3 <= len(parts) <= 6:
                print("%s: unreadable row: %r" % (area, line), file=sys.stderr)
                continue
            parts += [""] * (6 - len(parts))
            measured, ratio, against, figure, ref_figure, goal = parts
            rows.append({"area": area, "measured": measured, "ratio": ratio, "against": against,
                         "figure": figure, "ref": ref_figure, "goal": goal.strip()})
if not rows:
    print("(no rows)")
    sys.exit(0)

def verdict(row):
    # A ratio alone says nothing of what was measured nor of the load it ran under.
    if not row["figure"].strip() or not row["ref"].strip():
        return "NO FIGURES"
    m = re.fullmatch(r"(<=|>=|<|>)\s*([0-9.]+)", row["goal"])
    if not m:
        return ""
    try:
        value = float(row["ratio"])
    except ValueError:
        return "no figure"
    bound = float(m.group(2))
    ok = {"<=": value <= bound, ">=": value >= bound, "<": value < bound, ">": value > bound}[m.group(1)]
    return "met" if ok else "NOT MET"

for row in rows:
    row["verdict"] = verdict(row)
rows.sort(key=lambda r: 0 if r["goal"] else 1)  # stable: goal rows first, each area in order
head = {"area": "area", "measured": "measured", "figure": "figure", "against": "against",
        "ref": "its figure", "ratio": "ratio", "goal": "goal", "verdict": ""}
cols = ["area", "measured", "figure", "against", "ref", "ratio", "goal", "verdict"]
width = {c: max(len(r[c]) for r in rows + [head]) for c in cols}
def show(r):
    cells = []
    for c in cols:
        cells.append(r[c].rjust(width[c]) if c in ("ratio", "figure", "ref") else r[c].ljust(width[c]))
    return "  ".join(cells).rstrip()
print(show(head))
for i, r in enumerate(rows):
    if i and not r["goal"] and rows[i - 1]["goal"]:
        print()
    print(show(r))
met = sum(1 for r in rows if r["verdict"] == "met")
goals = sum(1 for r in rows if r["goal"])
print("\ngoals met: %d of %d (ratio = our figure / the reference's; below 1 is faster or smaller, "
      "for rates above 1 is faster)" % (met, goals))
bare = [r for r in rows if r["verdict"] == "NO FIGURES"]
if bare:
    print("%d rows without our figure or the reference's (bench/README.md): %s"
          % (len(bare), "; ".join("%s: %s" % (r["area"], r["measured"]) for r in bare)))
    sys.exit(1)
PY
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
