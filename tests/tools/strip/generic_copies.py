#!/usr/bin/python3
"""Copies through the generic ELF targets of files of machines that have no
target of their own.

    generic_copies.py BIN_DIR FIXTURE_DIR

`strip` and `cavlet` copies of an AArch64 program linked with its
relocations, of AArch64, RISC-V and ARM (REL) objects through "elf64-little"
and "elf32-little", and of a big-endian PowerPC object through "elf64-big"
show in llvm-readobj the input's file header (machine and flags among it)
and the same relocations: section, offset, type, symbol and addend. Copies
that cannot keep a relocation as it was are refused with status 1, one
message naming the file, and no output: a type number too wide for an ELF32
r_info, and a section whose relocations come in both the REL and the RELA
form.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import built_programs, check, report, run  # noqa: E402

BIN, FIX = sys.argv[1], os.path.join(sys.argv[2], "strip")
tool = built_programs(BIN)


# File-header fields that a copy may change: where the section table lies
# and how many sections it has.
MOVABLE = ("SectionHeaderOffset:", "SectionHeaderCount:", "StringTableSectionIndex:")


def readobj(path):
    """(file-header lines, relocations) from llvm-readobj -h -r: the entries
    as printed under the name of their section (whose index and place in
    the file may change)."""
    status, out, err = run(["llvm-readobj", "-h", "-r", path])
    if status != 0:
        sys.exit("llvm-readobj %s: %s" % (path, err))
    header, relocs, where, section, depth = [], {}, None, None, 0
    for line in out.splitlines():
        s = line.strip()
        if s == "ElfHeader {":
            where, depth = "header", 1
        elif s == "Relocations [":
            where = "relocs"
        elif where == "header":
            depth += s.count("{") + s.count("[") - s.count("}") - s.count("]")
            if depth == 0:
                where = None
            elif not s.startswith(MOVABLE):
                header.append(s)
        elif where == "relocs":
            if s.startswith("Section ("):
                section = s.split(") ", 1)[1].rstrip(" {")
            elif s not in ("}", "]"):
                relocs.setdefault(section, []).append(s)
    return header, relocs


def field(header, name):
    return next((s for s in header if s.startswith(name + ":")), name + ": missing")


with tempfile.TemporaryDirectory() as tmp:
    program = os.path.join(FIX, "generic-aarch64-linux-gnu")
    objects = {m: os.path.join(FIX, "generic-%s.o" % m)
               for m in ("aarch64-linux-gnu", "riscv64-linux-gnu", "armv7-linux-gnueabihf", "powerpc64-linux-gnu")}
    # (name, program, arguments before the input, keeps the relocations)
    copies = [
        ("strip program", "strip", ["-I", "elf64-little"], program, False),
        ("strip -g program", "strip", ["-g", "-I", "elf64-little"], program, True),
        ("cavlet program", "cavlet", ["-I", "elf64-little"], program, True),
        ("cavlet aarch64", "cavlet", ["-I", "elf64-little"], objects["aarch64-linux-gnu"], True),
        ("cavlet riscv64", "cavlet", ["-I", "elf64-little"], objects["riscv64-linux-gnu"], True),
        ("strip -g riscv64", "strip", ["-g", "-I", "elf64-little"], objects["riscv64-linux-gnu"], True),
        ("cavlet arm", "cavlet", ["-I", "elf32-little"], objects["armv7-linux-gnueabihf"], True),
        ("cavlet powerpc64", "cavlet", ["-I", "elf64-big", "-O", "elf64-big"], objects["powerpc64-linux-gnu"],
         True),
        ("strip -g powerpc64", "strip", ["-g", "-I", "elf64-big"], objects["powerpc64-linux-gnu"], True),
    ]
    for name, prog, args, src, keeps_relocs in copies:
        out = os.path.join(tmp, name.replace(" ", "_"))
        argv = args + ([src, out] if prog == "cavlet" else ["-o", out, src])
        status, _, err = tool(prog, argv)
        if not check(status == 0 and err == "", "%s: status %d\n%s" % (name, status, err)):
            continue
        want_header, want_relocs = readobj(src)
        got_header, got_relocs = readobj(out)
        check(got_header == want_header, "%s: file header\n%s\n%s" % (name, want_header, got_header))
        check(field(got_header, "Machine") != "Machine: EM_NONE (0x0)", "%s: %s" % (name, field(got_header, "Machine")))
        if keeps_relocs:
            check(want_relocs and got_relocs == want_relocs,
                  "%s: relocations\n%s\n%s" % (name, want_relocs, got_relocs))

    # Refusals: the message names the output being written, and nothing is
    # left in its folder.
    refusals = [
        ("ELF64 type in ELF32", ["-I", "elf64-little", "-O", "elf32-little"], "generic-widetype.o",
         "cavlet: {out}: .data+0: relocation type 0x101 does not fit in ELF32 relocation info\n"
         "cavlet: {out}: bad value\n"),
        ("REL and RELA", ["-I", "elf64-little"], "generic-bothforms.o",
         "cavlet: {out}: .text+0: relocation of type 0x1 read as REL cannot be written as RELA\n"
         "cavlet: {out}: bad value\n"),
    ]
    for name, args, src, message in refusals:
        folder = tempfile.mkdtemp(dir=tmp)
        out = os.path.join(folder, "refused.o")
        status, _, err = tool("cavlet", args + [os.path.join(FIX, src), out])
        check(status == 1 and err == message.format(out=out), "%s: status %d\n%s" % (name, status, err))
        check(os.listdir(folder) == [], "%s: left %s" % (name, os.listdir(folder)))

sys.exit(report())
