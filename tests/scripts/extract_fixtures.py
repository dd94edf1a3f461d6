#!/usr/bin/env python3
"""Builds the archives of the extraction tests, and the tree Info-ZIP unzip extracts from one of them.

Usage: extract_fixtures.py OUTDIR   (run with TZ=UTC, as the tests are)

OUTDIR/tree.zip     made by `zip -X -r` from OUTDIR/src/tree; OUTDIR/unzip holds `unzip -d` of it
OUTDIR/paths.zip    hostile entry names, each entry holding its own name; one name holds a NUL byte
OUTDIR/three.zip    a.txt, b.txt, c.txt, stored; b.txt has one data byte changed (its CRC fails)
OUTDIR/big.zip      big.bin, 3 MiB of random bytes, stored
OUTDIR/folders.zip  a folder entry "photos" with attribute 0x10 but no trailing "/", "empty/", "x/y.txt"
OUTDIR/attrs.zip    ro.txt (DOS read-only) and rw.txt, both with setuid, setgid and sticky in their Unix bits
OUTDIR/dates.zip    good.txt (2010-06-15 08:30:10) and bad.txt (month 13)
OUTDIR/forged.zip   f.bin, stored, 200,000 bytes of data under records that claim 1000 uncompressed bytes
OUTDIR/enc.zip      secret.txt (Info-ZIP, password "secret", flag bit 3) and plain.txt unencrypted
OUTDIR/enc_crc.zip  secret.txt encrypted without flag bit 3 (check byte from the CRC), password "secret"
OUTDIR/tree_noend.zip   tree.zip cut before its central directory (every local header intact)
OUTDIR/three_noend.zip  three.zip cut the same way (its damaged item stays damaged)
OUTDIR/enc_noend.zip    enc.zip cut the same way
OUTDIR/notzip.txt       plain text
OUTDIR/manifest.txt     key=value lines: chance=<a wrong password that passes the check byte of enc.zip>,
                        chance_crc=<the same for enc_crc.zip>
"""
import os
import random
import struct
import subprocess
import sys
import time
import zipfile
import zlib

MIB = 1 << 20


def run(*args, cwd=None):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def write(path, data, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def make_tree(src):
    rnd = random.Random(11)
    base = time.mktime((2019, 5, 17, 13, 45, 22, 0, 0, -1))
    files = {
        "tree/a.txt": b"alpha\n" * 100,
        "tree/empty.bin": b"",
        "tree/sub/c.txt": b"The quick brown fox jumps over the lazy dog.\n" * 3000,
        "tree/sub/deep/b.bin": rnd.randbytes(200_000),
        "tree/sp ace & \u00fc.txt".encode().decode(): b"unicode name\n",
        "tree/ro.txt": b"read only\n",
    }
    for i, (name, data) in enumerate(sorted(files.items())):
        write(os.path.join(src, name), data, base + 3600 * 24 * 40 * i + 2 * i)
    os.makedirs(os.path.join(src, "tree/emptydir"), exist_ok=True)
    os.chmod(os.path.join(src, "tree/ro.txt"), 0o444)


def cut_before_directory(src, dst):
    with zipfile.ZipFile(src) as z:
        start = min(i.header_offset for i in z.infolist())
        end = max(i.header_offset for i in z.infolist())
        last = [i for i in z.infolist() if i.header_offset == end][0]
    data = open(src, "rb").read()
    # The central directory follows the last entry's data.
    name_len, extra_len = struct.unpack("<HH", data[end + 26:end + 30])
    stop = end + 30 + name_len + extra_len + last.compress_size
    with open(dst, "wb") as f:
        f.write(data[start:stop])


class ZipCrypto:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for c in password:
            self.update(c)

    def update(self, c):
        self.k[0] = zlib.crc32(bytes([c]), self.k[0] ^ 0xFFFFFFFF) ^ 0xFFFFFFFF
        self.k[1] = (self.k[1] + (self.k[0] & 0xFF)) & 0xFFFFFFFF
        self.k[1] = (self.k[1] * 134775813 + 1) & 0xFFFFFFFF
        self.k[2] = zlib.crc32(bytes([self.k[1] >> 24]), self.k[2] ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def decrypt(self, data):
        out = bytearray()
        for b in data:
            t = (self.k[2] | 2) & 0xFFFF
            p = b ^ (((t * (t ^ 1)) >> 8) & 0xFF)
            self.update(p)
            out.append(p)
        return bytes(out)

    def encrypt(self, data):
        out = bytearray()
        for p in data:
            t = (self.k[2] | 2) & 0xFFFF
            out.append(p ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(p)
        return bytes(out)


def chance_password(path, name, right):
    """A password other than right whose decrypted header ends in the entry's check byte."""
    data = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    off = info.header_offset
    flag, = struct.unpack("<H", data[off + 6:off + 8])
    dos_time, = struct.unpack("<H", data[off + 10:off + 12])
    name_len, extra_len = struct.unpack("<HH", data[off + 26:off + 30])
    header = data[off + 30 + name_len + extra_len:][:12]
    check = (dos_time >> 8) if flag & 8 else (info.CRC >> 24)
    for i in range(100000):
        pw = f"wrong{i}".encode()
        if pw != right and ZipCrypto(pw).decrypt(header)[11] == check:
            return pw.decode()
    raise SystemExit("no chance password found")


def make_enc_crc(path):
    """One deflated entry encrypted without flag bit 3: the check byte is the CRC's high byte."""
    plain = b"The secret text, long enough to be sure that a wrong key wrecks it.\n" * 200
    co = zlib.compressobj(6, zlib.DEFLATED, -15)
    comp = co.compress(plain) + co.flush()
    crc = zlib.crc32(plain)
    z = ZipCrypto(b"secret")
    header = bytes(random.Random(5).randbytes(11)) + bytes([crc >> 24])
    enc = z.encrypt(header) + z.encrypt(comp)
    name = b"secret.txt"
    tm, dt = 0x6000, 0x5A21
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 1, 8, tm, dt, crc, len(enc), len(plain), len(name), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 1, 8, tm, dt, crc, len(enc), len(plain),
                          len(name), 0, 0, 0, 0, 0, 0)
    cd = central + name
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), len(local) + len(name) + len(enc), 0)
    with open(path, "wb") as f:
        f.write(local + name + enc + cd + end)


def add(z, name, data, attr=0x20, date_time=(2021, 3, 4, 5, 6, 8)):
    zi = zipfile.ZipInfo(name, date_time)
    zi.external_attr = attr
    zi.compress_type = zipfile.ZIP_STORED
    z.writestr(zi, data)


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    src = os.path.join(out, "src")
    make_tree(src)
    run("zip", "-q", "-X", "-r", os.path.join(out, "tree.zip"), "tree", cwd=src)
    run("unzip", "-q", "-o", os.path.join(out, "tree.zip"), "-d", os.path.join(out, "unzip"))

    paths = os.path.join(out, "paths.zip")
    with zipfile.ZipFile(paths, "w") as z:
        for n in ["../evil.txt", "/abs/evil.txt", "C:\\evil.txt", "\\\\srv\\share\\x.txt", "a/../../e2.txt",
                  "dir\\f.txt", "12:30.jpg", "nul#name.txt", "link.txt"]:
            add(z, n, b"x" if "#" in n else n.encode())
    # zipfile cuts names at a NUL byte, so the byte goes in afterwards.
    data = open(paths, "rb").read().replace(b"nul#name.txt", b"nul\0name.txt")
    open(paths, "wb").write(data)

    three = os.path.join(out, "three.zip")
    with zipfile.ZipFile(three, "w") as z:
        for n in ["a.txt", "b.txt", "c.txt"]:
            add(z, n, (n * 1000).encode())
    data = bytearray(open(three, "rb").read())
    with zipfile.ZipFile(three) as z:
        info = z.getinfo("b.txt")
    data[info.header_offset + 30 + len("b.txt") + 100] ^= 0xFF
    open(three, "wb").write(data)

    with zipfile.ZipFile(os.path.join(out, "big.zip"), "w") as z:
        add(z, "big.bin", random.Random(3).randbytes(3 * MIB))

    with zipfile.ZipFile(os.path.join(out, "folders.zip"), "w") as z:
        add(z, "photos", b"", attr=0x10)
        add(z, "empty/", b"", attr=0x10)
        add(z, "x/y.txt", b"why\n")

    unix_bits = (0o107777 << 16)
    with zipfile.ZipFile(os.path.join(out, "attrs.zip"), "w") as z:
        add(z, "ro.txt", b"ro\n", attr=unix_bits | 0x21)
        add(z, "rw.txt", b"rw\n", attr=unix_bits | 0x20)

    dates = os.path.join(out, "dates.zip")
    with zipfile.ZipFile(dates, "w") as z:
        add(z, "good.txt", b"good\n", date_time=(2010, 6, 15, 8, 30, 10))
        add(z, "bad.txt", b"bad\n")
    data = bytearray(open(dates, "rb").read())
    bad_date = (41 << 9) | (13 << 5) | 1  # 2021, month 13, day 1
    for sig, off in ((b"PK\x03\x04", 12), (b"PK\x01\x02", 14)):
        pos = data.rfind(sig)  # the second entry is the last of each kind
        data[pos + off:pos + off + 2] = struct.pack("<H", bad_date)
    open(dates, "wb").write(data)

    # A stored entry whose records claim 1000 bytes while 200,000 follow.
    forged = os.path.join(out, "forged.zip")
    with zipfile.ZipFile(forged, "w") as z:
        add(z, "f.bin", random.Random(9).randbytes(200_000))
    data = bytearray(open(forged, "rb").read())
    data[22:26] = struct.pack("<I", 1000)
    pos = data.rfind(b"PK\x01\x02")
    data[pos + 24:pos + 28] = struct.pack("<I", 1000)
    open(forged, "wb").write(data)

    enc_src = os.path.join(out, "encsrc")
    write(os.path.join(enc_src, "secret.txt"), b"The secret text, long enough for a wrong key to wreck it.\n" * 200)
    write(os.path.join(enc_src, "plain.txt"), b"nothing to hide\n")
    run("zip", "-q", "-X", "-P", "secret", os.path.join(out, "enc.zip"), "secret.txt", cwd=enc_src)
    run("zip", "-q", "-X", os.path.join(out, "enc.zip"), "plain.txt", cwd=enc_src)
    make_enc_crc(os.path.join(out, "enc_crc.zip"))

    cut_before_directory(os.path.join(out, "tree.zip"), os.path.join(out, "tree_noend.zip"))
    cut_before_directory(three, os.path.join(out, "three_noend.zip"))
    cut_before_directory(os.path.join(out, "enc.zip"), os.path.join(out, "enc_noend.zip"))
    write(os.path.join(out, "notzip.txt"), b"This is not a zip file.\n" * 20)

    with open(os.path.join(out, "manifest.txt"), "w") as f:
        f.write(f"chance={chance_password(os.path.join(out, 'enc.zip'), 'secret.txt', b'secret')}\n")
        f.write(f"chance_crc={chance_password(os.path.join(out, 'enc_crc.zip'), 'secret.txt', b'secret')}\n")


if __name__ == "__main__":
    main()
