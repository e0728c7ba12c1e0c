// Key revisions of protected data: how old a protected payload or key may
// be, renewing what falls out of the participant's key-revision history,
// and the writer's tokens and key-revision state kept with a durable
// history.
#include <cstring>

#include "pavo/bytes.hpp"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_securityChannel.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

using namespace pavo::pres::whd;

namespace {

using DecodeStateFnc = int (*)(PRESParticipant *, void *sample, const REDABuffer *stored,
                               const REDABuffer *key, REDAWorker *);
using SetTokensFnc = int (*)(PRESParticipant *, void *handle, void *sample, REDAWorker *);

// Key revisions wrap at this value, so a distance across the wrap is found by adding it once, as
// keyRevisionDistance does.
constexpr uint32_t kRevisionModulus = 0xFFFFF8;

// Reads back the revision that updateInterval stores as user data. The four bytes are in host
// order, unlike the big-endian word that revisionOf takes from protected data. An interval without
// user data, or with fewer than four bytes of it, counts as revision 0.
uint32_t intervalRevision(const REDASequenceNumberInterval *i) {
    uint32_t revision = 0;
    if (i->userData != nullptr && i->userDataLength >= 4) {
        // Copying the bytes avoids assuming that the user data is aligned for a uint32_t.
        std::memcpy(&revision, i->userData, 4);
    }
    return revision;
}

// The length includes the terminating zero, so "abc" gives 4, and a null key gives length 0 with a
// null pointer. The buffer borrows the string, which must outlive it.
REDABuffer keyOf(const char *key) {
    return REDABuffer{key != nullptr ? static_cast<int32_t>(std::strlen(key) + 1) : 0,
                      const_cast<char *>(key)};
}

// Renewal puts numbers back anywhere in a list that is appended to in
// order: the explicit form of its operations serves that.
struct ExplicitForm {
    REDASequenceNumberIntervalList *list;
    // The list's own setting, kept so that the destructor can put back exactly what was there,
    // whichever form that was.
    int32_t ordered;
    explicit ExplicitForm(REDASequenceNumberIntervalList *l) : list(l), ordered(l->ordered) {
        // Takes effect for the whole lifetime of the guard, so it has to be constructed before the
        // list operation it is meant for.
        list->ordered = 0;
    }
    // Restoring in the destructor covers early returns too, such as the failed delete in reassert.
    ~ExplicitForm() { list->ordered = ordered; }
    // A copy would restore the flag a second time, possibly while the first guard is still in use.
    ExplicitForm(const ExplicitForm &) = delete;
    ExplicitForm &operator=(const ExplicitForm &) = delete;
};

// Marks a whole interval with a revision in two forms: as user data, which intervalRevision reads,
// and as the expiration, which the search in retransformList compares. Both must change together,
// or the search and the walk would disagree about the interval.
bool updateInterval(REDASequenceNumberIntervalList *list, REDASequenceNumberInterval *interval,
                    uint32_t revision) {
    const REDABuffer userData{4, reinterpret_cast<char *>(&revision)};
    // The revision goes in the second field with zero in the first, so revision 5 becomes {0, 5}.
    // The search key in retransformList is built the same way.
    const MOXNtpTime expiration{0, revision};
    ExplicitForm form(list);
    return REDASequenceNumberIntervalList_updateIntervalUserData(list, interval, &userData,
                                                                 &expiration) != nullptr;
}

// Moves one sequence number to a new revision. It is taken out of the interval that holds it
// before being added again, since otherwise it would still be listed under its old revision.
bool reassert(REDASequenceNumberIntervalList *list, const REDASequenceNumber &sn,
              uint32_t revision) {
    ExplicitForm form(list);
    // A number the list does not hold is no error: the deletion is skipped and the number is
    // simply added.
    if (REDASequenceNumberIntervalList_containsSequenceNumber(list, &sn) &&
        !REDASequenceNumberIntervalList_deleteSequenceNumber(list, &sn)) {
        return false;
    }
    return assertKeyRevision(list, sn, revision);
}

// The instances of one interval (by key-revision number).
bool retransformInstanceInterval(PRESWriterHistoryDriver *d, REDASequenceNumberInterval *interval,
                                 uint32_t active, REDAWorker *worker) {
    // Walks the instances from the interval's first number to its last, retransforms the
    // registered ones and then marks the interval with the active revision. Any failure returns
    // false before the marking, so the interval stays at its old revision.
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    // Iteration by sequence number may be absent from the plugin. That is handled like a failed
    // begin, and no end call follows because no iteration was opened.
    if (pl->beginInstanceIterationBySn == nullptr ||
        pl->beginInstanceIterationBySn(pl, d->_whHnd, &interval->firstSn) != 0) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                         "Instance iterator by sequence number\n");
        return false;
    }
    bool ok = true;
    for (;;) {
        PAVO_WriterHistory_Instance *instance = nullptr;
        const int rc = pl->nextInstanceBySn(pl, &instance, d->_whHnd);
        // The no-sample code is the normal end of the iteration, so it is kept apart from real
        // errors here and handled by the next test.
        if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
            PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                             "Next instance\n");
            ok = false;
            break;
        }
        // The iteration has no upper bound of its own. For an interval of 10 to 14, an instance
        // numbered 17 ends the loop untouched, which relies on instances arriving in ascending
        // order of instanceSn.
        if (rc != 0 || instance == nullptr ||
            REDASequenceNumber_compare(&instance->instanceSn, &interval->lastSn) > 0) {
            break;
        }
        // Unregistered instances are passed over, yet the interval covering them is still marked
        // as renewed below.
        if (instance->registered && pl->retransformInstance(pl, instance, d->_whHnd, worker) != 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                      "Instance retransformation\n");
            ok = false;
            break;
        }
    }
    // A plugin without a separate end call for this kind of iteration is closed with its ordinary
    // instance one.
    auto end = pl->endInstanceIterationBySn != nullptr ? pl->endInstanceIterationBySn
                                                       : pl->endInstanceIteration;
    // The end call stands before the test of ok on purpose: it must run after a failed loop as
    // well, and ok merely suppresses a second error message. Swapping the operands would leave the
    // iteration open after a failure.
    if ((end == nullptr || end(pl, d->_whHnd) != 0) && ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FINALIZE_TEMPLATE, "%s",
                                  "Instance iteration by sequence number\n");
        return false;
    }
    if (!ok) {
        return false;
    }
    // Marked once the full range is done. This is also what lets retransformList make progress, as
    // the interval no longer carries the dropped revision.
    if (!updateInterval(d->keyRevisionInstanceSnList, interval, active)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Instance SN interval user data\n");
        return false;
    }
    return true;
}

// The samples of one interval, session by session.
bool retransformSampleInterval(PRESWriterHistoryDriver *d, REDASequenceNumberInterval *interval,
                               uint32_t active, REDAWorker *worker) {
    // Works like the instance variant, but repeats the same range of sequence numbers for each
    // session, since the plugin iterates samples per session while one interval list serves them
    // all.
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    for (int32_t s = 0; s < d->sessionCount; ++s) {
        const int32_t session = d->sessionIds[s];
        // A failed begin returns at once, with no iteration of this session to close. Sessions
        // handled earlier have already been closed.
        if (pl->beginSampleIteration(pl, d->_whHnd, session, &interval->firstSn) != 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "begin_sample_iteration");
            return false;
        }
        bool ok = true;
        for (;;) {
            PAVO_WriterHistory_Sample *sample = nullptr;
            const int rc = pl->nextSample(pl, &sample, d->_whHnd, session);
            if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "next_sample");
                ok = false;
                break;
            }
            // The first sample beyond the interval ends this session's walk and is left alone; it
            // belongs to another interval or to none.
            if (rc != 0 || sample == nullptr ||
                REDASequenceNumber_compare(&sample->generatorSample.sn, &interval->lastSn) > 0) {
                break;
            }
            if (pl->retransformSample(pl, sample, d->_whHnd, worker) != 0) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                          "Sample retransformation\n");
                ok = false;
                break;
            }
        }
        // Runs after errors in the loop too, so each opened iteration is closed before the
        // function returns.
        if (pl->endSampleIteration(pl, d->_whHnd, session) != 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "end_sample_iteration");
            ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    // Stands after the session loop, not inside it: marking the interval after the first session
    // would record samples of later sessions as renewed even if their retransformation then
    // failed.
    if (!updateInterval(d->keyRevisionSampleSnList, interval, active)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Sample SN interval user data\n");
        return false;
    }
    return true;
}

// Every interval of revision dropped: first through the oldest-first
// search, then by walks restarted after each handled interval.
template <typename Handle>
bool retransformList(REDASequenceNumberIntervalList *list, uint32_t dropped, Handle handle) {
    // Without a list no revisions are tracked, so there is nothing to renew and the call succeeds.
    if (list == nullptr) {
        return true;
    }
    // Same layout as the expiration set by updateInterval, so the search compares revision
    // numbers.
    const MOXNtpTime key{0, dropped};
    // The search is repeated from scratch after each handled interval, because handling changes
    // the list. For this loop and the next to end, handle must either return false or move the
    // interval away from the dropped revision.
    for (;;) {
        REDASequenceNumberInterval *first =
            REDASequenceNumberIntervalList_getFirstExpiredInterval(list, &key);
        if (first == nullptr) {
            return true;
        }
        // The first expired interval may carry some other revision. Searching again would find
        // that same interval, so the loop gives way to the full walk below.
        if (intervalRevision(first) == dropped) {
            if (!handle(first)) {
                return false;
            }
            continue;
        }
        break;
    }
    // Catches intervals that the search could not reach behind one of another revision. The walk
    // stops at a match and starts over after handling it, since getNextInterval takes just the
    // list and so depends on a position that the update may disturb.
    for (;;) {
        REDASequenceNumberInterval *found = nullptr;
        for (REDASequenceNumberInterval *i = REDASequenceNumberIntervalList_getFirstInterval(list);
             i != nullptr; i = REDASequenceNumberIntervalList_getNextInterval(list)) {
            if (intervalRevision(i) == dropped) {
                found = i;
                break;
            }
        }
        // Success is reported once a complete walk has found no interval left at the dropped
        // revision.
        if (found == nullptr) {
            return true;
        }
        if (!handle(found)) {
            return false;
        }
    }
}

bool skippedOnRestore(PRESWriterHistoryDriver *d, bool storedState, const REDABuffer *entries,
                      int32_t count, int32_t stride) {
    // Without stored key-revision state, or with key revisions turned off, nothing is skipped and
    // the plugin sees every entry.
    if (!storedState || !keyRevisionEnabled(d)) {
        return false;
    }
    // The buffers may sit inside larger records, so the step is given in bytes: with a stride of
    // 40, entry 2 starts 80 bytes in. Instance keys pass the size of a REDABuffer, samples the
    // size of their serialized-data record.
    for (int32_t e = 0; e < count; ++e) {
        const REDABuffer &b = *reinterpret_cast<const REDABuffer *>(
            reinterpret_cast<const char *>(entries) + static_cast<ptrdiff_t>(e) * stride);
        // One non-empty buffer with a nonzero revision is enough to keep the entry. Empty buffers
        // do not count either way.
        if (b.pointer != nullptr && b.length > 0 && revisionOf(b) != 0) {
            return false;
        }
    }
    // Also reached with a count of 0, so an instance without key data is skipped when state was
    // stored and key revisions are on.
    return true;
}

} // namespace

namespace pavo::pres::whd {

// The revision is the upper 24 bits of the first big-endian word. Bytes 00 00 05 02 read as
// 0x00000502, which gives revision 5; the low byte is dropped. A negative length is treated as 0,
// and a failed read yields revision 0.
uint32_t revisionOf(const REDABuffer &b) {
    pavo::ByteReader r(b.pointer, b.length > 0 ? static_cast<size_t>(b.length) : 0,
                       pavo::ByteOrder::Big);
    const uint32_t word = r.readU32();
    return r.ok() ? word >> 8 : 0;
}

// Tells how many revisions lie between the given one and the latest, across the wrap if need be.
// Latest 9 and revision 4 give 5; latest 2 and revision 0xFFFFF7 give 3. A revision just ahead of
// the latest counts as wrapped and comes out very large: latest 5 and revision 6 give 0xFFFFF7.
uint32_t keyRevisionDistance(uint32_t latest, uint32_t revision) {
    return revision <= latest ? latest - revision : latest + kRevisionModulus - revision;
}

// Data is usable while its distance from the latest revision is below a limit. With latest 9 and a
// limit of 4, revisions 6 to 9 pass and revision 5, at distance 4, does not.
bool keyRevisionUsable(PRESWriterHistoryDriver *d, const REDABuffer &protectedData) {
    // The getter's result is discarded, so the zero initialisation is what gives the fields a
    // defined value should it write nothing.
    PRESParticipantKeyRevisionState state{};
    (void)PRESParticipant_getKeyRevisionState(d->security.securityParticipant, &state);
    const int32_t depth =
        d->security.securityParticipant->securitySettings.keyRevisionMaxHistoryDepth;
    // For a reliable protected writer the limit is the participant's history depth, capped at 7,
    // so a depth of 20 still gives 7. Otherwise it is 1, and just the latest revision itself
    // passes.
    const uint32_t usable =
        state.reliableProtectedWriter != 0 ? static_cast<uint32_t>(depth < 7 ? depth : 7) : 1;
    return keyRevisionDistance(state.latest, revisionOf(protectedData)) < usable;
}

// The active revision is what the interval lists record, while age is measured against the latest
// one. The value is a snapshot, so a walk that must mark its entries alike reads it once
// beforehand.
uint32_t activeKeyRevision(PRESWriterHistoryDriver *d) {
    PRESParticipantKeyRevisionState state{};
    (void)PRESParticipant_getKeyRevisionState(d->security.securityParticipant, &state);
    return state.active;
}

// Looks for the first representation whose key revision is too old and then renews the sample as a
// whole. True means that nothing had to be done or that the renewal was completed and recorded.
bool renewProtectedSample(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Sample *sample,
                          REDAWorker *worker) {
    if (!keyRevisionEnabled(d) || sample->generatorSample.serializedData == nullptr) {
        return true;
    }
    for (int32_t e = 0; e < d->encapsulationCount; ++e) {
        const REDABuffer &b = sample->generatorSample.serializedData[e].buffer;
        if (b.pointer == nullptr || b.length <= 0 || keyRevisionUsable(d, b)) {
            continue;
        }
        // A plugin that cannot retransform counts as a failure, so the caller is not told that an
        // outdated sample is ready for use.
        if (d->plugin->retransformSample == nullptr ||
            d->plugin->retransformSample(d->plugin, sample, d->_whHnd, worker) != 0) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                      "Sample retransformation\n");
            return false;
        }
        // Recorded after the retransformation, so a failed one does not move the number to the
        // active revision. The list is optional; without it the renewal stands unrecorded.
        if (d->keyRevisionSampleSnList != nullptr &&
            !reassert(d->keyRevisionSampleSnList, sample->generatorSample.sn,
                      activeKeyRevision(d))) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "Sequence number to interval list.\n");
            return false;
        }
        // The plugin is handed the whole sample, not one buffer, so one call serves and the
        // remaining representations are not checked.
        break;
    }
    return true;
}

// The counterpart for instance keys. It differs in checking a single representation, the one at
// _cdrEncapsulationIndex, and in recording the result by the instance's own sequence number in the
// instance list.
bool renewProtectedInstanceKey(PRESWriterHistoryDriver *d, PAVO_WriterHistory_Instance *instance,
                               REDAWorker *worker) {
    if (!keyRevisionEnabled(d) || instance->keyData == nullptr) {
        return true;
    }
    const REDABuffer &key = instance->keyData[d->_cdrEncapsulationIndex];
    // An empty key has no revision to judge, so it is accepted like one that is still recent
    // enough.
    if (key.pointer == nullptr || key.length <= 0 || keyRevisionUsable(d, key)) {
        return true;
    }
    if (d->plugin->retransformInstance == nullptr ||
        d->plugin->retransformInstance(d->plugin, instance, d->_whHnd, worker) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                  "Instance retransformation\n");
        return false;
    }
    if (d->keyRevisionInstanceSnList != nullptr &&
        !reassert(d->keyRevisionInstanceSnList, instance->instanceSn, activeKeyRevision(d))) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                  "Sequence number to interval list.\n");
        return false;
    }
    return true;
}

// Brings a restored history in line with the current keys: stored tokens are decoded into a sample
// borrowed from the security channel, the plugin retransforms instances and then samples with
// them, and the loan is returned at the end.
bool restoreWithKeyRevisionTokens(PRESWriterHistoryDriver *d, const REDABuffer &storedState,
                                  REDAWorker *worker) {
    PRESSecurityChannel *channel = d->security.securityChannel;
    // A length of -1 means that no state was stored. A length of 0 still counts as stored: tokens
    // are borrowed and passed on, but there is nothing to decode.
    const bool stored = storedState.length != -1;
    if (!stored && !keyRevisionEnabled(d)) {
        return true;
    }
    // Stays null when nothing was stored; the plugin then gets a null pointer together with a
    // stored flag of 0.
    void *tokens = nullptr;
    if (stored) {
        tokens = PRESSecurityChannel_getSample(
            channel, PRES_SECURITY_CHANNEL_CLASS_LATE_JOINER_KEY_REVISION_TOKENS, nullptr, worker);
        if (tokens == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Crypto tokens.\n");
            return false;
        }
    }
    // Every exit after the loan has to go through this. Without a loan it does nothing and reports
    // success.
    auto giveBack = [&]() {
        if (tokens != nullptr &&
            !PRESSecurityChannel_returnSample(
                channel, tokens, PRES_SECURITY_CHANNEL_CLASS_LATE_JOINER_KEY_REVISION_TOKENS,
                worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "return crypto tokens");
            return false;
        }
        return true;
    };
    PRESParticipant *participant = d->security.securityParticipant;
    if (stored && storedState.length > 0) {
        auto decode = securityOperation<DecodeStateFnc>(
            participant, PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_LOCAL_STATE);
        const REDABuffer key = keyOf(d->property.keyMaterialKey);
        if (decode == nullptr || !decode(participant, tokens, &storedState, &key, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                      "Local datawriter key revision crypto tokens. They may "
                                      "have been tampered with.\n");
            // The result is not needed here, as the function is failing anyway.
            giveBack();
            return false;
        }
    }
    // Read once before the walks, so all restored entries are recorded under the same revision.
    const uint32_t active = activeKeyRevision(d);
    const bool revisions = keyRevisionEnabled(d);
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    bool ok = true;
    // Needs a keyed writer as well as a plugin that offers the operation; otherwise the instance
    // step is left out without an error.
    if (d->keyKind != 0 && pl->retransformInstanceFromDurableWriterHistory != nullptr) {
        if (!PRESWriterHistoryDriver_beginInstanceIteration(d, worker)) {
            ok = false;
        }
        while (ok) {
            PAVO_WriterHistory_Instance *instance =
                PRESWriterHistoryDriver_getInstanceIteration(d, worker);
            if (instance == nullptr) {
                break;
            }
            // A skipped instance is neither retransformed nor entered in the interval list.
            if (skippedOnRestore(d, stored, instance->keyData,
                                 instance->keyData != nullptr ? d->encapsulationCount : 0,
                                 sizeof(REDABuffer))) {
                continue;
            }
            if (pl->retransformInstanceFromDurableWriterHistory(pl, instance, stored ? 1 : 0,
                                                                tokens, d->_whHnd, worker) != 0) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                          "Instance retransformation from durable writer "
                                          "history\n");
                ok = false;
                break;
            }
            if (revisions && d->keyRevisionInstanceSnList != nullptr &&
                !reassert(d->keyRevisionInstanceSnList, instance->instanceSn, active)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                          "Sequence number to instance interval list.\n");
                ok = false;
                break;
            }
        }
        if (!PRESWriterHistoryDriver_endInstanceIteration(d, worker)) {
            ok = false;
        }
    }
    // An earlier failure keeps this loop from starting, and a plugin without the sample operation
    // leaves all sessions as they are.
    for (int32_t s = 0;
         ok && s < d->sessionCount && pl->retransformSampleFromDurableWriterHistory != nullptr;
         ++s) {
        const int32_t session = d->sessionIds[s];
        // No starting number is passed, as the whole session is restored, whereas the interval
        // walk starts at firstSn.
        if (pl->beginSampleIteration(pl, d->_whHnd, session, nullptr) != 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "begin_sample_iteration");
            ok = false;
            break;
        }
        for (;;) {
            PAVO_WriterHistory_Sample *sample = nullptr;
            const int rc = pl->nextSample(pl, &sample, d->_whHnd, session);
            if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "next_sample");
                ok = false;
                break;
            }
            if (rc != 0 || sample == nullptr) {
                break;
            }
            const MIGGeneratorSerializedData *data = sample->generatorSample.serializedData;
            // The first buffer's address with the size of the full record as stride lands on the
            // buffer of each following record. A sample without serialized data is not skipped
            // here but handed to the plugin, unlike an instance without key data.
            if (data != nullptr &&
                skippedOnRestore(d, stored, &data[0].buffer, d->encapsulationCount,
                                 sizeof(MIGGeneratorSerializedData))) {
                continue;
            }
            if (pl->retransformSampleFromDurableWriterHistory(pl, sample, stored ? 1 : 0, tokens,
                                                              d->_whHnd, worker) != 0) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                          "Sample retransformation from durable writer "
                                          "history\n");
                ok = false;
                break;
            }
            if (revisions && d->keyRevisionSampleSnList != nullptr &&
                !reassert(d->keyRevisionSampleSnList, sample->generatorSample.sn, active)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                          "Sequence number to sample interval list.\n");
                ok = false;
                break;
            }
        }
        if (pl->endSampleIteration(pl, d->_whHnd, session) != 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "end_sample_iteration");
            ok = false;
        }
    }
    // The tokens go back after both walks because the plugin uses them in each. A failed return
    // makes the whole restore fail.
    if (!giveBack()) {
        ok = false;
    }
    return ok;
}

} // namespace pavo::pres::whd

extern "C" {

// Renews whatever is still protected under the dropped revision. An unprotected payload is a
// success with no work, and a failure among the instances returns 0 before any sample is touched.
int PRESWriterHistoryDriver_retransformInstancesAndSamples(PRESWriterHistoryDriver *d,
                                                           uint32_t dropped, REDAWorker *worker) {
    if (!payloadProtected(d)) {
        return 1;
    }
    const uint32_t active = activeKeyRevision(d);
    // What carries the active revision stays as it is: renewing it would
    // leave its intervals at the dropped revision and the walks would never end.
    if (active == dropped) {
        return 1;
    }
    // Instances are tracked for keyed writers alone; the samples below are handled for unkeyed
    // writers too.
    if (d->keyKind != 0 &&
        !retransformList(d->keyRevisionInstanceSnList, dropped, [&](REDASequenceNumberInterval *i) {
            return retransformInstanceInterval(d, i, active, worker);
        })) {
        return 0;
    }
    return retransformList(d->keyRevisionSampleSnList, dropped,
                           [&](REDASequenceNumberInterval *i) {
                               return retransformSampleInterval(d, i, active, worker);
                           })
               ? 1
               : 0;
}

int PRESWriterHistoryDriver_storeKeyRevisionCryptoTokens(PRESWriterHistoryDriver *d,
                                                         REDAWorker *worker) {
    PRESParticipant *participant = d->security.securityParticipant;
    PAVO_WriterHistory_Plugin *pl = d->plugin;
    // Without a security participant or a plugin that can store the state, there is nothing to do
    // and the call reports success.
    if (participant == nullptr || pl->storeKeyRevisionInterceptorState == nullptr) {
        return 1;
    }
    PRESParticipantKeyRevisionState state{};
    (void)PRESParticipant_getKeyRevisionState(participant, &state);
    REDABuffer scratch{0, nullptr};
    // Encodes into the participant's buffer if it has one, and otherwise into a local one that the
    // end of this function releases.
    REDABuffer *encoded = state.encodedTokens != nullptr ? state.encodedTokens : &scratch;
    int ok = 1;
    if (!PRESWriterHistoryDriver_encodeLocalTokens(d, encoded, state.localTokens,
                                                   d->property.keyMaterialKey, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE, "%s",
                                  "Key revision tokens.\n");
        ok = 0;
    } else if (pl->storeKeyRevisionInterceptorState(pl, d->_whHnd, encoded, worker) != 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "Key revision interceptor state to writer history\n");
        ok = 0;
    }
    // Reached on failure as well. When the participant's buffer was used, scratch.pointer is still
    // null, so memory owned by the participant is not freed here.
    if (scratch.pointer != nullptr) {
        std::memset(scratch.pointer, 0, static_cast<size_t>(scratch.length));
        MOXOsapiHeap_freeBufferNotAligned(scratch.pointer);
    }
    return ok;
}

// Decodes the stored tokens into a sample borrowed from the security channel and sets them on the
// writer's payload protection handle. The borrowed sample is returned whether or not those steps
// succeed.
int PRESWriterHistoryDriver_setCryptoTokens(PRESWriterHistoryDriver *d, const REDABuffer *stored,
                                            const char *keyMaterialKey, REDAWorker *worker) {
    PRESSecurityChannel *channel = d->security.securityChannel;
    void *sample = PRESSecurityChannel_getSample(
        channel, PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS, nullptr, worker);
    if (sample == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Crypto tokens.\n");
        return 0;
    }
    PRESParticipant *participant = d->security.securityParticipant;
    auto decode = securityOperation<DecodeStateFnc>(
        participant, PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_DECODE_LOCAL_STATE);
    auto set = securityOperation<SetTokensFnc>(
        participant, PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_SET_CRYPTO_TOKENS);
    const REDABuffer key = keyOf(keyMaterialKey);
    int ok = 1;
    // A missing operation is treated like one that failed. Setting is tried only after a
    // successful decode, so an undecoded sample does not reach the handle.
    if (decode == nullptr || !decode(participant, sample, stored, &key, worker)) {
        // Only the property's name: the key itself is a secret.
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DECODE_TEMPLATE,
                                  "Local %s crypto tokens. Possible wrong value for %s.\n", "DW",
                                  PRES_WRITER_HISTORY_DRIVER_KEY_MATERIAL_KEY_PROPERTY);
        ok = 0;
    } else if (set == nullptr ||
               !set(participant, d->security.payloadProtectionHandle, sample, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                  "Local %s crypto tokens.\n", "DW");
        ok = 0;
    }
    // A failed return turns an otherwise successful call into 0, even though the tokens have been
    // set by then.
    if (!PRESSecurityChannel_returnSample(
            channel, sample, PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                  "Crypto tokens.\n");
        ok = 0;
    }
    return ok;
}

int PRESWriterHistoryDriver_requireOriginalWriterInterceptorHandleForEncoding(
    const PRESWriterHistoryDriver *d) {
    // Just the low four bits of the object id decide: 0x10C gives 12 and so 1, while 0x102 gives 2
    // and so 0.
    const uint32_t kind = d->writerGuid.objectId & 0xF;
    return kind >= 11 && kind <= 14 ? 1 : 0;
}

} // extern "C"
