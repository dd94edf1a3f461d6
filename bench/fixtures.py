"""Makes the benchmarks' archives at run time (none is kept in the repository).

    fixtures.py names OUT COUNT          COUNT empty entries named as a photo collection names them
    fixtures.py tiny OUT COUNT           COUNT small text files in folders of 100, zipped by Info-ZIP
    fixtures.py photos-text OUT PHOTOS PHOTO_BYTES TEXTS TEXT_WORDS
                                         photo-like and text files, zipped by Info-ZIP at its default level
    fixtures.py notes OUT COUNT          the small text files of `tiny` as a folder, not zipped
    fixtures.py big OUT MEGABYTES        a stored archive of 5 MB photo-like entries, MEGABYTES in all, and
                                         OUT.add: one more 5 MB file to add to it
    fixtures.py zeros OUT KILOBYTES      KILOBYTES of streamed Deflate entries of 1 MiB of zeros each, whose
                                         data descriptors lost their signatures, and no directory
"""
import os
import random
import shutil
import subprocess
import sys
import zipfile


def names(out, count):
    # Folders of 500, mixed case, every 50th name non-ASCII (stored as UTF-8 with flag bit 11).
    with zipfile.ZipFile(out, "w") as z:
        for i in range(count):
            n = f"Album {i // 500:03}/IMG_{i:06}" + ("_\u00e9t\u00e9" if i % 50 == 0 else "") + ".JPG"
            z.writestr(zipfile.ZipInfo(n, (2015, 6, 1, 12, 0, 0)), b"")


def zip_folder(out, src):
    subprocess.run(["zip", "-q", "-r", os.path.abspath(out), "."], cwd=src, check=True)
    shutil.rmtree(src)


def words(rnd, count):
    return ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(2, 10)))
            for _ in range(count)]


def notes(src, count):
    # Notes of 50 to 500 bytes, as a folder of small text files has them.
    rnd = random.Random(2)
    vocabulary = words(rnd, 2000)
    shutil.rmtree(src, ignore_errors=True)
    for i in range(count):
        folder = os.path.join(src, "notes", f"f{i // 100:04}")
        if i % 100 == 0:
            os.makedirs(folder)
        text = " ".join(rnd.choices(vocabulary, k=rnd.randrange(8, 80)))[: rnd.randrange(50, 500)]
        with open(os.path.join(folder, f"note_{i:06}.txt"), "w") as f:
            f.write(text + "\n")


def tiny(out, count):
    src = out + ".src"
    notes(src, count)
    zip_folder(out, src)


def big(out, megabytes):
    rnd = random.Random(3)
    table = bytes(i * 200 // 256 for i in range(256))
    chunk = 5 << 20
    block = rnd.randbytes(chunk).translate(table)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for i in range(max(1, (megabytes << 20) // chunk)):
            # Each entry differs in its first bytes, so no two are the same file.
            z.writestr(f"photos/p{i:05}.jpg", i.to_bytes(8, "little") + block[8:])
    with open(out + ".add", "wb") as f:
        f.write(rnd.randbytes(chunk).translate(table))


def photos_text(out, photos, photo_bytes, texts, text_words):
    # Photos: bytes of high entropy, as JPEG data are (deflate saves a few percent); texts: words.
    rnd = random.Random(1)
    src = out + ".src"
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(os.path.join(src, "photos"))
    os.makedirs(os.path.join(src, "notes"))
    table = bytes(i * 200 // 256 for i in range(256))
    for i in range(photos):
        size = photo_bytes * 9 // 10 + rnd.randrange(photo_bytes // 5 + 1)
        with open(os.path.join(src, "photos", f"photo{i:03}.jpg"), "wb") as f:
            f.write(rnd.randbytes(size).translate(table))
    vocabulary = words(rnd, 5000)
    for i in range(texts):
        with open(os.path.join(src, "notes", f"notes{i:02}.txt"), "w") as f:
            f.write(" ".join(rnd.choices(vocabulary, k=text_words)))
    zip_folder(out, src)


def zeros(out, kilobytes):
    # As a writer to a pipe makes them (sizes in descriptors after the data), each entry about a thousandth of
    # what it inflates to. Without signatures on the descriptors and without a directory, where an entry ends
    # is found only by inflating it.
    class Pipe:
        def __init__(self):
            self.data = bytearray()

        def write(self, b):
            self.data += b
            return len(b)

        def flush(self):
            pass

    pipe = Pipe()
    with zipfile.ZipFile(pipe, "w") as z:
        k = 0
        while len(pipe.data) < kilobytes * 1000:
            info = zipfile.ZipInfo(f"zeros/z{k:05}.bin", (2021, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w") as w:
                w.write(bytes(1 << 20))
            k += 1
    data = bytes(pipe.data)
    with open(out, "wb") as f:
        f.write(data[: data.find(b"PK\x01\x02")].replace(b"PK\x07\x08", b""))


def main(argv):
    kind, out, args = argv[1], argv[2], [int(a) for a in argv[3:]]
    {"names": names, "tiny": tiny, "photos-text": photos_text, "notes": notes, "big": big, "zeros": zeros}[kind](
        out, *args)


if __name__ == "__main__":
    main(sys.argv)
