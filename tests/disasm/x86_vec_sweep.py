#!/usr/bin/env python3
"""Length and (bad) cross-check of the x86 printer's three-byte, VEX and XOP
maps against llvm-mc.

For every opcode of the legacy 0F 38 and 0F 3A maps (with the mandatory
prefixes and REX.W), of the VEX maps 1, 2, 3, 5 and 7 (3-byte prefix, every
W, L and implied prefix, vvvv 1111 and another register) and of the XOP maps
8, 9 and 10, with a set of ModRM forms, in 32- and 64-bit mode: where llvm
decodes the bytes as one instruction, we must consume the same bytes and
must not print "(bad)". Cases where our rules differ from llvm on purpose are
listed in EXPECTED_DIFFERENCES and not counted.

  x86_vec_sweep.py PROBE [--bounded] [--roundtrip] [--intel] [--verbose]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x86_sweep  # noqa: E402

FILLER = [0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e]

# (reason, test(mode, seq, our text, llvm's first instruction)) for
# differences on purpose; they are listed and not counted.
EXPECTED_DIFFERENCES = [
    ("register operands that the manuals require to differ (gather mask, destination and index; the three "
     "tiles of a tile dot product) are marked /(bad)", lambda mode, seq, ours, g: "/(bad)" in ours),
    ("legacy three-byte maps: a 66, F2 or F3 that the row's mandatory-prefix rule does not accept (with REX.W "
     "after it) makes the instruction (bad); llvm ignores the prefix",
     lambda mode, seq, ours, g: "(bad)" in ours and legacy_with_stray_prefix(seq)),
]


def legacy_with_stray_prefix(seq):
    i = 0
    stray = False
    while i < len(seq) and (seq[i] in (0x66, 0xf2, 0xf3) or (0x40 <= seq[i] <= 0x4f)):
        stray = stray or seq[i] in (0x66, 0xf2, 0xf3)
        i += 1
    return stray and seq[i:i + 2] in ([0x0f, 0x38], [0x0f, 0x3a])


def expected_difference(mode, seq, ours, g):
    for reason, test in EXPECTED_DIFFERENCES:
        if test(mode, seq, ours, g):
            return reason
    return None


# Round trip: spellings that llvm-mc does not take, by mode (None: any).
ROUND_TRIP_LISTED = [
    (None, r"\bv?pcmpestr[im]q\b", "pcmpestri/pcmpestrm with REX.W or VEX.W1: the q suffix names the 64-bit "
     "length registers (llvm-mc takes no suffix)"),
    (32, r"\b(vpextrd|vpinsrd|kmovq|vmovd)\b", "VEX.W1 general-register forms outside 64-bit mode: W is ignored "
     "and the register is 32 bits (llvm-mc reads 64-bit registers)"),
    (None, r"\bOWORD PTR", "Intel syntax: a 16-byte memory operand of a general instruction (invept, invvpid, "
     "invpcid) is an OWORD (llvm-mc: XMMWORD)"),
    (64, r"\bmovbe\b.*%r", "movbe with 66 and REX.W: the 66 selects the mandatory-prefix column and is not "
     "shown (REX.W gives the size)"),
    (32, r"\b(ldtilecfg|sttilecfg|tileloadd|tileloaddt1|tilestored|tilezero|tilerelease|tdp)",
     "AMX outside 64-bit mode: decoded as in 64-bit mode (llvm-mc does not assemble it there)"),
]


def round_trip_listed(mode, text):
    import re
    for m, pattern, reason in ROUND_TRIP_LISTED:
        if (m is None or m == mode) and re.search(pattern, text):
            return reason
    return None


def modrm_set(bounded):
    if bounded:
        return [[0xc1], [0x08], [0x44, 0x48, 0x10]]
    return [[0xc1], [0xd3], [0xf8], [0x08], [0x04, 0x48], [0x44, 0x48, 0x10], [0x80, 0x11, 0x22, 0x33, 0x44],
            [0x05, 0x10, 0x00, 0x00, 0x00], [0x0c, 0x24], [0xc0], [0xc8], [0x30], [0xe8]]


def variants(mode, bounded):
    modrms = modrm_set(bounded)
    # Legacy three-byte maps.
    pfxs = [[], [0x66], [0xf3], [0xf2], [0x66, 0xf2]]
    if mode == 64:
        pfxs += [[0x48], [0x66, 0x48], [0xf3, 0x48], [0xf2, 0x48]]
    if bounded:
        pfxs = pfxs[:4]
    for esc in (0x38, 0x3a):
        for op in range(256):
            for p in pfxs:
                for m in modrms:
                    yield p + [0x0f, esc, op] + m
    # VEX, 3-byte form.
    for vmap in (1, 2, 3, 5, 7):
        for op in range(256):
            for w in (0, 1):
                for vvvv in ((0xf, 0xa) if not bounded else (0xf,)):
                    for L in (0, 1):
                        for pp in range(4):
                            p1 = (w << 7) | (vvvv << 3) | (L << 2) | pp
                            for m in modrms:
                                yield [0xc4, 0xe0 | vmap, p1, op] + m
    # VEX, 2-byte form (map 1).
    for op in range(256):
        for L in (0, 1):
            for pp in range(4):
                for m in modrms[:2]:
                    yield [0xc5, 0xf8 | (L << 2) | pp, op] + m
    # XOP.
    for xmap in (8, 9, 10):
        for op in range(256):
            for w in (0, 1):
                for vvvv in ((0xf, 0xa) if not bounded else (0xf,)):
                    for L in (0, 1):
                        p1 = (w << 7) | (vvvv << 3) | (L << 2)
                        for m in modrms:
                            yield [0x8f, 0xe0 | xmap, p1, op] + m


def main():
    probe = sys.argv[1]
    bounded = "--bounded" in sys.argv
    syntax = "intel" if "--intel" in sys.argv else "att"
    verbose = "--verbose" in sys.argv
    total = agree = 0
    skipped = 0
    failures = []
    listed = {}
    candidates = {}
    for mode in (32, 64):
        seen = set()
        cases = [seq + FILLER for seq in variants(mode, bounded)]
        out = x86_sweep.run([probe, str(mode), syntax], "".join(" ".join("%02x" % b for b in c) + "\n" for c in cases))
        uniq = []
        for full, line in zip(cases, out.splitlines()):
            n, _, text = line.split("\t", 2)
            n = int(n)
            if n <= 0:
                continue
            key = bytes(full[:max(n, 8)])
            if key in seen:
                continue
            seen.add(key)
            uniq.append((full, n, text))
        # Which of them llvm decodes at all; those we print as (bad) fail.
        groups = x86_sweep.llvm_text(mode, [full[:15] for full, _, _ in uniq])
        for (full, n, text), g in zip(uniq, groups):
            if g is None or g == ["<lost>"] or not g:
                skipped += 1
                continue
            total += 1
            reason = expected_difference(mode, full, text, g[0])
            if reason:
                listed[reason] = listed.get(reason, 0) + 1
                continue
            if "(bad)" in text:
                failures.append((mode, full[:n + 2], text, g[0]))
                continue
            candidates.setdefault(mode, []).append((full[:n], text))
    # Length agreement: llvm must read exactly our bytes, then the nop.
    len_ok = []
    for mode, items in candidates.items():
        groups = x86_sweep.llvm_text(mode, [list(seq) + [0x90] for seq, _ in items])
        for (seq, text), g in zip(items, groups):
            if g is not None and len(g) == 2 and g[1] == "nop":
                agree += 1
                len_ok.append((mode, seq, text))
            else:
                failures.append((mode, seq, text, " ; ".join(g or ["invalid"])))
    for reason, count in sorted(listed.items()):
        print("listed difference (%d cases): %s" % (count, reason))
    for mode, seq, text, g in failures:
        print("%d %s | ours: %s | llvm: %s" % (mode, " ".join("%02x" % b for b in seq), text, g))
    print("vector maps: %d decoded by llvm, %d agree in length and are not (bad), %d listed (%d not decoded by llvm)"
          % (total, agree, sum(listed.values()), skipped))
    ok = not failures
    if "--roundtrip" in sys.argv:
        kept = []
        rt_listed = {}
        for mode, seq, text in len_ok:
            reason = round_trip_listed(mode, text)
            if reason:
                rt_listed[reason] = rt_listed.get(reason, 0) + 1
            else:
                kept.append((mode, seq, text))
        for reason, count in sorted(rt_listed.items()):
            print("round trip listed (%d cases): %s" % (count, reason))
        ok = x86_sweep.round_trip(kept, syntax, verbose) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
