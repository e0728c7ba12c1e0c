// The participant channel's removal of the matching remote endpoints, its
// reader listeners and its accessors.
#include "ParticipantChannelI.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_participantService.h"

namespace pavo::pres::participantChannel {
namespace {

// A removal that found nothing to remove is no failure.
bool removeRemote(PRESParticipantChannel *me, const MIGRtpsGuid *prefix, uint32_t objectId,
                  const char *format, REDAWorker *worker) {
    // The prefix supplies only host, app and instance; its own objectId is ignored and replaced by
    // the channel's id, so one prefix serves the writer and the reader.
    const MIGRtpsGuid guid{prefix->hostId, prefix->appId, prefix->instanceId, objectId};
    // Starts as OK, so a removal that fails without giving a reason is logged and reported as a
    // failure, not mistaken for "not found".
    int reason = PRES_RETURN_OK;
    if (PRESParticipant_removeRemoteEndpoint(me->participant, &reason, &guid, worker) ||
        reason == PRES_RETURN_NOT_FOUND) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, format, guid.hostId,
                              guid.appId, guid.instanceId, guid.objectId);
    return false;
}

// Takes no GUID prefix: the removal is by object id alone, whichever remote participant the
// endpoint belongs to. Unlike removeRemote, it looks at no fail reason, so a zero result is a
// failure.
bool removeEverywhere(PRESParticipantChannel *me, uint32_t objectId, const char *format,
                      REDAWorker *worker) {
    if (PRESParticipant_removeRemoteEndpointsWithOid(me->participant, objectId, worker)) {
        return true;
    }
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE, format, objectId);
    return false;
}

// The reader of that id: the secure one is asked first; NULL for neither.
PRESParticipantChannelReader *readerOf(PRESParticipantChannel *me, uint32_t objectId) {
    const PRESParticipantChannelProperty *p = me->property;
    if (p == nullptr) {
        return nullptr;
    }
    // If both ids were equal the secure reader would win. A match ends the search even when
    // secureReader is null; the non-secure reader is not tried instead.
    if (objectId == p->secureReaderObjectId) {
        return me->secureReader;
    }
    return objectId == p->nonSecureReaderObjectId ? me->nonSecureReader : nullptr;
}

} // namespace
} // namespace pavo::pres::participantChannel

using namespace pavo::pres::participantChannel;

extern "C" {

// Removes by object id the endpoints of the pairs this channel's property says it creates. The
// first failing removal ends the call with 0, so later ids may still have their remote endpoints.
int PRESParticipantChannel_removeAllRemoteEndpoints(struct PRESParticipantChannel *me,
                                                    struct REDAWorker *worker) {
    if (me == nullptr || me->property == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // With the participant in another state nothing is removed and the call still succeeds. The
    // participant pointer itself is not checked, so the channel must have one.
    if (me->participant->state != PRES_PARTICIPANT_STATE_ENABLED) {
        return 1;
    }
    const PRESParticipantChannelProperty &p = *me->property;
    // The order is writer then reader, and the non-secure pair before the secure one. A pair whose
    // create flag is off is skipped.
    if (p.createNonSecureEndpoints &&
        (!removeEverywhere(me, p.nonSecureWriterObjectId, "remote writer 0x%08X", worker) ||
         !removeEverywhere(me, p.nonSecureReaderObjectId, "remote participant reader 0x%08X",
                           worker))) {
        return 0;
    }
    if (p.createSecureEndpoints &&
        (!removeEverywhere(me, p.secureWriterObjectId, "secure remote participant writer 0x%08X",
                           worker) ||
         !removeEverywhere(me, p.secureReaderObjectId, "secure remote participant reader 0x%08X",
                           worker))) {
        return 0;
    }
    return 1;
}

// Removes the writer of one remote participant. Success also covers a channel that is not enabled
// and a writer that was not there.
int PRESParticipantChannel_removeNonSecureRemoteWriter(struct PRESParticipantChannel *me,
                                                       const struct MIGRtpsGuid *remoteGuidPrefix,
                                                       struct REDAWorker *worker) {
    if (me == nullptr || me->property == nullptr || remoteGuidPrefix == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Acquire load: a thread that sees the flag set by a release store also sees what was written
    // before that store.
    if (!pavo::loadAcquire(me->enabled)) {
        return 1;
    }
    return removeRemote(me, remoteGuidPrefix, me->property->nonSecureWriterObjectId,
                        "remote writer (GUID: 0x%08X,0x%08X,0x%08X:0x%08X)", worker)
               ? 1
               : 0;
}

// Works on one remote participant, like the writer-only removal, but does not look at the
// channel's enabled flag.
int PRESParticipantChannel_removeNonSecureRemoteEndpoints(
    struct PRESParticipantChannel *me, const struct MIGRtpsGuid *remoteGuidPrefix,
    struct REDAWorker *worker) {
    if (me == nullptr || me->property == nullptr || remoteGuidPrefix == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // Both removals run before the results are combined, so a failure on the writer does not leave
    // the reader behind. Folding the calls into one && expression would lose that.
    const bool writer =
        removeRemote(me, remoteGuidPrefix, me->property->nonSecureWriterObjectId,
                     "remote participant writer 0x%08X,0x%08X,0x%08X:0x%08X", worker);
    const bool reader =
        removeRemote(me, remoteGuidPrefix, me->property->nonSecureReaderObjectId,
                     "remote participant reader 0x%08X,0x%08X,0x%08X:0x%08X", worker);
    return writer && reader ? 1 : 0;
}

// Replaces the listener of the reader with the given id and passes it on to the service with the
// new status mask. failReason is optional; when given, it is written on each path.
int PRESParticipantChannel_setReaderListener(
    struct PRESParticipantChannel *me, int *failReason, uint32_t readerObjectId,
    const struct PRESParticipantChannelReaderListener *listener, uint32_t statusMask,
    struct REDAWorker *worker) {
    // NOT_FOUND is the answer for the two early exits, a null channel and an id without a reader;
    // later steps overwrite it.
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_NOT_FOUND;
    }
    if (me == nullptr) {
        return 0;
    }
    PRESParticipantChannelReader *reader = readerOf(me, readerObjectId);
    if (reader == nullptr) {
        return 0;
    }
    // The channel keeps its own copy and the service gets the address of that copy, so the
    // caller's structure need not outlive the call. A null listener becomes an empty one.
    reader->listener = listener != nullptr ? *listener : PRESParticipantChannelReaderListener{};
    PRESService *service = serviceOfEndpoint(reader->endpoint);
    const auto set = pavo::pres::serviceOperation<SetEndpointListenerFnc>(
        service, PRES_SERVICE_SLOT_SET_LOCAL_ENDPOINT_LISTENER);
    // Remains ERROR if the service has no operation in that slot, since set is then not called.
    int reason = PRES_RETURN_ERROR;
    if (set == nullptr || !set(service, &reason, reader->endpoint, &reader->listener, 0,
                               static_cast<int32_t>(statusMask), worker)) {
        if (failReason != nullptr) {
            *failReason = reason;
        }
        return 0;
    }
    if (failReason != nullptr) {
        *failReason = PRES_RETURN_OK;
    }
    return 1;
}

// Copies the listener out when the id has a reader and listenerOut is given. Otherwise listenerOut
// is untouched; the result is 1 in both cases and does not tell them apart.
int PRESParticipantChannel_getReaderListener(
    struct PRESParticipantChannel *me, struct PRESParticipantChannelReaderListener *listenerOut,
    uint32_t readerObjectId) {
    PRESParticipantChannelReader *reader = me != nullptr ? readerOf(me, readerObjectId) : nullptr;
    if (reader != nullptr && listenerOut != nullptr) {
        *listenerOut = reader->listener;
    }
    return 1;
}

// Returns the endpoint inside the reader record, not the record; null if the channel, the reader
// or the endpoint is absent.
void *PRESParticipantChannel_getNonsecureReader(struct PRESParticipantChannel *me) {
    return me != nullptr && me->nonSecureReader != nullptr ? me->nonSecureReader->endpoint
                                                           : nullptr;
}

// Hands out a pointer into the channel's own reader record, not a copy, so it is valid only as
// long as that record. A nonzero secure picks the secure reader.
struct PRESParticipantChannelReaderListener *
PRESParticipantChannel_getListener(struct PRESParticipantChannel *me, int secure) {
    if (me == nullptr) {
        return nullptr;
    }
    PRESParticipantChannelReader *reader = secure ? me->secureReader : me->nonSecureReader;
    return reader != nullptr ? &reader->listener : nullptr;
}

// Without a channel, writer or endpoint the result is a value-initialized reference, which the
// caller has to recognise as naming no writer.
struct REDAWeakReference
PRESParticipantChannel_getNonSecureWriterWR(struct PRESParticipantChannel *me) {
    if (me == nullptr || me->nonSecureWriter == nullptr ||
        me->nonSecureWriter->endpoint == nullptr) {
        return REDAWeakReference{};
    }
    // The cast relies on the endpoint beginning with a PRESLocalEndpointHead, the same layout
    // serviceOfEndpoint relies on.
    return static_cast<PRESLocalEndpointHead *>(me->nonSecureWriter->endpoint)->selfReference;
}

} // extern "C"
