#!/usr/bin/python3
"""End-to-end checks of MRI scripts run by vask -M: the archives SAVE
writes (members in order, a System V index read back from the "/" map,
the inode kept), what a failing command leaves (the archive unchanged, no
temporary file), the unsaved temporaries removed, failing writes, and an
interactive session through a pseudo-terminal.

    mri_checks.py BIN_DIR SHIM_SOURCE|-

With "-" the check that preloads a write shim is left out (a sanitized
program does not take a preloaded write). Exit status 0 when every check
passes; otherwise the failures are listed.
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from arfiles import members as archive_members, symbol_map  # noqa: E402
from checks import built_programs, check, report, sh, temporaries  # noqa: E402

BIN = sys.argv[1]
SHIM_SOURCE = sys.argv[2]
ENV = {"TZ": "UTC"}
tool = built_programs(BIN, env=ENV, timeout=60)

SOURCES = {
    "a": "int fa(void) { return 1; }\n",
    "b": "int fb(void) { return 2; }\n",
    "x": "int fx(void) { return 3; }\n",
    "m1": "int fm1(void) { return 4; }\n",
    "m2": "int fm2(void) { return 5; }\n",
}


def vask(args, cwd, script, extra_env=None, **options):
    """Runs the built vask with its plain name as argv[0] and SCRIPT on
    standard input; OPTIONS are those of checks.run."""
    return tool("vask", args, cwd, stdin=script, env=extra_env, **options)


def objects(d):
    for name, source in SOURCES.items():
        src = os.path.join(d, name + ".c")
        with open(src, "w") as f:
            f.write(source)
        sh(["clang", "-c", "-O1", src, "-o", os.path.join(d, name + ".o")])
        os.unlink(src)


def make_archive(d, name, members):
    """An archive written by vask itself from a script."""
    script = "CREATE %s\nADDMOD %s\nSAVE\nEND\n" % (name, " ".join(members))
    status, out, err = vask(["-M"], d, script)
    if status != 0:
        sys.exit("could not make %s: %s" % (name, err))
    return os.path.join(d, name)


def read_archive(path):
    """(index {symbol: member name} or None, [member names]) of a Unix
    archive; the index is read from the System V "/" map. A missing file or
    one that is not an archive gives (None, None)."""
    if not os.path.exists(path):
        return None, None
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"!<arch>\n":
        return None, None
    return symbol_map(path), [name for name, _, _ in archive_members(data) if name not in ("/", "//")]


def check_create_addmod_save(d):
    status, out, err = vask(["-M"], d, "CREATE new.a\nADDMOD a.o b.o\nSAVE\n")
    check(status == 0 and out == "" and err == "", "create: status %d, %r %r" % (status, out, err))
    index, names = read_archive(os.path.join(d, "new.a"))
    check(names == ["a.o", "b.o"], "create: members %s" % names)
    check(index == {"fa": "a.o", "fb": "b.o"}, "create: index %s" % index)
    check(temporaries(d) == [], "create: left %s" % temporaries(d))

    # A continued line is one command; a second ADDMOD goes in front.
    status, out, err = vask(["-M"], d, "create c.a\naddmod a.o +\nb.o\naddmod x.o\nsave\n")
    check(status == 0 and err == "", "continuation: status %d, %r" % (status, err))
    check(read_archive(os.path.join(d, "c.a"))[1] == ["x.o", "a.o", "b.o"],
          "continuation: members %s" % read_archive(os.path.join(d, "c.a"))[1])


def check_open_delete(d):
    lib = make_archive(d, "lib.a", ["a.o", "x.o", "b.o", "x.o"])
    before = open(lib, "rb").read()
    inode = os.stat(lib).st_ino

    # A module that is not there ends the script: status 9, nothing written.
    status, out, err = vask(["-M"], d, "OPEN lib.a\nDELETE x.o nosuch.o\nSAVE\n")
    check(status == 9 and err == "vask: can't find module file nosuch.o\n",
          "delete missing: status %d, %r" % (status, err))
    check(open(lib, "rb").read() == before, "delete missing: the archive changed")
    check(temporaries(d) == [], "delete missing: left %s" % temporaries(d))

    # Every member of the name goes; the archive keeps its inode.
    status, out, err = vask(["-M"], d, "OPEN lib.a\nDELETE x.o\nSAVE\n")
    index, names = read_archive(lib)
    check(status == 0 and err == "", "delete: status %d, %r" % (status, err))
    check(names == ["a.o", "b.o"] and index == {"fa": "a.o", "fb": "b.o"}, "delete: %s %s" % (names, index))
    check(os.stat(lib).st_ino == inode, "delete: the archive lost its inode")


def check_addlib_replace(d):
    make_archive(d, "other.a", ["m1.o", "x.o", "m2.o"])
    status, out, err = vask(["-M"], d, "CREATE out.a\nADDMOD a.o\nADDLIB other.a (m2.o nosuch.o m1.o)\nSAVE\n")
    check(status == 0 and err == "No entry nosuch.o in archive.\n", "addlib: status %d, %r" % (status, err))
    check(read_archive(os.path.join(d, "out.a"))[1] == ["m2.o", "m1.o", "a.o"],
          "addlib: members %s" % read_archive(os.path.join(d, "out.a"))[1])

    # Without a list the library's members come in reverse order.
    status, out, err = vask(["-M"], d, "CREATE all.a\nADDLIB other.a\nSAVE\n")
    check(read_archive(os.path.join(d, "all.a"))[1] == ["m2.o", "x.o", "m1.o"],
          "addlib all: members %s" % read_archive(os.path.join(d, "all.a"))[1])

    # REPLACE of a module that is not there appends the file.
    status, out, err = vask(["-M"], d, "OPEN out.a\nREPLACE b.o a.o\nSAVE\n")
    check(status == 0 and err == "vask: can't find module file b.o\n", "replace: status %d, %r" % (status, err))
    check(read_archive(os.path.join(d, "out.a"))[1] == ["m2.o", "m1.o", "a.o", "b.o"],
          "replace: members %s" % read_archive(os.path.join(d, "out.a"))[1])

    # Adjacent members of one name collapse into one new member.
    make_archive(d, "twice.a", ["a.o", "a.o", "x.o", "a.o"])
    status, out, err = vask(["-M"], d, "OPEN twice.a\nREPLACE a.o\nSAVE\n")
    names = read_archive(os.path.join(d, "twice.a"))[1]
    check(status == 0 and err == "" and names == ["a.o", "x.o", "a.o"], "replace twice: %d %r %s" % (status, err, names))

    # DIRECTORY lists the named members into a file; EXTRACT writes one.
    m1 = os.path.join(d, "m1.o")
    m1_bytes = open(m1, "rb").read()
    os.unlink(m1)
    status, out, err = vask(["-M"], d, "DIRECTORY other.a (x.o) dir.txt\nOPEN other.a\nEXTRACT m1.o\nEND\n")
    check(status == 0 and out == "" and err == "", "directory: status %d, %r %r" % (status, out, err))
    listing = open(os.path.join(d, "dir.txt")).read()
    check(listing == "x.o\n", "directory: listing %r" % listing)
    check(os.path.exists(m1) and open(m1, "rb").read() == m1_bytes, "extract: m1.o not written whole")
    check(temporaries(d) == [], "addlib: left %s" % temporaries(d))


def check_extract_added(d):
    # A module added in this session is still its own file, not a member:
    # EXTRACT says so and the script goes on to save.
    a_bytes = open(os.path.join(d, "a.o"), "rb").read()
    status, out, err = vask(["-M"], d, "CREATE new.a\nADDMOD a.o\nEXTRACT a.o\nADDMOD b.o\nSAVE\n")
    check(status == 0 and err == "vask: a.o: cannot extract a module added in this session\n",
          "extract added: status %d, %r" % (status, err))
    check(read_archive(os.path.join(d, "new.a"))[1] == ["b.o", "a.o"],
          "extract added: members %s" % read_archive(os.path.join(d, "new.a"))[1])
    check(open(os.path.join(d, "a.o"), "rb").read() == a_bytes, "extract added: a.o changed")
    check(temporaries(d) == [], "extract added: left %s" % temporaries(d))

    # OPEN of an archive damaged after its first member fails: saving what
    # could be read would drop the rest.
    lib = make_archive(d, "lib.a", ["a.o", "b.o"])
    with open(lib, "rb") as f:
        cut = f.read()[:-100]
    with open(lib, "wb") as f:
        f.write(cut)
    status, out, err = vask(["-M"], d, "OPEN lib.a\nSAVE\n")
    check(status == 9 and err == "vask: lib.a: malformed archive\n", "open damaged: status %d, %r" % (status, err))
    check(open(lib, "rb").read() == cut and temporaries(d) == [], "open damaged: the archive changed")


def check_unsaved(d):
    # END, no SAVE, and a second CREATE all leave no archive and no temporary.
    for script in ("CREATE gone.a\nADDMOD a.o\nEND\n", "CREATE gone.a\nADDMOD a.o\n",
                   "CREATE gone.a\nCREATE kept.a\nADDMOD a.o\nSAVE\n"):
        status, out, err = vask(["-M"], d, script)
        check(status == 0 and err == "", "unsaved %r: status %d, %r" % (script, status, err))
        check(not os.path.exists(os.path.join(d, "gone.a")), "unsaved %r: the archive exists" % script)
        check(temporaries(d) == [], "unsaved %r: left %s" % (script, temporaries(d)))
    check(read_archive(os.path.join(d, "kept.a"))[1] == ["a.o"], "second create: kept.a not written")

    # A failed OPEN leaves no output archive: the named file is not made.
    status, out, err = vask(["-M"], d, "OPEN missing.a\nSAVE\n")
    check(status == 9 and err == "vask: Can't open input archive missing.a\n",
          "open missing: status %d, %r" % (status, err))
    check(not os.path.exists(os.path.join(d, "missing.a")) and temporaries(d) == [],
          "open missing: left files behind")


def check_failed_writes(d, shim):
    lib = make_archive(d, "lib.a", ["a.o"])
    before = open(lib, "rb").read()

    # The temporary cannot be written: the archive is left as it was.
    status, out, err = vask(["-M"], d, "OPEN lib.a\nADDMOD b.o x.o m1.o m2.o\nSAVE\n", limit=len(before) + 100)
    check(status == 1 and err.startswith("vask: lib.a: "), "temporary write: status %d, %r" % (status, err))
    check(open(lib, "rb").read() == before, "temporary write: the archive changed")
    check(temporaries(d) == [], "temporary write: left %s" % temporaries(d))

    # The archive cannot be opened for writing (immutable: even root may not
    # write it): SAVE fails before the archive is touched, and its temporary
    # goes with it.
    if subprocess.run(["chattr", "+i", lib], capture_output=True).returncode == 0:
        try:
            status, out, err = vask(["-M"], d, "OPEN lib.a\nADDMOD b.o\nSAVE\n")
        finally:
            subprocess.run(["chattr", "-i", lib], capture_output=True)
        check(status == 1 and err == "vask: unable to copy file 'lib.a'; reason: Operation not permitted\n",
              "immutable archive: status %d, %r" % (status, err))
        check(open(lib, "rb").read() == before and temporaries(d) == [],
              "immutable archive: changed or left %s" % temporaries(d))
    else:
        print("skipped: the file system takes no immutable attribute")

    # A listing that cannot be written ends the script at once.
    status, out, err = vask(["-M"], d, "DIRECTORY lib.a (a.o) /dev/full\nDIRECTORY lib.a (a.o)\n")
    check(status == 1 and err == "vask: /dev/full: No space left on device\n" and out == "",
          "listing: status %d, %r, %r" % (status, out, err))

    if not shim:
        return
    # An interrupt before SAVE touches the archive removes the temporary;
    # one during the copy waits for it to end; SIGKILL cannot wait, and the
    # temporary it leaves holds the whole result. The program ends by the
    # signal.
    status, _, _ = vask(["-M"], d, "OPEN lib.a\nADDMOD b.o\nSAVE\n")
    result = open(lib, "rb").read()
    check(status == 0 and result != before, "interrupts: the script does not change the archive")
    for sig, at in ((signal.SIGTERM, "finish"), (signal.SIGTERM, "copy"), (signal.SIGKILL, "copy")):
        what = "SAVE, signal %d at %s" % (sig, at)
        with open(lib, "wb") as f:
            f.write(before)
        status, out, err = vask(["-M"], d, "OPEN lib.a\nADDMOD b.o\nSAVE\n",
                                {"LD_PRELOAD": shim, "VEK_SHIM_SIGNAL": str(int(sig)), "VEK_SHIM_SIGNAL_AT": at})
        check(status == -sig and err == "", "%s: status %d, %r" % (what, status, err))
        left = temporaries(d)
        if sig == signal.SIGKILL:
            check(len(left) == 1 and open(os.path.join(d, left[0]), "rb").read() == result,
                  "%s: the whole result is not left in a temporary: %s" % (what, left))
        else:
            check(open(lib, "rb").read() == (before if at == "finish" else result), "%s: the archive is wrong" % what)
            check(left == [], "%s: left %s" % (what, left))
        for t in left:
            os.unlink(os.path.join(d, t))
    with open(lib, "wb") as f:
        f.write(before)

    # The final copy fails: the temporary holding the result is kept and named.
    status, out, err = vask(["-M"], d, "OPEN lib.a\nADDMOD b.o\nSAVE\n",
                            {"LD_PRELOAD": shim, "VEK_SHIM_FAIL_WRITE": "1"})
    m = re.fullmatch(r"vask: unable to copy file 'lib\.a'; reason: No space left on device\n"
                     r"vask: output kept in '(st\w+)'\n", err)
    check(status == 1 and m, "final copy: status %d, %r" % (status, err))
    if m:
        kept = os.path.join(d, m.group(1))
        check(read_archive(kept)[1] == ["b.o", "a.o"], "final copy: the kept temporary is not the result")
        os.unlink(kept)


def interactive(d, lines):
    """Runs vask -M with a terminal on standard input, typing LINES one by
    one; returns (status, standard output, standard error)."""
    master, slave = pty.openpty()
    p = subprocess.Popen(["vask", "-M"], executable=os.path.join(BIN, "vask"), stdin=slave,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=d,
                         env=dict(os.environ, LC_ALL="C", **ENV))
    os.close(slave)
    out = b""
    for line in lines:
        # Each prompt comes before the line is typed.
        while not out.endswith(b"VASK >"):
            ready, _, _ = select.select([p.stdout], [], [], 10)
            if not ready:
                break
            chunk = os.read(p.stdout.fileno(), 4096)
            if not chunk:
                break
            out += chunk
        os.write(master, line.encode())
    rest, err = p.communicate(timeout=20)
    os.close(master)
    return p.returncode, (out + rest).decode(), err.decode()


def check_interactive(d):
    lib = make_archive(d, "lib.a", ["a.o", "x.o", "b.o"])
    status, out, err = interactive(d, ["OPEN lib.a\n", "DELETE nosuch.o\n", "DELETE x.o\n", "SAVE\n", "END\n"])
    check(status == 0 and out == "VASK >" * 5, "interactive: status %d, %r" % (status, out))
    check(err == "vask: can't find module file nosuch.o\n", "interactive: %r" % err)
    check(read_archive(lib)[1] == ["a.o", "b.o"], "interactive: members %s" % read_archive(lib)[1])

    # OPEN of a text file fails and leaves nothing that SAVE could write over it.
    notes = os.path.join(d, "notes.txt")
    with open(notes, "w") as f:
        f.write("not an archive\n")
    status, out, err = interactive(d, ["OPEN notes.txt\n", "SAVE\n", "END\n"])
    check(status == 0 and err == "vask: file notes.txt is not an archive\nvask: no open output archive\n",
          "interactive text: status %d, %r" % (status, err))
    check(open(notes).read() == "not an archive\n", "interactive text: the file changed")
    check(temporaries(d) == [], "interactive: left %s" % temporaries(d))

    # A listing that cannot be written is reported; the session goes on and
    # ends with status 1.
    status, out, err = interactive(d, ["DIRECTORY lib.a (a.o) /dev/full\n", "DIRECTORY lib.a (b.o)\n", "END\n"])
    check(status == 1 and err == "vask: /dev/full: No space left on device\n",
          "interactive listing: status %d, %r" % (status, err))
    check(out.endswith("b.o\nVASK >"), "interactive listing: the next command did not run: %r" % out)


def main():
    top = tempfile.mkdtemp(prefix="mri-checks-")
    try:
        shim = None
        if SHIM_SOURCE != "-":
            shim = os.path.join(top, "io_shim.so")
            sh(["clang", "-shared", "-fPIC", "-O1", SHIM_SOURCE, "-o", shim, "-ldl"])
        for fn in (check_create_addmod_save, check_open_delete, check_addlib_replace, check_extract_added,
                   check_unsaved, check_interactive):
            d = os.path.join(top, fn.__name__)
            os.mkdir(d)
            objects(d)
            fn(d)
        d = os.path.join(top, "failed_writes")
        os.mkdir(d)
        objects(d)
        check_failed_writes(d, shim)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
