#!/usr/bin/env python3
# Makes collator_keyhash_buckets.tsv: for each key hash (16 octets, hex) and
# bucket count, the bucket of the keyed lists: h = h * 65599 + b over the
# octets, modulo 2^64, then h modulo the bucket count.
import random

def bucket(key, count):
    h = 0
    for b in key:
        h = (h * 65599 + b) % (1 << 64)
    return h % count

keys = [bytes(16), bytes([0xFF] * 16), bytes(range(16)), bytes(range(16, 0, -1)),
        bytes([0, 0, 0, 1] + [0] * 12), bytes([0, 0, 0, 7] + [0] * 12),
        bytes([0x80] + [0] * 15), bytes([0] * 15 + [0x80])]
rng = random.Random(65599)
keys += [bytes(rng.randrange(256) for _ in range(16)) for _ in range(8)]
counts = [1, 2, 3, 4, 7, 16, 31, 1024, 65599, 0x7FFFFFFF]
with open("collator_keyhash_buckets.tsv", "w") as out:
    out.write("# key hash\tbucket count\tbucket (made by collator_keyhash_buckets.py)\n")
    for k in keys:
        for c in counts:
            out.write(f"{k.hex()}\t{c}\t{bucket(k, c)}\n")
