#!/usr/bin/env python3
"""Writes the seed archives of the entry-reading fuzz target into fuzz/corpus/read/ (a few hundred bytes each)."""
import io
import os
import struct
import subprocess
import tempfile
import zipfile

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "read")
os.makedirs(out, exist_ok=True)


def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def archive(method, entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for n, d in entries:
            z.writestr(n, d)
    return buf.getvalue()


text = b"thumbnail " * 40
save("stored.zip", archive(zipfile.ZIP_STORED, [("a.txt", text), ("dir/", b""), ("empty", b"")]))
save("deflated.zip", archive(zipfile.ZIP_DEFLATED, [("a.jpg", text), ("b.png", bytes(range(256)))]))
with tempfile.TemporaryDirectory() as tmp:
    with open(os.path.join(tmp, "p.txt"), "wb") as f:
        f.write(text)
    subprocess.run(["zip", "-q", "-X", "-P", "secret", "crypt.zip", "p.txt"], cwd=tmp, check=True)
    with open(os.path.join(tmp, "crypt.zip"), "rb") as f:
        save("zipcrypto.zip", f.read())

# Entries that share one local header's data (the shared-data zip bomb): only the first may read it.
one = archive(zipfile.ZIP_DEFLATED, [("k.bin", bytes(4000))])
cd = one.find(b"PK\x01\x02")
entry = one[cd:one.rfind(b"PK\x05\x06")]
save("shared.zip", one[:cd] + entry * 4 + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 4, 4, 4 * len(entry), cd, 0))
