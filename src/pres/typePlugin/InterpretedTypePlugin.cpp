// Type-plugin slots run by the serialization interpreter: each picks the
// program for its operation, byte order and XCDR version, handles the
// encapsulation header and the fast or full path, and puts the stream back
// when it fails.
#include <algorithm>
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "log/PresLog.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_heap.h"
#include "pavo/bytes.hpp"
#include "pres/pres_typePluginDefault.h"
#include "pres/pres_typePluginInterpreted.h"
#include "typePlugin/TypePluginSubmodule.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_skip.h"
#include "xcdr/xcdr_stream.h"

namespace {

constexpr unsigned char kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;
constexpr uint32_t kHeaderSize = MOX_XCDR_ENCAPSULATION_HEADER_SIZE;
// XCDR1 short member headers carry lengths up to this.
constexpr int32_t kShortParameterLimit = 0xFFFF;
constexpr int kKeyHashBufferAlignment = 8;

using EndpointData = PRESTypePluginDefaultEndpointData;

int versionOf(uint16_t id) {
    return id >= MOX_XCDR_ENCAPSULATION_ID_CDR2_BE && id <= MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_LE
               ? 1
               : 0;
}

int orderOf(uint16_t id) {
    return id & 1;
}

// NULL for no endpoint data: every slot then fails without touching it.
MOXXCdrInterpreterPrograms *programsOf(const EndpointData *data) {
    return data != nullptr && data->participantData != nullptr
               ? data->participantData->interpreterPrograms
               : nullptr;
}

void logNoProgram(const char *format, uint16_t id) {
    PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, format,
                              PRESTypePlugin_encapsulationIdToString(id));
}

// The stream takes the program's encapsulation and its byte order.
void adoptEncapsulation(MOXCdrStream *stream, uint16_t id) {
    stream->encapsulationKind = id;
    stream->endian = static_cast<unsigned char>(orderOf(id));
    stream->needByteSwap = stream->endian != kHostLittle ? 1 : 0;
}

// Makes program the context's current one for an outermost call.
void beginProgram(EndpointData *data, MOXXCdrProgram *program, uint16_t id, int keyFlag) {
    MOXXCdrExecutionContext &c = data->interpreterContext;
    c.currentProgram = program;
    c.currentTypeCode = program->typeCode;
    if (keyFlag >= 0) {
        c.keyMode = static_cast<unsigned char>(keyFlag);
    }
    c.sizeStream = nullptr;
    c.inBaseSlot = 0;
    c.endOfData = 1;
    c.depth = 0;
    if (versionOf(id) == 0) {
        c.useExtendedPid = data->serializedSampleMaxSize > kShortParameterLimit ? 1 : 0;
    }
}

// What an outermost call restores on its way out.
struct StreamMark {
    char *alignBase;
    char *position;
    uint32_t bufferLength;
    char *buffer;
};

StreamMark markOf(const MOXCdrStream *s) {
    // Read on its own: merged with the alignment base into one wide load it
    // cannot take the caller's two fresh stores.
    char *const volatile *buffer = &s->buffer;
    return {s->alignBase, s->currentPosition, s->bufferLength, *buffer};
}

void restore(MOXCdrStream *s, const StreamMark &m) {
    s->buffer = m.buffer;
    s->bufferLength = m.bufferLength;
    s->currentPosition = m.position;
    s->alignBase = m.alignBase;
}

bool runSerialize(MOXCdrStream *stream, const void *sample, MOXXCdrProgram *program,
                  MOXXCdrExecutionContext *c) {
    return (program->isFast && !stream->needByteSwap
                ? MOXXCdrInterpreter_fastSerializeSample(stream, sample, program->typeCode, program,
                                                         c)
                : MOXXCdrInterpreter_fullSerializeSample(stream, sample, program->typeCode, program,
                                                         c)) != 0;
}

bool runDeserialize(void *sample, MOXCdrStream *stream, MOXXCdrProgram *program,
                    const EndpointData *data, MOXXCdrExecutionContext *c) {
    static_assert(sizeof(PRESTypePluginSampleAssignabilityProperty) ==
                      sizeof(MOXXCdrDeserializationOptions),
                  "the assignability property is the interpreter's options");
    MOXXCdrDeserializationOptions options{};
    options.useDefaultForUnknownEnumerator = data->sampleAssignability.acceptUnknownEnumValue;
    options.unknownDiscriminatorPolicy = data->sampleAssignability.acceptUnknownUnionDiscriminator;
    return (program->isFast && !stream->needByteSwap
                ? MOXXCdrInterpreter_fastDeserializeSample(sample, stream, program->typeCode,
                                                           program, &options, c)
                : MOXXCdrInterpreter_fullDeserializeSample(sample, stream, program->typeCode,
                                                           program, &options, c)) != 0;
}

// Members a writer may leave out keep their defaults: types that are not
// final, or whose access info asks for it, are reset before they are read.
bool resetMembers(void *sample, MOXXCdrProgram *program, const MOXXCdrExecutionContext &c) {
    MOXCdrTypeCode *type = program->typeCode;
    const auto *access = static_cast<const MOXXCdrSampleAccessInfo *>(type->sampleAccessInfo);
    const auto *info = static_cast<const MOXXCdrTypePluginInfo *>(type->typePluginInfo);
    if (access == nullptr || info == nullptr) {
        return true;
    }
    if (program->extensibility == MOX_CDR_FINAL_EXTENSIBILITY && access->flags != 7 &&
        access->flags != 8) {
        return true;
    }
    if (info->initializeSample != nullptr) {
        return info->initializeSample(sample, 0, 0) != 0;
    }
    if (info->initializeWithType != nullptr) {
        using InitializeWithType =
            int (*)(void *sample, const MOXCdrTypeCode *type, const void *options,
                    uintptr_t accessorParam, void *userData);
        const auto initialize = reinterpret_cast<InitializeWithType>(
            reinterpret_cast<void (*)(void)>(info->initializeWithType));
        return initialize(sample, type, nullptr, c.accessorParam, nullptr) != 0;
    }
    return true;
}

// Reads the header: the id (big-endian) sets the stream's encapsulation and
// byte order, and the body aligns from its own start.
bool readHeader(MOXCdrStream *stream) {
    return pavo::cdr::hasRoom(stream, kHeaderSize) &&
           MOXXCdrStream_deserializeAndSetCdrEncapsulation(stream) != 0;
}

enum class ReadKind { Sample, Key, SampleToKey };

// The deserializing members: deserialize, its key form and sample-to-key.
// Out of line, so that the whole payload's path below keeps no frame.
[[gnu::noinline]] int interpretedRead(void *endpointData, void *sample, MOXCdrStream *stream,
                                      int withHeader, int withBody, ReadKind kind) {
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (data == nullptr || stream == nullptr || set == nullptr) {
        return 0;
    }
    MOXXCdrExecutionContext &c = data->interpreterContext;
    MOXXCdrProgram *program = nullptr;
    bool chose = false;
    char *const callerBase = stream->alignBase;
    if (withHeader) {
        if (!readHeader(stream)) {
            return 0;
        }
        stream->alignBase = stream->currentPosition;
    }
    if (!withHeader && c.currentProgram != nullptr) {
        program = c.currentProgram;
    } else {
        const uint16_t id = stream->encapsulationKind;
        const int l = orderOf(id);
        const int x = versionOf(id);
        program = kind == ReadKind::SampleToKey
                      ? set->sampleToKeyPrograms[l][x]
                      : set->deserializePrograms[l][x][kind == ReadKind::Key ? 1 : 0];
        if (program == nullptr) {
            logNoProgram(kind == ReadKind::SampleToKey
                             ? "There is no serialize to key program for the sample "
                               "encapsulation %s"
                             : "There is no deserialization program for the received sample "
                               "encapsulation %s",
                         id);
            stream->alignBase = callerBase;
            return 0;
        }
        beginProgram(data, program, id,
                     kind == ReadKind::Sample ? 0
                     : kind == ReadKind::Key  ? 1
                                              : -1);
        chose = true;
    }
    bool ok = true;
    if (withBody) {
        if (kind == ReadKind::Sample && !resetMembers(sample, program, c)) {
            ok = false;
        } else {
            ok = runDeserialize(sample, stream, program, data, &c);
        }
    }
    stream->alignBase = callerBase;
    if (chose) {
        c.currentProgram = nullptr;
    }
    return ok ? 1 : 0;
}

// Whether resetMembers has something to do for the program's type.
bool resetsMembers(const MOXXCdrProgram *program) {
    const MOXCdrTypeCode *type = program->typeCode;
    const auto *access = static_cast<const MOXXCdrSampleAccessInfo *>(type->sampleAccessInfo);
    const auto *info = static_cast<const MOXXCdrTypePluginInfo *>(type->typePluginInfo);
    if (access == nullptr || info == nullptr) {
        return false;
    }
    if (program->extensibility == MOX_CDR_FINAL_EXTENSIBILITY && access->flags != 7 &&
        access->flags != 8) {
        return false;
    }
    return info->initializeSample != nullptr || info->initializeWithType != nullptr;
}

// A whole sample payload, the common call: the interpreter reads header and
// body in one run and puts the alignment base back itself. The header is
// only looked at here; anything else (a type to reset first, a missing
// program, no header) takes interpretedRead from the start.
inline int interpretedReadPayload(void *endpointData, void *sample, MOXCdrStream *stream,
                                  int withHeader, int withBody) {
    auto *data = static_cast<EndpointData *>(endpointData);
    if (data != nullptr && stream != nullptr && withHeader && withBody &&
        data->participantData != nullptr) {
        MOXXCdrInterpreterPrograms *set = data->participantData->interpreterPrograms;
        if (set != nullptr && pavo::cdr::hasRoom(stream, kHeaderSize)) {
            // Only the id, to choose the program; the interpreter reads the header.
            const uint16_t id = pavo::load<uint16_t>(
                reinterpret_cast<const unsigned char *>(stream->currentPosition),
                pavo::ByteOrder::Big);
            const int x = versionOf(id);
            MOXXCdrProgram *program = set->deserializePrograms[orderOf(id)][x][0];
            if (program != nullptr && !resetsMembers(program)) {
                MOXXCdrExecutionContext &c = data->interpreterContext;
                c.keyMode = 0;
                if (x == 0) {
                    c.useExtendedPid = data->serializedSampleMaxSize > kShortParameterLimit ? 1 : 0;
                }
                MOXXCdrDeserializationOptions &options = data->deserializationOptions;
                options.useDefaultForUnknownEnumerator =
                    data->sampleAssignability.acceptUnknownEnumValue;
                options.unknownDiscriminatorPolicy =
                    data->sampleAssignability.acceptUnknownUnionDiscriminator;
                return MOXXCdrInterpreter_deserializeSampleWithEncapsulationInContext(
                    sample, stream, program, &options, &c);
            }
        }
    }
    return interpretedRead(endpointData, sample, stream, withHeader, withBody, ReadKind::Sample);
}

enum class WriteKind { Sample, Key };

// Every form of the serializing members; out of line, so that the whole
// payload's path below keeps no frame of its own.
[[gnu::noinline]] int interpretedWrite(void *endpointData, const void *sample, MOXCdrStream *stream,
                                       int withHeader, uint16_t id, int withBody, WriteKind kind) {
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (data == nullptr || stream == nullptr || set == nullptr) {
        return 0;
    }
    MOXXCdrExecutionContext &c = data->interpreterContext;
    if (!withHeader && c.currentProgram != nullptr) {
        // Nested in an operation of the same endpoint: its program holds.
        MOXXCdrProgram *current = c.currentProgram;
        if (current->encapsulationId != stream->encapsulationKind) {
            adoptEncapsulation(stream, current->encapsulationId);
        }
        return !withBody || runSerialize(stream, sample, current, &c) ? 1 : 0;
    }
    const StreamMark mark = markOf(stream);
    MOXXCdrProgram *program =
        set->serializePrograms[orderOf(id)][versionOf(id)][kind == WriteKind::Key ? 1 : 0];
    if (program == nullptr) {
        logNoProgram("There is no serialize program for the sample encapsulation %s", id);
        return 0;
    }
    beginProgram(data, program, id, kind == WriteKind::Key ? 1 : 0);
    bool ok = true;
    if (withHeader) {
        stream->endian = static_cast<unsigned char>(orderOf(id));
        stream->needByteSwap = stream->endian != kHostLittle ? 1 : 0;
        stream->encapsulationKind = program->encapsulationId;
        if (!pavo::cdr::hasRoom(stream, kHeaderSize)) {
            c.currentProgram = nullptr;
            return 0;
        }
        // The id is big-endian whatever the body's order; no options.
        auto *header = reinterpret_cast<unsigned char *>(stream->currentPosition);
        pavo::store<uint16_t>(header, program->encapsulationId, pavo::ByteOrder::Big);
        pavo::store<uint16_t>(header + 2, 0, pavo::ByteOrder::Big);
        stream->currentPosition += kHeaderSize;
        stream->alignBase = stream->currentPosition;
    }
    if (withBody) {
        ok = runSerialize(stream, sample, program, &c);
    }
    if (ok) {
        stream->alignBase = mark.alignBase;
    } else {
        restore(stream, mark);
    }
    c.currentProgram = nullptr;
    return ok ? 1 : 0;
}

// A whole payload, the common call: the interpreter writes header and body
// in one run and restores the stream itself. Anything else, a missing
// program included, takes interpretedWrite.
inline int interpretedWritePayload(void *endpointData, const void *sample, MOXCdrStream *stream,
                                   int withHeader, uint16_t id, int withBody, WriteKind kind) {
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (withHeader && withBody && stream != nullptr && set != nullptr) {
        const int k = kind == WriteKind::Key ? 1 : 0;
        const int x = versionOf(id);
        MOXXCdrProgram *program = set->serializePrograms[orderOf(id)][x][k];
        if (program != nullptr && ((program->encapsulationId ^ id) & 1) == 0) {
            MOXXCdrExecutionContext &c = data->interpreterContext;
            c.keyMode = static_cast<unsigned char>(k);
            if (x == 0) {
                c.useExtendedPid = data->serializedSampleMaxSize > kShortParameterLimit ? 1 : 0;
            }
            return MOXXCdrInterpreter_serializeSampleWithEncapsulationInContext(stream, sample,
                                                                                program, &c);
        }
    }
    return interpretedWrite(endpointData, sample, stream, withHeader, id, withBody, kind);
}

// The size members.
enum class SizeKind { Max, Min, Exact };

uint32_t interpretedSize(EndpointData *data, MOXXCdrProgram *program, bool reuse, int *overflow,
                         bool addHeader, uint16_t id, int keyFlag, SizeKind kind,
                         const void *sample) {
    MOXXCdrExecutionContext &c = data->interpreterContext;
    const bool chose = !reuse;
    if (chose) {
        beginProgram(data, program, id, keyFlag);
        c.sizeSaturated = 0;
    }
    if (kind == SizeKind::Exact) {
        c.encapsulationId = id;
    }
    if (overflow != nullptr) {
        *overflow = 0;
    }
    uint32_t size = 0;
    int ok = 0;
    switch (kind) {
    case SizeKind::Max:
        ok = MOXXCdrInterpreter_getSerSampleMaxSize(&size, program->typeCode, program, &c);
        break;
    case SizeKind::Min:
        ok = MOXXCdrInterpreter_getSerSampleMinSize(&size, program->typeCode, program, &c);
        break;
    case SizeKind::Exact:
        ok = MOXXCdrInterpreter_getSerSampleSize(&size, sample, program->typeCode, program, &c);
        break;
    }
    if (overflow != nullptr) {
        *overflow = c.sizeSaturated != 0 ? 1 : 0;
    }
    const bool saturated = c.sizeSaturated != 0;
    if (chose) {
        c.currentProgram = nullptr;
    }
    if (!ok) {
        return 0;
    }
    if (!saturated && addHeader && (kind == SizeKind::Exact || size <= 0x7FFFFBFBu)) {
        size += kHeaderSize;
    }
    return size;
}

} // namespace

extern "C" {

const char *PRESTypePlugin_encapsulationIdToString(uint16_t encapsulationId) {
    switch (encapsulationId) {
    case 0:
        return "CDR_BE";
    case 1:
        return "CDR_LE";
    case 2:
        return "PL_CDR_BE";
    case 3:
        return "PL_CDR_LE";
    case 6:
        return "CDR2_BE";
    case 7:
        return "CDR2_LE";
    case 8:
        return "D_CDR2_BE";
    case 9:
        return "D_CDR2_LE";
    case 10:
        return "PL_CDR2_BE";
    case 11:
        return "PL_CDR2_LE";
    default:
        return "Unknown Encapsulation ID";
    }
}

int PRESTypePlugin_interpretedSerialize(void *endpointData, const void *sample,
                                        struct MOXCdrStream *stream, int serializeEncapsulation,
                                        uint16_t encapsulationId, int serializeSample,
                                        void *endpointPluginQos) {
    (void)endpointPluginQos;
    return interpretedWritePayload(endpointData, sample, stream, serializeEncapsulation,
                                   encapsulationId, serializeSample, WriteKind::Sample);
}

int PRESTypePlugin_interpretedSerializeKey(void *endpointData, const void *sample,
                                           struct MOXCdrStream *stream, int serializeEncapsulation,
                                           uint16_t encapsulationId, int serializeKey,
                                           void *endpointPluginQos) {
    (void)endpointPluginQos;
    return interpretedWritePayload(endpointData, sample, stream, serializeEncapsulation,
                                   encapsulationId, serializeKey, WriteKind::Key);
}

int PRESTypePlugin_interpretedSerializeKeyForKeyhash(void *endpointData, const void *sample,
                                                     struct MOXCdrStream *stream,
                                                     uint16_t encapsulationId,
                                                     void *endpointPluginQos) {
    (void)endpointPluginQos;
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (data == nullptr || stream == nullptr || set == nullptr) {
        return 0;
    }
    MOXXCdrProgram *program = versionOf(encapsulationId) != 0 ? set->keyHashSerializeProgram
                                                              : set->serializePrograms[0][0][1];
    if (program == nullptr) {
        logNoProgram("There is no serialize program for key hash for the sample encapsulation %s",
                     encapsulationId);
        return 0;
    }
    const StreamMark mark = markOf(stream);
    beginProgram(data, program, encapsulationId, 1);
    adoptEncapsulation(stream, program->encapsulationId);
    const bool ok = runSerialize(stream, sample, program, &data->interpreterContext);
    if (ok) {
        stream->alignBase = mark.alignBase;
    } else {
        restore(stream, mark);
    }
    data->interpreterContext.currentProgram = nullptr;
    return ok ? 1 : 0;
}

int PRESTypePlugin_interpretedDeserialize(void *endpointData, void *sample,
                                          struct MOXCdrStream *stream, int deserializeEncapsulation,
                                          int deserializeSample, void *endpointPluginQos) {
    (void)endpointPluginQos;
    return interpretedReadPayload(endpointData, sample, stream, deserializeEncapsulation,
                                  deserializeSample);
}

int PRESTypePlugin_interpretedDeserializeWithAlloc(void *endpointData, void **sample,
                                                   int *dropSample, struct MOXCdrStream *stream,
                                                   int deserializeEncapsulation,
                                                   int deserializeSample, void *endpointPluginQos) {
    (void)dropSample;
    if (sample == nullptr) {
        return 0;
    }
    return PRESTypePlugin_interpretedDeserialize(endpointData, *sample, stream,
                                                 deserializeEncapsulation, deserializeSample,
                                                 endpointPluginQos);
}

int PRESTypePlugin_interpretedDeserializeKey(void *endpointData, void *sample,
                                             struct MOXCdrStream *stream,
                                             int deserializeEncapsulation, int deserializeKey,
                                             void *endpointPluginQos) {
    (void)endpointPluginQos;
    return interpretedRead(endpointData, sample, stream, deserializeEncapsulation, deserializeKey,
                           ReadKind::Key);
}

int PRESTypePlugin_interpretedSerializedSampleToKey(void *endpointData, void *sample,
                                                    struct MOXCdrStream *stream,
                                                    int deserializeEncapsulation,
                                                    int deserializeKey, void *endpointPluginQos) {
    (void)endpointPluginQos;
    return interpretedRead(endpointData, sample, stream, deserializeEncapsulation, deserializeKey,
                           ReadKind::SampleToKey);
}

int PRESTypePlugin_interpretedSkip(void *endpointData, struct MOXCdrStream *stream,
                                   int skipEncapsulation, int skipSample, void *endpointPluginQos) {
    (void)endpointPluginQos;
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (data == nullptr || stream == nullptr || set == nullptr) {
        return 0;
    }
    MOXXCdrExecutionContext &c = data->interpreterContext;
    char *const callerBase = stream->alignBase;
    if (skipEncapsulation) {
        if (!readHeader(stream)) {
            return 0;
        }
        stream->alignBase = stream->currentPosition;
    }
    MOXXCdrProgram *program = nullptr;
    bool chose = false;
    if (!skipEncapsulation && c.currentProgram != nullptr) {
        program = c.currentProgram;
    } else {
        const uint16_t id = stream->encapsulationKind;
        program = set->skipPrograms[orderOf(id)][versionOf(id)][0];
        if (program == nullptr) {
            logNoProgram("There is no skip program for the sample encapsulation %s", id);
            stream->alignBase = callerBase;
            return 0;
        }
        beginProgram(data, program, id, -1);
        chose = true;
    }
    const bool ok =
        !skipSample || MOXXCdrInterpreter_skipSample(stream, program->typeCode, program, &c) != 0;
    stream->alignBase = callerBase;
    if (chose) {
        c.currentProgram = nullptr;
    }
    return ok ? 1 : 0;
}

uint32_t PRESTypePlugin_interpretedGetSerializedSampleMaxSize(void *endpointData, int *overflow,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment) {
    (void)currentAlignment;
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (data == nullptr || set == nullptr) {
        return 0;
    }
    const bool reuse = !includeEncapsulation && data->interpreterContext.currentProgram != nullptr;
    MOXXCdrProgram *program = reuse ? data->interpreterContext.currentProgram
                                    : set->maxSerializedSizePrograms[versionOf(encapsulationId)][0];
    if (program == nullptr) {
        logNoProgram("There is no max serialized size program for the sample encapsulation %s",
                     encapsulationId);
        return 0;
    }
    return interpretedSize(data, program, reuse, overflow, includeEncapsulation != 0,
                           encapsulationId, 0, SizeKind::Max, nullptr);
}

uint32_t PRESTypePlugin_interpretedGetSerializedKeyMaxSize(void *endpointData, int *overflow,
                                                           int includeEncapsulation,
                                                           uint16_t encapsulationId,
                                                           uint32_t currentAlignment) {
    (void)currentAlignment;
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (data == nullptr || set == nullptr) {
        return 0;
    }
    const bool reuse = !includeEncapsulation && data->interpreterContext.currentProgram != nullptr;
    MOXXCdrProgram *program = reuse ? data->interpreterContext.currentProgram
                                    : set->maxSerializedSizePrograms[versionOf(encapsulationId)][1];
    if (program == nullptr) {
        logNoProgram("There is no max serialized size program for the sample encapsulation %s",
                     encapsulationId);
        return 0;
    }
    return interpretedSize(data, program, reuse, overflow, includeEncapsulation != 0,
                           encapsulationId, 1, SizeKind::Max, nullptr);
}

uint32_t PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(void *endpointData,
                                                                     int *overflow,
                                                                     uint16_t encapsulationId) {
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (data == nullptr || set == nullptr) {
        return 0;
    }
    MOXXCdrProgram *program = versionOf(encapsulationId) != 0
                                  ? set->keyHashMaxSizeProgram
                                  : set->maxSerializedSizePrograms[0][1];
    if (program == nullptr) {
        logNoProgram("There is no max serialized size program for key hash for the sample "
                     "encapsulation %s",
                     encapsulationId);
        return 0;
    }
    return interpretedSize(data, program, false, overflow, false, encapsulationId, 1, SizeKind::Max,
                           nullptr);
}

uint32_t PRESTypePlugin_interpretedGetSerializedSampleMinSize(void *endpointData,
                                                              int includeEncapsulation,
                                                              uint16_t encapsulationId,
                                                              uint32_t currentAlignment) {
    (void)currentAlignment;
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (data == nullptr || set == nullptr) {
        return 0;
    }
    MOXXCdrProgram *program = set->minSerializedSizePrograms[versionOf(encapsulationId)][0];
    if (program == nullptr) {
        logNoProgram("There is no min serialized size program for the sample encapsulation %s",
                     encapsulationId);
        return 0;
    }
    return interpretedSize(data, program, false, nullptr, includeEncapsulation != 0,
                           encapsulationId, 0, SizeKind::Min, nullptr);
}

uint32_t PRESTypePlugin_interpretedGetSerializedSampleSize(void *endpointData,
                                                           int includeEncapsulation,
                                                           uint16_t encapsulationId,
                                                           uint32_t currentAlignment,
                                                           const void *sample) {
    (void)currentAlignment;
    auto *data = static_cast<EndpointData *>(endpointData);
    MOXXCdrInterpreterPrograms *set = programsOf(data);
    if (data == nullptr || set == nullptr) {
        return 0;
    }
    MOXXCdrProgram *program = set->serializedSizePrograms[versionOf(encapsulationId)][0];
    if (program == nullptr) {
        logNoProgram("There is no serialized size program for the sample encapsulation %s",
                     encapsulationId);
        return 0;
    }
    return interpretedSize(data, program, false, nullptr, includeEncapsulation != 0,
                           encapsulationId, 0, SizeKind::Exact, sample);
}

int PRESTypePlugin_interpretedInstanceToKeyHash(void *endpointData, struct MIGRtpsKeyHash *keyHash,
                                                const void *sample, uint16_t encapsulationId) {
    auto *data = static_cast<EndpointData *>(endpointData);
    if (data == nullptr || keyHash == nullptr) {
        return 0;
    }
    MOXCdrStream *stream = &data->keyHashStream;
    stream->currentPosition = stream->buffer;
    stream->alignBase = stream->buffer;
    const bool xcdr2 = versionOf(encapsulationId) != 0;
    const uint16_t id =
        xcdr2 ? MOX_XCDR_ENCAPSULATION_ID_CDR2_BE : MOX_XCDR_ENCAPSULATION_ID_CDR_BE;
    const StreamMark mark = markOf(stream);
    char *temporary = nullptr;
    if (!PRESTypePlugin_interpretedSerializeKeyForKeyhash(data, sample, stream, id, nullptr)) {
        // Too long for the key-hash buffer: once more in a buffer of the
        // sample's size.
        const uint32_t room =
            stream->bufferLength - static_cast<uint32_t>(stream->currentPosition - stream->buffer);
        const uint32_t size =
            PRESTypePlugin_interpretedGetSerializedSampleSize(data, 0, id, 0, sample);
        if (room >= size) {
            restore(stream, mark);
            return 0;
        }
        if (!MOXOsapiHeap_allocateBufferAligned(&temporary, size, kKeyHashBufferAlignment)) {
            restore(stream, mark);
            return 0;
        }
        std::memset(temporary, 0, size);
        stream->buffer = temporary;
        stream->alignBase = temporary;
        stream->currentPosition = temporary;
        stream->bufferLength = size;
        if (!PRESTypePlugin_interpretedSerializeKeyForKeyhash(data, sample, stream, id, nullptr)) {
            restore(stream, mark);
            MOXOsapiHeap_freeBufferAligned(temporary);
            return 0;
        }
    }
    const int32_t keyMax = xcdr2 ? data->serializedKeyMaxSizeV2 : data->serializedKeyMaxSizeV1;
    if (keyMax > MIG_RTPS_KEY_HASH_MAX_LENGTH || data->forceMd5KeyHash) {
        MOXCdrStream_computeMD5(stream, keyHash->value);
    } else {
        std::memset(keyHash->value, 0, sizeof(keyHash->value));
        const size_t used = std::min<size_t>(
            static_cast<size_t>(stream->currentPosition - stream->buffer), sizeof(keyHash->value));
        if (used > 0) {
            std::memcpy(keyHash->value, stream->buffer, used);
        }
    }
    keyHash->length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    if (temporary != nullptr) {
        restore(stream, mark);
        MOXOsapiHeap_freeBufferAligned(temporary);
    }
    return 1;
}

} // extern "C"
