// Workers build and send messages through one generator at once, each in its
// own context, while the corruption period that every worker reads and the
// first to see its end clears runs out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "generatorSupport.h"
#include "mig/mig_generator.h"

using namespace migtest;

namespace {

// Stands in for FakeSender, whose vectors have no lock. It checks each message's checksum as it
// arrives and keeps only totals.
struct SharedSender {
    // Guards both counters while threads are sending.
    std::mutex mutex;
    int messages = 0;
    int corrupted = 0;

    static int send(MOXNetioSender *sender, MOXNetioSenderDestinationGroup *,
                    const REDAWeakReference *, int, const REDABuffer *buffers, int count, int32_t,
                    const MOXNetioSenderCaptureRequest *, REDAWorker *) {
        auto *self = reinterpret_cast<SharedSender *>(sender);
        // The CRC32 submessage's checksum is one more than right while corrupt.
        Bytes flat;
        for (int i = 0; i < count; ++i) {
            flat.insert(flat.end(), buffers[i].pointer, buffers[i].pointer + buffers[i].length);
        }
        // The checksum follows 20 octets of RTPS header, 4 of submessage header and 4 of message
        // length, hence offset 28.
        const uint32_t sent = pavo::load<uint32_t>(flat.data() + 28, pavo::ByteOrder::Little);
        // The checksum covers the message with its own field as zero, so the field is cleared in
        // the copy before the sum is taken again.
        std::memset(flat.data() + 28, 0, 4);
        const uint32_t crc =
            MOXOsapiUtility_crc32(flat.data(), static_cast<uint32_t>(flat.size()), 0);
        // Taken only after the copy and the CRC, which use local data, so the threads contend just
        // for the counting.
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->messages;
        self->corrupted += sent != crc ? 1 : 0;
        return 1;
    }
    static int query(MOXNetioSender *, int32_t *sizeMax, int32_t *countMax,
                     MOXNetioSenderDestinationGroup *, const REDAWeakReference *, int,
                     REDAWorker *) {
        *sizeMax = 65507;
        *countMax = 64;
        return 1;
    }
};

} // namespace

TEST_F(GeneratorTest, WorkersBuildMessagesSideBySide) {
    SharedSender shared;
    const MIGGeneratorSenderInterface senderInterface{&SharedSender::send, &SharedSender::query};
    MIGGeneratorProperty p = defaults();
    p.checksumEnabled = 1;
    p.checksumKind = MIG_GENERATOR_CHECKSUM_KIND_CRC32_SUBMESSAGE;
    // The clock is not advanced until the first run is over, so the whole of that run falls inside
    // the corruption period.
    p.rtpsCorruptionDuration = 1;
    MIGGenerator *g =
        MIGGenerator_newEx(kRemoteWords, reinterpret_cast<MOXNetioSender *>(&shared),
                           &senderInterface, &p, clock_.clock(), nullptr, env_.factory());
    ASSERT_NE(g, nullptr);
    constexpr int kThreads = 3;
    constexpr int kMessages = 200;
    std::vector<REDAWorker *> workers;
    // One worker per thread, all made before any thread starts. The generator keeps its context
    // per worker, so two threads with the same worker would build into the same message.
    for (int i = 0; i < kThreads; ++i) {
        workers.push_back(env_.worker(i == 0 ? "w0" : i == 1 ? "w1" : "w2"));
    }
    std::atomic<int> failures{0};
    // Joins its threads before returning, which keeps the captured references valid and lets the
    // counters be read without the lock.
    const auto run = [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value, since the loop changes it while earlier threads are
            // running.
            threads.emplace_back([&, i] {
                // Payload, data and sample belong to the thread. The sample points into them, so
                // they live as long as the message loop.
                Bytes payload(100, static_cast<unsigned char>(i));
                MIGGeneratorSerializedData data[1] = {
                    {1, REDABuffer{100, reinterpret_cast<char *>(payload.data())}, 0}};
                MIGGeneratorSample s{};
                for (int m = 0; m < kMessages; ++m) {
                    const REDASequenceNumber sn{0, static_cast<uint32_t>(m + 1)};
                    MIGGeneratorSample_set(&s, &sn, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                           MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 0, nullptr,
                                           nullptr, nullptr, nullptr, data);
                    // The chain stops at the first step that fails, so a message adds at most one
                    // to failures.
                    const bool ok = MIGGenerator_beginMessage(g, -1, nullptr, someDestination(), 1,
                                                              0, nullptr, workers[i]) &&
                                    MIGGenerator_addData(g, nullptr, &kReaderGuid, kWriter, nullptr,
                                                         &s, 0, workers[i]) &&
                                    MIGGenerator_finishMessage(g, workers[i]);
                    if (!ok) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread &t : threads) {
            t.join();
        }
    };
    run();
    // Three threads of 200 messages make 600, all of them corrupt.
    EXPECT_EQ(shared.messages, kThreads * kMessages);
    EXPECT_EQ(shared.corrupted, kThreads * kMessages);
    // The period has ended: the workers see it side by side, and every
    // checksum from then on is right.
    clock_.advanceSeconds(5);
    run();
    EXPECT_EQ(failures.load(), 0);
    // The total doubles to 1200 while the corrupt count stays at 600, so no message of the second
    // run went out with a wrong checksum.
    EXPECT_EQ(shared.messages, 2 * kThreads * kMessages);
    EXPECT_EQ(shared.corrupted, kThreads * kMessages);
    // Deleted while shared and senderInterface, which it was built on, are still in scope.
    MIGGenerator_delete(g, env_.worker());
}
