// Arbitrary text through the JSON parser: every accepted tree is walked in
// full (getters by kind, children by position and by name), compared with
// itself, and its strings fed to the list writers as names and values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log/log_mask.h"
#include "json/json_object.h"

namespace {

// Tells the self-comparison what to expect, as a NaN is unequal even to itself. The explicit stack
// keeps deeply nested input from using up the call stack.
bool hasNan(const MOXJSONObject *root) {
    std::vector<MOXJSONObject> stack{*root};
    while (!stack.empty()) {
        MOXJSONObject v = stack.back();
        stack.pop_back();
        if (MOXJSONObject_getKind(&v) == MOX_JSON_KIND_DOUBLE &&
            std::isnan(MOXJSONObject_getDoubleValue(&v))) {
            return true;
        }
        for (int i = 0; i < MOXJSONObject_getChildCount(&v); ++i) {
            MOXJSONObject child{};
            MOXJSONObject_getChildAt(&v, &child, i);
            stack.push_back(child);
        }
    }
    return false;
}

// The 24-byte buffer is small on purpose, so long names and values do not fit. The writer may
// return -1 or a length from 0 to 23, and must leave terminated text in either case.
void writeList(const char *name, const char *value) {
    char small[24];
    const int n = MOXJSONObject_addJsonElementToStr(small, sizeof small, name, value, 1);
    if (n < -1 || n >= static_cast<int>(sizeof small) || std::strlen(small) >= sizeof small) {
        std::abort();
    }
}

void walk(const MOXJSONObject *root) {
    std::vector<MOXJSONObject> stack{*root};
    char text[8];
    while (!stack.empty()) {
        MOXJSONObject v = stack.back();
        stack.pop_back();
        switch (MOXJSONObject_getKind(&v)) {
        case MOX_JSON_KIND_STRING: {
            const char *s = MOXJSONObject_getStringValueEx(&v);
            // The copy is offered 7 characters of the 8-byte buffer and must report success
            // however long the string is.
            if (s == nullptr || MOXJSONObject_getStringValue(&v, text, sizeof text - 1) != 1) {
                std::abort();
            }
            writeList(s, s);
            writeList("n", nullptr);
            break;
        }
        case MOX_JSON_KIND_INTEGER: {
            int64_t i = 0;
            MOXJSONObject_getIntValueI(&v, &i);
            break;
        }
        case MOX_JSON_KIND_DOUBLE: {
            double d = 0;
            MOXJSONObject_getDoubleValueI(&v, &d);
            break;
        }
        case MOX_JSON_KIND_BOOLEAN: {
            int32_t b = 0;
            MOXJSONObject_getBoolValue(&v, &b);
            break;
        }
        // Other kinds have no value to fetch here. The child checks below run for every kind,
        // scalars included.
        default:
            break;
        }
        const int count = MOXJSONObject_getChildCount(&v);
        for (int i = 0; i < count; ++i) {
            MOXJSONObject child{};
            if (MOXJSONObject_getChildAt(&v, &child, i) != 1) {
                std::abort();
            }
            const char *name = MOXJSONObject_getChildName(&v, i);
            if (name != nullptr) {
                // Only success is required, not that the same child comes back: in {"a":1,"a":2}
                // both children have one name, and a lookup can return just one of them.
                MOXJSONObject byName{};
                if (MOXJSONObject_getChildByName(&v, &byName, name) != 1) {
                    std::abort();
                }
                writeList(name, nullptr);
            }
            stack.push_back(child);
        }
        // The index just past the end must be refused and the output left null. For a value
        // without children that is index 0.
        MOXJSONObject outside{};
        if (MOXJSONObject_getChildAt(&v, &outside, count) != 0 || outside.value != nullptr) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool quiet = [] {
        MOXJSONLog_setBitmaps(0, 0);
        return true;
    }();
    (void)quiet;
    // The fuzzer's bytes have no terminator, so the length goes with them.
    MOXJSONObject *root = MOXJSONParser_parse_ex(reinterpret_cast<const char *>(data), size);
    if (root == nullptr) {
        return 0;
    }
    walk(root);
    // Checked both ways: a tree holding a NaN must differ from itself, and one without must be
    // equal.
    if (MOXJSONObject_equals(root, root) != (hasNan(root) ? 0 : 1)) {
        std::abort();
    }
    MOXJSONObject_delete(root);
    return 0;
}
