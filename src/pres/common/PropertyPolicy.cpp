// The property policy: adding entries to its string space, copying,
// comparing, and the domain tag. Data tags share the layout and the code.
#include <climits>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/CommonSubmodule.h"
#include "log/PresLog.h"
#include "osapi/osapi_utility.h"
#include "pres/pres_property.h"
#include "reda/reda_string.h"

namespace {

template <class Policy> constexpr bool hasPropertyLayout() {
    return std::is_standard_layout_v<Policy> && sizeof(Policy) == sizeof(PRESPropertyQosPolicy) &&
           offsetof(Policy, properties) == offsetof(PRESPropertyQosPolicy, properties) &&
           offsetof(Policy, stringMaximum) == offsetof(PRESPropertyQosPolicy, stringMaximum) &&
           offsetof(Policy, stringLength) == offsetof(PRESPropertyQosPolicy, stringLength) &&
           offsetof(Policy, stringBuffer) == offsetof(PRESPropertyQosPolicy, stringBuffer);
}
static_assert(hasPropertyLayout<PRESDataTagQosPolicy>());

uint32_t spaceLeft(const PRESPropertyQosPolicy &policy) {
    return policy.stringLength < policy.stringMaximum ? policy.stringMaximum - policy.stringLength
                                                      : 0u;
}

// Copies a text and its terminator to the end of the string space; nullptr
// when it does not fit.
char *store(PRESPropertyQosPolicy *policy, const char *text) {
    const size_t length = std::strlen(text);
    if (length >= spaceLeft(*policy)) {
        return nullptr;
    }
    char *at = policy->stringBuffer + policy->stringLength;
    std::memcpy(at, text, length + 1);
    policy->stringLength += static_cast<uint32_t>(length + 1);
    return at;
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

template <class Policy> int copyAtMostMaximum(Policy *destination, const Policy *source) {
    static_assert(hasPropertyLayout<Policy>());
    PRESPropertyQosPolicy &dst = reinterpret_cast<PRESPropertyQosPolicy &>(*destination);
    const PRESPropertyQosPolicy &src = reinterpret_cast<const PRESPropertyQosPolicy &>(*source);
    dst.properties.length = 0;
    dst.stringLength = 0;
    if (src.properties.length == 0) {
        return 1;
    }
    const uint32_t wanted = src.properties.length < dst.properties.maximum ? src.properties.length
                                                                           : dst.properties.maximum;
    for (uint32_t i = 0; i < wanted; ++i) {
        const PRESProperty &from = src.properties.properties[i];
        const uint32_t before = dst.stringLength;
        char *name = store(&dst, from.name != nullptr ? from.name : "");
        char *value =
            name != nullptr ? store(&dst, from.value != nullptr ? from.value : "") : nullptr;
        if (value == nullptr) {
            dst.stringLength = before;
            break;
        }
        dst.properties.properties[i] = PRESProperty{name, value, from.propagate};
        ++dst.properties.length;
    }
    return dst.properties.length >= wanted ? 1 : 0;
}

template <class Policy> int copy(Policy *destination, const Policy *source) {
    if (destination->properties.maximum < source->properties.length) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, "input length",
                          static_cast<int>(destination->properties.maximum));
        return 0;
    }
    if (destination->stringMaximum < source->stringLength) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, "input string length",
                          static_cast<int>(destination->stringMaximum));
        return 0;
    }
    if (!copyAtMostMaximum(destination, source)) {
        destination->properties.length = 0;
        return 0;
    }
    return 1;
}

template <class Policy> int compare(const Policy *a, const Policy *b) {
    const uint32_t la = a->properties.length;
    const uint32_t lb = b->properties.length;
    if (la != lb) {
        return la > lb ? 1 : -1;
    }
    for (uint32_t i = 0; i < la; ++i) {
        const PRESProperty &pa = a->properties.properties[i];
        const PRESProperty &pb = b->properties.properties[i];
        if (const int r = sign(REDAString_compare(pa.name, pb.name)); r != 0) {
            return r;
        }
        if (const int r = sign(REDAString_compare(pa.value, pb.value)); r != 0) {
            return r;
        }
        if (pa.propagate != pb.propagate) {
            return -1;
        }
    }
    return 0;
}

} // namespace

extern "C" {

int PRESPropertyQosPolicy_addPropertyWithType(struct PRESPropertyQosPolicy *policy,
                                              const char *name, const void *value, int propagate,
                                              int valueKind) {
    if (policy == nullptr || name == nullptr || value == nullptr ||
        (policy->stringBuffer == nullptr && policy->stringMaximum != 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    PRESSequenceProperty &list = policy->properties;
    if (list.length >= list.maximum) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
                                  "Property %s cannot be added because the maximum number of "
                                  "properties (%u) has already been reached",
                                  name, list.maximum);
        return 0;
    }
    if (std::strlen(name) > size_t{INT_MAX}) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                                  "Length of property name ('%s') overflows int", name);
        return 0;
    }
    uint32_t left = spaceLeft(*policy);
    char *storedName = policy->stringBuffer + policy->stringLength;
    const int nameLength = left == 0 ? -1 : MOXOsapiUtility_snprintf(storedName, left, "%s", name);
    if (nameLength < 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
                                  "Property name %s exceeds %u bytes", name, left);
        return 0;
    }
    policy->stringLength += static_cast<uint32_t>(nameLength) + 1;
    left = spaceLeft(*policy);
    char *storedValue = policy->stringBuffer + policy->stringLength;
    int valueLength = -1;
    if (left != 0) {
        valueLength = valueKind == PRES_PROPERTY_VALUE_KIND_INTEGER
                          ? MOXOsapiUtility_snprintf(storedValue, left, "%d",
                                                     *static_cast<const int32_t *>(value))
                          : MOXOsapiUtility_snprintf(storedValue, left, "%s",
                                                     static_cast<const char *>(value));
    }
    if (valueLength < 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
                                  "The value of the property %s exceeds %u bytes", name, left);
        return 0;
    }
    policy->stringLength += static_cast<uint32_t>(valueLength) + 1;
    list.properties[list.length] = PRESProperty{storedName, storedValue, propagate};
    ++list.length;
    return 1;
}

int PRESPropertyQosPolicy_addStringProperty(struct PRESPropertyQosPolicy *policy, const char *name,
                                            const char *value) {
    return PRESPropertyQosPolicy_addPropertyWithType(policy, name, value, 0,
                                                     PRES_PROPERTY_VALUE_KIND_STRING);
}

int PRESPropertyQosPolicy_addIntegerProperty(struct PRESPropertyQosPolicy *policy, const char *name,
                                             int32_t value) {
    return PRESPropertyQosPolicy_addPropertyWithType(policy, name, &value, 0,
                                                     PRES_PROPERTY_VALUE_KIND_INTEGER);
}

int PRESPropertyQosPolicy_addIntegerPropertyWithPropagate(struct PRESPropertyQosPolicy *policy,
                                                          const char *name, int32_t value,
                                                          int propagate) {
    return PRESPropertyQosPolicy_addPropertyWithType(policy, name, &value, propagate,
                                                     PRES_PROPERTY_VALUE_KIND_INTEGER);
}

int PRESPropertyQosPolicy_copyAtMostMaximum(struct PRESPropertyQosPolicy *destination,
                                            const struct PRESPropertyQosPolicy *source) {
    return copyAtMostMaximum(destination, source);
}

int PRESPropertyQosPolicy_copy(struct PRESPropertyQosPolicy *destination,
                               const struct PRESPropertyQosPolicy *source) {
    return copy(destination, source);
}

int PRESPropertyQosPolicy_compare(const struct PRESPropertyQosPolicy *a,
                                  const struct PRESPropertyQosPolicy *b) {
    return compare(a, b);
}

int PRESDataTagQosPolicy_compare(const struct PRESDataTagQosPolicy *a,
                                 const struct PRESDataTagQosPolicy *b) {
    return compare(a, b);
}

int PRESDataTagQosPolicy_copy(struct PRESDataTagQosPolicy *destination,
                              const struct PRESDataTagQosPolicy *source) {
    return copy(destination, source);
}

int PRESDataTagQosPolicy_copyAtMostMaximum(struct PRESDataTagQosPolicy *destination,
                                           const struct PRESDataTagQosPolicy *source) {
    return copyAtMostMaximum(destination, source);
}

const char *PRESPropertyQosPolicy_copyDomainTag(struct PRESPropertyQosPolicy *policy,
                                                const char *tag) {
    if (tag == nullptr || tag[0] == '\0') {
        return nullptr;
    }
    if (!PRESPropertyQosPolicy_addStringProperty(policy, PRES_PROPERTY_DOMAIN_TAG, tag)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                  "'%s' property with value '%s'.", PRES_PROPERTY_DOMAIN_TAG, tag);
        return nullptr;
    }
    return policy->properties.properties[policy->properties.length - 1].value;
}

const char *PRESPropertyQosPolicy_getDomainTag(const struct PRESPropertyQosPolicy *policy,
                                               const char *tag) {
    if (tag == nullptr || tag[0] == '\0' || policy == nullptr) {
        return nullptr;
    }
    return PRESSequenceProperty_getValue(&policy->properties, PRES_PROPERTY_DOMAIN_TAG);
}

} // extern "C"
