#!/usr/bin/env python3
"""Computes the checksums that tests/mig/generatorFlush_test.cpp expects in
the generator's messages, with Python's zlib and hashlib (CRC-32C, which the
standard library lacks, bit by bit from its reflected polynomial 0x82F63B78).

Every message is the generator's RTPS header (prefix 01020304 05060708
090A0B0C), the checksum carrier with its checksum field zero, and one
little-endian DATA for all readers from writer 0x102, sequence number 1, with
the 16 payload octets 00 01 00 00 10 11 .. 1b. Run: python3 checksums.py
"""
import hashlib
import struct
import zlib

HEADER = b"RTPS" + bytes([2, 5, 1, 1]) + bytes.fromhex("010203040506070809 0A0B0C".replace(" ", ""))
PAYLOAD = bytes([0, 1, 0, 0]) + bytes(range(0x10, 0x1C))
DATA = (bytes([0x15, 0x05]) + struct.pack("<H", 36) + bytes(2) + struct.pack("<H", 16)
        + struct.pack(">II", 0, 0x102) + struct.pack("<iI", 0, 1) + PAYLOAD)


def crc32c(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFF


assert crc32c(b"123456789") == 0xE3069283
assert len(DATA) == 40

# CRC32 vendor submessage: length 72, crc field zero while computed.
crc_message = HEADER + bytes([0x80, 0x01]) + struct.pack("<HI", 8, 72) + bytes(4) + DATA
print("CRC-32 (CRC32 submessage, 72 octets): 0x%08X" % zlib.crc32(crc_message))

# Header extension with the message length and a CRC-32C, flags 0x23.
he_crc32c = HEADER + bytes([0x00, 0x23]) + struct.pack("<HI", 8, 72) + bytes(4) + DATA
print("CRC-32C (header extension, 72 octets): 0x%08X" % crc32c(he_crc32c))

# Header extension with the message length and an MD5 digest, flags 0x63.
he_md5 = HEADER + bytes([0x00, 0x63]) + struct.pack("<HI", 20, 84) + bytes(16) + DATA
print("MD5 (header extension, 84 octets): " + hashlib.md5(he_md5).hexdigest())
