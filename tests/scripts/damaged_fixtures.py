#!/usr/bin/env python3
"""Builds damaged and hostile archives for the engine's checks, with Python's zipfile and a few patched bytes.

Usage: damaged_fixtures.py OUTDIR

  shared_kernel.zip  one deflated local entry and 50 central entries that all point at it (the shared-data
                     zip bomb; Info-ZIP's unzip calls it "overlapped components")
  quoted.zip         q.bin stored, its data holding the whole local entry of kernel.bin, which the directory
                     lists too (the quoted-overlap zip bomb)
  cut_data.zip       small.txt and big.bin, cut inside big.bin's data; no directory, no end record
  cut_header.zip     the same, cut inside big.bin's local header
  bad_crc_noend.zip  a.txt with a wrong CRC in its local header; no directory, no end record
  bad_signature.zip  three entries; the local header of the second has lost its signature
"""
import io
import os
import random
import struct
import sys
import zipfile


def central_entries(data):
    """(offset, length) of each central entry, and the end record's offset."""
    end = data.rfind(b"PK\x05\x06")
    size, start = struct.unpack_from("<II", data, end + 12)
    out, pos = [], start
    while pos < start + size:
        n, m, k = struct.unpack_from("<HHH", data, pos + 28)
        out.append((pos, 46 + n + m + k))
        pos += 46 + n + m + k
    return out, end


def with_directory(body, entries):
    """body followed by the given central entries and an end record for them."""
    cd = b"".join(entries)
    return body + cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(cd), len(body), 0)


def main():
    out = sys.argv[1]
    rnd = random.Random(12)

    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr(zipfile.ZipInfo("kernel.bin", (2021, 5, 5, 5, 5, 4)), bytes(1 << 20), zipfile.ZIP_DEFLATED)
    one = b.getvalue()
    pos, length = central_entries(one)[0][0]
    open(os.path.join(out, "shared_kernel.zip"), "wb").write(with_directory(one[:pos], [one[pos:pos + length]] * 50))

    local = one[:pos]
    q = io.BytesIO()
    with zipfile.ZipFile(q, "w") as z:
        z.writestr(zipfile.ZipInfo("q.bin", (2021, 5, 5, 5, 5, 4)), local)
    qd = q.getvalue()
    qpos, qlen = central_entries(qd)[0][0]
    inner = 30 + len("q.bin")
    kernel = bytearray(one[pos:pos + length])
    struct.pack_into("<I", kernel, 42, inner)
    open(os.path.join(out, "quoted.zip"), "wb").write(with_directory(qd[:qpos], [qd[qpos:qpos + qlen], bytes(kernel)]))

    c = io.BytesIO()
    with zipfile.ZipFile(c, "w") as z:
        z.writestr("small.txt", b"small and whole\n" * 6)
        z.writestr("big.bin", rnd.randbytes(50000))
    cd = c.getvalue()
    big = cd.find(b"PK\x03\x04", 4)
    open(os.path.join(out, "cut_data.zip"), "wb").write(cd[:big + 30 + len("big.bin") + 1000])
    open(os.path.join(out, "cut_header.zip"), "wb").write(cd[:big + 20])

    d = io.BytesIO()
    with zipfile.ZipFile(d, "w") as z:
        z.writestr("a.txt", b"the CRC of this entry is wrong\n" * 10)
    dd = bytearray(d.getvalue())
    struct.pack_into("<I", dd, 14, struct.unpack_from("<I", dd, 14)[0] ^ 1)
    first = central_entries(bytes(dd))[0][0][0]
    open(os.path.join(out, "bad_crc_noend.zip"), "wb").write(dd[:first])

    s = io.BytesIO()
    with zipfile.ZipFile(s, "w") as z:
        for n in ("one.txt", "two.txt", "three.txt"):
            z.writestr(n, (n + "\n").encode() * 20)
    sd = bytearray(s.getvalue())
    second = sd.find(b"PK\x03\x04", 4)
    sd[second + 3] = 0x05
    open(os.path.join(out, "bad_signature.zip"), "wb").write(sd)


if __name__ == "__main__":
    main()
