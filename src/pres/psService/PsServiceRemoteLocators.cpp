// The unicast locators of remote endpoints derived from their participant's,
// derived again when that participant's locators change, and the loss
// probability of remote endpoint locators from locator reachability reports.
#include <algorithm>
#include <cstring>

#include "PsServiceRemoteEndpointI.h"
#include "netio/netio_configurator.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participantCompatibility.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantUtility.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psRemoteLocators.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_topic.h"

namespace pavo::pres::psService {

namespace {

// The walks in this unit take slot 1 of the per-worker cursor arrays. The remote endpoint queries
// in PsServiceRemoteQuery.cpp take slot 0 of the same arrays.
constexpr int kWalkCursor = 1;
// updateLossProbabilities compares these three ids with the whole object id and leaves the
// matching records as they are: this one in the reader table, the next two in the writer table.
constexpr uint32_t kServiceRequestReader = 0x00020087u;
constexpr uint32_t kServiceRequestWriter = 0x00020082u;
constexpr uint32_t kSecureServiceRequestWriter = 0xFF020082u;
// A loss probability of 1.0 (bits 0x3F800000).
constexpr float kUnreachable = 1.0f;

using pavo::osapi::OwnedStructure;

// What a walk needs to know about one of the two remote endpoint tables. The name opens the cursor
// and goes into log messages, and the record name words the messages of the loss probability
// update.
struct RemoteTable {
    bool writers;
    REDACursorPerWorker *cursor;
    const char *name;
    const char *recordName; // "remote writer" / "remote reader"
};
// Dereferences the service unchecked, so the extern "C" entry points reject a null service before
// any walk starts.
RemoteTable remoteTable(PRESPsService *me, bool writers) {
    return writers ? RemoteTable{true, me->cursors.remoteWriter[kWalkCursor],
                                 tableName(PRES_PS_SERVICE_TABLE_REMOTE_WRITER), "remote writer"}
                   : RemoteTable{false, me->cursors.remoteReader[kWalkCursor],
                                 tableName(PRES_PS_SERVICE_TABLE_REMOTE_READER), "remote reader"};
}

// Compares the three participant words and leaves out the object id, so every endpoint of one
// participant matches. The prefix must point to at least three words.
bool samePrefix(const MIGRtpsGuid &guid, const uint32_t *prefix) {
    return guid.hostId == prefix[0] && guid.appId == prefix[1] && guid.instanceId == prefix[2];
}

// Keeps a stored count within its fixed array before it bounds a loop or a call: with capacity 8,
// a count of -1 becomes 0, 5 stays 5 and 12 becomes 8.
int32_t clampedCount(int32_t count, int32_t capacity) {
    return std::clamp<int32_t>(count, 0, capacity);
}

// Posts the modify event of a changed remote endpoint, named with its GUID
// (or its object id alone).
bool postModify(PRESPsService *me, const ServiceCursor &cursor, const MIGRtpsGuid &guid,
                uint32_t storedObjectId, bool writer, bool objectIdOnly) {
    EndpointEventStorage storage{{}, storedObjectId};
    // The event refers to the record by weak reference, so without one there is nothing to post.
    // The caller then gets false, which ends its walk as a failure.
    if (!cursor.weakReference(&storage.record)) {
        return false;
    }
    const auto *listener = reinterpret_cast<const MOXEventListener *>(
        &me->eventListeners[kModifyRemoteEndpointListener]);
    // The format chosen here must agree with the argument list below: one object id for the short
    // form, four GUID words for the other two. objectIdOnly is tested first and so overrides the
    // writer flag.
    const char *name = objectIdOnly ? "UPDATE REMOTE DW 0x%08X"
                       : writer     ? "UPDATE REMOTE DW 0x%08X,0x%08X,0x%08X:0x%08X"
                                    : "UPDATE REMOTE DR 0x%08X,0x%08X,0x%08X:0x%08X";
    const bool posted =
        objectIdOnly
            ? postListenerEvent(me, listener, MOX_NTP_TIME_ZERO, &storage, sizeof(storage), 0, name,
                                {guid.objectId})
            : postListenerEvent(me, listener, MOX_NTP_TIME_ZERO, &storage, sizeof(storage), 0, name,
                                {guid.hostId, guid.appId, guid.instanceId, guid.objectId});
    if (!posted) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
    }
    return posted;
}

// Walks the remote endpoints of one participant in one table, under the
// table's lock: visit gets each record's key, returns false to stop with a
// failure.
template <typename Visit>
int walkParticipant(const RemoteTable &t, const uint32_t *prefix, REDAWorker *worker,
                    const char *keyName, Visit visit) {
    // The cursor, and the table lock with it, is held for the whole walk. The visits run under
    // that lock, including the events they post.
    ServiceCursor cursor(t.cursor, t.name, worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    // Object id 0 is the smallest possible, so the search lands on the participant's first
    // endpoint. This relies on the table being ordered by the prefix words first, with the object
    // id last.
    const PRESPsServiceRemoteEndpointKey first{{prefix[0], prefix[1], prefix[2], 0}};
    // No key at or after the prefix means that the participant has no endpoints here, which counts
    // as success.
    if (!cursor.gotoLargerOrEqual(&first)) {
        return 1;
    }
    do {
        const auto *key = cursor.key<PRESPsServiceRemoteEndpointKey>(true);
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s, keyName);
            return 0;
        }
        // The first foreign prefix ends the walk, since a participant's records lie next to each
        // other. It also covers a search that landed straight on another participant's record
        // because this one has none.
        if (!samePrefix(key->guid, prefix)) {
            return 1;
        }
        // A failed visit ends the walk at once. Records visited before it keep their changes, so a
        // result of 0 can leave the participant's endpoints partly updated.
        if (!visit(cursor, key->guid)) {
            return 0;
        }
    } while (cursor.gotoNext());
    return 1;
}

// The loss probabilities of one list; true when any changed.
bool updateLoss(PRESLocatorQosPolicy &policy, int32_t capacity,
                MOXNetioLocatorInlineList *locators) {
    // The result of the call is dropped on purpose: callers need to know whether a probability
    // changed, and that comes back through the flag.
    int changed = 0;
    (void)PRESCommon_updateLossProbability(policy.locators, clampedCount(policy.count, capacity),
                                           &changed, locators);
    return changed != 0;
}

// Applies one reachability report to the endpoints of the participant it names. Of the sample,
// just the three prefix words are read here. The locators themselves come in the separate list,
// which is passed on to each update.
int updateLossProbabilities(PRESPsService *me, bool writers,
                            const PRESLocatorReachabilitySample &sample,
                            MOXNetioLocatorInlineList *locators, REDAWorker *worker) {
    const RemoteTable t = remoteTable(me, writers);
    const MIGRtpsGuid &p = sample.participantGuid;
    const uint32_t prefix[3] = {p.hostId, p.appId, p.instanceId};
    return walkParticipant(
        t, prefix, worker, t.recordName, [&](const ServiceCursor &cursor, const MIGRtpsGuid &guid) {
            const uint32_t o = guid.objectId;
            // Returning true skips the record and lets the walk go on. The ids are tested per
            // table, so a writer is checked against the two writer ids and a reader against the
            // single reader id.
            if (writers ? (o == kServiceRequestWriter || o == kSecureServiceRequestWriter)
                        : o == kServiceRequestReader) {
                return true;
            }
            // The area opened here must be closed by finishModify on every path that follows,
            // which is why the result is kept in a flag and acted on after the close.
            void *rw = cursor.modify<void>(true);
            if (rw == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, t.recordName);
                return false;
            }
            bool changed = false;
            if (writers) {
                auto *w = static_cast<PRESPsServiceRemoteWriterRW *>(rw);
                changed =
                    updateLoss(w->unicastLocators.policy, PRES_LOCATOR_LIST_MAX_COUNT, locators);
            } else {
                auto *r = static_cast<PRESPsServiceRemoteReaderRW *>(rw);
                changed =
                    updateLoss(r->multicastLocators.policy, PRES_LOCATOR_LIST_MAX_COUNT, locators);
                // The unicast update stands to the left of || so that it runs even when the
                // multicast list has already changed. With the operands swapped, short-circuiting
                // would skip it and leave old probabilities in the unicast list.
                changed =
                    updateLoss(r->unicastLocators.policy, PRES_LOCATOR_LIST_MAX_COUNT, locators) ||
                    changed;
            }
            cursor.finishModify();
            // A report that alters nothing posts no event, so repeated identical reports don't
            // wake the listener.
            if (!changed) {
                return true;
            }
            if (writers) {
                PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_WRITER_REACHABILITY_CHANGE_xxxx,
                              guid.hostId, guid.appId, guid.instanceId, guid.objectId);
            } else {
                PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_READER_REACHABILITY_CHANGE_xxxx,
                              guid.hostId, guid.appId, guid.instanceId, guid.objectId);
            }
            return postModify(me, cursor, guid, o & 0xFFu, writers, writers);
        });
}

// The local participant's property with its own partition buffer.
struct LocalProperty {
    // The property is allocated on the heap and held by an owning wrapper, while its partition
    // text goes to the array beside it. The object therefore has to stay in place for as long as
    // the property is used.
    OwnedStructure<PRESParticipantProperty> property;
    char partition[PRES_ENTITY_NAME_BUFFER_SIZE] = {};

    // Fills the property in a fixed order: allocate, set defaults, attach the partition buffer,
    // then read. The buffer has to be attached before the read, which may need room for the
    // partition name. A false result covers a failed allocation as well as a failed read.
    bool read(PRESParticipant *participant, REDAWorker *worker) {
        if (!MOXOsapiHeap_allocateStructure(property.out(), struct PRESParticipantProperty)) {
            return false;
        }
        PRESParticipantProperty_getDefault(property.get());
        PRESParticipantProperty_setPartitionBuffer(property.get(), partition);
        return PRESParticipant_getProperty(participant, property.get(), worker) != 0;
    }
};

// A remote participant's property with its own partition buffer.
struct RemoteProperty {
    PRESParticipantParameter parameter{};
    char partition[PRES_ENTITY_NAME_BUFFER_SIZE] = {};

    // The parameter is pointed at this object's own array, so a copied or moved RemoteProperty
    // would still refer to the buffer of the first one. Both users keep it as a local variable
    // until the update has returned.
    RemoteProperty() { PRESParticipantParameter_setPartitionBuffer(&parameter, partition); }
};

// Derives again the unicast locators of the participant's endpoints whose
// locators were derived.
int updateDerivedLocators(PRESPsService *me, bool writers, const uint32_t *prefix,
                          int shmemIncompatible, const PRESParticipantParameter *remoteProperty,
                          const PRESParticipantProperty *localProperty, REDAWorker *worker) {
    PRESParticipant *participant = participantOf(me);
    const RemoteTable t = remoteTable(me, writers);
    return walkParticipant(
        t, prefix, worker, t.name, [&](const ServiceCursor &cursor, const MIGRtpsGuid &guid) {
            const uint32_t o = guid.objectId;
            // Bit 0x80 of the object id separates the two groups: 0x00000107 has it clear and
            // counts as user, while 0x00020087 has it set.
            const bool user = (o & 0x80u) == 0;
            // Records with bit 0x80 set are passed over, except group endpoints in the writer
            // table. Ignored endpoints are passed over too, and none of these counts as a failure.
            if (!(user || (writers && isGroupEndpoint(o))) ||
                PRESParticipant_isEndpointIgnored(participant, &guid, worker)) {
                return true;
            }
            const void *ro = cursor.readOnly<void>(true);
            if (ro == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                  t.name);
                return false;
            }
            // The writer and reader records have different layouts, so each cast must follow the
            // table being walked. Both values come from the read-only area and are fetched before
            // the record is opened for change.
            const REDAWeakReference &topicType =
                writers ? static_cast<const PRESPsServiceRemoteWriterRO *>(ro)->remoteTopicType
                        : static_cast<const PRESPsServiceRemoteReaderRO *>(ro)->remoteTopicType;
            const PRESDataRepresentationQosPolicy &representation =
                writers ? static_cast<const PRESPsServiceRemoteWriterRO *>(ro)->dataRepresentation
                        : static_cast<const PRESPsServiceRemoteReaderRO *>(ro)->dataRepresentation;
            if (PRESParticipant_isRemoteTopicTypeIgnored(participant, &topicType, worker)) {
                return true;
            }
            void *rw = cursor.modify<void>(true);
            if (rw == nullptr) {
                PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, t.name);
                return false;
            }
            PRESLocatorDerivableQosPolicy &unicast =
                writers ? static_cast<PRESPsServiceRemoteWriterRW *>(rw)->unicastLocators
                        : static_cast<PRESPsServiceRemoteReaderRW *>(rw)->unicastLocators;
            // The derived flag lies in the read-write area, so the record has to be opened just to
            // test it. Zero means that the locators weren't derived from the participant's; they
            // stay untouched, and the area is closed before moving on.
            if (unicast.derived == 0) {
                cursor.finishModify();
                return true;
            }
            // Rewrites the locators in place inside the open record. The area is closed before the
            // result is looked at, so that a failure doesn't leave it open.
            const int derived = PRESPsService_getRemoteEndpointsUnicastLocatorsEx(
                me, &unicast, shmemIncompatible, &guid, &representation, remoteProperty,
                localProperty, worker);
            cursor.finishModify();
            if (!derived) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "unicast locators");
                return false;
            }
            // Posted after every successful derivation, without comparing old and new locators,
            // unlike the loss probability update, which posts on a change.
            return postModify(me, cursor, guid, o, writers, false);
        });
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Fills the policy from the two participants' properties, then adjusts it for shared memory. The
// representation and the property pointers are handed on unchecked; null service, policy or GUID
// gives 0.
int PRESPsService_getRemoteEndpointsUnicastLocatorsEx(
    struct PRESPsService *service, struct PRESLocatorDerivableQosPolicy *policy,
    int shmemIncompatible, const struct MIGRtpsGuid *remoteGuid,
    const struct PRESDataRepresentationQosPolicy *dataRepresentation,
    const struct PRESParticipantParameter *remoteProperty,
    const struct PRESParticipantProperty *localProperty, struct REDAWorker *worker) {
    if (service == nullptr || policy == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    // The current values are copied first because the call below writes to the same policy that it
    // takes its input from.
    const PRESLocatorQosPolicy current = policy->policy;
    PRESParticipant *participant = participantOf(service);
    if (!PRESParticipant_fillRemoteEndpointUnicastLocatorQos(
            participant, policy, &current, nullptr, dataRepresentation, remoteGuid, remoteProperty,
            localProperty, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "fillLocalEndpointUnicastLocatorQos");
        return 0;
    }
    // Shared-memory locators stay in the list and the count doesn't change; they are given a loss
    // probability of 1.0. If the class id were 5 and the kinds 1, 5, 1, the second locator alone
    // would be marked.
    if (shmemIncompatible) {
        const MOXNetioConfigurator *configurator =
            service->facade != nullptr ? service->facade->configurator : nullptr;
        const int32_t shmem = configurator != nullptr
                                  ? MOXNetioConfigurator_getShmemTransportClassId(configurator)
                                  : -1;
        // The count comes from the policy just filled, so it is bounded by the array's capacity
        // before it is used as an index limit.
        const int32_t count = clampedCount(policy->policy.count, PRES_LOCATOR_LIST_MAX_COUNT);
        for (int32_t i = 0; i < count; ++i) {
            MOXNetioLocator &l = policy->policy.locators[i];
            if (l.kind == shmem) {
                l.lossProbability = kUnreachable;
            }
        }
    }
    return 1;
}

// The common step of the two entry points below, which differ in how they obtain the remote
// property. Compatibility and the local property are read once here and shared by both table
// walks.
int PRESPsService_updateRemoteEndpointsUnicastLocatorsWithProperty(
    struct PRESPsService *service, const uint32_t *prefix,
    const struct PRESParticipantParameter *remoteProperty, struct REDAWorker *worker) {
    if (service == nullptr || prefix == nullptr) {
        return 0;
    }
    PRESParticipant *participant = participantOf(service);
    PRESParticipantCompatibilityInfo compatibility{};
    // The endpoints' own participant decides whether its shared-memory
    // locators can be used, as at their assertion.
    if (!PRESParticipant_getLocalOrRemoteParticipantCompatibilityInfo(participant, &compatibility,
                                                                      prefix, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "Shmem transport compatibility");
        return 0;
    }
    LocalProperty local;
    if (!local.read(participant, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "property");
        return 0;
    }
    const int shmem = compatibility.shmemIncompatible != 0 ? 1 : 0;
    // Both results are stored before they are combined, so a failure among the writers doesn't
    // keep the readers from being updated. Success needs both walks to succeed.
    const int writers = updateDerivedLocators(service, true, prefix, shmem, remoteProperty,
                                              local.property.get(), worker);
    const int readers = updateDerivedLocators(service, false, prefix, shmem, remoteProperty,
                                              local.property.get(), worker);
    return writers && readers ? 1 : 0;
}

int PRESPsService_updateRemoteEndpointsUnicastLocators(struct PRESService *service,
                                                       const uint32_t *prefix,
                                                       struct REDAWorker *worker) {
    PRESPsService *me = asPsService(service);
    if (me == nullptr || prefix == nullptr) {
        return 0;
    }
    RemoteProperty remote;
    // Object id 0 fills the GUID, since the participant is identified by the prefix words.
    const MIGRtpsGuid guid{prefix[0], prefix[1], prefix[2], 0};
    if (!PRESParticipant_getRemoteParticipantProperty(participantOf(me), &remote.parameter, &guid,
                                                      worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "property");
        return 0;
    }
    if (!PRESPsService_updateRemoteEndpointsUnicastLocatorsWithProperty(
            me, prefix, &remote.parameter, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Remote endpoint locators");
        return 0;
    }
    return 1;
}

// For a caller that already has a cursor on the remoteParticipant record: the prefix and the
// property are taken from that record instead of being looked up by prefix.
int PRESPsService_updateRemoteEndpointsUnicastLocatorsWithCursor(struct PRESService *service,
                                                                 struct REDACursor *cursor,
                                                                 struct REDAWorker *worker) {
    PRESPsService *me = asPsService(service);
    if (me == nullptr || cursor == nullptr) {
        return 0;
    }
    const auto *key = static_cast<const PRESRemoteParticipantKey *>(REDACursor_getKeyFnc(cursor));
    if (key == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote %s key from \"%s\" table.", "DP", "remoteParticipant");
        return 0;
    }
    // The prefix is copied into a local array, so the later walks don't depend on the key's
    // storage or the cursor's position.
    const uint32_t prefix[3] = {key->hostId, key->appId, key->instanceId};
    int reason = 0;
    const void *rw = REDACursor_modifyReadWriteAreaSafe(cursor, &reason);
    if (rw == nullptr) {
        // A record removed in the meantime has no endpoints' locators left to bring up to date, so
        // this is reported as success. Any other reason is logged and fails.
        if (reason == REDA_RETURN_RECORD_REMOVED) {
            return 1;
        }
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "in \"%s\" table.", "remoteParticipant");
        return 0;
    }
    RemoteProperty remote;
    // The property is copied out and the record's area closed before the endpoint walks start, so
    // the participant record isn't held open during them. The copy's result is tested after the
    // close, for the same reason as in the walks above.
    const int copied = PRESParticipant_copyRemoteParticipantPropertyFromRw(
        participantOf(me), &remote.parameter, rw, 0, 1, worker);
    (void)REDACursor_finishReadWriteArea(cursor);
    if (!copied) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "participant record to remote participant property.");
        return 0;
    }
    if (!PRESPsService_updateRemoteEndpointsUnicastLocatorsWithProperty(
            me, prefix, &remote.parameter, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Remote endpoint locators");
        return 0;
    }
    return 1;
}

// A null service or sample gives 0. The locator list isn't checked here and goes on to each update
// as it is. A participant without remote readers gives 1.
int PRESPsService_updateRemoteReadersLocatorsLossProbability(
    struct PRESPsService *service, const struct PRESLocatorReachabilitySample *sample,
    struct MOXNetioLocatorInlineList *locators, struct REDAWorker *worker) {
    return service != nullptr && sample != nullptr
               ? updateLossProbabilities(service, false, *sample, locators, worker)
               : 0;
}

// The writer counterpart walks the remote writer table and updates the unicast list alone, as that
// is the one list it handles for writers.
int PRESPsService_updateRemoteWritersLocatorsLossProbability(
    struct PRESPsService *service, const struct PRESLocatorReachabilitySample *sample,
    struct MOXNetioLocatorInlineList *locators, struct REDAWorker *worker) {
    return service != nullptr && sample != nullptr
               ? updateLossProbabilities(service, true, *sample, locators, worker)
               : 0;
}

} // extern "C"
