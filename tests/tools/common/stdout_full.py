#!/usr/bin/python3
"""Each program with its standard output on /dev/full, where every write
fails as on a full disk: the run ends with status 1 and one message
"PROGRAM: stdout: REASON", whatever printed the text (a display, a
listing, the help, the version banner, an MRI LIST). A run with standard
output closed that prints nothing still succeeds.

    stdout_full.py BIN_DIR

Exit status 0 when every case passes; otherwise the failures are listed.
"""
import os
import shutil
import subprocess
import sys
import tempfile

BIN = os.path.abspath(sys.argv[1])
FAILURES = []
FULL = "stdout: " + os.strerror(28) + "\n"

# (program, arguments, standard input or None)
PRINTING = [
    ("lintrel", ["-x", "o.o"], None),
    ("lintrel", ["-s", "o.o"], None),
    ("lintrel", ["--help"], None),
    ("lintrel", ["-i"], None),
    ("strip", ["--help"], None),
    ("cavlet", ["--help"], None),
    ("cavlet", ["--info"], None),
    ("cavlet", ["--version"], None),
    ("strip", ["-v", "-o", "s.o", "o.o"], None),
    ("vask", ["t", "lib.a"], None),
    ("vask", ["tv", "lib.a"], None),
    ("vask", ["p", "lib.a"], None),
    ("vask", ["--help"], None),
    ("vask", ["-M"], "OPEN lib.a\nLIST\nEND\n"),
    ("sorvet", ["--help"], None),
]


def run(program, args, d, stdin, stdout):
    r = subprocess.run([program] + args, executable=os.path.join(BIN, program), cwd=d, stdout=stdout,
                       stderr=subprocess.PIPE, input=stdin.encode() if stdin is not None else None,
                       env=dict(os.environ, LC_ALL="C"))
    return r.returncode, r.stderr.decode()


def main():
    d = tempfile.mkdtemp(prefix="stdout-full-")
    try:
        with open(os.path.join(d, "o.c"), "w") as f:
            f.write("int value = 3;\nint get(void) { return value; }\n")
        subprocess.run(["clang", "-c", "-g", "o.c", "-o", "o.o"], cwd=d, check=True)
        subprocess.run([os.path.join(BIN, "vask"), "rc", "lib.a", "o.o"], cwd=d, check=True)
        for program, args, stdin in PRINTING:
            what = " ".join([program] + args)
            with open("/dev/full", "w") as full:
                status, err = run(program, args, d, stdin, full)
            if status != 1 or not err.endswith(program + ": " + FULL) or err.count(FULL) != 1:
                FAILURES.append("%s: status %d, %r" % (what, status, err))
        # Nothing printed: a closed standard output is no failure.
        status, err = run("strip", ["-o", "quiet.o", "o.o"], d, None, subprocess.DEVNULL)
        if status != 0 or err:
            FAILURES.append("strip -o quiet.o: status %d, %r" % (status, err))
        r = subprocess.run(["strip", "-o", "closed.o", "o.o"], executable=os.path.join(BIN, "strip"), cwd=d,
                           stderr=subprocess.PIPE, close_fds=True, preexec_fn=lambda: os.close(1))
        if r.returncode != 0 or r.stderr:
            FAILURES.append("strip with standard output closed: status %d, %r" % (r.returncode, r.stderr))
    finally:
        shutil.rmtree(d, ignore_errors=True)
    for f in FAILURES:
        print("FAIL:", f)
    print("%d cases, %d failures" % (len(PRINTING) + 2, len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
