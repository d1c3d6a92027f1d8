#!/usr/bin/env python3
"""Length and (bad) cross-check of the x86 printer's EVEX maps 1, 2, 3, 5 and
6 against llvm-mc, in 32- and 64-bit mode.

Every opcode with every implied prefix, W, L'L, b, z and a mask, in
register and memory forms: where llvm decodes the bytes as one
instruction, we must consume the same bytes and must not print "(bad)".
Differences on purpose are listed in EXPECTED_DIFFERENCES and not counted.

  x86_evex_sweep.py PROBE [--bounded] [--roundtrip] [--intel] [--verbose]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x86_vec_sweep  # noqa: E402

EXPECTED_DIFFERENCES = [
    ("register operands that the manuals require to differ (gather destination and index) and masking that the "
     "destination cannot take (a mask on a general-memory store, {z} on a memory destination, a gather "
     "without a mask) are marked /(bad) or {bad}", lambda mode, seq, ours, g: "/(bad)" in ours or "{bad}" in ours),
    ("complex FP16 multiplies (map 6 56, 57, D6, D7 with F3/F2) whose destination is also a source raise #UD "
     "(Intel SDM); the destination prints as (bad)",
     lambda mode, seq, ours, g: complex_fp16_destination_clash(mode, seq) and "(bad)" in ours),
]


def complex_fp16_destination_clash(mode, seq):
    """True for vf[c]mulc[ps]h and vf[c]maddc[ps]h whose ModRM.reg register
    equals the vvvv register or, in the register form, the rm register."""
    p0, p1, p2, op, modrm = seq[1:6]
    if p0 & 7 != 6 or op not in (0x56, 0x57, 0xd6, 0xd7) or p1 & 3 not in (2, 3):
        return False
    reg, rm = (modrm >> 3) & 7, modrm & 7
    dest = reg + (0 if p0 & 0x80 else 8) + (0 if p0 & 0x10 or mode != 64 else 16)
    vvvv = (~p1 >> 3) & 15
    vvvv = vvvv & 7 if mode != 64 else vvvv + (0 if p2 & 0x08 else 16)
    src2 = rm + (0 if p0 & 0x20 or mode != 64 else 8) + (0 if p0 & 0x40 else 16)
    return dest == vvvv or (modrm >> 6 == 3 and dest == src2)

ROUND_TRIP_LISTED = [
    (32, r"\bvpbroadcast[dq]\b.*\b%?e[a-z]{2}\b", "EVEX.W1 broadcast from a general register outside 64-bit "
     "mode: W is ignored (vpbroadcastd); llvm-mc reads a 64-bit register there"),
    (None, r"\bvmovw\b.*\b%?e[a-z]{2}\b", "vmovw between a general and a vector register ignores W (Intel "
     "AVX512-FP16); llvm-mc reads W1 as a 64-bit register"),
]


def modrm_set(bounded):
    if bounded:
        return [[0xc1], [0x44, 0x48, 0x10]]
    return [[0xc1], [0xd3], [0xf8], [0x08], [0x04, 0x48], [0x44, 0x48, 0x10], [0x80, 0x11, 0x22, 0x33, 0x44],
            [0x05, 0x10, 0x00, 0x00, 0x00], [0x0c, 0x24], [0xc0], [0xe8]]


def variants(mode, bounded):
    modrms = modrm_set(bounded)
    if bounded:
        # 512 bits without a mask, and with b and a mask.
        p2s = [0x48, 0x59]
    else:
        p2s = []
    for z in ((0, 1) if not bounded else ()):
        for ll in (0, 1, 2):
            for b in (0, 1):
                for aaa in (0, 1):
                    p2s.append((z << 7) | (ll << 5) | (b << 4) | 0x08 | aaa)
    for emap in (1, 2, 3, 5, 6):
        for op in range(256):
            for w in (0, 1):
                for pp in range(4):
                    p1 = (w << 7) | (0xf << 3) | 0x04 | pp
                    for p2 in p2s:
                        for m in modrms:
                            yield [0x62, 0xf0 | emap, p1, p2, op] + m


if __name__ == "__main__":
    x86_vec_sweep.variants = variants
    x86_vec_sweep.EXPECTED_DIFFERENCES = EXPECTED_DIFFERENCES
    x86_vec_sweep.ROUND_TRIP_LISTED = x86_vec_sweep.ROUND_TRIP_LISTED + ROUND_TRIP_LISTED
    sys.exit(x86_vec_sweep.main())
