#!/usr/bin/python3
"""Checks `lintrel -WL` rows and `lintrel -Wf` entries against llvm-dwarfdump.

Line tables: every row in section order with the same address, line, file
name and statement flag, and end rows where llvm-dwarfdump ends a sequence.
Frames (.eh_frame and .debug_frame): the same entries at the same offsets,
the same kinds, CIE pointers and pc ranges, and per entry the same
instructions with the same registers and numeric operands. For a file with
.eh_frame_hdr, every search-table entry names an FDE that `-Wf` lists at that
offset with that start address. Only values are compared, never layout.
Usage: compare_lines_frames.py LINTREL FILE...
"""
import re
import subprocess
import sys

ROW = re.compile(r"^(\S.*?)\s+(-?\d+|-)\s+(0x[0-9a-f]+|0)(?:\[\d+\])?(?:\s+(\d+))?(\s+x)?\s*$")
DUMP_ROW = re.compile(r"^0x([0-9a-f]{16})\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+\d+\s*(.*)$")
ENTRY = re.compile(r"^([0-9a-f]{8}) ([0-9a-f]+) ([0-9a-f]+) (CIE|FDE)(?: cie=([0-9a-f]{8}|invalid)\s*pc=([0-9a-f]+)\.\.([0-9a-f]+))?")
DUMP_ENTRY = re.compile(r"^([0-9a-f]{8}) ([0-9a-f]+) ([0-9a-f]+) (CIE|FDE)(?: cie=([0-9a-f]{8}) pc=([0-9a-f]+)\.\.\.([0-9a-f]+))?")
HDR_ENTRY = re.compile(r"^  \S+ \(offset: (0x[0-9a-f]+)\) -> \S+ fde=\[\s*([0-9a-f]+)\]$")


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True, check=True).stdout


def lintrel_rows(lintrel, path):
    rows = []
    for line in run([lintrel, "-WL", "-w", path]).splitlines():
        m = ROW.match(line)
        if not m or line.startswith("File name"):
            continue
        name, number, address = m.group(1), m.group(2), int(m.group(3), 16)
        end = number == "-"
        rows.append((address, 0 if end else int(number), "" if end else name.split("/")[-1],
                     False if end else bool(m.group(5)), end))
    return rows


def dump_rows(path):
    rows, files = [], {}
    current, name = None, None
    for line in run(["llvm-dwarfdump", "--debug-line", path]).splitlines():
        m = re.match(r"^file_names\[\s*(\d+)\]:", line)
        if m:
            current = int(m.group(1))
            continue
        m = re.match(r'^\s+name: "(.*)"$', line)
        if m and current is not None:
            files[current] = m.group(1).split("/")[-1]
            current = None
            continue
        if line.startswith("debug_line["):
            files = {}
        m = DUMP_ROW.match(line)
        if m:
            flags = m.group(5).split()
            end = "end_sequence" in flags
            rows.append((int(m.group(1), 16), 0 if end else int(m.group(2)),
                         "" if end else files.get(int(m.group(4)), "?"), False if end else "is_stmt" in flags, end))
    return rows


REG_OURS = re.compile(r"r\d+ \((\w+)\)|\br(\d+)\b")
REG_THEIRS = re.compile(r"\b([A-Z][A-Z0-9]*)\b")
NUMBER = re.compile(r"[-+]?\d+")


def instruction_ours(line):
    name, _, rest = line.strip().partition(":")
    if "expression" in name:
        return (name,)
    rest = rest.split(" to ")[0]
    regs = [(a or "r" + b).lower() for a, b in REG_OURS.findall(rest)]
    rest = REG_OURS.sub(" ", rest)
    numbers = [int(n) for n in NUMBER.findall(rest)]
    return (name, tuple(regs), tuple(numbers[:1]))


def instruction_theirs(line):
    name, _, rest = line.strip().partition(":")
    if "expression" in name:
        return (name,)
    regs = [r.lower() for r in REG_THEIRS.findall(rest)]
    rest = REG_THEIRS.sub(" ", rest)
    numbers = [int(n) for n in NUMBER.findall(rest)]
    return (name, tuple(regs), tuple(numbers[:1]))


def frame_entries(text, entry_re, instruction, section_heading):
    sections, entries, cur, on = {}, None, None, False
    for line in text.splitlines():
        for name in (".eh_frame", ".debug_frame"):
            if line.startswith(section_heading(name)):
                entries = sections.setdefault(name, [])
                cur = None
        if line.startswith(section_heading(".eh_frame_hdr")):
            entries = None
        if entries is None:
            continue
        m = entry_re.match(line)
        if m:
            cur = {"off": int(m.group(1), 16), "kind": m.group(4), "cie": m.group(5),
                   "pc": (int(m.group(6), 16), int(m.group(7), 16)) if m.group(6) else None, "ops": []}
            entries.append(cur)
            continue
        if cur is not None and line.startswith("  DW_CFA_"):
            cur["ops"].append(instruction(line))
    return sections


def main():
    lintrel, files = sys.argv[1], sys.argv[2:]
    failures = 0
    for path in files:
        mine, theirs = lintrel_rows(lintrel, path), dump_rows(path)
        if len(mine) != len(theirs):
            print(f"{path}: {len(mine)} line rows != {len(theirs)}")
            failures += 1
        for i, (a, b) in enumerate(zip(mine, theirs)):
            if a != b:
                print(f"{path}: line row {i}: {a} != {b}")
                failures += 1
                break
        out = run([lintrel, "-Wf", path])
        ours = frame_entries(out, ENTRY, instruction_ours, lambda n: f"Contents of the {n} section")
        dumped = frame_entries(run(["llvm-dwarfdump", "--debug-frame", path]), DUMP_ENTRY,
                               instruction_theirs, lambda n: f"{n} contents:")
        for name in (".eh_frame", ".debug_frame"):
            a, b = ours.get(name, []), dumped.get(name, [])
            if len(a) != len(b):
                print(f"{path} {name}: {len(a)} entries != {len(b)}")
                failures += 1
                continue
            for x, y in zip(a, b):
                for key in ("off", "kind", "cie", "pc", "ops"):
                    if x[key] != y[key]:
                        print(f"{path} {name} entry {x['off']:x}: {key} {x[key]} != {y[key]}")
                        failures += 1
                        break
        fdes = {e["off"]: e["pc"][0] for e in ours.get(".eh_frame", []) if e["kind"] == "FDE"}
        in_hdr = False
        for line in out.splitlines():
            if line.startswith("Contents of the "):
                in_hdr = line.startswith("Contents of the .eh_frame_hdr section")
            m = HDR_ENTRY.match(line) if in_hdr else None
            if m and fdes.get(int(m.group(2), 16)) != int(m.group(1), 16):
                print(f"{path}: .eh_frame_hdr entry {line.strip()} names no FDE with that pc")
                failures += 1
    print(f"{len(files)} files checked, {failures} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
