#!/usr/bin/env python3
"""Runs a Google Benchmark program in rounds and writes one report of medians.

    gbench_rounds.py ROUNDS OUT -- PROGRAM [ARG ...]

Each round runs the program once, every benchmark of it once in its order, so
that a reference and ours are timed in turn (A B A B ...) over the rounds rather
than all of one and then all of the other: a load that changes during the run
weighs on both alike and cannot turn a ratio around. OUT gets the program's own
JSON report, each figure the median over the rounds (an errored round is left
out of a benchmark's figures; the benchmark is marked errored when every round
of it was). The program's output is dropped, and shown when it fails.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile


def merged(reports):
    runs = {}
    for report in reports:
        for b in report.get("benchmarks", []):
            runs.setdefault(b["name"], []).append(b)
    out = dict(reports[0])
    out["benchmarks"] = []
    for first in reports[0].get("benchmarks", []):
        each = runs[first["name"]]
        good = [b for b in each if not b.get("error_occurred")] or each
        b = dict(first)
        for key, value in first.items():
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                continue
            values = [x[key] for x in good if isinstance(x.get(key), (int, float))]
            if values:
                b[key] = statistics.median_low(values)
        if all(x.get("error_occurred") for x in each):
            b["error_occurred"] = True
        else:
            b.pop("error_occurred", None)
            b.pop("error_message", None)
        b["rounds"] = len(good)
        out["benchmarks"].append(b)
    return out


def main(argv):
    if len(argv) < 4 or argv[2] != "--" or not argv[0].isdigit() or int(argv[0]) < 1:
        print("usage: " + __doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    rounds, out, program = int(argv[0]), argv[1], argv[3:]
    reports = []
    with tempfile.TemporaryDirectory() as work:
        for r in range(rounds):
            path = os.path.join(work, "%d.json" % r)
            run = subprocess.run(program + ["--benchmark_out=" + path, "--benchmark_out_format=json"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if run.returncode != 0 or not os.path.exists(path):
                sys.stderr.write(run.stderr)
                print("%s: ended with status %d in round %d" % (program[0], run.returncode, r + 1),
                      file=sys.stderr)
                return 1
            with open(path, encoding="utf-8") as f:
                reports.append(json.load(f))
    with open(out, "w", encoding="utf-8") as f:
        json.dump(merged(reports), f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
