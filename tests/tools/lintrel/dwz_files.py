#!/usr/bin/python3
"""Debug files that dwz -m shares an alternate file between, as the
distributions ship them, and a debug file found by build-id that is another
program's: lintrel -W reads each unit's alternate strings from the file the
unit's own .gnu_debugaltlink names, and each file's unit summaries from that
file's own strings.

Copies of two programs built from GCC's assembler text (tests/fixtures/dwz,
built into PROGRAMS) are run through dwz -m; the first is split by cavlet
--only-keep-debug and strip into a stripped program and a debug file under
its build-id. The alternate strings and references are checked against
llvm-dwarfdump's values for the alternate file. Exits 77 (skipped) when dwz
is not installed. Usage: dwz_files.py LINTREL CAVLET STRIP PROGRAMS PAIR_SOURCE
"""
import bisect
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import FAILURES, check, report, run as run_command, sh  # noqa: E402

SKIPPED = 77


def run(tool, cwd, *args):
    return run_command([tool] + list(args), cwd, timeout=60, shown_as="lintrel")


def build_id(path):
    notes = sh(["llvm-readobj", "--notes", path])
    return [l.split(":", 1)[1].strip() for l in notes.splitlines() if "Build ID:" in l][0]


def put_under_build_id(cwd, debug_file, owner):
    bid = build_id(os.path.join(cwd, owner))
    folder = os.path.join(cwd, ".build-id", bid[:2])
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, bid[2:] + ".debug")
    shutil.copy(os.path.join(cwd, debug_file), path)
    return os.path.relpath(path, cwd)


class Strings:
    """The strings of a file's .debug_str as llvm-dwarfdump lists them, by
    offset; an offset inside a string (a merged tail) gives the rest of it."""

    def __init__(self, path):
        out = sh(["llvm-dwarfdump", "--debug-str", path])
        self.by_start = {}
        for m in re.finditer(r'^0x([0-9a-f]+): "(.*)"$', out, re.M):
            self.by_start[int(m.group(1), 16)] = m.group(2).replace('\\"', '"').replace("\\\\", "\\")
        self.starts = sorted(self.by_start)

    def at(self, offset):
        i = bisect.bisect_right(self.starts, offset) - 1
        if i < 0:
            return None
        text = self.by_start[self.starts[i]]
        return text[offset - self.starts[i]:] if offset - self.starts[i] <= len(text) else None


def dwarfdump_alt_refs(path):
    out = sh(["llvm-dwarfdump", "--debug-info", path])
    return sorted(int(v, 16) for v in re.findall(r"\(<alt (0x[0-9a-f]+)>", out))


def c_hex(value):
    """VALUE as C's "%#lx" prints it."""
    return "%#x" % value if value else "0"


ALT_STRING = re.compile(r"\(alt indirect string, offset: (0x[0-9a-f]+)\) (.*)$", re.M)


def shown_alt_strings(text):
    return [(int(o, 16), s) for o, s in ALT_STRING.findall(text)]


def check_alt_strings(what, text, alt):
    shown = shown_alt_strings(text)
    check(shown, what + ": alternate strings shown")
    wrong = [(hex(o), s, alt.at(o)) for o, s in shown if alt.at(o) != s]
    check(not wrong, "%s: %d of %d alternate strings differ from the alternate file's, e.g. %r" %
          (what, len(wrong), len(shown), wrong[:3]))


def main():
    if not shutil.which("dwz"):
        print("dwz is not installed: skipped")
        return SKIPPED
    lintrel, cavlet, strip, programs, pair_source = (os.path.abspath(a) for a in sys.argv[1:6])
    with tempfile.TemporaryDirectory() as d:
        for x in ("pair1", "pair2", "tiny", "other"):
            shutil.copy(os.path.join(programs, x), d)
        shutil.copy(os.path.join(programs, "pair2"), os.path.join(d, "macros"))
        sh(["dwz", "-m", "alt.debug", "-M", "alt.debug", "pair1", "pair2"], d)
        # A stale alternate file: the same strings, another build-id.
        with open(os.path.join(d, "alt.debug"), "rb") as f:
            data = f.read()
        bid = bytes.fromhex(build_id(os.path.join(d, "alt.debug")))
        check(data.count(bid) == 1, "the alternate file's build-id is found once")
        with open(os.path.join(d, "stale.debug"), "wb") as f:
            f.write(data.replace(bid, bid[:-1] + bytes([bid[-1] ^ 1])))
        sh([cavlet, "--only-keep-debug", "pair1", "pair1.debug"], d)
        sh([strip, "pair1", "-o", "pair1.stripped"], d)
        debug = put_under_build_id(d, "pair1.debug", "pair1.stripped")
        alt = Strings(os.path.join(d, "alt.debug"))
        alt_refs = dwarfdump_alt_refs(os.path.join(d, debug))
        check(alt_refs, "the debug file has alternate references")

        # 1. Every display of the stripped program, of its debug file and of
        # the program before the split: the alternate strings are the
        # alternate file's, and no display reports a problem. The list in
        # which the separate files are found runs debug file first.
        for name in ("pair1.stripped", debug, "pair1", "pair2"):
            status, out, err = run(lintrel, d, "--dwarf=info,decodedline,macro,loc,Ranges", name)
            check(status == 0 and err == "", "%s: status %d, messages %r" % (name, status, err))
            check_alt_strings(name, out, alt)
        status, out, err = run(lintrel, d, "--dwarf=info", "pair1.stripped")
        refs = sorted(int(v, 16) for v in re.findall(r"<alt (0x[0-9a-f]+)>", out))
        check(refs == alt_refs, "alternate references %r, llvm-dwarfdump %r" % (refs, alt_refs))
        status, out, err = run(lintrel, d, "--dwarf=macro", "pair1.stripped")
        # The first definition of the source file, as dwz moved it.
        with open(pair_source) as f:
            line = [n for n, l in enumerate(f, 1) if l.startswith("#define LABEL_OF_ORIGIN ")][0]
        first = [o for o, s in alt.by_start.items() if s.startswith("LABEL_OF_ORIGIN ")]
        check(first and "DW_MACRO_define_sup - lineno : %d macro offset : %s\n" % (line, c_hex(first[0])) in out,
              "macro definition in the alternate file at %r" % first)

        # A debug file without a link of its own reads the alternate file
        # that the stripped program's link names.
        sh([cavlet, "--remove-section=.gnu_debugaltlink", debug], d)
        status, out, err = run(lintrel, d, "--dwarf=info", "pair1.stripped")
        check(err == "", "debug file without a link: messages %r" % err)
        check_alt_strings("debug file without a link", out, alt)
        shutil.copy(os.path.join(d, "pair1.debug"), os.path.join(d, debug))

        # 2. No open file has the build-id the links name: every alternate
        # string is reported and shown as too big, none is read from the
        # debug file's own .debug_str.
        for replacement in ("stale.debug", None):
            os.rename(os.path.join(d, "alt.debug"), os.path.join(d, "alt.kept"))
            if replacement:
                shutil.copy(os.path.join(d, replacement), os.path.join(d, "alt.debug"))
            status, out, err = run(lintrel, d, "--dwarf=info", "pair1.stripped")
            what = "alternate file " + ("stale" if replacement else "missing")
            shown = shown_alt_strings(out)
            check(shown and all(s == "<offset is too big>" for _, s in shown),
                  "%s: alternate strings %r" % (what, [s for _, s in shown if s != "<offset is too big>"][:3]))
            expected = "".join("lintrel: Warning: DW_FORM_GNU_strp_alt offset (%s) too big or no string sections "
                               "available\n" % c_hex(o) for o, _ in shown)
            check(err == expected, "%s: messages %r" % (what, err[:300]))
            os.replace(os.path.join(d, "alt.kept"), os.path.join(d, "alt.debug"))

        # 3. A debug file found by build-id that is another program's: its
        # unit summaries read its own .debug_str, not the program's shorter
        # one, so the list displays report nothing either file alone does
        # not.
        sh([cavlet, "--only-keep-debug", "other", "other.debug"], d)
        put_under_build_id(d, "other.debug", "tiny")
        for display in ("loc", "Ranges", "macro", "info"):
            status, out, err = run(lintrel, d, "--dwarf=" + display, "tiny")
            check(status == 0 and err == "", "build-id file of another program, --dwarf=%s: messages %r" %
                  (display, err))
        # The same for a file with macros and strings but no units, which
        # reads the summaries of that file's units: they are walked with
        # their own abbreviations, and the macros still show the file's own
        # strings.
        sh([cavlet, "--remove-section=.debug_info", "macros", "lent"], d)
        put_under_build_id(d, "other.debug", "lent")
        status, alone, err = run(lintrel, d, "--dwarf=macro,no-follow-links", "macros")
        status, out, err = run(lintrel, d, "--dwarf=macro", "lent")
        check(err == "", "file without units: messages %r" % err)
        check(out.replace("lent:", "macros:") == alone, "file without units: macros as the file shows them alone")
    return report("%d failed" % len(FAILURES))


if __name__ == "__main__":
    sys.exit(main())
