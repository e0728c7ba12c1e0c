// Property lists: lookups, typed readers and the plugin-scoped names.
#include <climits>
#include <cstring>
#include <string_view>

#include "common/CommonSubmodule.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_utility.h"
#include "pres/pres_participant.h"
#include "pres/pres_property.h"
#include "reda/reda_string.h"
#include "writer_history/writer_history_plugin.h"

namespace {

constexpr int64_t kDurationSecondsMax = INT32_MAX;
constexpr uint32_t kDurationFractionMax = 0xFFFFFFFFu;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// 1 true, 0 false, -1 not a boolean.
int parseBoolean(const char *text) {
    if (text == nullptr) {
        return -1;
    }
    const std::string_view t(text);
    if (t == "1" || equalsIgnoringCase(t, "true") || equalsIgnoringCase(t, "yes")) {
        return 1;
    }
    if (t == "0" || equalsIgnoringCase(t, "false") || equalsIgnoringCase(t, "no")) {
        return 0;
    }
    return -1;
}

bool holds(const PRESSequenceProperty *properties, const char *name) {
    return PRESSequenceProperty_getValue(properties, name) != nullptr;
}

// The parts of a duration text after its first number.
class DurationParser {
  public:
    explicit DurationParser(const char *text) : cursor_(text) {}

    bool parse(MOXNtpTime *out) {
        int32_t number = 0;
        if (!readNumber(&number)) {
            return false;
        }
        skipBlanks();
        if (*cursor_ == '\0') {
            *out = MOXNtpTime{number, 0};
            return true;
        }
        int parts = 0;
        for (;;) {
            if (++parts > 4 || !readUnit(number)) {
                return false;
            }
            skipBlanks();
            if (*cursor_ == '\0') {
                break;
            }
            if (!readNumber(&number)) {
                return false;
            }
            skipBlanks();
            if (*cursor_ == '\0') {
                return false; // a number without a unit
            }
        }
        const uint64_t total = uint64_t{ms_} * 1000000u + uint64_t{us_} * 1000u + ns_;
        if (total > 999999999u) {
            return false;
        }
        *out = MOXNtpTime{seconds_, static_cast<uint32_t>((total * 2305843009u) >> 29)};
        return true;
    }

  private:
    bool readNumber(int32_t *number) {
        char *end = nullptr;
        if (!MOXOsapiUtility_strtolWithBase(cursor_, &end, number, 10)) {
            return false;
        }
        cursor_ = end;
        return true;
    }

    void skipBlanks() {
        while (*cursor_ == ' ') {
            ++cursor_;
        }
    }

    // A unit ends at a blank, the end of the text or the next number.
    static bool unitEnds(char c) {
        return c == ' ' || c == '\0' || c == '+' || c == '-' || (c >= '0' && c <= '9');
    }

    static bool setOnce(uint32_t *slot, int32_t number, uint32_t maximum) {
        const auto value = static_cast<uint32_t>(number);
        if (*slot != 0 || value > maximum) {
            return false;
        }
        *slot = value;
        return true;
    }

    bool readUnit(int32_t number) {
        const char first = cursor_[0];
        if (first == 's' && unitEnds(cursor_[1])) {
            cursor_ += 1;
            if (seconds_ != 0) {
                return false;
            }
            seconds_ = number;
            return true;
        }
        if ((first != 'm' && first != 'u' && first != 'n') || cursor_[1] != 's' ||
            !unitEnds(cursor_[2])) {
            return false;
        }
        cursor_ += 2;
        switch (first) {
        case 'm':
            return setOnce(&ms_, number, 999u);
        case 'u':
            return setOnce(&us_, number, 999999u);
        default:
            return setOnce(&ns_, number, 999999999u);
        }
    }

    const char *cursor_;
    int64_t seconds_ = 0;
    uint32_t ms_ = 0;
    uint32_t us_ = 0;
    uint32_t ns_ = 0;
};

// The plugin-scoped names of one lookup.
struct PluginScope {
    std::string_view prefix;
    std::string_view parent; // empty when the prefix has no parent

    explicit PluginScope(const char *text) : prefix(text != nullptr ? text : "") {
        // The last '.' after the first character separates the parent.
        for (size_t i = prefix.size(); i > 1; --i) {
            if (prefix[i - 1] == '.') {
                parent = prefix.substr(0, i - 1);
                break;
            }
        }
    }

    // The name of a property under the scope, or nullptr when it is not in
    // the scope.
    const char *strip(const char *propertyName) const {
        const std::string_view n(propertyName);
        if (prefix.empty()) {
            return propertyName;
        }
        if (n.substr(0, prefix.size()) == prefix) {
            return n.size() > prefix.size() ? propertyName + prefix.size() + 1 : nullptr;
        }
        if (parent.empty()) {
            return propertyName;
        }
        if (n.substr(0, parent.size()) == parent && n.size() > parent.size()) {
            return propertyName + parent.size() + 1;
        }
        return nullptr;
    }
};

} // namespace

namespace pavo::pres {

// Shared with the writer-history attribute conversion.
const char *stripPluginPrefix(const char *prefix, const char *propertyName) {
    return propertyName == nullptr ? nullptr : PluginScope(prefix).strip(propertyName);
}

} // namespace pavo::pres

extern "C" {

const char *PRESSequenceProperty_getValue(const struct PRESSequenceProperty *properties,
                                          const char *name) {
    if (properties == nullptr || properties->properties == nullptr || name == nullptr) {
        return nullptr;
    }
    for (uint32_t i = 0; i < properties->length; ++i) {
        const PRESProperty &p = properties->properties[i];
        if (p.name != nullptr && std::strcmp(p.name, name) == 0) {
            return p.value;
        }
    }
    return nullptr;
}

const char *PRESSequenceProperty_getValue2(const struct PRESSequenceProperty *base,
                                           const struct PRESSequenceProperty *derived,
                                           const char *name) {
    const char *value = PRESSequenceProperty_getValue(derived, name);
    return value != nullptr ? value : PRESSequenceProperty_getValue(base, name);
}

int PRESSequenceProperty_getInt(const struct PRESSequenceProperty *properties, int32_t *value,
                                const char *name, int32_t defaultValue) {
    const char *text = PRESSequenceProperty_getValue(properties, name);
    if (text == nullptr) {
        *value = defaultValue;
        return 1;
    }
    if (!MOXOsapiUtility_strtol(text, value)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PARSER_NUMERIC_CONVERSION_FAILURE_ss, "property",
                          text);
        return 0;
    }
    return 1;
}

int PRESSequenceProperty_getInt2(const struct PRESSequenceProperty *base,
                                 const struct PRESSequenceProperty *derived, int32_t *value,
                                 const char *name, int32_t defaultValue) {
    if (holds(derived, name)) {
        if (!PRESSequenceProperty_getInt(derived, value, name, defaultValue)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                              "int from derived property sequence");
            return 0;
        }
        return 1;
    }
    if (!PRESSequenceProperty_getInt(base, value, name, defaultValue)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "int from base property sequence");
        return 0;
    }
    return 1;
}

int PRESSequenceProperty_getBoolean(const struct PRESSequenceProperty *properties, int *value,
                                    int *found, const char *name, int defaultValue) {
    const char *text = PRESSequenceProperty_getValue(properties, name);
    if (found != nullptr) {
        *found = text != nullptr ? 1 : 0;
    }
    if (text == nullptr) {
        *value = defaultValue;
        return 1;
    }
    const int parsed = parseBoolean(text);
    if (parsed < 0) {
        PRESLog_exceptionTemplate(
            kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
            "The property '%s' is set to '%s'. It is not a boolean value. Use \"true\"/\"false\".",
            name, text);
        return 0;
    }
    *value = parsed;
    return 1;
}

int PRESSequenceProperty_getBoolean2(const struct PRESSequenceProperty *base,
                                     const struct PRESSequenceProperty *derived, int *value,
                                     int *found, const char *name, int defaultValue) {
    return PRESSequenceProperty_getBoolean(holds(derived, name) ? derived : base, value, found,
                                           name, defaultValue);
}

int PRESProperty_isPropertyValueTrue(const char *value) {
    return parseBoolean(value) == 1 ? 1 : 0;
}

int PRESSequenceProperty_parseDurationString(const char *text, struct MOXNtpTime *duration) {
    if (text == nullptr || duration == nullptr) {
        return 0;
    }
    return DurationParser(text).parse(duration) ? 1 : 0;
}

int PRESSequenceProperty_getDuration(const struct PRESSequenceProperty *properties,
                                     struct MOXNtpTime *duration, const char *name,
                                     const struct MOXNtpTime *defaultValue) {
    const char *text = PRESSequenceProperty_getValue(properties, name);
    if (text != nullptr) {
        return PRESSequenceProperty_parseDurationString(text, duration);
    }
    if (defaultValue == nullptr || defaultValue->sec > kDurationSecondsMax) {
        *duration = MOXNtpTime{kDurationSecondsMax, kDurationFractionMax};
    } else {
        // The 32-bit seconds of the default, sign-extended.
        *duration = MOXNtpTime{static_cast<int32_t>(static_cast<uint32_t>(defaultValue->sec)),
                               defaultValue->frac};
    }
    return 1;
}

int PRESSequenceProperty_getUnicodeNormalizationKind(const struct PRESSequenceProperty *properties,
                                                     const char *name) {
    constexpr int kNfc = 2;
    const char *text = PRESSequenceProperty_getValue(properties, name);
    if (text == nullptr) {
        return kNfc;
    }
    const int kind = REDAUnicodeNormalizationKind_fromString(text);
    if (kind < 0 || kind > 5) {
        PRESLog_warn(kSubmodule, &MOX_LOG_PARSER_FAILURE_s,
                     "unicode normalization value. Using NFC");
        return kNfc;
    }
    return kind;
}

int PRESSequenceProperty_getCharacterEncodingKind(const struct PRESSequenceProperty *properties,
                                                  const char *name) {
    constexpr int kUtf8 = 0;
    const char *text = PRESSequenceProperty_getValue(properties, name);
    if (text == nullptr) {
        return kUtf8;
    }
    const int kind = REDACharacterEncodingKind_fromString(text);
    if (kind < 0 || kind > 1) {
        PRESLog_warn(kSubmodule, &MOX_LOG_PARSER_FAILURE_s,
                     "character encoding value. Using UTF-8");
        return kUtf8;
    }
    return kind;
}

const char *PRESSequenceProperty_getPluginValue(const struct PRESSequenceProperty *properties,
                                                const char *prefix, const char *name) {
    if (properties == nullptr || properties->properties == nullptr || name == nullptr) {
        return nullptr;
    }
    const PluginScope scope(prefix);
    for (uint32_t i = 0; i < properties->length; ++i) {
        const PRESProperty &p = properties->properties[i];
        if (p.name == nullptr) {
            continue;
        }
        const char *stripped = scope.strip(p.name);
        if (stripped != nullptr && std::strcmp(stripped, name) == 0) {
            return p.value;
        }
    }
    return nullptr;
}

int PRESSequenceProperty_to_writerHistoryAttributeSeq(
    struct PAVO_WriterHistory_AttributeSeq *attributes, const struct PRESSequenceProperty *first,
    const struct PRESSequenceProperty *second, const char *prefix) {
    const auto lengthOf = [](const PRESSequenceProperty *list) -> uint64_t {
        return list != nullptr && list->properties != nullptr ? list->length : 0;
    };
    const uint64_t total = lengthOf(first) + lengthOf(second);
    if (total == 0) {
        return 1;
    }
    if (total > UINT32_MAX) {
        return 0;
    }
    // Elements the sequence owns from an earlier use are released, not
    // dropped with the array.
    bool owns = false;
    for (uint32_t i = 0; attributes->elements != nullptr && i < attributes->length; ++i) {
        owns = owns || attributes->elements[i].owned != 0;
    }
    if (owns || attributes->maximum < total) {
        PAVO_WriterHistory_AttributeSeq_finalize(attributes);
    }
    if (attributes->elements == nullptr || attributes->maximum < total) {
        PAVO_WriterHistory_Attribute *elements = nullptr;
        if (!MOXOsapiHeap_allocateArray(&elements, total, struct PAVO_WriterHistory_Attribute)) {
            PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(PAVO_WriterHistory_Attribute)));
            return 0;
        }
        attributes->elements = elements;
        attributes->maximum = static_cast<uint32_t>(total);
    }
    attributes->length = 0;
    const PluginScope scope(prefix);
    const auto take = [&](const PRESSequenceProperty *list, bool overrides) {
        for (uint32_t i = 0; i < lengthOf(list); ++i) {
            const PRESProperty &p = list->properties[i];
            const char *name = p.name != nullptr ? scope.strip(p.name) : nullptr;
            if (name == nullptr) {
                continue;
            }
            PAVO_WriterHistory_Attribute *same =
                overrides ? PAVO_WriterHistory_AttributeSeq_get_attribute(attributes, name)
                          : nullptr;
            if (same != nullptr) {
                same->value = p.value;
                continue;
            }
            PAVO_WriterHistory_Attribute &a = attributes->elements[attributes->length++];
            a.name = const_cast<char *>(name);
            a.value = p.value;
            a.owned = 0;
        }
    };
    take(first, false);
    take(second, true);
    return 1;
}

int PRESSequenceProperty_getTransportMinimumCompatibilityVersion(
    const struct PRESSequenceProperty *properties, struct PRESProductVersion *version) {
    *version = PRESProductVersion{6, 0, 0, 0};
    const char *text = PRESSequenceProperty_getValue(
        properties, PRES_PROPERTY_TRANSPORT_MINIMUM_COMPATIBILITY_VERSION);
    return text != nullptr ? PRESProductVersion_fromString(version, text) : 0;
}

void PRESSequenceProperty_initializeFromBuffer(struct PRESPropertyQosPolicy *policy,
                                               uint32_t maxEntries, uint32_t stringSpace,
                                               void *memory) {
    static_assert(sizeof(PRESProperty) == 24);
    policy->properties.maximum = maxEntries;
    policy->properties.length = 0;
    policy->properties.properties = static_cast<PRESProperty *>(memory);
    policy->stringMaximum = stringSpace;
    policy->stringLength = 0;
    policy->stringBuffer =
        memory == nullptr ? nullptr
                          : static_cast<char *>(memory) + size_t{maxEntries} * sizeof(PRESProperty);
}

} // extern "C"
