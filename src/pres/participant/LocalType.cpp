// The participant's size rules for serialized samples and batch buffers.
#include <algorithm>

#include "log/PresLog.h"
#include "osapi/osapi_compression.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participant.h"
#include "pres/pres_typePlugin.h"

namespace {

// The largest serialized size: a sample must leave room for the message
// headers below 2^31.
constexpr uint64_t kSizeMax = 0x7FFFFBFFu;
constexpr uint64_t kAlignedSizeMax = 0x7FFFFBFCu;

uint32_t alignedSize(uint64_t size) {
    const uint64_t aligned = (std::min(size, kSizeMax) + 3) & ~uint64_t{3};
    return static_cast<uint32_t>(aligned >= kSizeMax + 1 ? kAlignedSizeMax : aligned);
}

} // namespace

extern "C" {

uint32_t PRESParticipant_getEncodedSerializedSampleSize(struct PRESParticipant *participant,
                                                        uint32_t size) {
    const uint64_t s = std::min<uint64_t>(size, kSizeMax);
    uint64_t encoded = s;
    const PRESParticipantSecurityOperation *operations =
        participant != nullptr ? participant->securityPlugins.operations : nullptr;
    if (operations != nullptr &&
        operations[PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE] != nullptr) {
        const auto encodedSize = reinterpret_cast<PRESParticipantSecurityEncodedPayloadSizeFnc>(
            operations[PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE]);
        encoded = std::min<uint64_t>(encodedSize(participant, static_cast<uint32_t>(s), nullptr),
                                     kSizeMax);
    }
    return alignedSize(std::max(encoded, s));
}

int PRESParticipant_calculateBatchBufferSize(struct PRESParticipant *participant,
                                             const struct PRESTypePluginEndpointInfo *endpointInfo,
                                             uint32_t alignedSampleSize) {
    const int32_t maxDataBytes = endpointInfo->batchMaxDataBytes;
    uint64_t size = 0;
    if (maxDataBytes == -1) {
        // Every sample but one leaves its last alignment padding out.
        const uint32_t perSample = (alignedSampleSize - 1u) & ~3u;
        uint64_t overhead = 0;
        const MOXOsapiCompressionPlugin *plugin = endpointInfo->compressionPlugin;
        if (plugin != nullptr) {
            uint32_t streamOverhead = 0;
            if (plugin->getStreamMaxOverhead != nullptr &&
                plugin->getStreamMaxOverhead(
                    plugin, &streamOverhead, perSample,
                    static_cast<uint32_t>(endpointInfo->batchMaxSamples)) !=
                    MOX_OSAPI_COMPRESSION_RETCODE_OK) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "compression overhead");
                return 0;
            }
            overhead = uint64_t{streamOverhead} + 4;
        }
        // The maximum samples sign-extended: unlimited (-1) saturates.
        uint64_t data = 0;
        if (__builtin_mul_overflow(uint64_t{perSample},
                                   static_cast<uint64_t>(int64_t{endpointInfo->batchMaxSamples}),
                                   &data)) {
            data = kSizeMax;
        }
        size = std::min(data, kSizeMax) + overhead + 4;
    } else {
        if (maxDataBytes < 0) {
            return 0;
        }
        if (static_cast<uint32_t>(maxDataBytes) < alignedSampleSize) {
            PRESLog_local(kSubmodule, &PRES_LOG_PARTICIPANT_BATCH_MAX_DATA_BYTES_du, maxDataBytes,
                          alignedSampleSize);
        }
        size = uint64_t(maxDataBytes) + 4;
    }
    const uint32_t aligned = alignedSize(size);
    return static_cast<int>(
        endpointInfo->encodedPayload
            ? PRESParticipant_getEncodedSerializedSampleSize(participant, aligned)
            : aligned);
}

} // extern "C"
