#!/usr/bin/env python3
"""Decodes the .text of a real x86-64 ELF file from start to end and reports
the share of instructions printed "(bad)" where llvm-mc decodes the same
bytes (the rest are data in .text or encodings llvm rejects too). EVEX
instructions (62 after the legacy prefixes), which this printer's tables do
not carry, are counted apart.

  x86_text_check.py LINEAR ELF-FILE
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x86_sweep  # noqa: E402
from elftools.elf.elffile import ELFFile  # noqa: E402


def main():
    linear, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        elf = ELFFile(f)
        text = elf.get_section_by_name(".text").data()
        mode = 64 if elf.elfclass == 64 else 32
    with tempfile.NamedTemporaryFile(suffix=".bin") as tmp:
        tmp.write(text)
        tmp.flush()
        out = subprocess.run([linear, str(mode), tmp.name], capture_output=True, text=True).stdout
    bads = []
    total = 0
    for line in out.splitlines():
        parts = line.split("\t")
        if parts[0] == "bad":
            bads.append((int(parts[1], 16), [int(x, 16) for x in parts[2].split()], parts[3]))
        elif parts[0] == "total":
            total = int(parts[1])
    groups = x86_sweep.llvm_text(mode, [b for _, b, _ in bads]) if bads else []
    decoded = []
    for (off, seq, text), g in zip(bads, groups):
        if g is not None and g != ["<lost>"] and g:
            decoded.append((off, seq, text, g[0]))
    def is_evex(seq):
        i = 0
        while i < len(seq) and seq[i] in (0x26, 0x2e, 0x36, 0x3e, 0x64, 0x65, 0x66, 0x67, 0xf0, 0xf2, 0xf3):
            i += 1
        return i < len(seq) and seq[i] == 0x62 and mode == 64
    evex = [d for d in decoded if is_evex(d[1])]
    decoded = [d for d in decoded if not is_evex(d[1])]
    for off, seq, text, g in decoded:
        print("%x %s | ours: %s | llvm: %s" % (off, " ".join("%02x" % b for b in seq[:10]), text, g))
    share = 100.0 * len(decoded) / total if total else 0.0
    print("%s: %d instructions, %d (bad), %d EVEX, %d other (bad) that llvm-mc decodes (%.4f%%)" % (
        path, total, len(bads), len(evex), len(decoded), share))
    return 0 if share < 0.01 else 1


if __name__ == "__main__":
    sys.exit(main())
