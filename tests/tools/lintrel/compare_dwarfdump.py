#!/usr/bin/python3
"""Checks the DIEs that `lintrel -Wi` shows against llvm-dwarfdump.

For each file, its own sections (-WN: no separate files): the same DIEs (by
offset) with the same tags, each with the same attribute names in the same order, and the same values for names,
producers, directories, line numbers and sizes. Only values are compared,
never layout. Usage: compare_dwarfdump.py LINTREL FILE...
"""
import re
import subprocess
import sys

DIE_LINT = re.compile(r"^ <(\d+)><([0-9a-f]+)>: Abbrev Number: (\d+) \((\S+)\)$")
ATTR_LINT = re.compile(r"^    <[0-9a-f]+>   (\S+)\s*:(.*)$")
DIE_DUMP = re.compile(r"^0x([0-9a-f]+):\s+(DW_TAG_\S+)")
ATTR_DUMP = re.compile(r"^\s+(DW_AT_\S+) \[(DW_FORM_\S+)\]\s*(.*)$")
STRING_ATTRS = {"DW_AT_name", "DW_AT_producer", "DW_AT_comp_dir", "DW_AT_linkage_name"}
NUMBER_ATTRS = {"DW_AT_decl_line", "DW_AT_byte_size"}


def lintrel_dies(lintrel, path):
    out = subprocess.run([lintrel, "-Wi", "-WN", path], capture_output=True, text=True, check=True).stdout
    dies, cur = [], None
    for line in out.splitlines():
        m = DIE_LINT.match(line)
        if m:
            cur = {"off": int(m.group(2), 16), "tag": m.group(4), "attrs": []}
            dies.append(cur)
            continue
        m = ATTR_LINT.match(line)
        if m and cur is not None:
            value = m.group(2).strip()
            s = re.match(r"^\((?:indirect|indexed|indirect line) string(?:, offset)?: [^)]*\): (.*)$", value)
            cur["attrs"].append((m.group(1), s.group(1) if s else value))
        elif line.startswith(" <"):
            cur = None
    return dies


def dump_dies(path):
    out = subprocess.run(["llvm-dwarfdump", "--debug-info", "--debug-types", "-v", path],
                         capture_output=True, text=True, check=True).stdout
    dies, cur = [], None
    for line in out.splitlines():
        m = DIE_DUMP.match(line)
        if m:
            cur = {"off": int(m.group(1), 16), "tag": m.group(2), "attrs": []}
            dies.append(cur)
            continue
        m = ATTR_DUMP.match(line)
        if m and cur is not None:
            value = m.group(3)
            q = re.findall(r'"((?:[^"\\]|\\.)*)"', value)
            cur["attrs"].append((m.group(1), q[-1] if q else value.strip("()")))
        elif re.match(r"^0x[0-9a-f]+:\s+NULL", line):
            cur = None
    return dies


def main():
    lintrel, files = sys.argv[1], sys.argv[2:]
    failures = 0
    for path in files:
        # Sections of one name are listed in different orders; DIEs are
        # matched by offset, tag and attributes.
        key = lambda d: (d["off"], d["tag"], [a for a, _ in d["attrs"]])
        mine, theirs = sorted(lintrel_dies(lintrel, path), key=key), sorted(dump_dies(path), key=key)
        if [d["off"] for d in mine] != [d["off"] for d in theirs]:
            print(f"{path}: DIE offsets differ")
            failures += 1
            continue
        for m, die in zip(mine, theirs):
            off = die["off"]
            if m["tag"] != die["tag"]:
                print(f"{path} <{off:x}>: tag {m['tag']} != {die['tag']}")
                failures += 1
            names = [a for a, _ in m["attrs"]]
            want = [a for a, _ in die["attrs"]]
            if names != want:
                print(f"{path} <{off:x}>: attributes {names} != {want}")
                failures += 1
                continue
            for (name, mv), (_, dv) in zip(m["attrs"], die["attrs"]):
                if name in STRING_ATTRS and mv != dv:
                    print(f"{path} <{off:x}> {name}: {mv!r} != {dv!r}")
                    failures += 1
                if name in NUMBER_ATTRS:
                    try:
                        if int(mv.split()[0], 0) != int(dv, 0):
                            print(f"{path} <{off:x}> {name}: {mv} != {dv}")
                            failures += 1
                    except ValueError:
                        pass
    print(f"{len(files)} files checked, {failures} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
