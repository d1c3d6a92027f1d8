#!/usr/bin/python3
"""End-to-end checks of sorvet and vask on files: the symbol index they
write (read back by a small reader of the "/" map, since ld.lld links
archives without an index too), the inode and bytes of a rewritten archive,
member order after positioned and counted edits, thin archives, extraction
of hostile member names, modes and links, failed writes that must leave the
archive alone, and malformed archives.

    archive_checks.py BIN_DIR FIXTURE_DIR [SHIM_SOURCE|-]

FIXTURE_DIR holds a.o, b.o and c.o, defining fa, fb and fc. SHIM_SOURCE is
the preloaded shim that disturbs the final copy of an update (io_shim.c);
without it, or with "-", the checks of interrupted updates are left out.
Exit status 0 when every check passes; otherwise the failures are listed.
"""
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from arfiles import archive_of, header, member, members, symbol_map  # noqa: E402
from checks import built_programs, check, report, sh, temporaries  # noqa: E402

BIN = sys.argv[1]
FIXTURES = sys.argv[2]
SHIM_SOURCE = sys.argv[3] if len(sys.argv) > 3 else "-"
tool = built_programs(BIN, env={"TZ": "UTC"}, timeout=120)


def contents(path):
    """The bytes of a file, or None when it is not there."""
    return open(path, "rb").read() if os.path.exists(path) else None


def member_names(path):
    return [n for n, _, _ in members(open(path, "rb").read()) if n not in ("/", "//")]


def fresh_dir():
    d = tempfile.mkdtemp(prefix="sorvet-")
    for m in ("a.o", "b.o", "c.o"):
        shutil.copy(os.path.join(FIXTURES, m), d)
    return d


def check_index(d):
    # An archive without an index gets one in place; the run repeats exactly.
    st, _, err = tool("vask", ["rcS", "lib.a", "a.o", "b.o"], d)
    check(st == 0 and symbol_map(os.path.join(d, "lib.a")) is None, "rcS writes no index: " + err)
    inode = os.stat(os.path.join(d, "lib.a")).st_ino
    st, out, err = tool("sorvet", ["lib.a"], d)
    lib = os.path.join(d, "lib.a")
    check(st == 0 and out == "" and err == "", "sorvet lib.a: status %d %r" % (st, err))
    check(os.stat(lib).st_ino == inode, "sorvet keeps the archive's inode")
    check(symbol_map(lib) == {"fa": "a.o", "fb": "b.o"}, "index maps fa and fb: %r" % symbol_map(lib))
    first = open(lib, "rb").read()
    tool("sorvet", ["lib.a"], d)
    check(open(lib, "rb").read() == first, "two sorvet runs give identical bytes")
    # A missing archive is reported and the next one still rebuilt.
    tool("vask", ["rcS", "lib3.a", "c.o"], d)
    st, _, err = tool("sorvet", ["missing.a", "lib3.a"], d)
    check(st == 1 and err == "sorvet: 'missing.a': No such file\n", "missing.a reported: %r" % err)
    check(symbol_map(os.path.join(d, "lib3.a")) == {"fc": "c.o"}, "lib3.a rebuilt after a missing archive")
    # -t re-stamps an existing map; U writes a real date into it.
    st, _, err = tool("sorvet", ["-t", "lib.a"], d)
    check(st == 0 and err == "", "sorvet -t on a mapped archive: %r" % err)
    check(symbol_map(lib) == {"fa": "a.o", "fb": "b.o"}, "-t keeps the map")
    # s on the archiver's command line only rewrites the index.
    tool("vask", ["rcS", "lib4.a", "a.o"], d)
    st, out, _ = tool("vask", ["ts", "lib4.a"], d)
    check(st == 0 and out == "" and symbol_map(os.path.join(d, "lib4.a")) == {"fa": "a.o"}, "ts writes the index")
    # An empty file fails without a message.
    open(os.path.join(d, "empty.a"), "w").close()
    st, _, err = tool("sorvet", ["empty.a"], d)
    check(st == 1 and err == "", "an empty file fails silently: %d %r" % (st, err))


def check_archiver(d):
    lib = os.path.join(d, "lib2.a")
    tool("vask", ["rcs", "lib2.a", "a.o", "b.o"], d)
    st, _, err = tool("vask", ["rb", "b.o", "lib2.a", "c.o"], d)
    check(st == 0 and member_names(lib) == ["a.o", "c.o", "b.o"], "rb b.o orders a, c, b: %r" % member_names(lib))
    check(symbol_map(lib) == {"fa": "a.o", "fc": "c.o", "fb": "b.o"}, "the index follows the edit")
    # Replacing keeps the place; a new name goes to the end.
    tool("vask", ["r", "lib2.a", "a.o"], d)
    check(member_names(lib) == ["a.o", "c.o", "b.o"], "r of a member keeps its place")
    # dN 2 removes the second of three x.o only.
    tool("vask", ["rc", "dup.a", "a.o"], d)
    for _ in range(2):
        tool("vask", ["q", "dup.a", "a.o"], d)
    tool("vask", ["q", "dup.a", "b.o"], d)
    data = open(os.path.join(d, "dup.a"), "rb").read()
    offsets = [p for n, p, _ in members(data) if n == "a.o"]
    st, _, err = tool("vask", ["dN", "2", "dup.a", "a.o"], d)
    after = members(open(os.path.join(d, "dup.a"), "rb").read())
    check(st == 0 and [n for n, _, _ in after if n not in ("/", "//")] == ["a.o", "a.o", "b.o"],
          "dN 2 leaves two a.o: %r %s" % ([n for n, _, _ in after], err))
    check(len(offsets) == 3, "three a.o before the counted delete")
    # m moves to the end; ma places after the position member.
    tool("vask", ["m", "lib2.a", "a.o"], d)
    check(member_names(lib) == ["c.o", "b.o", "a.o"], "m moves to the end: %r" % member_names(lib))
    tool("vask", ["ma", "c.o", "lib2.a", "a.o"], d)
    check(member_names(lib) == ["c.o", "a.o", "b.o"], "ma c.o places after c.o: %r" % member_names(lib))
    # Deleting __.SYMDEF with a member drops the index.
    tool("vask", ["d", "lib2.a", "__.SYMDEF", "c.o"], d)
    check(member_names(lib) == ["a.o", "b.o"] and symbol_map(lib) is None, "d __.SYMDEF c.o drops the index")
    # q into a thin archive adds an archive's members one by one.
    tool("vask", ["rcs", "pair.a", "a.o", "b.o"], d)
    st, out, err = tool("vask", ["qcv", "--thin", "thin.a", "pair.a"], d)
    check(st == 0 and out == "a - a.o\na - b.o\n", "q into a thin archive adds each member: %r %r" % (out, err))
    st, out, _ = tool("vask", ["t", "thin.a"], d)
    check(out == "a.o\nb.o\n", "the thin archive lists a.o, b.o: %r" % out)
    # rv with a dependency record: a.o, the record, b.o; p prints its text.
    if not have_record_target(d):
        return
    st, out, err = tool("vask", ["rcv", "--record-libdeps=-lm", "deps.a", "a.o", "b.o"], d)
    check(st == 0 and out == "a - a.o\na - __.LIBDEP\na - b.o\n", "rv with libdeps: %r %r" % (out, err))
    st, out, _ = tool("vask", ["p", "deps.a", "__.LIBDEP"], d)
    check(out == "-lm\0", "the record holds -lm and a NUL: %r" % out)


# Member order after edits by name on archives that hold a name more than
# once. Each case is a series of commands on t.a (after "rc t.a" or "qc t.a"
# of its first list) and the members that must follow, as name:contents;
# x.o in another folder has contents of its own (d1/x.o holds x1, a/x.o xa,
# x.o itself x0). A member replaced goes after the first member stored
# under its name, which may be one this run added; an added member keeps
# the path it was given until the archive is written.
MEMBER_ORDER_CASES = [
    ("replace_after_added_twin", [["qc", "t.a", "a/x.o", "y.o", "b/x.o"], ["r", "t.a", "x.o", "x.o"]],
     "x.o:x0 x.o:x0 y.o:y"),
    ("replace_more_than_held", [["qc", "t.a", "a/x.o", "y.o", "b/x.o"], ["r", "t.a", "x.o", "x.o", "x.o"]],
     "x.o:x0 x.o:x0 y.o:y x.o:x0"),
    ("replace_by_paths", [["qc", "t.a", "a/x.o", "y.o", "b/x.o"], ["r", "t.a", "d1/x.o", "d2/x.o"]],
     "x.o:x1 y.o:y x.o:x2"),
    ("position_on_added_path", [["qc", "t.a", "a/x.o", "y.o", "b/x.o"], ["rb", "d1/x.o", "t.a", "d1/x.o", "z.o"]],
     "y.o:y x.o:xb z.o:z x.o:x1"),
    ("mixed_edits", [["rc", "t.a", "d1/x.o", "y.o", "d2/x.o", "z.o", "d3/x.o"],
                     ["ra", "z.o", "t.a", "d4/x.o"], ["mb", "y.o", "t.a", "z.o"], ["dN", "2", "t.a", "x.o"],
                     ["r", "t.a", "w.o", "d5/x.o"], ["qb", "x.o", "t.a", "v.o"], ["ma", "x.o", "t.a", "y.o"],
                     ["rb", "x.o", "t.a", "d6/x.o"], ["mi", "w.o", "t.a", "x.o", "x.o"]],
     "z.o:z v.o:v y.o:y x.o:x6 x.o:x3 w.o:w"),
]


def check_member_order(d):
    for folder in ("a", "b", "d1", "d2", "d3", "d4", "d5", "d6"):
        os.mkdir(os.path.join(d, folder))
        open(os.path.join(d, folder, "x.o"), "w").write("x%s\n" % folder[-1])
    for name in ("x", "y", "z", "w", "v"):
        open(os.path.join(d, name + ".o"), "w").write("%s\n" % ("x0" if name == "x" else name))
    check_order_cases(d, MEMBER_ORDER_CASES)


def have_record_target(d):
    """Whether the dependency record can be made: it is made under the
    "binary" target."""
    _, _, usage = tool("vask", [], d)
    if " binary" not in usage:
        print("skipped: the dependency record needs the binary target")
    return " binary" in usage


# The dependency record of --record-libdeps is one member however often it
# is named: its name given among the files as well (first or later), a file
# of its name, a position on it, an archive holding records already. Cases
# as above; a record's contents are its text without the NUL. Linked in
# twice, the record closed the member list into a loop and the run never
# ended: the timeout of every run makes that a failure.
LIBDEPS = "--record-libdeps=-l"
LIBDEPS_CASES = [
    ("record_named_again", [["rc", LIBDEPS + "m", "t.a", "x.o", "__.LIBDEP"]], "x.o:x0 __.LIBDEP:-lm"),
    ("record_named_first", [["rc", LIBDEPS + "m", "t.a", "__.LIBDEP", "x.o"]], "__.LIBDEP:-lm x.o:x0"),
    ("record_file_in_folder", [["qc", LIBDEPS + "m", "t.a", "x.o", "d1/__.LIBDEP"]], "x.o:x0 __.LIBDEP:-lm"),
    ("quick_append_named_again", [["rc", LIBDEPS + "m", "t.a", "x.o"], ["q", LIBDEPS + "y", "t.a", "__.LIBDEP"]],
     "x.o:x0 __.LIBDEP:-lm __.LIBDEP:-ly"),
    ("replace_two_held", [["rc", LIBDEPS + "m", "t.a", "x.o"], ["q", LIBDEPS + "y", "t.a", "y.o"],
                          ["r", LIBDEPS + "z", "t.a", "__.LIBDEP"]],
     "x.o:x0 __.LIBDEP:-lz y.o:y __.LIBDEP:-ly"),
    ("move_that_replaces", [["rc", LIBDEPS + "m", "t.a", "x.o"], ["mc", LIBDEPS + "q", "t.a", "__.LIBDEP", "y.o"]],
     "x.o:x0 __.LIBDEP:-lq y.o:y"),
    ("after_the_record", [["rc", "t.a", "x.o", "y.o"], ["ra", "__.LIBDEP", LIBDEPS + "m", "t.a", "__.LIBDEP", "y.o"]],
     "x.o:x0 __.LIBDEP:-lm y.o:y"),
    ("before_the_record", [["rc", LIBDEPS + "x", "t.a", "y.o"],
                           ["rb", "__.LIBDEP", LIBDEPS + "m", "t.a", "x.o", "__.LIBDEP"]],
     "y.o:y x.o:x0 __.LIBDEP:-lm"),
]


def check_libdeps_record(d):
    if not have_record_target(d):
        return
    os.mkdir(os.path.join(d, "d1"))
    for name, text in (("x.o", "x0"), ("y.o", "y"), ("__.LIBDEP", "file"), ("d1/__.LIBDEP", "file")):
        open(os.path.join(d, name), "w").write(text + "\n")
    check_order_cases(d, LIBDEPS_CASES)


def check_order_cases(d, cases):
    for name, commands, expected in cases:
        lib = os.path.join(d, "t.a")
        if os.path.exists(lib):
            os.remove(lib)
        errors = ""
        for args in commands:
            st, _, err = tool("vask", args, d, timeout=30)
            errors += err
            if not check(st == 0, "%s: vask %s: %s %r" % (name, " ".join(args), st, err)):
                break
        got = " ".join("%s:%s" % (n, body.decode().rstrip("\0").strip())
                       for n, _, body in members(contents(lib) or b"!<arch>\n") if n not in ("/", "//"))
        check(got == expected and errors == "", "%s: %r, expected %r %r" % (name, got, expected, errors))


def check_counted_extraction(d):
    # xN 2 with a name held three times: each name given extracts the second
    # of the members not yet extracted, so a third a.o finds only one left.
    open(os.path.join(d, "rep.a"), "wb").write(archive_of([("a.o/", b"1\n"), ("b.o/", b"b\n"), ("a.o/", b"2\n"),
                                                          ("a.o/", b"3\n")]))
    for names, expected, err_expected in ((["a.o"], b"2\n", ""), (["a.o", "a.o"], b"3\n", ""),
                                          (["a.o", "a.o", "a.o"], b"3\n", "no entry a.o in archive\n")):
        st, _, err = tool("vask", ["xN", "2", "rep.a"] + names, d)
        check(st == 0 and contents(os.path.join(d, "a.o")) == expected and err == err_expected,
              "xN 2 of %d a.o: %d %r %r" % (len(names), st, contents(os.path.join(d, "a.o")), err))


def check_member_status(d):
    # Without D a member's header carries its file's date and mode, for a
    # small file (read whole when added) and a large one (read as it is
    # copied) alike, and the bytes are the file's.
    sizes = {"small.bin": 100, "large.bin": 300001}
    for name, size in sizes.items():
        path = os.path.join(d, name)
        open(path, "wb").write(bytes((i * 7 + i // 251) & 0xff for i in range(size)))
        os.chmod(path, 0o751)
        os.utime(path, (1000000000, 1000000000))
    st, _, err = tool("vask", ["rcU", "lib.a", "small.bin", "large.bin"], d)
    data = open(os.path.join(d, "lib.a"), "rb").read()
    got = {n: (body, data[p + 16:p + 28].decode().strip(), data[p + 40:p + 48].decode().strip())
           for n, p, body in members(data)}
    for name in sizes:
        body, date, mode = got.get(name, (b"", "", ""))
        check(st == 0 and body == open(os.path.join(d, name), "rb").read() and date == "1000000000" and mode == "100751",
              "%s: %d %r date %s mode %s" % (name, st, err, date, mode))


def check_extraction(d):
    body = b"!<arch>\n" + member("//", b"../evil/\n/abs/x/\nlink/\n")
    body += member("/0", b"abc\n", "104755") + member("/9", b"y\n") + member("/17", b"z\n")
    body += member("dated/", b"d\n", "644", "1000000000")
    open(os.path.join(d, "evil.a"), "wb").write(body)
    os.mkdir(os.path.join(d, "work"))
    w = os.path.join(d, "work")
    open(os.path.join(d, "target.txt"), "w").write("keep\n")
    os.symlink("../target.txt", os.path.join(w, "link"))
    # P names the members by their stored paths; without it the names would
    # be reduced to evil and x first.
    st, _, err = tool("vask", ["xP", "../evil.a", "../evil", "/abs/x"], w)
    check(st == 0, "x of hostile names: %d %r" % (st, err))
    check("vask: illegal output pathname for archive member: ../evil, using 'evil' instead\n" in err,
          "the ../evil warning: %r" % err)
    check(os.path.exists(os.path.join(w, "evil")) and not os.path.exists(os.path.join(d, "evil")),
          "../evil is written as ./evil only")
    check(os.path.exists(os.path.join(w, "x")) and not os.path.exists("/abs/x"), "/abs/x is written as ./x")
    mode = stat.S_IMODE(os.stat(os.path.join(w, "evil")).st_mode)
    check(mode == 0o755, "mode 04755 comes out 0755: %o" % mode)
    st, _, err = tool("vask", ["x", "../evil.a", "link"], w)
    check(st == 1 and "link" in err, "a symbolic link at the destination is refused: %d %r" % (st, err))
    check(open(os.path.join(d, "target.txt")).read() == "keep\n", "the link's target is untouched")
    check(os.path.islink(os.path.join(w, "link")), "the planted link stays")
    st, _, err = tool("vask", ["xo", "../evil.a", "dated"], w)
    check(st == 0 and os.stat(os.path.join(w, "dated")).st_mtime == 1000000000, "xo sets the member date")
    os.mkdir(os.path.join(w, "out"))
    st, _, err = tool("vask", ["x", "--output=out", "../evil.a", "dated"], w)
    check(st == 0 and os.path.exists(os.path.join(w, "out", "dated")), "--output=out writes into out/")


def check_member_paths(d):
    # P keeps the path; a name holding "/" goes to the long-name table, or a
    # reader would end it at its first "/".
    os.makedirs(os.path.join(d, "sub", "dir"))
    shutil.copy(os.path.join(d, "a.o"), os.path.join(d, "sub", "dir", "a.o"))
    st, _, err = tool("vask", ["rcsP", "P.a", "sub/dir/a.o", "b.o"], d)
    lib = os.path.join(d, "P.a")
    check(st == 0 and member_names(lib) == ["sub/dir/a.o", "b.o"], "rcsP stores the path: %r %r" % (member_names(lib), err))
    check(symbol_map(lib) == {"fa": "sub/dir/a.o", "fb": "b.o"}, "the index names the path: %r" % symbol_map(lib))
    st, out, _ = tool("vask", ["t", "P.a"], d)
    check(st == 0 and out == "sub/dir/a.o\nb.o\n", "t reads the path back: %r" % out)
    # Extracting makes no directories: a missing one fails with status 1.
    os.mkdir(os.path.join(d, "x"))
    x = os.path.join(d, "x")
    st, _, err = tool("vask", ["xP", "../P.a", "sub/dir/a.o"], x)
    check(st == 1 and err == "sub/dir/a.o: No such file or directory\n" and os.listdir(x) == [],
          "xP into a missing directory: %d %r %r" % (st, err, os.listdir(x)))
    os.makedirs(os.path.join(x, "sub", "dir"))
    st, _, err = tool("vask", ["xP", "../P.a", "sub/dir/a.o"], x)
    out_path = os.path.join(x, "sub", "dir", "a.o")
    check(st == 0 and contents(out_path) == contents(os.path.join(d, "a.o")),
          "xP into the directory: %d %r" % (st, err))


def check_extraction_keeps_files(d):
    # A member that cannot be written whole (here: past a file size limit)
    # leaves an existing file of its name as it was, and no temporary.
    big = b"z" * 20000
    open(os.path.join(d, "big.a"), "wb").write(b"!<arch>\n" + member("big/", big, "600"))
    os.mkdir(os.path.join(d, "w"))
    w = os.path.join(d, "w")
    # Without a file of its name the member is written in place; a failed
    # write removes what was written.
    st, _, err = tool("vask", ["x", "../big.a"], w, limit=10000)
    check(st == 1 and err.startswith("vask: big: "), "x of a new file past the size limit: %d %r" % (st, err))
    check(os.listdir(w) == [], "nothing left of a new file: %r" % os.listdir(w))
    open(os.path.join(w, "big"), "w").write("precious\n")
    st, _, err = tool("vask", ["x", "../big.a"], w, limit=10000)
    check(st == 1 and err.startswith("vask: big: "), "x past the size limit: %d %r" % (st, err))
    check(contents(os.path.join(w, "big")) == b"precious\n", "the existing file is kept")
    check(os.listdir(w) == ["big"], "no temporary left: %r" % os.listdir(w))
    # Read whole, the member takes the name, with its own mode.
    open(os.path.join(w, "big"), "w").write("precious\n")
    os.chmod(os.path.join(w, "big"), 0o644)
    st, _, err = tool("vask", ["x", "../big.a"], w)
    check(st == 0 and contents(os.path.join(w, "big")) == big, "x replaces the file: %d %r" % (st, err))
    check(stat.S_IMODE(os.stat(os.path.join(w, "big")).st_mode) == 0o600 and os.listdir(w) == ["big"],
          "the member's mode, no temporary: %o %r" % (os.stat(os.path.join(w, "big")).st_mode, os.listdir(w)))


def check_damaged(d):
    # A member whose data runs past the end: t, tv, p, x and sorvet all say
    # the archive is damaged.
    tool("vask", ["rcS", "lib.a", "a.o", "b.o"], d)
    lib = os.path.join(d, "lib.a")
    cut = open(lib, "rb").read()[:-100]
    open(lib, "wb").write(cut)
    os.mkdir(os.path.join(d, "w"))
    for prog, args, cwd in (("vask", ["t", "lib.a"], d), ("vask", ["tv", "lib.a"], d), ("vask", ["p", "lib.a"], d),
                            ("vask", ["x", "../lib.a"], os.path.join(d, "w")), ("sorvet", ["lib.a"], d)):
        st, out, err = tool(prog, args, cwd)
        check(st == 1 and out == "" and err == "%s: %s: malformed archive\n" % (prog, args[-1]),
              "%s %s: %d %r %r" % (prog, " ".join(args), st, out[:40], err))
    check(open(lib, "rb").read() == cut and os.listdir(os.path.join(d, "w")) == [], "nothing written")


def check_damaged_thin(d):
    # A thin archive whose member cannot be read where its header says is
    # damaged like a normal archive cut short: listing, deleting, indexing
    # and adding its members all refuse it, and nothing is rewritten. Each
    # case damages one thing: the nested origin of the last member, the
    # nested archive itself, or a member name of the thin archive.
    tool("vask", ["rcS", "norm.a", "a.o", "b.o"], d)
    tool("vask", ["rcST", "thin.a", "a.o", "norm.a", "c.o"], d)
    norm, thin = contents(os.path.join(d, "norm.a")), contents(os.path.join(d, "thin.a"))
    b_header = [pos for name, pos, _ in members(norm) if name == "b.o"][0]
    last = thin.rindex(b"/5:")
    cases = {
        "origin_past_end": (thin[:last] + b"/5:9999999".ljust(16) + thin[last + 16:], norm),
        "origin_inside_header": (thin[:last] + ("/5:%d" % (b_header + 2)).encode().ljust(16) + thin[last + 16:],
                                 norm),
        "nested_cut_before_member": (thin, norm[:b_header]),
        "nested_member_cut": (thin, norm[:-100]),
        "name_cut": (thin + header("#1/20", 20), norm),
    }
    for label, (thin_bytes, norm_bytes) in cases.items():
        w = os.path.join(d, label)
        os.mkdir(w)
        for m in ("a.o", "b.o", "c.o"):
            shutil.copy(os.path.join(d, m), w)
        open(os.path.join(w, "norm.a"), "wb").write(norm_bytes)
        for prog, args in (("vask", ["t", "thin.a"]), ("vask", ["d", "thin.a", "a.o"]),
                           ("vask", ["s", "thin.a"]), ("sorvet", ["thin.a"])):
            open(os.path.join(w, "thin.a"), "wb").write(thin_bytes)
            st, out, err = tool(prog, args, w)
            check(st == 1 and out == "" and err == "%s: thin.a: malformed archive\n" % prog,
                  "%s: %s %s: %d %r %r" % (label, prog, " ".join(args), st, out[:40], err))
            check(contents(os.path.join(w, "thin.a")) == thin_bytes and temporaries(w) == [],
                  "%s: %s %s rewrote the archive" % (label, prog, " ".join(args)))
    # Added to a thin archive, a damaged archive gives its members one by
    # one: it is refused whole instead of adding those before the damage.
    cut = norm[:b_header + 30]
    open(os.path.join(d, "cut.a"), "wb").write(cut)
    st, out, err = tool("vask", ["qcT", "new.a", "cut.a"], d)
    check(st == 1 and err == "vask: cut.a: malformed archive\n" and not os.path.exists(os.path.join(d, "new.a")),
          "qT of a damaged archive: %d %r %r" % (st, out, err))
    st, out, err = tool("vask", ["qT", "thin.a", "cut.a"], d)
    check(st == 1 and contents(os.path.join(d, "thin.a")) == thin and temporaries(d) == [],
          "qT of a damaged archive into a thin one: %d %r" % (st, err))


def check_repeated_thin_references(d):
    # A thin archive may name one member more than once: a nested archive
    # given twice, a file given twice, or such a thin archive added to
    # another one member by member. Every reference is listed, dumped and
    # written again; a rewrite that changes nothing gives the same bytes.
    tool("vask", ["rc", "norm.a", "a.o", "b.o"], d)
    cases = (("t2.a", ["norm.a", "norm.a"], ["a.o", "b.o", "a.o", "b.o"]), ("t3.a", ["a.o", "a.o"], ["a.o", "a.o"]),
             ("t4.a", ["t2.a", "c.o"], ["a.o", "b.o", "a.o", "b.o", "c.o"]))
    for thin, operands, names in cases:
        path = os.path.join(d, thin)
        st, _, err = tool("vask", ["rcT", thin] + operands, d)
        check(st == 0 and err == "", "rcT %s %s: %d %r" % (thin, " ".join(operands), st, err))
        written = contents(path)
        st, out, err = tool("vask", ["t", thin], d)
        check(st == 0 and out.split() == names, "t %s: %d %r %r" % (thin, st, out, err))
        st, out, _ = tool("lintrel", ["-a", thin], d)
        shown = re.findall(r"^(\S+):\s+file format", out, re.M)
        check(st == 0 and shown == names, "lintrel -a %s: %d %r" % (thin, st, shown))
        for prog, args in (("vask", ["s", thin]), ("sorvet", [thin]), ("vask", ["d", thin, "zz.o"])):
            st, _, err = tool(prog, args, d)
            check(st == 0 and contents(path) == written,
                  "%s %s: %d %r, %d bytes of %d" % (prog, " ".join(args), st, err, len(contents(path)), len(written)))
        shutil.copy(path, os.path.join(d, "cut.a"))
        st, _, err = tool("vask", ["d", "cut.a", "a.o"], d)
        st, out, _ = tool("vask", ["t", "cut.a"], d)
        check(out.split() == names[1:], "d %s a.o: %r %r" % (thin, out, err))
    # The copier still refuses a thin archive.
    for prog in ("strip", "cavlet"):
        st, _, err = tool(prog, ["t2.a"], d)
        check(st == 1 and err == "%s: t2.a: sorry: copying thin archives is not currently supported: "
                                  "invalid operation\n" % prog, "%s t2.a: %d %r" % (prog, st, err))


def check_no_data_lost(d):
    tool("vask", ["rcS", "big.a", "a.o", "b.o", "c.o"], d)
    big = os.path.join(d, "big.a")
    before = open(big, "rb").read()
    st, _, err = tool("sorvet", ["big.a"], d, limit=len(before) + 50)
    check(st == 1 and open(big, "rb").read() == before, "a failed sorvet write leaves the archive: %d %r" % (st, err))
    check(not [f for f in os.listdir(d) if f.startswith("st")], "no temporary left after a failed write")
    st, _, err = tool("vask", ["r", "big.a", "a.o"], d, limit=len(before) - 100)
    check(st == 1 and open(big, "rb").read() == before, "a failed vask write leaves the archive: %d %r" % (st, err))


def immutable(path, on):
    """Sets or clears the immutable attribute (which even root cannot write
    past); False when the file system does not take it."""
    return subprocess.run(["chattr", "+i" if on else "-i", path], capture_output=True).returncode == 0


def check_failed_update(d):
    # The archive cannot be opened for writing: the update fails before the
    # archive is touched, and its temporary goes with it.
    tool("vask", ["rcS", "lib.a", "a.o", "b.o"], d)
    lib = os.path.join(d, "lib.a")
    before = contents(lib)
    if not immutable(lib, True):
        print("skipped: the file system takes no immutable attribute")
        return
    try:
        for prog, args in (("vask", ["r", "lib.a", "c.o"]), ("sorvet", ["lib.a"])):
            st, _, err = tool(prog, args, d)
            check(st == 1 and err == "%s: unable to copy file 'lib.a'; reason: Operation not permitted\n" % prog,
                  "%s on an immutable archive: %d %r" % (prog, st, err))
            check(contents(lib) == before and temporaries(d) == [],
                  "%s on an immutable archive: changed or left %s" % (prog, temporaries(d)))
    finally:
        immutable(lib, False)


def check_interrupted_update(d, shim):
    """Signals at chosen points of the final copy (sent by the shim): before
    the archive is touched they remove the temporary and leave the archive;
    once it is truncated they wait for the copy to end. SIGKILL cannot wait:
    the temporary it leaves holds the whole result. The program ends by the
    signal in every case."""
    tool("vask", ["rcS", "lib.a", "a.o", "b.o"], d)
    lib = os.path.join(d, "lib.a")
    original = contents(lib)
    results = {}
    for prog, args in (("vask", ["r", "lib.a", "c.o"]), ("sorvet", ["lib.a"])):
        st, _, _ = tool(prog, args, d)
        results[prog] = contents(lib)
        open(lib, "wb").write(original)
        check(st == 0 and results[prog] != original, "%s: the update changes the archive" % prog)
    cases = [("vask", signal.SIGTERM, "finish"), ("vask", signal.SIGTERM, "copy"), ("vask", signal.SIGINT, "copy"),
             ("vask", signal.SIGHUP, "copy"), ("sorvet", signal.SIGTERM, "copy"), ("vask", signal.SIGKILL, "copy"),
             ("sorvet", signal.SIGKILL, "copy")]
    for prog, sig, at in cases:
        what = "%s, signal %d at %s" % (prog, sig, at)
        open(lib, "wb").write(original)
        args = ["r", "lib.a", "c.o"] if prog == "vask" else ["lib.a"]
        st, _, err = tool(prog, args, d, env={"LD_PRELOAD": shim, "VEK_SHIM_SIGNAL": str(int(sig)),
                                              "VEK_SHIM_SIGNAL_AT": at})
        check(st == -sig and err == "", "%s: status %d, %r" % (what, st, err))
        left = temporaries(d)
        if sig == signal.SIGKILL:
            check(len(left) == 1 and contents(os.path.join(d, left[0])) == results[prog],
                  "%s: the whole result is not left in a temporary: %s" % (what, left))
        else:
            want = original if at == "finish" else results[prog]
            check(contents(lib) == want, "%s: the archive is %d bytes" % (what, len(contents(lib))))
            check(left == [], "%s: left %s" % (what, left))
        for t in left:
            os.unlink(os.path.join(d, t))


def check_malformed(d):
    cases = {
        "short_header.a": b"!<arch>\nab",
        "bad_size.a": b"!<arch>\n" + header("a.o/", "zz") + b"x\n",
        "huge_size.a": b"!<arch>\n" + header("a.o/", 999999999) + b"x\n",
        "bad_longname.a": b"!<arch>\n" + header("//", 4) + b"ab/\n" + header("/99", 2) + b"x\n",
        "bad_map.a": b"!<arch>\n" + header("/", 8) + b"\xff\xff\xff\xff\0\0\0\0",
        "climb.a": b"!<arch>\n" + header("//", 10) + b"../../up/\n" + header("/0", 2) + b"x\n",
    }
    os.mkdir(os.path.join(d, "m"))
    m = os.path.join(d, "m")
    for name, data in cases.items():
        open(os.path.join(d, name), "wb").write(data)
        for prog, args in (("sorvet", [name]), ("vask", ["t", name]), ("vask", ["x", os.path.join("..", name)])):
            cwd = m if prog == "vask" and args[0] == "x" else d
            st, _, err = tool(prog, args, cwd)
            check(st in (0, 1) and "ERROR: AddressSanitizer" not in err and "runtime error" not in err,
                  "%s %s: status %d %r" % (prog, " ".join(args), st, err))
            if st == 1:
                check(err.strip() != "", "%s %s fails with a message" % (prog, " ".join(args)))
    check(not os.path.exists(os.path.join(d, "up")) and not os.path.exists(os.path.join(os.path.dirname(d), "up")),
          "nothing written outside the current directory")


def symtab_past_end(obj):
    """The ELF64 object OBJ with its symbol table's size made to run past
    the end of the file."""
    data = bytearray(obj)
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3a)
    for i in range(shnum):
        at = shoff + i * shentsize
        if struct.unpack_from("<I", data, at + 4)[0] == 2:  # SHT_SYMTAB
            struct.pack_into("<Q", data, at + 0x20, 24 * (len(data) // 24 + 100))
            return bytes(data)
    raise ValueError("no symbol table")


def check_member_faults(d):
    # A member whose symbols cannot be read is named besides the archive,
    # whether it is a file being added or a member of the archive read.
    open(os.path.join(d, "bad.o"), "wb").write(symtab_past_end(open(os.path.join(d, "a.o"), "rb").read()))
    open(os.path.join(d, "in.a"), "wb").write(archive_of([("b.o/", open(os.path.join(d, "b.o"), "rb").read()),
                                                          ("bad.o/", open(os.path.join(d, "bad.o"), "rb").read())]))
    for prog, args, archive, shown in (("vask", ["rcs", "a.a", "bad.o"], "a.a", "bad.o"),
                                       ("sorvet", ["in.a"], "in.a", "in.a(bad.o)")):
        st, _, err = tool(prog, args, d)
        check(st == 1 and err == "%s: warning: %s has a section extending past end of file\n"
                                 "%s: %s: error reading bad.o: file truncated\n" % (prog, shown, prog, archive),
              "%s %s: %d %r" % (prog, " ".join(args), st, err))
        check(temporaries(d) == [], "%s %s left %s" % (prog, " ".join(args), temporaries(d)))


def check_unnamable_members(d):
    # Members named "..", "." and "sub/..": refused with one message each,
    # and nothing is left in the folder (the messages are golden tests).
    os.mkdir(os.path.join(d, "w"))
    w = os.path.join(d, "w")
    for name in ("..", ".", "sub/.."):
        body = b"!<arch>\n" + member("//", b"sub/../\n") if name == "sub/.." else b"!<arch>\n"
        body += member("/0" if name == "sub/.." else name + "/", b"data\n") + member("ok.o/", b"ok\n")
        open(os.path.join(d, "u.a"), "wb").write(body)
        st, _, err = tool("vask", ["xP", "../u.a"], w)
        check(st == 1 and err == "vask: %s: an archive member cannot be extracted under this name\n" % name,
              "x of a member named %s: %d %r" % (name, st, err))
        check(os.listdir(w) == [], "x of a member named %s left %s" % (name, os.listdir(w)))


def check_file_size_limit(d):
    """Under a file size limit (with SIGXFSZ as the shell leaves it, not
    ignored) a write past it fails like any other: "File too large", status
    1, the archive as it was and no temporary or temporary folder left."""
    open(os.path.join(d, "pad.bin"), "wb").write(bytes(range(256)) * 400)
    tool("vask", ["rcS", "lib.a", "a.o", "b.o"], d)
    lib = os.path.join(d, "lib.a")
    before = contents(lib)

    for prog, args in (("vask", ["rcs", "lib.a", "pad.bin"]), ("vask", ["q", "lib.a", "pad.bin"]),
                       ("sorvet", ["lib.a"])):
        if prog == "sorvet":
            # An archive past the limit already, which sorvet writes again.
            open(lib, "wb").write(archive_of([("pad.bin/", open(os.path.join(d, "pad.bin"), "rb").read())]))
            before = contents(lib)
        st, _, err = tool(prog, args, d, limit=64 * 1024, limit_signal=True, timeout=None)
        what = "%s %s under a file size limit" % (prog, " ".join(args))
        check(st == 1 and err.endswith(": File too large\n"), "%s: status %d, %r" % (what, st, err))
        check(contents(lib) == before, "%s: the archive changed" % what)
        left = [n for n in os.listdir(d) if n.startswith("st")]
        check(left == [], "%s: left %s" % (what, left))


FULL_DISK_SCRIPT = r"""
set -e
PATH="$3:$PATH"
mount -t tmpfs -o size=2m none "$1"
cd "$1"
cp "$2/m1.bin" "$2/m2.bin" .
vask rcs lib.a m1.bin
cp lib.a "$2/before.a"
avail=$(df -k --output=avail . | tail -1)
dd if=/dev/zero of=filler bs=1k count=$((avail - 440)) status=none
set +e
vask rcs lib.a m2.bin 2>"$2/err"
echo $? >"$2/status"
cp lib.a "$2/after.a"
ls -A >"$2/left"
"""


def check_full_disk(d):
    """The issue's full disk, for real, in a 2 MiB tmpfs of a private mount
    namespace (as root; left out where that cannot be had): the temporary
    fits, the copy over the larger archive does not. The update fails with
    the archive as it was and nothing left beside it."""
    data = bytes((i * 7 + i // 251) & 0xff for i in range(280000))
    open(os.path.join(d, "m1.bin"), "wb").write(data)
    open(os.path.join(d, "m2.bin"), "wb").write(data[:120000])
    mnt = os.path.join(d, "mnt")
    os.mkdir(mnt)
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", FULL_DISK_SCRIPT, "sh", mnt, d,
                        BIN], capture_output=True)
    if not os.path.exists(os.path.join(d, "status")):
        print("skipped: no private tmpfs to fill (%s)" % r.stderr.decode(errors="replace").strip())
        return
    st = int(open(os.path.join(d, "status")).read())
    err = open(os.path.join(d, "err")).read()
    check(st == 1 and err == "vask: unable to copy file 'lib.a'; reason: No space left on device\n",
          "full disk: status %d, %r" % (st, err))
    check(contents(os.path.join(d, "after.a")) == contents(os.path.join(d, "before.a")),
          "full disk: the archive changed (%d bytes)" % len(contents(os.path.join(d, "after.a"))))
    left = sorted(open(os.path.join(d, "left")).read().split())
    check(left == ["filler", "lib.a", "m1.bin", "m2.bin"], "full disk: left %s" % left)


def main():
    if SHIM_SOURCE != "-":
        shim_dir = tempfile.mkdtemp(prefix="sorvet-shim-")
        shim = os.path.join(shim_dir, "io_shim.so")
        sh(["clang", "-shared", "-fPIC", "-O1", SHIM_SOURCE, "-o", shim, "-ldl"])
        d = fresh_dir()
        try:
            check_interrupted_update(d, shim)
        finally:
            shutil.rmtree(d, ignore_errors=True)
            shutil.rmtree(shim_dir, ignore_errors=True)
    for step in (check_index, check_archiver, check_member_order, check_libdeps_record, check_counted_extraction,
                 check_member_status,
                 check_extraction, check_member_paths, check_extraction_keeps_files,
                 check_damaged, check_damaged_thin, check_repeated_thin_references, check_failed_update,
                 check_no_data_lost, check_malformed, check_member_faults,
                 check_unnamable_members, check_file_size_limit, check_full_disk):
        d = fresh_dir()
        try:
            step(d)
        finally:
            shutil.rmtree(d, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
