#!/usr/bin/python3
"""Links truncated and garbled variants of the x86 fixture objects.

usage: hostile_links.py LINKDRV FIXTURES WORKDIR

Each case names a link (options and inputs); its first input is replaced
by variants made here: cut at a few lengths, with relocation records,
symbols and section headers overwritten field by field, with the bytes
around relocation sites scrambled, and with random bytes flipped. Every
link must end by itself with status 0 or 1 and without a sanitizer
report. The variants are made from a fixed seed, so a failure repeats;
the failing variant is kept in WORKDIR and named in the output.
"""

import os
import random
import struct
import subprocess
import sys

# (name, linkdrv options, mutated input, further inputs), inputs relative
# to the fixture directory.
CASES = [
    ("x86_64_pic_static", ["-static"], "x86reloc/values64.o", ["elflink/start.o", "elflink/add.o"]),
    ("x86_64_tls_static", ["-static"], "x86reloc/tls64.o",
     ["elflink/start.o", "elflink/add.o", "x86reloc/tlsdef64.o", "x86reloc/tlsget64.o"]),
    ("x86_64_forms_static", ["-static"], "x86reloc/reloc64.o", []),
    ("x86_64_tls_shared", ["-shared"], "x86reloc/tlsforms64.o", ["x86reloc/tlsdef64.o"]),
    ("x86_64_pie", ["-pie"], "x86reloc/pie64.o", ["x86reloc/startpie.o", "elflink/libb.so"]),
    ("x32_static", ["-static"], "x86reloc/reloc32.o", []),
    ("i386_pic_static", ["-static"], "x86reloc/values386pic.o", ["x86reloc/start386.o", "x86reloc/add386.o"]),
    ("i386_tls_static", ["-static"], "x86reloc/tlsforms386.o",
     ["x86reloc/start386.o", "x86reloc/add386.o", "x86reloc/tls386.o", "x86reloc/tlsdef386.o",
      "x86reloc/tlsget386.o"]),
    ("i386_forms_static", ["-static"], "x86reloc/reloc386.o", []),
    ("i386_shared", ["-shared"], "x86reloc/use386pic.o", ["x86reloc/lib386.so"]),
]

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer", "AddressSanitizer:",
                   "UndefinedBehaviorSanitizer")


class Layout:
    """The ELF header fields and section headers of an object."""

    def __init__(self, data):
        self.ok = len(data) >= 52 and data[:4] == b"\x7fELF"
        if not self.ok:
            return
        self.wide = data[4] == 2
        if self.wide and len(data) < 64:
            self.ok = False
            return
        if self.wide:
            self.shoff, = struct.unpack_from("<Q", data, 0x28)
            self.shentsize, self.shnum = struct.unpack_from("<HH", data, 0x3a)
        else:
            self.shoff, = struct.unpack_from("<I", data, 0x20)
            self.shentsize, self.shnum = struct.unpack_from("<HH", data, 0x2e)
        self.sections = []
        for i in range(self.shnum):
            at = self.shoff + i * self.shentsize
            if at + self.shentsize > len(data):
                break
            if self.wide:
                name, kind, flags, addr, off, size, link, info, align, entsize = \
                    struct.unpack_from("<IIQQQQIIQQ", data, at)
            else:
                name, kind, flags, addr, off, size, link, info, align, entsize = \
                    struct.unpack_from("<IIIIIIIIII", data, at)
            self.sections.append({"at": at, "type": kind, "offset": off, "size": size, "info": info,
                                  "entsize": entsize})

    def header_field(self, index, field):
        """File position and width of FIELD of section INDEX's header."""
        fields64 = {"offset": (0x18, 8), "size": (0x20, 8), "link": (0x28, 4), "info": (0x2c, 4),
                    "entsize": (0x38, 8), "type": (4, 4)}
        fields32 = {"offset": (0x10, 4), "size": (0x14, 4), "link": (0x18, 4), "info": (0x1c, 4),
                    "entsize": (0x24, 4), "type": (4, 4)}
        at, width = (fields64 if self.wide else fields32)[field]
        return self.sections[index]["at"] + at, width


def put(data, at, width, value):
    if 0 <= at and at + width <= len(data):
        data[at:at + width] = (value & ((1 << (8 * width)) - 1)).to_bytes(width, "little")


def variants(original, rng):
    """(label, bytes) of every variant of ORIGINAL."""
    size = len(original)
    layout = Layout(original)
    cuts = {0, 4, 16, 51, 63, size // 4, size // 2, size - 1}
    if layout.ok:
        cuts |= {layout.shoff, layout.shoff + layout.shentsize + 3}
        for s in layout.sections:
            if s["type"] in (2, 4, 9):  # symbol and relocation tables: cut inside them
                cuts |= {s["offset"] + s["size"] // 2, s["offset"] + 1}
    for n in sorted(c for c in cuts if 0 <= c < size):
        yield "cut%d" % n, bytes(original[:n])
    if not layout.ok:
        return
    wide = layout.wide
    awkward = [0, 1, 3, 0x7f, 0xffff, 0xffffff, 0x7fffffff, 0xffffffff, (1 << 63) - 1, (1 << 64) - 1]
    for index, s in enumerate(layout.sections):
        # Section headers, one field at a time.
        for field in ("offset", "size", "link", "info", "entsize"):
            at, width = layout.header_field(index, field)
            data = bytearray(original)
            put(data, at, width, rng.choice(awkward))
            yield "shdr%d.%s" % (index, field), bytes(data)
        entsize = s["entsize"] or 1
        count = s["size"] // entsize if s["entsize"] else 0
        if s["type"] in (4, 9) and count:  # RELA, REL: offsets, symbols, types
            target = layout.sections[s["info"]] if s["info"] < len(layout.sections) else None
            for k in range(min(count, 6)):
                rec = s["offset"] + k * entsize
                for what in ("offset", "symbol", "type", "addend"):
                    data = bytearray(original)
                    if what == "offset":
                        end = target["size"] if target else 0
                        put(data, rec, 8 if wide else 4, rng.choice([end, end - 1, end - 3, end + 4] + awkward))
                    elif what == "symbol":
                        sym = rng.choice([0, 1, 0xffff, 0xffffff, rng.randrange(0, 40)])
                        if wide:
                            put(data, rec + 12, 4, sym)
                        else:
                            put(data, rec + 5, 3, sym)
                    elif what == "type":
                        put(data, rec + 8 if wide else rec + 4, 1, rng.randrange(0, 64))
                    elif wide and entsize >= 24:
                        put(data, rec + 16, 8, rng.choice(awkward + [-4, -(1 << 40)]))
                    else:
                        continue
                    yield "rel%d.%d.%s" % (index, k, what), bytes(data)
                # The instruction bytes before the field: TLS sequences and
                # relaxable loads are recognised by them.
                if target and target["type"] != 8:
                    off = struct.unpack_from("<Q" if wide else "<I", original, rec)[0]
                    data = bytearray(original)
                    for p in range(max(0, off - 4), off + 12):
                        if p < target["size"]:
                            put(data, target["offset"] + p, 1, rng.randrange(256))
                    yield "code%d.%d" % (index, k), bytes(data)
        if s["type"] == 2 and count:  # SYMTAB: names, values, sizes, sections, kinds
            for k in range(1, min(count, 8)):
                rec = s["offset"] + k * entsize
                data = bytearray(original)
                if wide:
                    put(data, rec + 6, 2, rng.choice([0, 0xfff1, 0xfff2, 0xff00, 0xffff, 200]))
                    put(data, rec + 8, 8, rng.choice(awkward))
                    put(data, rec + 4, 1, rng.randrange(256))
                else:
                    put(data, rec + 14, 2, rng.choice([0, 0xfff1, 0xfff2, 0xff00, 0xffff, 200]))
                    put(data, rec + 4, 4, rng.choice(awkward))
                    put(data, rec + 12, 1, rng.randrange(256))
                yield "sym%d.%d" % (index, k), bytes(data)
            data = bytearray(original)
            put(data, s["offset"] + entsize, 4, 0xfffffff0)  # a name past the string table
            yield "sym%d.name" % index, bytes(data)
    for k in range(12):
        data = bytearray(original)
        for _ in range(1 + k):
            data[rng.randrange(size)] = rng.randrange(256)
        yield "flip%d" % k, bytes(data)


def main():
    linkdrv, fixtures, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ)
    # Leaks of a link that gave up are not what this looks for.
    env["ASAN_OPTIONS"] = "allocator_may_return_null=1:detect_leaks=0"
    failures = 0
    runs = 0
    for name, options, mutated, others in CASES:
        original = open(os.path.join(fixtures, mutated), "rb").read()
        rng = random.Random(name)
        for label, data in variants(original, rng):
            variant = os.path.join(work, "%s-%s.o" % (name, label))
            with open(variant, "wb") as f:
                f.write(data)
            out = os.path.join(work, "out")
            argv = [linkdrv] + options + ["-o", out, variant] + [os.path.join(fixtures, o) for o in others]
            try:
                r = subprocess.run(argv, capture_output=True, text=True, errors="replace", timeout=60, env=env)
                status, err = r.returncode, r.stderr
            except subprocess.TimeoutExpired:
                status, err = "timeout", ""
            runs += 1
            if status in (0, 1) and not any(m in err for m in SANITIZER_MARKS):
                os.remove(variant)
                continue
            failures += 1
            print("%s: status %s" % (" ".join(argv), status))
            print("\n".join(err.splitlines()[:20]))
    print("%d links, %d failed" % (runs, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
