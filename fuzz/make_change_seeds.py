#!/usr/bin/env python3
"""Writes the seed archives of the change fuzz target into fuzz/corpus/change (run from anywhere): the seeds of
the commit target, and archives whose names and comments lead readers astray when an entry becomes last."""
import io
import os
import shutil
import subprocess
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "change")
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
    # Info-ZIP's zip on Linux: a UTF-8 name without flag bit 11, under host 3.
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "photo-\u00e4.txt"), "w").write("x")
        subprocess.run(["zip", "-qX", "linux.zip", "photo-\u00e4.txt"], cwd=d, check=True,
                       env=dict(os.environ, LC_ALL="C.UTF-8"))
        shutil.copyfile(os.path.join(d, "linux.zip"), os.path.join(OUT, "linux_utf8_name.zip"))


if __name__ == "__main__":
    main()
