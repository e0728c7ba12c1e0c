// Remote writer queues of the keyed reader queue: the writer limit and its
// forced purge, find, activation and inactivation with their instance
// states, return with the held entries it gives back, what a queue keeps of
// its writer, the writer's lifespan, and exclusive ownership as commits
// and writer-queue changes move it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cstReaderCollatorFixture.h"
#include "pres/pres_participant.h"
#include "support/logCapture.h"
#include "support/mockClock.h"

namespace {

using pavo::test::CollatorFixture;
using pavo::test::HeldShape;
using pavo::test::LogCapture;
using pavo::test::MockClock;
using pavo::test::TestRemoteWriterShape;

// The first three words are fixed at 1, so two writers differ only in the object word. The purge
// log lines print it last, which is why 0x101 shows up there as 0x00000101.
MIGRtpsGuid guidOf(uint32_t object) {
    return MIGRtpsGuid{1, 1, 1, object};
}

// Each table case calls buildWith again, so a case starts from a fresh collator. The fixture's
// writers_ list has to follow the queues the collator still holds: a queue made directly is pushed
// onto it, and one that was returned or purged is erased from it.
class CollatorWriterTest : public CollatorFixture {
  protected:
    // The defaults are set first and the callback runs last, so a test can override any of them.
    // The purge delay of 100 s is measured on the mock clock, not on the times passed to the
    // calls.
    void buildWith(const std::function<void(PRESCstReaderCollatorProperty &)> &more = {}) {
        build([&](PRESCstReaderCollatorProperty &p) {
            p.clock = clock_.clock();
            p.reliability.kind = 2;
            p.autopurgeRemoteNotAliveWriterDelay = MOXNtpTime{100, 0};
            if (more) {
                more(p);
            }
        });
    }
    Writer *writerOf(uint32_t object, int32_t exempt = 0) {
        TestRemoteWriterShape shape;
        shape.guid = guidOf(object);
        shape.exempt = exempt;
        return writer(shape);
    }
    // One sample with data from w, made visible.
    void deliver(Writer *w, int64_t sn, int key, int value, int32_t lifecycle = 0) {
        // The sequence number must be the writer's next one; otherwise the entry stays held and
        // the last check fails. A nonzero lifecycle sends an entry without samples, so value is
        // then ignored, as in deliver(w, 2, 1, 0, 2) for a dispose. A failed ASSERT leaves only
        // this helper, and the calling test goes on.
        HeldShape shape;
        shape.sn = sn;
        shape.key = key;
        shape.values = lifecycle == 0 ? std::vector<int>{value} : std::vector<int>{};
        shape.lifecycle = lifecycle;
        ASSERT_NE(hold(w, shape), nullptr);
        const pavo::test::CommitResult r = commitData(w, sn);
        EXPECT_EQ(r.lost, 0);
        EXPECT_EQ(w->heldSampleCount, 0);
    }
    // Two time sources meet here. The time passed in becomes the instance's state change time,
    // while the queue's inactiveSince comes from the mock clock. The result is 1 when the call
    // made a no-writers sample visible and 0 otherwise.
    int inactivate(Writer *w, int64_t now) {
        const MOXNtpTime at{now, 0};
        uint32_t states = 0;
        return PRESCstReaderCollator_inactivateRemoteWriterQueue(c_, w, &states, changes_, &at, &at,
                                                                 nullptr);
    }
    // Unmatched while its state is kept, as the service's return does it.
    int detach(Writer *w, int64_t now) {
        // The flag is what separates an unmatched writer from one that only lost its liveliness:
        // the forced purge and the timed purge take an inactive queue only when it is set.
        const int result = inactivate(w, now);
        w->detached = 1;
        return result;
    }
    // With notify set, the return itself moves the writer's instances to their no-writers state.
    // The pointer is stale afterwards; the erase compares its value without following it, so a
    // second return of the same queue finds nothing to erase here.
    int giveBack(Writer *w, int notify, int64_t now) {
        const MOXNtpTime at{now, 0};
        uint32_t states = 0;
        const int result = PRESCstReaderCollator_returnRemoteWriterQueue(c_, w, &states, changes_,
                                                                         &at, &at, notify, nullptr);
        std::erase(writers_, w);
        return result;
    }
    // Walks the visible entries in topic order and counts entries, not samples. An entry without
    // valid data stands for a state change, such as a dispose or the loss of the last writer, and
    // shows as -1 in queue().
    int invalidSamples() const {
        int n = 0;
        for (const Entry *e = c_->topicOrderFirst; e != nullptr; e = e->nextInTopicOrder) {
            n += e->validData ? 0 : 1;
        }
        return n;
    }

    // Starting at 1000 keeps clock readings apart from the small times the tests pass in: 1005 can
    // only come from the clock, 20 only from an argument.
    MockClock clock_{MOXNtpTime{1000, 0}};
};

// With a limit of two writers and two queues in place, a third is asked for. Only the state of the
// first queue and the exemption of the third decide whether it is created, and whether the first
// queue has to go for it.
TEST_F(CollatorWriterTest, TheWriterLimitPurgesAnInactiveQueueFirst) {
    // kNotAlive is inactivated but still matched, kDetached is inactivated and unmatched.
    enum First { kActive, kDetached, kNotAlive };
    struct Case {
        const char *name;
        First first;
        int32_t exempt;
        bool created;
        const char *line;
    };
    // A null line means the case checks no log text. The GUID in the purge line is the first
    // writer's, so the line also proves which queue was taken.
    const Case cases[] = {
        {"a detached queue makes room", kDetached, 0, true,
         "Forced inactive remote writer queue, writer GUID "
         "0x00000001,0x00000001,0x00000001:0x00000101"},
        // Its match still holds the queue: returning it here would leave
        // the match a freed queue.
        {"a matched writer that lost its liveliness stays: refused", kNotAlive, 0, false,
         "DataReaderResourceLimitsQosPolicy.max_remote_writers limit exceeded (2)"},
        {"both active: refused", kActive, 0, false,
         "DataReaderResourceLimitsQosPolicy.max_remote_writers limit exceeded (2)"},
        {"an exempt writer", kActive, 1, true, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith([](PRESCstReaderCollatorProperty &p) { p.remoteWriters = {2, 2, -1}; });
        Writer *first = writerOf(0x101);
        writerOf(0x102);
        if (k.first != kActive) {
            // Inactive for less than the purge delay: only the force takes it.
            EXPECT_EQ(k.first == kDetached ? detach(first, 1) : inactivate(first, 1), 0);
            // One second is far below the delay of 100 s, so a timed purge could not explain the
            // missing queue.
            clock_.advanceSeconds(1);
        }
        // Capturing starts after the setup, so the counts cover only the request for the third
        // queue.
        LogCapture log(PRESLog_setBitmaps);
        // Starts at -1 so that the 0 expected on success must have been written by the call.
        int32_t failReason = -1;
        const MIGRtpsGuid third = guidOf(0x103);
        Writer *w = PRESCstReaderCollator_getRemoteWriterQueue(
            c_, &failReason, nullptr, &third, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, nullptr, 0, nullptr, k.exempt, nullptr);
        EXPECT_EQ(w != nullptr, k.created);
        EXPECT_EQ(failReason, k.created ? 0 : 3);
        if (k.line != nullptr) {
            EXPECT_EQ(log.count(k.line), 1) << log.all("\n");
        }
        const MIGRtpsGuid firstGuid = guidOf(0x101);
        // Mask 3 finds a queue whether active or inactive, so a null result means it is really
        // gone and not just inactive.
        EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(c_, &firstGuid, 3) != nullptr,
                  k.first != kDetached);
        // A purge gives 2 - 1 + 1 = 2, a refusal leaves 2, and the exempt writer is added on top
        // of the limit, giving 3.
        EXPECT_EQ(c_->base.remoteWriterCount, k.exempt ? 3 : 2);
        if (w != nullptr) {
            writers_.push_back(w);
        }
        // The forced purge has already returned this queue; only the pointer value is used to drop
        // it from the list.
        if (k.first == kDetached) {
            std::erase(writers_, first);
        }
        check(k.name);
    }
}

// Takes one queue from active to inactive and back, repeating each change once where it should do
// nothing, and checks find, the alive count and the instance state along the way.
TEST_F(CollatorWriterTest, FindAndTheWriterStates) {
    buildWith();
    Writer *w = writerOf(0x101);
    deliver(w, 1, 1, 10);
    Registered *r = registered(1);
    ASSERT_NE(r, nullptr);
    const MIGRtpsGuid guid = w->writerGuid;
    const MIGRtpsGuid unknown = guidOf(0x999);
    struct Find {
        int32_t mask;
        bool activeFound;
        bool inactiveFound;
    };
    // The mask is a set of bits: 1 accepts active queues, 2 inactive ones, 3 both.
    const Find finds[] = {{1, true, false}, {2, false, true}, {3, true, true}};
    for (const Find &f : finds) {
        EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(c_, &guid, f.mask) == w,
                  f.activeFound)
            << f.mask;
        EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(c_, &unknown, f.mask), nullptr);
    }
    // Activating an active queue changes nothing.
    PRESCstReaderCollator_activateRemoteWriterQueue(c_, w);
    // The count would be 2 if a repeated activation counted the writer again, and the instance
    // would then outlive its last writer.
    EXPECT_EQ(r->aliveWriterCount, 1);
    check("activate an active queue");

    clock_.advanceSeconds(5);
    EXPECT_EQ(inactivate(w, 20), 1);
    // 1000 + 5 from the clock, not the 20 passed to inactivate.
    EXPECT_EQ(w->inactiveSince.sec, 1005);
    EXPECT_EQ(r->instanceState, kNoWriters);
    EXPECT_EQ(invalidSamples(), 1);
    for (const Find &f : finds) {
        EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(c_, &guid, f.mask) == w,
                  f.inactiveFound)
            << f.mask;
    }
    // Inactivating it again changes nothing.
    clock_.advanceSeconds(5);
    EXPECT_EQ(inactivate(w, 30), 0);
    // The clock stands at 1010 now. Keeping 1005 matters because a restarted time would push the
    // purge back with each repeated call.
    EXPECT_EQ(w->inactiveSince.sec, 1005);
    EXPECT_EQ(invalidSamples(), 1);
    check("inactivate twice");

    // Back alive: counted in the instance again; its state waits for a sample.
    PRESCstReaderCollator_activateRemoteWriterQueue(c_, w);
    EXPECT_EQ(r->aliveWriterCount, 1);
    EXPECT_EQ(r->instanceState, kNoWriters);
    check("activate");
    // Sequence number 2 follows the 1 delivered before the inactivation, so the queue kept its
    // place in the writer's sequence while inactive.
    deliver(w, 2, 1, 11);
    EXPECT_EQ(r->instanceState, kAlive);
    check("a sample after activation");
}

// What becomes of an instance when a writer goes inactive depends on other alive writers, on an
// earlier dispose and on two reader properties. The state change and the sample announcing it are
// checked separately.
TEST_F(CollatorWriterTest, InactivatingTheLastAliveWriter) {
    struct Case {
        const char *name;
        bool disposed;
        int32_t propagate;
        int32_t generate;
        bool secondWriter;
        int32_t after;
        int result;
        int invalidSamples; // visible after
    };
    // The second case shows the two apart: the state becomes no-writers, yet nothing is made
    // visible and the result is 0. In "disposed stays" the one invalid sample is the dispose
    // itself. In the last case the count is still 1, although a dispose and a no-writers change
    // both took place.
    const Case cases[] = {
        {"alive", false, 0, 1, false, kNoWriters, 1, 1},
        {"alive, no no-writers sample", false, 0, 0, false, kNoWriters, 0, 0},
        {"another writer stays alive", false, 0, 1, true, kAlive, 0, 0},
        {"disposed stays", true, 0, 1, false, kDisposed, 0, 1},
        {"disposed, propagated", true, 1, 1, false, kNoWriters, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith([&](PRESCstReaderCollatorProperty &p) {
            p.generateNotAliveNoWritersSample = k.generate;
            p.propagateUnregisterOfDisposedInstances = k.propagate;
        });
        Writer *w = writerOf(0x101);
        deliver(w, 1, 1, 10);
        if (k.secondWriter) {
            // Uses the same key, so the instance has two alive writers and inactivating the first
            // leaves one.
            deliver(writerOf(0x102), 1, 1, 20);
        }
        if (k.disposed) {
            deliver(w, 2, 1, 0, 2);
        }
        Registered *r = registered(1);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(inactivate(w, 40), k.result);
        EXPECT_EQ(r->instanceState, k.after);
        EXPECT_EQ(invalidSamples(), k.invalidSamples);
        // The time is checked for the case without a sample too, since the state moves whether or
        // not it is announced.
        if (k.after == kNoWriters) {
            EXPECT_EQ(r->stateChangeTime.sec, 40);
        }
        if (k.result == 1) {
            // The sample that announces the change carries the GUID of the writer that went
            // inactive.
            EXPECT_EQ(
                pavo::pres::collator::compareGuid(r->invalidDataSample->writerGuid, w->writerGuid),
                0);
        }
        check(k.name);
    }
}

// Returns a queue that still has held entries and a reservation, and checks that the samples,
// counts and links tied to it go while the visible samples and the other writer's held one remain.
TEST_F(CollatorWriterTest, ReturningAQueue) {
    struct Case {
        const char *name;
        bool inactiveFirst;
        int notify;
        int result;
        int32_t after;
        int invalidSamples;
    };
    // Without notification the instance stays alive although its only writer is gone. In the last
    // case the inactivation has already announced the change, so the return must not do it twice,
    // even with notify set.
    const Case cases[] = {
        {"active, notified", false, 1, 1, kNoWriters, 1},
        {"active, not notified", false, 0, 0, kAlive, 0},
        {"inactive: no second change", true, 1, 0, kNoWriters, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith();
        Writer *w = writerOf(0x101);
        Writer *other = writerOf(0x102);
        deliver(w, 1, 1, 10);
        deliver(other, 1, 2, 20);
        // Held behind a gap, and what the protocol reserves for the writer.
        hold(w, {.sn = 4, .key = 1, .values = {11, 12}});
        // Key 3 exists only in this held entry, so its instance must not be registered once the
        // queue has gone back.
        hold(w, {.sn = 5, .key = 3, .values = {13}});
        hold(other, {.sn = 3, .key = 2, .values = {21}});
        commitData(w, 2, 4);
        // Three held samples (11, 12 and 13) plus the 4 passed to commitData make 7. All of them
        // must leave the reader's total when the queue is returned.
        EXPECT_EQ(w->countedSampleCount, 7);
        check("held");
        if (k.inactiveFirst) {
            EXPECT_EQ(inactivate(w, 30), 1);
        }
        Registered *r = registered(1);
        // Copied by value, because the entry r points to is the one the return might change.
        const MOXNtpTime stateChanged = r->stateChangeTime;
        EXPECT_EQ(giveBack(w, k.notify, 40), k.result);
        EXPECT_EQ(r->instanceState, k.after);
        EXPECT_EQ(invalidSamples(), k.invalidSamples);
        if (k.inactiveFirst) {
            EXPECT_EQ(r->stateChangeTime.sec, stateChanged.sec);
        }
        // None of the held samples reached the application; the total is the
        // other writer's held sample and the visible samples.
        EXPECT_EQ(queue(), k.invalidSamples == 1 ? (std::vector<int>{10, 20, -1})
                                                 : (std::vector<int>{10, 20}));
        // The three are 10, 20 and the held 21. The no-writers sample adds nothing: the total is 3
        // with and without the -1 in the queue.
        EXPECT_EQ(c_->totalSampleCount, 3);
        EXPECT_EQ(registered(3), nullptr);
        // A writer left in this list would refer to a queue that has been given back.
        EXPECT_EQ(REDAInlineList_getSize(&r->instance->remoteWriters), 0);
        check(k.name);
    }
}

// A queue given back a second time (a stale pointer, after another queue
// went back) is left alone, so its buffer is handed out once only.
TEST_F(CollatorWriterTest, AQueueTheListDoesNotHoldIsNotReturnedAgain) {
    buildWith();
    Writer *w = writerOf(0x101);
    Writer *x = writerOf(0x102);
    Writer *kept = writerOf(0x103);
    // Gives the remaining queue a visible sample, so the end of the test can show that the second
    // return disturbed neither the queue nor its data.
    deliver(kept, 1, 2, 20);
    EXPECT_EQ(giveBack(w, 0, 40), 0);
    EXPECT_EQ(giveBack(x, 0, 40), 0);
    {
        LogCapture log(PRESLog_setBitmaps);
        // Notification is on here, so even the state change must be skipped for a queue that is no
        // longer in the list.
        EXPECT_EQ(giveBack(w, 1, 41), 0);
        EXPECT_EQ(log.count("FAILED TO REMOVE | remote writer queue node"), 1) << log.all();
    }
    // Three made and two returned leave 1; a second decrement for the same queue would show as 0.
    EXPECT_EQ(c_->base.remoteWriterCount, 1);
    // Three requests are enough to draw both returned buffers and one more, so a buffer given back
    // twice would come out under two names.
    const std::vector<Writer *> fresh{writerOf(0x104), writerOf(0x105), writerOf(0x106)};
    for (size_t i = 0; i < fresh.size(); ++i) {
        for (size_t j = i + 1; j < fresh.size(); ++j) {
            EXPECT_NE(fresh[i], fresh[j]) << i << " and " << j << " share one buffer";
        }
    }
    EXPECT_EQ(c_->base.remoteWriterCount, 4);
    EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(c_, &kept->writerGuid, 3), kept);
    EXPECT_EQ(queue(), (std::vector<int>{20}));
    check("after the second return");
}

// First checks, per writer, which values are copied, adjusted or defaulted when a queue is made,
// then that a returning writer gets its old queue back with its position intact.
TEST_F(CollatorWriterTest, WhatTheQueueKeepsOfItsWriter) {
    buildWith(
        [](PRESCstReaderCollatorProperty &p) { p.reliability.instanceStateConsistencyKind = 1; });
    struct Case {
        const char *name;
        size_t roleLength;
        int32_t scope;
        int32_t serviceKind;
        bool inlineName;
        int32_t storedScope;
    };
    // The role name fits the queue's own buffer up to 64 characters; at 65 it has to live
    // elsewhere. Group scope is stored as given (2) except for service kind 1, where it is lowered
    // to 1.
    const Case cases[] = {
        {"a role name of 64 characters", 64, 1, 0, true, 1},
        {"a role name of 65 characters", 65, 1, 0, false, 1},
        {"group scope", 0, 2, 0, true, 2},
        {"group scope of service kind 1", 0, 2, 1, true, 1},
    };
    // Counting from 0x201 keeps these GUIDs clear of the 0x101 used further down.
    uint32_t object = 0x200;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::string role(k.roleLength, 'r');
        PRESEntityNameQosPolicy name{};
        name.roleName = k.roleLength > 0 ? role.data() : nullptr;
        PRESPresentationQosPolicy presentation{k.scope, 1, 1};
        const MIGRtpsGuid guid = guidOf(++object);
        const MOXNtpTime lifespan{3, 0};
        int32_t failReason = -1;
        Writer *w = PRESCstReaderCollator_getRemoteWriterQueue(
            c_, &failReason, nullptr, &guid, 7, nullptr, nullptr, &lifespan, nullptr,
            &k.serviceKind, &name, &presentation, nullptr, nullptr, 0x0101, nullptr, 0, nullptr);
        ASSERT_NE(w, nullptr);
        writers_.push_back(w);
        if (k.roleLength > 0) {
            EXPECT_EQ(w->roleName == w->roleNameBuffer, k.inlineName);
            EXPECT_EQ(std::string(w->roleName), role);
        } else {
            EXPECT_EQ(w->roleName, nullptr);
        }
        EXPECT_EQ(w->presentation.accessScope, k.storedScope);
        EXPECT_EQ(w->serviceKind, k.serviceKind);
        EXPECT_EQ(w->writerInt, 7);
        EXPECT_EQ(w->base.vendorId, 0x0101);
        EXPECT_EQ(w->lifespan.sec, 3);
        // A finite lifespan on one writer is enough to turn on timed purging for the whole reader.
        EXPECT_EQ(c_->timedPurge, 1);
        // No virtual GUID was passed, so the writer's own stands in for it.
        EXPECT_EQ(pavo::pres::collator::compareGuid(w->virtualGuid, guid), 0);
        EXPECT_EQ(w->ownershipStrength, PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH);
        EXPECT_TRUE(pavo::pres::collator::isUnknown(w->incompleteSetBound));
        EXPECT_TRUE(pavo::pres::collator::isUnknown(w->endedSetMark));
        EXPECT_EQ(w->nextCommittalSequenceNumber.low, 1u);
    }
    check("writers made");

    // With detached writer state kept (a reliable reader that recovers
    // instance states) a writer that comes back gets its inactive queue.
    ASSERT_EQ(PRESCstReaderCollator_keepDetachedWriterState(c_), 1);
    Writer *w = writerOf(0x101);
    deliver(w, 1, 1, 10);
    EXPECT_EQ(inactivate(w, 20), 1);
    const MIGRtpsGuid guid = w->writerGuid;
    // The same call that creates a queue finds the inactive one by GUID and activates it.
    Writer *again = PRESCstReaderCollator_getRemoteWriterQueue(
        c_, nullptr, nullptr, &guid, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(again, w);
    EXPECT_TRUE(pavo::pres::collator::isActiveWriter(w));
    // Still 2 after the one sample delivered earlier; a fresh queue would have lost that position.
    EXPECT_EQ(w->inOrderMark.low, 2u);
    EXPECT_EQ(registered(1)->aliveWriterCount, 1);
    check("a writer back");
}

// Inactive queues become due at different times: a at clock 1000, b at 1050. The matched writer
// went inactive together with a and must outlast both purges, and 0x103 stays active throughout.
TEST_F(CollatorWriterTest, TheInactiveQueuesPurge) {
    buildWith();
    Writer *a = writerOf(0x101);
    Writer *b = writerOf(0x102);
    writerOf(0x103);
    // Not alive but still matched: no purge takes it.
    Writer *notAlive = writerOf(0x104);
    deliver(a, 1, 1, 10);
    EXPECT_EQ(detach(a, 20), 1);
    // The result is 0 because this writer delivered nothing, so no instance loses its last writer.
    EXPECT_EQ(inactivate(notAlive, 20), 0);
    clock_.advanceSeconds(50);
    EXPECT_EQ(detach(b, 20), 0);
    {
        LogCapture log(PRESLog_setBitmaps);
        MOXNtpTime now = clock_.now();
        now.sec += 60; // a inactive for 110 s, b for 60 s
        EXPECT_EQ(
            PRESCstReaderCollator_returnExpiredInactiveRemoteWriterQueues(c_, &now, 0, nullptr), 1);
        EXPECT_EQ(log.count("Inactive remote writer queue, writer GUID "
                            "0x00000001,0x00000001,0x00000001:0x00000101"),
                  1)
            << log.all("\n");
        // The shorter text would match a line about any other queue, so one hit means b was left
        // alone.
        EXPECT_EQ(log.count("remote writer queue"), 1);
    }
    std::erase(writers_, a);
    const MIGRtpsGuid aGuid = guidOf(0x101);
    EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(c_, &aGuid, 3), nullptr);
    // Its instance stays as the inactivation left it.
    EXPECT_EQ(registered(1)->instanceState, kNoWriters);
    EXPECT_EQ(invalidSamples(), 1);
    check("purged");
    MOXNtpTime later = clock_.now();
    later.sec += 100;
    // The time is 1150, exactly 100 s after b went inactive, so reaching the delay is enough. The
    // result is no count of purged queues: b goes here and the call gives 0, while the first call
    // gave 1 with b still waiting.
    EXPECT_EQ(PRESCstReaderCollator_returnExpiredInactiveRemoteWriterQueues(c_, &later, 0, nullptr),
              0);
    std::erase(writers_, b);
    // The queues of 0x103 and 0x104 remain.
    EXPECT_EQ(c_->base.remoteWriterCount, 2);
    const MIGRtpsGuid notAliveGuid = guidOf(0x104);
    EXPECT_EQ(PRESCstReaderCollator_findRemoteWriterQueue(c_, &notAliveGuid, 2), notAlive);
    check("all detached ones purged");
}

// Three writers share instance 1, with one sample each. Changing the lifespan of one must act on
// samples that are already visible, and must warn once although two other writers differ from it.
TEST_F(CollatorWriterTest, ADifferentLifespanIsLoggedOnceAndApplied) {
    buildWith();
    Writer *a = writerOf(0x101);
    Writer *b = writerOf(0x102);
    Writer *c = writerOf(0x103);
    deliver(a, 1, 1, 10); // received at 10
    deliver(b, 1, 1, 20);
    deliver(c, 1, 1, 30);
    const MOXNtpTime lifespan{5, 0};
    const MOXNtpTime now{20, 0};
    LogCapture log(PRESLog_setBitmaps);
    uint32_t states = 0;
    PRESCstReaderCollator_setRemoteWriterLifespan(c_, a, &a->writerGuid, &lifespan, &now, &states,
                                                  changes_, nullptr);
    EXPECT_EQ(log.count("the lifespan between writers of the same instance is not the same"), 1)
        << log.all("\n");
    EXPECT_EQ(a->lifespan.sec, 5);
    // The purge is not left for later: 10 + 5 = 15 is already past at 20, and the sample is gone
    // when the call returns.
    EXPECT_EQ(c_->timedPurge, 1);
    // Received at 10 with 5 s to live: gone at 20.
    EXPECT_EQ(queue(), (std::vector<int>{20, 30}));
    check("lifespan");
}

// Ownership as commits and writer-queue changes move it, with a finite
// deadline and without one.
TEST_F(CollatorWriterTest, ExclusiveOwnershipThroughCommitsAndWriterChanges) {
    // Runs one list of steps twice, because the deadline decides when ownership moves. With a
    // finite deadline the owner is chosen again at each change; with an infinite one it moves only
    // when a sample is committed.
    enum Step { kCommit, kInactivate, kActivate, kReturn };
    struct Row {
        const char *name;
        Step step;
        int writer;       // 0 A, 1 B
        int32_t strength; // of the committed entry
        int ownerFinite;  // -1 none
        int ownerInfinite;
    };
    // When A goes inactive, a finite deadline hands the instance to B at once, while an infinite
    // one leaves no owner until B commits with 20. When B then drops to strength 1, A takes over
    // with its 10 under a finite deadline, but B keeps the instance under an infinite one.
    const Row rows[] = {
        {"A commits", kCommit, 0, 10, 0, 0},          {"weaker B refused", kCommit, 1, 5, 0, 0},
        {"A inactive", kInactivate, 0, 0, 1, -1},     {"A active again", kActivate, 0, 0, 0, -1},
        {"B commits stronger", kCommit, 1, 20, 1, 1}, {"B commits weaker", kCommit, 1, 1, 0, 1},
        {"B's queue returned", kReturn, 1, 0, 0, -1},
    };
    for (const bool finite : {true, false}) {
        SCOPED_TRACE(finite ? "finite deadline" : "infinite deadline");
        buildWith([&](PRESCstReaderCollatorProperty &p) {
            p.ownershipKind = 1;
            p.deadlinePeriod = finite ? MOXNtpTime{100, 0} : kInfinite;
        });
        Writer *w[2] = {writerOf(0x101), writerOf(0x102)};
        // A new queue has no strength yet, so both are set by hand before the first commit; after
        // that each commit replaces the writer's value with that of its entry.
        w[0]->ownershipStrength = 10;
        w[1]->ownershipStrength = 5;
        int64_t sn[2] = {0, 0};
        int value = 0;
        // A running total over the rows: it ends at 2 with a finite deadline (B with 5, then B
        // with 1) and at 1 with an infinite one.
        int64_t refused = 0;
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            Writer *writer = w[row.writer];
            switch (row.step) {
            case kCommit: {
                // A copy taken before the commit, since acceptance is judged by whether the queue
                // grew.
                const std::vector<int> before = queue();
                HeldShape shape;
                shape.sn = ++sn[row.writer];
                shape.values = {++value};
                shape.strength = row.strength;
                ASSERT_NE(hold(writer, shape), nullptr);
                commitData(writer, shape.sn);
                // Holds for a refused sample too: the writer's strength follows its latest entry
                // even when the data is dropped.
                EXPECT_EQ(writer->ownershipStrength, row.strength);
                const bool accepted = queue().size() > before.size();
                const int owner = finite ? row.ownerFinite : row.ownerInfinite;
                // The expected owner is the one after the step, so a commit that costs the writer
                // its ownership is itself refused.
                EXPECT_EQ(accepted, owner == row.writer);
                refused += accepted ? 0 : 1;
                break;
            }
            case kInactivate:
                inactivate(writer, 20);
                break;
            case kActivate:
                PRESCstReaderCollator_activateRemoteWriterQueue(c_, writer);
                break;
            case kReturn:
                // This is the last row, so the stale pointer left in w is not used again.
                giveBack(writer, 1, 30);
                break;
            }
            const Keyed *k = find(1);
            ASSERT_NE(k, nullptr);
            const int owner = finite ? row.ownerFinite : row.ownerInfinite;
            if (owner < 0) {
                // Losing the owner has to clear the GUID and the strength together; a strength
                // left behind would still be compared with that of the next writer.
                EXPECT_TRUE(pavo::pres::collator::isZeroGuid(k->ownerGuid));
                EXPECT_EQ(k->ownerStrength, PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH);
            } else {
                // Index 0 or 1 added to 0x101 gives the GUID of A or B.
                EXPECT_EQ(pavo::pres::collator::compareGuid(k->ownerGuid, guidOf(0x101 + owner)),
                          0);
            }
            EXPECT_EQ(PRES_CST_READER_COLLATOR_OWNERSHIP_DROPPED_COUNT(c_->base.cacheStatus),
                      refused);
            check(row.name);
        }
    }
}

} // namespace
