#!/usr/bin/env python3
# Expected turbo-mode flush delays: microseconds to whole seconds and the
# 2^-32-second fraction, with Python's integers (no overflow, no rounding
# beyond the floor of the fraction). The table in
# tests/pres/psWriter/psWriterEnableProperty_test.cpp holds this output.
for us in (0, 1, 1000, 999_999, 1_000_000, 1_500_000, 2_147_483_647):
    sec, rest = divmod(us, 10**6)
    frac = rest * 2**32 // 10**6
    print(f"{{{us}, {sec}, {frac}u}},")
