#!/usr/bin/env bash
# Builds the installer package: a copy of VeltraSetup carrying the setup skin
# and the product (client, engine library, browser view module, skins, stand-ins,
# uninstaller).
#
#   scripts/package.sh --settings FILE [--no-build] [--build-dir DIR] [--out DIR]
#
# --settings puts a client settings file into the product as settings.json
# (the service's hosts); a package without one could reach no service, so the
# option is required. Prints the package's path; the package installs with no
# arguments.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/package.sh --settings FILE [--no-build] [--build-dir DIR] [--out DIR]
Builds the installer package with FILE as the client's settings.json (the
service's hosts) and prints its path. --no-build packs what DIR (default:
build/default) holds; --out names the package's folder (default: DIR/package).
EOF
}
refuse() {
  echo "package.sh: $1" >&2
  usage >&2
  exit 2
}

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$root/build/default
out=""
settings=""
build=1
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 2 ;;
    --no-build) build=0 ;;
    --build-dir | --out | --settings)
      # A missing value, or the next option taken for one, is a mistake.
      if [ $# -lt 2 ] || [ -z "$2" ] || [ "${2#-}" != "$2" ]; then refuse "$1 needs a value"; fi
      case "$1" in
        --build-dir) build_dir=$2 ;;
        --out) out=$2 ;;
        --settings) settings=$2 ;;
      esac
      shift
      ;;
    *) refuse "unknown argument $1" ;;
  esac
  shift
done
out=${out:-$build_dir/package}
bin=$build_dir/bin

if [ -z "$settings" ]; then
  echo "package.sh: pass --settings FILE, the client's settings.json naming the service's hosts" \
       "(api_host, web_host, ...). The local service writes one with --settings-out, but it listens on a" \
       "new port every run, so a package built from it signs in only while that same service runs." >&2
  usage >&2
  exit 2
fi
if [ ! -r "$settings" ]; then
  echo "package.sh: the settings file $settings cannot be read" >&2
  exit 2
fi

if [ "$build" = 1 ]; then
  (cd "$root" && cmake --preset default >/dev/null &&
   cmake --build --preset default -j "$(nproc)" --target Veltra_Cloud fetch_engine veltra_browser_host VeltraSetup \
     Veltra_Cloud_UnLoad Veltra_Cloud_Updater Veltra_Cloud_CrashReporter veltra_client_skins veltra_installer_skin)
fi

for program in Veltra_Cloud Veltra_Cloud_UnLoad Veltra_Cloud_Updater Veltra_Cloud_CrashReporter VeltraSetup \
               libfetch_engine.so libveltra_browser_host.so; do
  [ -f "$bin/$program" ] || { echo "package.sh: $bin/$program is missing; build first" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out/product" "$out/setup_skin"
cp "$bin/Veltra_Cloud" "$bin/Veltra_Cloud_UnLoad" "$bin/Veltra_Cloud_Updater" \
   "$bin/Veltra_Cloud_CrashReporter" "$bin/libfetch_engine.so" "$bin/libveltra_browser_host.so" \
   "$out/product/"
cp -r "$bin/Skins" "$out/product/Skins"
cp "$settings" "$out/product/settings.json"
cp -r "$build_dir/setup_skins/installer/." "$out/setup_skin/"
cp "$bin/VeltraSetup" "$out/VeltraSetup"
cat > "$out/Setup.ini" <<INI
[SETUP]
productname=Veltra_Cloud
ProductFileDir=$out/product
SetUpResDir=$out/setup_skin
INI

# The builder ends with 1 after a successful build.
status=0
"$out/VeltraSetup" build >"$out/builder.log" 2>&1 || status=$?
if [ "$status" != 1 ]; then
  cat "$out/builder.log" >&2
  exit 1
fi
echo "$out/Veltra_Cloudsetup"
