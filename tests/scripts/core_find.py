#!/usr/bin/env python3
"""Writes the archive the search tests list: files in the root and in folders, folder items, hidden and system
entries, case variants, names without or with an empty extension, an empty entry and one that grew."""
import os
import sys
import zipfile

HIDDEN, SYSTEM, DIRECTORY, ARCHIVE = 0x02, 0x04, 0x10, 0x20


def add(z, name, data=b"", attr=ARCHIVE, method=zipfile.ZIP_DEFLATED, comment=b""):
    info = zipfile.ZipInfo(name, date_time=(2014, 5, 13, 16, 53, 20))
    info.external_attr = attr
    info.compress_type = method
    info.comment = comment
    z.writestr(info, data)


def main(path):
    with zipfile.ZipFile(path, "w") as z:
        add(z, "a.jpg", b"A" * 1000, comment=b"first")
        add(z, "B.JPG", b"B" * 10)
        add(z, "readme", b"text")
        add(z, "dot.", b"")
        add(z, "x.txt", os.urandom(64))  # deflated random data grows
        add(z, "sub/", attr=DIRECTORY, method=zipfile.ZIP_STORED)
        add(z, "sub/b.jpg", b"b" * 100)
        add(z, "sub/deep/", attr=DIRECTORY, method=zipfile.ZIP_STORED)
        add(z, "sub/deep/c.jpg", b"c" * 100)
        add(z, "hidden.jpg", b"h", attr=ARCHIVE | HIDDEN)
        add(z, "system.jpg", b"s", attr=ARCHIVE | SYSTEM)
        add(z, "secret/", attr=DIRECTORY | HIDDEN, method=zipfile.ZIP_STORED)
        add(z, "Photos/IMG.JPG", b"p" * 50)
        add(z, "photos/img2.jpg", b"q" * 50)
        add(z, "empty.jpg", b"")
        z.comment = b"archive comment"


if __name__ == "__main__":
    main(sys.argv[1])
