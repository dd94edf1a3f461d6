#!/usr/bin/env python3
"""Builds the archives the reading tests compare against Python's zipfile and 7-Zip.

Usage: read_fixtures.py OUTDIR

Writes OUTDIR/<name>.zip for every fixture and OUTDIR/manifest.json: for each archive, its password (or null)
and the entries with their name, size, CRC and the path of the bytes Python's zipfile (or `7zz x` for the
methods zipfile cannot read) extracted, so a test compares our output with the oracle's byte for byte.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import zipfile

MIB = 1 << 20


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_sources(src):
    rnd = random.Random(7)
    files = {
        "text.txt": ("The quick brown fox jumps over the lazy dog.\n" * 4000).encode(),
        "random.bin": bytes(rnd.getrandbits(8) for _ in range(200_000)),
        "mixed.dat": b"".join(bytes([i % 251]) * (i % 97 + 1) for i in range(5000)),
        "empty.txt": b"",
        "photos/small.bin": bytes(rnd.getrandbits(8) for _ in range(3000)) + b"\0" * 30000,
    }
    for name, data in files.items():
        path = os.path.join(src, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return sorted(files)


def write_random(path, size, seed):
    rnd = random.Random(seed)
    with open(path, "wb") as f:
        f.write(rnd.randbytes(size))


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    src = os.path.join(out, "src")
    os.makedirs(src, exist_ok=True)
    names = make_sources(src)
    fixtures = {}  # archive name -> password or None; the oracle decides how to extract

    for level in range(10):
        name = f"infozip_L{level}"
        run("zip", "-q", "-X", f"-{level}", os.path.join(out, name + ".zip"), *names, cwd=src)
        fixtures[name] = None
    run("7zz", "a", "-tzip", "-mx=9", os.path.join(out, "7zip_mx9.zip"), *names, cwd=src)
    fixtures["7zip_mx9"] = None
    # Info-ZIP's -fz writes Zip64 fields although nothing needs them: the central entries keep the compressed
    # size in 32 bits and move only the uncompressed size to the Zip64 field.
    run("zip", "-q", "-X", "-fz", "-6", os.path.join(out, "zip64_infozip.zip"), *names, cwd=src)
    fixtures["zip64_infozip"] = None

    # Stored data around the 1 MiB block size of the reader.
    big = os.path.join(out, "big")
    os.makedirs(big, exist_ok=True)
    sizes = {"m1.bin": MIB - 1, "e.bin": MIB, "p1.bin": MIB + 1, "three.bin": 3 * MIB}
    for i, (n, size) in enumerate(sizes.items()):
        write_random(os.path.join(big, n), size, 100 + i)
    run("zip", "-q", "-X", "-0", os.path.join(out, "stored_blocks.zip"), *sizes, cwd=big)
    fixtures["stored_blocks"] = None
    run("zip", "-q", "-X", "-6", os.path.join(out, "deflated_blocks.zip"), *sizes, cwd=big)
    fixtures["deflated_blocks"] = None
    with open(os.path.join(big, "zeros.bin"), "wb") as f:
        f.write(b"\0" * (50 * MIB))
    run("zip", "-q", "-X", "-9", os.path.join(out, "zeros50m.zip"), "zeros.bin", cwd=big)
    fixtures["zeros50m"] = None

    # Traditional encryption: Info-ZIP sets flag bit 3 on every encrypted entry, 7-Zip does not.
    run("zip", "-q", "-X", "-P", "secret", os.path.join(out, "zipcrypto_infozip.zip"), *names, cwd=src)
    fixtures["zipcrypto_infozip"] = "secret"
    run("7zz", "a", "-tzip", "-psecret", "-mem=ZipCrypto", os.path.join(out, "zipcrypto_7zip.zip"), *names, cwd=src)
    fixtures["zipcrypto_7zip"] = "secret"

    # Methods the engine refuses; 7-Zip extracts them for the record.
    run("7zz", "a", "-tzip", "-mm=Deflate64", os.path.join(out, "deflate64.zip"), "text.txt", cwd=src)
    fixtures["deflate64"] = None
    run("7zz", "a", "-tzip", "-mm=BZip2", os.path.join(out, "bzip2.zip"), "text.txt", cwd=src)
    fixtures["bzip2"] = None
    shutil.rmtree(big)

    manifest = {}
    for name, password in fixtures.items():
        path = os.path.join(out, name + ".zip")
        dest = os.path.join(out, "expected", name)
        os.makedirs(dest, exist_ok=True)
        entries = []
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                target = None
                if not info.is_dir():
                    target = os.path.join(dest, f"{len(entries)}.bin")
                    try:
                        pwd = password.encode() if password else None
                        with z.open(info, pwd=pwd) as f, open(target, "wb") as o:
                            shutil.copyfileobj(f, o)
                    except NotImplementedError:
                        # zipfile cannot read Deflate64; 7-Zip is the oracle there.
                        tmp = os.path.join(dest, "7z")
                        run("7zz", "x", "-y", f"-o{tmp}", path, info.filename)
                        os.replace(os.path.join(tmp, info.filename), target)
                        shutil.rmtree(tmp)
                entries.append({"name": info.filename, "size": info.file_size, "crc": info.CRC,
                                "method": info.compress_type, "flag": info.flag_bits, "expected": target})
        manifest[name] = {"path": path, "password": password, "entries": entries}
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)


if __name__ == "__main__":
    main()
