#!/usr/bin/python3
"""End-to-end checks of how strip and cavlet treat files: an in-place
rewrite keeps the inode, the links, the mode and (with -p) the times; the
stripped files hold what llvm-readobj, ld.lld and a run of the program
expect; archives keep or drop their index and keep every member in order;
a failing last copy keeps the temporary and names it; a file put in the
input's place is left alone; a fatal error in the middle of a copy leaves
no temporary files.

    file_checks.py BIN_DIR SHIM_SOURCE|-

With "-" the checks that preload a shim are left out (a sanitized program
does not take a preloaded open and write). Exit status 0 when every check
passes; otherwise the failures are listed.
"""
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

from elftools.elf.elffile import ELFFile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from arfiles import member, members as archive_members  # noqa: E402
from checks import built_programs, check, report, sh  # noqa: E402

BIN = sys.argv[1]
SHIM_SOURCE = sys.argv[2]
tool = built_programs(BIN)

C_SOURCE = r"""
#include <stdio.h>
static int counter = 41;
int bump(int by) { counter += by; return counter; }
int main(void) { printf("value %d\n", bump(1)); return 0; }
"""

LIB_X = "int f(int a) { return a + 1; }\nint fdata = 3;\n"
LIB_Y = "extern int f(int); int g(int a) { return f(a) * 2; }\n"


def sections(path):
    """(name, type, size) of every section, from llvm-readobj."""
    out = sh(["llvm-readobj", "--sections", path])
    rows, cur = [], None
    for line in out.splitlines():
        s = line.strip()
        if s == "Section {":
            cur = {}
        elif s == "}" and cur is not None:
            rows.append((cur.get("Name", "").split(" ")[0], cur.get("Type", "").split(" ")[0],
                         int(cur.get("Size", "0"))))
            cur = None
        elif cur is not None and ": " in s:
            k, _, v = s.partition(": ")
            cur.setdefault(k, v)
    return rows


def section_names(path):
    return [n for n, _, _ in sections(path)]


def program_headers(path):
    return [line.strip() for line in sh(["llvm-readobj", "--program-headers", path]).splitlines()
            if re.match(r"\s*(Type|Offset|VirtualAddress|FileSize|MemSize|Flags|Alignment)", line)]


def symbol_names(data):
    import io
    elf = ELFFile(io.BytesIO(data))
    tab = elf.get_section_by_name(".symtab")
    return [s.name for s in tab.iter_symbols()] if tab else []


def compile_object(d, name, source, extra=()):
    src = os.path.join(d, name + ".c")
    with open(src, "w") as f:
        f.write(source)
    obj = os.path.join(d, name + ".o")
    sh(["clang", "-c", "-O1", "-g", *extra, src, "-o", obj])
    os.unlink(src)
    return obj


def write_archive(path, members, index=True):
    """A Unix archive of (name, bytes) with a System V index of the global
    symbols the members define."""
    table = b""
    fields = []
    for name, _ in members:
        if len(name) > 15 or "/" in name:
            fields.append("/%d" % len(table))
            table += name.encode() + b"/\n"
        else:
            fields.append(name + "/")
    symbols = []
    for i, (_, data) in enumerate(members):
        if data[:4] == b"\x7fELF":
            import io
            elf = ELFFile(io.BytesIO(data))
            tab = elf.get_section_by_name(".symtab")
            for s in tab.iter_symbols() if tab else []:
                if s["st_info"]["bind"] != "STB_LOCAL" and s["st_shndx"] != "SHN_UNDEF" and s.name:
                    symbols.append((s.name, i))
    strings = b"".join(n.encode() + b"\0" for n, _ in symbols)
    index_size = 4 + 4 * len(symbols) + len(strings)
    start = 8
    if index:
        start += 60 + index_size + index_size % 2
    if table:
        start += 60 + len(table) + len(table) % 2
    offsets = []
    pos = start
    for _, data in members:
        offsets.append(pos)
        pos += 60 + len(data) + len(data) % 2
    out = b"!<arch>\n"
    if index:
        out += member("/", struct.pack(">I", len(symbols)) +
                      b"".join(struct.pack(">I", offsets[i]) for _, i in symbols) + strings)
    if table:
        out += member("//", table)
    out += b"".join(member(field, data) for (_, data), field in zip(members, fields))
    with open(path, "wb") as f:
        f.write(out)


def read_archive(path):
    """(has index, [(name, bytes)]) of a Unix archive."""
    with open(path, "rb") as f:
        found = archive_members(f.read())
    indexes = ("/", "/SYM64")
    return (any(name in indexes for name, _, _ in found),
            [(name, body) for name, _, body in found if name not in indexes + ("//",)])


def leftovers(d, expected):
    return sorted(set(os.listdir(d)) - set(expected))


def check_in_place(d):
    obj = compile_object(d, "a", C_SOURCE)
    os.chmod(obj, 0o751)
    link = os.path.join(d, "b.o")
    os.link(obj, link)
    ino = os.stat(obj).st_ino
    status, out, err = tool("strip", ["a.o"], d)
    check(status == 0 and err == "", "strip a.o: status %d, %r" % (status, err))
    for p in (obj, link):
        st = os.stat(p)
        check(st.st_ino == ino, "%s: inode changed" % p)
        check(st.st_mode & 0o7777 == 0o751, "%s: mode %o" % (p, st.st_mode & 0o7777))
    names = section_names(obj)
    check(".symtab" not in names, "strip a.o: a symbol table is left")
    check(not [n for n in names if n.startswith(".debug_") or n.startswith(".rela")],
          "strip a.o: debug or relocation sections left: %s" % names)
    check(leftovers(d, ["a.o", "b.o"]) == [], "strip a.o: left %s" % leftovers(d, ["a.o", "b.o"]))


def check_strip_debug_links_and_runs(d):
    obj = compile_object(d, "m", C_SOURCE)
    before = section_names(obj)
    status, _, err = tool("strip", ["-g", "m.o"], d)
    check(status == 0 and err == "", "strip -g: status %d, %r" % (status, err))
    after = section_names(obj)
    # The writer makes its own string and symbol tables; every other section
    # but the debugging ones stays, in order.
    tables = (".strtab", ".shstrtab", ".symtab")
    check([n for n in after if n not in tables] ==
          [n for n in before if n not in tables and not n.startswith(".debug_") and not n.startswith(".rela.debug_")],
          "strip -g: sections %s from %s" % (after, before))
    check(".symtab" in after, "strip -g: the symbol table is gone")
    prog = os.path.join(d, "m")
    sh(["clang", "-fuse-ld=lld", obj, "-o", prog])
    check(sh([prog]) == "value 42\n", "strip -g: the linked program misbehaves")


def check_only_keep_debug(d):
    obj = compile_object(d, "k", C_SOURCE)
    text = [s for s in sections(obj) if s[0] == ".text"][0]
    status, _, err = tool("strip", ["--only-keep-debug", "k.o"], d)
    check(status == 0 and err == "", "--only-keep-debug: status %d, %r" % (status, err))
    after = [s for s in sections(obj) if s[0] == ".text"]
    check(after == [(".text", "SHT_NOBITS", text[2])], "--only-keep-debug: .text is %s" % after)
    check(any(n.startswith(".debug_info") for n in section_names(obj)), "--only-keep-debug: debug info gone")


def check_preserve_dates(d):
    obj = compile_object(d, "p", C_SOURCE)
    os.utime(obj, ns=(1000000000123456789, 1100000000987654321))
    status, _, err = tool("strip", ["-p", "p.o"], d)
    check(status == 0 and err == "", "strip -p: status %d, %r" % (status, err))
    st = os.stat(obj)
    check((st.st_atime_ns, st.st_mtime_ns) == (1000000000123456789, 1100000000987654321),
          "strip -p: times %d %d" % (st.st_atime_ns, st.st_mtime_ns))


def check_executable(d):
    obj = compile_object(d, "e", C_SOURCE)
    prog = os.path.join(d, "e")
    sh(["clang", "-fuse-ld=lld", obj, "-o", prog])
    headers = program_headers(prog)
    status, _, err = tool("strip", ["e"], d)
    check(status == 0 and err == "", "strip e: status %d, %r" % (status, err))
    check(program_headers(prog) == headers, "strip e: program headers changed")
    check(sh([prog]) == "value 42\n", "strip e: the program misbehaves")
    check(".symtab" not in section_names(prog), "strip e: symbols left")


def check_archives(d):
    x = open(compile_object(d, "x", LIB_X), "rb").read()
    y = open(compile_object(d, "y", LIB_Y), "rb").read()
    members = [("x.o", x), ("y.o", y), ("x.o", y)]
    for name, args, keep_index in (("lg.a", ["-g"], True), ("ls.a", [], False), ("lu.a", ["--strip-unneeded"], True)):
        path = os.path.join(d, name)
        write_archive(path, members)
        status, _, err = tool("strip", args + [name], d)
        check(status == 0 and err == "", "strip %s: status %d, %r" % (name, status, err))
        has_index, got = read_archive(path)
        check(has_index == keep_index, "strip %s: index %s" % (name, has_index))
        check([n for n, _ in got] == ["x.o", "y.o", "x.o"], "strip %s: members %s" % (name, [n for n, _ in got]))
        if len(got) == 3:
            syms = [symbol_names(b) for _, b in got]
            if keep_index:
                # y.o calls f, which it does not define: the relocation
                # keeps the undefined symbol.
                check("f" in syms[0] and "g" in syms[1] and "g" in syms[2] and "f" in syms[1],
                      "strip %s: member symbols %s" % (args[0], syms))
            else:
                check(syms == [[], [], []], "strip: member symbols left %s" % syms)
    names = ["x.o", "y.o", "lg.a", "ls.a", "lu.a"]
    check(leftovers(d, names) == [], "archives: left %s" % leftovers(d, names))
    # The linker takes the stripped (-g, --strip-unneeded) archives.
    main = compile_object(d, "main", "int g(int); int main(void) { return g(2) == 6 ? 0 : 1; }\n")
    prog = os.path.join(d, "withlib")
    for lib in ("lg.a", "lu.a"):
        sh(["clang", "-fuse-ld=lld", main, os.path.join(d, lib), "-o", prog])
        check(subprocess.run([prog]).returncode == 0, "%s: a program linked with the archive misbehaves" % lib)


def check_strip_unneeded_objects(d):
    """--strip-unneeded on objects that call what they do not define (libc,
    operator delete): the undefined symbols the relocations name stay, the
    locals go, and the stripped objects link into programs that run."""
    c = compile_object(d, "c", C_SOURCE)
    cxx_src = os.path.join(d, "k.cc")
    text = "a string too long for the small buffer"
    with open(cxx_src, "w") as f:
        f.write("#include <memory>\n#include <string>\n#include <cstdio>\n"
                "struct A { virtual ~A() {} std::string s = \"%s\"; };\n"
                "int main() { auto p = std::make_unique<A>(); std::printf(\"%%zu\\n\", p->s.size()); }\n" % text)
    k = os.path.join(d, "k.o")
    sh(["clang++", "-c", "-O1", "-g", cxx_src, "-o", k])
    for obj, link, want in ((c, "clang", b"value 42\n"), (k, "clang++", b"%d\n" % len(text))):
        base = os.path.basename(obj)
        status, _, err = tool("strip", ["--strip-unneeded", base], d)
        check(status == 0 and err == "", "strip --strip-unneeded %s: status %d, %r" % (base, status, err))
        names = symbol_names(open(obj, "rb").read())
        check("counter" not in names and ".debug_info" not in section_names(obj),
              "strip --strip-unneeded %s: locals or debugging left %s" % (base, names))
        prog = obj + ".exe"
        sh([link, "-fuse-ld=lld", obj, "-o", prog])
        r = subprocess.run([prog], capture_output=True)
        check(r.returncode == 0 and r.stdout == want, "%s stripped: the program prints %r" % (base, r.stdout))
    status, _, err = tool("cavlet", ["--strip-unneeded", "-N", "printf", "c.o", "c2.o"], d)
    check(status == 1 and err == "cavlet: not stripping symbol `printf' because it is named in a relocation\n",
          "cavlet -N printf: status %d, %r" % (status, err))


def check_messages_name_targets(d):
    """Messages of an in-place rewrite name the user's file, an archive
    member as lib.a(x.o), never the temporary; an S-record header holds the
    target's name, so two runs give the same file."""
    temp_name = re.compile(r"\bst[A-Za-z0-9]{6}\b")

    compile_object(d, "big", C_SOURCE)
    write_archive(os.path.join(d, "lib.a"), [("x.o", open(compile_object(d, "x", LIB_X), "rb").read())])
    for args, named in ((["-g", "big.o"], "strip: big.o"), (["-g", "lib.a"], "strip: lib.a(x.o)")):
        status, _, err = tool("strip", args, d, limit=512)
        check(status == 1 and err.startswith(named) and err.endswith(": File too large\n") and
              not temp_name.search(err), "strip %s over the size limit: status %d, %r" % (args, status, err))

    status, out, _ = tool("strip", ["-v", "big.o"], d)
    check(status == 0 and out == "copy from `big.o' [elf64-x86-64] to `big.o' [elf64-x86-64]\n",
          "strip -v: %r" % out)
    texts = []
    for _ in range(2):
        compile_object(d, "s", C_SOURCE)
        status, _, err = tool("cavlet", ["-O", "srec", "s.o"], d)
        check(status == 0 and err == "", "cavlet -O srec: status %d, %r" % (status, err))
        texts.append(open(os.path.join(d, "s.o"), "rb").read())
    check(texts[0] == texts[1] and texts[0].startswith(b"S0060000" + b"s.o".hex().upper().encode()),
          "cavlet -O srec in place: header %r" % texts[0][:24])
    names = ["big.o", "lib.a", "x.o", "s.o"]
    check(leftovers(d, names) == [], "messages: left %s" % leftovers(d, names))


BIG_SOURCE = "char big[200000] = {1};\nint get(int i) { return big[i]; }\n"


def check_file_size_limit(d):
    """Under a file size limit, with SIGXFSZ as the shell leaves it (not
    ignored), a write past the limit fails like any other: "File too large",
    status 1, the input as it was, and no temporary file or folder left."""
    big = open(compile_object(d, "big", BIG_SOURCE), "rb").read()
    compile_object(d, "z", BIG_SOURCE, ["-gz=zlib"])
    write_archive(os.path.join(d, "lib.a"), [("x.o", big)])

    for prog, args, target in (("strip", ["big.o"], "big.o"), ("strip", ["lib.a"], "lib.a"),
                               ("cavlet", ["--decompress-debug-sections", "z.o"], "z.o")):
        before = open(os.path.join(d, target), "rb").read()
        status, _, err = tool(prog, args, d, limit=64 * 1024, limit_signal=True)
        what = "%s %s under a file size limit" % (prog, " ".join(args))
        check(status == 1 and err.endswith(": File too large\n"), "%s: status %d, %r" % (what, status, err))
        check(open(os.path.join(d, target), "rb").read() == before, "%s: the input changed" % what)
        names = ["big.o", "z.o", "lib.a"]
        check(leftovers(d, names) == [], "%s: left %s" % (what, leftovers(d, names)))

    # A section dump cut short by the limit is removed with the output.
    status, _, err = tool("cavlet", ["--dump-section", ".data=data.bin", "big.o", "out.o"], d, limit=64 * 1024,
                          limit_signal=True)
    check(status == 1 and err == "cavlet: error writing section contents to data.bin (error: File too large)\n",
          "cavlet --dump-section under a file size limit: status %d, %r" % (status, err))
    check(leftovers(d, names) == [], "cavlet --dump-section under a file size limit: left %s" % leftovers(d, names))


def check_unsafe_and_text_members(d):
    x = open(compile_object(d, "x", LIB_X), "rb").read()
    text = b"plain text member\n\x00\x01odd"
    write_archive(os.path.join(d, "lib.a"), [("../x.o", x), ("notes.txt", text)], index=False)
    status, _, err = tool("strip", ["lib.a"], d)
    check(status == 0, "strip lib.a (unsafe name): status %d" % status)
    check(err == "strip: warning: illegal pathname found in archive member: ../x.o\n"
                 "strip: warning: using the basename of the member instead: x.o\n"
                 "strip: lib.a(notes.txt): Unable to recognise the format of file: file format not recognized\n",
          "strip lib.a (unsafe name): %r" % err)
    _, got = read_archive(os.path.join(d, "lib.a"))
    check([n for n, _ in got] == ["x.o", "notes.txt"], "unsafe name: members %s" % [n for n, _ in got])
    check(len(got) == 2 and got[1][1] == text, "the text member changed")
    check(not os.path.exists(os.path.join(os.path.dirname(d), "x.o")), "a member was written outside")


def check_errors_leave_inputs(d):
    obj = compile_object(d, "a", C_SOURCE)
    txt = os.path.join(d, "t.txt")
    with open(txt, "w") as f:
        f.write("not an object\n")
    status, _, err = tool("strip", ["nosuch.o", "t.txt", "a.o"], d)
    check(status == 1, "strip nosuch.o t.txt a.o: status %d" % status)
    check(err == "strip: 'nosuch.o': No such file\nstrip: t.txt: file format not recognized\n",
          "strip nosuch.o t.txt a.o: %r" % err)
    check(".symtab" not in section_names(obj), "a later file was not stripped")
    check(open(txt).read() == "not an object\n", "t.txt changed")
    check(leftovers(d, ["a.o", "t.txt"]) == [], "errors: left %s" % leftovers(d, ["a.o", "t.txt"]))


def check_same_file_output(d):
    obj = compile_object(d, "a", C_SOURCE)
    os.link(obj, os.path.join(d, "b.o"))
    ino = os.stat(obj).st_ino
    for args in (["-o", "./a.o", "a.o"], ["-o", "b.o", "a.o"]):
        status, _, err = tool("strip", args, d)
        check(status == 0 and err == "", "strip %s: status %d, %r" % (" ".join(args), status, err))
        check(os.stat(obj).st_ino == ino and os.stat(os.path.join(d, "b.o")).st_ino == ino,
              "strip %s: the inode changed" % " ".join(args))
    check(".symtab" not in section_names(obj), "strip -o ./a.o a.o: not stripped")
    check(leftovers(d, ["a.o", "b.o"]) == [], "same output: left %s" % leftovers(d, ["a.o", "b.o"]))


def check_fatal_mid_copy(d):
    # .data of 6 bytes cannot be reversed in units of 4: a fatal error in
    # the middle of the copy, for a file and for an archive member.
    src = os.path.join(d, "r.s")
    with open(src, "w") as f:
        f.write(".data\n.byte 1,2,3,4,5,6\n")
    obj = os.path.join(d, "r.o")
    sh(["llvm-mc", "-filetype=obj", "-triple=x86_64", src, "-o", obj])
    os.unlink(src)
    before = open(obj, "rb").read()
    write_archive(os.path.join(d, "r.a"), [("r.o", before), ("r.o", before)], index=False)
    archive_before = open(os.path.join(d, "r.a"), "rb").read()
    for name in ("r.o", "r.a"):
        status, _, err = tool("cavlet", ["--reverse-bytes=4", name], d)
        check(status == 1 and "cannot reverse bytes" in err, "cavlet --reverse-bytes=4 %s: %d %r" % (name, status, err))
    check(open(obj, "rb").read() == before, "the fatal error changed r.o")
    check(open(os.path.join(d, "r.a"), "rb").read() == archive_before, "the fatal error changed r.a")
    check(leftovers(d, ["r.o", "r.a"]) == [], "fatal error: left %s" % leftovers(d, ["r.o", "r.a"]))


# Damaged objects the library reads with an error report and goes on: a
# group entry of 0, a symbol name outside its string table, an attribute
# section too short, a corrupt x86 property, a secondary relocation section
# whose symbol table strip removes. Each copy fails with the report, writes
# nothing and leaves the input as it was. A warning alone (a corrupt generic
# property size) does not fail the copy.
DAMAGED = [("elf/groupzero.o", True, True), ("elfsym/badsyms.o", True, True), ("elfsym/attrs.o", True, True),
           ("elfsym/props-x86-bad.o", True, True), ("elf/secondary.o", True, False),
           ("elfsym/props-bad.o", False, False), ("strip/grouptype0.o", True, True)]


def check_damaged_inputs(d):
    fixtures = os.path.join(BIN, "..", "tests", "fixtures")
    for name, strip_fails, cavlet_fails in DAMAGED:
        base = os.path.basename(name)
        data = open(os.path.join(fixtures, name), "rb").read()
        with open(os.path.join(d, base), "wb") as f:
            f.write(data)
        runs = [("strip", ["-o", "out.o", base], strip_fails), ("cavlet", [base, "out.o"], cavlet_fails),
                ("strip", [base], strip_fails)]
        for prog, args, fails in runs:
            status, _, err = tool(prog, args, d)
            what = "%s %s" % (prog, " ".join(args))
            if fails:
                check(status == 1 and err.startswith(prog + ": ") and "warning" not in err.split("\n")[0] and
                      "assertion" not in err, "%s: status %d, %r" % (what, status, err))
                check(not os.path.exists(os.path.join(d, "out.o")), "%s: wrote out.o" % what)
            else:
                check(status == 0, "%s: status %d, %r" % (what, status, err))
            check(open(os.path.join(d, base), "rb").read() == data or not fails, "%s: the input changed" % what)
            if os.path.exists(os.path.join(d, "out.o")):
                os.unlink(os.path.join(d, "out.o"))
        if not strip_fails:
            with open(os.path.join(d, base), "wb") as f:
                f.write(data)
        check(leftovers(d, [base]) == [], "%s: left %s" % (name, leftovers(d, [base])))
        os.unlink(os.path.join(d, base))


def check_padding_holes(d):
    # Zeros padded onto a raw image or into an ELF file are left as a hole:
    # the file has its full length and reads back as the section's bytes
    # followed by zeros, but takes next to no room on the disk. So does a
    # file padded in place, whose temporary is copied back over it.
    obj = compile_object(d, "pad", "int f(int a) { return a * 3 + 1; }\n")
    text = sh(["llvm-readobj", "--section-data", "--sections", obj])
    shutil.copy(obj, os.path.join(d, "pad3.o"))
    inode = os.stat(os.path.join(d, "pad3.o")).st_ino
    for args, out, size in ((["-j", ".text", "-O", "binary"], "pad.bin", 1 << 30),
                            (["-j", ".comment"], "pad2.o", None),
                            (["-j", ".comment"], "pad3.o", None)):
        files = [out] if out == "pad3.o" else [obj, out]
        st, _, err = tool("cavlet", args + ["--pad-to", "0x40000000"] + files, d)
        path = os.path.join(d, out)
        if not check(st == 0 and err == "", "cavlet %s --pad-to: %d %r" % (" ".join(args), st, err)):
            continue
        if size is None:
            padded = [z for n, _, z in sections(path) if n == ".comment"]
            check(padded == [1 << 30], ".comment padded to 1 GiB: %s" % padded)
        else:
            check(os.path.getsize(path) == size, "the raw image is 1 GiB: %d" % os.path.getsize(path))
            with open(path, "rb") as f:
                head = f.read(16)
                f.seek(size - 4096)
                tail = f.read()
            check(head != bytes(16) and head.hex()[:8].upper() in text.replace(" ", ""),
                  "the image begins with .text: %s" % head.hex())
            check(tail == bytes(4096), "the padding reads as zeros")
        check(os.stat(path).st_blocks * 512 < (16 << 20), "%s takes %d blocks" % (out, os.stat(path).st_blocks))
        if out == "pad3.o":
            check(os.stat(path).st_ino == inode, "pad3.o padded in place is another file")
        os.unlink(path)


def note(kind, name, desc, desc_size=None):
    n = name + b"\0"
    n += b"\0" * (-len(n) % 4)
    return struct.pack("<III", len(name) + 1, len(desc) if desc_size is None else desc_size, kind) + n + desc


def rng(start, end):
    return struct.pack("<QQ", start, end)


def note_object(d, name, contents):
    yaml = os.path.join(d, name + ".yaml")
    with open(yaml, "w") as f:
        f.write("--- !ELF\nFileHeader:\n  Class: ELFCLASS64\n  Data: ELFDATA2LSB\n  Type: ET_REL\n"
                "  Machine: EM_X86_64\nSections:\n  - Name: .text\n    Type: SHT_PROGBITS\n"
                "    Flags: [SHF_ALLOC, SHF_EXECINSTR]\n    Content: c3\n"
                "  - Name: .gnu.build.attributes\n    Type: SHT_NOTE\n    AddressAlign: 4\n"
                "    Content: \"%s\"\n" % contents.hex())
    path = os.path.join(d, name)
    sh(["yaml2obj", yaml, "-o", path])
    os.unlink(yaml)
    return path


def note_section(path):
    with open(path, "rb") as f:
        s = ELFFile(f).get_section_by_name(".gnu.build.attributes")
        return s.data() if s else None


def read_notes(data):
    out, pos = [], 0
    while pos + 12 <= len(data):
        namesz, descsz, kind = struct.unpack_from("<III", data, pos)
        name = data[pos + 12:pos + 12 + namesz]
        pos += 12 + namesz + (-namesz % 4)
        rng_ = struct.unpack_from("<QQ", data, pos) if descsz == 16 else None
        out.append((kind, name.rstrip(b"\0"), rng_))
        pos += descsz
    return out


def check_notes(d):
    v3 = b"GA$\x013p1"
    v1 = b"$\x011"
    attr = b"GA*\x05stack"
    merge = note(0x100, v3, rng(0x1000, 0x1020)) + note(0x101, attr, rng(0x1000, 0x1010)) + \
        note(0x101, attr, rng(0x1008, 0x1020))
    x = note_object(d, "x.o", merge)
    status, _, err = tool("strip", ["x.o"], d)
    check(status == 0 and err == "", "notes: strip x.o: status %d, %r" % (status, err))
    check(read_notes(note_section(x) or b"") == [(0x100, v3, (0x1000, 0x1020)), (0x101, attr, (0x1000, 0x1020))],
          "notes: strip x.o gives %s" % read_notes(note_section(x) or b""))

    g = note_object(d, "g.o", merge)
    status, _, err = tool("strip", ["-g", "g.o"], d)
    check(status == 0 and err == "" and note_section(g) == merge, "notes: strip -g changed the notes")

    m = note_object(d, "m.o", note(0x101, attr, rng(0x1000, 0x1010)) + note(0x101, attr, rng(0x1008, 0x1020)))
    status, _, err = tool("strip", ["m.o"], d)
    check(status == 0 and err == "strip: m.o[.gnu.build.attributes]: Warning: version note missing - assuming "
                                 "version 3\n", "notes: no version: status %d, %r" % (status, err))
    check(read_notes(note_section(m) or b"") == [(0x101, attr, (0x1000, 0x1020))], "notes: no version: not merged")

    for name, contents, message in (
            ("v.o", note(0x100, v1, rng(0x1000, 0x1020)) + note(0x100, v3, rng(0x1000, 0x1020)),
             "bad GNU build attribute notes: multiple different versions"),
            ("s.o", note(0x100, v3, b"abcd", 3), "corrupt GNU build attribute note: description size not a factor of 4")):
        path = note_object(d, name, contents)
        before = open(path, "rb").read()
        status, _, err = tool("strip", [name], d)
        check(status == 1 and err == "strip: %s[.gnu.build.attributes]: %s: bad value\n" % (name, message),
              "notes: %s: status %d, %r" % (name, status, err))
        check(open(path, "rb").read() == before, "notes: %s changed" % name)
    check(leftovers(d, ["x.o", "g.o", "m.o", "v.o", "s.o"]) == [], "notes: left %s" % leftovers(d, ["x.o", "g.o", "m.o", "v.o", "s.o"]))


def check_shimmed(d, shim):
    # Short and interrupted writes still give the whole file.
    obj = compile_object(d, "s", C_SOURCE)
    ref = os.path.join(d, "ref.o")
    status, _, _ = tool("strip", ["-o", "ref.o", "s.o"], d)
    status, _, err = tool("strip", ["s.o"], d, env={"LD_PRELOAD": shim, "VEK_SHIM_SHORT_WRITES": "1"})
    check(status == 0 and err == "", "short writes: status %d, %r" % (status, err))
    check(open(obj, "rb").read() == open(ref, "rb").read(), "short writes: the result differs")

    # The kernel cannot copy between the two files: reads and writes do it,
    # short and interrupted ones too.
    for extra in ({}, {"VEK_SHIM_SHORT_WRITES": "1"}):
        obj = compile_object(d, "s", C_SOURCE)
        env = dict(extra, LD_PRELOAD=shim, VEK_SHIM_NO_COPY_RANGE="1")
        status, _, err = tool("strip", ["s.o"], d, env=env)
        check(status == 0 and err == "", "no kernel copy %s: status %d, %r" % (extra, status, err))
        check(open(obj, "rb").read() == open(ref, "rb").read(), "no kernel copy %s: the result differs" % extra)
    os.unlink(ref)

    # A failing write: the temporary holding the stripped file is kept and
    # named.
    obj = compile_object(d, "w", C_SOURCE)
    status, _, err = tool("strip", ["w.o"], d, env={"LD_PRELOAD": shim, "VEK_SHIM_FAIL_WRITE": "1"})
    m = re.fullmatch(r"strip: unable to copy file 'w\.o'; reason: No space left on device\n"
                     r"strip: output kept in '(st\w+)'\n", err)
    check(status == 1 and m, "failed write: status %d, %r" % (status, err))
    if m:
        kept = os.path.join(d, m.group(1))
        check(os.path.exists(kept) and ".symtab" not in section_names(kept) and ".text" in section_names(kept),
              "failed write: the kept temporary is not the stripped file")
        os.unlink(kept)

    # Another file takes the input's name before the finish: it is left
    # alone, and the temporary goes with the rest of the failed copy.
    obj = compile_object(d, "r", C_SOURCE)
    other = os.path.join(d, "other")
    with open(other, "w") as f:
        f.write("a new file\n")
    status, _, err = tool("strip", ["r.o"], d, env={"LD_PRELOAD": shim, "VEK_SHIM_REPLACE": other})
    check(status == 1 and err == "strip: unable to copy file 'r.o'; reason: the file was replaced during the copy\n",
          "replaced input: status %d, %r" % (status, err))
    check(open(obj).read() == "a new file\n", "replaced input: the new file was changed")
    check(leftovers(d, ["s.o", "w.o", "r.o"]) == [], "shim: left %s" % leftovers(d, ["s.o", "w.o", "r.o"]))
    os.mkdir(os.path.join(d, "interrupts"))
    check_interrupts(os.path.join(d, "interrupts"), shim)


def check_interrupts(d, shim):
    """SIGINT, SIGTERM and SIGHUP at chosen points of a run: once the target
    is truncated they wait for the copy to end; at any other point they
    remove the temporaries and the target stays as it was. Either way the
    program ends by the signal."""
    lib = os.path.join(d, "lib.a")
    x = compile_object(d, "x", LIB_X)
    y = compile_object(d, "y", LIB_Y)
    members = [("x.o", open(x, "rb").read()), ("y.o", open(y, "rb").read()), ("z.o", open(x, "rb").read())]
    os.unlink(x)
    os.unlink(y)
    obj = compile_object(d, "p", C_SOURCE)
    original = open(obj, "rb").read()
    tool("strip", ["-o", "ref.o", "p.o"], d)
    stripped = open(os.path.join(d, "ref.o"), "rb").read()
    os.unlink(os.path.join(d, "ref.o"))
    for sig, name in ((signal.SIGTERM, "TERM"), (signal.SIGINT, "INT"), (signal.SIGHUP, "HUP")):
        for at, files in (("copy", ["p.o"]), ("finish", ["p.o"]), ("create2", ["lib.a"])):
            what = "SIG%s at %s" % (name, at)
            if files == ["lib.a"]:
                write_archive(lib, members)
                target = lib
            else:
                target = obj
                with open(obj, "wb") as f:
                    f.write(original)
            before = open(target, "rb").read()
            status, _, err = tool("strip", files, d, env={"LD_PRELOAD": shim, "VEK_SHIM_SIGNAL": str(int(sig)),
                                                          "VEK_SHIM_SIGNAL_AT": at})
            check(status == -sig and err == "", "%s: status %d, %r" % (what, status, err))
            after = open(target, "rb").read()
            if at == "copy":
                check(after == stripped, "%s: the target is not the whole stripped file" % what)
            else:
                check(after == before, "%s: the target changed" % what)
            check(leftovers(d, files) == [], "%s: left %s" % (what, leftovers(d, files)))
            os.unlink(target)

    # cavlet writing a named output: an interrupt removes the partial file.
    write_archive(lib, members)
    status, _, err = tool("cavlet", ["lib.a", "out.a"], d, env={"LD_PRELOAD": shim, "VEK_SHIM_SIGNAL": "15",
                                                              "VEK_SHIM_SIGNAL_AT": "create3"})
    check(status == -15 and err == "", "cavlet interrupted: status %d, %r" % (status, err))
    check(leftovers(d, ["lib.a"]) == [], "cavlet interrupted: left %s" % leftovers(d, ["lib.a"]))
    os.unlink(lib)


def main():
    top = tempfile.mkdtemp(prefix="strip-files-")
    try:
        shim = None
        if SHIM_SOURCE != "-":
            shim = os.path.join(top, "io_shim.so")
            sh(["clang", "-shared", "-fPIC", "-O1", SHIM_SOURCE, "-o", shim, "-ldl"])
        checks = [check_in_place, check_strip_debug_links_and_runs, check_only_keep_debug, check_preserve_dates,
                  check_executable, check_archives, check_strip_unneeded_objects, check_messages_name_targets,
                  check_file_size_limit, check_unsafe_and_text_members, check_errors_leave_inputs,
                  check_same_file_output, check_fatal_mid_copy, check_damaged_inputs, check_notes,
                  check_padding_holes]
        for fn in checks:
            d = os.path.join(top, fn.__name__)
            os.mkdir(d)
            fn(d)
        if shim:
            d = os.path.join(top, "shimmed")
            os.mkdir(d)
            check_shimmed(d, shim)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
