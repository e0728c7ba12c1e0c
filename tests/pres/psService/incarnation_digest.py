#!/usr/bin/env python3
"""Writes incarnationDigest.inc: the MD5 of a publisher's 48-byte incarnation
block (the four GUID words in host order, then the two clock readings, each
64-bit seconds, 32-bit fraction and four zero bytes) for the three
publishers psServiceGroups_test.cpp creates, with hashlib as the reference."""
import hashlib
import struct

PREFIX = (0x01020304, 0x05060708, 0x090A0B0C)
GROUPS = [  # object id, clock reading (seconds, fraction)
    (0x00000108, (1000, 0)),
    (0x00000208, (1700000000, 0x80000000)),
    (0x00000308, (0x7FFFFFF0, 0xDEADBEEF)),
]


def block(object_id, time):
    sec, frac = time
    reading = struct.pack("<qI4x", sec, frac)
    return struct.pack("<4I", *PREFIX, object_id) + reading + reading


with open("incarnationDigest.inc", "w") as out:
    out.write("// Written by incarnation_digest.py; do not edit.\n")
    for object_id, time in GROUPS:
        data = block(object_id, time)
        assert len(data) == 48
        digest = hashlib.md5(data).hexdigest()
        out.write(f"{{0x{object_id:08X}u, {{{time[0]}, 0x{time[1]:08X}u}}, \"{digest}\"}},\n")
