// Transport alias lists: append, split and build from texts.
#include <cstring>

#include "common/CommonSubmodule.h"
#include "common/NetioCommon.h"
#include "log/NetioLog.h"
#include "netio/netio_aliasList.h"
#include "osapi/osapi_utility.h"
#include "reda/reda_pattern.h"
#include "reda/reda_string.h"

namespace {

constexpr size_t kMax = MOX_NETIO_ALIAS_LIST_LENGTH_MAX;

size_t lengthOf(const MOXNetioAliasList &list) {
    return strnlen(list.value, kMax);
}

enum class Append { Done, Full, Cut };

// The list stays zero-filled past its text, so a full list is terminated.
Append append(MOXNetioAliasList &list, const char *alias) {
    if (alias == nullptr) {
        return Append::Done;
    }
    const size_t length = lengthOf(list);
    if (length == kMax) {
        return Append::Full;
    }
    size_t at = length;
    size_t room = kMax;
    if (length > 0) {
        list.value[at++] = MOX_NETIO_ALIAS_LIST_DELIMITER;
        room = kMax - 1 - length;
    }
    const size_t aliasLength = std::strlen(alias);
    const size_t copied = aliasLength < room ? aliasLength : room;
    std::memcpy(list.value + at, alias, copied);
    std::memset(list.value + at + copied, 0, sizeof list.value - at - copied);
    return copied == aliasLength ? Append::Done : Append::Cut;
}

} // namespace

namespace pavo::netio {

bool shareElement(const MOXNetioAliasList &a, const MOXNetioAliasList &b) {
    return REDAString_hasCommonElement(a.value, b.value, MOX_NETIO_ALIAS_LIST_DELIMITER) != 0;
}

} // namespace pavo::netio

extern "C" {

int MOXNetioAliasList_append(struct MOXNetioAliasList *list, const char *alias) {
    // The warning shows the list before the append.
    MOXNetioAliasList before = *list;
    switch (append(*list, alias)) {
    case Append::Done:
        return 1;
    case Append::Full:
        return 0;
    case Append::Cut:
        MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_ALIASLIST_APPEND_TOO_LONG_ss, before.value,
                         alias);
        return 0;
    }
    return 0;
}

int MOXNetioAliasList_appendFromString(struct MOXNetioAliasList *list, const char *text) {
    MOXNetioAliasList before = *list;
    switch (append(*list, text)) {
    case Append::Done:
        return 1;
    case Append::Full:
        return 0;
    case Append::Cut:
        MOXNetioLog_warn(kSubmodule, &MOX_NETIO_LOG_ALIASLIST_APPEND_TOO_LONG_ss, before.value,
                         text);
        return 0;
    }
    return 0;
}

int MOXNetioAliasList_split(const struct MOXNetioAliasList *list, struct MOXNetioAliasList *first,
                            struct MOXNetioAliasList *rest) {
    if (pavo::netio::isEmpty(*list)) {
        return 0;
    }
    const MOXNetioAliasList source = *list; // first or rest may be list itself
    *first = MOXNetioAliasList{};
    *rest = MOXNetioAliasList{};
    const size_t length = lengthOf(source);
    const char *comma = static_cast<const char *>(
        std::memchr(source.value, MOX_NETIO_ALIAS_LIST_DELIMITER, length));
    const size_t firstLength =
        comma != nullptr ? static_cast<size_t>(comma - source.value) : length;
    std::memcpy(first->value, source.value, firstLength);
    if (comma != nullptr) {
        std::memcpy(rest->value, comma + 1, length - firstLength - 1);
    }
    return 1;
}

int MOXNetioAliasList_fromStringArray(struct MOXNetioAliasList *list, const char *const *strings,
                                      int count) {
    // The join ends every string with the delimiter; the last one is dropped
    // so that the list holds no empty element, which would match any other
    // list ending in one.
    char joined[kMax + 2] = {};
    if (!MOXOsapiUtility_stringArrayToDelimitedString(
            joined, kMax + 1, MOX_NETIO_ALIAS_LIST_DELIMITER, strings, count)) {
        return 0;
    }
    size_t length = std::strlen(joined);
    if (length > 0 && joined[length - 1] == MOX_NETIO_ALIAS_LIST_DELIMITER) {
        joined[--length] = '\0';
    }
    if (length > kMax) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                              static_cast<int>(kMax), static_cast<int>(length));
        return 0;
    }
    *list = MOXNetioAliasList{};
    std::memcpy(list->value, joined, length);
    return 1;
}

void MOXNetioAliasList_fromLocatorString(struct MOXNetioAliasList *list,
                                         const char *locatorString) {
    *list = MOXNetioAliasList{};
    const char *separator = locatorString != nullptr ? std::strstr(locatorString, "://") : nullptr;
    if (separator == nullptr) {
        return;
    }
    size_t length = static_cast<size_t>(separator - locatorString);
    if (length > kMax) {
        MOXNetioLog_exception(kSubmodule, &MOX_LOG_ANY_s, "locator string too long");
        length = kMax;
    }
    std::memcpy(list->value, locatorString, length);
}

int MOXNetioAliasList_compare(const struct MOXNetioAliasList *a,
                              const struct MOXNetioAliasList *b) {
    const int c = std::memcmp(a->value, b->value, sizeof a->value);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void MOXNetioAliasList_print(const struct MOXNetioAliasList *list, const char *name, int indent) {
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s: ", name);
    }
    MOXNetioLog_print("\"%.*s\"\n", static_cast<int>(lengthOf(*list)), list->value);
}

} // extern "C"
