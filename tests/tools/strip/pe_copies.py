#!/usr/bin/python3
"""Copies of PE images and of an import member made by strip and cavlet.

    pe_copies.py BIN_DIR FIXTURE_DIR

For lld-link images (plain, /debug, /dll): `strip -o` and `cavlet` copies
show the same sections, header values and directories in llvm-readobj as
the input (the time stamp, the DOS header and the stripped-information
characteristics aside); the CheckSum field equals the 16-bit folded sum of
the file (the field as zero) plus its length; section data starts at
multiples of FileAlignment; DLL and large-address-aware survive. A copy
with a larger FileAlignment moves the CodeView record, and the debug entry's
PointerToRawData follows it to "RSDS". A copied import member keeps its
relocations.
"""
import os
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, report, run  # noqa: E402

BIN, FIX = sys.argv[1], sys.argv[2]


def readobj(path):
    _, out, err = run(["llvm-readobj", "--file-headers", "--sections", "--coff-debug-directory",
                       "--coff-exports", "--coff-imports", "--coff-basereloc", path])
    kept = []
    in_dos = False
    for line in out.splitlines():
        s = line.strip()
        if s.startswith("DOSHeader {"):
            in_dos = True
        if in_dos:
            in_dos = s != "}"
            continue
        if s.startswith(("File:", "TimeDateStamp:", "Characteristics [", "IMAGE_FILE_LINE_NUMS_STRIPPED",
                         "IMAGE_FILE_LOCAL_SYMS_STRIPPED", "IMAGE_FILE_DEBUG_STRIPPED", "CheckSum:")):
            continue
        kept.append(line)
    return kept, err


def characteristics(path):
    b = open(path, "rb").read()
    return struct.unpack_from("<H", b, struct.unpack_from("<I", b, 60)[0] + 22)[0]


def checksum_ok(path):
    b = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", b, 60)[0]
    stored = struct.unpack_from("<I", b, pe + 88)[0]
    length = len(b)
    b[pe + 88:pe + 92] = b"\0\0\0\0"
    if len(b) % 2:
        b += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", b):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return stored == total + length


def sections(path):
    b = open(path, "rb").read()
    fh = struct.unpack_from("<I", b, 60)[0] + 4
    count = struct.unpack_from("<H", b, fh + 2)[0]
    optsize = struct.unpack_from("<H", b, fh + 16)[0]
    file_alignment = struct.unpack_from("<I", b, fh + 20 + 36)[0]
    rows = []
    for i in range(count):
        at = fh + 20 + optsize + 40 * i
        rows.append(struct.unpack_from("<IIII", b, at + 8) + (b[at:at + 8],))
    return file_alignment, rows


def debug_pointer(path):
    _, out, _ = run(["llvm-readobj", "--coff-debug-directory", path])
    for line in out.splitlines():
        if "PointerToRawData:" in line:
            return int(line.split(":")[1], 0)
    return None


with tempfile.TemporaryDirectory() as tmp:
    for name in ["t.exe", "td.exe", "t.dll"]:
        src = os.path.join(FIX, "coff", name)
        want, _ = readobj(src)
        for how, args in [("strip", ["strip", "-o", os.path.join(tmp, "s-" + name), src]),
                          ("cavlet", ["cavlet", src, os.path.join(tmp, "c-" + name)])]:
            out = args[-1] if how == "cavlet" else args[2]
            status, _, err = run([os.path.join(BIN, args[0])] + args[1:])
            check(status == 0 and err == "", "%s %s: status %d %s" % (how, name, status, err))
            if status != 0:
                continue
            got, _ = readobj(out)
            check(got == want, "%s %s: llvm-readobj differs" % (how, name))
            check(checksum_ok(out), "%s %s: checksum" % (how, name))
            fa, rows = sections(out)
            check(all(ptr % fa == 0 for (_, _, _, ptr, _) in rows if ptr), "%s %s: data offsets" % (how, name))
            kept = characteristics(src) & 0x2022
            check(characteristics(out) & 0x2022 == kept, "%s %s: DLL / large address aware" % (how, name))

    # A larger FileAlignment moves every section; the debug entry follows.
    moved = os.path.join(tmp, "fa.exe")
    status, _, err = run([os.path.join(BIN, "cavlet"), "--file-alignment", "4096",
                          os.path.join(FIX, "coff", "td.exe"), moved])
    check(status == 0, "cavlet --file-alignment: %s" % err)
    if status == 0:
        data = open(moved, "rb").read()
        check(debug_pointer(moved) == data.find(b"RSDS") and data.find(b"RSDS") > 0x1000,
              "debug entry PointerToRawData %s, RSDS at %#x" % (debug_pointer(moved), data.find(b"RSDS")))
        fa, rows = sections(moved)
        check(fa == 4096 and all(ptr % 4096 == 0 for (_, _, _, ptr, _) in rows), "moved data offsets")
        check(checksum_ok(moved), "moved checksum")

    # An import member copied keeps its relocations.
    member = os.path.join(FIX, "coff", "ilf-sleep.o")
    copy = os.path.join(tmp, "sleep.o")
    status, _, err = run([os.path.join(BIN, "cavlet"), member, copy])
    check(status == 0, "cavlet import member: %s" % err)
    if status == 0:
        _, a, _ = run([os.path.join(BIN, "lintrel"), "-r", member])
        _, b, _ = run([os.path.join(BIN, "lintrel"), "-r", copy])
        check(a.replace(member, "F") == b.replace(copy, "F") and "IMAGE_REL_AMD64_REL32" in b,
              "import member relocations:\n%s\n%s" % (a, b))

    # A symbol table goes over whole: the same names, file names in their
    # auxiliary entries, and the auxiliary "next" index renumbered with the
    # table (locals and functions first, other globals after them).
    src = os.path.join(FIX, "coff", "syms.exe")
    copy = os.path.join(tmp, "syms.exe")
    status, _, err = run([os.path.join(BIN, "cavlet"), src, copy])
    check(status == 0, "cavlet syms.exe: %s" % err)
    if status == 0:
        def names(path):
            _, out, _ = run([os.path.join(BIN, "lintrel"), "-t", path])
            return sorted(l.split(" ")[-1] for l in out.splitlines() if l.startswith("["))
        check(names(src) == names(copy), "syms.exe names: %s %s" % (names(src), names(copy)))
        _, out, _ = run([os.path.join(BIN, "lintrel"), "-t", copy])
        check("AUX tagndx 0 ttlsiz 0x8 lnnos 0 next 9" in out and "(scl 105)" in out, "syms.exe entries:\n" + out)

sys.exit(report())
