#!/usr/bin/env python3
"""Length cross-check of the x86 printer against llvm-mc.

For every opcode of the one-byte and two-byte (0F) maps, with a set of
ModRM, SIB, displacement and prefix variants, in 16-, 32- and 64-bit mode,
the bytes our printer consumed are given to llvm-mc followed by a 90 and a
ud2 marker: llvm must decode exactly one instruction and then nop. Byte
strings llvm does not decode are not counted. Cases where our rules differ
from llvm on purpose are listed in EXPECTED_DIFFERENCES.

  x86_sweep.py PROBE [--bounded] [--verbose]
"""
import subprocess
import sys

FILLER = [0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e]

# Encodings outside the maps covered here (vector prefixes, three-byte maps,
# REX2), or where our rules differ from llvm on purpose.
def excluded(mode, seq, opcode_at):
    op = seq[opcode_at]
    nxt = seq[opcode_at + 1] if opcode_at + 1 < len(seq) else 0
    if op in (0xc4, 0xc5, 0x62):
        if mode == 64 or (nxt >> 6) == 3:
            return "vector prefix"
    if op == 0x8f and ((nxt >> 3) & 7) != 0:
        return "XOP prefix"
    if mode == 64 and op == 0xd5:
        return "REX2 prefix"
    if op == 0x0f and nxt in (0x38, 0x3a):
        return "three-byte map"
    return None


# Length differences that follow from our rules on purpose; they are listed
# and not counted.
EXPECTED_DIFFERENCES = [
    ("16-bit 66 0F 78/79: llvm takes vmread/vmwrite with 32-bit operands; the opcode map gives the 66 form to "
     "extrq/insertq", lambda mode, seq, at: mode == 16 and seq[at:at + 2] in ([0x0f, 0x78], [0x0f, 0x79])
     and 0x66 in seq[:at]),
    ("64-bit 66 with REX.W on a relative branch: REX.W selects the 32-bit displacement",
     lambda mode, seq, at: mode == 64 and 0x66 in seq[:at] and any(0x48 <= b <= 0x4f for b in seq[:at])
     and (seq[at] in (0xe8, 0xe9) or (seq[at] == 0x0f and 0x80 <= seq[at + 1] <= 0x8f))),
]


EXPECTED_DIFFERENCES.append(
    ("16-bit xbegin (C7 F8): the 16-bit operand size gives a rel16 (llvm reads rel32)",
     lambda mode, seq, at: mode == 16 and seq[at:at + 2] == [0xc7, 0xf8] and 0x66 not in seq[:at]))
EXPECTED_DIFFERENCES.append(
    ("F2 90: llvm takes the F2 as xacquire and joins the following nop", lambda mode, seq, at: seq == [0xf2, 0x90]))


def expected_difference(mode, seq, at):
    for reason, test in EXPECTED_DIFFERENCES:
        if test(mode, seq, at):
            return reason
    return None


def variants(mode, bounded):
    pfx_one = [[], [0x66], [0xf3], [0xf2], [0x67]]
    pfx_two = [[], [0x66], [0xf3], [0xf2]]
    if mode == 64:
        pfx_one += [[0x48], [0x41], [0x66, 0x48]]
        pfx_two += [[0x48], [0x66, 0x48], [0xf3, 0x48]]
    if bounded:
        pfx_one = pfx_one[:3]
        pfx_two = pfx_two[:3]
    modrms = []
    for reg in range(8):
        for rm in (0, 4, 5, 6):
            m = (reg << 3) | rm
            if rm == 4:
                modrms.append([m, 0x24])
                modrms.append([m, 0x05])
                modrms.append([m, 0x8d])
            else:
                modrms.append([m])
        modrms.append([0x40 | (reg << 3), 0x7f])
        modrms.append([0x80 | (reg << 3)])
        modrms.append([0x44 | (reg << 3), 0x24])
        for rm in range(8):
            modrms.append([0xc0 | (reg << 3) | rm])
    if bounded:
        modrms = [m for i, m in enumerate(modrms) if i % 5 == 0 or m[0] >= 0xc0 and m[0] & 7 in (0, 1)]
    for two in (False, True):
        for op in range(256):
            if not two and op in (0x0f, 0x26, 0x2e, 0x36, 0x3e, 0x64, 0x65, 0x66, 0x67, 0xf0, 0xf2, 0xf3, 0x9b):
                continue
            if not two and mode == 64 and 0x40 <= op <= 0x4f:
                continue
            opc = [0x0f, op] if two else [op]
            for pfx in (pfx_two if two else pfx_one):
                for m in modrms:
                    yield pfx + opc + m, len(pfx)


def run(cmd, text):
    return subprocess.run(cmd, input=text, capture_output=True, text=True).stdout


def main():
    probe = sys.argv[1]
    bounded = "--bounded" in sys.argv
    roundtrip = "--roundtrip" in sys.argv
    syntax = "intel" if "--intel" in sys.argv else "att"
    verbose = "--verbose" in sys.argv
    total = agree = 0
    bad = []
    skipped = 0
    bads = []
    agreed = []
    listed = {}
    for mode in (16, 32, 64):
        seen = set()
        seen_bad = set()
        cases = []
        for seq, at in variants(mode, bounded):
            if excluded(mode, seq, at):
                continue
            full = seq + FILLER
            cases.append((full, at))
        out = run([probe, str(mode), syntax], "".join(" ".join("%02x" % b for b in c) + "\n" for c, _ in cases))
        lines = out.splitlines()
        uniq = []
        for (full, at), line in zip(cases, lines):
            n, kind, text = line.split("\t", 2)
            n = int(n)
            kind = int(kind)
            if n <= 0:
                continue
            if "(bad)" in text:
                # A rejected encoding consumes only its opcode: keep the ModRM variants apart.
                key = bytes(full[:at + 4])
                if key not in seen_bad:
                    seen_bad.add(key)
                    bads.append((mode, full))
                continue
            key = bytes(full[:n])
            if key in seen:
                continue
            seen.add(key)
            uniq.append((full[:n], text if kind == 0 else None, at))
        triple = {16: "i386-unknown-unknown-code16", 32: "i386", 64: "x86_64"}[mode]
        # One instruction per line: ours, then nop, then a ud2 marker.
        src = "".join(" ".join("0x%02x" % b for b in [0x90] * 15 + marker(mode, i) + seq + [0x90] +
                               marker(mode, END + i)) + "\n" for i, (seq, _, _) in enumerate(uniq))
        res = subprocess.run(["llvm-mc", "--disassemble", "-triple=" + triple], input=src,
                             capture_output=True, text=True)
        groups = parse(res.stdout, res.stderr, len(uniq))
        for (seq, text, at), g in zip(uniq, groups):
            if g is None:
                skipped += 1
                continue
            if len(g) == 2 and g[1] == "nop":
                total += 1
                agree += 1
                agreed.append((mode, seq, text))
                continue
            reason = expected_difference(mode, seq, at)
            if reason:
                listed[reason] = listed.get(reason, 0) + 1
                continue
            total += 1
            bad.append((mode, seq, text, g))
    if verbose:
        report_rejected(bads)
    for reason, count in sorted(listed.items()):
        print("listed difference (%d cases): %s" % (count, reason))
    for mode, seq, text, g in bad:
        print("%d %s | ours: %s | llvm: %s" % (mode, " ".join("%02x" % b for b in seq), text, " ; ".join(g)))
    print("length agreement: %d of %d (%d not decoded by llvm)" % (agree, total, skipped))
    ok = agree == total
    if roundtrip:
        ok = round_trip(agreed, syntax, verbose) and ok
    return 0 if ok else 1


# Spellings that our template rules fix differently from llvm, and forms
# where llvm picks another encoding of the same operation; they are listed,
# not counted, in the round trip.
LISTED_SPELLINGS = [
    (r"\bxchg", "xchg is symmetric: llvm encodes the operands in the other order"),
    (r"\bmov[sz](ww|bw)\b", "16-bit movzx/movsx: the template writes movzww/movzbw (llvm: movzw/movzbw)"),
    (r"\bmovsxd\b", "63 without REX.W in 64-bit mode: movsxd with a 32-bit destination (llvm has no such form)"),
    (r"\bbswap +%(ax|bx|cx|dx|sp|bp|si|di|r\d+w)\b", "bswap of a 16-bit register (undefined result; llvm rejects)"),
    (r"\benter[wl]\b", "enter with a size suffix from 66 (llvm: enterw/enterl unknown)"),
    (r"%st,%st\(0\)|st\(0\),st$", "x87 st(0),st(0): llvm chooses the D8 form"),
    (r"\b(frstor|fnsave|fsave|fldenv|fnstenv|fstenv)[sl]\b", "x87 environment forms with the 16/32-bit suffix"),
    (r"\b(monitor|mwait|monitorx|mwaitx)\b", "monitor/mwait implicit operands with an address-size prefix"),
    (r"\bmov +%e[a-z][a-z],%[c-gs]s\b|\bmov +%[c-gs]s,%e", "mov to/from a segment register with a 32-bit register"),
    (r"\bsysexit|\bsysret", "sysexit/sysret suffix by REX.W"),
    (r"\bmov +%[a-ds][xip],%[c-gs]s\b", "mov to a segment register from a 16-bit register under 66"),
    (r"\bbswap +(ax|bx|cx|dx|sp|bp|si|di|r\d+w)\b", "bswap of a 16-bit register (undefined result; llvm rejects)"),
    (r"\bmov +e?[a-ds][xip],[c-gs]s\b|\bmov +[c-gs]s,e?[a-ds][xip]\b", "mov with a segment register and a 32-bit register"),
    (r"\b(ret|iret|pushf|popf|leave)[wdq]?\b", "Intel syntax: llvm-mc sizes ret/iret/pushf/popf/leave by its own rule"),
    (r"\brstorssp\b", "rstorssp: llvm-mc takes no size keyword"),
    (r"\b(frstor|fnsave|fsave|fldenv|fnstenv|fstenv)[wd]\b", "x87 environment forms with the 16/32-bit suffix"),
    (r"\b(mcommit|lkgs|clrssbsy|wrmsrns|uiret|testui|clui|stui|senduipi|rdpru|invlpgb|tlbsync)\b",
     "instructions this llvm-mc does not assemble"),
    (r"^addr(16|32) ", "an address-size prefix word (llvm-mc takes it only before a memory operand)"),
    (r"^(bsf|bsr|tzcnt|lzcnt|popcnt)\b", "66 with REX.W on bsf/bsr: the mandatory-prefix column takes the 66"),
    (r"\b(rdrand|rdseed)\b", "66 with REX.W on rdrand/rdseed: the mandatory-prefix column takes the 66"),
    (r"\bmovabs +[a-z0-9]+,ds:|\bmovabs +ds:", "Intel movabs with ds: (llvm-mc adds a DS prefix after the REX)"),
    (r"\bcmpxchg16b +OWORD PTR", "cmpxchg16b: the size keyword is OWORD PTR (llvm-mc: XMMWORD PTR)"),
    (r"\bptwrite[dlq]\b", "ptwrite with its size suffix"),
    (r"\bcmpxchg16b\b", "cmpxchg16b with 66: llvm-mc rejects the data16 word"),
    (r"^data16 (ins|outs) ", "ins/outs with 66 and REX.W: REX.W keeps the dword size and the 66 shows as a word"),
    (r"\bbound\b", "bound: the memory size keyword names both bounds (QWORD/DWORD by operand size)"),
    (r"\bpunpckl(bw|wd|dq) +xmm", "punpckl* with 66: the memory operand keeps the MMX form's DWORD size"),
    (r"\b(jmp|call) +0x[0-9a-f]+:0x", "Intel far pointer selector:offset (llvm-mc: ljmp/lcall syntax)"),
    (r"\bmov[sz]x +[a-ds][xip],WORD PTR|\bmov[sz]x +[a-ds][xip],[a-ds][xip]\b|\bmov[sz]x +[a-d]x,[sd]i\b",
     "16-bit movzx/movsx of a word source"),
    (r"\bret[fn]?[wd]\b|\bretf\b", "far/near ret with a size suffix from 66 in Intel syntax"),
    (r"\b(push|pop)[wd]?\b", "push/pop size shown by the suffix or by data16/data32 (llvm chooses another form)"),
    (r"\benter[wd]\b", "enter with a size suffix from 66"),
    (r"^((repz|repnz|data16|data32) )*nop[wlq]? ", "hint-space nops (0F 18-1E) print as nop and reassemble as 0F 1F"),
    (r"\bleave[wl]\b", "leave with a size suffix from 66 (llvm: leavew unknown)"),
]

PREFIX_WORDS = {"rep", "repe", "repne", "repz", "repnz", "data16", "data32", "addr16", "addr32", "xacquire",
                "xrelease", "lock", "cs", "ds", "es", "ss", "fs", "gs", "notrack", "bnd"}


def strip_prefix_words(group):
    out = []
    for ins in group or []:
        ins = ins.replace("%ds:", "")
        words = [w for w in ins.split() if w not in PREFIX_WORDS]
        if words:
            out.append(" ".join(words))
    return out


def listed_spelling(text):
    import re
    for pattern, reason in LISTED_SPELLINGS:
        if re.search(pattern, text):
            return reason
    return None


TRIPLES = {16: "i386-unknown-unknown-code16", 32: "i386", 64: "x86_64"}


def assemble(mode, lines, syntax):
    """Assembles one instruction per line; returns a list of byte lists (None
    where llvm-mc rejected the line)."""
    src = ""
    for line in lines:
        # The marker comes from the 0F 38 map, which this printer never shows.
        src += line + ("\npshufb mm0, mm0\n" if syntax == "intel" else "\npshufb %mm0, %mm0\n")
    args = ["llvm-mc", "-triple=" + TRIPLES[mode], "-show-encoding"]
    if syntax == "intel":
        args += ["-x86-asm-syntax=intel", "-output-asm-variant=1"]
    res = subprocess.run(args, input=src, capture_output=True, text=True)
    errors = set()
    for line in res.stderr.splitlines():
        if line.startswith("<stdin>:") and ": error:" in line:
            errors.add((int(line.split(":")[1]) - 1) // 2)
    encs = []
    for line in res.stdout.splitlines():
        if "encoding: [" not in line:
            continue
        enc = line.split("encoding: [")[1].split("]")[0]
        encs.append([int(x, 16) if x.startswith("0x") else -1 for x in enc.split(",")])
    out = []
    ei = 0
    for i in range(len(lines)):
        cur = []
        if i in errors:
            while ei < len(encs) and encs[ei] != [0x0f, 0x38, 0x00, 0xc0]:
                ei += 1
            ei += 1
            out.append(None)
            continue
        while ei < len(encs) and encs[ei] != [0x0f, 0x38, 0x00, 0xc0]:
            cur += encs[ei]
            ei += 1
        ei += 1
        out.append(cur)
    return out


def llvm_text(mode, seqs):
    src = "".join(" ".join("0x%02x" % b for b in [0x90] * 15 + marker(mode, i) + s + [0x90] * 15 +
                           marker(mode, END + i)) + "\n" for i, s in enumerate(seqs))
    res = subprocess.run(["llvm-mc", "--disassemble", "-triple=" + TRIPLES[mode]], input=src,
                         capture_output=True, text=True)
    return parse(res.stdout, res.stderr, len(seqs))


def round_trip(agreed, syntax, verbose):
    """Reassembles our text of every agreed case and requires the same bytes,
    or, where several encodings exist, the same llvm reading of both."""
    ok_count = alt_count = rejected = 0
    failures = []
    listed = {}
    for mode in (16, 32, 64):
        cases = [(seq, text) for m, seq, text in agreed if m == mode and text and "(bad)" not in text
                 and "rex" not in text and "{" not in text]
        if not cases:
            continue
        lines = [text.split("        # ")[0] for _, text in cases]
        encs = assemble(mode, lines, syntax)
        again = []
        for (seq, text), enc in zip(cases, encs):
            if enc is None:
                reason = listed_spelling(text)
                if reason:
                    listed[reason] = listed.get(reason, 0) + 1
                    continue
                rejected += 1
                failures.append((mode, seq, text, "llvm-mc rejects our text"))
                continue
            if enc == list(seq):
                ok_count += 1
                continue
            again.append((seq, text, enc))
        if again:
            t1 = llvm_text(mode, [list(a[0]) for a in again])
            t2 = llvm_text(mode, [[b if b >= 0 else 0 for b in a[2]] for a in again])
            for (seq, text, enc), x, y in zip(again, t1, t2):
                if x is not None and x == y:
                    alt_count += 1
                    continue
                reason = listed_spelling(text)
                if reason:
                    listed[reason] = listed.get(reason, 0) + 1
                    continue
                if x is not None and strip_prefix_words(x) == strip_prefix_words(y):
                    reason = "a prefix that does not apply to the instruction: llvm-mc drops or reorders it"
                    listed[reason] = listed.get(reason, 0) + 1
                    continue
                else:
                    failures.append((mode, seq, text, "reassembled as %s: %s" % (
                        " ".join("%02x" % b if b >= 0 else "A" for b in enc), " ; ".join(y or ["?"]))))
    for reason, count in sorted(listed.items()):
        print("round trip listed (%d cases): %s" % (count, reason))
    for mode, seq, text, why in failures:
        print("round trip %d %s | ours: %s | %s" % (mode, " ".join("%02x" % b for b in seq), text, why))
    print("round trip (%s): %d identical, %d equivalent encodings, %d failures" % (
        syntax, ok_count, alt_count, len(failures)))
    return not failures


def report_rejected(bads):
    """Encodings we print as (bad) that llvm decodes: the mandatory-prefix
    tables reject an F3, F2 or 66 that the instruction does not use, where
    llvm ignores it; salc (D6) is not in the opcode map."""
    # Encodings we reject that llvm decodes: missing rows, or listed differences.
    for mode in (16, 32, 64):
        cands = [full for m, full in bads if m == mode]
        if not cands:
            continue
        triple = {16: "i386-unknown-unknown-code16", 32: "i386", 64: "x86_64"}[mode]
        src = "".join(" ".join("0x%02x" % b for b in [0x90] * 15 + marker(mode, i) + c[:15] + [0x90] * 15 +
                               marker(mode, END + i)) + "\n" for i, c in enumerate(cands))
        res = subprocess.run(["llvm-mc", "--disassemble", "-triple=" + triple], input=src,
                             capture_output=True, text=True)
        groups = parse(res.stdout, res.stderr, len(cands))
        seen_pat = set()
        for c, g in zip(cands, groups):
            if g is None or g == ["<lost>"]:
                continue
            first = g[0]
            if first.startswith("nop") and not c[0] in (0x0f,):
                continue
            pat = (mode, first.split()[0])
            if pat in seen_pat:
                continue
            seen_pat.add(pat)
            print("%d %s | ours: (bad) | llvm: %s" % (mode, " ".join("%02x" % b for b in c[:8]), first))


LLVM_PREFIX_WORDS = {"xrelease", "xacquire", "rep", "repe", "repne", "repz", "repnz", "lock", "data16",
                     "data32", "rex64", "addr32", "addr16", "cs", "ds", "es", "ss", "fs", "gs", "notrack",
                     "bnd", "rex", "rex.W"}


END = 1 << 30


def marker(mode, i):
    """ud2, then a push of the line index, so that llvm's output can be split
    into one group per input line even after it loses step."""
    imm = [i & 0xff, (i >> 8) & 0xff, (i >> 16) & 0xff, (i >> 24) & 0xff]
    return [0x0f, 0x0b] + ([0x66] if mode == 16 else []) + [0x68] + imm


def parse(stdout, stderr, count):
    """Groups llvm's output by line: the instructions between the start and
    end markers of each line; prefix-only lines join the next instruction."""
    groups = {}
    cur = None
    cur_idx = -1
    pending_ud2 = False
    for line in stdout.splitlines():
        line = line.strip()
        if not line or line.startswith("."):
            continue
        ins = " ".join(line.split("#")[0].split())
        if not ins:
            continue
        if ins == "ud2":
            pending_ud2 = True
            continue
        if pending_ud2 and ins.startswith("push"):
            pending_ud2 = False
            try:
                idx = int(ins.split("$")[1].split(",")[0], 0)
            except (IndexError, ValueError):
                idx = -1
            if cur is not None and cur_idx >= 0 and cur_idx not in groups:
                groups[cur_idx] = cur
            if idx >= 0 and idx < END:
                cur, cur_idx = [], idx
            else:
                cur, cur_idx = None, -1
            continue
        if pending_ud2 and cur is not None:
            cur.append("ud2")
        pending_ud2 = False
        if cur is not None:
            cur.append(ins)
    if cur is not None and cur_idx >= 0 and cur_idx not in groups:
        groups[cur_idx] = cur
    bad_lines = set()
    for line in stderr.splitlines():
        if "invalid instruction encoding" in line and line.startswith("<stdin>:"):
            bad_lines.add(int(line.split(":")[1]) - 1)
    out = []
    for i in range(count):
        g = groups.get(i)
        if i in bad_lines:
            out.append(None)
            continue
        if g is None:
            out.append(["<lost>"])
            continue
        # Pad nops after a swallowed end marker are not part of the result.
        while len(g) > 2 and g[-1] == "nop" and g[-2] == "nop":
            g.pop()
        merged = []
        carry = ""
        for ins in g:
            if ins in LLVM_PREFIX_WORDS:
                carry += ins + " "
                continue
            merged.append(carry + ins)
            carry = ""
        if carry:
            merged.append(carry.strip())
        out.append(merged)
    return out


if __name__ == "__main__":
    sys.exit(main())
