#!/usr/bin/env python3
"""Zip files and pictures for the browsing and thumbnail tests.

  browse_fixtures.py zip OUT.zip SPEC.json   SPEC: a list of entries, each
      {"name": stored name, "file": path of the data (or "text": literal data),
       "hidden": DOS hidden bit, "dir": folder entry, "stored": no compression, "bad_crc": wrong CRC-32}
  browse_fixtures.py gif OUT.gif W H R G B    a one-colour GIF (Qt writes none)
"""
import json
import struct
import sys
import zipfile


def make_zip(out, spec):
    bad = []
    with zipfile.ZipFile(out, "w") as z:
        for e in spec:
            info = zipfile.ZipInfo(e["name"], date_time=tuple(e.get("date", (2015, 6, 22, 0, 30, 0))))
            info.create_system = 0  # DOS attributes in the low byte
            attr = 0
            if e.get("hidden"):
                attr |= 0x02
            if e.get("dir"):
                attr |= 0x10
                if not info.filename.endswith("/"):
                    info.filename += "/"
            info.external_attr = attr
            info.compress_type = zipfile.ZIP_STORED if e.get("stored") or e.get("dir") else zipfile.ZIP_DEFLATED
            if "file" in e:
                data = open(e["file"], "rb").read()
            else:
                data = e.get("text", "").encode()
            z.writestr(info, b"" if e.get("dir") else data)
            if e.get("bad_crc"):
                bad.append(info.filename)
    if bad:
        # Flip the stored CRC-32 in both headers: the data stay readable, the check fails.
        blob = bytearray(open(out, "rb").read())
        with zipfile.ZipFile(out) as z:
            infos = {i.filename: i for i in z.infolist()}
        for name in bad:
            i = infos[name]
            crc = struct.pack("<I", i.CRC)
            wrong = struct.pack("<I", i.CRC ^ 0xFFFFFFFF)
            lh = i.header_offset
            assert blob[lh + 14:lh + 18] == crc
            blob[lh + 14:lh + 18] = wrong
            # The central record of the same name.
            start = 0
            while True:
                pos = blob.find(b"PK\x01\x02", start)
                if pos < 0:
                    raise SystemExit("central record not found")
                n = struct.unpack_from("<H", blob, pos + 28)[0]
                if bytes(blob[pos + 46:pos + 46 + n]) == name.encode():
                    blob[pos + 16:pos + 20] = wrong
                    break
                start = pos + 4
        open(out, "wb").write(bytes(blob))


def make_gif(out, w, h, r, g, b):
    # Two-colour palette, every pixel colour 0. The LZW stream restarts (clear code) every two pixels so the
    # code width stays at three bits.
    clear, end = 4, 5
    codes = []
    pixels = w * h
    for i in range(0, pixels, 2):
        codes.append(clear)
        codes.extend([0] * min(2, pixels - i))
    codes.append(end)
    bits, nbits, data = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 3
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    blocks = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    gif = b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0) + bytes([r, g, b, 0, 0, 0])
    gif += b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x02" + bytes(blocks) + b"\x00\x3b"
    open(out, "wb").write(gif)


if __name__ == "__main__":
    if sys.argv[1] == "zip":
        make_zip(sys.argv[2], json.load(open(sys.argv[3])))
    elif sys.argv[1] == "gif":
        make_gif(sys.argv[2], *map(int, sys.argv[3:9]))
    else:
        raise SystemExit("unknown command")
