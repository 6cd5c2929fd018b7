#!/usr/bin/env bash
# The picture preview stepping to the next 4000x3000 JPEG, ms until painted:
# from the big-picture cache, and fetched over HTTPS from the local service
# (view address answered at once, bytes through mini_file_downloader); and a
# repaint with the picture shown. References: gdk-pixbuf decoding the same
# file whole, a plain libcurl fetch of the same bytes plus that decode, and a
# plain cairo paint of a picture the size of the window.
set -euo pipefail
bench=${VELTRA_BENCH_DIR:-build/default/bench}
if [ ! -x "$bench/preview_next_bench" ]; then
  echo "preview: not built"
  exit 0
fi
read -r cached uncached repaint decode fetch blit < <(env -u DISPLAY "$bench/preview_next_bench" "${PREVIEW_RUNS:-7}")
awk -v c="$cached" -v u="$uncached" -v r="$repaint" -v d="$decode" -v f="$fetch" -v b="$blit" \
  -v out="${VELTRA_BENCH_ROWS:-/dev/null}" 'BEGIN {
  printf "preview, next picture from the cache (4000x3000 JPEG): %.1f ms\n", c
  printf "preview, next picture fetched from the service:       %.1f ms\n", u
  printf "preview, repaint with the picture shown:              %.1f ms (goal 20 ms)\n", r
  printf "gdk-pixbuf decode of the same file:                   %.1f ms\n", d
  printf "plain libcurl fetch of the same bytes and decode:     %.1f ms\n", f
  printf "cairo paint of a picture the size of the window:      %.3f ms\n", b
  printf "preview next picture, cached\t%.2f\tgdk-pixbuf decode of the same file (time)\t%.1f ms\t%.1f ms\n", c / d, c, d >> out
  printf "preview next picture, fetched\t%.2f\tlibcurl fetch and gdk-pixbuf decode (time)\t%.1f ms\t%.1f ms\n", u / f, u, f >> out
  printf "preview repaint with the picture shown\t%.2f\tthe 20 ms a repaint may take (time)\t%.2f ms\t20 ms\t<= 1\n", r / 20, r >> out
  printf "preview repaint with the picture shown\t%.2f\tcairo paint of a picture the size of the window (time)\t%.2f ms\t%.3f ms\n", r / b, r, b >> out
}'
