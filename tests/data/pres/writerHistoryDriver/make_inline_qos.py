#!/usr/bin/env python3
"""Writes inline_qos.txt (beside this script): one case per line, its inputs as key=value words
and the expected DATA flags byte and inline QoS list in hex.

The lists are encoded here from the wire format alone (parameter id and
length in the list's byte order, values padded to 4, GUIDs and status info
big-endian, sequence numbers as high then low word in the list's order, the
directed reader GUID big-endian or in the list's order, the signature as
epoch, nonce, length and bytes, then the sentinel); the test builds each
sample from the same words and compares. Run: python3 make_inline_qos.py
"""
import itertools
import struct

VIRTUAL = (0x01010101, 0x02020202, 3, 0x102)
FOREIGN = (0xAABBCCDD, 0x11223344, 0x55667788, 0x000001C2)
RELATED = (0x0F0E0D0C, 0x0B0A0908, 0x07060504, 0x000003C2)
SN = (2, 0x10)          # the sample's virtual sequence number
RELATED_SN = (0, 9)
KEY_HASH = bytes(range(0x10, 0x20))
DIRECTED = (0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10)
GUIDS = {'rr': (0x21, 0x22, 0x23, 0x24), 'src': (0x31, 0x32, 0x33, 0x34),
         'rsrc': (0x41, 0x42, 0x43, 0x44), 'tq': (0x51, 0x52, 0x53, 0x54)}
PIDS = {'rr': 0x8010, 'src': 0x8011, 'rsrc': 0x8012, 'tq': 0x8013}
EPOCH = 0x100000003     # the participant's epoch after one increase
NONCE = 0x0BADF00D
SIGNATURE = bytes([0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6])
RELATED_EPOCH = (3, 4)
DEFAULTS = dict(kind=0, dik=0, dikd=0, dskd=0, order=-1, keyed=1, ow='none', row=0,
                cs='none', gcs='none', count=-1, dw=0, ver='0.0.0.0', dwk=0, rr=0, src=0,
                rsrc=0, tq=0, tqc=-1, sig=0, epoch=0, extra=0)


def encode(c):
    little = c['order'] in (-1, 1)
    o = '<' if little else '>'
    out = bytearray()

    def param(pid, value):
        pad = (-len(value)) % 4
        out.extend(struct.pack(o + 'HH', pid, len(value) + pad))
        out.extend(value + b'\0' * pad)

    def guid_be(g):
        return struct.pack('>4I', *g)

    def sn(high, low):
        return struct.pack(o + 'iI', high, low)

    kind = c['kind']
    end = kind in (4, 6)
    batch = kind in (5, 6)
    status = [0, 2, 1, 3, 0, 0, 0][kind] | (c['extra'] << 16)
    flags = 0x01 if little else 0
    if kind == 0:
        flags |= 0x04
    keyed = c['keyed'] == 1
    # An unregister of a keyed type carries the key as a dispose does.
    if kind in (2, 3) and not c['dskd'] or kind == 1 and keyed and not c['dskd']:
        flags |= 0x08
    key_hash = keyed and (kind == 1 or (kind == 0 and not c['dik']) or
                          (kind in (2, 3) and not c['dikd']))
    original = c['ow'] == 'foreign' and not batch
    cs = None if c['cs'] == 'none' else int(c['cs'])
    gcs = None if c['gcs'] == 'none' else int(c['gcs'])
    if end and cs is None:
        cs = -1
    guids = [k for k in ('rr', 'src', 'rsrc', 'tq') if c[k]]
    exists = (key_hash or original or c['row'] or end or cs is not None or status != 0 or
              c['dw'] or guids or c['sig'] or c['epoch'])
    if not exists:
        return flags, b''
    flags |= 0x02
    if original:
        param(0x0061, guid_be(FOREIGN) + sn(*SN))
    if c['row']:
        param(0x800F, guid_be(RELATED) + sn(*RELATED_SN))
    def sn_of(v):
        return (-1, 0xFFFFFFFF) if v == -1 else (v >> 32, v & 0xFFFFFFFF)
    if end:
        param(0x8022, sn(*sn_of(cs)))
        if gcs is not None:
            param(0x8023, sn(*sn_of(gcs)))
        if c['count'] >= 0:
            param(0x8024, struct.pack(o + 'i', c['count']))
    elif cs is not None:
        param(0x0056, sn(*sn_of(cs)))
        if gcs is not None:
            param(0x0063, sn(*sn_of(gcs)))
    if key_hash:
        param(0x0070, KEY_HASH)
    if status:
        param(0x0071, struct.pack('>I', status))
    if c['dw']:
        ver = [int(x) for x in c['ver'].split('.')]
        signed = [v - 256 if v >= 128 else v for v in ver]
        if c['dwk'] == 1:
            big = True
        elif c['dwk'] == 2:
            big = False
        else:
            big = ver == [0, 0, 0, 0] or signed >= [6, 1, 0, 0]
        param(0x0057, guid_be(DIRECTED) if big else struct.pack(o + '4I', *DIRECTED))
    for k in guids:
        param(PIDS[k], guid_be(GUIDS[k]))
    if c['tq'] and c['tqc'] != -1:
        param(0x8027, struct.pack(o + 'i', c['tqc']))
    if c['sig']:
        param(0x8019, struct.pack(o + 'QII', EPOCH, NONCE, len(SIGNATURE)) + SIGNATURE)
    if c['epoch']:
        param(0x8020, sn(*RELATED_EPOCH))
    out.extend(struct.pack(o + 'HH', 1, 0))
    return flags, bytes(out)


def cases():
    for kind, dik, dikd, dskd, order in itertools.product(range(7), (0, 1), (0, 1), (0, 1),
                                                          (-1, 1, 0)):
        c = dict(kind=kind, dik=dik, dikd=dikd, dskd=dskd, order=order)
        if kind in (4, 6):
            c.update(cs=5, count=3)
        yield c
    for kind in range(7):
        yield dict(kind=kind, keyed=0, cs=5 if kind in (4, 6) else 'none')
    options = [
        dict(ow='own'), dict(ow='foreign'), dict(row=1), dict(cs=5), dict(cs=5, gcs=9),
        dict(kind=4, cs=5, count=3), dict(kind=4, cs=5, gcs=9, count=3),
        dict(kind=4, cs=5, gcs=9, count=0), dict(kind=4, cs=5, count=-1),
        dict(kind=4, gcs=9, count=2), dict(kind=6, cs=7, gcs=8, count=5),
        dict(kind=1, cs=5, gcs=9), dict(dw=1), dict(dw=1, ver='6.0.5.0'),
        dict(dw=1, ver='6.1.0.0'), dict(dw=1, ver='6.1.0.1'), dict(dw=1, ver='7.0.0.0'),
        dict(dw=1, ver='5.200.0.0'), dict(dw=1, ver='6.200.0.0'), dict(dw=1, ver='128.0.0.0'),
        dict(dw=1, ver='6.0.0.0', dwk=1), dict(dw=1, ver='7.0.0.0', dwk=2),
        dict(rr=1), dict(src=1), dict(rsrc=1), dict(tq=1), dict(tq=1, tqc=4),
        dict(tq=1, tqc=0), dict(tqc=4), dict(sig=1), dict(kind=2, sig=1), dict(epoch=1),
        dict(extra=3), dict(kind=2, extra=0x8000), dict(dik=1, ow='own'),
        dict(ow='foreign', row=1, cs=5, gcs=9, dw=1, ver='6.0.0.0', rr=1, src=1, rsrc=1, tq=1,
             tqc=4, sig=1, epoch=1, extra=1),
        dict(kind=4, ow='foreign', row=1, cs=5, gcs=9, count=3, rr=1, src=1, rsrc=1, tq=1,
             tqc=4, epoch=1),
    ]
    for opt, order in itertools.product(options, (-1, 1, 0)):
        c = dict(opt)
        c['order'] = order
        yield c


def main():
    lines = []
    for i, c in enumerate(cases()):
        full = dict(DEFAULTS)
        full.update(c)
        flags, qos = encode(full)
        words = ' '.join(f'{k}={full[k]}' for k in DEFAULTS)
        lines.append(f'{i} {words} flags={flags:#04x} qos={qos.hex() or "-"}')
    with open(__file__.rsplit('/', 1)[0] + '/inline_qos.txt' if '/' in __file__ else 'inline_qos.txt', 'w') as f:
        f.write('# made by make_inline_qos.py from the wire format; one case per line\n')
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
