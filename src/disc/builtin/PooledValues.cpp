// Discovery values read into pool buffers: octet sequences, the partition,
// entity and role names, the domain tag and the transport info list.
#include <algorithm>
#include <cstring>

#include "Encoding.hpp"
#include "cdr/cdr_string.h"
#include "disc/disc_builtinPooled.h"
#include "log/DiscLog.h"
#include "pres/pres_parameterList.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::disc;

constexpr uint32_t kTransportInfoSize = 8;

// The length a CDR string announces at the position, 0 when none is there.
uint32_t announcedLength(MOXCdrStream *stream) {
    uint32_t length = 0;
    return MOXCdrStream_lookUnsignedLong(stream, &length) != 0 ? length : 0;
}

void logDuplicate(const char *text) {
    DISCLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "%s", text);
}

// Without a pool only an empty value is accepted, and it leaves the record
// as it is: a count (or string length) of at most emptyLimit.
bool acceptWithoutPool(MOXCdrStream *stream, uint32_t emptyLimit) {
    uint32_t announced = 0;
    if (MOXCdrStream_lookUnsignedLong(stream, &announced) != 0 && announced <= emptyLimit) {
        return true;
    }
    DISCLog_exception(&DISC_LOG_UNMATCHED_MAX_LENGTH_d, 0);
    return false;
}

int deserializeOctets(REDAFastBufferPool *pool, PRESSequenceOctet *value, MOXCdrStream *stream,
                      const char *duplicateText) {
    if (pool == nullptr) {
        return acceptWithoutPool(stream, 0) ? 1 : 0;
    }
    if (value->buffer != nullptr) {
        logDuplicate(duplicateText);
        return 0;
    }
    auto *buffer = static_cast<unsigned char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    if (buffer == nullptr) {
        DISCLog_warn(&DISC_LOG_OUT_OF_BUFFERS);
        return 0;
    }
    value->buffer = buffer;
    value->maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    value->length = 0;
    const uint32_t count = announcedLength(stream);
    if (count > value->maximum) {
        DISCLog_exception(&DISC_LOG_UNMATCHED_MAX_LENGTH_d, static_cast<int>(value->maximum));
        return 0;
    }
    return MOXCdrStream_deserializePrimitiveSequence(stream, buffer, &value->length, value->maximum,
                                                     MOX_CDR_OCTET_TYPE);
}

void printOctets(const PRESSequenceOctet *value, const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printU32(value->length, "length", indent + 1);
    printU32(value->maximum, "maximum", indent + 1);
    MOXCdrType_printArray(value->buffer, value->buffer != nullptr ? value->length : 0, 1,
                          MOXCdrType_printOctet, "buffer", indent + 1);
}

// A name, role name or tag into a pool buffer, bound by 256 and by the
// buffer's size.
int readNameIntoPool(REDAFastBufferPool *pool, char *&name, MOXCdrStream *stream,
                     const char *duplicateText) {
    if (pool == nullptr) {
        return acceptWithoutPool(stream, 1) ? 1 : 0;
    }
    if (name != nullptr) {
        logDuplicate(duplicateText);
        return 0;
    }
    auto *buffer = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    if (buffer == nullptr) {
        DISCLog_warn(&DISC_LOG_OUT_OF_BUFFERS);
        return 0;
    }
    name = buffer;
    buffer[0] = '\0';
    const auto bound = std::min<uint32_t>(
        DISC_NAME_MAX_LENGTH, static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool)));
    return MOXCdrStream_deserializeString(stream, buffer, bound);
}

// One received partition name appended to the joined text: refused when it
// lacks its NUL, does not fit, or holds ',' or a NUL inside.
bool appendPartitionName(PRESPartitionQosPolicy *value, uint32_t &used, MOXCdrStream *stream) {
    uint32_t length = 0;
    if (!readU32(stream, length) || length == 0 || length > pavo::cdr::bytesLeft(stream) ||
        used >= value->maximum || value->maximum - used < length) {
        return false;
    }
    char *name = value->buffer + used;
    std::memcpy(name, stream->currentPosition, length);
    // A name holding ',' would read as two names, one holding a NUL as a
    // shorter one than the length says.
    if (name[length - 1] != '\0' || std::memchr(name, ',', length - 1) != nullptr ||
        std::memchr(name, '\0', length - 1) != nullptr) {
        return false;
    }
    stream->currentPosition += length;
    name[length - 1] = ',';
    used += length;
    return true;
}

} // namespace

extern "C" {

// ---- user, group and topic data ----
#define DISC_DEFINE_OCTET_SEQUENCE_VALUE(Name, duplicateText)                                      \
    int DISCBuiltin_serialize##Name(DISC_SERIALIZE_VALUE(PRESSequenceOctet)) {                     \
        return MOXCdrStream_serializePrimitiveSequence(stream, value->buffer, value->length,       \
                                                       value->maximum, MOX_CDR_OCTET_TYPE);        \
    }                                                                                              \
    int DISCBuiltin_deserialize##Name(REDAFastBufferPool *pool, PRESSequenceOctet *value,          \
                                      MOXCdrStream *stream) {                                      \
        return deserializeOctets(pool, value, stream, duplicateText);                              \
    }                                                                                              \
    void DISCBuiltin_print##Name(const PRESSequenceOctet *value, const char *name, int indent) {   \
        printOctets(value, name, indent);                                                          \
    }                                                                                              \
    uint32_t DISCBuiltin_get##Name##MaxSizeSerialized(uint32_t a, uint32_t maximumLength) {        \
        return pad4(a) + 4 + maximumLength;                                                        \
    }                                                                                              \
    int DISCBuiltin_compare##Name(const PRESSequenceOctet *left, const PRESSequenceOctet *right) { \
        return PRESSequenceOctet_compare(left, right);                                             \
    }
DISC_DEFINE_OCTET_SEQUENCE_VALUE(UserDataQosPolicy,
                                 "Found more than one occurrence of parameter user data in the "
                                 "sample")
DISC_DEFINE_OCTET_SEQUENCE_VALUE(GroupDataQosPolicy,
                                 "Found more than one occurrence of this parameter in the sample")
DISC_DEFINE_OCTET_SEQUENCE_VALUE(TopicDataQosPolicy,
                                 "Found more than one occurrence of this parameter in the sample")
#undef DISC_DEFINE_OCTET_SEQUENCE_VALUE

// ---- partition ----
int DISCBuiltin_serializePartitionQosPolicy(DISC_SERIALIZE_VALUE(PRESPartitionQosPolicy)) {
    char names[DISC_PARTITION_NAME_BUFFER_MAX_LENGTH + 1];
    const uint32_t length = value->buffer != nullptr ? value->length : 0;
    if (length > DISC_PARTITION_NAME_BUFFER_MAX_LENGTH) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                            "%.*s with length %u into partitionNameBuffer of size %d",
                            static_cast<int>(length), value->buffer, length,
                            DISC_PARTITION_NAME_BUFFER_MAX_LENGTH);
        return 0;
    }
    if (length > 0) {
        std::memcpy(names, value->buffer, length);
    }
    names[length] = '\0';
    if (!pavo::cdr::align(stream, 4)) {
        return 0;
    }
    char *countPosition = stream->currentPosition;
    if (!pavo::cdr::skip(stream, 4)) {
        return 0;
    }
    uint32_t count = 0;
    if (length > 0) {
        for (char *name = names;; ++count) {
            char *comma = std::strchr(name, ',');
            if (comma != nullptr) {
                *comma = '\0';
            }
            if (MOXCdrStream_serializeString(stream, name, DISC_NAME_MAX_LENGTH) == 0) {
                return 0;
            }
            if (comma == nullptr) {
                ++count;
                break;
            }
            name = comma + 1;
        }
    }
    char *end = stream->currentPosition;
    stream->currentPosition = countPosition;
    const int ok = writeU32(stream, count) ? 1 : 0;
    stream->currentPosition = end;
    return ok;
}
int DISCBuiltin_deserializePartitionQosPolicy(REDAFastBufferPool *pool,
                                              PRESPartitionQosPolicy *value, MOXCdrStream *stream) {
    if (pool == nullptr) {
        return acceptWithoutPool(stream, 0) ? 1 : 0;
    }
    if (value->buffer != nullptr) {
        logDuplicate("Found more than one occurrence of parameter partition in the sample");
        return 0;
    }
    auto *buffer = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    if (buffer == nullptr) {
        DISCLog_warn(&DISC_LOG_OUT_OF_BUFFERS);
        return 0;
    }
    value->buffer = buffer;
    value->maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    value->length = 0;
    buffer[0] = '\0';
    uint32_t count = 0;
    if (!readU32(stream, count)) {
        return 0;
    }
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!appendPartitionName(value, used, stream)) {
            return 0;
        }
    }
    if (used > 0) {
        buffer[used - 1] = '\0';
        value->length = used - 1;
    }
    return 1;
}
void DISCBuiltin_printPartitionQosPolicy(const PRESPartitionQosPolicy *value, const char *name,
                                         int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printU32(value->length, "length", indent + 1);
    printU32(value->maximum, "maximum", indent + 1);
    MOXCdrType_printString(value->buffer, "string", indent + 1);
}
uint32_t DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(uint32_t a, uint32_t maximumNames,
                                                            uint32_t maximumLength) {
    return pad4(a) + 4 + 7 * maximumNames + maximumLength;
}
uint32_t DISCBuiltin_getPartitionSerializedSize(const PRESPartitionQosPolicy *value) {
    uint32_t size = 4;
    if (value->buffer == nullptr || value->length == 0) {
        return size;
    }
    const char *name = value->buffer;
    const char *end = value->buffer + value->length;
    while (true) {
        const auto *comma = static_cast<const char *>(std::memchr(name, ',', end - name));
        const auto nameLength = static_cast<uint32_t>((comma != nullptr ? comma : end) - name);
        size += pad4(size) + 4 + nameLength + 1;
        if (comma == nullptr) {
            return size;
        }
        name = comma + 1;
    }
}
int DISCBuiltin_comparePartitionQosPolicy(const PRESPartitionQosPolicy *left,
                                          const PRESPartitionQosPolicy *right) {
    return PRESPartitionQosPolicy_compare(left, right);
}

// ---- entity name and role name ----
int DISCBuiltin_serializeEntityNameQosPolicyName(DISC_SERIALIZE_VALUE(PRESEntityNameQosPolicy)) {
    return value->name == nullptr ||
           MOXCdrStream_serializeString(stream, value->name, DISC_NAME_MAX_LENGTH) != 0;
}
int DISCBuiltin_serializeEntityNameQosPolicyRole(DISC_SERIALIZE_VALUE(PRESEntityNameQosPolicy)) {
    return value->roleName == nullptr ||
           MOXCdrStream_serializeString(stream, value->roleName, DISC_NAME_MAX_LENGTH) != 0;
}
int DISCBuiltin_deserializeEntityNameQosPolicyName(REDAFastBufferPool *pool,
                                                   PRESEntityNameQosPolicy *value,
                                                   MOXCdrStream *stream) {
    return readNameIntoPool(pool, value->name, stream,
                            "Found more than one occurrence of parameter entity name in the "
                            "sample");
}
int DISCBuiltin_deserializeEntityNameQosPolicyRole(REDAFastBufferPool *pool,
                                                   PRESEntityNameQosPolicy *value,
                                                   MOXCdrStream *stream) {
    return readNameIntoPool(pool, value->roleName, stream,
                            "Found more than one occurrence of parameter role name in the sample");
}
void DISCBuiltin_printEntityNameQosPolicy(const PRESEntityNameQosPolicy *value, const char *name,
                                          int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    MOXCdrType_printString(value->name, "name", indent + 1);
    MOXCdrType_printString(value->roleName, "roleName", indent + 1);
}
uint32_t DISCBuiltin_getEntityNameQosPolicyMaxSizeSerialized(uint32_t a) {
    constexpr uint32_t kValue = 4 + DISC_NAME_MAX_LENGTH;
    const uint32_t h1 = PRESTypePlugin_getParameterHeaderMaxSizeSerialized(a);
    const uint32_t h2 = PRESTypePlugin_getParameterHeaderMaxSizeSerialized(a + h1 + kValue);
    return h1 + kValue + h2 + kValue;
}

// ---- domain tag ----
int DISCBuiltin_deserializeDomainTag(MOXCdrStream *stream, char **tag, REDAFastBufferPool *pool) {
    if (*tag != nullptr) {
        logDuplicate("Found more than one occurrence of parameter domain tag in the sample");
        return 0;
    }
    auto *buffer = pool != nullptr
                       ? static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1))
                       : nullptr;
    if (buffer == nullptr) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                            "Domain tag buffer from buffer pool.");
        return 0;
    }
    *tag = buffer;
    buffer[0] = '\0';
    const auto bound = std::min<uint32_t>(
        DISC_NAME_MAX_LENGTH, static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool)));
    if (MOXCdrStream_deserializeString(stream, buffer, bound) == 0) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "%s",
                            "Domain tag.");
        return 0;
    }
    return 1;
}

// ---- transport info ----
int DISCBuiltin_serializeTransportInfo(DISC_SERIALIZE_VALUE(MOXNetioTransportInfo)) {
    return writeI32(stream, value->classId) && writeI32(stream, value->messageSizeMax);
}
int DISCBuiltin_deserializeTransportInfo(void *, MOXNetioTransportInfo *value, MOXCdrStream *stream,
                                         int, int, void *) {
    return readI32(stream, value->classId) && readI32(stream, value->messageSizeMax);
}
uint32_t DISCBuiltin_getTransportInfoSerializedSize(void *, int includeEncapsulation,
                                                    uint16_t encapsulationId, uint32_t a,
                                                    const MOXNetioTransportInfo *) {
    if (includeEncapsulation == 0) {
        return pad4(a) + kTransportInfoSize;
    }
    if (encapsulationId > 11 || encapsulationId == 4 || encapsulationId == 5) {
        return 1;
    }
    return pad2(a) + 4 + kTransportInfoSize;
}
int DISCBuiltin_serializeTransportInfoSeq(void *endpointData, const PRESTransportInfoSeq *value,
                                          MOXCdrStream *stream, int serializeEncapsulation,
                                          uint16_t encapsulationId, int serializeSample,
                                          void *endpointPluginQos) {
    return MOXCdrStream_serializeNonPrimitiveSequence(
        stream, value->buffer, value->length, value->maximum, kTransportInfoSize,
        pavo::disc::untyped<MOXNetioTransportInfo, DISCBuiltin_serializeTransportInfo>,
        serializeEncapsulation, encapsulationId, serializeSample, endpointData, endpointPluginQos);
}
int DISCBuiltin_deserializeTransportInfoSeq(REDAFastBufferPool *pool, PRESTransportInfoSeq *value,
                                            MOXCdrStream *stream) {
    if (value->buffer != nullptr) {
        logDuplicate("Found more than one occurrence of parameter transport info sequence in the "
                     "sample");
        return 0;
    }
    auto *buffer =
        pool != nullptr
            ? static_cast<MOXNetioTransportInfo *>(REDAFastBufferPool_getBufferWithSize(pool, -1))
            : nullptr;
    if (buffer == nullptr) {
        DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, "transport info pool resources exhausted");
        return 0;
    }
    value->buffer = buffer;
    value->maximum =
        static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool)) / kTransportInfoSize;
    value->length = 0;
    uint32_t count = 0;
    if (!readU32(stream, count)) {
        return 0;
    }
    if (count > value->maximum) {
        DISCLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                            "Will not receive the entire transport_info list. Check that the "
                            "domain participant's resource limit, transport_info_list_max_length, "
                            "is large enough");
        count = value->maximum;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (!DISCBuiltin_deserializeTransportInfo(nullptr, &buffer[i], stream, 0, 1, nullptr)) {
            return 0;
        }
        value->length = i + 1;
    }
    return 1;
}
void DISCBuiltin_printTransportInfoSeq(const PRESTransportInfoSeq *value, const char *name,
                                       int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printU32(value->length, "length", indent + 1);
    printU32(value->maximum, "maximum", indent + 1);
    for (uint32_t i = 0; value->buffer != nullptr && i < value->length; ++i) {
        printI32(value->buffer[i].classId, "classid", indent + 1);
        printI32(value->buffer[i].messageSizeMax, "messageSizeMax", indent + 1);
    }
}
uint32_t DISCBuiltin_getTransportInfoSeqMaxSizeSerialized(uint32_t a, uint32_t maximumCount) {
    return pad4(a) + 4 + kTransportInfoSize * maximumCount;
}
int DISCBuiltin_compareTransportInfoSeq(const PRESTransportInfoSeq *left,
                                        const PRESTransportInfoSeq *right) {
    return PRESTransportInfoSeq_compare(left, right);
}

} // extern "C"
