#!/usr/bin/env python3
"""Prints the sample-hash vectors of the unkeyed reader queue's tests: the MD5
of each sample's serialized bytes as the reader holds them (a plain DATA's
payload after its 4-byte encapsulation header; a batch sample's own bytes).
Run it and paste the lines into psReaderQueueSampleData_test.cpp."""
import hashlib

VECTORS = [
    ("plain little-endian counter 42", bytes.fromhex("00010000") + bytes.fromhex("2a000000"), True),
    ("plain big-endian counter 42", bytes.fromhex("00000000") + bytes.fromhex("0000002a"), True),
    ("plain with trailing bytes", bytes.fromhex("00010000") + bytes.fromhex("07000000aabbccddeeff11"), True),
    ("batch sample counter 1", bytes.fromhex("01000000"), False),
    ("batch sample counter 2", bytes.fromhex("02000000"), False),
]

for name, data, skip_header in VECTORS:
    hashed = data[4:] if skip_header else data
    print('{"%s", "%s", %d, "%s"},' % (name, data.hex(), 1 if skip_header else 0,
                                      hashlib.md5(hashed).hexdigest()))
