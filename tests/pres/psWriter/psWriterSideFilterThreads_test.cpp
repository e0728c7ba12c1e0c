// The writer-side filter step against the link from two threads, over UDPv4
// with the real writer services: the event thread asserts remote readers
// with content filters, links them with the writer and removes every other
// one again (each change moves the writers' filter sets and frees filters);
// the application thread writes to the writer all along, so its filter
// plan is rebuilt after the changes while they go on. At the end the writer
// filters for exactly the readers left.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "psWriterUdpFixture.h"

#include "event/event_passiveGenerator.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "psService/PsReaderWriterI.h"

namespace {

constexpr uint32_t kSideFilterThreadsPrefix[3] = {0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu};
using pwtest::kWriterOid;
constexpr int kReaders = 40;
constexpr int kWrites = 200;

MIGRtpsGuid sideFilterThreadsRemoteReader(int i) {
    return {kSideFilterThreadsPrefix[0], kSideFilterThreadsPrefix[1], kSideFilterThreadsPrefix[2],
            static_cast<uint32_t>(i + 1) << 8 | 0x07u};
}

// "x > N" on the sample's key; the handle is the compiled N. Calls are
// counted from both threads.
std::atomic<int> g_evaluations{0};
struct SideFilterThreadsThreshold {
    static void *compile(int32_t, void *, const char *expression, const char *const *, int32_t,
                         MOXCdrTypeCode *, PRESTypePluginOuterOperation, void *, int *error) {
        *error = 0;
        return reinterpret_cast<void *>(static_cast<uintptr_t>(0x10000 + atoi(expression + 4)));
    }
    static int evaluate(int32_t, void *, void *handle, const void *sample, const void *) {
        g_evaluations.fetch_add(1, std::memory_order_relaxed);
        const auto n = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle) - 0x10000);
        return static_cast<const whd::Sample *>(sample)->key > n ? 1 : 0;
    }
    static int query(int32_t, void *, void *, const void *) { return 0; }
    static void finalize(int32_t, void *, void *) {}
};

char g_filter[64] = "cf\0Square\0Threshold\0x > 2";

class WriterSideFilterThreads : public pwtest::UdpEnableFixture {
  protected:
    PRESPsRemoteReaderData readerData() {
        PRESPsRemoteReaderData d = remoteReaderData(topicName_, typeName_, 1);
        char *const f = g_filter;
        d.parameter.contentFilterProperty = {64, 26, f, f, f + 3, f + 10, f + 20, nullptr, 0};
        return d;
    }

    char topicName_[256] = "Square";
    char typeName_[256] = "ShapeType";
};

TEST_F(WriterSideFilterThreads, WritesDuringLinksAndRemovalsOfFilteredReaders) {
    serviceProperty_.remoteEndpointRecordEA = env_.area(19, "remote endpoint records");
    ASSERT_NO_FATAL_FAILURE(start(topicName_, typeName_));
    PRESContentFilter threshold{};
    threshold.compile = &SideFilterThreadsThreshold::compile;
    threshold.evaluate = &SideFilterThreadsThreshold::evaluate;
    threshold.query = &SideFilterThreadsThreshold::query;
    threshold.finalize = &SideFilterThreadsThreshold::finalize;
    ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, nullptr, "Threshold",
                                                        &threshold, 0, worker_),
              1);
    ASSERT_TRUE(insertRemoteParticipant(sideFilterThreadsRemoteReader(0)));
    type_.sampleMaxSize = 64;
    type_.body = {0xDE, 0xAD, 0xBE, 0xEF};
    PRESLocalEndpoint *writer = create(publisher(), kWriterOid, property(false));
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(enable(writer), 1);
    const PRESPsRemoteReaderData data = readerData();

    std::atomic<int> failures{0};
    REDAWorker *eventWorker = env_.worker("event");
    REDAWorker *appWorker = env_.worker("application");
    std::thread events([&] {
        for (int i = 0; i < kReaders; ++i) {
            failures +=
                joinRemoteReader(sideFilterThreadsRemoteReader(i), data, i % 2 == 0, eventWorker);
        }
    });
    std::thread application([&] {
        for (int i = 0; i < kWrites; ++i) {
            whd::Sample s{static_cast<uint32_t>(i % 5)};
            PRESWriteParams params{};
            PRESWriteParams_initialize(&params);
            int why = 0;
            if (PRESPsWriter_writeInternal(writer, nullptr, &why, -1, nullptr, nullptr, &s, &params,
                                           appWorker) != 1) {
                ++failures;
            }
        }
    });
    events.join();
    application.join();
    fire();
    EXPECT_EQ(failures.load(), 0);

    // The readers left, each evaluated once by the next write.
    ASSERT_EQ(rw(writer)->writePath.filterCount, kReaders / 2);
    g_evaluations = 0;
    int reason = 0;
    ASSERT_EQ(write(writer, 3, &reason), 1) << reason;
    EXPECT_EQ(g_evaluations.load(), kReaders / 2);
    const uint32_t mask = rw(writer)->filterStatus.droppedMask;
    EXPECT_NE(mask, 0xFFFFFFFFu) << "3 passes x > 2 for the readers left";
}

} // namespace
