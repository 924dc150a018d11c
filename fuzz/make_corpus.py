#!/usr/bin/env python3
"""Writes the small seed corpus of each fuzz program under corpus/<program>/.

Run again after changing a seed; the output is deterministic so that the
committed files only change when a seed does. Archives are made with Python's
own writers (and the 7zz command for 7z, when present)."""
import gzip
import bz2
import io
import json
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")
MTIME = 1_600_000_000


def put(program, name, data):
    folder = os.path.join(CORPUS, program)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- archives ---------------------------------------------------------------

def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    """entries: (name, data, unix_mode or None)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as z:
        for name, data, mode in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 9, 13, 12, 26, 40))
            info.compress_type = compression
            if mode is not None:
                info.external_attr = (mode << 16) | (0x10 if name.endswith("/") else 0)
                info.create_system = 3
            z.writestr(info, data)
    return buf.getvalue()


def tar_bytes(members, fmt=tarfile.USTAR_FORMAT, mode="w"):
    """members: (name, type, data or link target, mode)."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode=mode, format=fmt) as t:
        for name, kind, payload, perm in members:
            info = tarfile.TarInfo(name)
            info.mtime = MTIME
            info.mode = perm
            info.type = kind
            info.uname = info.gname = ""
            if kind in (tarfile.SYMTYPE, tarfile.LNKTYPE):
                info.linkname = payload
                t.addfile(info)
            elif kind == tarfile.REGTYPE:
                info.size = len(payload)
                t.addfile(info, io.BytesIO(payload))
            else:
                t.addfile(info)
    data = buf.getvalue()
    # Drop the record padding after the end marker: small seeds fuzz faster.
    end = len(data.rstrip(b"\0"))
    return data[:(end + 511) // 512 * 512 + 1024]


def fixed_gzip(data):
    return gzip.compress(data, mtime=0)


def cpio_newc(members):
    """members: (name, mode, data)."""
    out = b""
    for ino, (name, mode, data) in enumerate(members + [("TRAILER!!!", 0, b"")], 1):
        nb = name.encode() + b"\0"
        hdr = b"070701" + b"".join(b"%08X" % v for v in (
            ino, mode, 0, 0, 1, MTIME, len(data), 0, 0, 0, 0, len(nb), 0))
        out += hdr + nb
        out += b"\0" * ((4 - len(out) % 4) % 4) + data
        out += b"\0" * ((4 - len(out) % 4) % 4)
    return out


def ar_archive(members):
    out = b"!<arch>\n"
    for name, data in members:
        out += b"%-16s%-12d%-6d%-6d%-8s%-10d`\n" % ((name + "/").encode(), MTIME, 0, 0, b"100644", len(data))
        out += data + (b"\n" if len(data) % 2 else b"")
    return out


def archives():
    text = b"hello, archive\n" * 4
    basic_tar = [
        ("dir/", tarfile.DIRTYPE, None, 0o755),
        ("dir/file.txt", tarfile.REGTYPE, text, 0o644),
        ("dir/link", tarfile.SYMTYPE, "file.txt", 0o777),
        ("dir/hard", tarfile.LNKTYPE, "dir/file.txt", 0o644),
        ("fifo", tarfile.FIFOTYPE, None, 0o644),
        ("setuid", tarfile.REGTYPE, b"#!/bin/sh\n", 0o4755),
    ]
    seeds = {
        "stored.zip": zip_bytes([("a.txt", text, 0o644), ("sub/", b"", 0o755)], zipfile.ZIP_STORED),
        "deflated.zip": zip_bytes([("dir/", b"", 0o755), ("dir/b.txt", text * 8, 0o644),
                                   ("dir/link", b"b.txt", 0o120777), ("\u00e9t\u00e9.txt", b"x", None)]),
        "traversal.zip": zip_bytes([("../up.txt", b"x", None), ("/abs.txt", b"y", None),
                                    ("a\\..\\b.txt", b"z", None)], zipfile.ZIP_STORED),
        "sidecar.zip": zip_bytes([("f.txt", b"data", 0o644),
                                  ("__MACOSX/._f.txt", apple_double_blob(), 0o644)], zipfile.ZIP_STORED),
        "basic.tar": tar_bytes(basic_tar),
        "pax.tar": tar_bytes([("long/" + "n" * 120 + ".txt", tarfile.REGTYPE, b"p", 0o644)], tarfile.PAX_FORMAT),
        "basic.tar.gz": fixed_gzip(tar_bytes(basic_tar[:3])),
        "basic.tar.bz2": bz2.compress(tar_bytes(basic_tar[:3])),
        "basic.tar.xz": lzma.compress(tar_bytes(basic_tar[:3])),
        "single.gz": fixed_gzip(text),
        "basic.cpio": cpio_newc([("dir", 0o040755, b""), ("dir/c.txt", 0o100644, text),
                                 ("dir/l", 0o120777, b"c.txt")]),
        "basic.ar": ar_archive([("one.txt", text), ("two.txt", b"2")]),
    }
    sevenzip = shutil.which("7zz")
    if sevenzip:
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "src")
            os.makedirs(os.path.join(src, "d"))
            with open(os.path.join(src, "d", "f.txt"), "wb") as f:
                f.write(text)
            os.symlink("f.txt", os.path.join(src, "d", "l"))
            for name, args in (("basic.7z", ["-m0=lzma2", "-snl"]), ("copy.7z", ["-m0=copy"]),
                               ("solid.7z", ["-m0=ppmd", "-ms=on"])):
                out = os.path.join(tmp, name)
                subprocess.run(["7zz", "a", "-bd", "-bso0", "-mtm=off", "-mtc=off", "-mta=off",
                                *args, out, "d"], cwd=src, check=True)
                with open(out, "rb") as f:
                    seeds[name] = f.read()
    else:
        print("make_corpus: 7zz not found, no 7z seeds", file=sys.stderr)
    for name, data in seeds.items():
        put("xad_fuzz", name, data)
        put("bridge_fuzz", name, data)


# ---- AppleDouble --------------------------------------------------------------

def apple_double_blob(xattrs=(("user.note", b"hello"),), resource=b""):
    """An AppleDouble file: Finder Info with an extended-attribute block, and
    an optional resource fork entry. Offsets count from the file's start."""
    n_entries = 2 if resource else 1
    fi_start = 26 + 12 * n_entries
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
    head = b"\x00\x05\x16\x07" + struct.pack(">I", 0x00020000) + b"Mac OS X        " + struct.pack(">H", n_entries)
    table = struct.pack(">III", 9, fi_start, len(finder))
    if resource:
        table += struct.pack(">III", 2, fi_start + len(finder), len(resource))
    return head + table + finder + resource


def apple_double():
    put("apple_double_fuzz", "one_attr", apple_double_blob())
    put("apple_double_fuzz", "forbidden_namespaces",
        apple_double_blob((("trusted.x", b"1"), ("security.selinux", b"2"), ("user.ok", b"3"))))
    put("apple_double_fuzz", "resource_fork", apple_double_blob(resource=b"\0\0\1\0" + b"r" * 20))
    put("apple_double_fuzz", "finder_info_only", apple_double_blob(()))
    put("apple_double_fuzz", "many_attrs", apple_double_blob(tuple(("user.a%d" % i, b"v" * i) for i in range(12))))


# ---- app URLs ------------------------------------------------------------------

def app_urls():
    urls = [
        "zolvane://compress?files=%252Fhome%252Fa.txt,%252Fhome%252Fb%252C.txt&target=%252Fhome",
        "zolvane://extractHere?files=%252Ftmp%252Fx.zip&target=%252Ftmp&dated=1700000000",
        "zolvane://compress?files=%252Fa&target=%252F&format=7z&dated=-5",
        "zolvane://open?files=%252F%25C3%25A9&target=%252F#frag",
        "zolvane://extract/path?files=&target=%252Fx&format=zip&unknown",
        "other://open?files=%2Fa",
        "zolvane:open",
        "%41%zz%",
    ]
    for i, u in enumerate(urls):
        put("app_url_fuzz", "url%d" % i, u)


# ---- catalog -------------------------------------------------------------------

def catalog():
    with open(os.path.join(ROOT, "Modules/Sources/Core/Resources/Catalog.json")) as f:
        doc = json.load(f)
    compact = lambda d: json.dumps(d, separators=(",", ":"), ensure_ascii=False)
    put("catalog_fuzz", "full.json", compact(doc))
    put("catalog_fuzz", "one_of_each.json", compact({
        "formats": doc["formats"][:2], "compounds": doc["compounds"][:1], "splits": doc["splits"][:2]}))
    put("catalog_fuzz", "empty.json", compact({"formats": [], "compounds": [], "splits": []}))
    put("catalog_fuzz", "hex.txt", "37 7A BC AF 27 1C -0 +ff 100 zz  ")


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    archives()
    apple_double()
    app_urls()
    catalog()
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(CORPUS) for f in fs)
    print("make_corpus: %d bytes" % total)


if __name__ == "__main__":
    main()
