// End to end on loopback: the generator made with the network sender sends
// its messages through the UDPv4 transport, to a destination array and to a
// destination group, and what a plain socket receives is what the
// interpreter reads.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "interpreterSupport.h"
#include "mig/heldMessage.hpp"
#include "mig/mig_generator.h"
#include "netio/loopbackFixture.h"

namespace {

constexpr uint32_t kPrefix[3] = {migtest::kRemote.hostId, migtest::kRemote.appId,
                                 migtest::kRemote.instanceId};
constexpr MIGRtpsGuid kReaderGuid{migtest::kLocal.hostId, migtest::kLocal.appId,
                                  migtest::kLocal.instanceId, migtest::kReader};

class GeneratorLoopback : public netiotest::LoopbackFixture {
  protected:
    void SetUp() override {
        LoopbackFixture::SetUp();
        generator_ = MIGGenerator_new(kPrefix, sender_, nullptr, nullptr, nullptr, env_.factory());
        ASSERT_NE(generator_, nullptr);
        interpreter_ =
            MIGInterpreter_new(env_.database(), env_.area(10, "interpreter"), &migtest::kLocal,
                               nullptr, nullptr, nullptr, nullptr, worker_);
        ASSERT_NE(interpreter_, nullptr);
        recorder_.calls = &calls_;
        unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
        migtest::Recorder *self = &recorder_;
        std::memcpy(parameter, &self, sizeof(self));
        const MIGInterpreterListenerKey key{migtest::kRemote.hostId, migtest::kRemote.appId,
                                            migtest::kRemote.instanceId, migtest::kWriter,
                                            migtest::kReader};
        ASSERT_EQ(MIGInterpreter_assertListener(interpreter_, &key, &recorder_.listener, parameter,
                                                worker_),
                  1);
    }
    void TearDown() override {
        MIGGenerator_delete(generator_, worker_);
        if (interpreter_ != nullptr) {
            EXPECT_EQ(MIGInterpreter_shutdown(interpreter_, worker_), 1);
            cleanup();
            MIGInterpreter_delete(interpreter_, worker_);
        }
        LoopbackFixture::TearDown();
    }
    // Receives one datagram and hands it to the interpreter.
    size_t receiveAndParse(const netiotest::PlainSocket &peer) {
        std::vector<uint32_t> storage(65536 / 4);
        char *in = reinterpret_cast<char *>(storage.data());
        const int n = peer.receive(in, 65536);
        if (n <= 0) {
            return 0;
        }
        MIGInterpreterReceivedMessage received{};
        received.buffer = REDABuffer{n, in};
        received.loan = -1;
        MIGInterpreterContext *context = MIGInterpreter_getContext(interpreter_, 1, worker_);
        EXPECT_NE(context, nullptr);
        MIGInterpreter_parse(interpreter_, context, &received, worker_);
        return static_cast<size_t>(n);
    }

    MIGGenerator *generator_ = nullptr;
    MIGInterpreter *interpreter_ = nullptr;
    migtest::Recorder recorder_;
    std::vector<migtest::Call> calls_;
};

} // namespace

TEST_F(GeneratorLoopback, MessagesArriveAsTheInterpreterReadsThem) {
    netiotest::PlainSocket peer;
    const REDAWeakReference handle = addLoopbackDestination(peer.port);
    migtest::Bytes payload = migtest::hex("00010000 01020304 05060708");
    MIGGeneratorSerializedData data[1] = {
        {1, REDABuffer{12, reinterpret_cast<char *>(payload.data())}, 0}};
    MIGGeneratorSample sample{};
    const REDASequenceNumber sn{0, 3}, one{0, 1};
    const MOXNtpTime time{99, 0};
    ASSERT_EQ(MIGGeneratorSample_set(&sample, &sn, nullptr, nullptr, 0, nullptr, &time, nullptr,
                                     MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 0, nullptr, nullptr,
                                     nullptr, nullptr, data),
              1);

    // To an array of destination handles.
    ASSERT_EQ(MIGGenerator_beginMessage(generator_, -1, nullptr, &handle, 1, 0, nullptr, worker_),
              1);
    ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &kReaderGuid, migtest::kWriter, nullptr,
                                   &sample, 0, worker_),
              1);
    ASSERT_EQ(MIGGenerator_addHeartbeat(generator_, 0, &kReaderGuid, migtest::kWriter, nullptr,
                                        &one, &sn, nullptr, nullptr, 1, 1, worker_),
              1);
    ASSERT_EQ(MIGGenerator_finishMessage(generator_, worker_), 1);
    EXPECT_EQ(receiveAndParse(peer), 20u + 16 + 12 + 36 + 32);
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].submessageId, uint32_t{MIG_RTPS_DATA});
    EXPECT_EQ(calls_[0].timestamp.sec, 99);
    EXPECT_EQ(migtest::Bytes(calls_[0].body.end() - 12, calls_[0].body.end()), payload);
    EXPECT_EQ(calls_[1].submessageId, uint32_t{MIG_RTPS_HEARTBEAT});

    // To a destination group: the generator reaches the sender through it,
    // and a sample larger than one datagram goes in fragments.
    MOXNetioSenderDestinationGroup *group = MOXNetioSender_createDestinationGroup(sender_);
    ASSERT_NE(group, nullptr);
    REDAWeakReference inGroup = REDA_WEAK_REFERENCE_INVALID;
    MOXNetioLocatorInfo info{};
    info.locator = netiotest::locator(PAVO_TRANSPORT_CLASSID_UDPv4, netiotest::loopbackAddress(),
                                      static_cast<uint32_t>(peer.port));
    ASSERT_EQ(MOXNetioSender_addDestination(sender_, nullptr, nullptr, nullptr, 0, &inGroup, group,
                                            &info, 1, worker_),
              1);
    migtest::Bytes big(100000, 0x33);
    data[0].buffer =
        REDABuffer{static_cast<int32_t>(big.size()), reinterpret_cast<char *>(big.data())};
    sample.fragmentSize = 8192;
    calls_.clear();
    ASSERT_EQ(MIGGenerator_beginMessage(generator_, -1, group, nullptr, 0, 0, nullptr, worker_), 1);
    int first = 1;
    int messages = 0;
    while (first <= 13) {
        int32_t added = 0;
        ASSERT_EQ(MIGGenerator_addDataFragEx(generator_, nullptr, &kReaderGuid, migtest::kWriter,
                                             nullptr, &sample, 100, first, &added, 0, 0, 0,
                                             worker_),
                  1);
        ASSERT_GT(added, 0);
        first += added;
    }
    ASSERT_EQ(MIGGenerator_finishMessage(generator_, worker_), 1);
    const auto fragmentsSeen = [&] {
        int n = 0;
        for (const migtest::Call &c : calls_) {
            EXPECT_EQ(c.submessageId, uint32_t{MIG_RTPS_DATA_FRAG});
            pavo::ByteReader r(c.body.data(), c.body.size(), pavo::ByteOrder::Little);
            r.skip(12);
            n += r.readU16();
        }
        return n;
    };
    int fragments = 0;
    while (fragments < 13 && receiveAndParse(peer) > 0) {
        ++messages;
        fragments = fragmentsSeen();
    }
    EXPECT_EQ(fragments, 13);
    EXPECT_GE(messages, 2);
    MOXNetioSender_removeDestination(sender_, group, &inGroup, worker_);
    MOXNetioSender_destroyDestinationGroup(sender_, group);
    MOXNetioSender_removeDestination(sender_, nullptr, &handle, worker_);
}

// A writer's back-to-back writes over the network sender, begun and joined to
// its hold in one step (the sender's limits as the last begin found them),
// reach the peer octet for octet as the same writes begun, added and finished
// into the hold. A write to another destination, or any write after the
// sender's routes changed, is not begun by that step and goes the usual way,
// closing the message before it where it must.
TEST_F(GeneratorLoopback, WritesJoinedWithTheirBeginArriveAsTheUsualOnes) {
    netiotest::PlainSocket peer;
    netiotest::PlainSocket other;
    const REDAWeakReference here = addLoopbackDestination(peer.port);
    const REDAWeakReference there = addLoopbackDestination(other.port);
    // A reader without a prefix: the messages need no INFO_DST and may join.
    constexpr MIGRtpsGuid kAnyReader{0, 0, 0, migtest::kReader};
    MIGHeldMessage *held = pavo::mig::HeldMessage_new(8192, 1);
    ASSERT_NE(held, nullptr);
    migtest::Bytes payload(64, 0);
    MIGGeneratorSerializedData data[1] = {
        {1, REDABuffer{64, reinterpret_cast<char *>(payload.data())}, 0}};
    MIGGeneratorSample sample{};
    // Each write names its destination; routes: add a route before it.
    struct Write {
        bool elsewhere;
        bool routes;
        pavo::mig::HeldJoin step; // what the one step does
    };
    using pavo::mig::HeldJoin;
    const Write writes[] = {
        {false, false, HeldJoin::begun}, // after the last run's joins; nothing held yet
        {false, false, HeldJoin::joined},  {false, false, HeldJoin::joined},
        {true, false, HeldJoin::notBegun}, {false, false, HeldJoin::notBegun},
        {false, false, HeldJoin::joined},  {false, true, HeldJoin::notBegun},
        {false, false, HeldJoin::joined},
    };
    const auto write = [&](bool oneStep, uint32_t sn, const Write &w) {
        SCOPED_TRACE(testing::Message() << "write " << sn << " one step " << oneStep);
        const REDASequenceNumber number{0, sn};
        const MOXNtpTime time{50, sn * 1000u};
        std::fill(payload.begin(), payload.end(), static_cast<unsigned char>(sn));
        ASSERT_EQ(MIGGeneratorSample_set(&sample, &number, nullptr, nullptr, 0, nullptr, &time,
                                         nullptr, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 0,
                                         nullptr, nullptr, nullptr, nullptr, data),
                  1);
        if (w.routes) {
            const netiotest::PlainSocket another;
            (void)addLoopbackDestination(another.port);
        }
        const REDAWeakReference *to = w.elsewhere ? &there : &here;
        bool post = false;
        int32_t size = 0;
        HeldJoin step = HeldJoin::notBegun;
        if (oneStep) {
            step = pavo::mig::HeldMessage_beginAndJoinData(held, generator_, to, 1, 0, nullptr,
                                                           &size, &kAnyReader, migtest::kWriter,
                                                           &sample, 0, &post, worker_);
            EXPECT_EQ(step, w.step);
            if (step == HeldJoin::joined) {
                EXPECT_EQ(size, 24 + 64);
                return;
            }
        }
        if (step == HeldJoin::notBegun) {
            ASSERT_EQ(pavo::mig::HeldMessage_beginMessage(generator_, to, 1, 0, nullptr, worker_),
                      1);
        }
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &kAnyReader, migtest::kWriter, nullptr,
                                       &sample, 0, worker_),
                  1);
        ASSERT_EQ(pavo::mig::HeldMessage_finish(held, generator_, &post, worker_), 1);
    };
    // What each peer receives, datagram by datagram.
    const auto received = [](const netiotest::PlainSocket &at) {
        std::vector<migtest::Bytes> out;
        char buffer[65536];
        for (int n; (n = at.receive(buffer, sizeof buffer, 200)) > 0;) {
            out.emplace_back(buffer, buffer + n);
        }
        return out;
    };
    std::vector<migtest::Bytes> usual[2];
    for (const bool oneStep : {false, true}) {
        uint32_t sn = 0;
        for (const Write &w : writes) {
            write(oneStep, ++sn, w);
        }
        ASSERT_EQ(pavo::mig::HeldMessage_send(held, generator_, worker_), 1);
        pavo::mig::HeldMessage_flushNotPosted(held);
        const std::vector<migtest::Bytes> got[2] = {received(peer), received(other)};
        if (!oneStep) {
            usual[0] = got[0];
            usual[1] = got[1];
            continue;
        }
        for (int at = 0; at < 2; ++at) {
            ASSERT_EQ(got[at].size(), usual[at].size()) << "peer " << at;
            for (size_t i = 0; i < got[at].size(); ++i) {
                EXPECT_EQ(got[at][i], usual[at][i]) << "peer " << at << " datagram " << i;
            }
        }
    }
    // Writes 1-3 in one datagram, 4 alone to the other peer, 5-8 in one.
    EXPECT_EQ(usual[0].size(), 2u);
    EXPECT_EQ(usual[1].size(), 1u);
    pavo::mig::HeldMessage_delete(held);
}

// A writer writes flat out, each write begun and joined to its hold in one
// step where it can be (else begun, added and finished), under a lock that
// stands for its area, while another thread flushes the hold as its event
// does, outside that lock. Writes of a size that fills the hold every few
// writes, and now and then one to another peer, make the step refuse, begin
// only, and join in turn. Each peer receives every write sent to it once, in
// order, with its own payload.
TEST_F(GeneratorLoopback, WritesJoinedWithTheirBeginWhileTheHoldFlushesArriveOnceInOrder) {
    for (const size_t size : {size_t{64}, size_t{1500}}) {
        SCOPED_TRACE(testing::Message() << size << " octets");
        netiotest::PlainSocket peer;
        netiotest::PlainSocket other;
        for (const netiotest::PlainSocket *s : {&peer, &other}) {
            const int bytes = 8 << 20;
            (void)setsockopt(s->fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        }
        const REDAWeakReference here = addLoopbackDestination(peer.port);
        const REDAWeakReference there = addLoopbackDestination(other.port);
        constexpr MIGRtpsGuid kAnyReader{0, 0, 0, migtest::kReader};
        MIGHeldMessage *held = pavo::mig::HeldMessage_new(8192, 1);
        ASSERT_NE(held, nullptr);
        constexpr uint32_t kWrites = 2000;
        // Every 97th write goes to the other peer.
        const auto elsewhere = [](uint32_t sn) { return sn % 97 == 0; };
        // What each peer receives: the DATA's numbers and whether each
        // payload is the one written.
        struct Received {
            std::vector<uint32_t> sns;
            int bad = 0;
        };
        std::atomic<bool> writing{true};
        const auto receive = [&](const netiotest::PlainSocket &at, Received &out) {
            std::vector<unsigned char> m(65536);
            for (;;) {
                const int n = at.receive(reinterpret_cast<char *>(m.data()), m.size(), 300);
                if (n <= 0) {
                    if (!writing.load()) {
                        return;
                    }
                    continue;
                }
                size_t offset = 20;
                while (offset + 4 <= static_cast<size_t>(n)) {
                    const size_t length = m[offset + 2] | (size_t{m[offset + 3]} << 8);
                    if (offset + 4 + length > static_cast<size_t>(n)) {
                        ++out.bad;
                        break;
                    }
                    if (m[offset] == MIG_RTPS_DATA && length >= 24) {
                        const size_t low = offset + 4 + 16;
                        const uint32_t sn = m[low] | (m[low + 1] << 8) | (m[low + 2] << 16) |
                                            (static_cast<uint32_t>(m[low + 3]) << 24);
                        out.sns.push_back(sn);
                        const size_t payload = offset + 4 + 20;
                        if (length - 20 != size ||
                            std::any_of(m.begin() + static_cast<std::ptrdiff_t>(payload),
                                        m.begin() + static_cast<std::ptrdiff_t>(payload + size),
                                        [sn](unsigned char b) {
                                            return b != static_cast<unsigned char>(sn);
                                        })) {
                            ++out.bad;
                        }
                    }
                    offset += 4 + length;
                }
            }
        };
        Received got[2];
        std::thread readers[2] = {std::thread(receive, std::cref(peer), std::ref(got[0])),
                                  std::thread(receive, std::cref(other), std::ref(got[1]))};
        std::mutex area;
        std::mutex posted;
        std::condition_variable wake;
        int pending = 0;
        bool done = false;
        std::thread event([&] {
            REDAWorker *worker = env_.worker("event");
            for (;;) {
                {
                    std::unique_lock<std::mutex> lock(posted);
                    wake.wait(lock, [&] { return pending > 0 || done; });
                    if (pending == 0) {
                        return;
                    }
                    --pending;
                }
                bool again = true;
                while (again) {
                    {
                        std::lock_guard<std::mutex> lock(area);
                        pavo::mig::HeldMessage_pinFlush(held);
                    }
                    bool ok = true;
                    again = pavo::mig::HeldMessage_flush(held, generator_, 8, &ok, worker);
                    EXPECT_TRUE(ok);
                }
            }
        });
        migtest::Bytes payload(size, 0);
        MIGGeneratorSerializedData data[1] = {
            {1, REDABuffer{static_cast<int32_t>(size), reinterpret_cast<char *>(payload.data())},
             0}};
        MIGGeneratorSample sample{};
        int steps[3] = {0, 0, 0};
        for (uint32_t sn = 1; sn <= kWrites; ++sn) {
            std::lock_guard<std::mutex> lock(area);
            const REDASequenceNumber number{0, sn};
            const MOXNtpTime time{50, sn * 1000u};
            std::fill(payload.begin(), payload.end(), static_cast<unsigned char>(sn));
            ASSERT_EQ(MIGGeneratorSample_set(&sample, &number, nullptr, nullptr, 0, nullptr, &time,
                                             nullptr, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 0,
                                             nullptr, nullptr, nullptr, nullptr, data),
                      1);
            const REDAWeakReference *to = elsewhere(sn) ? &there : &here;
            bool post = false;
            int32_t bytes = 0;
            const pavo::mig::HeldJoin step = pavo::mig::HeldMessage_beginAndJoinData(
                held, generator_, to, 1, 0, nullptr, &bytes, &kAnyReader, migtest::kWriter, &sample,
                0, &post, worker_);
            ++steps[static_cast<int>(step)];
            if (step == pavo::mig::HeldJoin::notBegun) {
                ASSERT_EQ(
                    pavo::mig::HeldMessage_beginMessage(generator_, to, 1, 0, nullptr, worker_), 1);
            }
            if (step != pavo::mig::HeldJoin::joined) {
                ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &kAnyReader, migtest::kWriter,
                                               nullptr, &sample, 0, worker_),
                          1);
                ASSERT_EQ(pavo::mig::HeldMessage_finish(held, generator_, &post, worker_), 1);
            }
            if (post) {
                std::lock_guard<std::mutex> p(posted);
                ++pending;
                wake.notify_one();
            }
        }
        {
            std::lock_guard<std::mutex> p(posted);
            done = true;
            wake.notify_one();
        }
        event.join();
        {
            std::lock_guard<std::mutex> lock(area);
            EXPECT_EQ(pavo::mig::HeldMessage_send(held, generator_, worker_), 1);
            pavo::mig::HeldMessage_flushNotPosted(held);
        }
        writing = false;
        for (std::thread &t : readers) {
            t.join();
        }
        // The step joined most writes, and refused or only began the rest.
        EXPECT_GT(steps[static_cast<int>(pavo::mig::HeldJoin::joined)], 0);
        EXPECT_GT(steps[static_cast<int>(pavo::mig::HeldJoin::notBegun)], 0);
        std::vector<uint32_t> expected[2];
        for (uint32_t sn = 1; sn <= kWrites; ++sn) {
            expected[elsewhere(sn) ? 1 : 0].push_back(sn);
        }
        for (int at = 0; at < 2; ++at) {
            EXPECT_EQ(got[at].bad, 0) << "peer " << at;
            EXPECT_EQ(got[at].sns, expected[at]) << "peer " << at;
        }
        pavo::mig::HeldMessage_delete(held);
    }
}

// What changes between back-to-back writes and must keep a write from
// joining the message before it in the one step: the transport priority,
// the writer's security property (another one, or one that taints its
// data), a write without a source time behind timed ones, and one too large
// for the room left. Each such write, and the writes around it, reach the
// peer octet for octet as the same writes begun, added and finished into the
// hold.
TEST_F(GeneratorLoopback, AChangeBetweenWritesKeepsTheOneStepFromJoining) {
    netiotest::PlainSocket peer;
    const REDAWeakReference here = addLoopbackDestination(peer.port);
    constexpr MIGRtpsGuid kAnyReader{0, 0, 0, migtest::kReader};
    MIGHeldMessage *held = pavo::mig::HeldMessage_new(8192, 1);
    ASSERT_NE(held, nullptr);
    MIGGeneratorSecurityProperty plain{};
    MIGGeneratorSecurityProperty tainted{};
    tainted.taintData = 1;
    struct Write {
        int priority;
        MIGGeneratorSecurityProperty *security;
        bool timed;
        size_t size;
        bool mayJoin; // whether the one step may join it
    };
    const Write writes[] = {
        {0, nullptr, true, 64, true},   {0, nullptr, true, 64, true},
        {1, nullptr, true, 64, false},  {1, nullptr, true, 64, true},
        {0, nullptr, true, 64, false},  {0, nullptr, true, 64, true},
        {0, &plain, true, 64, false},   {0, &plain, true, 64, true},
        {0, &tainted, true, 64, false}, {0, &tainted, true, 64, false},
        {0, nullptr, true, 64, false},  {0, nullptr, false, 64, false},
        {0, nullptr, true, 64, true},   {0, nullptr, true, 8100, false},
        {0, nullptr, true, 64, true},   {0, nullptr, true, 64, true},
    };
    migtest::Bytes payload(8100, 0);
    MIGGeneratorSample sample{};
    const auto write = [&](bool oneStep, uint32_t sn, const Write &w) {
        SCOPED_TRACE(testing::Message() << "write " << sn << " one step " << oneStep);
        MIGGeneratorSerializedData data[1] = {
            {1, REDABuffer{static_cast<int32_t>(w.size), reinterpret_cast<char *>(payload.data())},
             0}};
        const REDASequenceNumber number{0, sn};
        const MOXNtpTime time{50, sn * 1000u};
        std::fill(payload.begin(), payload.end(), static_cast<unsigned char>(sn));
        ASSERT_EQ(MIGGeneratorSample_set(&sample, &number, nullptr, nullptr, 0, nullptr,
                                         w.timed ? &time : nullptr, nullptr,
                                         MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 0, nullptr,
                                         nullptr, nullptr, nullptr, data),
                  1);
        bool post = false;
        int32_t size = 0;
        pavo::mig::HeldJoin step = pavo::mig::HeldJoin::notBegun;
        if (oneStep) {
            step = pavo::mig::HeldMessage_beginAndJoinData(
                held, generator_, &here, 1, w.priority, w.security, &size, &kAnyReader,
                migtest::kWriter, &sample, 0, &post, worker_);
            if (!w.mayJoin) {
                EXPECT_NE(step, pavo::mig::HeldJoin::joined);
            }
            if (step == pavo::mig::HeldJoin::joined) {
                return;
            }
        }
        if (step == pavo::mig::HeldJoin::notBegun) {
            ASSERT_EQ(pavo::mig::HeldMessage_beginMessage(generator_, &here, 1, w.priority,
                                                          w.security, worker_),
                      1);
        }
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &kAnyReader, migtest::kWriter, nullptr,
                                       &sample, 0, worker_),
                  1);
        ASSERT_EQ(pavo::mig::HeldMessage_finish(held, generator_, &post, worker_), 1);
    };
    std::vector<migtest::Bytes> usual;
    for (const bool oneStep : {false, true}) {
        uint32_t sn = 0;
        for (const Write &w : writes) {
            write(oneStep, ++sn, w);
        }
        ASSERT_EQ(pavo::mig::HeldMessage_send(held, generator_, worker_), 1);
        pavo::mig::HeldMessage_flushNotPosted(held);
        std::vector<migtest::Bytes> got;
        char buffer[65536];
        for (int n; (n = peer.receive(buffer, sizeof buffer, 200)) > 0;) {
            got.emplace_back(buffer, buffer + n);
        }
        if (!oneStep) {
            usual = got;
            continue;
        }
        ASSERT_EQ(got.size(), usual.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], usual[i]) << "datagram " << i;
        }
    }
    // The changes close the message before them: not all sixteen in one.
    EXPECT_GT(usual.size(), 5u);
    pavo::mig::HeldMessage_delete(held);
}

// A message begun right after another was finished goes out octet for octet
// as a generator that never sent anything sends it, whatever changed between
// the two: its destination, priority, byte order, security property or the
// protection that property asks for (without an interceptor: refused); and
// so does one after a message finished into a writer's send slot.
TEST_F(GeneratorLoopback, AMessageAfterAFinishedOneIsBegunAsTheFirst) {
    netiotest::PlainSocket peer;
    netiotest::PlainSocket other;
    const REDAWeakReference here = addLoopbackDestination(peer.port);
    const REDAWeakReference there = addLoopbackDestination(other.port);
    MIGGeneratorSecurityProperty plain{};
    MIGGeneratorSecurityProperty tainted{};
    tainted.taintData = 1;
    struct Message {
        bool elsewhere;
        int priority;
        int byteOrder;
        MIGGeneratorSecurityProperty *security;
        int protect; // the property's submessage protection
        int begun;   // what the begin answers
    };
    // Each change comes after a message that the next begin would have
    // nothing to do for, had nothing changed.
    const Message kSame{false, 0, -1, nullptr, 0, 1};
    const Message messages[] = {
        kSame,
        kSame,
        {true, 0, -1, nullptr, 0, 1},
        kSame,
        kSame,
        {false, 1, -1, nullptr, 0, 1},
        kSame,
        kSame,
        {false, 0, 0, nullptr, 0, 1},
        kSame,
        kSame,
        {false, 0, -1, &plain, 0, 1},
        {false, 0, -1, &tainted, 0, 1},
        {false, 0, -1, &tainted, 0, 1},
        {false, 0, -1, &tainted, 1, 0},
        {false, 0, -1, &tainted, 1, 0},
        {false, 0, -1, &tainted, 0, 1},
        kSame,
        kSame,
    };
    migtest::Bytes payload(64, 0);
    MIGGeneratorSerializedData data[1] = {
        {1, REDABuffer{64, reinterpret_cast<char *>(payload.data())}, 0}};
    MIGGeneratorSample sample{};
    MIGHeldMessage *slot = pavo::mig::HeldMessage_new(8192, 1);
    ASSERT_NE(slot, nullptr);
    // One message through g, finished into the slot when it is given and
    // the message may go that way; what arrives at the peer it was sent to.
    const auto send = [&](MIGGenerator *g, const Message &m, uint32_t sn, MIGHeldMessage *to) {
        const REDASequenceNumber number{0, sn};
        const MOXNtpTime time{50, sn * 1000u};
        std::fill(payload.begin(), payload.end(), static_cast<unsigned char>(sn));
        EXPECT_EQ(MIGGeneratorSample_set(&sample, &number, nullptr, nullptr, 0, nullptr, &time,
                                         nullptr, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 0,
                                         nullptr, nullptr, nullptr, nullptr, data),
                  1);
        if (m.security != nullptr) {
            m.security->submessageProtected = m.protect;
        }
        const int begun =
            MIGGenerator_beginMessage(g, m.byteOrder, nullptr, m.elsewhere ? &there : &here, 1,
                                      m.priority, m.security, worker_);
        EXPECT_EQ(begun, m.begun);
        if (begun == 1) {
            // To every reader, so that a tainting property inverts an octet.
            EXPECT_EQ(MIGGenerator_addData(g, nullptr, nullptr, migtest::kWriter, nullptr, &sample,
                                           0, worker_),
                      1);
            if (to != nullptr && pavo::mig::HeldMessage_takeFinished(to, g, worker_)) {
                EXPECT_EQ(pavo::mig::HeldMessage_sendTaken(to, g, worker_), 1);
            } else {
                EXPECT_EQ(MIGGenerator_finishMessage(g, worker_), 1);
            }
        }
        const netiotest::PlainSocket &at = m.elsewhere ? other : peer;
        const netiotest::PlainSocket &notAt = m.elsewhere ? peer : other;
        char buffer[65536];
        const int n = at.receive(buffer, sizeof buffer, begun == 1 ? 2000 : 50);
        EXPECT_LT(notAt.receive(buffer + 32768, 32768, 20), 0) << "sent elsewhere too";
        return n > 0 ? migtest::Bytes(buffer, buffer + n) : migtest::Bytes{};
    };
    uint32_t sn = 0;
    for (MIGHeldMessage *through : {static_cast<MIGHeldMessage *>(nullptr), slot}) {
        for (const Message &m : messages) {
            SCOPED_TRACE(testing::Message() << "message " << ++sn);
            MIGGenerator *fresh =
                MIGGenerator_new(kPrefix, sender_, nullptr, nullptr, nullptr, env_.factory());
            ASSERT_NE(fresh, nullptr);
            const migtest::Bytes expected = send(fresh, m, sn, nullptr);
            MIGGenerator_delete(fresh, worker_);
            EXPECT_EQ(send(generator_, m, sn, through), expected);
            EXPECT_EQ(expected.empty(), m.begun == 0);
        }
    }
    pavo::mig::HeldMessage_delete(slot);
}
