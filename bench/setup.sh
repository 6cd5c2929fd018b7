#!/usr/bin/env bash
# The setup programs on the real product: package build time and size, and the
# install's pack, verify and extract steps, against Python's zipfile doing the
# same archive work (deflate of the same folder, extraction of the same archive).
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

json=$(mktemp)
VELTRA_PACKAGE_DIR="$out/package" "$bench_dir/setup_bench" --benchmark_format=json --benchmark_min_time=1 "$@" >"$json"
python3 - "$json" "$out/package" <<'PY'
import json, os, shutil, sys, tempfile, time, zipfile
runs = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
pkg = sys.argv[2]
def best(fn, n=3):
    times = []
    for _ in range(n):
        t = time.perf_counter(); fn(); times.append((time.perf_counter() - t) * 1000)
    return min(times)
tmp = tempfile.mkdtemp()
def pack():
    with zipfile.ZipFile(os.path.join(tmp, "ref.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        src = os.path.join(pkg, "product")
        for d, _, fs in os.walk(src):
            for f in fs:
                z.write(os.path.join(d, f), os.path.relpath(os.path.join(d, f), src))
def extract():
    target = os.path.join(tmp, "out")
    with zipfile.ZipFile(os.path.join(pkg, "File.zip")) as z:
        z.extractall(target)
    shutil.rmtree(target)
ref_pack, ref_extract = best(pack), best(extract)
shutil.rmtree(tmp)
pack_ms, extract_ms = runs["BM_compress_product"], runs["BM_verify_and_extract_payload"]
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
rm -f "$json"
