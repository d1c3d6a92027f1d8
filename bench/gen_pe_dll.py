#!/usr/bin/python3
"""Writes the assembly of a PE DLL whose directories grow with N.

    gen_pe_dll.py N OUTPUT.s

N exported functions, each with unwind information (a .pdata entry and an
.xdata record with two codes) and a pointer to it in .data (a DIR64 base
relocation). Assembled with llvm-mc and linked with lld-link /dll, it is the
input of the `lintrel -p` benchmark.
"""
import sys


def main():
    n = int(sys.argv[1])
    out = []
    for i in range(n):
        out.append(f"""\t.section .text,"xr"
\t.globl f{i}
\t.def f{i}; .scl 2; .type 32; .endef
\t.seh_proc f{i}
f{i}:
\tpushq %rbx
\t.seh_pushreg %rbx
\tsubq $32, %rsp
\t.seh_stackalloc 32
\t.seh_endprologue
\taddq $32, %rsp
\tpopq %rbx
\tretq
\t.seh_endproc
\t.data
\t.quad f{i}
\t.section .drectve,"yn"
\t.ascii " -export:f{i}"
""")
    with open(sys.argv[2], "w") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main()
