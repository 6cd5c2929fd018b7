#!/usr/bin/env bash
# Builds everything and runs the client against the local service with its
# default seed (user "demo", password "demo1234").
#
# On a display ($DISPLAY set) the client opens there. Without one it runs under
# an Xvfb of its own, and every window it shows is saved as a screenshot into
# a folder this script names; it then stops after VELTRA_RUN_SECONDS (60).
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

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${pids[@]}" 2>/dev/null || true
  stop_service
}
trap cleanup EXIT

if [ -n "${DISPLAY:-}" ]; then
  "$bin/Veltra_Cloud"
  exit 0
fi

work=$(mktemp -d /tmp/veltra_run_XXXXXX)
shots=$work/screenshots
mkdir -p "$shots"
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 -u "$fd" display_number || { echo "run: Xvfb did not start"; exit 1; }
export DISPLAY=":$display_number" GDK_BACKEND=x11
export VELTRA_AUTOMATION=$work/automation.sock
"$bin/Veltra_Cloud" &
client=$!
pids+=("$client")
echo "run: no display; the client runs under Xvfb $DISPLAY, screenshots go to $shots"

# Takes one screenshot of every window the first time it is shown.
python3 - "$VELTRA_AUTOMATION" "$shots" "${VELTRA_RUN_SECONDS:-60}" "$client" <<'PY'
import json, os, socket, sys, time
path, shots, seconds, client = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
def alive():
    try:
        os.kill(client, 0)
        return True
    except OSError:
        return False
deadline = time.time() + 15
sock = None
while sock is None and time.time() < deadline and alive():
    try:
        sock = socket.socket(socket.AF_UNIX); sock.connect(path)
    except OSError:
        sock = None; time.sleep(0.1)
if sock is None:
    sys.exit("run: the client's automation socket did not come up")
reader = sock.makefile("r", encoding="utf-8")
def call(request):
    sock.sendall((json.dumps(request) + "\n").encode())
    return json.loads(reader.readline() or "{}")
seen = set()
end = time.time() + seconds
try:
    while time.time() < end and alive():
        for w in call({"cmd": "windows"}).get("windows", []):
            if w["visible"] and w["id"] not in seen:
                seen.add(w["id"])
                time.sleep(0.3)  # let it paint
                name = "%02d_%s.png" % (len(seen), w["class"])
                call({"cmd": "screenshot", "window": w["id"], "path": os.path.join(shots, name), "from_screen": True})
                print("run: saved", os.path.join(shots, name))
        time.sleep(0.25)
    if alive():
        for w in call({"cmd": "windows"}).get("windows", []):
            call({"cmd": "close", "window": w["id"], "result": 8})
except (OSError, ValueError):
    pass
PY
wait "$client" 2>/dev/null || true
echo "run: screenshots are in $shots"
