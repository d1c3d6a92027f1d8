#!/usr/bin/python3
"""Runs one golden case: a command line, its expected output and exit status.

A case file reads:

    # comments and blank lines before the first directive are ignored
    $ PROGRAM ARG ...           the command (shell-like quoting; one line)
    env NAME=VALUE              extra environment (repeatable)
    unset NAME                  removed from the environment (repeatable)
    status N                    expected exit status (default 0)
    --- file NAME               a file created in {tmp} before the run
    --- stdin                   text given on standard input
    --- stdout                  expected standard output
    --- stderr                  expected standard error

A section runs to the next line starting with "--- " or to the end of the
file. A section header ending in " -n" has no final newline. In the command,
the environment and files, {bin}, {fixtures}, {src} and {tmp} are replaced by
the programs' folder, the built fixtures, the tests' source folder and a fresh
temporary folder. In the output those paths are turned back into the same
placeholders. PROGRAM is found in {bin} and run with its plain name as argv[0].

With GOLDEN_UPDATE=1 in the environment a failing case is rewritten with the
output it produced; read the diff before accepting it.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile


def parse(path):
    case = {"cmd": None, "env": {}, "unset": [], "status": 0,
            "files": [], "stdin": None, "stdout": "", "stderr": "", "head": []}
    section = None
    buf = []

    def close():
        if section is None:
            return
        name, nonl = section
        text = "\n".join(buf) + ("" if nonl else "\n")
        if not buf:
            text = ""
        if name.startswith("file "):
            case["files"].append((name[5:].strip(), text))
        else:
            case[name] = text

    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines:
        if line.startswith("--- "):
            close()
            head = line[4:].strip()
            nonl = head.endswith(" -n")
            if nonl:
                head = head[:-3].strip()
            if head not in ("stdin", "stdout", "stderr") and not head.startswith("file "):
                sys.exit(f"{path}: unknown section '{line}'")
            section = (head, nonl)
            buf = []
            continue
        if section is not None:
            buf.append(line)
            continue
        case["head"].append(line)
        s = line.strip()
        if not s or s.startswith("#"):
            continue
        if s.startswith("$ "):
            case["cmd"] = s[2:]
        elif s.startswith("env "):
            k, _, v = s[4:].partition("=")
            case["env"][k.strip()] = v
        elif s.startswith("unset "):
            case["unset"].append(s[6:].strip())
        elif s.startswith("status "):
            case["status"] = int(s[7:])
        else:
            sys.exit(f"{path}: cannot read line '{line}'")
    close()
    if case["cmd"] is None:
        sys.exit(f"{path}: no command line ('$ ...')")
    return case


def write_case(path, case, out, err, status):
    lines = []
    head = case["head"]
    for h in head:
        if h.strip().startswith("status "):
            continue
        lines.append(h)
    while lines and lines[-1].strip() == "":
        lines.pop()
    if status != 0:
        lines.append(f"status {status}")
    for name, text in case["files"]:
        lines += section_lines(f"file {name}", text)
    if case["stdin"] is not None:
        lines += section_lines("stdin", case["stdin"])
    if out:
        lines += section_lines("stdout", out)
    if err:
        lines += section_lines("stderr", err)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def section_lines(name, text):
    if text.endswith("\n"):
        return [f"--- {name}"] + text[:-1].split("\n")
    return [f"--- {name} -n"] + text.split("\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("case")
    a = ap.parse_args()
    case = parse(a.case)
    tmp = tempfile.mkdtemp(prefix="golden-")
    try:
        subst = {"{bin}": a.bin, "{fixtures}": a.fixtures, "{src}": a.src, "{tmp}": tmp}

        def expand(text):
            for k, v in subst.items():
                text = text.replace(k, v)
            return text

        for name, text in case["files"]:
            p = os.path.join(tmp, expand(name))
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w", encoding="utf-8") as f:
                f.write(expand(text))
        argv = [expand(x) for x in shlex.split(case["cmd"])]
        prog = os.path.join(a.bin, argv[0])
        if not os.path.exists(prog):
            prog = shutil.which(argv[0]) or prog
        env = dict(os.environ)
        env["LC_ALL"] = "C"
        for k in case["unset"]:
            env.pop(k, None)
        for k, v in case["env"].items():
            env[k] = expand(v)
        stdin = case["stdin"].encode() if case["stdin"] is not None else b""
        r = subprocess.run(argv, executable=prog, input=stdin, capture_output=True,
                           env=env, cwd=tmp, timeout=600)

        def norm(b):
            t = b.decode("utf-8", errors="backslashreplace")
            # Longest first, so a path inside another is not half replaced.
            for k, v in sorted(subst.items(), key=lambda kv: -len(kv[1])):
                t = t.replace(v, k)
            return t

        out, err = norm(r.stdout), norm(r.stderr)
        ok = out == case["stdout"] and err == case["stderr"] and r.returncode == case["status"]
        if ok:
            return 0
        if os.environ.get("GOLDEN_UPDATE") == "1":
            write_case(a.case, case, out, err, r.returncode)
            print(f"updated {a.case}")
            return 0
        print(f"command: {shlex.join(argv)}")
        if r.returncode != case["status"]:
            print(f"exit status {r.returncode}, expected {case['status']}")
        for name, got, want in (("stdout", out, case["stdout"]), ("stderr", err, case["stderr"])):
            if got != want:
                import difflib
                print(f"--- {name} differs (expected -, got +):")
                sys.stdout.writelines(difflib.unified_diff(
                    want.splitlines(True), got.splitlines(True), "expected", "got"))
                print()
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
