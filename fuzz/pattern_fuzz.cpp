// Wildcard matching, pattern intersection and list matching on arbitrary
// bytes: the first byte picks the flags, the rest splits at the first NUL
// into a pattern and a name.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "reda/reda_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) {
        return 0;
    }
    int flags = data[0];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t cut = rest.find('\0');
    std::string pattern = rest.substr(0, cut);
    std::string name = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    name = name.substr(0, name.find('\0'));

    const int r = REDAString_fnmatch(pattern.c_str(), name.c_str(), flags);
    if (r != 0 && r != 1) {
        __builtin_trap();
    }
    // A name matches itself when it holds no special character.
    if (name.find_first_of("*?[]!\\") == std::string::npos && (flags & 0x08) == 0 &&
        REDAString_fnmatch(name.c_str(), name.c_str(), flags) != 0) {
        __builtin_trap();
    }
    REDAString_isCommonPattern(pattern.c_str(), name.c_str(), &flags);
    REDAString_isCommonPattern(name.c_str(), pattern.c_str(), &flags);
    REDAString_hasIntersectingPattern(pattern.c_str(), name.c_str(), ',', &flags);
    int result = 0;
    REDAString_hasMatchingElementX(&result, name.c_str(), pattern.c_str(), ',', flags, 0, 1);
    REDAString_hasMatchingElement(name.c_str(), pattern.c_str(), ',');
    REDAString_hasPatternsOnly(pattern.c_str(), ',');
    return 0;
}
