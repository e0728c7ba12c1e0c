// Data holders (security tokens): a class id, properties and binary
// properties, received in two passes into one buffer of exactly the size the
// value needs.
#include <cstring>
#include <limits>

#include "Encoding.hpp"
#include "cdr/cdr_string.h"
#include "cdr/streamCopy.hpp"
#include "disc/disc_builtinProperty.h"
#include "log/DiscLog.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_buffer.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::disc;

constexpr uint32_t kStringBound = 0x7FFFFBFF;
constexpr uint32_t kReadBound = 0x7FFFFFFF;
constexpr uint64_t kOriginWord = 4;
constexpr int kArrayAlignment = 8;

uint64_t roundUp8(uint64_t n) {
    return (n + 7) & ~uint64_t{7};
}
uint32_t stringSize(uint32_t at, const char *text) {
    return pad4(at) + 4 + (text != nullptr ? static_cast<uint32_t>(std::strlen(text)) + 1 : 0);
}

void fail(const char *what) {
    DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, what);
}

// The stream confined to the bytes from its position, aligning from there.
MOXCdrStream valueStream(const MOXCdrStream *stream) {
    MOXCdrStream copy = *stream;
    pavo::cdr::narrow(&copy, pavo::cdr::lengthLeft(stream));
    return copy;
}

// A received count that cannot fit in what is left (each element takes at
// least minimumBytes) is refused before anything is sized by it.
bool readCount(MOXCdrStream *s, uint32_t &count, uint64_t minimumBytes) {
    return readU32(s, count) && count <= pavo::cdr::bytesLeft(s) / minimumBytes;
}

// First pass: the bytes a received value needs in memory, counted as the
// second pass carves them. 0 and the step that failed, or 1.
int measure(MOXCdrStream *s, uint64_t &size, const char *&failure) {
    uint32_t length = 0;
    if (MOXCdrStream_skipStringAndGetLength(s, kStringBound, &length) == 0) {
        failure = "skip class_id";
        return 0;
    }
    uint32_t count = 0;
    if (!readCount(s, count, 8)) {
        failure = "get number of properties";
        return 0;
    }
    size = roundUp8(kOriginWord + length) + uint64_t{count} * sizeof(PRESProperty);
    for (uint32_t i = 0; i < count; ++i) {
        if (MOXCdrStream_skipStringAndGetLength(s, kStringBound, &length) == 0) {
            failure = "skip property name";
            return 0;
        }
        size += length;
        if (MOXCdrStream_skipStringAndGetLength(s, kStringBound, &length) == 0) {
            failure = "skip property value";
            return 0;
        }
        size += length;
    }
    if (!readCount(s, count, 8)) {
        failure = "get number of binary_properties";
        return 0;
    }
    size = roundUp8(size) + uint64_t{count} * sizeof(PRESBinaryProperty);
    for (uint32_t i = 0; i < count; ++i) {
        if (MOXCdrStream_skipStringAndGetLength(s, kStringBound, &length) == 0) {
            failure = "skip binary_property name";
            return 0;
        }
        size += length;
        uint32_t elements = 0;
        uint32_t bytes = 0;
        if (MOXCdrStream_skipPrimitiveSequenceAndGetLength(s, &elements, MOX_CDR_OCTET_TYPE,
                                                           &bytes) == 0) {
            failure = "skip binary_property value";
            return 0;
        }
        size += elements;
    }
    return 1;
}

// With the encapsulation flag an element starts with a 4-byte header whose
// id must be one of the CDR ids.
bool skipElementHeader(MOXCdrStream *s, int deserializeEncapsulation) {
    if (deserializeEncapsulation == 0) {
        return true;
    }
    uint16_t id = 0;
    if (MOXCdrStream_peekEncapsulationId(s, &id) == 0 || id > 11 || id == 4 || id == 5) {
        return false;
    }
    return pavo::cdr::skip(s, 4);
}

// A piece of the manager's buffer for the string at the position, its length
// with the NUL; the stream moves past the string.
char *carveString(REDABufferManager *manager, MOXCdrStream *s, const char *skipFailure,
                  const char *getFailure) {
    uint32_t length = 0;
    if (MOXCdrStream_skipStringAndGetLength(s, kStringBound, &length) == 0) {
        fail(skipFailure);
        return nullptr;
    }
    auto *piece = static_cast<char *>(REDABufferManager_getBuffer(manager, length, 1));
    if (piece == nullptr) {
        fail(getFailure);
    }
    return piece;
}

bool carveProperties(PRESSequenceProperty &list, REDABufferManager *manager, MOXCdrStream *s) {
    uint32_t count = 0;
    if (!readCount(s, count, 8)) {
        return false;
    }
    auto *entries = static_cast<PRESProperty *>(REDABufferManager_getBuffer(
        manager, count * static_cast<uint32_t>(sizeof(PRESProperty)), kArrayAlignment));
    if (entries == nullptr) {
        return false;
    }
    list = PRESSequenceProperty{count, 0, entries};
    for (uint32_t i = 0; i < count; ++i) {
        if (DISCBuiltin_initializePropertyDeserializationBufferPointersFromStream(
                nullptr, &entries[i], 0, 1, manager, s, nullptr) == 0) {
            return false;
        }
    }
    return true;
}

bool carveBinaryProperties(PRESSequenceBinaryProperty &list, REDABufferManager *manager,
                           MOXCdrStream *s) {
    uint32_t count = 0;
    if (!readCount(s, count, 8)) {
        return false;
    }
    auto *entries = static_cast<PRESBinaryProperty *>(REDABufferManager_getBuffer(
        manager, count * static_cast<uint32_t>(sizeof(PRESBinaryProperty)), kArrayAlignment));
    if (entries == nullptr) {
        return false;
    }
    list = PRESSequenceBinaryProperty{count, 0, entries};
    for (uint32_t i = 0; i < count; ++i) {
        if (DISCBuiltin_initializeBinaryPropertyDeserializationBufferPointersFromStream(
                nullptr, &entries[i], 0, 1, manager, s, nullptr) == 0) {
            return false;
        }
    }
    return true;
}

bool readProperties(PRESSequenceProperty &list, MOXCdrStream *s) {
    uint32_t count = 0;
    if (!readU32(s, count) || count != list.maximum) {
        fail("look at properties length");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (DISCBuiltin_deserializeProperty(nullptr, &list.properties[i], s, 0, 1, nullptr) == 0) {
            return false;
        }
        list.length = i + 1;
    }
    return true;
}

bool readBinaryProperties(PRESSequenceBinaryProperty &list, MOXCdrStream *s) {
    uint32_t count = 0;
    if (!readU32(s, count) || count != list.maximum) {
        fail("look at binary_properties length");
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (DISCBuiltin_deserializeBinaryProperty(nullptr, &list.properties[i], s, 0, 1, nullptr) ==
            0) {
            return false;
        }
        list.length = i + 1;
    }
    return true;
}

void resetHolder(PRESDataHolder *holder) {
    holder->classId = nullptr;
    holder->properties = PRESSequenceProperty{0, 0, nullptr};
    holder->binaryProperties = PRESSequenceBinaryProperty{0, 0, nullptr};
}

// Size of one element for the array-size helper's convention: with an
// encapsulation header counted, ids outside 0..3 and 6..11 give 1.
bool elementStart(int includeEncapsulation, uint16_t encapsulationId, uint32_t &a,
                  uint32_t &header) {
    header = 0;
    if (includeEncapsulation == 0) {
        return true;
    }
    if (encapsulationId > 11 || encapsulationId == 4 || encapsulationId == 5) {
        return false;
    }
    header = pad2(a) + 4;
    a = 0;
    return true;
}

} // namespace

extern "C" {

int DISCBuiltin_initializePropertyDeserializationBufferPointersFromStream(
    void *, PRESProperty *element, int deserializeEncapsulation, int, REDABufferManager *manager,
    MOXCdrStream *stream, void *) {
    if (!skipElementHeader(stream, deserializeEncapsulation)) {
        return 0;
    }
    element->propagate = 1;
    element->name = carveString(manager, stream, "skip name", "get name buffer");
    element->value = element->name != nullptr
                         ? carveString(manager, stream, "skip value", "get value buffer")
                         : nullptr;
    return element->value != nullptr ? 1 : 0;
}

int DISCBuiltin_initializeBinaryPropertyDeserializationBufferPointersFromStream(
    void *, PRESBinaryProperty *element, int deserializeEncapsulation, int,
    REDABufferManager *manager, MOXCdrStream *stream, void *) {
    if (!skipElementHeader(stream, deserializeEncapsulation)) {
        return 0;
    }
    element->propagate = 1;
    element->name = carveString(manager, stream, "skip name", "get name buffer");
    uint32_t length = 0;
    uint32_t bytes = 0;
    if (element->name == nullptr || MOXCdrStream_skipPrimitiveSequenceAndGetLength(
                                        stream, &length, MOX_CDR_OCTET_TYPE, &bytes) == 0) {
        fail("skip value");
        return 0;
    }
    element->value.buffer =
        static_cast<unsigned char *>(REDABufferManager_getBuffer(manager, length, 1));
    element->value.maximum = length;
    element->value.length = 0;
    if (length > 0 && element->value.buffer == nullptr) {
        fail("get value buffer");
        return 0;
    }
    return 1;
}

int DISCBuiltin_deserializeProperty(void *, PRESProperty *element, MOXCdrStream *stream,
                                    int deserializeEncapsulation, int, void *) {
    if (!skipElementHeader(stream, deserializeEncapsulation)) {
        return 0;
    }
    if (MOXCdrStream_deserializeString(stream, element->name, kReadBound) == 0) {
        fail("deserialize name");
        return 0;
    }
    if (MOXCdrStream_deserializeString(stream, element->value, kReadBound) == 0) {
        fail("deserialize value");
        return 0;
    }
    element->propagate = 1;
    return 1;
}

int DISCBuiltin_deserializeBinaryProperty(void *, PRESBinaryProperty *element, MOXCdrStream *stream,
                                          int deserializeEncapsulation, int, void *) {
    if (!skipElementHeader(stream, deserializeEncapsulation)) {
        return 0;
    }
    if (MOXCdrStream_deserializeString(stream, element->name, kReadBound) == 0) {
        fail("deserialize name");
        return 0;
    }
    uint32_t length = 0;
    if (!pavo::cdr::align(stream, 4) || MOXCdrStream_lookUnsignedLong(stream, &length) == 0 ||
        length > element->value.maximum) {
        fail("look at value length");
        return 0;
    }
    if (MOXCdrStream_deserializePrimitiveSequence(stream, element->value.buffer,
                                                  &element->value.length, element->value.maximum,
                                                  MOX_CDR_OCTET_TYPE) == 0) {
        fail("deserialize value");
        return 0;
    }
    element->propagate = 1;
    return 1;
}

int DISCBuiltin_serializePropertyDdsSequence(MOXCdrStream *stream,
                                             const PRESSequenceProperty *list) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < list->length; ++i) {
        count += list->properties[i].propagate != 0 ? 1 : 0;
    }
    if (!writeU32(stream, count)) {
        fail("serialize length");
        return 0;
    }
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESProperty &entry = list->properties[i];
        if (entry.propagate == 0) {
            continue;
        }
        if (entry.name == nullptr || entry.value == nullptr) {
            return 0;
        }
        if (MOXCdrStream_serializeString(stream, entry.name, kStringBound) == 0) {
            fail("serialize name");
            return 0;
        }
        if (MOXCdrStream_serializeString(stream, entry.value, kStringBound) == 0) {
            fail("serialize value");
            return 0;
        }
    }
    return 1;
}

int DISCBuiltin_serializeBinaryPropertyDdsSequence(MOXCdrStream *stream,
                                                   const PRESSequenceBinaryProperty *list) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < list->length; ++i) {
        count += list->properties[i].propagate != 0 ? 1 : 0;
    }
    if (!writeU32(stream, count)) {
        fail("serialize length");
        return 0;
    }
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESBinaryProperty &entry = list->properties[i];
        if (entry.propagate == 0) {
            continue;
        }
        if (entry.name == nullptr) {
            return 0;
        }
        if (MOXCdrStream_serializeString(stream, entry.name, kStringBound) == 0) {
            fail("serialize name");
            return 0;
        }
        if (MOXCdrStream_serializePrimitiveSequence(stream, entry.value.buffer, entry.value.length,
                                                    entry.value.maximum, MOX_CDR_OCTET_TYPE) == 0) {
            fail("serialize value");
            return 0;
        }
    }
    return 1;
}

int DISCBuiltin_serializeDataHolder(DISC_SERIALIZE_VALUE(PRESDataHolder)) {
    if (MOXCdrStream_serializeString(stream, value->classId, kStringBound) == 0) {
        fail("serialize class_id");
        return 0;
    }
    if (DISCBuiltin_serializePropertyDdsSequence(stream, &value->properties) == 0) {
        fail("serialize properties");
        return 0;
    }
    if (DISCBuiltin_serializeBinaryPropertyDdsSequence(stream, &value->binaryProperties) == 0) {
        fail("serialize binary_properties");
        return 0;
    }
    return 1;
}

uint32_t DISCBuiltin_getPropertySerializedSize(void *, int includeEncapsulation,
                                               uint16_t encapsulationId, uint32_t a,
                                               const PRESProperty *property) {
    uint32_t header = 0;
    if (!elementStart(includeEncapsulation, encapsulationId, a, header)) {
        return 1;
    }
    const uint32_t start = a;
    a += stringSize(a, property->name);
    a += stringSize(a, property->value);
    return header + a - start;
}

uint32_t DISCBuiltin_getBinaryPropertySerializedSize(void *, int includeEncapsulation,
                                                     uint16_t encapsulationId, uint32_t a,
                                                     const PRESBinaryProperty *property) {
    uint32_t header = 0;
    if (!elementStart(includeEncapsulation, encapsulationId, a, header)) {
        return 1;
    }
    const uint32_t start = a;
    a += stringSize(a, property->name);
    a += pad4(a) + 4 + property->value.length;
    return header + a - start;
}

uint32_t DISCBuiltin_getBinaryPropertySeqSerializedSizeI(void *, int includeEncapsulation,
                                                         uint16_t encapsulationId, uint32_t a,
                                                         const PRESSequenceBinaryProperty *list) {
    uint32_t header = 0;
    if (!elementStart(includeEncapsulation, encapsulationId, a, header)) {
        return 1;
    }
    const uint32_t start = a;
    a += pad4(a) + 4;
    for (uint32_t i = 0; i < list->length; ++i) {
        if (list->properties[i].propagate != 0) {
            a +=
                DISCBuiltin_getBinaryPropertySerializedSize(nullptr, 0, 0, a, &list->properties[i]);
        }
    }
    return header + a - start;
}

uint32_t DISCBuiltin_getBinaryPropertySeqSerializedSize(const PRESSequenceBinaryProperty *list) {
    return DISCBuiltin_getBinaryPropertySeqSerializedSizeI(nullptr, 0, 0, 0, list);
}

uint32_t DISCBuiltin_getDataHolderSerializedSize(const PRESDataHolder *holder) {
    if (holder == nullptr) {
        return 0;
    }
    uint32_t size = stringSize(0, holder->classId);
    size += pad4(size) + 4;
    for (uint32_t i = 0; i < holder->properties.length; ++i) {
        if (holder->properties.properties[i].propagate != 0) {
            size += DISCBuiltin_getPropertySerializedSize(nullptr, 0, 0, size,
                                                          &holder->properties.properties[i]);
        }
    }
    size += pad4(size);
    return size + DISCBuiltin_getBinaryPropertySeqSerializedSize(&holder->binaryProperties);
}

void *DISCBuiltin_createDataHolderBuffer(REDAFastBufferPool *pool, int32_t size) {
    uint32_t *buffer = nullptr;
    if (pool != nullptr && REDAFastBufferPool_getBufferSize(pool) >= size) {
        buffer = static_cast<uint32_t *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
        if (buffer == nullptr) {
            DISCLog_exception(&MOX_LOG_CREATION_FAILURE_s, "DataHolder fast buffer");
            return nullptr;
        }
        *buffer = DISC_DATA_HOLDER_BUFFER_FROM_POOL;
        return buffer;
    }
    if (MOXOsapiHeap_allocateBufferAligned(&buffer, size, 8) == 0 || buffer == nullptr) {
        DISCLog_exception(&MOX_LOG_CREATION_FAILURE_s, "DataHolder dynamic buffer");
        return nullptr;
    }
    *buffer = DISC_DATA_HOLDER_BUFFER_FROM_HEAP;
    return buffer;
}

int DISCBuiltin_deleteDataHolder(REDAFastBufferPool *pool, PRESDataHolder *holder) {
    if (holder->classId == nullptr) {
        return 1;
    }
    char *buffer = holder->classId - kOriginWord;
    uint32_t origin = 0;
    std::memcpy(&origin, buffer, sizeof origin);
    if (origin == DISC_DATA_HOLDER_BUFFER_FROM_POOL && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
    } else if (origin == DISC_DATA_HOLDER_BUFFER_FROM_HEAP) {
        MOXOsapiHeap_freeBufferAligned(buffer);
    } else {
        fail("unexpected allocationKind");
        return 0;
    }
    resetHolder(holder);
    return 1;
}

int DISCBuiltin_initializeDataHolderDeserializationBufferPointersFromStream(
    PRESDataHolder *holder, REDABufferManager *manager, MOXCdrStream *stream) {
    if (REDABufferManager_getBuffer(manager, kOriginWord, 4) == nullptr) {
        fail("get allocationKind buffer");
        return 0;
    }
    holder->classId = carveString(manager, stream, "skip class_id", "get class_id buffer");
    if (holder->classId == nullptr) {
        return 0;
    }
    if (!carveProperties(holder->properties, manager, stream)) {
        fail("initialize properties buffer pointers");
        return 0;
    }
    if (!carveBinaryProperties(holder->binaryProperties, manager, stream)) {
        fail("initialize binary_properties buffer pointers");
        return 0;
    }
    return 1;
}

int DISCBuiltin_deserializeDataHolderNoAlloc(PRESDataHolder *holder, MOXCdrStream *stream) {
    if (MOXCdrStream_deserializeString(stream, holder->classId, kReadBound) == 0) {
        fail("deserialize class_id");
        return 0;
    }
    if (!readProperties(holder->properties, stream)) {
        fail("deserialize properties");
        return 0;
    }
    if (!readBinaryProperties(holder->binaryProperties, stream)) {
        fail("deserialize binary_properties");
        return 0;
    }
    return 1;
}

int DISCBuiltin_deserializeDataHolderToBuffer(PRESDataHolder *holder, MOXCdrStream *stream,
                                              REDABufferManager *manager) {
    char *start = stream->currentPosition;
    if (DISCBuiltin_initializeDataHolderDeserializationBufferPointersFromStream(holder, manager,
                                                                                stream) == 0) {
        fail("initialize buffer pointers");
        return 0;
    }
    stream->currentPosition = start;
    if (DISCBuiltin_deserializeDataHolderNoAlloc(holder, stream) == 0) {
        fail("deserialize sample");
        return 0;
    }
    return 1;
}

int DISCBuiltin_deserializeDataHolder(PRESDataHolder *holder, REDAFastBufferPool *pool,
                                      MOXCdrStream *stream) {
    if (holder->classId != nullptr || holder->properties.properties != nullptr ||
        holder->binaryProperties.properties != nullptr) {
        DISCLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "%s",
                            "Found more than one occurrence of this parameter in the sample");
        return 0;
    }
    // Sized, carved and read from one copy of the value: a length read again
    // by a later pass is the one the earlier pass made room for.
    const MOXCdrStream value = valueStream(stream);
    const pavo::cdr::StreamCopy copy(&value);
    if (!copy.ok()) {
        DISCLog_exception(&MOX_LOG_CREATION_FAILURE_s, "DataHolder value copy");
        return 0;
    }
    MOXCdrStream first = copy.stream();
    uint64_t size = 0;
    const char *failure = nullptr;
    if (measure(&first, size, failure) == 0 || size > std::numeric_limits<uint32_t>::max()) {
        if (failure != nullptr) {
            fail(failure);
        } else {
            DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                                "%s value (%llu) exceeds max. representable %s.\n",
                                "current_alignment", static_cast<unsigned long long>(size),
                                "UINT32");
        }
        fail("get deserialized sample size of DataHolder");
        return 0;
    }
    if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        DISCLog_paramString(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                            "%s value (%u) exceeds max. representable %s.\n", "deserializedSize",
                            static_cast<unsigned>(size), "INT32");
        return 0;
    }
    void *buffer = DISCBuiltin_createDataHolderBuffer(pool, static_cast<int32_t>(size));
    if (buffer == nullptr) {
        fail("create DataHolder buffer");
        return 0;
    }
    REDABufferManager manager = {static_cast<int32_t>(size), static_cast<char *>(buffer),
                                 static_cast<char *>(buffer), 0};
    MOXCdrStream second = copy.stream();
    if (DISCBuiltin_deserializeDataHolderToBuffer(holder, &second, &manager) == 0) {
        fail("deserialize DataHolder");
        if (holder->classId == nullptr) {
            // Nothing was carved: give the buffer back by hand.
            holder->classId = static_cast<char *>(buffer) + kOriginWord;
        }
        DISCBuiltin_deleteDataHolder(pool, holder);
        resetHolder(holder);
        return 0;
    }
    stream->currentPosition += copy.consumed(second);
    return 1;
}

void DISCBuiltin_printDataHolder(const PRESDataHolder *value, const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    MOXCdrType_printString(value->classId, "classId", indent + 1);
    printU32(value->properties.length, "properties", indent + 1);
    for (uint32_t i = 0; value->properties.properties != nullptr && i < value->properties.length;
         ++i) {
        MOXCdrType_printString(value->properties.properties[i].name, "name", indent + 2);
        MOXCdrType_printString(value->properties.properties[i].value, "value", indent + 2);
    }
    printU32(value->binaryProperties.length, "binaryProperties", indent + 1);
    for (uint32_t i = 0;
         value->binaryProperties.properties != nullptr && i < value->binaryProperties.length; ++i) {
        MOXCdrType_printString(value->binaryProperties.properties[i].name, "name", indent + 2);
        printU32(value->binaryProperties.properties[i].value.length, "length", indent + 2);
    }
}

void DISCBuiltin_printPRESDDSSequence(const PRESDDSSequence *sequence, char *name, int indent) {
    if (sequence->sequenceInit == 0) {
        MOXCdrType_printIndent(indent);
        MOXLogParamString_printWithParams(0, 0, 0, __FILE__, __LINE__, __func__,
                                          "%s (uninitialized sequence)\n", name);
        return;
    }
    std::strcat(name, "(initialized sequence)");
    if (MOXCdrType_printPreamble(sequence, name, indent) == nullptr) {
        return;
    }
    const unsigned char owned = sequence->owned;
    MOXCdrType_printBoolean(&owned, "owned", indent + 1);
    printU32(sequence->absolute_maximum, "absolute_maximum", indent + 1);
    printI32(sequence->maximum, "maximum", indent + 1);
    printI32(sequence->length, "length", indent + 1);
    const MOXXCdrTypeAllocationParams &allocation = sequence->elementAllocationParams;
    MOXCdrType_printPreamble(&allocation, "elementAllocationParams", indent + 1);
    MOXCdrType_printBoolean(&allocation.allocatePointers, "allocatePointers", indent + 2);
    MOXCdrType_printBoolean(&allocation.allocateOptionalMembers, "allocateOptionalMembers",
                            indent + 2);
    MOXCdrType_printBoolean(&allocation.allocateMemory, "allocateMemory", indent + 2);
    const MOXXCdrTypeDeallocationParams &deallocation = sequence->elementDeallocationParams;
    MOXCdrType_printPreamble(&deallocation, "elementAllocationParams", indent + 1);
    MOXCdrType_printBoolean(&deallocation.deletePointers, "deletePointers", indent + 2);
    MOXCdrType_printBoolean(&deallocation.deleteOptionalMembers, "deleteOptionalMembers",
                            indent + 2);
}

} // extern "C"
