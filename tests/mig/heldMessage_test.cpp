// A writer's held message taken by its flush event and sent outside the
// writer's area: the next writes fill the other buffer, one posting of the
// flush serves every message sent until the hold is found empty, and nothing
// of the hold overtakes the taken message.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "generatorSupport.h"
#include "mig/heldMessage.hpp"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"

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

    // The writer sequence numbers (low words) of a message's DATA.
    static std::vector<uint32_t> dataSns(const Bytes &m) {
        std::vector<uint32_t> sns;
        size_t at = 20; // the RTPS header
        while (at + 4 <= m.size()) {
            const size_t length = m[at + 2] | (static_cast<size_t>(m[at + 3]) << 8);
            if (m[at] == 0x15 && at + 4 + 20 <= m.size()) {
                const size_t low = at + 4 + 16;
                sns.push_back(m[low] | (m[low + 1] << 8) | (m[low + 2] << 16) |
                              (static_cast<uint32_t>(m[low + 3]) << 24));
            }
            at += 4 + length;
        }
        return sns;
    }

    // kWrites of size octets under a lock that stands for the writer's area,
    // flushed by another thread; every write goes out once, in order.
    void concurrentWrites(uint32_t kWrites, size_t size);

    MIGHeldMessage *held_ = nullptr;
};

// The owner posts the flush only for a write that joins while none is
// pending. The flush sends with the hold's lock given, so that the writer
// adds meanwhile (here from within the send); it sends again while there is
// more, for its rounds, and stays pending after them. Once it finds the hold
// empty, the next write posts anew.
TEST_F(HeldMessageTest, OnePostingServesEveryMessageUntilTheFlushFindsTheHoldEmpty) {
    bool post = false;
    ASSERT_TRUE(write(0xA1, 1, &post));
    EXPECT_TRUE(post);
    ASSERT_TRUE(write(0xA1, 2, &post));
    EXPECT_FALSE(post);
    uint32_t sn = 2;
    int posts = 0;
    sender_.onSend = [&](const REDABuffer *, int) {
        if (sn >= 14) {
            return;
        }
        // A lock kept over the send would make the writer wait for it.
        EXPECT_EQ(pavo::loadAcquire(held_->lock), 0u);
        if (pavo::loadAcquire(held_->lock) != 0u) {
            return;
        }
        bool p = false;
        EXPECT_TRUE(write(0xB2, ++sn, &p));
        posts += p ? 1 : 0;
    };
    REDAWorker *eventWorker = env_.worker("event");
    bool ok = false;
    pavo::mig::HeldMessage_pinFlush(held_);
    ok = true;
    EXPECT_TRUE(pavo::mig::HeldMessage_flush(held_, generator_, 4, &ok, eventWorker));
    EXPECT_TRUE(ok);
    EXPECT_EQ(sender_.messages.size(), 4u);
    EXPECT_FALSE(pavo::mig::HeldMessage_isEmpty(held_)); // the fifth is held
    ASSERT_TRUE(write(0xB2, ++sn, &post));
    EXPECT_FALSE(post); // the flush fires again without a posting
    pavo::mig::HeldMessage_pinFlush(held_);
    EXPECT_FALSE(pavo::mig::HeldMessage_flush(held_, generator_, 100, &ok, eventWorker));
    EXPECT_TRUE(ok);
    EXPECT_EQ(posts, 0);
    EXPECT_TRUE(pavo::mig::HeldMessage_isEmpty(held_));
    std::vector<uint32_t> all;
    for (const Bytes &m : sender_.messages) {
        const std::vector<uint32_t> sns = dataSns(m);
        EXPECT_FALSE(sns.empty());
        all.insert(all.end(), sns.begin(), sns.end());
    }
    std::vector<uint32_t> expected(sn);
    for (uint32_t i = 0; i < sn; ++i) {
        expected[i] = i + 1;
    }
    EXPECT_EQ(all, expected);
    sender_.onSend = nullptr;
    ASSERT_TRUE(write(0xC3, ++sn, &post));
    EXPECT_TRUE(post); // found empty: posted anew
    EXPECT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
}

// A message too large to join is held alone once the hold allows it: the
// next message, of any size, sends it first; the flush sends it from the
// swapped buffers and tells that nothing more could join it; one larger
// than allowed goes at once, after what was held.
TEST_F(HeldMessageTest, AMessageTooLargeToJoinIsHeldAloneAndLeavesFirst) {
    constexpr size_t kLarge = 12000;
    bool post = false;
    ASSERT_TRUE(write(0xA1, 1, &post, kLarge));
    EXPECT_FALSE(post); // not allowed yet: sent at once
    ASSERT_EQ(sender_.messages.size(), 1u);
    pavo::mig::HeldMessage_holdAlone(held_, 33 * 1024);
    ASSERT_TRUE(write(0xA2, 2, &post, kLarge));
    EXPECT_TRUE(post);
    EXPECT_EQ(sender_.messages.size(), 1u);
    ASSERT_TRUE(write(0xA3, 3, &post)); // small: the large one goes first
    EXPECT_FALSE(post);                 // no flush has run: still posted
    ASSERT_TRUE(write(0xA4, 4, &post, kLarge));
    ASSERT_EQ(sender_.messages.size(), 3u);
    EXPECT_EQ(dataSns(sender_.messages[1]), std::vector<uint32_t>{2});
    EXPECT_EQ(dataSns(sender_.messages[2]), std::vector<uint32_t>{3});
    uint32_t sn = 4;
    sender_.onSend = [&](const REDABuffer *, int) {
        if (sn < 6) {
            EXPECT_TRUE(write(static_cast<unsigned char>(0xA0 + sn + 1), sn + 1, nullptr, kLarge));
            ++sn;
        }
    };
    REDAWorker *eventWorker = env_.worker("event");
    pavo::mig::HeldMessage_pinFlush(held_);
    bool ok = true;
    bool full = false;
    EXPECT_TRUE(pavo::mig::HeldMessage_flush(held_, generator_, 1, &ok, &full, eventWorker));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(full); // the fifth, alone
    pavo::mig::HeldMessage_pinFlush(held_);
    EXPECT_TRUE(pavo::mig::HeldMessage_flush(held_, generator_, 1, &ok, &full, eventWorker));
    EXPECT_TRUE(full); // the sixth
    sender_.onSend = nullptr;
    ASSERT_TRUE(write(0xB7, 7, &post, 40000)); // beyond the limit: at once, after the sixth
    EXPECT_TRUE(pavo::mig::HeldMessage_isEmpty(held_));
    std::vector<uint32_t> all;
    for (const Bytes &m : sender_.messages) {
        const std::vector<uint32_t> sns = dataSns(m);
        ASSERT_EQ(sns.size(), 1u);
        const uint32_t n = sns[0];
        all.push_back(n);
        const size_t size = n == 3 ? 64 : n == 7 ? 40000 : kLarge;
        EXPECT_EQ(carried(m, static_cast<unsigned char>(n == 7 ? 0xB7 : 0xA0 + n)),
                  static_cast<long>(size / 64))
            << "the payload of " << n << " intact";
    }
    EXPECT_EQ(all, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// A buffer that cannot grow for a message held alone: the message goes at
// once, and the next one is held once the heap gives again.
TEST_F(HeldMessageTest, ABufferThatCannotGrowSendsTheLargeMessageAtOnce) {
    pavo::mig::HeldMessage_holdAlone(held_, 33 * 1024);
    bool post = false;
    ASSERT_TRUE(write(0xA1, 1, &post)); // the worker's context made, sent
    EXPECT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
    MOXOsapiHeap_setFailureCountdownI(1);
    ASSERT_TRUE(write(0xA2, 2, &post, 12000));
    EXPECT_EQ(MOXOsapiHeap_getFailureCountdownI(), 0);
    MOXOsapiHeap_setFailureCountdownI(0);
    EXPECT_FALSE(post);
    EXPECT_TRUE(pavo::mig::HeldMessage_isEmpty(held_));
    ASSERT_EQ(sender_.messages.size(), 2u);
    ASSERT_TRUE(write(0xA3, 3, &post, 12000));
    EXPECT_EQ(sender_.messages.size(), 2u); // held now
    EXPECT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
    ASSERT_EQ(sender_.messages.size(), 3u);
    for (uint32_t sn = 1; sn <= 3; ++sn) {
        EXPECT_EQ(dataSns(sender_.messages[sn - 1]), std::vector<uint32_t>{sn});
    }
}

// Messages the next one cannot join wait closed behind the held one, up to
// the queue's depth: the flush sends the oldest first, one per round, and
// tells the hold is full while any wait; a write that finds the queue full
// sends them all in place, in order; the owner's send takes the queue first.
TEST_F(HeldMessageTest, ClosedMessagesWaitInOrderForTheFlush) {
    constexpr size_t kLarge = 12000;
    pavo::mig::HeldMessage_holdAlone(held_, 33 * 1024);
    pavo::mig::HeldMessage_queue(held_, 2);
    bool post = false;
    ASSERT_TRUE(write(0xA1, 1, &post, kLarge));
    EXPECT_TRUE(post);
    ASSERT_TRUE(write(0xA2, 2, &post, kLarge));
    EXPECT_FALSE(post);
    ASSERT_TRUE(write(0xA3, 3, &post, kLarge));
    EXPECT_TRUE(sender_.messages.empty()); // two closed, the third held
    REDAWorker *eventWorker = env_.worker("event");
    bool ok = true;
    bool full = false;
    pavo::mig::HeldMessage_pinFlush(held_);
    EXPECT_TRUE(pavo::mig::HeldMessage_flush(held_, generator_, 1, &ok, &full, eventWorker));
    EXPECT_TRUE(full);
    ASSERT_EQ(sender_.messages.size(), 1u);
    ASSERT_TRUE(write(0xA4, 4, &post, kLarge)); // closes the third
    EXPECT_EQ(sender_.messages.size(), 1u);
    ASSERT_TRUE(write(0xA5, 5, &post, kLarge)); // the queue full: 2 to 4 in place
    EXPECT_EQ(sender_.messages.size(), 4u);
    ASSERT_TRUE(write(0xA6, 6, &post)); // small: closes the fifth
    pavo::mig::HeldMessage_pinFlush(held_);
    EXPECT_TRUE(pavo::mig::HeldMessage_flush(held_, generator_, 1, &ok, &full, eventWorker));
    EXPECT_FALSE(full);                         // the sixth could take more
    ASSERT_TRUE(write(0xA7, 7, &post, kLarge)); // closes the sixth
    EXPECT_FALSE(pavo::mig::HeldMessage_isEmpty(held_));
    EXPECT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
    EXPECT_TRUE(pavo::mig::HeldMessage_isEmpty(held_));
    EXPECT_TRUE(ok);
    std::vector<uint32_t> all;
    for (const Bytes &m : sender_.messages) {
        const std::vector<uint32_t> sns = dataSns(m);
        ASSERT_EQ(sns.size(), 1u);
        all.push_back(sns[0]);
        EXPECT_EQ(carried(m, static_cast<unsigned char>(0xA0 + sns[0])),
                  static_cast<long>((sns[0] == 6 ? 64 : kLarge) / 64))
            << "the payload of " << sns[0] << " intact";
    }
    EXPECT_EQ(all, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
}

// A queue entry whose buffers cannot be made: the held message goes in
// place, as without the queue, and the next close makes only what is still
// missing (the leak check sees a buffer made twice).
TEST_F(HeldMessageTest, AQueueEntryThatCannotBeMadeSendsInPlace) {
    pavo::mig::HeldMessage_holdAlone(held_, 33 * 1024);
    pavo::mig::HeldMessage_queue(held_, 2);
    ASSERT_TRUE(write(0xA1, 1, nullptr, 12000));
    uint32_t sn = 1;
    for (int64_t n : {1, 2}) {
        MOXOsapiHeap_setFailureCountdownI(n);
        ASSERT_TRUE(write(static_cast<unsigned char>(0xA1 + sn), sn + 1, nullptr, 12000));
        EXPECT_EQ(MOXOsapiHeap_getFailureCountdownI(), 0) << "allocation " << n << " reached";
        MOXOsapiHeap_setFailureCountdownI(0);
        ++sn;
        EXPECT_EQ(sender_.messages.size(), sn - 1) << "allocation " << n << " fails";
    }
    ASSERT_TRUE(write(0xA4, 4, nullptr, 12000)); // closed now
    EXPECT_EQ(sender_.messages.size(), 2u);
    EXPECT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
    ASSERT_EQ(sender_.messages.size(), 4u);
    for (uint32_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(dataSns(sender_.messages[i - 1]), std::vector<uint32_t>{i});
        EXPECT_EQ(carried(sender_.messages[i - 1], static_cast<unsigned char>(0xA0 + i)),
                  static_cast<long>(12000 / 64));
    }
}

// The owner deletes its hold while the flush sends from it: the taken
// message goes out whole and the flush frees the record when it ends (a
// use after free or a leak otherwise).
// With messages queued behind the taken one, they are dropped with it.
TEST_F(HeldMessageTest, AHoldDeletedDuringItsFlushIsFreedByTheFlush) {
    for (const bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "joined");
        if (held_ == nullptr) {
            held_ = pavo::mig::HeldMessage_new(8192, 1);
            ASSERT_NE(held_, nullptr);
        }
        sender_.messages.clear();
        const size_t size = queued ? 12000 : 64;
        if (queued) {
            pavo::mig::HeldMessage_holdAlone(held_, 33 * 1024);
            pavo::mig::HeldMessage_queue(held_, 2);
        }
        ASSERT_TRUE(write(0xA1, 1, nullptr, size));
        ASSERT_TRUE(write(0xA1, 2, nullptr, size));
        if (queued) {
            ASSERT_TRUE(write(0xA1, 3, nullptr, size));
        }
        MIGHeldMessage *held = held_;
        Bytes sentLate;
        sender_.onSend = [&](const REDABuffer *buffers, int count) {
            if (held_ == nullptr) {
                return;
            }
            ASSERT_TRUE(write(0xB2, 4, nullptr, size)); // dropped with the hold
            pavo::mig::HeldMessage_delete(held_);
            held_ = nullptr;
            for (int i = 0; i < count; ++i) {
                sentLate.insert(sentLate.end(), buffers[i].pointer,
                                buffers[i].pointer + buffers[i].length);
            }
        };
        pavo::mig::HeldMessage_pinFlush(held);
        bool ok = true;
        EXPECT_FALSE(pavo::mig::HeldMessage_flush(held, generator_, 8, &ok, env_.worker("event")));
        EXPECT_TRUE(ok);
        ASSERT_EQ(sender_.messages.size(), 1u);
        EXPECT_EQ(sentLate, sender_.messages[0]); // the slot outlived the deletion
        EXPECT_EQ(carried(sentLate, 0xA1), queued ? static_cast<long>(size / 64) : 2);
        const std::vector<uint32_t> first =
            queued ? std::vector<uint32_t>{1} : std::vector<uint32_t>{1, 2};
        EXPECT_EQ(dataSns(sentLate), first);
        sender_.onSend = nullptr;
    }
}

// A writer thread writes under its area and posts as told; the event thread
// pins under the area and flushes outside it, firing again while the flush
// stays pending. Every write goes out once, in order.
TEST_F(HeldMessageTest, ConcurrentWritesAndFlushesKeepEveryWriteOnceInOrder) {
    for (const int32_t queue : {0, 2}) {
        for (const size_t size : {size_t{64}, size_t{12000}}) {
            SCOPED_TRACE(testing::Message() << size << " octets, queue " << queue);
            sender_.messages.clear();
            pavo::mig::HeldMessage_holdAlone(held_, size > 64 ? 33 * 1024 : 0);
            pavo::mig::HeldMessage_queue(held_, queue);
            concurrentWrites(size > 64 ? 500 : 3000, size);
        }
    }
}

void HeldMessageTest::concurrentWrites(uint32_t kWrites, size_t size) {
    std::mutex area;
    std::mutex posted;
    std::condition_variable wake;
    int pending = 0; // firings due
    bool done = false;
    std::atomic<int> postings{0};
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
                    pavo::mig::HeldMessage_pinFlush(held_);
                }
                bool ok = true;
                again = pavo::mig::HeldMessage_flush(held_, generator_, 8, &ok, worker);
                EXPECT_TRUE(ok);
            }
        }
    });
    for (uint32_t sn = 1; sn <= kWrites; ++sn) {
        std::lock_guard<std::mutex> lock(area);
        bool post = false;
        ASSERT_TRUE(write(static_cast<unsigned char>(sn), sn, &post, size));
        if (post) {
            ++postings;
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
        // What the last firing may have left (a heartbeat would send it).
        std::lock_guard<std::mutex> lock(area);
        EXPECT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
    }
    std::vector<uint32_t> all;
    for (const Bytes &m : sender_.messages) {
        const std::vector<uint32_t> sns = dataSns(m);
        all.insert(all.end(), sns.begin(), sns.end());
    }
    ASSERT_EQ(all.size(), kWrites);
    for (uint32_t i = 0; i < kWrites; ++i) {
        ASSERT_EQ(all[i], i + 1);
    }
    EXPECT_GE(postings.load(), 1);
    EXPECT_LE(static_cast<size_t>(postings.load()), sender_.messages.size());
}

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
    EXPECT_FALSE(first); // the flush still pending: nothing to post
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

// The flush event's thread takes the hold (by hand under the area, or as
// the flush does after pinning it there), leaves the area and sends slowly;
// the writer meanwhile writes and sends under the area. Each way the writer
// sends must wait for the taken message, also what it queued meanwhile.
TEST_F(HeldMessageTest, NothingOfTheHoldOvertakesATakenMessage) {
    enum class Then { SendHeld, SendAlone, DeleteHold, SendQueued };
    for (const bool viaFlush : {false, true}) {
        for (const Then then :
             {Then::SendHeld, Then::SendAlone, Then::DeleteHold, Then::SendQueued}) {
            if (viaFlush && then == Then::DeleteHold) {
                continue; // the flush frees it: its own test
            }
            SCOPED_TRACE(testing::Message()
                         << "flush " << viaFlush << " then " << static_cast<int>(then));
            sender_.messages.clear();
            std::mutex area; // the writer's exclusive area
            std::atomic<bool> taken{false};
            std::atomic<bool> slow{true};
            std::mutex orderMutex;
            std::vector<Bytes> order; // as the sends end
            sender_.onSend = [&](const REDABuffer *buffers, int count) {
                taken = true;
                if (slow.exchange(false)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                Bytes flat;
                for (int i = 0; i < count; ++i) {
                    flat.insert(flat.end(), buffers[i].pointer,
                                buffers[i].pointer + buffers[i].length);
                }
                std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(flat);
            };
            ASSERT_TRUE(write(0xA1, 1));
            std::unique_lock<std::mutex> writerArea(area, std::defer_lock);
            std::thread event([&, held = held_] {
                REDAWorker *worker = env_.worker("event");
                std::unique_lock<std::mutex> lock(area);
                if (viaFlush) {
                    pavo::mig::HeldMessage_pinFlush(held);
                    lock.unlock();
                    bool ok = true;
                    EXPECT_FALSE(pavo::mig::HeldMessage_flush(held, generator_, 8, &ok, worker));
                    EXPECT_TRUE(ok);
                    return;
                }
                const bool took = pavo::mig::HeldMessage_take(held);
                EXPECT_TRUE(took);
                taken = true;
                lock.unlock();
                if (!took) {
                    return;
                }
                EXPECT_EQ(pavo::mig::HeldMessage_sendTaken(held, generator_, worker), 1);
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
            case Then::SendQueued:
                // The second queued behind the taken one, the third held,
                // the fourth too large to hold: it sends the two first.
                pavo::mig::HeldMessage_holdAlone(held_, 33 * 1024);
                pavo::mig::HeldMessage_queue(held_, 2);
                ASSERT_TRUE(write(0xB2, 2, nullptr, 12000));
                ASSERT_TRUE(write(0xB3, 3, nullptr, 12000));
                ASSERT_TRUE(write(0xB4, 4, nullptr, 40000));
                break;
            }
            writerArea.unlock();
            event.join();
            const bool queued = then == Then::SendQueued;
            ASSERT_EQ(order.size(), queued ? 4u : 2u);
            EXPECT_EQ(carried(order[0], 0xA1), 1);
            EXPECT_GE(carried(order[1], 0xB2), 1);
            if (queued) {
                EXPECT_EQ(carried(order[2], 0xB3), 12000 / 64);
                EXPECT_EQ(carried(order[3], 0xB4), 40000 / 64);
                pavo::mig::HeldMessage_queue(held_, 0);
                pavo::mig::HeldMessage_holdAlone(held_, 0);
            }
            sender_.onSend = nullptr;
            if (held_ == nullptr) {
                held_ = pavo::mig::HeldMessage_new(8192, 1);
                ASSERT_NE(held_, nullptr);
            }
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

// A part that joins the hold leaves the worker's context as the generator's
// own finish leaves it, with or without a timestamp and a security property
// that protects nothing: what the next message starts from is the same.
TEST_F(HeldMessageTest, AJoinedPartLeavesTheContextAsAFinishedMessageDoes) {
    // The fields a message starts from, by name (pointers as whether they
    // point where a fresh message starts).
    const auto state = [this] {
        const MIGGeneratorContext *c = context();
        return std::vector<std::pair<const char *, long>>{
            {"timestamp.sec", c->timestamp.sec},
            {"timestamp.frac", static_cast<long>(c->timestamp.frac)},
            {"timestampInEffect", c->timestampInEffect},
            {"gatherIndex", c->gatherIndex},
            {"gather[1].length", c->gatherBuffers[1].length},
            {"gather[1] at scratch", c->gatherBuffers[1].pointer == c->scratchBuffer},
            {"write at scratch", c->writePointer == c->scratchBuffer},
            {"messageSize", c->messageSize},
            {"timestampField", c->timestampField == nullptr},
            {"lengthFieldOffset", c->lengthFieldOffset},
            {"checksumFieldOffset", c->checksumFieldOffset},
            {"currentEndpointId", static_cast<long>(c->currentEndpointId)},
            {"protectedCount", c->protectedCount},
            {"protectedBytesUsed", c->protectedBytesUsed},
            {"sizeEstimate", c->sizeEstimate},
            {"undirected", c->undirected},
            {"tamperPointer", c->tamperPointer == nullptr},
            {"sourceVersion", c->sourceVersion},
            {"sourceVendorId", c->sourceVendorId},
        };
    };
    const MOXNtpTime time{12, 34};
    MIGGeneratorSecurityProperty plain{};
    for (const bool timed : {false, true}) {
        for (MIGGeneratorSecurityProperty *security :
             {&plain, static_cast<decltype(&plain)>(nullptr)}) {
            SCOPED_TRACE(testing::Message()
                         << "timed " << timed << " security " << (security != nullptr));
            const auto add = [&](uint32_t sn) {
                return begin(security) &&
                       MIGGenerator_addData(generator_, nullptr, &kAnyReader, kWriter, nullptr,
                                            &sample(Bytes(64, 0xE5),
                                                    MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, sn,
                                                    timed ? &time : nullptr),
                                            0, env_.worker()) == 1;
            };
            ASSERT_TRUE(add(1));
            context()->undirected = 1; // what a protected message may leave set
            ASSERT_TRUE(finish());
            const auto finished = state();
            for (uint32_t sn = 2; sn <= 3; ++sn) { // opens the hold, then joins it
                ASSERT_TRUE(add(sn));
                context()->undirected = 1;
                bool post = false;
                ASSERT_EQ(pavo::mig::HeldMessage_finish(held_, generator_, &post, env_.worker()),
                          1);
                EXPECT_FALSE(pavo::mig::HeldMessage_isEmpty(held_));
                EXPECT_EQ(state(), finished) << "write " << sn;
            }
            ASSERT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
        }
    }
}

// A DATA written straight into the hold (HeldMessage_joinData) reads on the
// wire as the one the generator would have encoded and joined: the same
// datagrams, octet for octet, the same postings and sizes, and the worker's
// context left as a join leaves it. Whatever it declines (an empty hold, a
// part without a timestamp behind a timed one, no room left, another byte
// order or destination, a reader prefix) leaves the hold as it was and goes
// the usual way. A step that would begin and join at once
// (HeldMessage_beginAndJoinData) and declines leaves everything as it was.
TEST_F(HeldMessageTest, ADataWrittenIntoTheHoldReadsAsTheJoinedOne) {
    struct Write {
        size_t size;
        bool timed;
        bool qos = false;
        bool big = false;       // a big-endian sample
        bool prefixed = false;  // to a reader with a prefix
        bool elsewhere = false; // to another destination
        bool declined;          // when written straight in
    };
    const Write writes[] = {
        {64, true, false, false, false, false, true}, // opens the hold
        {64, true, false, false, false, false, false},
        {1001, true, true, false, false, false, false},
        {0, true, false, false, false, false, false},
        {64, false, false, false, false, false, true}, // no INFO_TS behind a timed part
        {64, false, false, false, false, false, false},
        {64, true, false, false, false, false, false},
        {64, true, false, true, false, false, true},
        {64, true, false, false, true, false, true},
        {64, true, false, false, false, true, true},
        {64, true, false, false, false, false, true},
        {3000, true, false, false, false, false, false},
        {3000, true, false, false, false, false, false},
        {3000, true, false, false, false, false, true}, // beyond the hold's room
        {500, true, false, false, false, false, false},
    };
    static REDAWeakReference other{nullptr, 7, 0};
    const MIGRtpsGuid prefixed{1, 2, 3, 0};
    Bytes qos{0, 0x70, 4, 0, 1, 2, 3, 4, 1, 0, 0, 0}; // a parameter, then the sentinel
    enum class Mode { usual, straight, oneStep };
    const auto run = [&](Mode mode, std::vector<bool> &posts, std::vector<int32_t> &sizes) {
        sender_.messages.clear();
        posts.clear();
        sizes.clear();
        uint32_t sn = 0;
        for (const Write &w : writes) {
            SCOPED_TRACE(testing::Message()
                         << "write " << sn + 1 << " mode " << static_cast<int>(mode));
            const MOXNtpTime time{100, 1000u * ++sn};
            uint8_t flags = MIG_RTPS_DATA_FLAG_D;
            flags |= w.big ? 0 : MIG_RTPS_FLAG_E;
            flags |= w.qos ? MIG_RTPS_DATA_FLAG_Q : 0;
            MIGGeneratorSample &data = sample(Bytes(w.size, static_cast<unsigned char>(sn)), flags,
                                              sn, w.timed ? &time : nullptr);
            if (w.qos) {
                data.inlineQos = REDABuffer{static_cast<int32_t>(qos.size()),
                                            reinterpret_cast<char *>(qos.data())};
            }
            data.extraFlags = static_cast<uint16_t>(0x0102u * sn);
            const MIGRtpsGuid &reader = w.prefixed ? prefixed : kAnyReader;
            const REDAWeakReference *destination = w.elsewhere ? &other : someDestination();
            bool post = false;
            int32_t size = -1;
            pavo::mig::HeldJoin step = pavo::mig::HeldJoin::notBegun;
            if (mode == Mode::oneStep) {
                const int32_t length = held_->length;
                step = pavo::mig::HeldMessage_beginAndJoinData(held_, generator_, destination, 1, 0,
                                                               nullptr, &size, &reader, kWriter,
                                                               &data, 0, &post, env_.worker());
                // The fake sender's limits are asked at every begin, so
                // the step never finds them kept: it begins nothing (the
                // loopback test has it join).
                EXPECT_EQ(step, pavo::mig::HeldJoin::notBegun);
                if (step == pavo::mig::HeldJoin::joined) {
                    posts.push_back(post);
                    sizes.push_back(size);
                    continue;
                }
                EXPECT_FALSE(post);
                EXPECT_EQ(held_->length, length);
                EXPECT_EQ(context()->messageSize, MIG_RTPS_HEADER_LENGTH);
            }
            if (step == pavo::mig::HeldJoin::notBegun) {
                ASSERT_EQ(pavo::mig::HeldMessage_beginMessage(generator_, destination, 1, 0,
                                                              nullptr, env_.worker()),
                          1);
            }
            // As the writers do: a write the step did not begin may still join
            // once begun.
            if (mode == Mode::straight ||
                (mode == Mode::oneStep && step == pavo::mig::HeldJoin::notBegun)) {
                const int32_t length = held_->length;
                const int32_t parts = held_->parts;
                const int joined = pavo::mig::HeldMessage_joinData(
                    held_, generator_, &size, &reader, kWriter, &data, 0, &post, env_.worker());
                EXPECT_EQ(joined, w.declined ? -1 : 1);
                if (joined == 1) {
                    posts.push_back(post);
                    sizes.push_back(size);
                    continue;
                }
                EXPECT_FALSE(post);
                EXPECT_EQ(held_->length, length);
                EXPECT_EQ(held_->parts, parts);
                EXPECT_EQ(context()->messageSize, MIG_RTPS_HEADER_LENGTH);
            }
            ASSERT_EQ(MIGGenerator_addData(generator_, &size, &reader, kWriter, nullptr, &data, 0,
                                           env_.worker()),
                      1);
            ASSERT_EQ(pavo::mig::HeldMessage_finish(held_, generator_, &post, env_.worker()), 1);
            posts.push_back(post);
            sizes.push_back(size);
        }
        EXPECT_EQ(held_->parts, 2);
        EXPECT_EQ(held_->timestampInEffect, 1);
        ASSERT_EQ(pavo::mig::HeldMessage_send(held_, generator_, env_.worker()), 1);
        pavo::mig::HeldMessage_flushNotPosted(held_);
    };
    std::vector<bool> joinedPosts;
    std::vector<int32_t> joinedSizes;
    run(Mode::usual, joinedPosts, joinedSizes);
    const std::vector<Bytes> joined = sender_.messages;
    for (const Mode mode : {Mode::straight, Mode::oneStep}) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode));
        std::vector<bool> posts;
        std::vector<int32_t> sizes;
        run(mode, posts, sizes);
        EXPECT_EQ(sender_.messages.size(), 6u);
        ASSERT_EQ(sender_.messages.size(), joined.size());
        for (size_t i = 0; i < joined.size(); ++i) {
            EXPECT_EQ(sender_.messages[i], joined[i]) << "datagram " << i;
        }
        EXPECT_EQ(posts, joinedPosts);
        EXPECT_EQ(sizes, joinedSizes);
    }
}

namespace {

struct DirectoryTest : testing::Test {
    void SetUp() override {
        directory = pavo::mig::HeldMessageDirectory_new();
        ASSERT_NE(directory, nullptr);
    }
    void TearDown() override { pavo::mig::HeldMessageDirectory_delete(directory); }
    MIGHeldMessageDirectory *directory = nullptr;
};

// Unpins what HeldMessageDirectory_pinFlush pinned (nothing is held).
void unpin(MIGHeldMessage *held) {
    bool ok = true;
    EXPECT_FALSE(pavo::mig::HeldMessage_flush(held, nullptr, 1, &ok, nullptr));
    EXPECT_TRUE(ok);
}

} // namespace

// A flush event names its hold by handle: the handle finds its hold while it
// is in the directory, through the directory's growth; once it has left,
// the handle finds nothing, also when its slot serves another hold by then,
// and a handle outside the directory finds nothing either.
TEST_F(DirectoryTest, AHandleFindsItsHoldOnlyWhileTheHoldIsIn) {
    constexpr int kHolds = 40; // past the first few growths
    std::vector<MIGHeldMessage *> holds;
    std::vector<MIGHeldMessageHandle> handles;
    for (int i = 0; i < kHolds; ++i) {
        holds.push_back(pavo::mig::HeldMessage_new(1024, 1));
        ASSERT_NE(holds.back(), nullptr);
        ASSERT_TRUE(pavo::mig::HeldMessageDirectory_add(directory, holds.back()));
        handles.push_back(pavo::mig::HeldMessage_handle(holds.back()));
    }
    for (int i = 0; i < kHolds; ++i) {
        MIGHeldMessage *found = pavo::mig::HeldMessageDirectory_pinFlush(directory, handles[i]);
        EXPECT_EQ(found, holds[i]);
        if (found != nullptr) {
            unpin(found);
        }
    }
    for (int i = 0; i < kHolds; i += 2) {
        pavo::mig::HeldMessageDirectory_remove(directory, holds[i]);
        pavo::mig::HeldMessageDirectory_remove(directory, holds[i]); // nothing more
        pavo::mig::HeldMessage_delete(holds[i]);
        holds[i] = nullptr;
    }
    // The freed slots serve new holds under a new generation.
    std::vector<MIGHeldMessage *> later;
    for (int i = 0; i < kHolds / 2; ++i) {
        later.push_back(pavo::mig::HeldMessage_new(1024, 1));
        ASSERT_NE(later.back(), nullptr);
        ASSERT_TRUE(pavo::mig::HeldMessageDirectory_add(directory, later.back()));
    }
    for (int i = 0; i < kHolds; ++i) {
        MIGHeldMessage *found = pavo::mig::HeldMessageDirectory_pinFlush(directory, handles[i]);
        EXPECT_EQ(found, holds[i]) << "hold " << i;
        if (found != nullptr) {
            unpin(found);
        }
    }
    for (const MIGHeldMessageHandle outside :
         {MIGHeldMessageHandle{-1, 0}, MIGHeldMessageHandle{1 << 20, 0},
          MIGHeldMessageHandle{INT32_MAX, 0}}) {
        EXPECT_EQ(pavo::mig::HeldMessageDirectory_pinFlush(directory, outside), nullptr);
    }
    for (std::vector<MIGHeldMessage *> *list : {&holds, &later}) {
        for (MIGHeldMessage *held : *list) {
            pavo::mig::HeldMessageDirectory_remove(directory, held);
            pavo::mig::HeldMessage_delete(held);
        }
    }
}

// A service that goes with writers still in it deletes its directory with
// their holds in it: the directory frees them, and a hold a flush has pinned
// is freed when that flush ends (the leak checker and the sanitizers tell).
TEST_F(DirectoryTest, ADeletedDirectoryFreesTheHoldsStillInIt) {
    MIGHeldMessage *left[3] = {};
    for (MIGHeldMessage *&held : left) {
        held = pavo::mig::HeldMessage_new(1024, 1);
        ASSERT_NE(held, nullptr);
        ASSERT_TRUE(pavo::mig::HeldMessageDirectory_add(directory, held));
    }
    MIGHeldMessage *flushing =
        pavo::mig::HeldMessageDirectory_pinFlush(directory, pavo::mig::HeldMessage_handle(left[2]));
    ASSERT_EQ(flushing, left[2]);
    pavo::mig::HeldMessageDirectory_delete(directory);
    directory = nullptr;
    bool ok = true;
    EXPECT_FALSE(pavo::mig::HeldMessage_flush(flushing, nullptr, 1, &ok, nullptr));
}

// The owner takes its hold out and deletes it while a flush event looks it
// up by handle: the event either pins it first, and its flush frees the
// record, or finds nothing; it never reaches a freed record (the sanitizers
// tell), and nothing leaks.
TEST_F(DirectoryTest, AHoldLeavingWhileItsEventLooksItUpIsFreedOnce) {
    constexpr int kRounds = 2000;
    std::atomic<uint64_t> published{~0ull}; // the current handle, ~0 for none
    std::atomic<bool> done{false};
    std::atomic<int> pinned{0};
    std::thread event([&] {
        while (!done.load(std::memory_order_acquire)) {
            const uint64_t bits = published.load(std::memory_order_acquire);
            if (bits == ~0ull) {
                continue;
            }
            const MIGHeldMessageHandle handle{static_cast<int32_t>(bits >> 32),
                                              static_cast<uint32_t>(bits)};
            MIGHeldMessage *held = pavo::mig::HeldMessageDirectory_pinFlush(directory, handle);
            if (held != nullptr) {
                ++pinned;
                unpin(held);
            }
        }
    });
    // Until the event has found a few (a loaded machine may keep it off the
    // CPU for a while).
    for (int i = 0; i < kRounds || (pinned.load() < 10 && i < 100 * kRounds); ++i) {
        MIGHeldMessage *held = pavo::mig::HeldMessage_new(1024, 1);
        ASSERT_NE(held, nullptr);
        ASSERT_TRUE(pavo::mig::HeldMessageDirectory_add(directory, held));
        const MIGHeldMessageHandle handle = pavo::mig::HeldMessage_handle(held);
        published.store(static_cast<uint64_t>(static_cast<uint32_t>(handle.slot)) << 32 |
                            handle.generation,
                        std::memory_order_release);
        std::this_thread::yield();
        pavo::mig::HeldMessageDirectory_remove(directory, held);
        pavo::mig::HeldMessage_delete(held);
    }
    done.store(true, std::memory_order_release);
    event.join();
    EXPECT_GT(pinned.load(), 0);
}

namespace {

// A writer's send slot: a write's last message copied out of the worker's
// context under the writer's area and sent after it.
class SendSlotTest : public HeldMessageTest {
  protected:
    void SetUp() override {
        HeldMessageTest::SetUp();
        slot_ = pavo::mig::HeldMessage_new(0, 1);
        ASSERT_NE(slot_, nullptr);
    }
    void TearDown() override {
        pavo::mig::HeldMessage_delete(slot_);
        HeldMessageTest::TearDown();
    }
    // One DATA of size octets of fill and a HEARTBEAT, left unfinished.
    bool build(unsigned char fill, uint32_t sn, size_t size, REDAWorker *worker) {
        const REDASequenceNumber first{0, 1};
        const REDASequenceNumber last{0, sn};
        return MIGGenerator_beginMessage(generator_, -1, nullptr, someDestination(), 1, 0, nullptr,
                                         worker) == 1 &&
               MIGGenerator_addData(
                   generator_, nullptr, &kAnyReader, kWriter, nullptr,
                   &sample(Bytes(size, fill), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, sn), 0,
                   worker) == 1 &&
               MIGGenerator_addHeartbeat(generator_, 0, &kAnyReader, kWriter, nullptr, &first,
                                         &last, &first, &last, sn, 1, worker) == 1;
    }
    MIGHeldMessage *slot_ = nullptr;
};

// What leaves the slot is what MIGGenerator_finishMessage sends, octet for
// octet, also once the slot has grown for a larger message; nothing leaves
// before sendTaken, and the context is left for the next message. A message
// the slot cannot carry as built (a generator hook, nothing in it) is left
// to the in-place finish, untouched.
TEST_F(SendSlotTest, ATakenMessageLeavesAsTheFinishWouldSendIt) {
    uint32_t sn = 0;
    for (const size_t size : {64u, 16384u, 200u, 40000u}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        sender_.messages.clear();
        ASSERT_TRUE(build(0xA1, ++sn, size, env_.worker()));
        ASSERT_TRUE(finish());
        ASSERT_EQ(sender_.messages.size(), 1u);
        const Bytes expected = sender_.messages[0];
        ASSERT_TRUE(build(0xA1, sn, size, env_.worker()));
        ASSERT_TRUE(pavo::mig::HeldMessage_takeFinished(slot_, generator_, env_.worker()));
        EXPECT_EQ(sender_.messages.size(), 1u);
        EXPECT_TRUE(pavo::mig::HeldMessage_takenHere(slot_));
        EXPECT_EQ(context()->messageSize, MIG_RTPS_HEADER_LENGTH);
        EXPECT_EQ(pavo::mig::HeldMessage_sendTaken(slot_, generator_, env_.worker()), 1);
        EXPECT_FALSE(pavo::mig::HeldMessage_takenHere(slot_));
        ASSERT_EQ(sender_.messages.size(), 2u);
        EXPECT_EQ(sender_.messages[1], expected);
        EXPECT_EQ(sender_.bufferCounts[1], 1);
    }
    sender_.messages.clear();
    ASSERT_TRUE(begin());
    EXPECT_FALSE(pavo::mig::HeldMessage_takeFinished(slot_, generator_, env_.worker()));
    ASSERT_TRUE(finish());
    MIGGeneratorListener listener{};
    listener.onBeforeSend = [](void *, const REDABuffer *, int, const MIGRtpsGuid *) {};
    MIGGenerator_setListener(generator_, &listener);
    ASSERT_TRUE(build(0xB2, ++sn, 64, env_.worker()));
    EXPECT_FALSE(pavo::mig::HeldMessage_takeFinished(slot_, generator_, env_.worker()));
    EXPECT_FALSE(pavo::mig::HeldMessage_takenHere(slot_));
    ASSERT_TRUE(finish());
    ASSERT_EQ(sender_.messages.size(), 1u);
    EXPECT_EQ(carried(sender_.messages[0], 0xB2), 1);
    const MIGGeneratorListener none{};
    MIGGenerator_setListener(generator_, &none);
}

// One writer's sends keep their order while its last message goes out from
// the slot after the area: another thread's send under the area waits for
// it, as does the slot's deletion (the writer's), and the taking thread's
// own next send sends it first, in place.
TEST_F(SendSlotTest, NothingOfTheWriterOvertakesTheMessageInTheSlot) {
    enum class Then { OtherThreadSends, SlotDeleted, SameThreadSends };
    for (const Then then : {Then::OtherThreadSends, Then::SlotDeleted, Then::SameThreadSends}) {
        SCOPED_TRACE(testing::Message() << "then " << static_cast<int>(then));
        std::mutex area; // the writer's exclusive area
        std::atomic<bool> sending{false};
        std::atomic<bool> slow{true};
        std::mutex orderMutex;
        std::vector<Bytes> order; // as the sends end
        sender_.onSend = [&](const REDABuffer *buffers, int count) {
            sending = true;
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
        if (then == Then::SameThreadSends) {
            std::lock_guard<std::mutex> lock(area);
            ASSERT_TRUE(build(0xA1, 1, 64, env_.worker()));
            ASSERT_TRUE(pavo::mig::HeldMessage_takeFinished(slot_, generator_, env_.worker()));
            pavo::mig::HeldMessage_awaitTaken(slot_);
            EXPECT_FALSE(pavo::mig::HeldMessage_takenHere(slot_));
            ASSERT_TRUE(build(0xB2, 2, 64, env_.worker()));
            ASSERT_TRUE(finish());
        } else {
            std::thread writer([&, slot = slot_] {
                REDAWorker *worker = env_.worker("writer");
                std::unique_lock<std::mutex> lock(area);
                const bool took = build(0xA1, 1, 64, worker) &&
                                  pavo::mig::HeldMessage_takeFinished(slot, generator_, worker);
                EXPECT_TRUE(took);
                lock.unlock();
                if (!took) {
                    sending = true; // nothing to wait for
                    return;
                }
                EXPECT_EQ(pavo::mig::HeldMessage_sendTaken(slot, generator_, worker), 1);
            });
            while (!sending) {
                std::this_thread::yield();
            }
            {
                std::lock_guard<std::mutex> lock(area);
                if (then == Then::OtherThreadSends) {
                    pavo::mig::HeldMessage_awaitTaken(slot_);
                    ASSERT_TRUE(build(0xB2, 2, 64, env_.worker()));
                    ASSERT_TRUE(finish());
                } else {
                    pavo::mig::HeldMessage_delete(slot_);
                    slot_ = nullptr;
                    std::lock_guard<std::mutex> lock2(orderMutex);
                    order.push_back(Bytes(64, 0xB2)); // what follows the deletion
                }
            }
            writer.join();
        }
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(carried(order[0], 0xA1), 1);
        EXPECT_EQ(carried(order[1], 0xB2), 1);
        sender_.onSend = nullptr;
        if (slot_ == nullptr) {
            slot_ = pavo::mig::HeldMessage_new(0, 1);
            ASSERT_NE(slot_, nullptr);
        }
    }
}

} // namespace
