#!/usr/bin/env python3
"""Writes the seed archives of the change fuzz target into fuzz/corpus/change (run from anywhere): the seeds of
the commit target, archives whose names and comments lead readers astray when an entry becomes last, and
archives whose entries declare more than a commit may take for granted."""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "change")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "scripts"))
import hostile_archives  # noqa: E402
# What a reader takes for a Zip64 locator when it stands 20 bytes in front of the end record.
LOCATOR = b"PK\x06\x07" + b"\x01" * 16


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def archive(build):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        build(z)
    return b.getvalue()


def local(name, data):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                       len(name), 0) + name + data


def central(name, offset, size, crc):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x21, crc, size, size, len(name), 0, 0,
                       0, 0, 0, offset) + name


def declared_over_directory():
    """a.txt, then b.txt, whose local header is gone and whose 289 declared bytes run over a directory padded
    to the size its end record gives, and an archive comment. Opens strictly; a directory written where the
    old one began would lie inside b.txt's data, and the file would end before them."""
    a = local(b"a.txt", b"hello")
    start = len(a) + 20
    directory = central(b"a.txt", 0, 5, zlib.crc32(b"hello")) + central(b"b.txt", len(a), 289, 0) + b"J" * 200
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(directory), start, 10)
    return a + b"X" * 20 + directory + end + b"0123456789"


def main():
    os.makedirs(OUT, exist_ok=True)
    commit = os.path.join(HERE, "corpus", "commit")
    for name in sorted(os.listdir(commit)):
        shutil.copyfile(os.path.join(commit, name), os.path.join(OUT, name))

    def pair(z):
        z.writestr("a.txt", "first")
        z.writestr("b.txt", "second")
        z.getinfo("a.txt").comment = b"note" + LOCATOR

    save("comment_ends_in_locator.zip", archive(pair))
    # The last bytes of the input become the last entry's comment.
    save("tail_is_locator.zip", archive(lambda z: z.writestr("a.txt", "first")) + b"tail" + LOCATOR)
    save("declared_over_directory.zip", declared_over_directory())
    # Uncompressed sizes bound by no file: progress sums them.
    near = 2**63 - 1
    save("zip64_uncompressed_near_limit.zip",
         hostile_archives.zip64_values(hostile_archives.intact(), [(i, hostile_archives.UNCOMPRESSED, near)
                                                                    for i in range(3)]))
    # Info-ZIP's zip on Linux: a UTF-8 name without flag bit 11, under host 3.
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "photo-\u00e4.txt"), "w").write("x")
        subprocess.run(["zip", "-qX", "linux.zip", "photo-\u00e4.txt"], cwd=d, check=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
        shutil.copyfile(os.path.join(d, "linux.zip"), os.path.join(OUT, "linux_utf8_name.zip"))


if __name__ == "__main__":
    main()
