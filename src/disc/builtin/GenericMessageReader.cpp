// The readers of the security message endpoints: every received message is
// taken and handed, with its class as the security channel numbers it, to
// the participant's dispatch of built-in channel samples.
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
