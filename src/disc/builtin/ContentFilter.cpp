// The content filter property of subscription data.
#include <cstring>

#include "Encoding.hpp"
#include "cdr/cdr_string.h"
#include "disc/disc_builtinFilter.h"
#include "log/DiscLog.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::disc;

constexpr uint32_t kSizeOverhead = 67;
constexpr uint32_t kEmptyStringBound = 10;

const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// Writes text bound by what maximum leaves of the value started at start.
bool writeBounded(MOXCdrStream *s, const char *text, const char *start, uint32_t maximum) {
    const int64_t written = s->currentPosition - start;
    const uint32_t bound = written < maximum ? static_cast<uint32_t>(maximum - written) : 0;
    return bound > 0 && MOXCdrStream_serializeString(s, text, bound) != 0;
}

// Reads one string at the buffer's used end; on success *out points at it.
bool readField(MOXCdrStream *s, PRESContentFilterProperty *value, char *&out, const char *field) {
    uint32_t length = 0;
    if (!pavo::cdr::align(s, 4) || MOXCdrStream_lookUnsignedLong(s, &length) == 0 ||
        length > pavo::cdr::bytesLeft(s) - 4) {
        return false;
    }
    const uint32_t room = value->maximum - value->length;
    if ((length == 0 ? 1 : length) > room) {
        DISCLog_exception(&DISC_LOG_CONTENT_FILTER_FIELD_TOO_LONG_sd, field,
                          static_cast<int>(value->maximum));
        return false;
    }
    char *destination = value->buffer + value->length;
    if (MOXCdrStream_deserializeString(s, destination, room) == 0) {
        return false;
    }
    out = destination;
    value->length += static_cast<uint32_t>(std::strlen(destination)) + 1;
    return true;
}

bool readFilter(MOXCdrStream *s, PRESContentFilterProperty *value) {
    if (!readField(s, value, value->contentFilterName, "content filter name") ||
        !readField(s, value, value->relatedTopicName, "related topic name") ||
        !readField(s, value, value->filterName, "filter name") ||
        !readField(s, value, value->filterExpression, "filter expression")) {
        return false;
    }
    int32_t count = 0;
    if (!readI32(s, count) || count < 0 || uint64_t(count) > pavo::cdr::bytesLeft(s) / 4) {
        return false;
    }
    value->parameters = value->buffer + value->length;
    for (int32_t i = 0; i < count; ++i) {
        char *parameter = nullptr;
        if (!readField(s, value, parameter, "filter parameters")) {
            return false;
        }
        value->parameterCount = i + 1;
    }
    return true;
}

// The next packed parameter after p.
const char *nextParameter(const char *p) {
    return p + std::strlen(p) + 1;
}

} // namespace

extern "C" {

int DISCBuiltin_serializeContentFilterProperty(void *endpointData,
                                               const PRESContentFilterProperty *value,
                                               MOXCdrStream *stream, int, uint16_t, int, void *) {
    if (endpointData == nullptr) {
        DISCLog_exception(&MOX_LOG_ANY_s, "content filter serialization without a length bound");
        return 0;
    }
    const uint32_t maximum =
        static_cast<uint32_t>(*static_cast<const int32_t *>(endpointData)) + kSizeOverhead;
    const char *start = stream->currentPosition;
    bool ok = true;
    if (value->contentFilterName == nullptr) {
        for (int i = 0; ok && i < 5; ++i) {
            ok = MOXCdrStream_serializeString(stream, "", kEmptyStringBound) != 0;
        }
    } else {
        ok = writeBounded(stream, value->contentFilterName, start, maximum) &&
             writeBounded(stream, orEmpty(value->relatedTopicName), start, maximum) &&
             writeBounded(stream, orEmpty(value->filterName), start, maximum) &&
             writeBounded(stream, orEmpty(value->filterExpression), start, maximum) &&
             writeI32(stream, value->parameterCount);
        const char *parameter = value->parameters;
        for (int32_t i = 0; ok && i < value->parameterCount; ++i) {
            ok = writeBounded(stream, parameter, start, maximum);
            parameter = nextParameter(parameter);
        }
        const int64_t written = stream->currentPosition - start;
        ok = ok && written < maximum && maximum - written > 2;
    }
    if (!ok) {
        DISCLog_exception(&MOX_LOG_ANY_s, "content filter serialization error");
        return 0;
    }
    return 1;
}

int DISCBuiltin_deserializeContentFilterProperty(REDAFastBufferPool *pool,
                                                 PRESContentFilterProperty *value,
                                                 MOXCdrStream *stream) {
    std::memset(value, 0, sizeof *value);
    value->buffer = pool != nullptr
                        ? static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1))
                        : nullptr;
    if (value->buffer == nullptr) {
        DISCLog_exception(&MOX_LOG_ANY_s, "content filter de-serialization error");
        return 0;
    }
    value->maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    if (!readFilter(stream, value)) {
        DISCLog_exception(&MOX_LOG_ANY_s, "content filter de-serialization error");
        return 0;
    }
    if (value->contentFilterName[0] == '\0' || value->relatedTopicName[0] == '\0' ||
        value->filterName[0] == '\0') {
        REDAFastBufferPool_returnBuffer(pool, value->buffer);
        std::memset(value, 0, sizeof *value);
        DISCLog_exception(&MOX_LOG_ANY_s, "content filter de-serialization error");
        return 0;
    }
    return 1;
}

void DISCBuiltin_printContentFilterProperty(const PRESContentFilterProperty *value,
                                            const char *name, int indent) {
    if (value == nullptr || MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printU32(value->length, "length", indent + 1);
    printU32(value->maximum, "maximum", indent + 1);
    const char *labels[4] = {"contentFilterName", "relatedTopicName", "filterName",
                             "filterExpression"};
    const char *texts[4] = {value->contentFilterName, value->relatedTopicName, value->filterName,
                            value->filterExpression};
    for (int i = 0; i < 4; ++i) {
        if (texts[i] != nullptr) {
            MOXCdrType_printString(texts[i], labels[i], indent + 1);
        }
    }
    const char *parameter = value->parameters;
    for (int32_t i = 0; parameter != nullptr && i < value->parameterCount; ++i) {
        MOXCdrType_printString(parameter, "parameter", indent + 1);
        parameter = nextParameter(parameter);
    }
}

uint32_t DISCBuiltin_getContentFilterPropertyMaxSizeSerialized(uint32_t limit) {
    return limit + kSizeOverhead;
}

int DISCBuiltin_compareContentFilterProperty(const PRESContentFilterProperty *left,
                                             const PRESContentFilterProperty *right) {
    if (left == nullptr || right == nullptr) {
        return -1;
    }
    const char *a[4] = {left->contentFilterName, left->relatedTopicName, left->filterName,
                        left->filterExpression};
    const char *b[4] = {right->contentFilterName, right->relatedTopicName, right->filterName,
                        right->filterExpression};
    for (int i = 0; i < 4; ++i) {
        if (const int r = std::strcmp(orEmpty(a[i]), orEmpty(b[i])); r != 0) {
            return r;
        }
    }
    if (left->parameterCount != right->parameterCount) {
        return left->parameterCount - right->parameterCount;
    }
    const char *p = left->parameters;
    const char *q = right->parameters;
    for (int32_t i = 0; i < left->parameterCount; ++i) {
        if (const int r = std::strcmp(orEmpty(p), orEmpty(q)); r != 0) {
            return r;
        }
        p = p != nullptr ? nextParameter(p) : nullptr;
        q = q != nullptr ? nextParameter(q) : nullptr;
    }
    return 0;
}

int DISCBuiltin_copyContentFilterProperty(PRESContentFilterProperty *destination,
                                          const PRESContentFilterProperty *source) {
    if (destination == nullptr || source == nullptr || destination->buffer == nullptr ||
        destination->maximum < source->length) {
        return 0;
    }
    char *next = destination->buffer;
    char *const end = destination->buffer + destination->maximum;
    auto place = [&](const char *text, size_t length) -> char * {
        if (length > static_cast<size_t>(end - next)) {
            return nullptr;
        }
        char *at = next;
        std::memcpy(at, text, length);
        next += length;
        return at;
    };
    const char *texts[4] = {source->contentFilterName, source->relatedTopicName, source->filterName,
                            source->filterExpression};
    char **targets[4] = {&destination->contentFilterName, &destination->relatedTopicName,
                         &destination->filterName, &destination->filterExpression};
    for (int i = 0; i < 4; ++i) {
        *targets[i] = nullptr;
        if (texts[i] != nullptr &&
            (*targets[i] = place(texts[i], std::strlen(texts[i]) + 1)) == nullptr) {
            return 0;
        }
    }
    destination->parameters = next;
    const char *parameter = source->parameters;
    for (int32_t i = 0; parameter != nullptr && i < source->parameterCount; ++i) {
        if (place(parameter, std::strlen(parameter) + 1) == nullptr) {
            return 0;
        }
        parameter = nextParameter(parameter);
    }
    destination->parameterCount = source->parameterCount;
    destination->length = source->length;
    return 1;
}

} // extern "C"
