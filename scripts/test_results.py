#!/usr/bin/env python3
"""Reads the cases' results the tests write (<build>/test-results/<test>.xml,
GoogleTest's XML report; one file per CTest test).

  test_results.py skipped DIR            lists the skipped cases with their reasons
  test_results.py failed DIR LOG TEST... lists the failing cases of the failed CTest
                                         tests; a test that left no report (a crash
                                         or a time-out) is looked up in CTest's log
"""
import glob
import os
import re
import sys
import xml.etree.ElementTree as ElementTree


def cases(path):
    """(suite.case, kind, message) for every case of one report; kind is
    "passed", "skipped" or "failed"."""
    try:
        root = ElementTree.parse(path).getroot()
    except (ElementTree.ParseError, OSError):
        return
    for case in root.iter("testcase"):
        name = "%s.%s" % (case.get("classname", ""), case.get("name", ""))
        failure = case.find("failure")
        skipped = case.find("skipped")
        if failure is not None:
            yield name, "failed", failure_text(failure.get("message", ""))
        elif skipped is not None or case.get("result") == "skipped":
            message = skipped.get("message", "") if skipped is not None else ""
            # GoogleTest puts the file and line before the reason.
            yield name, "skipped", first_line(message.split("\n", 1)[-1] if "\n" in message else message)
        else:
            yield name, "passed", ""


def failure_text(message):
    """The failure's place and its first line: "file.cpp:80: Value of: ..."."""
    lines = message.strip().split("\n")
    if len(lines) > 1 and re.match(r"^\S+:\d+$", lines[0]):
        return first_line("%s: %s" % (os.path.basename(lines[0]), lines[1]))
    return first_line(message)


def first_line(text):
    return text.strip().split("\n", 1)[0][:200]


def skipped(folder):
    found = []
    for path in sorted(glob.glob(os.path.join(folder, "*.xml"))):
        test = os.path.basename(path)[:-4]
        found += [(test, name, why) for name, kind, why in cases(path) if kind == "skipped"]
    if not found:
        print("skipped cases: none")
        return
    print("skipped cases (%d):" % len(found))
    for test, name, why in found:
        print("  %s: %s%s" % (test, name, " (%s)" % why if why else ""))


def unfinished_case(log, test):
    """The case of the test that started and never ended in CTest's log."""
    try:
        text = open(log, encoding="utf-8", errors="replace").read()
    except OSError:
        return None
    # CTest's log gives each test's output after a line naming the test.
    start = text.rfind('Test: %s\n' % test)
    if start < 0:
        start = text.rfind(' %s\n' % test)
    if start < 0:
        return None
    section = text[start:]
    end = section.find("<end of output>")
    if end > 0:
        section = section[:end]
    running = None
    for line in section.splitlines():
        match = re.match(r"\[ RUN      \] (\S+)", line)
        if match:
            running = match.group(1)
        elif re.match(r"\[ +(OK|FAILED|SKIPPED) +\] ", line):
            running = None
    return running


def failed(folder, log, tests):
    for test in tests:
        path = os.path.join(folder, test + ".xml")
        failing = [(name, why) for name, kind, why in cases(path) if kind == "failed"] if os.path.exists(path) else []
        if failing:
            for name, why in failing:
                print("  %s: %s%s" % (test, name, ": %s" % why if why else ""))
            continue
        running = unfinished_case(log, test) if log else None
        if running:
            print("  %s: %s (did not finish: crashed, hung or timed out)" % (test, running))
        elif os.path.exists(path):
            print("  %s: no failing case in its report (it failed outside the cases; see the log)" % test)
        else:
            print("  %s: no report (it ended before its first case or outside the cases; see the log)" % test)


def main(argv):
    if len(argv) >= 3 and argv[1] == "skipped":
        skipped(argv[2])
    elif len(argv) >= 4 and argv[1] == "failed":
        failed(argv[2], argv[3], argv[4:])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
