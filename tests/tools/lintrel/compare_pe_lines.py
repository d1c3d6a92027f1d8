#!/usr/bin/python3
"""Source lines of `lintrel -d -l` on a PE image agree with llvm-dwarfdump.

    compare_pe_lines.py LINTREL IMAGE

Every "file:line" marker of the disassembly names, for the instruction that
follows it, the file and line that `llvm-dwarfdump --lookup` gives for that
address; every function's first marker is checked at least.
"""
import os
import re
import subprocess
import sys


def main():
    lintrel, image = sys.argv[1], sys.argv[2]
    out = subprocess.run([lintrel, "-d", "-l", image], capture_output=True, text=True, check=True).stdout
    markers = []
    pending = None
    for line in out.splitlines():
        m = re.match(r"^(\S+):(\d+)$", line)
        if m:
            pending = (m.group(1), int(m.group(2)))
            continue
        m = re.match(r"^\s+([0-9a-f]+):\t", line)
        if m and pending:
            markers.append((int(m.group(1), 16), pending))
            pending = None
    failures = []
    if len(markers) < 4:
        failures.append("only %d line markers" % len(markers))
    for address, (path, line) in markers:
        look = subprocess.run(["llvm-dwarfdump", "--lookup=0x%x" % address, image], capture_output=True, text=True,
                              check=True).stdout
        m = re.search(r"Line info: file '([^']+)', line (\d+)", look)
        theirs = (os.path.basename(m.group(1)), int(m.group(2))) if m else None
        ours = (os.path.basename(path), line)
        if ours != theirs:
            failures.append("0x%x: lintrel %r, llvm-dwarfdump %r" % (address, ours, theirs))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
