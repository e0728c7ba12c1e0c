// The typed readers of property values (booleans, integers, durations, the
// product version and the minimum compatibility version), plugin-scoped
// lookups and the property policy's add and copy, over the input up to its
// first NUL. The first line is the value; the lines after it are property
// names, the first of them also the plugin prefix. No reader may change its
// output on a failure, and no copy may leave its destination's storage.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "pres/pres_participant.h"
#include "pres/pres_property.h"

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Returns one more part than there are newlines, so the result is never empty and parts[0] can be
// used unchecked: "" gives one empty part, "a\n" gives "a" and "".
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        out.push_back(
            text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return out;
        }
        start = end + 1;
    }
}

// Expects the list to hold an entry named "key" whose value is the same text as value, since some
// readers search the list and others take the text directly.
void readers(const PRESSequenceProperty &list, const char *value) {
    // 7 is no boolean, so an output touched on failure shows up. found must become 1 either way,
    // because the key is in the list even when its value cannot be read.
    int flag = 7;
    int found = -1;
    if (!PRESSequenceProperty_getBoolean(&list, &flag, &found, "key", 0)) {
        check(flag == 7 && found == 1);
    } else {
        check((flag == 0 || flag == 1) && found == 1);
        check(PRESProperty_isPropertyValueTrue(value) == flag);
    }
    int32_t number = -77;
    if (!PRESSequenceProperty_getInt(&list, &number, "key", 0)) {
        check(number == -77);
    }
    MOXNtpTime duration{9, 9};
    if (PRESSequenceProperty_parseDurationString(value, &duration)) {
        check(duration.frac <= 0xFFFFFFFBu);
        check(duration.sec >= INT32_MIN && duration.sec <= INT32_MAX);
    } else {
        check(duration.sec == 9 && duration.frac == 9);
    }
    // Starts at a value different from the fallback. The result is not compared with anything; the
    // call is made only to run the reader.
    MOXNtpTime fromList{9, 9};
    const MOXNtpTime fallback{1, 1};
    PRESSequenceProperty_getDuration(&list, &fromList, "key", &fallback);
    PRESProductVersion version{9, 9, 9, 9};
    if (PRESProductVersion_fromString(&version, value)) {
        // Only the first digit is compared: a version accepted from a text starting with '5' must
        // have major 5.
        check(version.major == static_cast<uint8_t>(value[0] - '0'));
    } else {
        check(version.major == 9 && version.minor == 9 && version.release == 9 &&
              version.revision == 9);
    }
    PRESSequenceProperty_getUnicodeNormalizationKind(&list, "key");
    PRESSequenceProperty_getCharacterEncodingKind(&list, "key");
}

void policies(const std::vector<std::string> &parts) {
    // The string space left after three property slots: none, a little, and enough for short
    // pairs. Each block is allocated at exactly the size needed.
    for (uint32_t space : {0u, 7u, 64u}) {
        std::vector<unsigned char> memory(3 * sizeof(PRESProperty) + space);
        PRESPropertyQosPolicy policy{};
        PRESSequenceProperty_initializeFromBuffer(&policy, 3, space, memory.data());
        // Takes name and value from consecutive lines, at most three pairs for the three slots,
        // and drops an odd last line. An add may fail for lack of room, so its result is ignored
        // and only the string bound is checked.
        for (size_t i = 0; i + 1 < parts.size() && i < 6; i += 2) {
            PRESPropertyQosPolicy_addStringProperty(&policy, parts[i].c_str(),
                                                    parts[i + 1].c_str());
            check(policy.stringLength <= policy.stringMaximum);
        }
        PRESPropertyQosPolicy_copyDomainTag(&policy, parts[0].c_str());
        check(policy.stringLength <= policy.stringMaximum);
        // The destination has two slots against the source's three, so the first copy may have to
        // leave entries out. The full copy then reuses the same, possibly filled, destination and
        // must compare equal if it reports success.
        for (uint32_t dstSpace : {3u, space}) {
            std::vector<unsigned char> dstMemory(2 * sizeof(PRESProperty) + dstSpace);
            PRESPropertyQosPolicy copy{};
            PRESSequenceProperty_initializeFromBuffer(&copy, 2, dstSpace, dstMemory.data());
            PRESPropertyQosPolicy_copyAtMostMaximum(&copy, &policy);
            check(copy.stringLength <= copy.stringMaximum && copy.properties.length <= 2);
            if (PRESPropertyQosPolicy_copy(&copy, &policy)) {
                check(PRESPropertyQosPolicy_compare(&copy, &policy) == 0);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    PRESLog_g_instrumentationMask = 0;
    MOXOsapiLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    // The input carries no terminator of its own, so the search is bounded by size. An empty input
    // is allowed and gives a single empty value.
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    std::vector<std::string> parts = lines(text);
    const char *value = parts[0].c_str();

    std::vector<std::string> names{"key", PRES_PROPERTY_TRANSPORT_MINIMUM_COMPATIBILITY_VERSION};
    names.insert(names.end(), parts.begin() + 1, parts.end());
    std::vector<PRESProperty> entries;
    for (std::string &n : names) {
        // The entries point into names and parts, so both must be complete before this loop and
        // unchanged after it. Iterating by reference matters: pointers into a copy of n would
        // dangle.
        entries.push_back(PRESProperty{n.data(), parts[0].data(), 0});
    }
    const PRESSequenceProperty list{static_cast<uint32_t>(entries.size()),
                                    static_cast<uint32_t>(entries.size()), entries.data()};
    readers(list, value);
    PRESProductVersion minimum{};
    PRESSequenceProperty_getTransportMinimumCompatibilityVersion(&list, &minimum);
    const char *prefix = parts.size() > 1 ? parts[1].c_str() : "";
    for (const std::string &n : names) {
        const char *found = PRESSequenceProperty_getPluginValue(&list, prefix, n.c_str());
        // All entries share one value pointer, so a hit must return that very address, not merely
        // an equal text.
        check(found == nullptr || found == parts[0].data());
    }
    policies(parts);
    return 0;
}
