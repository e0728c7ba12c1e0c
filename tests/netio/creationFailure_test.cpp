// The sender's and the receiver's creation failing at every tracked-heap
// allocation in turn: each failure is reported, tells no stopped listener,
// and leaves no table and no block once the database has cleaned up.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "netio/netio_log.h"
#include "netio/netio_receiver.h"
#include "netio/netio_sender.h"
#include "netioFixture.h"
#include "osapi/osapi_heap.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"

namespace {

using pavo::test::liveBlocks;
using pavo::test::LogCapture;

// Describes the sender and the receiver in one common form, so that a single test body can run
// both through the same failures. Both stopped listeners count into one integer.
class CreationFailure : public netiotest::ConfiguratorFixture {
  protected:
    void SetUp() override {
        // The failures and the block counts both come from the tracked heap. Without its
        // monitoring the test would prove nothing, so it fails at once.
        ASSERT_EQ(pavo::test::kHeapMonitoring, 1);
        ConfiguratorFixture::SetUp();
        senderListener_.onStopped = [](MOXNetioSender *, void *param, REDAWorker *) {
            ++*static_cast<int *>(param);
        };
        senderListener_.param = &stopped_;
        receiverListener_.onStopped = [](MOXNetioReceiver *, void *param, REDAWorker *) {
            ++*static_cast<int *>(param);
        };
        receiverListener_.param = &stopped_;
    }
    void TearDown() override {
        // A test that ends early may leave the countdown armed. It is cleared first, so that no
        // allocation in the base class's tear-down is made to fail.
        MOXOsapiHeap_setFailureCountdownI(0);
        ConfiguratorFixture::TearDown();
    }
    bool hasTable(const char *name) {
        REDAWeakReference table{};
        return REDADatabase_findTable(env_.database(), &table, name, worker_) != 0;
    }

    // The pointer type is erased, so what create returns may go only to destroy of the same
    // component, which casts it back. The functions hold the fixture's this pointer and must not
    // outlive it.
    struct Component {
        const char *what;
        std::function<void *()> create;
        std::function<void(void *)> destroy;
        const char *tables[2];
    };
    Component sender() {
        return {
            "sender",
            [this] {
                return static_cast<void *>(MOXNetioSender_new(
                    nullptr, env_.database(), &senderListener_, configurator_, nullptr, worker_));
            },
            [this](void *made) {
                auto *s = static_cast<MOXNetioSender *>(made);
                // The order is fixed: shutdown starts the stop, the clean-up completes it, and
                // only then is the object deleted.
                EXPECT_EQ(MOXNetioSender_shutdown(s, worker_), 1);
                cleanup();
                MOXNetioSender_delete(s, worker_);
            },
            {MOX_NETIO_SENDER_SEND_RESOURCE_TABLE_NAME, MOX_NETIO_SENDER_DESTINATION_TABLE_NAME}};
    }
    Component receiver() {
        return {"receiver",
                [this] {
                    MOXNetioReceiverProperty property = MOX_NETIO_RECEIVER_PROPERTY_DEFAULT;
                    char ports[] = "7400,7410";
                    property.trackedPorts = ports;
                    return static_cast<void *>(
                        MOXNetioReceiver_new(nullptr, env_.database(), &receiverListener_,
                                             configurator_, &property, nullptr, worker_));
                },
                [this](void *made) {
                    auto *r = static_cast<MOXNetioReceiver *>(made);
                    EXPECT_EQ(MOXNetioReceiver_preShutdownWakeup(r, worker_), 1);
                    EXPECT_EQ(MOXNetioReceiver_shutdown(r, worker_), 1);
                    cleanup();
                    MOXNetioReceiver_delete(r, worker_);
                },
                {MOX_NETIO_RECEIVER_RECEIVE_RESOURCE_TABLE_NAME,
                 MOX_NETIO_RECEIVER_ENTRYPORT_TABLE_NAME}};
    }

    MOXNetioSenderStoppedListener senderListener_{};
    MOXNetioReceiverStoppedListener receiverListener_{};
    // Hides the base fixture's member of the same name, which records the configurator's stop.
    // Here only sender and receiver stops are counted.
    int stopped_ = 0;
};

TEST_F(CreationFailure, AtEveryAllocationLeavesNothing) {
    for (const Component &c : {sender(), receiver()}) {
        SCOPED_TRACE(c.what);
        // A first cycle makes what the first use of a worker allocates for good.
        c.destroy(c.create());
        int failures = 0;
        bool created = false;
        // Step n makes the nth allocation fail. If creation needed 40, steps 1 to 40 would each
        // hit one, and step 41 would complete with the countdown still above zero, which ends the
        // loop. The limit of 500 keeps a creation that never gets there from running on.
        for (int64_t step = 1; step < 500 && !created; ++step) {
            const int64_t blocks = liveBlocks();
            stopped_ = 0;
            std::string lines;
            void *made = nullptr;
            bool injected = false;
            {
                LogCapture log(MOXNetioLog_setBitmaps);
                MOXOsapiHeap_setFailureCountdownI(step);
                made = c.create();
                // A countdown at zero means that the failure was delivered. It has to be read
                // before the next line clears it, since that also leaves zero.
                injected = MOXOsapiHeap_getFailureCountdownI() == 0;
                MOXOsapiHeap_setFailureCountdownI(0);
                lines = log.all("|");
                if (made == nullptr) {
                    EXPECT_GE(log.lines().size(), 1u) << "step " << step << " failed silently";
                }
            }
            if (made != nullptr) {
                c.destroy(made);
                // An object made in spite of a delivered failure is destroyed like any other, but
                // does not end the search, as later allocations are still untried.
                created = !injected;
            } else {
                ++failures;
                cleanup();
                EXPECT_EQ(stopped_, 0) << "step " << step;
                for (const char *table : c.tables) {
                    EXPECT_FALSE(hasTable(table)) << "step " << step << " " << table;
                }
            }
            // Holds for both outcomes: after a destroyed object as after a failed creation, the
            // count must be back where the step began.
            EXPECT_EQ(liveBlocks(), blocks) << "step " << step << " " << lines;
            // One bad step would upset the counts of those after it. The failure flag belongs to
            // the whole test, so a failing sender also cuts the receiver's run short after its
            // first step.
            if (::testing::Test::HasFailure()) {
                break;
            }
        }
        EXPECT_TRUE(created);
        // Guards against a test that passes because hardly any failure reached the creation.
        EXPECT_GE(failures, 4);
    }
}

} // namespace
