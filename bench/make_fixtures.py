#!/usr/bin/env python3
"""Writes the benchmark archives into a cache folder (default
$XDG_CACHE_HOME/zolvane-bench or ~/.cache/zolvane-bench); existing ones are kept.

many-files.zip / many-files.7z: 100,000 small files in 100 folders.
usr-lib/: about 300 MB of real files copied from /usr/lib (libraries, Python
modules, data), for compression benchmarks.
real-files.7z / real-files.zip: usr-lib/ packed, the 7z in several solid
LZMA2 blocks, for extraction benchmarks.
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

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
    }
    for name, options in packs.items():
        if (out / name).exists():
            continue
        partial = out / (name + ".part")
        partial.unlink(missing_ok=True)
        subprocess.run(["7zz", "a", "-bd", "-bso0", *options, str(partial), "."], cwd=out / "usr-lib", check=True)
        partial.rename(out / name)
        print(f"wrote {out / name}")


def main() -> int:
    out = cache_dir()
    out.mkdir(parents=True, exist_ok=True)
    copy_real_files(out)
    pack_real_files(out)
    wanted = {"many-files.zip": "zip", "many-files.7z": "7z"}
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
            subprocess.run(["7zz", "a", "-bd", "-bso0", f"-t{kind}", str(partial), "."], cwd=tree, check=True)
            partial.rename(out / name)
            print(f"wrote {out / name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
