// Property lists and data tags: a count and name/value string pairs.
#include <cstring>

#include "Encoding.hpp"
#include "cdr/cdr_string.h"
#include "disc/disc_builtinProperty.h"
#include "log/DiscLog.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::disc;

// Each entry takes at least its two string lengths.
constexpr uint64_t kMinimumEntryBytes = 8;

// The bound left for the next string of a value started at start.
uint32_t boundLeft(const MOXCdrStream *stream, const char *start, int32_t maximumLength) {
    const int64_t written = stream->currentPosition - start;
    return written < maximumLength ? static_cast<uint32_t>(maximumLength - written) : 0;
}

bool writeEntryString(MOXCdrStream *stream, const char *text, const char *start,
                      int32_t maximumLength) {
    const uint32_t bound = boundLeft(stream, start, maximumLength);
    return bound > 0 && MOXCdrStream_serializeString(stream, text, bound) != 0;
}

struct ListKind {
    const char *listName;  // "property", "data tag"
    const char *entryName; // "properties", "data tags"
    const char *limitName;
    int droppedLevel;
};
constexpr ListKind kProperties = {"property", "properties",
                                  "participant/writer/reader_property_list_max_length",
                                  MOX_LOG_BIT_LOCAL};
constexpr ListKind kDataTags = {"data tag", "data tags", "writer/reader_data_tag_list_max_length",
                                MOX_LOG_BIT_WARN};

// One received string into the string area, when it fits: 1 read, 0 does
// not fit, -1 runs past the value.
int readEntryString(MOXCdrStream *stream, PRESPropertyQosPolicy *list, char *&out) {
    out = nullptr;
    uint32_t length = 0;
    if (!pavo::cdr::align(stream, 4) || MOXCdrStream_lookUnsignedLong(stream, &length) == 0 ||
        length > pavo::cdr::bytesLeft(stream) - 4) {
        return -1;
    }
    const uint32_t room = list->stringMaximum - list->stringLength;
    const uint32_t needed = length == 0 ? 1 : length;
    if (needed > room) {
        return 0;
    }
    char *destination = list->stringBuffer + list->stringLength;
    if (MOXCdrStream_deserializeString(stream, destination, room) == 0) {
        return -1;
    }
    out = destination;
    list->stringLength += needed;
    return 1;
}

int deserializeList(MOXCdrStream *stream, PRESPropertyQosPolicy *list, REDAFastBufferPool *pool,
                    uint32_t maximumEntries, uint32_t maximumStringBytes, const char *entityName,
                    int receivedPropagate) {
    const ListKind &kind = receivedPropagate != 0 ? kProperties : kDataTags;
    const char *topic = entityName != nullptr && entityName[0] != '\0' ? entityName : "unknown";
    if (list->properties.properties != nullptr) {
        DISCLog_paramString(MOX_LOG_BIT_WARN, &MOX_LOG_FAILED_TO_DESERIALIZE_TEMPLATE, "%s",
                            "Found more than one occurrence of parameter property list in the "
                            "sample");
        return 0;
    }
    std::memset(list, 0, sizeof(*list));
    uint32_t count = 0;
    if (!readU32(stream, count) || count > pavo::cdr::bytesLeft(stream) / kMinimumEntryBytes) {
        DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, "property list de-serialization error");
        return 0;
    }
    if (count == 0) {
        return 1;
    }
    void *buffer = pool != nullptr ? REDAFastBufferPool_getBufferWithSize(pool, -1) : nullptr;
    if (pool != nullptr && buffer == nullptr) {
        DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, "property pool resources exhausted");
    }
    if (buffer == nullptr) {
        DISCLog_logAt(kind.droppedLevel, &DISC_LOG_LIST_NOT_RECEIVED_ss, kind.listName,
                      kind.limitName);
        return 1;
    }
    // The buffer holds the entries and then the strings; a pool smaller
    // than the limits ask for bounds them.
    const auto size = static_cast<uint64_t>(REDAFastBufferPool_getBufferSize(pool));
    uint64_t entries = std::min<uint64_t>(maximumEntries, size / sizeof(PRESProperty));
    const uint64_t strings =
        std::min<uint64_t>(maximumStringBytes, size - entries * sizeof(PRESProperty));
    PRESSequenceProperty_initializeFromBuffer(list, static_cast<uint32_t>(entries),
                                              static_cast<uint32_t>(strings), buffer);
    if (count > entries) {
        DISCLog_warn(&DISC_LOG_NOT_ENOUGH_RESOURCES_ss, kind.entryName, topic);
        count = static_cast<uint32_t>(entries);
    }
    for (uint32_t i = 0; i < count; ++i) {
        PRESProperty &entry = list->properties.properties[i];
        entry.propagate = receivedPropagate;
        const int name = readEntryString(stream, list, entry.name);
        const int value = name == 1 ? readEntryString(stream, list, entry.value) : 0;
        if (name < 0 || value < 0) {
            DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, "property list de-serialization error");
            return 0;
        }
        if (value == 0) {
            DISCLog_warn(&DISC_LOG_NOT_ENOUGH_RESOURCES_ss, kind.entryName, topic);
            entry.value = nullptr;
            return 1;
        }
        list->properties.length = i + 1;
    }
    return 1;
}

} // namespace

extern "C" {

int DISCBuiltin_serializePropertyQosPolicy(MOXCdrStream *stream, const PRESSequenceProperty *list,
                                           int32_t maximumLength, int propagateOnly) {
    const char *start = stream->currentPosition;
    uint32_t count = 0;
    for (uint32_t i = 0; i < list->length; ++i) {
        count += propagateOnly == 0 || list->properties[i].propagate != 0 ? 1 : 0;
    }
    if (!writeU32(stream, count)) {
        DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, "serialize length");
        DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, "property list serialization error");
        return 0;
    }
    for (uint32_t i = 0; i < list->length; ++i) {
        const PRESProperty &entry = list->properties[i];
        if (propagateOnly != 0 && entry.propagate == 0) {
            continue;
        }
        const char *failure = nullptr;
        if (entry.name == nullptr || entry.value == nullptr) {
            failure = "";
        } else if (!writeEntryString(stream, entry.name, start, maximumLength)) {
            failure = "serialize name";
        } else if (!writeEntryString(stream, entry.value, start, maximumLength)) {
            failure = "serialize value";
        }
        if (failure != nullptr) {
            if (failure[0] != '\0') {
                DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, failure);
            }
            DISCLog_warn(&MOX_LOG_ANY_FAILURE_s, "property list serialization error");
            return 0;
        }
    }
    return 1;
}

int DISCBuiltin_serializePropertyQosPolicyI(void *endpointData, const PRESPropertyQosPolicy *value,
                                            MOXCdrStream *stream, int, uint16_t, int, void *) {
    return DISCBuiltin_serializePropertyQosPolicy(stream, &value->properties,
                                                  *static_cast<const int32_t *>(endpointData), 1);
}
int DISCBuiltin_serializeDataTagQosPolicy(void *endpointData, const PRESDataTagQosPolicy *value,
                                          MOXCdrStream *stream, int, uint16_t, int, void *) {
    return DISCBuiltin_serializePropertyQosPolicy(stream, &value->properties,
                                                  *static_cast<const int32_t *>(endpointData), 0);
}

int DISCBuiltin_deserializePropertyQosPolicyI(MOXCdrStream *stream, PRESPropertyQosPolicy *list,
                                              REDAFastBufferPool *pool, uint32_t maximumEntries,
                                              uint32_t maximumStringBytes, const char *entityName,
                                              int receivedPropagate) {
    return deserializeList(stream, list, pool, maximumEntries, maximumStringBytes, entityName,
                           receivedPropagate);
}
int DISCBuiltin_deserializePropertyQosPolicy(MOXCdrStream *stream, PRESPropertyQosPolicy *list,
                                             REDAFastBufferPool *pool, uint32_t maximumEntries,
                                             uint32_t maximumStringBytes, const char *entityName) {
    return deserializeList(stream, list, pool, maximumEntries, maximumStringBytes, entityName, 1);
}
int DISCBuiltin_deserializeDataTagQosPolicy(MOXCdrStream *stream, PRESDataTagQosPolicy *list,
                                            REDAFastBufferPool *pool, uint32_t maximumEntries,
                                            uint32_t maximumStringBytes, const char *entityName) {
    static_assert(sizeof(PRESDataTagQosPolicy) == sizeof(PRESPropertyQosPolicy));
    return deserializeList(stream, reinterpret_cast<PRESPropertyQosPolicy *>(list), pool,
                           maximumEntries, maximumStringBytes, entityName, 0);
}

uint32_t DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(uint32_t a, uint32_t maximumEntries,
                                                           uint32_t maximumStringBytes) {
    return pad4(a) + 4 + 16 * maximumEntries + maximumStringBytes;
}
uint32_t DISCBuiltin_getDataTagQosPolicyMaxSizeSerialized(uint32_t a, uint32_t maximumEntries,
                                                          uint32_t maximumStringBytes) {
    return DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(a, maximumEntries, maximumStringBytes);
}

void DISCBuiltin_printPropertyQosPolicy(const PRESPropertyQosPolicy *value, const char *name,
                                        int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printU32(value->properties.length, "length", indent + 1);
    printU32(value->properties.maximum, "maximum", indent + 1);
    for (uint32_t i = 0; value->properties.properties != nullptr && i < value->properties.length;
         ++i) {
        const PRESProperty &entry = value->properties.properties[i];
        if (entry.name != nullptr) {
            MOXCdrType_printString(entry.name, "name", indent + 1);
        }
        if (entry.value != nullptr) {
            MOXCdrType_printString(entry.value, "value", indent + 1);
        }
        printFlag(entry.propagate, "propagate", indent + 1);
    }
}

} // extern "C"
