#!/usr/bin/env bash
# Checks that every C++ file git tracks is laid out as .clang-format says.
# Prints the files that differ and exits 1; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
count=$(git ls-files '*.cpp' '*.h' | wc -l)
differ=$(git ls-files -z '*.cpp' '*.h' | xargs -0 -P "$(nproc)" -n 40 clang-format --dry-run 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$differ" ]; then
  echo "check-format: these files differ from .clang-format (clang-format -i FILE mends one):"
  printf '  %s\n' $differ
  exit 1
fi
echo "check-format: $count files as .clang-format lays them out"
