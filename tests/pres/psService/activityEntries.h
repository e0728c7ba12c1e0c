// The entries of a worker's activity context as short texts, for a test
// that looks at what a handler pushed while it runs: an entity as its GUID
// words (with the domain id when the entry has one), an activity with its
// text parameter put in place of "%s".
#ifndef tests_pres_psService_activityEntries_h
#define tests_pres_psService_activityEntries_h
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "osapi/osapi_context.h"

namespace pstest {

// An entity entry's text: the four GUID words and the domain id.
inline std::string entityEntry(const uint32_t (&guid)[4], int domainId) {
    char text[80] = {};
    std::snprintf(text, sizeof(text), "%08X,%08X,%08X:%08X{Domain=%d}", guid[0], guid[1], guid[2],
                  guid[3], domainId);
    return text;
}

inline std::vector<std::string> activityEntries(const MOXOsapiContext *context) {
    std::vector<std::string> out;
    if (context == nullptr) {
        return out;
    }
    for (uint32_t i = 0; i < context->depth && i < context->capacity; ++i) {
        const auto *r =
            static_cast<const MOXOsapiActivityContextRecord *>(context->entries[i].record);
        const std::string format = r->format != nullptr ? r->format : "";
        char text[160] = {};
        if (r->kind == MOX_OSAPI_ACTIVITY_KIND_ENTITY && r->params != nullptr) {
            const auto *g = static_cast<const uint32_t *>(r->params[0]);
            int n =
                std::snprintf(text, sizeof(text), "%08X,%08X,%08X:%08X", g[0], g[1], g[2], g[3]);
            if (format.find("{Domain=") != std::string::npos) {
                std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), "{Domain=%d}",
                              static_cast<int>(reinterpret_cast<intptr_t>(r->params[1])));
            }
            out.emplace_back(text);
            continue;
        }
        std::string entry = format;
        const size_t s = entry.find("%s");
        if (r->kind == MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS && s != std::string::npos &&
            r->params != nullptr && r->params[0] != nullptr) {
            entry.replace(s, 2, static_cast<const char *>(r->params[0]));
        }
        out.push_back(entry);
    }
    return out;
}

} // namespace pstest

#endif
