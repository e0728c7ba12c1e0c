// The sample information a discovery assertion carries, made from what a
// built-in reader handed out: a sample whose writer sent no source timestamp
// (no INFO_TS, or one that invalidates) carries none (all zero), not the
// reader's no-time marker scaled into an arbitrary fraction.
#include <gtest/gtest.h>

#include "pres/sampleInfoTime.hpp"
#include "simpleDiscoveryPlugin/SimpleDiscoveryLoan.h"

namespace {

TEST(DiscoverySampleInfo, ASampleWithoutSourceTimestampCarriesNone) {
    struct Row {
        const char *name;
        PRESSampleInfoTime given;
        MOXNtpTime expected;
    };
    const Row rows[] = {
        {"no source timestamp", pavo::pres::kSampleInfoNoTime, {0, 0}},
        {"zero", {0, 0}, {0, 0}},
        {"half a second", {100, 500000000u}, {100, 0x7FFFFFFFu}},
        {"last nanosecond", {1800000000, 999999999u}, {1800000000, 0xFFFFFFFBu}},
        {"minus one second", {-1, 0}, {-1, 0}},
    };
    const MIGRtpsGuid prefix{1, 2, 3, 0x1c1};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESSampleInfo info{};
        info.sourceTimestamp = row.given;
        const DISCDiscoverySampleInfo out = pavo::disc::sdp::sampleInfoOf(prefix, 0x100c2, info);
        EXPECT_EQ(out.sourceTimestamp.sec, row.expected.sec);
        EXPECT_EQ(out.sourceTimestamp.frac, row.expected.frac);
        EXPECT_EQ(out.writerGuid.objectId, 0x100c2u);
    }
}

} // namespace
