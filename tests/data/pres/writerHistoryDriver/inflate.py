#!/usr/bin/env python3
"""Checks a compressed payload: python3 inflate.py KIND PAYLOAD_HEX BODY_HEX.

KIND is zlib, bzip2 or lz4. The payload's 8-byte header (id, 0, options,
uncompressed length, big-endian) is followed by the compressed body; this
inflates it with Python's zlib or bz2 module, or with the LZ4 block decoder
below, and prints "ok" when it equals BODY_HEX and the header's length is
the body's, else what differs."""
import bz2
import struct
import sys
import zlib


def lz4_block(data, size):
    out = bytearray()
    i = 0
    while i < len(data):
        token = data[i]
        i += 1
        literal = token >> 4
        if literal == 15:
            while True:
                b = data[i]
                i += 1
                literal += b
                if b != 255:
                    break
        out += data[i:i + literal]
        i += literal
        if i >= len(data):
            break
        offset = data[i] | data[i + 1] << 8
        i += 2
        match = (token & 15) + 4
        if (token & 15) == 15:
            while True:
                b = data[i]
                i += 1
                match += b
                if b != 255:
                    break
        for _ in range(match):
            out.append(out[-offset])
    return bytes(out[:size])


def main():
    kind, payload, body = sys.argv[1], bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
    _, _, options, length = struct.unpack('>HBBI', payload[:8])
    if length != len(body):
        print(f'length {length} != {len(body)}')
        return
    # bits 0-1 of the options: zero octets after the compressed data
    compressed = payload[8:len(payload) - (options & 3)]
    if kind == 'zlib':
        try:
            got = zlib.decompressobj().decompress(compressed)
        except zlib.error:
            got = zlib.decompressobj(-15).decompress(compressed)
    elif kind == 'bzip2':
        got = bz2.BZ2Decompressor().decompress(compressed)
    else:
        got = lz4_block(compressed, length)
    print('ok' if got == body else f'inflated {got[:32].hex()}... of {len(got)}')


main()
