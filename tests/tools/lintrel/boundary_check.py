#!/usr/bin/python3
"""Instruction boundaries of `lintrel -d` checked against llvm-mc.

Runs `lintrel -d -w` on an x86 ELF file and reads every instruction line
(address, raw bytes, text). The code is cut into chunks as lintrel cuts it:
a chunk runs from a label line to the next label or the section end, and
lintrel's printer reads no byte past it. Data rows (chunks of object
symbols) and "..." zero blocks are the areas the display does not decode:
the bytes a zero block skips must be zeros. Lintrel's instructions must
follow each other without a gap (outside those areas) and their raw bytes
must be the section's bytes.

Boundaries: llvm-mc decodes each of lintrel's instructions on its own (an
atomic "[...]" block of exactly its bytes). When llvm takes the bytes as one
instruction, it consumed the same length from the same start; by induction
over a chunk this is the same sequence of offsets and lengths as an llvm-mc
sweep over the chunk from its first byte. Every other case (llvm gives more
than one instruction, rejects the block, or lintrel printed "(bad)") is
decoded again with the chunk's bytes from that offset on, one block of k
bytes for k = 1..15, to find the length llvm takes there (the smallest k
that llvm decodes as a whole instruction; `-show-inst` names the decoded
instructions, so a lone prefix is told from an instruction).

Listed differences (counted apart, not as disagreements; each follows from
the decoder's rules or from what llvm-mc 14 knows):
  - llvm decodes a lock prefix F0, or an FWAIT (9B) before an x87 escape, as
    an instruction of its own and the rest as a second one; we print one
    instruction (as "9b db e3" is "finit");
  - a prefix after a REX prefix ends our instruction: the REX (and the
    prefixes before it) are printed alone, while llvm ignores the REX;
  - encodings we decode and llvm-mc 14 rejects, by reason: the shift group's
    /6 and F6/F7 /1 (printed as their aliases shl and test), F1 (int1), REX2;
    any other reason is a failure and is listed with both texts;
  - "(bad)", or a lone prefix or ".byte" at the end of a chunk, where llvm
    rejects the bytes too, is an agreement.

  boundary_check.py LINTREL FILE [-m MACHINE] [--verbose] [--max-list N]

Exit status 0 when there is no length disagreement, no unexplained rejection and no
display fault.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "disasm"))
import x86_sweep  # noqa: E402  (the decoder's llvm-mc cross-check: triples)
from elftools.elf.elffile import ELFFile  # noqa: E402

HEX = ["0x%02x" % i for i in range(256)]
# A block llvm decodes as one instruction of a rare immediate (mov $imm,%edi,
# or %di in 16-bit mode), written after every block so that llvm's output
# splits into one group per block.
SEPARATORS = {16: bytes([0xbf, 0xd5, 0xa7]), 32: bytes([0xbf, 0xd5, 0xa7, 0xb0, 0x5e]),
              64: bytes([0xbf, 0xd5, 0xa7, 0xb0, 0x5e])}
BATCH = 200000
PREFIX_NAMES = {"rex", "rex.B", "rex.X", "rex.XB", "rex.R", "rex.RB", "rex.RX", "rex.RXB", "rex.W", "rex.WB",
                "rex.WX", "rex.WXB", "rex.WR", "rex.WRB", "rex.WRX", "rex.WRXB", "lock", "repz", "repnz", "rep",
                "repe", "repne", "data16", "data32", "addr16", "addr32", "cs", "ds", "es", "ss", "fs", "gs", "fwait",
                "notrack", "bnd", "xacquire", "xrelease"}
LEGACY_PREFIXES = {0x26, 0x2e, 0x36, 0x3e, 0x64, 0x65, 0x66, 0x67, 0xf0, 0xf2, 0xf3}


def llvm_reject_reason(data):
    """Why llvm-mc 14 rejects an encoding that our printer decodes."""
    i = 0
    while i < len(data) and (data[i] in LEGACY_PREFIXES or data[i] & 0xf0 == 0x40):
        i += 1
    op = data[i] if i < len(data) else None
    reg = (data[i + 1] >> 3) & 7 if i + 1 < len(data) else None
    if op in (0xc0, 0xc1, 0xd0, 0xd1, 0xd2, 0xd3) and reg == 6:
        return "shift group /6 (printed as shl, its alias)"
    if op in (0xf6, 0xf7) and reg == 1:
        return "F6/F7 /1 (printed as test, its alias)"
    if op == 0xf1:
        return "F1 (int1, unknown to llvm-mc 14)"
    if op == 0xd5:
        return "REX2 prefix (unknown to llvm-mc 14)"
    if 0xf0 in data[:i]:
        return "lock on an instruction that does not take it"
    return "other"



def block(data):
    return "[" + " ".join(HEX[b] for b in data) + "]"


class Checker:
    def __init__(self, path, mode, verbose, max_list):
        self.triple = x86_sweep.TRIPLES[mode]
        self.separator = SEPARATORS[mode]
        self.verbose = verbose
        self.max_list = max_list
        self.elf_file = open(path, "rb")
        self.elf = ELFFile(self.elf_file)
        self.sections = {}
        self.counts = dict.fromkeys(("instructions", "agree", "lock split", "fwait joined", "rex then prefix",
                                     "both reject", "llvm rejects", "bad but llvm decodes",
                                     "length differs", "data rows", "zero blocks", "zero bytes"), 0)
        self.faults = []
        self.lists = {"length differs": [], "bad but llvm decodes": [], "llvm rejects": []}
        self.rejects = {}
        self.batch = []
        sep_lines = self.llvm(block(self.separator) + "\n")[0]
        if len(sep_lines) != 1:
            sys.exit("llvm-mc does not decode the separator as one instruction: %s" % sep_lines)
        self.sep_text = sep_lines[0].split("#")[0].strip()

    # --- llvm-mc -----------------------------------------------------------
    def llvm(self, src, show_inst=False):
        args = ["llvm-mc", "--disassemble", "-triple=" + self.triple]
        if show_inst:
            args.append("-show-inst")
        res = subprocess.run(args, input=src, capture_output=True, text=True)
        lines = [ln for ln in res.stdout.splitlines() if ln.strip() and ln.strip() != ".text"]
        warned = set()
        for ln in res.stderr.splitlines():
            if ln.startswith("<stdin>:") and "warning:" in ln:
                warned.add(int(ln.split(":")[1]) - 1)
        return lines, warned

    def groups(self, lines, count):
        """Splits llvm's output at the separator lines: one list per block."""
        out = [[] for _ in range(count)]
        i = 0
        for ln in lines:
            if ln.split("#", 1)[0].strip() == self.sep_text:
                i += 1
                continue
            if i < count:
                out[i].append(ln)
        return out, i

    def llvm_lengths(self, windows):
        """For each window of bytes, the length llvm-mc takes at its start
        (the smallest k for which the first k bytes decode whole into more
        than lone prefixes or an FWAIT) with the names of the instructions made of those
        k bytes, or (None, []) when llvm rejects the bytes. One llvm-mc run
        decodes every prefix of every window."""
        blocks = [(w, k) for w, data in enumerate(windows) for k in range(1, min(15, len(data)) + 1)]
        sep = block(self.separator)
        lines, warned = self.llvm("".join(block(windows[w][:k]) + sep + "\n" for w, k in blocks), show_inst=True)
        groups, _ = self.groups(lines, len(blocks))
        found = [(None, [])] * len(windows)
        for i, ((w, k), group) in enumerate(zip(blocks, groups)):
            if found[w][0] is not None or i in warned:
                continue
            made = [ln.split("<MCInst #", 1)[1].split()[1].rstrip(">") for ln in group if "<MCInst #" in ln]
            if made and not all(n.endswith("_PREFIX") or n == "WAIT" for n in made):
                found[w] = (k, made)
        return found

    # --- lintrel's output ----------------------------------------------------
    def section(self, name):
        if name not in self.sections:
            sec = self.elf.get_section_by_name(name)
            if sec is None:
                self.sections[name] = None
            else:
                base = sec["sh_addr"] if self.elf["e_type"] != "ET_REL" else 0
                self.sections[name] = (base, sec.data())
        return self.sections[name]

    def fault(self, text):
        self.faults.append(text)

    def run(self, lintrel, machine):
        args = [lintrel, "-d", "-w"]
        if machine:
            args += ["-m", machine]
        args.append(self.elf_file.name)
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True, bufsize=1 << 20)
        sec = None
        chunk = []          # instructions of the open chunk: (offset, length, bad, text)
        expect = None       # offset where the next line of the chunk must start
        zero_from = None    # offset of a "..." block whose end is not known yet
        for line in proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("Disassembly of section "):
                if sec is not None:
                    self.close_chunk(chunk, sec, zero_from, len(sec[2]))
                chunk, expect, zero_from = [], None, None
                name = line[len("Disassembly of section "):-1]
                sec = (name,) + self.section(name) if self.section(name) else None
                if sec is None:
                    self.fault("section %s: not found in the file" % name)
                continue
            if sec is None or not line:
                continue
            head, tab, rest = line.partition("\t")
            if not tab:
                if line.endswith(">:"):
                    # A label: the chunk before it ends at its address.
                    start = int(line.split(" ", 1)[0], 16) - sec[1]
                    self.close_chunk(chunk, sec, zero_from, start)
                    chunk, expect, zero_from = [], start, None
                continue
            if head == "":
                if rest == "...":
                    zero_from, expect = expect, None
                    self.counts["zero blocks"] += 1
                continue
            off = int(head[:-1], 16) - sec[1]
            if zero_from is not None:
                self.check_zeros(sec, zero_from, off)
                zero_from = None
            raw, tab, text = rest.partition("\t")
            if not tab:
                # A data row: its bytes are not decoded; the next line's
                # address is not checked against it.
                self.counts["data rows"] += 1
                expect = None
                continue
            data = bytes(int(x, 16) for x in raw.split())
            if sec[2][off:off + len(data)] != data:
                self.fault("%s+%#x: raw bytes %s differ from the file" % (sec[0], off, raw.strip()))
            if expect is not None and off != expect:
                self.fault("%s+%#x: instruction does not start where the previous ended (%#x)" %
                           (sec[0], off, expect))
            expect = off + len(data)
            chunk.append((off, len(data), "(bad)" in text, text.strip()))
        if sec is not None:
            self.close_chunk(chunk, sec, zero_from, len(sec[2]))
        proc.wait()
        self.flush()

    def check_zeros(self, sec, start, end):
        if start is None:
            return
        gap = sec[2][start:end]
        self.counts["zero bytes"] += len(gap)
        if gap.count(0) != len(gap) or end <= start:
            self.fault("%s+%#x: the bytes skipped up to %#x are not all zero" % (sec[0], start, end))

    def close_chunk(self, chunk, sec, zero_from, end):
        """Ends a chunk at offset end (the next label or the section end):
        zeros skipped at its end are checked, and its instructions join the
        batch with the chunk end as the limit of what llvm may read."""
        if zero_from is not None:
            self.check_zeros(sec, zero_from, end)
        for off, n, bad, text in chunk:
            self.batch.append((sec, off, n, bad, text, end))
        if len(self.batch) >= BATCH:
            self.flush()

    # --- comparison --------------------------------------------------------
    def flush(self):
        batch, self.batch = self.batch, []
        if not batch:
            return
        sep = block(self.separator)
        src = "".join(block(sec[2][off:off + n]) + sep + "\n" for sec, off, n, _, _, _ in batch)
        lines, warned = self.llvm(src)
        groups, seen = self.groups(lines, len(batch))
        if seen != len(batch):
            self.fault("llvm-mc output lost step (%d separators for %d blocks)" % (seen, len(batch)))
        again = []
        for i, (sec, off, n, bad, text, end) in enumerate(batch):
            self.counts["instructions"] += 1
            if not bad and i not in warned and len(groups[i]) == 1 and \
                    sec[2][off:off + n] != self.separator:
                self.counts["agree"] += 1
                continue
            again.append(batch[i])
        windows = [sec[2][off:min(end, off + 15)] for sec, off, _, _, _, end in again]
        for (sec, off, n, bad, text, end), data, (length, made) in zip(again, windows, self.llvm_lengths(windows)):
            self.classify(sec, off, n, bad, text, data, length, made)

    def classify(self, sec, off, n, bad, text, data, length, made):
        where = "%s+%#x %s" % (sec[0], off, " ".join("%02x" % b for b in data[:max(n, length or 0)]))
        prefixes_only = all(w in PREFIX_NAMES for w in text.split())
        if bad or text.startswith(".byte ") or (prefixes_only and length is None):
            # Our printer rejected the bytes, or ran out of them at the chunk end.
            if length is None:
                self.counts["both reject"] += 1
            else:
                self.note("bad but llvm decodes", "%s | ours: %s | llvm: %d bytes %s" %
                          (where, text, length, " ".join(made)))
            return
        if length == n:
            if len(made) == 2 and made[0] == "LOCK_PREFIX":
                self.counts["lock split"] += 1
            elif len(made) == 2 and made[0] == "WAIT":
                self.counts["fwait joined"] += 1
            else:
                self.counts["agree"] += 1
            return
        if length is None:
            reason = llvm_reject_reason(data)
            self.rejects[reason] = self.rejects.get(reason, 0) + 1
            if reason == "other":
                self.note("llvm rejects", "%s | ours: %s" % (where, text))
            return
        if prefixes_only and data[n - 1] & 0xf0 == 0x40 and n < len(data) and \
                (data[n] in LEGACY_PREFIXES or data[n] & 0xf0 == 0x40):
            self.counts["rex then prefix"] += 1
            return
        self.note("length differs", "%s | ours: %d bytes %s | llvm: %d bytes %s" %
                  (where, n, text, length, " ".join(made)))

    def note(self, kind, text):
        self.counts[kind] += 1
        if len(self.lists[kind]) < self.max_list or self.verbose:
            self.lists[kind].append(text)

    def report(self):
        c = self.counts
        for kind, items in self.lists.items():
            for item in items:
                print("%s: %s" % (kind, item))
            if c[kind] > len(items):
                print("%s: ... %d more" % (kind, c[kind] - len(items)))
        for f in self.faults[:self.max_list]:
            print("fault: " + f)
        for reason, count in sorted(self.rejects.items()):
            print("llvm-mc rejects, %s: %d" % (reason, count))
        print("%s: %d instructions compared: %d agree, %d with a lock prefix that llvm decodes as an instruction "
              "of its own, %d with an FWAIT that llvm decodes as an instruction of its own, %d rex prefixes ended "
              "by a later prefix (printed alone), %d rejected by both, %d rejected by llvm-mc only, "
              "%d rejected by us only, %d length disagreements; %d zero blocks (%d bytes), "
              "%d data rows; %d display faults" % (
                  self.elf_file.name, c["instructions"], c["agree"], c["lock split"], c["fwait joined"],
                  c["rex then prefix"], c["both reject"], sum(self.rejects.values()),
                  c["bad but llvm decodes"], c["length differs"],
                  c["zero blocks"], c["zero bytes"], c["data rows"], len(self.faults)))
        return (c["length differs"] == 0 and c["bad but llvm decodes"] == 0 and not self.rejects.get("other")
                and not self.faults)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("lintrel")
    ap.add_argument("files", nargs="+")
    ap.add_argument("-m", dest="machine")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--max-list", type=int, default=20)
    a = ap.parse_args()
    ok = True
    for path in a.files:
        with open(path, "rb") as f:
            elf = ELFFile(f)
            mode = 64 if elf["e_machine"] == "EM_X86_64" else 32
        if a.machine == "i8086":
            mode = 16
        c = Checker(path, mode, a.verbose, a.max_list)
        c.run(a.lintrel, a.machine)
        ok = c.report() and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
