// The pub/sub service after creation: enable (the six communication
// services), enabling and destroying every group, shutdown, delete and the
// periodic clean-up of expired samples.
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "PsServiceI.h"
#include "PsServiceWriterMatchIndex.h"
#include "PsServiceWriterTopicIndex.h"
#include "clock/clock_clock.h"
#include "commend/commend_anonReaderService.h"
#include "commend/commend_anonWriterService.h"
#include "commend/commend_beReaderService.h"
#include "commend/commend_beWriterService.h"
#include "commend/commend_facade.h"
#include "commend/commend_srReaderService.h"
#include "commend/commend_srWriterService.h"
#include "log/log_log.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_semaphore.h"
#include "pres/entityKind.hpp"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/guards.hpp"
#include "reda/reda_database.h"

extern "C" {
int PRESPsService_enableGroupWithCursor(struct PRESPsService *service, int32_t groupKind,
                                        struct REDACursor *cursor, struct REDAWorker *worker);
int PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(struct PRESPsService *service,
                                                            int *failReason, int32_t groupKind,
                                                            void *groupRW,
                                                            struct REDAWorker *worker);
int PRESPsService_destroyGroupWithCursor(struct PRESPsService *service, int *failReason,
                                         int32_t groupKind, struct REDACursor *cursor,
                                         void *groupRW, struct REDAWorker *worker);
}

namespace {

using namespace pavo::pres::psService;

// Passed as groupKind to the group functions; destroyOneGroup also takes kind == kPublisherKind to
// choose the writer group table and record type, with any other value meaning reader groups.
constexpr int32_t kPublisherKind = 2;
constexpr int32_t kSubscriberKind = 1;
// Compared with the result of endpointState, which gives 0 for a record without an endpoint, so
// such a record never counts as enabled.
constexpr int32_t kStateEnabled = 1;

// The public entry points take the general PRESService handle. The cast has no check, so the
// caller must pass a handle that really is a PRESPsService.
PRESPsService *asPs(PRESService *service) {
    return reinterpret_cast<PRESPsService *>(service);
}

// Regroups the same four numbers into the nested layout, counts first and the hash bucket count
// outside them; anonTableProperty passes them flat.
COMMENDTableProperty tableProperty(const PRESPsServiceAllocation &a) {
    return {{a.initialCount, a.maximumCount, a.incrementCount}, a.hashBucketCount};
}

COMMENDAnonReaderServiceTableProperty anonTableProperty(const PRESPsServiceAllocation &a) {
    return {a.initialCount, a.maximumCount, a.incrementCount, a.hashBucketCount};
}

// The writer matches: four times the counts of writerMatchAllocation.
PRESPsServiceAllocation writerGroupAllocation(const PRESPsServiceAllocation &a) {
    // The increment and bucket count are carried over unchanged by this copy; only the two counts
    // below are scaled.
    PRESPsServiceAllocation out = a;
    // Only positive counts are scaled, so a zero or a negative marker such as -1 passes through as
    // it is. The product is formed in 64 bits: 600,000,000 * 4 = 2,400,000,000 does not fit
    // int32_t, yet reaches wideInitial whole. An initial count of 32 asks for 128.
    if (a.initialCount > 0) {
        out.initialCount = wideInitial(int64_t{a.initialCount} * 4);
    }
    if (a.maximumCount > 0) {
        out.maximumCount = wideMaximum(int64_t{a.maximumCount} * 4);
    }
    return out;
}

// The services' records as their common head.
COMMENDReaderService *asBase(COMMENDReaderService *service) {
    // The identity overloads let the make step in PRESPsService_enable call asBase on whatever a
    // constructor returns, whether or not that type has a parent to unwrap.
    return service;
}
COMMENDReaderService *asBase(COMMENDBeReaderService *service) {
    // A failed constructor's null must stay null here, because make tells success from failure
    // only by comparing the slot with null.
    return service != nullptr ? &service->parent : nullptr;
}
COMMENDReaderService *asBase(COMMENDAnonReaderService *service) {
    return service != nullptr ? &service->parent : nullptr;
}
COMMENDWriterService *asBase(COMMENDWriterService *service) {
    return service;
}

// Hands its first argument back unchanged, so it can log a failure and still serve as a link in
// the && chain of PRESPsService_enable.
bool enableStep(bool created, const char *what) {
    if (!created) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, what);
    }
    return created;
}

// The walk of one group table under its lock, one call per record.
template <typename F>
bool walkGroups(PRESPsService *me, REDACursorPerWorker *perWorker, PRESPsServiceTable table,
                REDAWorker *worker, F &&perRecord) {
    // Without a started and locked cursor no record is visited and the walk fails. An empty table,
    // by contrast, is a success.
    ServiceCursor cursor(perWorker, tableName(table), worker);
    if (!cursor || !cursor.lock()) {
        return false;
    }
    bool ok = true;
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        // perRecord stands left of && so that it runs for every record even after one has failed;
        // swapping the operands would end the useful work at the first failure. With results true,
        // false, true, all three groups are handled and the walk returns false.
        ok = perRecord(cursor.get()) && ok;
    }
    (void)me;
    return ok;
}

// One group of destroy all entities; a fixed one stays.
bool destroyOneGroup(PRESPsService *me, int *failReason, int32_t kind, REDACursor *cursor,
                     REDAWorker *worker) {
    const char *table = tableName(kind == kPublisherKind ? PRES_PS_SERVICE_TABLE_WRITER_GROUP
                                                         : PRES_PS_SERVICE_TABLE_READER_GROUP);
    // The write area is held from here until the finish at the end of the function. A failed take
    // returns at once, as there is nothing to finish.
    void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
        return false;
    }
    // The two record types keep this word under different names, so kind must match the table the
    // cursor walks; otherwise the cast reads the wrong structure.
    const int32_t fixed = kind == kPublisherKind
                              ? static_cast<PRESPsServiceWriterGroupRW *>(rw)->publisherFixedWord
                              : static_cast<PRESPsServiceReaderGroupRW *>(rw)->subscriberFixedWord;
    // A fixed group leaves this true: skipping it counts as success and leaves failReason
    // untouched.
    bool ok = true;
    if (fixed == 0) {
        // Preset, so that a callee that fails without giving a reason is still reported as a
        // general error.
        int reason = PRES_RETURN_ERROR;
        // Endpoints go before their group. If any of them cannot be destroyed, the else branch is
        // not reached and the group stays in its table, still owning what is left.
        if (!PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(me, &reason, kind, rw,
                                                                     worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "destroyAllLocalEndpointsInGroupWithCursor");
            setFailReason(failReason, reason);
            ok = false;
        } else if (!PRESPsService_destroyGroupWithCursor(me, &reason, kind, cursor, rw, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "group");
            setFailReason(failReason, reason);
            ok = false;
        }
    }
    (void)REDACursor_finishReadWriteArea(cursor);
    return ok;
}

// The twelve tables shutdown removes, in order.
constexpr PRESPsServiceTable kShutdownTables[] = {PRES_PS_SERVICE_TABLE_WRITER,
                                                  PRES_PS_SERVICE_TABLE_READER,
                                                  PRES_PS_SERVICE_TABLE_REMOTE_WRITER,
                                                  PRES_PS_SERVICE_TABLE_REMOTE_READER,
                                                  PRES_PS_SERVICE_TABLE_WRR,
                                                  PRES_PS_SERVICE_TABLE_RRW,
                                                  PRES_PS_SERVICE_TABLE_WRITER_GROUP,
                                                  PRES_PS_SERVICE_TABLE_READER_GROUP,
                                                  PRES_PS_SERVICE_TABLE_SEMAPHORE,
                                                  PRES_PS_SERVICE_TABLE_FILTERED_WRR,
                                                  PRES_PS_SERVICE_TABLE_FILTERED_TYPE_WRITER,
                                                  PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY};

// Picks the first cursor of the table's set. Null means there is nothing to remove, and both
// removal functions skip such a table. The two pending tables are answered here as well, for
// removePendingTables, though kShutdownTables does not list them.
REDACursorPerWorker *shutdownCursor(PRESPsService *me, PRESPsServiceTable table) {
    PRESPsServiceCursors &c = me->cursors;
    switch (table) {
    case PRES_PS_SERVICE_TABLE_WRITER:
        return c.writer[0];
    case PRES_PS_SERVICE_TABLE_READER:
        return c.reader[0];
    case PRES_PS_SERVICE_TABLE_REMOTE_WRITER:
        return c.remoteWriter[0];
    case PRES_PS_SERVICE_TABLE_REMOTE_READER:
        return c.remoteReader[0];
    case PRES_PS_SERVICE_TABLE_WRR:
        return c.writerMatch[0];
    case PRES_PS_SERVICE_TABLE_RRW:
        return c.readerMatch[0];
    case PRES_PS_SERVICE_TABLE_WRITER_GROUP:
        return c.writerGroup[0];
    case PRES_PS_SERVICE_TABLE_READER_GROUP:
        return c.readerGroup[0];
    case PRES_PS_SERVICE_TABLE_SEMAPHORE:
        return c.semaphore[0];
    case PRES_PS_SERVICE_TABLE_FILTERED_WRR:
        return c.filteredWriterRemoteReader[0];
    case PRES_PS_SERVICE_TABLE_FILTERED_TYPE_WRITER:
        return c.filteredTypeWriter[0];
    case PRES_PS_SERVICE_TABLE_REMOTE_TOPIC_QUERY:
        return c.remoteTopicQuery[0];
    case PRES_PS_SERVICE_TABLE_WRR_PENDING:
        return c.writerMatchPending[0];
    case PRES_PS_SERVICE_TABLE_RRW_PENDING:
        return c.readerMatchPending[0];
    default:
        return nullptr;
    }
}

// The table must already be locked through this cursor; both callers lock it first.
bool removeTableThrough(PRESPsService *me, REDACursor *cursor, PRESPsServiceTable table) {
    if (!REDACursor_removeTable(cursor, nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, tableName(table));
        return false;
    }
    // The reference is cleared only after the removal succeeded, so a table that could not be
    // removed keeps its entry in tables.
    me->tables[table] = REDAWeakReference{};
    return true;
}

// The pending tables of the authenticated service, one at a time.
bool removePendingTables(PRESPsService *me, REDAWorker *worker) {
    // Each table gets its own cursor, scoped to one turn of the loop. A failure on the second
    // table therefore comes after the first has already been removed.
    for (PRESPsServiceTable table :
         {PRES_PS_SERVICE_TABLE_WRR_PENDING, PRES_PS_SERVICE_TABLE_RRW_PENDING}) {
        REDACursorPerWorker *perWorker = shutdownCursor(me, table);
        // A service without this pending table has no cursor for it, which is not an error.
        if (perWorker == nullptr) {
            continue;
        }
        ServiceCursor cursor(perWorker, tableName(table), worker);
        if (!cursor || !cursor.lock() || !removeTableThrough(me, cursor.get(), table)) {
            return false;
        }
    }
    return true;
}

// Steps 6 to 8: every cursor started and locked first, then the removals.
bool removeTables(PRESPsService *me, REDAWorker *worker) {
    // Slot i belongs to kShutdownTables[i]. The array starts out all null, and a slot stays null
    // where the table was never created, so later loops must test each one.
    REDACursor *cursors[std::size(kShutdownTables)] = {};
    // The number of leading slots finishAll has to look at. It is both the loop counter below and
    // the bound for the clean-up, so it must be right at every early return.
    size_t started = 0;
    // Finishes cursors in the reverse of the order they were started, passing over the null slots.
    const auto finishAll = [&]() {
        for (size_t i = started; i > 0; --i) {
            if (cursors[i - 1] != nullptr) {
                REDACursor_finish(cursors[i - 1]);
            }
        }
    };
    // No table is removed until all of them are locked, so a failed start or lock leaves all
    // twelve in place.
    for (; started < std::size(kShutdownTables); ++started) {
        const PRESPsServiceTable table = kShutdownTables[started];
        REDACursorPerWorker *perWorker = shutdownCursor(me, table);
        if (perWorker == nullptr) {
            continue; // never created
        }
        const char *name = tableName(table);
        if (!REDACursorPerWorker_assertAndStartCursorFnc(perWorker, &cursors[started], nullptr,
                                                         worker)) {
            // This cursor never started, so it must not be finished. started is not advanced
            // either: a failure at index 3 makes finishAll handle slots 2, 1 and 0.
            cursors[started] = nullptr;
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, name);
            finishAll();
            return false;
        }
        if (!REDACursor_lockTable(cursors[started], nullptr)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_LOCK_TABLE_FAILURE_s, name);
            // Here the cursor did start and only its lock failed, so it has to be counted before
            // the clean-up. A failure at index 3 raises started to 4, and slots 3 down to 0 are
            // finished.
            ++started;
            finishAll();
            return false;
        }
    }
    bool ok = true;
    // Stops at the first table that cannot be removed. Those before it stay removed, those after
    // it are not tried, and every started cursor is finished either way.
    for (size_t i = 0; i < started && ok; ++i) {
        if (cursors[i] != nullptr) {
            ok = removeTableThrough(me, cursors[i], kShutdownTables[i]);
        }
    }
    finishAll();
    return ok;
}

// A null service is normal, since enable may have failed part of the way or never run. The pointer
// is kept, because PRESPsService_delete still needs it to delete the service.
template <typename Service> void shutdownService(Service *service, REDAWorker *worker) {
    if (service != nullptr && service->shutdown != nullptr) {
        service->shutdown(service, worker);
    }
}

// Takes the slot by reference and clears it, even where there was no delete function to call, so
// the record no longer points at a deleted service.
template <typename Service> void deleteService(Service *&service, REDAWorker *worker) {
    if (service != nullptr && service->deleteService != nullptr) {
        service->deleteService(service, worker);
    }
    service = nullptr;
}

// Clean-up of one enabled reader: prune its queue by kind, then bring its
// read, query and index conditions up to date.
void cleanupReader(PRESPsServiceReaderRW *reader, uint32_t objectId, const MOXNtpTime &now,
                   REDAWorker *worker) {
    const pavo::pres::PsServiceStandInHooks &hooks = pavo::pres::psServiceStandInHooks();
    // Stays 0 when there is neither a hook nor a queue; the conditions below are then brought up
    // to date as for a reader with no state bits set.
    int32_t state = 0;
    // The queues write the changed slots and one state per slot.
    PRESQueryConditionStateSet changes{};
    static_assert(sizeof changes == PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS * sizeof(uint32_t));
    // Points at the first word of changes, but the queues write on past it into the states array.
    // This is why the size is asserted above: the structure must be exactly the mask followed by
    // one state per slot, with no padding.
    uint32_t *changed = &changes.changedMask;
    // The object id decides what reader->queue really points to: a PRESPsReaderQueue for an
    // unkeyed reader, a PRESCstReaderCollator for a keyed one. The casts below depend on this
    // test. In either case an installed hook replaces the real prune, even when the queue is null.
    if (pavo::pres::isUnkeyed(objectId)) {
        if (hooks.pruneUnkeyedQueue != nullptr) {
            (void)hooks.pruneUnkeyedQueue(reader->queue, &state, changed, &now, worker);
        } else if (reader->queue != nullptr) {
            uint32_t states = 0;
            (void)PRESPsReaderQueue_pruneAndUpdate(static_cast<PRESPsReaderQueue *>(reader->queue),
                                                   &now, 0, 0, nullptr, 0, nullptr, 0, &states,
                                                   changed, worker);
            state = static_cast<int32_t>(states);
        }
    } else if (hooks.pruneKeyedQueue != nullptr) {
        (void)hooks.pruneKeyedQueue(reader->queue, &state, changed, &now, worker);
    } else if (reader->queue != nullptr) {
        uint32_t states = 0;
        (void)PRESCstReaderCollator_pruneAndUpdate(
            static_cast<PRESCstReaderCollator *>(reader->queue), &now, 0, 0, nullptr, 0, nullptr, 0,
            &states, changed, worker);
        state = static_cast<int32_t>(states);
    }
    // The state reported by the prune is used directly only when the reader has no topic queries;
    // otherwise it is worked out again from the reader. It must be stored before the triggers are
    // updated below.
    reader->readConditionState.current =
        reader->topicQueryCount == 0
            ? static_cast<uint32_t>(state)
            : static_cast<uint32_t>(PRESReadCondition_getReadConditionState(reader));
    // With no interest registered the new state is still stored, but the trigger update is
    // skipped.
    if (reader->readConditionState.interest != 0) {
        (void)PRESReadCondition_updateTriggers(reader, worker);
    }
    // Filled only when there are topic queries. The loop below reads it under the same condition,
    // so the zeros are never taken for real states.
    int32_t recomputed[PRES_QUERY_CONDITION_SLOT_MAX] = {};
    if (reader->topicQueryCount > 0) {
        // Receives the mask of the recomputation, which goes no further: the slots to visit are
        // still chosen by changes.changedMask from the prune.
        uint32_t mask = 0;
        PRESReadCondition_getQueryConditionState(reader, &mask, recomputed);
    }
    // Visits the set bits from lowest to highest; mask & (mask - 1) drops the lowest one. A mask
    // of binary 10100 gives index 2, becomes 10000, gives index 4, then ends. The loop condition
    // also keeps zero away from __builtin_ctz, whose result is undefined for it.
    for (uint32_t mask = changes.changedMask; mask != 0; mask &= mask - 1) {
        const int index = __builtin_ctz(mask);
        // The new state goes in before the triggers of the same slot are updated, the same order
        // as for the read conditions above.
        reader->queryConditionStates[index].current = reader->topicQueryCount > 0
                                                          ? static_cast<uint32_t>(recomputed[index])
                                                          : changes.states[index];
        (void)PRESQueryCondition_updateTriggers(reader, index, worker);
    }
    // Left to the end, after the queue has been pruned and the other conditions are current;
    // readers without index conditions skip the call.
    if (reader->indexConditionCount > 0) {
        PRESPsReader_updateIndexConditionChangesFnc(reader, worker);
    }
}

// A missing endpoint reads as state 0, which differs from kStateEnabled, so callers need no null
// test of their own.
int32_t endpointState(const PRESLocalEndpoint *endpoint) {
    return endpoint != nullptr ? endpoint->head.entity.state : 0;
}

// The object id is part of the record's key, not of its read-write area, and so comes from the
// cursor. A missing key gives 0.
uint32_t endpointObjectId(const REDACursor *cursor) {
    const auto *key =
        static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(cursor));
    return key != nullptr ? key->objectId : 0;
}

// Walks one local endpoint table under its lock; false ends the clean-up.
template <typename F>
bool cleanupTable(REDACursorPerWorker *perWorker, PRESPsServiceTable table, REDAWorker *worker,
                  F &&perRecord) {
    ServiceCursor cursor(perWorker, tableName(table), worker);
    if (!cursor || !cursor.lock()) {
        return false;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (REDACursor_gotoNextFnc(cursor.get())) {
        void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, tableName(table));
            // Unlike walkGroups, which goes on after a failed record, this walk ends here. Records
            // already visited keep their clean-up.
            return false;
        }
        // The callback returns nothing and may leave early for records it skips; the area is
        // finished here in every case, so it must not finish it itself.
        perRecord(rw, endpointObjectId(cursor.get()));
        (void)REDACursor_finishReadWriteArea(cursor.get());
    }
    return true;
}

} // namespace

extern "C" {

int PRESPsService_enable(struct PRESService *service, int *failReason, struct REDAWorker *worker) {
    // Set to the general error before anything can fail. It is not reset on success, so it has a
    // meaning only when 0 is returned.
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    // Pairs with the release store at the end: a thread that reads 1 here also sees the six
    // service pointers written before it. An enabled service returns success without any further
    // work.
    if (__atomic_load_n(&me->enabled, __ATOMIC_ACQUIRE) != 0) {
        return 1;
    }
    const PRESPsServiceResourceProperty &r = me->resources;
    const COMMENDReaderServiceTableProperty reader{tableProperty(r.readerAllocation),
                                                   tableProperty(r.remoteWriterAllocation)};
    // The writer's table counts come from three allocations: local writers, remote readers, and
    // the match allocation scaled by writerGroupAllocation. With an initial match count of 8 the
    // third table starts at 32.
    const COMMENDWriterServiceTableProperty writer{
        tableProperty(r.writerAllocation), tableProperty(r.remoteReaderAllocation),
        tableProperty(writerGroupAllocation(r.writerMatchAllocation)), r.writerServiceParameter,
        16};
    const COMMENDAnonReaderServiceProperty anonReader{anonTableProperty(r.readerAllocation),
                                                      anonTableProperty(r.remoteWriterAllocation)};
    // Reuses the three tables already built for the ordinary writer services, so the anonymous
    // writer service gets the same sizes, the scaled match table among them.
    const COMMENDAnonWriterServiceProperty anonWriter{writer.writerTable, writer.remoteReaderTable,
                                                      writer.groupTable};
    COMMENDFacade *facade = me->facade;
    REDADatabase *db = me->database;
    REDAExclusiveArea *area = me->exclusiveArea;
    // Each service is kept as soon as it exists; a second enable after a
    // failed one makes only the services still missing.
    const auto make = [&](auto *&slot, auto create, const char *what) {
        // An existing service is neither created again nor replaced, which is what allows the call
        // to be repeated after a failure.
        if (slot == nullptr) {
            slot = injectedFailure() ? nullptr : asBase(create());
        }
        return enableStep(slot != nullptr, what);
    };
    // The && chain stops at the first service that cannot be made. If the third fails, the first
    // two stay in their slots, the last three are not tried and enabled stays 0; the next call
    // resumes at the third.
    const bool ok =
        make(
            me->bestEffortReaderService,
            [&] { return COMMENDBeReaderService_new(db, facade, &reader, area, worker); },
            "ber (best effort reader)") &&
        make(
            me->bestEffortWriterService,
            [&] { return COMMENDBeWriterService_new(db, facade, &writer, area, worker); },
            "bew (best effort writer)") &&
        make(
            me->reliableReaderService,
            [&] { return COMMENDSrReaderService_new(db, facade, &reader, area, worker); },
            "srr (strict reliable reader)") &&
        make(
            me->reliableWriterService,
            [&] { return COMMENDSrWriterService_new(db, facade, &writer, area, worker); },
            "srw (strict reliable writer)") &&
        make(
            me->anonymousReaderService,
            [&] { return COMMENDAnonReaderService_new(db, facade, &anonReader, area, worker); },
            "anonr (anonymous reader)") &&
        make(
            me->anonymousWriterService,
            [&] { return COMMENDAnonWriterService_new(db, facade, &anonWriter, area, worker); },
            "anonw (anonymous writer)");
    if (!ok) {
        return 0;
    }
    // Stored last, and with release order, so that no thread can see the service as enabled before
    // all six pointers are in place.
    __atomic_store_n(&me->enabled, 1, __ATOMIC_RELEASE);
    return 1;
}

int PRESPsService_enableAllEntities(struct PRESService *service, int *failReason,
                                    struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    // Held over both walks, so that they run as one step with respect to other users of this
    // exclusive area.
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    bool ok = true;
    const struct {
        REDACursorPerWorker *cursor;
        PRESPsServiceTable table;
        int32_t kind;
    } walks[] = {{me->cursors.writerGroup[0], PRES_PS_SERVICE_TABLE_WRITER_GROUP, kPublisherKind},
                 {me->cursors.readerGroup[0], PRES_PS_SERVICE_TABLE_READER_GROUP, kSubscriberKind}};
    // Publisher groups come before subscriber groups. walkGroups stands left of && so the second
    // table is walked even when the first had a failure; groups already enabled are not rolled
    // back.
    for (const auto &walk : walks) {
        ok = walkGroups(
                 me, walk.cursor, walk.table, worker,
                 [&](REDACursor *cursor) {
                     if (!PRESPsService_enableGroupWithCursor(me, walk.kind, cursor, worker)) {
                         PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                           "enableGroupWithCursor");
                         return false;
                     }
                     return true;
                 }) &&
             ok;
    }
    // Released by hand rather than left to the guard, so that a failed release can be logged and
    // makes the call fail even when both walks succeeded.
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return ok ? 1 : 0;
}

int PRESPsService_destroyAllEntities(struct PRESService *service, int *failReason,
                                     struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    pavo::reda::ExclusiveAreaGuard area(worker, me->exclusiveArea);
    if (!area) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    // failReason is passed down, so a group that cannot be destroyed can replace the general error
    // set above with its own reason.
    bool ok = walkGroups(me, me->cursors.writerGroup[0], PRES_PS_SERVICE_TABLE_WRITER_GROUP, worker,
                         [&](REDACursor *cursor) {
                             return destroyOneGroup(me, failReason, kPublisherKind, cursor, worker);
                         });
    // Runs whatever the first walk returned, so one publisher group that fails does not keep the
    // subscriber groups alive.
    ok = walkGroups(me, me->cursors.readerGroup[0], PRES_PS_SERVICE_TABLE_READER_GROUP, worker,
                    [&](REDACursor *cursor) {
                        return destroyOneGroup(me, failReason, kSubscriberKind, cursor, worker);
                    }) &&
         ok;
    if (!area.release()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return ok ? 1 : 0;
}

int PRESPsService_shutdown(struct PRESService *service, int *failReason,
                           struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (worker == nullptr) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        MOXLog_onAssertBreakpoint(nullptr, nullptr);
        return 0;
    }
    if (service == nullptr) {
        return 0;
    }
    PRESPsService *me = asPs(service);
    // If either cursor is missing the emptiness check is skipped as a whole, and shutdown goes on
    // with whatever was created. The two cursors live only inside this block, ahead of
    // removeTables locking the same tables.
    if (me->cursors.writerGroup[0] != nullptr && me->cursors.readerGroup[0] != nullptr) {
        ServiceCursor publishers(me->cursors.writerGroup[0],
                                 PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP, worker);
        if (!publishers) {
            return 0;
        }
        ServiceCursor subscribers(me->cursors.readerGroup[0],
                                  PRES_PS_SERVICE_TABLE_NAME_READER_GROUP, worker);
        if (!subscribers) {
            return 0;
        }
        // Groups must have been destroyed beforehand. A single record left in either table refuses
        // the shutdown with its own reason, and as nothing has been changed yet, the caller can
        // destroy the rest and call again.
        if (REDACursor_getTableRecordCountFnc(publishers.get()) > 0 ||
            REDACursor_getTableRecordCountFnc(subscribers.get()) > 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "group tables empty");
            setFailReason(failReason, PRES_RETURN_ENTITY_NOT_EMPTY);
            return 0;
        }
    }
    // From here on the service is being changed, and a later failure undoes none of it. The
    // relaxed order makes each increment atomic but orders no other memory; the unsigned counters
    // simply wrap.
    for (uint32_t *epoch : {&me->manualByParticipantLivelinessEpoch,
                            &me->manualByTopicLivelinessEpoch, &me->readerLivelinessEpoch}) {
        __atomic_add_fetch(epoch, 1u, __ATOMIC_RELAXED);
    }
    // Cleared before the services are stopped, so a thread that checks enabled does not find 1
    // once their shutdown has begun.
    __atomic_store_n(&me->enabled, 0, __ATOMIC_RELEASE);
    shutdownService(me->bestEffortReaderService, worker);
    shutdownService(me->bestEffortWriterService, worker);
    shutdownService(me->reliableReaderService, worker);
    shutdownService(me->reliableWriterService, worker);
    shutdownService(me->anonymousReaderService, worker);
    shutdownService(me->anonymousWriterService, worker);
    // Tables are removed only after all six services were told to shut down. The pending tables go
    // first, and if one of them fails the twelve others are left alone.
    if (!removePendingTables(me, worker) || !removeTables(me, worker)) {
        return 0;
    }
    return 1;
}

void PRESPsService_delete(struct PRESService *service, struct REDAWorker *worker) {
    if (service == nullptr) {
        return;
    }
    PRESPsService *me = asPs(service);
    // Does not shut anything down itself: tables and services are expected to have gone through
    // PRESPsService_shutdown. Slots that are still null are skipped.
    deleteService(me->bestEffortReaderService, worker);
    deleteService(me->bestEffortWriterService, worker);
    deleteService(me->reliableReaderService, worker);
    deleteService(me->reliableWriterService, worker);
    deleteService(me->anonymousReaderService, worker);
    deleteService(me->anonymousWriterService, worker);
    destroyCursors(me, worker);
    // Records removed with the tables are finalized by the database's
    // clean-up, and their finalizers give buffers back to this service's
    // pools and call its entity finalize listener: reclaim them now, while
    // both still exist.
    if (me->database != nullptr) {
        (void)REDADatabase_cleanup(me->database, nullptr, worker);
    }
    // Must follow the database clean-up above, whose finalizers return buffers to these very
    // pools.
    deletePools(me);
    if (me->resendLocatorListsEA != nullptr) {
        REDAWorkerFactory_destroyExclusiveArea(me->workerFactory, me->resendLocatorListsEA);
    }
    // The node pool pointer tells whether the list was ever set up, so a service whose creation
    // stopped early can be deleted too.
    if (me->writerHistoryPluginList.nodePool != nullptr) {
        (void)PRESPsWriterHistoryPluginList_finalize(&me->writerHistoryPluginList);
    }
    if (me->sentKeyMaterialListInitialized) {
        REDAManagedSkiplist_finalize(&me->sentKeyMaterialList);
    }
    finalizeWriterTopicIndex(me);
    finalizeWriterMatchIndex(me);
    if (me->serviceListenerMutex != nullptr) {
        MOXOsapiSemaphore_delete(me->serviceListenerMutex);
    }
    if (me->livelinessMutex != nullptr) {
        MOXOsapiSemaphore_delete(me->livelinessMutex);
    }
    // Wipes every pointer and flag the steps above rely on, so it has to stay after all of them,
    // directly before the memory is freed.
    std::memset(me, 0, sizeof(*me));
    MOXOsapiHeap_freeStructure(me);
}

void PRESPsService_cleanup(struct PRESService *service, struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    // Stays at zero when there is no facade or clock. The time is read once, so all writers and
    // readers of one pass are pruned against the same moment.
    MOXNtpTime now = MOX_NTP_TIME_ZERO;
    if (me->facade != nullptr && me->facade->clock != nullptr) {
        (void)me->facade->clock->getTime(me->facade->clock, &now);
    }
    const bool writersDone = cleanupTable(
        me->cursors.writer[0], PRES_PS_SERVICE_TABLE_WRITER, worker, [&](void *rw, uint32_t) {
            auto *writer = static_cast<PRESPsServiceWriterRW *>(rw);
            // A writer that is not enabled, or has no history driver, has nothing to prune;
            // returning here only ends this record, and the walk goes on.
            if (endpointState(writer->endpoint) != kStateEnabled ||
                writer->historyDriver == nullptr) {
                return;
            }
            pruneWriterHistory(writer->historyDriver, now, worker);
        });
    // A failure in the writer table ends the whole pass, so the readers wait for the next call.
    if (!writersDone) {
        return;
    }
    (void)cleanupTable(me->cursors.reader[0], PRES_PS_SERVICE_TABLE_READER, worker,
                       [&](void *rw, uint32_t objectId) {
                           auto *reader = static_cast<PRESPsServiceReaderRW *>(rw);
                           // Readers that are not enabled keep their queue and condition states as
                           // they are.
                           if (endpointState(reader->endpoint) == kStateEnabled) {
                               cleanupReader(reader, objectId, now, worker);
                           }
                       });
}

} // extern "C"
