// A network receiver over the configurator fixture, and a transport plugin
// whose receive resources are queues the test fills: receive blocks until a
// datagram is queued or the resource is unblocked, and copies or lends it.
#ifndef netio_receiverFixture_h
#define netio_receiverFixture_h
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "netio/netio_receiver.h"
#include "netioFixture.h"
#include "pavo/atomic.hpp"

namespace netiotest {

// One receive resource as the transport sees it. The mutex guards queue, unblocked and lent, while
// shutDown and destroyed are atomic because the create and share callbacks read them without
// taking it. The plugin's list owns the object past its destroy call, so a test can still look at
// it afterwards.
struct QueueResource {
    int32_t port = 0;
    bool multicast = false;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;
    // One-shot: the receive that sees it clears it and returns -1. An unblock that arrives before
    // the receive is therefore kept, and two unblocks with no receive between them count as one.
    bool unblocked = false;
    std::string lent; // the datagram out on loan
    // With RecvPlugin::bindsPorts: shut down by the unblock, as a socket is,
    // and holding its port until destroyed.
    std::atomic<bool> shutDown{false}, destroyed{false};
};

// The record is first: the plugin pointer is the object's.
struct RecvPlugin {
    PAVO_Transport_Plugin plugin{};
    PAVO_Transport_Property_t property{};
    // Chooses how a datagram leaves receive: lent from the resource's own string, or copied into
    // the caller's buffer.
    bool lends = false;
    // When false, every share call is refused, so an entry port that needs a resource has to have
    // one created.
    bool sharesByPort = true;
    // Like sockets: a port is bound until its resource is destroyed, and a
    // shut-down resource is not shared.
    bool bindsPorts = false;
    // With bindsPorts: the unblock lets go of the port at once, as the UDP
    // transport does, while the resource stays until destroyed.
    bool releasesPorts = false;
    std::atomic<int> shareAsks{0}; // every share call, refused ones too
    // Atomic because the callbacks run on receive threads as well as on the test's own thread.
    std::atomic<int> creates{0}, shares{0}, unshares{0}, destroys{0}, unblocks{0}, loansBack{0};
    // One entry for each successful create. Nothing here keeps the addresses alive, so compare the
    // pointers with null and don't follow them.
    std::vector<const PAVO_Transport_Address_t *> multicastSeen;
    // In order of creation, which is the index that queue() takes. The unique_ptr keeps a
    // resource's address fixed while the vector grows, since that address is what the transport
    // handle stores. Destroyed resources stay in the list, so later indexes don't shift.
    std::vector<std::unique_ptr<QueueResource>> resources;

    // The callbacks are plain function pointers, so the lambdas capture nothing and reach their
    // state through self(p) and queueOf(r).
    explicit RecvPlugin(int32_t classId) {
        property.classid = classId;
        property.address_bit_count = 128;
        property.message_size_max = 65507;
        property.gather_send_buffer_count_max = 16;
        plugin.property = &property;
        plugin.get_class_name_cEA = [](PAVO_Transport_Plugin *) -> const char * {
            return "recvtest";
        };
        plugin.create_recvresource_rrEA =
            [](PAVO_Transport_Plugin *p, PAVO_Transport_RecvResource_t *out, int32_t *port,
               const PAVO_Transport_Address_t *multicast, int32_t) -> int {
            RecvPlugin &s = self(p);
            for (const auto &held : s.resources) {
                // Take a resource on port 7410 that was unblocked but not yet destroyed. With
                // bindsPorts alone it still blocks a new one and the create returns 0; with
                // releasesPorts as well, its shutDown flag lets the new one through. A refused
                // create leaves before the counter, so creates holds successes alone.
                if (s.bindsPorts && held->port == *port && !held->destroyed &&
                    !(s.releasesPorts && held->shutDown)) {
                    return 0;
                }
            }
            ++s.creates;
            s.multicastSeen.push_back(multicast);
            s.resources.push_back(std::make_unique<QueueResource>());
            s.resources.back()->port = *port;
            s.resources.back()->multicast = multicast != nullptr;
            *out = s.resources.back().get();
            return 1;
        };
        plugin.share_recvresource_rrEA = [](PAVO_Transport_Plugin *p,
                                            const PAVO_Transport_RecvResource_t *r, int32_t port,
                                            const PAVO_Transport_Address_t *, int32_t) -> int {
            RecvPlugin &s = self(p);
            ++s.shareAsks;
            if (!s.sharesByPort || queueOf(r).port != port ||
                (s.bindsPorts && queueOf(r).shutDown)) {
                return 0;
            }
            ++s.shares;
            return 1;
        };
        plugin.unshare_recvresource_rrEA = [](PAVO_Transport_Plugin *p,
                                              const PAVO_Transport_RecvResource_t *, int32_t,
                                              const PAVO_Transport_Address_t *, int32_t) -> int {
            ++self(p).unshares;
            return 1;
        };
        plugin.destroy_recvresource_rrEA = [](PAVO_Transport_Plugin *p,
                                              const PAVO_Transport_RecvResource_t *r) {
            // Marks the resource without freeing it, because create still walks over it and tests
            // read the flag later.
            queueOf(r).destroyed = true;
            ++self(p).destroys;
        };
        plugin.unblock_receive_rrEA = [](PAVO_Transport_Plugin *p,
                                         const PAVO_Transport_RecvResource_t *r,
                                         REDAWorker *) -> int {
            ++self(p).unblocks;
            QueueResource &q = queueOf(r);
            // Set ahead of the lock: from here create and share treat the resource as shut down,
            // even if its receive thread hasn't woken yet.
            q.shutDown = true;
            std::lock_guard<std::mutex> lock(q.mutex);
            // Changed under the mutex so that a receive which has just found nothing to do, but
            // isn't asleep yet, can't miss the notification.
            q.unblocked = true;
            q.ready.notify_all();
            return 1;
        };
        plugin.receive_rEA = [](PAVO_Transport_Plugin *p, PAVO_Transport_Message_t *out,
                                const REDABuffer *buffer, const PAVO_Transport_RecvResource_t *r,
                                REDAWorker *) -> int {
            QueueResource &q = queueOf(r);
            std::unique_lock<std::mutex> lock(q.mutex);
            // The predicate covers spurious wake-ups and also a datagram or unblock that came
            // before the wait began.
            q.ready.wait(lock, [&] { return q.unblocked || !q.queue.empty(); });
            // Tested before the queue, so an unblock wins over waiting datagrams, which stay
            // queued.
            if (q.unblocked) {
                q.unblocked = false;
                return -1;
            }
            std::string datagram = std::move(q.queue.front());
            q.queue.pop_front();
            // Tests get this address back as the message's transportContext and use it to tell
            // which resource served them.
            out->transport_source_param = &q;
            if (self(p).lends) {
                // The bytes must outlive this call, so they move into the resource. The next
                // lending receive on the same resource replaces them.
                q.lent = std::move(datagram);
                out->buffer = {static_cast<int32_t>(q.lent.size()), q.lent.data()};
                // An arbitrary marker that the loan test expects to find in message.loan; the
                // copying path below sets -1 instead.
                out->loaned_buffer_param = 7;
                return 1;
            }
            std::memcpy(buffer->pointer, datagram.data(), datagram.size());
            out->buffer = {static_cast<int32_t>(datagram.size()), buffer->pointer};
            out->loaned_buffer_param = -1;
            return 1;
        };
        plugin.return_loaned_buffer_rEA =
            [](PAVO_Transport_Plugin *p, const PAVO_Transport_RecvResource_t *,
               PAVO_Transport_Message_t *, REDAWorker *) { ++self(p).loansBack; };
    }
    // The plugin record points at this object's own property and the receiver holds the object's
    // address, so a copy would refer to the wrong instance. Deleting the copy also rules out
    // moves.
    RecvPlugin(const RecvPlugin &) = delete;
    RecvPlugin &operator=(const RecvPlugin &) = delete;
    PAVO_Transport_Plugin *get() { return &plugin; }

    void queue(size_t resource, const std::string &datagram) {
        // at() throws for an index that has no resource yet, so add the entry port before queueing
        // for it.
        QueueResource &q = *resources.at(resource);
        std::lock_guard<std::mutex> lock(q.mutex);
        q.queue.push_back(datagram);
        q.ready.notify_all();
    }
    // Adding a member ahead of the plugin record, or a virtual function, would shift it and break
    // this cast.
    static RecvPlugin &self(PAVO_Transport_Plugin *p) { return *reinterpret_cast<RecvPlugin *>(p); }
    // The handle is the QueueResource pointer that create stored in *out.
    static QueueResource &queueOf(const PAVO_Transport_RecvResource_t *r) {
        return *static_cast<QueueResource *>(*r);
    }
};

// Runs one receiver at a time. A test calls makeReceiver, then makeRecvPlugin, then addEntryport,
// and after that receives and disowns. The plugins must outlive the receiver, because its shutdown
// still calls into them.
class ReceiverFixture : public ConfiguratorFixture {
  protected:
    // The tests choose the property first; the default is free threads with
    // first-free selection.
    void SetUp() override { ConfiguratorFixture::SetUp(); }

    void makeReceiver(int32_t flags, MOXClock *clock = nullptr,
                      const MOXNtpTime &timeout = {0xFFFFFFFFll, 0}, const char *ports = nullptr) {
        MOXNetioReceiverProperty property = MOX_NETIO_RECEIVER_PROPERTY_DEFAULT;
        property.flags = flags;
        property.processMessageTimeout = timeout;
        // The property takes a writable char pointer, so the list is copied into a string that
        // lives until this function returns, past the creation of the receiver.
        std::string copy = ports != nullptr ? ports : "";
        property.trackedPorts = ports != nullptr ? copy.data() : nullptr;
        stoppedListener_.onStopped = [](MOXNetioReceiver *, void *param, REDAWorker *) {
            ++*static_cast<int *>(param);
        };
        // Reset for each receiver, since stopReceiver expects exactly one stop notification even
        // in tests that build several.
        receiverStopped_ = 0;
        stoppedListener_.param = &receiverStopped_;
        receiver_ = MOXNetioReceiver_new(clock, env_.database(), &stoppedListener_, configurator_,
                                         &property, nullptr, worker_);
        ASSERT_NE(receiver_, nullptr);
    }

    void TearDown() override {
        // Null when the test has stopped the receiver itself. Otherwise it has to go before the
        // configurator it was built on.
        if (receiver_ != nullptr) {
            stopReceiver();
        }
        ConfiguratorFixture::TearDown();
    }

    void stopReceiver() {
        // Skipped when a test has already done the wake-up and the receiver has left the enabled
        // state.
        if (pavo::loadAcquire(receiver_->state) == MOX_NETIO_RECEIVER_STATE_ENABLED) {
            EXPECT_EQ(MOXNetioReceiver_preShutdownWakeup(receiver_, worker_), 1);
        }
        EXPECT_EQ(MOXNetioReceiver_shutdown(receiver_, worker_), 1);
        cleanup();
        // Checked after cleanup() and before the delete, while the receiver still exists.
        EXPECT_EQ(receiverStopped_, 1);
        MOXNetioReceiver_delete(receiver_, worker_);
        // Keeps TearDown and restart from stopping the same receiver twice.
        receiver_ = nullptr;
    }

    RecvPlugin &makeRecvPlugin(int32_t classId = PAVO_TRANSPORT_CLASSID_UDPv4) {
        recvPlugins_.push_back(std::make_unique<RecvPlugin>(classId));
        // The reference stays valid as more plugins are added, because the vector holds pointers;
        // restart() ends its life.
        RecvPlugin &p = *recvPlugins_.back();
        const MOXNetioAliasList none = aliases("");
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(MOXNetioConfigurator_installTransportPlugin(configurator_, &handle, p.get(),
                                                                &none, nullptr, worker_));
        EXPECT_TRUE(
            MOXNetioConfigurator_addEntryportRoute(configurator_, nullptr, &handle, worker_));
        return p;
    }

    static MOXNetioLocatorInfo entry(const PAVO_Transport_Address_t &a, uint32_t port,
                                     int32_t kind = PAVO_TRANSPORT_CLASSID_UDPv4) {
        MOXNetioLocatorInfo i{};
        i.locator = locator(kind, a, port);
        return i;
    }

    REDAWeakReference addEntryport(const MOXNetioLocatorInfo &i,
                                   REDAWeakReference *resource = nullptr) {
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        // The optional resource handle is written when the add brings a new resource, and left as
        // it was when the entry port already existed.
        EXPECT_EQ(MOXNetioReceiver_addEntryport(receiver_, &handle, resource, &i, worker_), 1);
        return handle;
    }

    int threads() { return MOXNetioReceiver_getRequiredThreadCount(receiver_, worker_); }

  public:
    // One receive on the worker; the message's bytes, or the result code in
    // brackets.
    struct Received {
        int result;
        std::string bytes;
        // Goes in as the resource to receive on, or invalid to let the receiver choose; comes back
        // as the one served.
        REDAWeakReference resource;
        MOXNetioReceivedMessage message;
    };
    Received receive(REDAWorker *worker, REDAWeakReference resource = REDA_WEAK_REFERENCE_INVALID) {
        Received r{};
        r.resource = resource;
        r.message.captureContext.transport_classid = -1;
        // One buffer per thread, so concurrent receivers don't overwrite each other. A copied
        // message points into it until that thread's next receive, whereas Received::bytes is a
        // copy of its own.
        static thread_local char memory[2048];
        REDABuffer buffer{static_cast<int32_t>(sizeof memory), memory};
        r.result =
            MOXNetioReceiver_receiveFast(receiver_, &r.message, &r.resource, &buffer, worker);
        if (r.result == 1) {
            r.bytes.assign(r.message.buffer.pointer, static_cast<size_t>(r.message.buffer.length));
        }
        return r;
    }

    Received receiveOn(REDAWorker *worker) { return receive(worker); }
    void disown(Received &r, REDAWorker *worker) {
        MOXNetioReceiver_returnLoanAndDisownResource(receiver_, &r.resource, &r.message, worker);
    }
    // The receive resources a thread serves now.
    int threadsServing() {
        REDACursor *cursor = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            receiver_->receiveResourceCursorPerWorker, &cursor, nullptr, worker_));
        int serving = 0;
        REDACursor_gotoTopFnc(cursor);
        while (REDACursor_gotoNextFnc(cursor)) {
            MOXNetioReceiverResourceTableRecordRW rw{};
            // Works on a copy of the record, so the count is a snapshot that other threads may
            // change at once. Records that can't be read are passed over.
            if (REDACursor_copyReadWriteArea(cursor, nullptr, &rw, sizeof rw, 0, 0) &&
                rw.worker != nullptr) {
                ++serving;
            }
        }
        REDACursor_finish(cursor);
        return serving;
    }
    // A fresh configurator and no receiver, for the next case of a table.
    void restart() {
        if (receiver_ != nullptr) {
            stopReceiver();
        }
        // The order matters: receiver first, then configurator, and the plugins last, since both
        // may still use them while closing.
        destroy();
        recvPlugins_.clear();
        create(nullptr);
    }

  protected:
    std::vector<std::unique_ptr<RecvPlugin>> recvPlugins_;
    // Handed to the receiver by address, so it must live until the receiver is deleted.
    MOXNetioReceiverStoppedListener stoppedListener_{};
    int receiverStopped_ = 0;
    MOXNetioReceiver *receiver_ = nullptr;
};

} // namespace netiotest

#endif
