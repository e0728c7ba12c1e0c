#!/usr/bin/env python3
# Expected saturating MOXNtpTime results for the sums, differences and
# halves the liveliness and deadline events compute (lease + half lease,
# now - last assertion, now + period), from the arithmetic's own rules with
# Python's integers: seconds clamped to +-0xFFFFFFFF, a fraction carry adds
# a second below the largest finite one (else the fraction saturates), a
# borrow takes one unless the seconds are at the lower bound (the fraction
# then becomes 0), infinite operands of a sum give INFINITE, and a half
# shifts both words right with the dropped second bit on top of the
# fraction. The table in tests/osapi/ntpTimeSaturation_test.cpp holds this
# output.
MAX, MIN, FRAC = 0xFFFFFFFF, -0xFFFFFFFF, 0xFFFFFFFF
INF = (MAX, FRAC)


def clamp(s):
    return max(MIN, min(MAX, s))


def add(a, b):
    if a[0] > MAX - 1 or b[0] > MAX - 1:
        return INF
    s, f = clamp(a[0] + b[0]), a[1] + b[1]
    if f > FRAC:
        f -= 1 << 32
        if s <= MAX - 1:
            s += 1
        else:
            f = FRAC
    return (s, f)


def sub(a, b):
    s, f = clamp(a[0] - b[0]), a[1] - b[1]
    if f < 0:
        f += 1 << 32
        if s == MIN:
            f = 0
        else:
            s -= 1
    return (s, f)


def half(a):
    return (a[0] >> 1, (a[1] >> 1) | ((a[0] & 1) << 31))


def lit(t):
    return f"{{{t[0]}ll, 0x{t[1]:08X}u}}"


rows = []
for lease in [(0, 0), (1, 0), (3, 1), (1, FRAC), (MAX - 1, FRAC), INF, (-3, 0)]:
    rows.append(("half", lease, (0, 0), half(lease)))
    rows.append(("add", lease, half(lease), add(lease, half(lease))))
for a, b in [((10, 5), (4, 7)), ((4, 7), (10, 5)), ((0, 0), INF), ((-5, 7), INF),
             ((0, 5), INF), ((MAX - 1, 0), (MIN, 1)), ((1000, 0), (1000, 0))]:
    rows.append(("sub", a, b, sub(a, b)))
for a, b in [((1000, 0x80000000), (0, 0x80000000)), ((MAX - 1, 0x80000000), (0, 0x80000000)),
             ((MAX - 2, 0), (1, FRAC)), ((1000, 0), INF), ((MIN, 0), (-1, 0))]:
    rows.append(("add", a, b, add(a, b)))
for op, a, b, r in rows:
    print(f"    {{'{op[0]}', {lit(a)}, {lit(b)}, {lit(r)}}},")
