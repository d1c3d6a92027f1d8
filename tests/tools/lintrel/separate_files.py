#!/usr/bin/python3
"""Separate debug files of lintrel -W: scenarios built in a scratch folder.

A debug link with its CRC, a changed byte in the debug file, a build-id path,
a build-id copy of the file whose lists are read with each file's own units,
a split-DWARF object, links and DWO names that name a FIFO, a link to the
file itself, a two-file link cycle, a name with a '/', and a second file on
the command line after one without links. clang, llvm-mc and ld.lld build the
files; the CRC comes from zlib.crc32. Usage: separate_files.py LINTREL
"""
import os
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import check, report, run, sh  # noqa: E402


def lintrel(tool, cwd, *args):
    return run([tool] + list(args), cwd, timeout=20, shown_as="lintrel")[1:]


def link_object(cwd, name, section, body):
    src = os.path.join(cwd, name + ".s")
    with open(src, "w") as f:
        f.write('\t.section %s,"",@progbits\n%s' % (section, body))
    sh(["llvm-mc", "-filetype=obj", "-triple=x86_64-linux-gnu", src, "-o", name + ".o"], cwd)


def debuglink(cwd, out, target_name, crc):
    link_object(cwd, out + "_link", ".gnu_debuglink", '\t.asciz "%s"\n\t.balign 4\n\t.long %d\n' % (target_name, crc))
    sh(["ld.lld", "-shared", "plain.o", out + "_link.o", "-o", out], cwd)


def main():
    tool = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "u.c"), "w") as f:
            f.write("int shown_in_debug_file(int a) { return a + 1; }\n")
        sh(["clang", "-g", "-c", "u.c", "-o", "dbg.o"], d)
        sh(["clang", "-c", "u.c", "-o", "plain.o"], d)
        sh(["ld.lld", "-shared", "dbg.o", "-o", "t"], d)
        sh(["cp", "t", "t.debug"], d)
        with open(os.path.join(d, "t.debug"), "rb") as f:
            crc = zlib.crc32(f.read())
        debuglink(d, "t.s", "t.debug", crc)

        out, err = lintrel(tool, d, "-Wk", "t.s")
        check("  Separate debug info file: t.debug\n" in out, "debuglink name line")
        check("  CRC value: %#x\n" % crc in out, "debuglink CRC line")
        check("t.s: Found separate debug info file: t.debug\n" in out, "debuglink found line")
        check(err == "", "debuglink: no messages, got %r" % err)
        out, err = lintrel(tool, d, "-Wi", "t.s")
        check("Contents of the .debug_info section (loaded from t.debug):" in out, "units loaded from t.debug")
        check("shown_in_debug_file" in out, "the debug file's DIEs")

        # Location lists of a debug file: indexed addresses come from the
        # debug file's own address table.
        with open(os.path.join(d, "loc.c"), "w") as f:
            f.write("extern int ext(int);\nint work(int a, int b) { int x = ext(a); return x * ext(x + b) + a; }\n")
        sh(["clang", "-O2", "-gdwarf-5", "-fPIC", "-c", "loc.c", "-o", "loc.o"], d)
        sh(["clang", "-O2", "-fPIC", "-c", "loc.c", "-o", "locplain.o"], d)
        sh(["ld.lld", "-shared", "loc.o", "-o", "lx.debug"], d)
        with open(os.path.join(d, "lx.debug"), "rb") as f:
            link_object(d, "lx_link", ".gnu_debuglink", '\t.asciz "lx.debug"\n\t.balign 4\n\t.long %d\n' % zlib.crc32(f.read()))
        sh(["ld.lld", "-shared", "locplain.o", "lx_link.o", "-o", "lx"], d)
        out, err = lintrel(tool, d, "-Wo", "lx")
        check("Contents of the .debug_loclists section (loaded from lx.debug):" in out, "lists of the debug file")
        check("Cannot fetch indexed address" not in err, "address table of the debug file: %r" % err)

        # A debug file found by build-id that is a byte copy of the file: each
        # file's lists are read with its own units, so both displays are the
        # one the file gives alone, with no hole or overlap between the two
        # files' lists and no address table read with the other's units.
        with open(os.path.join(d, "two.c"), "w") as f:
            f.write("extern int ext(int);\n"
                    "int work(int a, int b) { int x = ext(a); return x * ext(x + b) + a; }\n"
                    "int more(int a, int b) {\n"
                    "  int y = ext(b);\n"
                    "  if (y > 3) y = ext(a + y);\n"
                    "  return y * ext(y + b) - a;\n"
                    "}\n")
        for version, loc_name in (("4", ".debug_loc"), ("5", ".debug_loclists")):
            lib = "copied%s.so" % version
            sh(["clang", "-O2", "-gdwarf-" + version, "-fPIC", "-shared", "-fuse-ld=lld", "-Wl,--build-id", "two.c",
                "-o", lib], d)
            notes = sh(["llvm-readobj", "--notes", lib], d)
            bid = [l.split(":", 1)[1].strip() for l in notes.splitlines() if "Build ID:" in l][0]
            copy = os.path.join(".build-id", bid[:2], bid[2:] + ".debug")
            os.makedirs(os.path.join(d, ".build-id", bid[:2]), exist_ok=True)
            sh(["cp", lib, copy], d)
            alone, alone_err = lintrel(tool, d, "--dwarf=loc,addr,no-follow-links", lib)
            both, both_err = lintrel(tool, d, "--dwarf=loc,addr", lib)
            what = "build-id copy (DWARF %s)" % version
            check(alone_err == "", "%s alone: no messages, got %r" % (what, alone_err))
            check(both_err == "", "%s followed: no messages, got %r" % (what, both_err))
            check("Contents of the %s section (loaded from %s):" % (loc_name, copy) in both,
                  what + ": copy's lists shown")
            # The displays of the file alone, and those of the copy and of the
            # file after the file header line.
            shown = both.split("\n%s:     file format" % lib)
            mine = alone.split("\n%s:     file format" % lib)
            check(len(shown) == 2 and len(mine) == 2, what + ": one file header")
            if len(shown) == 2 and len(mine) == 2:
                check(shown[1] == mine[1], what + ": the file's displays are those it gives alone")
                check(shown[0].replace(" (loaded from %s)" % copy, "") == mine[1].split("\n", 2)[2],
                      what + ": the copy's displays are the file's")
            check(both.count("<End of list>") == 2 * alone.count("<End of list>") > 0,
                  what + ": each list shown once per file")

        # A second file on the command line still follows its links after a
        # first file without any.
        out, err = lintrel(tool, d, "-Wi", "plain.o", "t.s")
        check("(loaded from t.debug)" in out, "second file follows its link")

        # -WN: no link is followed.
        out, err = lintrel(tool, d, "-Wi", "-WN", "t.s")
        check("loaded from" not in out, "-WN follows nothing")

        # One changed byte: the CRC no longer matches anywhere.
        with open(os.path.join(d, "t.debug"), "r+b") as f:
            f.seek(100)
            b = f.read(1)
            f.seek(100)
            f.write(bytes([b[0] ^ 1]))
        out, err = lintrel(tool, d, "-Wk", "t.s")
        lines = err.splitlines()
        check("lintrel: Warning: Separate debug info file t.debug found, but CRC does not match - ignoring" in lines,
              "CRC mismatch warning")
        check("lintrel: Warning: could not find separate debug file 't.debug'" in lines, "not found warning")
        tried = [l for l in lines if l.startswith("lintrel: Warning: tried: ")]
        check(len(tried) == 8 and tried[0].endswith("tried: /lib/debug/t.debug") and tried[-1].endswith("tried: t.debug"),
              "eight tried lines, last first: %r" % tried)
        check("Found separate" not in out, "mismatched file not loaded")

        # A build-id path beside the file (the first place searched).
        build_id = os.urandom(20).hex()
        sh(["ld.lld", "-shared", "--build-id=0x" + build_id, "plain.o", "-o", "tb"], d)
        os.makedirs(os.path.join(d, ".build-id", build_id[:2]), exist_ok=True)
        sh(["cp", "t", os.path.join(".build-id", build_id[:2], build_id[2:] + ".debug")], d)
        out, err = lintrel(tool, d, "-Wi", "tb")
        check("(loaded from .build-id/%s/%s.debug)" % (build_id[:2], build_id[2:]) in out, "build-id file loaded")

        # Split DWARF: the DWO file is listed and loaded.
        sh(["clang", "-g", "-gsplit-dwarf", "-c", "u.c", "-o", "sd.o"], d)
        out, err = lintrel(tool, d, "-Wk", "sd.o")
        check("The .debug_info section contains link(s) to dwo file(s):\n" in out, "dwo link header")
        check("  Name:      sd.dwo\n" in out, "dwo name line")
        check("sd.o: Found separate debug object file: %s/sd.dwo\n" % os.path.realpath(d) in out
              or "sd.o: Found separate debug object file: %s/sd.dwo\n" % d in out, "dwo loaded")

        # A DWO name and a debug link that name FIFOs return at once.
        os.rename(os.path.join(d, "sd.dwo"), os.path.join(d, "sd.dwo.real"))
        os.mkfifo(os.path.join(d, "sd.dwo"))
        out, err = lintrel(tool, d, "-Wi", "sd.o")
        check("Unable to load dwo file: " in err, "FIFO dwo refused")
        os.mkfifo(os.path.join(d, "pipe"))
        debuglink(d, "tp", "pipe", 0)
        out, err = lintrel(tool, d, "-Wk", "tp")
        check("could not find separate debug file 'pipe'" in err, "FIFO debug link refused")

        # A link to the file itself, a two-file cycle and a name with '/'.
        debuglink(d, "self", "self", 0)
        out, err = lintrel(tool, d, "-Wk", "self")
        check("Found separate" not in out, "self link opens nothing")
        for a, b in (("ca", "cb"), ("cb", "ca")):
            link_object(d, a + "_alt", ".gnu_debugaltlink", '\t.asciz "%s"\n\t.fill 20,1,7\n' % b)
            sh(["ld.lld", "-shared", "dbg.o" if a == "cb" else "plain.o", a + "_alt.o", "-o", a], d)
        out, err = lintrel(tool, d, "-Wk", "ca")
        check(out.count("Found separate debug info file") == 1, "cycle opens each file once: %r" % out)
        debuglink(d, "slash", "../t.debug", 0)
        out, err = lintrel(tool, d, "-Wk", "slash")
        check("lintrel: Warning: Corrupt debuglink section: .gnu_debuglink\n" in err, "name with '/' is corrupt")
    return report()


if __name__ == "__main__":
    sys.exit(main())
