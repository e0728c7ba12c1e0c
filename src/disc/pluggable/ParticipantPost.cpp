// The participant discovery framework's samples for the user-visible
// participant reader: discovered data, and the disposed and unregistered
// samples without data that removal and unregistration leave.
#include "PluginManagerI.h"
#include "clock/clock_clock.h"
#include "commend/commend_facade.h"
#include "pavo/bytes.hpp"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psService.h"

namespace pavo::disc {

namespace {

constexpr int32_t kReaderEnabled = 1;

// What the reader's copy is handed: the manager's copy function and the
// record it copies.
struct PostedSample {
    DISCBuiltinTopicCopyFnc copy;
    const void *record;
};

int copyPosted(void *sampleData, void *source, void *, REDAWorker *) {
    const auto *posted = static_cast<const PostedSample *>(source);
    return posted->copy(sampleData, posted->record) != 0 ? 1 : 0;
}

bool emptyIdentity(const PRESParticipantParameter *p) {
    if (p == nullptr) {
        return true;
    }
    const PRESDataHolder &t = p->participantSecurityTokens.identityToken;
    return t.classId == nullptr && t.properties.length == 0 && t.binaryProperties.length == 0;
}

// The slot's reader when it may take samples.
PRESPsReader *usableReader(DISCPluginManager *me) {
    void *reader = me->builtinTopicReader[DISC_ENTITY_KIND_PARTICIPANT];
    if (reader == nullptr) {
        return nullptr;
    }
    const auto *head = static_cast<const PRESLocalEndpointHead *>(reader);
    return head->entity.state == kReaderEnabled ? static_cast<PRESPsReader *>(reader) : nullptr;
}

MOXNtpTime facadeNow(DISCPluginManager *me) {
    MOXNtpTime now{0, 0};
    const auto *facade = static_cast<const COMMENDFacade *>(me->facade);
    if (facade != nullptr && facade->clock != nullptr) {
        facade->clock->getTime(facade->clock, &now);
    }
    return now;
}

} // namespace

int postParticipantSample(DISCPluginManager *me, const DISCBuiltinTopicParticipantData *data,
                          const MIGRtpsGuid &guid, const DISCDiscoverySampleInfo *info,
                          int32_t kind, REDAWorker *worker) {
    PRESPsReader *reader = usableReader(me);
    if (reader == nullptr) {
        return 1;
    }
    PRESInstanceHandle key{};
    const uint32_t words[4] = {guid.hostId, guid.appId, guid.instanceId, guid.objectId};
    for (int i = 0; i < 4; ++i) {
        pavo::store<uint32_t>(key.keyHash + 4 * i, words[i], pavo::ByteOrder::Big);
    }
    key.length = 16;
    key.kind = 1;
    const DISCDiscoverySampleInfo none{};
    const DISCDiscoverySampleInfo &sample = info != nullptr ? *info : none;
    const bool stamped = sample.sourceTimestamp.sec != 0 || sample.sourceTimestamp.frac != 0;
    const MOXNtpTime reception = facadeNow(me);
    PostedSample posted{me->builtinTopicCopyFunction[DISC_ENTITY_KIND_PARTICIPANT], data};
    const bool withData = data != nullptr && posted.copy != nullptr;
    if (!PRESPsReader_addSample(reader, withData ? copyPosted : nullptr,
                                withData ? &posted : nullptr, &sample.writerGuid, &key, nullptr,
                                kind, stamped ? &sample.sourceTimestamp : nullptr, &reception,
                                worker)) {
        DISCPluggableLog_at(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ADD_FAILURE_s, "sample");
        return 0;
    }
    return 1;
}

} // namespace pavo::disc

using namespace pavo::disc;

extern "C" {

void DISCParticipantDiscoveryPlugin_addDataToParticipantVirtualReader(
    DISCParticipantDiscoveryPlugin *plugin, const DISCBuiltinTopicParticipantData *participant,
    const DISCDiscoverySampleInfo *info, REDAWorker *worker) {
    DISCPluginManager *me = plugin->base.manager;
    if (!PRESParticipant_areUnauthenticatedParticipantsAllowed(me->participant) &&
        emptyIdentity(participant->parameter)) {
        return;
    }
    (void)postParticipantSample(me, participant, participant->guid, info, 0, worker);
}

} // extern "C"
