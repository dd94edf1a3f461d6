#!/usr/bin/env python3
"""An independent reader and patcher of WinZip AES zip files (AE-1 and AE-2), the oracle of the AES tests.

It follows the WinZip AES format note with Python's own pieces: hashlib's PBKDF2-HMAC-SHA1 (1000 iterations),
AES-ECB from python3-cryptography over little-endian counters starting at 1, and hmac for the 10-byte code.

Usage:
  winzip_aes.py extract ZIP PASSWORD OUTDIR
      Decrypts and checks every entry (verifier, code, and the CRC-32 of AE-1 entries) and writes it to OUTDIR.
      Exits 1 with a line "NAME: reason" for the first entry that fails.
  winzip_aes.py wrap OUT.zip MANIFEST
      Makes a zip of entries encrypted by someone else. Each MANIFEST line: NAME STORED_FILE PLAIN_SIZE CRC32
      EXTRA_HEX, where STORED_FILE holds start block, encrypted data and code, and EXTRA_HEX the 0x9901 field's
      data. Method 99, flag bit 0.
  winzip_aes.py patch IN.zip OUT.zip PASSWORD OP:NAME...
      ae1      vendor version 1 and the real CRC-32 in both headers
      badcrc   CRC-32 field of both headers changed (the vendor version is left alone)
      flipdata one byte of the encrypted data flipped
      flipcode one byte of the authentication code flipped
      verifier=PW  the stored verifier replaced by that of the wrong password PW
      cut      the file cut inside the entry's start block (after 5 bytes of it)
"""
import hashlib
import hmac
import os
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def keys(password, salt, key_len):
    d = hashlib.pbkdf2_hmac("sha1", password, salt, 1000, 2 * key_len + 2)
    return d[:key_len], d[key_len:2 * key_len], d[2 * key_len:]


def ctr(key, data):
    blocks = (len(data) + 15) // 16
    counters = b"".join(struct.pack("<QQ", i, 0) for i in range(1, blocks + 1))
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    stream = enc.update(counters) + enc.finalize()
    return (int.from_bytes(data, "little") ^ int.from_bytes(stream[:len(data)], "little")).to_bytes(len(data), "little")


def entries(z):
    """Yields name, central offset, local offset, compressed size of each entry (no Zip64, no comment)."""
    eocd = z.rfind(b"PK\x05\x06")
    count, cd_size, cd_off = struct.unpack_from("<HII", z, eocd + 10)
    p = cd_off
    for _ in range(count):
        (sig, _vm, _ve, _fl, _m, _t, _d, _crc, csize, _usize, nlen, elen, clen, _dn, _ia, _ea,
         loff) = struct.unpack_from("<IHHHHHHIIIHHHHHII", z, p)
        assert sig == 0x02014B50
        yield z[p + 46:p + 46 + nlen].decode(), p, loff, csize
        p += 46 + nlen + elen + clen


def fields(z, start, length):
    """Offsets of the extra fields in z[start:start+length], by identifier."""
    out, p = {}, start
    while p + 4 <= start + length:
        hid, size = struct.unpack_from("<HH", z, p)
        out[hid] = p + 4
        p += 4 + size
    return out


def local(z, loff):
    method, = struct.unpack_from("<H", z, loff + 8)
    nlen, elen = struct.unpack_from("<HH", z, loff + 26)
    return method, loff + 30 + nlen + elen, fields(z, loff + 30 + nlen, elen)


def decode(z, loff, csize, password):
    """(plain bytes, vendor version, reason or None) of one AES entry."""
    method, data_off, f = local(z, loff)
    if method != 99 or 0x9901 not in f:
        return None, 0, "not a WinZip AES entry"
    version, vendor, strength, actual = struct.unpack_from("<H2sBH", z, f[0x9901])
    key_len = {1: 16, 2: 24, 3: 32}[strength]
    salt_len = key_len // 2
    data = z[data_off:data_off + csize]
    salt, verifier = data[:salt_len], data[salt_len:salt_len + 2]
    enc, code = data[salt_len + 2:-10], data[-10:]
    aes_key, mac_key, check = keys(password, salt, key_len)
    if check != verifier:
        return None, version, "wrong password"
    if hmac.new(mac_key, enc, hashlib.sha1).digest()[:10] != code:
        return None, version, "authentication code differs"
    comp = ctr(aes_key, enc)
    plain = zlib.decompress(comp, -15) if actual == 8 else comp
    return plain, version, None


def extract(zip_path, password, outdir):
    z = open(zip_path, "rb").read()
    for name, cp, loff, csize in entries(z):
        plain, version, reason = decode(z, loff, csize, password)
        if reason is None and version == 1:
            crc, = struct.unpack_from("<I", z, cp + 16)
            if zlib.crc32(plain) != crc:
                reason = "CRC-32 differs"
        if reason:
            print(f"{name}: {reason}")
            sys.exit(1)
        path = os.path.join(outdir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(plain)


def wrap(out, manifest):
    local_part, central = bytearray(), bytearray()
    count = 0
    for line in open(manifest):
        if not line.strip():
            continue
        name, stored_file, size, crc, extra_hex = line.split()
        stored = open(stored_file, "rb").read()
        n, data = name.encode(), bytes.fromhex(extra_hex)
        extra = struct.pack("<HH", 0x9901, len(data)) + data
        head = (51, 1, 99, 0x6000, 0x5A21, int(crc), len(stored), int(size), len(n), len(extra))
        off = len(local_part)
        local_part += struct.pack("<IHHHHHIIIHH", 0x04034B50, *head) + n + extra + stored
        central += struct.pack("<IH", 0x02014B50, 0x033F) + struct.pack("<HHHHHIIIHH", *head)
        central += struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, off) + n + extra
        count += 1
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local_part), 0)
    open(out, "wb").write(bytes(local_part + central + end))


def patch(src, out, password, ops):
    z = bytearray(open(src, "rb").read())
    cut_at = None
    for op in ops:
        kind, name = op.split(":", 1)
        arg = None
        if "=" in kind:
            kind, arg = kind.split("=", 1)
        for ename, cp, loff, csize in entries(bytes(z)):
            if ename != name:
                continue
            _, data_off, lf = local(z, loff)
            nlen, elen = struct.unpack_from("<HH", z, cp + 28)
            cf = fields(z, cp + 46 + nlen, elen)
            strength = z[lf[0x9901] + 4]
            salt_len = {1: 8, 2: 12, 3: 16}[strength]
            if kind == "ae1":
                plain, _, reason = decode(bytes(z), loff, csize, password)
                assert reason is None, reason
                for p in (lf[0x9901], cf[0x9901]):
                    struct.pack_into("<H", z, p, 1)
                struct.pack_into("<I", z, loff + 14, zlib.crc32(plain))
                struct.pack_into("<I", z, cp + 16, zlib.crc32(plain))
            elif kind == "badcrc":
                for p in (loff + 14, cp + 16):
                    struct.pack_into("<I", z, p, struct.unpack_from("<I", z, p)[0] ^ 0x5A5A5A5A)
            elif kind == "flipdata":
                assert csize > salt_len + 12, "no encrypted data to flip"
                z[data_off + salt_len + 2 + (csize - salt_len - 12) // 2] ^= 0x01
            elif kind == "flipcode":
                z[data_off + csize - 4] ^= 0x80
            elif kind == "verifier":
                _, _, check = keys(os.fsencode(arg), bytes(z[data_off:data_off + salt_len]), 2 * salt_len)
                z[data_off + salt_len:data_off + salt_len + 2] = check
            elif kind == "cut":
                cut_at = data_off + 5
            else:
                raise SystemExit("unknown patch " + kind)
    open(out, "wb").write(bytes(z[:cut_at] if cut_at is not None else z))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "extract":
        extract(sys.argv[2], os.fsencode(sys.argv[3]), sys.argv[4])
    elif cmd == "wrap":
        wrap(sys.argv[2], sys.argv[3])
    elif cmd == "patch":
        patch(sys.argv[2], sys.argv[3], os.fsencode(sys.argv[4]), sys.argv[5:])
    else:
        raise SystemExit(__doc__)
