// Back-to-back writes of a synchronous writer joined into one datagram: a
// best-effort and a reliable writer on a passive facade over UDPv4 write to
// a plain UDP socket that stands for the remote reader. With the setting
// off every write sends its own datagram; with it on the writes wait for
// the writer's flush event (fired here by hand) and go out together, in
// order, within the size the setting allows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "support/bestEffortLoop.h"
#include "support/pcap.h"
#include "support/reliableEndToEnd.h"
#include "support/reliableLoop.h"

namespace {

using pavo::test::UdpPeer;
using pavo::test::be::Kind;
using pavo::test::be::Participant;

constexpr uint32_t kWriterOid = 0x00000102;
constexpr MIGRtpsGuid kReader{0x0A0000B1, 2, 3, 0x00000107};
constexpr uint8_t kCoalescedWritesData = 0x15;

// The writer sequence numbers of the DATA submessages of each datagram.
std::vector<std::vector<uint32_t>> dataOf(const std::vector<std::string> &datagrams) {
    std::vector<std::vector<uint32_t>> out;
    for (const std::string &d : datagrams) {
        std::vector<uint32_t> sns;
        pavo::test::eachSubmessage(d, [&](uint8_t id, uint8_t, size_t body, size_t length) {
            if (id == kCoalescedWritesData && length >= 20) {
                uint32_t low = 0;
                std::memcpy(&low, d.data() + body + 16, 4); // writerSN's low word, little endian
                sns.push_back(low);
            }
        });
        if (!sns.empty()) {
            out.push_back(sns);
        }
    }
    return out;
}

// One writer of either kind behind the same three calls.
class AnyWriter {
  public:
    AnyWriter(bool reliable, int32_t coalesceBytes, uint32_t readerPort)
        : participant_(0x0A000001, Kind::kUdpv4, nullptr, 0, reliable), reliable_(reliable),
          coalesceBytes_(coalesceBytes), readerPort_(readerPort) {
        ok_ = participant_.ok() && make(kWriterOid);
    }
    bool ok() const { return ok_; }
    bool write(size_t size) {
        std::vector<char> payload(size);
        pavo::test::be::fillPayload(payload, ++index_);
        return reliableWriter_ ? reliableWriter_->write(payload, std::chrono::milliseconds(100))
                               : bestEffortWriter_->write(payload);
    }
    void fireEvents() { (void)participant_.fireEvents(participant_.worker()); }
    // Fires the events on another thread, with a worker of its own.
    REDAWorker *newWorker(const char *name) { return participant_.newWorker(name); }
    void fireEvents(REDAWorker *worker) { (void)participant_.fireEvents(worker); }
    bool removeReader(const MIGRtpsGuid &guid = kReader) {
        return reliableWriter_ ? reliableWriter_->removeReader(guid)
                               : bestEffortWriter_->removeReader(guid);
    }
    // One more reader, at a port of its own.
    bool addReader(const MIGRtpsGuid &guid, uint32_t port) {
        return reliableWriter_ ? reliableWriter_->addReader(guid, port)
                               : bestEffortWriter_->addReader(
                                     guid, pavo::test::be::locatorOf(Kind::kUdpv4, port));
    }
    void destroy() {
        reliableWriter_.reset();
        bestEffortWriter_.reset();
    }
    // The writer deleted and another made in its service under the next
    // object id; its samples count from 1 again.
    bool replace() {
        destroy();
        index_ = 0;
        return make(kWriterOid + 0x100);
    }

  private:
    bool make(uint32_t oid) {
        if (reliable_) {
            pavo::test::rel::WriterOptions o;
            o.coalesceBytes = coalesceBytes_;
            o.heartbeatPeriod = MOXNtpTime{60, 0}; // no periodic heartbeat in the way
            reliableWriter_ = std::make_unique<pavo::test::rel::Writer>(participant_, oid, o);
            return reliableWriter_->ok() && reliableWriter_->addReader(kReader, readerPort_);
        }
        bestEffortWriter_ = std::make_unique<pavo::test::be::Writer>(participant_, oid, true, false,
                                                                     coalesceBytes_);
        return bestEffortWriter_->ok() &&
               bestEffortWriter_->addReader(kReader,
                                            pavo::test::be::locatorOf(Kind::kUdpv4, readerPort_));
    }

    Participant participant_;
    bool reliable_;
    int32_t coalesceBytes_;
    uint32_t readerPort_;
    std::unique_ptr<pavo::test::rel::Writer> reliableWriter_;
    std::unique_ptr<pavo::test::be::Writer> bestEffortWriter_;
    bool ok_ = false;
    uint32_t index_ = 0;
};

struct CoalescedWritesCase {
    const char *name;
    bool reliable;
    int32_t coalesceBytes;
    size_t size;
    int writes;
    // DATA per datagram before the flush event fires, then after it has
    // fired as long as it stays pending (once per datagram).
    std::vector<std::vector<uint32_t>> beforeFlush;
    std::vector<std::vector<uint32_t>> afterFlush;
};

class CoalescedWrites : public ::testing::TestWithParam<CoalescedWritesCase> {};

TEST_P(CoalescedWrites, DatagramsCarryTheWritesAsTheSettingAllows) {
    const CoalescedWritesCase &c = GetParam();
    UdpPeer reader;
    AnyWriter writer(c.reliable, c.coalesceBytes, reader.port());
    ASSERT_TRUE(writer.ok());
    for (int i = 0; i < c.writes; ++i) {
        ASSERT_TRUE(writer.write(c.size));
    }
    EXPECT_EQ(dataOf(reader.drain(100)), c.beforeFlush);
    for (int i = 0; i < 6; ++i) {
        writer.fireEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // past its next delay
    }
    EXPECT_EQ(dataOf(reader.drain(100)), c.afterFlush);
}

using V = std::vector<std::vector<uint32_t>>;
INSTANTIATE_TEST_SUITE_P(
    Loopback, CoalescedWrites,
    ::testing::Values(
        CoalescedWritesCase{"BestEffortOff", false, 0, 64, 2, V{{1}, {2}}, V{}},
        CoalescedWritesCase{"BestEffortTwoInOne", false, 8192, 64, 2, V{}, V{{1, 2}}},
        CoalescedWritesCase{"ReliableOff", true, 0, 64, 2, V{{1}, {2}}, V{}},
        CoalescedWritesCase{"ReliableTwoInOne", true, 8192, 64, 2, V{}, V{{1, 2}}},
        // 1024 octets hold two 400-octet samples: the third
        // write closes them behind it for the flush, which
        // sends both datagrams in order.
        CoalescedWritesCase{"BestEffortFull", false, 1024, 400, 3, V{}, V{{1, 2}, {3}}},
        CoalescedWritesCase{"ReliableFull", true, 1024, 400, 3, V{}, V{{1, 2}, {3}}},
        // Four closed behind the held one fill the queue: the
        // write after them sends all five first, in order.
        CoalescedWritesCase{"BestEffortQueueFull", false, 1024, 400, 11,
                            V{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}, V{{11}}},
        // Too large to join: sent at once, as without the setting.
        CoalescedWritesCase{"BestEffortTooLarge", false, 1024, 2000, 2, V{{1}, {2}}, V{}},
        // The reliable writer holds such a write alone for its
        // flush and queues four behind it; a write that finds
        // the queue full sends them first, and what is too
        // large to hold at all goes at once.
        CoalescedWritesCase{"ReliableTooLargeHeldAlone", true, 1024, 2000, 3, V{},
                            V{{1}, {2}, {3}}},
        CoalescedWritesCase{"ReliableTooLargeQueueFull", true, 1024, 2000, 7,
                            V{{1}, {2}, {3}, {4}, {5}}, V{{6}, {7}}},
        CoalescedWritesCase{"ReliableTooLargeToHold", true, 1024, 40000, 2, V{{1}, {2}}, V{}}),
    [](const ::testing::TestParamInfo<CoalescedWritesCase> &info) {
        return std::string(info.param.name);
    });

// What a writer holds when it is deleted still goes out, also what the
// reliable writer queued.
TEST(CoalescedWritesEnd, DeletingTheWriterSendsWhatItHolds) {
    for (const bool reliable : {false, true}) {
        for (const size_t size : {size_t{64}, size_t{12000}}) {
            if (!reliable && size > 64) {
                continue; // sent at once
            }
            SCOPED_TRACE(std::string(reliable ? "reliable " : "best effort ") +
                         std::to_string(size));
            UdpPeer reader;
            AnyWriter writer(reliable, 8192, reader.port());
            ASSERT_TRUE(writer.ok());
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(writer.write(size));
            }
            writer.destroy();
            EXPECT_EQ(dataOf(reader.drain(100)), (size > 64 ? V{{1}, {2}, {3}} : V{{1, 2, 3}}));
        }
    }
}

// A writer's readers go before the writer does (a deleted writer is first
// unmatched): what it held for a reader goes out as that reader goes, not
// later to destinations that are gone.
TEST(CoalescedWritesEnd, RemovingTheReaderSendsWhatTheWriterHolds) {
    for (const bool reliable : {false, true}) {
        SCOPED_TRACE(reliable ? "reliable" : "best effort");
        UdpPeer reader;
        AnyWriter writer(reliable, 8192, reader.port());
        ASSERT_TRUE(writer.ok());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(writer.write(64));
        }
        ASSERT_TRUE(writer.removeReader());
        writer.fireEvents();
        writer.destroy();
        EXPECT_EQ(dataOf(reader.drain(100)), (V{{1, 2, 3}}));
    }
}

// Back-to-back writes join while they go to the same readers; a write to
// other readers, more or fewer, starts a datagram of its own to just those
// (a reader that goes takes what was held for it first).
TEST(CoalescedWritesEnd, AWriteToOtherReadersStartsADatagramOfItsOwn) {
    constexpr MIGRtpsGuid kOther{0x0A0000B2, 2, 3, 0x00000207};
    for (const bool reliable : {false, true}) {
        SCOPED_TRACE(reliable ? "reliable" : "best effort");
        UdpPeer first;
        UdpPeer second;
        AnyWriter writer(reliable, 8192, first.port());
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(writer.write(64));
        ASSERT_TRUE(writer.write(64));
        ASSERT_TRUE(writer.addReader(kOther, second.port()));
        ASSERT_TRUE(writer.write(64));
        ASSERT_TRUE(writer.write(64));
        ASSERT_TRUE(writer.removeReader());
        ASSERT_TRUE(writer.write(64));
        ASSERT_TRUE(writer.write(64));
        for (int i = 0; i < 4; ++i) {
            writer.fireEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // past its next delay
        }
        EXPECT_EQ(dataOf(first.drain(100)), (V{{1, 2}, {3, 4}}));
        EXPECT_EQ(dataOf(second.drain(100)), (V{{3, 4}, {5, 6}}));
    }
}

// The flush event names its hold by handle, not by the writer: posted, then
// left pending when the writer goes, it fires on a hold that is no longer
// there and finds nothing (no second copy, nothing read of the freed hold),
// also when the hold's entry serves the service's next writer by then: that
// writer's writes go out once, by its own flush.
TEST(CoalescedWritesEnd, AFlushLeftPendingByADeletedWriterFindsNothing) {
    for (const bool reliable : {false, true}) {
        for (const bool replaced : {false, true}) {
            SCOPED_TRACE(std::string(reliable ? "reliable" : "best effort") +
                         (replaced ? ", replaced" : ""));
            // The reliable writer's large writes: two queued, one held.
            const size_t size = reliable ? 12000 : 64;
            const int writes = reliable ? 3 : 1;
            UdpPeer reader;
            AnyWriter writer(reliable, 8192, reader.port());
            ASSERT_TRUE(writer.ok());
            for (int i = 0; i < writes; ++i) {
                ASSERT_TRUE(writer.write(size));
            }
            writer.destroy();
            EXPECT_EQ(dataOf(reader.drain(100)), (reliable ? V{{1}, {2}, {3}} : V{{1}}));
            if (replaced) {
                ASSERT_TRUE(writer.replace());
                ASSERT_TRUE(writer.write(64));
                ASSERT_TRUE(writer.write(64));
                EXPECT_EQ(dataOf(reader.drain(50)), V{});
            }
            writer.fireEvents();
            EXPECT_EQ(dataOf(reader.drain(replaced ? 100 : 50)), (replaced ? V{{1, 2}} : V{}));
        }
    }
}

// The writer writes while another thread fires its flush events, and is
// deleted, and another made in its place, while they still fire: every
// write of each writer goes out once and in order, whether the flush, the
// next write or the deletion sends it, and a flush that had its hold pinned
// as the writer went frees it (the sanitizers tell). Small writes join,
// full messages queue for the flush; the reliable writer's large ones are
// held alone.
struct Churn {
    bool reliable;
    size_t size;
    uint32_t writes; // within the reader socket's buffer
};
class CoalescedWritesChurn : public ::testing::TestWithParam<Churn> {};

TEST_P(CoalescedWritesChurn, AWriterDeletedWhileItsFlushFiresLosesNothing) {
    constexpr int kWriters = 40;
    const uint32_t kWrites = GetParam().writes;
    UdpPeer reader;
    AnyWriter writer(GetParam().reliable, 8192, reader.port());
    ASSERT_TRUE(writer.ok());
    REDAWorker *eventWorker = writer.newWorker("flush events");
    ASSERT_NE(eventWorker, nullptr);
    std::atomic<bool> done{false};
    std::thread events([&] {
        while (!done.load(std::memory_order_acquire)) {
            writer.fireEvents(eventWorker);
            std::this_thread::yield();
        }
    });
    std::vector<uint32_t> expected(kWrites);
    std::iota(expected.begin(), expected.end(), 1u);
    for (int i = 0; i < kWriters; ++i) {
        if (i > 0) {
            ASSERT_TRUE(writer.replace());
        }
        for (uint32_t w = 0; w < kWrites; ++w) {
            ASSERT_TRUE(writer.write(GetParam().size));
        }
        writer.destroy();
        std::vector<uint32_t> sent;
        for (const std::vector<uint32_t> &datagram : dataOf(reader.drain(30))) {
            sent.insert(sent.end(), datagram.begin(), datagram.end());
        }
        EXPECT_EQ(sent, expected) << "writer " << i;
    }
    done.store(true, std::memory_order_release);
    events.join();
}

INSTANTIATE_TEST_SUITE_P(Loopback, CoalescedWritesChurn,
                         ::testing::Values(Churn{false, 64, 100}, Churn{false, 1024, 40},
                                           Churn{true, 12000, 12}),
                         [](const ::testing::TestParamInfo<Churn> &info) {
                             if (info.param.reliable) {
                                 return std::string("ReliableHeldAlone");
                             }
                             // Seven 1 KiB writes fill a message: the
                             // rest queue behind it for the flush.
                             return std::string(info.param.size > 512 ? "BestEffortQueued"
                                                                      : "BestEffortJoined");
                         });

// One posting of the flush serves the writes that join before it fires;
// the firing that finds the hold empty leaves the next write to post anew
// (else that write would wait for a heartbeat, or for ever).
TEST(CoalescedWritesEnd, AWriteAfterAFlushIsFlushedByTheNextFiring) {
    for (const bool reliable : {false, true}) {
        SCOPED_TRACE(reliable ? "reliable" : "best effort");
        UdpPeer reader;
        AnyWriter writer(reliable, 8192, reader.port());
        ASSERT_TRUE(writer.ok());
        for (const V &expected : {V{{1, 2}}, V{{3}}, V{{4, 5, 6}}}) {
            for (size_t i = 0; i < expected[0].size(); ++i) {
                ASSERT_TRUE(writer.write(64));
            }
            EXPECT_EQ(dataOf(reader.drain(50)), V{}); // held until the flush fires
            writer.fireEvents();
            EXPECT_EQ(dataOf(reader.drain(100)), expected);
        }
    }
}

// A sample too large for one datagram leaves in fragments, some of them at
// once: what the writer held of its earlier writes goes before them, so a
// best-effort reader, which drops what comes below the last number it got,
// sees the writes in their order.
TEST(CoalescedWritesEnd, AFragmentedSampleLeavesAfterTheWritesHeldBeforeIt) {
    constexpr uint8_t kDataFrag = 0x16;
    UdpPeer reader;
    AnyWriter writer(false, 8192, reader.port());
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer.write(64));
    ASSERT_TRUE(writer.write(64));
    ASSERT_TRUE(writer.write(70000));
    ASSERT_TRUE(writer.write(64));
    for (int i = 0; i < 4; ++i) {
        writer.fireEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // past its next delay
    }
    // The writer sequence number of every DATA and DATA_FRAG, in the order
    // they arrived.
    std::vector<uint32_t> order;
    for (const std::string &d : reader.drain(100)) {
        pavo::test::eachSubmessage(d, [&](uint8_t id, uint8_t, size_t body, size_t length) {
            if ((id == kCoalescedWritesData || id == kDataFrag) && length >= 20) {
                uint32_t low = 0;
                std::memcpy(&low, d.data() + body + 16, 4);
                if (order.empty() || order.back() != low) {
                    order.push_back(low);
                }
            }
        });
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4}));
}

} // namespace
