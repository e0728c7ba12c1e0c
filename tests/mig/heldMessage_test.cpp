// A writer's held message taken by its flush event and sent outside the
// writer's area: the next writes fill the other buffer, and nothing of the
// hold overtakes the taken message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "generatorSupport.h"
#include "mig/heldMessage.hpp"
#include "osapi/osapi_heap.h"

using namespace migtest;

namespace {

// Any reader of the writer: the message names no destination prefix, so it
// may join others.
constexpr MIGRtpsGuid kAnyReader{0, 0, 0, 0};

class HeldMessageTest : public GeneratorTest {
  protected:
    void SetUp() override {
        GeneratorTest::SetUp();
        makeGenerator();
        held_ = pavo::mig::HeldMessage_new(8192, 1);
        ASSERT_NE(held_, nullptr);
    }
    void TearDown() override {
        pavo::mig::HeldMessage_delete(held_);
        GeneratorTest::TearDown();
    }

    // One write of size octets of fill, finished into the hold.
    bool write(unsigned char fill, uint32_t sn, bool *joinedFirst = nullptr, size_t size = 64) {
        bool first = false;
        const bool ok =
            begin() &&
            MIGGenerator_addData(
                generator_, nullptr, &kAnyReader, kWriter, nullptr,
                &sample(Bytes(size, fill), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, sn), 0,
                env_.worker()) == 1 &&
            pavo::mig::HeldMessage_finish(held_, generator_, &first, env_.worker()) == 1;
        if (joinedFirst != nullptr) {
            *joinedFirst = first;
        }
        return ok;
    }
    // How many of the writes of fill a message carries.
    static long carried(const Bytes &m, unsigned char fill) {
        const Bytes run(64, fill);
        long n = 0;
        for (auto at = m.begin();
             (at = std::search(at, m.end(), run.begin(), run.end())) != m.end(); at += 64) {
            ++n;
        }
        return n;
    }

    MIGHeldMessage *held_ = nullptr;
};

TEST_F(HeldMessageTest, TakenBytesStayIntactWhileTheNextWritesFillTheOtherBuffer) {
    EXPECT_FALSE(pavo::mig::HeldMessage_take(held_)); // nothing held
    bool first = false;
    ASSERT_TRUE(write(0xA1, 1, &first));
    EXPECT_TRUE(first);
    ASSERT_TRUE(write(0xA1, 2, &first));
    EXPECT_FALSE(first);
    ASSERT_TRUE(pavo::mig::HeldMessage_take(held_));
    // Taken but not sent: the hold counts as holding, so a heartbeat waits.
    EXPECT_FALSE(pavo::mig::HeldMessage_isEmpty(held_));
    ASSERT_TRUE(write(0xB2, 3, &first));
    EXPECT_TRUE(first); // a fresh hold: its flush is posted again
    EXPECT_TRUE(sender_.messages.empty());
    EXPECT_EQ(pavo::mig::HeldMessage_sendTaken(held_, generator_, env_.worker()), 1);
    EXPECT_FALSE(pavo::mig::HeldMessage_isEmpty(held_)); // the third write
    EXPECT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
    EXPECT_TRUE(pavo::mig::HeldMessage_isEmpty(held_));
    ASSERT_EQ(sender_.messages.size(), 2u);
    EXPECT_EQ(carried(sender_.messages[0], 0xA1), 2);
    EXPECT_EQ(carried(sender_.messages[0], 0xB2), 0);
    EXPECT_EQ(carried(sender_.messages[1], 0xB2), 1);
    EXPECT_EQ(carried(sender_.messages[1], 0xA1), 0);
    // A second round through the swapped buffers.
    EXPECT_FALSE(pavo::mig::HeldMessage_take(held_));
    ASSERT_TRUE(write(0xC3, 4));
    ASSERT_TRUE(pavo::mig::HeldMessage_take(held_));
    EXPECT_EQ(pavo::mig::HeldMessage_sendTaken(held_, generator_, env_.worker()), 1);
    ASSERT_EQ(sender_.messages.size(), 3u);
    EXPECT_EQ(carried(sender_.messages[2], 0xC3), 1);
    EXPECT_EQ(sender_.messages[2].size(), sender_.messages[1].size());
}

// A slot whose making fails leaves the bytes held, for the send in place;
// the next take makes only what is still missing (the leak check sees a
// part made twice).
TEST_F(HeldMessageTest, ATakeWhoseSlotCannotBeMadeLeavesTheBytesHeld) {
    ASSERT_TRUE(write(0xA1, 1));
    for (int64_t n : {1, 2}) {
        MOXOsapiHeap_setFailureCountdownI(n);
        EXPECT_FALSE(pavo::mig::HeldMessage_take(held_)) << "allocation " << n << " fails";
        EXPECT_EQ(MOXOsapiHeap_getFailureCountdownI(), 0) << "allocation " << n << " reached";
        MOXOsapiHeap_setFailureCountdownI(0);
        EXPECT_FALSE(pavo::mig::HeldMessage_isEmpty(held_));
    }
    ASSERT_TRUE(pavo::mig::HeldMessage_take(held_));
    EXPECT_EQ(pavo::mig::HeldMessage_sendTaken(held_, generator_, env_.worker()), 1);
    ASSERT_EQ(sender_.messages.size(), 1u);
    EXPECT_EQ(carried(sender_.messages[0], 0xA1), 1);
}

// The flush event's thread takes the hold under the area, leaves it and
// sends slowly; the writer meanwhile writes and sends under the area. Each
// way the writer sends must wait for the taken message.
TEST_F(HeldMessageTest, NothingOfTheHoldOvertakesATakenMessage) {
    enum class Then { SendHeld, SendAlone, DeleteHold };
    for (const Then then : {Then::SendHeld, Then::SendAlone, Then::DeleteHold}) {
        SCOPED_TRACE(static_cast<int>(then));
        sender_.messages.clear();
        std::mutex area; // the writer's exclusive area
        std::atomic<bool> taken{false};
        std::atomic<bool> slow{true};
        std::mutex orderMutex;
        std::vector<Bytes> order; // as the sends end
        sender_.onSend = [&](const REDABuffer *buffers, int count) {
            if (slow.exchange(false)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            Bytes flat;
            for (int i = 0; i < count; ++i) {
                flat.insert(flat.end(), buffers[i].pointer, buffers[i].pointer + buffers[i].length);
            }
            std::lock_guard<std::mutex> lock(orderMutex);
            order.push_back(flat);
        };
        ASSERT_TRUE(write(0xA1, 1));
        std::unique_lock<std::mutex> writerArea(area, std::defer_lock);
        std::thread event([&] {
            REDAWorker *worker = env_.worker("event");
            std::unique_lock<std::mutex> lock(area);
            const bool took = pavo::mig::HeldMessage_take(held_);
            EXPECT_TRUE(took);
            taken = true;
            lock.unlock();
            if (!took) {
                return;
            }
            EXPECT_EQ(pavo::mig::HeldMessage_sendTaken(held_, generator_, worker), 1);
        });
        while (!taken) {
            std::this_thread::yield();
        }
        writerArea.lock();
        switch (then) {
        case Then::SendHeld:
            ASSERT_TRUE(write(0xB2, 2));
            EXPECT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
            break;
        case Then::SendAlone:
            // Too large for the hold: it goes out at once, after the taken one.
            ASSERT_TRUE(write(0xB2, 2, nullptr, 9000));
            break;
        case Then::DeleteHold:
            pavo::mig::HeldMessage_delete(held_);
            held_ = nullptr;
            {
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(Bytes(64, 0xB2)); // what follows the deletion
            }
            break;
        }
        writerArea.unlock();
        event.join();
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(carried(order[0], 0xA1), 1);
        EXPECT_GE(carried(order[1], 0xB2), 1);
        sender_.onSend = nullptr;
        if (held_ == nullptr) {
            held_ = pavo::mig::HeldMessage_new(8192, 1);
            ASSERT_NE(held_, nullptr);
        }
    }
}

} // namespace

// A reply address left in effect by a write's message would apply to the
// writes joined after it: such a message goes alone, whichever octet is set.
TEST_F(HeldMessageTest, AMessageLeavingAReplyAddressDoesNotJoin) {
    for (const bool multicast : {false, true}) {
        for (const int octet : {0, 7, 8, 15}) {
            SCOPED_TRACE(testing::Message() << "multicast " << multicast << " octet " << octet);
            sender_.messages.clear();
            unsigned char address[16] = {};
            address[octet] = 1;
            ASSERT_TRUE(begin());
            int failureKind = 0;
            ASSERT_EQ(MIGGeneratorContext_addInfoReply(
                          context(), &failureKind, multicast ? MIG_RTPS_INFO_REPLY_FLAG_M : 0,
                          multicast ? nullptr : address, 0, multicast ? address : nullptr, 0, 0,
                          env_.worker()),
                      1);
            bool first = true;
            ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &kAnyReader, kWriter, nullptr,
                                           &sample(Bytes(64, 0xD4)), 0, env_.worker()),
                      1);
            EXPECT_EQ(pavo::mig::HeldMessage_finish(held_, generator_, &first, env_.worker()), 1);
            EXPECT_FALSE(first);
            EXPECT_TRUE(pavo::mig::HeldMessage_isEmpty(held_));
            EXPECT_EQ(sender_.messages.size(), 1u); // sent at once
        }
    }
}
