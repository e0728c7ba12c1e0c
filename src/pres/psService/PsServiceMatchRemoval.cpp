// The removal of one match record of either matching table: the pair is
// unlinked from the communication services (and, for a reader, its remote
// writer queues are returned), its buffers and security state go, the
// record leaves the table and the lost match is reported once in the local
// endpoint's statuses.
#include <cstring>

#include "PsServiceLinkI.h"
#include "PsServiceReaderCallbacksI.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psWriterEnable.h"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::psService {

namespace {

const char *wrrTable() {
    return tableName(PRES_PS_SERVICE_TABLE_WRR);
}
const char *rrwTable() {
    return tableName(PRES_PS_SERVICE_TABLE_RRW);
}

bool beingDestroyed(const PRESLocalEndpoint *endpoint) {
    return endpoint == nullptr || endpoint->head.entity.state == 2 ||
           endpoint->head.entity.state == 3;
}

MIGRtpsGuid localGuid(const PRESPsService *me, uint32_t objectId) {
    MIGRtpsGuid guid = *PRESParticipant_getGuidRef(me->parent.participant);
    guid.objectId = objectId;
    return guid;
}

} // namespace

void logMatchSecurityRemovalFailure(const MIGRtpsGuid &local, const MIGRtpsGuid &remote) {
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                              "Local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X), which was a "
                              "security match for remote %s (GUID: "
                              "0x%08X,0x%08X,0x%08X:0x%08X).\n",
                              classWord(local.objectId), local.hostId, local.appId,
                              local.instanceId, local.objectId, classWord(remote.objectId),
                              remote.hostId, remote.appId, remote.instanceId, remote.objectId);
}

void returnChannelStatus(PRESPsService *me, PRESPsServiceMatchingRW &m) {
    if (m.channelFilterStatus.statuses != nullptr) {
        PRESPsService_returnBufferFromSequenceLocatorFilterMatchStatus(
            &m.channelFilterStatus, me->pools[PRES_PS_SERVICE_POOL_LOCATOR_FILTER_MATCH_STATUS]);
    }
    m.channelFilterStatus = PRESLocatorFilterMatchStatusSeq{};
}

void releaseContentFilterPolicy(PRESPsService *me, PRESPsServiceMatchingRW &m) {
    PRESContentFilteredTopicPolicy *policy = m.contentFilterPolicy;
    if (policy == nullptr) {
        return;
    }
    // Before the filter goes: no write's plan runs it after this area.
    filterSetChanged(me);
    PRESParticipant_finalizeContentFilteredTopicPolicy(policy);
    REDAFastBufferPool *pool = me->pools[PRES_PS_SERVICE_POOL_READER_CONTENT_FILTER_POLICY];
    if (pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, policy);
    }
    m.contentFilterPolicy = nullptr;
}

void releaseMatchBuffers(PRESPsService *me, PRESPsServiceMatchingRW &m) {
    returnChannelStatus(me, m);
    releaseContentFilterPolicy(me, m);
}

void logLivelinessChange(const char *local, int32_t reason, const char *remoteKind,
                         const MIGRtpsGuid &remote) {
    const char *name = PRESPsServiceLivelinessChangeReason_toString(reason);
    PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_sssxxxx, local,
                  name != nullptr ? name : "", remoteKind, remote.hostId, remote.appId,
                  remote.instanceId, remote.objectId);
}

bool releaseHistoricalWait(PRESPsServiceReaderRW &reader, const PRESPsServiceMatchingRW &m) {
    if (m.awaitsHistoricalData != 1 ||
        (!pavo::reda::snIsUnknown(m.historicalDataEndSn) &&
         pavo::reda::snLess(m.historicalDataEndSn, m.nextExpectedSn))) {
        return true;
    }
    if (reader.historicalDataPendingCount > 0 && --reader.historicalDataPendingCount == 0 &&
        reader.historicalDataSemaphore != nullptr &&
        MOXOsapiSemaphore_give(reader.historicalDataSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

int removeWriterMatch(PRESPsService *me, const ServiceCursor &matches, const ServiceCursor &writers,
                      const MatchRemovalOptions &options, REDAWorker *worker) {
    const auto *key = matches.key<PRESPsServiceMatchingKey>();
    const auto *ro = matches.readOnly<PRESPsServiceMatchingRO>();
    if (key == nullptr || ro == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, wrrTable());
        return -1;
    }
    const PRESPsServiceMatchingKey k = *key;
    const REDAWeakReference remoteReader = ro->remoteEndpoint;
    auto *m = matches.modify<PRESPsServiceMatchingRW>(true);
    if (m == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, wrrTable());
        return -1;
    }
    if (m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED) {
        matches.finishModify();
        return 0;
    }
    const int32_t state = m->state;
    const int32_t linked = m->linkedServices;
    const bool reported = m->isCompatible == 1 && m->isLinked == 1;
    const MIGRtpsGuid local = localGuid(me, k.localObjectId);
    PRESPsServiceWriterRW *writer = nullptr;
    const PRESPsServiceLocalEndpointKey *writerKey = nullptr;
    if (writers.gotoReference(&ro->localEndpoint)) {
        writerKey = writers.key<PRESPsServiceLocalEndpointKey>(true);
        writer = writers.modify<PRESPsServiceWriterRW>(true);
        if (writer == nullptr) {
            matches.finishModify();
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
                              tableName(PRES_PS_SERVICE_TABLE_WRITER));
            return -1;
        }
    } else {
        // The writer's record is gone: nothing of it is left to unlink or
        // to report to, but its match record must not stay behind.
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      tableName(PRES_PS_SERVICE_TABLE_WRITER));
    }
    if (writer != nullptr) {
        const PRESLocatorFilterMatchStatusSeq &channels = m->channelFilterStatus;
        for (int32_t i = 0; i < writer->writePath.sessionCount; ++i) {
            const bool passes = channels.length == 0 || channels.statuses == nullptr ||
                                static_cast<uint32_t>(i) >= channels.length ||
                                channels.statuses[i] != 0;
            if (passes && !PRESPsService_removeRemoteReaderFromLocalSessionWriter(me, m, &k, i,
                                                                                  writer, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s,
                                  "remote reader from local session writer");
                matches.finishModify();
                writers.finishModify();
                return -1;
            }
        }
        if (options.keepDestroying && beingDestroyed(writer->endpoint)) {
            matches.finishModify();
            writers.finishModify();
            return 0;
        }
    }
    releaseMatchBuffers(me, *m);
    if (m->filteredReaderNode.list != nullptr) {
        REDAInlineList_removeNodeEA(m->filteredReaderNode.list, &m->filteredReaderNode);
    }
    const int32_t sessions = writer != nullptr ? writer->writePath.sessionCount : 1;
    if (!PRESPsService_removeMatchSecurity(me, &local, &k.remoteGuid, m, sessions, 0, worker)) {
        logMatchSecurityRemovalFailure(local, k.remoteGuid);
    }
    const int32_t filterIndex = m->filterIndex;
    m->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED;
    m->linkedServices = 0;
    if (!matches.remove()) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, wrrTable());
        matches.finishModify();
        if (writer != nullptr) {
            writers.finishModify();
        }
        return -1;
    }
    if (writer != nullptr && filterIndex != PRES_PS_SERVICE_FILTER_INDEX_NONE) {
        // The reader's filtered record goes with its index.
        if (writerKey != nullptr &&
            !PRESPsService_removeFilteredwrrRecord(me, writerKey, &remoteReader, nullptr, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "filtered wrr record");
        }
        PRESPsService_freeFilterIndex(writer, static_cast<uint32_t>(filterIndex));
    }
    if (pavo::pres::isUser(k.localObjectId) && me->userWriterMatchCount > 0) {
        --me->userWriterMatchCount;
    }
    matches.finishModify();
    if (writer != nullptr && reported && writer->endpoint != nullptr &&
        writer->endpoint->head.entity.state == 1) {
        const int32_t reason = state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE
                                   ? PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                                   : PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
        PRESPsService_changeWriterLivelinessStatus(
            me, writer, &k.remoteGuid, (linked & PRES_PS_SERVICE_LINKED_RELIABLE) != 0 ? 1 : 0,
            reason, worker);
        logLivelinessChange("local writer", reason, "remote reader", k.remoteGuid);
        notifyStatusListenerUnmatched(me, local, k.remoteGuid, worker);
    }
    if (writer != nullptr) {
        writers.finishModify();
    }
    return 1;
}

int removeReaderMatch(PRESPsService *me, const ServiceCursor &matches, const ServiceCursor &readers,
                      const MatchRemovalOptions &options, const MOXNtpTime &internalTime,
                      const MOXNtpTime &now, REDAWorker *worker) {
    const auto *key = matches.key<PRESPsServiceMatchingKey>();
    const auto *ro = matches.readOnly<PRESPsServiceMatchingRO>();
    if (key == nullptr || ro == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, rrwTable());
        return -1;
    }
    const PRESPsServiceMatchingKey k = *key;
    auto *m = matches.modify<PRESPsServiceMatchingRW>(true);
    if (m == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, rrwTable());
        return -1;
    }
    if (m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED) {
        matches.finishModify();
        return 0;
    }
    if (!readers.gotoReference(&ro->localEndpoint)) {
        // The reader's own removal takes its records.
        PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      tableName(PRES_PS_SERVICE_TABLE_READER));
        matches.finishModify();
        return 0;
    }
    auto *reader = readers.modify<PRESPsServiceReaderRW>(true);
    if (reader == nullptr) {
        matches.finishModify();
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
                          tableName(PRES_PS_SERVICE_TABLE_READER));
        return -1;
    }
    const bool compatible = m->isCompatible == 1;
    const int32_t state = m->state;
    const bool reported = compatible && m->isLinked == 1;
    const MIGRtpsGuid local = localGuid(me, k.localObjectId);
    const MIGRtpsGuid writerGuid = m->remoteWriterGuid;
    int readWakeup = 0;
    int indexWakeup = 0;
    auto done = [&](int result) {
        if (readWakeup != 0) {
            (void)PRESReadCondition_wakeupTagged(reader, worker);
        }
        if (indexWakeup != 0) {
            (void)PRESIndexCondition_wakeupTagged(reader, worker);
        }
        readers.finishModify();
        return result;
    };
    if (compatible) {
        if (options.beforeConfigWriterRemoved != nullptr) {
            options.beforeConfigWriterRemoved(options.configListener, &k.remoteGuid, worker);
        }
        if (!PRESPsService_removeRemoteSessionWriterFromLocalReader(
                me, &readWakeup, &indexWakeup, reader, m, &k, &internalTime, &now, 1, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s,
                              "remote session writer from local reader");
            matches.finishModify();
            return done(-1);
        }
    }
    if (options.keepDestroying && beingDestroyed(reader->endpoint)) {
        matches.finishModify();
        return done(0);
    }
    returnChannelStatus(me, *m);
    if (state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE && options.aliveSeen != nullptr) {
        *options.aliveSeen = true;
    }
    if (compatible && state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE &&
        !releaseHistoricalWait(*reader, *m)) {
        matches.finishModify();
        return done(-1);
    }
    if (!PRESPsService_removeMatchSecurity(me, &local, &k.remoteGuid, m, 1, 0, worker)) {
        logMatchSecurityRemovalFailure(local, k.remoteGuid);
    }
    m->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_DESTROYED;
    m->linkedServices = 0;
    if (!matches.remove()) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, rrwTable());
        matches.finishModify();
        return done(-1);
    }
    if (pavo::pres::isUser(k.localObjectId) && me->userReaderMatchCount > 0) {
        --me->userReaderMatchCount;
    }
    matches.finishModify();
    if (reported && reader->endpoint != nullptr && reader->endpoint->head.entity.state == 1) {
        const bool alive = options.aliveSeen != nullptr
                               ? *options.aliveSeen
                               : state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
        const int32_t reason = alive ? PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED
                                     : PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
        PRESPsService_changeReaderLivelinessStatus(me, reader, &writerGuid, reason, worker);
        logLivelinessChange("local reader", reason, "remote writer", writerGuid);
        notifyStatusListenerUnmatched(me, local, writerGuid, worker);
    }
    return done(1);
}

} // namespace pavo::pres::psService
