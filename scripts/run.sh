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
bin=$PWD/build/default/bin
if [ ! -x "$bin/Veltra_Cloud" ] || [ ! -x "$bin/veltra_local_service" ]; then
  echo "run: the client is not built yet; built so far:"
  ls "$bin" 2>/dev/null || true
  exit 0
fi

work=$(mktemp -d /tmp/veltra_run_XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

"$bin/veltra_local_service" --seed "$bin/local_service_seed.json" --data-dir "$work/service" \
  --settings-out "$work/settings.json" >"$work/service.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/settings.json" ] && break; sleep 0.1; done
if [ ! -s "$work/settings.json" ]; then
  echo "run: the local service did not start; see $work/service.log"
  exit 1
fi
export VELTRA_SETTINGS=$work/settings.json
echo "run: local service up ($(grep -o '"api_host"[^,]*' "$work/settings.json")); sign in as demo / demo1234"

if [ -n "${DISPLAY:-}" ]; then
  "$bin/Veltra_Cloud"
  exit 0
fi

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
