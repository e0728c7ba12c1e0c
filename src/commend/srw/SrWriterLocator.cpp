// The reliable writer's records per destination: the locator records its
// readers share (one per destination and mode), the stats records (one per
// destination) and the groups of multicast destinations.
#include <climits>
#include <cstring>
#include <tuple>

#include "event/event_jobDispatcher.h"
#include "netio/multicastAddress.hpp"
#include "netio/netio_configurator.h"
#include "netio/netio_sender.h"
#include "reda/reda_fastBuffer.h"
#include "srw/SrWriterServiceImpl.h"

using namespace pavo::commend::srw;

namespace {

constexpr REDAWeakReference kInvalid = REDA_WEAK_REFERENCE_INVALID;

void fail(const char *what) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
}

// Both tests are needed because an empty slot comes in two forms: kInvalid in unicast records and
// a zeroed reference, whose manager is null, in multicast ones. Either has to read as empty when
// the slots are searched.
bool isValid(const REDAWeakReference &r) {
    return r.manager != nullptr && r.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

// The epoch counts as well, so two references with the same manager and index but different epochs
// are different readers here.
bool sameReference(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index && a.epoch == b.epoch;
}

using pavo::netio::isMulticastLocator;

// Tells the writer's status listener of a locator record made or removed.
void reportPair(COMMENDSrWriterService *service, const COMMENDSrWriterServiceWriterRO *writerRO,
                COMMENDSrWriterServiceWriterRW *writerRW, uint32_t writerOid,
                const REDAWeakReference &destination, bool created, REDAWorker *worker) {
    // A writer may have no listener, and a listener may leave either callback null. Both cases end
    // quietly, and since nothing is returned, a failed report does not change the outcome of the
    // assert or removal that led to it.
    COMMENDWriterStatusListener *listener = writerRW->statusListener;
    if (listener == nullptr) {
        return;
    }
    COMMENDWriterStatusListenerLocatorPairFunction fn =
        created ? listener->onNewWriterLocatorPair : listener->onDeletedWriterLocatorPair;
    if (fn == nullptr) {
        return;
    }
    MOXNetioLocator locator{};
    // The record knows its destination by weak reference, while the listener takes a real locator,
    // so the sender has to resolve it first. That works only as long as the sender still holds the
    // destination.
    if (!MOXNetioSender_getLocatorFromWR(service->parent.facade->sender, &locator, &destination,
                                         worker)) {
        fail("getLocatorFromWR");
        return;
    }
    fn(listener, writerRO->localWriter.presentationWriterInfo, writerOid, &locator, worker);
}

// A writer under a flow controller publishes through job agents, one per
// locator record.
bool publishesAsynchronously(const COMMENDSrWriterServiceWriterRO &ro) {
    return ro.localWriter.tokenBucket != nullptr;
}

// Gets the agent that runs COMMENDSrWriterService_agentFunction for one locator record. It returns
// null when the facade has no dispatcher, which assertLocator treats like a failed assert: a
// writer with a token bucket gets no locator record without an agent.
MOXEventJobDispatcherAgent *assertJobAgent(COMMENDSrWriterService *service,
                                           const COMMENDSrWriterServiceWriterRO &ro,
                                           const REDAWeakReference &locator) {
    MOXEventJobDispatcher *dispatcher = service->parent.facade->jobDispatcher;
    if (dispatcher == nullptr) {
        return nullptr;
    }
    // The dispatcher takes a byte block of fixed size, so AgentAttribute must be plainly copyable
    // and no larger than the block. Zeroing first gives the bytes behind the data a defined value.
    // The record is passed as a weak reference, not as a pointer into the table.
    unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
    const AgentAttribute data{service, locator};
    std::memcpy(attribute, &data, sizeof data);
    return MOXEventJobDispatcher_assertAgent(
        dispatcher, ro.localWriter.tokenBucket, ro.localWriter.dispatcherThread,
        COMMENDSrWriterService_agentFunction, attribute, nullptr);
}

// Returns every node of the record's reader list to the service's pool.
void returnNodes(COMMENDSrWriterService *service, COMMENDWriterServiceLocatorRW &rw) {
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&rw.remoteReaders)) {
        // The node is unlinked before it goes to the pool, because the list's links are stored
        // inside the buffer that is given back.
        REDAInlineList_removeNodeEA(&rw.remoteReaders, node);
        REDAFastBufferPool_returnBuffer(service->writerListNodePool, node);
    }
}

// The node of the reader at the cursor goes back to the pool. A record that
// outlives the reader (another reader still uses the destination) would
// otherwise keep one node for every reader that ever left it.
void returnReaderNode(COMMENDSrWriterService *service, COMMENDWriterServiceLocatorRW &rw,
                      REDACursor *remoteReaderCursor) {
    REDAWeakReference reader = kInvalid;
    // With no cursor, or one that yields no reference, the list is left as it is. Nodes still in
    // it go back to the pool through returnNodes when the record is dropped.
    if (remoteReaderCursor == nullptr ||
        !REDACursor_getWeakReference(remoteReaderCursor, nullptr, &reader)) {
        return;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw.remoteReaders); n != nullptr;
         n = n->next) {
        // The cast relies on the list link being the first member of REDAInlineListWRNode, so that
        // the link and the whole node have the same address.
        if (sameReference(reinterpret_cast<const REDAInlineListWRNode *>(n)->weakReference,
                          reader)) {
            // Unlinking in the middle of the walk works because the function returns at once and
            // does not read n->next again. One call takes out one node, the first that matches.
            REDAInlineList_removeNodeEA(&rw.remoteReaders, n);
            REDAFastBufferPool_returnBuffer(service->writerListNodePool, n);
            return;
        }
    }
}

// A record made by this call that cannot be completed goes again, with the
// writer's count of it: no caller knows of it yet, so none could remove it.
int dropHalfMade(REDACursor *cursor, COMMENDSrWriterServiceWriterRW *writerRW, bool multicast,
                 bool readerHasMulticast) {
    // This mirrors the increments of assertLocator: a multicast record was counted
    // unconditionally, a unicast one just for a reader without multicast. The record's own counts
    // vanish with it, its reader list is still empty, and the job agent is the last step that can
    // fail, so there is neither a node nor an agent to give back.
    if (multicast) {
        --writerRW->multicastLocatorRecordCount;
    } else if (!readerHasMulticast) {
        --writerRW->unicastOnlyLocatorCount;
    }
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                             COMMEND_SRW_LOCATOR_TABLE_NAME);
    }
    // The area is closed even when the removal failed. The fixed result 0 lets assertLocator
    // return this call directly as its own failure.
    REDACursor_finishReadWriteArea(cursor);
    return 0;
}

// Finds or makes the record for writer, destination and mode, and counts one more reader on it.
// The sign of refcount shows the mode: unicast counts up from 1, multicast down from -1, and both
// are back at 0 when the last reader leaves. Three multicast readers give -1, -2, -3, and their
// removal gives -2, -1, 0. The reader is counted here but listed by
// COMMENDSrWriterService_addRemoteReaderToLocator.
int assertLocator(COMMENDSrWriterService *service, REDAWeakReference *locatorOut,
                  const uint32_t *writerOid, const COMMENDSrWriterServiceWriterRO *writerRO,
                  COMMENDSrWriterServiceWriterRW *writerRW,
                  const COMMENDSrWriterServiceRemoteReaderRW *readerRW,
                  const REDAWeakReference *destination,
                  COMMENDSrWriterServiceStatsLocatorRW *statsLocator, REDACursor *cursor,
                  bool multicast, REDAWorker *worker) {
    // The mode is part of the key, so one destination used both ways has two records, each with
    // its own counts.
    const COMMENDWriterServiceLocatorKey key{*writerOid, *destination, multicast ? 1 : 0};
    int existed = 0;
    auto *rw = static_cast<COMMENDWriterServiceLocatorRW *>(REDACursor_assertAndModifyReadWriteArea(
        cursor, nullptr, &existed, locatorOut, &key, nullptr, writerRO->recordExclusiveArea));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, COMMEND_SRW_LOCATOR_TABLE_NAME);
        return 0;
    }
    // The unicast counts separate readers that also have multicast from those reached by unicast
    // alone. The removal repeats this test on the reader, so its multicastLocatorCount has to give
    // the same answer then as now.
    const bool readerHasMulticast = readerRW->multicastLocatorCount > 0;
    if (!existed) {
        // It may come before the first one the writer remembers, and the
        // writer's only one is no longer its only one.
        writerRW->firstLocatorRecord = REDAWeakReference{};
        writerRW->soleLocatorRecord = REDAWeakReference{};
        // The pointer is stored as it is, so the stats record has to exist before this call and
        // outlive the locator record.
        rw->statsLocator = statsLocator;
        // A new record starts at the writer's last sequence numbers rather than at zero, so
        // samples written before it count as already announced and sent to this destination.
        rw->highestSnAnnounced = writerRW->lastSn;
        rw->highestVirtualSnAnnounced = writerRW->lastVirtualSn;
        rw->highestSnSent = writerRW->lastSn;
        for (REDAWeakReference &r : rw->remoteReaderWR) {
            r = multicast ? REDAWeakReference{} : kInvalid;
        }
        REDAInlineList_initialize(&rw->remoteReaders);
        // 0xFFFF means that no encapsulation is chosen yet. The first reader for which designate
        // finds one settles it for the whole record.
        rw->designatedEncapsulation = 0xFFFF;
        rw->designatedEncapsulationIndex = 0;
        if (multicast) {
            rw->refcount = -1;
            rw->usagecount = 1;
            ++writerRW->multicastLocatorRecordCount;
        } else {
            rw->refcount = 1;
            rw->expectsVirtualHBCount = readerRW->expectsVirtualHB ? 1 : 0;
            rw->plainReaderCount = readerRW->plainSubmessages != 0 ? 1 : 0;
            // For unicast, usagecount counts the readers without multicast, while refcount counts
            // them all. The writer's unicastOnlyLocatorCount is the number of unicast records
            // whose usagecount is above zero.
            rw->usagecount = readerHasMulticast ? 0 : 1;
            if (!readerHasMulticast) {
                ++writerRW->unicastOnlyLocatorCount;
            }
        }
        int32_t sizeMax = 0;
        int32_t gatherMax = 0;
        // The size limit is asked for this one destination and kept in the record, so it is looked
        // up once, when the record is made, and not for later readers.
        if (!MOXNetioSender_queryLeastCommonCapability(service->parent.facade->sender, &sizeMax,
                                                       &gatherMax, nullptr, destination, 1,
                                                       worker)) {
            fail("determine max message size");
            return dropHalfMade(cursor, writerRW, multicast, readerHasMulticast);
        }
        rw->destinationMessageSizeMax = static_cast<uint32_t>(sizeMax);
        MOXNetioLocator locator{};
        // The locator itself is not kept. The call proves that the destination can be resolved, so
        // a record that could not be reported to the listener is dropped before anyone uses it.
        if (!MOXNetioSender_getLocatorFromWR(service->parent.facade->sender, &locator, destination,
                                             worker)) {
            fail(multicast ? "getLocatorFromWR 3" : "getLocatorFromWR 4");
            return dropHalfMade(cursor, writerRW, multicast, readerHasMulticast);
        }
        // The agent comes last because it needs the finished weak reference of the record, and
        // because no failure can follow that would require removing it again. Later readers of the
        // record share it.
        if (publishesAsynchronously(*writerRO)) {
            rw->jobAgent = assertJobAgent(service, *writerRO, *locatorOut);
            if (rw->jobAgent == nullptr) {
                fail("assert job agent");
                return dropHalfMade(cursor, writerRW, multicast, readerHasMulticast);
            }
        }
    } else if (multicast) {
        ++rw->usagecount;
        --rw->refcount;
        if (readerRW->expectsVirtualHB) {
            --rw->expectsVirtualHBCount;
        }
    } else {
        // The short circuit matters: usagecount rises just for a reader without multicast, and the
        // writer's count moves just on the step from 0 to 1. If a reader with multicast made the
        // record (refcount 1, usagecount 0), a second one without it brings both to 2 and 1 and
        // adds one to unicastOnlyLocatorCount. A third raises usagecount to 2 and leaves the
        // writer's count alone.
        if (!readerHasMulticast && ++rw->usagecount == 1) {
            ++writerRW->unicastOnlyLocatorCount;
        }
        ++rw->refcount;
        if (readerRW->expectsVirtualHB) {
            ++rw->expectsVirtualHBCount;
        }
        if (readerRW->plainSubmessages != 0) {
            ++rw->plainReaderCount;
        }
    }
    REDACursor_finishReadWriteArea(cursor);
    // The listener hears of a record once, when it is made, and after the write area is closed, so
    // the callback does not run while this function is still changing the record.
    if (!existed) {
        reportPair(service, writerRO, writerRW, *writerOid, *destination, true, worker);
    }
    return 1;
}

// Removes the record at the cursor (opened) once its last reader left.
int dropLocator(COMMENDSrWriterService *service, COMMENDWriterServiceLocatorRW &rw,
                const uint32_t *writerOid, const COMMENDSrWriterServiceWriterRO *writerRO,
                COMMENDSrWriterServiceWriterRW *writerRW, const REDAWeakReference &destination,
                REDACursor *cursor, bool multicast, REDAWorker *worker) {
    // The list nodes belong to the service's pool, and the list head lies in the record, so they
    // must go back before the record is removed. The caller has already brought refcount to 0 and
    // removed the job agent.
    returnNodes(service, rw);
    // The remembered sole record may be the one that goes now, so the shortcut is cleared rather
    // than left pointing at it.
    writerRW->soleLocatorRecord = REDAWeakReference{};
    MOXNetioLocator locator{};
    // The destination must still resolve here and once more in reportPair, so the locator record
    // has to be dropped before releaseDestination hands the destination back to the sender.
    if (!MOXNetioSender_getLocatorFromWR(service->parent.facade->sender, &locator, &destination,
                                         worker)) {
        fail("getLocatorFromWR");
        REDACursor_finishReadWriteArea(cursor);
        return 0;
    }
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                             COMMEND_SRW_LOCATOR_TABLE_NAME);
        if (multicast) {
            REDACursor_finishReadWriteArea(cursor);
            return 0;
        }
    }
    REDACursor_finishReadWriteArea(cursor);
    // The removal is reported after the record is closed, in the same order as the creation in
    // assertLocator.
    reportPair(service, writerRO, writerRW, *writerOid, destination, false, worker);
    return 1;
}

// Positions the cursor on the key and opens the record for change. After a non-null result the
// caller must call REDACursor_finishReadWriteArea on every way out. A missing key is logged as an
// error, since callers use this just for records they expect to exist.
COMMENDWriterServiceLocatorRW *openLocator(REDACursor *cursor,
                                           const COMMENDWriterServiceLocatorKey &key) {
    if (!REDACursor_gotoKeyEqual(cursor, nullptr, &key)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                             COMMEND_SRW_LOCATOR_TABLE_NAME);
        return nullptr;
    }
    auto *rw = static_cast<COMMENDWriterServiceLocatorRW *>(
        REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_SRW_LOCATOR_TABLE_NAME);
    }
    return rw;
}

// Forgets the negative acknowledgements gathered for a group and starts an empty window of 256
// sequence numbers at lead: with a lead of 100 it covers 100 to 355. The requesterWRs pointer is
// left alone, since it refers to a pool buffer that the group keeps across resets.
void resetMergeState(COMMENDSrWriterServiceGroupRW &group, const REDASequenceNumber &lead) {
    std::memset(&group.nackBitmap, 0, sizeof group.nackBitmap);
    group.nackBitmap.base = lead;
    group.nackBitmap.numBits = 256;
    group.firstRequesterWR = kInvalid;
    group.requesterCount = 0;
    // The mask clears these two flags and keeps whatever else is set in the group.
    group.flags &= ~(COMMEND_SRW_GROUP_FLAG_RESEND_TO_GROUP | COMMEND_SRW_GROUP_FLAG_NACK_PENDING);
}

} // namespace

namespace pavo::commend::srw {

// A record without an agent counts as success, so writers that do not publish asynchronously pass
// through the same removal path. The pointer is cleared after the dispatcher has let go of the
// agent; on failure it stays, so the record still knows its agent, and the callers stop before
// dropping the record.
bool removeJobAgent(COMMENDSrWriterService *service, COMMENDWriterServiceLocatorRW &locator,
                    REDAWorker *worker) {
    auto *agent = static_cast<MOXEventJobDispatcherAgent *>(locator.jobAgent);
    if (agent == nullptr) {
        return true;
    }
    if (!MOXEventJobDispatcher_removeAgent(service->parent.facade->jobDispatcher, agent, worker)) {
        fail("remove job agent");
        return false;
    }
    locator.jobAgent = nullptr;
    return true;
}

bool releaseDestination(COMMENDSrWriterService *service, const REDAWeakReference &destination,
                        const COMMENDSrWriterServiceWriterRW &writer,
                        const COMMENDSrWriterServiceRemoteReaderRW &reader, REDAWorker *worker) {
    MOXNetioLocator locator{};
    if (!MOXNetioSender_getLocatorFromWR(service->parent.facade->sender, &locator, &destination,
                                         worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "locator from NETIO destination");
        return false;
    }
    // The condition reads as (multicast or no groups) ? group : null. The writer's destination
    // group is passed for a multicast locator whatever the reader has, and for a unicast one when
    // the reader has no groups. A unicast destination of a reader with groupCount 2 is therefore
    // released with a null group.
    MOXNetioSenderDestinationGroup *group =
        isMulticastLocator(locator) || reader.groupCount == 0 ? writer.destinationGroup : nullptr;
    // Whatever this call returns is not looked at, so the result of releaseDestination says just
    // whether the destination could be resolved.
    service->parent.facade->removeDestination(service->parent.facade, group, &destination, worker);
    return true;
}

} // namespace pavo::commend::srw

extern "C" {

int COMMENDSrWriterService_assertStatsLocator(struct COMMENDSrWriterService *,
                                              struct REDAWeakReference *recordOut,
                                              struct COMMENDSrWriterServiceStatsLocatorRW **rwOut,
                                              const uint32_t *writerOid,
                                              const struct COMMENDSrWriterServiceWriterRO *writerRO,
                                              const struct REDAWeakReference *destination,
                                              struct REDACursor *statsCursor, int countReference) {
    // The key has no mode, unlike the locator key, so the unicast and the multicast record of one
    // destination can share these statistics.
    const COMMENDSrWriterServiceStatsLocatorKey key{*writerOid, *destination};
    int existed = 0;
    auto *rw = static_cast<COMMENDSrWriterServiceStatsLocatorRW *>(
        REDACursor_assertAndModifyReadWriteArea(statsCursor, nullptr, &existed, recordOut, &key,
                                                nullptr, writerRO->recordExclusiveArea));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                             COMMEND_SRW_STATS_LOCATOR_TABLE_NAME);
        return 0;
    }
    if (!existed) {
        std::memset(&rw->statistics, 0, sizeof rw->statistics);
        // A new record starts with one reference even if countReference is 0. That flag matters
        // for an existing record, where 0 gives access without taking a reference. Each reference
        // taken has to be matched by one COMMENDSrWriterService_removeStatsLocator.
        rw->refCount = 1;
    } else if (countReference) {
        ++rw->refCount;
    }
    // The pointer is handed out although the write area is closed just below. assertLocator stores
    // such a pointer in the locator record, so the reference taken here must be held until that
    // record is gone.
    if (rwOut != nullptr) {
        *rwOut = rw;
    }
    REDACursor_finishReadWriteArea(statsCursor);
    return 1;
}

int COMMENDSrWriterService_removeStatsLocator(struct COMMENDSrWriterService *,
                                              const uint32_t *writerOid,
                                              const struct REDAWeakReference *destination,
                                              struct REDACursor *statsCursor) {
    const COMMENDSrWriterServiceStatsLocatorKey key{*writerOid, *destination};
    if (!REDACursor_gotoKeyEqual(statsCursor, nullptr, &key)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                             COMMEND_SRW_STATS_LOCATOR_TABLE_NAME);
        return 0;
    }
    auto *rw = static_cast<COMMENDSrWriterServiceStatsLocatorRW *>(
        REDACursor_modifyReadWriteArea(statsCursor, nullptr));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_SRW_STATS_LOCATOR_TABLE_NAME);
        return 0;
    }
    int ok = 1;
    // The removal is tried just when the count reaches zero. From 2 the count goes to 1, the
    // record stays and the call succeeds. From 1 it goes to 0 and the result depends on the
    // removal, with the area closed either way.
    if (--rw->refCount <= 0 && !REDACursor_removeRecord(statsCursor, nullptr, nullptr)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                             COMMEND_SRW_STATS_LOCATOR_TABLE_NAME);
        ok = 0;
    }
    REDACursor_finishReadWriteArea(statsCursor);
    return ok;
}

// The stats record has to be asserted first, since its pointer goes into a new locator record. On
// success *locatorOut names the record for addRemoteReaderToLocator and for the choice of
// encapsulation.
int COMMENDSrWriterService_assertUnicastLocator(
    struct COMMENDSrWriterService *service, struct REDAWeakReference *locatorOut,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    const struct REDAWeakReference *destination,
    struct COMMENDSrWriterServiceStatsLocatorRW *statsLocator, struct REDACursor *locatorCursor,
    struct REDAWorker *worker) {
    return assertLocator(service, locatorOut, writerOid, writerRO, writerRW, readerRW, destination,
                         statsLocator, locatorCursor, false, worker);
}

// Same path as the unicast call but with the multicast key, so the reader count runs downwards
// from -1 and the writer's multicastLocatorRecordCount is the one raised.
int COMMENDSrWriterService_assertMulticastLocator(
    struct COMMENDSrWriterService *service, struct REDAWeakReference *locatorOut,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    const struct REDAWeakReference *destination,
    struct COMMENDSrWriterServiceStatsLocatorRW *statsLocator, struct REDACursor *locatorCursor,
    struct REDAWorker *worker) {
    return assertLocator(service, locatorOut, writerOid, writerRO, writerRW, readerRW, destination,
                         statsLocator, locatorCursor, true, worker);
}

// Lists a reader on a record that has already been asserted for it. A reader is kept in up to two
// places: a small fixed array for the first ones, and the inline list, which takes them all.
int COMMENDSrWriterService_addRemoteReaderToLocator(
    struct COMMENDSrWriterService *service, const struct REDAWeakReference *reader,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    const struct REDAWeakReference *locator, struct REDACursor *locatorCursor) {
    if (!REDACursor_gotoWeakReference(locatorCursor, nullptr, locator)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, "locator");
        return 0;
    }
    auto *rw = static_cast<COMMENDWriterServiceLocatorRW *>(
        REDACursor_modifyReadWriteArea(locatorCursor, nullptr));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_SRW_LOCATOR_TABLE_NAME);
        return 0;
    }
    int ok = 1;
    // Once the array is full, remoteReaderCount stops at the maximum and further readers are found
    // through the list alone. The count therefore tells how many slots are in use, not how many
    // readers the destination has.
    if (rw->remoteReaderCount < COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX) {
        rw->remoteReaderWR[rw->remoteReaderCount++] = *reader;
    }
    // INT32_MAX stands for a reader without a filter index, and such a reader does not add to the
    // filtered count.
    if (readerRW->filterIndex != INT32_MAX) {
        ++rw->filteredReaderCount;
    }
    auto *node = static_cast<REDAInlineListWRNode *>(
        REDAFastBufferPool_getBufferWithSize(service->writerListNodePool, -1));
    if (node == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "weak reference node");
        // The failure is noted instead of returned at once, so that the write area below is still
        // closed.
        ok = 0;
    } else {
        // The buffer comes from a pool and may hold old links, so they are reset before the node
        // joins the list.
        node->node = REDA_INLINE_LIST_NODE_INITIALIZER;
        node->weakReference = *reader;
        REDAInlineList_addNodeToBackEA(&rw->remoteReaders, &node->node);
    }
    REDACursor_finishReadWriteArea(locatorCursor);
    return ok;
}

int COMMENDSrWriterService_freeFilterIndex(
    const struct COMMENDWriterServiceLocatorKey *locatorKey,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    struct REDACursor *remoteReaderCursor, struct REDACursor *locatorCursor) {
    // Takes the reader at the cursor out of the record's array of slots. It opens and closes the
    // record itself, so a caller that needs the record afterwards has to open it again. A reader
    // that is not in the array, such as one that came when it was full, is no error and the call
    // returns 1.
    COMMENDWriterServiceLocatorRW *rw = openLocator(locatorCursor, *locatorKey);
    if (rw == nullptr) {
        return 0;
    }
    REDAWeakReference reader = kInvalid;
    if (!REDACursor_getWeakReference(remoteReaderCursor, nullptr, &reader)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        REDACursor_finishReadWriteArea(locatorCursor);
        return 0;
    }
    const int count = rw->remoteReaderCount < COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX
                          ? rw->remoteReaderCount
                          : COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX;
    for (int i = 0; i < count; ++i) {
        if (!sameReference(rw->remoteReaderWR[i], reader)) {
            continue;
        }
        // The gap is filled with the last valid entry so that the used slots stay together at the
        // front, where addRemoteReaderToLocator appends by count. Removing A from A, B, C finds
        // last = 2, moves C to slot 0, empties slot 2 and leaves C, B with a count of 2. The order
        // of the entries is not kept.
        int last = i;
        for (int j = COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX - 1; j > i; --j) {
            if (isValid(rw->remoteReaderWR[j])) {
                last = j;
                break;
            }
        }
        // If the reader is itself the last entry, last stays i and the slot is copied onto itself.
        // Clearing has to come second, or the entry being moved would be lost.
        rw->remoteReaderWR[i] = rw->remoteReaderWR[last];
        rw->remoteReaderWR[last] = kInvalid;
        --rw->remoteReaderCount;
        if (readerRW->filterIndex != INT32_MAX && rw->filteredReaderCount > 0) {
            --rw->filteredReaderCount;
        }
        break;
    }
    REDACursor_finishReadWriteArea(locatorCursor);
    return 1;
}

int COMMENDSrWriterService_removeRemoteReaderUnicastLocator(
    struct COMMENDSrWriterService *service, const struct REDAWeakReference *destination,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    struct REDACursor *remoteReaderCursor, struct REDACursor *locatorCursor,
    struct REDAWorker *worker) {
    const COMMENDWriterServiceLocatorKey key{*writerOid, *destination, 0};
    // This goes first because it opens and closes the same record through the same cursor. If it
    // fails, the counts have not been touched yet.
    if (!COMMENDSrWriterService_freeFilterIndex(&key, readerRW, remoteReaderCursor,
                                                locatorCursor)) {
        return 0;
    }
    COMMENDWriterServiceLocatorRW *rw = openLocator(locatorCursor, key);
    if (rw == nullptr) {
        return 0;
    }
    returnReaderNode(service, *rw, remoteReaderCursor);
    // The decrements here and below undo what assertLocator added for this reader. The reader's
    // expectsVirtualHB, plainSubmessages and multicastLocatorCount must therefore be the same as
    // when it was asserted, or the counts of the record drift.
    --rw->refcount;
    if (readerRW->expectsVirtualHB) {
        --rw->expectsVirtualHBCount;
    }
    if (readerRW->plainSubmessages != 0) {
        --rw->plainReaderCount;
    }
    // The old value is tested: when usagecount falls from 1 to 0, the last reader without
    // multicast has left and the record no longer counts as unicast-only. The record itself may
    // live on for readers that have multicast too, for example with refcount 2 and usagecount 0.
    if (readerRW->multicastLocatorCount == 0 && rw->usagecount-- == 1) {
        --writerRW->unicastOnlyLocatorCount;
    }
    // The agent goes before the record it points to. If the dispatcher does not release it, the
    // record stays in the table and the call returns 0.
    if (rw->refcount == 0 && !removeJobAgent(service, *rw, worker)) {
        REDACursor_finishReadWriteArea(locatorCursor);
        return 0;
    }
    if (rw->refcount != 0) {
        REDACursor_finishReadWriteArea(locatorCursor);
        return 1;
    }
    return dropLocator(service, *rw, writerOid, writerRO, writerRW, *destination, locatorCursor,
                       false, worker);
}

int COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
    struct COMMENDSrWriterService *service, const struct REDAWeakReference *destination,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW,
    struct REDACursor *remoteReaderCursor, struct REDACursor *locatorCursor,
    struct REDAWorker *worker) {
    const COMMENDWriterServiceLocatorKey key{*writerOid, *destination, 1};
    // A reader that goes leaves no stale entry among the first four, where
    // the statistics and the write path would look it up.
    if (remoteReaderCursor != nullptr && !COMMENDSrWriterService_freeFilterIndex(
                                             &key, readerRW, remoteReaderCursor, locatorCursor)) {
        return 0;
    }
    COMMENDWriterServiceLocatorRW *rw = openLocator(locatorCursor, key);
    if (rw == nullptr) {
        return 0;
    }
    returnReaderNode(service, *rw, remoteReaderCursor);
    // Multicast counts are negative, so leaving moves towards zero: from -2 to -1 the record
    // stays, from -1 to 0 it is dropped.
    ++rw->refcount;
    if (readerRW->expectsVirtualHB) {
        ++rw->expectsVirtualHBCount;
    }
    if (rw->refcount == 0 && !removeJobAgent(service, *rw, worker)) {
        REDACursor_finishReadWriteArea(locatorCursor);
        return 0;
    }
    if (rw->refcount != 0) {
        REDACursor_finishReadWriteArea(locatorCursor);
        return 1;
    }
    // The writer's count falls once per record, not per reader, matching the single increment made
    // when assertLocator created it.
    --writerRW->multicastLocatorRecordCount;
    return dropLocator(service, *rw, writerOid, writerRO, writerRW, *destination, locatorCursor,
                       true, worker);
}

int COMMENDSrWriterService_removeDestination(
    struct COMMENDSrWriterService *service, const uint32_t *writerOid,
    const struct REDAWeakReference *destination, struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, struct REDACursor *statsCursor,
    struct REDAWorker *worker) {
    // A failure here is logged and does not stop the release, so the destination is not held back
    // by a missing stats record. The result reports the release alone. Since locator records may
    // point at the stats record and need the destination to resolve, they have to be removed
    // before this call.
    if (!COMMENDSrWriterService_removeStatsLocator(service, writerOid, destination, statsCursor)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                             COMMEND_SRW_STATS_LOCATOR_TABLE_NAME);
    }
    return releaseDestination(service, *destination, *writerRW, *readerRW, worker) ? 1 : 0;
}

int COMMENDSrWriterService_assertGroup(struct REDAWeakReference *groupOut, int *alreadyExisted,
                                       const struct COMMENDWriterGroupKey *key,
                                       const struct COMMENDSrWriterServiceWriterRO *writerRO,
                                       const struct COMMENDSrWriterServiceWriterRW *writerRW,
                                       struct REDACursor *groupCursor,
                                       struct REDAExclusiveArea *recordArea) {
    *alreadyExisted = 0;
    // The lookup comes before anything is allocated, so an existing group keeps its requester
    // buffer and no second one is taken from the pool.
    if (REDACursor_gotoKeyEqual(groupCursor, nullptr, key)) {
        *alreadyExisted = 1;
        if (!REDACursor_getWeakReference(groupCursor, nullptr, groupOut)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_CREATE_WR_FAILURE_s,
                                 COMMEND_SRW_GROUP_TABLE_NAME);
            return 0;
        }
        // With these settings an existing group may have to drop what it has merged. Otherwise it
        // is handed back unchanged.
        const bool unicastRepair = writerRO->unicastRepairWhileLateJoinerCatchesUp &&
                                   !writerRO->disableRepairOptimizationWithWriterDepth;
        // The test holds while the catch-up point is still beyond the first unacknowledged virtual
        // number: 50 against 30 resets the group, 50 against 50 does not. The window then restarts
        // at firstUnackedSn.
        if (unicastRepair && REDASequenceNumber_compare(&writerRW->lateJoinerCatchUpSn,
                                                        &writerRW->firstUnackedVirtualSn) > 0) {
            auto *group = static_cast<COMMENDSrWriterServiceGroupRW *>(
                REDACursor_modifyReadWriteArea(groupCursor, nullptr));
            if (group == nullptr) {
                COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                     COMMEND_SRW_GROUP_TABLE_NAME);
                return 0;
            }
            resetMergeState(*group, writerRW->firstUnackedSn);
            REDACursor_finishReadWriteArea(groupCursor);
        }
        return 1;
    }
    REDAWeakReference *requesters = nullptr;
    // Up to a threshold of 2 the group makes do with firstRequesterWR and requesterCount. The
    // buffer is taken before the group record is made, so running out of buffers leaves no
    // half-made group in the table.
    if (writerRW->multicastRepairThreshold > 2) {
        requesters = static_cast<REDAWeakReference *>(
            REDAFastBufferPool_getBufferWithSize(writerRO->requestReadersPool, -1));
        if (requesters == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "request readers buffer");
            return 0;
        }
    }
    auto *group =
        static_cast<COMMENDSrWriterServiceGroupRW *>(REDACursor_assertAndModifyReadWriteArea(
            groupCursor, nullptr, nullptr, groupOut, key, nullptr, recordArea));
    // No group took the buffer over, so it goes back to its pool here. After success it belongs to
    // the group.
    if (group == nullptr) {
        if (requesters != nullptr) {
            REDAFastBufferPool_returnBuffer(writerRO->requestReadersPool, requesters);
        }
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, COMMEND_SRW_GROUP_TABLE_NAME);
        return 0;
    }
    // The order counts: the memset clears the whole record, resetMergeState then sets the values
    // that must not be zero, such as the window size and the invalid requester, and requesterWRs
    // is stored last so that it is not wiped.
    std::memset(group, 0, sizeof *group);
    resetMergeState(*group, REDASequenceNumber{0, 0});
    group->requesterWRs = requesters;
    REDACursor_finishReadWriteArea(groupCursor);
    return 1;
}

} // extern "C"

namespace {

bool listsEncapsulation(const MOXNetioLocator &locator, uint16_t id) {
    // The count is capped at the array's size, so a locator that states more encapsulations than
    // it can hold is not read past its end.
    const uint32_t n = locator.encapsulationCount < MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX
                           ? locator.encapsulationCount
                           : MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        if (locator.encapsulations[i] == id) {
            return true;
        }
    }
    return false;
}

// The reader locator's first encapsulation that the writer supports on a
// transport reaching it.
bool chooseEncapsulation(const COMMENDSrWriterServiceWriterRO &ro, const MOXNetioLocator &locator,
                         const COMMENDSrWriterServiceTransportInfo &info, uint16_t *out) {
    const uint32_t n = locator.encapsulationCount < MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX
                           ? locator.encapsulationCount
                           : MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX;
    // The reader's order decides, because its list is the outer loop. Suppose the reader lists 7,
    // 1, transport A supports 1, B supports 7, and info names A alone: 7 is supported by B, which
    // is not among the plugins, so the search goes on and 1 is chosen through A.
    for (uint32_t k = 0; k < n; ++k) {
        const uint16_t id = locator.encapsulations[k];
        for (int32_t t = 0; t < ro.localWriter.transportEncapsulationCount; ++t) {
            const COMMENDTransportEncapsulationInfo &te = ro.localWriter.transportEncapsulations[t];
            bool supported = false;
            const int32_t m = te.encapsulationCount < COMMEND_TRANSPORT_ENCAPSULATION_MAX
                                  ? te.encapsulationCount
                                  : COMMEND_TRANSPORT_ENCAPSULATION_MAX;
            for (int32_t e = 0; e < m && !supported; ++e) {
                supported = te.encapsulations[e] == id;
            }
            // Without a plugin list no transport is known to reach the reader, so nothing can
            // match. Moving on tries the same encapsulation on the writer's next transport before
            // the reader's next choice.
            if (!supported || info.plugins == nullptr) {
                continue;
            }
            for (int32_t p = 0; p < info.count; ++p) {
                // Transports are matched by plugin pointer, so two instances of the same kind of
                // transport are not interchangeable.
                if (info.plugins[p] != nullptr && info.plugins[p] == te.transport) {
                    *out = id;
                    return true;
                }
            }
        }
    }
    return false;
}

// The encapsulation's position in the writer's list, or -1.
int32_t positionOf(const COMMENDSrWriterServiceWriterRO &ro, uint16_t id) {
    for (int32_t i = 0; i < ro.localWriter.encapsulationCount; ++i) {
        // The listed id is narrowed to 16 bits first, so both sides are compared as the same
        // unsigned type.
        if (static_cast<uint16_t>(ro.localWriter.encapsulations[i].id) == id) {
            return i;
        }
    }
    return -1;
}

void reportUnreachable(const COMMENDSrWriterServiceWriterRO &ro, COMMENDSrWriterServiceWriterRW &rw,
                       const MIGRtpsGuid *readerGuid, const MOXNetioLocator *locator,
                       REDAWorker *worker) {
    COMMENDWriterSampleListener *listener = rw.sampleListener;
    // The callback is optional, and its failure is logged without changing what designate returns.
    if (listener == nullptr || listener->onDestinationUnreachable == nullptr) {
        return;
    }
    if (!listener->onDestinationUnreachable(listener, ro.localWriter.presentationWriterInfo,
                                            readerGuid, locator, worker)) {
        fail("onDestinationUnreachable");
    }
}

// Settles the encapsulation for one reader on a shared locator record. All readers of the record
// share one choice: the first reader that can be served makes it, and later ones have to accept
// it. The call returns 1 even if the reader cannot be served; the outputs then keep the caller's
// values and the listener is told.
int designate(uint16_t *encapsulation, uint32_t *index, const COMMENDSrWriterServiceWriterRO *ro,
              COMMENDSrWriterServiceWriterRW *rw, const MIGRtpsGuid *readerGuid,
              const REDAWeakReference *locator, const MOXNetioLocator *readerLocator,
              const COMMENDSrWriterServiceTransportInfo *info, REDACursor *cursor, bool multicast,
              REDAWorker *worker) {
    if (!REDACursor_gotoWeakReference(cursor, nullptr, locator)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                             COMMEND_SRW_LOCATOR_TABLE_NAME);
        return 0;
    }
    auto *record = static_cast<COMMENDWriterServiceLocatorRW *>(
        REDACursor_modifyReadWriteArea(cursor, nullptr));
    if (record == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_SRW_LOCATOR_TABLE_NAME);
        return 0;
    }
    uint16_t chosen = 0xFFFF;
    bool found = false;
    // If no choice is possible, the record keeps 0xFFFF, so a later reader can still make it.
    if (record->designatedEncapsulation == 0xFFFF) {
        found = chooseEncapsulation(*ro, *readerLocator, *info, &chosen);
        if (found) {
            record->designatedEncapsulation = chosen;
        }
    } else if (listsEncapsulation(*readerLocator, record->designatedEncapsulation)) {
        chosen = record->designatedEncapsulation;
        found = true;
    }
    if (!found) {
        reportUnreachable(*ro, *rw, readerGuid, readerLocator, worker);
    } else {
        *encapsulation = chosen;
        if (!multicast) {
            *index = 0;
        }
        // An encapsulation missing from the writer's list gives -1. The index is then 0 for
        // unicast, while for multicast it stays what the caller put there, so a multicast caller
        // has to set it beforehand.
        const int32_t at = positionOf(*ro, chosen);
        if (at >= 0) {
            *index = static_cast<uint32_t>(at);
        }
        record->designatedEncapsulationIndex = static_cast<int32_t>(*index);
    }
    REDACursor_finishReadWriteArea(cursor);
    return 1;
}

} // namespace

extern "C" {

int COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
    uint16_t *encapsulation, uint32_t *index, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    const struct REDAWeakReference *locator, const struct MOXNetioLocator *readerLocator,
    const struct COMMENDSrWriterServiceTransportInfo *transportInfo,
    struct REDACursor *locatorCursor, struct REDAWorker *worker) {
    return designate(encapsulation, index, writerRO, writerRW, readerGuid, locator, readerLocator,
                     transportInfo, locatorCursor, false, worker);
}

int COMMENDSrWriterService_calculateDesignatedEncapsulationMulticast(
    uint16_t *encapsulation, uint32_t *index, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    const struct REDAWeakReference *locator, const struct MOXNetioLocator *readerLocator,
    const struct COMMENDSrWriterServiceTransportInfo *transportInfo,
    struct REDACursor *locatorCursor, struct REDAWorker *worker) {
    return designate(encapsulation, index, writerRO, writerRW, readerGuid, locator, readerLocator,
                     transportInfo, locatorCursor, true, worker);
}

void COMMENDSrWriterService_calculateDesignatedEncapsulationUnicastForMulticastReader(
    uint16_t *encapsulation, uint32_t *index, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    const struct MOXNetioLocator *readerLocator,
    const struct COMMENDSrWriterServiceTransportInfo *transportInfo, struct REDAWorker *worker) {
    // There is no locator record here, so the choice is made afresh for this reader and not stored
    // or shared. If nothing matches, the outputs keep the caller's values and the listener is the
    // only one told.
    uint16_t chosen = 0xFFFF;
    if (!chooseEncapsulation(*writerRO, *readerLocator, *transportInfo, &chosen)) {
        reportUnreachable(*writerRO, *writerRW, readerGuid, readerLocator, worker);
        return;
    }
    *encapsulation = chosen;
    *index = 0;
    const int32_t at = positionOf(*writerRO, chosen);
    if (at >= 0) {
        *index = static_cast<uint32_t>(at);
    }
}

int COMMENDSrWriterService_getCandidateRemoteReaderLocatorsFromProperty(
    struct COMMENDSrWriterService *service, struct MOXNetioLocator *multicastOut,
    int32_t *multicastCount, struct MOXNetioLocator *unicastOut, int32_t *unicastCount,
    struct COMMENDSrWriterServiceTransportInfo *multicastInfo,
    struct COMMENDSrWriterServiceTransportInfo *unicastInfo,
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    const struct COMMENDRemoteReaderProperty *property, struct REDAWorker *worker) {
    // Session locators come first, and the reader's ordinary lists fill in separately for each
    // mode that they left empty. The output arrays must have room for the two maxima used below,
    // and the info arrays for as many entries as locators are found.
    MOXNetioConfigurator *configurator = service->parent.facade->configurator;
    const bool multicastInterface =
        MOXNetioConfigurator_hasMulticastInterface(configurator, worker) != 0;
    int32_t m = 0;
    int32_t u = 0;
    auto listed = [](int32_t count) {
        // Bounds a count to the list's size: -1 becomes 0, and a count above the maximum becomes
        // the maximum.
        return count < 0 ? 0
                         : (count > COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX
                                ? COMMEND_SRW_REMOTE_READER_LOCATOR_LIST_MAX
                                : count);
    };
    auto takeMulticast = [&](const MOXNetioLocator &l) {
        // Locators beyond the maximum are dropped without an error, so those listed earlier win.
        if (m < COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX) {
            multicastOut[m++] = l;
        }
    };
    auto takeUnicast = [&](const MOXNetioLocator &l) {
        if (u < COMMEND_SRW_UNICAST_LOCATOR_MAX) {
            unicastOut[u++] = l;
        }
    };
    const int32_t sessions = listed(property->sessionLocatorCount);
    if (sessions > 0) {
        // Without a multicast interface, multicast locators are passed over here and in the
        // fallback below, and m stays 0.
        if (multicastInterface) {
            for (int32_t i = 0; i < sessions; ++i) {
                if (isMulticastLocator(property->sessionLocators[i])) {
                    takeMulticast(property->sessionLocators[i]);
                }
            }
        }
        for (int32_t i = 0; i < sessions; ++i) {
            if (!isMulticastLocator(property->sessionLocators[i])) {
                takeUnicast(property->sessionLocators[i]);
            }
        }
    }
    if (multicastInterface && m == 0) {
        for (int32_t i = 0; i < listed(property->multicastLocatorCount); ++i) {
            if (isMulticastLocator(property->multicastLocators[i])) {
                takeMulticast(property->multicastLocators[i]);
            }
        }
    }
    // Fallback for unicast. If the sessions held just multicast locators, m is above 0 and u is 0,
    // so the multicast list is skipped while the unicast list is still used.
    if (u == 0) {
        const int32_t n = listed(property->unicastLocatorCount);
        bool sharedMemory = false;
        // The search stops at the first locator of a shared memory transport. With
        // ignoreSharedMemory set it does not run at all, and none of the locators below are left
        // out.
        for (int32_t i = 0; i < n && !property->ignoreSharedMemory && !sharedMemory; ++i) {
            sharedMemory = MOXNetioConfigurator_isShmemTransport(
                               configurator, property->unicastLocators[i].kind) != 0;
        }
        for (int32_t i = 0; i < n; ++i) {
            const MOXNetioLocator &l = property->unicastLocators[i];
            if (sharedMemory) {
                // Kept as a function so that the locality test runs just when the kind and the
                // loopback setting already match.
                const auto local = [&] {
                    return MOXNetioConfigurator_isLocalLocator(configurator, &l, worker) != 0;
                };
                // With shared memory offered, a local UDPv4 address is redundant when the writer
                // ignores loopback. A list of shared memory and a local UDPv4 locator then yields
                // u = 1, the shared memory one; a UDPv4 locator that is not local is kept.
                if (MOXNetioConfigurator_isUdpv4Transport(configurator, l.kind) &&
                    writerRO->localWriter.ignoreLoopbackV4 && local()) {
                    continue;
                }
                if (MOXNetioConfigurator_isUdpv6Transport(configurator, l.kind) &&
                    writerRO->localWriter.ignoreLoopbackV6 && local()) {
                    continue;
                }
                // WAN locators go whenever shared memory is offered, whatever the loopback
                // settings say.
                if (MOXNetioConfigurator_isUdpv4WanTransport(configurator, l.kind)) {
                    continue;
                }
            }
            takeUnicast(l);
        }
    }
    REDAFastBufferPool *pool = writerRO->localWriter.transportPluginPool;
    for (auto [info, count, what] :
         {std::tuple{multicastInfo, m, "multicast transport plugin info"},
          std::tuple{unicastInfo, u, "unicast transport plugin info"}}) {
        for (int32_t i = 0; i < count; ++i) {
            // An entry that already has an array keeps it together with its count, so a repeated
            // call does not take a second buffer.
            if (info[i].plugins != nullptr) {
                continue;
            }
            // A writer without a pool ends up like one whose pool is empty: the call fails as soon
            // as an entry needs an array.
            info[i].plugins = static_cast<PAVO_Transport_Plugin **>(
                pool != nullptr ? REDAFastBufferPool_getBufferWithSize(pool, -1) : nullptr);
            if (info[i].plugins == nullptr) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, what);
                // The two output counts are written at the very end, so after a failure they keep
                // the caller's values, while arrays obtained so far stay in their info entries.
                return 0;
            }
            // The array's contents are not set here. A count of 0 keeps chooseEncapsulation from
            // reading them until they have been filled.
            info[i].count = 0;
        }
    }
    // Having no unicast destination is logged but is not a failure; the caller learns of it from a
    // *unicastCount of 0.
    if (u == 0) {
        COMMENDLog_local(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "reachable destination");
    }
    *multicastCount = m;
    *unicastCount = u;
    return 1;
}

} // extern "C"
