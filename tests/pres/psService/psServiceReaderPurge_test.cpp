// The purge of a keyed reader's inactive remote writer queues: a queue given
// back while the reader keeps the state of detached writers is only
// inactivated and one purge event is posted for the reader, naming it in its
// activity; the event returns the queues whose retention ran out and clears
// the reader's scheduled flag when none is left, so the next queue given
// back posts again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "event/event_passiveGenerator.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psServiceLink.h"
#include "psReaderEnableFixture.h"

namespace {

class ReaderPurge : public pstest::ReaderEnableFixture {
  protected:
    // A reliable keyed reader that recovers instance states, keeping its
    // inactive writers' queues that long.
    PRESLocalEndpoint *recoveringReader(void *group, const MOXNtpTime &retention = {2, 0},
                                        uint32_t objectId = 0x107) {
        ReaderProperty p;
        p->reliability.kind = 2;
        p->reliability.instanceStateConsistencyKind = 1;
        p->readerResourceLimits.duration1 = retention;
        PRESLocalEndpoint *e = reader(group, objectId, &p);
        EXPECT_NE(e, nullptr);
        if (e != nullptr) {
            EXPECT_EQ(enable(e), 1);
        }
        return e;
    }
    PRESCstReaderCollatorRemoteWriterQueue *addQueue(PRESLocalEndpoint *e, uint32_t objectId) {
        const MIGRtpsGuid guid{0x0A, 0x0B, 0x0C, objectId};
        EXPECT_EQ(PRESPsReader_addRemoteWriterQueue(reinterpret_cast<PRESPsReader *>(e), &guid,
                                                    nullptr, worker_),
                  1);
        return PRESCstReaderCollator_findRemoteWriterQueue(collator(e), &guid, 3);
    }
    int giveBack(PRESLocalEndpoint *e, PRESCstReaderCollatorRemoteWriterQueue *q) {
        const MOXNtpTime now = clock_.now();
        return PRESPsService_returnRemoteWriterQueue(service_, collator(e), q, nullptr, nullptr,
                                                     &now, &now, 0, worker_);
    }
    // The pending purge events; each names the reader in its activity, whose
    // text outlives the call that posted it.
    int pendingPurges(PRESLocalEndpoint *e) {
        int n = 0;
        auto *g = reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&g->pending); node != nullptr;
             node = node->next) {
            const MOXEventActivityContextEntry &entry =
                reinterpret_cast<const MOXEvent *>(node)->activityStorage.entry;
            const char *format = entry.record.format;
            if (format == nullptr ||
                std::string(format) != "RETURN REMOTE WRITER QUEUE 0x%08X,0x%08X,0x%08X:0x%08X") {
                continue;
            }
            ++n;
            const MIGRtpsGuid &guid = e->head.entity.guid;
            EXPECT_EQ(entry.record.kind, MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS);
            const uint32_t words[4] = {guid.hostId, guid.appId, guid.instanceId, guid.objectId};
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.params[i]), words[i]);
            }
        }
        return n;
    }
    void fire() {
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
    }
};

TEST_F(ReaderPurge, ThePurgeClearsTheScheduledFlagSoTheNextQueuePostsAgain) {
    start();
    PRESLocalEndpoint *r = recoveringReader(subscriber());
    ASSERT_NE(r, nullptr);
    PRESCstReaderCollator *c = collator(r);
    ASSERT_EQ(PRESCstReaderCollator_keepDetachedWriterState(c), 1);
    PRESCstReaderCollatorRemoteWriterQueue *first = addQueue(r, 0x102);
    PRESCstReaderCollatorRemoteWriterQueue *second = addQueue(r, 0x202);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    // Two queues given back: one event for the reader.
    (void)giveBack(r, first);
    EXPECT_EQ(PRESCstReaderCollator_isPurgeRemoteNotAliveWriterEventScheduled(c), 1);
    clock_.advanceMilliseconds(500);
    (void)giveBack(r, second);
    EXPECT_EQ(pendingPurges(r), 1);

    // At the first one's expiry the second is kept: the event comes again.
    clock_.advanceMilliseconds(1600);
    fire();
    EXPECT_EQ(PRESCstReaderCollator_isPurgeRemoteNotAliveWriterEventScheduled(c), 1);
    EXPECT_EQ(pendingPurges(r), 1);
    clock_.advanceMilliseconds(2000);
    fire();
    EXPECT_EQ(PRESCstReaderCollator_isPurgeRemoteNotAliveWriterEventScheduled(c), 0);
    EXPECT_EQ(pendingPurges(r), 0);

    // The next queue given back posts a new event.
    PRESCstReaderCollatorRemoteWriterQueue *third = addQueue(r, 0x302);
    ASSERT_NE(third, nullptr);
    (void)giveBack(r, third);
    EXPECT_EQ(PRESCstReaderCollator_isPurgeRemoteNotAliveWriterEventScheduled(c), 1);
    EXPECT_EQ(pendingPurges(r), 1);
}

// A retention of zero: the queue goes at the event's first firing and the
// event ends; it never comes round again by itself.
TEST_F(ReaderPurge, AZeroRetentionPurgesAtOnceAndEnds) {
    start();
    PRESLocalEndpoint *r = recoveringReader(subscriber(), MOX_NTP_TIME_ZERO);
    ASSERT_NE(r, nullptr);
    PRESCstReaderCollatorRemoteWriterQueue *q = addQueue(r, 0x102);
    ASSERT_NE(q, nullptr);
    (void)giveBack(r, q);
    EXPECT_EQ(pendingPurges(r), 1);
    for (int ms = 0; ms < 100; ++ms) {
        fire();
        EXPECT_EQ(pendingPurges(r), 0) << ms;
        clock_.advanceMilliseconds(1);
    }
    EXPECT_EQ(PRESCstReaderCollator_isPurgeRemoteNotAliveWriterEventScheduled(collator(r)), 0);
}

} // namespace
