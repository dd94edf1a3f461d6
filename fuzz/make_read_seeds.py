#!/usr/bin/env python3
"""Writes the seed archives of the entry-reading fuzz target into fuzz/corpus/read/ (a few hundred bytes each)."""
import io
import os
import subprocess
import sys
import tempfile
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "read")
sys.path.insert(0, os.path.join(here, "..", "tests", "scripts"))
import hostile_archives  # noqa: E402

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

# Damaged archives that the damage tests read too: entries sharing one local header's data (the shared-data
# zip bomb, where only the first may read it), a local header without its signature, an archive cut in the data.
hostile_archives.write(out, ["shared_small", "bad_signature", "cut_data"])
