// The locator-participant table: pings from unknown and known participants,
// re-assertion of inactive and active locators, removal by participant, the
// walk, the printout, and the order of product versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remoteParticipantFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using prestest::udpLocator;

class LocatorTable : public prestest::RemoteParticipants {
  protected:
    struct Row {
        PRESLocatorParticipantKey key;
        PRESLocatorParticipantRO ro;
        PRESLocatorParticipantRW rw;
    };
    std::vector<Row> rows() {
        std::vector<Row> out;
        PRESLocatorParticipantIterator it{};
        EXPECT_EQ(PRESLocatorParticipantTable_getIterator(participant_, &it, worker_), 1);
        while (PRESLocatorParticipantTable_getNextLocatorPing(&it)) {
            out.push_back({*it.key, *it.readOnly, *it.readWrite});
        }
        PRESLocatorParticipantTable_returnIterator(&it);
        EXPECT_EQ(it.cursor, nullptr);
        return out;
    }
    int ping(const uint32_t *prefix, const MOXNetioLocator &locator) {
        return PRESLocatorParticipantTable_assertLocator(participant_, prefix, &locator, nullptr, 0,
                                                         0, worker_);
    }
    int announce(const uint32_t *prefix, const std::vector<MOXNetioLocator> &list, MOXNtpTime lease,
                 int32_t secure) {
        PRESLocatorParticipantRO ro{lease, 0};
        return PRESLocatorParticipantTable_assertLocatorList(participant_, prefix, list.data(),
                                                             static_cast<int32_t>(list.size()), &ro,
                                                             secure, 1, worker_);
    }
    // The status and sent flag of every record set through the walk.
    void markAll(int32_t status, int32_t sent) {
        PRESLocatorParticipantIterator it{};
        ASSERT_EQ(PRESLocatorParticipantTable_getIterator(participant_, &it, worker_), 1);
        while (PRESLocatorParticipantTable_getNextLocatorPing(&it)) {
            it.readWrite->status = status;
            it.readWrite->sent = sent;
        }
        PRESLocatorParticipantTable_returnIterator(&it);
    }
    const uint32_t remote_[3] = {0x0A000001, 2, 3};
};

TEST_F(LocatorTable, PingFromUnknownParticipantInsertsNothingThenKnownOneTakesItsLease) {
    const MOXNetioLocator pinged = udpLocator(0x7F000001, 7411);
    EXPECT_EQ(ping(remote_, pinged), 1);
    EXPECT_TRUE(rows().empty());

    ASSERT_EQ(announce(remote_, {udpLocator(0x7F000001, 7410)}, {20, 5}, 1), 1);
    EXPECT_EQ(ping(remote_, pinged), 1);
    const auto table = rows();
    ASSERT_EQ(table.size(), 2u);
    for (const Row &row : table) {
        EXPECT_EQ(row.ro.leaseDuration.sec, 20);
        EXPECT_EQ(row.ro.leaseDuration.frac, 5u);
        EXPECT_EQ(row.ro.secure, 1);
        EXPECT_EQ(row.rw.status, PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE);
        EXPECT_EQ(row.rw.sent, 0);
        EXPECT_EQ(row.rw.timestamp.sec, clock_.now().sec);
        EXPECT_EQ(MOXNetioLocator_compare(&row.rw.locator, &row.key.locator), 0);
    }
}

TEST_F(LocatorTable, ReassertionReactivatesAnInactiveLocatorAndOnlyRefreshesAnActiveOne) {
    const MOXNetioLocator locator = udpLocator(0x7F000001, 7410);
    ASSERT_EQ(announce(remote_, {locator}, {10, 0}, 0), 1);
    for (const bool inactive : {true, false}) {
        SCOPED_TRACE(inactive ? "inactive" : "active");
        markAll(inactive ? PRES_LOCATOR_PARTICIPANT_STATUS_INACTIVE
                         : PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE,
                1);
        clock_.advanceSeconds(3);
        ASSERT_EQ(ping(remote_, locator), 1);
        const auto table = rows();
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].rw.status, PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE);
        EXPECT_EQ(table[0].rw.sent, inactive ? 0 : 1);
        EXPECT_EQ(table[0].rw.timestamp.sec, clock_.now().sec);
    }
}

TEST_F(LocatorTable, RemovingAParticipantBetweenTwoOthersRemovesOnlyItsRecords) {
    const uint32_t low[3] = {0x0A000001, 2, 2};
    const uint32_t high[3] = {0x0A000001, 2, 4};
    for (const uint32_t *prefix : {low, remote_, high}) {
        ASSERT_EQ(announce(prefix,
                           {udpLocator(0x7F000001, 7410), udpLocator(0x7F000001, 7411),
                            udpLocator(0xEFFF0001, 7400)},
                           {10, 0}, 0),
                  1);
    }
    ASSERT_EQ(rows().size(), 9u);
    EXPECT_EQ(PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(participant_,
                                                                                remote_, worker_),
              1);
    const auto table = rows();
    ASSERT_EQ(table.size(), 6u);
    for (const Row &row : table) {
        EXPECT_NE(row.key.instanceId, 3u);
    }
    // A participant without records.
    EXPECT_EQ(PRESLocatorParticipantTable_removeLocatorPingRecordsByParticipant(participant_,
                                                                                remote_, worker_),
              1);
}

TEST_F(LocatorTable, EmptyListIsSuccessAndRecordsOfOneParticipantAreAdjacent) {
    EXPECT_EQ(announce(remote_, {}, {10, 0}, 0), 1);
    EXPECT_TRUE(rows().empty());
    const uint32_t other[3] = {0x0A000001, 2, 9};
    ASSERT_EQ(announce(other, {udpLocator(0x7F000001, 1)}, {10, 0}, 0), 1);
    ASSERT_EQ(announce(remote_, {udpLocator(0x7F000001, 2), udpLocator(0x7F000001, 1)}, {10, 0}, 0),
              1);
    const auto table = rows();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].key.instanceId, 3u);
    EXPECT_EQ(table[1].key.instanceId, 3u);
    EXPECT_LT(table[0].key.locator.port, table[1].key.locator.port);
}

TEST_F(LocatorTable, PrintOfAnEmptyTableIsTheHeaderAndTheDashes) {
    LogCapture capture(PRESLog_setBitmaps);
    testing::internal::CaptureStdout();
    PRESLocatorParticipantTable_printI(participant_, worker_);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string(64, '-') + "\n");
    EXPECT_EQ(capture.count("HostId | appId | instanceId | locator | timestamp | status"), 1)
        << capture.all("\n");
    EXPECT_EQ(capture.count(" | "), 1);

    ASSERT_EQ(announce(remote_, {udpLocator(0x7F000001, 7410)}, {10, 0}, 0), 1);
    capture.clear();
    testing::internal::CaptureStdout();
    PRESLocatorParticipantTable_printI(participant_, worker_);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        capture.count("167772161 | 2 | 3 | udpv4://127.0.0.1:7410 | 1000.000000 | ACTIVE (1)"), 1)
        << capture.all("\n");
}

TEST(ProductVersionOrder, ComparesSignedBytesInOrder) {
    struct Case {
        PRESProductVersion a, b;
        int sign;
    };
    const Case cases[] = {
        {{7, 3, 1, 0}, {7, 3, 0, 9}, 1},
        {{0x80, 0, 0, 0}, {1, 0, 0, 0}, -1},
        {{7, 3, 1, 0}, {7, 3, 1, 0}, 0},
        {{1, 0, 0, 0xFF}, {1, 0, 0, 0}, -1},
    };
    for (const Case &c : cases) {
        const int r = PRESProductVersion_compare(&c.a, &c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

} // namespace
