#!/usr/bin/env python3
"""Builds archives with Python's zipfile, Info-ZIP and 7-Zip and dumps what Python's zipfile reads from them.

Usage: dir_records.py OUTDIR

Writes OUTDIR/<name>.zip and OUTDIR/<name>.txt. A .txt file has one line per central entry:
  entry <start> <end> <create_version> <create_system> <extract_version> <flag_bits> <compress_type>
        <dos_date> <dos_time> <CRC> <compress_size> <file_size> <internal_attr> <external_attr> <header_offset>
        <volume> <name hex> <extra hex> <comment hex> <local header fields (11 numbers) via struct>
  end <eocd offset> <archive comment hex> [zip64 <zip64 end offset> <locator offset>]
<start>/<end> are the byte range of the central entry in the file. Hex fields are "-" when empty.
Also writes OUTDIR/dates.zip whose central entries carry random DOS dates and times, and OUTDIR/dates.txt:
  date <dos_date> <dos_time> <valid 0|1> <y> <m> <d> <H> <M> <S>
with the tuple Python's ZipInfo.date_time gives and whether it is a real calendar date.
"""
import datetime
import os
import random
import struct
import subprocess
import sys
import zipfile


def hx(b):
    return b.hex() if b else "-"


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def central_ranges(data, start_dir, count):
    out, pos = [], start_dir
    for _ in range(count):
        n, e, c = struct.unpack_from("<HHH", data, pos + 28)
        end = pos + 46 + n + e + c
        out.append((pos, end))
        pos = end
    return out


def dump(path, txt):
    data = open(path, "rb").read()
    with zipfile.ZipFile(path) as z, open(txt, "w") as f:
        infos = z.infolist()
        ranges = central_ranges(data, z.start_dir, len(infos))
        for info, (s, e) in zip(infos, ranges):
            raw_name = data[s + 46:s + 46 + struct.unpack_from("<H", data, s + 28)[0]]
            dos_date = (info.date_time[0] - 1980) << 9 | info.date_time[1] << 5 | info.date_time[2]
            dos_time = info.date_time[3] << 11 | info.date_time[4] << 5 | info.date_time[5] // 2
            lh = struct.unpack_from("<IHHHHHIIIHH", data, info.header_offset)
            f.write(" ".join(str(v) for v in (
                "entry", s, e, info.create_version, info.create_system, info.extract_version, info.flag_bits,
                info.compress_type, dos_date, dos_time, info.CRC, info.compress_size, info.file_size,
                info.internal_attr, info.external_attr, info.header_offset, info.volume, hx(raw_name),
                hx(info.extra), hx(info.comment), *lh)) + "\n")
        eocd = data.rfind(b"PK\x05\x06")
        line = f"end {eocd} {hx(z.comment)}"
        loc = eocd - 20
        if loc >= 0 and data[loc:loc + 4] == b"PK\x06\x07":
            z64 = struct.unpack_from("<Q", data, loc + 8)[0]
            line += f" zip64 {z64} {loc}"
        f.write(line + "\n")


def make_dates(out):
    rnd = random.Random(11)
    path = os.path.join(out, "dates.zip")
    pairs = [(0, 0), (0x21, 0), (0x3F9F, 0xBF7D), (0x2800 | 2 << 5 | 29, 0), (0x2A00 | 2 << 5 | 29, 0),
             (0x21, 24 << 11), (0x21, 60 << 5), (0x21, 30), (0x21, 29), (0x1A0 | 1, 0), (0x21 | 12 << 5, 0)]
    pairs += [(rnd.getrandbits(16), rnd.getrandbits(16)) for _ in range(1500)]
    with zipfile.ZipFile(path, "w") as z:
        for i in range(len(pairs)):
            z.writestr(zipfile.ZipInfo(f"d{i}", (1990, 1, 1, 0, 0, 0)), b"")
    data = bytearray(open(path, "rb").read())
    with zipfile.ZipFile(path) as z:
        ranges = central_ranges(data, z.start_dir, len(pairs))
    for (s, _), (d, t) in zip(ranges, pairs):
        struct.pack_into("<HH", data, s + 12, t, d)
    open(path, "wb").write(data)
    with zipfile.ZipFile(path) as z, open(os.path.join(out, "dates.txt"), "w") as f:
        for info, (d, t) in zip(z.infolist(), pairs):
            try:
                datetime.datetime(*info.date_time)
                valid = 1
            except ValueError:
                valid = 0
            f.write(" ".join(str(v) for v in ("date", d, t, valid, *info.date_time)) + "\n")


def nu_block(name):
    units = name.encode("utf-16-le")
    data = b"NUCX" + struct.pack("<I", len(units) // 2) + units
    return struct.pack("<HH", 0x554E, len(data)) + data


def main():
    out = os.path.abspath(sys.argv[1])
    src = os.path.join(out, "src")
    os.makedirs(os.path.join(src, "folder", "sub"), exist_ok=True)
    files = {"a.txt": b"hello " * 500, "folder/b.bin": bytes(range(256)) * 40, "folder/sub/empty.txt": b""}
    for n, d in files.items():
        open(os.path.join(src, n), "wb").write(d)
    archives = []

    p = os.path.join(out, "python.zip")
    with zipfile.ZipFile(p, "w") as z:
        z.comment = b"archive comment"
        i = zipfile.ZipInfo("stored.txt", (2020, 2, 29, 23, 59, 58))
        i.comment = b"entry comment"
        z.writestr(i, b"stored data" * 10)
        i = zipfile.ZipInfo("deflated.txt", (1980, 1, 1, 0, 0, 0))
        i.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(i, b"deflated data " * 100)
        z.writestr("caf\u00e9/\u65e5\u672c.txt", b"utf8 name")
        i = zipfile.ZipInfo("with-nu.txt")
        i.extra = nu_block("\u00e4\u00f6 nu.txt") + struct.pack("<HH", 0xCAFE, 3) + b"xyz"
        z.writestr(i, b"nu")
        z.writestr("dir/", b"")
    archives.append("python")

    p = os.path.join(out, "python_zip64.zip")
    with zipfile.ZipFile(p, "w") as z:
        with z.open("forced.bin", "w", force_zip64=True) as f:
            f.write(b"x" * 1000)
        z.writestr("plain.txt", b"plain")
    archives.append("python_zip64")

    run("zip", "-q", "-r", "-z", os.path.join(out, "infozip.zip"), "a.txt", "folder", cwd=src,
        ) if False else None
    subprocess.run(["zip", "-q", "-r", "-z", os.path.join(out, "infozip.zip"), "a.txt", "folder"], cwd=src,
                   input=b"info-zip comment\n", check=True, stdout=subprocess.DEVNULL)
    archives.append("infozip")
    run("zip", "-q", "-fz", os.path.join(out, "infozip_fz.zip"), "a.txt", "folder/b.bin", cwd=src)
    archives.append("infozip_fz")
    run("7zz", "a", "-tzip", os.path.join(out, "7zip.zip"), "a.txt", "folder", cwd=src)
    archives.append("7zip")
    run("7zz", "a", "-tzip", "-psecret", "-mem=AES256", os.path.join(out, "7zip_aes.zip"), "a.txt",
        "folder", cwd=src)
    archives.append("7zip_aes")

    for name in archives:
        dump(os.path.join(out, name + ".zip"), os.path.join(out, name + ".txt"))
    make_dates(out)


if __name__ == "__main__":
    main()
