#!/usr/bin/env bash
# Builds everything and runs the client against the local service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
bin=build/default/bin
if [ ! -x "$bin/Veltra_Cloud" ]; then
  echo "run: the client is not built yet; built so far:"
  ls "$bin" 2>/dev/null || true
  exit 0
fi
