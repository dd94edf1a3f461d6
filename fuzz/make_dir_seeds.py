#!/usr/bin/env python3
"""Writes the small seed archives of the directory fuzz target into fuzz/corpus/dir (run from anywhere): a few
sound shapes here, and every hostile archive that the directory tests load."""
import io
import os
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "dir")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts"))
import hostile_archives  # noqa: E402

# shared_kernel's megabyte of data would slow every run of the fuzz targets; shared_small has its shape.
HOSTILE = [n for n in hostile_archives.ENTRIES if n != "shared_kernel"]


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def archive(build):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        build(z)
    return bytearray(b.getvalue())


class Unseekable(io.RawIOBase):
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)

    def seekable(self):
        return False


def main():
    os.makedirs(OUT, exist_ok=True)
    plain = archive(lambda z: (z.writestr("a.txt", b"alpha"), z.writestr("dir/", b""),
                               z.writestr("d.bin", b"x" * 40, zipfile.ZIP_DEFLATED)))
    save("plain.zip", plain)
    save("empty.zip", b"PK\x05\x06" + b"\0" * 18)
    save("stub.zip", b"MZ PK\x03\x04 stub\n" + plain)

    def zip64(z):
        with z.open("big.bin", "w", force_zip64=True) as f:
            f.write(b"y" * 30)
    save("zip64.zip", archive(zip64))
    many = archive(lambda z: [z.writestr(f"{i}", b"") for i in range(70)])
    save("many.zip", many)

    u = Unseekable()
    with zipfile.ZipFile(u, "w") as z:
        z.writestr("dd.txt", b"descriptor" * 5)
        with z.open("s.bin", "w") as f:
            f.write(bytes(plain))
    save("descriptors.zip", u.data)

    def names(z):
        i = zipfile.ZipInfo("stored")
        i.extra = struct.pack("<HH", 0x554E, 12) + b"NUCX" + struct.pack("<I", 2) + "\u00e4b".encode("utf-16-le")
        z.writestr(i, b"nu")
        z.writestr("caf\u00e9.txt", b"utf8")
        i = zipfile.ZipInfo("aes")
        i.extra = struct.pack("<HH", 0x9901, 7) + b"\x02\x00AE\x03\x08\x00"
        i.flag_bits = 1
        z.writestr(i, b"")
        z.writestr(zipfile.ZipInfo(""), b"")
    save("names.zip", archive(names))

    cut = archive(lambda z: [z.writestr(f"f{i}.txt", b"data" * i) for i in range(5)])
    save("cut.zip", cut[:len(cut) - 40])
    # Shapes of the loader: a zip glued in front of another, and Zip64 data descriptors next to 16-byte ones
    # without a directory.
    save("glued.zip", archive(lambda z: z.writestr("front.txt", b"front")) + plain)
    u = Unseekable()
    with zipfile.ZipFile(u, "w") as z:
        with z.open("z64.bin", "w", force_zip64=True) as f:
            f.write(b"zip64 descriptor" * 3)
        z.writestr("empty.txt", b"", zipfile.ZIP_DEFLATED)
        z.writestr("after.txt", b"after")
    d = bytes(u.data)
    save("descriptors64_cut.zip", d[:d.find(b"PK\x01\x02")])
    hostile_archives.write(OUT, HOSTILE)


if __name__ == "__main__":
    main()
