#!/usr/bin/python3
"""Decodes the notes of a Linux x86-64 core with pyelftools, independently of
the library: prints the process id, signal and command line of the status
and process-information notes, and the name, size and file offset of the
pseudo-section each note stands for (per-thread name and plain name).

    core_decode.py CORE
"""
import struct
import sys

from elftools.elf.elffile import ELFFile

# (owner, type) -> pseudo-section name; the status note is handled apart.
NAMED = {
    ("CORE", "NT_FPREGSET"): ".reg2",
    ("CORE", "NT_SIGINFO"): ".note.linuxcore.siginfo",
    ("CORE", "NT_FILE"): ".note.linuxcore.file",
    ("LINUX", 0x202): ".reg-xstate",
    ("LINUX", "NT_X86_XSTATE"): ".reg-xstate",
}


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
        f.seek(0)
        elf = ELFFile(f)
        notes = []
        for seg in elf.iter_segments():
            if seg["p_type"] != "PT_NOTE":
                continue
            for n in seg.iter_notes():
                desc_at = n["n_offset"] + 12 + ((n["n_namesz"] + 3) & ~3)
                notes.append((n["n_name"], n["n_type"], n["n_descsz"], desc_at))
    tid = pid = signal = 0
    command = ""
    out = []
    for owner, ntype, size, at in notes:
        desc = raw[at:at + size]
        if ntype == "NT_PRSTATUS":
            signal = struct.unpack_from("<H", desc, 12)[0]
            tid = struct.unpack_from("<I", desc, 32)[0]
            out.append((".reg", 216, at + 112))
        elif ntype == "NT_PRPSINFO":
            pid = struct.unpack_from("<I", desc, 24)[0]
            command = desc[56:56 + 80].split(b"\0")[0].decode()
            if command.endswith(" "):
                command = command[:-1]
        elif ntype == "NT_AUXV":
            print("section .auxv %08x %x" % (size, at))
        elif (owner, ntype) in NAMED:
            out.append((NAMED[(owner, ntype)], size, at))
    for name, size, at in out:
        print("section %s/%d %08x %x" % (name, tid, size, at))
        print("section %s %08x %x" % (name, size, at))
    print("pid %d" % pid)
    print("signal %d" % signal)
    print("command %s" % command)


if __name__ == "__main__":
    main()
