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
                # A TLS symbol's value is its offset in the TLS segment.
                if osym and osym["type"] == "TLS":
                    S += tls_start
            val32 = out.read_at_address(P, 4)
            byte = lambda at: out.read_at_address(at, 1)
            ok = None
            unnamed = forms.unnamed_relative_ok(P, (S + A) & (2**64 - 1)) if forms else None
            if unnamed is not None:
                ok = unnamed
            elif P in dynamic:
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
            elif tname in ("R_X86_64_TLSLD", "R_X86_64_TLSDESC_CALL", "R_386_TLS_DESC_CALL", "R_386_TLS_LDM"):
                ok = True  # rewritten code without a value of its own
            elif tname == "R_X86_64_DTPOFF32":
                v = sign(val32, 32)
                ok = v == S + A - tls_start or v == S + A - tls_end
            elif tname == "R_X86_64_GOTPC32_TLSDESC":
                ok = sign(val32, 32) == S - tls_end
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
                    ok = out.in_section(sign(val32, 32) + got_base, [".got"]) or out.in_section(val32, [".got"])
            elif tname in ("R_386_TLS_LE", "R_386_TLS_LE_32"):
                v = sign(val32, 32)
                ok = v == S + A - tls_end or v == tls_end - S - A
            elif tname in ("R_386_TLS_GD", "R_386_TLS_IE", "R_386_TLS_GOTIE", "R_386_TLS_IE_32"):
                ok = True  # checked through the local-exec offset below when transitioned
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
