// The participant's record operations used across the presentation layer:
// the product version and the locator list policy.
#include <cstring>

#include "log/PresLog.h"
#include "pres/pres_locatorQos.h"
#include "pres/pres_participant.h"

namespace {

// Clamps a count into 0 to PRES_LOCATOR_LIST_MAX_COUNT, so -3 reads as 0 and an oversized count as
// the maximum. The copy and the comparison below index the fixed locators array with this value
// alone.
int locatorCount(const PRESLocatorQosPolicy &policy) {
    return policy.count < 0
               ? 0
               : (policy.count > PRES_LOCATOR_LIST_MAX_COUNT ? PRES_LOCATOR_LIST_MAX_COUNT
                                                             : policy.count);
}

} // namespace

extern "C" {

int PRESProductVersion_fromString(struct PRESProductVersion *version, const char *text) {
    if (version == nullptr || text == nullptr || text[0] == '\0') {
        return 0;
    }
    // Each number is one digit; any other character where a number stands
    // fails the whole text.
    bool digits = true;
    // Yields a number even for a bad character and remembers the failure in digits, so a parsed
    // field means nothing until digits has been tested.
    const auto digit = [&digits](char c) {
        digits = digits && c >= '0' && c <= '9';
        return static_cast<uint8_t>(c - '0');
    };
    // "6.1.2" reads positions 0, 2 and 4 into 6, 1 and 2; the text ends at position 5, so the
    // revision stays 0.
    PRESProductVersion parsed{digit(text[0]), 0, 0, 0};
    if (text[1] != '\0') {
        if (text[1] != '.' || text[2] == '\0') {
            return 0;
        }
        parsed.minor = digit(text[2]);
        if (text[3] != '\0' && text[4] != '\0') {
            if (text[3] != '.') {
                return 0;
            }
            parsed.release = digit(text[4]);
            if (text[5] != '\0') {
                if (text[5] != '.') {
                    return 0;
                }
                parsed.revision = text[6] != '\0' ? digit(text[6]) : 0;
            }
        }
    }
    // Tested before the assignment, so a refused text leaves the caller's version untouched.
    if (!digits) {
        return 0;
    }
    *version = parsed;
    return 1;
}

int PRESLocatorQosPolicy_copy(struct PRESLocatorQosPolicy *destination,
                              const struct PRESLocatorQosPolicy *source) {
    const int count = locatorCount(*source);
    // A self-copy skips memcpy, whose ranges must not overlap, but its count is still clamped
    // below.
    if (destination != source) {
        std::memcpy(destination->locators, source->locators,
                    sizeof(MOXNetioLocator) * size_t(count));
    }
    destination->count = count;
    return 1;
}

int PRESLocatorQosPolicy_compare(const struct PRESLocatorQosPolicy *a,
                                 const struct PRESLocatorQosPolicy *b) {
    const int count = locatorCount(*a);
    // The shorter list sorts first whatever it holds: 2 against 5 locators gives -3.
    if (count != locatorCount(*b)) {
        return count - locatorCount(*b);
    }
    for (int i = 0; i < count; ++i) {
        if (const int r = MOXNetioLocator_compare(&a->locators[i], &b->locators[i]); r != 0) {
            return r;
        }
    }
    return 0;
}

} // extern "C"
