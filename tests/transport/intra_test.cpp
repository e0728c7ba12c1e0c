// The intra-process transport: resources, limits, blocking and unblocking,
// several senders, loans, and the meta transport over it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "clock/clock_clock.h"
#include "intra/Intra.h"
#include "reda/reda_worker.h"
#include "support/workerDatabase.h"
#include "transport/transport_address.h"
#include "transport/transport_log.h"
#include "transport/transport_meta.h"

namespace {

struct Plugin {
    PAVO_Transport_Plugin *p;
    explicit Plugin(PAVO_Transport_Plugin *plugin) : p(plugin) {}
    ~Plugin() {
        if (p != nullptr) {
            p->delete_cEA(p, nullptr);
        }
    }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;
};

int sendBytes(PAVO_Transport_Plugin *p, const void *data, int32_t length,
              const PAVO_Transport_Address_t *destination = nullptr) {
    REDABuffer buffer{length, static_cast<char *>(const_cast<void *>(data))};
    PAVO_Transport_SendResource_t resource = nullptr;
    return p->send(p, &resource, destination, 1, 0, &buffer, 1, nullptr);
}

// Receives one message, copies it out and returns the loan.
int receiveOne(PAVO_Transport_Plugin *p, std::vector<char> *out) {
    PAVO_Transport_Message_t message{};
    PAVO_Transport_RecvResource_t resource = nullptr;
    const int rc = p->receive_rEA(p, &message, nullptr, &resource, nullptr);
    if (rc > 0 && message.buffer.length > 0) {
        out->assign(message.buffer.pointer, message.buffer.pointer + message.buffer.length);
        EXPECT_NE(message.loaned_buffer_param, -1);
        p->return_loaned_buffer_rEA(p, &resource, &message, nullptr);
        EXPECT_EQ(message.loaned_buffer_param, -1);
    } else {
        out->clear();
        EXPECT_EQ(message.loaned_buffer_param, -1);
    }
    return rc;
}

TEST(Intra, DefaultsAndSlots) {
    Plugin t(PAVO_Transport_Intra_newI(nullptr, nullptr));
    ASSERT_NE(t.p, nullptr);
    const PAVO_Transport_Property_t *p = t.p->property;
    EXPECT_EQ(p->classid, 3);
    EXPECT_EQ(p->address_bit_count, 0);
    EXPECT_EQ(p->properties_bitmap, 2u);
    EXPECT_EQ(p->gather_send_buffer_count_max, 1024);
    EXPECT_EQ(p->message_size_max, 9216);
    EXPECT_EQ(p->max_interface_count, -1);
    EXPECT_STREQ(t.p->get_class_name_cEA(t.p), "intra");
    EXPECT_EQ(t.p->get_transport_receive_context, nullptr);
    EXPECT_EQ(t.p->get_transport_send_context, nullptr);
    EXPECT_EQ(t.p->are_addresses_equivalent, nullptr);
    EXPECT_EQ(t.p->update_destination, nullptr);
    PAVO_Transport_Address_t a;
    EXPECT_EQ(t.p->string_to_address_cEA(t.p, &a, "1.2.3.4"), 0);
    EXPECT_EQ(t.p->register_listener_cEA(t.p, nullptr), 1);

    int32_t more = -1, count = -1;
    PAVO_Transport_Interface_t ifaces[2]{};
    ifaces[0].address.network_ordered_value[15] = 7;
    EXPECT_EQ(t.p->get_receive_interfaces_cEA(t.p, &more, &count, ifaces, 2), 1);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(ifaces[0].transport_classid, 3);
    EXPECT_EQ(ifaces[0].address.network_ordered_value[15], 7);
    more = 0;
    count = -1;
    EXPECT_EQ(t.p->get_receive_interfaces_cEA(t.p, &more, &count, ifaces, 0), 1);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(count, -1);
}

TEST(Intra, Resources) {
    Plugin t(PAVO_Transport_Intra_newI(nullptr, nullptr));
    ASSERT_NE(t.p, nullptr);
    PAVO_Transport_RecvResource_t recv = nullptr;
    int32_t port = 0;
    EXPECT_EQ(t.p->create_recvresource_rrEA(t.p, &recv, &port, nullptr, 0), 1);
    EXPECT_EQ(port, 1);
    port = 7400;
    EXPECT_EQ(t.p->create_recvresource_rrEA(t.p, &recv, &port, nullptr, 0), 1);
    EXPECT_EQ(port, 7400);
    PAVO_Transport_Address_t group;
    PAVO_Transport_Address_from_string(&group, "239.255.0.1");
    EXPECT_EQ(t.p->create_recvresource_rrEA(t.p, &recv, &port, &group, 0), 0);
    EXPECT_EQ(t.p->share_recvresource_rrEA(t.p, &recv, 7401, nullptr, 0), 1);
    EXPECT_EQ(t.p->share_recvresource_rrEA(t.p, &recv, 7401, &group, 0), 0);
    EXPECT_EQ(t.p->unshare_recvresource_rrEA(t.p, &recv, 7401, nullptr, 0), 1);
    t.p->destroy_recvresource_rrEA(t.p, &recv);

    PAVO_Transport_SendResource_t send = nullptr;
    PAVO_Transport_Address_t unicast;
    PAVO_Transport_Address_from_string(&unicast, "10.0.0.1");
    EXPECT_EQ(t.p->create_sendresource_srEA(t.p, &send, &group, 1, 0), 0);
    EXPECT_EQ(t.p->create_sendresource_srEA(t.p, &send, nullptr, 1, 0), 1);
    EXPECT_EQ(t.p->create_sendresource_srEA(t.p, &send, &unicast, 1, 0), 1);
    EXPECT_EQ(t.p->share_sendresource_srEA(t.p, &send, &group, 1, 0), 0);
    EXPECT_EQ(t.p->share_sendresource_srEA(t.p, &send, &unicast, 1, 0), 1);
    EXPECT_EQ(t.p->unshare_sendresource_srEA(t.p, &send, &unicast, 1, 0), 1);
    t.p->destroy_sendresource_srEA(t.p, &send);
}

TEST(Intra, InvalidPropertiesAreRefused) {
    struct {
        void (*edit)(PAVO_Transport_Intra_Property_t *);
        const char *text;
    } cases[] = {
        {[](PAVO_Transport_Intra_Property_t *p) { p->parent.classid = 1; }, "classid is incorrect"},
        {[](PAVO_Transport_Intra_Property_t *p) { p->parent.address_bit_count = 32; },
         "address_bit_count is incorrect"},
        {[](PAVO_Transport_Intra_Property_t *p) { p->received_message_count_max = 0; },
         "received_message_count_max < 1"},
        {[](PAVO_Transport_Intra_Property_t *p) { p->receive_buffer_size = 9215; },
         "receive_buffer_size < message_size_max"},
        {[](PAVO_Transport_Intra_Property_t *p) { p->parent.gather_send_buffer_count_max = 2; },
         "gather_send_buffer_count_max 2 < min 3"},
    };
    for (const auto &c : cases) {
        PAVO_Transport_Intra_Property_t property = PAVO_TRANSPORT_INTRA_PROPERTY_DEFAULT;
        c.edit(&property);
        LogCapture log;
        EXPECT_EQ(PAVO_Transport_Intra_newI(&property, nullptr), nullptr) << c.text;
        EXPECT_TRUE(log.contains(c.text)) << log.all("|");
        EXPECT_TRUE(log.contains("Invalid transport properties.")) << log.all("|");
    }
}

TEST(Intra, CopiesItsProperty) {
    char name[] = "pre";
    PAVO_Transport_Intra_Property_t property = PAVO_TRANSPORT_INTRA_PROPERTY_DEFAULT;
    property.parent.thread_name_prefix = name;
    property.received_message_count_max = 3;
    Plugin t(PAVO_Transport_Intra_newI(&property, nullptr));
    ASSERT_NE(t.p, nullptr);
    EXPECT_NE(t.p->property->thread_name_prefix, name);
    EXPECT_STREQ(t.p->property->thread_name_prefix, "pre");
    EXPECT_EQ(reinterpret_cast<const PAVO_Transport_Intra_Property_t *>(t.p->property)
                  ->received_message_count_max,
              3);
}

TEST(Intra, GatherListIsCopiedInOrder) {
    Plugin t(PAVO_Transport_Intra_newI(nullptr, nullptr));
    ASSERT_NE(t.p, nullptr);
    char a[] = "RTPS", b[] = "-", c[] = "payload";
    REDABuffer list[4] = {{4, a}, {0, nullptr}, {1, b}, {7, c}};
    PAVO_Transport_SendResource_t resource = nullptr;
    ASSERT_EQ(t.p->send(t.p, &resource, nullptr, 1, 0, list, 4, nullptr), 1);
    std::vector<char> got;
    ASSERT_EQ(receiveOne(t.p, &got), 1);
    EXPECT_EQ(std::string(got.begin(), got.end()), "RTPS-payload");
}

TEST(Intra, MalformedGatherListsAreRefused) {
    Plugin t(PAVO_Transport_Intra_newI(nullptr, nullptr));
    ASSERT_NE(t.p, nullptr);
    char byte = 'x';
    PAVO_Transport_SendResource_t resource = nullptr;
    LogCapture log;
    // More than 2^31-1 bytes in total: refused before anything is reserved.
    REDABuffer huge[3] = {{1 << 30, &byte}, {1 << 30, &byte}, {1 << 30, &byte}};
    EXPECT_EQ(t.p->send(t.p, &resource, nullptr, 1, 0, huge, 3, nullptr), 0);
    EXPECT_TRUE(log.contains("buffer to send size exceeds 2147483647.")) << log.all("|");
    REDABuffer negative[2] = {{4, &byte}, {-4, &byte}};
    EXPECT_EQ(t.p->send(t.p, &resource, nullptr, 1, 0, negative, 2, nullptr), 0);
    REDABuffer noBytes[1] = {{4, nullptr}};
    EXPECT_EQ(t.p->send(t.p, &resource, nullptr, 1, 0, noBytes, 1, nullptr), 0);
    EXPECT_EQ(t.p->send(t.p, &resource, nullptr, 1, 0, nullptr, 1, nullptr), 0);
    // An empty message would stall every later one.
    EXPECT_EQ(t.p->send(t.p, &resource, nullptr, 1, 0, nullptr, 0, nullptr), 0);
    // Larger than message_size_max.
    std::vector<char> big(9217, 'b');
    EXPECT_EQ(sendBytes(t.p, big.data(), 9217), 0);
    EXPECT_TRUE(log.contains("Starting 'write' in concurrent queue"));
    // Nothing was queued: the next message is the first one read.
    ASSERT_EQ(sendBytes(t.p, "ok", 2), 1);
    std::vector<char> got;
    ASSERT_EQ(receiveOne(t.p, &got), 1);
    EXPECT_EQ(std::string(got.begin(), got.end()), "ok");
}

TEST(Intra, DefaultQueueHoldsTenFullMessages) {
    Plugin t(PAVO_Transport_Intra_newI(nullptr, nullptr));
    ASSERT_NE(t.p, nullptr);
    std::vector<char> message(9216);
    for (int i = 0; i < 10; ++i) {
        message[0] = static_cast<char>(i);
        ASSERT_EQ(sendBytes(t.p, message.data(), 9216), 1) << i;
    }
    {
        LogCapture log;
        EXPECT_EQ(sendBytes(t.p, message.data(), 9216), 0);
        EXPECT_TRUE(log.contains("FAILURE | Starting 'write' in concurrent queue")) << log.all("|");
    }
    std::vector<char> got;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(receiveOne(t.p, &got), 1);
        ASSERT_EQ(got.size(), 9216u);
        EXPECT_EQ(got[0], static_cast<char>(i));
    }
    // Returned loans free the queue again.
    EXPECT_EQ(sendBytes(t.p, message.data(), 9216), 1);
}

TEST(Intra, PolledTransportNeverBlocks) {
    PAVO_Transport_Intra_Property_t property = PAVO_TRANSPORT_INTRA_PROPERTY_DEFAULT;
    property.parent.properties_bitmap |= PAVO_TRANSPORT_PROPERTY_BIT_POLLED;
    Plugin t(PAVO_Transport_Intra_newI(&property, nullptr));
    ASSERT_NE(t.p, nullptr);
    EXPECT_EQ(reinterpret_cast<PAVO_Transport_Intra *>(t.p)->receiveSemaphore, nullptr);
    std::vector<char> got;
    EXPECT_EQ(receiveOne(t.p, &got), 1);
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(sendBytes(t.p, "abc", 3), 1);
    EXPECT_EQ(receiveOne(t.p, &got), 1);
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(t.p->unblock_receive_rrEA(t.p, nullptr, nullptr), 1);
}

TEST(Intra, UnblockWakesABlockedReceiver) {
    Plugin t(PAVO_Transport_Intra_newI(nullptr, nullptr));
    ASSERT_NE(t.p, nullptr);
    auto receiver = std::async(std::launch::async, [&] {
        std::vector<char> got;
        const int rc = receiveOne(t.p, &got);
        return got.empty() ? rc : 100;
    });
    EXPECT_EQ(receiver.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ASSERT_EQ(t.p->unblock_receive_rrEA(t.p, nullptr, nullptr), 1);
    ASSERT_EQ(receiver.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(receiver.get(), -1);
}

// A message committed after a later one was signalled is read at once and
// does not wait behind the next unrelated send.
TEST(Intra, OutOfOrderCommitDoesNotStallTheReceiver) {
    Plugin t(PAVO_Transport_Intra_newI(nullptr, nullptr));
    ASSERT_NE(t.p, nullptr);
    auto *intra = reinterpret_cast<PAVO_Transport_Intra *>(t.p);
    // Sender A has reserved its slot and is still copying.
    int32_t slotA = -1;
    void *payloadA = nullptr;
    ASSERT_EQ(REDAConcurrentQueue_startWriteEA(&intra->queue, &slotA, &payloadA, 1, 0), 1);
    // Sender B commits and signals.
    ASSERT_EQ(sendBytes(t.p, "B", 1), 1);
    std::vector<char> got;
    EXPECT_EQ(receiveOne(t.p, &got), -1);
    // A finishes: commit and signal.
    memcpy(payloadA, "A", 1);
    REDAConcurrentQueue_finishWrite(&intra->queue, slotA);
    ASSERT_EQ(MOXOsapiSemaphore_give(intra->receiveSemaphore), MOX_OSAPI_SEMAPHORE_STATUS_OK);
    ASSERT_EQ(receiveOne(t.p, &got), 1);
    EXPECT_EQ(std::string(got.begin(), got.end()), "A");
    auto second = std::async(std::launch::async, [&] {
        std::vector<char> b;
        receiveOne(t.p, &b);
        return std::string(b.begin(), b.end());
    });
    if (second.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        t.p->unblock_receive_rrEA(t.p, nullptr, nullptr);
        FAIL() << "B waited for another send";
    }
    EXPECT_EQ(second.get(), "B");
}

TEST(Intra, SeveralSendersEachMessageOnceInSenderOrder) {
    Plugin t(PAVO_Transport_Intra_newI(nullptr, nullptr));
    ASSERT_NE(t.p, nullptr);
    constexpr int kSenders = 4;
    constexpr int kPerSender = 2000;
    std::atomic<int> refusals{0};
    // The full-queue refusals log; keep them off the output. The masks are
    // lowered before the senders start and put back after they end (at the
    // end of the test), as they read them.
    pavo::test::LogMasks quiet(PAVO_Transport_Log_setBitmaps, 0);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                int32_t record[2] = {s, i};
                // The queue holds ten messages: a full queue refuses and the
                // sender tries again.
                while (sendBytes(t.p, record, sizeof(record)) != 1) {
                    refusals.fetch_add(1, std::memory_order_relaxed);
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<int> next(kSenders, 0);
    int received = 0;
    bool inOrder = true;
    {
        while (received < kSenders * kPerSender) {
            std::vector<char> got;
            const int rc = receiveOne(t.p, &got);
            if (rc <= 0 || got.empty()) {
                continue; // a stale wake-up
            }
            ASSERT_EQ(got.size(), 8u);
            int32_t record[2];
            memcpy(record, got.data(), sizeof(record));
            ASSERT_GE(record[0], 0);
            ASSERT_LT(record[0], kSenders);
            inOrder = inOrder && record[1] == next[record[0]];
            next[record[0]] = record[1] + 1;
            ++received;
        }
        for (std::thread &th : senders) {
            th.join();
        }
    }
    EXPECT_TRUE(inOrder);
    for (int s = 0; s < kSenders; ++s) {
        EXPECT_EQ(next[s], kPerSender);
    }
    // Nothing is left over.
    int32_t slot = -1;
    void *payload = nullptr;
    EXPECT_EQ(REDAConcurrentQueue_startReadEA(&reinterpret_cast<PAVO_Transport_Intra *>(t.p)->queue,
                                              &slot, &payload, 0),
              0);
}

TEST(Intra, StatisticsStampTheWorker) {
    pavo::test::WorkerDatabase env(64, "w");
    REDAWorkerFactory *factory = env.factory();
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(PAVO_Transport_WorkerStat_init(factory), 1);
    REDAWorker *worker = env.worker();
    ASSERT_NE(worker, nullptr);
    MOXClock *clock = MOXMonotonicClock_new();
    ASSERT_NE(clock, nullptr);
    Plugin t(PAVO_Transport_Intra_newI(nullptr, clock));
    ASSERT_NE(t.p, nullptr);
    {
        pavo::test::LogMasks statistics;
        statistics.raise(PAVO_Transport_Log_setBitmaps, PAVO_TRANSPORT_LOG_BIT_STATISTICS);
        REDABuffer buffer{3, const_cast<char *>("abc")};
        PAVO_Transport_SendResource_t resource = nullptr;
        ASSERT_EQ(t.p->send(t.p, &resource, nullptr, 1, 0, &buffer, 1, worker), 1);
        PAVO_Transport_Message_t message{};
        ASSERT_EQ(t.p->receive_rEA(t.p, &message, nullptr, nullptr, worker), 1);
        t.p->return_loaned_buffer_rEA(t.p, nullptr, &message, worker);
    }
    auto *stat = static_cast<PAVO_Transport_WorkerStat *>(
        REDAWorker_assertObject(worker, PAVO_TRANSPORT_STAT_PER_WORKER));
    ASSERT_NE(stat, nullptr);
    EXPECT_TRUE(stat->timeTransportSendEntered.sec != 0 ||
                stat->timeTransportSendEntered.frac != 0);
    EXPECT_LE(MOXNtpTime_compare(stat->timeTransportSendEntered, stat->timeTransportSendExited), 0);
    EXPECT_TRUE(stat->timeTransportReceiveExited.sec != 0 ||
                stat->timeTransportReceiveExited.frac != 0);
    {
        LogCapture log;
        PAVO_Transport_WorkerStat_print(stat, "stat", 0);
        EXPECT_TRUE(log.contains("stat:\n"));
        EXPECT_TRUE(log.contains("sent: "));
        EXPECT_TRUE(log.contains("receive\n"));
        EXPECT_TRUE(log.contains("timeTransportReceiveSignaled: "));
        PAVO_Transport_WorkerStat_finalize(nullptr, worker);
        EXPECT_TRUE(log.contains("!precondition: manager == NULL"));
    }
    PAVO_Transport_WorkerStat_finalize(factory, worker);
    EXPECT_EQ(PAVO_TRANSPORT_STAT_PER_WORKER, nullptr);
    MOXMonotonicClock_delete(clock);
}

TEST(MetaOverIntra, TwoTracesCountEveryCall) {
    Plugin intra(PAVO_Transport_Intra_newI(nullptr, nullptr));
    Plugin before(PAVO_Transport_Trace_new());
    Plugin after(PAVO_Transport_Trace_new());
    ASSERT_NE(intra.p, nullptr);
    Plugin meta(PAVO_Transport_Meta_new(intra.p, before.p, after.p));
    ASSERT_NE(meta.p, nullptr);
    EXPECT_EQ(meta.p->property->classid, 3);
    EXPECT_STREQ(meta.p->get_class_name_cEA(meta.p), "intra");

    ASSERT_EQ(sendBytes(meta.p, "hello", 5), 1);
    std::vector<char> got;
    ASSERT_EQ(receiveOne(meta.p, &got), 1);
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
    PAVO_Transport_Context_t context{};
    meta.p->get_transport_receive_context(meta.p, &context, nullptr, nullptr);

    for (PAVO_Transport_Plugin *trace : {before.p, after.p}) {
        const auto *t = reinterpret_cast<const PAVO_Transport_Trace *>(trace);
        EXPECT_EQ(PAVO_Transport_Trace_get_count__send(trace), 1);
        EXPECT_EQ(PAVO_Transport_Trace_get_count__receive_rEA(trace), 1);
        EXPECT_EQ(t->count_return_loaned_buffer_rEA, 1);
        EXPECT_EQ(t->count_get_class_name_cEA, 1);
        EXPECT_EQ(t->count_get_transport_receive_context, 1);
    }
    // The meta record goes first; the base and the mocks are deleted after it.
    meta.p->delete_cEA(meta.p, nullptr);
    meta.p = nullptr;
    ASSERT_EQ(sendBytes(intra.p, "x", 1), 1);
}

} // namespace
