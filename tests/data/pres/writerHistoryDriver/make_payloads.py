#!/usr/bin/env python3
"""Writes payloads.txt (beside this script): serialized payloads of the test
type (a 32-bit key, then n body octets 0xB0, 0xB1, ...) for both byte orders,
with the pad count recorded in the encapsulation options or not.

Encoded from the payload format alone: the 2-byte encapsulation id and the
2-byte options big-endian, the body in the byte order the id names (odd:
little-endian), zero padding to a multiple of 4; the options' bits 0-1 hold
the pad count only when it is recorded. Run: python3 make_payloads.py
"""
import itertools
import os
import struct

lines = []
for ident, order, record, n in itertools.product((1, 7), (-1, 0), (0, 1), range(8)):
    little = order == -1
    wire_id = (ident & ~1) | (1 if little else 0)
    body = struct.pack('<I' if little else '>I', 0x01020304) + bytes(0xB0 + i for i in range(n))
    pad = (-(4 + len(body))) % 4
    payload = struct.pack('>HH', wire_id, pad if record else 0) + body + b'\0' * pad
    lines.append(f'id={ident} order={order} record={record} body={n} payload={payload.hex()}')
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'payloads.txt'), 'w') as f:
    f.write('# made by make_payloads.py from the payload format\n' + '\n'.join(lines) + '\n')
