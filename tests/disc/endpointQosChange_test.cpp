// QoS changes of enabled endpoints between two of our participants, carried
// as bytes through discovery: a writer's or reader's changeable policy, its
// publisher's or subscriber's partition and group data, and its topic's
// data. The changed side reads back the new value, and the other side's
// record of the remote endpoint holds it once the re-announcement arrived.
// A change that breaks the match (an offered deadline longer than the one
// requested, another partition) unmatches both sides with the reason in the
// statuses, and the change back matches them again.
#include <functional>
#include <memory>
#include <string>

#include "../pres/psService/psReannounceChecks.h"
#include "discoveryPeers.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_topic.h"
#include "reda/cursor.hpp"

namespace disctest {
namespace {

// Handed to CursorScope in remote() as its reporter. Both hooks have empty bodies, so a cursor
// that can't be opened or modified reports nothing here; the tests see it only as the "?" that
// remote() returns.
struct NoReport {
    void failed(int, const MOXLogMessage *, const char *) const {}
    void modifyFailed(int, const char *) const {}
};

// The id both incompatible-QoS statuses must name as lastPolicyId after a deadline mismatch; DDS
// numbers the deadline policy 4.
constexpr int32_t kDeadlinePolicy = 4;
// An offered deadline matches when it is not longer than the requested one, so 1 s against 2 s
// matches. The breaking test also goes back to these two values, so they must stay the ones SetUp
// uses.
constexpr MOXNtpTime kOffered{1, 0};
constexpr MOXNtpTime kRequested{2, 0};

// The fraction counts 1/2^32 of a second and is printed raw, so the comparison is exact: 1.5 s is
// {1, 0x80000000} and reads "1:2147483648".
std::string text(const MOXNtpTime &t) {
    return std::to_string(t.sec) + ":" + std::to_string(t.frac);
}
// Takes the octets by length, because the sequences carry no terminating zero. A sequence without
// a buffer reads as empty text.
std::string text(const PRESSequenceOctet &s) {
    return s.buffer == nullptr ? ""
                               : std::string(reinterpret_cast<const char *>(s.buffer), s.length);
}

// A writer participant and a reader participant, each with one endpoint on
// "T0" (exclusive ownership, a 1 s deadline offered and 2 s requested, a
// latency budget of 2 s requested), matched.
class QosChange : public ::testing::Test {
  protected:
    // The settings callbacks are in place before make() and endpoints() run, so the endpoints are
    // created with these policies. A failed ASSERT here keeps the test body from running, so each
    // test starts from one matched pair.
    void SetUp() override {
        writers_ = std::make_unique<Participant>(0x0A);
        readers_ = std::make_unique<Participant>(0x0B);
        writers_->writerSettings = [](PRESPsSrWriterProperty &p) {
            p.ownershipKind = 1;
            p.deadlinePeriod = kOffered;
        };
        readers_->readerSettings = [](PRESPsSrReaderProperty &p) {
            p.ownershipKind = 1;
            p.deadlinePeriod = kRequested;
            // Requesting 2 s leaves room for the writer test's row that offers a quarter of a
            // second: like the deadline, an offered latency budget must not exceed the requested
            // one.
            p.latencyBudget = kRequested;
        };
        ASSERT_TRUE(writers_->make());
        ASSERT_TRUE(writers_->endpoints(true, 1));
        wire_.join(*writers_);
        ASSERT_TRUE(readers_->make());
        ASSERT_TRUE(readers_->endpoints(false, 1));
        wire_.join(*readers_);
        ASSERT_TRUE(matched(1));
    }
    // Left to the fixture's destructor, the members would go in reverse order of declaration,
    // wire_ first. Resetting here ends both participants while the wire they joined still exists.
    void TearDown() override {
        readers_.reset();
        writers_.reset();
    }

    // Both sides must show the count in the same evaluation, so a state where only one side has
    // noticed the change does not end the wait. It doesn't flush; a caller that has just changed
    // something flushes first.
    bool matched(int32_t count) {
        return wire_.runUntil([&] {
            return writers_->currentMatches(writers_->endpoint(0)) == count &&
                   readers_->currentMatches(readers_->endpoint(0)) == count;
        });
    }
    // Lets discovery run until done() holds.
    bool until(const std::function<bool()> &done) {
        // Both participants are flushed, since the callers change now the writer's side, now the
        // reader's.
        wire_.flush(*writers_);
        wire_.flush(*readers_);
        return wire_.runUntil(done);
    }

    // The writer's (or reader's) property read back with room for its user
    // data, changed by change and set; the set's result.
    template <typename Property>
    int change(Participant &side, const std::function<void(Property &)> &changeIt,
               Property *readBack = nullptr) {
        Property p;
        initialize(&p);
        // The sequence is capacity, length, buffer. The buffer is lent after initialize(), which
        // would otherwise overwrite it, and before the read, which needs room for the current user
        // data.
        p.userData = {sizeof userData_, 0, userData_};
        EXPECT_EQ(PRESPsService_getLocalEndpointProperty(&side.service()->parent, &p,
                                                         side.endpoint(0), side.worker()),
                  1);
        // The whole current property was read first, so changeIt touches one policy and the set
        // hands back the others as they were.
        changeIt(p);
        int reason = 0;
        const int set = PRESPsService_setLocalEndpointProperty(
            &side.service()->parent, &reason, side.endpoint(0), &p, 1, side.worker());
        // The read back uses a buffer of its own, so user data found there was returned by the
        // service and is not left over from the set. It is a fixture member, so readBack stays
        // usable after this method returns, until the next read back overwrites it.
        if (readBack != nullptr) {
            initialize(readBack);
            readBack->userData = {sizeof readBackData_, 0, readBackData_};
            EXPECT_EQ(PRESPsService_getLocalEndpointProperty(&side.service()->parent, readBack,
                                                             side.endpoint(0), side.worker()),
                      1);
        }
        return set;
    }
    // Overloads on the property type let the change template call the right initializer for
    // writers and readers.
    static void initialize(PRESPsSrWriterProperty *p) { PRESPsSrWriterProperty_initialize(p); }
    static void initialize(PRESPsSrReaderProperty *p) { PRESPsSrReaderProperty_initialize(p); }

    // What look makes of the record side keeps of the remote endpoint g
    // ("?" without one).
    template <typename RW>
    std::string remote(Participant &side, REDACursorPerWorker *table, const char *name,
                       const MIGRtpsGuid &g, const std::function<std::string(const RW &)> &look) {
        pavo::reda::CursorScope<NoReport> cursor(table, side.worker(), name);
        const PRESPsServiceRemoteEndpointKey key{g};
        // A record that isn't there yet gives "?", which no test expects, so until() goes on
        // polling through the time before the record exists.
        if (!cursor || !cursor.gotoKey(&key)) {
            return "?";
        }
        const auto *rw = cursor.modify<RW>();
        if (rw == nullptr) {
            return "?";
        }
        // The text is built while the record is still held; look gets a reference into the table,
        // which must not be used after finishModify().
        std::string out = look(*rw);
        cursor.finishModify();
        return out;
    }
    // The reader participant is the one that keeps records of remote writers, so the table and
    // worker come from readers_ while the key is the GUID of the writer's endpoint.
    std::string
    remoteWriter(const std::function<std::string(const PRESPsServiceRemoteWriterRW &)> &look) {
        return remote<PRESPsServiceRemoteWriterRW>(
            *readers_, readers_->service()->cursors.remoteWriter[0], "pres psRemoteWriter",
            writers_->endpointGuid(0, 0x02), look);
    }
    // The mirror of remoteWriter: the table and worker come from writers_, the key from the
    // reader's endpoint.
    std::string
    remoteReader(const std::function<std::string(const PRESPsServiceRemoteReaderRW &)> &look) {
        return remote<PRESPsServiceRemoteReaderRW>(
            *writers_, writers_->service()->cursors.remoteReader[0], "pres psRemoteReader",
            readers_->endpointGuid(0, 0x07), look);
    }

    std::unique_ptr<Participant> writers_;
    std::unique_ptr<Participant> readers_;
    Wire wire_;
    unsigned char userData_[32] = {};
    unsigned char readBackData_[32] = {};
};

// Sets s as the property's user data (in the change's own buffer).
template <typename Property> void setUserData(Property &p, const char *s) {
    // The text must fit the 32 octets that change() lends; "writer v2" and "reader v2" take 9
    // each. The terminating zero is not copied, as the length says where the data ends.
    const auto n = static_cast<uint32_t>(std::strlen(s));
    std::memcpy(p.userData.buffer, s, n);
    p.userData.length = n;
}

// The rows run on one pair and are not undone, so each builds on the changes before it. Every
// value is chosen to keep the match, which is checked after each row.
TEST_F(QosChange, AWritersChangeIsTakenAndReachesTheRemoteReaderSide) {
    using WP = PRESPsSrWriterProperty;
    using RRW = PRESPsServiceRemoteWriterRW;
    // One expected text serves both views: local formats the property read back from the writer,
    // remote the reader side's record of that writer.
    struct Row {
        const char *name;
        std::function<void(WP &)> changeIt;
        std::function<std::string(const WP &)> local;
        std::function<std::string(const RRW &)> remote;
        std::string expected;
    };
    const Row rows[] = {
        {"deadline",
         [](WP &p) {
             // 1.5 s, still under the 2 s requested, so the match holds.
             p.deadlinePeriod = {1, 0x80000000u};
         },
         [](const WP &p) { return text(p.deadlinePeriod); },
         [](const RRW &r) { return text(r.deadline); }, "1:2147483648"},
        {"latency budget",
         [](WP &p) {
             // A quarter of a second, since 0x40000000 / 2^32 = 0.25.
             p.latencyBudget = {0, 0x40000000u};
         },
         [](const WP &p) { return text(p.latencyBudget); },
         [](const RRW &r) { return text(r.latencyBudget); }, "0:1073741824"},
        {"lifespan",
         [](WP &p) {
             // Lifespan is not compared between writer and reader when matching, so any value
             // would keep the match.
             p.lifespan = {3, 0};
         },
         [](const WP &p) { return text(p.lifespan); },
         [](const RRW &r) { return text(r.lifespan); }, "3:0"},
        {"ownership strength", [](WP &p) { p.changeDetectedWord = 7; },
         [](const WP &p) { return std::to_string(p.changeDetectedWord); },
         [](const RRW &r) { return std::to_string(r.ownershipStrength); }, "7"},
        {"user data", [](WP &p) { setUserData(p, "writer v2"); },
         [](const WP &p) { return text(p.userData); },
         [](const RRW &r) { return text(r.userData); }, "writer v2"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WP back;
        ASSERT_EQ(change<WP>(*writers_, row.changeIt, &back), 1);
        EXPECT_EQ(row.local(back), row.expected);
        // The set returns before the other side has heard of the change, so the record is polled
        // while discovery runs. On failure the message shows what the record holds by then.
        EXPECT_TRUE(until([&] { return remoteWriter(row.remote) == row.expected; }))
            << remoteWriter(row.remote);
        EXPECT_EQ(writers_->currentMatches(writers_->endpoint(0)), 1);
        EXPECT_EQ(readers_->currentMatches(readers_->endpoint(0)), 1);
    }
    // The strength before the last change is kept beside the new one.
    EXPECT_EQ(
        remoteWriter([](const RRW &r) { return std::to_string(r.previousOwnershipStrength); }),
        "7");
}

TEST_F(QosChange, AReadersChangeIsTakenAndReachesTheRemoteWriterSide) {
    using RP = PRESPsSrReaderProperty;
    using WRW = PRESPsServiceRemoteReaderRW;
    struct Row {
        const char *name;
        std::function<void(RP &)> changeIt;
        std::function<std::string(const RP &)> local;
        std::function<std::string(const WRW &)> remote;
        std::string expected;
    };
    const Row rows[] = {
        {"deadline",
         [](RP &p) {
             // A reader may ask for a longer deadline than is offered: 1 s offered still satisfies
             // 3 s.
             p.deadlinePeriod = {3, 0};
         },
         [](const RP &p) { return text(p.deadlinePeriod); },
         [](const WRW &r) { return text(r.deadline); }, "3:0"},
        {"time-based filter",
         [](RP &p) {
             // Half a second. DDS wants the separation to be no longer than the reader's own
             // deadline, which the row before set to 3 s.
             p.minimumSeparation = {0, 0x80000000u};
         },
         [](const RP &p) { return text(p.minimumSeparation); },
         [](const WRW &r) { return text(r.minimumSeparation); }, "0:2147483648"},
        {"latency budget",
         [](RP &p) {
             // SetUp leaves the writer's latency budget alone, so the match checked after this row
             // also shows that the writer offers no more than this quarter second.
             p.latencyBudget = {0, 0x40000000u};
         },
         [](const RP &p) { return text(p.latencyBudget); },
         [](const WRW &r) { return text(r.latencyBudget); }, "0:1073741824"},
        {"user data", [](RP &p) { setUserData(p, "reader v2"); },
         [](const RP &p) { return text(p.userData); },
         [](const WRW &r) { return text(r.userData); }, "reader v2"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RP back;
        ASSERT_EQ(change<RP>(*readers_, row.changeIt, &back), 1);
        EXPECT_EQ(row.local(back), row.expected);
        EXPECT_TRUE(until([&] { return remoteReader(row.remote) == row.expected; }))
            << remoteReader(row.remote);
        EXPECT_EQ(writers_->currentMatches(writers_->endpoint(0)), 1);
        EXPECT_EQ(readers_->currentMatches(readers_->endpoint(0)), 1);
    }
}

TEST_F(QosChange, GroupAndTopicDataReachTheOtherSide) {
    // The partition stays "", so only the group data changes and the pair stays matched, as the
    // last two checks require.
    ASSERT_EQ(pstest::setGroupPartitionAndData<PRESPsWriterGroupProperty>(
                  writers_->service(), writers_->group(), "", {'p', 'g'}, writers_->worker()),
              1);
    EXPECT_TRUE(until([&] {
        return remoteWriter(
                   [](const PRESPsServiceRemoteWriterRW &r) { return text(r.groupData); }) == "pg";
    }));
    ASSERT_EQ(pstest::setGroupPartitionAndData<PRESPsReaderGroupProperty>(
                  readers_->service(), readers_->group(), "", {'s', 'g'}, readers_->worker()),
              1);
    EXPECT_TRUE(until([&] {
        return remoteReader(
                   [](const PRESPsServiceRemoteReaderRW &r) { return text(r.groupData); }) == "sg";
    }));

    // The writer's topic data: the reader side's record of the writer has it.
    PRESTopicProperty t{};
    unsigned char bytes[16] = {};
    // Lends room for the topic data already set, so the read fills in the whole property and the
    // set below changes the data alone.
    t.topicData = {sizeof bytes, 0, bytes};
    ASSERT_EQ(PRESTopic_getProperty(writers_->topic(0), &t, writers_->worker()), 1);
    std::memcpy(bytes, "td", 2);
    // The read may have left another length, so the sequence is set again to the two octets just
    // copied.
    t.topicData = {sizeof bytes, 2, bytes};
    int reason = 0;
    // Only the writer participant's topic is changed. The data reaches the reader side as part of
    // what is announced about the writer.
    ASSERT_EQ(PRESTopic_setProperty(writers_->topic(0), &reason, &t, writers_->worker()), 1);
    EXPECT_TRUE(until([&] {
        return remoteWriter(
                   [](const PRESPsServiceRemoteWriterRW &r) { return text(r.topicData); }) == "td";
    }));
    EXPECT_EQ(writers_->currentMatches(writers_->endpoint(0)), 1);
    EXPECT_EQ(readers_->currentMatches(readers_->endpoint(0)), 1);
}

// A change that breaks the match unmatches both sides, the QoS reason in the
// statuses of both; the change back matches them again.
TEST_F(QosChange, ABreakingChangeUnmatchesBothSidesAndTheChangeBackRematches) {
    auto writerDeadline = [&](MOXNtpTime d) {
        return change<PRESPsSrWriterProperty>(
            *writers_, [d](PRESPsSrWriterProperty &p) { p.deadlinePeriod = d; });
    };
    auto readerDeadline = [&](MOXNtpTime d) {
        return change<PRESPsSrReaderProperty>(
            *readers_, [d](PRESPsSrReaderProperty &p) { p.deadlinePeriod = d; });
    };
    auto publisher = [&](const char *partition) {
        return pstest::setGroupPartitionAndData<PRESPsWriterGroupProperty>(
            writers_->service(), writers_->group(), partition, {}, writers_->worker());
    };
    auto subscriber = [&](const char *partition) {
        return pstest::setGroupPartitionAndData<PRESPsReaderGroupProperty>(
            readers_->service(), readers_->group(), partition, {}, readers_->worker());
    };
    // Both functions return the result of the set, where 1 means it was taken. Each mendIt
    // restores the state its breakIt left, so every row starts from a matched pair.
    struct Row {
        const char *name;
        std::function<int()> breakIt;
        std::function<int()> mendIt;
        int32_t policy; // the incompatible policy both sides count, 0: none
    };
    const Row rows[] = {
        {"writer deadline over the requested",
         [&] {
             // 5 s offered against 2 s requested.
             return writerDeadline({5, 0});
         },
         [&] { return writerDeadline(kOffered); }, kDeadlinePolicy},
        {"reader deadline under the offered",
         [&] {
             // Half a second requested while the writer still offers 1 s.
             return readerDeadline({0, 0x80000000u});
         },
         [&] { return readerDeadline(kRequested); }, kDeadlinePolicy},
        {"publisher partition", [&] { return publisher("elsewhere"); },
         [&] { return publisher(""); }, 0},
        {"subscriber partition", [&] { return subscriber("elsewhere"); },
         [&] { return subscriber(""); }, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PRESOfferedIncompatibleQosStatus offered{};
        PRESPsServiceIncompatibleQosStatus requested{};
        ASSERT_EQ(PRESPsWriter_getOfferedIncompatibleQosStatus(writers_->endpoint(0), &offered, 1,
                                                               writers_->worker()),
                  1);
        ASSERT_EQ(PRESPsReader_getRequestedIncompatibleQosStatus(
                      reinterpret_cast<PRESPsReader *>(readers_->endpoint(0)), &requested, 1,
                      readers_->worker()),
                  1);
        // The totals keep growing over the rows, so only differences are compared: the first row
        // may take a total from 0 to 1 and the second from 1 to 2. They are copied out because the
        // same structs are filled again below.
        const int32_t offeredBefore = offered.totalCount;
        const int32_t requestedBefore = requested.totalCount;

        ASSERT_EQ(row.breakIt(), 1);
        wire_.flush(*writers_);
        wire_.flush(*readers_);
        // Waiting for both sides to unmatch before reading the statuses makes sure that each side
        // has judged the change.
        EXPECT_TRUE(matched(0));
        ASSERT_EQ(PRESPsWriter_getOfferedIncompatibleQosStatus(writers_->endpoint(0), &offered, 1,
                                                               writers_->worker()),
                  1);
        ASSERT_EQ(PRESPsReader_getRequestedIncompatibleQosStatus(
                      reinterpret_cast<PRESPsReader *>(readers_->endpoint(0)), &requested, 1,
                      readers_->worker()),
                  1);
        // Differing partitions keep endpoints apart without being a QoS incompatibility, so those
        // rows unmatch and neither total moves.
        const int32_t counted = row.policy != 0 ? 1 : 0;
        EXPECT_EQ(offered.totalCount - offeredBefore, counted);
        EXPECT_EQ(requested.totalCount - requestedBefore, counted);
        // The partition rows skip this, since lastPolicyId then says nothing about them: the
        // deadline rows before have already set it.
        if (row.policy != 0) {
            EXPECT_EQ(offered.lastPolicyId, row.policy);
            EXPECT_EQ(requested.lastPolicyId, row.policy);
        }

        ASSERT_EQ(row.mendIt(), 1);
        wire_.flush(*writers_);
        wire_.flush(*readers_);
        EXPECT_TRUE(matched(1));
    }
}

} // namespace
} // namespace disctest
