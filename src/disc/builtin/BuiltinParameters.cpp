// The helpers the discovery data type plugins share over their parameter
// lists (disc/builtinParameters.hpp).
#include "disc/builtinParameters.hpp"

#include "cdr/encapsulation.hpp"
#include "disc/disc_builtinTopic.h"
#include "log/DiscLog.h"
#include "osapi/osapi_semaphore.h"
#include "pres/pres_participant.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_typePluginDefault.h"
#include "reda/reda_fastBuffer.h"

namespace pavo::disc {

int finishParameterValue(bool handled, int *ok, int mustUnderstand, uint32_t received,
                         int32_t *violation) {
    if (handled) {
        if (*ok == 0) {
            DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                "Parameter Id 0x%08X.", received);
        }
        return 1;
    }
    if (mustUnderstand != 0) {
        if (violation == nullptr) {
            *ok = 0;
            DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                                "Parameter Id 0x%08X.", received);
            return 0;
        }
        *violation = 1;
    }
    DISCLog_paramString(MOX_LOG_BIT_LOCAL, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE,
                        "Parameter Id 0x%08X.", received);
    return 0;
}

void writeGuidKeyHash(const MIGRtpsGuid &guid, MIGRtpsKeyHash *keyHash) {
    const uint32_t words[4] = {guid.hostId, guid.appId, guid.instanceId, guid.objectId};
    for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) {
            keyHash->value[w * 4 + b] = static_cast<unsigned char>(words[w] >> (24 - 8 * b));
        }
    }
    keyHash->length = 16;
}

void setStreamOrder(MOXCdrStream *stream, unsigned char endian) {
    stream->endian = endian;
    stream->needByteSwap = endian != stream->nativeEndian ? 1 : 0;
}

int32_t readEncapsulationId(MOXCdrStream *stream) {
    uint16_t id = 0;
    uint16_t options = 0;
    return pavo::cdr::readEncapsulationHeader(stream, id, options) ? id : -1;
}

REDAFastBufferPool *newBufferPool(int size, int alignment,
                                  const REDAFastBufferPoolGrowthProperty &growth,
                                  const char *typeName, const char *failure) {
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = growth;
    REDAFastBufferPool *pool = REDAFastBufferPool_newWithParams(
        size, alignment, nullptr, nullptr, nullptr, nullptr, &property, typeName, 0);
    if (pool == nullptr) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                            failure);
    }
    return pool;
}

PRESRtpsContext *newRtpsContext(const PRESTypePluginDefaultParticipantData *participantData,
                                const PRESTypePluginAttributeList *attributes) {
    MIGRtpsGuidPrefix prefix{};
    if (participantData != nullptr && participantData->participant != nullptr) {
        MIGRtpsGuid guid{};
        PRESParticipant_getGuid(participantData->participant, &guid);
        prefix = {guid.hostId, guid.appId, guid.instanceId};
    }
    return DISCBuiltin_createRtpsContext(&prefix, attributes);
}

PRESTypePlugin **assertPluginSlot(PRESTypePlugin *&slot, PRESTypePlugin *(*create)(),
                                  void (*fill)(PRESTypePlugin *), int takeLock) {
    if (takeLock != 0 && MOXOsapi_global_lock() != 0) {
        DISCLog_exception(&MOX_LOG_MUTEX_TAKE_FAILURE);
        return nullptr;
    }
    if (slot == nullptr) {
        PRESTypePlugin *plugin = create();
        if (plugin != nullptr) {
            fill(plugin);
            slot = plugin;
        }
    }
    if (takeLock != 0 && MOXOsapi_global_unlock() != 0) {
        DISCLog_exception(&MOX_LOG_MUTEX_GIVE_FAILURE);
    }
    return &slot;
}

} // namespace pavo::disc
