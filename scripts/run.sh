#!/usr/bin/env bash
# Builds the programs a run needs (the tests and benchmarks are test.sh's and
# bench.sh's) and runs the client against the local service with its default
# seed (tools/local_service/README.md lists the accounts).
#
# On a display ($DISPLAY set) the client opens there; the service stops when
# the client ends. Without one, scripts/tour.py takes the client through a
# guided tour under an Xvfb of its own and keeps a screenshot of every step in
# build/default/tour.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target Veltra_Cloud fetch_engine veltra_browser_host \
  Veltra_Cloud_Updater Veltra_Cloud_CrashReporter veltra_client_skins veltra_client_skin_animations veltra_local_service
bin=build/default/bin

for program in Veltra_Cloud veltra_local_service; do
  if [ ! -x "$bin/$program" ]; then
    echo "run: $bin/$program is not built"
    exit 1
  fi
done

# Earlier versions of this script wrote the service's settings beside the
# client, where they outlived the service.
if grep -qs '"api_host" *: *"https://127.0.0.1:' "$bin/settings.json"; then rm -f "$bin/settings.json"; fi

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display: a guided tour of the client under Xvfb"
  exec python3 scripts/tour.py --bin "$bin" --out build/default/tour
fi

# The service's certificate, data and the client's settings live in a
# temporary folder that goes with the service; its log stays in the build.
work=$(mktemp -d "${TMPDIR:-/tmp}/veltra_run_XXXXXX")
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

service_log=$PWD/build/default/local_service.log
"$bin/veltra_local_service" --seed "$bin/local_service_seed.json" --settings-out "$work/settings.json" \
  --data-dir "$work/service" >"$service_log" 2>&1 &
service_pid=$!
for _ in $(seq 150); do
  [ -s "$work/settings.json" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/settings.json" ]; then
  echo "run: the local service did not start:"
  cat "$service_log"
  exit 1
fi

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
sed -n 's/^veltra_local_service: listening on /run: local service listening on /p' "$service_log"
cat <<EOF
run: sign in with one of the demo accounts:
       demo / demo1234       files, pictures, favourites, recycle bin (second password 123456)
       verify / verify1234   asks to verify the device by SMS (the stand-in sends none)
       nophone / nophone1234 asks to bind a phone
       limited / limited1234  a free account: 3 tasks each way (its folder 照片 of 4 is refused)
run: the client's log:  $data_home/Orlo/Log/Veltra_Cloud.log
run: the service's log: $service_log
run: the service stops when the client ends
EOF
status=0
VELTRA_SETTINGS=$work/settings.json "$bin/Veltra_Cloud" || status=$?
echo "run: the client ended (status $status); stopping the local service"
exit "$status"
