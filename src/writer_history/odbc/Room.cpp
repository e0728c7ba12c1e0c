// Making room at the resource limits of a database writer history: what
// expired goes first, then unused instances, then an instance the
// replacement kind allows, then the oldest reclaimable samples.
#include "odbc/OdbcOps.h"
#include "writer_history/writer_history_memory.h"

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

namespace {

// Function names handed to the statement checks: the instance search uses kSearchFn and the sample
// scan kRoomFn, so an error is reported under these names and not under the helper that met it.
constexpr const char *kRoomFn = "WriterHistoryOdbcPlugin_createResources";
constexpr const char *kSearchFn = "WriterHistoryOdbcPlugin_getInstanceToReplace";
// Stands both for a failed pruning or scan step and for a call that freed nothing, so a caller
// cannot tell the two apart by this code.
constexpr int kNoRoom = 5;
// Comes from the instance search and passes unchanged through replaceInstance to the caller of
// createResources.
constexpr int kNoneAcknowledged = 3;

// Selects the list or the statement to search. The alive statement takes rows with registered=1
// and disposed=0, the disposed one rows with disposed=1, so no row is on both sides.
enum class Side { alive, disposed };

// The sides a kind searches, in order; kind 5 searches both and compares.
struct Search {
    Side first;
    // Allows a second pass over the other side; whether it runs also depends on what the first
    // pass found.
    bool second;
};

// A kind that is not listed searches the alive side alone. The "none" kind does not get here,
// since createResources tests for it before it calls replaceInstance. The alive-or-disposed kind
// has to start with the alive side, because the tie rule in instanceToReplace takes the first
// candidate for the alive one.
Search searchOf(int kind) {
    switch (kind) {
    case PAVO_WRITER_HISTORY_REPLACE_DISPOSED:
        return {Side::disposed, false};
    case PAVO_WRITER_HISTORY_REPLACE_ALIVE_THEN_DISPOSED:
    case PAVO_WRITER_HISTORY_REPLACE_ALIVE_OR_DISPOSED:
        return {Side::alive, true};
    case PAVO_WRITER_HISTORY_REPLACE_DISPOSED_THEN_ALIVE:
        return {Side::disposed, true};
    default:
        return {Side::alive, false};
    }
}

Side other(Side s) {
    return s == Side::alive ? Side::disposed : Side::alive;
}

// One side's oldest fully acknowledged instance.
struct Candidate {
    // The key hash and the time are meaningful only when this is true; otherwise they keep their
    // zero defaults.
    bool found = false;
    bool anyInstance = false; // an instance of this side exists at all
    MIGRtpsKeyHash keyHash{}; // host order
    int64_t time = 0;         // its alive or dispose time, row form
};

// Gives the one-number form that the rows use, so that two candidate times can be compared with a
// plain less-than.
int64_t timeValue(const MOXNtpTime &t) {
    return WriterHistoryOdbcRow_timeToBigint(&t);
}

// In-memory state: the state-order list from its head.
Candidate searchList(WriterHistoryOdbc *h, Side side) {
    Candidate c;
    REDAInlineList *list = side == Side::alive ? &h->instanceList : &h->disposedInstanceList;
    // The first match ends the walk, so the result is the oldest one only while the list is kept
    // in the order of its alive or dispose times.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr;
         node = node->next) {
        // Set before the sample count is looked at: a list of busy instances alone gives
        // anyInstance without found, which later becomes answer 3 instead of 5.
        c.anyInstance = true;
        // The instance pointer lies in memory directly behind the list node, so node + 1 is its
        // address. A change to the layout of the list entries has to keep it there.
        WriterHistoryOdbcInstance *i =
            reinterpret_cast<WriterHistoryOdbcInstance *const *>(node + 1)[0];
        if (i->nonReclaimableSampleCount == 0) {
            c.found = true;
            c.keyHash = i->keyHash;
            c.time = timeValue(side == Side::alive ? i->aliveTime : i->disposeTime);
            return c;
        }
    }
    return c;
}

// Database state: the rows by alive or dispose time, the first without a
// non-reclaimable sample. false after a failure.
bool searchTable(WriterHistoryOdbc *h, Side side, int pass, Candidate *c) {
    WriterHistoryOdbcStatements &s = h->statements;
    WriterHistoryOdbcStatement &st =
        side == Side::alive ? s.findOldestAliveInstanceStmt : s.findOldestDisposedInstanceStmt;
    // The outer cursor stays open while the count query runs, and both use this one row storage.
    // That works because they are bound to different fields: the outer one to the key hash and a
    // time, the count to nonReclaimableSampleCount.
    WriterHistoryOdbcRowStorage &r = h->row;
    if (!execQuery(h, st, kSearchFn,
                   pass == 1 ? "find oldest instance, pass 1" : "find oldest instance, pass 2")) {
        rollback(h);
        return false;
    }
    const char *fetchAction =
        pass == 1 ? "fetch oldest instance, pass 1" : "fetch oldest instance, pass 2";
    for (;;) {
        const int rc = odbc(h).fetch(st.handle);
        // The end of the rows has to pass this check, as it is handled just below. The count fetch
        // further down passes 0 instead, since a COUNT query yields exactly one row.
        if (!WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, kSearchFn, fetchAction)) {
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return false;
        }
        if (rc == SQL_NO_DATA) {
            break;
        }
        c->anyInstance = true;
        // The fetched key hash is in the parameter (network) form.
        std::memcpy(r.paramKeyHash, &r.instance.keyHash, sizeof r.paramKeyHash);
        // The count statement reads the length of its key parameter from this field, so it is set
        // along with the bytes.
        r.paramKeyHashLength = WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE;
        const int64_t when = side == Side::alive ? r.alive : r.dispose;
        WriterHistoryOdbcStatement &count = s.countInstanceNonReclaimableSamplesStmt;
        // One count query runs for each row until a zero turns up: with counts of 2, 1 and 0 for
        // the three oldest instances, three queries run and the third instance is taken.
        if (!execQuery(h, count, kSearchFn, "count instance nonreclaimable samples") ||
            !WriterHistoryOdbc_checkStatement(h, odbc(h).fetch(count.handle), count.handle, 0,
                                              kSearchFn,
                                              "fetch count instance nonreclaimable samples")) {
            odbc(h).freeStmt(count.handle, SQL_CLOSE);
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return false;
        }
        // The count cursor must be closed before the next row executes the same statement again;
        // if that fails, the outer cursor is closed as well.
        if (!closeCursor(h, count, kSearchFn)) {
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return false;
        }
        if (r.instance.nonReclaimableSampleCount == 0) {
            // Converted to host order so that both searches deliver the same form. The column
            // holds the hash bytes only, so the length is filled in by hand.
            MIGRtpsKeyHash network{};
            std::memcpy(&network, r.paramKeyHash, sizeof r.paramKeyHash);
            network.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
            MIGRtpsKeyHash_ntohcopy(&c->keyHash, &network);
            c->keyHash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
            c->time = when;
            c->found = true;
            break;
        }
    }
    // Reached both with a candidate and at the end of the rows; closing the cursor here lets the
    // statement be executed again.
    return closeCursor(h, st, kSearchFn);
}

// The in-memory search cannot fail, so false can come only from the database search. The pass
// number merely selects the action text of an error.
bool searchSide(WriterHistoryOdbc *h, Side side, int pass, Candidate *c) {
    if (inMemoryState(h)) {
        *c = searchList(h, side);
        return true;
    }
    return searchTable(h, side, pass, c);
}

// The instance to replace: 0 with a candidate, 5 when no instance of the
// allowed kinds exists, 3 when none is fully acknowledged, 2 on failure.
int instanceToReplace(WriterHistoryOdbc *h, MIGRtpsKeyHash *keyHash) {
    const int kind = h->property.instanceReplacementKind;
    const Search search = searchOf(kind);
    Candidate first;
    Candidate second;
    bool ok = searchSide(h, search.first, 1, &first);
    const bool both = kind == PAVO_WRITER_HISTORY_REPLACE_ALIVE_OR_DISPOSED;
    // The "then" kinds search the other side only if the first had no candidate; the
    // alive-or-disposed kind needs both times for its comparison and searches both.
    if (ok && search.second && (both || !first.found)) {
        ok = searchSide(h, other(search.first), 2, &second);
    }
    if (!ok) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                       "Instance to replace\n");
        return kError;
    }
    const Candidate *chosen = nullptr;
    // Smaller means older: alive 90 against disposed 100 replaces the alive instance, alive 100
    // against disposed 90 the disposed one.
    if (both && first.found && second.found) {
        // first is the alive side; a tie goes to the disposed instance.
        chosen = first.time < second.time ? &first : &second;
    } else if (first.found) {
        chosen = &first;
    } else if (second.found) {
        chosen = &second;
    }
    if (chosen != nullptr) {
        *keyHash = chosen->keyHash;
        return kOk;
    }
    // A side that was not searched keeps its defaults and counts as having no instance, so this
    // speaks only of the sides that the kind allows.
    if (!first.anyInstance && !second.anyInstance) {
        WriterHistoryLog_warnTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                      inMemoryState(h) ? "Instances for replacement\n"
                                                       : "Instance for replacement\n");
        WriterHistoryLog_warnTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                                      "Exceeded the number of instances. Current registered "
                                      "instances (%d), maximum number of instances "
                                      "(%d)(writer_qos.resource_limits.max_instances)\n",
                                      h->registeredInstanceCount, h->property.maxInstances);
        return kNoRoom;
    }
    // Instances exist here, but each one that was searched still holds a non-reclaimable sample.
    WriterHistoryLog_warnTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                  "Fully acknowledged instances for replacement\n");
    WriterHistoryLog_warnTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                                  "Exceeded the number of samples. Maximum number of samples (%d) "
                                  "(writer_qos.resource_limits.max_samples)\n",
                                  h->property.maxSamples);
    return kNoneAcknowledged;
}

// Search, callback and purge run in this order. Answers 5, 3 and 2 of the search are returned as
// they are, before anything has been changed.
int replaceInstance(WriterHistoryOdbc *h, REDAWorker *worker) {
    MIGRtpsKeyHash keyHash{};
    const int found = instanceToReplace(h, &keyHash);
    if (found != kOk) {
        return found;
    }
    // The callback is optional and runs while the instance is still in the history; a nonzero
    // answer stops the replacement before the purge.
    if (h->callbacks.onReplaceInstance != nullptr &&
        h->callbacks.onReplaceInstance(&h->callbacks, &keyHash, worker) != 0) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s",
                                       "Instance, error in on_replace_instance callback\n");
        return kError;
    }
    if (WriterHistoryOdbcPlugin_purgeInstance(h, &keyHash, worker) != kOk) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Instance\n");
        return kError;
    }
    return kOk;
}

// Takes a key hash in network order, while the cache is searched in host order. Without keys the
// hash is ignored and the single instance in the row storage is returned, or null if there is none
// yet.
WriterHistoryOdbcInstance *cachedInstance(WriterHistoryOdbc *h, const MIGRtpsKeyHash &network) {
    if (!keyed(h)) {
        return h->instanceCount != 0 ? &h->row.instance : nullptr;
    }
    MIGRtpsKeyHash host{};
    MIGRtpsKeyHash_ntohcopy(&host, &network);
    host.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    void *record = nullptr;
    return WriterHistoryOdbcCache_findNode(&record, &h->instanceCache, &host)
               ? static_cast<WriterHistoryOdbcInstance *>(record)
               : nullptr;
}

// Collects what was freed across the pruning, the instance step and the scan; nonzero means at
// least one.
struct Flags {
    int sampleRemoved = 0;
    int instanceRemoved = 0;
};

// One pass of the sample scan over the scan number: 1 to go on, 0 to
// leave the loop, 5 on failure.
int scanOne(WriterHistoryOdbc *h, Flags *f, REDAWorker *worker) {
    WriterHistoryOdbcRowStorage &r = h->row;
    WriterHistoryOdbcStatement &st = h->statements.findSampleStmt;
    r.targetSn = WriterHistoryOdbcRow_snToBigint(&h->firstAvailableSnForRoom);
    if (!execQuery(h, st, kRoomFn, "find sample")) {
        return kNoRoom;
    }
    const int rc = odbc(h).fetch(st.handle);
    if (!WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, kRoomFn, "fetch find sample")) {
        odbc(h).freeStmt(st.handle, SQL_CLOSE);
        return kNoRoom;
    }
    // One row is enough, and its values already lie in the bound row storage, so the cursor is
    // closed before they are used.
    if (!closeCursor(h, st, kRoomFn)) {
        return kNoRoom;
    }
    if (rc == SQL_NO_DATA) {
        // A number without a row is a gap: with no sample 7, the scan moves on to 8 and the loop
        // continues.
        h->firstAvailableSnForRoom = snPlusOne(h->firstAvailableSnForRoom);
        return 1;
    }
    // The fetched 64-bit columns must be turned into the sample's own fields first; the sequence
    // number read next depends on it.
    if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&r, &r.sample)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
        return kNoRoom;
    }
    const REDASequenceNumber sn = r.sample.parent.generatorSample.sn;
    void *cached = nullptr;
    // A cached sample is judged and removed through its cache record; only a sample that is not
    // cached is judged by the fetched row.
    if (WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &sn)) {
        auto *s = static_cast<WriterHistoryOdbcSample *>(cached);
        if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0)) {
            // The scan number is not advanced, so the next call starts at this same sample again.
            return 0;
        }
        int removed = 0;
        int instanceRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, s, 1, 1,
                                                       worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check sample removal");
            return kNoRoom;
        }
        f->sampleRemoved |= removed;
        f->instanceRemoved |= instanceRemoved;
    } else {
        if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, &r.sample, 0)) {
            return 0;
        }
        WriterHistoryOdbcInstance *i =
            keyed(h) ? cachedInstance(h, r.sample.parent.generatorSample.keyHash)
                     : cachedInstance(h, MIGRtpsKeyHash{});
        // Stays null unless the state is kept in memory, because only then is there a sample info
        // to look up.
        WriterHistoryOdbcSampleInfo *info = nullptr;
        if (inMemoryState(h)) {
            int found = 0;
            REDASkiplistNode *node = WriterHistoryOdbc_findSampleInfoNode(h, &sn, &found);
            if (found && node != nullptr) {
                info = static_cast<WriterHistoryOdbcSampleInfo *>(node->userData);
            }
        }
        WriterHistoryOdbcSample key{};
        key.parent.generatorSample.sn = sn;
        if (!WriterHistoryOdbcPlugin_deleteDatabaseSample(h, &key, i, info, worker)) {
            return kNoRoom;
        }
        f->sampleRemoved = 1;
        // With its sample gone the instance may have become removable too, which can satisfy a
        // caller that needs an instance.
        if (keyed(h) && i != nullptr) {
            int instanceRemoved = 0;
            if (!WriterHistoryOdbcPlugin_checkRemoveInstance(&instanceRemoved, h, i, 0, worker)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check sample instance");
                return kNoRoom;
            }
            f->instanceRemoved |= instanceRemoved;
        }
    }
    // Advanced only after the sample was dealt with; the failure and stop paths above leave the
    // number where it was.
    h->firstAvailableSnForRoom = snPlusOne(h->firstAvailableSnForRoom);
    return 1;
}

} // namespace

extern "C" {

// Tries the cheapest losses first and stops at the first step that frees something wanted. kOk
// means that room was made for one of the requested kinds, not necessarily for both. Instance
// steps apply to keyed histories only, and a replacement, once tried, gives the final answer
// without a sample scan.
int WriterHistoryOdbcPlugin_createResources(struct WriterHistoryOdbc *h, int needInstance,
                                            int needSample, int allowInstanceReplacement,
                                            int mayPurgeAliveOrDisposed,
                                            struct REDAWorker *worker) {
    Flags f;
    int removed = 0;
    int instanceRemoved = 0;
    const int pruned = WriterHistoryOdbc_pruneLifespanI(&removed, &instanceRemoved, h, worker);
    if (!pruned) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune lifespan");
        return kNoRoom;
    }
    f.sampleRemoved = removed;
    if (removed && needSample) {
        return kOk;
    }
    if (h->keepDurationMode != 0) {
        // The clock is read right before use, since the helper measures the keep duration against
        // this time.
        readClock(h, &h->now);
        removed = 0;
        const int updated =
            WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(h, &removed, &h->now, worker);
        if (updated != kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune sample keep duration");
            return kNoRoom;
        }
        if (removed && needSample) {
            return kOk;
        }
    }
    if (keyed(h) && needInstance) {
        if (!WriterHistoryOdbcPlugin_deleteUnusedInstances(&f.instanceRemoved, h,
                                                           mayPurgeAliveOrDisposed, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "delete unused instances");
            return kNoRoom;
        }
        // If nothing useful was freed and replacement is not allowed, control falls through to the
        // sample scan, where removing samples may still free an instance.
        if (f.instanceRemoved || !allowInstanceReplacement) {
            if ((f.sampleRemoved && needSample) || f.instanceRemoved) {
                return kOk;
            }
        } else if (h->property.instanceReplacementKind != PAVO_WRITER_HISTORY_REPLACE_NONE) {
            return replaceInstance(h, worker);
        } else if (f.sampleRemoved && needSample) {
            return kOk;
        }
    }
    // Runs until the wanted kinds are freed. With only an instance needed, samples go one by one
    // until one of the removals takes its instance along.
    for (;;) {
        if (!needInstance || f.instanceRemoved) {
            if (!needSample) {
                break;
            }
            if (f.sampleRemoved) {
                return kOk;
            }
        }
        // Numbers from nextSn on are not in use yet: with a scan number of 5 and nextSn 8, samples
        // 5, 6 and 7 are tried.
        if (!snLess(h->firstAvailableSnForRoom, h->nextSn)) {
            break;
        }
        const int rc = scanOne(h, &f, worker);
        if (rc == kNoRoom) {
            return kNoRoom;
        }
        if (rc == 0) {
            break;
        }
    }
    if ((f.sampleRemoved && needSample) || (f.instanceRemoved && needInstance)) {
        return kOk;
    }
    // Warns only if a replacement was permitted by the caller but the configured kind rules it
    // out.
    if (needInstance && !f.instanceRemoved && allowInstanceReplacement &&
        h->property.instanceReplacementKind == PAVO_WRITER_HISTORY_REPLACE_NONE) {
        WriterHistoryLog_warnTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE, "%s",
                                      "Instance for replacement\n");
    }
    return kNoRoom;
}

} // extern "C"
