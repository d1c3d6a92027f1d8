"""Test support: the frame of the end-to-end check scripts. A check that
fails is recorded and the script goes on, so that one run lists every
failure; a helper command that fails (a compiler, a linker, an oracle) ends
the script at once, since nothing after it could be trusted; the programs
under test run with their status, standard output and standard error kept.

Scripts import it as they import arfiles:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
"""
import os
import re
import resource
import signal
import subprocess
import sys

FAILURES = []


def check(cond, what):
    """Records WHAT as a failure unless COND holds; COND is returned, so
    that a caller can skip the checks that depend on it."""
    if not cond:
        FAILURES.append(what)
    return cond


def sh(argv, cwd=None, env=None):
    """Runs a helper command that must succeed, with ENV added to the
    environment; its standard output as text. A failure ends the script
    with the command and its messages."""
    r = subprocess.run(argv, capture_output=True, cwd=cwd, env=dict(os.environ, **env) if env else None)
    if r.returncode != 0:
        sys.exit("command failed: %s\n%s" % (" ".join(argv), r.stderr.decode(errors="replace")))
    return r.stdout.decode(errors="replace")


def run(argv, cwd=None, *, executable=None, env=None, stdin=None, stdout=subprocess.PIPE, timeout=None,
        limit=None, limit_signal=False, preexec=None, shown_as=None):
    """Runs ARGV with LC_ALL=C and ENV added to the environment and gives
    (status, standard output, standard error) as text; the output is None
    when STDOUT sends it elsewhere (a file, None to inherit the script's).

    EXECUTABLE runs that file with ARGV[0] as the name the program sees.
    STDIN is text given on standard input. LIMIT is a file size limit in
    bytes, with SIGXFSZ ignored so that a write past it fails instead of
    killing the program; with LIMIT_SIGNAL, SIGXFSZ keeps its default
    action, as a shell leaves it. PREEXEC runs in the child before the
    program. SHOWN_AS replaces ARGV[0] in standard error, for messages
    compared with a fixed program name. A run that does not end within
    TIMEOUT seconds is killed and has status None and a message saying
    so."""
    full_env = dict(os.environ, LC_ALL="C")
    full_env.update(env or {})

    def pre():
        if limit is not None:
            if not limit_signal:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        if preexec:
            preexec()

    try:
        r = subprocess.run(argv, executable=executable, cwd=cwd, env=full_env, stdout=stdout, stderr=subprocess.PIPE,
                           input=stdin.encode() if stdin is not None else None, timeout=timeout,
                           preexec_fn=pre if limit is not None or preexec else None)
    except subprocess.TimeoutExpired:
        return None, "", "%s: no end after %d s" % (" ".join(argv), timeout)
    out = r.stdout.decode(errors="replace") if r.stdout is not None else None
    err = r.stderr.decode(errors="replace")
    if shown_as:
        err = err.replace(argv[0], shown_as)
    return r.returncode, out, err


def built_programs(bin_dir, **defaults):
    """A runner of the programs built in BIN_DIR, each run with its plain
    name as argv[0]: tool(name, args, cwd=None, **options) with run's
    options, DEFAULTS under them (an ENV option adds to the default one)."""
    def tool(name, args, cwd=None, **options):
        merged = dict(defaults, **options)
        merged["env"] = dict(defaults.get("env") or {}, **(options.get("env") or {}))
        return run([name] + list(args), cwd, executable=os.path.join(bin_dir, name), **merged)
    return tool


def temporaries(d):
    """The temporary files the programs name "stXXXXXX" left in D."""
    return sorted(n for n in os.listdir(d) if re.fullmatch(r"st\w{6}", n))


def report(summary=None):
    """Prints each failure and then SUMMARY, if given; the script's exit
    status: 1 when a check failed, 0 otherwise."""
    for f in FAILURES:
        print("FAIL:", f)
    if summary is not None:
        print(summary)
    return 1 if FAILURES else 0
