#!/usr/bin/python3
"""End-to-end checks of sorvet with link-time-optimisation plugins: an index
of an archive whose member only a plugin can read, named with --plugin or
installed beside the program; which plugins an installation may load (the
real location of the program decides, and files or directories others may
write are never loaded); and one scan of the plugin directories.

    plugin_checks.py BIN_DIR PLUGIN_FIXTURE_DIR

PLUGIN_FIXTURE_DIR holds p.so, a plugin that claims members beginning
"LTOX", reports "plugsym" and appends its path to the file named by
VEK_PLUGIN_MARKER whenever it is loaded. Exit status 0 when every check
passes; otherwise the failures are listed.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from arfiles import archive_of, symbol_map  # noqa: E402
from checks import check, report, run as run_command  # noqa: E402

BIN = sys.argv[1]
PLUGINS = sys.argv[2]
def run(program, args, cwd, marker):
    """Runs PROGRAM (a path) with "sorvet" as argv[0] and the plugin marker
    set."""
    return run_command(["sorvet"] + args, cwd, executable=program, env={"VEK_PLUGIN_MARKER": marker})


def loads(marker):
    """The plugins loaded so far, one resolved path per load."""
    if not os.path.exists(marker):
        return []
    return [os.path.realpath(p) for p in open(marker).read().split()]


def write_archive(path, *entries):
    with open(path, "wb") as f:
        f.write(archive_of(entries))
    os.chmod(path, 0o644)


def install(root, plugin_dir_mode=0o755):
    """ROOT/bin/sorvet, a copy of the built program, and an empty plugin
    directory ROOT/lib/vek-plugins; the path of the program and of the
    directory."""
    for sub in ("bin", "lib"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
        os.chmod(os.path.join(root, sub), 0o755)
    program = os.path.join(root, "bin", "sorvet")
    shutil.copy(os.path.join(BIN, "sorvet"), program)
    os.chmod(program, 0o755)
    plugin_dir = os.path.join(root, "lib", "vek-plugins")
    os.makedirs(plugin_dir, exist_ok=True)
    os.chmod(plugin_dir, plugin_dir_mode)
    return program, plugin_dir


def put_plugin(plugin_dir, name="p.so", mode=0o755, data=None):
    path = os.path.join(plugin_dir, name)
    if data is None:
        shutil.copy(os.path.join(PLUGINS, "p.so"), path)
    elif data == "truncated":
        # The ELF magic, but nothing the loader can load: dropped quietly.
        open(path, "wb").write(open(os.path.join(PLUGINS, "p.so"), "rb").read()[:200])
    else:
        open(path, "wb").write(data)
    os.chmod(path, mode)
    return path


def check_explicit(d):
    marker = os.path.join(d, "marker")
    put_plugin(d)
    write_archive(os.path.join(d, "lib.a"), ("x.o/", b"LTOX intermediate code\n"))
    program = os.path.join(BIN, "sorvet")
    st, out, err = run(program, ["--plugin", "./p.so", "lib.a"], d, marker)
    check(st == 0 and out == "" and err == "", "--plugin ./p.so lib.a: status %d %r %r" % (st, out, err))
    check(symbol_map(os.path.join(d, "lib.a")) == {"plugsym": "x.o"},
          "--plugin index names plugsym: %r" % symbol_map(os.path.join(d, "lib.a")))
    check(len(loads(marker)) == 1, "--plugin loads the plugin once: %r" % loads(marker))

    write_archive(os.path.join(d, "lib2.a"), ("x.o/", b"LTOX intermediate code\n"))
    st, out, err = run(program, ["--plugin", "./nonexistent", "lib2.a"], d, marker)
    prefix = "sorvet: Failed to load plugin './nonexistent', reason: "
    check(0 <= st <= 1 and err.startswith(prefix) and "nonexistent" in err[len(prefix):],
          "--plugin ./nonexistent: status %d %r" % (st, err))


def check_installed(d):
    marker = os.path.join(d, "marker")
    program, plugin_dir = install(os.path.join(d, "D"))
    put_plugin(plugin_dir)
    lib = os.path.join(d, "lib.a")
    write_archive(lib, ("x.o/", b"LTOX intermediate code\n"))
    st, out, err = run(program, ["lib.a"], d, marker)
    check(st == 0 and out == "" and err == "", "D/bin/sorvet lib.a: status %d %r %r" % (st, out, err))
    check(symbol_map(lib) == {"plugsym": "x.o"}, "installed plugin indexes plugsym: %r" % symbol_map(lib))
    check(loads(marker) == [os.path.join(plugin_dir, "p.so")], "D's plugin loaded once: %r" % loads(marker))

    # Started through a link in another installation: D's plugins still,
    # never E's.
    os.remove(marker)
    e_root = os.path.join(d, "E")
    os.makedirs(os.path.join(e_root, "bin"))
    os.symlink(program, os.path.join(e_root, "bin", "sorvet"))
    os.makedirs(os.path.join(e_root, "lib", "vek-plugins"))
    put_plugin(os.path.join(e_root, "lib", "vek-plugins"), "q.so")
    write_archive(lib, ("x.o/", b"LTOX intermediate code\n"))
    st, out, err = run(os.path.join(e_root, "bin", "sorvet"), ["lib.a"], d, marker)
    check(st == 0 and err == "", "E/bin/sorvet lib.a: status %d %r" % (st, err))
    check(symbol_map(lib) == {"plugsym": "x.o"}, "E/bin/sorvet indexes with D's plugin: %r" % symbol_map(lib))
    check(loads(marker) and all(p.startswith(plugin_dir + "/") for p in loads(marker)),
          "E's plugin is never loaded: %r" % loads(marker))

    # A member no plugin claims is tried once against the one plugin, though
    # both configured directories lead to the same place.
    os.remove(marker)
    write_archive(lib, ("y.o/", b"plain text\n"))
    st, _, err = run(program, ["lib.a"], d, marker)
    check(st == 0 and err == "", "unclaimed member: status %d %r" % (st, err))
    check(len(loads(marker)) == 1, "one directory scanned once: %r" % loads(marker))


# Installations whose plugin must never be loaded, nor be reported: (name,
# directory mode, plugin file name, plugin mode, plugin bytes, None for the
# real plugin or "truncated" for its first bytes). Two members each try it.
UNSAFE = [
    ("group-writable plugin", 0o755, "p.so", 0o775, None),
    ("world-writable plugin", 0o755, "p.so", 0o757, None),
    ("world-writable directory", 0o777, "p.so", 0o755, None),
    ("group-writable directory", 0o775, "p.so", 0o755, None),
    ("text file x.so", 0o755, "x.so", 0o755, b"not a shared object\n"),
    ("truncated ELF file", 0o755, "t.so", 0o755, "truncated"),
]


def check_unsafe(d):
    for name, dir_mode, file_name, file_mode, data in UNSAFE:
        root = tempfile.mkdtemp(prefix="inst-", dir=d)
        os.chmod(root, 0o755)
        marker = os.path.join(root, "marker")
        program, plugin_dir = install(root, dir_mode)
        put_plugin(plugin_dir, file_name, file_mode, data)
        lib = os.path.join(root, "lib.a")
        write_archive(lib, ("x.o/", b"LTOX intermediate code\n"), ("y.o/", b"LTOX more code\n"))
        st, out, err = run(program, ["lib.a"], root, marker)
        check(st == 0 and out == "" and err == "", "%s: status %d %r %r" % (name, st, out, err))
        check(loads(marker) == [], "%s is never loaded: %r" % (name, loads(marker)))
        check(not symbol_map(lib), "%s: nothing indexed: %r" % (name, symbol_map(lib)))


def main():
    os.umask(0o022)
    top = tempfile.mkdtemp(prefix="sorvet-plugin-")
    os.chmod(top, 0o755)
    try:
        for step in (check_explicit, check_installed, check_unsafe):
            d = os.path.join(top, step.__name__)
            os.mkdir(d)
            os.chmod(d, 0o755)
            step(d)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    return report()


if __name__ == "__main__":
    sys.exit(main())
