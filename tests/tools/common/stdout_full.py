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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from checks import FAILURES, built_programs, check, report, sh  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
tool = built_programs(BIN)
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


def main():
    d = tempfile.mkdtemp(prefix="stdout-full-")
    try:
        with open(os.path.join(d, "o.c"), "w") as f:
            f.write("int value = 3;\nint get(void) { return value; }\n")
        sh(["clang", "-c", "-g", "o.c", "-o", "o.o"], d)
        sh([os.path.join(BIN, "vask"), "rc", "lib.a", "o.o"], d)
        for program, args, stdin in PRINTING:
            what = " ".join([program] + args)
            with open("/dev/full", "w") as full:
                status, _, err = tool(program, args, d, stdin=stdin, stdout=full)
            check(status == 1 and err.endswith(program + ": " + FULL) and err.count(FULL) == 1,
                  "%s: status %d, %r" % (what, status, err))
        # Nothing printed: a closed standard output is no failure.
        status, _, err = tool("strip", ["-o", "quiet.o", "o.o"], d, stdout=subprocess.DEVNULL)
        check(status == 0 and not err, "strip -o quiet.o: status %d, %r" % (status, err))
        status, _, err = tool("strip", ["-o", "closed.o", "o.o"], d, stdout=None, preexec=lambda: os.close(1))
        check(status == 0 and not err, "strip with standard output closed: status %d, %r" % (status, err))
    finally:
        shutil.rmtree(d, ignore_errors=True)
    return report("%d cases, %d failures" % (len(PRINTING) + 2, len(FAILURES)))


if __name__ == "__main__":
    sys.exit(main())
