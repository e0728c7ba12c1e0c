// The reliable writer's remote readers: their removal and the invalidation
// of their writer-side filter.
#include <climits>
#include <cstdio>

#include "srw/SrWriterServiceImpl.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srw;

namespace {

void fail(const char *what) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
}

int32_t clamp(int32_t n, int32_t max) {
    return n < 0 ? 0 : (n > max ? max : n);
}

void keyText(char (&text)[64], const COMMENDSrWriterServiceRemoteReaderKey &key) {
    std::snprintf(text, sizeof text, "0x%08X,0x%08X,0x%08X:0x%08X", key.readerGuid.hostId,
                  key.readerGuid.appId, key.readerGuid.instanceId, key.readerGuid.objectId);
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
AckMode ackModeOf(const COMMENDSrWriterServiceWriterRW &w) {
    return {w.activeReaderCount != w.ackModeReaderCount, w.ackModeReaderCount != 0};
}

} // namespace

namespace pavo::commend::srw {

bool removeRemoteReaderAt(COMMENDSrWriterService *service, const COMMENDSrWriterServiceWriterRO *ro,
                          COMMENDSrWriterServiceWriterRW *writer, REDACursor *readers,
                          REDACursor *locators, REDACursor *stats, REDAWorker *worker) {
    const auto *readerRO = static_cast<const COMMENDSrWriterServiceRemoteReaderRO *>(
        REDACursor_getReadOnlyAreaFnc(readers));
    if (readerRO == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(readers, nullptr));
    if (rw == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
    const auto *keyArea =
        static_cast<const COMMENDSrWriterServiceRemoteReaderKey *>(REDACursor_getKeyFnc(readers));
    if (keyArea == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        REDACursor_finishReadWriteArea(readers);
        return false;
    }
    const COMMENDSrWriterServiceRemoteReaderKey key = *keyArea;
    const AckMode before = ackModeOf(*writer);
    const bool listed = rw->writerListNode.list != nullptr;
    COMMENDSrWriterServiceRemoteReaderRW_removeNodeFromWriterList(rw, writer);
    const MOXNtpTime period = writer->currentHeartbeatPeriod;

    // Destinations: a failure is logged and the rest still go, so that no
    // record is left counted for a reader that is gone.
    const int32_t multicast =
        clamp(rw->multicastLocatorCount, COMMEND_SRW_REMOTE_READER_MULTICAST_LOCATOR_MAX);
    const int32_t unicast = clamp(rw->unicastLocatorCount, COMMEND_SRW_UNICAST_LOCATOR_MAX);
    for (int32_t i = 0; i < multicast; ++i) {
        if (!COMMENDSrWriterService_removeRemoteReaderMulticastLocator(
                service, &rw->multicastDestinationWRs[i], &key.writerOid, ro, writer, rw, readers,
                locators, worker)) {
            fail("!removing locator associated to remote reader");
        }
        if (!COMMENDSrWriterService_removeDestination(service, &key.writerOid,
                                                      &rw->multicastDestinationWRs[i], writer, rw,
                                                      stats, worker)) {
            fail("!removing destination associated to remote reader");
        }
    }
    for (int32_t k = 0; k < unicast; ++k) {
        if (multicast == 0 && !COMMENDSrWriterService_removeRemoteReaderUnicastLocator(
                                  service, &rw->unicastDestinationWRs[k], &key.writerOid, ro,
                                  writer, rw, readers, locators, worker)) {
            fail("!removing locator associated to remote reader");
        }
    }
    for (int32_t k = 0; k < unicast; ++k) {
        if (!COMMENDSrWriterService_removeDestination(service, &key.writerOid,
                                                      &rw->unicastDestinationWRs[k], writer, rw,
                                                      stats, worker)) {
            fail("!removing destination associated to remote reader");
        }
    }
    rw->multicastLocatorCount = rw->unicastLocatorCount = 0;

    // Counts.
    if (!rw->active) {
        --writer->inactiveReaderCount;
    } else {
        if (listed && !readerRO->ackModeReader && !ro->disablePositiveAcks) {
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
        rw->active = 0;
    }
    if (readerRO->ackModeReader && writer->ackModeReaderCount > 0) {
        --writer->ackModeReaderCount;
    }
    rw->stateFlags &= ~COMMEND_SRW_REMOTE_READER_MATCHED;
    REDACursor_finishReadWriteArea(readers);

    if (!REDACursor_removeRecord(readers, nullptr, nullptr)) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                             COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return false;
    }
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
        if (writer->sampleListener != nullptr &&
            !postHeartbeat(service, writer->selfWeakReference, writer->heartbeatEpoch,
                           now(service))) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        } else {
            writer->currentHeartbeatPeriod = period;
            writer->firstUnackedSnDirty = 1;
            writer->lateJoinerHeartbeatPeriod =
                minimum(writer->lateJoinerHeartbeatPeriod, writer->currentHeartbeatPeriod);
        }
    }
    const AckMode after = ackModeOf(*writer);
    COMMENDWriterActivityListener *activity = writer->activityListener;
    if (before != after && activity != nullptr &&
        activity->onRemoteReaderAckModeChanged != nullptr &&
        !activity->onRemoteReaderAckModeChanged(activity, ro->localWriter.presentationWriterInfo,
                                                after.someAcknowledge, after.someInAckMode,
                                                worker)) {
        fail("onRemoteReaderAckModeChanged");
    }
    return true;
}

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
    const auto *ro = writers.readOnly<COMMENDSrWriterServiceWriterRO>();
    if (ro == nullptr) {
        return 0;
    }
    SrCursor readers(s->remoteReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, true, kSubmodule,
                     worker);
    SrCursor locators(s->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, true, kSubmodule, worker);
    SrCursor stats(s->statsLocatorCursor, COMMEND_SRW_STATS_LOCATOR_TABLE_NAME, true, kSubmodule,
                   worker);
    if (!readers || !locators || !stats) {
        return 0;
    }
    auto *rw = writers.modify<COMMENDSrWriterServiceWriterRW>();
    if (rw == nullptr) {
        return 0;
    }
    const COMMENDSrWriterServiceRemoteReaderKey key{writerOid, *readerGuid};
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &key)) {
        char text[64];
        keyText(text, key);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    removeRemoteReaderAt(s, ro, rw, readers.get(), locators.get(), stats.get(), worker);
    return 1;
}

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
    const COMMENDSrWriterServiceRemoteReaderKey key{writerOid, *readerGuid};
    if (!REDACursor_gotoKeyEqual(readers.get(), nullptr, &key)) {
        char text[64];
        keyText(text, key);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    int failReason = 0;
    auto *rw = static_cast<COMMENDSrWriterServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteAreaSafe(readers.get(), &failReason));
    if (rw == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                            &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE, "in \"%s\" table",
                            COMMEND_SRW_REMOTE_READER_TABLE_NAME);
        return 0;
    }
    const int32_t unicast = clamp(rw->unicastLocatorCount, COMMEND_SRW_UNICAST_LOCATOR_MAX);
    for (int32_t k = 0; k < unicast; ++k) {
        const COMMENDWriterServiceLocatorKey locator{writerOid, rw->unicastDestinationWRs[k], 0};
        if (!COMMENDSrWriterService_freeFilterIndex(&locator, rw, readers.get(), locators.get())) {
            REDACursor_finishReadWriteArea(readers.get());
            return 0;
        }
    }
    rw->filterIndex = INT32_MAX;
    REDACursor_finishReadWriteArea(readers.get());
    return 1;
}

} // namespace pavo::commend::srw

extern "C" void COMMENDSrWriterService_removeRemoteReaderWithCursor(
    struct COMMENDSrWriterService *service, const struct COMMENDSrWriterServiceWriterRO *writerRO,
    struct COMMENDSrWriterServiceWriterRW *writerRW, struct REDACursor *remoteReaderCursor,
    struct REDACursor *locatorCursor, struct REDACursor *statsCursor, struct REDAWorker *worker) {
    removeRemoteReaderAt(service, writerRO, writerRW, remoteReaderCursor, locatorCursor,
                         statsCursor, worker);
}
