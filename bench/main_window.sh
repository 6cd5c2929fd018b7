#!/usr/bin/env bash
# Sign-in to a filled main window: milliseconds from the click on "登 录" to
# the account panel filled (nickname, head image, quota, advertisement) and
# resident memory with the main window shown, headless and on an Xvfb display.
# References: curl fetching the panel's two pictures from the same service
# (the network floor of the step), a GTK 3 hello window on the same display
# (bench/client_startup/gtk_hello_window.cpp), and the client's own memory at
# the login window (what showing the main window adds). Also what each log-out
# and sign-in leaves resident on the gtk host, over 20 of them, against a bound
# of 20 KiB a cycle. And a click with 10,000 rows in the file list and in each
# running transfer list (a transfer tab, the file list's last check box)
# against the same click with 100 rows, on the headless host, each timed until
# the window has laid out and painted what the click changed: a click should
# cost the same however many rows the lists hold. So should a tab click while
# download rows are being added (10,000 rows against 100), and a click on
# "btnDownload" with 5,000 download rows standing against 100.
set -euo pipefail
bench=${VELTRA_BENCH_DIR:-build/default/bench}
export VELTRA_BIN_DIR=${VELTRA_BIN_DIR:-$PWD/build/default/bin}
export VELTRA_SOURCE_DIR=${VELTRA_SOURCE_DIR:-$PWD}
runs=${MAIN_WINDOW_RUNS:-5}
if [ ! -x "$bench/main_window_bench" ] || [ ! -x "$bench/client_startup_bench" ] ||
  [ ! -x "$bench/gtk_hello_window" ] || [ ! -x "$bench/session_cycles_bench" ] ||
  [ ! -x "$bench/click_rows_bench" ] || [ ! -x "$bench/download_click_bench" ]; then
  echo "main window: not built"
  exit 0
fi
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; true; }
trap cleanup EXIT

read -r head_ms head_kib curl_ms < <(env -u DISPLAY "$bench/main_window_bench" "$runs")
read -r _ login_kib _ < <(env -u DISPLAY "$bench/client_startup_bench" "$runs")
clicks=$(env -u DISPLAY "$bench/click_rows_bench" "${CLICK_ROUNDS:-7}")
click() { awk -v k="$1" '$1 == k {print $2}' <<<"$clicks"; }
tab_few=$(click tab_100_ms) tab_many=$(click tab_10000_ms) box_few=$(click box_100_ms) box_many=$(click box_10000_ms)
adding_few=$(click adding_tab_100_ms) adding_many=$(click adding_tab_10000_ms)
clicks=$(env -u DISPLAY "$bench/download_click_bench" "${CLICK_ROUNDS:-7}")
download_few=$(click download_100_ms) download_many=$(click download_5000_ms)

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 10 -u "$fd" number
export DISPLAY=":$number"
read -r gtk_ms gtk_kib _ < <("$bench/main_window_bench" "$runs")
read -r _ gtk_login_kib _ < <("$bench/client_startup_bench" "$runs")
read -r _ hello_kib < <(python3 "$VELTRA_SOURCE_DIR/bench/common/hello_window.py" "$bench" "$runs")
{ read -r cycle_kibs; read -r per_cycle_kib; } < <("$bench/session_cycles_bench" 20)

awk -v hm="$head_ms" -v hk="$head_kib" -v gm="$gtk_ms" -v gk="$gtk_kib" -v cm="$curl_ms" \
    -v lk="$login_kib" -v glk="$gtk_login_kib" -v rk="$hello_kib" -v pc="$per_cycle_kib" -v cyc="$cycle_kibs" \
    -v tf="$tab_few" -v tm="$tab_many" -v bf="$box_few" -v bm="$box_many" \
    -v af="$adding_few" -v am="$adding_many" -v df="$download_few" -v dm="$download_many" \
    -v rows="${VELTRA_BENCH_ROWS:-${VELTRA_BENCH_RATIOS:-/dev/null}}" 'BEGIN {
  printf "sign-in click to filled main window, headless:   %.0f ms, %.1f MiB resident\n", hm, hk / 1024
  printf "sign-in click to filled main window, gtk (Xvfb): %.0f ms, %.1f MiB resident\n", gm, gk / 1024
  printf "curl fetching head image and advertisement:      %.0f ms\n", cm
  printf "client at the login window, headless / gtk:      %.1f / %.1f MiB resident\n", lk / 1024, glk / 1024
  printf "ratio sign-in / curl floor:                      headless %.1f, gtk %.1f\n", hm / cm, gm / cm
  printf "ratio memory main / login window:                headless %.2f, gtk %.2f\n", hk / lk, gk / glk
  printf "GTK 3 hello window:                              %.1f MiB resident (ratio gtk main window %.2f)\n", rk / 1024, gk / rk
  printf "resident after each of 20 log-outs, gtk (KiB):   %s\n", cyc
  printf "resident growth per log-out and sign-in, gtk:    %.1f KiB (after the first five)\n", pc
  printf "click on a transfer tab, 100 / 10,000 rows:      %.1f / %.1f us\n", tf * 1000, tm * 1000
  printf "click on the last row'"'"'s check box, 100 / 10,000: %.1f / %.1f us\n", bf * 1000, bm * 1000
  printf "tab click while rows are added, 100 / 10,000:    %.1f / %.1f us\n", af * 1000, am * 1000
  printf "download click, 100 / 5,000 download rows:       %.1f / %.1f us\n", df * 1000, dm * 1000
  printf "click on a transfer tab, 10,000 rows\t%.2f\tthe same click with 100 rows (time)\t%.1f us\t%.1f us\t<= 1.5\n", tm / tf, tm * 1000, tf * 1000 >> rows
  printf "click on the last row'"'"'s check box, 10,000 rows\t%.2f\tthe same click with 100 rows (time)\t%.1f us\t%.1f us\t<= 1.5\n", bm / bf, bm * 1000, bf * 1000 >> rows
  printf "click on a transfer tab while rows are added, 10,000 rows\t%.2f\tthe same click with 100 rows (time)\t%.1f us\t%.1f us\t<= 1.5\n", am / af, am * 1000, af * 1000 >> rows
  printf "download click, 5,000 download rows\t%.2f\tthe same click with 100 rows (time)\t%.1f us\t%.1f us\t<= 1.5\n", dm / df, dm * 1000, df * 1000 >> rows
  printf "resident growth per log-out and sign-in, gtk\t%.2f\ta bound of 20 KiB a cycle (memory)\t%.1f KiB\t20 KiB\t<= 1.0\n", pc / 20, pc >> rows
  printf "resident with the main window, gtk\t%.2f\tGTK 3 hello window (memory)\t%.1f MiB\t%.1f MiB\t<= 2.0\n", gk / rk, gk / 1024, rk / 1024 >> rows
  printf "sign-in click to filled main window, gtk\t%.2f\tcurl fetching its two pictures (time)\t%.0f ms\t%.0f ms\n", gm / cm, gm, cm >> rows
  printf "sign-in click to filled main window, headless\t%.2f\tcurl fetching its two pictures (time)\t%.0f ms\t%.0f ms\n", hm / cm, hm, cm >> rows
  printf "resident with the main window, gtk\t%.2f\tthe client at the login window (memory)\t%.1f MiB\t%.1f MiB\n", gk / glk, gk / 1024, glk / 1024 >> rows
}'
