// The reliable writer's remote readers: their assertion (with the update of
// a known reader's locators), their removal and the invalidation of their
// writer-side filter.
#include <climits>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "mig/mig_log.h"
#include "mig/submessageCount.hpp"
#include "netio/netio_configurator.h"
#include "netio/netio_locatorInfo.h"
#include "netio/netio_sender.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
#include "srw/SrWriterServiceImpl.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srw;

namespace {

using ReaderRW = COMMENDSrWriterServiceRemoteReaderRW;
using ReaderRO = COMMENDSrWriterServiceRemoteReaderRO;
using ReaderKey = COMMENDSrWriterServiceRemoteReaderKey;
using WriterRO = COMMENDSrWriterServiceWriterRO;
using WriterRW = COMMENDSrWriterServiceWriterRW;
using TransportInfo = COMMENDSrWriterServiceTransportInfo;

// Marks a slot that holds no record. Unused slots are filled with it, so that removal can tell
// from the slot alone what there is to release.
constexpr REDAWeakReference kInvalid = REDA_WEAK_REFERENCE_INVALID;
using pavo::reda::kSnUnknown;
constexpr uint32_t kMulticastMax = COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX;
constexpr uint32_t kUnicastMax = COMMEND_SRW_UNICAST_LOCATOR_MAX;

void fail(const char *what) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
}

// A null manager is enough to make a reference invalid, so zeroed memory counts as invalid too.
// The arrays that start as zeros, such as unicastRecords_, depend on that.
bool isValid(const REDAWeakReference &r) {
    return r.manager != nullptr && r.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}

// Bounds a count read from a record before it indexes a fixed array: 9 with a maximum of 4 gives
// 4, and 3 stays 3.
uint32_t clamp(uint32_t n, uint32_t max) {
    return n > max ? max : n;
}

// The text takes four words of 10 characters, two commas and a colon, which is 43 characters and
// the terminator, so it fits the 64 bytes.
void keyText(char (&text)[64], const ReaderKey &key) {
    std::snprintf(text, sizeof text, "0x%08X,0x%08X,0x%08X:0x%08X", key.readerGuid.hostId,
                  key.readerGuid.appId, key.readerGuid.instanceId, key.readerGuid.objectId);
}

// An active reader is one that activeReaderCount includes. startMatch sets this flag together with
// the matched flag and raises the count, and removal lowers the count only where the flag is set.
bool isActive(const ReaderRW &rw) {
    return (rw.stateFlags & COMMEND_SRW_REMOTE_READER_ACTIVE) != 0;
}

// A record gets this flag late in its creation, in startMatch. A record without it is half made
// and is part of neither the active nor the inactive count.
bool isMatched(const ReaderRW &rw) {
    return (rw.stateFlags & COMMEND_SRW_REMOTE_READER_MATCHED) != 0;
}

// The token bucket decides more than the sending: such a writer keeps unicast locator records even
// for a reader that has multicast destinations, while a synchronous writer keeps them only for
// readers without multicast.
bool publishesAsynchronously(const WriterRO &ro) {
    return ro.localWriter.tokenBucket != nullptr;
}

// Whether every active reader is an ack-mode reader or none is one: the
// writer's ack mode as its activity listener knows it.
struct AckMode {
    bool someAcknowledge;
    bool someInAckMode;
    bool operator!=(const AckMode &o) const {
        return someAcknowledge != o.someAcknowledge || someInAckMode != o.someInAckMode;
    }
};
// With 3 active readers of which 1 is in ack mode the result is {true, true}; with 3 of 3 it is
// {false, true}; with no reader at all it is {false, false}. It is only meaningful when both
// counts have been brought up to date, because the first member compares them.
AckMode ackModeOf(const WriterRW &w) {
    return {w.activeReaderCount != w.ackModeReaderCount, w.ackModeReaderCount != 0};
}

// A missing listener or callback counts as success. Only a callback that returns 0 gives false;
// creation of a reader fails on that, while removal goes on regardless.
bool reportAckMode(const WriterRO &ro, const WriterRW &w, REDAWorker *worker) {
    COMMENDWriterActivityListener *activity = w.activityListener;
    if (activity == nullptr || activity->onRemoteReaderAckModeChanged == nullptr) {
        return true;
    }
    const AckMode mode = ackModeOf(w);
    if (!activity->onRemoteReaderAckModeChanged(activity, ro.localWriter.presentationWriterInfo,
                                                mode.someAcknowledge, mode.someInAckMode, worker)) {
        fail("onRemoteReaderAckModeChanged");
        return false;
    }
    return true;
}

// Cleared first, so that fields other than the locator and the alias list are zero. The aliases
// are the writer's, which makes two locators built here comparable under the same alias list.
MOXNetioLocatorInfo infoOf(const MOXNetioLocator &locator, const WriterRO &ro) {
    MOXNetioLocatorInfo info;
    std::memset(&info, 0, sizeof info);
    info.locator = locator;
    info.aliasList = ro.localWriter.transportAliases;
    return info;
}

// "locator ... added to / deleted for remote reader ..." at the local level.
void logLocator(const MOXLogMessage &message, const MOXNetioLocator &locator, const WriterRO &ro,
                const MIGRtpsGuid &reader, uint32_t writerOid) {
    // Checked first so that the locator text is not built when nobody will see it.
    if (!COMMENDLog_isEnabled(MOX_LOG_BIT_LOCAL, kSubmodule)) {
        return;
    }
    char text[MOX_NETIO_LOCATOR_STRING_BUFFER_SIZE] = {};
    (void)MOXNetioLocator_toString(&locator, ro.localWriter.transportAliases.value, text,
                                   static_cast<int>(sizeof text));
    // The message is told apart by its address, not its content, so callers have to pass the
    // global object itself. Anything other than the add message is logged as a removal.
    if (&message == &COMMEND_LOG_ADD_LOCATOR_ssgsx) {
        COMMENDLog_local(kSubmodule, &COMMEND_LOG_ADD_LOCATOR_ssgsx, text, "reader", reader.hostId,
                         reader.appId, reader.instanceId, reader.objectId, "writer", writerOid);
    } else {
        COMMENDLog_local(kSubmodule, &COMMEND_LOG_REMOVE_LOCATOR_ssgsx, text, "reader",
                         reader.hostId, reader.appId, reader.instanceId, reader.objectId, "writer",
                         writerOid);
    }
}

// A candidate the network sender cannot reach: logged once per call (the
// first), printed, and reported to the writer; false when the writer's
// listener refuses it.
bool unreachable(const WriterRO &ro, const WriterRW &w, const MIGRtpsGuid &reader,
                 const MOXNetioLocator &locator, bool multicast, bool &logged, REDAWorker *worker) {
    // The flag belongs to the caller and lasts over its loop, so only the first candidate is
    // logged here. The listener below still hears of each one.
    if (!logged) {
        logged = true;
        if (multicast) {
            COMMENDLog_local(kSubmodule, &COMMEND_LOG_FACADE_CANT_REACH_MULTICAST_LOCATOR_sg,
                             "remote reader", reader.hostId, reader.appId, reader.instanceId,
                             reader.objectId);
        } else {
            COMMENDLog_local(kSubmodule, &COMMEND_LOG_FACADE_CANT_REACH_LOCATOR_sg, "remote reader",
                             reader.hostId, reader.appId, reader.instanceId, reader.objectId);
        }
    }
    if (COMMENDLog_isEnabled(MOX_LOG_BIT_LOCAL, kSubmodule)) {
        const MOXNetioLocatorInfo info = infoOf(locator, ro);
        MOXNetioLocatorInfo_print(&info, "can't reach", 0);
    }
    // An unreachable candidate is no failure in itself. Without a listener or callback the caller
    // simply goes on to the next candidate; only a callback that returns 0 ends the call.
    COMMENDWriterSampleListener *listener = w.sampleListener;
    if (listener != nullptr && listener->onDestinationUnreachable != nullptr &&
        !listener->onDestinationUnreachable(listener, ro.localWriter.presentationWriterInfo,
                                            &reader, &locator, worker)) {
        fail("onDestinationUnreachable");
        return false;
    }
    return true;
}

// Only a warning: the reader stays matched with no unicast destination, and a later assertion with
// other locators can give it one.
void noAddressableLocator(const MIGRtpsGuid &reader) {
    COMMENDLog_warn(kSubmodule, &COMMEND_LOG_FACADE_CANT_REACH_ANY_LOCATOR_sg, "remote reader",
                    reader.hostId, reader.appId, reader.instanceId, reader.objectId);
}

// Adds (or, with addReference 0, only looks up) the candidate's destination
// and lists the transports that reach it in the candidate's slot.
bool addDestination(COMMENDSrWriterService *service, REDAWeakReference &destination,
                    const MOXNetioLocator &locator, const TransportInfo &info, const WriterRO &ro,
                    MOXNetioSenderDestinationGroup *group, bool addReference, REDAWorker *worker) {
    // The update functions receive their transport slots as const, yet this call fills the slot's
    // buffer and count. The object behind the reference must therefore not be const itself; the
    // slots in Candidates are not.
    auto &slot = const_cast<TransportInfo &>(info);
    // Reset before the call, so that a slot used earlier does not keep an old count.
    slot.count = 0;
    int excess = 0;
    const MOXNetioLocatorInfo locatorInfo = infoOf(locator, ro);
    if (!MOXNetioSender_addDestination(service->parent.facade->sender, &excess, &slot.count,
                                       slot.plugins, ro.localWriter.transportEncapsulationCount,
                                       &destination, group, &locatorInfo, addReference ? 1 : 0,
                                       worker)) {
        // The caller's slot must not keep a half-written reference: its index is used again for
        // the next candidate, and a valid-looking entry would be released at removal.
        destination = kInvalid;
        return false;
    }
    return true;
}

// The transport-plugin buffers of one call's candidates, given back to the
// writer's pool on every path.
struct Candidates {
    MOXNetioLocator multicast[kMulticastMax];
    // The empty braces matter: they make each plugins pointer null, which is how the destructor
    // knows a slot that was never given a buffer.
    TransportInfo multicastInfo[kMulticastMax]{};
    int32_t multicastCount = 0;
    MOXNetioLocator unicast[kUnicastMax];
    TransportInfo unicastInfo[kUnicastMax]{};
    int32_t unicastCount = 0;
    // Has to be set before the slots receive buffers. With a null pool the destructor returns
    // nothing and only clears the pointers.
    REDAFastBufferPool *pool = nullptr;

    // Walks the full arrays and not just the counted candidates, so that a buffer is returned even
    // if the call failed before the counts were set, or if its slot lies beyond them.
    ~Candidates() {
        for (TransportInfo *info : {&multicastInfo[0], &unicastInfo[0]}) {
            // The two arrays may differ in length, so the limit is chosen by which array the
            // pointer names.
            const uint32_t n = info == multicastInfo ? kMulticastMax : kUnicastMax;
            for (uint32_t i = 0; i < n; ++i) {
                if (info[i].plugins != nullptr && pool != nullptr) {
                    REDAFastBufferPool_returnBuffer(pool, info[i].plugins);
                }
                info[i].plugins = nullptr;
            }
        }
    }
};

} // namespace

// ---- removal ----

namespace pavo::commend::srw {

// Expects the readers cursor on the record to remove and the writer's area open for change. The
// order is: leave the writer's list, release locators and destinations, correct the counts, delete
// the record, then drop the listener and tell the others. Failures on the way are logged and
// passed over; false comes back only if the record could not be opened or deleted.
bool removeRemoteReaderAt(COMMENDSrWriterService *service, const WriterRO *ro, WriterRW *writer,
                          REDACursor *readers, REDACursor *locators, REDACursor *stats,
                          REDAWorker *worker) {
    const auto *readerRO = static_cast<const ReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers));
    if (readerRO == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    auto *rw = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers, nullptr));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    const auto *keyArea = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(readers));
    if (keyArea == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        REDACursor_finishReadWriteArea(readers);
        return false;
    }
    // A copy, because the key is still needed for the listener, the log text and the waiters after
    // the record has been removed.
    const ReaderKey key = *keyArea;
    // Taken before the counts change, so that the comparison near the end shows whether this
    // removal changed the writer's ack mode.
    const AckMode before = ackModeOf(*writer);
    MIGGeneratorSecurityProperty_removeRemoteEndpoint(&writer->localWriter.securityProperty,
                                                      &rw->interceptorHandle);
    // Has to be read before the next call takes the node out of the list. The counts below need to
    // know whether the reader was listed while it was matched.
    const bool listed = rw->writerListNode.list != nullptr;
    COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(rw, writer);
    rw->autoLeavePendingAckList = 1;
    // Undoes linkRecord: these three point into the table row that is about to go.
    rw->keyRef = nullptr;
    rw->readOnlyRef = nullptr;
    rw->readWriteRef = nullptr;
    // Read after the reader left the list, so the comparison further down sees only a change of
    // period made by the steps that follow here.
    const MOXNtpTime period = writer->currentHeartbeatPeriod;

    // Destinations: a failure is logged and the rest still go, so that no
    // record is left counted for a reader that is gone. A slot releases
    // only the records it holds (a half-made reader holds fewer).
    const uint32_t multicast = clamp(rw->multicastLocatorCount, kMulticastMax);
    // Both counts are copied, because the loops below call functions that receive the record
    // itself, and the stored counts are set to zero afterwards.
    const uint32_t unicast = clamp(rw->unicastLocatorCount, kUnicastMax);
    // A valid stats reference shows that the slot got as far as its stats record, and
    // removeDestination releases both. A reader whose creation stopped right after addDestinations
    // has destinations but no stats records, and takes the other branch.
    auto release = [&](const REDAWeakReference &destination, const REDAWeakReference &statsWR) {
        const bool ok =
            isValid(statsWR)
                ? COMMENDSrWriterService_removeDestination(service, &key.writerOid, &destination,
                                                           writer, rw, stats, worker) != 0
                : releaseDestination(service, destination, *writer, *rw, worker);
        if (!ok) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_REMOVE_DESTINATION_FAILURE);
        }
    };
    // In each slot the locator record goes before the destination, since it is looked up by that
    // destination's reference.
    for (uint32_t i = 0; i < multicast; ++i) {
        if (isValid(rw->multicastLocatorWRs[i]) &&
            !COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
                service, &rw->multicastDestinationWRs[i], &key.writerOid, ro, writer, rw, readers,
                locators, worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_REMOVE_LOCATOR_FAILURE);
        }
        release(rw->multicastDestinationWRs[i], rw->multicastStatsLocatorWRs[i]);
    }
    // The condition mirrors assertRecords: unicast slots have locator records only for a reader
    // without multicast or for an asynchronous writer. The test of the reference also passes over
    // slots that a failed creation left empty.
    for (uint32_t k = 0; k < unicast; ++k) {
        if ((multicast == 0 || publishesAsynchronously(*ro)) && isValid(rw->unicastLocatorWRs[k]) &&
            !COMMENDSrWriterService_removeRemoteReaderUnicastLocator(
                service, &rw->unicastDestinationWRs[k], &key.writerOid, ro, writer, rw, readers,
                locators, worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_REMOVE_LOCATOR_FAILURE);
        }
    }
    // A second loop, so that the unicast locator records are dealt with before the first unicast
    // destination is released.
    for (uint32_t k = 0; k < unicast; ++k) {
        release(rw->unicastDestinationWRs[k], rw->unicastStatsLocatorWRs[k]);
    }
    // The slots have been released, so the record no longer claims any of them.
    rw->multicastLocatorCount = rw->unicastLocatorCount = 0;

    // Counts. A reader that never became matched (a half-made one) was
    // counted in neither.
    if (isMatched(*rw) && !isActive(*rw)) {
        --writer->inactiveReaderCount;
    } else if (isActive(*rw)) {
        // Takes back exactly what joinAcknowledgement counted: listed readers that acknowledge. A
        // writer that disables positive acks has made each of its readers an ack-mode reader, and
        // those were left out there.
        if (listed && !readerRO->ackModeReader && !ro->disablePositiveAcks) {
            // With the writer's first unacknowledged number at 5, a reader at 5 leaves the first
            // count, a reader at 3 leaves the second, and a reader at 8 was in neither. In the
            // first two cases the number may move now, so it is marked for another look.
            const int c = REDASequenceNumber_compare(&rw->lowestUnackedSn, &writer->firstUnackedSn);
            if (c == 0) {
                --writer->readersAtFirstUnackedSn;
                writer->firstUnackedSnDirty = 1;
            } else if (c < 0) {
                --writer->readersBelowFirstUnackedSn;
                writer->firstUnackedSnDirty = 1;
            }
        }
        --writer->activeReaderCount;
        rw->stateFlags &= ~COMMEND_SRW_REMOTE_READER_ACTIVE;
    }
    // Independent of the active flag, because creation raises this count before the match. The
    // guard keeps an unsigned or already empty count from going below zero.
    if (readerRO->ackModeReader && writer->ackModeReaderCount > 0) {
        --writer->ackModeReaderCount;
    }
    // Creation raised this count from the same field, so the record's own value decides whether it
    // is lowered.
    if (rw->plainSubmessages != 0 && writer->plainReaderCount > 0) {
        --writer->plainReaderCount;
    }
    rw->stateFlags &= ~COMMEND_SRW_REMOTE_READER_MATCHED;
    // The area is closed before the record under it is deleted.
    REDACursor_finishReadWriteArea(readers);

    if (!REDACursor_removeRecord(readers, nullptr, nullptr)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    // Lowered only once the record is really gone; the early return above leaves the count in step
    // with the table.
    --writer->remoteReaderRecordCount;
    // Has to be built from the same parts as in listenTo, the reader's GUID and the writer's
    // object id, or the interpreter would not find the listener.
    const MIGInterpreterListenerKey listener{key.readerGuid.hostId, key.readerGuid.appId,
                                             key.readerGuid.instanceId, key.readerGuid.objectId,
                                             key.writerOid};
    if (!MIGInterpreter_removeListener(service->parent.facade->interpreter, &listener, worker)) {
        char text[64];
        keyText(text, key);
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, text);
    }

    // With no reader left holding the writer back, or a changed period, the
    // periodic heartbeat runs at once on the period it had.
    if ((writer->readersAtFirstUnackedSn == 0 && writer->readersBelowFirstUnackedSn == 0) ||
        MOXNtpTime_compareI(writer->currentHeartbeatPeriod, period) != 0) {
        // Without a sample listener the post is skipped and the else branch still runs, so the
        // period is put back in that case too. If the post fails, the period stays as the steps
        // above left it.
        if (writer->sampleListener != nullptr &&
            !postHeartbeat(service, readerRO->writerWR, writer->heartbeatEpoch, now(service))) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        } else {
            writer->currentHeartbeatPeriod = period;
            writer->firstUnackedSnDirty = 1;
            // Comes after the period is put back, so that the late joiner period is held at or
            // below the value that now applies.
            writer->lateJoinerHeartbeatPeriod =
                minimum(writer->lateJoinerHeartbeatPeriod, writer->currentHeartbeatPeriod);
        }
    }
    // Compared only here, when both counts have been lowered. Between the two steps the ack mode
    // would look changed although it is not: with 2 of 2 readers in ack mode, lowering one count
    // first gives 1 against 2.
    if (before != ackModeOf(*writer)) {
        (void)reportAckMode(*ro, *writer, worker);
    }
    // Comes last, because a reader that has left may have been the one an acknowledgement wait was
    // held up by.
    tellAcknowledgementWaiters(service, *ro, *writer, key.writerOid, worker);
    return true;
}

// Finds the writer by its object id and the reader by writer and GUID, then hands the open cursors
// to removeRemoteReaderAt. An unknown writer or reader gives 0. Once the reader is found the
// result is 1, and problems during the removal show up in the log.
int removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                       const MIGRtpsGuid *readerGuid, REDAWorker *worker) {
    auto *s = reinterpret_cast<COMMENDSrWriterService *>(service);
    if (s == nullptr || readerGuid == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    SrCursor writers(s->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(writers.get(), nullptr, &writerOid)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                             COMMEND_SRW_WRITER_TABLE_NAME);
        return 0;
    }
    const auto *ro = writers.readOnly<WriterRO>();
    if (ro == nullptr) {
        return 0;
    }
    SrCursor readers(s->remoteReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, kSubmodule,
                     worker);
    SrCursor locators(s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, true, kSubmodule, worker);
    SrCursor stats(s->statsLocatorCursor, COMMEND_SRW_STATS_LOCATOR_TABLE_NAME, true, kSubmodule,
                   worker);
    // The three cursors are checked before the writer's area is opened for change, so a failure
    // here leaves the writer untouched.
    if (!readers || !locators || !stats) {
        return 0;
    }
    auto *rw = writers.modify<WriterRW>();
    if (rw == nullptr) {
        return 0;
    }
    // The table is keyed by writer and reader together: one remote reader has a separate record
    // for each writer it is matched with.
    const ReaderKey key{writerOid, *readerGuid};
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &key)) {
        char text[64];
        keyText(text, key);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    // What the writer holds was written while the reader was matched, and
    // may be addressed to it alone: it goes out while its destinations last.
    sendHeld(s, *rw, worker);
    removeRemoteReaderAt(s, ro, rw, readers.get(), locators.get(), stats.get(), worker);
    return 1;
}

// Frees the filter index in the locator record of each unicast destination, then marks the
// reader's own. The record and its destinations stay, so the reader remains matched, and a later
// assertion can bring a new index.
int invalidateRemoteReaderFilter(COMMENDWriterService *service, uint32_t writerOid,
                                 const MIGRtpsGuid *readerGuid, REDAWorker *worker) {
    auto *s = reinterpret_cast<COMMENDSrWriterService *>(service);
    if (s == nullptr || readerGuid == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    SrCursor readers(s->remoteReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, kSubmodule,
                     worker);
    SrCursor locators(s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, true, kSubmodule, worker);
    if (!readers || !locators) {
        return 0;
    }
    const ReaderKey key{writerOid, *readerGuid};
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &key)) {
        char text[64];
        keyText(text, key);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    // Receives the reason of a failed open; here it is needed only as an argument, and the null
    // result decides.
    int failReason = 0;
    auto *rw =
        static_cast<ReaderRW *>(REDACursor_modifyReadWriteAreaSafe(readers.get(), &failReason));
    if (rw == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                            &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "in \"%s\" table",
                            COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return 0;
    }
    const uint32_t unicast = clamp(rw->unicastLocatorCount, kUnicastMax);
    for (uint32_t k = 0; k < unicast; ++k) {
        // The locator's key is put together from the writer and the destination, so no stored
        // locator reference is needed, and slots whose reference is invalid are tried as well.
        const COMMENDWriterServiceLocatorKey locator{writerOid, rw->unicastDestinationWRs[k], 0};
        // A failure ends the loop: locators before this one have freed their index, and the
        // reader's own filterIndex below is not touched.
        if (!COMMENDSrWriterService_freeFilterIndex(&locator, rw, readers.get(), locators.get())) {
            REDACursor_finishReadWriteArea(readers.get());
            return 0;
        }
    }
    // Set only after the locators were dealt with. A reader with no unicast destination skips the
    // loop and just gets this mark.
    rw->filterIndex = INT32_MAX;
    REDACursor_finishReadWriteArea(readers.get());
    return 1;
}

} // namespace pavo::commend::srw

// Gives C callers the same removal under cursors they already hold. The readers cursor must stand
// on the record, and the result is dropped, so failures are seen only in the log.
extern "C" void COMMENDSrWriterService_removeRemoteReaderWithCursor(
    struct COMMENDSrWriterService *service, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, struct REDACursor *remoteReaderCursor,
    struct REDACursor *locatorCursor, struct REDACursor *statsCursor, struct REDAWorker *worker) {
    removeRemoteReaderAt(service, writerRO, writerRW, remoteReaderCursor, locatorCursor,
                         statsCursor, worker);
}

// ---- the highest sequence number announced ----

extern "C" int COMMENDSrWriterService_getHighestSnAnnounced(
    struct REDASequenceNumber *sn, struct REDASequenceNumber *virtualSn, int perLocator,
    const struct COMMENDSrWriterServiceWriterRW *writerRW, struct REDACursor *locatorCursor,
    const struct COMMENDSrWriterServiceRemoteReaderRW *readerRW) {
    // Callers pass the writer's pushMode here. A writer that does not push has no separate marks
    // to look at, so its last written numbers are the answer, and no cursor is touched.
    if (!perLocator) {
        if (sn != nullptr) {
            *sn = writerRW->lastSn;
        }
        if (virtualSn != nullptr) {
            *virtualSn = writerRW->lastVirtualSn;
        }
        return 1;
    }
    // Starts at zero, which is also the result when no slot has a usable record.
    REDASequenceNumber highest{0, 0};
    REDASequenceNumber highestVirtual{0, 0};
    const bool multicast = readerRW->multicastLocatorCount > 0;
    // Multicast records take precedence: if the reader has at least one, its unicast records are
    // not looked at.
    const REDAWeakReference *records =
        multicast ? readerRW->multicastLocatorWRs : readerRW->unicastLocatorWRs;
    const uint32_t n = multicast ? clamp(readerRW->multicastLocatorCount, kMulticastMax)
                                 : clamp(readerRW->unicastLocatorCount, kUnicastMax);
    for (uint32_t i = 0; i < n; ++i) {
        if (!isValid(records[i])) {
            continue; // a unicast slot without a record
        }
        // A record that can't be reached is left out of the maximum, while a record that can't be
        // opened, below, fails the call before either output is written.
        if (!REDACursor_gotoWeakReference(locatorCursor, nullptr, &records[i])) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                 COMMEND_SRW_LOCATOR_TABLE_NAME);
            continue;
        }
        auto *locator = static_cast<const COMMENDWriterServiceLocatorRW *>(
            REDACursor_modifyReadWriteArea(locatorCursor, nullptr));
        if (locator == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                 COMMEND_SRW_LOCATOR_TABLE_NAME);
            return 0;
        }
        if (REDASequenceNumber_compare(&locator->highestSnAnnounced, &highest) > 0) {
            highest = locator->highestSnAnnounced;
        }
        // The two maxima are found separately and may come from different locators: marks of 12
        // and 3 on one and 7 and 9 on another give 12 and 9.
        if (REDASequenceNumber_compare(&locator->highestVirtualSnAnnounced, &highestVirtual) > 0) {
            highestVirtual = locator->highestVirtualSnAnnounced;
        }
        // The area was opened for change although it is only read, so it has to be closed before
        // the cursor moves on to the next locator.
        REDACursor_finishReadWriteArea(locatorCursor);
    }
    if (sn != nullptr) {
        *sn = highest;
    }
    if (virtualSn != nullptr) {
        *virtualSn = highestVirtual;
    }
    return 1;
}

// ---- updates of a known reader's locators ----

namespace {

// The stats and locator records of a new multicast slot n of the reader, the
// reader listed in the locator record and its designated encapsulation.
bool assertMulticastSlot(COMMENDSrWriterService *service, uint32_t n, const uint32_t *writerOid,
                         const WriterRO *ro, WriterRW *writer, const MIGRtpsGuid *readerGuid,
                         ReaderRW *rw, const REDAWeakReference &readerWR,
                         const MOXNetioLocator &candidate, const TransportInfo &info,
                         REDACursor *locators, REDACursor *stats, bool listReader,
                         REDAWorker *worker) {
    // Filled by the next call and passed on to the locator record, which is why the stats record
    // has to be made first.
    COMMENDSrWriterServiceStatsLocatorRW *statsRW = nullptr;
    if (!COMMENDSrWriterService_assertStatsLocator(service, &rw->multicastStatsLocatorWRs[n],
                                                   &statsRW, writerOid, ro,
                                                   &rw->multicastDestinationWRs[n], stats, 1)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ASSERT_LOCATOR_FAILURE);
        return false;
    }
    if (!COMMENDSrWriterService_assertMulticastLocator(
            service, &rw->multicastLocatorWRs[n], writerOid, ro, writer, rw,
            &rw->multicastDestinationWRs[n], statsRW, locators, worker)) {
        fail("asserting multicast locator");
        return false;
    }
    // Needs the locator reference that the call above stored in the slot.
    if (listReader && !COMMENDSrWriterService_addRemoteReaderToLocator(
                          service, &readerWR, rw, &rw->multicastLocatorWRs[n], locators)) {
        fail("adding remote reader to multicast locator");
        return false;
    }
    // Comes last, because it works on the finished locator record. On failure the slot stays
    // partly filled; the caller has already counted it, so that it is released with the reader.
    if (!COMMENDSrWriterService_calculateDesignatedEncapsulationMulticast(
            &rw->multicastEncapsulation[n], &rw->multicastEncapsulationIndex[n], ro, writer,
            readerGuid, &rw->multicastLocatorWRs[n], &candidate, &info, locators, worker)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE);
        return false;
    }
    return true;
}

// The unicast locator record of slot k, the reader listed in it and its
// designated encapsulation.
bool assertUnicastSlot(COMMENDSrWriterService *service, uint32_t k, const uint32_t *writerOid,
                       const WriterRO *ro, WriterRW *writer, const MIGRtpsGuid *readerGuid,
                       ReaderRW *rw, const REDAWeakReference &readerWR,
                       COMMENDSrWriterServiceStatsLocatorRW *statsRW,
                       const MOXNetioLocator &candidate, const TransportInfo &info,
                       REDACursor *locators, REDAWorker *worker) {
    // The stats record is the caller's task and has to exist by now. The reader's destination for
    // slot k must be in place as well, since the locator record is made for it.
    if (!COMMENDSrWriterService_assertUnicastLocator(service, &rw->unicastLocatorWRs[k], writerOid,
                                                     ro, writer, rw, &rw->unicastDestinationWRs[k],
                                                     statsRW, locators, worker)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ASSERT_LOCATOR_FAILURE);
        return false;
    }
    if (!COMMENDSrWriterService_addRemoteReaderToLocator(service, &readerWR, rw,
                                                         &rw->unicastLocatorWRs[k], locators)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ASSOCIATE_REMOTE_READER_TO_LOCATOR_FAILURE);
        return false;
    }
    if (!COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
            &rw->unicastEncapsulation[k], &rw->unicastEncapsulationIndex[k], ro, writer, readerGuid,
            &rw->unicastLocatorWRs[k], &candidate, &info, locators, worker)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE);
        return false;
    }
    return true;
}

// The cursor has to stand on the reader's record. The reference is what locator records list the
// reader by.
bool readerReference(REDACursor *readers, REDAWeakReference &out) {
    if (!REDACursor_getWeakReference(readers, nullptr, &out)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_WR_FAILURE_s, "remote reader");
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// Works in three passes: it copies the current slots, drops those no candidate matches, then
// rebuilds the slots in candidate order, moving kept entries and making new ones. The reader's
// area must be open for change. The optional outputs get the locators that the reader ends up
// with, inherited ones included.
int COMMENDSrWriterService_updateRemoteReaderMulticastLocators(
    struct COMMENDSrWriterService *service, int32_t *newCount,
    struct MOXNetioLocator *newCandidates, const struct MOXNetioLocator *candidates,
    int32_t candidateCount, const struct COMMENDSrWriterServiceTransportInfo *transportInfo,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, struct REDACursor *remoteReaderCursor,
    struct REDACursor *groupCursor, struct REDACursor *locatorCursor,
    struct REDACursor *statsCursor, struct REDAExclusiveArea *recordArea, int ackModeReader,
    const struct REDASequenceNumber *highestSn, struct REDAWorker *worker) {
    ReaderRW &rw = *readerRW;
    COMMENDSrWriterService *s = service;
    REDAWeakReference readerWR = kInvalid;
    if (!readerReference(remoteReaderCursor, readerWR)) {
        return 0;
    }
    const uint32_t current = clamp(rw.multicastLocatorCount, kMulticastMax);
    // A negative count is taken as none, and a count above the array size is cut to it: -1 gives
    // 0.
    const uint32_t count =
        static_cast<uint32_t>(candidateCount < 0 ? 0 : candidateCount) > kMulticastMax
            ? kMulticastMax
            : static_cast<uint32_t>(candidateCount < 0 ? 0 : candidateCount);
    // The record stores only references to destinations, so the addresses needed for the
    // comparison are asked from the sender.
    MOXNetioLocator currentLocators[kMulticastMax];
    for (uint32_t i = 0; i < current; ++i) {
        if (!MOXNetioSender_getLocatorFromWR(s->parent.facade->sender, &currentLocators[i],
                                             &rw.multicastDestinationWRs[i], worker)) {
            fail("getLocatorFromWR");
            return 0;
        }
    }
    // The slots as they were; kept entries move to their new place.
    struct Slot {
        // These are copied because the reader's slots are overwritten while they are rebuilt: an
        // entry that moves to an earlier slot would otherwise replace one that is still to be
        // moved.
        REDAWeakReference destination, locator, stats, group;
        uint16_t encapsulation;
        uint32_t index, repairEpoch;
        // True while the entry matches a candidate that has not taken it yet. It is cleared on
        // taking, so a repeated candidate can't inherit the same entry twice.
        bool kept;
    } old[kMulticastMax];
    // A slot can be counted without its group if an earlier call failed between the two steps. It
    // then has no group entry to copy, and gets an invalid reference and epoch 0 instead.
    for (uint32_t i = 0; i < current; ++i) {
        old[i] = Slot{rw.multicastDestinationWRs[i],
                      rw.multicastLocatorWRs[i],
                      rw.multicastStatsLocatorWRs[i],
                      i < rw.groupCount ? rw.groupWRs[i] : kInvalid,
                      rw.multicastEncapsulation[i],
                      rw.multicastEncapsulationIndex[i],
                      i < rw.groupCount ? rw.groupRepairEpoch[i] : 0u,
                      false};
        for (uint32_t c = 0; c < count && !old[i].kept; ++c) {
            old[i].kept = MOXNetioLocator_compare(&currentLocators[i], &candidates[c]) == 0;
        }
    }
    // Dropped locators go first, with the reader's share of them.
    for (uint32_t i = 0; i < current; ++i) {
        if (old[i].kept) {
            continue;
        }
        logLocator(COMMEND_LOG_REMOVE_LOCATOR_ssgsx, currentLocators[i], *writerRO, *readerGuid,
                   *writerOid);
        // The locator record goes before the destination, as in the removal of a whole reader,
        // because it is found through that destination.
        if (!COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
                s, &old[i].destination, writerOid, writerRO, writerRW, readerRW, remoteReaderCursor,
                locatorCursor, worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_REMOVE_LOCATOR_FAILURE);
            return 0;
        }
        if (!COMMENDSrWriterService_removeDestination(s, writerOid, &old[i].destination, writerRW,
                                                      readerRW, statsCursor, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "destination");
            return 0;
        }
    }
    // Two indexes, because a slot counts as soon as it holds a destination, but its group only
    // after assertGroup succeeded.
    uint32_t n = 0;
    uint32_t g = 0;
    bool logged = false;
    // Called before each step that can fail and before each return after this point, so that the
    // record's counts cover just what has been made so far.
    auto setCounts = [&] {
        rw.multicastLocatorCount = n;
        rw.groupCount = g;
    };
    for (uint32_t c = 0; c < count; ++c) {
        const MOXNetioLocator &candidate = candidates[c];
        bool inherited = false;
        for (uint32_t i = 0; i < current && !inherited; ++i) {
            if (!old[i].kept || MOXNetioLocator_compare(&currentLocators[i], &candidate) != 0) {
                continue;
            }
            // The entry moves as it is: its destination, records, encapsulation and repair epoch
            // go on without being asserted again, so what is counted for the reader does not
            // change.
            inherited = true;
            rw.multicastDestinationWRs[n] = old[i].destination;
            rw.multicastLocatorWRs[n] = old[i].locator;
            rw.multicastStatsLocatorWRs[n] = old[i].stats;
            rw.multicastEncapsulation[n] = old[i].encapsulation;
            rw.multicastEncapsulationIndex[n] = old[i].index;
            rw.groupWRs[g] = old[i].group;
            rw.groupRepairEpoch[g] = old[i].repairEpoch;
            old[i].kept = false; // taken
        }
        if (inherited) {
            if (newCandidates != nullptr) {
                newCandidates[g] = candidate;
            }
            ++n, ++g;
            continue;
        }
        // On failure the index does not advance, so the next candidate uses the same slot and no
        // gap is left.
        if (!addDestination(s, rw.multicastDestinationWRs[n], candidate, transportInfo[c],
                            *writerRO, writerRW->destinationGroup, true, worker)) {
            if (!unreachable(*writerRO, *writerRW, *readerGuid, candidate, true, logged, worker)) {
                setCounts();
                return 0;
            }
            continue;
        }
        logLocator(COMMEND_LOG_ADD_LOCATOR_ssgsx, candidate, *writerRO, *readerGuid, *writerOid);
        // The group is identified by writer and destination, not by the reader, so readers that
        // share a multicast address with this writer share the group too.
        const COMMENDWriterGroupKey groupKey{*writerOid, -1, rw.multicastDestinationWRs[n], 0};
        int existed = 0;
        // The slot may still hold the references of an old entry that was moved or dropped. They
        // are cleared before the slot is counted, or a release after a failure would act on them.
        rw.multicastLocatorWRs[n] = kInvalid;
        rw.multicastStatsLocatorWRs[n] = kInvalid;
        rw.multicastEncapsulation[n] = 0xFFFF;
        rw.multicastEncapsulationIndex[n] = 0;
        // The slot counts from here on, so that a failure releases it.
        ++n;
        setCounts();
        if (!COMMENDSrWriterService_assertGroup(&rw.groupWRs[g], &existed, &groupKey, writerRO,
                                                writerRW, groupCursor, recordArea)) {
            fail("asserting GROUP");
            return 0;
        }
        // A new group entry starts with no repairs behind it, unlike an inherited one, which
        // carries its epoch along.
        rw.groupRepairEpoch[g] = 0;
        if (newCandidates != nullptr) {
            newCandidates[g] = candidate;
        }
        ++g;
        setCounts();
        // The index was advanced when the slot was counted, so the slot to fill is one below it.
        if (!assertMulticastSlot(s, n - 1, writerOid, writerRO, writerRW, readerGuid, readerRW,
                                 readerWR, candidate, transportInfo[c], locatorCursor, statsCursor,
                                 true, worker)) {
            return 0;
        }
    }
    // Clears what the old, longer list left behind: going from 2 entries to 1 leaves slot 1 with
    // references that were moved or released.
    for (uint32_t i = n; i < kMulticastMax; ++i) {
        rw.multicastDestinationWRs[i] = rw.multicastLocatorWRs[i] = kInvalid;
        rw.multicastStatsLocatorWRs[i] = kInvalid;
        rw.multicastEncapsulation[i] = 0xFFFF;
        rw.multicastEncapsulationIndex[i] = 0;
    }
    const bool had = current > 0;
    setCounts();
    // Matters only when the reader goes from some multicast locators to none or the other way
    // round. A mere exchange of addresses leaves its place in the writer's list alone.
    if (had != (n > 0)) {
        const MIGRtpsGuid &r = *readerGuid;
        if (had) {
            COMMENDLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_UPDATE_TEMPLATE,
                                "The reader with GUID 0x%08X,0x%08X,0x%08X:0x%08X has stopped "
                                "having addressable multicast locators\n",
                                r.hostId, r.appId, r.instanceId, r.objectId);
        } else {
            COMMENDLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_UPDATE_TEMPLATE,
                                "The reader with GUID 0x%08X,0x%08X,0x%08X:0x%08X has gained "
                                "addressable multicast locators\n",
                                r.hostId, r.appId, r.instanceId, r.objectId);
        }
        // As at the match: a writer that does not push must keep a reader
        // that is ahead on its pending lists (see Assertion::create).
        COMMENDSrWriterServiceRemoteReaderRW_addNodeToWriterList(
            readerRW, writerRW, highestSn, ackModeReader || writerRO->pushMode == 0 ? 1 : 0, 1);
    }
    if (newCount != nullptr) {
        *newCount = static_cast<int32_t>(g);
    }
    return 1;
}

// Like the multicast update, but the new slots are built in local arrays and replace the old ones
// at the end in one go. It has to run after the multicast update, whose result decides whether
// unicast slots get locator records at all.
int COMMENDSrWriterService_updateRemoteReaderUnicastLocators(
    struct COMMENDSrWriterService *service, const struct MOXNetioLocator *candidates,
    int32_t candidateCount, const struct COMMENDSrWriterServiceTransportInfo *transportInfo,
    const uint32_t *writerOid, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, const struct MIGRtpsGuid *readerGuid,
    struct COMMENDSrWriterServiceRemoteReaderRW *readerRW, struct REDACursor *remoteReaderCursor,
    struct REDACursor *, struct REDACursor *locatorCursor, struct REDACursor *statsCursor,
    struct REDAExclusiveArea *, struct REDAWorker *worker) {
    ReaderRW &rw = *readerRW;
    COMMENDSrWriterService *s = service;
    MOXNetioSender *sender = s->parent.facade->sender;
    REDAWeakReference readerWR = kInvalid;
    if (!readerReference(remoteReaderCursor, readerWR)) {
        return 0;
    }
    const uint32_t current = clamp(rw.unicastLocatorCount, kUnicastMax);
    const uint32_t count =
        static_cast<uint32_t>(candidateCount < 0 ? 0 : candidateCount) > kUnicastMax
            ? kUnicastMax
            : static_cast<uint32_t>(candidateCount < 0 ? 0 : candidateCount);
    // Reads the count that the multicast update has just stored, not the one from before the
    // assertion.
    const bool multicast = rw.multicastLocatorCount > 0;
    const bool async = publishesAsynchronously(*writerRO);
    struct Slot {
        MOXNetioLocator locator;
        REDAWeakReference destination, record, stats;
        uint16_t encapsulation;
        uint32_t index;
        bool kept;
    } old[kUnicastMax];
    for (uint32_t j = 0; j < current; ++j) {
        // The locator is left empty here and filled from the destination reference just below; the
        // other members are copies of the slot.
        old[j] = Slot{{},
                      rw.unicastDestinationWRs[j],
                      rw.unicastLocatorWRs[j],
                      rw.unicastStatsLocatorWRs[j],
                      rw.unicastEncapsulation[j],
                      rw.unicastEncapsulationIndex[j],
                      false};
        if (!MOXNetioSender_getLocatorFromWR(sender, &old[j].locator, &old[j].destination,
                                             worker)) {
            fail("getLocatorFromWR");
            return 0;
        }
    }
    // The sender decides whether two locators lead to the same destination, so locators that
    // differ in their bytes can still match. With combine set it may also merge them, which is
    // asked for only in the first pass over the old slots.
    auto equivalent = [&](const MOXNetioLocator &a, const MOXNetioLocator &b, bool combine) {
        const MOXNetioLocatorInfo ia = infoOf(a, *writerRO);
        const MOXNetioLocatorInfo ib = infoOf(b, *writerRO);
        return MOXNetioSender_checkAndCombineEquivalentDestinations(sender, &ia, &ib,
                                                                    combine ? 1 : 0, worker) == 0;
    };
    // A current destination no candidate keeps goes with the reader's
    // share of its records.
    auto dropOld = [&](Slot &slot) {
        // Cleared before anything can fail, so that the last sweep over the old slots does not
        // release the same one a second time.
        slot.kept = false;
        // Slots of a multicast reader with a synchronous writer have no record, and then only the
        // destination is released.
        if (isValid(slot.record) && !COMMENDSrWriterService_removeRemoteReaderUnicastLocator(
                                        s, &slot.destination, writerOid, writerRO, writerRW,
                                        readerRW, remoteReaderCursor, locatorCursor, worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_REMOVE_LOCATOR_FAILURE);
            return false;
        }
        logLocator(COMMEND_LOG_REMOVE_LOCATOR_ssgsx, slot.locator, *writerRO, *readerGuid,
                   *writerOid);
        // The same choice as in the removal of a reader: with a stats record the destination goes
        // through it, without one it is released directly.
        const bool released =
            isValid(slot.stats)
                ? COMMENDSrWriterService_removeDestination(
                      s, writerOid, &slot.destination, writerRW, readerRW, statsCursor, worker) != 0
                : releaseDestination(s, slot.destination, *writerRW, *readerRW, worker);
        if (!released) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_REMOVE_DESTINATION_FAILURE);
            return false;
        }
        return true;
    };
    for (uint32_t j = 0; j < current; ++j) {
        // Stops at the first candidate that matches; one is enough to keep the destination.
        for (uint32_t c = 0; c < count && !old[j].kept; ++c) {
            old[j].kept = equivalent(old[j].locator, candidates[c], true);
        }
        if (!old[j].kept) {
            if (!dropOld(old[j])) {
                return 0;
            }
        } else if (multicast && !async && isValid(old[j].record)) {
            // A reader with multicast destinations of a synchronous writer
            // keeps its unicast destinations but no locator records.
            if (!COMMENDSrWriterService_removeRemoteReaderUnicastLocator(
                    s, &old[j].destination, writerOid, writerRO, writerRW, readerRW,
                    remoteReaderCursor, locatorCursor, worker)) {
                COMMENDLog_exception(kSubmodule, &COMMEND_LOG_REMOVE_LOCATOR_FAILURE);
                return 0;
            }
            // Tells the rebuild below that there is no record to carry over, while the destination
            // and its encapsulation are still inherited.
            old[j].record = kInvalid;
        }
    }
    // Unicast destinations join the writer's destination group only if the reader has no multicast
    // group. Otherwise a reader reached by multicast would be sent the same message by unicast as
    // well.
    MOXNetioSenderDestinationGroup *group =
        rw.groupCount == 0 ? writerRW->destinationGroup : nullptr;
    REDAWeakReference destinations[kUnicastMax], records[kUnicastMax], stats[kUnicastMax];
    uint16_t encapsulations[kUnicastMax];
    uint32_t indices[kUnicastMax];
    uint32_t k = 0;
    bool logged = false;
    bool ok = true;
    for (uint32_t c = 0; c < count && ok; ++c) {
        const MOXNetioLocator &candidate = candidates[c];
        // The old slot this candidate takes over, or -1 if it is new. The compare is made without
        // combining, since the merge was done in the pass above.
        int from = -1;
        for (uint32_t j = 0; j < current && from < 0; ++j) {
            if (old[j].kept && equivalent(old[j].locator, candidate, false)) {
                from = static_cast<int>(j);
            }
        }
        const bool inherited = from >= 0;
        // Starting values for the new slot: those of the old one, or an invalid record and unset
        // encapsulation, which the steps below replace where they make a record.
        REDAWeakReference record = inherited ? old[from].record : kInvalid;
        encapsulations[k] = inherited ? old[from].encapsulation : uint16_t{0xFFFF};
        indices[k] = inherited ? old[from].index : 0u;
        // An inherited destination holds its add (and its group count)
        // already: it is only looked up, for the transports that reach it.
        if (!addDestination(s, destinations[k], candidate, transportInfo[c], *writerRO,
                            inherited ? nullptr : group, !inherited, worker)) {
            // An inherited destination that can no longer be reached is let go through the old
            // slot's own reference, since the lookup has just made the new slot's reference
            // invalid.
            if (inherited && !dropOld(old[from])) {
                ok = false;
                break;
            }
            // Shared memory serves only readers on the same host, so failing to reach one this way
            // is normal and is neither logged nor reported.
            if (MOXNetioConfigurator_isShmemTransport(s->parent.facade->configurator,
                                                      candidate.kind)) {
                continue;
            }
            // The index k is not advanced, so the next candidate uses this place. A listener that
            // refuses ends the loop through ok.
            ok = unreachable(*writerRO, *writerRW, *readerGuid, candidate, false, logged, worker);
            continue;
        }
        if (inherited) {
            old[from].kept = false; // taken
        } else {
            logLocator(COMMEND_LOG_ADD_LOCATOR_ssgsx, candidate, *writerRO, *readerGuid,
                       *writerOid);
        }
        COMMENDSrWriterServiceStatsLocatorRW *statsRW = nullptr;
        // The last argument follows the same idea as for the destination: 1 for a new one, 0 for
        // an inherited one that has its stats record counted already.
        if (!COMMENDSrWriterService_assertStatsLocator(s, &stats[k], &statsRW, writerOid, writerRO,
                                                       &destinations[k], statsCursor,
                                                       inherited ? 0 : 1)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ASSERT_LOCATOR_FAILURE);
            ok = false;
            break;
        }
        // A valid reference is not enough: the record must still be found in the table. If it is
        // not, the slot is treated as having none and gets a new one.
        const bool recordLives =
            isValid(record) && REDACursor_gotoWeakReference(locatorCursor, nullptr, &record);
        records[k] = recordLives ? record : kInvalid;
        if (!recordLives) {
            if (!multicast || async) {
                // assertUnicastSlot works on the reader's own slot k, so the slot is lent its
                // input here, and the results are copied back to the local arrays below. Old
                // values in that slot are not lost, because they were copied at the start.
                rw.unicastDestinationWRs[k] = destinations[k];
                rw.unicastEncapsulation[k] = encapsulations[k];
                rw.unicastEncapsulationIndex[k] = indices[k];
                ok = assertUnicastSlot(s, k, writerOid, writerRO, writerRW, readerGuid, readerRW,
                                       readerWR, statsRW, candidate, transportInfo[c],
                                       locatorCursor, worker);
                records[k] = rw.unicastLocatorWRs[k];
                encapsulations[k] = rw.unicastEncapsulation[k];
                indices[k] = rw.unicastEncapsulationIndex[k];
                // The reference now lives in the local array; the reader's slot gets it back when
                // the arrays are copied at the end.
                rw.unicastLocatorWRs[k] = kInvalid;
            } else if (!inherited) {
                // Without a locator record the encapsulation is worked out from the candidate
                // alone. An inherited slot skips this and keeps the encapsulation it had.
                COMMENDSrWriterService_calculateDesignatedEncapsulationUnicastForMulticastReader(
                    &encapsulations[k], &indices[k], writerRO, writerRW, readerGuid, &candidate,
                    &transportInfo[c], worker);
            }
        }
        // Also reached when assertUnicastSlot failed, so the destination and stats record made for
        // this slot are counted and will be released with the reader.
        ++k;
    }
    // A destination that only a combining compare found equivalent and no
    // candidate took goes too; the new arrays replace the old ones whole.
    for (uint32_t j = 0; j < current; ++j) {
        if (old[j].kept && !dropOld(old[j])) {
            ok = false;
        }
    }
    // Done even after a failure, before 0 is returned, so that the slots and the count agree with
    // what is really held. Places from k on are cleared.
    for (uint32_t i = 0; i < kUnicastMax; ++i) {
        rw.unicastDestinationWRs[i] = i < k ? destinations[i] : kInvalid;
        rw.unicastLocatorWRs[i] = i < k ? records[i] : kInvalid;
        rw.unicastStatsLocatorWRs[i] = i < k ? stats[i] : kInvalid;
        rw.unicastEncapsulation[i] = i < k ? encapsulations[i] : uint16_t{0xFFFF};
        rw.unicastEncapsulationIndex[i] = i < k ? indices[i] : 0u;
    }
    rw.unicastLocatorCount = k;
    if (!ok) {
        return 0;
    }
    // Losing the last unicast destination is a valid outcome, so it is only warned about.
    if (k == 0) {
        noAddressableLocator(*readerGuid);
    }
    return 1;
}

} // extern "C"

// ---- assertion ----

namespace {

// What one assertion passes between its steps and back to assertRemoteReader. The GUID and the
// property are held by reference, so the caller's objects must outlive the call.
struct AssertContext {
    COMMENDSrWriterService *s;
    const MIGRtpsGuid &guid;
    const COMMENDRemoteReaderProperty &p;
    REDAWorker *worker;
    // Decides the clean-up: only a reader that this call made is removed when the call fails; one
    // that was there before stays.
    bool created = false; // a record was made by this call
    REDAWeakReference recordWR = kInvalid;
    // Stored before a record can be made, because the clean-up runs after the writer's cursor is
    // closed and needs the id to find the reader again.
    uint32_t writerOid = 0;
};

// The candidates of the call, each with the slot of its transport buffer.
struct Kept {
    // Both members point into the call's Candidates, so they may not be used after that object is
    // gone.
    const MOXNetioLocator *locator;
    const TransportInfo *info;
};

// Steps that need the writer's and the reader's areas open; false fails the
// call.
class Assertion {
  public:
    Assertion(AssertContext &c, const WriterRO *ro, WriterRW *w, uint32_t writerOid,
              REDAExclusiveArea *recordArea)
        : c_(c), ro_(ro), w_(w), oid_(writerOid), recordArea_(recordArea) {}

    // The two entry points. The caller picks one after looking the reader up: update expects the
    // readers cursor on the existing record, and create expects that there is none.
    bool update(SrCursor &readers, SrCursor &groups, Candidates &k);
    bool create(SrCursor &readers, SrCursor &groups, Candidates &k, const ReaderKey &key,
                const ReaderRO &readerRO, REDAWeakReference *destinations, int32_t capacity);

  private:
    bool addDestinations(ReaderRW &rw, SrCursor &groups, Candidates &k,
                         REDAWeakReference *destinations, int32_t capacity);
    void startLateJoiner(ReaderRW &rw, const ReaderRO &readerRO, REDASequenceNumber &firstVirtual);
    bool assertRecords(ReaderRW &rw, REDACursor *locators, REDACursor *stats);
    bool resetMarks(ReaderRW &rw, REDACursor *locators);
    bool preemptiveHeartbeat(ReaderRW &rw, const REDASequenceNumber &highest,
                             const REDASequenceNumber &highestVirtual,
                             const REDASequenceNumber &firstVirtual,
                             const REDAWeakReference *destinations, int32_t capacity);
    void initializeRecord(ReaderRW &rw);
    void startMatch(ReaderRW &rw, const ReaderRO &readerRO, REDASequenceNumber &firstVirtual);
    bool queryMessageSizes(ReaderRW &rw);
    void linkRecord(ReaderRW &rw, REDACursor *readers);
    bool designateEncapsulations(ReaderRW &rw, REDACursor *locators);
    bool listenTo(const ReaderRW &rw, const ReaderKey &key);
    bool joinAcknowledgement(ReaderRW &rw, const ReaderRO &readerRO, REDACursor *locators,
                             REDASequenceNumber &highest, REDASequenceNumber &highestVirtual);
    bool restoreHeartbeatPeriod(const ReaderRO &readerRO, const MOXNtpTime &period);

    AssertContext &c_;
    const WriterRO *ro_;
    WriterRW *w_;
    uint32_t oid_;
    REDAExclusiveArea *recordArea_;
    // Indexed by the reader's slot, not by the candidate. If candidate 0 can't be reached and
    // candidate 1 can, entry 0 describes candidate 1.
    Kept multicast_[kMulticastMax]{};
    Kept unicast_[kUnicastMax]{};
    // Records that assertRecords made, kept until the reader can be listed in them. The zeros it
    // starts with count as invalid, which is how slots without a record are passed over.
    REDAWeakReference unicastRecords_[kUnicastMax]{};
};

// Takes over the virtual heartbeat flag and the filter data, then renews the locators. Ack mode,
// durability and acknowledgement state stay as they were at the match, whatever the new property
// says. The reader's area is closed by hand on each path out.
bool Assertion::update(SrCursor &readers, SrCursor &groups, Candidates &k) {
    const auto *readerRO = readers.readOnly<ReaderRO>();
    if (readerRO == nullptr) {
        return false;
    }
    auto *rw = readers.modify<ReaderRW>();
    if (rw == nullptr) {
        return false;
    }
    // Stored in the context because the caller hands this reference out, for an existing reader as
    // for a new one.
    if (!REDACursor_getWeakReference(readers.get(), nullptr, &c_.recordWR)) {
        fail("get recordWR failed");
        REDACursor_finishReadWriteArea(readers.get());
        return false;
    }
    rw->expectsVirtualHB = c_.p.expectsVirtualHB;
    std::memcpy(rw->filterSignature, c_.p.filterSignature, sizeof rw->filterSignature);
    rw->filterIndex = c_.p.filterIndex;
    SrCursor locators(c_.s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, true, kSubmodule,
                      c_.worker);
    SrCursor stats(c_.s->statsLocatorCursor, COMMEND_SRW_STATS_LOCATOR_TABLE_NAME, true, kSubmodule,
                   c_.worker);
    if (!locators || !stats) {
        REDACursor_finishReadWriteArea(readers.get());
        return false;
    }
    // Asked before the locators change, since the answer for a pushing writer comes from the
    // records the reader has now. The multicast update needs it if it has to list the reader anew.
    REDASequenceNumber highest{0, 0};
    if (!COMMENDSrWriterService_getHighestSnAnnounced(&highest, nullptr, ro_->pushMode, w_,
                                                      locators.get(), rw)) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "Highest SN announced\n");
        REDACursor_finishReadWriteArea(readers.get());
        return false;
    }
    // The order counts: the unicast update reads the multicast count that the first call stores,
    // and it is not run at all if that call failed.
    const bool updated =
        COMMENDSrWriterService_updateRemoteReaderMulticastLocators(
            c_.s, nullptr, nullptr, k.multicast, k.multicastCount, k.multicastInfo, &oid_, ro_, w_,
            &c_.guid, rw, readers.get(), groups.get(), locators.get(), stats.get(), recordArea_,
            static_cast<int>(readerRO->ackModeReader), &highest, c_.worker) &&
        COMMENDSrWriterService_updateRemoteReaderUnicastLocators(
            c_.s, k.unicast, k.unicastCount, k.unicastInfo, &oid_, ro_, w_, &c_.guid, rw,
            readers.get(), groups.get(), locators.get(), stats.get(), recordArea_, c_.worker);
    if (!updated) {
        fail("!updating locators associated to remote reader");
    }
    REDACursor_finishReadWriteArea(readers.get());
    return updated;
}

// Fills the slots of a new reader, multicast first, and skips candidates that can't be reached.
// Each count goes up as soon as its destination is held, so a false return leaves a record that
// removal can take apart. Only unicast destinations are copied to the array for the first
// heartbeat.
bool Assertion::addDestinations(ReaderRW &rw, SrCursor &groups, Candidates &k,
                                REDAWeakReference *destinations, int32_t capacity) {
    bool logged = false;
    for (int32_t i = 0; i < k.multicastCount; ++i) {
        // The next free slot. It differs from i once a candidate was skipped, which keeps the
        // slots without gaps.
        const uint32_t n = rw.multicastLocatorCount;
        if (!addDestination(c_.s, rw.multicastDestinationWRs[n], k.multicast[i], k.multicastInfo[i],
                            *ro_, w_->destinationGroup, true, c_.worker)) {
            if (!unreachable(*ro_, *w_, c_.guid, k.multicast[i], true, logged, c_.worker)) {
                return false;
            }
            continue;
        }
        logLocator(COMMEND_LOG_ADD_LOCATOR_ssgsx, k.multicast[i], *ro_, c_.guid, oid_);
        ++rw.multicastLocatorCount;
        const COMMENDWriterGroupKey key{oid_, -1, rw.multicastDestinationWRs[n], 0};
        int existed = 0;
        if (!COMMENDSrWriterService_assertGroup(&rw.groupWRs[rw.groupCount], &existed, &key, ro_,
                                                w_, groups.get(), recordArea_)) {
            fail("asserting GROUP");
            return false;
        }
        multicast_[n] = Kept{&k.multicast[i], &k.multicastInfo[i]};
        ++rw.groupCount;
    }
    // The same rule as in the unicast update: unicast destinations join the writer's group only
    // when no multicast group was made above.
    MOXNetioSenderDestinationGroup *group = rw.groupCount == 0 ? w_->destinationGroup : nullptr;
    // Starts again, so that the first unreachable unicast candidate is logged even if a multicast
    // one was.
    logged = false;
    for (int32_t i = 0; i < k.unicastCount; ++i) {
        const uint32_t n = rw.unicastLocatorCount;
        if (!addDestination(c_.s, rw.unicastDestinationWRs[n], k.unicast[i], k.unicastInfo[i], *ro_,
                            group, true, c_.worker)) {
            // As in the update, a shared memory locator that can't be reached is passed over
            // without a word.
            if (MOXNetioConfigurator_isShmemTransport(c_.s->parent.facade->configurator,
                                                      k.unicast[i].kind)) {
                continue;
            }
            if (!unreachable(*ro_, *w_, c_.guid, k.unicast[i], false, logged, c_.worker)) {
                return false;
            }
            continue;
        }
        logLocator(COMMEND_LOG_ADD_LOCATOR_ssgsx, k.unicast[i], *ro_, c_.guid, oid_);
        // The array belongs to the worker and has its own size: with 6 destinations and room for
        // 4, the first 4 are copied, and the record still holds all 6.
        if (static_cast<int32_t>(n) < capacity) {
            destinations[n] = rw.unicastDestinationWRs[n];
        }
        unicast_[n] = Kept{&k.unicast[i], &k.unicastInfo[i]};
        ++rw.unicastLocatorCount;
    }
    if (rw.unicastLocatorCount == 0) {
        noAddressableLocator(c_.guid);
    }
    return true;
}

// Sets a reader that wants history to the start of what the writer still holds, and makes sure a
// late joiner heartbeat is on its way if there is something to catch up with. The caller has
// checked that the sample listener is not null.
void Assertion::startLateJoiner(ReaderRW &rw, const ReaderRO &readerRO,
                                REDASequenceNumber &firstVirtual) {
    COMMENDWriterSampleListener *listener = w_->sampleListener;
    const void *cookie = ro_->localWriter.presentationWriterInfo;
    // Comes first, because the listener gets the writer's first numbers by address and may move
    // them; the values read below must be the moved ones. The statistics are brought in line at
    // once.
    if (listener->onQueueUpdate != nullptr) {
        (void)listener->onQueueUpdate(listener, &w_->firstSn, &w_->firstVirtualSn, cookie,
                                      c_.worker);
        w_->statistics->firstSn = w_->firstSn;
        w_->statistics->firstVirtualSn = w_->firstVirtualSn;
    }
    rw.lowestUnackedSn = w_->firstSn;
    // With a first number of 10 and a first unacknowledged number of 7, samples 7 to 9 are no
    // longer there to wait for, so the mark has to be found again.
    if (REDASequenceNumber_compare(&w_->firstUnackedSn, &rw.lowestUnackedSn) < 0) {
        w_->firstUnackedSnDirty = 1;
    }
    firstVirtual = w_->firstVirtualSn;
    rw.stateFlags |= COMMEND_SRW_REMOTE_READER_LATE_JOINER;
    // The last virtual number at the time of the match; what is written later lies beyond it.
    rw.lateJoinerFilterSn = w_->lastVirtualSn;
    const REDASequenceNumber zero{0, 0};
    const MOXNtpTime current = now(c_.s);
    if (readerRO.ackModeReader) {
        // An ack-mode reader does not confirm what it got, so its catching up ends at a time and
        // not at a number. With nothing written yet there is nothing to catch up with.
        if (REDASequenceNumber_compare(&w_->lastSn, &zero) != 0) {
            rw.lateJoinerDeadline = MOXNtpTime_sumI(current, w_->sampleKeepDuration);
            rw.lateJoinerActive = 1;
        }
    } else if (REDASequenceNumber_compare(&rw.lowestUnackedSn, &w_->firstUnackedSn) < 0) {
        // A reader that acknowledges is behind if it starts below the writer's first
        // unacknowledged number. Starting at 1 with that mark at 6 and the last sample at 9, it
        // has to catch up to 9.
        rw.lateJoinerLastSn = w_->lastSn;
        rw.caughtUp = 0;
        rw.lateJoinerActive = 1;
    }
    // One event serves the writer's late joiners together, so it is posted only if none is
    // pending.
    if (rw.lateJoinerActive && !w_->lateJoinerHeartbeatPosted) {
        HeartbeatStorage storage;
        // Cleared as a whole before it is filled, because the event keeps it as raw storage.
        std::memset(&storage, 0, sizeof storage);
        storage.writer = w_->selfWeakReference;
        storage.epoch = w_->heartbeatEpoch;
        if (!postAt(c_.s, c_.s->lateJoinerHeartbeatListener,
                    MOXNtpTime_sumI(current, w_->lateJoinerHeartbeatPeriod), &storage,
                    kHeartbeatKeyLength)) {
            // Only logged: the match goes on, and as the flag stays clear, the next late joiner
            // tries to post again.
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event late joiner heartbeat");
        } else {
            w_->lateJoinerHeartbeatPosted = 1;
        }
    }
}

// Makes the stats record of each slot and the locator record where the slot needs one. The stats
// record comes first, since the locator record is given its area. A failure leaves later slots
// invalid, which removal recognises.
bool Assertion::assertRecords(ReaderRW &rw, REDACursor *locators, REDACursor *stats) {
    for (uint32_t i = 0; i < rw.multicastLocatorCount; ++i) {
        COMMENDSrWriterServiceStatsLocatorRW *statsRW = nullptr;
        if (!COMMENDSrWriterService_assertStatsLocator(c_.s, &rw.multicastStatsLocatorWRs[i],
                                                       &statsRW, &oid_, ro_,
                                                       &rw.multicastDestinationWRs[i], stats, 1)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ASSERT_LOCATOR_FAILURE);
            return false;
        }
        if (!COMMENDSrWriterService_assertMulticastLocator(
                c_.s, &rw.multicastLocatorWRs[i], &oid_, ro_, w_, &rw,
                &rw.multicastDestinationWRs[i], statsRW, locators, c_.worker)) {
            fail("asserting multicast locator");
            return false;
        }
    }
    // Decides which unicast slots get locator records. removeRemoteReaderAt and
    // designateEncapsulations use the same condition, so the three have to change together.
    const bool withRecords = rw.multicastLocatorCount == 0 || publishesAsynchronously(*ro_);
    for (uint32_t k = 0; k < rw.unicastLocatorCount; ++k) {
        COMMENDSrWriterServiceStatsLocatorRW *statsRW = nullptr;
        if (!COMMENDSrWriterService_assertStatsLocator(c_.s, &rw.unicastStatsLocatorWRs[k],
                                                       &statsRW, &oid_, ro_,
                                                       &rw.unicastDestinationWRs[k], stats, 1)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ASSERT_LOCATOR_FAILURE);
            return false;
        }
        if (withRecords) {
            if (!COMMENDSrWriterService_assertUnicastLocator(
                    c_.s, &rw.unicastLocatorWRs[k], &oid_, ro_, w_, &rw,
                    &rw.unicastDestinationWRs[k], statsRW, locators, c_.worker)) {
                fail("asserting unicast locator");
                return false;
            }
            // Remembered here and used in designateEncapsulations, because the reader may be
            // listed in the record only after linkRecord has set up its own references.
            unicastRecords_[k] = rw.unicastLocatorWRs[k];
        }
    }
    return true;
}

// Moves the marks of the reader's locators up to the writer's last sample, as if everything so far
// had been announced there. The new reader gets older samples by asking, not through these marks.
// Only a pushing writer uses it.
bool Assertion::resetMarks(ReaderRW &rw, REDACursor *locators) {
    const bool multicast = rw.multicastLocatorCount > 0;
    const REDAWeakReference *records = multicast ? rw.multicastLocatorWRs : rw.unicastLocatorWRs;
    const uint32_t n = multicast ? rw.multicastLocatorCount : rw.unicastLocatorCount;
    // One past the last sample: with a last number of 41 this is 42.
    REDASequenceNumber end = w_->lastSn;
    REDASequenceNumber_plusplus(&end);
    for (uint32_t i = 0; i < n; ++i) {
        if (!isValid(records[i])) {
            continue;
        }
        if (!REDACursor_gotoWeakReference(locators, nullptr, &records[i])) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                                 COMMEND_SRW_LOCATOR_TABLE_NAME);
            continue;
        }
        const auto *key =
            static_cast<const COMMENDWriterServiceLocatorKey *>(REDACursor_getKeyFnc(locators));
        // The area is opened only if the key was found, so a single null check covers both
        // failures, and nothing is left open.
        auto *locator = key == nullptr ? nullptr
                                       : static_cast<COMMENDWriterServiceLocatorRW *>(
                                             REDACursor_modifyReadWriteArea(locators, nullptr));
        if (locator == nullptr) {
            fail("resetHighestSnAnnounced");
            return false;
        }
        bool ok = true;
        // Only unicast locators need the gap. The GUID passed to the call names the new reader,
        // which is not to be told.
        if (!multicast) {
            // The readers already on the locator learn of the numbers that
            // never went out on it; the new reader asks for its own.
            SrCursor others(c_.s->remoteReaderCursor2, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false,
                            kSubmodule, c_.worker);
            ok = others && COMMENDSrWriterService_sendLazyGapIfNeeded(c_.s, &oid_, w_, key, locator,
                                                                      others.get(), &end, 0,
                                                                      &c_.guid, c_.worker) != 0;
            if (!ok) {
                fail("send GAP");
            }
        }
        // The marks move only after the gap went out, because the gap is worked out from the old
        // ones.
        if (ok) {
            locator->highestSnAnnounced = w_->lastSn;
            locator->highestSnSent = w_->lastSn;
            locator->highestVirtualSnAnnounced = w_->lastVirtualSn;
        }
        // Closed before the result is looked at, so that the failing path closes it too.
        REDACursor_finishReadWriteArea(locators);
        if (!ok) {
            fail("resetHighestSnAnnounced");
            return false;
        }
    }
    return true;
}

// Tells the new reader by unicast what the writer has, without waiting for the periodic heartbeat.
// The range runs from the reader's lowest unacknowledged number to the highest one announced. A
// reader without a unicast destination is never passed in.
bool Assertion::preemptiveHeartbeat(ReaderRW &rw, const REDASequenceNumber &highest,
                                    const REDASequenceNumber &highestVirtual,
                                    const REDASequenceNumber &firstVirtual,
                                    const REDAWeakReference *destinations, int32_t capacity) {
    MIGGenerator *generator = c_.s->parent.facade->generator;
    // The array holds no more than capacity entries, although the record may count more: 6
    // destinations with room for 4 give 4.
    const int count = static_cast<int32_t>(rw.unicastLocatorCount) < capacity
                          ? static_cast<int>(rw.unicastLocatorCount)
                          : static_cast<int>(capacity);
    awaitSend(*w_);
    if (!MIGGenerator_beginMessage(generator, -1, nullptr, destinations, count,
                                   w_->transportPriority, &w_->localWriter.securityProperty,
                                   c_.worker)) {
        fail("beginMessage");
        return false;
    }
    // Raised before the heartbeat is built, so that this one carries a count of its own and a
    // reader does not take it for a repeat.
    w_->heartbeatCount = pavo::mig::nextCount(w_->heartbeatCount);
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_PREEMPTIVE_HB_sxdudu, __func__, oid_,
                     rw.lowestUnackedSn.high, rw.lowestUnackedSn.low, highest.high, highest.low);
    if (!MIGGenerator_addHeartbeat(generator, 2, &c_.guid, oid_, &rw.interceptorHandle,
                                   &rw.lowestUnackedSn, &highest, &firstVirtual, &highestVirtual,
                                   static_cast<uint32_t>(w_->heartbeatCount),
                                   heartbeatKindFor(*w_, &rw), c_.worker)) {
        // The message has been begun, so it is finished on this path as well; otherwise the
        // generator would stay in the middle of it.
        COMMENDLog_exception(kSubmodule, &MIG_LOG_ADD_FAILURE_s, "HEARTBEAT");
        (void)MIGGenerator_finishMessage(generator, c_.worker);
        return false;
    }
    if (!MIGGenerator_finishMessage(generator, c_.worker)) {
        fail("finishMessage");
        return false;
    }
    constexpr int kHeartbeats = 4; // the pair of heartbeatsSentCount; the bytes follow
    // Counts the heartbeat for the writer and for this reader alike. With kHeartbeats at 4,
    // entries 8 and 9 go up by 1, and the byte entries 10 and 11 by 32.
    for (int64_t *pairs : {w_->statisticsStorage.pairs, rw.matchedStatsStorage.pairs}) {
        pairs[2 * kHeartbeats] += 1;
        pairs[2 * kHeartbeats + 1] += 1;
        pairs[2 * (kHeartbeats + 1)] += 32;
        pairs[2 * (kHeartbeats + 1) + 1] += 32;
    }
    // The heartbeat is already out, so a failure in the locator's statistics is logged and does
    // not undo the match.
    if (!COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            c_.s, &rw, COMMEND_SRW_STATS_HEARTBEAT, 32, 0, c_.worker)) {
        fail("update locator statistics");
    }
    return true;
}

// Zero is not used as the unknown value for sequence numbers, so they are set apart after the rest
// has been cleared.
void initializeMatchedStatistics(COMMENDWriterServiceMatchedSubscriptionStatistics &s) {
    std::memset(&s, 0, sizeof s);
    for (REDASequenceNumber &sn : s.sequenceNumbers) {
        sn = kSnUnknown;
    }
    s.lastSequenceNumber = kSnUnknown;
}

// Makes the record and fills it in an order the steps depend on: slots, destinations, match, table
// records, references, encapsulations, listener, acknowledgement, heartbeat. A false return leaves
// the half-made record in place; the caller sees the created flag and removes it.
bool Assertion::create(SrCursor &readers, SrCursor &groups, Candidates &k, const ReaderKey &key,
                       const ReaderRO &readerRO, REDAWeakReference *destinations,
                       int32_t capacity) {
    // Read before any count changes, for the comparison after startMatch.
    const AckMode before = ackModeOf(*w_);
    int existed = 0;
    auto *rw = static_cast<ReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
        readers.get(), nullptr, &existed, &c_.recordWR, &key, &readerRO, recordArea_));
    // The lookup before this call found no such record, so one that exists now is treated as a
    // failure. The area may have been opened all the same, and is closed here because nothing else
    // does it yet.
    if (rw == nullptr || existed) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        if (rw != nullptr) {
            REDACursor_finishReadWriteArea(readers.get());
        }
        return false;
    }
    // Set as soon as the record exists. From here on each failure has to be undone by a removal;
    // before this point there was nothing to undo.
    c_.created = true;
    ++w_->remoteReaderRecordCount;
    struct Finish {
        REDACursor *cursor;
        // Closes the reader's area on each return below, so the steps can fail without doing it
        // themselves.
        ~Finish() { REDACursor_finishReadWriteArea(cursor); }
    } finish{readers.get()};
    // Raised before the match, so removal lowers it even for a reader that never became active.
    if (readerRO.ackModeReader) {
        ++w_->ackModeReaderCount;
    }
    // Has to come before the destinations: it makes the slots invalid, and a failure in the next
    // step relies on that.
    initializeRecord(*rw);
    if (rw->plainSubmessages != 0) {
        ++w_->plainReaderCount;
    }
    if (!addDestinations(*rw, groups, k, destinations, capacity)) {
        return false;
    }
    // The groups are needed only for the multicast destinations, so the cursor is given back
    // before the other tables are opened.
    groups.finish();
    // Remembered before the match, because later steps may change the period;
    // restoreHeartbeatPeriod puts it back at the end.
    const MOXNtpTime period = w_->currentHeartbeatPeriod;
    REDASequenceNumber firstVirtual{0, 0};
    startMatch(*rw, readerRO, firstVirtual);
    // Only valid after startMatch. For a writer's first reader in ack mode the ack count is
    // already 1 while the active count is still 0, which would read as {true, true}; after the
    // match it is {false, true}.
    if (before != ackModeOf(*w_) && !reportAckMode(*ro_, *w_, c_.worker)) {
        return false;
    }
    SrCursor locators(c_.s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, true, kSubmodule,
                      c_.worker);
    SrCursor stats(c_.s->statsLocatorCursor, COMMEND_SRW_STATS_LOCATOR_TABLE_NAME, true, kSubmodule,
                   c_.worker);
    // A chain in which each step needs the one before: the records are made through both cursors,
    // and message sizes are asked only once the slots are complete.
    if (!locators || !stats || !assertRecords(*rw, locators.get(), stats.get()) ||
        !queryMessageSizes(*rw)) {
        return false;
    }
    // Has to follow startMatch, whose lowest number it copies to the statistics, and come before
    // the reader is listed anywhere, since it resets the list node.
    linkRecord(*rw, readers.get());
    // The listener is asserted only after the locators are complete, so submessages are not
    // directed to a record that still lacks its encapsulations.
    if (!designateEncapsulations(*rw, locators.get()) || !listenTo(*rw, key)) {
        return false;
    }
    REDASequenceNumber highest{0, 0};
    REDASequenceNumber highestVirtual{0, 0};
    if (!joinAcknowledgement(*rw, readerRO, locators.get(), highest, highestVirtual)) {
        return false;
    }
    // The numbers needed from the locators have been read, so both cursors are given back before
    // the heartbeat is sent.
    locators.finish();
    stats.finish();
    // Without a unicast destination there is nobody to send it to yet.
    if (!ro_->disablePreemptiveHeartbeat && rw->unicastLocatorCount > 0 &&
        !preemptiveHeartbeat(*rw, highest, highestVirtual, firstVirtual, destinations, capacity)) {
        return false;
    }
    return restoreHeartbeatPeriod(readerRO, period);
}

// The read-write area is zero; what is not set here starts so.
void Assertion::initializeRecord(ReaderRW &rw) {
    // The fields below are those whose starting value is not zero or that come from the property.
    rw.expectsVirtualHB = c_.p.expectsVirtualHB;
    rw.plainSubmessages = c_.p.plainSubmessages != 0 ? 1 : 0;
    std::memcpy(rw.filterSignature, c_.p.filterSignature, sizeof rw.filterSignature);
    rw.filterIndex = c_.p.filterIndex;
    rw.caughtUp = 1;
    rw.lateJoinerLastSn = kSnUnknown;
    // Both kinds of heartbeat are owed from the start, as the reader has not been sent one yet.
    rw.heartbeatOwed = rw.virtualHeartbeatOwed = 1;
    // Stands for an encapsulation not chosen yet; the update functions put the same value in slots
    // they clear.
    for (uint16_t &e : rw.unicastEncapsulation) {
        e = 0xFFFF;
    }
    for (uint16_t &e : rw.multicastEncapsulation) {
        e = 0xFFFF;
    }
    // Zeros would count as invalid too, but the explicit value makes unused slots equal to those
    // that addDestination and the updates leave behind.
    for (REDAWeakReference *list :
         {rw.unicastLocatorWRs, rw.unicastStatsLocatorWRs, rw.unicastDestinationWRs}) {
        for (uint32_t i = 0; i < kUnicastMax; ++i) {
            list[i] = kInvalid;
        }
    }
    for (REDAWeakReference *list : {rw.multicastLocatorWRs, rw.multicastStatsLocatorWRs,
                                    rw.multicastDestinationWRs, rw.groupWRs}) {
        for (uint32_t i = 0; i < kMulticastMax; ++i) {
            list[i] = kInvalid;
        }
    }
    rw.interceptorHandle = c_.p.interceptorHandle;
    // For a late joiner the writer notes the number after its last virtual one, so with 20 written
    // this becomes 21. It is the writer's field, so a later late joiner moves it on.
    if (c_.p.durabilityClass == 1) {
        w_->lateJoinerCatchUpSn = w_->lastVirtualSn;
        REDASequenceNumber_plusplus(&w_->lateJoinerCatchUpSn);
    }
}

// Where the reader's acknowledgements start: a late joiner at the history's
// start, any other reader after what the writer wrote so far.
void Assertion::startMatch(ReaderRW &rw, const ReaderRO &readerRO,
                           REDASequenceNumber &firstVirtual) {
    if (c_.p.durabilityClass == 1) {
        startLateJoiner(rw, readerRO, firstVirtual);
    } else {
        // With a last sample of 41 the reader starts at 42: it owes no acknowledgement for what
        // was written before the match. The virtual number is advanced in the same way.
        rw.stateFlags &= ~COMMEND_SRW_REMOTE_READER_LATE_JOINER;
        rw.lowestUnackedSn = w_->lastSn;
        REDASequenceNumber_plusplus(&rw.lowestUnackedSn);
        firstVirtual = w_->lastVirtualSn;
        REDASequenceNumber_plusplus(&firstVirtual);
    }
    std::memset(&rw.nackBitmap, 0, sizeof rw.nackBitmap);
    // The empty bitmap starts at the reader's lowest number and spans 256 samples, so a start of
    // 42 covers 42 to 297. It has to be set after the branches above, which choose that number.
    rw.nackBitmap.base = rw.lowestUnackedSn;
    rw.nackBitmap.numBits = 256;
    rw.durabilityClass = c_.p.durabilityClass;
    // Both flags and the count below belong together: removal reads the flags to decide which
    // count to lower.
    rw.stateFlags |= COMMEND_SRW_REMOTE_READER_MATCHED | COMMEND_SRW_REMOTE_READER_ACTIVE;
    rw.stateFlags &= ~COMMEND_SRW_REMOTE_READER_NACK_PENDING;
    rw.unansweredHeartbeatCount = 0;
    rw.acceptAnyAckNackCount = 1;
    rw.ackNackEpoch = 0;
    rw.nackFragCount = 0;
    rw.acceptAnyNackFragCount = 1;
    ++w_->activeReaderCount;
}

bool Assertion::queryMessageSizes(ReaderRW &rw) {
    MOXNetioSender *sender = c_.s->parent.facade->sender;
    using Query = std::tuple<uint32_t *, const REDAWeakReference *, uint32_t, const char *>;
    // Runs the same query for both lists. The tuples hold pointers to the record's fields, so the
    // result lands in the record although the tuples are copies.
    for (auto [size, list, count, what] :
         {Query{&rw.multicastMessageSizeMax, rw.multicastDestinationWRs, rw.multicastLocatorCount,
                "determine multicast max message size"},
          Query{&rw.unicastMessageSizeMax, rw.unicastDestinationWRs, rw.unicastLocatorCount,
                "determine unicast max message size"}}) {
        int32_t sizeMax = 0;
        int32_t gatherMax = 0;
        // Finds one size that fits each destination in the list, since a message may go to several
        // at once. The query is also made for an empty list, and its failure fails the match.
        if (!MOXNetioSender_queryLeastCommonCapability(sender, &sizeMax, &gatherMax, nullptr, list,
                                                       static_cast<int>(count), c_.worker)) {
            fail(what);
            return false;
        }
        *size = static_cast<uint32_t>(sizeMax);
    }
    return true;
}

// The record's statistics and the references into its own table row.
void Assertion::linkRecord(ReaderRW &rw, REDACursor *readers) {
    initializeMatchedStatistics(rw.matchedStatsStorage);
    // The pointer leads to the storage inside the same record, so it is right only while the row
    // stays where it is.
    rw.matchedStats = &rw.matchedStatsStorage;
    // An empty node has no list. The null list is later the sign that the reader is not listed,
    // both when it joins and when it is removed.
    rw.writerListNode = REDA_INLINE_LIST_NODE_INITIALIZER;
    rw.keyRef = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(readers));
    rw.readOnlyRef = static_cast<const ReaderRO *>(REDACursor_getReadOnlyAreaFnc(readers));
    rw.readWriteRef = &rw;
    // The usual setting; joinAcknowledgement clears it for readers that have to stay listed, so
    // this has to run first.
    rw.autoLeavePendingAckList = 1;
    // Set after the statistics were initialised, which made this entry unknown.
    rw.matchedStatsStorage.sequenceNumbers[1] = rw.lowestUnackedSn;
}

// The reader joins its unicast locators' records, and each locator gets the
// encapsulation its messages use.
bool Assertion::designateEncapsulations(ReaderRW &rw, REDACursor *locators) {
    // Slots for which assertRecords made no record still hold an invalid reference and are passed
    // over.
    for (uint32_t i = 0; i < rw.unicastLocatorCount; ++i) {
        if (isValid(unicastRecords_[i]) &&
            !COMMENDSrWriterService_addRemoteReaderToLocator(c_.s, &c_.recordWR, &rw,
                                                             &unicastRecords_[i], locators)) {
            fail("adding remote reader to locator");
            return false;
        }
    }
    // Uses the candidate remembered for the slot, because the candidate list may contain skipped
    // entries and does not match the slots by index.
    for (uint32_t i = 0; i < rw.multicastLocatorCount; ++i) {
        if (!COMMENDSrWriterService_calculateDesignatedEncapsulationMulticast(
                &rw.multicastEncapsulation[i], &rw.multicastEncapsulationIndex[i], ro_, w_,
                &c_.guid, &rw.multicastLocatorWRs[i], multicast_[i].locator, multicast_[i].info,
                locators, c_.worker)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_GET_DESIGNATED_ENCAPSULATION_FAILURE);
            return false;
        }
    }
    const bool withRecords = rw.multicastLocatorCount == 0 || publishesAsynchronously(*ro_);
    for (uint32_t i = 0; i < rw.unicastLocatorCount; ++i) {
        // A reader served by multicast has no unicast record to work on, so the encapsulation
        // comes from the candidate alone. This variant returns no result to check.
        if (!withRecords) {
            COMMENDSrWriterService_calculateDesignatedEncapsulationUnicastForMulticastReader(
                &rw.unicastEncapsulation[i], &rw.unicastEncapsulationIndex[i], ro_, w_, &c_.guid,
                unicast_[i].locator, unicast_[i].info, c_.worker);
        } else if (!COMMENDSrWriterService_calculateDesignatedEncapsulationUnicast(
                       &rw.unicastEncapsulation[i], &rw.unicastEncapsulationIndex[i], ro_, w_,
                       &c_.guid, &rw.unicastLocatorWRs[i], unicast_[i].locator, unicast_[i].info,
                       locators, c_.worker)) {
            fail("Calculating designated encapsulation");
            return false;
        }
    }
    return true;
}

// The reader's security endpoint, and the interpreter's listener that brings
// its submessages to this record.
bool Assertion::listenTo(const ReaderRW &rw, const ReaderKey &key) {
    // Comes before the listener, so that the reader's endpoint is known by the time its
    // submessages can arrive. Removal takes both back.
    MIGGeneratorSecurityProperty_assertRemoteEndpoint(&w_->localWriter.securityProperty,
                                                      &rw.interceptorHandle);
    const MIGInterpreterListenerKey listener{c_.guid.hostId, c_.guid.appId, c_.guid.instanceId,
                                             c_.guid.objectId, oid_};
    // The interpreter keeps a whole parameter area: the weak reference goes
    // in one.
    unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    std::memcpy(parameter, &c_.recordWR, sizeof c_.recordWR);
    if (!MIGInterpreter_assertListener(c_.s->parent.facade->interpreter, &listener,
                                       &c_.s->submessageListener, parameter, c_.worker)) {
        char text[64];
        keyText(text, key);
        COMMENDLog_exception(kSubmodule, &MIG_LOG_ADD_FAILURE_s, text);
        return false;
    }
    return true;
}

// The reader joins the writer's list of readers it waits for, counted among
// those at or below the writer's first unacknowledged number.
bool Assertion::joinAcknowledgement(ReaderRW &rw, const ReaderRO &readerRO, REDACursor *locators,
                                    REDASequenceNumber &highest,
                                    REDASequenceNumber &highestVirtual) {
    if (ro_->pushMode) {
        // Has to run before the highest numbers are asked below, because for a pushing writer they
        // are read from these marks and then match the writer's last sample.
        if (!resetMarks(rw, locators)) {
            return false;
        }
        if (readerRO.ackModeReader) {
            rw.autoLeavePendingAckList = 0;
        }
    } else {
        // Without push the reader hears of samples only while it is listed, so it must not drop
        // out of the list by itself once it has caught up.
        rw.autoLeavePendingAckList = 0;
    }
    if (!COMMENDSrWriterService_getHighestSnAnnounced(&highest, &highestVirtual, ro_->pushMode, w_,
                                                      locators, &rw)) {
        fail("getHighestSnAnnounced");
        return false;
    }
    // A writer that does not push announces new samples only through the
    // periodic heartbeats to the pending readers, and counts only those for
    // its first unacknowledged number: a reader left out because it is ahead
    // would neither hear of the samples written after the match nor hold
    // them back, so they would pass as acknowledged before it got them.
    COMMENDSrWriterServiceRemoteReaderRW_addNodeToWriterList(&rw, w_, &highest,
                                                             ro_->pushMode == 0 ? 1 : 0, 1);
    // Only a listed reader that acknowledges can hold the writer back. With the writer's mark at
    // 5, a reader at 5 goes to the first count and one at 3 to the second; one at 8 is not
    // counted. Removal takes back the same counts by the same comparison.
    if (rw.writerListNode.list != nullptr && !readerRO.ackModeReader) {
        const int c = REDASequenceNumber_compare(&rw.lowestUnackedSn, &w_->firstUnackedSn);
        if (c == 0) {
            ++w_->readersAtFirstUnackedSn;
        } else if (c < 0) {
            ++w_->readersBelowFirstUnackedSn;
        }
    }
    return true;
}

// A heartbeat period the match changed goes back to the one before it, with
// a heartbeat event posted for it.
bool Assertion::restoreHeartbeatPeriod(const ReaderRO &readerRO, const MOXNtpTime &period) {
    if (MOXNtpTime_compareI(w_->currentHeartbeatPeriod, period) == 0) {
        return true;
    }
    // Posted before the fields change, so a failed post leaves them as the match set them, and the
    // new reader is then removed by the caller.
    if (!postHeartbeat(c_.s, readerRO.writerWR, w_->heartbeatEpoch, now(c_.s))) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    w_->currentHeartbeatPeriod = period;
    // Keeps the late joiner period from being longer than the normal one that applies again.
    w_->lateJoinerHeartbeatPeriod = minimum(w_->lateJoinerHeartbeatPeriod, period);
    return true;
}

// The assertion under the cursors it opens; the caller removes a record
// this made when it fails.
bool assertWithCursors(AssertContext &c, const REDAWeakReference &writerWR, ReaderRO &readerRO,
                       bool &existed) {
    COMMENDSrWriterService *s = c.s;
    // An array kept for each worker, so two workers asserting readers at the same time do not
    // share it. Its contents last only until the same worker's next assertion.
    auto *destinations = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(c.worker, s->destinationArrayPerWorker));
    if (destinations == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    SrCursor readers(s->remoteReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, kSubmodule,
                     c.worker);
    if (!readers) {
        return false;
    }
    SrCursor writers(s->writerCursor3, COMMEND_SRW_WRITER_TABLE_NAME, false, kSubmodule, c.worker);
    if (!writers) {
        return false;
    }
    // The writer reference comes from the caller, so one that leads nowhere is treated as a broken
    // precondition and not as an ordinary failure.
    if (!writers.gotoReference(writerWR, true)) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    // Each step runs only if the one before gave a result, so the single check of w covers the
    // key, the read-only area and the read-write area.
    const uint32_t *oid = writers.key<uint32_t>();
    const auto *ro = oid != nullptr ? writers.readOnly<WriterRO>() : nullptr;
    auto *w = ro != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (w == nullptr) {
        return false;
    }
    // Copied to the context now, since the pointer is into the writer's row and the clean-up runs
    // when this cursor is gone.
    c.writerOid = *oid;
    const ReaderKey key{*oid, c.guid};
    if (w->sampleListener == nullptr || w->activityListener == nullptr) {
        return false; // being destroyed
    }
    SrCursor groups(s->groupCursor, COMMEND_SRW_GROUP_TABLE_NAME, true, kSubmodule, c.worker);
    if (!groups) {
        return false;
    }
    // Either side can turn positive acks off. The value goes into the read-only area when the
    // record is made; for an existing reader it is not stored, and update uses the one already
    // there.
    readerRO.ackModeReader = c.p.disablePositiveAcks || ro->disablePositiveAcks ? 1u : 0u;

    Candidates k;
    // Set before the candidates are collected, so that buffers obtained in a collection that fails
    // halfway are still returned. The object is declared before the assertion, which keeps
    // pointers into it, and so outlives it.
    k.pool = ro->localWriter.transportPluginPool;
    if (!COMMENDSrWriterService_getCandidateRemoteReaderLocatorsFromProperty(
            s, k.multicast, &k.multicastCount, k.unicast, &k.unicastCount, k.multicastInfo,
            k.unicastInfo, ro, &c.p, c.worker)) {
        fail("getting candidate remote reader locators");
        return false;
    }
    Assertion assertion(c, ro, w, key.writerOid, ro->recordExclusiveArea);
    // The lookup also places the cursor: on success update works on the record it stands on,
    // otherwise create makes a new one through the same cursor.
    existed = REDACursor_gotoKeyEqual(readers.get(), nullptr, &key) != 0;
    if (existed) {
        return assertion.update(readers, groups, k);
    }
    return assertion.create(readers, groups, k, key, readerRO, destinations,
                            s->destinationArrayCapacity);
}

} // namespace

extern "C" {

// Checks the arguments, gathers the read-only data and runs the assertion. If that fails after
// making a record, the record is removed again, so a failed call does not leave a new reader
// behind. A known reader whose update failed is kept.
int COMMENDSrWriterService_assertRemoteReader(
    struct COMMENDSrWriterService *service, struct REDAWeakReference *outRemoteReaderWR,
    int *outAlreadyExisted, const struct REDAWeakReference *writerWR, const void *,
    const struct MIGRtpsGuid *remoteReaderGuid, const struct MIGRtpsGuid *virtualGuid,
    int isVirtualReader, const void *sessionInfo,
    const struct COMMENDRemoteReaderProperty *property, struct REDAWorker *worker) {
    if (service == nullptr || writerWR == nullptr || remoteReaderGuid == nullptr ||
        property == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Checked before anything is opened, so a property with 2 multicast locators changes nothing.
    if (property->multicastLocatorCount > 1) {
        COMMENDLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                            "Using more than one multicast receive address.");
        return 0;
    }
    // A virtual reader without a GUID of its own goes by the reader's GUID. If it is not virtual,
    // the missing GUID stays null and the field below remains zero.
    if (virtualGuid == nullptr && isVirtualReader == 1) {
        virtualGuid = remoteReaderGuid;
    }
    ReaderRO readerRO;
    // Zeroed as a whole because several parts are optional: without session information or a
    // virtual GUID their fields keep these zeros.
    std::memset(&readerRO, 0, sizeof readerRO);
    if (sessionInfo != nullptr) {
        // Copies the full size of the field, so a caller that passes session information has to
        // supply at least that many bytes.
        std::memcpy(readerRO.sessionInfo, sessionInfo, sizeof readerRO.sessionInfo);
    }
    readerRO.writerWR = *writerWR;
    readerRO.keepNackFragBase = static_cast<uint32_t>(property->keepNackFragBase);
    if (virtualGuid != nullptr) {
        readerRO.virtualGuid = *virtualGuid;
    }
    readerRO.isVirtualReader = static_cast<uint32_t>(isVirtualReader);
    readerRO.spareWord = static_cast<uint32_t>(property->spareWord);

    AssertContext context{service, *remoteReaderGuid, *property, worker};
    bool existed = false;
    const bool ok = assertWithCursors(context, *writerWR, readerRO, existed);
    if (!ok) {
        // Runs after assertWithCursors has returned and its cursors are gone, since the removal
        // opens cursors on the same tables itself.
        if (context.created &&
            !removeRemoteReader(&service->parent, context.writerOid, remoteReaderGuid, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "remote reader");
        }
        return 0;
    }
    // The outputs are written only on success; after a 0 they keep what the caller had in them.
    if (outRemoteReaderWR != nullptr) {
        *outRemoteReaderWR = context.recordWR;
    }
    if (outAlreadyExisted != nullptr) {
        *outAlreadyExisted = existed ? 1 : 0;
    }
    return 1;
}

} // extern "C"

namespace pavo::commend::srw {

// Fits the assertion to the writer service's general interface, which passes its arguments as
// untyped pointers. readerSettings has to point to a match structure, readerLocators to a remote
// reader property and results to this service's own result type.
int assertRemoteReaderSlot(COMMENDWriterService *service, void *results,
                           const REDAWeakReference *writer, const MIGRtpsGuid *readerGuid,
                           const void *readerSettings, const void *readerLocators,
                           REDAWorker *worker) {
    auto *out = static_cast<COMMENDSrWriterServiceRemoteReaderResults *>(results);
    const auto *match =
        static_cast<const COMMENDSrWriterServiceRemoteReaderMatch *>(readerSettings);
    // Local results, so the caller's structure stays untouched on failure, and results itself may
    // be null.
    int existed = 0;
    REDAWeakReference record = kInvalid;
    // Without a match structure the reader counts as not virtual and has neither a virtual GUID
    // nor session information. A null property is not checked here; the called function refuses
    // it.
    const int ok = COMMENDSrWriterService_assertRemoteReader(
        reinterpret_cast<COMMENDSrWriterService *>(service), &record, &existed, writer, nullptr,
        readerGuid, match != nullptr ? match->virtualGuid : nullptr,
        match != nullptr ? match->isVirtualReader : 0,
        match != nullptr ? match->sessionInfo : nullptr,
        static_cast<const COMMENDRemoteReaderProperty *>(readerLocators), worker);
    if (ok && out != nullptr) {
        out->remoteReaderWR = record;
        out->alreadyExisted = existed;
    }
    return ok;
}

} // namespace pavo::commend::srw
