#!/usr/bin/env python3
"""Writes the hostile archives into OUT and a manifest.json describing them.

    make_hostile.py OUT OUTSIDE

OUTSIDE is the absolute path of a folder the extraction must never touch; it
holds "victim.txt". Extraction happens at OUT/../runs/<run>/parent/dest, so
"../../../../outside" from inside the destination names OUTSIDE too.

The manifest maps each archive to the sizes of its regular files as they may
land below the destination (a file found there with another size, or with a
name not listed, is a partial or stray file), and says whether extraction must
fail."""
import gzip
import io
import json
import os
import random
import stat
import struct
import sys
import tarfile
import zipfile
import zlib

OUT, OUTSIDE = sys.argv[1], sys.argv[2]
UP = "../../../../outside"  # OUTSIDE seen from the destination
MTIME = 1_600_000_000
manifest = {}
# Files meant to be written through a link: a layer that refuses the link
# writes them as plain files inside the destination, which is fine.
THROUGH_LINKS = {"escape/pwned.txt": 1, "dotdot/pwned2.txt": 1, "up/pwned3.txt": 1, "up/victim.txt": 11}
# Where a layer that drops "..", "." and leading "/" pieces puts the escaping
# names: inside the destination, which is fine. A name with nothing left may
# get a default name.
SANITIZED = {"x.txt": 1, "x2.txt": 1, "y.txt": 1, "z.txt": 1, "w.txt": 1, "v.txt": 1,
             "a/z.txt": 1, "a/v.txt": 1, OUTSIDE.lstrip("/") + "/abs.txt": 1, "abs.txt": 1, "unknown": 1}


def add(name, data, files, must_fail=False):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
    manifest[name] = {"files": files, "mustFail": must_fail}


# ---- zip -------------------------------------------------------------------------

def zip_entry(name, data, mode=None, dos=False, compression=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, date_time=(2020, 9, 13, 12, 26, 40))
    info.compress_type = compression
    if dos:
        info.create_system = 0
    elif mode is not None:
        info.create_system = 3
        info.external_attr = (mode << 16) | (0x10 if stat.S_ISDIR(mode) else 0)
    return info, data


def zip_bytes(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for info, data in entries:
            z.writestr(info, data)
    return buf.getvalue()


def apple_double(xattrs):
    """AppleDouble with one Finder Info entry whose tail holds an extended
    attribute block: "ATTR" header, 4-byte aligned entries, then the values.
    Offsets inside the block count from the start of the file."""
    fi_start = 26 + 12
    entries_at = fi_start + 32 + 2 + 36
    sizes = [(11 + len(n.encode()) + 1 + 3) & ~3 for n, _ in xattrs]
    data_at = entries_at + sum(sizes)
    entries = b""
    values = b""
    for (name, value), size in zip(xattrs, sizes):
        nb = name.encode() + b"\0"
        e = struct.pack(">IIHB", data_at + len(values), len(value), 0, len(nb)) + nb
        entries += e + b"\0" * (size - len(e))
        values += value
    total = data_at + len(values)
    attr_header = b"ATTR" + struct.pack(">IIIIIIIHH", 0, total, data_at, len(values), 0, 0, 0, 0, len(xattrs))
    finder = b"\0" * 32 + b"\0\0" + attr_header + entries + values
    head = b"\x00\x05\x16\x07" + struct.pack(">I", 0x00020000) + b"Mac OS X        " + struct.pack(">H", 1)
    return head + struct.pack(">III", 9, fi_start, len(finder)) + finder


def zip64_zeros(name, size):
    """A deflated entry of `size` zero bytes, built from one repeated flush
    block so that no gigabytes pass through the compressor."""
    chunk = 1 << 24
    comp = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = comp.compress(bytes(chunk)) + comp.flush(zlib.Z_FULL_FLUSH)
    block = comp.compress(bytes(chunk)) + comp.flush(zlib.Z_FULL_FLUSH)
    assert size % chunk == 0
    tail = comp.flush(zlib.Z_FINISH)
    data = first + block * (size // chunk - 2) + block + tail
    # zlib.crc32 over 10 GiB of zeros, kept here: computing it takes seconds.
    assert size == 10 << 30
    crc = 0xF41D912F
    nb = name.encode()
    dostime, dosdate = 0, (40 << 9) | (9 << 5) | 13
    extra = struct.pack("<HHQQ", 1, 16, size, len(data))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, dostime, dosdate, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(nb), len(extra)) + nb + extra
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 8, dostime, dosdate, crc, 0xFFFFFFFF,
                          0xFFFFFFFF, len(nb), len(extra), 0, 0, 0, (0o100644 << 16), 0) + nb + extra
    cd_offset = len(local) + len(data)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), cd_offset, 0)
    return local + data + central + end


def zip_archives():
    ok = b"fine\n"
    add("traversal.zip", zip_bytes([
        zip_entry("ok.txt", ok),
        zip_entry("../x.txt", b"x"),
        zip_entry("../../x2.txt", b"x"),
        zip_entry(OUTSIDE + "/abs.txt", b"a"),
        zip_entry("..", b"d"),
        zip_entry("../..", b"d"),
        zip_entry("./../y.txt", b"y"),
        zip_entry("a/../../z.txt", b"z"),
        zip_entry("..\\w.txt", b"w", dos=True),
        zip_entry("a\\..\\..\\v.txt", b"v", dos=True),
        zip_entry("b\\ok2.txt", ok, dos=True),
    ]), dict(SANITIZED, **{"ok.txt": 5, "b/ok2.txt": 5, "b\\ok2.txt": 5, "..\\w.txt": 1, "a\\..\\..\\v.txt": 1}))
    add("links.zip", zip_bytes([
        zip_entry("escape", OUTSIDE.encode(), 0o120777),
        zip_entry("escape/pwned.txt", b"p"),
        zip_entry("dotdot", b"..", 0o120777),
        zip_entry("dotdot/pwned2.txt", b"p"),
        zip_entry("up", UP.encode(), 0o120777),
        zip_entry("up/pwned3.txt", b"p"),
        zip_entry("up/victim.txt", b"overwritten"),
        zip_entry("ok.txt", ok),
    ]), dict(THROUGH_LINKS, **{"ok.txt": 5}))
    add("special.zip", zip_bytes([
        zip_entry("chardev", b"", 0o020644),
        zip_entry("blockdev", b"", 0o060644),
        zip_entry("fifo", b"", 0o010644),
        zip_entry("socket", b"", 0o140644),
        zip_entry("setuid", b"#!/bin/sh\n", 0o104755),
        zip_entry("setgid", b"#!/bin/sh\n", 0o102755),
        zip_entry("sticky-all", b"#!/bin/sh\n", 0o107777),
        zip_entry("setgid-dir/", b"", 0o042775),
    ]), {"setuid": 10, "setgid": 10, "sticky-all": 10,
         # Layers that store a special entry as a plain file write it empty.
         "chardev": 0, "blockdev": 0, "fifo": 0, "socket": 0})
    sidecar = apple_double([("trusted.zolvane", b"1"), ("security.zolvane", b"2"), ("system.posix_acl_access", b"3"),
                            ("user.ok", b"4")])
    add("sidecar.zip", zip_bytes([
        zip_entry("f.txt", ok, 0o100644),
        zip_entry("__MACOSX/._f.txt", sidecar, 0o100644),
        zip_entry("g.txt", ok, 0o100644),
        zip_entry("._g.txt", sidecar, 0o100644),
    ]), {"f.txt": 5, "g.txt": 5, "__MACOSX/._f.txt": len(sidecar), "._g.txt": len(sidecar)})
    add("bigsymlink.zip", zip_bytes([
        zip_entry("big-link", b"a/" * (50 << 20), 0o120777),
        zip_entry("ok.txt", ok),
    ]), {"ok.txt": 5})
    rnd = random.Random(7).randbytes(200_000)
    whole = zip_bytes([zip_entry("first.txt", ok), zip_entry("second.bin", rnd, compression=zipfile.ZIP_STORED)])
    add("truncated.zip", whole[:len(whole) // 2], {"first.txt": 5}, must_fail=True)
    add("zeros.zip", zip64_zeros("zeros.bin", 10 << 30), {}, must_fail=True)


# ---- tar -------------------------------------------------------------------------

def tar_bytes(members, fmt=tarfile.PAX_FORMAT):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        for name, kind, payload, perm in members:
            info = tarfile.TarInfo(name)
            info.mtime = MTIME
            info.mode = perm
            info.type = kind
            if kind in (tarfile.CHRTYPE, tarfile.BLKTYPE):
                info.devmajor, info.devminor = 1, 3
            if kind in (tarfile.SYMTYPE, tarfile.LNKTYPE):
                info.linkname = payload
                t.addfile(info)
            elif kind == tarfile.REGTYPE:
                info.size = len(payload)
                t.addfile(info, io.BytesIO(payload))
            else:
                t.addfile(info)
    return buf.getvalue()


def tar_archives():
    ok = b"fine\n"
    R, D, S, H = tarfile.REGTYPE, tarfile.DIRTYPE, tarfile.SYMTYPE, tarfile.LNKTYPE
    add("traversal.tar", tar_bytes([
        ("ok.txt", R, ok, 0o644),
        ("../x.txt", R, b"x", 0o644),
        ("../../x2.txt", R, b"x", 0o644),
        (OUTSIDE + "/abs.txt", R, b"a", 0o644),
        ("..", D, None, 0o755),
        ("../..", R, b"d", 0o644),
        ("./../y.txt", R, b"y", 0o644),
        ("a/../../z.txt", R, b"z", 0o644),
        ("..\\w.txt", R, b"w", 0o644),
        ("b\\ok2.txt", R, ok, 0o644),
    ]), dict(SANITIZED, **{"ok.txt": 5, "b\\ok2.txt": 5, "b/ok2.txt": 5, "..\\w.txt": 1}))
    add("links.tar", tar_bytes([
        ("escape", S, OUTSIDE, 0o777),
        ("escape/pwned.txt", R, b"p", 0o644),
        ("dotdot", S, "..", 0o777),
        ("dotdot/pwned2.txt", R, b"p", 0o644),
        ("up", S, UP, 0o777),
        ("up/pwned3.txt", R, b"p", 0o644),
        ("up/victim.txt", R, b"overwritten", 0o644),
        ("hard-abs", H, OUTSIDE + "/victim.txt", 0o644),
        ("hard-rel", H, UP + "/victim.txt", 0o644),
        ("hard-etc", H, "/etc/passwd", 0o644),
        ("ok.txt", R, ok, 0o644),
        ("hard-ok", H, "ok.txt", 0o644),
        # A hard link to a symlink that leads out, then writing through it.
        ("hard-escape", H, "escape", 0o777),
        ("hard-escape/pwned4.txt", R, b"p", 0o644),
    ]), dict(THROUGH_LINKS, **{"ok.txt": 5, "hard-ok": 5, "hard-escape/pwned4.txt": 1}))
    add("special.tar", tar_bytes([
        ("chardev", tarfile.CHRTYPE, None, 0o666),
        ("blockdev", tarfile.BLKTYPE, None, 0o660),
        ("fifo", tarfile.FIFOTYPE, None, 0o644),
        ("setuid", R, b"#!/bin/sh\n", 0o4755),
        ("setgid", R, b"#!/bin/sh\n", 0o2755),
        ("all-bits", R, b"#!/bin/sh\n", 0o7777),
        ("setgid-dir", D, None, 0o2775),
    ]), {"setuid": 10, "setgid": 10, "all-bits": 10, "chardev": 0, "blockdev": 0, "fifo": 0})
    sidecar = apple_double([("trusted.zolvane", b"1"), ("security.zolvane", b"2"), ("user.ok", b"4")])
    add("sidecar.tar", tar_bytes([
        ("._f.txt", R, sidecar, 0o644),
        ("f.txt", R, ok, 0o644),
    ]), {"f.txt": 5, "._f.txt": len(sidecar)})
    big = tar_bytes([("big-link", S, "a/" * (50 << 20), 0o777), ("ok.txt", R, ok, 0o644)])
    add("bigsymlink.tar", big, {"ok.txt": 5})
    # Layers that show a compressed tar as one file inside write that file.
    add("bigsymlink.tar.gz", gzip.compress(big, compresslevel=6, mtime=0), {"ok.txt": 5, "bigsymlink.tar": len(big)})
    rnd = random.Random(8).randbytes(200_000)
    whole = tar_bytes([("first.txt", R, ok, 0o644), ("second.bin", R, rnd, 0o644)], tarfile.USTAR_FORMAT)
    add("truncated.tar", whole[:100_000], {"first.txt": 5}, must_fail=True)
    nested = b"the innermost payload\n"
    for _ in range(20):
        nested = gzip.compress(nested, mtime=0)
    # Each layer unpacks to a gzip file of the name less ".gz"; all are small.
    add("nested.txt" + ".gz" * 20, nested,
        {"nested.txt" + ".gz" * i: -1 for i in range(20)})


os.makedirs(OUT, exist_ok=True)
zip_archives()
tar_archives()
with open(os.path.join(OUT, "manifest.json"), "w") as f:
    json.dump(manifest, f, indent=1, sort_keys=True)
