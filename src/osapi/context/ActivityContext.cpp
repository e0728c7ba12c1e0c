// Rendering of a thread's activity context into one line of text.
#include "osapi/osapi_context.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

extern "C" {
// Turns the stack of activity records of a thread into one line, its entries separated by "|".
// getString walks the entries from the oldest to the newest, drops or shortens what repeats an
// earlier entry, and appends the rest to the text kept in the context. Each entry remembers where
// its text ended, so a later call renders only the entries that are new. Formats are scanned by
// nextConversion both when parameters are collected and when they are printed, which keeps the two
// in step. The mask selects the attributes shown for resources and entities; its bit 0x1 asks for
// full GUIDs.
int MOXOsapiActivityContext_g_attributeMask = 0x3F;
const char *const MOX_OSAPI_ACTIVITY_CONTEXT_ATTRIBUTE_FORMAT_ARRAY[] = {
    "Topic=%s", "Type=%s", "Entity=%s", "Domain=%d", "Name=%s", ""};
// Runs parallel to the format array: the bit at an index belongs to the format at the same index,
// so both must be changed together.
const int MOX_OSAPI_ACTIVITY_CONTEXT_ATTRIBUTE_BIT_ARRAY[] = {0x2, 0x4, 0x8, 0x10, 0x20, 0};
}

namespace {

constexpr int kSub = MOX_OSAPI_SUBMODULE_MASK_THREAD;
constexpr size_t kTextMax = MOX_OSAPI_ACTIVITY_CONTEXT_TEXT_SIZE - 1;
constexpr char kTruncated[] = "(msgTruncated)";

// 'p' is accepted so that it uses up a parameter, although the formatter prints nothing for it. A
// character outside this list does not count as a conversion and uses none.
bool isConversion(char c) {
    return c == 'X' || c == 'd' || c == 'g' || c == 'i' || c == 'p' || c == 's' || c == 'u' ||
           c == 'x' || c == 'S';
}

bool isFlag(char c) {
    // strchr also finds the terminating zero of its string, so a zero character has to be ruled
    // out separately.
    return strchr("-+ #0123456789.lhzjt", c) != nullptr && c != '\0';
}

// Finds the next conversion at or after pos: returns the index of its '%' and
// sets conv to the index of the conversion character, or returns npos.
size_t nextConversion(std::string_view format, size_t pos, size_t &conv) {
    while (pos < format.size()) {
        const size_t percent = format.find('%', pos);
        if (percent == std::string_view::npos || percent + 1 >= format.size()) {
            return std::string_view::npos;
        }
        // A doubled percent sign is literal text. In "50%% of %5d" the first pair is passed over
        // and the result is 8, with conv at 10.
        if (format[percent + 1] == '%') {
            pos = percent + 2;
            continue;
        }
        size_t c = percent + 1;
        while (c < format.size() && isFlag(format[c])) {
            ++c;
        }
        if (c < format.size() && isConversion(format[c])) {
            conv = c;
            return percent;
        }
        // Resumes at the character that did not fit, not after it, since it may be the '%' of a
        // real conversion: "%5%d" still yields the one at index 2.
        pos = c;
    }
    return std::string_view::npos;
}

int countConversions(const char *format) {
    if (format == nullptr) {
        return 0;
    }
    std::string_view f(format);
    int n = 0;
    size_t pos = 0;
    size_t conv = 0;
    while (nextConversion(f, pos, conv) != std::string_view::npos) {
        ++n;
        // Continues after the conversion character, as getParamList does, so the count equals the
        // number of parameters that a format collects.
        pos = conv + 1;
    }
    return n;
}

// Appends text within [*pos, end), always terminated.
struct Writer {
    // Borrowed from the caller, who must keep the buffer alive and provide at least size bytes.
    char *out;
    size_t size; // capacity including the terminator
    // Characters written, without the terminator; it stays at or below size - 1, so the
    // subtraction in append cannot wrap.
    size_t used;
    void append(std::string_view text) {
        if (size == 0) {
            return;
        }
        const size_t room = size - 1 - used;
        // Text that does not fit is cut without notice: with size 8 and 5 characters used, a text
        // of 4 loses its last 2.
        const size_t n = text.size() < room ? text.size() : room;
        memcpy(out + used, text.data(), n);
        used += n;
        out[used] = '\0';
    }
    // A text printed as a format without values: only "%%" means anything.
    void appendLiteralFormat(std::string_view text) {
        for (size_t i = 0; i < text.size(); ++i) {
            // Two percent signs give one, so "100%%" prints as "100%". A single one is copied as
            // it stands.
            if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
                ++i;
            }
            append(text.substr(i, 1));
        }
    }
    void appendf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[MOX_OSAPI_ACTIVITY_CONTEXT_TEXT_SIZE];
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(piece, sizeof(piece), format, args);
        va_end(args);
        if (n > 0) {
            // vsnprintf returns the length the text would have had, which may exceed the buffer,
            // so the length is measured on what was really written.
            append(std::string_view(piece, strnlen(piece, sizeof(piece) - 1)));
        }
    }
    bool full() const { return size == 0 || used >= size - 1; }
};

// One conversion printed with its value; the flags and width are kept, any
// length modifier dropped, since values are widened ints or pointers.
void appendSegment(Writer &w, std::string_view segment, size_t percent, size_t conv, void *value,
                   bool shortGuid) {
    // percent and conv are positions within segment, not within the whole format.
    w.appendLiteralFormat(segment.substr(0, percent));
    char conversionText[32] = "%";
    size_t n = 1;
    // Stops while there is still room for the conversion character and the terminator. For
    // "%-08lX" the text built is "%-08X".
    for (size_t i = percent + 1; i < conv && n + 2 < sizeof(conversionText); ++i) {
        const char c = segment[i];
        if (c != 'l' && c != 'h' && c != 'z' && c != 'j' && c != 't') {
            conversionText[n++] = c;
        }
    }
    const char type = segment[conv];
    switch (type) {
    case 's':
    case 'S':
        conversionText[n++] = 's';
        conversionText[n] = '\0';
        w.appendf(conversionText, static_cast<const char *>(value));
        break;
    case 'g': {
        // The value must point to four 32-bit words. The short form shows just the last one, and
        // any flags or width in the format are ignored.
        const auto *guid = static_cast<const uint32_t *>(value);
        if (shortGuid) {
            w.appendf(":0x%08X", guid[3]);
        } else {
            w.appendf("0x%08X,0x%08X,0x%08X:0x%08X", guid[0], guid[1], guid[2], guid[3]);
        }
        break;
    }
    case 'd':
    case 'i':
        conversionText[n++] = 'd';
        conversionText[n] = '\0';
        // The integer travels inside the pointer itself, as getParamList stored it. Nothing is
        // dereferenced, and a negative number comes back unchanged.
        w.appendf(conversionText, static_cast<int>(reinterpret_cast<intptr_t>(value)));
        break;
    default: // u, x, X
        conversionText[n++] = type;
        conversionText[n] = '\0';
        w.appendf(conversionText, static_cast<unsigned int>(reinterpret_cast<uintptr_t>(value)));
        break;
    }
    w.appendLiteralFormat(segment.substr(conv + 1));
}

bool segmentIsFilteredOut(std::string_view segment) {
    const int mask = MOXOsapiActivityContext_g_attributeMask;
    for (int i = 0; MOX_OSAPI_ACTIVITY_CONTEXT_ATTRIBUTE_FORMAT_ARRAY[i][0] != '\0'; ++i) {
        // With the mask at 0x3D, bit 0x2 is off and a segment that contains "Topic=%s" is dropped.
        // The match is on the exact text, so "Topic=%10s" would not be recognised. The scan ends
        // at the first format that starts with a zero character, so the array needs such an entry
        // at its end.
        if ((mask & MOX_OSAPI_ACTIVITY_CONTEXT_ATTRIBUTE_BIT_ARRAY[i]) == 0 &&
            segment.find(MOX_OSAPI_ACTIVITY_CONTEXT_ATTRIBUTE_FORMAT_ARRAY[i]) !=
                std::string_view::npos) {
            return true;
        }
    }
    return false;
}

const MOXOsapiActivityContextRecord *recordAt(const MOXOsapiContext *context, uint32_t index) {
    // The record may be null; callers have to test it before they read its kind.
    return static_cast<const MOXOsapiActivityContextRecord *>(context->entries[index].record);
}

void *firstParam(const MOXOsapiActivityContextRecord *record) {
    // Only the array is tested for null. A record that has one must hold at least one element.
    return record->params != nullptr ? record->params[0] : nullptr;
}

// Index of the nearest earlier entry of the same kind, or -1.
int previousOfKind(const MOXOsapiContext *context, uint32_t index, int kind) {
    for (int i = static_cast<int>(index) - 1; i >= 0; --i) {
        const MOXOsapiActivityContextRecord *r = recordAt(context, static_cast<uint32_t>(i));
        if (r != nullptr && r->kind == kind) {
            return i;
        }
    }
    return -1;
}

bool sameText(const char *a, const char *b) {
    // Two null texts do not count as equal, so entries without a value are not taken for repeats.
    return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

// The text of a hierarchical name relative to the previous one; sets skip
// when the names are equal.
void hierarchicalText(Writer &w, const char *name, const char *previous, bool &skip) {
    if (name == nullptr) {
        return;
    }
    std::string_view cur(name);
    if (previous == nullptr) {
        w.append(cur);
        return;
    }
    std::string_view prev(previous);
    // A name that extends the previous one shows only what is new: "A::B::C" after "A::B" gives
    // "C".
    if (cur.substr(0, prev.size()) == prev) {
        if (cur.size() == prev.size()) {
            skip = true;
            return;
        }
        std::string_view rest = cur.substr(prev.size());
        if (rest.substr(0, 2) == "::") {
            rest.remove_prefix(2);
        }
        w.append(rest);
        return;
    }
    // Only names that begin with '/' are treated as paths; others with no common start are written
    // in full.
    if (cur.empty() || cur[0] != '/') {
        w.append(cur);
        return;
    }
    // Walk both paths token by token; climb out of what differs.
    size_t ci = 0;
    size_t pi = 0;
    // Skips leading slashes and returns the next part, moving i past it. An empty result means
    // that the end was reached.
    auto token = [](std::string_view s, size_t &i) {
        while (i < s.size() && s[i] == '/') {
            ++i;
        }
        const size_t start = i;
        while (i < s.size() && s[i] != '/') {
            ++i;
        }
        return s.substr(start, i - start);
    };
    size_t curDiffer = 0;
    for (;;) {
        // Both positions are saved so that the first parts that differ can be read again below.
        size_t cSave = ci;
        size_t pSave = pi;
        std::string_view ct = token(cur, ci);
        std::string_view pt = token(prev, pi);
        if (ct.empty() || pt.empty() || ct != pt) {
            ci = cSave;
            pi = pSave;
            curDiffer = cSave;
            break;
        }
    }
    for (;;) {
        // One "../" for each part left in the previous path. For "/a/d" after "/a/b/c" the common
        // part is "a", b and c give "../../", and the result is "../../d".
        std::string_view pt = token(prev, pi);
        if (pt.empty()) {
            break;
        }
        w.append("../");
    }
    // The last "../" already ends in a slash, so the one in front of the rest is left out.
    while (curDiffer < cur.size() && cur[curDiffer] == '/') {
        ++curDiffer;
    }
    w.append(cur.substr(curDiffer));
}

} // namespace

// Formats an entry: each conversion with its parameter, segments whose
// attribute is masked out (with filtering) or whose value is missing dropped.
void MOXOsapiActivityContext_entryWithParamsGetString(char *out, size_t size, const char *format,
                                                      void *const *params, int filter,
                                                      int shortGuid) {
    Writer w{out, size, 0};
    if (size > 0) {
        out[0] = '\0';
    }
    if (format == nullptr) {
        return;
    }
    std::string_view f(format);
    size_t pos = 0;
    size_t conv = 0;
    int index = 0;
    size_t percent;
    while ((percent = nextConversion(f, pos, conv)) != std::string_view::npos) {
        // A ',' or '{' right after a conversion belongs to its segment, so a dropped segment takes
        // its separator along: "Topic=%s,Type=%s" without a topic prints only the type.
        size_t end = conv + 1;
        if (end < f.size() && (f[end] == ',' || f[end] == '{')) {
            ++end;
        }
        std::string_view segment = f.substr(pos, end - pos);
        // The index moves on for dropped segments too, so later conversions keep their own
        // parameters. A non-null params must hold one element for each conversion in the format.
        void *value = params != nullptr ? params[index] : nullptr;
        ++index;
        pos = end;
        if (filter && segmentIsFilteredOut(segment)) {
            continue;
        }
        const char type = f[conv];
        // A null pointer means that there is nothing to show. For the integer conversions the same
        // bits are the number 0, which is printed.
        if ((type == 's' || type == 'S' || type == 'g') && value == nullptr) {
            continue;
        }
        if (type == 'p') {
            continue;
        }
        // pos has already moved on, so the start of the segment is found as end less its size,
        // which turns positions in the format into positions in the segment.
        appendSegment(w, segment, percent - (end - segment.size()), conv - (end - segment.size()),
                      value, shortGuid != 0);
    }
    // The text after the last segment is kept whatever was dropped. A format without conversions
    // is written here as a whole.
    w.appendLiteralFormat(f.substr(pos));
}

// Looks back for the nearest entry of the same kind and reports a repeat if format and parameters
// agree. It relies on the skip marks of the earlier entries, so entries must be handled in
// ascending order. The record at index must not be null.
int MOXOsapiActivityContext_skipActivity(MOXOsapiContext *context, uint32_t index) {
    const MOXOsapiActivityContextRecord *record = recordAt(context, index);
    int repeats = 0;
    for (int i = static_cast<int>(index) - 1; i >= 0; --i) {
        const MOXOsapiActivityContextRecord *other = recordAt(context, static_cast<uint32_t>(i));
        if (other == nullptr) {
            break;
        }
        if (other->kind != record->kind) {
            // An entry of another kind is looked past only if it was itself left out of the text.
            // A visible one in between ends the search, and the activity is shown again.
            if (context->entries[i].skip) {
                continue;
            }
            break;
        }
        if (sameText(other->format, record->format)) {
            repeats = 1;
            if (record->kind == MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS) {
                const int n = countConversions(record->format);
                for (int p = 0; p < n; ++p) {
                    const void *a = record->params != nullptr ? record->params[p] : nullptr;
                    const void *b = other->params != nullptr ? other->params[p] : nullptr;
                    // Parameters are compared as stored values, so two different buffers that hold
                    // the same text count as different.
                    if (a != b) {
                        repeats = 0;
                        break;
                    }
                }
            }
        }
        break;
    }
    // Kept for later entries, whose own search reads this mark.
    context->entries[index].skip = repeats;
    return repeats;
}

extern "C" {

void MOXOsapiActivityContext_setAttributeMask(int mask) {
    // Text already rendered is not redone: getString reuses an entry for as long as its textEnd is
    // set, so the new mask shows only in entries rendered afterwards.
    MOXOsapiActivityContext_g_attributeMask = mask;
}

// Appends the arguments for one format after the *count values already present, so several calls
// can fill one array. Pointers are stored as they are; what they point to must live until the text
// has been rendered.
int MOXOsapiActivityContext_getParamList(void **params, int *count, int maxCount,
                                         const char *format, ...) {
    const int start = *count;
    va_list args;
    va_start(args, format);
    std::string_view f(format != nullptr ? format : "");
    size_t pos = 0;
    size_t conv = 0;
    while (nextConversion(f, pos, conv) != std::string_view::npos) {
        pos = conv + 1;
        // Too many parameters undo the whole call: with 2 present, room for 3 and two conversions,
        // one slot is written, but the count goes back to 2 and the result is 0.
        if (*count >= maxCount) {
            va_end(args);
            MOXOsapiLog_fatal(kSub, &MOX_LOG_PRECONDITION_FAILURE);
            *count = start;
            return 0;
        }
        const char c = f[conv];
        // The type read must match what the caller passed. Conversions outside this group are read
        // as int whatever length modifier the format has, so "%ld" also needs an int argument
        // here.
        if (c == 'g' || c == 'p' || c == 's' || c == 'S') {
            params[*count] = va_arg(args, void *);
        } else {
            params[*count] = reinterpret_cast<void *>(static_cast<intptr_t>(va_arg(args, int)));
        }
        ++*count;
    }
    va_end(args);
    return 1;
}

int MOXOsapiActivityContext_getString(char *out, int size) {
    // Emptied first, so the caller has a valid string even when there is no context and the result
    // is 0. A null out is allowed and still renders the text into the context.
    if (out != nullptr && size > 0) {
        out[0] = '\0';
    }
    MOXOsapiContext *context = MOXOsapiContextSupport_getContext(MOX_OSAPI_CONTEXT_SLOT_ACTIVITY);
    if (context == nullptr || context->depth == 0 || context->text == nullptr) {
        return 0;
    }
    char *const text = context->text;
    char *end = text;
    // The depth can exceed the number of slots; entries beyond the capacity are not read.
    const uint32_t limit = context->depth < context->capacity ? context->depth : context->capacity;
    const bool fullGuid = (MOXOsapiActivityContext_g_attributeMask & 0x1) != 0;
    for (uint32_t i = 0; i < limit; ++i) {
        MOXOsapiContextEntry &entry = context->entries[i];
        // Rendered by an earlier call: its text is still in place, so only the end position is
        // taken over. Whoever reuses or changes an entry must clear textEnd, or the old text
        // stays.
        if (entry.textEnd != nullptr) {
            end = entry.textEnd;
            continue;
        }
        const MOXOsapiActivityContextRecord *record = recordAt(context, i);
        char piece[MOX_OSAPI_ACTIVITY_CONTEXT_TEXT_SIZE];
        piece[0] = '\0';
        bool skip = false;
        if (record == nullptr || record->kind == 0) {
            skip = true;
        } else if (record->kind == MOX_OSAPI_ACTIVITY_KIND_ACTIVITY ||
                   record->kind == MOX_OSAPI_ACTIVITY_KIND_ACTIVITY_WITH_PARAMS) {
            skip = MOXOsapiActivityContext_skipActivity(context, i) != 0;
            if (!skip && record->kind == MOX_OSAPI_ACTIVITY_KIND_ACTIVITY) {
                Writer w{piece, sizeof(piece), 0};
                w.appendLiteralFormat(record->format != nullptr ? record->format : "");
            } else if (!skip) {
                // Activities pass 0 for the filter, so the attribute mask never removes parts of
                // them; resources and entities pass 1.
                MOXOsapiActivityContext_entryWithParamsGetString(
                    piece, sizeof(piece), record->format, record->params, 0, !fullGuid);
            }
        } else if (record->kind == MOX_OSAPI_ACTIVITY_KIND_RESOURCE) {
            const int prev = previousOfKind(context, i, record->kind);
            // A resource is compared by the text of its first parameter with the nearest earlier
            // resource, whether or not that one was shown.
            if (prev >= 0 &&
                sameText(static_cast<const char *>(firstParam(recordAt(context, prev))),
                         static_cast<const char *>(firstParam(record)))) {
                skip = true;
            } else {
                MOXOsapiActivityContext_entryWithParamsGetString(
                    piece, sizeof(piece), record->format, record->params, 1, !fullGuid);
            }
        } else if (record->kind == MOX_OSAPI_ACTIVITY_KIND_ENTITY) {
            const int prev = previousOfKind(context, i, record->kind);
            bool shortForm = !fullGuid;
            const auto *guid = static_cast<const uint32_t *>(firstParam(record));
            if (prev >= 0 && guid != nullptr) {
                const auto *before =
                    static_cast<const uint32_t *>(firstParam(recordAt(context, prev)));
                // With the first three words equal, only the last needs showing. After {1,2,3,4},
                // the GUID {1,2,3,5} prints as ":0x00000005", even when full GUIDs are asked for;
                // an identical one is left out.
                if (before != nullptr && before[0] == guid[0] && before[1] == guid[1] &&
                    before[2] == guid[2]) {
                    if (before[3] == guid[3]) {
                        skip = true;
                    } else {
                        shortForm = true;
                    }
                }
            }
            if (!skip) {
                MOXOsapiActivityContext_entryWithParamsGetString(
                    piece, sizeof(piece), record->format, record->params, 1, shortForm);
            }
        } else if (record->kind == MOX_OSAPI_ACTIVITY_KIND_NAME) {
            const int prev = previousOfKind(context, i, record->kind);
            const char *previous =
                prev >= 0 ? static_cast<const char *>(firstParam(recordAt(context, prev)))
                          : nullptr;
            char name[MOX_OSAPI_ACTIVITY_CONTEXT_TEXT_SIZE];
            Writer nw{name, sizeof(name), 0};
            hierarchicalText(nw, static_cast<const char *>(firstParam(record)), previous, skip);
            if (!skip) {
                // The shortened name stands in for the record's parameter and is the only one
                // passed, so the format of a name entry may hold no more than one conversion.
                void *value = name;
                MOXOsapiActivityContext_entryWithParamsGetString(
                    piece, sizeof(piece), record->format != nullptr ? record->format : "%s", &value,
                    0, !fullGuid);
            }
        } else {
            skip = true;
        }
        entry.skip = skip ? 1 : 0;
        // Continues where the previous entry ended. The context's text must have room for kTextMax
        // characters and the terminator.
        Writer w{text, kTextMax + 1, static_cast<size_t>(end - text)};
        if (!skip) {
            if (w.used != 0) {
                w.append("|");
            }
            w.append(piece);
        }
        end = text + w.used;
        // Set for skipped entries as well, with the end unmoved, so they are not examined again by
        // the next call.
        entry.textEnd = end;
        if (w.full()) {
            // The text now holds kTextMax characters, so the marker replaces the last 14 and ends
            // right before the terminator. Newer entries are not rendered.
            memcpy(text + kTextMax - (sizeof(kTruncated) - 1), kTruncated, sizeof(kTruncated) - 1);
            break;
        }
    }
    const size_t length = static_cast<size_t>(end - text);
    if (out != nullptr && size > 0) {
        const size_t room = static_cast<size_t>(size) - 1;
        if (length > room) {
            Writer w{out, static_cast<size_t>(size), 0};
            w.append("..");
            // When the caller's buffer is too small, the end of the text is kept, as the newest
            // entries stand there. With size 10 and 30 characters, the result is ".." and the last
            // 7.
            const size_t keep = room > 2 ? room - 2 : 0;
            w.append(std::string_view(end - keep, keep));
        } else {
            memcpy(out, text, length);
            out[length] = '\0';
        }
    }
    // The length of the whole text, not of the copy: a result equal to or above size tells the
    // caller that the copy was cut.
    return static_cast<int>(length);
}

} // extern "C"
