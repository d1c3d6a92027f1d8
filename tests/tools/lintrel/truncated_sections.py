#!/usr/bin/python3
"""Every list, index, macro and name section cut short at every length.

For each named section of each file, copies of the file are written whose
section header gives the section each length from 0 to its full size, and
lintrel shows them all in one run per section. The run must end within its
time limit with no crash and no sanitizer report; the output is not checked.
Usage: truncated_sections.py LINTREL FILE...
"""
import os
import struct
import subprocess
import sys
import tempfile

from elftools.elf.elffile import ELFFile

SECTIONS = {
    ".debug_loclists": "-Wo", ".debug_loc": "-Wo", ".debug_rnglists": "-WR", ".debug_ranges": "-WR",
    ".debug_addr": "-WA", ".debug_str_offsets": "-WO", ".debug_macro": "-Wm", ".debug_macinfo": "-Wm",
    ".debug_names": "-Wg", ".gdb_index": "-Wg", ".debug_pubnames": "-Wp", ".debug_pubtypes": "-Wt",
    ".debug_gnu_pubnames": "-Wp", ".debug_aranges": "-Wr", ".gnu_debuglink": "-Wk", ".debug_sup": "-Wk",
    ".debug_cu_index": "-Wc", ".debug_info": "-WoRAO",
}


def size_field_offsets(path):
    """(name, offset of sh_size in the file, size) for each section of interest."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        assert elf.elfclass == 64 and elf.little_endian
        shoff, shentsize = elf.header["e_shoff"], elf.header["e_shentsize"]
        for i, sec in enumerate(elf.iter_sections()):
            if sec.name in SECTIONS:
                yield sec.name, shoff + i * shentsize + 32, sec["sh_size"]


def main():
    tool, files = sys.argv[1], sys.argv[2:]
    failures = []
    shown = 0
    with tempfile.TemporaryDirectory() as d:
        for path in files:
            data = open(path, "rb").read()
            for name, field, size in size_field_offsets(path):
                copies = []
                for length in range(size + 1):
                    copy = os.path.join(d, "%s%s.%d" % (os.path.basename(path), name, length))
                    cut = bytearray(data)
                    cut[field:field + 8] = struct.pack("<Q", length)
                    with open(copy, "wb") as f:
                        f.write(cut)
                    copies.append(copy)
                try:
                    r = subprocess.run([tool, SECTIONS[name]] + copies, capture_output=True, text=True,
                                       errors="replace", timeout=300)
                except subprocess.TimeoutExpired:
                    failures.append("%s %s: no end within the time limit" % (path, name))
                    continue
                shown += 1
                if r.returncode < 0 or "Sanitizer" in r.stderr or "runtime error" in r.stderr:
                    report = [l for l in r.stderr.splitlines() if "Sanitizer" in l or "runtime error" in l]
                    failures.append("%s %s: status %d %s" % (path, name, r.returncode, report[:3]))
                for copy in copies:
                    os.unlink(copy)
    if not shown:
        failures.append("no section to cut")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
