#!/usr/bin/python3
"""Writes a large x86-64 PE image for the PE strip benchmark.

    gen_pe_image.py OUTPUT [MEGABYTES]

Eight sections share the size (100 MB by default): one code section and
seven initialised-data sections, FileAlignment 0x200, SectionAlignment
0x1000, ImageBase 0x140000000, entry at the start of the code.
"""
import struct
import sys

out = sys.argv[1]
total = int(sys.argv[2]) if len(sys.argv) > 2 else 100
count = 8
each = (total * 1024 * 1024 // count) & ~0x1FF
headers = 0x400
names = [b".text", b".rdata", b".data", b".d1", b".d2", b".d3", b".d4", b".d5"]
va = 0x1000
sections = []
offset = headers
for i, name in enumerate(names):
    sections.append((name, va, offset))
    va += (each + 0xFFF) & ~0xFFF
    offset += each
size_of_image = va

dos = bytearray(0x80)
dos[0:2] = b"MZ"
struct.pack_into("<I", dos, 60, 0x80)
fh = struct.pack("<4sHHIIIHH", b"PE\0\0", 0x8664, count, 0, 0, 0, 240, 0x22)
opt = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII",
                  0x20B, 14, 0, each, each * (count - 1), 0, 0x1000, 0x1000, 0x140000000, 0x1000, 0x200,
                  6, 0, 0, 0, 6, 0, 0, size_of_image, headers, 0, 3, 0x8160, 0x100000, 0x1000, 0x100000, 0x1000,
                  0, 16) + bytes(16 * 8)
table = b""
for i, (name, address, at) in enumerate(sections):
    chars = 0x60000020 if i == 0 else 0xC0000040
    table += struct.pack("<8sIIIIIIHHI", name, each, address, each, at, 0, 0, 0, 0, chars)
head = bytes(dos) + fh + opt + table
head += bytes(headers - len(head))
chunk = bytes((i * 131 + 7) & 0xFF for i in range(1 << 20))
with open(out, "wb") as f:
    f.write(head)
    for _ in sections:
        left = each
        while left:
            n = min(left, len(chunk))
            f.write(chunk[:n])
            left -= n
