#!/usr/bin/env python3
"""Writes the benchmark archives into a cache folder (default
$XDG_CACHE_HOME/zolvane-bench or ~/.cache/zolvane-bench); existing ones are kept.

many-files.zip / many-files.7z: 100,000 small files in 100 folders.
usr-lib/: about 300 MB of real files copied from /usr/lib (libraries, Python
modules, data), for compression benchmarks.
real-files.7z / real-files.zip: usr-lib/ packed, the 7z in several solid
LZMA2 blocks, for extraction benchmarks.
real-files-8.7z: usr-lib/ in 32 MB solid blocks (at least 8 of them).
usr-lib.tar.gz / .tar.bz2 / .tar.xz / .tar.zst: usr-lib/ packed with tar and
each compressor.
many-files.tar.gz: the 100,000 small files as a tar.gz.
scale-50k.zip ... scale-400k.zip (with --scale): tiny files, 1,000 a folder,
for the growth of a listing with the entries.
small.zip: three short text files, for the cold start of one listing.
mixed-1g.bin: one file of 1 GiB, in 1 MiB pieces of random bytes, zeros and
English-like text in a fixed pseudo-random order (always the same bytes).
mixed-1g.7z: mixed-1g.bin packed (LZMA2, level 5, multi-threaded).
solid.rar: not made here (no free tool writes RAR); the runner measures a
solid RAR only when one was copied into the cache folder under that name.
"""
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import zipfile

FOLDERS = 100
FILES_PER_FOLDER = 1000


def cache_dir() -> pathlib.Path:
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return pathlib.Path(base) / "zolvane-bench"


def write_tree(root: pathlib.Path) -> None:
    for d in range(FOLDERS):
        folder = root / f"folder{d:03d}"
        folder.mkdir(parents=True)
        for f in range(FILES_PER_FOLDER):
            (folder / f"file{f:04d}.txt").write_text(f"folder {d} file {f}\n")


REAL_FILES_BYTES = 300 * 1000 * 1000
REAL_FILES_LARGEST = 40 * 1000 * 1000


def copy_real_files(out: pathlib.Path) -> None:
    target = out / "usr-lib"
    if target.exists():
        return
    partial = out / "usr-lib.part"
    shutil.rmtree(partial, ignore_errors=True)
    total = 0
    for root, dirs, files in os.walk("/usr/lib"):
        dirs.sort()
        for name in sorted(files):
            source = pathlib.Path(root) / name
            if source.is_symlink() or not source.is_file():
                continue
            size = source.stat().st_size
            if size > REAL_FILES_LARGEST or total + size > REAL_FILES_BYTES:
                continue
            dest = partial / source.relative_to("/usr/lib")
            dest.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, dest)
            total += size
        if total >= REAL_FILES_BYTES * 0.99:
            break
    partial.rename(target)
    print(f"wrote {target} ({total} bytes)")


def pack_real_files(out: pathlib.Path) -> None:
    packs = {
        "real-files.7z": ["-t7z", "-m0=lzma2", "-mx=5", "-ms=64m", "-mmt=on"],
        "real-files.zip": ["-tzip", "-mx=5"],
        "real-files-8.7z": ["-t7z", "-m0=lzma2", "-mx=5", "-ms=32m", "-mmt=on"],
    }
    for name, options in packs.items():
        if (out / name).exists():
            continue
        partial = out / (name + ".part")
        partial.unlink(missing_ok=True)
        subprocess.run(["7zz", "a", "-bd", "-bso0", *options, str(partial), "."], cwd=out / "usr-lib", check=True)
        partial.rename(out / name)
        print(f"wrote {out / name}")


# The compressor of each tar, run by tar itself (-I). Four threads at most:
# xz with one per core ran out of memory on a busy 15-core machine.
TAR_COMPRESSORS = {"gz": "gzip", "bz2": "bzip2", "xz": "xz -T4", "zst": "zstd -T4"}


def pack_tar(source: pathlib.Path, target: pathlib.Path, compressor: str) -> None:
    if target.exists():
        return
    partial = target.with_name(target.name + ".part")
    # --sort and fixed owners: the same bytes on every machine with the same files.
    subprocess.run(["tar", "-I", compressor, "-cf", str(partial), "--sort=name", "--owner=0", "--group=0",
                    "--numeric-owner", "-C", str(source), "."], check=True)
    partial.rename(target)
    print(f"wrote {target}")


def pack_tars(out: pathlib.Path) -> None:
    for suffix, compressor in TAR_COMPRESSORS.items():
        pack_tar(out / "usr-lib", out / f"usr-lib.tar.{suffix}", compressor)


def write_scale(out: pathlib.Path) -> None:
    """Zips of tiny stored files, 1,000 a folder, written directly (no tree on disk)."""
    for entries in (50_000, 100_000, 200_000, 400_000):
        target = out / f"scale-{entries // 1000}k.zip"
        if target.exists():
            continue
        partial = target.with_name(target.name + ".part")
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_STORED) as archive:
            for n in range(entries):
                info = zipfile.ZipInfo(f"folder{n // 1000:03d}/file{n % 1000:04d}.txt", (2024, 6, 11, 12, 0, 0))
                archive.writestr(info, f"file {n}\n")
        partial.rename(target)
        print(f"wrote {target}")


MIXED_PIECE = 1 << 20
MIXED_PIECES = 1024
WORDS = ("the of and to in is that for it as was with be by on not he this are or his from at which but have an "
         "they you were her all she there would their we him been has when who will more no if out so said what up "
         "its about into than them can only other new some could time these two may then do first any my now such "
         "like our over man me even most made after also did many before must through back years where much your "
         "way well down should because each just those people how too little state good very make world still own "
         "see men work long get here between both life being under never day same another know while last might "
         "us great old year off come since against go came right used take three archive folder volume header "
         "compression dictionary extraction").split()


def write_mixed(out: pathlib.Path) -> None:
    target = out / "mixed-1g.bin"
    if target.exists():
        return
    rng = random.Random(20240611)
    # One corpus of text, sliced at random places: compresses like prose
    # without building a gigabyte of words one by one.
    lines, line, size = [], [], 0
    while size < 8 * MIXED_PIECE:
        line.append(rng.choice(WORDS))
        if len(line) >= rng.randint(6, 16):
            lines.append((" ".join(line).capitalize() + ".\n").encode())
            size += len(lines[-1])
            line = []
    text = b"".join(lines)
    zeros = bytes(MIXED_PIECE)
    partial = out / "mixed-1g.bin.part"
    with open(partial, "wb") as f:
        for _ in range(MIXED_PIECES):
            kind = rng.randrange(3)
            if kind == 0:
                f.write(rng.randbytes(MIXED_PIECE))
            elif kind == 1:
                f.write(zeros)
            else:
                start = rng.randrange(len(text) - MIXED_PIECE)
                f.write(text[start:start + MIXED_PIECE])
    partial.rename(target)
    print(f"wrote {target}")


def pack_mixed(out: pathlib.Path) -> None:
    target = out / "mixed-1g.7z"
    if target.exists():
        return
    partial = out / "mixed-1g.7z.part"
    partial.unlink(missing_ok=True)
    subprocess.run(["7zz", "a", "-bd", "-bso0", "-t7z", "-m0=lzma2", "-mx=5", "-mmt=on", str(partial), "mixed-1g.bin"],
                   cwd=out, check=True)
    partial.rename(target)
    print(f"wrote {target}")


def write_small(out: pathlib.Path) -> None:
    target = out / "small.zip"
    if target.exists():
        return
    partial = target.with_name(target.name + ".part")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for n in range(3):
            archive.writestr(zipfile.ZipInfo(f"notes/note{n}.txt", (2024, 6, 11, 12, 0, 0)), f"note {n}\n")
    partial.rename(target)
    print(f"wrote {target}")


def main() -> int:
    out = cache_dir()
    out.mkdir(parents=True, exist_ok=True)
    write_small(out)
    copy_real_files(out)
    pack_real_files(out)
    pack_tars(out)
    if "--scale" in sys.argv[1:]:
        write_scale(out)
    write_mixed(out)
    pack_mixed(out)
    if not (out / "solid.rar").exists():
        print(f"no solid RAR: none can be made here; copy one to {out / 'solid.rar'} to measure it")
    wanted = {"many-files.zip": "zip", "many-files.7z": "7z", "many-files.tar.gz": "tar.gz"}
    missing = {name: kind for name, kind in wanted.items() if not (out / name).exists()}
    if not missing:
        print(f"fixtures present in {out}")
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        tree = pathlib.Path(tmp) / "tree"
        write_tree(tree)
        for name, kind in missing.items():
            partial = out / (name + ".part")
            partial.unlink(missing_ok=True)
            if kind == "tar.gz":
                pack_tar(tree, out / name, TAR_COMPRESSORS["gz"])
                continue
            subprocess.run(["7zz", "a", "-bd", "-bso0", f"-t{kind}", str(partial), "."], cwd=tree, check=True)
            partial.rename(out / name)
            print(f"wrote {out / name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
