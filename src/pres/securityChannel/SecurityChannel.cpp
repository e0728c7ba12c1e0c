// The participant's security channel: message samples lent through the
// service's built-in channel forwarder, numbered by class and written to the
// addressed remote reader on the stateless or the secure volatile writer.
#include "pres/instanceHandle.hpp"
#include "pres/pres_securityChannel.h"

#include <cstring>

#include "log/PresLog.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "participant/ParticipantSubmodule.h"
#include "pavo/atomic.hpp"
#include "pres/pres_participantService.h"
#include "pres/pres_psService.h"
#include "pres/pres_service.h"
#include "pres/securityChannelClasses.hpp"
#include "pres/securityChannelWrite.hpp"
#include "pres/serviceOperation.hpp"
#include "reda/reda_fastBuffer.h"

const char *const PRES_SECURITY_CHANNEL_TYPE_NAME = "[ParticipantGenericMessage]";

namespace {

using pavo::pres::securityChannel::Counter;
using pavo::pres::securityChannel::messageClass;

constexpr int32_t kLatestKeyRevisionClass = 7;
constexpr int32_t kLateJoinerKeyRevisionClass = 8;
constexpr int32_t kIdentityCredentialClass = 9;
// The participant's security record: words 14 to 16 hold the samples it
// keeps (pluginWords counts from word 1).
constexpr int kLatestKeyRevisionWord = 13;
constexpr int kLateJoinerKeyRevisionWord = 14;
constexpr int kIdentityCredentialWord = 15;

struct TrackedListReport {
    static void takeFailed() {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE,
                                  "Taking semaphore.\n");
    }
    static void giveFailed() {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE,
                                  "Release semaphore.\n");
    }
};
using TrackedListGuard = pavo::osapi::SemaphoreGuard<TrackedListReport>;

PRESSecurityChannel *channelOf(void *channel) {
    return static_cast<PRESSecurityChannel *>(channel);
}

PRESSecurityChannelSampleNode *nodeOf(REDAInlineListNode *node) {
    return reinterpret_cast<PRESSecurityChannelSampleNode *>(node);
}

void deleteSample(PRESSecurityChannel *me, void *sample, int32_t classId, REDAWorker *worker) {
    me->forwarder->DeleteSample(PRES_SECURITY_CHANNEL_TYPE_NAME, classId, me, sample, worker);
}

void *lookupWriter(PRESSecurityChannel *me, uint32_t objectId, const char *format,
                   REDAWorker *worker) {
    MIGRtpsGuid guid = me->participant->guid;
    guid.objectId = objectId;
    int reason = PRES_RETURN_OK;
    void *writer = PRESParticipant_lookupEntity(me->participant, &reason, &guid, worker);
    if (writer == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, format, "DW",
                                  guid.hostId, guid.appId, guid.instanceId, guid.objectId);
    }
    return writer;
}

// The counter's value before it is advanced by one; the 64-bit increment
// carries a wrapping low word into the high word.
REDASequenceNumber takeNumber(uint64_t &counter) {
    const uint64_t value = pavo::fetchAdd(counter, 1u, std::memory_order_relaxed);
    return REDASequenceNumber{static_cast<int32_t>(static_cast<uint32_t>(value >> 32)),
                              static_cast<uint32_t>(value)};
}

// Gives back the sample the participant keeps in word (cleared first); 1
// when there was none or it went back.
int returnParticipantSample(PRESSecurityChannel *me, void *channel, int word, int32_t classId,
                            REDAWorker *worker) {
    void *&held = me->participant->securityPlugins.pluginWords[word];
    void *sample = held;
    held = nullptr;
    return sample == nullptr || PRESSecurityChannel_returnSample(channel, sample, classId, worker);
}

} // namespace

pavo::pres::securityChannel::WriteFnc &pavo::pres::securityChannel::writeHook() {
    static WriteFnc hook = nullptr;
    return hook;
}

extern "C" {

struct PRESSecurityChannel *
PRESSecurityChannel_new(struct PRESParticipant *participant,
                        const struct PRESSecurityChannelProperty *property,
                        struct REDAWorker *worker) {
    if (participant == nullptr || property == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    PRESSecurityChannel *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, struct PRESSecurityChannel)) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
            "Insufficient memory to allocate secure channel. Need %zu bytes.\n",
            sizeof(PRESSecurityChannel));
        return nullptr;
    }
    *me = PRESSecurityChannel{};
    me->property = *property;
    me->participant = participant;
    me->statelessSequenceNumber = 1;
    me->volatileSequenceNumber = 1;
    REDAInlineList_initialize(&me->trackedSamples);
    const auto get = pavo::pres::serviceOperation<PRESServiceGetBuiltinChannelForwarderFnc>(
        participant->service, PRES_SERVICE_SLOT_GET_BUILTIN_CHANNEL_FORWARDER);
    me->forwarder = static_cast<PRESPsServiceBuiltinChannelForwarder *>(
        get != nullptr ? get(participant->service) : nullptr);
    if (me->forwarder == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Builtin channel forwarder.\n");
    } else if (!PRESPsServiceBuiltinChannelForwarder_isValid(me->forwarder, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                  "Builtin channel forwarder is invalid.\n");
        me->forwarder = nullptr;
    } else if ((me->trackedSampleMutex =
                    MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr)) == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "Mutex for \"TrackedSampleList\".\n");
    } else {
        REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        me->trackedSampleNodePool = REDAFastBufferPool_newWithParams(
            sizeof(PRESSecurityChannelSampleNode), alignof(PRESSecurityChannelSampleNode), nullptr,
            nullptr, nullptr, nullptr, &pool, "struct PRESSecurityChannelSampleNode", 0);
        if (me->trackedSampleNodePool == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                      "A pool for \"TrackedSampleNode\".\n");
        } else {
            return me;
        }
    }
    // Nothing was lent yet: the participant's samples are not this
    // channel's to give back.
    me->participant = nullptr;
    PRESSecurityChannel_delete(me, worker);
    return nullptr;
}

int PRESSecurityChannel_enable(struct PRESSecurityChannel *me, struct REDAWorker *worker) {
    if (me == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    void *stateless = lookupWriter(me, PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID,
                                   "Stateless %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n", worker);
    if (stateless == nullptr) {
        return 0;
    }
    void *secure =
        lookupWriter(me, PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID,
                     "Secure volatile %s (GUID: 0x%08X,0x%08X,0x%08X:0x%08X).\n", worker);
    if (secure == nullptr) {
        return 0;
    }
    me->statelessWriter = stateless;
    me->volatileWriter = secure;
    (void)PRESParticipant_setSecurityChannel(me->participant, me);
    return 1;
}

void PRESSecurityChannel_delete(struct PRESSecurityChannel *me, struct REDAWorker *worker) {
    if (me == nullptr) {
        return;
    }
    while (REDAInlineListNode *link = REDAInlineList_getFirst(&me->trackedSamples)) {
        PRESSecurityChannelSampleNode *node = nodeOf(link);
        if (!PRESSecurityChannel_returnSample(me, node->sample, node->classId, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "Sample.\n");
        }
        REDAInlineList_removeNodeEA(&me->trackedSamples, link);
        REDAFastBufferPool_returnBuffer(me->trackedSampleNodePool, node);
    }
    REDAFastBufferPool_delete(me->trackedSampleNodePool);
    if (me->trackedSampleMutex != nullptr) {
        MOXOsapiSemaphore_delete(me->trackedSampleMutex);
    }
    if (PRESParticipant *participant = me->participant; participant != nullptr) {
        (void)PRESSecurityChannel_returnKeyRevisionTokens(me, worker);
        if (!returnParticipantSample(me, participant->securityChannel, kIdentityCredentialWord,
                                     kIdentityCredentialClass, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                      "Identity credential token");
        }
        // The participant must not reach a channel that is gone.
        if (participant->securityChannel == me) {
            participant->securityChannel = nullptr;
        }
    }
    MOXOsapiHeap_freeStructure(me);
}

int PRESSecurityChannel_returnKeyRevisionTokens(struct PRESSecurityChannel *me,
                                                struct REDAWorker *worker) {
    if (me == nullptr || me->participant == nullptr) {
        return 0;
    }
    int returned =
        returnParticipantSample(me, me, kLatestKeyRevisionWord, kLatestKeyRevisionClass, worker);
    if (!returned) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                  "Latest key revision sample.\n");
    } else if (!(returned = returnParticipantSample(me, me, kLateJoinerKeyRevisionWord,
                                                    kLateJoinerKeyRevisionClass, worker))) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                  "Late-joiner key revision sample.\n");
    }
    if (!returned) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE,
                                  "Key revision tokens.\n");
    }
    return returned;
}

void *PRESSecurityChannel_getSample(void *channel, int32_t classId, void *userArgument,
                                    struct REDAWorker *worker) {
    PRESSecurityChannel *me = channelOf(channel);
    if (me == nullptr || me->forwarder == nullptr) {
        return nullptr;
    }
    PRESSecurityChannelSampleCreation creation{me, userArgument};
    void *sample =
        me->forwarder->CreateSample(PRES_SECURITY_CHANNEL_TYPE_NAME, classId, &creation, worker);
    if (sample == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "%s generic message sample.\n", "DP");
    }
    return sample;
}

int PRESSecurityChannel_returnSample(void *channel, void *sample, int32_t classId,
                                     struct REDAWorker *worker) {
    PRESSecurityChannel *me = channelOf(channel);
    if (me == nullptr || me->forwarder == nullptr || sample == nullptr) {
        return 0;
    }
    deleteSample(me, sample, classId, worker);
    return 1;
}

void *PRESSecurityChannel_getTrackedSample(struct PRESSecurityChannel *me, int32_t classId,
                                           void *userArgument, struct REDAWorker *worker) {
    void *sample = PRESSecurityChannel_getSample(me, classId, userArgument, worker);
    if (sample == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "Sample.\n");
        return nullptr;
    }
    TrackedListGuard lock(me->trackedSampleMutex);
    if (!lock.ok()) {
        if (!PRESSecurityChannel_returnSample(me, sample, classId, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "Sample.\n");
        }
        return nullptr;
    }
    auto *node = static_cast<PRESSecurityChannelSampleNode *>(
        REDAFastBufferPool_getBufferWithSize(me->trackedSampleNodePool, -1));
    if (node == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "\"trackedSampleNode\" buffer.\n");
        (void)lock.release();
        (void)PRESSecurityChannel_returnSample(me, sample, classId, worker);
        return nullptr;
    }
    *node = PRESSecurityChannelSampleNode{};
    node->sample = sample;
    node->classId = classId;
    REDAInlineList_addNodeToBackEA(&me->trackedSamples, &node->node);
    (void)lock.release();
    return sample;
}

int PRESSecurityChannel_returnTrackedSample(struct PRESSecurityChannel *me, void *sample,
                                            int32_t classId, struct REDAWorker *worker) {
    if (me == nullptr) {
        return 0;
    }
    {
        TrackedListGuard lock(me->trackedSampleMutex);
        if (!lock.ok()) {
            return 0;
        }
        for (REDAInlineListNode *link = REDAInlineList_getFirst(&me->trackedSamples);
             link != nullptr; link = link->next) {
            if (nodeOf(link)->sample == sample) {
                REDAInlineList_removeNodeEA(&me->trackedSamples, link);
                REDAFastBufferPool_returnBuffer(me->trackedSampleNodePool, nodeOf(link));
                break;
            }
        }
        if (!lock.release()) {
            return 0;
        }
    }
    if (!PRESSecurityChannel_returnSample(me, sample, classId, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_RETURN_TEMPLATE, "Sample.\n");
        return 0;
    }
    return 1;
}

int PRESSecurityChannel_generateSampleMetaData(
    struct PRESSecurityChannel *me, int32_t classId, void *sample,
    const struct PRESSecurityChannelMessageIdentity *related, struct REDAWorker *) {
    const auto &kind = messageClass(classId);
    if (me == nullptr || kind.counter == Counter::None) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                  "Service ID %d (%s)\n", classId, kind.name);
        return 0;
    }
    PRESSecurityChannelSampleMetaData metadata{};
    metadata.identity.guid = me->participant->guid;
    metadata.identity.guid.objectId = kind.writerId;
    metadata.identity.sequenceNumber =
        takeNumber(kind.counter == Counter::Stateless ? me->statelessSequenceNumber
                                                      : me->volatileSequenceNumber);
    if (related != nullptr) {
        metadata.relatedIdentity = *related;
    }
    return me->forwarder->TransformSampleFromPres(PRES_SECURITY_CHANNEL_TYPE_NAME, classId, 0,
                                                  sample, &metadata, me);
}

struct REDAFastBufferPool *PRESSecurityChannel_getDataHolderPool(void *channel) {
    PRESSecurityChannel *me = channelOf(channel);
    return me != nullptr ? me->property.dataHolderPool : nullptr;
}

int PRESSecurityChannel_write(void *channel, struct REDASequenceNumber *sn, int32_t classId,
                              struct PRESSecurityChannelWriteParams *params, void *sample,
                              struct REDAWorker *worker) {
    PRESSecurityChannel *me = channelOf(channel);
    const auto &kind = messageClass(classId);
    if (kind.writerId == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                  "Service ID %d (%s)\n", classId, kind.name);
        return 0;
    }
    if (me == nullptr || params == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    params->destination.objectId = kind.readerId;
    // The destination in network order: the directed reader and, as bytes,
    // the key of the instance the message is written on.
    const MIGRtpsGuid &d = params->destination;
    const MIGRtpsGuid directed{__builtin_bswap32(d.hostId), __builtin_bswap32(d.appId),
                               __builtin_bswap32(d.instanceId), __builtin_bswap32(d.objectId)};
    const PRESInstanceHandle handle = pavo::pres::handleOfGuid(d);
    PRESWriteParams write{};
    PRESWriteParams_initialize(&write);
    write.handle = &handle;
    auto *writer = static_cast<PRESLocalEndpoint *>(
        kind.writerId == PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID ? me->statelessWriter
                                                                   : me->volatileWriter);
    int reason = PRES_RETURN_ERROR;
    REDASequenceNumber sent{};
    const auto hook = pavo::pres::securityChannel::writeHook();
    const int written =
        hook != nullptr ? hook(writer, &sent, &reason, &directed, sample, &write, params, worker)
                        : PRESPsWriter_writeInternal(writer, &sent, &reason, -1, &directed, nullptr,
                                                     sample, &write, worker);
    if (sn != nullptr) {
        *sn = sent;
    }
    return written;
}

} // extern "C"
