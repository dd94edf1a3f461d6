#!/usr/bin/env python3
"""Archives of 17 entries as Python, Info-ZIP and 7-Zip write them, damaged in code, and what a repaired copy
holds of them.

Usage:
  repair_fixtures.py build TOOL OUT         TOOL: python, infozip, infozip-zip64, 7zip, 7zip-aes (password
                                            "secret"); every third entry incompressible; python-intl and
                                            infozip-intl name them in a folder "Ünïcödé" with Unix modes 0640
                                            (Python's with comments); infozip-one is one 100,000-byte stored entry
  repair_fixtures.py damage KIND IN OUT     KIND: truncated, dir-wiped, garbage-between, garbage-inside,
                                            wrong-offset, lost-header (wrong offset, own header
                                            gone), prefixed, flipped-aes, flipped-plain, count-short (the
                                            end record counts 3), concatenated (an archive of 3 entries
                                            "front/aN.txt" in front), flipped-signature (of entry 5's local
                                            header), flipped-central (entry 4's method, 6's name and 7's CRC
                                            in their central records), flipped-values (entry 4's uncompressed
                                            size, its Zip64 value where it has one, and entry 7's method in
                                            their central records)
  repair_fixtures.py states ORIGINAL COPY   one line per entry of COPY: its name and "raw" (the original's
                                            compressed bytes, method, CRC and size as they stood, also under a
                                            name the original does not have), "same" (read back
                                            as the original), "cut" (a beginning of it), "unreadable" (its
                                            check fails) or "WRONG"; nothing when COPY cannot be
                                            read at all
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


def contents(tool="python"):
    r = random.Random(17)
    if tool == "infozip-one":
        return [("photo.jpg", bytes(r.getrandbits(8) for _ in range(100000)))]
    folder = "\u00dcn\u00efc\u00f6d\u00e9/\u00f1and\u00fa-" if tool.endswith("intl") else "pics/"
    out = []
    for i in range(COUNT):
        if i % 3 == 0:
            data = bytes(r.getrandbits(8) for _ in range(3000 + 300 * i))
        else:
            data = (b"entry %d line\n" % i) * (200 + 40 * i)
        out.append(("%sf%02d.%s" % (folder, i, "bin" if i % 3 == 0 else "txt"), data))
    return out


def front():
    """The archive put in front by the damage "concatenated"."""
    import io
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(3):
            z.writestr(zipfile.ZipInfo("front/a%d.txt" % i, (2021, 1, 2, 3, 4, 6)), b"front %d " % i * 300)
    return buf.getvalue()


def build(tool, out):
    if tool.startswith("python"):
        with zipfile.ZipFile(out, "w") as z:
            if tool.endswith("intl"):
                z.comment = "Archiv \u00fcber Fotos".encode()
            for i, (name, data) in enumerate(contents(tool)):
                info = zipfile.ZipInfo(name, (2022, 3, 4, 5, 6, 2 * (i % 30)))
                if tool.endswith("intl"):
                    info.comment = b"entry %d" % i
                    info.external_attr = 0o100640 << 16
                z.writestr(info, data, zipfile.ZIP_STORED if i % 3 == 0 else zipfile.ZIP_DEFLATED)
        return
    work = tempfile.mkdtemp()
    try:
        for name, data in contents(tool):
            if os.path.dirname(name):
                os.makedirs(os.path.join(work, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(work, name), 0o640)
        names = [n for n, _ in contents(tool)]
        target = os.path.abspath(out)
        if tool.startswith("infozip"):
            cmd = ["zip", "-q"] + (["-X"] if tool in ("infozip", "infozip-zip64") else [])
            cmd += (["-fz"] if tool.endswith("zip64") else []) + (["-0"] if tool == "infozip-one" else [])
            cmd += [target] + names
        else:
            cmd = ["7zz", "a", "-tzip", "-bd", "-bso0"] + (["-psecret", "-mem=AES256"] if tool.endswith("aes") else [])
            cmd += [target] + names
        subprocess.run(cmd, cwd=work, check=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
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


def central_record(data, central, index):
    """The position of the central record of entry index."""
    pos = central
    for _ in range(index):
        n, m, k = struct.unpack_from("<HHH", data, pos + 28)
        pos += 46 + n + m + k
    return pos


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
    if kind == "count-short":
        out = bytearray(data)
        end = data.rfind(b"PK\x05\x06")
        struct.pack_into("<HH", out, end + 8, 3, 3)
        return bytes(out)
    if kind == "concatenated":
        return front() + data
    if kind == "flipped-signature":
        out = bytearray(data)
        out[entries[5][1] + 2] ^= 0x01
        return bytes(out)
    if kind == "flipped-central":
        out = bytearray(data)
        out[central_record(data, central, 4) + 11] ^= 0x08  # the method's high byte
        out[central_record(data, central, 6) + 46 + 5] ^= 0x01  # a letter of the name
        out[central_record(data, central, 7) + 17] ^= 0x40  # the CRC's high byte
        return bytes(out)
    if kind == "flipped-values":
        out = bytearray(data)
        at = central_record(data, central, 4)
        size = at + 24
        if struct.unpack_from("<I", data, size)[0] == 0xFFFFFFFF:
            n, m = struct.unpack_from("<HH", data, at + 28)
            size = at + 46 + n
            while struct.unpack_from("<H", data, size)[0] != 1:
                size += 4 + struct.unpack_from("<H", data, size + 2)[0]
            size += 4  # the uncompressed size comes first in the Zip64 block
        out[size] ^= 0x04
        out[central_record(data, central, 7) + 11] ^= 0x10  # the method's high byte
        return bytes(out)
    raise SystemExit("unknown damage " + kind)


def canonical(name):
    """The name as written: UTF-8 stored without flag bit 11 is read by Python as code page 437."""
    try:
        return name.encode("cp437").decode("utf-8")
    except UnicodeError:
        return name


def raw_entries(path, data=None):
    import io
    if data is None:
        with open(path, "rb") as f:
            data = f.read()
    z = zipfile.ZipFile(io.BytesIO(data))
    out, infos = {}, {}
    for i in z.infolist():
        n, m = struct.unpack_from("<HH", data, i.header_offset + 26)
        start = i.header_offset + 30 + n + m
        out.setdefault(canonical(i.filename), []).append(
            (i.compress_type, i.CRC, i.file_size, data[start : start + i.compress_size]))
        infos[canonical(i.filename)] = (z, i)
    return out, infos


def states(original, copy):
    orig_raw, orig = raw_entries(original)
    ahead_raw, ahead = raw_entries(None, front())
    orig_raw.update(ahead_raw)
    orig.update(ahead)
    with open(copy, "rb") as f:
        data = f.read()
    try:
        rep = zipfile.ZipFile(copy)
    except zipfile.BadZipFile:
        return  # nothing in it can be read (zip -FF garbles the extra fields of some entries it salvages)
    for i in rep.infolist():
        name = canonical(i.filename)
        n, m = struct.unpack_from("<HH", data, i.header_offset + 26)
        start = i.header_offset + 30 + n + m
        raw = (i.compress_type, i.CRC, i.file_size, data[start : start + i.compress_size])
        if raw in orig_raw.get(name, []) or (name not in orig and any(raw in v for v in orig_raw.values())):
            state = "raw"  # also under a name that a damaged record gave it
        elif i.compress_type == 99:
            state = "unreadable"  # AES data that are not the original's: left to 7-Zip's check
        else:
            try:
                got = rep.read(i, pwd=b"secret")
                source, info = orig[name]
                whole = source.read(info, pwd=b"secret")
                state = "same" if got == whole else "cut" if whole.startswith(got) else "WRONG"
            except Exception:
                state = "unreadable"
        print(name, state)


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
