#!/usr/bin/env python3
"""Writes the small seed archives of the directory fuzz target into fuzz/corpus/dir (run from anywhere)."""
import io
import os
import struct
import zipfile

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "dir")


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
    hostile = bytearray(plain)
    end = hostile.rfind(b"PK\x05\x06")
    struct.pack_into("<HH", hostile, end + 8, 0xFFFF, 0xFFFF)
    save("count.zip", hostile)
    z64 = bytearray(archive(zip64))
    end = z64.rfind(b"PK\x05\x06")
    save("locator.zip", z64[:end] + struct.pack("<IIQI", 0x07064B50, 0, 2**63 + 5, 1) + z64[end:])

    # Hostile shapes of the loader: a zip glued in front of another, Zip64 data descriptors next to 16-byte
    # ones without a directory, entries sharing one local header, and a Zip64 offset of 2^63.
    save("glued.zip", archive(lambda z: z.writestr("front.txt", b"front")) + plain)
    u = Unseekable()
    with zipfile.ZipFile(u, "w") as z:
        with z.open("z64.bin", "w", force_zip64=True) as f:
            f.write(b"zip64 descriptor" * 3)
        z.writestr("empty.txt", b"", zipfile.ZIP_DEFLATED)
        z.writestr("after.txt", b"after")
    d = bytes(u.data)
    save("descriptors64_cut.zip", d[:d.find(b"PK\x01\x02")])
    one = archive(lambda z: z.writestr("k.bin", bytes(300), zipfile.ZIP_DEFLATED))
    cd = one.find(b"PK\x01\x02")
    entry = one[cd:one.rfind(b"PK\x05\x06")]
    save("shared.zip", one[:cd] + entry * 4 + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 4, 4, 4 * len(entry), cd, 0))
    huge = bytearray(plain)
    at = huge.find(b"PK\x01\x02")
    n, m = struct.unpack_from("<HH", huge, at + 28)
    struct.pack_into("<I", huge, at + 42, 0xFFFFFFFF)
    struct.pack_into("<H", huge, at + 30, m + 12)
    huge[at + 46 + n + m:at + 46 + n + m] = struct.pack("<HHQ", 1, 8, 2**63 + 30)
    end = huge.rfind(b"PK\x05\x06")
    struct.pack_into("<I", huge, end + 12, struct.unpack_from("<I", huge, end + 12)[0] + 12)
    save("offset63.zip", huge)


if __name__ == "__main__":
    main()
