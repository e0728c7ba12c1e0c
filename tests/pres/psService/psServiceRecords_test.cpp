// The names of match states and acknowledgement modes, the built-in channel
// forwarder check and the session object ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pres/pres_log.h"
#include "pres/pres_psService.h"
#include "support/logCapture.h"

namespace {

TEST(PsServiceRecords, MatchStateNamesFallBackToInvalid) {
    const struct {
        int32_t state;
        const char *name;
    } cases[] = {
        {1, "ALIVE"},   {2, "NOT_ALIVE"}, {0x40000000, "INVALID"}, {0x40000004, "DESTROYED"},
        {3, "INVALID"}, {0, "INVALID"},   {-1, "INVALID"}};
    for (const auto &c : cases) {
        EXPECT_STREQ(PRESPsServiceMatchingEntityState_toString(c.state), c.name) << c.state;
    }
}

TEST(PsServiceRecords, WaitForAckModeIsCaseSensitive) {
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString(nullptr), 0);
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString("FULLY_ACK"), 0);
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString("APP_ACK"), 1);
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString("app_ack"), 2);
    EXPECT_EQ(PRESPsServiceWaitForAckModeKind_fromString(""), 2);
}

TEST(PsServiceRecords, SessionObjectIdStepsBy256) {
    EXPECT_EQ(PRESPsService_getSessionOid(0x1203u, 3), 0x1203u + 0x300u);
    EXPECT_EQ(PRESPsService_getSessionOid(0x1203u, 0), 0x1203u);
}

void *create(const char *, int32_t, void *, REDAWorker *) {
    return nullptr;
}
void remove(const char *, int32_t, void *, void *, REDAWorker *) {}
int transform(const char *, int32_t, int32_t, void *, void *, void *) {
    return 1;
}
int transformTo(const char *, int32_t, int32_t, void *, const void *, void *) {
    return 1;
}

TEST(PsServiceRecords, ForwarderCheckReportsEveryMissingFunction) {
    PRESPsServiceBuiltinChannelForwarder full{create, remove,      transform,
                                              remove, transformTo, remove};
    EXPECT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&full, nullptr), 1);

    PRESPsServiceBuiltinChannelForwarder noLoan = full;
    noLoan.ReturnSampleLoan = nullptr;
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&noLoan, nullptr), 0);
        EXPECT_EQ(log.count("\"ReturnSampleLoan\" function is NULL."), 1);
        EXPECT_EQ(log.count("function is NULL"), 1);
    }
    PRESPsServiceBuiltinChannelForwarder none{};
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&none, nullptr), 0);
    // All six are reported, in the check's order.
    const char *order[] = {"CreateSample",
                           "DeleteSample",
                           "TransformSampleToPres",
                           "ReturnPresSampleLoan",
                           "TransformSampleFromPres",
                           "ReturnSampleLoan"};
    int from = 0;
    for (const char *name : order) {
        const int at = log.find(std::string("\"") + name + "\" function is NULL.", from);
        EXPECT_GE(at, from) << name;
        from = at + 1;
    }
}

} // namespace
