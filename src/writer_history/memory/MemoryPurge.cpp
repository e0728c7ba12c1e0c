// The in-memory writer history's instance purge: explicit, the drop of an
// empty or fully acknowledged unregistered instance, and autopurge after
// the unregister and dispose delays.
#include <cstring>

#include "clock/clock_clock.h"
#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "memory/keepDuration.hpp"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

// Removes instances from the in-memory history, on request, to make room, or once their unregister
// or dispose delay has run out. The paths that remove an instance with its entries meet in
// WriterHistoryMemory_purgeInstanceEntry, which acknowledges what is still pending, removes the
// entries and then the instance record. The drop and autopurge paths first call onReplaceInstance,
// and a nonzero answer stops the purge before anything is removed. They pass over instances that
// are lent or still hold non-reclaimable samples. Timed choices compare an instance's stamp with
// the reference time less the delay, walking lists that must be ordered by that stamp.
bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

// The reference time of the purge: the second clock with useSecondClock.
MOXNtpTime referenceTime(const WhHistory *h, const MOXNtpTime *given) {
    // Without useSecondClock a time given by the caller wins and no clock is read. With it the
    // second clock is read first, and the given time serves just as a fallback when that clock or
    // its getTime is null. With neither source the result is zero.
    MOXClock *clock = h->_property.useSecondClock ? h->secondClock : h->clock;
    if (given != nullptr && !h->_property.useSecondClock) {
        return *given;
    }
    MOXNtpTime t{0, 0};
    if (clock != nullptr && clock->getTime != nullptr) {
        clock->getTime(clock, &t);
    } else if (given != nullptr) {
        t = *given;
    }
    return t;
}

// The stamp has to come from the same time base as referenceTime, so both switch on
// useSecondClock. Comparing a source timestamp with the other clock would make the delay
// meaningless.
MOXNtpTime unregisteredAt(const WhHistory *h, const WhInstance *i) {
    return h->_property.useSecondClock ? i->unregisterSourceTimestamp : i->unregisterTime;
}

MOXNtpTime disposedAt(const WhHistory *h, const WhInstance *i) {
    return h->_property.useSecondClock ? i->disposeSourceTimestamp : i->disposeTime;
}

// An entry still waited for by a session, by durUnackedCount or by appUnackedCount is not
// reclaimable. Past that, writes and coherent set ends qualify at once, while other kinds depend
// on canNotAliveEntryBeReclaim.
bool entryReclaimable(WhHistory *h, WhEntry *e) {
    if (e->protocolUnackedSessionCount != 0 || e->durUnackedCount != 0 || e->appUnackedCount != 0) {
        return false;
    }
    return e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE ||
           e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET ||
           WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e) != 0;
}

// Every session sample of the entry counts as acknowledged.
void acknowledgeEntry(WhHistory *h, WhEntry *e) {
    // Works on the session samples, not on the entry's own counter: the counter falls as a result,
    // through the slots below. durUnackedCount and appUnackedCount are not touched here.
    for (REDAInlineListNode *l = REDAInlineList_getFirst(&e->sessionSampleInfoList);
         l != nullptr;) {
        REDAInlineListNode *next = l->next;
        WhSample *s = whOwnerOf<WriterHistoryMemorySessionSampleInfo>(l)->sessionSample;
        l = next;
        if (s == nullptr || s->acknowledged) {
            continue;
        }
        WriterHistorySession &session = h->sessionManager->sessions[s->sessionIndex];
        s->acknowledged = 1;
        // The mark moves forward only, so acknowledging an older sample after a newer one leaves
        // it where it is.
        if (snLess(session.lastAutoAckedSn, s->generatorSample.sn)) {
            session.lastAutoAckedSn = s->generatorSample.sn;
        }
        // With no ack-disabled reader in the session there is no keep duration to wait for.
        // Otherwise a sample whose duration is still running stays acknowledged but keeps its
        // counts.
        if (!session.hasAckDisabledReader) {
            s->keepDurationElapsed = 1;
        }
        if (!s->keepDurationElapsed) {
            continue;
        }
        // Coherent set ends and samples marked notInSession are left out of this decrement, so the
        // session's count does not drop for them.
        if (s->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET && !s->notInSession) {
            --session.nonReclaimableSampleCount;
            WriterHistoryMemory_noteNonReclaimableMove(h);
        }
        // A session sample can span several entries, so acknowledging it may also release entries
        // other than the one passed in. Null slots and counts already at zero are skipped, which
        // keeps the count from going negative.
        for (int i = 0; i < s->entryLength; ++i) {
            auto *slot = static_cast<WhEntry *>(s->entries[i]);
            if (slot == nullptr || slot->protocolUnackedSessionCount <= 0) {
                continue;
            }
            // The unacknowledged counters move once per entry, when its last session lets go. With
            // a count of 2, the first session leaves 1 and changes nothing more; the second brings
            // it to 0 and triggers the decrease.
            if (--slot->protocolUnackedSessionCount == 0 &&
                slot->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET && !slot->removed) {
                WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, slot, -1);
            }
        }
    }
}

// The caller supplies the buffer, and the returned pointer is that same buffer. The length is
// clamped to 0..16, so a bad length cannot run past the value. Bytes 0x0a and 0xf0 with length 2
// give "0af0", with the terminator at index 4.
const char *keyText(const MIGRtpsKeyHash *k, char (&text)[2 * MIG_RTPS_KEY_HASH_MAX_LENGTH + 1]) {
    static const char digits[] = "0123456789abcdef";
    const int n = k->length < 0 ? 0 : (k->length > 16 ? 16 : k->length);
    for (int i = 0; i < n; ++i) {
        text[2 * i] = digits[k->value[i] >> 4];
        text[2 * i + 1] = digits[k->value[i] & 0xF];
    }
    text[2 * n] = '\0';
    return text;
}

// Tells the driver, then purges. 0 or 2.
int replaceAndPurge(WhPlugin *self, WhHistory *h, WhInstance *i, REDAWorker *worker) {
    if (h->callbacks.onReplaceInstance != nullptr &&
        h->callbacks.onReplaceInstance(&h->callbacks, &i->base.keyHash, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s", "on_replace_instance\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    char text[2 * MIG_RTPS_KEY_HASH_MAX_LENGTH + 1];
    // The text is made before the purge because the instance may be gone by the time the failure
    // is logged.
    keyText(&i->base.keyHash, text);
    if (WriterHistoryMemory_purgeInstanceEntry(self, h, i, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Instance with key hash %s\n",
                                  text);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The key must lead back to this very record; another record under the same key hash does not
// count.
bool listed(const WhHistory *h, const WhInstance *i) {
    WhInstance *found = nullptr;
    return WriterHistoryMemory_findInstanceEntry(const_cast<WhHistory *>(h), &found,
                                                 &i->base.keyHash) == 0 &&
           found == i;
}

} // namespace

int WriterHistoryMemory_purgeInstanceEntry(WhPlugin *self, WhHistory *h, WhInstance *i,
                                           REDAWorker *worker) {
    char text[2 * MIG_RTPS_KEY_HASH_MAX_LENGTH + 1];
    keyText(&i->base.keyHash, text);
    // Everything it holds counts as acknowledged.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&i->entryList);
         n != nullptr && i->nonReclaimableSampleCount > 0; n = n->next) {
        WhEntry *e = whOwnerOf<WhEntry>(n);
        // The loop ends as soon as the instance's non-reclaimable count reaches zero, so later
        // entries are not visited without need.
        if (!entryReclaimable(h, e)) {
            acknowledgeEntry(h, e);
        }
    }
    // Samples that acknowledging could not release stop the purge here, before any entry is
    // removed. The acknowledgements already made are not undone.
    if (i->nonReclaimableSampleCount > 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILURE_TEMPLATE,
                                  "Acknowledge instance with key hash %s\n", text);
        return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    // Its entries go, oldest first.
    REDAInlineList *list = h->_property.singleInstance ? &h->entryList : &i->entryList;
    // With singleInstance the walk covers the history's whole entry list, hence the check on
    // e->instance. The next node is read first because removal may free the current one.
    // endCoherentChangeEntry is a member of the history itself and must stay.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;) {
        REDAInlineListNode *next = n->next;
        WhEntry *e = whOwnerOf<WhEntry>(n);
        n = next;
        if (e->instance != i || e == &h->endCoherentChangeEntry) {
            continue;
        }
        int released = 0;
        // Success without released being set also counts as failure, since the entry would still
        // belong to the instance. Entries removed before the failure stay removed.
        if (h->removeEntryFnc(self, &released, h, e, 0, 1, worker) != 0 || !released) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Virtual sample\n");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    // The instance. One still lent is out of the table already; its
    // record goes with the last loan.
    const int rc = WriterHistoryMemoryPlugin_removeInstanceEntry(h, i, worker);
    if (rc == 103) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    if (rc != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Entry associated to instance with key hash %s\n", text);
    }
    return rc;
}

// The explicit purge does not ask onReplaceInstance and does not look at registration, loans or
// pending acknowledgements itself. A failed lookup returns its own code unchanged.
int WriterHistoryMemoryPlugin_purgeInstance(WhPlugin *self, PAVO_WriterHistory_Handle handle,
                                            const MIGRtpsKeyHash *keyHash, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    WhInstance *i = nullptr;
    const int found = WriterHistoryMemory_findInstanceEntry(h, &i, keyHash);
    if (found != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                  "Entry for instance with key hash\n");
        return found;
    }
    return WriterHistoryMemory_purgeInstanceEntry(self, h, i, worker);
}

int WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(WhPlugin *self, int *dropped,
                                                                 WhHistory *h, WhInstance *instance,
                                                                 const MOXNtpTime *now,
                                                                 int applyDelay, int dropAll,
                                                                 REDAWorker *worker) {
    *dropped = 0;
    const PAVO_WriterHistory_Property &p = h->_property;
    // Starts so late that ordinary stamps pass, which is how a call without a delay, or with a
    // zero delay, accepts instances of any age. With a delay of 10 s and a reference time of 100 s
    // it becomes 90 s: an instance unregistered at 85 s may go, one at 95 s stays. An infinite
    // delay must be ruled out by the caller.
    MOXNtpTime threshold{MOX_NTP_TIME_SEC_MAX - 1, MOX_NTP_TIME_FRAC_MAX};
    if (applyDelay && !isZero(p.autopurgeUnregisteredInstanceDelay)) {
        threshold =
            MOXNtpTime_differenceI(referenceTime(h, now), p.autopurgeUnregisteredInstanceDelay);
    }
    const bool warn = !applyDelay && p.instanceReplacementKind == PAVO_WRITER_HISTORY_REPLACE_NONE;
    // Shared exit for a search that ended. If an earlier step dropped something the result is OK;
    // otherwise the code tells the caller whether there were no candidates at all or none that
    // could go.
    auto nothing = [&](int code) {
        if (*dropped) {
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        if (warn) {
            WhMemoryLogTemplate(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                code == kWhNothingToDrop
                                    ? "Fully acknowledged instances for replacement\n"
                                    : "Instances for replacement\n");
        }
        return code;
    };
    // A named instance is the sole candidate: if it does not qualify, no other is tried in its
    // place.
    if (instance != nullptr) {
        if (REDAInlineList_getSize(&h->unregisteredInstanceList) == 0) {
            return nothing(kWhNoDroppableInstance);
        }
        if (listed(h, instance) && !instance->base.registered && instance->loanCount == 0 &&
            instance->nonReclaimableSampleCount == 0 &&
            MOXNtpTime_compareI(instance->unregisterTime, threshold) <= 0) {
            if (replaceAndPurge(self, h, instance, worker) != 0) {
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            *dropped = 1;
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        return nothing(kWhNothingToDrop);
    }
    if (p.emptyInstanceListsEnabled) {
        // The order is the preference: unregistered first, then disposed, then alive. The first
        // instance that is not lent is taken and the search ends, so this step removes at most
        // one.
        REDAInlineList *lists[] = {&h->emptyUnregisteredInstanceList, &h->emptyDisposedInstanceList,
                                   &h->emptyAliveInstanceList};
        for (REDAInlineList *l : lists) {
            REDAInlineListNode *n = REDAInlineList_getFirst(l);
            while (n != nullptr && whOwnerOf<WhInstance>(n)->loanCount > 0) {
                n = n->next;
            }
            if (n != nullptr) {
                WhInstance *i = whOwnerOf<WhInstance>(n);
                if (h->callbacks.onReplaceInstance != nullptr &&
                    h->callbacks.onReplaceInstance(&h->callbacks, &i->base.keyHash, worker) != 0) {
                    WhMemoryExceptionTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s",
                                              "on_replace_instance\n");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
                // An empty instance has no entries to acknowledge or remove, so the record is
                // removed directly. Code 103 is accepted as success, as in purgeInstanceEntry.
                const int rc = WriterHistoryMemoryPlugin_removeInstanceEntry(h, i, worker);
                if (rc != 0 && rc != 103) {
                    WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                              "Instance with key hash\n");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
                *dropped = 1;
                break;
            }
        }
        // After a drop here the work goes on only when dropAll is set and unregistered instances
        // remain.
        if (*dropped && !(dropAll && REDAInlineList_getSize(&h->unregisteredInstanceList) > 0)) {
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
    }
    if (REDAInlineList_getSize(&h->unregisteredInstanceList) == 0) {
        return nothing(kWhNoDroppableInstance);
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->unregisteredInstanceList);
         n != nullptr;) {
        REDAInlineListNode *next = n->next;
        WhInstance *i = whOwnerOf<WhInstance>(n);
        n = next;
        // The first stamp past the threshold ends the walk, as those behind it are later still.
        // This depends on the list being kept in order of unregistering.
        if (MOXNtpTime_compareI(unregisteredAt(h, i), threshold) > 0) {
            break;
        }
        if (i->nonReclaimableSampleCount != 0 || i->loanCount > 0) {
            continue; // a lent instance stays while it is lent
        }
        if (replaceAndPurge(self, h, i, worker) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        *dropped = 1;
        if (!dropAll) {
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
    }
    return nothing(kWhNothingToDrop);
}

namespace {

// The purges of applyFiniteAutopurgeDelay, with *purged already 0.
[[gnu::noinline]] int applyPurgeDelays(WhPlugin *self, int *purged, WhHistory *h,
                                       const MOXNtpTime *now, int purgeOnZeroDelay,
                                       REDAWorker *worker) {
    const PAVO_WriterHistory_Property &p = h->_property;
    const MOXNtpTime unregisterDelay = p.autopurgeUnregisteredInstanceDelay;
    // An infinite delay turns this purge off. A zero delay counts only if the caller sets
    // purgeOnZeroDelay, and then age does not matter.
    if (!MOXNtpTime_isInfinite(unregisterDelay) && (!isZero(unregisterDelay) || purgeOnZeroDelay) &&
        REDAInlineList_getSize(&h->unregisteredInstanceList) > 0) {
        int dropped = 0;
        const int rc = WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(
            self, &dropped, h, nullptr, now, 1, 1, worker);
        // The two "nothing found" codes are normal here. A real failure is logged but not
        // returned, and the disposed instances are still handled.
        if (rc != 0 && rc != kWhNothingToDrop && rc != kWhNoDroppableInstance) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "auto purge instance");
        }
        if (dropped && purged != nullptr) {
            *purged = 1;
        }
    }
    const MOXNtpTime disposeDelay = p.autopurgeDisposedInstanceDelay;
    if (MOXNtpTime_isInfinite(disposeDelay) || (isZero(disposeDelay) && !purgeOnZeroDelay) ||
        REDAInlineList_getSize(&h->disposedInstanceList) == 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // With a reference time of 60 s and a delay of 15 s, instances disposed at 45 s or earlier may
    // go.
    const MOXNtpTime threshold = isZero(disposeDelay)
                                     ? MOXNtpTime{MOX_NTP_TIME_SEC_MAX - 1, MOX_NTP_TIME_FRAC_MAX}
                                     : MOXNtpTime_differenceI(referenceTime(h, now), disposeDelay);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->disposedInstanceList); n != nullptr;) {
        REDAInlineListNode *next = n->next;
        WhInstance *i = whOwnerOf<WhInstance>(n);
        n = next;
        if (MOXNtpTime_compareI(disposedAt(h, i), threshold) > 0) {
            break;
        }
        if (i->nonReclaimableSampleCount != 0 || i->loanCount > 0) {
            continue; // a lent instance stays while it is lent
        }
        // A failure ends this round, yet the function still returns OK; instances purged before it
        // remain reported through purged.
        if (replaceAndPurge(self, h, i, worker) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "auto purge instance");
            break;
        }
        if (purged != nullptr) {
            *purged = 1;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

int WriterHistoryMemoryPlugin_applyFiniteAutopurgeDelay(WhPlugin *self, int *purged, WhHistory *h,
                                                        const MOXNtpTime *now, int purgeOnZeroDelay,
                                                        REDAWorker *worker) {
    // Cleared before the early returns, so the caller reads 0 when nothing was looked at. The
    // pointer may be null if the caller does not care.
    if (purged != nullptr) {
        *purged = 0;
    }
    // Purging removes entries and instances, so none is done while a sample iteration is counted
    // as open. A later call picks the work up.
    if (h->sampleIterationCount > 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Called after every acknowledgement: with no unregistered and no
    // disposed instance there is nothing to purge.
    if (REDAInlineList_getSize(&h->unregisteredInstanceList) == 0 &&
        REDAInlineList_getSize(&h->disposedInstanceList) == 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    return applyPurgeDelays(self, purged, h, now, purgeOnZeroDelay, worker);
}
