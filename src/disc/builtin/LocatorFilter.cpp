// The locator filter property of publication data.
#include <cstring>

#include "Encoding.hpp"
#include "cdr/cdr_string.h"
#include "disc/disc_builtinFilter.h"
#include "log/DiscLog.h"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::disc;

constexpr uint64_t kNameArea = PRES_LOCATOR_FILTER_NAME_BUFFER_SIZE;
constexpr uint64_t kFilterSize = sizeof(PRESLocatorFilter);
// Kind, address and port: 4 + 16 + 4 bytes. It must agree with writeLocator, readLocator and
// skipLocator.
constexpr uint64_t kLocatorWireSize = 24;
constexpr int32_t kMaximumLocators = PRES_LOCATOR_LIST_MAX_COUNT;

bool writeLocator(MOXCdrStream *s, const MOXNetioLocator &locator) {
    return writeI32(s, locator.kind) &&
           MOXCdrStream_serializePrimitiveArray(s, locator.address.network_ordered_value, 16,
                                                MOX_CDR_OCTET_TYPE) != 0 &&
           writeU32(s, locator.port);
}

bool readLocator(MOXCdrStream *s, MOXNetioLocator &locator) {
    std::memset(&locator, 0, sizeof locator);
    return readI32(s, locator.kind) &&
           MOXCdrStream_deserializePrimitiveArray(s, locator.address.network_ordered_value, 16,
                                                  MOX_CDR_OCTET_TYPE) != 0 &&
           readU32(s, locator.port);
}

// Moves past one locator without storing it: 20 bytes cover the kind and the address, the last 4
// the port. The alignment steps keep the position where readLocator would have left it.
bool skipLocator(MOXCdrStream *s) {
    return pavo::cdr::align(s, 4) && pavo::cdr::skip(s, 20) && pavo::cdr::align(s, 4) &&
           pavo::cdr::skip(s, 4);
}

bool writeFilter(MOXCdrStream *s, const PRESLocatorFilter &filter) {
    const int32_t count = filter.locators.count;
    // The count is checked before it is written, since it also bounds the loop over the fixed
    // locator array.
    if (count < 0 || count > kMaximumLocators || !writeI32(s, count)) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!writeLocator(s, filter.locators.locators[i])) {
            return false;
        }
    }
    return MOXCdrStream_serializeString(s, reinterpret_cast<const char *>(filter.expression.buffer),
                                        filter.expression.length + 1) != 0;
}

bool readFilter(MOXCdrStream *s, PRESLocatorFilterQosProperty *value, PRESLocatorFilter &filter,
                uint64_t expressionBound) {
    std::memset(&filter, 0, sizeof filter);
    int32_t count = 0;
    // A count that the remaining bytes can't hold is refused before looping: with 100 bytes left,
    // 100 / 24 allows at most 4 locators. The negative test comes first because the cast to
    // unsigned would turn such a count into a huge one.
    if (!readI32(s, count) || count < 0 ||
        uint64_t(count) > pavo::cdr::bytesLeft(s) / kLocatorWireSize) {
        return false;
    }
    if (count > kMaximumLocators) {
        DISCLog_warn(&DISC_LOG_TOO_MANY_LOCATORS_dsd, count, "locator filter qos",
                     kMaximumLocators);
    }
    for (int32_t i = 0; i < count; ++i) {
        // Locators beyond the array's capacity are still consumed, as the expression follows them
        // in the stream. With a capacity of N and N + 2 received, the first N are stored and two
        // are skipped.
        if (i < kMaximumLocators ? !readLocator(s, filter.locators.locators[i]) : !skipLocator(s)) {
            return false;
        }
    }
    filter.locators.count = count > kMaximumLocators ? kMaximumLocators : count;
    uint32_t length = 0;
    // The length is only looked at here, not consumed, because deserializeString reads it again.
    // Checking it beforehand keeps an expression within its share of the buffer; a bound of 0
    // means there is no room for one at all.
    if (expressionBound == 0 || !pavo::cdr::align(s, 4) ||
        MOXCdrStream_lookUnsignedLong(s, &length) == 0 || length > expressionBound) {
        return false;
    }
    // Expressions are packed one after another; expressionSpaceLength is the offset of the first
    // free byte. They live in the same pool buffer as the filters and are not freed separately.
    unsigned char *expression = value->expressionSpace + value->expressionSpaceLength;
    if (MOXCdrStream_deserializeString(s, reinterpret_cast<char *>(expression),
                                       static_cast<uint32_t>(expressionBound)) == 0) {
        return false;
    }
    // An empty expression still takes one byte, so its sequence is never of length 0. Lengths of
    // 6, 0 and 4 advance the offset to 6, 7 and 11.
    const uint32_t stored = length == 0 ? 1 : length;
    filter.expression = PRESSequenceOctet{stored, stored, expression};
    value->expressionSpaceLength += stored;
    return true;
}

} // namespace

extern "C" {

int DISCBuiltin_serializeLocatorFilterQosProperty(
    DISC_SERIALIZE_VALUE(PRESLocatorFilterQosProperty)) {
    bool ok = writeU32(stream, value->length);
    // The filter name goes out only when there are filters. The reader relies on this: after a
    // count of 0 it returns without looking for a name.
    if (ok && value->length > 0) {
        ok = MOXCdrStream_serializeString(stream, value->filterName,
                                          PRES_LOCATOR_FILTER_NAME_BUFFER_SIZE) != 0;
        for (uint32_t i = 0; ok && i < value->length; ++i) {
            ok = writeFilter(stream, value->filters[i]);
        }
    }
    if (!ok) {
        DISCLog_exception(&MOX_LOG_ANY_s, "locator filter serialization error");
        return 0;
    }
    return 1;
}

int DISCBuiltin_deserializeLocatorFilterQosProperty(REDAFastBufferPool *pool,
                                                    PRESLocatorFilterQosProperty *value,
                                                    MOXCdrStream *stream) {
    if (pool == nullptr) {
        DISCLog_exception(&DISC_LOG_UNMATCHED_MAX_LENGTH_d, 0);
        return 0;
    }
    auto *buffer = static_cast<unsigned char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    if (buffer == nullptr) {
        DISCLog_warn(&DISC_LOG_OUT_OF_BUFFERS);
        return 0;
    }
    // From here value->filters holds the pool buffer. The error returns below leave it there
    // instead of giving it back to the pool; only the path for a count of 0 returns it.
    value->filters = reinterpret_cast<PRESLocatorFilter *>(buffer);
    value->maximum = 0;
    value->length = 0;
    value->filterName[0] = '\0';
    value->expressionSpace = nullptr;
    value->expressionSpaceMaximum = 0;
    value->expressionSpaceLength = 0;
    uint32_t count = 0;
    if (!readU32(stream, count)) {
        return 0;
    }
    value->maximum = count;
    if (count == 0) {
        REDAFastBufferPool_returnBuffer(pool, buffer);
        value->filters = nullptr;
        return 1;
    }
    // One pool buffer holds everything: first the array of count filters, then kNameArea bytes,
    // then the expressions. The check below asks for at least one expression byte per filter, and
    // everything after it relies on count having passed.
    const auto size = static_cast<uint64_t>(REDAFastBufferPool_getBufferSize(pool));
    // In 64 bits: no received count wraps the room check.
    if (size < (kFilterSize + 1) * count + kNameArea) {
        return 0;
    }
    if (MOXCdrStream_deserializeString(stream, value->filterName, kNameArea) == 0) {
        return 0;
    }
    const uint64_t expressionsAt = kFilterSize * count + kNameArea;
    value->expressionSpace = buffer + expressionsAt;
    value->expressionSpaceMaximum = static_cast<uint32_t>(size - expressionsAt);
    // The space left is split evenly so that no expression can use up the room of later ones. With
    // 300 bytes left and 3 filters, each share is 100 and the bound 99. A share of 1 gives a bound
    // of 0, which readFilter refuses.
    const uint64_t share = (size - expressionsAt) / count;
    const uint64_t expressionBound = share > 0 ? share - 1 : 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!readFilter(stream, value, value->filters[i], expressionBound)) {
            return 0;
        }
        // Raised only after a filter has been read completely, so after a failure length covers
        // just the finished entries, although maximum already holds the received count.
        value->length = i + 1;
    }
    return 1;
}

void DISCBuiltin_printLocatorFilterQosProperty(const PRESLocatorFilterQosProperty *value,
                                               const char *name, int indent) {
    if (MOXCdrType_printPreamble(value, name, indent) == nullptr) {
        return;
    }
    printU32(value->length, "length", indent + 1);
    // Guards against a null filter array, and the inner loop also stops at the array's capacity,
    // so printing stays within bounds whatever count the value carries.
    for (uint32_t i = 0; value->filters != nullptr && i < value->length; ++i) {
        const PRESLocatorFilter &filter = value->filters[i];
        printI32(filter.locators.count, "locator count", indent + 1);
        for (int32_t k = 0; k < filter.locators.count && k < kMaximumLocators; ++k) {
            const MOXNetioLocator &locator = filter.locators.locators[k];
            printI32(locator.kind, "transport", indent + 2);
            MOXCdrType_printArray(locator.address.network_ordered_value, 16, 1,
                                  MOXCdrType_printOctet, "address", indent + 2);
            printU32(locator.port, "port", indent + 2);
        }
        MOXCdrType_printString(reinterpret_cast<const char *>(filter.expression.buffer),
                               "filter expression", indent + 1);
    }
}

uint32_t
DISCBuiltin_getLocatorFilterQosPropertyMaxSizeSerialized(uint32_t a, uint32_t maximumFilters,
                                                         uint32_t maximumExpressionLength) {
    // The per-filter part grows with the expression bound: 2 filters with expressions of up to 100
    // bytes give 2 * (100 + 488) = 1176, before the terms for alignment and the leading count. The
    // arithmetic is 32-bit and wraps for very large arguments.
    return maximumFilters * (maximumExpressionLength + 488) + pad4(a) + 4;
}

} // extern "C"
