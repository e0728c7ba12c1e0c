// The liveliness channel's readers and what they do with the messages of
// remote participants.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "LivelinessI.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participant.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantService.h"
#include "pres/pres_remoteParticipant.h"

namespace pavo::pres::liveliness {
namespace {

constexpr int kReaderGroupKind = 0xC9;
constexpr int32_t kGroupStatusMask = 0x1EEFFF;
// This is the one status the readers ask their listener about, matching the single callback that
// readerNew installs.
constexpr int32_t kDataAvailableMask = 0x80;
constexpr char kMaxLengthText[] = "%d";

// The pointer the service hands back is the &r->listener given in createEndpoint, so the cast
// restores the type it had there. The reader is then reached through the listener's own back
// pointer.
void readerListenerCallback(void *listener, PRESLocalEndpoint *endpoint, REDAWorker *worker) {
    onDataAvailable(static_cast<PRESInterParticipantReaderListener *>(listener), endpoint, worker);
}

// Reads four bytes with the most significant first, whatever the host's byte order or the
// pointer's alignment: 01 02 03 04 gives 0x01020304. Each byte is widened before its shift,
// because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The single property entry "PRESInterParticipantDataMaxLength" in the
// reader property, its strings in the channel's own storage.
struct MaxLengthProperty {
    // The longest text of a 32-bit int, "-2147483648", takes 11 characters and a terminator, so 16
    // bytes hold any length.
    char value[16];
    // The entry points at value in the same structure, so the structure must stay at one address
    // for as long as a property refers to it.
    PRESProperty entry;
};

// Writes into the channel's shared reader property, not into a copy. It must run before either
// endpoint is created: the non-secure reader uses that property directly and createSecureEndpoint
// copies it.
bool prepareProperty(PRESInterParticipant *channel, MaxLengthProperty *storage) {
    PRESInterParticipantProperty &p = channel->property;
    p.readerProperty.reliability.kind = p.reliable != 0
                                            ? PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE
                                            : PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
    p.readerProperty.commSettingsWord = p.endpointSetting;
    // Our own messages say nothing we do not know: the reader is not matched
    // with our own writer, which would make us our own remote participant.
    p.readerProperty.ownMatch = 0;
    // The built-in subscriber has no listener while its mask holds data on
    // readers, which would take every message without telling anyone: the
    // messages go to the reader's own listener.
    p.readerProperty.immutableWord5 = 1;
    std::snprintf(storage->value, sizeof(storage->value), kMaxLengthText, p.dataMaxLength);
    // The entry keeps only a pointer to the name, so the array must outlive this call. It is one
    // array for all channels and must not be changed.
    static char name[] = PRES_INTER_PARTICIPANT_DATA_MAX_LENGTH_PROPERTY;
    storage->entry = PRESProperty{name, storage->value, 0};
    // The sequence borrows the single entry in storage instead of having an array of its own, so
    // length and maximum are both 1. The memory goes when readerDelete frees the storage.
    p.readerProperty.property.properties.maximum = 1;
    p.readerProperty.property.properties.length = 1;
    p.readerProperty.property.properties.properties = &storage->entry;
    return true;
}

// Shared by both readers, which differ only in topic, object id and property. The group must exist
// already. The service is given the address of the listener inside r, so r must not move while an
// endpoint lives. The fail reason is dropped, and a null result is the only sign of failure.
void *createEndpoint(PRESInterParticipantReader *r, PRESTopic *topic, uint32_t oid,
                     const PRESPsSrReaderProperty &property, REDAWorker *worker) {
    int failReason = PRES_RETURN_ERROR;
    return PRESParticipant_createLocalEndpoint(r->participant, &failReason, nullptr, r->group,
                                               topic, static_cast<int32_t>(oid), &property,
                                               &r->listener, 0, kDataAvailableMask, worker);
}

// The secure reader: the channel's reader property with the protection the
// access-control plugin gives it, key protection off.
void *createSecureEndpoint(PRESInterParticipant *channel, PRESInterParticipantReader *r,
                           REDAWorker *worker) {
    BuiltinEndpointProtection protection;
    if (!secureProtection(channel, false, protection, worker)) {
        return nullptr;
    }
    // The protection goes into a copy, so the channel's property stays as the non-secure reader
    // uses it. The copy is shallow: its property sequence still points at the same entry in the
    // channel's storage.
    PRESPsSrReaderProperty property = channel->property.readerProperty;
    protection.fill(property);
    void *endpoint = createEndpoint(r, channel->secureTopic,
                                    PRES_INTER_PARTICIPANT_SECURE_READER_OID, property, worker);
    if (endpoint == nullptr) {
        const uint32_t *prefix = channel->localGuidPrefix;
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "Local secure %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n", "DR",
                                  prefix[0], prefix[1], prefix[2],
                                  PRES_INTER_PARTICIPANT_SECURE_READER_OID);
        return nullptr;
    }
    // The masks are kept only once the endpoint exists. The assertion of remote secure readers
    // reads them later, and only when secureEndpoint is not null.
    protection.keep(r->securityAttributes);
    return endpoint;
}

// Takes the pointer by reference and clears it only after the service has destroyed the endpoint.
// A null endpoint counts as done, so the call can be repeated, and after a failure the pointer is
// still there for another try.
bool destroyEndpoint(PRESInterParticipantReader *r, void *&endpoint, const char *what,
                     REDAWorker *worker) {
    if (endpoint == nullptr) {
        return true;
    }
    int failReason = PRES_RETURN_ERROR;
    if (PRESParticipant_destroyLocalEndpoint(r->participant, &failReason, r->group, endpoint,
                                             worker) == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                  "Local builtin %s %s for detecting liveliness.", what, "DR");
        return false;
    }
    endpoint = nullptr;
    return true;
}

// One taken sample, checked and credited to its participant.
class Received {
  public:
    Received(PRESInterParticipantReader *reader, bool secure, REDAWorker *worker)
        : reader_(reader), secure_(secure), worker_(worker) {}

    // A sample passes its checks in order, namely instance state, payload and kind, writer and own
    // prefix, before the participant's liveliness is updated. A sample that fails one is dropped
    // alone, and the caller goes on with the next.
    void process(const PRESInterParticipantData *sample, const PRESSampleInfo &info) {
        switch (info.instanceState) {
        // Only state 1 goes on. States 0, 2 and 4 are expected and dropped without a word, while
        // another value, such as 3, is logged before it is dropped.
        case 1:
            break;
        case 0:
        case 2:
        case 4:
            return;
        default:
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                      "instance state. Unexpected value: %d", info.instanceState);
            return;
        }
        // The null test must come first, since the kind is read through the pointer. A kind that
        // is neither automatic nor manual is ignored without a log entry.
        if (sample == nullptr || (sample->key.kind != PRES_INTER_PARTICIPANT_KIND_AUTOMATIC &&
                                  sample->key.kind != PRES_INTER_PARTICIPANT_KIND_MANUAL)) {
            return;
        }
        // The writer is checked before the own prefix. A message that carries our prefix but comes
        // from another participant's writer is therefore counted as forged, not passed over as our
        // own echo.
        if (!namesItsWriter(sample->key, info.publicationHandle) || isOwn(sample->key)) {
            return;
        }
        const uint32_t prefix[3] = {sample->key.hostId, sample->key.appId, sample->key.instanceId};
        int failReason = PRES_RETURN_ERROR;
        // The two flags tell the participant whether the assertion was manual and whether it came
        // through the secure reader. A failed update is logged and does not stop the rest of the
        // batch.
        if (PRESParticipant_updateRemoteParticipantLiveliness(
                reader_->participant, &failReason, prefix,
                sample->key.kind == PRES_INTER_PARTICIPANT_KIND_MANUAL ? 1 : 0, secure_ ? 1 : 0,
                worker_) == 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s,
                              "Updating liveliness failed");
        }
    }

  private:
    // Our own message, come back through a locator we share with a peer.
    bool isOwn(const PRESInterParticipantKey &key) const {
        // All three words must agree. A participant that shares our host and application ids but
        // has another instance id is still a remote one.
        const uint32_t *own = reader_->channel->localGuidPrefix;
        return key.hostId == own[0] && key.appId == own[1] && key.instanceId == own[2];
    }

    // Only a participant's own writer may speak for its liveliness.
    bool namesItsWriter(const PRESInterParticipantKey &key, const PRESInstanceHandle &writer) {
        // The handle's first 12 bytes hold the writer's GUID prefix as three big-endian words, and
        // the last four its object id. A key with hostId 0x0A000001 therefore needs the handle to
        // begin 0A 00 00 01. The object id is logged but not compared.
        const unsigned char *g = writer.keyHash;
        if (be32(g) == key.hostId && be32(g + 4) == key.appId && be32(g + 8) == key.instanceId) {
            return true;
        }
        // Relaxed order is enough, as the counter publishes no other data.
        pavo::fetchAdd(reader_->channel->forgedPrefixCount, 1, std::memory_order_relaxed);
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &PRES_LOG_LIVELINESS_FORGED_PREFIX_xxxxxxx,
                      key.hostId, key.appId, key.instanceId, be32(g), be32(g + 4), be32(g + 8),
                      be32(g + 12));
        return false;
    }

    PRESInterParticipantReader *reader_;
    // Fixed for the whole batch, because one take reads from one endpoint.
    bool secure_;
    REDAWorker *worker_;
};

} // namespace

// Runs for either reader when data arrives: it takes a batch of samples on loan, passes each
// through Received and then gives the loan back.
void onDataAvailable(PRESInterParticipantReaderListener *listener, void *endpoint,
                     REDAWorker *worker) {
    PRESInterParticipantReader *reader = listener->reader;
    const EndpointIo &io = endpointIo();
    void **data = nullptr;
    PRESLoanedSampleInfo **infos = nullptr;
    int32_t count = 0;
    // A missing take function is treated like a failed take. Nothing has been borrowed on this
    // path, so it returns without calling finish.
    if (io.take == nullptr || io.take(endpoint, &data, &count, &infos, worker) == 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s, "Take failed");
        return;
    }
    // The endpoint that raised the callback decides whether the batch counts as secure. Without a
    // secure reader secureEndpoint is null and no live endpoint equals it.
    Received received(reader, endpoint == reader->secureEndpoint, worker);
    for (int32_t i = 0; i < count; ++i) {
        received.process(static_cast<const PRESInterParticipantData *>(data[i]), infos[i]->info);
    }
    // The loan ends here, after the last sample has been processed. Pointers into data or infos
    // must not be kept beyond this call.
    if (io.finish != nullptr) {
        io.finish(endpoint, data, infos, count, worker);
    }
}

// Builds the reader in the order its parts depend on each other: memory, group, non-secure
// endpoint, secure endpoint. The caller gets a complete reader, not yet enabled by this code, or
// null.
PRESInterParticipantReader *readerNew(PRESInterParticipant *channel, REDAExclusiveArea *area,
                                      REDAWorker *worker) {
    PRESInterParticipantReader *r = nullptr;
    MaxLengthProperty *storage = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&r, PRESInterParticipantReader) ||
        !MOXOsapiHeap_allocateStructure(&storage, MaxLengthProperty)) {
        if (r != nullptr) {
            MOXOsapiHeap_freeStructure(r);
        }
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "property buffer");
        return nullptr;
    }
    *r = PRESInterParticipantReader{
        nullptr, nullptr, channel->participant, nullptr, {}, area, channel, storage, {}};
    // The listener is filled in before any endpoint is created, since createEndpoint hands its
    // address to the service and the callback needs the back pointer.
    r->listener.base.onDataAvailable = readerListenerCallback;
    r->listener.reader = r;
    int failReason = PRES_RETURN_ERROR;
    // The group comes first because each endpoint is created inside it.
    r->group = PRESParticipant_createGroup(channel->participant, &failReason, nullptr, nullptr,
                                           kReaderGroupKind, nullptr, nullptr, kGroupStatusMask,
                                           area, worker);
    bool ok = r->group != nullptr;
    if (!ok) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s, "Could not create group");
    }
    if (ok && prepareProperty(channel, storage)) {
        r->endpoint = createEndpoint(r, channel->topic, PRES_INTER_PARTICIPANT_READER_OID,
                                     channel->property.readerProperty, worker);
        ok = r->endpoint != nullptr;
        if (!ok) {
            PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_ENDPOINT_s, "non-secure");
        }
    }
    // Without a secure topic secureEndpoint stays null, which the other functions take to mean
    // that there is no secure reader.
    if (ok && channel->secureTopic != nullptr) {
        r->secureEndpoint = createSecureEndpoint(channel, r, worker);
        ok = r->secureEndpoint != nullptr;
    }
    if (!ok) {
        // The normal shutdown also serves a half-built reader, as it skips whatever is still null.
        readerShutdown(r, worker);
        readerDelete(r);
        return nullptr;
    }
    return r;
}

// Enables the group and then its endpoints, stopping at the first failure. What was enabled before
// the failure stays enabled.
bool readerEnable(PRESInterParticipantReader *r, REDAWorker *worker) {
    const EndpointIo &io = endpointIo();
    if (io.enableGroup == nullptr || io.enableGroup(r->group, worker) == 0) {
        PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s, "Could not enable local group");
        return false;
    }
    for (void *endpoint : {r->endpoint, r->secureEndpoint}) {
        // An absent endpoint is skipped, so a missing enableEndpoint function matters only when
        // there is something to enable.
        if (endpoint != nullptr &&
            (io.enableEndpoint == nullptr || io.enableEndpoint(endpoint, worker) == 0)) {
            PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_ENABLE_ENDPOINT_s,
                              endpoint == r->endpoint ? "non-secure" : "secure");
            return false;
        }
    }
    return true;
}

// Destroys both endpoints before the group, because destroying an endpoint needs the group it was
// created in. It stops at the first failure, but finished parts are already null, so a later call
// resumes where this one stopped.
bool readerShutdown(PRESInterParticipantReader *r, REDAWorker *worker) {
    if (!destroyEndpoint(r, r->endpoint, "non-secure", worker) ||
        !destroyEndpoint(r, r->secureEndpoint, "secure", worker)) {
        return false;
    }
    if (r->group != nullptr) {
        int failReason = PRES_RETURN_ERROR;
        if (PRESParticipant_destroyGroup(r->participant, &failReason, r->group, worker) == 0) {
            PRESLog_exception(kSubmodule, &PRES_LOG_LIVELINESS_TEXT_s,
                              "Could not destroy local group");
            return false;
        }
        r->group = nullptr;
    }
    return true;
}

// Frees memory only, so readerShutdown has to come first: live endpoints would still use the
// listener inside r. Null is accepted.
void readerDelete(PRESInterParticipantReader *r) {
    if (r == nullptr) {
        return;
    }
    // The storage goes before r, which holds the only pointer to it used here.
    if (r->propertyStorage != nullptr) {
        MOXOsapiHeap_freeStructure(static_cast<MaxLengthProperty *>(r->propertyStorage));
    }
    MOXOsapiHeap_freeStructure(r);
}

} // namespace pavo::pres::liveliness

// Derives the mask from the endpoints that exist at the moment of the call. A reader without a
// secure endpoint reports just the non-secure bit, and after shutdown, or for null, the result is
// 0.
extern "C" uint32_t
PRESInterParticipantReader_getEndpointMask(const PRESInterParticipantReader *reader) {
    if (reader == nullptr) {
        return 0;
    }
    return (reader->endpoint != nullptr ? PRES_INTER_PARTICIPANT_READER_MASK : 0u) |
           (reader->secureEndpoint != nullptr ? PRES_INTER_PARTICIPANT_SECURE_READER_MASK : 0u);
}
