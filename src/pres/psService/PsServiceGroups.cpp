// Publishers and subscribers: creation, enabling, destruction, property and
// listener, the lookups of their endpoints, the walk of the groups and the
// lock of both group tables.
#include <cstring>

#include "PsServiceGroupsI.h"
#include "cdr/cdr_stream.h"
#include "clock/clock_clock.h"
#include "commend/commend_facade.h"
#include "log/log_common.h"
#include "log/log_log.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_odbc.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "pres/pres_sequence.h"
#include "pres/pres_topic.h"
#include "reda/guards.hpp"
#include "reda/reda_worker.h"

// The participant reads the heads; they stay first.
static_assert(offsetof(PRESPsWriterGroup, head) == 0);
static_assert(offsetof(PRESPsReaderGroup, head) == 0);
static_assert(offsetof(PRESLocalEndpoint, head) == 0);
// With the entity first in the head and the head first in the group, one address serves as group,
// head and entity.
static_assert(offsetof(PRESGroupHead, entity) == 0);

namespace pavo::pres::psService {

namespace {

// The event listener indexes of the group listener notifications.
constexpr int kNotifyReaderGroupListener = 18;
constexpr int kNotifyWriterGroupListener = 19;

// The cast relies on parent being the first member of PRESPsService; fillGroup hands out
// &me->parent as head.service.
PRESPsService *asPs(PRESService *service) {
    return reinterpret_cast<PRESPsService *>(service);
}

// Classifies a kind: false (after the precondition failure) when it names no
// group.
bool classify(uint32_t kind, bool *publisher) {
    if (pavo::pres::isPublisher(kind)) {
        *publisher = true;
        return true;
    }
    if (pavo::pres::isSubscriber(kind)) {
        *publisher = false;
        return true;
    }
    preconditionFailed();
    return false;
}

// Reads the kind from the group's own object id, so the entry points need no kind argument. The
// group object lives inside its table record, so the pointer is good just as long as that record
// is.
bool classifyGroup(void *group, bool *publisher) {
    if (group == nullptr) {
        preconditionFailed();
        return false;
    }
    return classify(groupHead(group)->entity.guid.objectId, publisher);
}

// The group's record through its self reference.
bool gotoGroup(const ServiceCursor &cursor, void *group) {
    // selfReference was stored by fillGroup when the record was made. It leads the cursor to the
    // record without a key lookup.
    if (!cursor.gotoReference(&groupHead(group)->selfReference)) {
        cursor.logGotoReferenceFailure();
        return false;
    }
    return true;
}
// A non-null result leaves the area held: the caller has to give it back with
// REDACursor_finishReadWriteArea on the same cursor, on its failure paths too.
void *modifyGroup(const ServiceCursor &cursor, const char *table) {
    void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, table);
    }
    return rw;
}

// ---- creation ----

PRESPsWriterGroupProperty defaultWriterGroupProperty() {
    // Members not set below stay zero or null. A group made from the default therefore needs no
    // pooled buffers, because takeGroupBuffers skips a zero length and null names.
    PRESPsWriterGroupProperty p{};
    p.presentation.groupPresentationWord = 1;
    p.publisherAutoEnable = 1;
    const PRESPsPublisherThreadSettings thread{-9999999, -1};
    p.publisherSettings.asynchronousPublisherThread = thread;
    p.publisherSettings.asynchronousBatchThread = thread;
    p.publisherSettings.topicQueryPublicationThread = thread;
    p.publisherSettings.disableAsynchronousBatch = 1;
    return p;
}
PRESPsReaderGroupProperty defaultReaderGroupProperty() {
    PRESPsReaderGroupProperty p{};
    p.presentation.groupPresentationWord = 1;
    p.subscriberAutoEnable = 1;
    return p;
}

// The 48-byte block of the GUID and the two clock readings, digested.
void computeIncarnationDigest(PRESPsService *me, PRESPsWriterGroup *group) {
    // Bytes 0 to 15 hold the four GUID words. The first reading puts its seconds at 16 and its
    // fraction at 24, the second at 32 and 40. Bytes that the fields do not cover stay zero, so
    // the digest never depends on stale stack content.
    unsigned char block[48] = {};
    const MIGRtpsGuid &guid = group->head.entity.guid;
    const uint32_t words[4] = {guid.hostId, guid.appId, guid.instanceId, guid.objectId};
    std::memcpy(block, words, sizeof(words));
    // Without a facade or clock both readings stay zero and the digest follows from the GUID
    // alone; creation goes on.
    MOXClock *clock = me->facade != nullptr ? me->facade->clock : nullptr;
    for (int i = 0; i < 2; ++i) {
        MOXNtpTime now{};
        if (clock != nullptr) {
            (void)clock->getTime(clock, &now);
        }
        std::memcpy(block + 16 + 16 * i, &now.sec, sizeof(now.sec));
        std::memcpy(block + 24 + 16 * i, &now.frac, sizeof(now.frac));
    }
    MOXCdrStream stream{};
    stream.buffer = reinterpret_cast<char *>(block);
    stream.bufferLength = sizeof(block);
    // The position goes to the end of the block, as if all 48 bytes had been written through the
    // stream.
    stream.currentPosition = stream.buffer + sizeof(block);
    MOXCdrStream_computeMD5(&stream, group->incarnationDigest);
}

// The arguments of one createGroup call after its defaults are applied. It lives on that call's
// stack, and property may point at a default there too, so nothing that outlives the call may keep
// a pointer to either.
struct CreateRequest {
    PRESPsService *me;
    bool publisher;
    uint32_t kind;
    const void *property; // never NULL
    void *listener;
    uint32_t mask;
    REDAExclusiveArea *area;
    REDAWorker *worker;
};

// Steps 8 and 9: the pooled buffers of the group data and the names.
template <typename RW>
bool takeGroupBuffers(const CreateRequest &r, RW *rw, const PRESSequenceOctet &groupData,
                      const PRESEntityNameQosPolicy &name, PRESEntityNameQosPolicy *rwName,
                      PRESPsServicePool dataPool, PRESPsServicePool namePool, const char *table) {
    // Buffers have to be in the record before copyFromProperty copies into them. One is taken just
    // for what the property brings: a name without a roleName takes one name buffer. When a later
    // one cannot be had, those already taken stay in the record for its finalizer.
    if (groupData.length != 0 && rw->groupData.buffer == nullptr &&
        !PRESParticipant_getBufferForSequenceOctet(&rw->groupData, r.me->pools[dataPool])) {
        PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
        return false;
    }
    for (auto [text, slot] :
         {std::pair{name.name, &rwName->name}, std::pair{name.roleName, &rwName->roleName}}) {
        if (text == nullptr || *slot != nullptr) {
            continue;
        }
        char *buffer = takeEmptyName(r.me->pools[namePool]);
        if (buffer == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
            return false;
        }
        *slot = buffer;
    }
    return true;
}

// Runs after fillGroup, because the digest needs the finished GUID.
bool finishPublisher(const CreateRequest &r, PRESPsServiceWriterGroupRW *rw) {
    PRESPsWriterGroup *group = &rw->groupObject;
    computeIncarnationDigest(r.me, group);
    group->lastGroupCoherentSetSn = {0, 0};
    group->groupCoherentSetSn = {-1, 0xFFFFFFFFu};
    REDAInlineList_initialize(&group->writerInfoInlineList);
    // The writer info list is built on the inline list, which is why that one is initialized
    // first. An injected failure skips the call and takes the same way out as a real one, through
    // undoCreation.
    if (injectedFailure() || !MIGRtpsWriterInfoList_initFromInlineList(
                                 &group->writerInfoList, &group->writerInfoInlineList)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_WRITER_INFO_LIST_INIT_FAILURE);
        return false;
    }
    return true;
}

bool finishSubscriber(const CreateRequest &r, PRESPsServiceReaderGroupRW *rw) {
    PRESPsReaderGroup *group = &rw->groupObject;
    group->odbcConnectionGroup =
        injectedFailure() ? nullptr : PRESOdbcDatabaseConnectionGroup_new();
    // On failure the pointer is left null in the record, and undoCreation takes that as nothing to
    // delete.
    if (group->odbcConnectionGroup == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "ODBC connection group");
        return false;
    }
    PRESPsServiceGroupPresentation presentation{};
    std::memcpy(&presentation, rw->presentation, sizeof(presentation));
    // Reads the presentation that copyFromProperty has just stored, so this cannot move ahead of
    // that copy. An access scope of 0 or 1 leaves groupSampleIterators null; with 2 the per-worker
    // object is created. If that fails, the connection group made above stays in the record for
    // undoCreation.
    if (presentation.presentation.accessScope > 1) {
        group->groupSampleIterators =
            injectedFailure() ? nullptr
                              : REDAWorkerFactory_createObjectPerWorker(
                                    r.me->workerFactory, "PRESPsReaderQueueGroupSampleIterator",
                                    PRESPsReaderQueueGroupSampleIterator_newPerWorker, nullptr,
                                    PRESPsReaderQueueGroupSampleIterator_deletePerWorker, nullptr);
        if (group->groupSampleIterators == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "worker-specific object");
            return false;
        }
    }
    return true;
}

// Steps 7 to 13 on the asserted record; false after logging.
template <typename RW, typename Group>
bool fillGroup(const CreateRequest &r, RW *rw, Group *group, const REDAWeakReference &self,
               uint32_t objectId) {
    PRESParticipant *participant = r.me->parent.participant;
    PRESGroupHead &head = group->head;
    head.selfReference = self;
    head.entity.participant = participant;
    // Fills in the participant's whole GUID, and the next line replaces its object id with the
    // group's. In the other order the new id would be lost.
    PRESParticipant_getGuid(participant, &head.entity.guid);
    head.entity.guid.objectId = objectId;
    const PRESPsServiceExtension &extension =
        r.publisher ? r.me->resources.writerGroupExtension : r.me->resources.readerGroupExtension;
    // The user's extension area lies inside the same record, behind RW at an aligned offset, so it
    // needs no release of its own. With size 0, or an object id without a user area, userObject
    // stays null from the memset in createTyped.
    if (extension.size > 0 && pavo::pres::hasUserArea(objectId)) {
        head.entity.userObject =
            reinterpret_cast<char *>(rw) + extensionOffset(sizeof(RW), extension.alignment);
    }
    head.service = &r.me->parent;
    // A publisher keeps the area in its head. For a subscriber the member stays null, although the
    // status condition below uses the same area for both kinds.
    if (r.publisher) {
        head.exclusiveArea = r.area;
    }
    if (!PRESStatusCondition_initialize(&head.entity.statusCondition, r.area, r.worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "status condition");
        return false;
    }
    // Set last on purpose: a non-null rw->group tells undoCreation that the status condition
    // exists and has to be finalized. Set earlier, a failed initialization would be followed by a
    // finalize.
    rw->group = group;
    return true;
}

} // namespace

// Control comes back to the caller after the breakpoint call, so each use is followed by the
// caller's own failure return.
void preconditionFailed() {
    PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
    MOXLog_onAssertBreakpoint(nullptr, nullptr);
}

namespace {

// Removes the half-built record the cursor stands on and gives back what
// creation took beyond the finalizer's buffers.
template <typename RW>
void undoCreation(const CreateRequest &r, const ServiceCursor &cursor, RW *rw, bool counted) {
    if (rw->group != nullptr) {
        (void)PRESStatusCondition_finalize(&groupHead(rw->group)->entity.statusCondition, r.worker);
    }
    // A subscriber may have got as far as both objects, one or none, and the null checks tell
    // these cases apart. The pointers are cleared so that whatever still runs on the record cannot
    // release the objects a second time.
    if constexpr (std::is_same_v<RW, PRESPsServiceReaderGroupRW>) {
        PRESPsReaderGroup &g = rw->groupObject;
        if (g.odbcConnectionGroup != nullptr) {
            PRESOdbcDatabaseConnectionGroup_delete(g.odbcConnectionGroup);
            g.odbcConnectionGroup = nullptr;
        }
        if (g.groupSampleIterators != nullptr) {
            REDAWorkerFactory_destroyObjectPerWorker(r.me->workerFactory, g.groupSampleIterators,
                                                     r.worker);
            g.groupSampleIterators = nullptr;
        }
    }
    if (pavo::reda::isSet(rw->partition)) {
        (void)PRESQosTable_removePartition(r.me->parent.participant, &rw->partition, r.worker);
        pavo::pres::participant::unset(&rw->partition);
    }
    (void)REDACursor_finishReadWriteArea(cursor.get());
    // The area is given back before the record goes. rw and the group object lie inside that
    // record, so neither may be touched from here on. A failed removal is just logged, since
    // creation is already reporting failure.
    if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                          tableName(r.publisher ? PRES_PS_SERVICE_TABLE_WRITER_GROUP
                                                : PRES_PS_SERVICE_TABLE_READER_GROUP));
    }
    // Matches the increment in createTyped, which happens for user kinds alone.
    if (counted) {
        --userGroupCount(r.me, r.publisher);
    }
}

// Inserts a record under the new object id and fills it in place. The result is the groupObject
// inside that record, not a separate allocation. After the insertion, every failure goes through
// undoCreation, so no half-built group stays behind.
template <typename RW, typename Property>
void *createTyped(const CreateRequest &r, const ServiceCursor &cursor, uint32_t objectId,
                  const GroupTable &t) {
    const auto &p = *static_cast<const Property *>(r.property);
    const PRESPsServiceGroupKey key{objectId};
    int exists = 0;
    REDAWeakReference self{};
    auto *rw = injectedFailure()
                   ? nullptr
                   : static_cast<RW *>(REDACursor_assertAndModifyReadWriteArea(
                         cursor.get(), nullptr, &exists, &self, &key, nullptr, r.area));
    // A record that already exists under this key belongs to another group. Its area is given
    // back, and it is neither cleared nor removed; undoCreation must not run on it.
    if (rw == nullptr || exists) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, t.name());
        if (rw != nullptr) {
            (void)REDACursor_finishReadWriteArea(cursor.get());
        }
        return nullptr;
    }
    // The steps below and undoCreation read null or zero as not yet taken, so the record has to be
    // cleared before the first of them runs.
    std::memset(static_cast<void *>(rw), 0, sizeof(RW));
    const bool user = pavo::pres::isUser(objectId);
    // Counted before the first step that can fail, so that the decrement in undoCreation is right
    // for every failure after this point.
    if (user) {
        ++userGroupCount(r.me, r.publisher);
    }
    auto *group = &rw->groupObject;
    bool ok = fillGroup(r, rw, group, self, objectId);
    // With set 0 the copy reports no reason but the generic error, which createGroup has already
    // stored, so the value need not be passed on.
    int reason = PRES_RETURN_ERROR;
    if constexpr (std::is_same_v<RW, PRESPsServiceWriterGroupRW>) {
        // The chain of ok = ok && runs a step just when those before it succeeded. Here buffers
        // come first and then the copy that fills them.
        ok = ok && takeGroupBuffers(r, rw, p.groupData, p.publisherName, &rw->publisherName,
                                    PRES_PS_SERVICE_POOL_WRITER_GROUP_GROUP_DATA,
                                    PRES_PS_SERVICE_POOL_WRITER_GROUP_PUBLISHER_NAME, t.name());
        ok = ok && PRESPsServiceWriterGroupRW_copyFromProperty(&reason, rw, r.me, &p, 0, r.worker);
    } else {
        ok = ok && takeGroupBuffers(r, rw, p.groupData, p.subscriberName, &rw->subscriberName,
                                    PRES_PS_SERVICE_POOL_READER_GROUP_GROUP_DATA,
                                    PRES_PS_SERVICE_POOL_READER_GROUP_SUBSCRIBER_NAME, t.name());
        ok = ok && PRESPsServiceReaderGroupRW_copyFromProperty(&reason, rw, r.me, &p, 0, r.worker);
    }
    if (ok) {
        rw->listener = r.listener;
        rw->listenerMask = r.mask;
        group->presentation = p.presentation;
        // Until the state becomes kGroupEnabled, setGroupProperty still accepts changes to the
        // fixed members.
        group->head.entity.state = kGroupCreated;
        if constexpr (std::is_same_v<RW, PRESPsServiceWriterGroupRW>) {
            ok = finishPublisher(r, rw);
        } else {
            ok = finishSubscriber(r, rw);
        }
    }
    if (!ok) {
        undoCreation(r, cursor, rw, user);
        return nullptr;
    }
    (void)REDACursor_finishReadWriteArea(cursor.get());
    return group;
}

// ---- the walk of a group's endpoints ----

// Calls perEndpoint(rw area, key) for every endpoint record of the group,
// the area held; a false result stops the walk. Failures to reach an area or
// a key are logged and end with false.
template <typename F>
bool forEachEndpointOfGroup(const ServiceCursor &cursor, uint32_t groupOid, F &&perEndpoint) {
    // Relies on keys being ordered by group first. With records {5,2}, {5,9} and {7,1}, a walk of
    // group 5 starts at {5,2} and ends on meeting {7,1}. A walk of group 6 lands on {7,1} at once
    // and visits nothing.
    const PRESPsServiceLocalEndpointKey start{groupOid, 0};
    // No key at or above the start means the group has no endpoints, which counts as success.
    if (!cursor.gotoLargerOrEqual(&start)) {
        return true;
    }
    do {
        const auto *key = cursor.key<PRESPsServiceLocalEndpointKey>(true);
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, cursor.table());
            return false;
        }
        if (key->groupOid != groupOid) {
            return true;
        }
        // The walk takes and gives back the area itself, so perEndpoint must not finish it, and it
        // should not keep rw after it returns.
        void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, cursor.table());
            return false;
        }
        const bool more = perEndpoint(rw, *key);
        (void)REDACursor_finishReadWriteArea(cursor.get());
        // Stopping early is a success too; this is how lookupEndpointFromGroup ends at its first
        // match.
        if (!more) {
            return true;
        }
    } while (cursor.gotoNext());
    return true;
}

// Stores the group listener and mask into every live endpoint of the group.
bool copyListenerToEndpoints(PRESPsService *me, const GroupTable &t, uint32_t groupOid,
                             void *listener, uint32_t mask, REDAWorker *worker) {
    ServiceCursor cursor(t.endpointCursors[0], t.endpointName(), worker);
    if (!cursor) {
        return false;
    }
    (void)me;
    // Each endpoint record carries its own copy of the group's listener and mask, so a change has
    // to be written into all of them.
    return forEachEndpointOfGroup(cursor, groupOid,
                                  [&](void *rw, const PRESPsServiceLocalEndpointKey &) {
                                      // Returning true skips this endpoint but keeps the walk
                                      // going. An endpoint that is gone can still have a record in
                                      // the table.
                                      if (isGone(endpointOf(rw))) {
                                          return true;
                                      }
                                      // The kind of group decides the type of the endpoint
                                      // records, so the cast has to follow t.publisher, which also
                                      // picked the cursor's table.
                                      if (t.publisher) {
                                          auto *w = static_cast<PRESPsServiceWriterRW *>(rw);
                                          w->groupListener = listener;
                                          w->groupListenerMask = mask;
                                      } else {
                                          auto *rr = static_cast<PRESPsServiceReaderRW *>(rw);
                                          rr->groupListener = listener;
                                          rr->groupListenerMask = mask;
                                      }
                                      return true;
                                  });
}

// Posts the event that tells the group listener of its installation. A missing event generator is
// handled like a failed post, with a log entry and false.
bool postGroupListenerEvent(PRESPsService *me, const GroupTable &t, PRESGroupHead *head,
                            uint32_t mask) {
    MOXEventGenerator *generator = me->facade != nullptr ? me->facade->eventGenerator : nullptr;
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    // The event storage holds the group's weak reference and, directly behind it, the mask.
    // Whoever handles the event has to read the same layout. A reference is sent instead of the
    // group's address, so no pointer can dangle if the group goes before the event runs.
    std::memcpy(storage, &head->selfReference, sizeof(head->selfReference));
    std::memcpy(storage + sizeof(head->selfReference), &mask, sizeof(mask));
    MOXEventActivityContextStorage activity{};
    activity.entityWord = static_cast<int32_t>(head->entity.guid.objectId);
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    activity.entry.record.format = "SET GROUP LISTENER";
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    const auto *listener = reinterpret_cast<const MOXEventListener *>(
        &me->eventListeners[t.publisher ? kNotifyWriterGroupListener : kNotifyReaderGroupListener]);
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero, listener, storage, 0, &activity)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

// ---- set property ----

// Steps 4 and 5: buffers for what the new property has, back for what it
// lost. false after logging.
bool adjustBuffers(PRESPsService *me, PRESSequenceOctet *rwData, const PRESSequenceOctet &data,
                   PRESEntityNameQosPolicy *rwName, const PRESEntityNameQosPolicy &name,
                   PRESPsServicePool dataPool, PRESPsServicePool namePool, const char *table,
                   bool *dataChanged) {
    *dataChanged = PRESSequenceOctet_compare(rwData, &data) != 0;
    // The comparison is made before copyFromProperty runs; afterwards record and property would be
    // equal. A buffer moves just when the data turns from empty to filled or back: 0 to 10 bytes
    // takes one, 10 to 0 returns it, and 10 to 20 keeps the one in place.
    if (*dataChanged) {
        if (data.length != 0 && rwData->buffer == nullptr &&
            !PRESParticipant_getBufferForSequenceOctet(rwData, me->pools[dataPool])) {
            PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
            return false;
        }
        if (data.length == 0 && rwData->buffer != nullptr) {
            // The buffer has to go back to a pool, so without one the call fails and the record
            // keeps its buffer.
            if (me->pools[dataPool] == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_RETURN_BUFFER_FAILURE_s, table);
                return false;
            }
            PRESParticipant_returnBufferFromSequenceOctet(rwData, me->pools[dataPool]);
        }
    }
    // Name buffers follow the presence of the text: text without a buffer takes an empty one, a
    // buffer without text goes back, and otherwise the slot is left alone. The characters
    // themselves are left to copyFromProperty.
    for (auto [text, slot] :
         {std::pair{name.name, &rwName->name}, std::pair{name.roleName, &rwName->roleName}}) {
        if (text != nullptr && *slot == nullptr) {
            char *buffer = takeEmptyName(me->pools[namePool]);
            if (buffer == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_GET_BUFFER_FAILURE_s, table);
                return false;
            }
            *slot = buffer;
        } else if (text == nullptr && *slot != nullptr) {
            returnName(slot, me->pools[namePool]);
        }
    }
    return true;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Checks the kind, fills in defaults, locks the table, applies the limit, draws an object id and
// lets createTyped build the record. Each step that fails returns null, and up to createTyped
// nothing has been added that would have to be undone.
void *PRESPsService_createGroup(struct PRESService *service, int *failReason, void *, int kind,
                                const void *property, void *listener, int32_t listenerMask,
                                struct REDAExclusiveArea *groupArea, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    // Just the low byte selects the kind, so 0x102 is read as 0x02.
    const uint32_t kindByte = static_cast<uint32_t>(kind) & 0xFFu;
    bool publisher = false;
    if (me == nullptr || !classify(kindByte, &publisher)) {
        return nullptr;
    }
    // Both defaults are declared at function level because r.property may point at one of them
    // until createTyped returns.
    const PRESPsWriterGroupProperty writerDefault = defaultWriterGroupProperty();
    const PRESPsReaderGroupProperty readerDefault = defaultReaderGroupProperty();
    if (property == nullptr) {
        property = publisher ? static_cast<const void *>(&writerDefault) : &readerDefault;
    }
    const CreateRequest r{me,
                          publisher,
                          kindByte,
                          property,
                          listener,
                          static_cast<uint32_t>(listenerMask),
                          groupArea != nullptr ? groupArea : me->exclusiveArea,
                          worker};
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.cursors[0], t.name(), worker);
    // The table stays locked while the cursor lives, so no other creation can slip in between the
    // limit check below and the increment in createTyped.
    if (!cursor.startedAndLocked()) {
        return nullptr;
    }
    if (pavo::pres::isUser(kindByte)) {
        // A negative maximum means no limit. With a maximum of 2, the third user group is refused
        // because the count is already 2. Groups of other kinds are neither limited nor counted.
        const int32_t maximum = publisher ? me->resources.writerGroupAllocation.maximumCount
                                          : me->resources.readerGroupAllocation.maximumCount;
        if (maximum >= 0 && userGroupCount(me, publisher) >= maximum) {
            PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, t.name(), maximum);
            return nullptr;
        }
    }
    MIGRtpsGuid guid{};
    PRESParticipant_getGuid(me->parent.participant, &guid);
    const MIGRtpsGuidPrefix prefix{guid.hostId, guid.appId, guid.instanceId};
    const uint32_t objectId =
        PRESPsService_getUniqueObjectId(me, kindByte, me->resources.locatorFilterMaxCount, &prefix,
                                        &me->objectKeyGenerator, worker);
    // Zero is the generator's failure value and never becomes a key. The endpoint walk also uses 0
    // as the lowest possible endpoint id.
    if (objectId == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          publisher ? "unique Publisher object ID" : "unique Subscriber object ID");
        return nullptr;
    }
    // The property travels as an untyped pointer, so the record type, the property type and the
    // table chosen from the same flag have to agree.
    return publisher
               ? createTyped<PRESPsServiceWriterGroupRW, PRESPsWriterGroupProperty>(r, cursor,
                                                                                    objectId, t)
               : createTyped<PRESPsServiceReaderGroupRW, PRESPsReaderGroupProperty>(r, cursor,
                                                                                    objectId, t);
}

// Enters the service's area, finds the group's record and leaves the work to
// enableGroupWithCursor. The reason turns to PRES_RETURN_OK just when both the enabling and the
// leaving of the area worked.
int PRESPsService_enableGroup(struct PRESService *service, int *failReason, void *group,
                              struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    bool publisher = false;
    if (!classifyGroup(group, &publisher)) {
        return 0;
    }
    ServiceArea area(me, worker);
    if (!area) {
        return 0;
    }
    int ok = 0;
    {
        // The inner block makes the cursor end before the area is left, so the table is not held
        // any longer than the area that covers it.
        const GroupTable t = groupTable(me, publisher);
        ServiceCursor cursor(t.cursors[2], t.name(), worker);
        if (cursor.startedAndLocked() && gotoGroup(cursor, group)) {
            ok = PRESPsService_enableGroupWithCursor(me, t.kind(), cursor.get(), worker);
            if (!ok) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "enableGroupWithCursor");
            }
        }
    }
    if (!area.leave()) {
        ok = 0;
    }
    if (ok) {
        setFailReason(failReason, PRES_RETURN_OK);
    }
    return ok;
}

// Finds the group's record and holds its area while destroyGroupWithCursor does the work. The
// reason starts as the generic error and is then the callee's to set, because this function writes
// no other value.
int PRESPsService_destroyGroup(struct PRESService *service, int *failReason, void *group,
                               struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    bool publisher = false;
    if (!classifyGroup(group, &publisher)) {
        return 0;
    }
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.cursors[0], t.name(), worker);
    if (!cursor.startedAndLocked() || !gotoGroup(cursor, group)) {
        return 0;
    }
    void *rw = modifyGroup(cursor, t.name());
    if (rw == nullptr) {
        return 0;
    }
    const int ok =
        PRESPsService_destroyGroupWithCursor(me, failReason, t.kind(), cursor.get(), rw, worker);
    (void)REDACursor_finishReadWriteArea(cursor.get());
    return ok;
}

int PRESPsService_hasGroup(struct PRESService *service, struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    int count = 0;
    for (const bool publisher : {true, false}) {
        const GroupTable t = groupTable(me, publisher);
        ServiceCursor cursor(t.cursors[0], t.name(), worker);
        if (!cursor) {
            // A table that cannot be opened counts as having groups, so a caller does not mistake
            // the failure for an empty service.
            return 1;
        }
        // Counts the records of every kind, unlike PRESPsService_getUserGroupCount.
        count += REDACursor_getTableRecordCountFnc(cursor.get());
    }
    return count != 0 ? 1 : 0;
}

// Works in a fixed order inside the service's area: adjust the buffers, copy the property into the
// record, close the cursor, announce the change, leave the area. The property must have the type
// that belongs to the group's kind, since it is cast without a check.
int PRESPsService_setGroupProperty(struct PRESService *service, int *failReason, void *group,
                                   const void *property, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    bool publisher = false;
    if (!classifyGroup(group, &publisher) || property == nullptr) {
        return 0;
    }
    ServiceArea area(me, worker);
    if (!area) {
        return 0;
    }
    const GroupTable t = groupTable(me, publisher);
    int ok = 0;
    bool dataChanged = false;
    bool partitionChanged = false;
    {
        ServiceCursor cursor(t.cursors[0], t.name(), worker);
        void *rw = nullptr;
        if (cursor && gotoGroup(cursor, group) && (rw = modifyGroup(cursor, t.name())) != nullptr) {
            // This has to be a copy. partitionOf refers into the record, which copyFromProperty
            // rewrites, so a reference would always equal the new value and no change would be
            // seen. Below, after may be a reference.
            const REDAWeakReference before = partitionOf(rw, publisher);
            // Before enabling, set is 0 and the fixed members may still be replaced; from then on
            // a difference is refused.
            const int set = groupHead(group)->entity.state == kGroupEnabled ? 1 : 0;
            int reason = PRES_RETURN_ERROR;
            if (publisher) {
                auto *w = static_cast<PRESPsServiceWriterGroupRW *>(rw);
                const auto &p = *static_cast<const PRESPsWriterGroupProperty *>(property);
                ok = adjustBuffers(me, &w->groupData, p.groupData, &w->publisherName,
                                   p.publisherName, PRES_PS_SERVICE_POOL_WRITER_GROUP_GROUP_DATA,
                                   PRES_PS_SERVICE_POOL_WRITER_GROUP_PUBLISHER_NAME, t.name(),
                                   &dataChanged) &&
                     PRESPsServiceWriterGroupRW_copyFromProperty(&reason, w, me, &p, set, worker);
            } else {
                auto *rr = static_cast<PRESPsServiceReaderGroupRW *>(rw);
                const auto &p = *static_cast<const PRESPsReaderGroupProperty *>(property);
                ok = adjustBuffers(me, &rr->groupData, p.groupData, &rr->subscriberName,
                                   p.subscriberName, PRES_PS_SERVICE_POOL_READER_GROUP_GROUP_DATA,
                                   PRES_PS_SERVICE_POOL_READER_GROUP_SUBSCRIBER_NAME, t.name(),
                                   &dataChanged) &&
                     PRESPsServiceReaderGroupRW_copyFromProperty(&reason, rr, me, &p, set, worker);
            }
            // The generic error is already in place from the start. What gets through here is a
            // more precise reason, such as PRES_RETURN_IMMUTABLE_POLICY.
            if (!ok && reason != PRES_RETURN_ERROR) {
                setFailReason(failReason, reason);
            }
            const REDAWeakReference &after = partitionOf(rw, publisher);
            // The partition counts as changed when the record's reference points to another slot;
            // the text itself is not compared here.
            partitionChanged = before.manager != after.manager || before.index != after.index;
            (void)REDACursor_finishReadWriteArea(cursor.get());
        }
    }
    // Runs after the cursor's block has closed but still inside the area. It therefore takes the
    // data from the caller's property and not from the record. Setting equal values announces
    // nothing; new group data with the same partition is announced with a flag of 0.
    if (ok && (dataChanged || partitionChanged)) {
        const auto *groupData =
            publisher ? &static_cast<const PRESPsWriterGroupProperty *>(property)->groupData
                      : &static_cast<const PRESPsReaderGroupProperty *>(property)->groupData;
        const auto *partition =
            publisher ? &static_cast<const PRESPsWriterGroupProperty *>(property)->partition
                      : &static_cast<const PRESPsReaderGroupProperty *>(property)->partition;
        const uint32_t oid = groupHead(group)->entity.guid.objectId;
        const int notified =
            publisher ? PRESPsService_notifyOfWriterGroupDataOrPartitionChange(
                            me, oid, groupData, partition, partitionChanged ? 1 : 0, worker)
                      : PRESPsService_notifyOfReaderGroupDataOrPartitionChange(
                            me, oid, groupData, partition, partitionChanged ? 1 : 0, worker);
        if (!notified) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "%s",
                                      "Notify of group or partition change");
            ok = 0;
        }
    }
    // The area is left by hand here because this path logs its own message.
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, me->exclusiveArea)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s", "Table EA");
        ok = 0;
    }
    // Keeps the guard from leaving the area a second time when it goes out of scope.
    area.forget();
    if (ok) {
        setFailReason(failReason, PRES_RETURN_OK);
    }
    return ok;
}

// What comes back depends on the buffers in the caller's property: giveBack skips the partition,
// group data and names for which there is none. As in setGroupProperty, the property has to match
// the group's kind.
int PRESPsService_getGroupProperty(struct PRESService *service, void *property, void *group,
                                   struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    bool publisher = false;
    if (!classifyGroup(group, &publisher) || property == nullptr) {
        return 0;
    }
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.cursors[0], t.name(), worker);
    if (!cursor || !gotoGroup(cursor, group)) {
        return 0;
    }
    void *rw = modifyGroup(cursor, t.name());
    if (rw == nullptr) {
        return 0;
    }
    const int ok = publisher ? PRESPsServiceWriterGroupRW_copyToProperty(
                                   static_cast<PRESPsServiceWriterGroupRW *>(rw),
                                   static_cast<PRESPsWriterGroupProperty *>(property), me, worker)
                             : PRESPsServiceReaderGroupRW_copyToProperty(
                                   static_cast<PRESPsServiceReaderGroupRW *>(rw),
                                   static_cast<PRESPsReaderGroupProperty *>(property), me, worker);
    (void)REDACursor_finishReadWriteArea(cursor.get());
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copyToProperty");
    }
    return ok;
}

// Updates the group's own record first, then the copies in its endpoints, and posts the event
// last, so that the handler runs against records that already have the new listener.
int PRESPsService_setGroupListener(struct PRESService *service, int *failReason, void *group,
                                   void *listener, int32_t listenerMask,
                                   struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    bool publisher = false;
    if (!classifyGroup(group, &publisher)) {
        return 0;
    }
    // The conversion keeps the bit pattern, so -1 becomes a mask with all 32 bits set.
    const auto mask = static_cast<uint32_t>(listenerMask);
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.cursors[0], t.name(), worker);
    if (!cursor || !gotoGroup(cursor, group)) {
        return 0;
    }
    void *rw = modifyGroup(cursor, t.name());
    if (rw == nullptr) {
        return 0;
    }
    setGroupListener(rw, publisher, listener, mask);
    (void)REDACursor_finishReadWriteArea(cursor.get());
    PRESGroupHead *head = groupHead(group);
    if (!copyListenerToEndpoints(me, t, head->entity.guid.objectId, listener, mask, worker)) {
        return 0;
    }
    // Nothing is posted for a null listener, an empty mask or a group not yet enabled; the call
    // still succeeds, because the listener is stored by then.
    if (listener != nullptr && mask != 0 && head->entity.state == kGroupEnabled &&
        !postGroupListenerEvent(me, t, head, mask)) {
        setFailReason(failReason, PRES_RETURN_ERROR);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

// Null means either that no listener is set or that the lookup failed.
void *PRESPsService_getGroupListener(struct PRESService *service, void *group,
                                     struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    bool publisher = false;
    if (!classifyGroup(group, &publisher)) {
        return nullptr;
    }
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.cursors[0], t.name(), worker);
    if (!cursor || !gotoGroup(cursor, group)) {
        return nullptr;
    }
    void *listener = nullptr;
    // The two record types may keep the listener at different offsets, so the offset is chosen by
    // kind. One pointer is then copied out, without holding the area.
    const int offset = static_cast<int>(publisher ? offsetof(PRESPsServiceWriterGroupRW, listener)
                                                  : offsetof(PRESPsServiceReaderGroupRW, listener));
    if (!REDACursor_copyReadWriteArea(cursor.get(), nullptr, &listener, sizeof(listener), offset,
                                      0)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s, t.name());
        return nullptr;
    }
    return listener;
}

// Holds the service's area and the group's record while the callee takes down the endpoints. Past
// the first checks the reason is the callee's to set; a failure to leave the area turns the result
// to 0.
int PRESPsService_destroyAllLocalEndpointsInGroup(struct PRESService *service, int *failReason,
                                                  void *group, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsService *me = asPs(service);
    bool publisher = false;
    if (!classifyGroup(group, &publisher)) {
        return 0;
    }
    ServiceArea area(me, worker);
    if (!area) {
        return 0;
    }
    int ok = 0;
    {
        const GroupTable t = groupTable(me, publisher);
        ServiceCursor cursor(publisher ? t.cursors[2] : t.cursors[0], t.name(), worker);
        void *rw = nullptr;
        if (cursor.startedAndLocked() && gotoGroup(cursor, group) &&
            (rw = modifyGroup(cursor, t.name())) != nullptr) {
            ok = PRESPsService_destroyAllLocalEndpointsInGroupWithCursor(me, failReason, t.kind(),
                                                                         rw, worker);
            if (!ok) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "destroyAllLocalEndpointsInGroupWithCursor");
            }
            (void)REDACursor_finishReadWriteArea(cursor.get());
        }
    }
    if (!area.leave()) {
        ok = 0;
    }
    return ok;
}

// Looks for an endpoint of the group by topic name. A subscriber first asks for a reader of a
// content filtered topic with that name, then both kinds walk their endpoints for the plain topic.
// A gone endpoint is never returned by the walk.
void *PRESPsService_lookupEndpointFromGroup(struct PRESService *service, void *group,
                                            const char *topicName, struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    bool publisher = false;
    if (!classifyGroup(group, &publisher) || topicName == nullptr) {
        return nullptr;
    }
    PRESParticipant *participant = me->parent.participant;
    void *relatedReader = nullptr;
    if (!publisher) {
        int related = 0;
        void *reader =
            PRESContentFilteredTopic_lookupDataReader(participant, topicName, &related, worker);
        // With related 0 the reader is the answer at once. Otherwise it is kept as a fallback, to
        // be returned if the plain topic turns up nothing better.
        if (reader != nullptr && related == 0) {
            return reader;
        }
        relatedReader = reader;
    }
    REDAWeakReference topic{};
    // No local topic of this name leaves the related reader, which is always null for a publisher.
    if (!PRESParticipant_lookupLocalTopicWR(participant, &topic, topicName, worker)) {
        return relatedReader;
    }
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.endpointCursors[0], t.endpointName(), worker);
    if (!cursor) {
        return nullptr;
    }
    PRESLocalEndpoint *found = nullptr;
    (void)forEachEndpointOfGroup(
        cursor, groupHead(group)->entity.guid.objectId,
        [&](void *rw, const PRESPsServiceLocalEndpointKey &) {
            PRESLocalEndpoint *endpoint = endpointOf(rw);
            if (isGone(endpoint) || !pavo::reda::sameSlot(endpoint->head.topic, topic)) {
                return true;
            }
            // Readers with a content filter are the business of the lookup above, so the search by
            // plain topic passes over them even when the topic matches.
            if (!publisher &&
                static_cast<PRESPsServiceReaderRW *>(rw)->contentFilterPolicy != nullptr) {
                return true;
            }
            // The first match in table order wins, and the false below ends the walk.
            found = endpoint;
            return false;
        });
    return found != nullptr ? found : relatedReader;
}

void *PRESPsService_lookupEndpointByGuidFromGroup(struct PRESService *service, void *group,
                                                  const struct MIGRtpsGuid *guid,
                                                  struct REDAWorker *worker) {
    PRESPsService *me = asPs(service);
    bool publisher = false;
    if (!classifyGroup(group, &publisher) || guid == nullptr) {
        return nullptr;
    }
    const GroupTable t = groupTable(me, publisher);
    ServiceCursor cursor(t.endpointCursors[0], t.endpointName(), worker);
    // The key holds two object ids and no GUID prefix, so reaching a record does not yet prove
    // that it is the right one.
    const PRESPsServiceLocalEndpointKey key{groupHead(group)->entity.guid.objectId, guid->objectId};
    if (!cursor || !cursor.gotoKey(&key)) {
        return nullptr;
    }
    void *rw = REDACursor_modifyReadWriteArea(cursor.get(), nullptr);
    if (rw == nullptr) {
        return nullptr;
    }
    PRESLocalEndpoint *endpoint = endpointOf(rw);
    (void)REDACursor_finishReadWriteArea(cursor.get());
    // Compares the whole GUID. One from another participant with the same object id finds the
    // record through the key but is turned away here.
    if (isGone(endpoint) || !pavo::pres::participant::sameGuid(endpoint->head.entity.guid, *guid)) {
        return nullptr;
    }
    return endpoint;
}

// Hands out an open cursor for getNextGroup. The caller owns it and has to give it to
// returnIterator, also when it stops before the end. groupType is one of the two group constants,
// not the kind byte that getNextGroup takes.
struct REDACursor *PRESPsService_getIterator(struct PRESPsService *me, int *failReason,
                                             int groupType, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (me == nullptr || (groupType != kPublisherGroup && groupType != kSubscriberGroup)) {
        return nullptr;
    }
    const GroupTable t = groupTable(me, groupType == kPublisherGroup);
    ServiceCursor cursor(t.cursors[0], t.name(), worker);
    if (!cursor) {
        return nullptr;
    }
    // The top lies ahead of the first record: getNextGroup moves on before it reads, so the first
    // call must find the first record.
    REDACursor_gotoTopFnc(cursor.get());
    setFailReason(failReason, PRES_RETURN_OK);
    // Releasing detaches the cursor from its guard, which would otherwise finish it on return.
    return cursor.release();
}

void *PRESPsService_getNextGroup(struct PRESPsService *, int *failReason,
                                 struct REDACursor *iterator, int kind) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (iterator == nullptr) {
        return nullptr;
    }
    const auto wanted = static_cast<uint32_t>(kind) & 0xFFu;
    while (REDACursor_gotoNextFnc(iterator)) {
        const auto *key =
            static_cast<const PRESPsServiceGroupKey *>(REDACursor_getKeyFnc(iterator));
        // Only the low byte of the object id is compared, so with kind 0x02 the ids 0x102 and
        // 0x202 match and 0x103 is passed over.
        if (key == nullptr || (key->groupOid & 0xFFu) != wanted) {
            continue;
        }
        void *rw = REDACursor_modifyReadWriteArea(iterator, nullptr);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "%s",
                                      PRES_PS_SERVICE_TABLE_NAME_WRITER_GROUP);
            return nullptr;
        }
        // Iterators of both tables come through here with the writer record's offset, so the group
        // member has to sit at the same place in both record types.
        void *group = *reinterpret_cast<void **>(static_cast<char *>(rw) +
                                                 offsetof(PRESPsServiceWriterGroupRW, group));
        (void)REDACursor_finishReadWriteArea(iterator);
        setFailReason(failReason, PRES_RETURN_OK);
        return group;
    }
    // The end of the table gives null with PRES_RETURN_OK, which is how a caller tells it from a
    // failure, where null comes with PRES_RETURN_ERROR.
    setFailReason(failReason, PRES_RETURN_OK);
    return nullptr;
}

// Ends what getIterator began; null is accepted, so a caller may pass on the result of a failed
// getIterator.
void PRESPsService_returnIterator(struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

// One exclusive area covers both group tables, so there is no order of two locks to keep. It is
// the same area that setGroupProperty leaves at its end. The risk is written as 0 or 1 even when
// entering fails, and deadlockRisk may be null.
int PRESPsService_lockAllGroups(struct PRESPsService *me, int *deadlockRisk,
                                struct REDAWorker *worker) {
    int risk = 0;
    const int ok = REDAWorker_enterExclusiveArea(worker, &risk, me->exclusiveArea);
    if (deadlockRisk != nullptr) {
        *deadlockRisk = risk != 0 ? 1 : 0;
    }
    return ok != 0 ? 1 : 0;
}

// Has to be called by the worker that entered the area in lockAllGroups.
int PRESPsService_unlockAllGroups(struct PRESPsService *me, int *deadlockRisk,
                                  struct REDAWorker *worker) {
    int risk = 0;
    const int ok = REDAWorker_leaveExclusiveArea(worker, &risk, me->exclusiveArea);
    if (deadlockRisk != nullptr) {
        *deadlockRisk = risk != 0 ? 1 : 0;
    }
    return ok != 0 ? 1 : 0;
}

// Gives user groups of one type; a null service or an unknown type gives 0. The number is read
// without the table lock and may be out of date when used, whereas createGroup checks its limit
// under the lock.
int32_t PRESPsService_getUserGroupCount(const struct PRESPsService *me, int groupType) {
    if (me == nullptr) {
        return 0;
    }
    if (groupType == kPublisherGroup) {
        return me->userEntityCounts[kUserPublisherCount];
    }
    if (groupType == kSubscriberGroup) {
        return me->userEntityCounts[kUserSubscriberCount];
    }
    return 0;
}

// Gives the same values that createGroup uses for a null property, so passing this result
// unchanged creates the same kind of group.
void PRESPsWriterGroupProperty_getDefault(struct PRESPsWriterGroupProperty *property) {
    *property = defaultWriterGroupProperty();
}

void PRESPsReaderGroupProperty_getDefault(struct PRESPsReaderGroupProperty *property) {
    *property = defaultReaderGroupProperty();
}

} // extern "C"
