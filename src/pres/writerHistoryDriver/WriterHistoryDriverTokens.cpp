// The writer's key-revision state: the interval lists of protected samples
// and instances, the local crypto tokens a durable history stores, and the
// encoding of the local interceptor state.
#include <cstring>

#include "osapi/osapi_heap.h"
#include "pres/pres_participant.h"
#include "pres/pres_securityChannel.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

using namespace pavo::pres::whd;

namespace {

using CreateTokensFnc = int (*)(PRESParticipant *, void *sample, void *handle, void *handle2,
                                const MIGRtpsGuid *identity, const MIGRtpsGuid *identity2,
                                REDAWorker *);
using EncodeStateFnc = int (*)(PRESParticipant *, REDABuffer *output, void *cryptoTokens,
                               const REDABuffer *key, REDAWorker *);

void wipeAndFree(REDABuffer &b) {
    if (b.pointer != nullptr) {
        volatile char *p = b.pointer;
        for (int32_t i = 0; i < b.length; ++i) {
            p[i] = 0;
        }
        MOXOsapiHeap_freeBufferNotAligned(b.pointer);
    }
    b = REDABuffer{0, nullptr};
}

REDASequenceNumberIntervalList *newList(PRESWriterHistoryDriver *d, const char *what) {
    REDASequenceNumberIntervalList *list = REDASequenceNumberIntervalList_new(
        &d->keyRevisionListDescription, d->keyRevisionIntervalPool, d->keyRevisionUserDataPool, 1);
    if (list == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, what);
    }
    return list;
}

} // namespace

namespace pavo::pres::whd {

bool createKeyRevisionLists(PRESWriterHistoryDriver *d) {
    if (!payloadProtected(d) || !keyRevisionEnabled(d)) {
        return true;
    }
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = 4;
    d->keyRevisionIntervalPool =
        REDAFastBufferPool_newWithParams(REDA_SEQUENCE_NUMBER_INTERVAL_SIZE, 8, nullptr, nullptr,
                                         nullptr, nullptr, &p, "REDASequenceNumberInterval", 0);
    if (d->keyRevisionIntervalPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "Key revision sequence number interval pool.");
        return false;
    }
    if (!REDASkiplist_newDefaultAllocator(&d->keyRevisionListDescription,
                                          REDASkiplist_getOptimumMaximumLevel(0x10000), 4)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "Key revision sequence number interval list description.");
        return false;
    }
    d->keyRevisionListDescriptionCreated = 1;
    d->keyRevisionUserDataPool = REDAFastBufferPool_newWithParams(
        4, 4, nullptr, nullptr, nullptr, nullptr, &p, "keyRevisionUserData", 0);
    if (d->keyRevisionUserDataPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "Key revision sequence number interval user data pool.");
        return false;
    }
    if (d->keyKind != 0) {
        d->keyRevisionInstanceSnList =
            newList(d, "Key revision instance sequence number interval list.");
        if (d->keyRevisionInstanceSnList == nullptr) {
            return false;
        }
    }
    d->keyRevisionSampleSnList = newList(d, "Key revision sample sequence number interval list.");
    return d->keyRevisionSampleSnList != nullptr;
}

bool assertKeyRevision(REDASequenceNumberIntervalList *list, const REDASequenceNumber &sn,
                       uint32_t revision) {
    const REDABuffer userData{4, reinterpret_cast<char *>(&revision)};
    const MOXNtpTime expiration{0, revision};
    return (list->ordered != 0
                ? REDASequenceNumberIntervalList_assertOrderedSequenceNumberWithUserData(
                      list, nullptr, &sn, &userData, &expiration)
                : REDASequenceNumberIntervalList_assertExplicitSequenceNumberWithUserData(
                      list, nullptr, &sn, &userData, &expiration)) != nullptr;
}

void deleteKeyRevisionLists(PRESWriterHistoryDriver *d) {
    if (d->keyRevisionInstanceSnList != nullptr) {
        REDASequenceNumberIntervalList_delete(d->keyRevisionInstanceSnList);
        d->keyRevisionInstanceSnList = nullptr;
    }
    if (d->keyRevisionSampleSnList != nullptr) {
        REDASequenceNumberIntervalList_delete(d->keyRevisionSampleSnList);
        d->keyRevisionSampleSnList = nullptr;
    }
    if (d->keyRevisionListDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&d->keyRevisionListDescription);
        d->keyRevisionListDescriptionCreated = 0;
    }
    if (d->keyRevisionUserDataPool != nullptr) {
        REDAFastBufferPool_delete(d->keyRevisionUserDataPool);
        d->keyRevisionUserDataPool = nullptr;
    }
    if (d->keyRevisionIntervalPool != nullptr) {
        REDAFastBufferPool_delete(d->keyRevisionIntervalPool);
        d->keyRevisionIntervalPool = nullptr;
    }
}

} // namespace pavo::pres::whd

extern "C" {

int PRESWriterHistoryDriver_encodeLocalTokens(PRESWriterHistoryDriver *d, REDABuffer *output,
                                              void *cryptoTokens, const char *keyMaterialKey,
                                              REDAWorker *worker) {
    PRESParticipant *participant = d->security.securityParticipant;
    if (cryptoTokens == nullptr) {
        const bool history =
            participant != nullptr && participant->securitySettings.keyRevisionMaxHistoryDepth != 0;
        output->length = history ? 0 : -1;
        output->pointer = nullptr;
        return 1;
    }
    const PRESParticipantSecurityOperation *ops =
        participant != nullptr ? participant->securityPlugins.operations : nullptr;
    auto encode =
        ops != nullptr
            ? reinterpret_cast<EncodeStateFnc>(
                  ops[PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_LOCAL_INTERCEPTOR_STATE])
            : nullptr;
    // The key goes with its terminating zero.
    const REDABuffer key{
        keyMaterialKey != nullptr ? static_cast<int32_t>(std::strlen(keyMaterialKey) + 1) : 0,
        const_cast<char *>(keyMaterialKey)};
    REDABuffer probe{0, nullptr};
    if (encode == nullptr || !encode(participant, &probe, cryptoTokens, &key, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                                  "Outgoing local %s interceptor state.\n", "LOCAL DW");
        return 0;
    }
    const int32_t needed = probe.length;
    if (needed < 1) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                                  "Outgoing local %s interceptor state length is a non-positive "
                                  "32-bit integer (%d).%s\n",
                                  "LOCAL DW", needed, "");
        return 0;
    }
    if (output->pointer == nullptr || output->length < needed) {
        int64_t size = needed;
        if (output->pointer != nullptr) {
            size = int64_t{output->length} * 2;
            size = size < needed ? needed : (size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
            wipeAndFree(*output);
        }
        if (!MOXOsapiHeap_allocateBufferNotAligned(&output->pointer, static_cast<size_t>(size))) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                      "Encoded crypto tokens with size %d bytes.\n",
                                      static_cast<int>(size));
            *output = REDABuffer{0, nullptr};
            return 0;
        }
        output->length = static_cast<int32_t>(size);
    }
    if (!encode(participant, output, cryptoTokens, &key, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_TRANSFORM_TEMPLATE,
                                  "Outgoing local %s interceptor state.\n", "LOCAL DW");
        return 0;
    }
    return 1;
}

int PRESWriterHistoryDriver_getCryptoTokens(PRESWriterHistoryDriver *d, void **tokens,
                                            REDABuffer *encoded, const char *keyMaterialKey,
                                            REDAWorker *worker) {
    *tokens = nullptr;
    PRESSecurityChannel *channel = d->security.securityChannel;
    void *sample = PRESSecurityChannel_getSample(
        channel, PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS, nullptr, worker);
    if (sample == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Crypto tokens.\n");
        return 0;
    }
    PRESParticipant *participant = d->security.securityParticipant;
    const PRESParticipantSecurityOperation *ops =
        participant != nullptr ? participant->securityPlugins.operations : nullptr;
    auto create =
        ops != nullptr
            ? reinterpret_cast<CreateTokensFnc>(
                  ops[PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_CREATE_LOCAL_WRITER_CRYPTO_TOKENS])
            : nullptr;
    MIGRtpsGuid identity{};
    if (participant != nullptr) {
        identity = participant->guid;
        identity.objectId = 2;
    }
    bool ok = create != nullptr &&
              create(participant, sample, d->security.payloadProtectionHandle,
                     d->security.payloadProtectionHandle, &identity, &identity, worker) != 0;
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Local %s.\n",
                                  "DW");
    } else if (!PRESWriterHistoryDriver_encodeLocalTokens(d, encoded, sample, keyMaterialKey,
                                                          worker)) {
        ok = false;
    }
    if (!ok) {
        wipeAndFree(*encoded);
        if (!PRESSecurityChannel_returnSample(
                channel, sample, PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                      "Crypto tokens.\n");
        }
        return 0;
    }
    *tokens = sample;
    return 1;
}

void PRESWriterHistoryDriver_returnCryptoTokens(PRESWriterHistoryDriver *d, REDABuffer *encoded,
                                                void *tokens, REDAWorker *worker) {
    wipeAndFree(*encoded);
    if (tokens != nullptr && !PRESSecurityChannel_returnSample(
                                 d->security.securityChannel, tokens,
                                 PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "%s",
                                  "Crypto tokens sample.\n");
    }
}

} // extern "C"
