#!/usr/bin/env python3
# Checks that routed message names and routing names are written only in their
# component's header under client/messages: every other file under client/, tests/
# and bench/ uses the constants, so a misspelt name fails the build. Prints each
# string literal that spells a name elsewhere and exits 1.
#
# A few names are also ordinary words of the data the messages carry; their
# literals are data where they stand and are not reported (see DATA_WORDS).
import os
import re
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
HEADERS = "client/messages/include/messages"

# Names that are also data: the task manager's control words and the QR
# poller's "operate" ("start", "stop"; "start" is also the engine library's
# entry symbol), parameter and user_data keys ("has_l2_pswd", "show_window"),
# the settings dialog's user_data tags ("find_l2_pswd", "change_l2_pswd"), a
# control name ("set_l2_pswd"), a login-store key ("auto_login"), the
# thumbnail download tag ("preview"), a test's row names ("copy") and the C
# library's function a test shim stands in for ("rename").
DATA_WORDS = {"start", "stop", "has_l2_pswd", "show_window", "find_l2_pswd", "change_l2_pswd",
              "set_l2_pswd", "auto_login", "preview", "copy", "rename"}


def literals(text):
    """Yields (line, literal) for the string literals outside comments."""
    i, n, line = 0, len(text), 1
    while i < n:
        ch = text[i]
        if ch == "\n":
            line += 1
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i)
            line += text.count("\n", i, j)
            i = j + 2
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            delim = re.match(r'R"([^(]*)\(', text[i:]).group(1)
            j = text.find(")" + delim + '"', i)
            line += text.count("\n", i, j)
            i = j + len(delim) + 2
        elif ch in "\"'":
            j = i + 1
            while text[j] != ch:
                j += 2 if text[j] == "\\" else 1
            if ch == '"':
                yield line, text[i + 1:j]
            i = j + 1
        else:
            i += 1


def main():
    names = set()
    for header in os.listdir(os.path.join(ROOT, HEADERS)):
        with open(os.path.join(ROOT, HEADERS, header), encoding="utf-8") as f:
            names.update(re.findall(r'inline constexpr char \w+\[\] = "([^"]+)";', f.read()))
    files = subprocess.check_output(["git", "ls-files", "client", "tests", "bench"], cwd=ROOT, text=True).split()
    found = []
    for path in files:
        if not path.endswith((".cpp", ".h")) or path.startswith(HEADERS):
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            for line, literal in literals(f.read()):
                if literal in names and literal not in DATA_WORDS:
                    found.append('%s:%d: "%s"' % (path, line, literal))
    if found:
        print("check-message-names: these name literals should use their component's constant (%s):" % HEADERS)
        print("\n".join("  " + f for f in found))
        return 1
    print("check-message-names: %d names, each written only in its header" % len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
