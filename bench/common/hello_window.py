"""The GTK 3 hello window (build/<preset>/bench/gtk_hello_window) started RUNS
times on $DISPLAY: prints the median milliseconds from the start until its
window is mapped and the median resident KiB then.

    python3 bench/common/hello_window.py BENCH_DIR RUNS
"""
import os
import subprocess
import sys
import time

bench_dir, runs = sys.argv[1], int(sys.argv[2])
times, memory = [], []
for _ in range(runs):
    start = time.monotonic()
    p = subprocess.Popen([os.path.join(bench_dir, "gtk_hello_window")], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    try:
        if p.stdout.readline().strip() != b"shown":
            sys.exit("the hello window did not show")
        times.append((time.monotonic() - start) * 1000)
        with open("/proc/%d/status" % p.pid) as f:
            memory.append(next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")))
    finally:
        p.kill()
        p.wait()
times.sort()
memory.sort()
print("%.1f %d" % (times[runs // 2], memory[runs // 2]))
