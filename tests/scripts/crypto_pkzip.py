#!/usr/bin/env python3
"""Wraps one traditionally encrypted stored entry into a zip file, for the encryption tests.

Usage: crypto_pkzip.py ENCRYPTED_FILE PLAIN_SIZE CRC32 OUT.zip NAME

ENCRYPTED_FILE holds the 12-byte encryption header followed by the encrypted data. The entry gets flag bit 0
and method 0 (stored), so any reader decrypts it with the password and checks the CRC.
"""
import struct
import sys

enc = open(sys.argv[1], "rb").read()
size, crc, out, name = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5].encode()
time, date = 0x6000, 0x5A21
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 1, 0, time, date, crc, len(enc), size, len(name), 0)
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 1, 0, time, date, crc, len(enc), size,
                      len(name), 0, 0, 0, 0, 0, 0)
cd_offset = len(local) + len(name) + len(enc)
cd = central + name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), cd_offset, 0)
with open(out, "wb") as f:
    f.write(local + name + enc + cd + end)
