#!/usr/bin/env bash
# The transfer lists with 1,000 tasks in the main window (headless host, the
# task manager and the controllers replaced by stand-ins): the UI thread's share
# of one poll tick, the router thread's work on a poll answer, the restore of
# 1,000 rows at sign-in, the task table's write rate, and 全部暂停 over 1,000
# rows until they read 已暂停 (also beside 10,000 finished downloads in the
# task table). References measured in
# the same run: the same window's frame with empty lists, and 1,000 prepared
# SQLite UPDATEs in one transaction on a table of the same shape, the same
# pause sent alone with the same answer. And the task
# manager queueing a folder of 5,000 files into lists of 10,000 paused
# downloads, against the same folder queued into empty lists (CPU time). And
# a sign-in to 3,000 stored download rows until every row is listed, with 100
# of them left in the engine's hands (as a kill leaves them) against the same
# sign-in with none left, the two in turn.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${VELTRA_BENCH_DIR:-$root/build/default/bench}/transfer_lists_bench
queue_bench=${VELTRA_BENCH_DIR:-$root/build/default/bench}/folder_queue_bench
left_bench=${VELTRA_BENCH_DIR:-$root/build/default/bench}/signin_left_behind_bench
export VELTRA_BIN_DIR=${VELTRA_BIN_DIR:-$root/build/default/bin}
runs=${TRANSFER_LISTS_RUNS:-3}
if [ ! -x "$bench" ] || [ ! -x "$queue_bench" ] || [ ! -x "$left_bench" ]; then
  echo "transfer lists: not built"
  exit 0
fi
out=$(env -u DISPLAY "$bench" "$runs" 2>/dev/null)
out+=$'\n'$("$queue_bench" "${FOLDER_QUEUE_RUNS:-7}")
out+=$'\n'$(env -u DISPLAY "$left_bench" "${SIGNIN_LEFT_BEHIND_RUNS:-7}" 2>/dev/null)
python3 - "$out" <<'PY'
import os, sys
v = dict((k, float(x)) for k, x in (line.split() for line in sys.argv[1].splitlines() if line.strip()))
def keep(label, value, against, figure, reference, goal=""):
    # One row of scripts/bench.sh's table (bench/README.md).
    with open(os.environ.get("VELTRA_BENCH_ROWS") or os.devnull, "a") as f:
        f.write("\t".join([label, "%.2f" % value, against, figure, reference, goal]) + "\n")
print("1,000 tasks listed, one poll tick:")
print("  UI thread, timer handler:            %8.3f ms" % v["tick_ms"])
print("  UI thread, frame showing the changes: %8.1f ms (empty lists: %.1f ms)" % (v["frame_ms"], v["empty_frame_ms"]))
print("  router thread, answer of 1,000 running downloads to rows and table: %.0f ms" % v["reply_ms"])
print("restore of 1,000 rows at sign-in:      %8.0f ms" % v["restore_ms"])
print("task table at 1,000 running tasks (one transaction per poll pass):")
print("  a pass with its rows:                %8.0f ms = at least %.0f writes/s" % (v["reply_ms"], 1000 * 1000 / v["reply_ms"]))
print("  one update per transaction:          %8.2f ms = %.0f writes/s" % (v["single_ms"], 1000 / v["single_ms"]))
print("  SQLite floor, 1,000 prepared UPDATEs in one transaction: %.0f ms" % v["sqlite_ms"])
keep("transfer lists: frame with 1,000 rows", v["frame_ms"] / v["empty_frame_ms"], "the same frame with empty lists (time)",
     "%.1f ms" % v["frame_ms"], "%.1f ms" % v["empty_frame_ms"])
print("a folder of 5,000 files queued, CPU time: %.0f ms into 10,000 listed rows, %.0f ms into empty lists"
      % (v["listed_cpu_ms"], v["empty_cpu_ms"]))
keep("folder of 5,000 files queued into 10,000 listed rows", v["listed_cpu_ms"] / v["empty_cpu_ms"],
     "the same folder queued into empty lists (CPU time)", "%.0f ms" % v["listed_cpu_ms"],
     "%.0f ms" % v["empty_cpu_ms"], "<= 1.10")
print("全部暂停 over 1,000 running downloads until every row reads 已暂停, mean of 40 presses a run: %.1f ms (the pause sent alone: %.1f ms)"
      % (v["pause_all_ms"], v["pause_alone_ms"]))
keep("transfer lists: 全部暂停 of 1,000 rows to 已暂停", v["pause_all_ms"] / v["pause_alone_ms"],
     "the same pause sent alone, the same answer (time)", "%.1f ms" % v["pause_all_ms"],
     "%.1f ms" % v["pause_alone_ms"], "<= 1.05")
print("the same beside 10,000 finished downloads in the task table: %.1f ms (the pause sent alone: %.1f ms)"
      % (v["pause_all_beside_finished_ms"], v["pause_alone_beside_finished_ms"]))
keep("transfer lists: 全部暂停 of 1,000 rows beside 10,000 finished",
     v["pause_all_beside_finished_ms"] / v["pause_alone_beside_finished_ms"],
     "the same pause sent alone, the same answer (time)", "%.1f ms" % v["pause_all_beside_finished_ms"],
     "%.1f ms" % v["pause_alone_beside_finished_ms"], "<= 1.05")
print("sign-in to 3,000 stored rows listed: %.0f ms with 100 left in the engine's hands, %.0f ms with none"
      % (v["left_ms"], v["none_ms"]))
keep("sign-in with 100 rows left behind, 3,000 stored rows listed", v["left_ms"] / v["none_ms"],
     "the same sign-in with none left behind (time)", "%.0f ms" % v["left_ms"], "%.0f ms" % v["none_ms"], "<= 1.10")
keep("transfer lists: poll pass of 1,000 tasks", v["reply_ms"] / v["sqlite_ms"], "1,000 SQLite UPDATEs in one transaction (time)",
     "%.0f ms" % v["reply_ms"], "%.0f ms" % v["sqlite_ms"])
PY
