// Queries of remote participant records for other layers (each copies what
// it returns under its own cursor, so nothing it hands out points into a
// record), the access check of remote endpoints, the assertion of built-in
// endpoint pairs and the reader GUID of a directed write.
#include <algorithm>
#include <cstring>

#include "ParticipantCursor.h"
#include "ParticipantI.h"
#include "ParticipantSecurityI.h"
#include "ParticipantTables.h"
#include "cdr/cdr_log.h"
#include "netio/netio_destinationList.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantDirectedWrite.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"

namespace {

using namespace pavo::pres::participant;

constexpr const char *kSecurityTable = "remoteParticipantSecurity";
constexpr uint16_t kOwnVendor = 0x0101;

using CheckRemoteEndpointFnc = int (*)(PRESParticipant *participant, void *permissionsHandle,
                                       const void *endpointData, REDAWorker *worker);

bool isOwnPrefix(const PRESParticipant *me, uint32_t host, uint32_t app, uint32_t instance) {
    return me->guid.hostId == host && me->guid.appId == app && me->guid.instanceId == instance;
}

// The remote participant's record under a started cursor, its area open; a
// start failure is logged.
class RecordCursor {
  public:
    RecordCursor(PRESParticipant *me, const uint32_t *prefix, REDAWorker *worker)
        : cursor_(me->cursors.remoteParticipant[0], kRemoteTable, worker), key_{prefix[0],
                                                                                prefix[1],
                                                                                prefix[2]} {}
    bool started() const { return static_cast<bool>(cursor_); }
    bool found() const { return cursor_.gotoKey(&key_); }
    PRESRemoteParticipantRW *area() {
        auto *rw = cursor_.modify<PRESRemoteParticipantRW>(true);
        modified_ = rw != nullptr;
        return rw;
    }
    const PRESRemoteParticipantKey &key() const { return key_; }
    ~RecordCursor() {
        if (modified_) {
            cursor_.finishModify();
        }
    }
    RecordCursor(const RecordCursor &) = delete;
    RecordCursor &operator=(const RecordCursor &) = delete;

  private:
    TableCursor cursor_;
    PRESRemoteParticipantKey key_;
    bool modified_ = false;
};

void logKey(const MOXLogMessage *message, const char *format, const PRESRemoteParticipantKey &k,
            int level = MOX_LOG_BIT_EXCEPTION) {
    PRESLog_template(level, kSubmodule, message, format, "DP", k.hostId, k.appId, k.instanceId,
                     kRemoteTable);
}

enum class Form { standard, native, none, failed };

// The form an automatic setting picks from the remote product version
// (bytes taken as signed, major first).
Form byProductVersion(const unsigned char *v) {
    const auto major = static_cast<signed char>(v[0]);
    const auto minor = static_cast<signed char>(v[1]);
    const auto release = static_cast<signed char>(v[2]);
    const auto revision = static_cast<signed char>(v[3]);
    if (major == 0) {
        return (minor == 0 && release == 0 && revision == 0) ? Form::standard : Form::native;
    }
    if (major <= 5) {
        return Form::native;
    }
    if (major == 6) {
        if (minor == 1) {
            if (release == 0) {
                return revision >= 0 ? Form::standard : Form::native;
            }
            return release > 0 ? Form::standard : Form::native;
        }
        return minor > 1 ? Form::standard : Form::native;
    }
    return Form::standard;
}

Form directedWriteForm(const PRESParticipantRemoteVersion *remote, PRESParticipant *participant,
                       const MIGRtpsGuid *remoteGuid, REDAWorker *worker) {
    const int32_t setting =
        participant != nullptr ? participant->property.directedWriteGuidKind : 0;
    if (setting == 1) {
        return Form::standard;
    }
    if (setting == 2) {
        return Form::native;
    }
    if (participant != nullptr && remoteGuid != nullptr &&
        isOwnPrefix(participant, remoteGuid->hostId, remoteGuid->appId, remoteGuid->instanceId)) {
        return Form::standard;
    }
    // A protocol version of 0.0 is one the caller does not know: not taken
    // as below 2.4.
    if (remote != nullptr && remote->vendorId != kOwnVendor &&
        (remote->protocolVersion[0] != 0 || remote->protocolVersion[1] != 0) &&
        ((remote->protocolVersion[0] << 8) | remote->protocolVersion[1]) < 0x0204) {
        return Form::none;
    }
    unsigned char version[4] = {0, 0, 0, 0};
    if (participant != nullptr && remoteGuid != nullptr &&
        !PRESParticipant_getRemoteParticipantProductVersion(participant, version, remoteGuid,
                                                            worker)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &MOX_LOG_GET_FAILURE_s,
                      "remote product version");
        return Form::failed;
    }
    return byProductVersion(version);
}

bool isWriterKind(uint32_t objectId) {
    const uint32_t k = objectId & 0x3F;
    return k == 0x02 || k == 0x03 || k == 0x0C;
}

} // namespace

extern "C" {

int PRESParticipant_getRemoteParticipantProperty(struct PRESParticipant *participant,
                                                 struct PRESParticipantParameter *parameter,
                                                 const struct MIGRtpsGuid *guidPrefix,
                                                 struct REDAWorker *worker) {
    if (participant == nullptr || parameter == nullptr || guidPrefix == nullptr) {
        return 0;
    }
    const uint32_t prefix[3] = {guidPrefix->hostId, guidPrefix->appId, guidPrefix->instanceId};
    RecordCursor record(participant, prefix, worker);
    if (!record.started()) {
        return 0;
    }
    if (!record.found()) {
        PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, kRemoteTable);
        return 0;
    }
    const PRESRemoteParticipantRW *rw = record.area();
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kRemoteTable);
        return 0;
    }
    if (!PRESParticipant_copyRemoteParticipantPropertyFromRw(participant, parameter, rw, 0, 1,
                                                             worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "participant record to remote participant property.");
        return 0;
    }
    return 1;
}

int PRESParticipant_getRemoteParticipantParameterFromImmutableBootstrapRW(
    struct PRESParticipant *participant, struct PRESParticipantParameter *parameter,
    const uint32_t *prefix, struct REDAWorker *worker) {
    RecordCursor record(participant, prefix, worker);
    if (!record.started()) {
        return 0;
    }
    const PRESRemoteParticipantRW *rw = record.found() ? record.area() : nullptr;
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote participant (GUID: 0x%08X,0x%08X,0x%08X) read-only "
                                  "information.",
                                  prefix[0], prefix[1], prefix[2]);
        return 0;
    }
    if (!PRESParticipant_copyRemoteParticipantImmutableBootstrapRwToParticipantParameter(
            participant, parameter, rw, 0, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                  "Remote participant (GUID: 0x%08X,0x%08X,0x%08X) read-only "
                                  "information to participant parameter.",
                                  prefix[0], prefix[1], prefix[2]);
        return 0;
    }
    return 1;
}

int PRESParticipant_getRemoteParticipantMetatrafficLocators(
    struct PRESParticipant *participant, struct PRESMulticastLocatorQosPolicy *multicast,
    struct PRESLocatorQosPolicy *unicast, const uint32_t *prefix, struct REDAWorker *worker) {
    RecordCursor record(participant, prefix, worker);
    if (!record.started()) {
        return 0;
    }
    if (!record.found()) {
        logKey(&MOX_LOG_FAILED_TO_FIND_TEMPLATE,
               "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) key from table \"%s\".", record.key());
        return 0;
    }
    const PRESRemoteParticipantRW *rw = record.area();
    if (rw == nullptr) {
        logKey(&MOX_LOG_FAILED_TO_FIND_TEMPLATE,
               "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) record from table \"%s\".", record.key());
        return 0;
    }
    if (multicast != nullptr) {
        *multicast = rw->metatrafficMulticastLocator;
    }
    if (unicast != nullptr) {
        *unicast = rw->metatrafficUnicastLocator;
    }
    return 1;
}

int PRESParticipant_isRemoteParticipantConfigComplete(struct PRESParticipant *participant,
                                                      int *failReason, const uint32_t *prefix,
                                                      struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    RecordCursor record(participant, prefix, worker);
    if (!record.started()) {
        return 0;
    }
    if (!record.found()) {
        setFailReason(failReason, PRES_RETURN_NOT_FOUND);
        return 0;
    }
    const PRESRemoteParticipantRW *rw = record.area();
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Remote participant rw (GUID: 0x%08X,0x%08X,0x%08X)", prefix[0],
                                  prefix[1], prefix[2]);
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return rw->configReceived != 0 ? 1 : 0;
}

int PRESParticipantParameter_containsDestinationInList(
    const struct PRESParticipantParameter *parameter, struct MOXNetioDestinationList *list,
    struct REDAWorker *worker) {
    REDAExclusiveArea *area = list->ea;
    if (!REDAWorker_enterExclusiveArea(worker, nullptr, area)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                          "destination list");
        return 0;
    }
    const auto inList = [&](const MOXNetioLocator *locators, int32_t count, int32_t capacity) {
        for (int32_t i = 0; i < std::clamp(count, 0, capacity); ++i) {
            if (MOXNetioDestinationList_findEquivalentInitialPeerEA(list, &locators[i], 0,
                                                                    worker) != nullptr) {
                return true;
            }
        }
        return false;
    };
    const bool found =
        inList(parameter->metatrafficMulticastLocator.locators,
               parameter->metatrafficMulticastLocator.count,
               PRES_MULTICAST_LOCATOR_LIST_MAX_COUNT) ||
        inList(parameter->metatrafficUnicastLocator.locators,
               parameter->metatrafficUnicastLocator.count, PRES_LOCATOR_LIST_MAX_COUNT);
    if (!REDAWorker_leaveExclusiveArea(worker, nullptr, area)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_EXCLUSIVE_AREA_FAILURE_s,
                          "destination list");
    }
    return found ? 1 : 0;
}

int PRESParticipant_assertRemoteEndpointPair(struct PRESParticipant *participant, int *failReason,
                                             const struct MIGRtpsGuid *writerGuid,
                                             const struct MIGRtpsGuid *readerGuid,
                                             const void *writerData, const void *readerData,
                                             struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    int reason = PRES_RETURN_ERROR;
    if (writerGuid != nullptr) {
        if (!PRESParticipant_assertRemoteEndpoint(participant, &reason, writerGuid, writerData,
                                                  worker) &&
            reason != PRES_RETURN_IGNORED) {
            setFailReason(failReason, reason);
            return 0;
        }
        setFailReason(failReason, reason);
    }
    if (readerGuid != nullptr) {
        reason = PRES_RETURN_ERROR;
        const int ok = PRESParticipant_assertRemoteEndpoint(participant, &reason, readerGuid,
                                                            readerData, worker);
        setFailReason(failReason, reason);
        return ok || reason == PRES_RETURN_IGNORED ? 1 : 0;
    }
    return 1;
}

int PRESParticipant_checkRemoteEndpoint(struct PRESParticipant *participant,
                                        const struct MIGRtpsGuid *remoteEndpointGuid,
                                        const void *endpointData, struct REDAWorker *worker) {
    const MIGRtpsGuid &g = *remoteEndpointGuid;
    const bool writer = isWriterKind(g.objectId);
    void *permissions = nullptr;
    if (isOwnPrefix(participant, g.hostId, g.appId, g.instanceId)) {
        permissions = participant->securityPlugins.pluginWords[2];
    } else {
        TableCursor security(participant->cursors.remoteParticipantSecurity[0], kSecurityTable,
                             worker);
        if (!security) {
            return 0;
        }
        const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
        if (!PRESParticipant_gotoRemoteParticipantSecurityRecord(
                security.get(), prefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 1, worker)) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Remote %s (GUID: 0x%08X,0x%08X,0x%08X KIND: %s) record in \"%s\" table.", "DP",
                g.hostId, g.appId, g.instanceId, "MAIN", kSecurityTable);
            return 0;
        }
        const auto *rw = security.modify<PRESRemoteParticipantSecurityRW>(true);
        if (rw == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                      "Remote %s (GUID: 0x%08X,0x%08X,0x%08X) key in \"%s\" table.",
                                      "DP", g.hostId, g.appId, g.instanceId, kSecurityTable);
            return 0;
        }
        permissions = rw->permissionsHandle;
        security.finishModify();
    }
    const auto check = securityOperation<CheckRemoteEndpointFnc>(
        participant, writer ? PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAWRITER
                            : PRES_PARTICIPANT_SECURITY_SLOT_CHECK_REMOTE_DATAREADER);
    SecurityCategoryScope category(worker);
    if (check == nullptr || !check(participant, permissions, endpointData, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                  "Remote %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X) permissions.",
                                  writer ? "DW" : "DR", g.hostId, g.appId, g.instanceId,
                                  g.objectId);
        return 0;
    }
    return 1;
}

int PRESParticipant_getRemoteParticipantProductVersion(struct PRESParticipant *participant,
                                                       unsigned char *version,
                                                       const struct MIGRtpsGuid *remoteGuid,
                                                       struct REDAWorker *worker) {
    std::memset(version, 0, 4);
    if (participant == nullptr || participant->property.directedWriteGuidKind != 0) {
        return 1;
    }
    const MIGRtpsGuid &g = *remoteGuid;
    if (isOwnPrefix(participant, g.hostId, g.appId, g.instanceId)) {
        const PRESProductVersion &own = participant->property.parameter.productVersion;
        version[0] = static_cast<unsigned char>(own.major);
        version[1] = static_cast<unsigned char>(own.minor);
        version[2] = static_cast<unsigned char>(own.release);
        version[3] = static_cast<unsigned char>(own.revision);
        return 1;
    }
    const uint32_t prefix[3] = {g.hostId, g.appId, g.instanceId};
    PRESProductVersion found{};
    bool exists = false;
    if (participantIsAuthenticationEnabled(participant)) {
        TableCursor security(participant->cursors.remoteParticipantSecurity[0], kSecurityTable,
                             worker);
        if (!security) {
            return 0;
        }
        if (PRESParticipant_gotoRemoteParticipantSecurityRecord(
                security.get(), prefix, PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN, 1, worker)) {
            const auto *ro = security.readOnly<PRESRemoteParticipantSecurityRO>(true);
            if (ro == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                  kSecurityTable);
                return 0;
            }
            found = ro->productVersion;
            exists = true;
        }
    } else {
        RecordCursor record(participant, prefix, worker);
        if (!record.started()) {
            return 0;
        }
        if (record.found()) {
            const PRESRemoteParticipantRW *rw = record.area();
            if (rw == nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                          "remote participant product version");
                return 0;
            }
            found = rw->productVersion;
            exists = true;
        }
    }
    if (!exists) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                      kRemoteTable);
        return 1;
    }
    version[0] = static_cast<unsigned char>(found.major);
    version[1] = static_cast<unsigned char>(found.minor);
    version[2] = static_cast<unsigned char>(found.release);
    version[3] = static_cast<unsigned char>(found.revision);
    return 1;
}

int PRESParticipant_deserializeDirectedWriteGuid(
    struct MIGRtpsGuid *guid, struct MOXCdrStream *stream,
    const struct PRESParticipantRemoteVersion *remoteVersion, struct PRESParticipant *participant,
    const struct MIGRtpsGuid *remoteGuid, struct REDAWorker *worker) {
    const Form form = directedWriteForm(remoteVersion, participant, remoteGuid, worker);
    if (form == Form::failed) {
        return 0;
    }
    if (form == Form::none) {
        *guid = MIGRtpsGuid{0, 0, 0, 0};
        return 1;
    }
    const int ok = form == Form::standard ? MIGRtpsGuid_deserialize(guid, stream)
                                          : MIGRtpsGuid_deserializeNativeEndianness(guid, stream);
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s, "reader GUID");
        return 0;
    }
    return 1;
}

int PRESParticipant_getRegisteredRemoteParticipantInfo(struct PRESParticipant *participant,
                                                       struct PRESRegisteredParticipantInfo *info,
                                                       const void *key, const void *readWriteArea,
                                                       struct REDAWorker *worker) {
    char *const partitionBuffer = info->partitionBuffer;
    const uint32_t partitionBufferSize = info->partitionBufferSize;
    *info = PRESRegisteredParticipantInfo{};
    info->partitionBuffer = partitionBuffer;
    info->partitionBufferSize = partitionBufferSize;
    const auto *k = static_cast<const PRESRemoteParticipantKey *>(key);
    const auto *rw = static_cast<const PRESRemoteParticipantRW *>(readWriteArea);
    if (k == nullptr || rw == nullptr) {
        return PRES_RETURN_ERROR;
    }
    if (rw->unregistered) {
        return PRES_RETURN_IGNORED;
    }
    info->prefix[0] = k->hostId;
    info->prefix[1] = k->appId;
    info->prefix[2] = k->instanceId;
    if (isSet(rw->partitionReference) && partitionBuffer != nullptr && partitionBufferSize > 0) {
        PRESPartitionQosPolicy policy{partitionBufferSize - 1, 0, partitionBuffer};
        if (!copyPartitionToPolicy(participant, &policy, &rw->partitionReference, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                      "Participant partition from QoS table");
            return PRES_RETURN_ERROR;
        }
        partitionBuffer[std::min(policy.length, partitionBufferSize - 1)] = '\0';
        info->partitions = partitionBuffer;
    }
    info->name = rw->participantName.name;
    info->role = rw->participantName.roleName;
    if (rw->defaultUnicastLocator.count > 0) {
        info->unicastLocators = &rw->defaultUnicastLocator;
    }
    if (rw->defaultMulticastLocator.count > 0) {
        // The multicast list is the shorter prefix of the same layout.
        info->multicastLocators =
            reinterpret_cast<const PRESLocatorQosPolicy *>(&rw->defaultMulticastLocator);
    }
    if (!isSet(rw->securityRecord) && !isSet(rw->reauthenticationSecurityRecord)) {
        return PRES_RETURN_OK;
    }
    int32_t statuses[2] = {PRES_REMOTE_PARTICIPANT_SECURITY_UNINITIATED,
                           PRES_REMOTE_PARTICIPANT_SECURITY_UNINITIATED};
    const REDAWeakReference *records[2] = {&rw->securityRecord,
                                           &rw->reauthenticationSecurityRecord};
    TableCursor security(participant->cursors.remoteParticipantSecurity[0], kSecurityTable, worker);
    if (!security) {
        return PRES_RETURN_ERROR;
    }
    for (int i = 0; i < 2; ++i) {
        if (!isSet(*records[i])) {
            continue;
        }
        if (!security.gotoReference(records[i])) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kSecurityTable);
            return PRES_RETURN_ERROR;
        }
        const auto *state = security.modify<PRESRemoteParticipantSecurityRW>(true);
        if (state == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kSecurityTable);
            return PRES_RETURN_ERROR;
        }
        statuses[i] = state->status;
        security.finishModify();
    }
    const int32_t shown =
        statuses[1] != PRES_REMOTE_PARTICIPANT_SECURITY_UNINITIATED ? statuses[1] : statuses[0];
    info->securityStatus = PRESRemoteParticipantSecurityStatus_toString(shown);
    return PRES_RETURN_OK;
}

} // extern "C"
