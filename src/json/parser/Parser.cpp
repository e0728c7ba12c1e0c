// Parsing JSON texts into value trees allocated from the library heap.
#include <charconv>
#include <cstddef>

#include "json.h"
#include "log/JsonLog.h"
#include "osapi/osapi_heap.h"
#include "parser/JsonTree.h"
#include "parser/StrictText.h"
#include "json/json_object.h"

// The parser record is handed to the library as its settings record.
static_assert(sizeof(MOXJSONParser) == sizeof(json_settings));
// Equal size alone would not notice two fields trading places, so each offset is pinned too.
static_assert(offsetof(MOXJSONParser, maxMemory) == offsetof(json_settings, max_memory));
static_assert(offsetof(MOXJSONParser, settings) == offsetof(json_settings, settings));
static_assert(offsetof(MOXJSONParser, memAlloc) == offsetof(json_settings, mem_alloc));
static_assert(offsetof(MOXJSONParser, memFree) == offsetof(json_settings, mem_free));
static_assert(offsetof(MOXJSONParser, userData) == offsetof(json_settings, user_data));
static_assert(offsetof(MOXJSONParser, valueExtra) == offsetof(json_settings, value_extra));

namespace {

// Parsing works on this copy, so the caller's parser record is not modified. Members that are not
// copied here stay zero.
json_settings settingsOf(const MOXJSONParser &parser) {
    json_settings s{};
    s.max_memory = parser.maxMemory;
    s.settings = parser.settings;
    s.mem_alloc = parser.memAlloc;
    s.mem_free = parser.memFree;
    s.user_data = parser.userData;
    s.value_extra = parser.valueExtra;
    return s;
}

// The number tokens of a checked text, in document order.
class NumberTokens {
  public:
    // The text must already have passed isStrictJson: next does no syntax checks of its own and
    // relies on strings being closed and numbers being well formed.
    NumberTokens(const char *text, size_t length) : p_(text), end_(text + length) {}
    bool next(const char **first, const char **last) {
        while (p_ < end_) {
            const char c = *p_;
            // Strings, member names included, are skipped whole so that digits inside them are not
            // taken for numbers: {"a1":2} yields only the token 2.
            if (c == '"') {
                for (++p_; p_ < end_ && *p_ != '"'; ++p_) {
                    // Steps over the escaped character too, so that \" does not end the string.
                    if (*p_ == '\\') {
                        ++p_;
                    }
                }
                ++p_;
                continue;
            }
            if (c == '-' || (c >= '0' && c <= '9')) {
                *first = p_;
                // In a checked text a number is followed by a character outside this set, so the
                // run ends exactly at the token's end: "-1.5e+3," gives "-1.5e+3".
                while (p_ < end_ && (*p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' ||
                                     *p_ == 'E' || (*p_ >= '0' && *p_ <= '9'))) {
                    ++p_;
                }
                *last = p_;
                return true;
            }
            ++p_;
        }
        return false;
    }

  private:
    const char *p_;
    const char *end_;
};

// Gives every double of the tree the correctly rounded value of its token:
// the parser library's own decimal conversion is off in the last bits for
// about one number in five. Walks in document order, without recursion.
bool roundDoubles(json_value *root, const char *text, size_t length) {
    using pavo::json::childAt;
    using pavo::json::childCount;
    NumberTokens tokens(text, length);
    pavo::json::PositionStack stack;
    json_value *node = root;
    while (true) {
        // Integers use up a token as well, although their value is kept. In [1,2.5] the first
        // token belongs to the integer, and without taking it the double would be given the value
        // 1.
        if (node->type == json_integer || node->type == json_double) {
            const char *first = nullptr;
            const char *last = nullptr;
            if (!tokens.next(&first, &last)) {
                return false;
            }
            if (node->type == json_double) {
                double exact = 0;
                // from_chars rounds to the nearest double and ignores the locale, so the decimal
                // point is a dot everywhere.
                const auto r = std::from_chars(first, last, exact);
                // Out of range: the library's infinity or zero stays.
                if (r.ec == std::errc()) {
                    node->u.dbl = exact;
                }
            }
        }
        // An empty container has no child to enter and is passed over like a scalar in the sibling
        // search below.
        if (childCount(node) > 0) {
            if (!stack.push(0)) {
                return false;
            }
            node = childAt(node, 0);
            continue;
        }
        // The next sibling of the node or of its nearest ancestor that has one.
        while (!stack.empty()) {
            json_value *parent = node->parent;
            unsigned int &position = stack.top();
            // Advances the parent's position before testing it. In [[1],2], after the 1 the inner
            // position becomes 1, equal to the inner count, so the walk climbs; the outer position
            // then becomes 1 and selects the 2.
            if (++position < childCount(parent)) {
                node = childAt(parent, position);
                break;
            }
            stack.pop();
            node = parent;
        }
        // The stack is empty when the last ancestor has no sibling left, and also at once when the
        // root is a scalar or an empty container.
        if (stack.empty()) {
            return true;
        }
    }
}

// The steps depend on their order: the strict check comes first because roundDoubles later reads
// the same text with a scanner that assumes valid JSON. Each failure is logged and returns null,
// with no tree left behind.
json_value *parseText(const MOXJSONParser &parser, const char *text, size_t length) {
    if (text == nullptr) {
        MOXJSONLog_exception(&MOXJSON_LOG_PARSE_ERROR_ss, "json", "no text");
        return nullptr;
    }
    char error[json_error_max] = {};
    if (!pavo::json::isStrictJson(text, length, error, sizeof error)) {
        MOXJSONLog_exception(&MOXJSON_LOG_PARSE_ERROR_ss, "json", error);
        return nullptr;
    }
    json_settings settings = settingsOf(parser);
    json_value *root = json_parse_ex(&settings, text, length, error);
    if (root == nullptr) {
        MOXJSONLog_exception(&MOXJSON_LOG_PARSE_ERROR_ss, "json", error);
        return nullptr;
    }
    // The positions of the walk need heap memory, so this can fail after a successful parse. The
    // tree is then freed rather than returned with some doubles not rounded.
    if (!roundDoubles(root, text, length)) {
        MOXJSONLog_exception(&MOXJSON_LOG_PARSE_ERROR_ss, "json", "out of memory");
        pavo::json::freeTree(root);
        return nullptr;
    }
    return root;
}

MOXJSONObject *parseToHandle(const MOXJSONParser &parser, const char *text, size_t length) {
    json_value *root = parseText(parser, text, length);
    if (root == nullptr) {
        return nullptr;
    }
    MOXJSONObject *handle = MOXJSONObject_newI(root);
    if (handle == nullptr) {
        MOXJSONLog_exception(&MOX_LOG_CREATION_FAILURE_s, "root");
        // No handle took the root over, so it is freed here. The null handle is then returned.
        pavo::json::freeTree(root);
    }
    return handle;
}

} // namespace

extern "C" {

struct MOXJSONParser *MOXJSONParser_new(void) {
    MOXJSONParser *parser = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&parser, struct MOXJSONParser)) {
        MOXJSONLog_exception(&MOX_LOG_CREATION_FAILURE_s, "JSONParser");
        return nullptr;
    }
    MOXJSONParser_initialize(parser);
    return parser;
}

void MOXJSONParser_delete(struct MOXJSONParser *parser) {
    if (parser == nullptr) {
        return;
    }
    MOXJSONParser_finalize(parser);
    MOXOsapiHeap_freeStructure(parser);
}

int MOXJSONParser_initialize(struct MOXJSONParser *parser) {
    parser->maxMemory = 0;
    parser->settings = 0;
    parser->memAlloc = JSONCommon_memAlloc;
    parser->memFree = JSONCommon_memFree;
    parser->userData = nullptr;
    parser->valueExtra = 0;
    return 1;
}

// The record owns no memory of its own, so there is nothing to release before MOXJSONParser_delete
// frees it.
void MOXJSONParser_finalize(struct MOXJSONParser *) {}

struct MOXJSONObject *MOXJSONParser_parse(struct MOXJSONParser *parser, const char *text,
                                          size_t length) {
    if (parser == nullptr) {
        return MOXJSONParser_parse_ex(text, length);
    }
    return parseToHandle(*parser, text, length);
}

struct MOXJSONObject *MOXJSONParser_parse_ex(const char *text, size_t length) {
    // A local record is enough: the returned handle holds only the root value and no pointer to
    // the parser.
    MOXJSONParser defaults;
    MOXJSONParser_initialize(&defaults);
    return parseToHandle(defaults, text, length);
}

int MOXJSONParser_parse_w_params(struct MOXJSONParser *parser, void **value, const char *text,
                                 size_t length) {
    if (value == nullptr) {
        return 0;
    }
    MOXJSONParser defaults;
    MOXJSONParser_initialize(&defaults);
    // The result is stored even when the text is refused, so the caller's pointer then becomes
    // null instead of keeping an old value.
    json_value *root = parseText(parser != nullptr ? *parser : defaults, text, length);
    *value = root;
    return root != nullptr ? 1 : 0;
}
}
