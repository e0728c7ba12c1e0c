// Handles on the values of a parsed JSON tree, their getters and equality,
// and the JSON list writers.
#include <climits>
#include <cstring>

#include "json.h"
#include "log/JsonLog.h"
#include "osapi/osapi_heap.h"
#include "parser/JsonTree.h"
#include "json/json_object.h"

// Gives C callers access to a parsed value tree through handles of one pointer each. Getters read
// the value a handle holds, child getters point a caller's handle at a node inside the tree, and
// finalizing a handle on a root frees everything below it. Equality walks two trees in step with a
// stack of positions on the heap, so deep nesting uses no call stack. The list writers share one
// bounded writer that goes on counting past the end of the buffer to detect a cut.
static_assert(sizeof(MOXJSONObject) == sizeof(void *));
// MOXJSONObject_getKind returns the parser library's type number unchanged, so the public kinds
// must keep the same numbers.
static_assert(MOX_JSON_KIND_NONE == json_none && MOX_JSON_KIND_OBJECT == json_object &&
              MOX_JSON_KIND_ARRAY == json_array && MOX_JSON_KIND_INTEGER == json_integer &&
              MOX_JSON_KIND_DOUBLE == json_double && MOX_JSON_KIND_STRING == json_string &&
              MOX_JSON_KIND_BOOLEAN == json_boolean && MOX_JSON_KIND_NULL == json_null);

namespace pavo::json {

const json_value *valueOf(const MOXJSONObject *self) {
    return self != nullptr ? static_cast<const json_value *>(self->value) : nullptr;
}

PositionStack::~PositionStack() {
    MOXOsapiHeap_free(positions_);
}

// Capacity goes 0, 64, 128, 256 and so on. Returns false when the heap has no room, and the
// positions already stored then stay valid.
bool PositionStack::push(unsigned int position) {
    if (depth_ == capacity_) {
        const size_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
        // The result goes to a local first: on failure positions_ still points to the old block,
        // which the destructor frees.
        void *p = MOXOsapiHeap_realloc(positions_, grown * sizeof(unsigned int));
        if (p == nullptr) {
            return false;
        }
        positions_ = static_cast<unsigned int *>(p);
        capacity_ = grown;
    }
    positions_[depth_++] = position;
    return true;
}

// The release walk is the parser library's own and takes its free function from this local record,
// so the blocks must come from the heap that JSONCommon_memAlloc uses.
void freeTree(json_value *root) {
    json_settings settings{};
    settings.mem_alloc = JSONCommon_memAlloc;
    settings.mem_free = JSONCommon_memFree;
    json_value_free_ex(&settings, root);
}

} // namespace pavo::json

namespace {

using pavo::json::childAt;
using pavo::json::childCount;
using pavo::json::PositionStack;
using pavo::json::valueOf;

// A position inside [0, count) of an object or array.
bool validPosition(const json_value *v, int position) {
    // The sign is tested before the cast, which would turn -1 into 4294967295. A null value or a
    // scalar has a count of 0, so no position is valid for it.
    return position >= 0 && static_cast<unsigned int>(position) < childCount(v);
}

// Compares two leaves, or the shape of two containers (kind, count and, for
// objects, the member names in order); the children are compared by the walk.
bool sameNode(const json_value *a, const json_value *b) {
    if (a->type != b->type) {
        return false;
    }
    switch (a->type) {
    case json_none:
    case json_null:
        return true;
    case json_integer:
        return a->u.integer == b->u.integer;
    case json_double:
        return a->u.dbl == b->u.dbl;
    case json_boolean:
        // Compared as truth values, so two different nonzero representations of true are equal.
        return (a->u.boolean != 0) == (b->u.boolean != 0);
    case json_string:
        // Lengths are compared first, which keeps memcmp inside both texts and lets a NUL inside a
        // text count as content.
        return a->u.string.ptr != nullptr && b->u.string.ptr != nullptr &&
               a->u.string.length == b->u.string.length &&
               std::memcmp(a->u.string.ptr, b->u.string.ptr, a->u.string.length) == 0;
    case json_array:
        return a->u.array.length == b->u.array.length;
    case json_object:
        if (a->u.object.length != b->u.object.length) {
            return false;
        }
        for (unsigned int i = 0; i < a->u.object.length; ++i) {
            const json_object_entry &x = a->u.object.values[i];
            const json_object_entry &y = b->u.object.values[i];
            if (x.name_length != y.name_length || std::memcmp(x.name, y.name, x.name_length) != 0) {
                return false;
            }
        }
        return true;
    }
    // Reached only for a type outside the cases above, which equals nothing.
    return false;
}

// Walks both trees in step, depth first, without recursion. Each open pair of
// containers has a position on the stack; its values are a and b's ancestors.
bool equalTrees(const json_value *a, const json_value *b) {
    PositionStack stack;
    const json_value *pa = a;
    const json_value *pb = b;
    if (!sameNode(pa, pb)) {
        return false;
    }
    // A scalar or an empty container has been compared in full by sameNode, so the stack is needed
    // only when there are children.
    if (childCount(pa) == 0) {
        return true;
    }
    if (!stack.push(0)) {
        MOXJSONLog_exception(&MOX_LOG_ANY_s, "compare values (out of memory)");
        return false;
    }
    while (!stack.empty()) {
        // This refers into the stack's heap block, which a push may move, so it must not be used
        // after the push below.
        unsigned int &position = stack.top();
        // Checking pa alone is enough: sameNode has already found the same count in pb.
        if (position == childCount(pa)) {
            stack.pop();
            // The container just finished was the starting pair. Stopping here keeps the walk from
            // climbing above a and b, which may themselves lie inside larger trees.
            if (stack.empty()) {
                break;
            }
            pa = pa->parent;
            pb = pb->parent;
            // The parent's position still names the container just finished, because descending
            // does not advance it. It moves on only now.
            ++stack.top();
            continue;
        }
        const json_value *ca = childAt(pa, position);
        const json_value *cb = childAt(pb, position);
        if (!sameNode(ca, cb)) {
            return false;
        }
        if (childCount(ca) == 0) {
            ++position;
            continue;
        }
        if (!stack.push(0)) {
            MOXJSONLog_exception(&MOX_LOG_ANY_s, "compare values (out of memory)");
            return false;
        }
        pa = ca;
        pb = cb;
    }
    return true;
}

// Writes at most size - 1 characters and a terminator; counts every character
// offered, so the caller learns whether the text fitted.
class BoundedText {
  public:
    // One byte is kept back for the terminator: size 4 gives room for 3 characters, and size 1 for
    // none.
    BoundedText(char *buffer, int size) : buffer_(buffer), room_(size > 0 ? size - 1 : 0) {}
    void put(char c) {
        if (length_ < room_) {
            buffer_[length_] = c;
        }
        // Counts even when nothing was stored, which is how finish recognises a cut text.
        ++length_;
    }
    void put(const char *text) {
        for (; *text != '\0'; ++text) {
            put(*text);
        }
    }
    // A JSON string's contents: quote, backslash and control characters
    // escaped, everything else (UTF-8 included) as it is.
    void putEscaped(const char *text) {
        static constexpr char kHex[] = "0123456789abcdef";
        for (; *text != '\0'; ++text) {
            // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is
            // signed and would take the control character branch.
            const auto c = static_cast<unsigned char>(*text);
            switch (c) {
            case '"':
                put("\\\"");
                break;
            case '\\':
                put("\\\\");
                break;
            case '\b':
                put("\\b");
                break;
            case '\f':
                put("\\f");
                break;
            case '\n':
                put("\\n");
                break;
            case '\r':
                put("\\r");
                break;
            case '\t':
                put("\\t");
                break;
            default:
                if (c < 0x20) {
                    put("\\u00");
                    put(kHex[c >> 4]);
                    put(kHex[c & 0xF]);
                } else {
                    put(static_cast<char>(c));
                }
            }
        }
    }
    // Terminates the text; its length, or -1 when it was cut.
    int finish() {
        // The terminator follows the last stored character. With size 4, offering "null" stores
        // "nul", puts the terminator at index 3 and returns -1, since 4 characters were offered
        // for a room of 3.
        buffer_[length_ < room_ ? length_ : room_] = '\0';
        return length_ <= room_ && length_ <= INT_MAX ? static_cast<int>(length_) : -1;
    }

  private:
    char *buffer_;
    size_t room_;
    size_t length_ = 0;
};

int writeList(char *buffer, int size, const char *text) {
    // finish always writes a terminator, so a buffer without even one byte has to be refused
    // before the writer is built.
    if (buffer == nullptr || size <= 0) {
        return -1;
    }
    BoundedText out(buffer, size);
    out.put(text);
    return out.finish();
}

} // namespace

extern "C" {

void *JSONCommon_memAlloc(size_t size, int zero, void *) {
    return zero == 1 ? MOXOsapiHeap_calloc(1, size) : MOXOsapiHeap_malloc(size);
}

void JSONCommon_memFree(void *block, void *) {
    MOXOsapiHeap_free(block);
}

struct MOXJSONObject *MOXJSONObject_new(void) {
    // The const is cast away only to fit the handle's pointer. MOXJSONObject_finalize recognises
    // this shared value by its address and never frees it.
    return MOXJSONObject_newI(const_cast<json_value *>(&json_value_none));
}

// When no handle can be allocated the value is left alone and still belongs to the caller, which
// is why parseToHandle frees the root itself in that case.
struct MOXJSONObject *MOXJSONObject_newI(void *value) {
    MOXJSONObject *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXJSONObject)) {
        MOXJSONLog_exception(&MOX_LOG_CREATION_FAILURE_s, "JSONObject");
        return nullptr;
    }
    MOXJSONObject_initialize(self, value);
    return self;
}

int MOXJSONObject_initialize(struct MOXJSONObject *self, void *value) {
    self->value = value;
    return 1;
}

void MOXJSONObject_finalize(struct MOXJSONObject *self) {
    if (self == nullptr) {
        return;
    }
    auto *v = static_cast<json_value *>(self->value);
    // Only a root has no parent, so finalizing a child handle leaves the tree intact. Two handles
    // on the same root would both pass this test, so only one of them may be finalized.
    if (v != nullptr && v != &json_value_none && v->parent == nullptr) {
        pavo::json::freeTree(v);
    }
    // Makes a second finalize of the same handle do nothing.
    self->value = nullptr;
}

void MOXJSONObject_delete(struct MOXJSONObject *self) {
    if (self == nullptr) {
        return;
    }
    MOXJSONObject_finalize(self);
    MOXOsapiHeap_freeStructure(self);
}

int MOXJSONObject_getKind(const struct MOXJSONObject *self) {
    const json_value *v = valueOf(self);
    return v != nullptr ? static_cast<int>(v->type) : MOX_JSON_KIND_NONE;
}

const char *MOXJSONObject_getStringValueEx(const struct MOXJSONObject *self) {
    const json_value *v = valueOf(self);
    return v != nullptr && v->type == json_string ? v->u.string.ptr : nullptr;
}

int MOXJSONObject_getStringValue(const struct MOXJSONObject *self, char *buffer, int maxLength) {
    const char *text = MOXJSONObject_getStringValueEx(self);
    if (text == nullptr || buffer == nullptr || maxLength < 0) {
        MOXJSONLog_exception(&MOX_LOG_ANY_s, "get string value");
        return 0;
    }
    // Stops at the first NUL or after maxLength characters. For "abcdef" and maxLength 3 it copies
    // "abc" and puts the terminator in buffer[3], hence the maxLength + 1 bytes the buffer needs.
    const size_t length = strnlen(text, static_cast<size_t>(maxLength));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 1;
}

int64_t MOXJSONObject_getIntValue(const struct MOXJSONObject *self) {
    return valueOf(self)->u.integer;
}

int MOXJSONObject_getIntValueI(const struct MOXJSONObject *self, int64_t *value) {
    *value = valueOf(self)->u.integer;
    return 1;
}

double MOXJSONObject_getDoubleValue(const struct MOXJSONObject *self) {
    return valueOf(self)->u.dbl;
}

int MOXJSONObject_getDoubleValueI(const struct MOXJSONObject *self, double *value) {
    *value = valueOf(self)->u.dbl;
    return 1;
}

int MOXJSONObject_getBoolValue(const struct MOXJSONObject *self, int32_t *value) {
    *value = valueOf(self)->u.boolean;
    return 1;
}

int MOXJSONObject_getChildCount(const struct MOXJSONObject *self) {
    const unsigned int n = childCount(valueOf(self));
    // The library counts in unsigned int, so a count above INT_MAX is reported as INT_MAX rather
    // than as a negative number.
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

int MOXJSONObject_getChildAt(const struct MOXJSONObject *self, struct MOXJSONObject *child,
                             int position) {
    // Read before child is written, so self and child may be the same handle, as when a caller
    // steps down a tree with one handle.
    const json_value *v = valueOf(self);
    if (!validPosition(v, position)) {
        if (child != nullptr) {
            child->value = nullptr;
        }
        return 0;
    }
    child->value = const_cast<json_value *>(childAt(v, static_cast<unsigned int>(position)));
    return 1;
}

int MOXJSONObject_getChildByName(const struct MOXJSONObject *self, struct MOXJSONObject *child,
                                 const char *name) {
    // Taken before child is cleared below, so that self and child may be the same handle here too.
    const json_value *v = valueOf(self);
    if (child != nullptr) {
        child->value = nullptr;
    }
    if (v == nullptr || v->type != json_object || name == nullptr || child == nullptr) {
        return 0;
    }
    // Searches in document order and returns the first match: for {"a":1,"a":2} the name "a" gives
    // 1. The cost grows with the number of members.
    for (unsigned int i = 0; i < v->u.object.length; ++i) {
        if (std::strcmp(v->u.object.values[i].name, name) == 0) {
            child->value = v->u.object.values[i].value;
            return 1;
        }
    }
    return 0;
}

const char *MOXJSONObject_getChildName(const struct MOXJSONObject *self, int position) {
    const json_value *v = valueOf(self);
    // validPosition also accepts array elements, which have no names, so the kind is tested as
    // well.
    if (v == nullptr || v->type != json_object || !validPosition(v, position)) {
        return nullptr;
    }
    return v->u.object.values[position].name;
}

int MOXJSONObject_equals(const struct MOXJSONObject *a, const struct MOXJSONObject *b) {
    const json_value *va = valueOf(a);
    const json_value *vb = valueOf(b);
    // A handle on nothing equals nothing, not even another such handle. Two handles on the shared
    // "none" value do compare equal.
    if (va == nullptr || vb == nullptr) {
        return 0;
    }
    return equalTrees(va, vb) ? 1 : 0;
}

int MOXJSONObject_openJsonList(char *buffer, int size) {
    return writeList(buffer, size, "[");
}

int MOXJSONObject_closeJsonList(char *buffer, int size) {
    return writeList(buffer, size, "]");
}

// Name "a" with a null value writes {"a":null} and returns 10, or 11 with the leading comma when
// notFirst is set. A cut element is left in the buffer incomplete.
int MOXJSONObject_addJsonElementToStr(char *buffer, int size, const char *name, const char *value,
                                      int notFirst) {
    if (buffer == nullptr || size <= 0 || name == nullptr) {
        return -1;
    }
    BoundedText out(buffer, size);
    if (notFirst) {
        out.put(',');
    }
    out.put("{\"");
    // Only name and value are escaped. The quotes and braces around them are structure and go
    // through put unchanged.
    out.putEscaped(name);
    out.put("\":");
    if (value != nullptr) {
        out.put('"');
        out.putEscaped(value);
        out.put('"');
    } else {
        out.put("null");
    }
    out.put('}');
    return out.finish();
}
}
