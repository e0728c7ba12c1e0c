// The pending matches: crypto tokens received for a pair of a remote and a
// local endpoint before their match is valid, kept (one sample of the
// security channel per pair) until they can be applied or one of the two
// endpoints goes.
#include "PsServiceRemoteEndpointI.h"
#include "pres/pres_securityChannel.h"
#include "pres/psServiceStandIns.hpp"

namespace pavo::pres::psService {

namespace {

// Message classes of the tokens samples.
constexpr int32_t kWriterTokensClass = 5;
constexpr int32_t kReaderTokensClass = 4;

struct PendingTable {
    bool writerSide; // local writer, remote reader
    REDACursorPerWorker *cursor;
    const char *name() const {
        return tableName(writerSide ? PRES_PS_SERVICE_TABLE_WRR_PENDING
                                    : PRES_PS_SERVICE_TABLE_RRW_PENDING);
    }
};
PendingTable byLocal(PRESPsService *me, uint32_t localObjectId) {
    const bool w = pavo::pres::isWriter(localObjectId);
    return {w, w ? me->cursors.writerMatchPending[0] : me->cursors.readerMatchPending[0]};
}
PendingTable byRemote(PRESPsService *me, uint32_t remoteObjectId) {
    const bool w = pavo::pres::isReader(remoteObjectId);
    return {w, w ? me->cursors.writerMatchPending[0] : me->cursors.readerMatchPending[0]};
}

void *securityChannelOf(PRESPsService *me) {
    return participantOf(me)->securityChannel;
}

// The most records one pending table holds.
int32_t pendingCap(const PRESPsService *me) {
    const int32_t w = me->resources.writerMatchAllocation.maximumCount;
    const int32_t r = me->resources.readerMatchAllocation.maximumCount;
    if (w < 0 || r < 0) {
        return PRES_PS_SERVICE_PENDING_MATCH_UNLIMITED_CAP;
    }
    return w > r ? w : r;
}

bool returnSample(PRESPsService *me, bool writerSide, void **sample, REDAWorker *worker) {
    if (*sample == nullptr) {
        return true;
    }
    if (!PRESSecurityChannel_returnSample(securityChannelOf(me), *sample,
                                          writerSide ? kWriterTokensClass : kReaderTokensClass,
                                          worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                  "Generic message sample.\n");
        return false;
    }
    *sample = nullptr;
    return true;
}

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return a.hostId == b.hostId && a.appId == b.appId && a.instanceId == b.instanceId &&
           a.objectId == b.objectId;
}

} // namespace

const char *classWord(uint32_t objectId) {
    if (pavo::pres::isWriter(objectId)) {
        return "DW";
    }
    return pavo::pres::isReader(objectId) ? "DR" : "DP";
}

int removeRemoteEndpointPendingMatches(PRESPsService *me, const MIGRtpsGuid &guid, int *failReason,
                                       REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    const PendingTable t = byRemote(me, guid.objectId);
    ServiceCursor cursor(t.cursor, t.name(), worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    const PRESPsServiceMatchingKey first{guid, 0};
    if (!cursor.gotoLargerOrEqual(&first)) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 1;
    }
    do {
        const auto *key = cursor.key<PRESPsServiceMatchingKey>(true);
        if (key == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Pending match record for remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) from "
                "\"%s\" table.\n",
                classWord(guid.objectId), guid.hostId, guid.appId, guid.instanceId, guid.objectId,
                t.name());
            return 0;
        }
        if (!sameGuid(key->remoteGuid, guid)) {
            break;
        }
        if (!REDACursor_removeRecord(cursor.get(), nullptr, nullptr)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                "Pending match record for remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) from "
                "\"%s\" table.\n",
                classWord(guid.objectId), guid.hostId, guid.appId, guid.instanceId, guid.objectId,
                t.name());
            return 0;
        }
    } while (cursor.gotoNext());
    return 1;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_assertPendingMatch(struct PRESPsService *service,
                                     const struct PRESPsServiceMatchingKey *key,
                                     const void *tokensMessage, struct REDAExclusiveArea *recordEA,
                                     struct REDAWorker *worker) {
    if (service == nullptr || key == nullptr) {
        return 0;
    }
    const PendingTable t = byLocal(service, key->localObjectId);
    ServiceCursor cursor(t.cursor, t.name(), worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (!cursor.gotoKey(key) &&
        REDACursor_getTableRecordCountFnc(cursor.get()) >= pendingCap(service)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, t.name(),
                          pendingCap(service));
        return 0;
    }
    int exists = 0;
    auto *area = static_cast<void **>(REDACursor_assertAndModifyReadWriteArea(
        cursor.get(), nullptr, &exists, nullptr, key, nullptr, recordEA));
    if (area == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, t.name());
        return 0;
    }
    if (exists && !returnSample(service, t.writerSide, area, worker)) {
        cursor.finishModify();
        return 0;
    }
    *area = PRESSecurityChannel_getSample(securityChannelOf(service),
                                          t.writerSide ? kWriterTokensClass : kReaderTokensClass,
                                          const_cast<void *>(tokensMessage), worker);
    cursor.finishModify();
    if (*area == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "Crypto tokens sample.\n");
        return 0;
    }
    return 1;
}

int PRESPsService_removePendingMatch(struct PRESPsService *service,
                                     const struct PRESPsServiceMatchingKey *key,
                                     const struct PRESPsServiceMatchCryptoHandles *handles,
                                     int *failReason, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || key == nullptr) {
        return 0;
    }
    const PendingTable t = byLocal(service, key->localObjectId);
    ServiceCursor cursor(t.cursor, t.name(), worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    if (!cursor.gotoKey(key)) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    auto *area = static_cast<void **>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (area == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "%s table\n", t.name());
        return 0;
    }
    const MIGRtpsGuid &g = key->remoteGuid;
    void *remoteHandle = handles != nullptr ? handles->remoteHandle : nullptr;
    if (remoteHandle != nullptr) {
        if (!setRemoteCryptoTokens(service, t.writerSide, remoteHandle, handles->localHandle, *area,
                                   worker)) {
            cursor.finishModify();
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SET_TEMPLATE,
                                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) crypto "
                                      "tokens.\n",
                                      classWord(g.objectId), g.hostId, g.appId, g.instanceId,
                                      g.objectId);
            return 0;
        }
    }
    cursor.finishModify();
    if (!cursor.remove()) {
        return 0;
    }
    if (remoteHandle == nullptr) {
        const MIGRtpsGuid *self = PRESParticipant_getGuidRef(participantOf(service));
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
            "Crypto tokens received from remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) are not "
            "compatible with local %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n",
            classWord(g.objectId), g.hostId, g.appId, g.instanceId, g.objectId,
            classWord(key->localObjectId), self->hostId, self->appId, self->instanceId,
            key->localObjectId);
        return 0;
    }
    return 1;
}

int PRESPsService_removeRemoteEndpointPendingMatches(struct PRESPsService *service,
                                                     const struct MIGRtpsGuid *remoteGuid,
                                                     int *failReason, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || remoteGuid == nullptr) {
        return 0;
    }
    return removeRemoteEndpointPendingMatches(service, *remoteGuid, failReason, worker);
}

int PRESPsService_removeLocalEndpointPendingMatches(struct PRESPsService *service,
                                                    uint32_t objectId, struct REDAWorker *worker) {
    const auto hook = pavo::pres::psServiceStandInHooks().removeLocalEndpointPendingMatches;
    if (hook != nullptr) {
        return hook(service, objectId, worker);
    }
    if (service == nullptr) {
        return 0;
    }
    const PendingTable t = byLocal(service, objectId);
    if (t.cursor == nullptr) {
        return 1; // no pending tables without authentication
    }
    ServiceCursor cursor(t.cursor, t.name(), worker);
    if (!cursor.startedAndLocked()) {
        return 0;
    }
    REDACursor_gotoTopFnc(cursor.get());
    while (cursor.gotoNext()) {
        const auto *key = cursor.key<PRESPsServiceMatchingKey>(true);
        if (key == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, t.name());
            return 0;
        }
        if (key->localObjectId != objectId) {
            continue;
        }
        if (REDACursor_modifyReadWriteArea(cursor.get(), nullptr) == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, t.name());
            return 0;
        }
        cursor.finishModify();
        if (!cursor.remove()) {
            return 0;
        }
    }
    return 1;
}

void PRESPsService_finalizePendingMatchRecord(void *service, const void *key, const void *,
                                              void *readWriteArea, struct REDAWorker *worker) {
    auto *me = static_cast<PRESPsService *>(service);
    auto *area = static_cast<void **>(readWriteArea);
    if (me == nullptr || key == nullptr || area == nullptr || *area == nullptr) {
        return;
    }
    // The local endpoint's class names the sample's class.
    const auto *k = static_cast<const PRESPsServiceMatchingKey *>(key);
    (void)returnSample(me, pavo::pres::isWriter(k->localObjectId), area, worker);
}

} // extern "C"
