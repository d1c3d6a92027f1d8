#!/usr/bin/python3
"""Every write-side call of a run of strip, cavlet, vask or sorvet made to
fail in its turn, as a full disk fails it (ENOSPC), through fault_run, a
test build of the programs whose call seam fails the K-th call. For each
case the calls of an undisturbed run are counted (N); then for k = 1..N the
k-th call fails, and the run must

- end with status 1 and a message that names a file of the case and gives
  the failure's reason;
- leave no new output (a file named by -o, a new archive);
- leave an in-place target as it was, with no temporary beside it, unless
  the message names a kept temporary: then that file holds the whole new
  output;
- leave each file that the run makes or changes one by one (vask x and
  EXTRACT, a --dump-section file) whole, or absent (as it was, when it
  existed before).

    write_faults.py FAULT_RUN [TEXT]

With TEXT only the cases whose name holds it run.

A new write path of a program needs no change here: the seam counts the
calls, whatever makes them. A new kind of run is one more entry in CASES.
"""
import concurrent.futures
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from arfiles import archive_of  # noqa: E402
from checks import FAILURES, report, run as run_command, sh  # noqa: E402

FAULT_RUN = os.path.abspath(sys.argv[1])
ONLY = sys.argv[2] if len(sys.argv) > 2 else ""
NO_SPACE = os.strerror(28)
KEPT = re.compile(r"output kept in '([^']+)'")
WRITES = {"write", "pwrite", "fwrite", "fflush", "copy_file_range"}
TEMPORARY = re.compile(r"(?<![\w.])st[A-Za-z0-9]{6}(?=[:'])")

OBJECT_SOURCE = r"""
static int counter = 41;
int bump(int by) { counter += by; return counter; }
int twice(int a) { return bump(a) * 2; }
"""
PROGRAM_SOURCE = r"""
int seen;
void _start(void) { for (;;) seen++; }
"""
SHARED_SOURCE = r"""
int shared_value = 7;
int shared_get(int a) { return shared_value + a; }
"""
MEMBER_SOURCES = {
    "a.o": "int fa(int x) { return x + 1; }\n",
    "b.o": "int fb(int x) { return x * 3; }\nint vb = 2;\n",
    "m3.o": "int fm(int x) { return x - 5; }\n",
}

# (name, program, arguments, files the run starts with, and optionally a
# dict of: "stdin", the text the run reads; "separate", the files the run
# makes or changes one by one, each of which a failed run leaves whole or as
# it was, "*" for all). What the run changes in place and what it makes are
# read from an undisturbed run.
BASE = ["o.o", "p", "libs.so", "lib.a", "m3.o", "note.bin"]
CASES = [
    ("strip object in place", "strip", ["o.o"], BASE),
    ("strip object -o", "strip", ["-o", "out.o", "o.o"], BASE),
    ("strip program in place", "strip", ["p"], BASE),
    ("strip program -o", "strip", ["-o", "out", "p"], BASE),
    ("strip shared object in place", "strip", ["libs.so"], BASE),
    ("strip shared object -o", "strip", ["-o", "out.so", "libs.so"], BASE),
    ("strip archive in place", "strip", ["lib.a"], BASE),
    ("strip archive -o", "strip", ["-o", "out.a", "lib.a"], BASE),
    ("cavlet --only-keep-debug", "cavlet", ["--only-keep-debug", "p", "p.dbg"], BASE),
    ("cavlet --add-section", "cavlet", ["--add-section", ".note.x=note.bin", "o.o", "o2.o"], BASE),
    ("cavlet --compress-debug-sections", "cavlet", ["--compress-debug-sections", "o.o", "oz.o"], BASE),
    ("cavlet --compress-debug-sections in place", "cavlet", ["--compress-debug-sections", "o.o"], BASE),
    ("cavlet --dump-section", "cavlet", ["-g", "--dump-section", ".text=text.bin", "o.o", "o2.o"], BASE,
     {"separate": ["text.bin"]}),
    ("cavlet --add-gnu-debuglink", "cavlet", ["-g", "--add-gnu-debuglink=note.bin", "o.o", "o2.o"], BASE),
    ("vask rc", "vask", ["rc", "new.a", "o.o", "m3.o"], BASE),
    ("vask r", "vask", ["r", "lib.a", "m3.o"], BASE),
    ("vask d", "vask", ["d", "lib.a", "b.o"], BASE),
    ("vask m", "vask", ["m", "lib.a", "a.o"], BASE),
    ("vask q", "vask", ["q", "lib.a", "m3.o"], BASE),
    ("vask x", "vask", ["x", "lib.a"], BASE + ["a.o"], {"separate": "*"}),
    ("sorvet", "sorvet", ["lib.a"], BASE),
    ("vask -M create", "vask", ["-M"], BASE, {"stdin": "CREATE new.a\nADDMOD o.o m3.o\nSAVE\nEND\n"}),
    ("vask -M open", "vask", ["-M"], BASE, {"stdin": "OPEN lib.a\nDELETE b.o\nADDMOD m3.o\nSAVE\n"}),
    ("vask -M addlib", "vask", ["-M"], BASE, {"stdin": "CREATE new.a\nADDLIB lib.a (b.o)\nSAVE\n"}),
    ("vask -M extract", "vask", ["-M"], BASE + ["a.o"],
     {"stdin": "OPEN lib.a\nEXTRACT a.o b.o\nEND\n", "separate": "*"}),
    ("vask -M directory", "vask", ["-M"], BASE,
     {"stdin": "DIRECTORY lib.a (a.o) list.txt\n", "separate": ["list.txt"]}),
]


def make_fixtures(d):
    """The files the cases start with, small so that a case makes few
    calls; "a.o" is an older file that vask x overwrites."""
    sources = {"o.c": OBJECT_SOURCE, "p.c": PROGRAM_SOURCE, "s.c": SHARED_SOURCE}
    sources.update({name[:-2] + ".c": text for name, text in MEMBER_SOURCES.items()})
    for name, text in sources.items():
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
    sh(["clang", "-c", "-g", "-O1", "o.c", "-o", "o.o"], d)
    # Without the start files and the C library: few sections, so few
    # calls; the shared object has the dynamic parts.
    sh(["clang", "-g", "-O1", "-nostdlib", "-static", "-fuse-ld=lld", "p.c", "-o", "p"], d)
    sh(["clang", "-g", "-O1", "-nostdlib", "-shared", "-fPIC", "-fuse-ld=lld", "s.c", "-o", "libs.so"], d)
    bodies = {}
    for name in MEMBER_SOURCES:
        sh(["clang", "-c", "-O1", name[:-2] + ".c", "-o", name], d)
        bodies[name] = open(os.path.join(d, name), "rb").read()
    with open(os.path.join(d, "lib.a"), "wb") as f:
        f.write(archive_of([("a.o/", bodies["a.o"]), ("b.o/", bodies["b.o"])]))
    with open(os.path.join(d, "note.bin"), "wb") as f:
        f.write(b"note bytes\n")
    with open(os.path.join(d, "a.o"), "wb") as f:
        f.write(b"an older a.o\n")


def snapshot(d):
    """{relative path: bytes, or None for a folder} of everything in D."""
    found = {}
    for root, dirs, files in os.walk(d):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), d)] = None
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, d)] = f.read()
    return found


def run(case, d, fail_at):
    name, program, args, files, extra = case
    log = os.path.join(os.path.dirname(d), os.path.basename(d) + ".calls")
    status, _, err = run_command([FAULT_RUN, program] + args, d, stdin=extra.get("stdin", ""),
                                 env={"VEK_FAULT_LOG": log, "VEK_FAULT_AT": str(fail_at)})
    calls = open(log).read().splitlines() if os.path.exists(log) else []
    if os.path.exists(log):
        os.unlink(log)
    return status, err, calls


def prepare(top, fixtures, tag, files):
    d = os.path.join(top, tag)
    os.mkdir(d)
    for name in files:
        shutil.copy2(os.path.join(fixtures, name), os.path.join(d, name))
    return d


def check_one(case, k, top, fixtures, before, after, site):
    """The run of CASE whose K-th call fails; a list of faults found."""
    name, program, args, files, extra = case
    d = prepare(top, fixtures, "%s-%d" % (tag(name), k), files)
    status, err, _ = run(case, d, k)
    now = snapshot(d)
    shutil.rmtree(d)
    what = "%s, call %d (%s)" % (name, k, site)
    faults = []
    if status != 1:
        faults.append("%s: status %d, %r" % (what, status, err))
    if NO_SPACE not in err:
        faults.append("%s: no message with the reason: %r" % (what, err))
    # A write that fails is the output's failure, not a read of an input.
    if site.split(" ")[0] in WRITES and "error reading" in err:
        faults.append("%s: a failed write reported as a read: %r" % (what, err))
    # A temporary of the run (kept, or discarded unsaved by an MRI script)
    # is a file of the case too.
    named = set(before) | set(after) | set(TEMPORARY.findall(err))
    if not any(re.search(r"(^|[\s'`(:/])%s([\s')(:\[]|$)" % re.escape(n), err) for n in named):
        faults.append("%s: the message names no file: %r" % (what, err))
    changed = [n for n in before if after.get(n) != before[n]]
    made = [n for n in after if n not in before]
    kept = KEPT.findall(err)
    for n in kept:
        if now.get(n) not in [after[t] for t in changed + made]:
            faults.append("%s: the kept temporary %s is not the whole new output" % (what, n))
    separate = extra.get("separate", [])

    def whole(n):
        return (separate == "*" or n in separate) and now.get(n) == after[n]

    for n, data in before.items():
        if now.get(n) != data and not (kept and n in changed) and not whole(n):
            faults.append("%s: %s changed" % (what, n))
    for n in made:
        if n in now and not whole(n):
            faults.append("%s: %s left behind" % (what, n))
    for n in now:
        if n not in before and n not in made and n not in kept:
            faults.append("%s: %s left behind" % (what, n))
    return faults


def tag(name):
    return re.sub(r"[^\w.-]", "_", name)


def check_case(case, top, fixtures, pool):
    name, program, args, files, extra = case
    d = prepare(top, fixtures, tag(name) + "-0", files)
    before = snapshot(d)
    status, err, calls = run(case, d, 0)
    after = snapshot(d)
    shutil.rmtree(d)
    if status != 0 or err:
        FAILURES.append("%s undisturbed: status %d, %r" % (name, status, err))
        return 0
    sites = [" ".join(c.split(" ")[1:]) for c in calls]
    jobs = [pool.submit(check_one, case, k, top, fixtures, before, after, sites[k - 1])
            for k in range(1, len(calls) + 1)]
    for job in jobs:
        FAILURES.extend(job.result())
    return len(calls)


def main():
    top = tempfile.mkdtemp(prefix="write-faults-")
    try:
        fixtures = os.path.join(top, "fixtures")
        os.mkdir(fixtures)
        make_fixtures(fixtures)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            total = 0
            for case in [c if len(c) == 5 else c + ({},) for c in CASES if ONLY in c[0]]:
                n = check_case(case, top, fixtures, pool)
                print("%s: %d calls" % (case[0], n))
                total += n
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return report("%d runs with a failed call, %d faults" % (total, len(FAILURES)))


if __name__ == "__main__":
    sys.exit(main())
