#!/usr/bin/env python3
"""Builds the directory-loading corpus and dumps what Python's zipfile sees in each archive.

Usage: dir_corpus.py OUTDIR

For every archive OUTDIR/<name>.zip writes OUTDIR/<name>.txt:
  archive <entry count> <archive comment hex>
  entry <name utf-8 hex> <flag_bits> <compress_type> <dos date> <dos time> <CRC> <compress_size> <file_size>
        <header_offset> <external_attr> <internal_attr> <comment hex> <extra hex> <made by> <extract_version>
Python's header_offset counts from the start of the file (a stub in front included). Hex fields are "-" when
empty. Archives that zipfile cannot read (the cut ones) get no .txt; the test lists them with `7zz l`.
"""
import io
import os
import random
import struct
import subprocess
import sys
import zipfile


def hx(b):
    return b.hex() if b else "-"


def run(*args, cwd=None, data=None):
    subprocess.run(args, cwd=cwd, input=data, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def dump(path):
    with zipfile.ZipFile(path) as z, open(path[:-4] + ".txt", "w") as f:
        infos = z.infolist()
        f.write(f"archive {len(infos)} {hx(z.comment)}\n")
        for i in infos:
            d = (i.date_time[0] - 1980) << 9 | i.date_time[1] << 5 | i.date_time[2]
            t = i.date_time[3] << 11 | i.date_time[4] << 5 | i.date_time[5] // 2
            f.write(" ".join(str(v) for v in (
                "entry", hx(i.filename.encode("utf-8")), i.flag_bits, i.compress_type, d, t, i.CRC,
                i.compress_size, i.file_size, i.header_offset, i.external_attr, i.internal_attr, hx(i.comment),
                hx(i.extra), i.create_system << 8 | i.create_version, i.extract_version)) + "\n")


class Unseekable(io.RawIOBase):
    """A write-only stream that cannot seek, so zipfile writes data descriptors."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)

    def seekable(self):
        return False


def with_folders(z):
    z.writestr(zipfile.ZipInfo("pics/"), b"")
    z.writestr(zipfile.ZipInfo("pics/2014/"), b"")
    z.writestr("pics/2014/a.jpg", b"\xff\xd8" + bytes(range(256)) * 20, zipfile.ZIP_DEFLATED)
    z.writestr("pics/b.txt", b"plain text\n" * 50)


def main():
    out = os.path.abspath(sys.argv[1])
    src = os.path.join(out, "src")
    os.makedirs(os.path.join(src, "docs", "deep"), exist_ok=True)
    os.makedirs(os.path.join(src, "emptydir"), exist_ok=True)
    rnd = random.Random(5)
    files = {"readme.txt": b"read me\n" * 300, "docs/r.bin": rnd.randbytes(7000), "docs/deep/empty.dat": b"",
             "\u00fcn\u00efcode \u65e5\u672c.txt": b"unicode name\n"}
    for n, d in files.items():
        with open(os.path.join(src, n), "wb") as f:
            f.write(d)
    names = []

    p = os.path.join(out, "py_comments.zip")
    with zipfile.ZipFile(p, "w") as z:
        z.comment = b"the archive comment"
        i = zipfile.ZipInfo("stored.txt", (2019, 7, 14, 12, 30, 44))
        i.comment = b"stored entry comment"
        z.writestr(i, b"stored " * 40)
        i = zipfile.ZipInfo("deflated.bin", (2001, 1, 31, 1, 2, 4))
        i.compress_type = zipfile.ZIP_DEFLATED
        i.comment = b"\xe9t\xe9"
        z.writestr(i, bytes(range(256)) * 64)
        z.writestr("caf\u00e9/na\u00efve.txt", b"a UTF-8 name")
    names.append("py_comments")

    run("zip", "-q", "-r", "-z", os.path.join(out, "infozip.zip"), "readme.txt", "docs", "emptydir", cwd=src,
        data=b"Info-ZIP archive comment\n")
    names.append("infozip")

    run("7zz", "a", "-tzip", "-mcu=on", "-psecret", "-mem=AES256", os.path.join(out, "7zip_aes.zip"),
        "readme.txt", "docs", "\u00fcn\u00efcode \u65e5\u672c.txt", cwd=src)
    names.append("7zip_aes")

    p = os.path.join(out, "py_zip64.zip")
    with zipfile.ZipFile(p, "w") as z:
        for n in ("one.bin", "two.bin"):
            with z.open(n, "w", force_zip64=True) as f:
                f.write(rnd.randbytes(3000))
        z.writestr("small.txt", b"small")
    names.append("py_zip64")

    for name, count in (("many70000", 70000), ("exact65535", 65535)):
        with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w") as z:
            for i in range(count):
                z.writestr(zipfile.ZipInfo(f"d{i // 1000}/f{i}.txt", (2020, 1, 1, 0, 0, 0)), b"")
        names.append(name)

    # Behind a stub with a decoy local-header signature; offsets as written (not counting the stub), and
    # once adjusted by Info-ZIP (zip -A) so they count from the start of the file.
    stub = b"#!/bin/sh\necho stub\n" + b"PK\x03\x04" + b"\x14\x00" * 20 + b"\n" * 37
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:
        with_folders(z)
    with open(os.path.join(out, "stub_plain.zip"), "wb") as f:
        f.write(stub + inner.getvalue())
    names.append("stub_plain")
    with open(os.path.join(out, "stub_adjusted.zip"), "wb") as f:
        f.write(stub + inner.getvalue())
    run("zip", "-q", "-A", os.path.join(out, "stub_adjusted.zip"))
    names.append("stub_adjusted")
    u = Unseekable()
    with zipfile.ZipFile(u, "w") as z:
        z.writestr("dd/a.txt", b"descriptor " * 30, zipfile.ZIP_DEFLATED)
        with z.open("dd/b.bin", "w") as f:
            f.write(rnd.randbytes(2000))
        z.writestr(zipfile.ZipInfo("dd/folder/"), b"")
    with open(os.path.join(out, "stub_descriptors.zip"), "wb") as f:
        f.write(stub + bytes(u.data))
    names.append("stub_descriptors")
    with open(os.path.join(out, "stub_empty.zip"), "wb") as f:
        f.write(stub + b"PK\x05\x06" + b"\0" * 18)
    names.append("stub_empty")

    # A central directory whose entries are not in the order of the data.
    p = os.path.join(out, "shuffled.zip")
    with zipfile.ZipFile(p, "w") as z:
        for i in range(12):
            z.writestr(f"s{i:02}.txt", f"entry {i}\n".encode() * (i + 1))
    data = bytearray(open(p, "rb").read())
    eocd = data.rfind(b"PK\x05\x06")
    size, offset = struct.unpack_from("<II", data, eocd + 12)
    entries, pos = [], offset
    while pos < offset + size:
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        entries.append(bytes(data[pos:pos + 46 + n + e + c]))
        pos += 46 + n + e + c
    random.Random(3).shuffle(entries)
    data[offset:offset + size] = b"".join(entries)
    open(p, "wb").write(data)
    names.append("shuffled")

    # A zip file glued in front of another: the stub itself begins with a local header, and only the shift
    # between where the directory stands and where the end record says it does tells where the archive begins.
    front = io.BytesIO()
    with zipfile.ZipFile(front, "w") as z:
        z.writestr(zipfile.ZipInfo("front.txt", (2020, 1, 1, 0, 0, 0)), b"the zip in front\n" * 20)
    back = io.BytesIO()
    with zipfile.ZipFile(back, "w") as z:
        with_folders(z)
    with open(os.path.join(out, "glued.zip"), "wb") as f:
        f.write(front.getvalue() + back.getvalue())
    names.append("glued")

    p = os.path.join(out, "empty_name.zip")
    with zipfile.ZipFile(p, "w") as z:
        z.writestr("first.txt", b"1")
        z.writestr(zipfile.ZipInfo(""), b"nameless")
        z.writestr(zipfile.ZipInfo(""), b"nameless too")
        z.writestr("FIRST.TXT", b"2")
    names.append("empty_name")

    for n in names:
        dump(os.path.join(out, n + ".zip"))

    # Cut archives for the rebuild: inside the central directory, inside the last entry's data, and inside
    # an entry's header; plus one that stores a whole zip file inside it and is cut after that entry.
    whole = open(os.path.join(out, "infozip.zip"), "rb").read()
    cd = struct.unpack_from("<I", whole, whole.rfind(b"PK\x05\x06") + 16)[0]
    open(os.path.join(out, "cut_in_dir.zip"), "wb").write(whole[:cd + 60])
    big = os.path.join(out, "big.zip")
    run("zip", "-q", "-0", big, "readme.txt", "docs/r.bin", cwd=src)
    b = open(big, "rb").read()
    open(os.path.join(out, "cut_in_data.zip"), "wb").write(b[:len(b) - 2000])
    second = b.find(b"PK\x03\x04", 4)
    open(os.path.join(out, "cut_in_header.zip"), "wb").write(b[:second + 20])
    nested = os.path.join(out, "nested_full.zip")
    with zipfile.ZipFile(nested, "w") as z:
        z.writestr("inner.zip", open(os.path.join(out, "py_comments.zip"), "rb").read())
        # Enough data after it that the inner archive's end record is out of reach of the end-record search.
        z.writestr("after.bin", rnd.randbytes(70000))
    n = open(nested, "rb").read()
    outer_cd = struct.unpack_from("<I", n, n.rfind(b"PK\x05\x06") + 16)[0]
    open(os.path.join(out, "cut_nested.zip"), "wb").write(n[:outer_cd])
    u = Unseekable()
    with zipfile.ZipFile(u, "w") as z:
        z.writestr("dd/a.txt", b"descriptor " * 30, zipfile.ZIP_DEFLATED)
        with z.open("dd/inner.zip", "w") as f:
            f.write(open(os.path.join(out, "py_comments.zip"), "rb").read())
        z.writestr("dd/empty.txt", b"")
        # Zip64 descriptors (24 bytes) next to 16-byte ones that read alike: an empty deflated entry.
        with z.open("dd/z64.bin", "w", force_zip64=True) as f:
            f.write(rnd.randbytes(3000))
        z.writestr("dd/empty_deflated.txt", b"", zipfile.ZIP_DEFLATED)
        with z.open(zipfile.ZipInfo("dd/z64_empty.txt"), "w", force_zip64=True) as f:
            pass
        z.writestr("dd/after.bin", rnd.randbytes(70000))
    d = bytes(u.data)
    # 7-Zip stops listing at a stored archive with a data descriptor; Python's view of the whole file is the
    # oracle for this one.
    open(os.path.join(out, "descriptors_full.zip"), "wb").write(d)
    dump(os.path.join(out, "descriptors_full.zip"))
    outer_cd = struct.unpack_from("<I", d, d.rfind(b"PK\x05\x06") + 16)[0]
    open(os.path.join(out, "cut_descriptors.zip"), "wb").write(d[:outer_cd + 10])
    os.remove(big)


if __name__ == "__main__":
    main()
