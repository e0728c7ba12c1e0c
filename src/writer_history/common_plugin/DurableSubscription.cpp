// The durable subscription manager of a writer history.
#include <cstring>

#include "common_plugin/AckStateWalk.h"
#include "common_plugin/Common.h"
#include "common_plugin/ManagerRecords.h"
#include "log/WriterHistoryLog.h"
#include "osapi/osapi_heap.h"
#include "writer_history/writer_history_durableSubscription.h"

using namespace pavo::writer_history;

namespace {

using Manager = WriterHistoryDurableSubscriptionManager;
using DurSub = WriterHistoryDurableSubscription;
using State = WriterHistoryDurableSubscriptionVirtualWriter;
using Quorum = WriterHistoryDurableSubscriptionQuorum;
using VirtualWriter = WriterHistoryVirtualWriter;

// Tracks which samples of each virtual writer the durable subscriptions have acknowledged, and
// derives from that what all of them together have acknowledged. Subscriptions sit in a skiplist
// ordered by name, each holding one state per virtual writer with its quorum levels. An
// acknowledgement enters through updateDurSubAckState, climbs the levels in
// updateDurSubQuorumState and, once the top level grows, marks the virtual writer and the earliest
// changed subscription. updateDurAckState must run afterwards to recompute the intersections from
// that subscription on. With a positive intervalBufferUnits the states are also restored from and
// persisted to the database.
enum : int { kSubDescription = 1, kStateDescription = 2, kIntervalDescription = 4 };

DurSub *durSubOf(REDASkiplistNode *node) {
    return recordOf<DurSub>(node);
}

// Steps back from the embedded list node to the record around it, so node must not be null;
// callers test it first.
State *stateOfNode(REDAInlineListNode *node) {
    return reinterpret_cast<State *>(reinterpret_cast<char *>(node) - offsetof(State, node));
}

Quorum *quorumOfNode(REDAInlineListNode *node) {
    return reinterpret_cast<Quorum *>(reinterpret_cast<char *>(node) - offsetof(Quorum, node));
}

// A virtual writer is linked into the changed list through durAckChangedNode, so this conversion
// is valid only for nodes of that list.
VirtualWriter *durChangedOf(REDAInlineListNode *node) {
    return reinterpret_cast<VirtualWriter *>(reinterpret_cast<char *>(node) -
                                             offsetof(VirtualWriter, durAckChangedNode));
}

// A subscription's name as a lookup key; false (logged) when it does not fit.
bool makeKey(DurSub &key, const char *name) {
    return copyDurSubName(key.name, name);
}

// The comparison reads nothing but the name, so a key with just its name filled in is enough.
REDASkiplistNode *findDurSubNode(Manager *self, const DurSub &key) {
    return skiplistFind(&self->durableSubscriptionList, &key);
}

// The order given here has to match that of the skiplist, since the recomputation walks forward
// from firstChangedDurSub and would otherwise miss changed subscriptions.
void becomeFirstChanged(Manager *self, DurSub *durSub) {
    pavo::writer_history::becomeFirstChanged(
        self->firstChangedDurSub, durSub,
        [](const DurSub *a, const DurSub *b) { return std::strcmp(a->name, b->name) < 0; });
}

void markAnnounced(Manager *self) {
    WriterHistoryVirtualWriterList *list = self->virtualWriterList;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list->writerInfoEntryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        // The cast works only while the list node is the first member of the entry. Entries
        // without an owner are passed over.
        VirtualWriter *v = reinterpret_cast<WriterHistoryVirtualWriterInfoEntry *>(n)->owner;
        if (v != nullptr) {
            WriterHistoryVirtualWriterList_markDurAckChanged(list, v);
        }
    }
}

// A subscription joined: every intersection over subscriptions may shrink.
void markEveryVirtualWriter(Manager *self) {
    pavo::writer_history::markEveryVirtualWriter(self->virtualWriterList,
                                                 WriterHistoryVirtualWriterList_markDurAckChanged);
}

bool initIntervals(Manager *self, REDASequenceNumberIntervalList *list) {
    return pavo::writer_history::initIntervals(list, &self->snIntervalListDescription,
                                               self->snIntervalPool);
}

// Levels are appended in the order 1 to quorum, so the last one is the quorum itself. A state
// built with a quorum below 1 has no levels and gives null.
Quorum *topLevel(State *state) {
    REDAInlineListNode *last = REDAInlineList_getLast(&state->quorumLevels);
    return last == nullptr ? nullptr : quorumOfNode(last);
}

} // namespace

extern "C" {

// Reduces strcmp's result, of which only the sign is defined, to -1, 0 or 1.
int WriterHistoryDurableSubscription_compare(const void *a, const void *b) {
    const int r =
        std::strcmp(static_cast<const DurSub *>(a)->name, static_cast<const DurSub *>(b)->name);
    return (r > 0) - (r < 0);
}

int WriterHistoryDurableSubscriptionVirtualWriter_compare(const void *a, const void *b) {
    return compareGuid(static_cast<const State *>(a)->virtualGuid,
                       static_cast<const State *>(b)->virtualGuid);
}

// Builds the manager in dependency order: descriptions and pools come before the lists that draw
// on them, and the database statements come last. A failure after the allocation goes through the
// manager's delete function, which therefore has to cope with a partly built object.
struct WriterHistoryDurableSubscriptionManager *WriterHistoryDurableSubscriptionManager_new(
    const struct WriterHistoryDurableSubscriptionManagerProperty *property,
    struct WriterHistoryVirtualWriterList *list, const char *tableId,
    struct WriterHistoryOdbcDatabaseConnection *odbcPlugin) {
    Manager *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct WriterHistoryDurableSubscriptionManager)) {
        WriterHistoryLog_fatal(&MOX_LOG_CREATION_FAILURE_s, "durable subscription manager");
        return nullptr;
    }
    // These three pointers are borrowed. The table id's text is not copied, so it has to outlive
    // the manager, as does the virtual writer list, which is still marked during deletion.
    self->virtualWriterList = list;
    self->tableId = tableId;
    self->odbcPlugin = odbcPlugin;
    // Zero, also used for negative settings, switches persistence off: restoring, persisting and
    // statement creation each test for a positive value.
    self->intervalBufferUnits =
        property->intervalBufferUnits > 0 ? property->intervalBufferUnits : 0;
    self->writerGuid = property->writerGuid;
    self->guidParameterLength = 16;
    auto fail = [self](const MOXLogMessage *message, const char *what) {
        WriterHistoryLog_fatal(message, what);
        WriterHistoryDurableSubscriptionManager_delete(self);
        return nullptr;
    };
    if (self->intervalBufferUnits > 0) {
        // The product is formed in 64 bits so that it can't wrap before the check. For example,
        // 268435456 units would need 2147483648 bytes, one more than the limit, and are refused.
        const int64_t bytes = static_cast<int64_t>(self->intervalBufferUnits) * 8;
        if (bytes > 0x7FFFFFFF ||
            !MOXOsapiHeap_allocateBufferNotAligned(&self->intervalBuffer, bytes)) {
            WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "ack sn interval list");
            WriterHistoryDurableSubscriptionManager_delete(self);
            return nullptr;
        }
        // The DS column holds intervalBufferUnits bytes; only whole records
        // are stored.
        const int64_t fit = bytes < self->intervalBufferUnits ? bytes : self->intervalBufferUnits;
        // With 100 units the buffer has 800 bytes, fit is 100, and the remainder 4 is taken off:
        // the capacity is 96 bytes, or six records of 16.
        self->intervalBufferCapacity = static_cast<int>(fit - fit % 16);
        self->intervalParameterLength = 0;
    }
    // Each description created sets its bit in descriptionsCreated, which is how the deletion
    // knows which ones exist.
    if (!newDescription(&self->durableSubscriptionListDescription, 14, self->descriptionsCreated,
                        kSubDescription)) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "durable subscription list description");
    }
    if (!REDASkiplist_init(&self->durableSubscriptionList,
                           &self->durableSubscriptionListDescription,
                           WriterHistoryDurableSubscription_compare, nullptr, 0, 0)) {
        return fail(&MOX_LOG_INIT_FAILURE_s, "durable subscription list");
    }
    self->durSubPool =
        newPool(sizeof(DurSub), 2, -1, true, "struct WriterHistoryDurableSubscription");
    if (self->durSubPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "durable subscription pool");
    }
    // The list height is tuned to the expected number of virtual writers, counted as at most
    // 65536. One description serves the state lists of all subscriptions.
    if (!newDescription(&self->durSubVirtualWriterListDescription,
                        optimumLevel(property->expectedVirtualWriters, 65536),
                        self->descriptionsCreated, kStateDescription)) {
        return fail(&MOX_LOG_CREATION_FAILURE_s,
                    "durable subscription virtual writer list description");
    }
    self->durSubVirtualWriterPool =
        newPool(sizeof(State), 2, -1, true, "struct WriterHistoryDurableSubscriptionVirtualWriter");
    if (self->durSubVirtualWriterPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "remote reader virtual writer pool");
    }
    self->quorumPool =
        newPool(sizeof(Quorum), 2, -1, true, "struct WriterHistoryDurableSubscriptionQuorum");
    if (self->quorumPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "quorum pool");
    }
    self->snIntervalPool = newIntervalPool(2);
    if (self->snIntervalPool == nullptr) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "sequence number interval pool");
    }
    if (!newDescription(&self->snIntervalListDescription, optimumLevel(property->expectedSamples),
                        self->descriptionsCreated, kIntervalDescription)) {
        return fail(&MOX_LOG_CREATION_FAILURE_s, "sn interval list description");
    }
    // These lists are working space for updateDurSubQuorumState and belong to the manager, so that
    // call must not run twice at once on the same manager.
    if (!initIntervals(self, &self->scratchIntervals) ||
        !initIntervals(self, &self->carryIntervals) ||
        !initIntervals(self, &self->carryNextIntervals)) {
        return fail(&MOX_LOG_INIT_FAILURE_s, "sequence number interval list");
    }
    // Persistence needs a connection and a table id of the accepted form; lacking either, creation
    // fails instead of going on in memory only.
    if (self->intervalBufferUnits > 0) {
        if (odbcPlugin == nullptr || !WriterHistoryOdbcPlugin_isValidTableId(tableId) ||
            !WriterHistoryDurableSubscriptionManager_createInsertDurSubStatement(self) ||
            !WriterHistoryDurableSubscriptionManager_createUpdateDurSubStatement(self) ||
            !WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement(self,
                                                                                              0) ||
            !WriterHistoryDurableSubscriptionManager_createSelectDurSubVirtualWriterStatement(self,
                                                                                              1) ||
            !WriterHistoryDurableSubscriptionManager_createDeleteDurSubStatement(self) ||
            !WriterHistoryDurableSubscriptionManager_createSelectAllDurSubStatement(self)) {
            return fail(&MOX_LOG_INIT_FAILURE_s, "database stmt");
        }
    }
    return self;
}

// Takes the manager down against the order of construction. Subscriptions go first because
// removing them returns records to the pools and marks virtual writers; then the interval lists,
// the descriptions they refer to, and only then the pools. Null is accepted.
void WriterHistoryDurableSubscriptionManager_delete(
    struct WriterHistoryDurableSubscriptionManager *self) {
    if (self == nullptr) {
        return;
    }
    drainList(&self->durableSubscriptionList, [self](REDASkiplistNode *node) {
        WriterHistoryDurableSubscriptionManager_removeDurSub(self, nullptr, durSubOf(node));
    });
    REDASequenceNumberIntervalList_finalize(&self->scratchIntervals);
    REDASequenceNumberIntervalList_finalize(&self->carryIntervals);
    REDASequenceNumberIntervalList_finalize(&self->carryNextIntervals);
    deleteDescriptions(self->descriptionsCreated,
                       {{kSubDescription, &self->durableSubscriptionListDescription},
                        {kStateDescription, &self->durSubVirtualWriterListDescription},
                        {kIntervalDescription, &self->snIntervalListDescription}});
    REDAFastBufferPool_delete(self->durSubPool);
    REDAFastBufferPool_delete(self->durSubVirtualWriterPool);
    REDAFastBufferPool_delete(self->quorumPool);
    REDAFastBufferPool_delete(self->snIntervalPool);
    WriterHistoryDurableSubscriptionManager_dropStatements(self);
    if (self->intervalBuffer != nullptr) {
        MOXOsapiHeap_freeBufferNotAligned(self->intervalBuffer);
    }
    MOXOsapiHeap_freeStructure(self);
}

// Finds the subscription or creates it. For one that exists only the quorum field is updated, and
// nothing is marked as changed. A new one is linked first and completed afterwards, so later
// failures can be undone through removeDurSub. Null means that the name did not fit or that
// creation failed.
struct WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_assertDurSub(
    struct WriterHistoryDurableSubscriptionManager *self, int *existed, const char *name,
    int quorum, struct REDAWorker *worker) {
    DurSub key{};
    if (!makeKey(key, name)) {
        return nullptr;
    }
    DurSub *durSub = durSubOf(findDurSubNode(self, key));
    if (durSub != nullptr) {
        if (existed != nullptr) {
            *existed = 1;
        }
        durSub->quorum = quorum;
        return durSub;
    }
    durSub = static_cast<DurSub *>(REDAFastBufferPool_getBufferWithSize(
        self->durSubPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
    if (durSub == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_GET_FAILURE_s, "durable subscription");
        return nullptr;
    }
    *durSub = DurSub{};
    std::memcpy(durSub->name, key.name, sizeof key.name);
    durSub->quorum = quorum;
    REDAInlineList_initialize(&durSub->virtualWriterStateList);
    if (!insertRecord(&self->durableSubscriptionList, self->durSubPool, durSub,
                      "durable subscription")) {
        return nullptr;
    }
    // The new subscription takes part in the intersections from its place in name order onwards,
    // so the next recomputation has to start no later than here.
    becomeFirstChanged(self, durSub);
    markEveryVirtualWriter(self);
    if (existed != nullptr) {
        *existed = 0;
    }
    // If this fails, removeDurSub recognises the uninitialised state list by its missing signature
    // and leaves it alone.
    if (!REDASkiplist_init(&durSub->virtualWriterStates, &self->durSubVirtualWriterListDescription,
                           WriterHistoryDurableSubscriptionVirtualWriter_compare, nullptr, 0, 0)) {
        WriterHistoryLog_fatal(&MOX_LOG_INIT_FAILURE_s, "durable subscription virtual writer list");
        WriterHistoryDurableSubscriptionManager_removeDurSub(self, nullptr, durSub);
        return nullptr;
    }
    if (self->intervalBufferUnits > 0 &&
        !WriterHistoryDurableSubscriptionManager_restoreDurSubState(self, durSub, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "restore durable subscription state");
        WriterHistoryDurableSubscriptionManager_removeDurSub(self, nullptr, durSub);
        return nullptr;
    }
    // Restoring may already have created the state for the manager's own writer GUID; it is
    // asserted here only if it did not.
    if (durSub->ownVirtualWriterState == nullptr) {
        int reason = 0;
        if (WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
                self, &reason, durSub, &self->writerGuid, worker) == nullptr) {
            // Running out of instances is tolerated: the subscription is returned without a state
            // for the own writer. Code that reads ownVirtualWriterState must therefore expect
            // null. Other failures remove the subscription again.
            if (reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
                WriterHistoryLog_exception(&MOX_LOG_ASSERT_FAILURE_s,
                                           "durable subscription virtual writer");
            } else {
                WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s,
                                       "durable subscription virtual writer");
                WriterHistoryDurableSubscriptionManager_removeDurSub(self, nullptr, durSub);
                return nullptr;
            }
        }
    }
    return durSub;
}

// Takes either the record or, when durSub is null, the name to look up; an unknown name is
// silently ignored. The name is not read when a record is given, which is why internal callers
// pass null for it.
void WriterHistoryDurableSubscriptionManager_removeDurSub(
    struct WriterHistoryDurableSubscriptionManager *self, const char *name,
    struct WriterHistoryDurableSubscription *durSub) {
    if (durSub == nullptr) {
        DurSub key{};
        if (!makeKey(key, name)) {
            return;
        }
        durSub = durSubOf(findDurSubNode(self, key));
        if (durSub == nullptr) {
            return;
        }
    }
    if (skiplistInitialized(&durSub->virtualWriterStates)) {
        REDAInlineListNode *n;
        // Each removal unlinks the first state, so the loop takes the head afresh instead of
        // stepping on from a node that has gone back to its pool.
        while ((n = REDAInlineList_getFirst(&durSub->virtualWriterStateList)) != nullptr) {
            WriterHistoryDurableSubscriptionManager_removeDurSubVirtualWriter(self, durSub,
                                                                              stateOfNode(n));
        }
        REDASkiplist_finalize(&durSub->virtualWriterStates);
        // Removing the states marked just the virtual writers this subscription had a state for.
        // The announced ones are marked as well, since with one subscription fewer their
        // intersection may grow.
        markAnnounced(self);
    }
    REDASkiplistNode *own = findDurSubNode(self, *durSub);
    if (own == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "update durable subscription state");
        // The pointer is cleared so that later updates do not start from a record that is not in
        // the list.
        if (self->firstChangedDurSub == durSub) {
            self->firstChangedDurSub = nullptr;
        }
        return;
    }
    // Prefixes stored behind the removed subscription still include it, so they have to be
    // recomputed. With a, b and c in the list and c as first change, removing b keeps c. With a as
    // first change the test fails and a stays, since a walk from there covers c anyway. This must
    // precede the unlinking, as it needs the node's neighbours.
    if (self->firstChangedDurSub == nullptr || self->firstChangedDurSub == durSub ||
        std::strcmp(durSub->name, self->firstChangedDurSub->name) <= 0) {
        // Without a successor the recomputation starts at the new last one.
        self->firstChangedDurSub = successorOrPrevious<DurSub>(&self->durableSubscriptionList, own);
    }
    // A cursor standing on this node moves to its successor, so an iteration under way does not
    // continue from a removed node.
    if (self->durSubCursor == own) {
        self->durSubCursor = own->forward[0];
    }
    removeRecord(&self->durableSubscriptionList, durSub);
    REDAFastBufferPool_returnBuffer(self->durSubPool, durSub);
}

// Null stands both for an unknown name and for one that does not fit the record.
struct WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_findDurSub(
    struct WriterHistoryDurableSubscriptionManager *self, const char *name) {
    DurSub key{};
    if (!makeKey(key, name)) {
        return nullptr;
    }
    return durSubOf(findDurSubNode(self, key));
}

int WriterHistoryDurableSubscriptionManager_getDurSubCount(
    struct WriterHistoryDurableSubscriptionManager *self) {
    return self->durableSubscriptionList.count;
}

// The walk's position is kept in the manager, so only one iteration can run at a time; starting
// another resets the first.
struct WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_getFirstDurSub(
    struct WriterHistoryDurableSubscriptionManager *self) {
    return walkFirst<DurSub>(self->durSubCursor, &self->durableSubscriptionList);
}

struct WriterHistoryDurableSubscription *WriterHistoryDurableSubscriptionManager_getNextDurSub(
    struct WriterHistoryDurableSubscriptionManager *self) {
    return walkNext<DurSub>(self->durSubCursor);
}

// Finalizes just the two lists that each level owns. The top level's levelAckedIntervals points at
// the state's ackedIntervals, which the caller finalizes itself; doing it here as well would
// finalize that list twice.
void WriterHistoryDurableSubscriptionManager_finalizeVirtualWriterQuorumList(
    struct WriterHistoryDurableSubscriptionManager *self,
    struct WriterHistoryDurableSubscriptionVirtualWriter *state) {
    REDAInlineListNode *n;
    while ((n = REDAInlineList_getFirst(&state->quorumLevels)) != nullptr) {
        Quorum *q = quorumOfNode(n);
        REDASequenceNumberIntervalList_finalize(&q->protocolAckedIntervals);
        REDASequenceNumberIntervalList_finalize(&q->ownLevelAckedIntervals);
        REDAInlineList_removeNodeEA(&state->quorumLevels, n);
        REDAFastBufferPool_returnBuffer(self->quorumPool, q);
    }
}

// Finds the subscription's state for a virtual writer or builds it: record, interval lists, quorum
// levels, link to the shared virtual writer, then the persisted state. The failure reason lets
// callers tell a shortage of instances, which they log as an exception or tolerate, from real
// errors.
struct WriterHistoryDurableSubscriptionVirtualWriter *
WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
    struct WriterHistoryDurableSubscriptionManager *self, int *failReason,
    struct WriterHistoryDurableSubscription *durSub, const struct MIGRtpsGuid *virtualGuid,
    struct REDAWorker *worker) {
    int reasonStore = 0;
    int &reason = failReason != nullptr ? *failReason : reasonStore;
    // Set to the error code up front, so that the early returns below need not set it.
    reason = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    if (State *found = findState<State>(&durSub->virtualWriterStates, *virtualGuid)) {
        reason = PAVO_WRITER_HISTORY_RETCODE_OK;
        return found;
    }
    auto *state = static_cast<State *>(REDAFastBufferPool_getBufferWithSize(
        self->durSubVirtualWriterPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
    if (state == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_GET_FAILURE_s, "durable subscription virtual writer");
        return nullptr;
    }
    *state = State{};
    state->virtualGuid = *virtualGuid;
    REDAInlineList_initialize(&state->quorumLevels);
    if (!insertRecord(&durSub->virtualWriterStates, self->durSubVirtualWriterPool, state,
                      nullptr)) {
        return nullptr;
    }
    // The state is now in both the skiplist, used for lookup, and the inline list, used for
    // walking. removeDurSubVirtualWriter takes it out of both, so from this point undo is the way
    // to fail.
    REDAInlineList_addNodeToBackEA(&durSub->virtualWriterStateList, &state->node);
    auto undo = [&]() {
        WriterHistoryDurableSubscriptionManager_removeDurSubVirtualWriter(self, durSub, state);
        return nullptr;
    };
    if (!initIntervals(self, &state->ackedIntervals) ||
        !initIntervals(self, &state->prefixAckedIntervals)) {
        WriterHistoryLog_fatal(&MOX_LOG_INIT_FAILURE_s, "sequence number interval list");
        return undo();
    }
    // Level k collects what has been acknowledged at least k times. With a quorum of 3 there are
    // levels 1, 2 and 3, and a sample counts for the subscription once it reaches level 3.
    for (int k = 1; k <= durSub->quorum; ++k) {
        auto *q = static_cast<Quorum *>(REDAFastBufferPool_getBufferWithSize(
            self->quorumPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
        if (q == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_GET_FAILURE_s, "quorum");
            WriterHistoryLog_fatal(&MOX_LOG_INIT_FAILURE_s, "quorum list");
            return undo();
        }
        *q = Quorum{};
        q->level = k;
        if (!initIntervals(self, &q->protocolAckedIntervals) ||
            !initIntervals(self, &q->ownLevelAckedIntervals)) {
            // This level is not linked yet, so undo would not find it and it has to be given back
            // by hand.
            REDASequenceNumberIntervalList_finalize(&q->protocolAckedIntervals);
            REDAFastBufferPool_returnBuffer(self->quorumPool, q);
            WriterHistoryLog_fatal(&MOX_LOG_INIT_FAILURE_s, "quorum list");
            return undo();
        }
        // The top level writes straight into the state's ackedIntervals, so what meets the quorum
        // is there without a copy. With a quorum of 2, level 1 uses its own list and level 2 the
        // state's.
        q->levelAckedIntervals =
            k == durSub->quorum ? &state->ackedIntervals : &q->ownLevelAckedIntervals;
        REDAInlineList_addNodeToBackEA(&state->quorumLevels, &q->node);
    }
    state->virtualWriter =
        assertStateVirtualWriter(self->virtualWriterList, reason, virtualGuid, worker);
    if (state->virtualWriter == nullptr) {
        // Only the shortage of instances keeps its own code; other reasons are folded into the
        // general error.
        if (reason != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            reason = PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        const int kept = reason;
        undo();
        reason = kept;
        return nullptr;
    }
    // A shortcut to the state of the manager's own writer, from which lastProtocolAckSn is
    // derived. It is reset when that state is removed.
    if (guidEqual(*virtualGuid, self->writerGuid)) {
        durSub->ownVirtualWriterState = state;
    }
    if (self->intervalBufferUnits > 0) {
        if (!WriterHistoryDurableSubscriptionManager_restoreDurSubVirtualWriterState(self, durSub,
                                                                                     state)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "restore durable subscription state");
            reason = PAVO_WRITER_HISTORY_RETCODE_ERROR;
            return undo();
        }
        // The restored state may bring a higher protocolAckedSn, which the subscription's own
        // figure has to follow.
        WriterHistoryDurableSubscription_refreshLastProtocolAckSn(durSub);
    }
    reason = PAVO_WRITER_HISTORY_RETCODE_OK;
    return state;
}

// Also serves as the undo for a state that was only partly built, hence the tests for a missing
// virtual writer and an unlinked node. The record goes back to the pool last, after both lists
// have let go of it.
void WriterHistoryDurableSubscriptionManager_removeDurSubVirtualWriter(
    struct WriterHistoryDurableSubscriptionManager *self,
    struct WriterHistoryDurableSubscription *durSub,
    struct WriterHistoryDurableSubscriptionVirtualWriter *state) {
    WriterHistoryDurableSubscriptionManager_finalizeVirtualWriterQuorumList(self, state);
    REDASequenceNumberIntervalList_finalize(&state->ackedIntervals);
    REDASequenceNumberIntervalList_finalize(&state->prefixAckedIntervals);
    // With this state gone the intersection for its virtual writer may differ, so it is queued for
    // recomputation.
    if (state->virtualWriter != nullptr) {
        WriterHistoryVirtualWriterList_markDurAckChanged(self->virtualWriterList,
                                                         state->virtualWriter);
    }
    if (durSub->ownVirtualWriterState == state) {
        durSub->ownVirtualWriterState = nullptr;
    }
    if (state->node.list != nullptr) {
        REDAInlineList_removeNodeEA(&durSub->virtualWriterStateList, &state->node);
    }
    removeRecord(&durSub->virtualWriterStates, state);
    REDAFastBufferPool_returnBuffer(self->durSubVirtualWriterPool, state);
}

// Adds acknowledged numbers to the quorum levels. With allLevels they go into each level at once.
// Otherwise they count as one more acknowledgement: what a level already held moves on to the
// next. With a quorum of 2, level 1 at 1-5 and level 2 empty, a new 3-8 makes level 1 hold 1-8 and
// level 2 hold 3-5. changed reports growth of the top level only.
int WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
    struct WriterHistoryDurableSubscriptionManager *self, int *changed,
    struct WriterHistoryDurableSubscriptionVirtualWriter *state, int allLevels,
    const struct REDASequenceNumberInterval *protocolInterval,
    struct REDASequenceNumberIntervalList *intervals) {
    if (changed != nullptr) {
        *changed = 0;
    }
    REDASequenceNumberIntervalList *n = intervals;
    // A protocol interval takes precedence over the list and is turned into a one-entry list, so
    // that one loop serves both kinds.
    if (protocolInterval != nullptr) {
        REDASequenceNumberIntervalList_clear(&self->scratchIntervals);
        // An interval whose end lies before its start is empty, which is a success without a
        // change.
        if (snLess(protocolInterval->lastSn, protocolInterval->firstSn)) {
            return 1;
        }
        if (!REDASequenceNumberIntervalList_assertInterval(
                &self->scratchIntervals, nullptr, &protocolInterval->firstSn,
                &protocolInterval->lastSn, nullptr, nullptr)) {
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "sequence number interval");
            return 0;
        }
        n = &self->scratchIntervals;
    }
    if (n == nullptr || intervalListEmpty(n)) {
        return 1;
    }
    REDASequenceNumberIntervalList *scratch[3] = {&self->scratchIntervals, &self->carryIntervals,
                                                  &self->carryNextIntervals};
    bool topGrew = false;
    Quorum *top = topLevel(state);
    for (REDAInlineListNode *ln = REDAInlineList_getFirst(&state->quorumLevels); ln != nullptr;
         ln = REDAInlineListNode_getNext(ln)) {
        Quorum *q = quorumOfNode(ln);
        // Protocol and other acknowledgements are counted in separate lists, so the one kind never
        // helps the other to reach the quorum.
        REDASequenceNumberIntervalList *levelList =
            protocolInterval != nullptr ? &q->protocolAckedIntervals : q->levelAckedIntervals;
        const bool isTop = q == top;
        REDASequenceNumberIntervalList *carry = nullptr;
        if (!allLevels && !isTop) {
            // The overlap needs a list other than n, because n is still read by the intersection
            // and by the merge that follows.
            for (REDASequenceNumberIntervalList *s : scratch) {
                if (s != n) {
                    carry = s;
                    break;
                }
            }
            // The overlap must be taken before the merge. Afterwards the level would contain all
            // of n, and a single acknowledgement would climb to the top.
            if (!REDASequenceNumberIntervalList_intersect(carry, n, levelList)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                       "intersect sequence number interval list");
                return 0;
            }
        }
        int grew = 0;
        // The caller may hand in the level's own list, in which case there is nothing to merge.
        if (n != levelList && !REDASequenceNumberIntervalList_merge(levelList, &grew, n)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "merge sequence number interval");
            return 0;
        }
        // The top level ends the loop, and its growth alone decides whether the subscription's
        // acknowledged set has changed.
        if (isTop) {
            topGrew = grew != 0;
            break;
        }
        if (!allLevels) {
            // If nothing overlapped, no higher level can gain anything.
            if (intervalListEmpty(carry)) {
                break;
            }
            n = carry;
        }
    }
    if (topGrew) {
        if (protocolInterval != nullptr) {
            REDASequenceNumberInterval *first =
                REDASequenceNumberIntervalList_getFirstInterval(&top->protocolAckedIntervals);
            // Every sn from 1 up to protocolAckedSn is acknowledged: a first
            // interval that starts later leaves it where it is.
            if (first != nullptr && !snLess(kSnOne, first->firstSn)) {
                state->protocolAckedSn = first->lastSn;
            }
        }
        if (changed != nullptr) {
            *changed = 1;
        }
    }
    return 1;
}

// Applies an acknowledgement to a subscription and queues the follow-up work. Without a reader it
// holds for the subscription as a whole and fills all levels; with one it counts as a single
// acknowledgement towards the quorum. The combined result is not touched here; that waits for
// updateDurAckState.
int WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
    struct WriterHistoryDurableSubscriptionManager *self,
    struct WriterHistoryDurableSubscription *durSub, struct WriterHistoryRemoteReader *reader,
    const struct MIGRtpsGuid *virtualGuid,
    const struct REDASequenceNumberInterval *protocolInterval,
    struct REDASequenceNumberIntervalList *intervals, struct REDAWorker *worker) {
    if (durSub == nullptr) {
        // A reader without a durable subscription, or one whose subscription is not known, has
        // nothing to update, which is a success.
        if (reader == nullptr || !reader->hasDurableSubscription) {
            return 1;
        }
        durSub = WriterHistoryDurableSubscriptionManager_findDurSub(
            self, reader->durableSubscriptionName);
        if (durSub == nullptr) {
            return 1;
        }
    }
    int reason = 0;
    // The first acknowledgement for a virtual writer creates its state here.
    State *state = WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
        self, &reason, durSub, virtualGuid, worker);
    if (state == nullptr) {
        if (reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            WriterHistoryLog_exception(&MOX_LOG_ASSERT_FAILURE_s,
                                       "durable subscription virtual writer");
        } else {
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s,
                                   "durable subscription virtual writer");
        }
        return 0;
    }
    int changed = 0;
    if (!WriterHistoryDurableSubscriptionManager_updateDurSubQuorumState(
            self, &changed, state, reader == nullptr ? 1 : 0, protocolInterval, intervals)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "update dur sub quorum");
        return 0;
    }
    // As long as the quorum is not met by further samples, nothing is marked or written to the
    // database, although lower levels may have grown.
    if (!changed) {
        return 1;
    }
    if (protocolInterval != nullptr) {
        WriterHistoryDurableSubscription_refreshLastProtocolAckSn(durSub);
    }
    if (state->virtualWriter != nullptr) {
        WriterHistoryVirtualWriterList_markDurAckChanged(self->virtualWriterList,
                                                         state->virtualWriter);
    }
    if (self->intervalBufferUnits > 0 && self->odbcPlugin != nullptr &&
        !WriterHistoryDurableSubscriptionManager_persistDurSubState(self, durSub, state)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "persist durable subscription");
        return 0;
    }
    becomeFirstChanged(self, durSub);
    return 1;
}

// Recomputes the intersection over all subscriptions, for one virtual writer or, with a null GUID,
// for those in the changed list. Each state keeps the intersection up to and including its
// subscription, so the walk can start near the first change instead of at the front. If only c of
// a, b and c changed, it loads the prefix stored at b and narrows it by c.
int WriterHistoryDurableSubscriptionManager_updateDurAckState(
    struct WriterHistoryDurableSubscriptionManager *self, const struct MIGRtpsGuid *virtualGuid,
    struct REDAWorker *worker) {
    if (self->firstChangedDurSub == nullptr) {
        return 1;
    }
    WriterHistoryVirtualWriterList *list = self->virtualWriterList;
    VirtualWriter *only = nullptr;
    if (virtualGuid != nullptr) {
        int reason = 0;
        only = WriterHistoryVirtualWriterList_assertVirtualWriter(
            list, &reason, nullptr, virtualGuid, 0, kSnZero, kSnZero, kSnZero, kSnZero, worker);
        if (only == nullptr) {
            // A shortage of instances is logged but returns 1: there is no virtual writer to
            // update.
            if (reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
                WriterHistoryLog_exception(&MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
                return 1;
            }
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
            return 0;
        }
        // The old value is saved now because the walk overwrites durAckedSn while it is still
        // computing.
        only->previousDurAckedSn = only->durAckedSn;
    } else {
        for (REDAInlineListNode *c = REDAInlineList_getFirst(&list->durAckChangedList);
             c != nullptr; c = REDAInlineListNode_getNext(c)) {
            VirtualWriter *v = durChangedOf(c);
            v->previousDurAckedSn = v->durAckedSn;
        }
    }
    // firstChangedDurSub is a record, while the walk needs its skiplist node, so it is looked up
    // by name.
    DurSub key{};
    if (!makeKey(key, self->firstChangedDurSub->name)) {
        return 0;
    }
    REDASkiplistNode *firstNode = findDurSubNode(self, key);
    if (firstNode == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "update durable subscription state");
        return 0;
    }
    // Nothing before the first change has been altered, so the prefix stored at the predecessor
    // still holds. Without a predecessor the walk starts at the changed subscription itself.
    REDASkiplistNode *predecessor = skiplistPrevious(&self->durableSubscriptionList, firstNode);
    const bool fromPredecessor = predecessor != nullptr;
    REDASkiplistNode *start = fromPredecessor ? predecessor : firstNode;

    // Handles one state of the subscription being visited. The running result lives in the virtual
    // writer, in currentDurAckIntervals and durAckedSn, so the states have to be visited in
    // subscription order with the start first.
    auto step = [&](State *s, bool isStart) {
        VirtualWriter *v = s->virtualWriter;
        if (isStart) {
            REDASequenceNumberIntervalList *from =
                fromPredecessor ? &s->prefixAckedIntervals : &s->ackedIntervals;
            if (!intervalListCopy(&v->currentDurAckIntervals, from)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "merge sequence number interval");
                return 0;
            }
            // The predecessor only supplies its stored values; its own prefix is already right and
            // is not rewritten.
            if (fromPredecessor) {
                v->durAckedSn = s->prefixProtocolAckedSn;
                return 1;
            }
            // For the very first subscription the prefix is simply its own acknowledged set.
            if (!intervalListCopy(&s->prefixAckedIntervals, &s->ackedIntervals)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "merge sequence number interval");
                return 0;
            }
            v->durAckedSn = s->protocolAckedSn;
            s->prefixProtocolAckedSn = s->protocolAckedSn;
            return 1;
        }
        // Later subscriptions narrow the running intersection by their own set, and the outcome is
        // kept as their prefix for the next partial walk.
        if (!narrowToRecord(&v->temporalDurAckIntervals, &v->currentDurAckIntervals,
                            &s->ackedIntervals, &s->prefixAckedIntervals)) {
            return 0;
        }
        // durAckedSn is a running minimum: protocol values of 9, 6 and 8 leave 9, 6 and 6 as the
        // stored prefixes.
        if (snLess(s->protocolAckedSn, v->durAckedSn)) {
            v->durAckedSn = s->protocolAckedSn;
        }
        s->prefixProtocolAckedSn = v->durAckedSn;
        return 1;
    };

    // The walk is shared code; the callbacks supply how to reach a record, assert its state, visit
    // its states and judge a failed assertion.
    const int walked = walkRecords<&VirtualWriter::durAckChanged>(
        start, only, virtualGuid, &list->durAckChangedList, durSubOf, durChangedOf,
        [&](DurSub *d, int *reason, const MIGRtpsGuid *guid) {
            return WriterHistoryDurableSubscriptionManager_assertDurSubVirtualWriter(
                self, reason, d, guid, worker);
        },
        [](DurSub *d, auto fn) {
            for (REDAInlineListNode *sn = REDAInlineList_getFirst(&d->virtualWriterStateList);
                 sn != nullptr; sn = REDAInlineListNode_getNext(sn)) {
                if (!fn(stateOfNode(sn))) {
                    return false;
                }
            }
            return true;
        },
        step,
        [](int reason, bool forOnly) {
            if (reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
                WriterHistoryLog_exception(&MOX_LOG_ASSERT_FAILURE_s,
                                           "durable subscription virtual writer");
                // A subscription without room for the one virtual writer is
                // passed over.
                return forOnly ? kSkipRecord : 0;
            }
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s,
                                   "durable subscription virtual writer");
            return 0;
        });
    if (walked != kRecordsWalked) {
        return walked;
    }

    // Runs once the walk is complete. The difference must be taken before durAckedIntervals is
    // overwritten: with 1-5 before and 1-8 now, newlyDurAckedIntervals receives 6-8, and after the
    // copy it would be empty. Clearing durAckChanged comes last, so a virtual writer that failed
    // halfway keeps its mark.
    auto finish = [&](VirtualWriter *v) {
        if (!REDASequenceNumberIntervalList_substract(
                &v->newlyDurAckedIntervals, &v->currentDurAckIntervals, &v->durAckedIntervals)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                   "substract sequence number interval list");
            return 0;
        }
        if (!intervalListCopy(&v->durAckedIntervals, &v->currentDurAckIntervals)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "merge sequence number interval");
            return 0;
        }
        v->durAckChanged = 0;
        return 1;
    };
    // A virtual writer still waiting for its recomputation needs the walk to
    // start where the first change was.
    return finishChangedVirtualWriters<&VirtualWriter::durAckChanged>(
        &list->durAckChangedList, durChangedOf, only, self->firstChangedDurSub, finish);
}

// Follows the own writer's protocolAckedSn upwards only; a lower value, or no state for the own
// writer, leaves lastProtocolAckSn as it is.
int WriterHistoryDurableSubscription_refreshLastProtocolAckSn(
    struct WriterHistoryDurableSubscription *durSub) {
    State *own = durSub->ownVirtualWriterState;
    if (own != nullptr && snLess(durSub->lastProtocolAckSn, own->protocolAckedSn)) {
        durSub->lastProtocolAckSn = own->protocolAckedSn;
    }
    return 1;
}

} // extern "C"
