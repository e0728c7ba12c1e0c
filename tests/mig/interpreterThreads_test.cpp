// Receive threads interpreting at once, each with its own worker and context,
// while another thread registers and removes listeners.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "interpreterSupport.h"

using namespace migtest;

namespace {

std::atomic<int> g_dispatched{0};

// Called from several receive threads at once, so it touches nothing shared but the atomic. A
// Recorder would not do here: it appends to a plain vector.
int countCall(MIGInterpreterListener *, MIGInterpreterContext *cx, const MOXNtpTime *, const void *,
              int32_t, REDAWorker *) {
    // What follows the entity ids: 8 for the sequence number plus 8 of payload in DATA, and 8 + 8
    // + 4 in HEARTBEAT.
    const int32_t expected = cx->submessageId == MIG_RTPS_DATA ? 16 : 20;
    if (cx->remaining != expected) {
        ADD_FAILURE() << "remaining " << cx->remaining;
    }
    // Relaxed order is enough, since the total is read after the joins, which order the additions
    // before it.
    g_dispatched.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

TEST_F(InterpreterTest, ReceiveThreadsParseAtOnce) {
    make();
    MIGInterpreterListener listener{countCall};
    unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    const MIGInterpreterListenerKey key{kRemote.hostId, kRemote.appId, kRemote.instanceId, kWriter,
                                        kReader};
    ASSERT_EQ(
        MIGInterpreter_assertListener(interpreter_, &key, &listener, parameter, env_.worker()), 1);
    constexpr int kThreads = 3;
    constexpr int kDatagrams = 2000;
    const Bytes datagram = Message().data(kReader, kWriter).heartbeat(kReader, kWriter).bytes();
    std::vector<REDAWorker *> workers;
    // One worker per receive thread and one more for the registrar, made here before any thread
    // runs.
    for (int t = 0; t < kThreads + 1; ++t) {
        workers.push_back(env_.worker(("rcv" + std::to_string(t)).c_str()));
    }
    g_dispatched = 0;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The worker is captured by value because t changes while the threads start; the rest
        // outlives them through the joins.
        threads.emplace_back([&, worker = workers[t]] {
            // A private, 4-aligned copy of the datagram's 84 octets, parsed again in each round.
            std::vector<uint32_t> storage((datagram.size() + 3) / 4);
            std::memcpy(storage.data(), datagram.data(), datagram.size());
            MIGInterpreterReceivedMessage received{};
            received.buffer = REDABuffer{static_cast<int32_t>(datagram.size()),
                                         reinterpret_cast<char *>(storage.data())};
            for (int i = 0; i < kDatagrams; ++i) {
                MIGInterpreterContext *cx = MIGInterpreter_getContext(interpreter_, 1, worker);
                ASSERT_NE(cx, nullptr);
                MIGInterpreter_parse(interpreter_, cx, &received, worker);
            }
        });
    }
    // Registrations of other remote writers come and go meanwhile.
    std::thread registrar([&, worker = workers[kThreads]] {
        int round = 0;
        while (!done.load()) {
            // Cycles through eight writers, 0x202 to 0x902 in steps of 0x100. None equals kWriter,
            // so the number of dispatched submessages stays exact.
            const MIGInterpreterListenerKey other{kRemote.hostId, kRemote.appId, kRemote.instanceId,
                                                  kWriter + 0x100u * (1u + round % 8), kReader};
            MIGInterpreter_assertListener(interpreter_, &other, &listener, parameter, worker);
            MIGInterpreter_removeListener(interpreter_, &other, worker);
            ++round;
        }
    });
    for (std::thread &t : threads) {
        t.join();
    }
    // Set after the receivers have finished, so registrations keep changing as long as they parse.
    done = true;
    registrar.join();
    // 3 threads times 2000 datagrams times 2 submessages, 12000 calls. The statistics below are
    // read through the main worker, which parsed nothing itself, so they must cover the other
    // workers' contexts.
    EXPECT_EQ(g_dispatched.load(), kThreads * kDatagrams * 2);
    const MIGInterpreterStat s = stat();
    EXPECT_EQ(s.messages, static_cast<uint32_t>(kThreads * kDatagrams));
    EXPECT_EQ(s.basicSubmessages[MIG_RTPS_DATA], static_cast<uint32_t>(kThreads * kDatagrams));
    EXPECT_EQ(s.basicSubmessages[MIG_RTPS_HEARTBEAT], static_cast<uint32_t>(kThreads * kDatagrams));
}

} // namespace
