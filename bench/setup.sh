#!/usr/bin/env bash
# The setup programs on the real product: package build time and size, and the
# install's pack, verify and extract steps, against Python's zipfile doing the
# same archive work (deflate of the same folder, extraction of the same archive),
# the two in turn.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench_dir=${VELTRA_BENCH_DIR:-$root/build/default/bench}
build_dir=$(cd "$bench_dir/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

start=$(date +%s.%N)
# The settings only name hosts; the figures do not depend on them.
printf '{"api_host": "https://127.0.0.1:1", "web_host": "https://127.0.0.1:1"}\n' >"$out/settings.json"
"$root/scripts/package.sh" --no-build --build-dir "$build_dir" --out "$out/package" --settings "$out/settings.json" >/dev/null
end=$(date +%s.%N)
python3 - "$out/package" "$start" "$end" <<'PY'
import os, sys
pkg, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
def size(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(path) for f in fs)
product = size(os.path.join(pkg, "product"))
installer = os.path.getsize(os.path.join(pkg, "Veltra_Cloudsetup"))
payload = os.path.getsize(os.path.join(pkg, "File.zip"))
print(f"package build (package.sh, whole): {end - start:.2f} s")
print(f"product folder: {product / 1e6:.1f} MB; payload archive: {payload / 1e6:.1f} MB "
      f"({payload / product:.0%}); installer file: {installer / 1e6:.1f} MB")
PY

# Rounds of the package's pack and the payload's extraction, ours and Python's
# zipfile in turn, so that a load that changes weighs on both alike.
source "$root/bench/common/alternate.sh"
ours_ms() {
  VELTRA_PACKAGE_DIR="$out/package" "$bench_dir/setup_bench" --benchmark_filter="^$1\$" --benchmark_format=csv \
    --benchmark_min_time=1 "${extra[@]}" 2>/dev/null | awk -F, -v n="\"$1\"" '$1 == n {print $3}'
}
# Python's zipfile doing the same archive work: "pack" deflates the product
# folder, "extract" unpacks the payload.
zipfile_ms() {
  python3 - "$out/package" "$1" <<'PY'
import os, shutil, sys, tempfile, time, zipfile
pkg, step = sys.argv[1], sys.argv[2]
tmp = tempfile.mkdtemp()
start = time.perf_counter()
if step == "pack":
    with zipfile.ZipFile(os.path.join(tmp, "ref.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        src = os.path.join(pkg, "product")
        for d, _, fs in os.walk(src):
            for f in fs:
                z.write(os.path.join(d, f), os.path.relpath(os.path.join(d, f), src))
else:
    with zipfile.ZipFile(os.path.join(pkg, "File.zip")) as z:
        z.extractall(os.path.join(tmp, "out"))
    shutil.rmtree(os.path.join(tmp, "out"))
print("%.3f" % ((time.perf_counter() - start) * 1000))
shutil.rmtree(tmp)
PY
}
extra=("$@")
pack_run() { ours_ms BM_compress_product; }
pack_ref_run() { zipfile_ms pack; }
extract_run() { ours_ms BM_verify_and_extract_payload; }
extract_ref_run() { zipfile_ms extract; }
alternate "${SETUP_ROUNDS:-3}" pack pack_run pack_ref pack_ref_run extract extract_run extract_ref extract_ref_run
python3 - "${median_of[pack]}" "${median_of[pack_ref]}" "${median_of[extract]}" "${median_of[extract_ref]}" <<'PY'
import os, sys
pack_ms, ref_pack, extract_ms, ref_extract = (float(x) for x in sys.argv[1:5])
def keep(label, ours, theirs, against):
    # One row of scripts/bench.sh's table.
    with open(os.environ.get("VELTRA_BENCH_ROWS") or os.devnull, "a") as f:
        f.write("%s\t%.2f\t%s\t%.0f ms\t%.0f ms\n" % (label, ours / theirs, against, ours, theirs))
keep("setup: pack the product", pack_ms, ref_pack, "Python zipfile, deflate of the same folder (time)")
keep("setup: verify and extract the payload", extract_ms, ref_extract, "Python zipfile extract (time)")
print(f"pack product: {pack_ms:.0f} ms = {pack_ms / ref_pack:.2f}x Python zipfile ({ref_pack:.0f} ms)")
print(f"install (verify + extract payload): {extract_ms:.0f} ms = {extract_ms / ref_extract:.2f}x "
      f"Python zipfile extract ({ref_extract:.0f} ms); the window adds its 2.5 s minimum bar")
PY
