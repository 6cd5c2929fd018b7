# Sourced by bench/<area>.sh: times a reference and ours in turn (A B A B ...)
# over the runs rather than all runs of one and then all of the other, so that
# a load that changes during the run weighs on both alike and cannot turn a
# ratio around.
#
#   alternate RUNS NAME FUNCTION [NAME FUNCTION ...]
#       Calls each FUNCTION once per run, in the order given, RUNS times; a
#       function prints its figure (a number) as the last line of its output.
#       Sets median_of[NAME] to the middle of each one's figures. Fails when a
#       function fails or prints no figure.
#   wall_ms COMMAND [ARG ...]
#       Runs the command, its standard output dropped, and prints its wall
#       time in ms (three decimals); the command's status is its own.
declare -gA median_of=()

alternate() {
  # The locals carry a prefix: the functions called see them (bash scopes
  # dynamically) and may use names such as "out" or "runs" of their own.
  local _alt_runs=$1
  shift
  local -a _alt_names=() _alt_functions=()
  while [ $# -ge 2 ]; do
    _alt_names+=("$1")
    _alt_functions+=("$2")
    shift 2
  done
  local -A _alt_figures=()
  local _alt_run _alt_i _alt_out _alt_figure
  for ((_alt_run = 0; _alt_run < _alt_runs; _alt_run++)); do
    for _alt_i in "${!_alt_functions[@]}"; do
      _alt_out=$("${_alt_functions[$_alt_i]}") ||
        { echo "alternate: ${_alt_names[$_alt_i]} failed" >&2; return 1; }
      _alt_figure=$(printf '%s\n' "$_alt_out" | tail -n 1)
      [[ $_alt_figure =~ ^[0-9.eE+-]+$ ]] ||
        { echo "alternate: ${_alt_names[$_alt_i]} gave no figure" >&2; return 1; }
      _alt_figures[${_alt_names[$_alt_i]}]+="$_alt_figure "
    done
  done
  for _alt_i in "${!_alt_names[@]}"; do
    # shellcheck disable=SC2086 # one figure a word
    median_of[${_alt_names[$_alt_i]}]=$(printf '%s\n' ${_alt_figures[${_alt_names[$_alt_i]}]} | sort -g |
      awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}')
  done
}

wall_ms() {
  local _wall_start _wall_end _wall_status=0
  _wall_start=$(date +%s%N)
  "$@" >/dev/null || _wall_status=$?
  _wall_end=$(date +%s%N)
  awk -v ns=$((_wall_end - _wall_start)) 'BEGIN {printf "%.3f\n", ns / 1e6}'
  return "$_wall_status"
}
