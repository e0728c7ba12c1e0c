// The instance of a sample (found, or created and registered), and the
// removal and purge of instances of the keyed reader queue.
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"

using pavo::pres::collator::findPrimary;
using pavo::pres::collator::kSubmodule;

namespace {

constexpr int kDetachedSlot = 6; // of the instance statistics

// A detached instance has no registered record and so holds nothing here. For a registered one
// either test is enough: a non-zero first count, or an entry still linked. removeInstance uses it
// to check that emptying worked, autoPurgeInstance to leave early.
bool holdsSamples(const PRESCstReaderCollatorKeyedEntry *k) {
    const PRESCstReaderCollatorRegisteredKeyedEntry *r = k->registeredEntry;
    return r != nullptr && (r->sampleCounts[0] != 0 || REDAInlineList_getSize(&r->entries) != 0);
}

// Counterpart of the raise in removeInstance, used when an instance goes that has no registered
// record. The test stops the statistic at zero, so an unmatched call cannot make it negative.
void lowerDetached(PRESCstReaderCollator *c) {
    int64_t &count = c->base.cacheStatus->counters13To21[kDetachedSlot];
    if (count > 0) {
        --count;
    }
}

// The sample an instance's serialized key is made from: the entry's first
// listed sample.
const void *keySampleOf(const PRESCstReaderCollatorEntry *entry) {
    // An entry that lists no sample gives null, as does a sample without user data, so a non-null
    // entry does not promise a key source.
    const PRESCstReaderCollatorSample *first = pavo::pres::collator::firstSampleOf(entry);
    return first != nullptr ? first->userSample : nullptr;
}

void insertSecondary(PRESCstReaderCollator *c, PRESCstReaderCollatorKeyedEntry *k,
                     const PRESCstReaderCollatorEntry *entry) {
    // An instance is indexed by its second hash at most once: the last test returns as soon as one
    // is stored, so a later sample with a different second hash does not move it. An entry without
    // such a hash leaves the instance open for a later one.
    if (c->secondaryKeyedList == nullptr || entry->otherKeyHashKind == 0 ||
        entry->otherKeyHash.length == 0 || k->secondaryKeyHash.length != 0) {
        return;
    }
    // The hash must be in the instance before the insertion, because this list finds its nodes by
    // that field, as the lookup record in removeInstanceEntry shows. A failed insertion just
    // warns; the instance stays reachable through the primary list.
    k->secondaryKeyHash = entry->otherKeyHash;
    if (REDAHashedSkiplist_assertNodeEA(c->secondaryKeyedList, nullptr, k, 0) == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "secondary node");
    }
}

void dropWithoutKeyHash() {
    PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "keyhash not available, dropping the sample...");
}

void addFailure(const char *what) {
    PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, what);
}

// Undoes a creation that failed part way.
void discardNewInstance(PRESCstReaderCollator *c, PRESCstReaderCollatorKeyedEntry *k, bool inList,
                        bool fromPool) {
    // The caller zeroed k before filling it, so the non-null tests here tell which steps were
    // reached. With key kind 2 the serialized key sits in a buffer of its own that has to go back;
    // for other kinds the pointer is left alone.
    if (c->keyKind == 2 && k->serializedKey != nullptr) {
        PRESCstReaderCollator_returnKeyBuffer(c, k->serializedKey);
        k->serializedKey = nullptr;
    }
    if (k->registeredEntry != nullptr) {
        PRESCstReaderCollator_removeRegisteredInstanceEntry(c, k->registeredEntry);
    }
    if (k->node.list != nullptr) {
        REDAInlineList_removeNodeEA(k->node.list, &k->node);
    }
    if (inList) {
        // The removal searches with k as the key, so it takes out whichever node compares equal.
        // inList must therefore be true just when the node is k's own.
        if (REDASkiplistNode *n = REDAHashedSkiplist_removeNodeEA(c->keyedList, k)) {
            REDAHashedSkiplist_deleteNode(c->keyedList, n);
            ++c->instanceRemovalCount;
        }
    }
    // The lookup cache would otherwise point into a buffer that is about to return to the pool.
    if (c->lastFoundInstance == k) {
        c->lastFoundInstance = nullptr;
    }
    if (k->virtualWriters.signature == REDA_SKIPLIST_SIGNATURE) {
        REDASkiplist_finalize(&k->virtualWriters);
    }
    if (fromPool) {
        REDAFastBufferPool_returnBuffer(c->keyedEntryPool, k);
    }
    addFailure("instance entry");
}

} // namespace

extern "C" {

// Finds the instance by the caller's pointer, by the primary hash or by the second hash, in that
// order. A primary miss creates one: make room under both limits, obtain memory, fill it, add the
// registered record, then publish it in the keyed list. Null means that the sample cannot be
// stored, and both output flags then read 0.
PRESCstReaderCollatorKeyedEntry *
PRESCstReaderCollator_assertInstance(PRESCstReaderCollator *c, int *outCreated, int *outRegistered,
                                     PRESCstReaderCollatorEntry *entry,
                                     PRESCstReaderCollatorKeyedEntry *instance,
                                     const MOXNtpTime *now, const unsigned char *anonymousSource,
                                     int registerInstance, REDAWorker *worker) {
    if (c->base.typePlugin->getKeyKind != nullptr) {
        c->keyKind = c->base.typePlugin->getKeyKind(c->typePluginEndpointData);
    }
    if (outCreated != nullptr) {
        *outCreated = 0;
    }
    if (outRegistered != nullptr) {
        *outRegistered = 0;
    }
    // Such an entry carries a sample from which a key can be serialized. Without one the instance
    // is made with no serialized key, and a later entry with data supplies it further down.
    const bool hasData = entry->validData || entry->keyOnly;
    PRESCstReaderCollatorKeyedEntry *k = instance;
    if (k == nullptr) {
        if (entry->keyHashKind != 0) {
            k = findPrimary(c, entry->keyHash);
        } else if (entry->otherKeyHashKind != 0) {
            PRESInstanceHandle other{};
            std::memcpy(other.keyHash, entry->otherKeyHash.value, sizeof(other.keyHash));
            other.length = entry->otherKeyHash.length;
            other.kind = entry->otherKeyHashKind;
            k = PRESCstReaderCollator_findInstance(c, &other);
            // A miss by the second hash ends here instead of creating an instance: there is no
            // primary hash to file a new one under.
            if (k == nullptr) {
                dropWithoutKeyHash();
                return nullptr;
            }
            // The entry takes over the primary hash of the instance found, since the sample
            // information is later filled from the entry's own hash. An instance whose hash has
            // length 0 gives kind 0, otherwise the queue's handle kind applies.
            entry->keyHash = k->keyHash;
            entry->keyHashKind = k->keyHash.length == 0 ? 0 : c->handleKind;
        } else {
            dropWithoutKeyHash();
            return nullptr;
        }
    }
    if (k == nullptr) {
        // A new instance.
        const int32_t maxInstances = c->property.instances.maximum;
        // A negative maximum means no limit. With a maximum of 10 and 10 registered instances the
        // pruning runs; with 9 it does not.
        if (maxInstances >= 0 && c->registeredInstanceCount >= maxInstances) {
            // Expired samples go first: that may purge an instance or leave
            // one empty enough to be replaced.
            PRESCstReaderCollator_pruneAndUpdate(c, now, 0, 0, nullptr, 0, nullptr, 0, nullptr,
                                                 nullptr, worker);
        }
        // Tested again because the pruning may have freed a place. If not, a victim is noted in
        // pendingReplacement; it is not removed at this point, and its presence also turns off the
        // recycling below.
        if (maxInstances >= 0 && c->registeredInstanceCount >= maxInstances) {
            c->pendingReplacement = PRESCstReaderCollator_findInstanceToReplace(c);
            if (c->pendingReplacement == nullptr) {
                PRESLog_warn(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                             "ResourceLimitsQosPolicy.max_instances", maxInstances);
                PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                             "Consider increasing the max_instances resource limit or setting "
                             "the DataReaderResourceLimitsQosPolicy.instance_replacement QoS.");
                addFailure("instance entry");
                return nullptr;
            }
        }
        const int32_t maxTotal = c->property.totalInstances.maximum;
        // This limit counts the nodes of the keyed list, detached instances included, so it can be
        // reached while few are registered. The first detached instance is then taken down and its
        // memory used for the new one, which keeps the node count within the maximum.
        if (maxTotal >= 0 && c->keyedList->nodeCount >= maxTotal &&
            c->pendingReplacement == nullptr) {
            REDAInlineListNode *oldest = REDAInlineList_getFirst(&c->detachedList);
            if (oldest == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "unexpected error");
                return nullptr;
            }
            PRESLog_logAt(MOX_LOG_BIT_PERIODIC, kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                          "DataReaderResourceLimitsQosPolicy.max_total_instances", maxTotal);
            k = reinterpret_cast<PRESCstReaderCollatorKeyedEntry *>(oldest);
            // The hashes are copied out because the removal tears down the very entry they live
            // in.
            const MIGRtpsKeyHash key = k->keyHash;
            const MIGRtpsKeyHash secondary = k->secondaryKeyHash;
            // The final 0 keeps the buffer out of the pool, since k is filled again right below.
            // It still is a pool buffer, which is why a later failure may return it.
            if (!PRESCstReaderCollator_removeInstanceEntry(c, &key, &secondary, 0)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "InstanceEntry");
                return nullptr;
            }
        } else {
            k = static_cast<PRESCstReaderCollatorKeyedEntry *>(
                REDAFastBufferPool_getBufferWithSize(c->keyedEntryPool, -1));
            if (k == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
                return nullptr;
            }
        }
        // Clears what the pool or the recycled instance left behind. discardNewInstance depends on
        // this: it reads null pointers and a missing skiplist signature as steps not yet done.
        std::memset(k, 0, sizeof(*k));
        k->keyHash = entry->keyHash;
        k->touchTime = *now;
        k->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
        REDAInlineList_initialize(&k->remoteWriters);
        if (!REDASkiplist_init(&k->virtualWriters, &c->virtualWriterSkiplistDescription,
                               PRESCstReaderCollatorInstanceVirtualWriterEntry_compare, nullptr, 0,
                               0)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "entry skiplist");
            discardNewInstance(c, k, false, true);
            return nullptr;
        }
        if (hasData && !PRESCstReaderCollator_getSerializedKey(c, k, keySampleOf(entry), worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "serialized key");
            discardNewInstance(c, k, false, true);
            return nullptr;
        }
        if (PRESCstReaderCollator_addRegisteredInstanceEntry(c, k, now) == nullptr) {
            addFailure("registered instance");
            discardNewInstance(c, k, false, true);
            return nullptr;
        }
        int existed = 0;
        // Publishing comes last among the steps that can fail, so a half-built instance is not
        // found by key. An equal key already in the list counts as a failure too.
        if (REDAHashedSkiplist_assertNodeEA(c->keyedList, &existed, k, 0) == nullptr || existed) {
            if (existed) {
                PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "node");
            } else {
                PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "node");
            }
            // inList is false even when a node existed: that node belongs to another instance, and
            // a removal by key would take it out.
            discardNewInstance(c, k, false, true);
            return nullptr;
        }
        insertSecondary(c, k, entry);
        PRESCstReaderCollator_restoreInstanceSourceTimestamp(c, k);
        if (outCreated != nullptr) {
            *outCreated = 1;
        }
        if (outRegistered != nullptr) {
            *outRegistered = 1;
        }
        // A new instance has its registered record whatever registerInstance says; the flag just
        // decides whether the sender's 16 octets are stored in it.
        if (registerInstance && anonymousSource != nullptr) {
            std::memcpy(k->registeredEntry->anonymousSource, anonymousSource, 16);
        }
        return k;
    }
    // An instance first seen by its primary hash alone can gain its second one here. Without
    // registerInstance it is returned as found, possibly detached, so registeredEntry may be null
    // for the caller.
    insertSecondary(c, k, entry);
    if (!registerInstance) {
        return k;
    }
    bool registeredNow = false;
    if (k->registeredEntry == nullptr) {
        if (PRESCstReaderCollator_addRegisteredInstanceEntry(c, k, now) == nullptr) {
            addFailure("instance entry");
            return nullptr;
        }
        registeredNow = true;
        if (outRegistered != nullptr) {
            *outRegistered = 1;
        }
    }
    if (k->serializedKey == nullptr && hasData &&
        !PRESCstReaderCollator_getSerializedKey(c, k, keySampleOf(entry), worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "serialized key");
        // A registration made by this call is undone and the output flag lowered again. One that
        // existed before stays, because its samples and writers depend on it.
        if (registeredNow) {
            PRESCstReaderCollator_removeRegisteredInstanceEntry(c, k->registeredEntry);
            if (outRegistered != nullptr) {
                *outRegistered = 0;
            }
        }
        return nullptr;
    }
    if (anonymousSource != nullptr) {
        std::memcpy(k->registeredEntry->anonymousSource, anonymousSource, 16);
    }
    return k;
}

int PRESCstReaderCollator_removeInstanceEntry(PRESCstReaderCollator *c,
                                              const MIGRtpsKeyHash *keyHash,
                                              const MIGRtpsKeyHash *secondaryKeyHash,
                                              int returnToPool) {
    // A zeroed record with just the hash filled in serves as the search key; the real instance
    // comes out of the node's user data, which has to be read before the node is deleted.
    PRESCstReaderCollatorKeyedEntry key{};
    key.keyHash = *keyHash;
    REDASkiplistNode *node = REDAHashedSkiplist_removeNodeEA(c->keyedList, &key);
    if (node == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "node");
        return 0;
    }
    auto *k = static_cast<PRESCstReaderCollatorKeyedEntry *>(node->userData);
    REDAHashedSkiplist_deleteNode(c->keyedList, node);
    ++c->instanceRemovalCount;
    // Cleared without comparing, which costs at most one full lookup when the cache held another
    // instance.
    c->lastFoundInstance = nullptr;
    if (c->secondaryKeyedList != nullptr && secondaryKeyHash != nullptr &&
        secondaryKeyHash->length != 0) {
        PRESCstReaderCollatorKeyedEntry secondary{};
        secondary.secondaryKeyHash = *secondaryKeyHash;
        if (REDASkiplistNode *n =
                REDAHashedSkiplist_removeNodeEA(c->secondaryKeyedList, &secondary)) {
            REDAHashedSkiplist_deleteNode(c->secondaryKeyedList, n);
        }
    }
    if (c->keyKind == 2 && k->serializedKey != nullptr) {
        PRESCstReaderCollator_returnKeyBuffer(c, k->serializedKey);
        k->serializedKey = nullptr;
    }
    // An instance is counted either through its registered record or as detached, so exactly one
    // of the two is taken back here.
    if (k->registeredEntry != nullptr) {
        PRESCstReaderCollator_removeRegisteredInstanceEntry(c, k->registeredEntry);
    } else {
        lowerDetached(c);
    }
    // Writer records a detached instance kept go with it.
    PRESCstReaderCollator_removeRemoteWritersPerInstance(c, k);
    if (k->virtualWriters.signature == REDA_SKIPLIST_SIGNATURE) {
        // The list nodes just point at the writer records. The bottom level reaches each record,
        // and they go back to their pool before the clearing loses the way to them.
        for (REDASkiplistNode *n = k->virtualWriters.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            REDAFastBufferPool_returnBuffer(c->virtualWriterPerInstancePool, n->userData);
        }
        REDASkiplist_clearEA(&k->virtualWriters);
        REDASkiplist_finalize(&k->virtualWriters);
    }
    // The entry leaves whichever list links it before its memory is reused; a stale link would
    // join that list to another instance.
    if (k->node.list != nullptr) {
        REDAInlineList_removeNodeEA(k->node.list, &k->node);
    }
    if (returnToPool) {
        REDAFastBufferPool_returnBuffer(c->keyedEntryPool, k);
    }
    return 1;
}

int PRESCstReaderCollator_removeInstance(PRESCstReaderCollator *c,
                                         PRESCstReaderCollatorKeyedEntry *k, int removeCompletely,
                                         int32_t *failReason, REDAWorker *worker) {
    // Its entries go first, oldest first; a lent sample keeps the instance.
    if (PRESCstReaderCollatorRegisteredKeyedEntry *r = k->registeredEntry) {
        REDAInlineListNode *n = REDAInlineList_getFirst(&r->entries);
        while (n != nullptr) {
            // Read before the removal, which may free the node. The same is done in the other
            // walks of this file.
            REDAInlineListNode *next = n->next;
            PRESCstReaderCollator_removeCollatorEntry(
                c, nullptr, nullptr, reinterpret_cast<PRESCstReaderCollatorEntry *>(n), nullptr, 0,
                "removeInstance", worker);
            n = next;
        }
    }
    if (holdsSamples(k)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "samples from instance");
        if (failReason != nullptr) {
            *failReason = 2;
        }
        return 0;
    }
    // The keyed entry stays, detached, where what it keeps is needed again:
    // its virtual writers' committed numbers (access scope instance), its
    // last source timestamp (destination order per instance) or its owner.
    const PRESCstReaderCollatorProperty &p = c->property;
    if (c->virtualWriterList != nullptr && !removeCompletely &&
        (p.presentation.accessScope == 0 || p.destinationOrder.scope == 0 ||
         p.ownershipKind == 1)) {
        // An instance that is detached already keeps its place and is not counted a second time;
        // the call still succeeds.
        if (k->registeredEntry != nullptr) {
            PRESCstReaderCollator_removeRegisteredInstanceEntry(c, k->registeredEntry);
            PRESCstReaderCollator_raiseDetachedInstanceCount(c);
        }
        return 1;
    }
    const MIGRtpsKeyHash key = k->keyHash;
    const MIGRtpsKeyHash secondary = k->secondaryKeyHash;
    return PRESCstReaderCollator_removeInstanceEntry(c, &key, &secondary, 1);
}

// purgeKind is a bit set: 1 looks at disposed instances, 2 at those without writers, 4 purges in
// whatever state once no writer counts. The list purge passes 3 (1 and 2), the stale purge passes
// 4.
void PRESCstReaderCollator_autoPurgeInstance(PRESCstReaderCollator *c,
                                             PRESCstReaderCollatorRegisteredKeyedEntry *r,
                                             int32_t purgeKind, REDAWorker *worker) {
    PRESCstReaderCollatorKeyedEntry *k = r->instance;
    if (holdsSamples(k)) {
        return;
    }
    // Records kept for writers that are all inactive do not hold it.
    const int32_t writers =
        PRESCstReaderCollator_keepDetachedWriterState(c) && r->aliveWriterCount == 0
            ? 0
            : REDAInlineList_getSize(&k->remoteWriters);
    const PRESReaderDataLifecycleQosPolicy &lifecycle = c->property.readerDataLifecycle;
    const auto isZero = [](const MOXNtpTime &t) { return t.sec == 0 && t.frac == 0; };
    bool purge = false;
    // A zero delay purges a disposed instance even while writers remain. An infinite delay does so
    // just when none counts, and a finite delay above zero purges nothing in this branch.
    if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED && (purgeKind & 1) != 0) {
        purge = isZero(lifecycle.autopurgeDisposedInstancesDelay) ||
                (MOXNtpTime_isInfinite(lifecycle.autopurgeDisposedInstancesDelay) && writers == 0);
    } else if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS &&
               (purgeKind & 2) != 0) {
        purge = writers == 0 && isZero(lifecycle.autopurgeNoWriterInstancesDelay);
    }
    if ((purgeKind & 4) != 0 && writers == 0) {
        purge = true;
    }
    // With keepMinimumInstanceState set the removal is not complete, so the keyed entry may stay
    // behind, detached.
    if (purge && !PRESCstReaderCollator_removeInstance(c, k, !c->property.keepMinimumInstanceState,
                                                       nullptr, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "instance");
    }
}

// Removes completely, so nothing stays detached. The result is 0 for an unknown handle as well as
// for an instance that still holds samples.
int PRESCstReaderCollator_purgeInstance(PRESCstReaderCollator *c, const PRESInstanceHandle *handle,
                                        REDAWorker *worker) {
    PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_findInstance(c, handle);
    return k != nullptr ? PRESCstReaderCollator_removeInstance(c, k, 1, nullptr, worker) : 0;
}

void PRESCstReaderCollator_purgeStaleNoWritersInstances(PRESCstReaderCollator *c,
                                                        const MOXNtpTime *now,
                                                        const MOXNtpTime *delay,
                                                        REDAWorker *worker) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = c->firstRegisteredEntry;
    while (r != nullptr) {
        PRESCstReaderCollatorRegisteredKeyedEntry *next = r->next;
        const MOXNtpTime elapsed = MOXNtpTime_differenceI(*now, r->instance->touchTime);
        // The comparison is strict: with a delay of 5 s and a touch at 100 s, the instance stays
        // at 105 s and becomes a candidate after that. autoPurgeInstance still keeps it while it
        // holds samples or writers.
        if (MOXNtpTime_compare(*delay, elapsed) < 0) {
            PRESCstReaderCollator_autoPurgeInstance(c, r, 4, worker);
        }
        r = next;
    }
}

// Purges every instance of a state list (kind 3), taking each next one
// before acting on the current one.
void PRESCstReaderCollator_autoPurgeInstanceList(PRESCstReaderCollator *c, REDAInlineList *list,
                                                 REDAWorker *worker) {
    REDAInlineListNode *n = REDAInlineList_getFirst(list);
    while (n != nullptr) {
        REDAInlineListNode *next = n->next;
        auto *k = reinterpret_cast<PRESCstReaderCollatorKeyedEntry *>(n);
        // The cast above relies on the list node being the first member. Detached instances have
        // no registered record to judge and are passed over.
        if (k->registeredEntry != nullptr) {
            PRESCstReaderCollator_autoPurgeInstance(c, k->registeredEntry, 3, worker);
        }
        n = next;
    }
}

} // extern "C"
