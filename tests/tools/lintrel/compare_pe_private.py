#!/usr/bin/python3
"""Values of `lintrel -p` on PE images agree with llvm-readobj.

    compare_pe_private.py LINTREL IMAGE...

For each image: the header fields, the data directory, exports, imports,
base relocations, the debug directory and the function table with its
unwind codes shown by lintrel equal the values llvm-readobj gives (values
only; the layout is lintrel's own and is checked by the golden cases), and
the lines of CONTAINS for the image's file name appear in its listing.
Images llvm-readobj refuses (a debug directory of 30 bytes) are checked by
their CONTAINS lines only.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, report, sh  # noqa: E402

CONTAINS = {
    "t.exe": ["Characteristics 0x22\n\texecutable\n\tlarge address aware\n", "\nMagic\t\t\t020b\t(PE32+)\n",
              "\nImageBase\t\t0000000140000000\n", "\nSectionAlignment\t00001000\n",
              "\nSubsystem\t\t00000003\t(Windows CUI)\n",
              "\nEntry 3 0000000000004000 00000018 Exception Directory [.pdata]\n",
              "\nThe Function Table (interpreted .pdata section contents)\n", "\n\tVersion: 1, Flags: none\n"],
    "td.exe": ["\t(This is a reproducible build file hash, not a timestamp)\n"],
    "dll.dll": ["\n\tDLL\n", "] DIR64\n"],
    "use.exe": ["\n\tDLL Name: dll.dll\n"],
    "debug30.exe": ["Type                Size     Rva      Offset\n  2        CodeView ",
                    "\nThe debug directory size is not a multiple of the debug directory entry size\n"],
}
READOBJ_REFUSES = {"debug30.exe"}


def run(args):
    return sh(args, env={"TZ": "UTC"})


def agree(image, what, ours, theirs):
    check(ours == theirs, "%s: %s: lintrel %r, llvm-readobj %r" % (image, what, ours, theirs))


def readobj_value(text, key):
    m = re.search(r"^\s*%s: (.*)$" % re.escape(key), text, re.M)
    return m.group(1) if m else None


def num(text):
    m = re.search(r"\((0x[0-9A-Fa-f]+)\)\s*$", text)
    return int(m.group(1) if m else text.split()[0], 0)


def headers(image, ours, theirs):
    fields = {
        "Magic": (r"^Magic\t+([0-9a-f]+)", "Magic"),
        "ImageBase": (r"^ImageBase\t+([0-9a-f]+)$", "ImageBase"),
        "SectionAlignment": (r"^SectionAlignment\t+([0-9a-f]+)$", "SectionAlignment"),
        "FileAlignment": (r"^FileAlignment\t+([0-9a-f]+)$", "FileAlignment"),
        "SizeOfImage": (r"^SizeOfImage\t+([0-9a-f]+)$", "SizeOfImage"),
        "SizeOfHeaders": (r"^SizeOfHeaders\t+([0-9a-f]+)$", "SizeOfHeaders"),
        "AddressOfEntryPoint": (r"^AddressOfEntryPoint\t+([0-9a-f]+)$", "AddressOfEntryPoint"),
        "Subsystem": (r"^Subsystem\t+([0-9a-f]+)", "Subsystem"),
        "SizeOfStackReserve": (r"^SizeOfStackReserve\t+([0-9a-f]+)$", "SizeOfStackReserve"),
    }
    for name, (pattern, key) in fields.items():
        m = re.search(pattern, ours, re.M)
        value = readobj_value(theirs, key)
        agree(image, name, int(m.group(1), 16) if m else None, num(value) if value else None)
    m = re.search(r"^Characteristics 0x([0-9a-f]+)$", ours, re.M)
    t = re.search(r"Characteristics \[ \((0x[0-9A-F]+)\)", theirs)
    agree(image, "Characteristics", int(m.group(1), 16) if m else None, int(t.group(1), 16) if t else None)
    # The data directory, by row.
    rows = re.findall(r"^Entry ([0-9a-f]) ([0-9a-f]{16}) ([0-9a-f]{8}) ", ours, re.M)
    names = ["ExportTable", "ImportTable", "ResourceTable", "ExceptionTable", "CertificateTable",
             "BaseRelocationTable", "Debug", "Architecture", "GlobalPtr", "TLSTable", "LoadConfigTable",
             "BoundImport", "IAT", "DelayImportDescriptor", "CLRRuntimeHeader", "Reserved"]
    agree(image, "data directory rows", len(rows), 16)
    for (index, rva, size), name in zip(rows, names):
        theirs_rva = readobj_value(theirs, name + "RVA")
        theirs_size = readobj_value(theirs, name + "Size")
        if theirs_size is None:
            continue
        agree(image, name + " size", int(size, 16), int(theirs_size, 0))
        if int(theirs_size, 0):
            agree(image, name + " RVA", int(rva, 16), int(theirs_rva, 0))


def exports(image, ours, theirs):
    mine = {}
    for ordinal, hint, name in re.findall(r"^\t\[\s*(\d+)\] \+base\[\s*\d+\]  ([0-9a-f]{4}) (\S+)$", ours, re.M):
        mine[name] = int(ordinal)
    addresses = dict((int(i), int(a, 16)) for i, _, a in
                     re.findall(r"^\t\[\s*(\d+)\] \+base\[\s*(\d+)\] ([0-9a-f]{8}) Export RVA$", ours, re.M))
    base = re.search(r"^Ordinal Base \t+(\d+)$", ours, re.M)
    theirs_exports = re.findall(r"Export \{\s*Ordinal: (\d+)\s*Name: (\S+)\s*RVA: (0x[0-9A-F]+)", theirs)
    agree(image, "export count", len(mine), len(theirs_exports))
    for ordinal, name, rva in theirs_exports:
        if not check(name in mine, "%s: export %s missing" % (image, name)):
            continue
        index = int(ordinal) - int(base.group(1))
        agree(image, "export %s RVA" % name, addresses.get(index), int(rva, 16))


def imports(image, ours, theirs):
    mine = re.findall(r"^\tDLL Name: (.*)$", ours, re.M)
    agree(image, "import DLLs", mine, re.findall(r"Import \{\s*Name: (\S+)", theirs))
    names = re.findall(r"^\t[0-9a-f]{8}  <none>  [0-9a-f]{4}  (\S+)", ours, re.M)
    agree(image, "imported names", sorted(names), sorted(re.findall(r"Symbol: (\S+) \(", theirs)))


def base_relocs(image, ours, theirs):
    mine = [(t, int(a, 16)) for a, t in re.findall(r"^\treloc\s+\d+ offset\s+[0-9a-f]+ \[\s*([0-9a-f]+)\] (\S+)",
                                                    ours, re.M) if t != "ABSOLUTE"]
    theirs_list = [(t, int(a, 16)) for t, a in re.findall(r"Type: (\S+)\s*Address: (0x[0-9A-F]+)", theirs)
                   if t != "ABSOLUTE"]
    agree(image, "base relocations", mine, theirs_list)


def debug_directory(image, ours, theirs):
    mine = [(int(t), int(s, 16), int(r, 16), int(o, 16)) for t, s, r, o in
            re.findall(r"^ +(\d+) +\S+ ([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8})$", ours, re.M)]
    theirs_list = [(num(t), int(s, 16), int(r, 16), int(o, 16)) for t, s, r, o in
                   re.findall(r"Type: (.*)\n\s*SizeOfData: (0x[0-9A-F]+)\n\s*AddressOfRawData: (0x[0-9A-F]+)\n"
                              r"\s*PointerToRawData: (0x[0-9A-F]+)", theirs)]
    agree(image, "debug directory", mine, theirs_list)


def unwind(image, ours, theirs):
    mine = [tuple(int(x, 16) for x in row) for row in
            re.findall(r"^ [0-9a-f]{16}:\t([0-9a-f]{16}) ([0-9a-f]{16}) ([0-9a-f]{16})$", ours, re.M)]
    theirs_list = [tuple(int(x, 16) for x in row) for row in
                   re.findall(r"StartAddress: .*\((0x[0-9A-F]+)\)\s*EndAddress: .*\((0x[0-9A-F]+)\)\s*"
                              r"UnwindInfoAddress: .*\((0x[0-9A-F]+)\)", theirs)]
    agree(image, "function table", mine, theirs_list)
    agree(image, "unwind code counts", [int(n) for n in re.findall(r"Nbr codes: (\d+),", ours)],
          [int(n) for n in re.findall(r"UnwindCodeCount: (\d+)", theirs)])
    ours_codes = re.findall(r"^\t  pc\+0x([0-9a-f]+): (push|alloc|save|FPReg)", ours, re.M)
    theirs_codes = re.findall(r"^\s*0x([0-9A-F]+): (PUSH_NONVOL|ALLOC_SMALL|ALLOC_LARGE|SAVE|SET_FPREG)", theirs,
                              re.M)
    kind = {"PUSH_NONVOL": "push", "ALLOC_SMALL": "alloc", "ALLOC_LARGE": "alloc", "SAVE": "save",
            "SET_FPREG": "FPReg"}
    agree(image, "unwind codes", [(int(o, 16), k) for o, k in ours_codes],
          [(int(o, 16), kind[k]) for o, k in theirs_codes])


def main():
    lintrel = sys.argv[1]
    for image in sys.argv[2:]:
        ours = run([lintrel, "-p", image])
        for text in CONTAINS.get(os.path.basename(image), []):
            check(text in ours, "%s: no %r" % (image, text))
        if os.path.basename(image) in READOBJ_REFUSES:
            continue
        theirs = run(["llvm-readobj", "--file-headers", "--coff-exports", "--coff-imports", "--coff-basereloc",
                      "--coff-debug-directory", "--unwind", image])
        headers(image, ours, theirs)
        exports(image, ours, theirs)
        imports(image, ours, theirs)
        base_relocs(image, ours, theirs)
        debug_directory(image, ours, theirs)
        unwind(image, ours, theirs)
    sys.exit(report())


if __name__ == "__main__":
    main()
