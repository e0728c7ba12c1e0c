// What must hold between the two matching tables, the local endpoints'
// matched statuses, the service's user match counts and the entries the
// writer and reader services hold, after any step of linking, re-linking or
// removal.
// checkMatchInvariants returns the violations found, one a line ("" when
// everything agrees).
#ifndef tests_pres_psLink_matchInvariants_h
#define tests_pres_psLink_matchInvariants_h
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "participant/ParticipantCursor.h"
#include "pres/entityKind.hpp"
#include "pres/pres_psService.h"
#include "psService/PsServiceWriterMatchIndex.h"

namespace linktest {

// Walks the writer-side and reader-side matching tables once each, tallies what their records say,
// and compares the tallies with the counters and entry sets kept elsewhere. The caller fills the
// view with a service, a worker and the local endpoints by object id, and checkMatchInvariants
// reads the rest through table cursors. The writer half runs first and the reader half second,
// both appending to one string. A table that cannot be walked or a record that cannot be read ends
// the check at once, so the later comparisons are then not made. The view only borrows its
// pointers, which must stay valid for the whole call.
struct MatchView {
    PRESPsService *service;
    REDAWorker *worker;
    // Local writers and readers by object id with their read-write areas.
    std::map<uint32_t, const PRESPsServiceWriterRW *> writers;
    std::map<uint32_t, const PRESPsServiceReaderRW *> readers;
    // The reader services' entries {service, reader object id, session GUID};
    // null skips that check.
    const std::set<std::array<uint32_t, 6>> *readerEntries = nullptr;
    // The writer services' entries {service, writer object id, session,
    // reader GUID}; null skips that check.
    const std::set<std::array<uint32_t, 7>> *writerEntries = nullptr;
};

// The service letter of each linked-service bit, as the fixtures name them.
inline char serviceLetter(uint32_t bit) {
    // Takes one bit, not a mask: whatever equals neither the reliable nor the anonymous bit comes
    // out as 'b'.
    return bit == PRES_PS_SERVICE_LINKED_RELIABLE    ? 'r'
           : bit == PRES_PS_SERVICE_LINKED_ANONYMOUS ? 'a'
                                                     : 'b';
}

// Whether the writer match index holds key with record's reference.
inline bool indexedWriterMatch(const PRESPsService *service, const PRESPsServiceMatchingKey &key,
                               const REDAWeakReference &record) {
    pavo::pres::psService::WriterMatchEntry batch[32];
    pavo::pres::psService::WriterMatchEntry last{};
    const pavo::pres::psService::WriterMatchEntry *after = nullptr;
    // Reads the index in pages of 32, each call resuming after the last entry of the page before.
    // With 40 entries the pages hold 32 and 8, and the short one ends the search; with exactly 32,
    // a second, empty page ends it.
    for (;;) {
        const int n =
            pavo::pres::psService::writerMatchEntries(service, key.localObjectId, after, batch, 32);
        for (int i = 0; i < n; ++i) {
            const MIGRtpsGuid &g = batch[i].remoteGuid;
            const MIGRtpsGuid &r = key.remoteGuid;
            if (g.hostId == r.hostId && g.appId == r.appId && g.instanceId == r.instanceId &&
                g.objectId == r.objectId) {
                // The first entry with the same GUID decides: if its reference differs from the
                // record's, the answer is false even though the key was found.
                return REDAWeakReference_compare(&batch[i].record, &record) == 0;
            }
        }
        if (n < 32) {
            return false;
        }
        // The resume position is copied out because the next call overwrites batch while still
        // being given this entry.
        last = batch[n - 1];
        after = &last;
    }
}

inline std::string checkMatchInvariants(const MatchView &v) {
    std::string out;
    // Of the remote GUID only the instance and object ids are printed, so two remotes differing in
    // host or app id alone look the same in the output.
    const auto fail = [&out](const char *what, const PRESPsServiceMatchingKey &k) {
        char line[160];
        std::snprintf(line, sizeof(line), "%s: local 0x%08X remote 0x%08X:0x%08X\n", what,
                      k.localObjectId, k.remoteGuid.instanceId, k.remoteGuid.objectId);
        out += line;
    };
    // Looked up with operator[] below, so a writer without any record compares as 0 rather than
    // being skipped.
    std::map<uint32_t, int32_t> writerCompatible;
    // {service, writer, reader GUID} of every linked service bit.
    std::set<std::array<uint32_t, 6>> writerLinked;
    int32_t userWriterRecords = 0;
    {
        pavo::pres::participant::TableCursor c(v.service->cursors.writerMatch[0],
                                               "pres writer matching remote reader", v.worker);
        if (!c.startedAndLocked()) {
            return "cannot walk the WRR table\n";
        }
        REDACursor_gotoTopFnc(c.get());
        while (c.gotoNext()) {
            const auto *k = c.key<PRESPsServiceMatchingKey>();
            // Nothing is written through this pointer; the record is opened for modification only
            // to read it, and finishModify closes it again before the loop goes on.
            const auto *m = c.modify<PRESPsServiceMatchingRW>();
            if (k == nullptr || m == nullptr) {
                return "unreadable WRR record\n";
            }
            const bool alive = m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
            // Fails in both directions: a compatible record that is not ALIVE, and an ALIVE record
            // that is not marked compatible.
            if ((m->isCompatible == 1) != alive) {
                fail("WRR compatible and ALIVE disagree", *k);
            }
            if (m->isCompatible == 0 && m->linkedServices != 0) {
                fail("WRR incompatible with services", *k);
            }
            if (m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED) {
                fail("WRR destroyed record left", *k);
            }
            if (v.writers.count(k->localObjectId) == 0) {
                fail("WRR record of an unknown writer", *k);
            }
            writerCompatible[k->localObjectId] += m->isCompatible == 1 ? 1 : 0;
            for (uint32_t bit :
                 {PRES_PS_SERVICE_LINKED_BEST_EFFORT, PRES_PS_SERVICE_LINKED_RELIABLE,
                  PRES_PS_SERVICE_LINKED_ANONYMOUS}) {
                // One record yields a tuple for each of its linked bits, so a pair linked in both
                // the reliable and the anonymous service adds an 'r' and an 'a' tuple.
                if (alive && (m->linkedServices & bit) != 0) {
                    const MIGRtpsGuid &g = k->remoteGuid;
                    writerLinked.insert({static_cast<uint32_t>(serviceLetter(bit)),
                                         k->localObjectId, g.hostId, g.appId, g.instanceId,
                                         g.objectId});
                }
            }
            // Counts every record of a user writer, compatible or not, unlike the per-writer tally
            // above.
            userWriterRecords += pavo::pres::isUser(k->localObjectId) ? 1 : 0;
            c.finishModify();
            // The writer's walks find the record through the service's index.
            REDAWeakReference record{};
            if (!c.weakReference(&record) || !indexedWriterMatch(v.service, *k, record)) {
                fail("WRR record missing from the writer match index", *k);
            }
        }
    }
    for (const auto &[oid, rw] : v.writers) {
        if (rw->status.publicationMatched.currentCount != writerCompatible[oid]) {
            char line[120];
            std::snprintf(line, sizeof(line), "writer 0x%08X matched %d, compatible records %d\n",
                          oid, rw->status.publicationMatched.currentCount, writerCompatible[oid]);
            out += line;
        }
    }
    // This total covers incompatible records too, so it may exceed the sum of the writers' matched
    // counts.
    if (v.service->userWriterMatchCount != userWriterRecords) {
        out += "user writer match count " + std::to_string(v.service->userWriterMatchCount) +
               ", records " + std::to_string(userWriterRecords) + "\n";
    }
    if (v.writerEntries != nullptr) {
        // The session, e[2], is dropped, since a record knows only services: entries of one writer
        // and reader in sessions 0 and 1 fold into one tuple.
        std::set<std::array<uint32_t, 6>> held;
        for (const auto &e : *v.writerEntries) {
            held.insert({e[0], e[1], e[3], e[4], e[5], e[6]});
        }
        for (const auto &e : held) {
            if (writerLinked.count(e) == 0) {
                char line[160];
                std::snprintf(line, sizeof(line),
                              "%c writer service holds reader 0x%08X:0x%08X for writer 0x%08X "
                              "without a linked record\n",
                              static_cast<char>(e[0]), e[4], e[5], e[1]);
                out += line;
            }
        }
        // The opposite direction of the loop above: a link bit set in the table with no session in
        // that service holding the reader.
        for (const auto &e : writerLinked) {
            if (held.count(e) == 0) {
                char line[160];
                std::snprintf(line, sizeof(line),
                              "record of writer 0x%08X and reader 0x%08X:0x%08X linked in %c, "
                              "not held there\n",
                              e[1], e[4], e[5], static_cast<char>(e[0]));
                out += line;
            }
        }
    }

    std::map<uint32_t, int32_t> readerLinked;
    // Keyed by the local reader and the remote writer's GUID from the record's body, not by the
    // key's remote GUID, because several session records can belong to one remote writer.
    std::map<std::array<uint32_t, 5>, int> linkedPerPair;
    std::set<std::array<uint32_t, 5>> compatibleSessions;
    int32_t userReaderRecords = 0;
    {
        pavo::pres::participant::TableCursor c(v.service->cursors.readerMatch[0],
                                               "pres reader matching remote writer", v.worker);
        if (!c.startedAndLocked()) {
            // The findings so far are kept in front, so a failure here does not hide what the
            // writer half reported.
            return out + "cannot walk the RRW table\n";
        }
        REDACursor_gotoTopFnc(c.get());
        while (c.gotoNext()) {
            const auto *k = c.key<PRESPsServiceMatchingKey>();
            const auto *m = c.modify<PRESPsServiceMatchingRW>();
            if (k == nullptr || m == nullptr) {
                return out + "unreadable RRW record\n";
            }
            const bool alive = m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
            if ((m->isCompatible == 1) != alive) {
                fail("RRW compatible and ALIVE disagree", *k);
            }
            if (m->isCompatible == 0 && (m->linkedServices != 0 || m->isLinked != 0)) {
                fail("RRW incompatible but linked", *k);
            }
            if (v.readers.count(k->localObjectId) == 0) {
                fail("RRW record of an unknown reader", *k);
            }
            const MIGRtpsGuid &w = m->remoteWriterGuid;
            if (m->isLinked == 1) {
                ++readerLinked[k->localObjectId];
                // Only one record of a pair may carry isLinked. The first raises the count to 1
                // and passes; a second raises it to 2 and is reported.
                if (++linkedPerPair[{k->localObjectId, w.hostId, w.appId, w.instanceId,
                                     w.objectId}] > 1) {
                    fail("RRW pair reported twice", *k);
                }
            }
            if (m->isCompatible == 1) {
                const MIGRtpsGuid &g = k->remoteGuid;
                // Every compatible record adds its own session GUID, whether or not it is the one
                // that carries isLinked.
                compatibleSessions.insert(
                    {k->localObjectId, g.hostId, g.appId, g.instanceId, g.objectId});
            }
            userReaderRecords += pavo::pres::isUser(k->localObjectId) ? 1 : 0;
            c.finishModify();
        }
    }
    for (const auto &[oid, rw] : v.readers) {
        // Compared with the linked records, not the compatible ones: a remote writer with two
        // compatible sessions, one of them linked, must count as 1.
        if (rw->status.subscriptionMatched.currentCount != readerLinked[oid]) {
            char line[120];
            std::snprintf(line, sizeof(line), "reader 0x%08X matched %d, reported pairs %d\n", oid,
                          rw->status.subscriptionMatched.currentCount, readerLinked[oid]);
            out += line;
        }
    }
    if (v.service->userReaderMatchCount != userReaderRecords) {
        out += "user reader match count " + std::to_string(v.service->userReaderMatchCount) +
               ", records " + std::to_string(userReaderRecords) + "\n";
    }
    if (v.readerEntries != nullptr) {
        std::set<std::array<uint32_t, 5>> held;
        for (const auto &e : *v.readerEntries) {
            // The service letter e[0] is dropped, so the comparison does not tell which reader
            // service holds a session.
            held.insert({e[1], e[2], e[3], e[4], e[5]});
        }
        // The sets are compared by content but reported by size, so a line with two equal numbers
        // means that the members differ.
        if (held != compatibleSessions) {
            out += "reader services hold " + std::to_string(held.size()) +
                   " sessions, compatible records " + std::to_string(compatibleSessions.size()) +
                   "\n";
        }
    }
    return out;
}

} // namespace linktest

#endif
