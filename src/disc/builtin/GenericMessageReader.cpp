// The readers of the security message endpoints: every received message is
// taken and handed, with its class as the security channel numbers it, to
// the participant's dispatch of built-in channel samples. A class is taken
// only from the reader it travels to: the handshake classes from the
// stateless reader, the token classes from the volatile secure one.
#include <cstring>

#include "../simpleDiscoveryPlugin/SimpleParticipantDiscoveryPluginI.h"
#include "disc/disc_genericMessage.h"
#include "log/DiscLog.h"
#include "pres/pres_participantService.h"
#include "pres/pres_psReader.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_securityChannel.h"
#include "pres/readerLoan.hpp"
#include "pres/securityChannelClasses.hpp"
#include "reda/guards.hpp"

namespace {

using pavo::disc::sdp::kReaderListenerData;
using pavo::disc::sdp::kReaderListenerDataAvailable;

// The class the channel numbers a message of this name with; 0 for none.
int32_t classOf(const char *name) {
    for (int32_t id = 1; id <= 9; ++id) {
        const char *known = pavo::pres::securityChannel::messageClass(id).name;
        if (std::strcmp(known, pavo::pres::securityChannel::kUnknownClass.name) != 0 &&
            std::strcmp(known, name) == 0) {
            return id;
        }
    }
    return 0;
}

// The stateless reader takes plain messages from participants that are not
// authenticated yet; only the volatile secure reader takes messages that
// arrived protected. A token message on the stateless reader would let any
// sender on the network set another participant's keys or credential.
bool onItsReader(int32_t classId, const PRESLocalEndpoint &reader) {
    return pavo::pres::securityChannel::messageClass(classId).readerId ==
           reader.head.entity.guid.objectId;
}

[[gnu::noinline]] void logOtherReader(const DISCParticipantGenericMessage &m,
                                      const PRESLocalEndpoint &reader) {
    const MIGRtpsGuid &s = m.sourceGuid;
    DISCLog_paramString(MOX_LOG_BIT_REMOTE, &MOX_LOG_MESSAGE_RECEIVED_TEMPLATE,
                        "\"%s\" message from remote DP (GUID: 0x%08X,0x%08X,0x%08X) on reader "
                        "0x%08X, which does not take it: dropped",
                        m.messageClassId, s.hostId, s.appId, s.instanceId,
                        reader.head.entity.guid.objectId);
}

using Taken = pavo::pres::ReaderLoan<DISCParticipantGenericMessage>;

} // namespace

extern "C" {

void DISCParticipantGenericMessageReader_onDataAvailable(void *listener,
                                                         struct PRESLocalEndpoint *reader,
                                                         struct REDAWorker *worker) {
    auto *words = static_cast<PRESParticipantChannelReaderListener *>(listener);
    auto *participant = words != nullptr
                            ? static_cast<PRESParticipant *>(words->words[kReaderListenerData])
                            : nullptr;
    if (participant == nullptr || reader == nullptr) {
        return;
    }
    Taken taken(reader, worker);
    if (!taken.ok()) {
        DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, "take generic messages");
        return;
    }
    for (int i = 0; i < taken.count(); ++i) {
        DISCParticipantGenericMessage *m = taken.sample(i);
        if (m == nullptr || taken.info(i).validData == 0) {
            continue;
        }
        const int32_t classId = classOf(m->messageClassId);
        if (classId == 0) {
            continue;
        }
        if (!onItsReader(classId, *reader)) {
            logOtherReader(*m, *reader);
            continue;
        }
        pavo::reda::ExclusiveAreaGuard area(worker, participant->exclusiveArea);
        int reason = PRES_RETURN_OK;
        if (!PRESParticipant_dispatchBuiltinChannelSample(participant, &reason,
                                                          PRES_SECURITY_CHANNEL_TYPE_NAME, classId,
                                                          nullptr, m, &taken.info(i), worker)) {
            DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, "dispatch generic message");
        }
    }
}

struct PRESParticipantChannelReaderListener
DISCParticipantGenericMessageReader_listener(struct PRESParticipant *participant) {
    PRESParticipantChannelReaderListener l{};
    l.words[kReaderListenerDataAvailable] =
        reinterpret_cast<void *>(&DISCParticipantGenericMessageReader_onDataAvailable);
    l.words[kReaderListenerData] = participant;
    return l;
}

} // extern "C"
