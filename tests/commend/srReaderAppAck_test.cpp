// The reliable reader's application acknowledgements: sendAppAck and the
// flush event.
#include "mig/mig_rtpsAppAck.h"
#include "srReaderSupport.h"

namespace {

using namespace srrtest;

// An acknowledgement in list form of one virtual writer's 1..n, or empty.
struct AppAck {
    explicit AppAck(uint32_t last) {
        MIGRtpsAppAck_setFromList(&ack, &list);
        if (last == 0) {
            return;
        }
        interval.firstSn = sn(1);
        interval.lastSn = sn(last);
        interval.userDataValid = 1;
        MIGRtpsAppAckPerVirtualWriter_initialize(&entry, &kWriter, nullptr, &interval, 3);
        MIGRtpsAppAck_assertVirtualWriter(&ack, &entry);
    }
    AppAck(const AppAck &) = delete;
    AppAck &operator=(const AppAck &) = delete;
    REDAInlineList list = REDA_INLINE_LIST_EMPTY;
    MIGRtpsAppAck ack{};
    REDASequenceNumberInterval interval{};
    MIGRtpsAppAckPerVirtualWriter entry{};
};

class AppAckTest : public SrReaderTest {
  public:
    int sendAppAck(int *reason, const MIGRtpsGuid &guid, MIGRtpsAppAck *ack) {
        return service()->sendAppAck(service(), reason, &readerRef_, &guid, ack, worker());
    }
    size_t appAcksSent() {
        size_t n = 0;
        for (const std::string &d : datagrams()) {
            for (uint8_t id : pavo::test::submessageIds(d)) {
                n += id == MIG_RTPS_APP_ACK ? 1 : 0;
            }
        }
        return n;
    }
};

TEST_F(AppAckTest, SendAppAck) {
    const MIGRtpsGuid unmatched{9, 9, 9, 0x102};
    const MIGRtpsGuid unreachable{kRemote.hostId, kRemote.appId, kRemote.instanceId, 0x202};
    match();
    writer_.unicastLocatorCount = 0;
    ASSERT_EQ(assertWriter(kReader, unreachable), 1);
    struct Case {
        const char *what;
        const MIGRtpsGuid *writer;
        uint32_t last;
        int result, reason;
        size_t sent;
        const char *logged;
    };
    const Case cases[] = {
        {"empty", &kWriter, 0, 1, 0, 0, nullptr},
        {"one virtual writer", &kWriter, 5, 1, 0, 1, nullptr},
        {"unmatched writer", &unmatched, 5, 0, 1, 0, "!goto key"},
        {"no destinations", &unreachable, 5, 0, 1, 0, "send APP_ACK"},
        {"no destinations, empty", &unreachable, 0, 1, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        AppAck ack(c.last);
        int reason = -1;
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        EXPECT_EQ(sendAppAck(&reason, *c.writer, &ack.ack), c.result) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        EXPECT_EQ(appAcksSent(), c.sent) << c.what;
        if (c.logged != nullptr) {
            EXPECT_EQ(log.count(c.logged), 1) << c.what << log.all();
        }
    }
}

TEST_F(AppAckTest, TheFlushEvent) {
    property_.appAckEnabled = 1;
    property_.appAckFlushPeriod = MOXNtpTime{1, 0};
    AppAck full(4);
    struct Step {
        const char *what;
        int result;
        bool fill;
        int requests;
        size_t sent;
        int posted;
    };
    const Step steps[] = {
        {"empty keeps it alive", 1, false, 1, 0, 1},
        {"one sent", 1, true, 2, 1, 1},
        {"a failed request stops it", 0, false, 3, 0, 0},
        {"stopped", 1, false, 3, 0, 0},
    };
    match();
    EXPECT_TRUE(withReader([](auto &r) { EXPECT_EQ(r.appAckFlushEventPosted, 1); }));
    for (const Step &s : steps) {
        reader_.appAckResult = s.result;
        reader_.fillAppAck = [&](MIGRtpsAppAck *ack) {
            if (s.fill) {
                *ack = full.ack;
            }
        };
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        participant_.clock().advanceMilliseconds(1500);
        participant_.fireEvents();
        EXPECT_EQ(reader_.appAckRequests, s.requests) << s.what;
        EXPECT_EQ(appAcksSent(), s.sent) << s.what;
        int posted = -1;
        withReader([&](auto &r) { posted = r.appAckFlushEventPosted; });
        EXPECT_EQ(posted, s.posted) << s.what;
        if (s.result == 0) {
            EXPECT_EQ(log.count("request app ack"), 1) << log.all();
        }
    }
    // The next remote writer posts it again.
    const MIGRtpsGuid second{kRemote.hostId, kRemote.appId, kRemote.instanceId, 0x202};
    ASSERT_EQ(assertWriter(kReader, second), 1);
    int posted = -1;
    withReader([&](auto &r) { posted = r.appAckFlushEventPosted; });
    EXPECT_EQ(posted, 1);
}

} // namespace
