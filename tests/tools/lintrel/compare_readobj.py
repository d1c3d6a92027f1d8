#!/usr/bin/python3
"""Checks lintrel's values against llvm-readobj on the same files: for every
section lintrel lists, its size, address, file offset and alignment; every
program header; every dynamic entry with a known name; every symbol's value,
size and section (-t and -T); every relocation's offset, type, symbol and
addend (-r and -R). Layout is not
compared, only the numbers both readers show.

    compare_readobj.py LINTREL FILE...
Exit status 0 when every value agrees; otherwise the differences are listed.
"""
import re
import subprocess
import sys


def run(argv):
    r = subprocess.run(argv, capture_output=True, text=True, env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"})
    return r.stdout


def readobj_blocks(path, option, kind):
    """The 'Kind { ... }' blocks of llvm-readobj as dicts of 'Key: value'."""
    text = run(["llvm-readobj", "--expand-relocs", option, path])
    blocks, cur = [], None
    for line in text.splitlines():
        s = line.strip()
        if s == kind + " {":
            cur = {}
        elif s == "}" and cur is not None:
            blocks.append(cur)
            cur = None
        elif cur is not None and ": " in s:
            k, _, v = s.partition(": ")
            cur.setdefault(k, v)
    return blocks


def lintrel_sections(lintrel, path):
    out = run([lintrel, "-h", "-w", path])
    rows = {}
    for line in out.splitlines():
        m = re.match(r"\s*(\d+) (\S+)\s+([0-9a-f]{8})  ([0-9a-f]+)  ([0-9a-f]+)  ([0-9a-f]{8})  2\*\*(\d+)", line)
        if m:
            rows[m.group(2)] = dict(size=int(m.group(3), 16), vma=int(m.group(4), 16),
                                    offset=int(m.group(6), 16), align=int(m.group(7)))
    return rows


def lintrel_private(lintrel, path):
    out = run([lintrel, "-p", path]).splitlines()
    phdrs, dyn = [], []
    for i, line in enumerate(out):
        m = re.match(r"\s*(\S+) off    0x([0-9a-f]+) vaddr 0x([0-9a-f]+) paddr 0x([0-9a-f]+) align 2\*\*(\d+)", line)
        if m and i + 1 < len(out):
            n = re.match(r"\s+filesz 0x([0-9a-f]+) memsz 0x([0-9a-f]+) flags (\S+)", out[i + 1])
            phdrs.append(dict(offset=int(m.group(2), 16), vaddr=int(m.group(3), 16), paddr=int(m.group(4), 16),
                              align=int(m.group(5)), filesz=int(n.group(1), 16), memsz=int(n.group(2), 16),
                              flags=n.group(3)))
        m = re.match(r"  ([A-Z_0-9]+)\s+0x([0-9a-f]+)$", line)
        if m:
            dyn.append((m.group(1), int(m.group(2), 16)))
        m = re.match(r"  (NEEDED|SONAME|RUNPATH|RPATH)\s+(\S.*)$", line)
        if m:
            dyn.append((m.group(1), m.group(2)))
    return phdrs, dyn


def ceil_log2(v):
    e = 0
    while (1 << e) < v:
        e += 1
    return e


def compare(lintrel, path, problems):
    ours = lintrel_sections(lintrel, path)
    theirs = {b["Name"].rsplit(" (", 1)[0]: b for b in readobj_blocks(path, "--sections", "Section")}
    if not ours:
        problems.append(f"{path}: lintrel listed no sections")
    for name, row in ours.items():
        b = theirs.get(name)
        if b is None:
            problems.append(f"{path}: section {name} unknown to llvm-readobj")
            continue
        want = dict(size=int(b["Size"]), vma=int(b["Address"], 16), offset=int(b["Offset"], 16),
                    align=ceil_log2(int(b["AddressAlignment"]) or 1))
        for k, v in want.items():
            if row[k] != v:
                problems.append(f"{path}: section {name} {k} {row[k]:#x} != {v:#x}")

    phdrs, dyn = lintrel_private(lintrel, path)
    want_ph = readobj_blocks(path, "--program-headers", "ProgramHeader")
    if len(phdrs) != len(want_ph):
        problems.append(f"{path}: {len(phdrs)} program headers, llvm-readobj has {len(want_ph)}")
    for i, (p, b) in enumerate(zip(phdrs, want_ph)):
        want = dict(offset=int(b["Offset"], 16), vaddr=int(b["VirtualAddress"], 16),
                    paddr=int(b["PhysicalAddress"], 16), filesz=int(b["FileSize"]), memsz=int(b["MemSize"]),
                    align=ceil_log2(int(b["Alignment"]) or 1))
        for k, v in want.items():
            if p[k] != v:
                problems.append(f"{path}: program header {i} {k} {p[k]:#x} != {v:#x}")

    text = run(["llvm-readobj", "--dynamic-table", path])
    want_dyn = []
    for line in text.splitlines():
        m = re.match(r"\s*0x[0-9A-Fa-f]+\s+(\S+)\s+(.*)$", line)
        if not m or m.group(1) in ("NULL", "Type"):
            continue
        rest = m.group(2)
        b = re.search(r"\[(.*)\]", rest)
        n = re.match(r"(0x[0-9A-Fa-f]+|\d+)", rest)
        want_dyn.append((m.group(1), b.group(1) if b else int(n.group(1), 0) if n else None))
    if len(dyn) != len(want_dyn):
        problems.append(f"{path}: {len(dyn)} dynamic entries, llvm-readobj has {len(want_dyn)}")
    for (name, value), (want_name, want_value) in zip(dyn, want_dyn):
        # Flag words are shown by name in llvm-readobj; their tags still match.
        if name != want_name:
            problems.append(f"{path}: dynamic tag {name} != {want_name}")
        elif want_value is not None and value != want_value:
            problems.append(f"{path}: dynamic {name} {value} != {want_value}")


SPECIAL_SECTIONS = {"Undefined": "*UND*", "Absolute": "*ABS*", "Common": "*COM*"}


def lintrel_symbols(lintrel, path, option):
    rows = []
    for line in run([lintrel, option, path]).splitlines():
        m = re.match(r"([0-9a-f]{8}|[0-9a-f]{16}) .{7} (\S+)\t([0-9a-f]+) (.*)$", line)
        if m:
            rows.append((m.group(4).split()[-1], int(m.group(1), 16), int(m.group(3), 16), m.group(2)))
    return rows


def readobj_symbols(path, option):
    rows = []
    for b in readobj_blocks(path, option, "Symbol"):
        name = b["Name"].rsplit(" (", 1)[0].split("@")[0]
        section = b["Section"].rsplit(" (", 1)[0]
        if name == "" and section == "Undefined" and int(b["Value"], 16) == 0:
            continue  # the null entry
        rows.append((name, int(b["Value"], 16), int(b["Size"]), SPECIAL_SECTIONS.get(section, section)))
    return rows


def compare_symbols(lintrel, path, problems):
    dynamic = "DYNAMIC" in run([lintrel, "-f", path])
    for option, ro in (("-t", "--symbols"), ("-T", "--dyn-symbols")):
        if option == "-T" and not dynamic:
            continue
        ours = sorted(lintrel_symbols(lintrel, path, option))
        theirs = sorted(r for r in readobj_symbols(path, ro) if r[0] != "" or r[3] != "*UND*")
        # Section symbols are named after their section by both readers.
        if ours != theirs:
            problems.append(f"{path}: {option} symbols differ:\n  lintrel {ours}\n  readobj {theirs}")


def lintrel_relocs(lintrel, path, option):
    rows = []
    for line in run([lintrel, option, path]).splitlines():
        m = re.match(r"([0-9a-f]{8}|[0-9a-f]{16}) (\S+)\s+(\S+?)(?:([+-])0x([0-9a-f]+))?$", line)
        if m:
            bits = 4 * len(m.group(1))
            addend = int(m.group(5), 16) if m.group(5) else 0
            if m.group(4) == "-":
                addend = -addend
            symbol = m.group(3).split("@")[0]
            rows.append((int(m.group(1), 16), m.group(2), "" if symbol == "*ABS*" else symbol,
                         addend % (1 << bits)))
    return rows


def readobj_relocs(path, option, bits):
    rows = []
    for b in readobj_blocks(path, option, "Relocation"):
        symbol = b["Symbol"].rsplit(" (", 1)[0]
        symbol = symbol.split("@")[0]
        rows.append((int(b["Offset"], 16), b["Type"].rsplit(" (", 1)[0], "" if symbol == "-" else symbol,
                     int(b.get("Addend", "0"), 16) % (1 << bits)))
    return rows


def compare_relocs(lintrel, path, problems):
    header = run([lintrel, "-f", path])
    bits = 32 if "elf32-" in header else 64
    for option, ro in (("-r", "-r"), ("-R", "--dyn-relocations")):
        # llvm-readobj -r also lists a linked file's dynamic relocations,
        # which lintrel shows under -R only.
        if (option == "-r") == ("DYNAMIC" in header):
            continue
        ours = lintrel_relocs(lintrel, path, option)
        theirs = readobj_relocs(path, ro, bits)
        if ours != theirs:
            problems.append(f"{path}: {option} relocations differ:\n  lintrel {ours}\n  readobj {theirs}")


def main():
    lintrel, files = sys.argv[1], sys.argv[2:]
    problems = []
    for f in files:
        compare(lintrel, f, problems)
        compare_symbols(lintrel, f, problems)
        compare_relocs(lintrel, f, problems)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
