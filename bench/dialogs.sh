#!/usr/bin/env bash
# The move picker over a tree of 1,000 folders on the headless host: ms from
# creating it to its first paint with the root's 50 folders, ms to open one
# of them (19 new nodes) and ms to open the other 49 at once (931 nodes), each
# until painted. The router's cadence (a handler thread rests 50 ms after each
# message) sets most of the last, so its goal is on the part after the
# service's last answer. References: the same 950
# nodes added straight into the kit's tree (what routing and the replies
# add), and a plain cairo fill of the 380x300 frame.

set -euo pipefail
bench=${VELTRA_BENCH_DIR:-build/default/bench}
if [ ! -x "$bench/folder_picker_bench" ]; then
  echo "dialogs: not built"
  exit 0
fi
read -r first one level beyond direct fill < <(env -u DISPLAY "$bench/folder_picker_bench" "${PICKER_RUNS:-7}")
awk -v f="$first" -v o="$one" -v l="$level" -v b="$beyond" -v d="$direct" -v c="$fill" \
  -v out="${VELTRA_BENCH_ROWS:-${VELTRA_BENCH_RATIOS:-/dev/null}}" 'BEGIN {
  printf "move picker, first paint with 50 folders:         %.1f ms\n", f
  printf "move picker, expand one folder (19 nodes):       %.1f ms\n", o
  printf "move picker, expand a level (49 folders, 931 nodes): %.1f ms\n", l
  printf "  of which after the service'"'"'s last answer:       %.1f ms (goal 100 ms)\n", b
  printf "950 such nodes built straight into the tree:      %.1f ms\n", d
  printf "cairo fill of the 380x300 frame:                  %.3f ms\n", c
  printf "ratio expand a level / direct nodes:              %.2f\n", l / d
  printf "move picker expand a level, after the service'"'"'s last answer\t%.2f\tgoal of 100 ms (time)\t%.1f ms\t100 ms\t<= 1\n", b / 100, b >> out
  printf "move picker first paint\t%.2f\tplain cairo fill of the frame (time)\t%.1f ms\t%.3f ms\n", f / c, f, c >> out
  printf "move picker expand a level\t%.2f\tthe same nodes built straight into the tree (time)\t%.1f ms\t%.1f ms\n", l / d, l, d >> out
  printf "move picker expand one folder\t%.2f\tplain cairo fill of the frame (time)\t%.1f ms\t%.3f ms\n", o / c, o, c >> out
}'

