#!/usr/bin/python3
"""lintrel --ctf on the CTF that GCC writes (gcc -S -gctf, kept in
tests/fixtures/ctf/gctf-*.s and assembled by clang), against a reading of
the section that shares nothing with the CTF library.

For each object the .ctf section is read with pyelftools and its header,
index sections, variable section and type records are decoded here. The
display must list every data object and function of the indexes once, in
index order, with the type of its entry; every variable of the variable
section in order; every type record once, by identifier; one line per
string; the header's section lines; for every struct and union the names
and bit offsets of its direct members, and for every enum its enumerators
(with the display's elision of long enums). A few types of each file are
checked in full.

    ctf_gcc_check.py LINTREL DIR
DIR holds gctf-small.o, gctf-many.o and gctf-o0.o. Exit status 0 when
everything agrees; otherwise the differences are listed.
"""
import os
import struct
import sys

from elftools.elf.elffile import ELFFile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, report, run  # noqa: E402


# Kinds of the type records (CTF version 4).
K_INTEGER, K_FLOAT, K_ARRAY, K_FUNCTION, K_STRUCT, K_UNION, K_ENUM, K_SLICE = 1, 2, 4, 5, 6, 7, 8, 14
LSTRUCT_THRESH = 0x20000000
LSIZE_SENT = 0xFFFFFFFF


class Dict:
    """The parts of one version-4 dictionary in this machine's order."""

    def __init__(self, data):
        magic, self.version, self.flags = struct.unpack_from("<HBB", data, 0)
        assert magic == 0xDFF2 and self.version == 4, (hex(magic), self.version)
        fields = struct.unpack_from("<12I", data, 4)
        (self.parlabel, self.parname, self.cuname, self.lbloff, self.objtoff, self.funcoff, self.objtidxoff,
         self.funcidxoff, self.varoff, self.typeoff, self.stroff, self.strlen) = fields
        self.body = data[52:]
        self.strings = self.body[self.stroff:self.stroff + self.strlen]
        self.objects = self.words(self.objtoff, self.funcoff)
        self.functions = self.words(self.funcoff, self.objtidxoff)
        self.object_index = [self.string(n) for n in self.words(self.objtidxoff, self.funcidxoff)]
        self.function_index = [self.string(n) for n in self.words(self.funcidxoff, self.varoff)]
        pairs = self.words(self.varoff, self.typeoff)
        self.variables = [(self.string(pairs[i]), pairs[i + 1]) for i in range(0, len(pairs), 2)]
        self.types = self.walk_types()

    def words(self, start, end):
        return list(struct.unpack_from("<%dI" % ((end - start) // 4), self.body, start))

    def string(self, ref):
        assert ref >> 31 == 0, "external string %#x" % ref
        return self.strings[ref:self.strings.index(b"\0", ref)].decode()

    def walk_types(self):
        types, p = [], self.typeoff
        while p < self.stroff:
            name, info, size = struct.unpack_from("<3I", self.body, p)
            p += 12
            if size == LSIZE_SENT:
                hi, lo = struct.unpack_from("<2I", self.body, p)
                size = hi << 32 | lo
                p += 8
            kind, vlen = info >> 26, info & 0xFFFFFF
            t = {"name": self.string(name), "kind": kind, "root": bool(info >> 25 & 1), "size": size}
            if kind in (K_INTEGER, K_FLOAT):
                t["encoding"] = struct.unpack_from("<I", self.body, p)[0]
                p += 4
            elif kind == K_ARRAY:
                t["contents"], t["index"], t["count"] = struct.unpack_from("<3I", self.body, p)
                p += 12
            elif kind == K_FUNCTION:
                t["args"] = list(struct.unpack_from("<%dI" % vlen, self.body, p))
                p += 4 * (vlen + (vlen & 1))
            elif kind in (K_STRUCT, K_UNION):
                t["members"] = []
                for _ in range(vlen):
                    if size < LSTRUCT_THRESH:
                        n, off, typ = struct.unpack_from("<3I", self.body, p)
                        p += 12
                    else:
                        n, hi, typ, lo = struct.unpack_from("<4I", self.body, p)
                        off = hi << 32 | lo
                        p += 16
                    t["members"].append((self.string(n), off, typ))
            elif kind == K_ENUM:
                t["enumerators"] = []
                for _ in range(vlen):
                    n, value = struct.unpack_from("<Ii", self.body, p)
                    t["enumerators"].append((self.string(n), value))
                    p += 8
            elif kind == K_SLICE:
                t["base"], t["offset"], t["bits"] = struct.unpack_from("<IHH", self.body, p)
                p += 8
            types.append(t)
        assert p == self.stroff, "type records end at %#x, strings at %#x" % (p, self.stroff)
        return types


def ctf_section(path):
    with open(path, "rb") as f:
        return ELFFile(f).get_section_by_name(".ctf").data()


def display_sections(text):
    """The items of each titled part of the --ctf display, as lists of lines
    without the four blanks every item line starts with."""
    parts, current = {}, None
    for line in text.splitlines():
        if line.startswith("  ") and not line.startswith("   ") and line.endswith(":"):
            current = parts.setdefault(line.strip()[:-1], [])
        elif current is not None and line.startswith("    "):
            current.append(line[4:])
    return parts


def type_blocks(lines):
    """The Types items by identifier: the type's line and its continuation
    lines (members, enumerators)."""
    blocks, current = {}, None
    for line in lines:
        if not line.startswith(" "):
            ident = int(line.lstrip("{").split(":", 1)[0], 16)
            current = blocks.setdefault(ident, [])
        current.append(line)
    return blocks


def check_file(lintrel, path):
    name = os.path.basename(path)
    d = Dict(ctf_section(path))
    status, out, err = run([lintrel, "--ctf", path])
    check(status == 0 and err == "", "%s: status %d, messages %r" % (name, status, err))
    parts = display_sections(out)

    # The header's sections, each with its first and last offset and length.
    header = parts.get("Header", [])
    check("Compilation unit name: %s" % d.string(d.cuname) in header, name + ": unit name")
    bounds = [("Data object section", d.objtoff, d.funcoff), ("Function info section", d.funcoff, d.objtidxoff),
              ("Object index section", d.objtidxoff, d.funcidxoff),
              ("Function index section", d.funcidxoff, d.varoff), ("Variable section", d.varoff, d.typeoff),
              ("Type section", d.typeoff, d.stroff), ("String section", d.stroff, d.stroff + d.strlen)]
    for title, start, end in bounds:
        if end > start:
            line = "%s:\t%#x -- %#x (%#x bytes)" % (title, start, end - 1, end - start)
            check(line in header, "%s: header line %r" % (name, line))

    # Data objects and functions: every indexed entry once, in index order,
    # with its entry's type.
    for title, entries, index in (("Data objects", d.objects, d.object_index),
                                  ("Function objects", d.functions, d.function_index)):
        check(len(index) == len(entries), "%s: %s index has %d names for %d entries" %
              (name, title, len(index), len(entries)))
        want = ["%s -> %#x:" % (n, t) for n, t in zip(index, entries) if t not in (0, LSIZE_SENT)]
        got = [l for l in parts.get(title, []) if l != "Section is indexed."]
        check(len(got) == len(want) > 0, "%s: %s shows %d items, the index %d" % (name, title, len(got), len(want)))
        check([g.split(" (kind")[0] for g in got] == want, "%s: %s names and types %r, index %r" %
              (name, title, got, want))

    # Variables: those of the variable section, in its order.
    got = parts.get("Variables", [])
    want = ["%s -> %#x:" % v for v in d.variables]
    check(len(got) == len(want) > 0, "%s: %d variables shown, %d in the section" % (name, len(got), len(want)))
    check([g.split(" (kind")[0] for g in got] == want, "%s: variables %r, section %r" % (name, got, want))

    # Types: every record once, by identifier; direct members and
    # enumerators as the records hold them.
    blocks = type_blocks(parts.get("Types", []))
    check(sorted(blocks) == list(range(1, len(d.types) + 1)),
          "%s: %d types shown, %d records" % (name, len(blocks), len(d.types)))
    for ident, t in enumerate(d.types, 1):
        block = blocks.get(ident, [""])
        first = ("%#x: (kind %d) " if t["root"] else "{%#x: (kind %d) ") % (ident, t["kind"])
        if t["kind"] != K_SLICE:
            check(block[0].startswith(first), "%s: type %#x shown as %r" % (name, ident, block[0]))
        indent = " " * (4 + len("%x" % ident))
        if t["kind"] in (K_STRUCT, K_UNION):
            direct = [l[len(indent):] for l in block[1:] if l.startswith(indent + "[")]
            want = ["[%#x] %s: ID %#x:" % (off, n, typ) for n, off, typ in t["members"]]
            check([l.split(" (kind")[0] for l in direct] == want,
                  "%s: members of %#x %r, records %r" % (name, ident, direct, want))
        if t["kind"] == K_ENUM:
            e = t["enumerators"]
            shown = e if len(e) <= 10 else e[:5] + [None] + e[-5:]
            want = [indent + ("..." if x is None else "%s: %d" % x) for x in shown]
            check(block[1:] == want, "%s: enumerators of %#x %r, records %r" % (name, ident, block[1:], want))

    strings = parts.get("Strings", [])
    check(len(strings) == d.strings.count(b"\0"), "%s: %d strings shown, %d in the section" %
          (name, len(strings), d.strings.count(b"\0")))
    return d, blocks


# Types shown in full: a struct of bit-fields (slices of the integer types,
# shown with their widths), pointers to functions and functions with a VLA
# parameter, long enums, unnamed members.
FULL = {
    "gctf-small.o": [
        "0xf: (kind 6) struct flags (size 0x8) (aligned at 0x1)",
        "     [0x0] ready: ID 0x10: (kind 1) unsigned int:1 [slice 0x0:0x1] (format 0x0) (size 0x1) (aligned at 0x1)",
        "     [0x1] kind: ID 0x11: (kind 1) unsigned int:3 [slice 0x0:0x3] (format 0x0) (size 0x1) (aligned at 0x1)",
        "     [0x4] level: ID 0x12: (kind 1) int:4 [slice 0x0:0x4] (format 0x1) (size 0x1) (aligned at 0x1)",
        "     [0x8] wide: ID 0x13: (kind 1) long unsigned int:40 [slice 0x0:0x28] (format 0x0) (size 0x8) "
        "(aligned at 0x8)",
        "     [0x30] tail: ID 0x14: (kind 1) unsigned char (format 0x2) (size 0x1) (aligned at 0x1)",
        "{0x12: (kind 1) int [slice 0x0:0x4] (format 0x1) (size 0x1) (aligned at 0x1)} -> "
        "{0xc: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)}",
        "0x20: (kind 3) int (*) (const struct node *, void *) (size 0x8) (aligned at 0x8) -> "
        "0x1d: (kind 5) int (*) (const struct node *, void *) (aligned at 0x8)",
        "0x2b: (kind 5) double (*) (int, const double *) (aligned at 0x8)",
        "0x2c: (kind 3) const double * (size 0x8) (aligned at 0x8) -> "
        "0x19: (kind 12) const double (size 0x8) (aligned at 0x8) -> "
        "0x16: (kind 2) double (format 0x2) (size 0x8) (aligned at 0x8)",
        "0x28: (kind 5) int (*) (char *, size_t, const char *, ...) (aligned at 0x8)",
        "0x2a: (kind 5) complex double (*) (complex double, complex double) (aligned at 0x8)",
        "0xe: (kind 11) volatile const int (size 0x4) (aligned at 0x4) -> "
        "0xd: (kind 12) const int (size 0x4) (aligned at 0x4) -> 0xc: (kind 1) int (format 0x1) (size 0x4) "
        "(aligned at 0x4)",
    ],
    "gctf-many.o": [
        "0x7: (kind 8) enum opcode (size 0x4) (aligned at 0x4)",
        "     OP_NOP: 0",
        "     OP_LOAD: 1",
        "     OP_STORE: 2",
        "     OP_ADD: 3",
        "     OP_SUB: 4",
        "     ...",
        "     OP_CALL: 8",
        "     OP_RET: 9",
        "     OP_PUSH: 10",
        "     OP_POP: 11",
        "     OP_HALT: 255",
        "0x30: (kind 6) struct instr (size 0x10) (aligned at 0x1)",
        "      [0x0] op: ID 0x31: (kind 8) enum opcode (format 0x1) (size 0x1) (aligned at 0x1)",
        "      [0x8] reg: ID 0x32: (kind 1) unsigned int:4 [slice 0x0:0x4] (format 0x0) (size 0x1) (aligned at 0x1)",
        "      [0xc] imm: ID 0x33: (kind 1) int:20 [slice 0x0:0x14] (format 0x1) (size 0x4) (aligned at 0x4)",
        "      [0x40] arg: ID 0xd: (kind 7) union number (size 0x8) (aligned at 0x8)",
        "          [0x40] l: ID 0xe: (kind 1) long int (format 0x1) (size 0x8) (aligned at 0x8)",
        "          [0x40] d: ID 0xf: (kind 2) double (format 0x2) (size 0x8) (aligned at 0x8)",
        "          [0x40] p: ID 0x9: (kind 6) struct point (size 0x8) (aligned at 0x4)",
        "              [0x40] x: ID 0x6: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)",
        "              [0x60] y: ID 0x6: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)",
        "0x2f: (kind 10) compare_fn (size 0x8) (aligned at 0x8) -> "
        "0x2e: (kind 3) int (*) (const void *, const void *) (size 0x8) (aligned at 0x8) -> "
        "0x2b: (kind 5) int (*) (const void *, const void *) (aligned at 0x8)",
        "0x3c: (kind 4) int (*[256]) (struct machine *, const struct instr *) (size 0x800) (aligned at 0x8) -> "
        "0x3b: (kind 3) int (*) (struct machine *, const struct instr *) (size 0x8) (aligned at 0x8) -> "
        "0x38: (kind 5) int (*) (struct machine *, const struct instr *) (aligned at 0x8)",
        "0x24: (kind 7) union  (size 0x8) (aligned at 0x4)",
        "      [0x0] circle: ID 0x25: (kind 6) struct  (size 0x4) (aligned at 0x4)",
        "          [0x0] radius: ID 0x6: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)",
        "      [0x0] box: ID 0x26: (kind 6) struct  (size 0x8) (aligned at 0x4)",
        "          [0x0] w: ID 0x6: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)",
        "          [0x20] h: ID 0x6: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)",
    ],
    "gctf-o0.o": [
        "0x1: (kind 9) struct opaque",
        "0x3: (kind 10) handle_t (size 0x8) (aligned at 0x8) -> "
        "0x2: (kind 3) struct opaque * (size 0x8) (aligned at 0x8) -> 0x1: (kind 9) struct opaque",
        "0x18: (kind 5) int (*) (const char *restrict, struct entry *restrict) (aligned at 0x8)",
        "0x9: (kind 6) struct entry (size 0x30) (aligned at 0x8)",
        "     [0x0] key: ID 0xc: (kind 3) const char * (size 0x8) (aligned at 0x8)",
        "     [0x40] used: ID 0xd: (kind 1) _Bool (format 0x4) (size 0x1) (aligned at 0x1)",
        "     [0x80] weight: ID 0xe: (kind 2) long double (format 0x6) (size 0x10) (aligned at 0x10)",
        "     [0x100] owner: ID 0x3: (kind 10) handle_t (size 0x8) (aligned at 0x8)",
    ],
}


def check_full(name, blocks):
    want = FULL[name]
    i = 0
    while i < len(want):
        line = want[i]
        ident = int(line.lstrip("{").split(":", 1)[0], 16)
        j = i + 1
        while j < len(want) and want[j].startswith(" "):
            j += 1
        check(blocks.get(ident) == want[i:j], "%s: type %#x shown as %r, expected %r" %
              (name, ident, blocks.get(ident), want[i:j]))
        i = j


def main():
    lintrel, folder = os.path.abspath(sys.argv[1]), sys.argv[2]
    for name in sorted(FULL):
        d, blocks = check_file(lintrel, os.path.join(folder, name))
        check_full(name, blocks)
        if name == "gctf-small.o":
            # The records behind the lines checked in full: the slices of
            # struct flags, and GCC 12's two-dimensional array, which it
            # writes with the dimensions of double grid[2][3] swapped (an
            # array of three arrays of two doubles).
            slices = [(t["base"], t["offset"], t["bits"]) for t in d.types[0x10 - 1:0x14 - 1]]
            check(slices == [(0x2, 0, 1), (0x2, 0, 3), (0xC, 0, 4), (0x5, 0, 40)], "slices %r" % slices)
            grid = d.types[0x22 - 1]
            check((grid["contents"], grid["count"], d.types[0x21 - 1]["count"]) == (0x21, 3, 2),
                  "grid %r" % grid)
    return report()


if __name__ == "__main__":
    sys.exit(main())
