#!/usr/bin/env python3
"""Inputs of the lintrel display benchmark: an archive and a shared object.

  gen_lintrel_inputs.py --out DIR [--members N] [--relocs R] [--symbols S]
                        [--jobs J]

DIR/codegen.a is an archive of N relocatable objects (default 250), each with
R relocations (default 600) against long C++ names in code and data, the
shape of a compiled C++ library; DIR/bigdyn.so is a shared object with S
global functions (default 320000) and a data word relocated against each,
so that its dynamic relocation table, dynamic symbol table and symbol table
each hold S rows. Objects come from llvm-mc, the shared object from ld.lld;
the archive is written here (the ar format with a long-name table). A rerun
with the same arguments does nothing.
"""

import argparse
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

MC = ["llvm-mc", "-triple=x86_64-pc-linux-gnu", "-filetype=obj"]


def mangled(n, m):
    """bench::codegen::PassN<M>::run(bench::MachineFunction&)"""
    pass_name = "Pass%d" % n
    return "_ZN5bench7codegen%d%sILi%dEE3runERNS_15MachineFunctionE" % (len(pass_name), pass_name, m)


def member_source(k, relocs):
    lines = ["\t.text"]
    funcs = max(1, relocs // 12)
    calls_per = relocs // 2 // funcs + 1
    emitted = 0
    for f in range(funcs):
        name = mangled(k, f)
        lines += ["\t.globl %s" % name, "\t.type %s,@function" % name, "%s:" % name]
        for c in range(calls_per):
            if emitted >= relocs // 2:
                break
            target = mangled((k * 31 + c * 7 + f) % 997, c)
            if c % 3 == 0:
                lines.append("\tcall %s@PLT" % target)
            elif c % 3 == 1:
                lines.append("\tmovq %s@GOTPCREL(%%rip), %%rax" % target)
            else:
                lines.append("\tleaq .Lstr%d_%d(%%rip), %%rdi" % (f, c))
            emitted += 1
        lines.append("\tret")
    lines.append("\t.section .rodata.str1.1,\"aMS\",@progbits,1")
    for f in range(funcs):
        for c in range(calls_per):
            lines.append(".Lstr%d_%d:\n\t.asciz \"message %d %d\"" % (f, c, f, c))
    lines.append("\t.section .data.rel.ro,\"aw\",@progbits")
    for i in range(relocs - emitted):
        lines.append("\t.quad %s+%d" % (mangled((k * 17 + i) % 991, i % 13), (i % 5) * 8))
    return "\n".join(lines) + "\n"


def write_archive(path, members):
    """The ar format: a global header, then per member a 60-byte header and
    the bytes, padded to an even offset."""
    out = [b"!<arch>\n"]
    for name, data in members:
        field = (name + "/").encode()
        assert len(field) <= 16
        header = b"%-16s%-12d%-6d%-6d%-8o%-10d`\n" % (field, 0, 0, 0, 0o644, len(data))
        assert len(header) == 60
        out.append(header)
        out.append(data)
        if len(data) % 2:
            out.append(b"\n")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"".join(out))
    os.replace(tmp, path)


def shared_source(symbols):
    parts = ["\t.text\n"]
    for i in range(symbols):
        name = "_ZN5bench6shared%dEntryPointEv" % i
        parts.append("\t.globl %s\n\t.type %s,@function\n%s:\n\tret\n" % (name, name, name))
    parts.append("\t.data\n")
    for i in range(symbols):
        parts.append("\t.quad _ZN5bench6shared%dEntryPointEv+%d\n" % (i, i & 7))
    return "".join(parts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--members", type=int, default=250)
    ap.add_argument("--relocs", type=int, default=600)
    ap.add_argument("--symbols", type=int, default=320000)
    ap.add_argument("--jobs", type=int, default=4)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    stamp = os.path.join(args.out, "lintrel-inputs.stamp")
    stamp_text = "members=%d relocs=%d symbols=%d\n" % (args.members, args.relocs, args.symbols)
    archive = os.path.join(args.out, "codegen.a")
    shared = os.path.join(args.out, "bigdyn.so")
    if os.path.exists(stamp) and os.path.exists(archive) and os.path.exists(shared):
        with open(stamp) as f:
            if f.read() == stamp_text:
                return 0
    work = os.path.join(args.out, "lintrel-src")
    os.makedirs(work, exist_ok=True)

    def member(k):
        src = os.path.join(work, "m%03d.s" % k)
        obj = os.path.join(work, "m%03d.o" % k)
        with open(src, "w") as f:
            f.write(member_source(k, args.relocs))
        subprocess.run(MC + [src, "-o", obj], check=True)
        with open(obj, "rb") as f:
            return ("m%03d.o" % k, f.read())

    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        members = list(pool.map(member, range(args.members)))
    write_archive(archive, members)

    src = os.path.join(work, "bigdyn.s")
    obj = os.path.join(work, "bigdyn.o")
    with open(src, "w") as f:
        f.write(shared_source(args.symbols))
    subprocess.run(MC + [src, "-o", obj], check=True)
    subprocess.run(["ld.lld", "-shared", "-z", "notext", obj, "-o", shared], check=True)
    with open(stamp, "w") as f:
        f.write(stamp_text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
