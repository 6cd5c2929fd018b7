#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test
# through CTest. Extra arguments go to ctest (for example -L unit). It ends
# with the cases that were skipped, which CTest counts as passed.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/test.sh [CTEST OPTION ...]
Installs what is missing, builds, and runs every test through CTest, then lists
the skipped cases. The options go to ctest: -L unit, -R client_tour, -E regex,
-j 4, --output-on-failure, --rerun-failed, ... VELTRA_PRESET names the preset
(default: default).
EOF
}

# ctest takes a word it does not know for nothing and runs every test, so a
# mistyped argument is caught here, before anything is built.
with_value=" -L --label-regex -LE --label-exclude -R --tests-regex -E --exclude-regex -j --parallel -C
  --build-config -O --output-log --output-junit -I --tests-information -FA --fixture-exclude-any -FS
  --fixture-exclude-setup -FC --fixture-exclude-cleanup --repeat --repeat-until-fail --timeout --stop-time
  --test-load --max-width --resource-spec-file --test-output-size-passed --test-output-size-failed
  --test-output-truncation "
flags=" -V --verbose -VV --extra-verbose -Q --quiet -N --show-only --output-on-failure --stop-on-failure
  --progress -U --union --rerun-failed --schedule-random --no-label-summary --no-subproject-summary
  --print-labels --no-tests=error --no-tests=ignore --debug -F "
refuse() {
  echo "test.sh: $1" >&2
  usage >&2
  exit 2
}
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  arg=${args[i]}
  case $arg in
    -h | --help) usage; exit 2 ;;
    --preset | --preset=*) refuse "the preset comes from VELTRA_PRESET, not $arg" ;;
    -j[0-9]* | --show-only=*) ;;
    -*)
      if [[ $with_value =~ [[:space:]]"$arg"[[:space:]] ]]; then
        ((i + 1 < ${#args[@]})) || refuse "$arg needs a value"
        i=$((i + 1))
      elif ! [[ $flags =~ [[:space:]]"$arg"[[:space:]] ]]; then
        refuse "unknown option $arg"
      fi
      ;;
    *) refuse "$arg is no option (the arguments go to ctest: -L unit, -R name, ...)" ;;
  esac
done

cd "$(dirname "$0")/.."
bash scripts/deps.sh
preset=${VELTRA_PRESET:-default}
build=build/$preset
jobs=$(nproc)
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"
# Each test runs in a network of its own; say once when this machine cannot
# give one (the tests then share its ports with whatever runs beside them).
if ! note=$("$build/tests/veltra_run_test" true 2>&1) || [ -n "$note" ]; then
  echo "test: $note"
fi
rm -rf "$build/test-results"
status=0
ctest --preset "$preset" -j "$jobs" "$@" || status=$?
python3 scripts/test_results.py skipped "$build/test-results"
exit $status
