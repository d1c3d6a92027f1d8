#!/usr/bin/python3
"""Independent check of the values an x86 link wrote at its relocation sites.

usage: x86_reloc_check.py OUTPUT MAP INPUT...

MAP lists where each input section landed, one "file<TAB>section<TAB>address"
line per section (linkdrv --map). The relocations, symbols and sections of
every input, and the symbols, sections and program headers of the output,
come from llvm-readobj; the bytes at each site are read from the files.
For every relocation site of an allocated input section the checker
recomputes the value (S + A, S + A - P, the GOT and PLT forms, the
thread-pointer offsets of the TLS models) and compares it with what the
output holds. Sites the link relaxed or transitioned are recognised by the
instruction bytes around them in the output. Prints one line per wrong
site and exits 1 when there is any, 2 when a site is of a type it does not
know; otherwise prints the number of sites checked.

For an x86-64 or x32 PIE or shared output the PLT and GOT forms are
followed through the output: a call that lands in a PLT must reach, through the entry's
indirect jump, a slot whose dynamic relocation names the called symbol
(R_X86_64_JUMP_SLOT in .got.plt, R_X86_64_GLOB_DAT in .got); a GOT load
must reach a slot that names its symbol or holds (or will be relocated to)
its address. Every lazily bound .got.plt slot must hold the address at
which its entry resumes (an optional endbr64, then a push of the slot's
index in .rela.plt and a jump to PLT0), and PLT0 must push GOT+8 and jump
through GOT+16; these are counted as "PLT slots checked".
"""

import re
import subprocess
import sys


def readobj(args, path):
    return subprocess.run(["llvm-readobj"] + args + [path], check=True, capture_output=True,
                          text=True).stdout


def blocks(text, head):
    """Yields the field dictionaries of each "head {" block of llvm-readobj."""
    cur = None
    for line in text.splitlines():
        s = line.strip()
        if s == head + " {":
            cur = {}
            continue
        if cur is None:
            continue
        if s == "}":
            yield cur
            cur = None
            continue
        m = re.match(r"(\w+): (.*)$", s) or re.match(r"(Flags) \[ \((0x[0-9A-Fa-f]+)\)", s)
        if m and m.group(1) not in cur:
            cur[m.group(1)] = m.group(2)


def num(text):
    return int(text.split()[0], 0)


class Elf:
    def __init__(self, path):
        self.path = path
        self.data = open(path, "rb").read()
        self.text = readobj(["--file-headers", "--sections", "--relocations", "--expand-relocs", "--symbols",
                             "--program-headers"], path)
        head = self.text
        self.is64 = "Class: 64-bit" in head
        self.i386 = "Machine: EM_386" in head
        self.executable = "Type: Executable" in head or "PT_INTERP" in head
        self.sections = []
        for b in blocks(self.text, "Section"):
            name = b["Name"].split(" (")[0]
            self.sections.append({"name": name, "index": num(b["Index"]), "address": num(b["Address"]),
                                  "offset": num(b["Offset"]), "size": num(b["Size"]),
                                  "type": b["Type"].split()[0], "flags": num(b["Flags"])})
        self.symbols = []
        for b in blocks(self.text, "Symbol"):
            name = b["Name"].split(" (")[0]
            sec = b["Section"]
            m = re.search(r"\((0x[0-9A-Fa-f]+)\)", sec)
            self.symbols.append({"name": name, "value": num(b["Value"]), "type": b["Type"].split()[0],
                                 "section": sec.split(" (")[0], "shndx": int(m.group(1), 16) if m else 0,
                                 "binding": b["Binding"].split()[0]})
        self.tls = None
        for b in blocks(self.text, "ProgramHeader"):
            if b["Type"].startswith("PT_TLS"):
                self.tls = (num(b["VirtualAddress"]), num(b["MemSize"]), num(b["Alignment"]))

    def section(self, name):
        for s in self.sections:
            if s["name"] == name:
                return s
        return None

    def section_at(self, index):
        for s in self.sections:
            if s["index"] == index:
                return s
        return None

    def symbol(self, name):
        found = None
        for s in self.symbols:
            if s["name"] == name and s["section"] != "Undefined":
                if found is None or s["binding"] == "Global":
                    found = s
        return found

    def read_at_address(self, address, size):
        for s in self.sections:
            if s["type"] == "SHT_NOBITS" or not (s["flags"] & 2):
                continue
            if s["address"] <= address and address + size <= s["address"] + s["size"]:
                o = s["offset"] + address - s["address"]
                return int.from_bytes(self.data[o:o + size], "little")
        return None

    def in_section(self, address, names):
        for n in names:
            s = self.section(n)
            if s and s["address"] <= address < s["address"] + s["size"]:
                return True
        return False

    def relocations(self):
        section = None
        cur = {}
        inside = False
        for line in self.text.splitlines():
            if line == "Relocations [":
                inside = True
                continue
            if not inside:
                continue
            if line == "]":
                break
            m = re.match(r"\s*Section \((\d+)\) (\S+) \{", line)
            if m:
                section = self.section_at(int(m.group(1)))
                continue
            if "Relocation {" in line:
                cur = {}
                continue
            m = re.match(r"\s*(Offset|Type|Symbol|Addend): (.*)$", line)
            if m:
                cur[m.group(1)] = m.group(2)
            if line.strip() == "}" and section is not None and "Type" in cur:
                yield section, cur
                cur = {}


class DynamicForms:
    """The dynamic relocations of an x86-64 or x32 PIE or shared output and
    the PLT and GOT forms that lead to them (GOT and .got.plt words are 8
    bytes in both)."""

    def __init__(self, out):
        self.out = out
        self.by_place = {}  # place -> (type, symbol name, addend)
        self.plt_index = {}  # .got.plt slot -> index of its JUMP_SLOT in .rela.plt
        self.bind_now = False
        for sec, r in out.relocations():
            if not (sec["flags"] & 2) or sec["name"] == ".relr.dyn":
                continue
            place = int(r["Offset"], 16)
            name = r.get("Symbol", "-").split(" (")[0]
            addend = int(r["Addend"], 16) if "Addend" in r else None
            kind = r["Type"].split()[0]
            if kind == "Unknown" and r["Type"].endswith("(38)") and not out.i386:
                kind = "R_X86_64_RELATIVE64"  # not named by llvm-readobj
            self.by_place[place] = (kind, name, addend)
            if sec["name"] in (".rela.plt", ".rel.plt") and r["Type"].split()[0].endswith("_JUMP_SLOT"):
                self.plt_index[place] = len(self.plt_index)
        dynamic = readobj(["--dynamic-table"], out.path)
        self.bind_now = re.search(r"FLAGS\s+BIND_NOW", dynamic) is not None or \
            re.search(r"FLAGS_1\s+.*\bNOW\b", dynamic) is not None

    def unnamed_relative_ok(self, place, value):
        """None when PLACE has no dynamic relocation that llvm-readobj
        leaves unnamed; else whether it is an R_X86_64_RELATIVE64 of VALUE."""
        r = self.by_place.get(place)
        if r is None or r[0] != "R_X86_64_RELATIVE64":
            return None
        return r[2] == value

    def indirect_jump_slot(self, entry):
        """The slot that the "jmp *disp(%rip)" of the PLT entry at ENTRY
        reads, or None."""
        for i in range(0, 12):
            if self.out.read_at_address(entry + i, 2) == 0x25ff:
                return entry + i + 6 + sign(self.out.read_at_address(entry + i + 2, 4), 32)
        return None

    def names(self, slot, name, kinds):
        r = self.by_place.get(slot)
        return r is not None and any(r[0].endswith("_" + k) for k in kinds) and r[1].split("@")[0] == name

    def plt_call_ok(self, target, name):
        """A call or jump that lands at TARGET in a PLT reaches NAME."""
        slot = self.indirect_jump_slot(target)
        if slot is None:
            return False
        if self.out.in_section(slot, [".got.plt"]):
            return self.names(slot, name, ("JUMP_SLOT",))
        if self.out.in_section(slot, [".got"]):
            return self.names(slot, name, ("GLOB_DAT",))
        return False

    def got_slot_ok(self, slot, name, value):
        """A GOT slot for NAME: named by its dynamic relocation, relocated
        to VALUE, or holding VALUE."""
        if not self.out.in_section(slot, [".got"]):
            return False
        r = self.by_place.get(slot)
        if r is None:
            return self.out.read_at_address(slot, 8) == value
        if r[0].endswith("_RELATIVE"):
            return r[2] == value
        return r[0].endswith("_GLOB_DAT") and r[1].split("@")[0] == name and r[2] in (None, 0)

    def check_plt_slots(self):
        """PLT0 and the lazily bound .got.plt slots; returns (checked, wrong)."""
        plt = self.out.section(".plt")
        gotplt = self.out.section(".got.plt")
        if not plt or not gotplt or not self.plt_index:
            return 0, 0
        checked = wrong = 0
        # PLT0: "pushq GOT+8(%rip); jmp *GOT+16(%rip)" (after an endbr64 in
        # the IBT form, whose jump takes a bnd prefix).
        at = plt["address"]
        if self.out.read_at_address(at, 4) == 0xfa1e0ff3:
            at += 4
        push = self.out.read_at_address(at, 2) == 0x35ff and \
            at + 6 + sign(self.out.read_at_address(at + 2, 4), 32) == gotplt["address"] + 8
        jump = self.indirect_jump_slot(at + 6) == gotplt["address"] + 16
        checked += 1
        if not (push and jump):
            wrong += 1
            print("PLT0 at %#x does not reach GOT+8 and GOT+16 (GOT %#x)" % (plt["address"], gotplt["address"]))
        if self.bind_now:
            return checked, wrong
        for slot, index in sorted(self.plt_index.items()):
            checked += 1
            resume = self.out.read_at_address(slot, 8)
            at = resume
            if at is not None and self.out.read_at_address(at, 4) == 0xfa1e0ff3:
                at += 4
            ok = at is not None and self.out.in_section(resume, [".plt"]) and \
                self.out.read_at_address(at, 1) == 0x68 and self.out.read_at_address(at + 1, 4) == index
            if ok:
                # The push is followed by a jump (bnd-prefixed in the IBT
                # form) to PLT0.
                j = at + 5
                if self.out.read_at_address(j, 1) == 0xf2:
                    j += 1
                ok = self.out.read_at_address(j, 1) == 0xe9 and \
                    j + 5 + sign(self.out.read_at_address(j + 1, 4), 32) == plt["address"]
            if not ok:
                wrong += 1
                print("lazy slot %#x (JUMP_SLOT index %d) holds %#x, not its entry's resume address" %
                      (slot, index, resume if resume is not None else -1))
        return checked, wrong


def sign(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


def check_x86_64_tlsdesc(out, S, A, P, name, dynamic, tls_start, tls_end):
    """The descriptor load "leaq x@tlsdesc(%rip), %rax": rewritten to local
    exec (movq $offset, %rax), to initial exec (movq slot(%rip), %rax, the
    slot holding the offset or a TPOFF64 relocation), or left to address a
    descriptor whose TLSDESC relocation names the symbol, or, for a symbol
    without a dynamic entry, carries its offset in the TLS block."""
    v = sign(out.read_at_address(P, 4), 32)
    op = out.read_at_address(P - 2, 1)
    if op == 0xc7:
        return v == S - tls_end
    place = v + P - A
    if op == 0x8b:
        if place in dynamic:
            dtype, dsym, daddend = dynamic[place]
            return dtype == "R_X86_64_TPOFF64" and (dsym.split("@")[0] == name or daddend == S - tls_start)
        return out.in_section(place, [".got"]) and sign(out.read_at_address(place, 8), 64) == S - tls_end
    if op != 0x8d or place not in dynamic:
        return False
    dtype, dsym, daddend = dynamic[place]
    if dtype != "R_X86_64_TLSDESC":
        return False
    return daddend == 0 if dsym.split("@")[0] == name else dsym == "-" and daddend == S - tls_start


def check_i386_tls(out, tname, S, A, P, code, got_base, tls_start, tls_end, name, dynamic):
    """The value at an i386 TLS site: the local-exec offset when the link
    rewrote the sequence (recognised by the output bytes), else a GOT slot
    (or descriptor) address, relative to the GOT base or absolute, whose
    dynamic relocation is of the access's kind and names the symbol (or,
    without a symbol, leaves its offset in the TLS block in the slot). None
    for a type it does not know."""
    byte = lambda at: out.read_at_address(at, 1)
    val = lambda at: sign(out.read_at_address(at, 4), 32)
    tpoff = tls_end - S  # the distance below the thread pointer
    # The relocations a slot of each access may carry (a slot an initial-exec
    # form shares with another form carries that one's).
    kinds = {"R_386_TLS_GD": ("R_386_TLS_DTPMOD32",), "R_386_TLS_LDM": ("R_386_TLS_DTPMOD32",),
             "R_386_TLS_IE": ("R_386_TLS_TPOFF",), "R_386_TLS_GOTIE": ("R_386_TLS_TPOFF",),
             "R_386_TLS_IE_32": ("R_386_TLS_TPOFF32",), "R_386_TLS_GOTDESC": ("R_386_TLS_DESC",)}

    def slot_in(v, names, kind=tname):
        v &= 0xffffffff
        if not out.in_section(v, names):
            return False
        if v not in dynamic:
            return kind != "R_386_TLS_GOTDESC"  # filled at link time; a descriptor never is
        dtype, dsym, _ = dynamic[v]
        if dtype not in kinds.get(kind, ()):
            return False
        named = dsym.split("@")[0] == name
        if not named and dsym != "-":
            return False
        # REL relocations keep their addend in the slot: 0 when they name
        # the symbol, else the symbol's offset in the TLS block (TPOFF32:
        # its negation). A descriptor keeps it in its second word; a module
        # id, which the loader writes, is followed by the offset (0 in the
        # module's own pair).
        if dtype == "R_386_TLS_DTPMOD32":
            return val(v + 4) == (0 if named or kind == "R_386_TLS_LDM" else S - tls_start)
        if dtype == "R_386_TLS_DESC":
            return val(v + 4) == (0 if named else S - tls_start)
        return val(v) == 0 if named else val(v) in (S - tls_start, tls_start - S)

    if tname in ("R_386_TLS_GD", "R_386_TLS_LDM"):
        # "movl %gs:0, %eax" replaces the lea (at off - 3 with a SIB byte).
        start = P - 3 if byte(P - 3) == 0x65 and byte(P - 2) == 0xa1 else P - 2
        if byte(start) == 0x65 and byte(start + 1) == 0xa1:
            if tname == "R_386_TLS_LDM":
                return True  # the module's base, no value of its own
            if byte(start + 6) == 0x81 and byte(start + 7) == 0xe8:
                return val(start + 8) == tpoff  # subl $offset, %eax
            if byte(start + 6) in (0x2b, 0x03) and byte(start + 7) & 0xf8 == 0x80:
                # sub/add slot(%reg), %eax: an initial-exec slot
                kind = "R_386_TLS_GOTIE" if byte(start + 6) == 0x03 else "R_386_TLS_IE_32"
                return slot_in(val(start + 8) + got_base, [".got"], kind)
            return False
        return slot_in(val(P) + got_base, [".got"])
    if tname == "R_386_TLS_IE":
        if byte(P - 1) == 0xb8 or byte(P - 2) in (0x81, 0xc7):
            return val(P) == -tpoff
        return slot_in(val(P), [".got"])  # the slot's absolute address
    if tname in ("R_386_TLS_GOTIE", "R_386_TLS_IE_32"):
        if byte(P - 2) in (0x81, 0xc7):
            return val(P) == (-tpoff if tname == "R_386_TLS_GOTIE" else tpoff)
        return slot_in(val(P) + got_base, [".got"])
    if tname == "R_386_TLS_GOTDESC":
        if byte(P - 2) == 0x8d and byte(P - 1) == 0x05:
            return val(P) == -tpoff  # leal offset, %eax
        if byte(P - 2) == 0x8b:
            # movl slot(%ebx), %eax: an initial-exec slot
            return slot_in(val(P) + got_base, [".got"], "R_386_TLS_IE_32") or \
                slot_in(val(P) + got_base, [".got"], "R_386_TLS_GOTIE")
        return slot_in(val(P) + got_base, [".got.plt"])  # the descriptor itself
    if tname == "R_386_TLS_DESC_CALL":
        return out.read_at_address(P, 2) in (0x9066, 0xd8f7, 0x10ff)
    if tname == "R_386_TLS_LE":
        return val(P) == S + A - tls_end
    if tname == "R_386_TLS_LE_32":
        return val(P) == tls_end - S - A
    if tname == "R_386_TLS_LDO_32":
        # In an executable's code the offset from the thread pointer; else
        # from the start of the TLS block.
        return val(P) == S + A - (tls_end if code and out.executable else tls_start)
    return None


def check_i386_plt(out, dynamic):
    """The lazy PLT of an i386 output: PLT0 pushes GOT+4 and jumps through
    GOT+8 (absolute, or from %ebx in position-independent output); every
    entry jumps through its .got.plt slot, pushes the byte offset of a
    .rel.plt record for that slot and branches back to PLT0, and the slot
    holds the address of the push. Returns the entries by symbol name and
    the lines of what is wrong."""
    entries, wrong = {}, []
    plt, relplt, gotplt = out.section(".plt"), out.section(".rel.plt"), out.section(".got.plt")
    if not plt or not relplt or not gotplt or plt["size"] < 32:
        return entries, wrong
    u32 = lambda at: out.read_at_address(at, 4)
    p0, got = plt["address"], gotplt["address"]
    pic = out.read_at_address(p0, 2) == 0xb3ff
    if pic:
        head = [(0, 2, 0xb3ff), (2, 4, 4), (6, 2, 0xa3ff), (8, 4, 8)]
    else:
        head = [(0, 2, 0x35ff), (2, 4, got + 4), (6, 2, 0x25ff), (8, 4, got + 8)]
    for at, size, want in head:
        if out.read_at_address(p0 + at, size) != want:
            wrong.append("PLT0+%#x: %#x instead of %#x" % (at, out.read_at_address(p0 + at, size), want))
    records = out.data[relplt["offset"]:relplt["offset"] + relplt["size"]]
    for entry in range(p0 + 16, p0 + plt["size"], 16):
        jump = out.read_at_address(entry + 2, 4)
        slot = (jump + got) & 0xffffffff if pic else jump
        index = u32(entry + 7)
        r_offset = int.from_bytes(records[index:index + 4], "little") if index + 8 <= len(records) else None
        problems = []
        if out.read_at_address(entry, 2) != (0xa3ff if pic else 0x25ff) or not out.in_section(slot, [".got.plt"]):
            problems.append("does not jump through a .got.plt slot")
        if out.read_at_address(entry + 6, 1) != 0x68 or index % 8 or r_offset != slot:
            problems.append("pushes %#x, not the .rel.plt record of its slot" % index)
        if out.read_at_address(entry + 11, 1) != 0xe9 or sign(u32(entry + 12), 32) != p0 - (entry + 16):
            problems.append("does not branch to PLT0")
        if u32(slot) != entry + 6:
            problems.append("slot %#x holds %#x, not the push" % (slot, u32(slot)))
        for p in problems:
            wrong.append("PLT entry %#x: %s" % (entry, p))
        if slot in dynamic:
            entries[dynamic[slot][1].split("@")[0]] = entry
    return entries, wrong


def i386_got_slot_holds(out, slot, S, name, dynamic):
    """An i386 GOT slot holds the symbol's address, or is filled at load
    time by a relocation naming it (or a relative one)."""
    if not out.in_section(slot, [".got"]):
        return False
    if slot in dynamic:
        dtype, dsym, _ = dynamic[slot]
        return dtype == "R_386_GLOB_DAT" and dsym.split("@")[0] == name or \
            dtype == "R_386_RELATIVE" and out.read_at_address(slot, 4) == S & 0xffffffff
    return out.read_at_address(slot, 4) == S & 0xffffffff


def main():
    out = Elf(sys.argv[1])
    placed = {}
    for line in open(sys.argv[2]):
        f, s, a = line.rstrip("\n").split("\t")
        placed[(f, s)] = int(a, 16)
    wrong = 0
    checked = 0
    got = out.symbol("_GLOBAL_OFFSET_TABLE_")
    got_base = got["value"] if got else (out.section(".got.plt") or out.section(".got") or {"address": 0})["address"]
    tls_end = 0
    tls_start = 0
    if out.tls:
        a, size, align = out.tls
        align = max(align, 1)
        tls_start = a
        tls_end = a + (size + align - 1) // align * align
    plts = [".plt", ".plt.sec", ".iplt", ".plt.got"]
    forms = DynamicForms(out) if out.section(".dynamic") and not out.i386 else None
    # The output's dynamic relocations by place: a site the dynamic linker
    # relocates holds its value there.
    dynamic = {}
    for line in readobj(["--dyn-relocations"], sys.argv[1]).splitlines():
        m = re.match(r"\s*(0x[0-9A-Fa-f]+) (R_\w+) (\S+)(?: (0x[0-9A-Fa-f]+|-0x[0-9A-Fa-f]+))?$", line)
        if m:
            dynamic[int(m.group(1), 16)] = (m.group(2), m.group(3), int(m.group(4), 16) if m.group(4) else None)
    plt_of = {}
    if out.i386:
        plt_of, plt_wrong = check_i386_plt(out, dynamic)
        for line in plt_wrong:
            print(line)
        wrong += len(plt_wrong)

    for path in sys.argv[3:]:
        inp = Elf(path)
        relsec = {}
        for s in inp.sections:
            relsec[s["index"]] = s
        consumed = set()
        for rsec, r in inp.relocations():
            # The relocated section is the one the relocation section names.
            target_name = rsec["name"][5:] if rsec["name"].startswith(".rela") else rsec["name"][4:]
            target = inp.section(target_name)
            if target is None or not (target["flags"] & 2) or target_name.startswith(".eh_frame"):
                continue
            key = (path, target_name)
            if key not in placed:
                continue
            off = int(r["Offset"], 16)
            P = placed[key] + off
            tname = r["Type"].split()[0]
            # A general- or local-dynamic sequence rewritten to a model
            # without the call takes the call's relocation with it.
            if (path, target_name, off) in consumed:
                continue
            if tname in ("R_X86_64_TLSGD", "R_X86_64_TLSLD", "R_386_TLS_GD", "R_386_TLS_LDM"):
                if out.read_at_address(P - 4, 1) == 0x64 or out.read_at_address(P, 1) == 0x64 or \
                        out.read_at_address(P - 2, 1) == 0x65 or out.read_at_address(P - 3, 1) == 0x65:
                    consumed.add((path, target_name, "next"))
            elif (path, target_name, "next") in consumed:
                consumed.discard((path, target_name, "next"))
                continue
            sym_index = int(re.search(r"\((\d+)\)", r["Symbol"]).group(1)) if "(" in r["Symbol"] else 0
            isym = inp.symbols[sym_index]
            if inp.i386:
                o = target["offset"] + off
                A = sign(int.from_bytes(inp.data[o:o + 4], "little"), 32)
            else:
                A = int(r.get("Addend", "0x0"), 16)
                A = sign(A, 64 if inp.is64 else 32)
            if isym["type"] == "Section" or (isym["binding"] == "Local" and isym["section"] != "Undefined"):
                sec = inp.section_at(isym["shndx"])
                base = placed.get((path, sec["name"])) if sec else None
                if base is None:
                    continue
                S = base + (isym["value"] if isym["type"] != "Section" else 0)
            else:
                osym = out.symbol(isym["name"])
                S = osym["value"] if osym else 0
                # An imported function stands at its PLT entry.
                if osym is None and isym["name"] in plt_of:
                    S = plt_of[isym["name"]]
                # A TLS symbol's value is its offset in the TLS segment.
                if osym and osym["type"] == "TLS":
                    S += tls_start
            val32 = out.read_at_address(P, 4)
            byte = lambda at: out.read_at_address(at, 1)
            ok = None
            unnamed = forms.unnamed_relative_ok(P, (S + A) & (2**64 - 1)) if forms else None
            if unnamed is not None:
                ok = unnamed
            # The absolute slot address of R_386_TLS_IE is relocated as a
            # relative place; the TLS check looks at the slot.
            elif P in dynamic and not (tname == "R_386_TLS_IE" and dynamic[P][0] == "R_386_RELATIVE"):
                dtype, dsym, daddend = dynamic[P]
                if dtype.endswith("_RELATIVE") and daddend is None:
                    ok = val32 == (S + A) & 0xffffffff  # REL: the addend stays in place
                elif dtype.endswith("_RELATIVE"):
                    ok = daddend == (S + A) & (2**64 - 1)
                else:
                    ok = dsym.split("@")[0] == isym["name"] and (daddend is None or daddend == A & (2**64 - 1))
            elif tname in ("R_X86_64_64",):
                ok = out.read_at_address(P, 8) == (S + A) & (2**64 - 1)
            elif tname in ("R_X86_64_32", "R_386_32"):
                if inp.i386 and byte(P - 2) in (0xc7, 0x81, 0xf7) and A == 0:
                    ok = val32 == S & 0xffffffff
                else:
                    ok = val32 == (S + A) & 0xffffffff
            elif tname == "R_X86_64_32S":
                ok = val32 == (S + A) & 0xffffffff
            elif tname in ("R_X86_64_PC32", "R_386_PC32", "R_X86_64_PLT32", "R_386_PLT32"):
                v = sign(val32, 32)
                ok = v == S + A - P or (tname.endswith("PLT32") and out.in_section(v + P - A, plts))
                if ok and forms and v != S + A - P:
                    ok = forms.plt_call_ok(v + P - A, isym["name"])
            elif tname in ("R_X86_64_GOTPCRELX", "R_X86_64_REX_GOTPCRELX", "R_X86_64_GOTPCREL"):
                v = sign(val32, 32)
                op = byte(P - 2)
                if op == 0x8d or byte(P - 1) == 0xe8 or op == 0xe8:
                    ok = v == S + A - P  # relaxed to a PC-relative form
                elif op in (0xc7, 0x81, 0xf7):
                    ok = val32 == S & 0xffffffff  # relaxed to an immediate
                elif forms:
                    ok = forms.got_slot_ok(v + P - A, isym["name"], S & (2**64 - 1))
                else:
                    slot = v + P - A
                    ok = out.in_section(slot, [".got"]) and (out.read_at_address(slot, 8) in (S, 0))
            elif tname in ("R_X86_64_TPOFF32",):
                ok = sign(val32, 32) == S + A - tls_end
            elif tname in ("R_X86_64_GOTTPOFF",):
                if byte(P - 2) in (0xc7, 0x81, 0x8d):
                    ok = sign(val32, 32) == S - tls_end
                else:
                    slot = sign(val32, 32) + P - A
                    ok = out.in_section(slot, [".got"])
            elif tname == "R_X86_64_TLSGD":
                # Local exec: the offset follows "movq %fs:0, %rax; leaq x(%rax)".
                ok = sign(out.read_at_address(P + 8, 4), 32) == S - tls_end
            elif tname in ("R_X86_64_TLSLD", "R_X86_64_TLSDESC_CALL"):
                ok = True  # rewritten code without a value of its own
            elif tname == "R_X86_64_DTPOFF32":
                # In an executable's code the offset from the thread
                # pointer; else from the start of the TLS block.
                code = bool(target["flags"] & 4)
                ok = sign(val32, 32) == S + A - (tls_end if code and out.executable else tls_start)
            elif tname == "R_X86_64_GOTPC32_TLSDESC":
                ok = check_x86_64_tlsdesc(out, S, A, P, isym["name"], dynamic, tls_start, tls_end)
            elif tname == "R_386_GOTOFF":
                ok = sign(val32, 32) == S + A - got_base
            elif tname == "R_386_GOTPC":
                ok = sign(val32, 32) == got_base + A - P
            elif tname in ("R_386_GOT32X", "R_386_GOT32"):
                op = byte(P - 2)
                if op == 0x8d:
                    ok = sign(val32, 32) == S - got_base
                elif op in (0xc7, 0x81, 0xf7):
                    ok = val32 == S & 0xffffffff
                else:
                    # Without a base register the field is the slot's address.
                    no_base = byte(P - 1) & 0xc7 == 0x05
                    slot = val32 if no_base else (sign(val32, 32) + got_base) & 0xffffffff
                    ok = i386_got_slot_holds(out, slot, S, isym["name"], dynamic)
            elif tname.startswith("R_386_TLS_"):
                ok = check_i386_tls(out, tname, S, A, P, bool(target["flags"] & 4), got_base, tls_start, tls_end,
                                    isym["name"], dynamic)
            elif tname in ("R_X86_64_NONE", "R_386_NONE"):
                ok = True
            if ok and tname == "R_X86_64_64" and A == 0 and not out.is64 and not out.i386:
                ok = out.read_at_address(P + 4, 4) == 0  # x32: a 32-bit pointer, the next 4 bytes cleared
            if ok is None:
                print("%s(%s+%#x): unchecked type %s" % (path, target_name, off, tname))
                return 2
            checked += 1
            if not ok:
                wrong += 1
                print("%s(%s+%#x): %s against %s: wrong value %#x (S %#x A %d P %#x)" %
                      (path, target_name, off, tname, isym["name"], val32 if val32 is not None else -1, S, A, P))
    print("%d sites checked" % checked)
    if forms:
        slots, bad = forms.check_plt_slots()
        wrong += bad
        if slots:
            print("%d PLT slots checked" % slots)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
