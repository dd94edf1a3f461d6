#!/usr/bin/env python3
"""Damaged and hostile archives, each built by name: the directory and damage tests load them, and the fuzz
seed scripts copy them into the corpora. Built from Python's zipfile with a few patched bytes; every build
gives the same bytes.

Usage: hostile_archives.py OUTDIR [NAME...]   writes OUTDIR/NAME.zip for each name (all of them when none)

Most are the archive "intact" (a.txt, the folder b/ and c.bin, stored) with one thing wrong in its records;
ENTRIES below says what each name holds.
"""
import io
import os
import random
import struct
import sys
import zipfile

DATE = (2021, 5, 5, 5, 5, 4)
THREE = [("a.txt", b"alpha"), ("b/", b""), ("c.bin", b"c" * 300)]
END = 0x06054B50

# Central entry fields that a Zip64 block can stand for.
UNCOMPRESSED, COMPRESSED, OFFSET = 24, 20, 42


def build(entries, method=zipfile.ZIP_STORED):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, DATE), data, method)
    return bytearray(b.getvalue())


def central_entries(data):
    """(offset, length) of each central entry, and the end record's offset."""
    end = data.rfind(b"PK\x05\x06")
    size, start = struct.unpack_from("<II", data, end + 12)
    out, pos = [], start
    while pos < start + size:
        n, m, k = struct.unpack_from("<HHH", data, pos + 28)
        out.append((pos, 46 + n + m + k))
        pos += 46 + n + m + k
    return out, end


def with_directory(body, entries):
    """body followed by the given central entries and an end record for them."""
    cd = b"".join(entries)
    return bytearray(body + cd + struct.pack("<IHHHHIIH", END, 0, 0, len(entries), len(entries), len(cd),
                                             len(body), 0))


def patched(data, at, fmt, *values):
    out = bytearray(data)
    struct.pack_into(fmt, out, at, *values)
    return out


def end_of(data):
    return data.rfind(b"PK\x05\x06")


def zip64_values(data, values):
    """data with central entries taking a value from a Zip64 block: values is [(entry, field, value)], one
    field per entry, whose 32-bit field then holds the marker."""
    out = bytearray(data)
    entries, end = central_entries(out)
    for at, field, value in sorted(values, reverse=True):
        pos, length = entries[at]
        struct.pack_into("<I", out, pos + field, 0xFFFFFFFF)
        m = struct.unpack_from("<H", out, pos + 30)[0]
        struct.pack_into("<H", out, pos + 30, m + 12)
        n = struct.unpack_from("<H", out, pos + 28)[0]
        out[pos + 46 + n + m:pos + 46 + n + m] = struct.pack("<HHQ", 1, 8, value)
        end += 12
    size = struct.unpack_from("<I", out, end + 12)[0]
    struct.pack_into("<I", out, end + 12, size + 12 * len(values))
    return out


def zip64_records(data, count, dir_size):
    """data with a Zip64 end record (count entries, a directory of dir_size bytes) and its locator before the
    end record, whose fields then all hold markers."""
    end = end_of(data)
    start = struct.unpack_from("<I", data, end + 16)[0]
    record = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, dir_size, start)
    locator = struct.pack("<IIQI", 0x07064B50, 0, end, 1)
    tail = patched(data[end:], 8, "<HHII", 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    return data[:end] + record + locator + tail


def locator_to(data, target):
    """data with 80 zero bytes and a Zip64 locator naming target in front of its end record."""
    end = end_of(data)
    return data[:end] + bytes(80) + struct.pack("<IIQI", 0x07064B50, 0, target, 1) + data[end:]


def intact():
    return build(THREE)


def three_dir_size():
    (first, _), end = central_entries(intact())[0][0], end_of(intact())
    return end - first


def with_slack(data, slack):
    """data with slack zero bytes between its last central entry and the end record, counted in the
    directory's size: bytes that hold no whole record."""
    end = end_of(data)
    size = struct.unpack_from("<I", data, end + 12)[0]
    return data[:end] + bytes(slack) + patched(data[end:], 12, "<I", size + slack)


def without_local_signatures():
    data = with_slack(intact(), 10)
    for i in range(len(data) - 3):
        if data[i:i + 4] == b"PK\x03\x04":
            data[i] = ord("X")
    return patched(data, end_of(data) + 10, "<H", 9000)


def shared(size, copies):
    """One deflated local entry of size zero bytes and copies central entries that all point at it (the
    shared-data zip bomb; Info-ZIP's unzip calls it "overlapped components")."""
    one = build([("kernel.bin", bytes(size))], zipfile.ZIP_DEFLATED)
    (pos, length), = central_entries(one)[0]
    return with_directory(one[:pos], [one[pos:pos + length]] * copies)


def quoted_parts():
    """The local entries of q.bin (stored, its data the whole local entry of kernel.bin) with the central entry
    of q.bin and one of kernel.bin that points inside q.bin's data, and where that is."""
    one = build([("kernel.bin", bytes(1 << 20))], zipfile.ZIP_DEFLATED)
    (pos, length), = central_entries(one)[0]
    q = build([("q.bin", one[:pos])])
    (qpos, qlen), = central_entries(q)[0]
    inner = 30 + len("q.bin")
    kernel = patched(one[pos:pos + length], 42, "<I", inner)
    return q[:qpos], q[qpos:qpos + qlen], kernel, inner


def quoted():
    body, q, kernel, _ = quoted_parts()
    return with_directory(body, [q, kernel])


def quoted_listed_apart():
    """The entries of quoted.zip listed kernel.bin first, and q.bin as holding no more than its name: the data
    no longer overlap, whatever the order."""
    body, q, kernel, inner = quoted_parts()
    return with_directory(body, [kernel, patched(q, 20, "<II", inner - 30, inner - 30)])


def cut_source():
    return build([("small.txt", b"small and whole\n" * 6), ("big.bin", random.Random(12).randbytes(50000))])


def cut(inside_header):
    data = cut_source()
    big = data.find(b"PK\x03\x04", 4)
    return data[:big + 20] if inside_header else data[:big + 30 + len("big.bin") + 1000]


def bad_crc_noend():
    data = build([("a.txt", b"the CRC of this entry is wrong\n" * 10)])
    data = patched(data, 14, "<I", struct.unpack_from("<I", data, 14)[0] ^ 1)
    return data[:central_entries(data)[0][0][0]]


def comment_holds_end():
    """intact, with a comment that holds an end record for an empty directory: a reader that takes the last
    signature it meets finds no entries."""
    data = intact()
    fake = struct.pack("<IHHHHIIH", END, 0, 0, 0, 0, 0, 0, 0)
    comment = b"note " + fake + b" tail"
    return patched(data, end_of(data) + 20, "<H", len(comment)) + comment


def declared_past_end():
    """intact, with an end record that claims volume 512 (so no size is checked against the file), a.txt
    deflated and declaring 2.5 GB from 240 MB of data, and b/ and c.bin far past the end of the file."""
    data = intact()
    (a, _), (b, _), (c, _) = central_entries(data)[0]
    data = patched(data, a + 10, "<H", 8)
    data = patched(data, a + 20, "<II", 239760250, 2506421205)
    data = patched(data, b + 42, "<I", 1023410176)
    data = patched(data, c + 42, "<I", 1023410276)
    return patched(data, end_of(data) + 4, "<H", 512)


def bad_signature():
    data = build([(n, (n + "\n").encode() * 20) for n in ("one.txt", "two.txt", "three.txt")])
    data[data.find(b"PK\x03\x04", 4) + 3] = 0x05
    return data


ENTRIES = {
    "intact": (intact, "a.txt, b/ and c.bin, nothing wrong"),
    # The end record and the Zip64 end record.
    "start_outside": (lambda: patched(intact(), end_of(intact()) + 12, "<II", end_of(intact()) + 1, 0),
                      "a directory one byte longer than all that stands before the end record"),
    "dir_size_past_file": (lambda: patched(intact(), end_of(intact()) + 12, "<I", 0x7FFFFFF0),
                           "a directory size far past the file"),
    "dir_start_before_file": (lambda: patched(intact(), end_of(intact()) + 12, "<I", end_of(intact())),
                              "a directory size that puts its start before the file"),
    "count_too_large": (lambda: patched(with_slack(intact(), 10), end_of(intact()) + 10 + 8, "<HH", 9000, 9000),
                        "an entry count beyond what the directory holds, whose last 10 bytes hold no record"),
    "count_past_records": (lambda: patched(intact(), end_of(intact()) + 8, "<HH", 9000, 9000),
                           "an entry count beyond the records that fill the directory"),
    "count_without_records": (lambda: patched(intact(), end_of(intact()) + 12, "<II", 0, end_of(intact())),
                              "three entries counted in a directory of no bytes, right before the end record"),
    "count_ffff": (lambda: patched(intact(), end_of(intact()) + 8, "<HH", 0xFFFF, 0xFFFF),
                   "the Zip64 marker as the entry count, without Zip64 records"),
    "no_end_record": (lambda: intact()[:end_of(intact())], "no end record"),
    "zip64_records": (lambda: zip64_records(intact(), 3, three_dir_size()), "Zip64 end records, nothing wrong"),
    "zip64_dir_size_past_file": (lambda: zip64_records(intact(), 3, 0xFFFFFFFFFFFFFF00),
                                 "a Zip64 directory size far past the file"),
    "zip64_dir_before_file": (lambda: zip64_records(intact(), 3, three_dir_size() + 1000),
                              "a Zip64 directory size that puts its start before the file"),
    "zip64_count_4g": (lambda: zip64_records(intact(), 0xFFFFFFFF, three_dir_size()),
                       "a Zip64 entry count of four billion"),
    "zip64_count_high_bits": (lambda: zip64_records(intact(), 0x10000000F, three_dir_size()),
                              "a Zip64 entry count above 32 bits whose low half is too many as well"),
    "zip64_end_record_gone": (lambda: patched(zip64_records(intact(), 3, three_dir_size()), end_of(intact()), "<I", 0),
                              "a Zip64 locator whose record has lost its signature"),
    "locator_past_file": (lambda: locator_to(intact(), 0xFFFFFFFFFFFFFFF0), "a Zip64 locator far past the file"),
    "locator_2p63": (lambda: locator_to(intact(), 2**63 + 5), "a Zip64 locator at 2^63 and more"),
    "locator_past_end": (lambda: locator_to(intact(), 0x100000), "a Zip64 locator past the end of the file"),
    "locator_at_start": (lambda: locator_to(intact(), 0), "a Zip64 locator naming the first local header"),
    "comment_holds_end": (comment_holds_end, "a comment that holds an end record for an empty directory"),
    "declared_past_end": (declared_past_end, "an end record of volume 512, a.txt declaring 2.5 GB, b/ and c.bin "
                                             "far past the end"),
    # Central entries.
    "central_signature": (lambda: patched(intact(), central_entries(intact())[0][1][0], "<I", 0x02014B51),
                          "entry 1 without its central header signature"),
    "extra_past_directory": (lambda: patched(intact(), central_entries(intact())[0][2][0] + 30, "<H", 60000),
                             "entry 2 with an extra field length past the directory"),
    "zip64_uncompressed_2p63": (lambda: zip64_values(intact(), [(2, UNCOMPRESSED, 2**63)]),
                                "entry 2 with a Zip64 uncompressed size of 2^63"),
    "zip64_compressed_2p63": (lambda: zip64_values(intact(), [(2, COMPRESSED, 2**63)]),
                              "entry 2 with a Zip64 compressed size of 2^63"),
    "zip64_offset_2p63": (lambda: zip64_values(intact(), [(1, OFFSET, 2**63)]), "entry 1 with a Zip64 offset of 2^63"),
    "zip64_offset_max": (lambda: zip64_values(intact(), [(1, OFFSET, 2**64 - 1)]),
                         "entry 1 with a Zip64 offset of 2^64 - 1"),
    "zip64_offset_past_end": (lambda: zip64_values(intact(), [(1, OFFSET, 100000)]),
                              "entry 1 with a Zip64 offset past the end of the file"),
    "zip64_compressed_past_end": (lambda: zip64_values(intact(), [(2, COMPRESSED, 100000)]),
                                  "entry 2 with a Zip64 compressed size past the end of the file"),
    "zip64_sizes_near_limit": (lambda: zip64_values(intact(), [(0, COMPRESSED, 0x7FFFFFFFFFFFFFF0),
                                                               (2, COMPRESSED, 0x7FFFFFFFFFFFFFF0)]),
                               "entries 0 and 2 with Zip64 compressed sizes just below 2^63, that overflow a sum"),
    # Local headers.
    "no_local_header": (lambda: b"x" * 100, "100 bytes with no record at all"),
    "no_local_signatures": (without_local_signatures,
                            "every local header without its signature, and a count beyond what the directory holds, "
                            "whose last 10 bytes hold no record"),
    "bad_signature": (bad_signature, "one.txt, two.txt and three.txt; the local header of two.txt has lost its signature"),
    "cut_data": (lambda: cut(False), "small.txt and big.bin, cut inside big.bin's data; no directory, no end record"),
    "cut_header": (lambda: cut(True), "the same, cut inside big.bin's local header"),
    "bad_crc_noend": (bad_crc_noend, "a.txt with a wrong CRC in its local header; no directory, no end record"),
    # Entries whose data overlap.
    "shared_kernel": (lambda: shared(1 << 20, 50), "50 central entries naming one deflated local entry of 1 MiB"),
    "shared_small": (lambda: shared(4000, 4), "the same with 4 entries of 4000 bytes"),
    "quoted": (quoted, "q.bin, whose stored data hold the whole local entry of kernel.bin, which the directory "
                       "lists too (the quoted-overlap zip bomb)"),
    "quoted_listed_apart": (quoted_listed_apart, "the local entries of quoted, listed so that no data overlap"),
}


def write(out, names=None):
    for name in names or ENTRIES:
        with open(os.path.join(out, name + ".zip"), "wb") as f:
            f.write(ENTRIES[name][0]())


if __name__ == "__main__":
    write(sys.argv[1], sys.argv[2:])
