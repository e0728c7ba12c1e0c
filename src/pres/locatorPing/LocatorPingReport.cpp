// The locator ping channel's reports: the locators of ours that a remote
// participant reaches, sent to that participant's service request reader
// as a locator reachability request through the service's built-in
// channel forwarder and our service request writer.
#include <cstring>

#include "LocatorPingI.h"
#include "log/PresLog.h"
#include "participant/ParticipantSecurityI.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantKeyRevision.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_service.h"
#include "psService/PsBuiltinWrite.h"

namespace pavo::pres::locatorPing {
namespace {

// Topic and kind go to the forwarder together in each call on the request sample: prepareReports
// creates the sample with them, reportOfService refills that one sample for each report, and
// releaseReports deletes it. The three calls must agree on the pair, so it is defined once here.
constexpr const char *kTopic = PRES_SERVICE_REQUEST_TOPIC_NAME;
constexpr int32_t kKind = PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY;
constexpr uint32_t kRequestWriter = 0x00020082u;
// Differs from the plain writer's id in the top byte only, 0xFF for 0x00, and the two reader ids
// below are paired the same way.
constexpr uint32_t kSecureRequestWriter = 0xFF020082u;
constexpr uint32_t kRequestReader = 0x00020087u;
constexpr uint32_t kSecureRequestReader = 0xFF020087u;

void logText(const char *text) {
    PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s, text);
}

// Finds one of our own endpoints by joining the local participant's prefix to objectId. The reason
// code is dropped, so callers see a failure only as a null result.
PRESLocalEndpoint *lookupWriter(PRESLocatorPingChannel *me, uint32_t objectId, bool secure,
                                REDAWorker *worker) {
    MIGRtpsGuid guid = me->localGuid;
    guid.objectId = objectId;
    int reason = PRES_RETURN_ERROR;
    if (secure) {
        ::pavo::pres::participant::SecurityCategoryScope scope(worker);
        // The lookup runs before scope is destroyed at the return, so the security category covers
        // the whole call. The plain lookup below runs without it.
        return static_cast<PRESLocalEndpoint *>(
            PRESParticipant_lookupEntity(me->participant, &reason, &guid, worker));
    }
    return static_cast<PRESLocalEndpoint *>(
        PRESParticipant_lookupEntity(me->participant, &reason, &guid, worker));
}

// Yields null both when the participant has no such service and when the service leaves the slot
// empty; prepareReports treats the two alike.
PRESPsServiceBuiltinChannelForwarder *forwarderOf(PRESParticipant *participant) {
    PRESService *service = PRESParticipant_getService(participant);
    const auto get = service != nullptr
                         ? reinterpret_cast<PRESServiceGetBuiltinChannelForwarderFnc>(
                               service->operations[PRES_SERVICE_SLOT_GET_BUILTIN_CHANNEL_FORWARDER])
                         : nullptr;
    return get != nullptr ? static_cast<PRESPsServiceBuiltinChannelForwarder *>(get(service))
                          : nullptr;
}

} // namespace

// Without the forwarder or the service request writer, which the layer
// above installs, the channel pings and keeps its records but cannot
// report them: a warning, and each report fails (logged by the check).
bool prepareReports(PRESLocatorPingChannel *me, REDAWorker *worker) {
    me->forwarder = forwarderOf(me->participant);
    if (me->forwarder == nullptr ||
        PRESPsServiceBuiltinChannelForwarder_isValid(me->forwarder, worker) == 0) {
        // Cleared so that an invalid forwarder is not kept: releaseReports calls through any
        // non-null one that has a sample.
        me->forwarder = nullptr;
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                     "no builtin channel forwarder: locator reachability is not reported");
        // True means the channel may go on, not that it can report. No sample is created on this
        // path, and reportOfService returns 0 while the sample is null.
        return true;
    }
    me->serviceRequestWriter = lookupWriter(me, kRequestWriter, false, worker);
    if (me->serviceRequestWriter == nullptr) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                     "no service request writer: locator reachability is not reported");
        return true;
    }
    // With authentication enabled, a missing secure writer fails the preparation, whereas a
    // missing plain writer above only costs the reports.
    if (PRESParticipant_isAuthenticationEnabled(me->participant) != 0) {
        me->secureServiceRequestWriter = lookupWriter(me, kSecureRequestWriter, true, worker);
        if (me->secureServiceRequestWriter == nullptr) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                "Service request secure %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n", "DW",
                me->localGuid.hostId, me->localGuid.appId, me->localGuid.instanceId,
                kSecureRequestWriter);
            return false;
        }
    }
    uint32_t prefix[3] = {me->localGuid.hostId, me->localGuid.appId, me->localGuid.instanceId};
    me->serviceRequestSample = me->forwarder->CreateSample(kTopic, kKind, prefix, worker);
    if (me->serviceRequestSample == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "service request sample");
        return false;
    }
    return true;
}

// The sample goes back through the forwarder that created it, before its pointer is cleared. A
// second call finds a null sample and deletes nothing.
void releaseReports(PRESLocatorPingChannel *me, REDAWorker *worker) {
    if (me->forwarder != nullptr && me->serviceRequestSample != nullptr) {
        me->forwarder->DeleteSample(kTopic, kKind, nullptr, me->serviceRequestSample, worker);
    }
    me->serviceRequestSample = nullptr;
    me->serviceRequestWriter = nullptr;
    me->secureServiceRequestWriter = nullptr;
}

// Sends one report in fixed steps: build the list, transform it into the sample, register the
// instance, write to one reader. Returns 1 when the write succeeds and 0 as soon as a step fails.
int reportOfService(PRESLocatorPingChannel *me, const uint32_t *prefix, int secure,
                    const PRESLocatorQosPolicy *list, REDAWorker *worker) {
    PRESLocalEndpoint *writer =
        secure != 0 ? me->secureServiceRequestWriter : me->serviceRequestWriter;
    if (me->serviceRequestSample == nullptr || writer == nullptr || list == nullptr) {
        return 0;
    }
    // The list as the service's form holds it: nodes of ours, read during
    // the transform only.
    MOXNetioLocatorInlineNode nodes[PRES_LOCATOR_LIST_MAX_COUNT];
    PRESLocatorReachabilitySample report{};
    report.participantGuid = me->localGuid;
    REDAInlineList_initialize(&report.locators.parent);
    // Keeps the count within nodes: entries past the maximum are left out, and a count of zero or
    // less gives an empty list that is still sent.
    const int32_t count =
        list->count < PRES_LOCATOR_LIST_MAX_COUNT ? list->count : PRES_LOCATOR_LIST_MAX_COUNT;
    for (int32_t i = 0; i < count; ++i) {
        std::memset(&nodes[i], 0, sizeof(nodes[i]));
        nodes[i].locator = list->locators[i];
        REDAInlineList_addNodeToBackEA(&report.locators.parent, &nodes[i].parent);
    }
    if (me->forwarder->TransformSampleFromPres(kTopic, kKind, 0, me->serviceRequestSample, &report,
                                               nullptr) == 0) {
        logText("Failed to transform locator reachability sample");
        return 0;
    }
    // Registration comes after the transform because it takes the instance from the sample's
    // current contents.
    if (::pavo::pres::psService::builtinRegisterInstance(writer, me->serviceRequestSample,
                                                         worker) == 0) {
        logText("Failed to register locator reachability instance");
        return 0;
    }
    // The remote prefix is completed with the reader id of the same security kind as the writer
    // chosen above, so a secure report goes from 0xFF020082 to 0xFF020087.
    const MIGRtpsGuid reader{prefix[0], prefix[1], prefix[2],
                             secure != 0 ? kSecureRequestReader : kRequestReader};
    unsigned char version[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // A failed lookup for this remote participant ends the report before anything is written to
    // it.
    if (PRESParticipant_getRemoteParticipantProductVersion(me->participant, version, &reader,
                                                           worker) == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remote product version");
        return 0;
    }
    PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    int reason = PRES_RETURN_ERROR;
    if (::pavo::pres::psService::builtinDirectedWrite(
            writer, &reason, reader, me->serviceRequestSample, &params, worker) == 0) {
        logText("Failed to write locator reachability");
        return 0;
    }
    return 1;
}

} // namespace pavo::pres::locatorPing
