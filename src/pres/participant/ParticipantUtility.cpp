// The participant's record operations used across the presentation layer:
// the product version and the locator list policy.
#include <cstring>

#include "log/PresLog.h"
#include "pres/pres_participant.h"

extern "C" {

int PRESProductVersion_fromString(struct PRESProductVersion *version, const char *text) {
    if (version == nullptr || text == nullptr || text[0] == '\0') {
        return 0;
    }
    // Each number is one character's code minus '0', as the version texts
    // have always been written.
    const auto digit = [](char c) { return static_cast<uint8_t>(c - '0'); };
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
    *version = parsed;
    return 1;
}

} // extern "C"
