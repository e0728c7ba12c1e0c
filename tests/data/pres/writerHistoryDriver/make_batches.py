#!/usr/bin/env python3
"""Writes batches.txt (beside this script): batches of the test type (a
32-bit key, then the body octets 0xB0 0xB1) in both byte orders, one case
per line: the inputs as key=value words, then the expected payload and
sample-info area of each encapsulation, the sample count and the offset of
the last sample's virtual sequence number.

Samples (word samples=, comma-separated): w<key> a write, x<key> a dispose
carrying the instance's key; then optionally s<n> (n virtual sequence
numbers skipped before it), t<seconds>[q<quarters>] (its source timestamp;
else 1 s) and g (a source GUID 09000000 x4 as write parameter).

Encoded from the batch format alone: the payload is the 4-byte header (id
with bit 0 the byte order, options 0, both big-endian) and every body
padded to 4; each sample-info entry is pad count (0 in the first
encapsulation unless recorded, the sample's own in the others), flags
(0x01 timestamp, 0x02 inline QoS, 0x04 number offset, 0x08 data, 0x20 key),
octets to the inline QoS (4, +8 timestamp, +4 offset), the body length with
its padding, the timestamp, the offset, then the parameters (key hash, status
info, source GUID, each big-endian inside, ids and lengths in the batch's
order) and the sentinel; the area starts with the entries' length, in the
batch's order. A sample gets its own timestamp when it is later than the
batch's by more than the resolution (the batch's then moves to it); the
offset is there when numbers were skipped. tshark=1 marks the cases tshark
4.0.17 decodes: little-endian, and no sample with both the offset and the
inline QoS (such a batch stops its dissector with an assertion). Run: python3 make_batches.py
"""
import os
import re
import struct

BODY = bytes([0xB0, 0xB1])
GUID = struct.pack('>4I', 9, 9, 9, 9)

CASES = [
    # name, keyed, resolution (quarter seconds or None), record, encapsulations, samples
    ('plain', 1, None, 0, (1,), 'w1,w1,w2'),
    ('stamps', 0, 2, 0, (1,), 'w1t10,w1t10q1,w1t11,w1t11q3'),
    ('offsets', 0, None, 0, (1,), 'w1,w1s3,w1,w1s1'),
    ('mix', 0, None, 0, (1,), 'w1,w1s2g,w1'),
    ('everything', 0, 2, 0, (1,), 'w1t10,w1s2t11g'),
    ('keyedOffsets', 1, 2, 0, (1,), 'w1t10,w1s4t12,w2t12'),
    ('dispose', 1, None, 0, (1,), 'w7,x7'),
    ('recorded', 1, None, 1, (1,), 'w1,w2s1'),
    ('twoEncapsulations', 1, None, 0, (1, 7), 'w1,w2'),
]


def parse(token):
    m = re.fullmatch(r'([wx])(\d+)(?:s(\d+))?(?:t(\d+)(?:q(\d))?)?(g)?', token)
    kind, key, skip, sec, quarter, guid = m.groups()
    return dict(dispose=kind == 'x', key=int(key), skip=int(skip or 0),
                time=(int(sec) * 4 + int(quarter or 0)) if sec else 4, guid=guid is not None)


def encode(order, keyed, resolution, record, encapsulations, samples):
    little = order == -1
    o = '<' if little else '>'
    bodies, entries = [], []
    vsn, previous, batch_time = 1, None, None
    for s in map(parse, samples.split(',')):
        vsn += s['skip']
        flags = 0x20 if s['dispose'] else 0x08
        if s['dispose']:
            body, pad = struct.pack(o + 'I', s['key']), 0
        else:
            body = struct.pack(o + 'I', s['key']) + BODY
            pad = (-len(body)) % 4
            body += b'\0' * pad
        stamp = None
        if batch_time is None:
            batch_time = s['time']
        elif resolution is not None and s['time'] > batch_time + resolution:
            stamp = s['time']
            batch_time = s['time']
        offset = vsn - previous if previous is not None and vsn - previous > 1 else None
        qos = bytearray()

        def param(pid, value):
            qos.extend(struct.pack(o + 'HH', pid, len(value)) + value)

        if keyed:
            param(0x0070, struct.pack('>I', s['key']) + b'\0' * 12)
        if s['dispose']:
            param(0x0071, struct.pack('>I', 1))
        if s['guid']:
            param(0x8011, GUID)
        if qos or s['dispose']:
            flags |= 0x02
            param(0x0001, b'')
        if stamp is not None:
            flags |= 0x01
        if offset is not None:
            flags |= 0x04
        to_qos = 4 + (8 if stamp is not None else 0) + (4 if offset is not None else 0)
        entry = struct.pack(o + 'HI', to_qos, len(body))
        if stamp is not None:
            entry += struct.pack(o + 'II', stamp // 4, (stamp % 4) << 30)
        if offset is not None:
            entry += struct.pack(o + 'I', offset)
        entries.append((pad, flags, entry + bytes(qos)))
        bodies.append(body)
        previous = vsn
        vsn += 1
    first_vsn = 1 + parse(samples.split(',')[0])['skip']
    out = {}
    for e, ident in enumerate(encapsulations):
        wire_id = (ident & ~1) | (1 if little else 0)
        out[f'payload{e}'] = (struct.pack('>HH', wire_id, 0) + b''.join(bodies)).hex()
        area = b''.join(bytes([pad if (record or e > 0) else 0, flags]) + rest
                        for pad, flags, rest in entries)
        out[f'area{e}'] = (struct.pack(o + 'I', len(area)) + area).hex()
    flags = [f for _, f, _ in entries]
    both = any(f & 0x06 == 0x06 for f in flags)
    out['count'] = len(entries)
    out['offset'] = previous - first_vsn
    out['tshark'] = 1 if little and not both else 0
    return out


lines = []
for name, keyed, resolution, record, encapsulations, samples in CASES:
    for order in (-1, 0):
        out = encode(order, keyed, resolution, record, encapsulations, samples)
        words = [f'case={name}', f'order={order}', f'keyed={keyed}',
                 f'resolution={"none" if resolution is None else resolution}',
                 f'record={record}', 'encapsulations=' + ','.join(map(str, encapsulations)),
                 f'samples={samples}']
        words += [f'{k}={v}' for k, v in out.items()]
        lines.append(' '.join(words))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'batches.txt'), 'w') as f:
    f.write('# made by make_batches.py from the batch format\n' + '\n'.join(lines) + '\n')
