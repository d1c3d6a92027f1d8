"""Test support: archives written and read back byte by byte in Python, for
the end-to-end checks of the programs: a member generator (header, data and
the padding to an even offset) and an archive of such members, the members of an archive with long names
resolved, and the System V "/" symbol map."""
import struct


def header(name, size, mode="644", date="0"):
    return ("%-16s%-12s%-6s%-6s%-8s%-10s`\n" % (name, date, "0", "0", mode, size)).encode()


def member(name, data, mode="644", date="0"):
    """A member: header, data and the padding to an even offset."""
    return header(name, len(data), mode, date) + data + (b"\n" if len(data) & 1 else b"")


def archive_of(entries):
    """An archive of (header name, data) members, in order, without an
    index: each name is the header's as given ("a.o/", "//", "/0")."""
    return b"!<arch>\n" + b"".join(member(name, data) for name, data in entries)


def members(data):
    """(name, header offset, body) of each member, long names resolved."""
    assert data[:8] == b"!<arch>\n", "not an archive"
    out, pos, longnames = [], 8, b""
    while pos + 60 <= len(data):
        h = data[pos:pos + 60]
        name = h[:16].decode().rstrip()
        size = int(h[48:58])
        body = data[pos + 60:pos + 60 + size]
        if name == "//":
            longnames = body
        elif name.startswith("/") and name[1:].isdigit():
            off = int(name[1:])
            name = longnames[off:longnames.index(b"/\n", off)].decode()
        elif name.endswith("/") and name != "/":
            name = name[:-1]
        out.append((name, pos, body))
        pos += 60 + size + (size & 1)
    return out


def symbol_map(path):
    """{symbol: member name} from the System V "/" map, or None."""
    data = open(path, "rb").read()
    ms = members(data)
    if not ms or ms[0][0] != "/":
        return None
    body = ms[0][2]
    n = struct.unpack(">I", body[:4])[0]
    offsets = struct.unpack(">%dI" % n, body[4:4 + 4 * n])
    names = body[4 + 4 * n:].split(b"\0")[:n]
    by_offset = {pos: name for name, pos, _ in ms}
    return {s.decode(): by_offset.get(o) for s, o in zip(names, offsets)}
