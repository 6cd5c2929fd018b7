"""Resident memory of one process by what is mapped: sums Rss (and Pss) of
a /proc/PID/smaps copy per mapped file, per library family and for the
anonymous kinds (heap, thread stacks, other anonymous), largest first.

    python3 bench/common/smaps_groups.py SMAPS [--files]

--files lists every mapped file on its own instead of the families.
"""
import collections
import re
import sys

FAMILIES = [
    ("libcrypto/libssl", r"/lib(crypto|ssl)\.so"),
    ("gnutls/nettle/gmp/tasn1/p11/idn/unistring", r"/lib(gnutls|nettle|hogweed|gmp|tasn1|p11-kit|idn2|unistring)\b"),
    ("aria2/fetch engine", r"/lib(aria2|fetch_engine)"),
    ("icu", r"/libicu"),
    ("sqlite", r"/libsqlite"),
    ("gtk/gdk", r"/lib(gtk|gdk|atk|atk-bridge|atspi)-"),
    ("glib/gio/gobject", r"/lib(glib|gio|gobject|gmodule)-"),
    ("pango/harfbuzz/fontconfig/freetype", r"/lib(pango|harfbuzz|fontconfig|freetype|fribidi|thai|datrie|graphite2)"),
    ("cairo/pixman/png/jpeg", r"/lib(cairo|pixman|png|jpeg|turbojpeg|gdk_pixbuf)"),
    ("X11 libs", r"/lib(X|xcb)"),
    ("libstdc++/libc/ld", r"/(libstdc\+\+|libc\.so|libm\.so|ld-linux|libgcc_s)"),
    ("fonts", r"\.(ttf|ttc|otf|pcf|pfb)(\.gz)?$"),
    ("caches (fontconfig, icons, mime)", r"(fontconfig/.*cache|\.cache$|icon-theme\.cache|mime\.cache|/mime/)"),
    ("X shared memory", r"^/SYSV|\(deleted\)|/memfd:"),
    ("client executable", r"/bin/"),
]


def read(path):
    maps = []
    current = None
    for line in open(path, encoding="utf-8", errors="replace"):
        head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$", line)
        if head:
            current = {"name": head.group(4).strip(), "perms": head.group(3), "Rss": 0, "Pss": 0,
                       "size": (int(head.group(2), 16) - int(head.group(1), 16)) // 1024}
            maps.append(current)
            continue
        field = re.match(r"^(Rss|Pss):\s+(\d+) kB", line)
        if field and current is not None:
            current[field.group(1)] = int(field.group(2))
    return maps


def group(m, by_file):
    name = m["name"]
    if name == "[heap]":
        return "heap ([heap])"
    if name.startswith("[stack"):
        return "main stack"
    if name.startswith("["):
        return name
    if not name:
        # Thread stacks are 8 MiB reservations; the rest is the threads' malloc
        # arenas, large allocations (pictures) and libraries' own mappings.
        if m["size"] in (8192, 8196):
            return "anonymous 8 MiB (thread stacks)"
        return "anonymous, other (arenas, large allocations)"
    if by_file:
        return name
    for family, pattern in FAMILIES:
        if re.search(pattern, name):
            return family
    return "other files"


def main():
    by_file = "--files" in sys.argv[2:]
    totals = collections.defaultdict(lambda: [0, 0, 0])
    for m in read(sys.argv[1]):
        t = totals[group(m, by_file)]
        t[0] += m["Rss"]
        t[1] += m["Pss"]
        t[2] += 1
    rss = sum(t[0] for t in totals.values())
    print("%8s %8s %5s  %s" % ("Rss MiB", "Pss MiB", "maps", "what"))
    for name, t in sorted(totals.items(), key=lambda kv: -kv[1][0]):
        if t[0] == 0:
            continue
        print("%8.2f %8.2f %5d  %s" % (t[0] / 1024, t[1] / 1024, t[2], name))
    print("%8.2f %8s %5s  total" % (rss / 1024, "", ""))


main()
