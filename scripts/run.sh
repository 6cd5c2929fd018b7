#!/usr/bin/env bash
# Builds everything and runs the client against the local service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
bin=build/default/bin

# The local stand-in of the cloud service, seeded with the demo account. It
# writes the client's settings beside the client, where the client reads them.
service_pid=""
stop_service() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
  fi
}
trap stop_service EXIT
if [ -x "$bin/veltra_local_service" ]; then
  data=build/default/local_service
  mkdir -p "$data"
  rm -f "$bin/settings.json"
  "$bin/veltra_local_service" --seed "$bin/local_service_seed.json" --settings-out "$bin/settings.json" \
    --data-dir "$data" >"$data/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do
    [ -s "$bin/settings.json" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -s "$bin/settings.json" ]; then
    sed -n 's/^veltra_local_service: listening on /run: local service listening on /p' "$data/service.log"
    echo "run: settings for the client in $bin/settings.json; sign in as demo / demo1234"
    export VELTRA_SETTINGS=$PWD/$bin/settings.json
  else
    echo "run: the local service did not start:"
    cat "$data/service.log"
    stop_service
  fi
else
  echo "run: the local service is not built; the client will use the settings it finds"
fi

if [ ! -x "$bin/Veltra_Cloud" ]; then
  echo "run: the client is not built yet; built so far:"
  ls "$bin" 2>/dev/null || true
  if [ -n "$service_pid" ] && [ -t 0 ]; then
    echo "run: the local service keeps running; press Ctrl+C to stop it"
    wait "$service_pid" || true
  fi
  exit 0
fi
