#!/usr/bin/env python3
"""Checks the layout of a multi-volume zip set, volume files given in order (the last holds the end records).

    volume_check.py [--max-size N] VOLUME1 VOLUME2 ... LAST

Every central entry must lie whole within one volume file, and every entry's local header (with its name, its
extra field and, for an encrypted entry, the encryption header after it) whole within the volume its disk
number names, at its offset; the end records stand whole on the last volume and count the volumes given; the
directory's size is the sum of its entries and its entries-on-this-disk count those on the last volume. With
--max-size no volume is larger. Prints "ok ENTRIES VOLUMES" and exits 0, else prints the faults and exits 1.
"""
import struct
import sys


def main(argv):
    max_size = None
    if len(argv) > 1 and argv[0] == "--max-size":
        max_size = int(argv[1])
        argv = argv[2:]
    vols = [open(p, "rb").read() for p in argv]
    faults = []
    if max_size is not None:
        for p, v in zip(argv, vols):
            if len(v) > max_size:
                faults.append(f"{p}: {len(v)} bytes, more than {max_size}")
    last = vols[-1]
    e = last.rfind(b"PK\x05\x06")
    if e < 0 or e + 22 > len(last):
        print("no end record on the last volume")
        return 1
    disk, cd_disk, on_disk, count, cd_size, cd_off, comment_len = struct.unpack("<HHHHIIH", last[e + 4:e + 22])
    if e + 22 + comment_len != len(last):
        faults.append("the end record and its comment do not end the last volume")
    if e >= 20 and last[e - 20:e - 16] == b"PK\x06\x07":
        loc_disk, z64_off, total = struct.unpack("<IQI", last[e - 16:e])
        if z64_off + 56 > len(last) or last[z64_off:z64_off + 4] != b"PK\x06\x06":
            faults.append("the Zip64 end record is not on the last volume where its locator says")
        else:
            (disk, cd_disk, on_disk, count, cd_size, cd_off) = struct.unpack("<IIQQQQ", last[z64_off + 16:z64_off + 56])
        if total != len(vols):
            faults.append(f"the locator counts {total} volumes, {len(vols)} given")
    if disk + 1 != len(vols):
        faults.append(f"the end record names disk {disk}, {len(vols)} volumes given")

    v, p = cd_disk, cd_off
    size = 0
    per_volume = {}
    for i in range(count):
        if v < len(vols) and len(vols[v]) - p < 46:
            if len(vols[v]) != p:
                faults.append(f"entry {i}: {len(vols[v]) - p} stray bytes end volume {v + 1}")
            v, p = v + 1, 0
        if v >= len(vols) or vols[v][p:p + 4] != b"PK\x01\x02":
            faults.append(f"entry {i}: no central header at volume {v + 1} offset {p}")
            break
        vol = vols[v]
        flags, method = struct.unpack("<HH", vol[p + 8:p + 12])
        comp, = struct.unpack("<I", vol[p + 20:p + 24])
        nl, xl, cl, ds = struct.unpack("<HHHH", vol[p + 28:p + 36])
        lo, = struct.unpack("<I", vol[p + 42:p + 46])
        length = 46 + nl + xl + cl
        if p + length > len(vol):
            faults.append(f"entry {i}: central entry split across volumes {v + 1} and {v + 2}")
        name = vol[p + 46:p + 46 + nl].decode("utf-8", "replace")
        extra = vol[p + 46 + nl:p + 46 + nl + xl]
        aes_strength = None
        q = 0
        while q + 4 <= len(extra):
            hid, hl = struct.unpack("<HH", extra[q:q + 4])
            data = extra[q + 4:q + 4 + hl]
            if hid == 0x0001:
                r = 0
                if struct.unpack("<I", vol[p + 24:p + 28])[0] == 0xFFFFFFFF:
                    r += 8
                if comp == 0xFFFFFFFF:
                    r += 8
                if lo == 0xFFFFFFFF:
                    lo, = struct.unpack("<Q", data[r:r + 8])
                    r += 8
                if ds == 0xFFFF:
                    ds, = struct.unpack("<I", data[r:r + 4])
            elif hid == 0x9901 and len(data) >= 5:
                aes_strength = data[4]
            q += 4 + hl
        per_volume[v] = per_volume.get(v, 0) + 1
        size += length
        p += length
        if ds >= len(vols):
            faults.append(f"{name}: disk {ds} beyond the set")
            continue
        lv = vols[ds]
        if lv[lo:lo + 4] != b"PK\x03\x04":
            faults.append(f"{name}: no local header at volume {ds + 1} offset {lo}")
            continue
        lnl, lxl = struct.unpack("<HH", lv[lo + 26:lo + 30])
        header_end = lo + 30 + lnl + lxl
        if flags & 1:
            header_end += {1: 8, 2: 12, 3: 16}.get(aes_strength, 0) + 2 if aes_strength else 12
        if header_end > len(lv):
            faults.append(f"{name}: local header at volume {ds + 1} offset {lo} runs {header_end - len(lv)} "
                          f"bytes past its volume")
    if size != cd_size:
        faults.append(f"the directory holds {size} bytes, the end record says {cd_size}")
    if per_volume.get(len(vols) - 1, 0) != on_disk:
        faults.append(f"{per_volume.get(len(vols) - 1, 0)} entries on the last volume, the end record says {on_disk}")
    if faults:
        print("\n".join(faults))
        return 1
    print(f"ok {count} {len(vols)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
