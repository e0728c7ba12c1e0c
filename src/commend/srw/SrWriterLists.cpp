// The reliable writer's pending-acknowledgement lists, a reader's lowest
// unacknowledged number and the walk over the locators a sample goes to.
#include <cassert>
#include <cstddef>
#include <cstring>

#include "mig/mig_rtpsBitmap.h"
#include "reda/reda_cursor.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/sequenceNumber.hpp"
#include "srw/SrWriterServiceImpl.h"

using namespace pavo::commend::srw;

namespace {

using ReaderRW = COMMENDSrWriterServiceRemoteReaderRW;
using ReaderKey = COMMENDSrWriterServiceRemoteReaderKey;
using WriterRW = COMMENDSrWriterServiceWriterRW;
using WriterRO = COMMENDSrWriterServiceWriterRO;
using LocatorRW = COMMENDWriterServiceLocatorRW;

using pavo::reda::snLess;
using pavo::reda::snMax;
// On equal times the first argument is returned, so folding times through this never moves one
// backwards.
MOXNtpTime later(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compareI(a, b) < 0 ? b : a;
}
// Both tests are needed: a cleared reference has no manager, and one with a manager may still
// carry the invalid index.
bool isValid(const REDAWeakReference &r) {
    return r.manager != nullptr && r.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

// Steps back from the embedded list node to the record that holds it. It fits only nodes that are
// a reader's writerListNode. The nodes of a locator's remoteReaders list are REDAInlineListWRNode,
// which hold a weak reference and have to be followed with a cursor instead.
ReaderRW *readerOfNode(REDAInlineListNode *node) {
    return reinterpret_cast<ReaderRW *>(reinterpret_cast<char *>(node) -
                                        offsetof(ReaderRW, writerListNode));
}

bool isActive(const ReaderRW &rw) {
    return (rw.stateFlags & COMMEND_SRW_REMOTE_READER_ACTIVE) != 0;
}

// Appends the reader to the unicast list when it is in none; an active one
// at or below firstUnackedSn is counted there.
void enterUnicastList(WriterRW &writer, ReaderRW &reader) {
    // A record has one writerListNode, so a reader already on the multicast list is left there and
    // is not counted again.
    REDAInlineListNode *node = &reader.writerListNode;
    if (node->list == &writer.unicastPendingAckList || node->list != nullptr) {
        return;
    }
    REDAInlineList_addNodeToBackEA(&writer.unicastPendingAckList, node);
    if (!isActive(reader)) {
        return;
    }
    // The count depends on lowestUnackedSn as it stands now, so a caller that changes the number
    // does so before entering the reader. With firstUnackedSn at 10, a reader at 10 adds to
    // readersAtFirstUnackedSn, one at 8 to readersBelowFirstUnackedSn and one at 12 to neither.
    const int c = REDASequenceNumber_compare(&reader.lowestUnackedSn, &writer.firstUnackedSn);
    if (c == 0) {
        ++writer.readersAtFirstUnackedSn;
    } else if (c < 0) {
        ++writer.readersBelowFirstUnackedSn;
    }
}

// Each reader is on one list at most and the lists hold only the writer's
// own readers, so the unicast list holds every reader only when it holds as
// many as the writer has records.
bool everyReaderOnUnicastList(const WriterRW &writer) {
    // A writer without reader records passes as well, since 0 >= 0.
    return REDAInlineList_getSize(&writer.unicastPendingAckList) >= writer.remoteReaderRecordCount;
}

#ifndef NDEBUG
// A build with assertions checks that the count did not skip a reader.
void assertReadersListed(WriterRW &writer, const LocatorRW &locator, REDACursor *readers) {
    // Moves the readers cursor along the locator's list. Readers whose record is gone or cannot be
    // opened are skipped, not treated as unlisted.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&locator.remoteReaders); n != nullptr;
         n = n->next) {
        const auto *node = reinterpret_cast<const REDAInlineListWRNode *>(n);
        if (!REDACursor_gotoWeakReference(readers, nullptr, &node->weakReference)) {
            continue;
        }
        auto *reader = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
        if (reader == nullptr) {
            continue;
        }
        assert(reader->writerListNode.list == &writer.unicastPendingAckList);
        (void)writer;
        REDACursor_finishReadWriteArea(readers);
    }
}
#endif

// Picks the reader object ids for which a change of the lowest number is reported to the sample
// listener. For other ids the number is just stored.
bool isTrackingEntity(uint32_t objectId) {
    return objectId == 0xFF0202C4u || objectId == 0x00010187u || objectId == 0xFF010187u;
}

} // namespace

extern "C" {

// Stores the number first and then tells the listener, if one is set and the reader is one of the
// tracked entities. A null key means no report and counts as success. When the listener fails, 0
// is returned but the new number stays in the record; it is not rolled back.
int COMMENDWriterService_setRemoteReaderLowestUnackedSn(
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    const struct COMMENDSrWriterServiceRemoteReaderKey *remoteReaderKey,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    const struct REDASequenceNumber *newSn, struct REDAWorker *worker) {
    remoteReaderRW->lowestUnackedSn = *newSn;
    if (remoteReaderKey == nullptr || !isTrackingEntity(remoteReaderKey->readerGuid.objectId)) {
        return 1;
    }
    COMMENDWriterSampleListener *listener = writerRW->sampleListener;
    if (listener != nullptr && listener->onFirstUnackedSnChangeByRemoteReader != nullptr &&
        !listener->onFirstUnackedSnChangeByRemoteReader(
            listener, writerRO->localWriter.presentationWriterInfo, &remoteReaderKey->readerGuid,
            newSn, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "onFirstUnackedSnChangeByOneRemoteReader");
        return 0;
    }
    return 1;
}

// Works in two ways. Given a reader record it only enters that reader on the unicast list and
// leaves its heartbeat fields, stamp and numbers alone. Given a locator instead, it lists the
// readers of that locator and notes for each what is owed. With neither it does nothing and
// succeeds. On failure partway through a locator, the readers handled before it stay listed.
int COMMENDWriterService_addRRToUnicastPendingAckList(
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    struct COMMENDWriterServiceLocatorRW *locatorRW, const struct REDASequenceNumber *sn,
    struct REDACursor *remoteReaderCursor, const struct COMMENDSrWriterServiceRemoteReaderKey *,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, int32_t heartbeatOwed,
    int32_t virtualHeartbeatOwed, struct REDAWorker *worker) {
    if (remoteReaderRW != nullptr) {
        enterUnicastList(*writerRW, *remoteReaderRW);
        return 1;
    }
    if (locatorRW == nullptr) {
        return 1;
    }
    // When this holds, the loop below would find no reader to enter and so no lowest number to
    // change, which is what lets the per-reader work be replaced by one note on the locator.
    if (everyReaderOnUnicastList(*writerRW)) {
#ifndef NDEBUG
        assertReadersListed(*writerRW, *locatorRW, remoteReaderCursor);
#endif
        // Each reader would only take the flag and the number: they go on
        // the locator record once for all of them.
        locatorRW->readersListedStamp = ++writerRW->listingStamp;
        locatorRW->readersListedSn = locatorRW->highestSnSent;
        locatorRW->readersHeartbeatOwed = heartbeatOwed;
        return 1;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&locatorRW->remoteReaders); n != nullptr;
         n = n->next) {
        const auto *node = reinterpret_cast<const REDAInlineListWRNode *>(n);
        // A reader whose record has been removed can still be named in the locator's list; it is
        // passed over and the rest are still listed.
        if (!REDACursor_gotoWeakReference(remoteReaderCursor, nullptr, &node->weakReference)) {
            continue;
        }
        const auto *key = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(remoteReaderCursor));
        if (key == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                                 COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return 0;
        }
        auto *reader =
            static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
        if (reader == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                 COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return 0;
        }
        // Only a reader not yet on the unicast list can have its lowest number changed here. If sn
        // is given and lies below that number, the number becomes the locator's
        // highestSnAnnounced, not sn itself. This comes before enterUnicastList, which sorts the
        // reader into the counters by that number.
        if (reader->writerListNode.list != &writerRW->unicastPendingAckList) {
            if (sn != nullptr && snLess(*sn, reader->lowestUnackedSn) &&
                !COMMENDWriterService_setRemoteReaderLowestUnackedSn(
                    writerRO, writerRW, key, reader, &locatorRW->highestSnAnnounced, worker)) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                     "set remote reader lowest unacked sn");
                // The read-write area is open at this point, so it has to be finished before
                // leaving; the two failure returns above happen before one is open.
                REDACursor_finishReadWriteArea(remoteReaderCursor);
                return 0;
            }
            enterUnicastList(*writerRW, *reader);
        }
        // These are written for readers that were already listed too, so a later write replaces
        // what an earlier one noted.
        reader->heartbeatOwed = heartbeatOwed;
        reader->virtualHeartbeatOwed = virtualHeartbeatOwed;
        reader->pendingAckSn = locatorRW->highestSnSent;
        // A fresh stamp for each reader makes this note newer than whatever its locators recorded
        // before, so older locator listings no longer count for it.
        reader->pendingAckStamp = ++writerRW->listingStamp;
        REDACursor_finishReadWriteArea(remoteReaderCursor);
    }
    return 1;
}

// Combines the reader's own note with the notes left on its unicast locators. Returns 1 when a
// heartbeat is owed from an earlier write, 0 when none is or when the write of sn itself did the
// listing, and -1 when a locator record cannot be opened. It moves the locator cursor.
int COMMENDWriterService_readerOwesHeartbeat(
    struct COMMENDSrWriterServiceWriterRW *, struct REDACursor *locatorCursor,
    const struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW,
    const struct REDASequenceNumber *sn) {
    const ReaderRW &reader = *remoteReaderRW;
    if (REDASequenceNumber_compare(&reader.pendingAckSn, sn) == 0) {
        return 0; // this write listed it
    }
    // A listing on a locator record later than the reader's own also owes
    // one. A locator listed before the reader joined it may owe one the
    // reader was never listed for: one HEARTBEAT too many, never one too few.
    bool owed = reader.heartbeatOwed != 0;
    const uint32_t n = reader.unicastLocatorCount < COMMEND_SRW_UNICAST_LOCATOR_MAX
                           ? reader.unicastLocatorCount
                           : COMMEND_SRW_UNICAST_LOCATOR_MAX;
    // An owed flag does not end the loop, because a further locator may show that this very write
    // listed the reader, and that answer wins. Take a reader stamped 12 with nothing owed and a
    // locator stamped 15 with readersHeartbeatOwed set: if readersListedSn is 40 and sn is 41 the
    // result is 1, but if readersListedSn is 41 it is 0.
    for (uint32_t i = 0; i < n; ++i) {
        if (!isValid(reader.unicastLocatorWRs[i])) {
            continue; // a unicast slot without a record
        }
        if (!REDACursor_gotoWeakReference(locatorCursor, nullptr, &reader.unicastLocatorWRs[i])) {
            continue; // removed: its listings went with it
        }
        const auto *locator =
            static_cast<const LocatorRW *>(REDACursor_modifyReadWriteArea(locatorCursor, nullptr));
        if (locator == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                 COMMEND_SRW_LOCATOR_TABLE_NAME);
            return -1;
        }
        // A note no newer than the reader's own stamp has been superseded, either by a direct
        // listing or by COMMENDWriterService_clearReaderHeartbeatOwed.
        const bool later = locator->readersListedStamp > reader.pendingAckStamp;
        const bool now = later && REDASequenceNumber_compare(&locator->readersListedSn, sn) == 0;
        owed = owed || (later && locator->readersHeartbeatOwed != 0);
        REDACursor_finishReadWriteArea(locatorCursor);
        if (now) {
            return 0; // this write listed it
        }
    }
    return owed ? 1 : 0;
}

void COMMENDWriterService_clearReaderHeartbeatOwed(
    struct COMMENDSrWriterServiceWriterRW *writerRW,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW) {
    // Clearing the flag alone would not be enough, since a locator's note may still say that a
    // heartbeat is owed. That note is shared with other readers and cannot be cleared for one of
    // them, so the reader takes a newer stamp: with the locator at 15 and the reader now at 16,
    // the note no longer applies to it.
    remoteReaderRW->heartbeatOwed = 0;
    remoteReaderRW->pendingAckStamp = ++writerRW->listingStamp;
}

// Visits the multicast list first and then the unicast one. inMulticastList is set only when the
// multicast list has a reader, and it marks that the unicast list is still to come.
void COMMENDSrWriterServiceRRPendingAckIterator_initialize(
    struct COMMENDSrWriterServiceRRPendingAckIterator *iterator,
    struct COMMENDSrWriterServiceWriterRW *writer) {
    iterator->writer = writer;
    REDAInlineListNode *first = REDAInlineList_getFirst(&writer->multicastPendingAckList);
    iterator->inMulticastList = first != nullptr ? 1 : 0;
    iterator->next =
        first != nullptr ? first : REDAInlineList_getFirst(&writer->unicastPendingAckList);
}

struct COMMENDSrWriterServiceRemoteReaderRW *COMMENDSrWriterServiceRRPendingAckIterator_next(
    struct COMMENDSrWriterServiceRRPendingAckIterator *iterator) {
    // The flag is dropped as the walk changes lists, so the unicast list is started once. Without
    // that, the end of the unicast list would send the walk back to its head for ever.
    if (iterator->next == nullptr && iterator->inMulticastList) {
        iterator->inMulticastList = 0;
        iterator->next = REDAInlineList_getFirst(&iterator->writer->unicastPendingAckList);
    }
    REDAInlineListNode *node = iterator->next;
    if (node == nullptr) {
        return nullptr;
    }
    // The following node is taken before the reader is handed out, so the caller may remove the
    // returned reader from its list. Removing the one after it would leave the iterator on a node
    // that is no longer listed.
    iterator->next = node->next;
    return readerOfNode(node);
}

// Turns the set sent by a reader into its new lowest unacknowledged number, refreshes its
// heartbeat times from its locators and takes it off the unicast list when nothing sent is
// outstanding. The two output numbers may be null, and they are written only on success.
int COMMENDSrWriterService_updateLowestUnackSn(
    struct REDASequenceNumber *highestSnAnnounced,
    struct REDASequenceNumber *highestVirtualSnAnnounced,
    const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, struct REDACursor *locatorCursor,
    const struct COMMENDSrWriterServiceRemoteReaderKey *remoteReaderKey,
    struct COMMENDSrWriterServiceRemoteReaderRW *remoteReaderRW, const struct MIGRtpsBitmap *set,
    struct REDAWorker *worker) {
    ReaderRW &reader = *remoteReaderRW;
    // A reader with multicast locators is judged by those alone; its unicast locators are looked
    // at only when it has none.
    const bool multicast = reader.multicastLocatorCount > 0;
    const uint32_t count = multicast ? reader.multicastLocatorCount : reader.unicastLocatorCount;
    // In push mode each locator has its own progress, so the numbers start at zero and rise to the
    // highest found among the reader's locators. Otherwise the writer's last numbers stand for all
    // of them.
    const bool perLocator = writerRO->pushMode != 0 && count > 0;
    const REDASequenceNumber zero{0, 0};
    REDASequenceNumber announced = perLocator ? zero : writerRW->lastSn;
    REDASequenceNumber announcedVirtual = perLocator ? zero : writerRW->lastVirtualSn;
    REDASequenceNumber sent = perLocator ? zero : writerRW->lastSn;
    // Starts false for a reader without locators, as an empty loop would otherwise count as every
    // locator lying below the base.
    bool allBelow = count > 0;
    const REDAWeakReference *records =
        multicast ? reader.multicastLocatorWRs : reader.unicastLocatorWRs;
    const uint32_t max = multicast ? COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX
                                   : COMMEND_SRW_UNICAST_LOCATOR_MAX;
    for (uint32_t i = 0; i < count && i < max; ++i) {
        if (!isValid(records[i]) ||
            !REDACursor_gotoWeakReference(locatorCursor, nullptr, &records[i])) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                 COMMEND_SRW_LOCATOR_TABLE_NAME);
            continue;
        }
        auto *locator =
            static_cast<LocatorRW *>(REDACursor_modifyReadWriteArea(locatorCursor, nullptr));
        if (locator == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                 COMMEND_SRW_LOCATOR_TABLE_NAME);
            // The reader's number is still unchanged here, though its heartbeat times may already
            // have moved on from the locators visited before.
            return 0;
        }
        if (!snLess(locator->highestSnSent, set->base)) {
            allBelow = false;
        }
        reader.lastHeartbeatTime = later(reader.lastHeartbeatTime, locator->lastHeartbeatTime);
        reader.lastVirtualHeartbeatTime =
            later(reader.lastVirtualHeartbeatTime, locator->lastVirtualHeartbeatTime);
        if (perLocator) {
            announced = snMax(announced, locator->highestSnAnnounced);
            announcedVirtual = snMax(announcedVirtual, locator->highestVirtualSnAnnounced);
            sent = snMax(sent, locator->highestSnSent);
        }
        REDACursor_finishReadWriteArea(locatorCursor);
    }
    // Normally the base is the answer, since everything below it is acknowledged. With lastSn 20
    // and base 12, a locator that has sent 15 gives 12. If the locators have sent nothing past 11,
    // all that went out is acknowledged and the result in push mode is 21. A base of 25 is also
    // held to 21, one past the last sample written.
    REDASequenceNumber lowest = set->base;
    if (snLess(writerRW->lastSn, set->base) || (allBelow && writerRO->pushMode != 0)) {
        lowest = writerRW->lastSn;
        REDASequenceNumber_plusplus(&lowest);
    }
    // An unchanged number is not stored again, which spares the listener a report that says
    // nothing new.
    if (REDASequenceNumber_compare(&lowest, &reader.lowestUnackedSn) != 0 &&
        !COMMENDWriterService_setRemoteReaderLowestUnackedSn(writerRO, writerRW, remoteReaderKey,
                                                             &reader, &lowest, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                             "set remote reader lowest unacked sn");
        return 0;
    }
    reader.matchedStatsStorage.sequenceNumbers[1] = reader.lowestUnackedSn;
    // The reader leaves only when the highest number sent is strictly below its lowest
    // unacknowledged one: sent 11 with lowest 12 leaves, sent 12 with lowest 12 stays. Outside
    // push mode sent is the writer's lastSn, so the reader must have acknowledged everything
    // written. A reader on the multicast list is not removed here.
    if (snLess(sent, reader.lowestUnackedSn) &&
        reader.writerListNode.list == &writerRW->unicastPendingAckList && reader.pendingAck == 0 &&
        reader.autoLeavePendingAckList) {
        COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(&reader, writerRW);
        reader.unansweredHeartbeatCount = 0;
    }
    if (highestSnAnnounced != nullptr) {
        *highestSnAnnounced = announced;
    }
    if (highestVirtualSnAnnounced != nullptr) {
        *highestVirtualSnAnnounced = announcedVirtual;
    }
    return 1;
}

} // extern "C"

// ---- the locator iterator ----

namespace {

using Iterator = COMMENDSrWriterServiceLocatorIterator;

// The state of a locator walk between calls. The table stages end in kCopied when the readers are
// still to be visited and in kDone otherwise. kCopied and kReaders then take turns, one reader's
// locators at a time, until both lists run out.
enum Stage : int32_t {
    kTableFirst,   // search the writer's first locator of the kind
    kTableCurrent, // the search was made; the cursor is on the first one
    kTableNext,    // step on through the table
    kCopied,       // the copied unicast locators of a reader
    kReaders,      // the readers of the two lists
    kDone,
};

constexpr uint32_t kSecureVolatileWriter = 0xFF0202C3u;

// The first key of the writer's unicast (or multicast) locators, searched.
bool searchFirstKey(Iterator &it, int32_t multicast) {
    COMMENDWriterServiceLocatorKey key;
    // Zeroing the fields not set below makes this the smallest key of the writer and kind, so a
    // search for larger or equal lands on the first real record.
    std::memset(&key, 0, sizeof key);
    key.writerOid = it.writerOid;
    key.isMulticast = multicast;
    if (!REDACursor_gotoKeyLargerOrEqual(it.locatorCursor, nullptr, &key)) {
        return false;
    }
    const auto *found =
        static_cast<const COMMENDWriterServiceLocatorKey *>(REDACursor_getKeyFnc(it.locatorCursor));
    // The search may land on the next writer's record, hence the check of writerOid. A search with
    // multicast 0 accepts a multicast record too: for a writer with no unicast locator, that is
    // the first of all its records.
    return found != nullptr && found->writerOid == it.writerOid &&
           (multicast == 0 || found->isMulticast != 0);
}

// The writer's first locator record as the last walk over all of them left
// it: still there, and still the first, while no record of the writer was
// made since.
bool gotoRememberedFirst(Iterator &it) {
    const REDAWeakReference &first = it.writerRW->firstLocatorRecord;
    if (first.manager == nullptr ||
        !REDACursor_gotoWeakReference(it.locatorCursor, nullptr, &first)) {
        return false;
    }
    const auto *found =
        static_cast<const COMMENDWriterServiceLocatorKey *>(REDACursor_getKeyFnc(it.locatorCursor));
    // The check confirms the owner, not the position. It cannot notice a newer record with a
    // smaller key, so whatever makes a locator record has to reset firstLocatorRecord or the walk
    // would start past that record.
    return found != nullptr && found->writerOid == it.writerOid;
}

// The writer's first unicast (or multicast) locator. The first of all its
// locators is remembered in the writer for the next write.
bool searchFirst(Iterator &it, int32_t multicast) {
    // Only the start of the whole range is remembered. A multicast search starts at a different
    // record and would overwrite it with the wrong one.
    const bool remember = multicast == 0 && it.writerRW != nullptr;
    if (remember && gotoRememberedFirst(it)) {
        return true;
    }
    if (!searchFirstKey(it, multicast)) {
        return false;
    }
    if (remember && !REDACursor_lookupWeakReference(it.locatorCursor, nullptr,
                                                    &it.writerRW->firstLocatorRecord)) {
        // A failed lookup must not leave a half-set or old reference. The empty one has no
        // manager, so the next walk searches by key again.
        it.writerRW->firstLocatorRecord = REDAWeakReference{};
    }
    return true;
}

// Relies on a writer's records lying next to each other in the table: the first record of another
// writer ends the walk. It steps from wherever the cursor is.
bool stepTable(Iterator &it) {
    if (!REDACursor_gotoNextFnc(it.locatorCursor)) {
        return false;
    }
    const auto *found =
        static_cast<const COMMENDWriterServiceLocatorKey *>(REDACursor_getKeyFnc(it.locatorCursor));
    return found != nullptr && found->writerOid == it.writerOid;
}

// Copies the reader's unicast locator records; false when it has none.
bool copyUnicastLocators(Iterator &it, const ReaderRW &reader) {
    // The references are copied so that the reader's area can be closed before its locators are
    // visited. Invalid slots are dropped and the rest close up: three slots with the second one
    // empty give a count of 2. Earlier copies are overwritten, so they must have been used up by
    // then.
    it.position = 0;
    it.count = 0;
    const uint32_t n = reader.unicastLocatorCount < COMMEND_SRW_UNICAST_LOCATOR_MAX
                           ? reader.unicastLocatorCount
                           : COMMEND_SRW_UNICAST_LOCATOR_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        if (isValid(reader.unicastLocatorWRs[i])) {
            it.locators[it.count++] = reader.unicastLocatorWRs[i];
        }
    }
    return it.count > 0;
}

// The reader of a list node: its unicast locators are copied when it has
// some (and, with skipMulticast, no multicast locator); one without any goes
// on the unicast list. 1 copied, 0 nothing to visit, -1 failure.
int prepareReader(Iterator &it, const REDAInlineListNode *n, bool skipMulticast,
                  REDAWorker *worker) {
    const auto *node = reinterpret_cast<const REDAInlineListWRNode *>(n);
    // The lists come from the pub/sub service and may name readers of the
    // other writer service or of another writer: those are passed over.
    if (!REDACursor_gotoWeakReferenceChecked(it.remoteReaderCursor, nullptr,
                                             &node->weakReference)) {
        return 0;
    }
    const auto *key = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(it.remoteReaderCursor));
    if (key == nullptr || key->writerOid != it.writerOid) {
        return 0;
    }
    auto *reader =
        static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(it.remoteReaderCursor, nullptr));
    if (reader == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return -1;
    }
    int result = 0;
    // Such a reader is reached through the multicast part of the walk, so its unicast locators are
    // not copied.
    if (skipMulticast && reader->multicastLocatorCount > 0) {
        result = 0;
    } else if (copyUnicastLocators(it, *reader)) {
        result = 1;
    } else {
        (void)COMMENDWriterService_addRRToUnicastPendingAckList(it.writerRO, it.writerRW, nullptr,
                                                                nullptr, it.remoteReaderCursor,
                                                                nullptr, reader, 0, 0, worker);
    }
    REDACursor_finishReadWriteArea(it.remoteReaderCursor);
    return result;
}

// The node after the current one in the two lists, or NULL.
REDAInlineListNode *nextNode(Iterator &it) {
    // A null node with inSecondList unset means the walk has not begun. An empty or null first
    // list leads straight to the second, and after the end further calls keep returning NULL. The
    // next link is read from the current node at the following call, so that node must stay in its
    // list in between.
    REDAInlineListNode *n = it.node != nullptr ? it.node->next : nullptr;
    if (it.node == nullptr && !it.inSecondList && it.readerList1 != nullptr) {
        n = REDAInlineList_getFirst(it.readerList1);
    }
    if (n == nullptr && !it.inSecondList) {
        it.inSecondList = 1;
        n = it.readerList2 != nullptr ? REDAInlineList_getFirst(it.readerList2) : nullptr;
    }
    it.node = n;
    return n;
}

} // namespace

extern "C" {

// Sets the starting stage for the kind of walk. A directed walk whose reader is unknown, not given
// or has multicast locators becomes a plain multicast walk. Returns 0 only when a reader's record
// cannot be opened.
int COMMENDSrWriterServiceLocatorIterator_initialize(
    struct COMMENDSrWriterServiceLocatorIterator *iterator, int32_t kind,
    const struct MIGRtpsGuid *readerGuid, struct REDACursor *locatorCursor,
    struct REDACursor *remoteReaderCursor, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const uint32_t *writerOid,
    struct REDAInlineList *readerList1, struct REDAInlineList *readerList2,
    struct REDAWorker *worker) {
    Iterator &it = *iterator;
    // Field by field: the copied locators are read only below count, so the
    // array is left as it is (a write starts an iterator every time).
    it.done = 0;
    it.position = 0;
    it.count = 0;
    it.node = nullptr;
    it.noMulticastLeft = 0;
    it.directedReader = MIGRtpsGuid{0, 0, 0, 0};
    it.interceptorHandle = MIGGeneratorReceiverHandles{};
    it.inSecondList = 0;
    it.locatorCursor = locatorCursor;
    it.remoteReaderCursor = remoteReaderCursor;
    it.writerRO = writerRO;
    it.writerRW = writerRW;
    it.writerOid = *writerOid;
    it.readerList1 = readerList1;
    it.readerList2 = readerList2;
    it.kind = kind;
    it.stage = kTableFirst;
    switch (kind) {
    case COMMEND_SRW_LOCATOR_ITERATOR_DIRECTED: {
        const ReaderKey key{it.writerOid, readerGuid != nullptr ? *readerGuid : MIGRtpsGuid{}};
        if (readerGuid == nullptr || !REDACursor_gotoKeyEqual(remoteReaderCursor, nullptr, &key)) {
            it.kind = COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST;
            break;
        }
        auto *reader =
            static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
        if (reader == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                 COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return 0;
        }
        // Only for this writer are the reader's guid and its interceptor handle kept in the
        // iterator; for others the cleared values set above remain.
        if (it.writerOid == kSecureVolatileWriter) {
            it.directedReader = *readerGuid;
            it.interceptorHandle = reader->interceptorHandle;
        }
        if (reader->multicastLocatorCount > 0) {
            it.kind = COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST;
        } else if (copyUnicastLocators(it, *reader)) {
            it.stage = kCopied;
        } else {
            (void)COMMENDWriterService_addRRToUnicastPendingAckList(writerRO, writerRW, nullptr,
                                                                    nullptr, remoteReaderCursor,
                                                                    &key, reader, 0, 0, worker);
        }
        REDACursor_finishReadWriteArea(remoteReaderCursor);
        break;
    }
    case COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST_THEN_READERS: {
        // The search is made now so that noMulticastLeft is known before the first step. The
        // cursor stays on the record found, and kTableCurrent hands it out without searching
        // again, so the locator cursor must not be moved before that step.
        if (searchFirst(it, 1)) {
            it.stage = kTableCurrent;
        } else {
            it.noMulticastLeft = 1;
            it.stage = kCopied;
        }
        // The first reader is prepared ahead of time, which uses only the reader cursor and leaves
        // the locator cursor in place. Its copied locators wait until the multicast ones are done.
        // If nothing was copied, kCopied finds a count of 0 and passes on to the next reader.
        REDAInlineListNode *first = nextNode(it);
        if (first != nullptr && prepareReader(it, first, true, worker) < 0) {
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return 1;
}

// Each call leaves the locator cursor on the next locator and returns 1, or returns 1 with end set
// when the walk is over; 0 is a failure. The loop runs through stages that yield nothing. During
// the table stages the caller has to leave the cursor on the record it was given, since the next
// step starts there.
int COMMENDSrWriterServiceLocatorIterator_next(
    struct COMMENDSrWriterServiceLocatorIterator *iterator, int *end, struct REDAWorker *worker) {
    Iterator &it = *iterator;
    *end = 0;
    for (;;) {
        switch (it.stage) {
        case kTableFirst:
            if (searchFirst(it, it.kind == COMMEND_SRW_LOCATOR_ITERATOR_ALL ? 0 : 1)) {
                it.stage = kTableNext;
                return 1;
            }
            it.stage =
                it.kind == COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST_THEN_READERS ? kCopied : kDone;
            break;
        case kTableCurrent:
            it.stage = kTableNext;
            return 1;
        case kTableNext:
            if (stepTable(it)) {
                return 1;
            }
            it.stage =
                it.kind == COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST_THEN_READERS ? kCopied : kDone;
            break;
        case kCopied:
            while (it.position < it.count) {
                // The position moves on before the lookup, so a locator whose record has gone is
                // warned about once and skipped, not tried again.
                const REDAWeakReference &r = it.locators[it.position++];
                if (REDACursor_gotoWeakReference(it.locatorCursor, nullptr, &r)) {
                    return 1;
                }
                COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                COMMEND_SRW_LOCATOR_TABLE_NAME);
            }
            // A directed walk goes on to the writer's multicast locators once the reader's own are
            // used up. With two copied locators, the third call is the one that starts the table
            // search.
            if (it.kind == COMMEND_SRW_LOCATOR_ITERATOR_DIRECTED) {
                it.kind = COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST;
                it.stage = kTableFirst;
            } else if (it.kind == COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST_THEN_READERS) {
                it.stage = kReaders;
            } else {
                it.stage = kDone;
            }
            break;
        case kReaders: {
            REDAInlineListNode *n = nextNode(it);
            if (n == nullptr) {
                it.stage = kDone;
                break;
            }
            const int prepared = prepareReader(it, n, false, worker);
            if (prepared < 0) {
                return 0;
            }
            // With nothing copied the stage stays kReaders and the loop tries the next node at
            // once, so readers that are passed over never show up as a step of the walk.
            if (prepared > 0) {
                it.stage = kCopied;
            }
            break;
        }
        default:
            // The stage is not changed here, so calling again after the end reports the end again.
            it.done = 1;
            *end = 1;
            return 1;
        }
    }
}

} // extern "C"
