#!/usr/bin/python3
"""Checks the list displays of lintrel against llvm-dwarfdump (values only).

For each file: the (begin, end) pairs of every location and range list in
order, the addresses of .debug_addr, the (offset, string) pairs of
.debug_str_offsets and the list offsets that DW_FORM_loclistx and
DW_FORM_rnglistx indexes resolve to agree. Layout is never compared.
Usage: compare_lists.py LINTREL FILE...
"""
import re
import subprocess
import sys

LOC_DUMP = re.compile(r"^\s+\[0x([0-9a-f]+), 0x([0-9a-f]+)\): DW_OP")
RANGE_DUMP = re.compile(r"^\s+\[0x([0-9a-f]+), 0x([0-9a-f]+)\)\)?$")
PAIR_LINT = re.compile(r"^    [0-9a-f]{8} ([0-9a-f]{16}) ([0-9a-f]{16})(?: |$)")
ADDR_LINT = re.compile(r"^\t\d+:\t([0-9a-f]+)$")
ADDR_DUMP = re.compile(r"^0x([0-9a-f]{16})$")
STROFF_LINT = re.compile(r"^ +\d+ ([0-9a-f]{8})  (.*)$")
STROFF_DUMP = re.compile(r'^0x[0-9a-f]+: ([0-9a-f]{8}) "(.*)"$')
LISTX_LINT = re.compile(r"^    <[0-9a-f]+>   DW_AT_(?:location|ranges)\s*: \(index: (0x[0-9a-f]+|0)\): (0x[0-9a-f]+|0)")
LISTX_DUMP = re.compile(r"^\s+DW_AT_(?:location|ranges)\s+\(indexed \((0x[0-9a-f]+)\) (?:loclist|rangelist) = (0x[0-9a-f]+)")


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout


def numbers(regex, text):
    """Matches of regex as tuples of hex numbers; base-address lines are not ranges."""
    return [tuple(int(g, 16) for g in m.groups()) for m in map(regex.match, text.splitlines())
            if m and "(base address" not in m.string]


def texts(regex, text):
    return [m.groups() for m in map(regex.match, text.splitlines()) if m]


def compare(lintrel, path, counts):
    """Lists are compared as sorted multisets: llvm-dwarfdump shows them in DIE order, lintrel in offset order."""
    info = run(["llvm-dwarfdump", "--debug-info", path])
    cases = (
        ("-Wo", sorted(numbers(PAIR_LINT, run([lintrel, "-Wo", path]))), sorted(numbers(LOC_DUMP, info))),
        ("-WR", sorted(numbers(PAIR_LINT, run([lintrel, "-WR", path]))), sorted(numbers(RANGE_DUMP, info))),
        ("-WA", numbers(ADDR_LINT, run([lintrel, "-WA", path])),
         numbers(ADDR_DUMP, run(["llvm-dwarfdump", "--debug-addr", path]))),
        ("-WO", texts(STROFF_LINT, run([lintrel, "-WO", path])),
         texts(STROFF_DUMP, run(["llvm-dwarfdump", "--debug-info", "--debug-str-offsets", path]))),
        ("-Wi", [tuple(int(g, 0) for g in t) for t in texts(LISTX_LINT, run([lintrel, "-Wi", "-WN", path]))],
         [tuple(int(g, 0) for g in t) for t in texts(LISTX_DUMP, info)]),
    )
    failures = []
    for opt, ours, theirs in cases:
        counts[opt] = counts.get(opt, 0) + len(ours)
        if ours != theirs:
            failures.append("%s %s: lintrel %s, llvm-dwarfdump %s" % (path, opt, ours, theirs))
    return failures


def main():
    lintrel, files = sys.argv[1], sys.argv[2:]
    failures, counts = [], {}
    for path in files:
        failures += compare(lintrel, path, counts)
    failures += ["%s: nothing compared" % opt for opt in ("-Wo", "-WR", "-WA", "-WO", "-Wi") if not counts.get(opt)]
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
