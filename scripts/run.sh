#!/usr/bin/env bash
# Builds the programs a run needs (the tests and benchmarks are test.sh's and
# bench.sh's) and runs the client against the local service with its default
# seed (tools/local_service/README.md lists the accounts).
#
# On a display ($DISPLAY set) the client opens there; the service stops when
# the client ends. The SMS codes the service "sends" are printed here, and a
# printed command scans and confirms the QR code on show. Without a display,
# scripts/tour.py takes the client through a guided tour under an Xvfb of its
# own and keeps a screenshot of every step in build/default/tour.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/run.sh
Builds what is missing and runs the client against the local service. On a
display it prints the demo accounts, the SMS codes the service sends and a
command that scans the QR code on show; without one it runs the guided tour
under an Xvfb of its own (screenshots in build/default/tour).
EOF
}
if [ $# -gt 0 ]; then
  case $1 in
    -h | --help) usage; exit 2 ;;
    *) echo "run.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
fi

cd "$(dirname "$0")/.."
bin=build/default/bin
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
client_log=$data_home/Orlo/Log/Veltra_Cloud.log
service_log=$PWD/build/default/local_service.log

# The folder of the client's instance lock, found as the client finds it.
instance_folder() {
  if [[ ${XDG_RUNTIME_DIR:-} == /* ]]; then
    echo "${XDG_RUNTIME_DIR%/}"
  elif [ -d "/run/user/$(id -u)" ] && [ -w "/run/user/$(id -u)" ]; then
    echo "/run/user/$(id -u)"
  else
    local temp=${TMPDIR:-/tmp}
    [[ $temp == /* ]] || temp=/tmp
    echo "${temp%/}/Veltra_Cloud-$(id -u)"
  fi
}

# The process that holds a flock on the file; nothing when none does. Read
# from /proc/locks, so that looking takes no lock a starting client could miss.
lock_holder() {
  local inode
  inode=$(stat -c %i "$1" 2>/dev/null) || return 0
  awk -v inode="$inode" '$2 == "FLOCK" { n = split($6, id, ":"); if (id[n] == inode) { print $5; exit } }' \
    /proc/locks
}

if [ -n "${DISPLAY:-}" ]; then
  # One client runs per user: a second would only bring the first forward and
  # end, and this run's service would then write over the first run's log.
  folder=$(instance_folder)
  mkdir -p -m 700 "$folder"
  run_lock=$folder/veltra_run.lock
  exec 9<>"$run_lock"
  if ! flock -n 9; then
    echo "run: a client is already running: $(cat "$run_lock" 2>/dev/null || true)" >&2
    echo "run: end that client first" >&2
    exit 1
  fi
  holder=$(lock_holder "$folder/{37C2DF2D-1C97-4E87-AD68-11D868B8995E}.lock")
  if [ -n "$holder" ]; then
    echo "run: a client is already running: pid $holder ($(readlink "/proc/$holder/exe" 2>/dev/null || echo "program unknown"))," \
      "its log $client_log" >&2
    echo "run: end that client first" >&2
    exit 1
  fi
  printf 'scripts/run.sh (pid %s) in %s on display %s; the client'"'"'s log %s, the service'"'"'s log %s\n' \
    "$$" "$PWD" "$DISPLAY" "$client_log" "$service_log" >"$run_lock"
fi

bash scripts/deps.sh 9>&-
cmake --preset default >/dev/null 9>&-
cmake --build --preset default -j "$(nproc)" --target Veltra_Cloud fetch_engine veltra_browser_host \
  Veltra_Cloud_Updater Veltra_Cloud_CrashReporter veltra_client_skins veltra_client_skin_animations \
  veltra_local_service 9>&-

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

# The service's certificate, data, control token and the client's settings
# live in a temporary folder that goes with the service; its log stays in the
# build.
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

# The control paths answer only requests with this token, so no other program
# on the machine can sign in through them.
(umask 077 && od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$work/control_token")
token=$(cat "$work/control_token")

# Every line of the service goes to its log; the SMS codes it "sends" are
# shown here as well.
relay_service_output() {
  exec 9>&-
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$service_log"
    case $line in
      "veltra_local_service: SMS code "*) printf 'run: %s\n' "${line#veltra_local_service: }" ;;
    esac
  done
}
: >"$service_log"
"$bin/veltra_local_service" --seed "$bin/local_service_seed.json" --settings-out "$work/settings.json" \
  --data-dir "$work/service" --control-token-file "$work/control_token" --print-sms \
  > >(relay_service_output) 2>&1 9>&- &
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

address=$(sed -n 's/^ *"api_host" *: *"\(https:[^"]*\)".*/\1/p' "$work/settings.json")
cat <<EOF
run: local service listening on $address
run: sign in with one of the demo accounts:
       demo / demo1234       files, pictures, favourites, recycle bin (second password 123456)
       verify / verify1234   asks to verify the device by SMS
       nophone / nophone1234 asks to bind a phone (any 11-digit number gets a code)
       limited / limited1234 a free account: 3 tasks each way (its folder 照片 of 4 is refused)
run: the SMS codes the service sends are printed here
run: to scan the QR code on show and confirm it as demo (or another account):
curl -s --cacert $work/service/ca.pem -H 'X-Veltra-Control-Token: $token' -d '{"passport": "demo"}' $address/__control/qr/approve
run: the client's log:  $client_log
run: the service's log: $service_log
run: the service stops when the client ends
EOF
status=0
VELTRA_SETTINGS=$work/settings.json "$bin/Veltra_Cloud" 9>&- || status=$?
echo "run: the client ended (status $status); stopping the local service"
exit "$status"
