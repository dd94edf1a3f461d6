#!/usr/bin/env python3
"""Archives of 17 entries as Python, Info-ZIP and 7-Zip write them, damaged in code, and what a repaired copy
holds of them.

Usage:
  repair_fixtures.py build TOOL OUT         TOOL: python, infozip, infozip-zip64, 7zip, 7zip-aes (password
                                            "secret"); every third entry incompressible
  repair_fixtures.py damage KIND IN OUT     KIND: truncated, dir-wiped, garbage-between, garbage-inside,
                                            wrong-offset, lost-header (wrong offset, own header
                                            gone), prefixed, flipped-aes, flipped-plain
  repair_fixtures.py states ORIGINAL COPY   one line per entry of COPY: its name and "raw" (the original's
                                            compressed bytes, method and CRC as they stood), "same" (read back
                                            as the original), "cut" (a beginning of it), "unreadable" (its
                                            check fails) or "WRONG"
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

COUNT = 17


def contents():
    r = random.Random(17)
    out = []
    for i in range(COUNT):
        if i % 3 == 0:
            data = bytes(r.getrandbits(8) for _ in range(3000 + 300 * i))
        else:
            data = (b"entry %d line\n" % i) * (200 + 40 * i)
        out.append(("pics/f%02d.%s" % (i, "bin" if i % 3 == 0 else "txt"), data))
    return out


def build(tool, out):
    if tool == "python":
        with zipfile.ZipFile(out, "w") as z:
            for i, (name, data) in enumerate(contents()):
                info = zipfile.ZipInfo(name, (2022, 3, 4, 5, 6, 2 * (i % 30)))
                z.writestr(info, data, zipfile.ZIP_STORED if i % 3 == 0 else zipfile.ZIP_DEFLATED)
        return
    work = tempfile.mkdtemp()
    try:
        for name, data in contents():
            os.makedirs(os.path.join(work, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        names = [n for n, _ in contents()]
        target = os.path.abspath(out)
        if tool.startswith("infozip"):
            cmd = ["zip", "-q", "-X"] + (["-fz"] if tool.endswith("zip64") else []) + [target] + names
        else:
            cmd = ["7zz", "a", "-tzip", "-bd", "-bso0"] + (["-psecret", "-mem=AES256"] if tool.endswith("aes") else [])
            cmd += [target] + names
        subprocess.run(cmd, cwd=work, check=True)
    finally:
        shutil.rmtree(work)


def layout(data):
    """Each entry as the intact archive has it: (name, local header offset, data start, compressed size), and
    the start of the central directory and its entries' offsets."""
    import io
    z = zipfile.ZipFile(io.BytesIO(data))
    entries = []
    for i in z.infolist():
        n, m = struct.unpack_from("<HH", data, i.header_offset + 26)
        entries.append((i.filename, i.header_offset, i.header_offset + 30 + n + m, i.compress_size, i.compress_type))
    central = data.find(b"PK\x01\x02", entries[-1][2] + entries[-1][3])
    return entries, central


def garbage(n, seed):
    return bytes(random.Random(seed).getrandbits(8) for _ in range(n)).replace(b"PK", b"QK")


def damage(kind, data):
    entries, central = layout(data)
    if kind == "truncated":
        return data[: len(data) * 6 // 10]
    if kind == "dir-wiped":
        return data[:central] + bytes(len(data) - central)
    if kind == "garbage-between":
        at = entries[9][1]
        return data[:at] + garbage(5000, 1) + data[at:]
    if kind == "garbage-inside":
        _, _, start, size, _ = entries[5]
        at = start + size // 2
        return data[:at] + garbage(3000, 2) + data[at:]
    if kind in ("wrong-offset", "lost-header"):
        out = bytearray(data)
        if kind == "lost-header":
            out[entries[11][1] : entries[11][1] + 4] = b"XXXX"
        pos = central
        for _ in range(11):
            n, m, k = struct.unpack_from("<HHH", out, pos + 28)
            pos += 46 + n + m + k
        struct.pack_into("<I", out, pos + 42, entries[3][1])
        return bytes(out)
    if kind == "prefixed":
        return garbage(1000, 3) + data
    if kind in ("flipped-aes", "flipped-plain"):
        want = 99 if kind == "flipped-aes" else zipfile.ZIP_STORED
        _, _, start, size, _ = next(e for e in entries[1:] if e[4] == want)
        out = bytearray(data)
        out[start + size // 2] ^= 0x10
        return bytes(out)
    raise SystemExit("unknown damage " + kind)


def raw_entries(path):
    with open(path, "rb") as f:
        data = f.read()
    z = zipfile.ZipFile(path)
    out = {}
    for i in z.infolist():
        n, m = struct.unpack_from("<HH", data, i.header_offset + 26)
        start = i.header_offset + 30 + n + m
        out.setdefault(i.filename, []).append((i.compress_type, i.CRC, data[start : start + i.compress_size]))
    return z, out


def states(original, copy):
    orig, orig_raw = raw_entries(original)
    rep, _ = raw_entries(copy)
    with open(copy, "rb") as f:
        data = f.read()
    for i in rep.infolist():
        n, m = struct.unpack_from("<HH", data, i.header_offset + 26)
        start = i.header_offset + 30 + n + m
        raw = (i.compress_type, i.CRC, data[start : start + i.compress_size])
        if raw in orig_raw.get(i.filename, []):
            state = "raw"
        elif i.compress_type == 99:
            state = "unreadable"  # AES data that are not the original's: left to 7-Zip's check
        else:
            try:
                got = rep.read(i, pwd=b"secret")
                whole = orig.read(i.filename, pwd=b"secret")
                state = "same" if got == whole else "cut" if whole.startswith(got) else "WRONG"
            except Exception:
                state = "unreadable"
        print(i.filename, state)


def main():
    op = sys.argv[1]
    if op == "build":
        build(sys.argv[2], sys.argv[3])
    elif op == "damage":
        with open(sys.argv[3], "rb") as f:
            data = f.read()
        with open(sys.argv[4], "wb") as f:
            f.write(damage(sys.argv[2], data))
    elif op == "states":
        states(sys.argv[2], sys.argv[3])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
