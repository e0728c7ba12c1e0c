// Locator QoS: loss probabilities, default encapsulations, locator filters
// and their policy, transport-encapsulation tables and flow controllers.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

#include "QosCommon.h"
#include "common/CommonSubmodule.h"
#include "log/PresLog.h"
#include "pres/pres_common.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_qos.h"

namespace {

// Three-way comparison without subtraction, so unsigned lengths cannot wrap: order(2u, 5u) gives
// -1, where 2u - 5u would be a huge positive number.
template <class T> int order(T a, T b) {
    return a == b ? 0 : (a > b ? 1 : -1);
}

// The encapsulation a data representation id stands for.
uint16_t encapsulationOf(int16_t id) {
    // The two named representations map to their little-endian ids. Another value passes through
    // with its bits kept, so -1 would become 65535.
    switch (id) {
    case PRES_DATA_REPRESENTATION_XCDR:
        return 1; // CDR_LE
    case PRES_DATA_REPRESENTATION_XCDR2:
        return 7; // CDR2_LE
    default:
        return static_cast<uint16_t>(id);
    }
}

// Compares the whole fixed-size value array, so bytes behind a shorter value count too and must be
// filled the same way in both keys.
bool sameKey(const PRESTransportEncapsulationKey &a, const PRESTransportEncapsulationKey &b) {
    return a.allTransports == b.allTransports && a.transport == b.transport &&
           std::memcmp(a.value, b.value, sizeof a.value) == 0;
}

// Keeps the ids of an entry distinct and in order of arrival. It raises the overflow flag but does
// not clear it, so one flag can gather the outcome of several calls.
void addId(PRESTransportEncapsulationProperty *entry, uint16_t id, int *overflow) {
    const int count = entry->encapsulationCount;
    for (int i = 0; i < count; ++i) {
        if (entry->encapsulations[i] == id) {
            return;
        }
    }
    // The duplicate search has run by now, so a full entry still accepts an id it already holds
    // without reporting overflow.
    if (count >= PRES_TRANSPORT_ENCAPSULATION_MAX_COUNT) {
        if (overflow != nullptr) {
            *overflow = 1;
        }
        return;
    }
    entry->encapsulations[count] = id;
    entry->encapsulationCount = count + 1;
}

} // namespace

extern "C" {

// Sets each locator to one of two values: 0 when it is found in destinations, 1 when it is not. A
// null list makes them all 1. The changed argument is optional and tells whether at least one
// value moved.
int PRESCommon_updateLossProbability(struct MOXNetioLocator *locators, int count, int *changed,
                                     struct MOXNetioLocatorInlineList *destinations) {
    bool moved = false;
    for (int i = 0; i < count; ++i) {
        MOXNetioLocator &locator = locators[i];
        const bool reachable = destinations != nullptr &&
                               MOXNetioLocatorInlineList_findEA(destinations, &locator) != nullptr;
        const float probability = reachable ? 0.0f : 1.0f;
        // Tested before the old value is overwritten: a reachable locator at 0.25 goes to 0 and
        // counts as a change, one already at 0 does not.
        if (std::fabs(locator.lossProbability - probability) > FLT_EPSILON) {
            moved = true;
        }
        locator.lossProbability = probability;
    }
    if (changed != nullptr) {
        *changed = moved ? 1 : 0;
    }
    return 1;
}

// Gives locators without encapsulations the ids that follow from the policy. A null or empty
// policy falls back to XCDR alone, that is id 1. On failure the locators handled earlier keep what
// they were given.
int PRESCommon_fillLocatorDefaultEncapsulations(
    struct MOXNetioLocator *locators, int count,
    const struct PRESDataRepresentationQosPolicy *policy) {
    uint16_t ids[PRES_DATA_REPRESENTATION_MAX_COUNT] = {
        encapsulationOf(PRES_DATA_REPRESENTATION_XCDR)};
    int idCount = 1;
    if (policy != nullptr && pavo::pres::representationCount(policy->length) > 0) {
        idCount = pavo::pres::representationCount(policy->length);
        for (int i = 0; i < idCount; ++i) {
            ids[i] = encapsulationOf(policy->ids[i]);
        }
    }
    for (int i = 0; i < count; ++i) {
        // A locator that already lists encapsulations keeps them as they are; the defaults are not
        // merged in.
        if (locators[i].encapsulationCount != 0) {
            continue;
        }
        int overflow = 0;
        MOXNetioLocator_addEncapsulations(&locators[i], idCount, ids, &overflow);
        if (overflow) {
            PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, "encapsulations",
                              MOX_NETIO_LOCATOR_ENCAPSULATION_COUNT_MAX);
            return 0;
        }
    }
    return 1;
}

// Copies into storage the destination already has: filters takes up to maximum entries, and the
// expression bytes are packed one after the other in expressionSpace. The representation policy is
// optional; when given, copied locators without encapsulations receive its defaults, while the
// source stays as it was.
int PRESLocatorFilterQosProperty_copy(
    struct PRESLocatorFilterQosProperty *destination,
    const struct PRESLocatorFilterQosProperty *source,
    const struct PRESDataRepresentationQosPolicy *representation) {
    // Both counters start at zero and grow with each finished filter, so after a failure length
    // covers just the filters that were copied whole.
    destination->length = 0;
    destination->expressionSpaceLength = 0;
    if (source->length == 0) {
        return 1;
    }
    if (source->length > destination->maximum) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, "locator filters",
                          static_cast<int>(destination->maximum));
        return 0;
    }
    std::strncpy(destination->filterName, source->filterName,
                 PRES_LOCATOR_FILTER_NAME_BUFFER_SIZE - 1);
    destination->filterName[PRES_LOCATOR_FILTER_NAME_BUFFER_SIZE - 1] = '\0';
    for (uint32_t i = 0; i < source->length; ++i) {
        const PRESLocatorFilter &from = source->filters[i];
        PRESLocatorFilter &to = destination->filters[i];
        // One octet of the space stays free, as the expressions' readers
        // expect.
        const uint32_t length = from.expression.length;
        // Widened to 64 bits and guarded against a full space, so the subtraction cannot wrap.
        // With a maximum of 10 and 4 bytes used, room is 10 - 4 - 1 = 5. A maximum of 0 gives room
        // 0, which still admits empty expressions.
        const uint64_t room =
            destination->expressionSpaceMaximum > destination->expressionSpaceLength
                ? uint64_t{destination->expressionSpaceMaximum} -
                      destination->expressionSpaceLength - 1
                : 0;
        if (length > room) {
            PRESLog_exception(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_uu,
                              static_cast<unsigned>(room), length);
            return 0;
        }
        PRESLocatorQosPolicy_copy(&to.locators, &from.locators);
        if (representation != nullptr &&
            !PRESCommon_fillLocatorDefaultEncapsulations(to.locators.locators, to.locators.count,
                                                         representation)) {
            return 0;
        }
        // Has to point into the destination's own space, or the copy would depend on the source's
        // buffer. The offset is the total of the expressions before it: lengths 3 and 4 put the
        // third one at offset 7.
        to.expression.buffer = destination->expressionSpace + destination->expressionSpaceLength;
        if (length != 0) {
            std::memcpy(to.expression.buffer, from.expression.buffer, length);
        }
        to.expression.length = length;
        // No spare capacity is granted, since the next expression begins right behind this one.
        to.expression.maximum = length;
        destination->expressionSpaceLength += length;
        to.filterSetting = from.filterSetting;
        ++destination->length;
    }
    return 1;
}

// Orders by the number of filters, then filter by filter on locators, expression and setting; the
// first difference decides. Equal lengths let one index run over both arrays.
int PRESLocatorFilterQosProperty_compare(const struct PRESLocatorFilterQosProperty *a,
                                         const struct PRESLocatorFilterQosProperty *b) {
    if (a->length != b->length) {
        return order(a->length, b->length);
    }
    for (uint32_t i = 0; i < a->length; ++i) {
        const PRESLocatorFilter &fa = a->filters[i];
        const PRESLocatorFilter &fb = b->filters[i];
        if (const int r = PRESLocatorQosPolicy_compare(&fa.locators, &fb.locators); r != 0) {
            return r;
        }
        if (const int r = PRESSequenceOctet_compare(&fa.expression, &fb.expression); r != 0) {
            return r;
        }
        if (const int r = order(fa.filterSetting, fb.filterSetting); r != 0) {
            return r;
        }
    }
    return 0;
}

int PRESSequenceLocatorFilterPolicy_copy(struct PRESSequenceLocatorFilterPolicy *destination,
                                         const struct PRESSequenceLocatorFilterPolicy *source) {
    // Checked before the first write, so a destination that is too small keeps its former
    // contents.
    if (source->length > destination->maximum) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, "locator filter policy",
                          static_cast<int>(destination->maximum));
        return 0;
    }
    destination->kind = source->kind;
    std::memcpy(destination->values, source->values, sizeof destination->values);
    destination->setting = source->setting;
    destination->lastValue = source->lastValue;
    // Skipped for an empty source, whose entries pointer may be null; memcpy requires valid
    // pointers even for zero bytes.
    if (source->length != 0) {
        std::memcpy(destination->entries, source->entries,
                    sizeof(PRESLocatorFilterPolicyEntry) * source->length);
    }
    destination->length = source->length;
    return 1;
}

int PRESSequenceLocatorFilterPolicy_compare(const struct PRESSequenceLocatorFilterPolicy *a,
                                            const struct PRESSequenceLocatorFilterPolicy *b) {
    if (const int r = order(a->kind, b->kind); r != 0) {
        return r;
    }
    for (size_t i = 0; i < std::size(a->values); ++i) {
        if (const int r = order(a->values[i], b->values[i]); r != 0) {
            return r;
        }
    }
    if (const int r = order(a->lastValue, b->lastValue); r != 0) {
        return r;
    }
    // Lengths must be known to be equal before the entries are compared, because one byte count
    // serves both arrays.
    if (const int r = order(a->length, b->length); r != 0) {
        return r;
    }
    if (a->setting != b->setting) {
        // Subtracting as unsigned avoids signed overflow, which is undefined. This step yields the
        // difference itself, not just -1 or 1: settings 5 and 3 give 2.
        return static_cast<int32_t>(static_cast<uint32_t>(a->setting) -
                                    static_cast<uint32_t>(b->setting));
    }
    if (a->length == 0) {
        return 0;
    }
    // A bytewise comparison, so the order among unequal entries follows their memory layout rather
    // than numeric value. memcmp may return any magnitude, hence the reduction to -1, 0 or 1.
    const int r =
        std::memcmp(a->entries, b->entries, sizeof(PRESLocatorFilterPolicyEntry) * a->length);
    return (r > 0) - (r < 0);
}

void PRESTransportEncapsulationQosPolicy_reset_property(
    struct PRESTransportEncapsulationProperty *entry) {
    std::memset(&entry->transportKey, 0, sizeof entry->transportKey);
    entry->encapsulationCount = 0;
    std::memset(entry->encapsulations, 0, sizeof entry->encapsulations);
}

// Finds or adds the entry for a key and merges the ids into it. A return of 1 does not mean that
// every id was stored: ids beyond the entry's capacity are dropped and reported through overflow.
// 0 means the table had no room for a new entry.
int PRESTransportEncapsulationQosPolicy_assert_property(
    struct PRESTransportEncapsulationQosPolicy *table,
    const struct PRESTransportEncapsulationKey *key, int idCount, const uint16_t *ids,
    int searchExisting, int *overflow) {
    if (overflow != nullptr) {
        *overflow = 0;
    }
    PRESTransportEncapsulationProperty *entry = nullptr;
    // Without the search an entry is appended even when the key is already present, and later
    // searches stop at the earlier one.
    if (searchExisting) {
        for (int32_t i = 0; i < table->length && entry == nullptr; ++i) {
            if (sameKey(table->entries[i].transportKey, *key)) {
                entry = &table->entries[i];
            }
        }
    }
    if (entry == nullptr) {
        if (table->length < 0 || table->length >= table->maximum) {
            PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                              "transport encapsulations", table->maximum);
            return 0;
        }
        // The slot may hold leftovers, so it is reset before the key goes in; addId depends on
        // encapsulationCount starting at 0.
        entry = &table->entries[table->length++];
        PRESTransportEncapsulationQosPolicy_reset_property(entry);
        entry->transportKey = *key;
    }
    for (int i = 0; i < idCount; ++i) {
        addId(entry, ids[i], overflow);
    }
    return 1;
}

// The scheduling policy decides first; the token buckets matter just between controllers with the
// same policy.
int PRESFlowControllerProperty_compare(const struct PRESFlowControllerProperty *a,
                                       const struct PRESFlowControllerProperty *b) {
    if (const int r = order(a->schedulingPolicy, b->schedulingPolicy); r != 0) {
        return r;
    }
    return MOXEventJobDispatcherTokenBucketProperty_compare(&a->tokenBucket, &b->tokenBucket);
}

} // extern "C"
