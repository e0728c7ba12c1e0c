// Instance-state consistency: a writer's answer to an instance-state
// request brings the instances the queue knows into line with the states
// the writer gives them, each change told to the application with an
// invalid-data sample.
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "pres/generationCount.hpp"
#include "writer_history/writer_history_instanceState.h"

using pavo::pres::collator::kSubmodule;

namespace {

using Keyed = PRESCstReaderCollatorKeyedEntry;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;
using Record = PRESCstReaderCollatorRemoteWriterEntry;
using Writer = PRESCstReaderCollatorRemoteWriterQueue;

constexpr int32_t kAlive = PRES_INSTANCE_STATE_ALIVE;
constexpr int32_t kDisposed = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr int32_t kNoWriters = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
constexpr int32_t kExclusive = 1;

using Answer = PAVO_WriterHistory_InstanceStateDataResponse;
using UpdateData = PAVO_WriterHistory_InstanceUpdateData;
using UpdateDataSeq = PAVO_WriterHistory_InstanceUpdateDataSeq;

// The sequence operations take no const record; reading changes nothing.
int32_t lengthOf(const UpdateDataSeq *seq) {
    return seq != nullptr ? PAVO_WriterHistory_InstanceUpdateDataSeq_get_length(
                                const_cast<UpdateDataSeq *>(seq))
                          : 0;
}
const UpdateData *elementOf(const UpdateDataSeq *seq, int32_t i) {
    return PAVO_WriterHistory_InstanceUpdateDataSeq_get_reference(const_cast<UpdateDataSeq *>(seq),
                                                                  i);
}

// A kind of 1 makes the source time decide. Besides the age check in applyTransition, two things
// hang on this answer: whether a listed instance that is registered and still has writers or is
// disposed gets changed at all, and whether an optimized snapshot walks four lists or two.
bool bySourceTimestamp(const PRESCstReaderCollator *c) {
    return c->property.destinationOrder.kind == 1;
}

// The wire's two reserved times: INFINITE and INVALID.
MOXNtpTime updateTimeOf(const PAVO_WriterHistory_RTPSTime_t &t) {
    // Both words must match: a time with sec 0xFFFFFFFF and frac 5 is passed on as an ordinary
    // time. The two reserved times differ in the last bit of frac alone.
    if (t.sec == 0xFFFFFFFFu && t.frac == 0xFFFFFFFEu) {
        return MOXNtpTime MOX_NTP_TIME_INFINITE;
    }
    if (t.sec == 0xFFFFFFFFu && t.frac == 0xFFFFFFFFu) {
        return MOXNtpTime MOX_NTP_TIME_INVALID;
    }
    return MOXNtpTime{static_cast<int64_t>(t.sec), t.frac};
}

void copyReadConditionStates(const PRESCstReaderCollator *c, uint32_t *out) {
    if (out != nullptr) {
        *out = c->readConditionStates;
    }
}

// A walk over one of the queue's instance lists, which a transition must
// not break: the instance it visits next is stepped over when it goes, and
// the expiry of samples (which may purge instances) waits for the walk's end.
struct ListWalk {
    // Set to the successor before an instance is worked on, since a transition may move the
    // visited node to another list and change its links. replacePending moves it on when that
    // successor is the instance about to be removed.
    REDAInlineListNode *next = nullptr;
    // Remembers that an instance became disposed during the walk, so that one prune after the walk
    // stands in for one prune per instance.
    bool disposedRetime = false;
};

// 1 when the propagate switches let the instance go from its state to
// target; logs why not otherwise.
int PRESCstReaderCollator_instanceStateTransitionIsPermitted(const PRESCstReaderCollator *c,
                                                             int32_t state, int32_t target) {
    // Two moves between the not-alive states are held back by a switch; other pairs pass, among
    // them a return to alive and a target equal to the present state. The caller takes 0 as a
    // reason to skip the instance, not as an error.
    const PRESCstReaderCollatorProperty &p = c->property;
    if (target == kDisposed && state == kNoWriters && !p.propagateDisposeOfUnregisteredInstances) {
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s",
                         "Cannot transition from NOT_ALIVE_NO_WRITERS to NOT_ALIVE_DISPOSED "
                         "without setting propagate_dispose_of_unregistered_instances");
        return 0;
    }
    if (target == kNoWriters && state == kDisposed && !p.propagateUnregisterOfDisposedInstances) {
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s",
                         "Cannot transition from NOT_ALIVE_DISPOSED to NOT_ALIVE_NO_WRITERS "
                         "without setting propagate_unregister_of_disposed_instances");
        return 0;
    }
    return 1;
}

// The instance the registration chose to make room goes now; a walk steps
// over it first.
void replacePending(PRESCstReaderCollator *c, ListWalk *walk, REDAWorker *worker) {
    // The pointer is taken over and cleared first, so a replacement is handled once even if the
    // removal below fails.
    Keyed *replaced = c->pendingReplacement;
    c->pendingReplacement = nullptr;
    if (replaced == nullptr) {
        return;
    }
    // The successor has to be read while the node is still linked, before removeInstance runs;
    // otherwise the walk would go on from a removed instance.
    if (walk != nullptr && walk->next == &replaced->node) {
        walk->next = replaced->node.next;
    }
    int32_t reason = 0;
    if (!PRESCstReaderCollator_removeInstance(c, replaced, !c->property.keepMinimumInstanceState,
                                              &reason, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "instance");
    }
}

// Returns 0 when registering the instance or changing its state fails, and 1 both when the change
// was made and when a switch or its age refused it, so a refused instance does not stop the
// caller's loop. The checks come first, then registration, the state change and the sample that
// reports it. now must not be null. Without a walk, the prune at the end may remove k, so callers
// must not use k or record afterwards.
int applyTransition(PRESCstReaderCollator *c, int *dataAvailable, uint32_t *queryConditionStates,
                    Keyed *k, int32_t target, const MOXNtpTime &updateTime, Record *record,
                    const MOXNtpTime *now, ListWalk *walk, REDAWorker *worker) {
    Registered *r = k->registeredEntry;
    // An instance without a registered entry has no state to leave, so the switches are not asked.
    if (r != nullptr &&
        !PRESCstReaderCollator_instanceStateTransitionIsPermitted(c, r->instanceState, target)) {
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE, "%s",
                         "Instance state transition not permitted by configuration");
        return 1;
    }
    // Refused means strictly older: after a last update at 100, a time of 99 is turned away and
    // 100 goes through. The equal case is needed because optimizedSnapshot passes the record's own
    // lastUpdateTime, which may be the very time stored in the instance.
    if (bySourceTimestamp(c) && MOXNtpTime_compare(updateTime, k->lastUpdateTime) < 0) {
        char latest[29];
        char last[29];
        MOXOsapiUtility_getUtcTimeForLogging(latest, sizeof(latest), &updateTime);
        MOXOsapiUtility_getUtcTimeForLogging(last, sizeof(last), &k->lastUpdateTime);
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_EMPTY_TEMPLATE,
                         "Not applying instance state transition. Latest update on this instance "
                         "for this writer occurred at %s, but last update on this instance "
                         "occurred at %s.",
                         latest, last);
        return 1;
    }
    Writer *w = record->remoteWriterQueue;
    if (r == nullptr) {
        r = PRESCstReaderCollator_addRegisteredInstanceEntry(c, k, now);
        if (r == nullptr) {
            // Dropped without a removal: no instance has to make room for one that was not
            // registered.
            c->pendingReplacement = nullptr;
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "registered instance entry");
            return 0;
        }
        replacePending(c, walk, worker);
        // Registration counted its writers that are active as alive in it.
        r->viewState = PRES_VIEW_STATE_NEW;
        // Ownership is settled here for an instance this call has just registered. The two GUIDs
        // and the strength are written together so that they describe one writer.
        if (c->property.ownershipKind == kExclusive && c->deadlineFinite && w != nullptr &&
            PRESCstReaderCollatorRemoteWriterQueue_shouldBeOwner(w, k)) {
            k->ownerGuid = w->writerGuid;
            k->ownerVirtualGuid = w->virtualGuid;
            k->ownerStrength = w->ownershipStrength;
        }
    } else if (target == kAlive) {
        // The old state must be read before changeInstanceState replaces it. Disposed to alive
        // moves on the disposed count, no writers to alive the other one, and alive to alive
        // neither. A newly registered instance does not come through here.
        if (r->instanceState == kNoWriters) {
            pavo::pres::nextGeneration(r->noWritersGenerationCount);
        } else if (r->instanceState == kDisposed) {
            pavo::pres::nextGeneration(r->disposedGenerationCount);
        }
    }
    // The sample that told an earlier change is taken out first; the one added further down then
    // reports the new state.
    PRESCstReaderCollator_removeInvalidDataSample(c, r, queryConditionStates, worker);
    const int32_t view = r->viewState != 0 ? r->viewState : PRES_VIEW_STATE_NEW;
    // Moved to the end of the alive or disposed list, the instance is touched
    // now: keeping an older touch time there would put the list out of order.
    if (target != r->instanceState && target != kNoWriters) {
        r->touchPending = 1;
    }
    if (!PRESCstReaderCollator_changeInstanceState(c, r, view, target, queryConditionStates, now,
                                                   "processInstanceStateResponse")) {
        return 0;
    }
    PRESCstReaderCollator_updateInstanceInIndexManager(c, r);
    if (target != kAlive) {
        r->stateChangeTime = *now; // the base of the not-alive samples' delays
    }
    // Stored once the change has succeeded. A refused or failed transition leaves the old time, so
    // later answers are compared with the last update that took effect.
    k->lastUpdateTime = updateTime;
    if (w != nullptr) {
        // Ties the record to the writer's latest complete snapshot. Say a complete answer raises
        // the count from 4 to 5: an instance changed by it gets epoch 5, and one it did not name
        // stays at 4. In a later optimized snapshot the first passes the test in
        // optimizedSnapshot, while the second, 4 being less than 5, is left alone.
        record->snapshotEpoch = w->completeSnapshotCount;
    }
    int added = 0;
    PRESCstReaderCollator_addInvalidDataSample(
        c, &added, r, nullptr, now, now, w != nullptr ? &w->writerGuid : nullptr,
        w != nullptr ? &w->virtualGuid : nullptr, nullptr, queryConditionStates, nullptr, worker);
    // The flag is set but not cleared, since an earlier instance of the same answer may have set
    // it already.
    if (added && dataAvailable != nullptr) {
        *dataAvailable = 1;
    }
    if (r->instanceState == kDisposed) {
        // During a walk a prune could remove the instance at walk->next, so it is put off. Outside
        // a walk it runs at once and is limited to this instance by its key hash.
        if (walk != nullptr) {
            walk->disposedRetime = true;
        } else {
            PRESCstReaderCollator_pruneAndUpdate(
                c, now, 0, 1, k->keyHash.value, kDisposed,
                &c->property.readerDataLifecycle.autopurgeDisposedSamplesDelay, 0, nullptr,
                queryConditionStates, worker);
        }
    }
    return 1;
}

// An instance found in one of the three lists was already handled by
// processInstancesInResponseSample, so the optimized walk must not treat it a second time.
bool named(const Answer *answer, const Keyed *k) {
    const UpdateDataSeq *lists[3] = {answer->alive_instances, answer->disposed_instances,
                                     answer->unregistered_instances};
    for (const UpdateDataSeq *list : lists) {
        if (list != nullptr && PRESCstReaderCollator_findInstanceInResponseSequence(list, k)) {
            return true;
        }
    }
    return false;
}

// Gives the instances of one list, where the answer does not name them, the state this writer last
// gave them. The time passed is the record's own, so under source order an instance that was
// updated later keeps its state. count holds the walk to the number of nodes the list had before
// the walks began; a list that has become shorter ends it earlier.
int optimizedSnapshot(PRESCstReaderCollator *c, int *dataAvailable, uint32_t *queryConditionStates,
                      const Answer *answer, const MIGRtpsGuid &writerGuid, REDAInlineList *list,
                      int32_t count, const MOXNtpTime *now, REDAWorker *worker) {
    ListWalk walk;
    REDAInlineListNode *n = REDAInlineList_getFirst(list);
    int result = 1;
    for (int32_t i = 0; i < count && n != nullptr; ++i, n = walk.next) {
        walk.next = n->next;
        // The cast holds as long as the node is the first member of the keyed entry.
        auto *k = reinterpret_cast<Keyed *>(n);
        Record *record = PRESCstReaderCollator_findRemoteWriterPerInstanceByGuid(k, &writerGuid);
        if (record == nullptr || named(answer, k)) {
            continue;
        }
        const Writer *w = record->remoteWriterQueue;
        // A record this writer never gave a state has nothing to re-apply;
        // one older than the writer's last complete snapshot is left alone.
        if (record->lastState == 0 || w == nullptr ||
            record->snapshotEpoch < w->completeSnapshotCount) {
            continue;
        }
        if (!applyTransition(c, dataAvailable, queryConditionStates, k, record->lastState,
                             record->lastUpdateTime, record, now, &walk, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "%s",
                                      "Applying instance state consistency transition");
            result = 0;
            // Leaves the loop and not the function, because instances disposed before the failure
            // still need the prune below.
            break;
        }
    }
    // With null in place of a key hash the prune is not tied to one instance. It has to wait until
    // the loop is over and the saved successor is no longer used.
    if (walk.disposedRetime) {
        PRESCstReaderCollator_pruneAndUpdate(
            c, now, 0, 1, nullptr, kDisposed,
            &c->property.readerDataLifecycle.autopurgeDisposedSamplesDelay, 0, nullptr,
            queryConditionStates, worker);
    }
    return result;
}

} // namespace

extern "C" {

int PRESCstReaderCollator_findInstanceInResponseSequence(
    const PAVO_WriterHistory_InstanceUpdateDataSeq *list, const Keyed *k) {
    const int32_t n = lengthOf(list);
    const auto length = static_cast<uint32_t>(k->keyHash.length);
    for (int32_t i = 0; i < n; ++i) {
        const UpdateData *element = elementOf(list, i);
        if (element == nullptr || element->key_hash == nullptr) {
            continue;
        }
        // An instance with length 0 has no bytes to compare and matches the first element that
        // carries a hash. A length above the array size matches nothing, which also covers a
        // negative one: -1 becomes 4294967295 in the cast above.
        if (length == 0 || (length <= sizeof(PAVO_WriterHistory_KeyHashValue) &&
                            std::memcmp(*element->key_hash, k->keyHash.value, length) == 0)) {
            return 1;
        }
    }
    return 0;
}

// Handles one instance outside a list walk, so the prune that follows a dispose runs within the
// call. updateTime is dereferenced and must not be null.
int PRESCstReaderCollator_applyInstanceStateConsistencyTransition(
    PRESCstReaderCollator *c, int *dataAvailable, uint32_t *queryConditionStates, Keyed *k,
    int32_t targetState, const MOXNtpTime *updateTime, Record *record, const MOXNtpTime *now,
    REDAWorker *worker) {
    return applyTransition(c, dataAvailable, queryConditionStates, k, targetState, *updateTime,
                           record, now, nullptr, worker);
}

// Elements that cannot be placed are passed over without an error: those without a hash, without a
// known instance, or whose instance has no record of this writer. A failed transition ends the
// loop with 0, and the elements before it keep their changes.
int PRESCstReaderCollator_processInstancesInResponseSample(
    PRESCstReaderCollator *c, int *dataAvailable, uint32_t *queryConditionStates,
    const PAVO_WriterHistory_InstanceUpdateDataSeq *list, int32_t targetState,
    const MIGRtpsGuid *writerGuid, const MOXNtpTime *now, REDAWorker *worker) {
    // A reader of both forms finds a writer's instances by the form it
    // sends.
    int32_t kind = 3; // the primary list
    // With a reader mask of 0x3, a writer mask of 0x1 gives kind 1, which sends findInstance to
    // the secondary list where there is one; a writer with bit 0x2 gives kind 3 and the primary
    // list. For a writer the queue does not know there is nothing to do, which counts as success.
    if ((c->property.cdrSupportMask & 0x3) == 0x3) {
        const Writer *w = PRESCstReaderCollator_findRemoteWriterQueue(c, writerGuid, 3);
        if (w == nullptr) {
            return 1;
        }
        kind = (w->dataRepresentationMask & 0x2) != 0 ? 3 : 1;
    }
    const int32_t n = lengthOf(list);
    for (int32_t i = 0; i < n; ++i) {
        const UpdateData *element = elementOf(list, i);
        if (element == nullptr || element->key_hash == nullptr) {
            continue;
        }
        PRESInstanceHandle handle{};
        std::memcpy(handle.keyHash, *element->key_hash, sizeof(handle.keyHash));
        handle.length = 16;
        handle.kind = kind;
        Keyed *k = PRESCstReaderCollator_findInstance(c, &handle);
        if (k == nullptr) {
            continue;
        }
        Record *record = PRESCstReaderCollator_findRemoteWriterPerInstanceByGuid(k, writerGuid);
        if (record == nullptr) {
            continue;
        }
        // Written before the order check below, so the record holds the writer's latest word even
        // when the instance is not changed now. optimizedSnapshot later takes the state and time
        // from here.
        record->lastState = targetState;
        record->lastUpdateTime = updateTimeOf(element->last_update_timestamp);
        const Registered *r = k->registeredEntry;
        if (!bySourceTimestamp(c) && r != nullptr && r->instanceState != kNoWriters) {
            continue; // received order: only the writer's record follows
        }
        if (!applyTransition(c, dataAvailable, queryConditionStates, k, targetState,
                             record->lastUpdateTime, record, now, nullptr, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "%s",
                                      "Applying instance state consistency transition");
            return 0;
        }
    }
    return 1;
}

int PRESCstReaderCollator_processOptimizedInstanceSnapshot(
    PRESCstReaderCollator *c, int *dataAvailable, uint32_t *queryConditionStates,
    const PAVO_WriterHistory_InstanceStateDataResponse *answer, const MIGRtpsGuid *writerGuid,
    REDAInlineList *instanceList, int32_t count, const MOXNtpTime *now, REDAWorker *worker) {
    return optimizedSnapshot(c, dataAvailable, queryConditionStates, answer, *writerGuid,
                             instanceList, count, now, worker);
}

// Works in three phases: the snapshot count, the instances the answer names, and, if the answer is
// not complete, the known instances it leaves out. A failure in a list or a walk returns 0 at
// once; changes made until then stay, and readConditionStates is not written.
int PRESCstReaderCollator_processInstanceStateResponse(
    PRESCstReaderCollator *c, int *dataAvailable, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, const PAVO_WriterHistory_InstanceStateDataResponse *answer,
    const MOXNtpTime *now, REDAWorker *worker) {
    const Answer *a = answer;
    if (a == nullptr) {
        return 0;
    }
    MIGRtpsGuid writerGuid{};
    PAVO_WriterHistory_GUID_toPresGuid(&a->writer_guid, &writerGuid);
    const bool complete = a->complete_snapshot != 0;
    if (complete) {
        if (Writer *w = PRESCstReaderCollator_findRemoteWriterQueue(c, &writerGuid, 3)) {
            // A transition copies this count into the record. Counted afterwards, the instances
            // changed by this very snapshot would look older than it and be left out of the next
            // optimized one.
            ++w->completeSnapshotCount; // before any transition takes it
        }
    }
    struct ListOf {
        const UpdateDataSeq *list;
        int32_t target;
        const char *what;
    };
    const ListOf lists[3] = {
        {a->alive_instances, kAlive, "Alive instances in instance state response sample"},
        {a->disposed_instances, kDisposed, "Disposed instances in instance state response sample"},
        {a->unregistered_instances, kNoWriters,
         "Unregistered instances in instance state response sample"},
    };
    for (const ListOf &l : lists) {
        if (l.list != nullptr && !PRESCstReaderCollator_processInstancesInResponseSample(
                                     c, dataAvailable, queryConditionStates, l.list, l.target,
                                     &writerGuid, now, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE, "%s",
                                      l.what);
            return 0;
        }
    }
    // In an answer that is not complete, an instance missing from the lists is taken as unchanged,
    // and the state in the writer's record is applied again.
    if (!complete) {
        // Counted first: an instance a transition moves to the end of a
        // later list is not visited twice there.
        const int32_t alive = REDAInlineList_getSize(&c->aliveList);
        const int32_t disposed = REDAInlineList_getSize(&c->disposedList);
        const int32_t noWriters = REDAInlineList_getSize(&c->noWritersList);
        struct Walk {
            REDAInlineList *list;
            int32_t count;
            const char *what;
        };
        const Walk walks[4] = {
            {&c->detachedList, REDAInlineList_getSize(&c->detachedList),
             "Detached instances in optimized snapshot"},
            {&c->noWritersList, noWriters, "No writers instances in optimized snapshot"},
            {&c->aliveList, alive, "Alive instances in optimized snapshot"},
            {&c->disposedList, disposed, "Disposed instances in optimized snapshot"},
        };
        // The order of the table matters: received order takes its first two rows, the detached
        // and no-writers instances, which are the ones a writer's answer may still change there.
        const int walked = bySourceTimestamp(c) ? 4 : 2;
        for (int i = 0; i < walked; ++i) {
            if (!optimizedSnapshot(c, dataAvailable, queryConditionStates, a, writerGuid,
                                   walks[i].list, walks[i].count, now, worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE, "%s",
                                          walks[i].what);
                return 0;
            }
        }
    }
    // Copied last, so the caller sees the states as the transitions left them.
    copyReadConditionStates(c, readConditionStates);
    return 1;
}

} // extern "C"
