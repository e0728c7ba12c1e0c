// The liveliness channel's writers: the writer group, the non-secure writer
// and, with the secure topic, the secure one.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "LivelinessI.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantService.h"

namespace pavo::pres::liveliness {
namespace {

constexpr int kWriterGroupKind = 0xC8;
constexpr int32_t kGroupStatusMask = 0x1EEFFF;

// The format must hold exactly one %s, which is filled with what.
void logText(const MOXLogMessage *head, const char *format, const char *what) {
    PRESLog_exceptionTemplate(kSubmodule, head, format, what);
}

// Changes the channel's shared writer property in place. It has to run before the endpoints are
// created, because the non-secure writer uses that property directly and the secure one starts
// from a copy of it.
void prepareProperty(PRESInterParticipant *channel) {
    PRESInterParticipantProperty &p = channel->property;
    // The same switch sets the reader's reliability, so the channel's two sides always offer and
    // request the same kind.
    p.writerProperty.reliability.kind = p.reliable != 0
                                            ? PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE
                                            : PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
    p.writerProperty.commSettingsWord = p.endpointSetting;
    // Not matched with our own reader (see the reader's property).
    p.writerProperty.ownMatch = 0;
}

// Creates either writer in the group, which must exist already. The listener is null and its mask
// 0, so no callbacks are asked for. A null result is the only sign of failure, since the fail
// reason is dropped.
void *createEndpoint(PRESInterParticipantWriter *w, PRESTopic *topic, uint32_t oid,
                     const PRESPsSrWriterProperty &property, REDAWorker *worker) {
    int failReason = PRES_RETURN_ERROR;
    return PRESParticipant_createLocalEndpoint(w->participant, &failReason, nullptr, w->group,
                                               topic, static_cast<int32_t>(oid), &property, nullptr,
                                               0, 0, worker);
}

// The secure writer: the channel's writer property with the protection the
// access-control plugin gives it, key protection off.
void *createSecureEndpoint(PRESInterParticipant *channel, PRESInterParticipantWriter *w,
                           REDAWorker *worker) {
    BuiltinEndpointProtection protection;
    // The flag asks for a writer's protection; the reader passes false. On failure no endpoint is
    // attempted, so a secure writer is not created without its protection.
    if (!secureProtection(channel, true, protection, worker)) {
        return nullptr;
    }
    // A copy, so that the protection does not leak into the property of the non-secure writer.
    PRESPsSrWriterProperty property = channel->property.writerProperty;
    protection.fill(property);
    void *endpoint = createEndpoint(w, channel->secureTopic,
                                    PRES_INTER_PARTICIPANT_SECURE_WRITER_OID, property, worker);
    if (endpoint == nullptr) {
        const uint32_t *prefix = channel->localGuidPrefix;
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "Local secure %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n", "DW",
                                  prefix[0], prefix[1], prefix[2],
                                  PRES_INTER_PARTICIPANT_SECURE_WRITER_OID);
        return nullptr;
    }
    // Kept only after creation succeeded. The masks are later given to the secure writers of
    // remote participants when those are asserted.
    protection.keep(w->securityAttributes);
    return endpoint;
}

// Clears the caller's pointer only once the service has destroyed the endpoint. Null counts as
// already destroyed, so repeated calls do no harm, and a failure leaves the pointer for another
// try.
bool destroyEndpoint(PRESInterParticipantWriter *w, void *&endpoint, const char *what,
                     REDAWorker *worker) {
    if (endpoint == nullptr) {
        return true;
    }
    int failReason = PRES_RETURN_ERROR;
    if (PRESParticipant_destroyLocalEndpoint(w->participant, &failReason, w->group, endpoint,
                                             worker) == 0) {
        logText(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Local builtin %s for detecting liveliness.",
                what);
        return false;
    }
    endpoint = nullptr;
    return true;
}

// Sends one sample through one endpoint. A missing write function is reported just like a failed
// write, and what only names the endpoint in the log.
bool writeThrough(void *endpoint, const PRESInterParticipantData *sample, const char *what,
                  REDAWorker *worker) {
    const auto write = endpointIo().write;
    if (write == nullptr || write(endpoint, sample, worker) == 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_WRITE_s, what);
        return false;
    }
    return true;
}

} // namespace

// Creates the group, the non-secure writer and, if there is a secure topic, the secure writer. The
// result is complete or null; sending also needs writerEnable.
PRESInterParticipantWriter *writerNew(PRESInterParticipant *channel, REDAExclusiveArea *area,
                                      REDAWorker *worker) {
    PRESInterParticipantWriter *w = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&w, PRESInterParticipantWriter)) {
        return nullptr;
    }
    *w = PRESInterParticipantWriter{nullptr, nullptr, channel->participant, nullptr, area, {}};
    int failReason = PRES_RETURN_ERROR;
    // The group is made first because both endpoints are created inside it.
    w->group = PRESParticipant_createGroup(channel->participant, &failReason, nullptr, nullptr,
                                           kWriterGroupKind, nullptr, nullptr, kGroupStatusMask,
                                           area, worker);
    bool ok = w->group != nullptr;
    if (!ok) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s, "Could not create group");
    }
    if (ok) {
        prepareProperty(channel);
        w->endpoint = createEndpoint(w, channel->topic, PRES_INTER_PARTICIPANT_WRITER_OID,
                                     channel->property.writerProperty, worker);
        ok = w->endpoint != nullptr;
        if (!ok) {
            PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_ENDPOINT_s, "non-secure");
        }
    }
    // With no secure topic secureEndpoint stays null, and the later functions pass over it.
    if (ok && channel->secureTopic != nullptr) {
        w->secureEndpoint = createSecureEndpoint(channel, w, worker);
        ok = w->secureEndpoint != nullptr;
    }
    if (!ok) {
        // Shutdown copes with a half-built writer because each part not yet created is null and
        // skipped. The memory is freed after it, as shutdown still reads the pointers.
        writerShutdown(w, worker);
        writerDelete(w);
        return nullptr;
    }
    return w;
}

// The group is enabled before its endpoints. The first failure ends the call, and parts enabled
// before it stay enabled.
bool writerEnable(PRESInterParticipantWriter *w, REDAWorker *worker) {
    const EndpointIo &io = endpointIo();
    if (io.enableGroup == nullptr || io.enableGroup(w->group, worker) == 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s, "Could not enable local group");
        return false;
    }
    for (void *endpoint : {w->endpoint, w->secureEndpoint}) {
        // The secure writer is optional, so a null entry is no failure.
        if (endpoint == nullptr) {
            continue;
        }
        if (io.enableEndpoint == nullptr || io.enableEndpoint(endpoint, worker) == 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_ENABLE_ENDPOINT_s,
                              endpoint == w->endpoint ? "non-secure" : "secure");
            return false;
        }
    }
    return true;
}

// Writes the same sample through the endpoints asked for. One that is asked for but does not exist
// is skipped and counts as success, so asking for a secure write without a secure writer returns
// true.
bool writerWrite(PRESInterParticipantWriter *w, bool nonSecure, bool secure,
                 const PRESInterParticipantData *sample, REDAWorker *worker) {
    bool ok = true;
    if (nonSecure && w->endpoint != nullptr) {
        ok = writeThrough(w->endpoint, sample, "non-secure", worker);
    }
    if (secure && w->secureEndpoint != nullptr) {
        // The write stands before "&& ok" on purpose: in the other order a failed non-secure write
        // would suppress the secure one. If the first fails and the second succeeds, both were
        // tried and the result is false.
        ok = writeThrough(w->secureEndpoint, sample, "secure", worker) && ok;
    }
    return ok;
}

// Takes down one writer while the other and the group stay usable. The destroyed pointer becomes
// null, so writerWrite skips that endpoint from then on.
bool writerShutdownEndpoint(PRESInterParticipantWriter *w, bool secure, REDAWorker *worker) {
    return secure ? destroyEndpoint(w, w->secureEndpoint, "secure liveliness writer", worker)
                  : destroyEndpoint(w, w->endpoint, "liveliness writer", worker);
}

// Both endpoints go before the group they belong to. A failure stops the sequence with the
// remaining pointers intact, and a repeated call passes over what is already gone.
bool writerShutdown(PRESInterParticipantWriter *w, REDAWorker *worker) {
    if (!writerShutdownEndpoint(w, false, worker) || !writerShutdownEndpoint(w, true, worker)) {
        return false;
    }
    if (w->group != nullptr) {
        int failReason = PRES_RETURN_ERROR;
        if (PRESParticipant_destroyGroup(w->participant, &failReason, w->group, worker) == 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s,
                              "Could not destroy local group");
            return false;
        }
        w->group = nullptr;
    }
    return true;
}

// Releases the memory and nothing else, so writerShutdown must have run before. Null is accepted.
void writerDelete(PRESInterParticipantWriter *w) {
    if (w != nullptr) {
        MOXOsapiHeap_freeStructure(w);
    }
}

} // namespace pavo::pres::liveliness

// Reports the writers that exist now, one bit each. With both the two masks are combined, and
// after writerShutdown, or for null, the result is 0.
extern "C" uint32_t
PRESInterParticipantWriter_getEndpointMask(const PRESInterParticipantWriter *writer) {
    if (writer == nullptr) {
        return 0;
    }
    return (writer->endpoint != nullptr ? PRES_INTER_PARTICIPANT_WRITER_MASK : 0u) |
           (writer->secureEndpoint != nullptr ? PRES_INTER_PARTICIPANT_SECURE_WRITER_MASK : 0u);
}
