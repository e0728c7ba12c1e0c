// The string toolkit: comparison, searching, tokens, copies, parsing,
// indentation printing, closest-name search and UTF-8 normalisation.
#include "reda/reda_string.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <utf8proc.h>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_utility.h"
#include "string/BarePrint.h"

namespace {

// Compares, searches, splits, copies, parses and normalises NUL-terminated text for C callers.
// Case-insensitive work goes through upperOf, in name matching directly and elsewhere by way of
// REDAString_inCompare. Normalising runs from REDAString_utf8Compare to REDAString_utf8NormalizeI,
// which tries a given buffer first and takes a heap string only when REDAString_utf8Normalize
// reports that the text needs more room. Functions that return a new copy hand its ownership to
// the caller, who gives it back with MOXOsapiHeap_freeString.
constexpr int kSubmodule = REDA_SUBMODULE_MASK_STRING;

// Upper-case value of a character as the locale's table gives it for the
// signed character value; negative values have no case.
inline int upperOf(char c) {
    // The cast gives the same result whether plain char is signed or not. Byte 0xE9 becomes -23
    // and is returned as it is, because std::toupper is defined only for unsigned char values and
    // EOF.
    const int v = static_cast<signed char>(c);
    return v < 0 ? v : std::toupper(v);
}

// Indexed by normalization kind, so the order must stay that of kNames in
// REDAUnicodeNormalizationKind_fromString. Each word is a sum of the flags asserted below: 1071 is
// 1024 + 32 + 8 + 4 + 2 + 1.
constexpr utf8proc_option_t kOptionWords[] = {
    static_cast<utf8proc_option_t>(0),    // OFF: never mapped
    static_cast<utf8proc_option_t>(19),   // NFD
    static_cast<utf8proc_option_t>(11),   // NFC
    static_cast<utf8proc_option_t>(23),   // NFKD
    static_cast<utf8proc_option_t>(15),   // NFKC
    static_cast<utf8proc_option_t>(1071), // NFKC_CASEFOLD
};
// Pins the flag values that the sums above were built from, so a utf8proc with other values stops
// the build instead of normalising differently.
static_assert(UTF8PROC_NULLTERM == 1 && UTF8PROC_STABLE == 2 && UTF8PROC_COMPAT == 4 &&
              UTF8PROC_COMPOSE == 8 && UTF8PROC_DECOMPOSE == 16 && UTF8PROC_IGNORE == 32 &&
              UTF8PROC_CASEFOLD == 1024);

bool isAscii(const char *s) {
    for (; *s != '\0'; ++s) {
        if (static_cast<unsigned char>(*s) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Output rules of the normalisation for a text of length L.
int storeNormalized(const char *text, size_t length, char *destination, int *lengthInOut) {
    // The in-out value arrives as the capacity and leaves as the length needed. It is overwritten
    // before any check, so a caller told NO_SPACE can size its second attempt from it. Capacity
    // leaves out the terminator: 127 stands for a 128-byte buffer, and a text of exactly 127 bytes
    // fits.
    const int capacity = *lengthInOut;
    *lengthInOut = static_cast<int>(length);
    // Without a destination the call is a pure length query and succeeds.
    if (destination == nullptr) {
        return REDA_STRING_UTF8_OK;
    }
    if (capacity < 0 || length > static_cast<size_t>(capacity)) {
        return REDA_STRING_UTF8_NO_SPACE;
    }
    if (MOXOsapiUtility_strcpy(destination, static_cast<unsigned int>(capacity), text) == nullptr) {
        return REDA_STRING_UTF8_NO_SPACE;
    }
    return REDA_STRING_UTF8_OK;
}

// One view of a name for REDAString_strcmpEscaped: the text between an opening
// double quote and the next one, or the whole name.
struct NameView {
    // Points into the caller's name. The text need not end with a NUL at length, so its end has to
    // be found by counting.
    const char *start;
    size_t length;
};

NameView escapedView(const char *name) {
    // The name "a b"::c, with its quotes, gives a view of the three characters a b. An opening
    // quote that is never closed is ordinary text and stays in the view.
    if (name[0] == '"') {
        const char *closing = std::strchr(name + 1, '"');
        if (closing != nullptr) {
            return {name + 1, static_cast<size_t>(closing - (name + 1))};
        }
    }
    return {name, std::strlen(name)};
}

} // namespace

extern "C" {

const char *const MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL = "";

// Null sorts before every string, even the empty one, and two nulls are equal. REDAString_strcmp
// and REDAString_matchCmp have no such rule and need two real strings.
int REDAString_compare(const char *a, const char *b) {
    if (a == nullptr) {
        return b == nullptr ? 0 : -1;
    }
    if (b == nullptr) {
        return 1;
    }
    return std::strcmp(a, b);
}

int REDAString_strcmp(const char *a, const char *b) {
    return std::strcmp(a, b);
}

int REDAString_matchCmp(const char *a, const char *b) {
    return std::strcmp(a, b);
}

// Compares at most n characters, or up to the terminator when n is 0 or less. ABx against aby with
// n 2 gives 0, because the loop stops after the second equal pair.
int REDAString_inCompare(const char *a, const char *b, int n) {
    for (int i = 0;; ++i) {
        const int ua = upperOf(a[i]);
        const int ub = upperOf(b[i]);
        // The terminator tests keep the loop from reading past the end. When only one text has
        // ended the values already differ, so the difference is 0 only if both end here.
        if (ua != ub || a[i] == '\0' || b[i] == '\0') {
            return ua - ub;
        }
        if (n > 0 && i + 1 >= n) {
            return 0;
        }
    }
}

int REDAString_iCompare(const char *a, const char *b) {
    return REDAString_inCompare(a, b, 0);
}

int REDAString_strcmpEscaped(const char *a, const char *b) {
    const NameView va = escapedView(a);
    const NameView vb = escapedView(b);
    for (size_t i = 0;; ++i) {
        const bool endA = i == va.length;
        const bool endB = i == vb.length;
        if (endA && endB) {
            return 0;
        }
        if (endA || endB || va.start[i] != vb.start[i]) {
            // The sign comes from the original text and not from the views, so a closing quote
            // takes part: quoted ab against plain abc compares the quote with c and comes out
            // negative.
            return std::strcmp(va.start + i, vb.start + i);
        }
    }
}

int REDAString_utf8Compare(int *result, const char *a, const char *b, int normalizationKind) {
    // The same pointer is equal to itself under every kind, which also settles two nulls.
    if (a == b) {
        *result = 0;
        return 0;
    }
    // Null cannot be normalised, so it is ordered by the null rule of REDAString_compare.
    if (normalizationKind == REDA_UNICODE_NORMALIZATION_OFF || a == nullptr || b == nullptr) {
        *result = REDAString_compare(a, b);
        return 0;
    }
    char bufferA[128];
    char bufferB[128];
    // The capacity 127 leaves the last byte of each buffer for the terminator. b is normalised
    // only if a succeeded.
    char *na = REDAString_utf8NormalizeI(a, bufferA, 127, normalizationKind);
    char *nb =
        na == nullptr ? nullptr : REDAString_utf8NormalizeI(b, bufferB, 127, normalizationKind);
    int rc = REDA_STRING_UTF8_FAILURE;
    // *result is written only when both names could be normalised; after a failure it keeps its
    // old value.
    if (na != nullptr && nb != nullptr) {
        *result = REDAString_compare(na, nb);
        rc = 0;
    }
    // A pointer other than the stack buffer is a heap string made for a longer result, and only
    // that one may be freed.
    if (na != nullptr && na != bufferA) {
        MOXOsapiHeap_freeString(na);
    }
    if (nb != nullptr && nb != bufferB) {
        MOXOsapiHeap_freeString(nb);
    }
    return rc;
}

int REDAString_isspace(int c) {
    // A char with its high bit set arrives negative where char is signed. It is moved into 0..255,
    // for example -23 to 233, because std::isspace is not defined for other negative values than
    // EOF.
    if (c < 0) {
        c = static_cast<unsigned char>(c);
    }
    return std::isspace(c) != 0;
}

const char *REDAString_skipSpaces(const char *s) {
    if (s == nullptr) {
        return nullptr;
    }
    while (*s != '\0' && REDAString_isspace(*s)) {
        ++s;
    }
    return s;
}

// Skips leading spaces, matches word without regard to case and returns the text right behind it.
// No word boundary is asked for: SELECTx with select returns x. Null means no match or nothing to
// match.
const char *REDAString_skipWord(const char *s, const char *word) {
    s = REDAString_skipSpaces(s);
    if (s == nullptr || *s == '\0' || word == nullptr || *word == '\0') {
        return nullptr;
    }
    const size_t wordLength = std::strlen(word);
    if (std::strlen(s) < wordLength ||
        REDAString_inCompare(s, word, static_cast<int>(wordLength)) != 0) {
        return nullptr;
    }
    return s + wordLength;
}

void REDAString_trimEnd(char *s) {
    if (s == nullptr) {
        return;
    }
    // Stopping at 1 keeps the first character whatever it is, so three spaces become one and an
    // empty text is left alone.
    for (size_t i = std::strlen(s); i > 1 && REDAString_isspace(s[i - 1]); --i) {
        s[i - 1] = '\0';
    }
}

const char *REDAString_iFindSubString(const char *s, const char *sub) {
    // With nothing to look for the start of s counts as the match, and a null s comes back as
    // null.
    if (s == nullptr || sub == nullptr || *sub == '\0') {
        return s;
    }
    const int n = static_cast<int>(std::strlen(sub));
    for (const char *p = s; *p != '\0'; ++p) {
        if (REDAString_inCompare(p, sub, n) == 0) {
            return p;
        }
    }
    return nullptr;
}

const char *REDAString_strstrnLast(const char *s, int n, const char *sub) {
    if (s == nullptr) {
        // A null text of length 0 is a quiet miss; with another length it is logged as a length
        // that is too long.
        if (n != 0) {
            REDALog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "length provided is longer than actual");
        }
        return nullptr;
    }
    const size_t length = std::strlen(s);
    if (n < 0 || static_cast<size_t>(n) > length) {
        REDALog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "length provided is longer than actual");
        return nullptr;
    }
    // An empty sub matches at the start of s, not at the end, although the last occurrence is
    // searched for.
    if (sub == nullptr || *sub == '\0') {
        return s;
    }
    const size_t subLength = std::strlen(sub);
    if (subLength > static_cast<size_t>(n)) {
        return nullptr;
    }
    // Only occurrences that lie wholly inside the first n characters count.
    for (size_t pos = static_cast<size_t>(n) - subLength + 1; pos-- > 0;) {
        // With n 5 and a sub of two characters, positions 3 down to 0 are tried. The loop tests
        // pos before lowering it, so position 0 is still tried and the unsigned counter ends the
        // loop.
        if (std::strncmp(s + pos, sub, subLength) == 0) {
            return s + pos;
        }
    }
    return nullptr;
}

const char *REDAString_strstrLast(const char *s, const char *sub) {
    return REDAString_strstrnLast(s, s == nullptr ? 0 : static_cast<int>(std::strlen(s)), sub);
}

const char *REDAString_strstrEscaped(const char *s, const char *sub) {
    if (s == nullptr || sub == nullptr) {
        return nullptr;
    }
    if (s[0] == '"') {
        const char *closing = std::strchr(s + 1, '"');
        if (closing != nullptr) {
            // The search starts at the closing quote, so a match inside the quoted part is passed
            // over: looking for :: in "a::b"::c finds the one behind the quote.
            return std::strstr(closing, sub);
        }
    }
    return std::strstr(s, sub);
}

const char *REDAString_getEscapedName(char *destination, int destinationMax, const char *name) {
    // An unquoted name is returned itself and destination stays untouched, so callers must use the
    // returned pointer and not the buffer.
    if (name[0] != '"') {
        return name;
    }
    const char *closing = std::strchr(name + 1, '"');
    if (closing == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_INVALID_s,
                          "escaped name syntax: expected end quotes");
        return nullptr;
    }
    if (destinationMax < 0) {
        return nullptr;
    }
    return MOXOsapiUtility_strncpy(destination, static_cast<unsigned int>(destinationMax), name + 1,
                                   static_cast<unsigned int>(closing - (name + 1)));
}

const char *REDAString_getToken(int *length, const char *s, char delimiter) {
    return MOXOsapiUtility_strGetToken(length, s, delimiter);
}

const char *REDAString_getTokenExt(int *length, const char *s, char delimiter, int honourEscapes) {
    int tokenLength = 0;
    const char *next = REDAString_getToken(&tokenLength, s, delimiter);
    const char *segment = s;
    while (honourEscapes && next != nullptr) {
        // next points just behind the delimiter, so the delimiter itself is one character back.
        const char *found = next - 1;
        if (found == segment) {
            break;
        }
        int backslashes = 0;
        for (const char *p = found; p > segment && p[-1] == '\\'; --p) {
            ++backslashes;
        }
        // Backslashes pair up and escape each other, so only an odd count escapes the delimiter:
        // a\\,b is split at the comma.
        if (backslashes % 2 == 0) {
            break;
        }
        int partLength = 0;
        segment = next;
        next = REDAString_getToken(&partLength, segment, delimiter);
        // The extra 1 is the escaped delimiter, which now belongs to the token.
        tokenLength += partLength + 1;
    }
    *length = tokenLength;
    return next;
}

const char *REDAString_getLastToken(const char *s, char delimiter) {
    const char *last = s == nullptr ? nullptr : std::strrchr(s, delimiter);
    // A text without the delimiter has no last token and gives null, while one that ends in the
    // delimiter gives an empty string.
    return last == nullptr ? nullptr : last + 1;
}

int REDAString_getTokenCount(const char *s, char delimiter) {
    return MOXOsapiUtility_strGetTokenCount(s, delimiter);
}

char *REDAString_strToken(char *s, const char *delimiters, char **continuation) {
    return MOXOsapiUtility_strToken(s, delimiters, continuation);
}

char *REDAString_duplicate(const char *s) {
    if (s == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(s);
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, length)) {
        return nullptr;
    }
    // The extra byte brings the terminator along; MOXOsapiHeap_allocateString is given the length
    // without it.
    std::memcpy(copy, s, length + 1);
    return copy;
}

// A text longer than maximum is refused and logged, not cut. A null text or a maximum of 0 gives
// null without a log line.
char *REDAString_nDuplicate(const char *s, unsigned long maximum) {
    if (s == nullptr || maximum == 0) {
        return nullptr;
    }
    const unsigned long length = std::strlen(s);
    if (length > maximum) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                                   "string too long: %lu, max: %lu", length, maximum);
        return nullptr;
    }
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, length)) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "string");
        return nullptr;
    }
    if (MOXOsapiUtility_strcpy(copy, static_cast<unsigned int>(length), s) == nullptr) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "string");
        MOXOsapiHeap_freeString(copy);
        return nullptr;
    }
    return copy;
}

// The slot owns its string, and a null s frees it and empties the slot. s may be the slot's own
// pointer but must not point further inside that string, because resizing may move it before the
// copy.
char *REDAString_replace(char **slot, const char *s) {
    if (slot == nullptr) {
        return nullptr;
    }
    if (s == nullptr) {
        MOXOsapiHeap_freeString(*slot);
        *slot = nullptr;
        return nullptr;
    }
    if (s == *slot) {
        return *slot; // resizing would move the source itself
    }
    const size_t length = std::strlen(s);
    // The resize works on a local pointer, so *slot is not overwritten when it fails.
    char *resized = *slot;
    if (!MOXOsapiHeap_reallocateString(&resized, length)) {
        return nullptr;
    }
    std::memcpy(resized, s, length + 1);
    *slot = resized;
    return resized;
}

// Keeps short text in the inline buffer and moves to the heap once it no longer fits. The heap
// buffer is then kept for later copies, short ones too, since the capacity is never lowered here.
int REDAThresholdString_copyInto(struct REDAThresholdString *self, const char *source,
                                 unsigned long length) {
    if (self->current == nullptr) {
        self->current = self->heapBuffer != nullptr ? self->heapBuffer : self->inlineBuffer;
    }
    // Capacity counts the terminator: length 31 fits a capacity of 32, length 32 does not. Adding
    // in 64 bits keeps the + 1 from wrapping.
    if (self->capacity < static_cast<uint64_t>(length) + 1) {
        // The resize starts from heapBuffer and never from current, which may point at the inline
        // buffer that the heap does not own.
        char *resized = self->heapBuffer;
        // A length whose size does not fit the bounded copy is refused whole.
        if (length >= 0xFFFFFFFFul || !MOXOsapiHeap_reallocateString(&resized, length)) {
            REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                              static_cast<int>(length));
            return 0;
        }
        self->heapBuffer = resized;
        self->current = resized;
        self->capacity = static_cast<uint64_t>(length) + 1;
    }
    if (MOXOsapiUtility_strncpy(self->current, static_cast<unsigned int>(self->capacity - 1),
                                source, static_cast<unsigned int>(length)) == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy string");
        return 0;
    }
    return 1;
}

int REDAString_strToLong(const char *s, int32_t *value) {
    return MOXOsapiUtility_strtol(s, value);
}

int REDAString_strToLongLong(const char *s, int64_t *value) {
    return MOXOsapiUtility_strtoll(s, value);
}

int REDAString_strToUnsignedLong(const char *s, uint32_t *value) {
    return MOXOsapiUtility_strtoul(s, value);
}

int REDAString_strToUnsignedShort(const char *s, uint16_t *value) {
    if (s == nullptr) {
        return 0;
    }
    char *end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number fail.
    errno = 0;
    const long parsed = std::strtol(s, &end, 10);
    // Checked on the full value: a 64-bit value that wraps into 0..65535 as a
    // 32-bit word is out of range too.
    if (end == s || errno == ERANGE || parsed < 0 || parsed > 65535) {
        return 0;
    }
    *value = static_cast<uint16_t>(parsed);
    return 1;
}

// The return value tells whether the word was recognised, and the boolean itself goes to *value.
// The whole text must match, in any case: YES gives 1, while a leading space makes it unknown and
// leaves *value alone.
int REDAString_strToBoolean(const char *s, int *value) {
    if (s == nullptr) {
        return 0;
    }
    static constexpr const char *kTrue[] = {"1", "yes", "true"};
    static constexpr const char *kFalse[] = {"0", "no", "false"};
    for (const char *word : kTrue) {
        if (REDAString_iCompare(s, word) == 0) {
            *value = 1;
            return 1;
        }
    }
    for (const char *word : kFalse) {
        if (REDAString_iCompare(s, word) == 0) {
            *value = 0;
            return 1;
        }
    }
    return 0;
}

int REDACharacterEncodingKind_fromString(const char *s) {
    if (REDAString_compare(s, "UTF-8") == 0) {
        return REDA_CHARACTER_ENCODING_UTF8;
    }
    if (REDAString_compare(s, "ISO-8859-1") == 0) {
        return REDA_CHARACTER_ENCODING_ISO_8859_1;
    }
    return REDA_CHARACTER_ENCODING_INVALID;
}

// The position in kNames is the returned kind and later the index into kOptionWords, so the two
// lists must change together. The match is case-sensitive, and null or an unknown name gives the
// INVALID kind.
int REDAUnicodeNormalizationKind_fromString(const char *s) {
    static constexpr const char *kNames[] = {"OFF", "NFD", "NFC", "NFKD", "NFKC", "NFKC_CASEFOLD"};
    for (int kind = 0; kind < static_cast<int>(std::size(kNames)); ++kind) {
        if (REDAString_compare(s, kNames[kind]) == 0) {
            return kind;
        }
    }
    return REDA_UNICODE_NORMALIZATION_INVALID;
}

void REDAString_printBytes(const void *data, int length) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    REDAPrint_bare("0x");
    for (int i = 0; i < length; ++i) {
        // Reading the data as unsigned char keeps bytes from 0x80 up at two digits, with no sign
        // extension.
        REDAPrint_bare("%.2x", bytes[i]);
    }
}

void REDAString_printSpace(int count) {
    for (int i = 0; i < count; ++i) {
        REDAPrint_bare(" ");
    }
}

void REDAString_printIndent(int level) {
    for (int i = 0; i < level; ++i) {
        REDAString_printSpace(3);
    }
}

// Finds the candidate with the smallest edit distance to name. It returns 1 only for distance 0;
// otherwise it returns 0 and the two outputs describe the closest candidate so far, also when an
// allocation fails midway. The list must end with an empty string, and with an empty list the
// outputs are not written.
int REDAString_validateName(int *bestIndex, int *bestDistance, const char *name,
                            const char *const *candidates, int caseMode) {
    long long best = -1;
    const size_t rows = std::strlen(name) + 1;
    for (int index = 0; candidates[index][0] != '\0'; ++index) {
        const char *candidate = candidates[index];
        const size_t cols = std::strlen(candidate) + 1;
        size_t *matrix = nullptr;
        // The division tests rows * cols for overflow before it is computed.
        if (rows > SIZE_MAX / cols || !MOXOsapiHeap_allocateArray(&matrix, rows * cols, size_t)) {
            REDALog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "error allocating memory");
            return 0;
        }
        // Cell (i, j) holds the fewest edits that turn the first i characters of name into the
        // first j of candidate. The first column is i deletions and the first row j insertions.
        for (size_t i = 0; i < rows; ++i) {
            matrix[i * cols] = i;
        }
        for (size_t j = 0; j < cols; ++j) {
            matrix[j] = j;
        }
        for (size_t i = 1; i < rows; ++i) {
            for (size_t j = 1; j < cols; ++j) {
                const char a = name[i - 1];
                const char b = candidate[j - 1];
                // Mode 1 compares exactly and mode 0 ignores case. Under other modes no two
                // characters are the same, so no candidate reaches distance 0.
                const bool same = caseMode == 1   ? a == b
                                  : caseMode == 0 ? upperOf(a) == upperOf(b)
                                                  : false;
                // The cheapest of replacing or keeping, deleting and inserting wins. For cat
                // against cart the last cell is 1, the one inserted r.
                size_t cost = matrix[(i - 1) * cols + (j - 1)] + (same ? 0 : 1);
                const size_t del = matrix[(i - 1) * cols + j] + 1;
                const size_t ins = matrix[i * cols + (j - 1)] + 1;
                cost = cost < del ? cost : del;
                matrix[i * cols + j] = cost < ins ? cost : ins;
            }
        }
        const size_t distance = matrix[rows * cols - 1];
        MOXOsapiHeap_freeArray(matrix);
        if (distance >= 0x80000000u) {
            REDALog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "convert size_t to MOX_INT32");
            return 0;
        }
        // Strictly smaller, so the earlier of two equally close candidates is kept.
        if (best < 0 || static_cast<long long>(distance) < best) {
            best = static_cast<long long>(distance);
            if (bestIndex != nullptr) {
                *bestIndex = index;
            }
            if (bestDistance != nullptr) {
                *bestDistance = static_cast<int>(distance);
            }
        }
        if (best == 0) {
            return 1;
        }
    }
    return 0;
}

int REDAString_utf8Normalize(const char *s, char *destination, int *length, int normalizationKind) {
    // Text that is all ASCII is stored as it stands, so the kind matters only once a byte of 0x80
    // or above is present.
    if (normalizationKind == REDA_UNICODE_NORMALIZATION_OFF || isAscii(s)) {
        return storeNormalized(s, std::strlen(s), destination, length);
    }
    if (normalizationKind == REDA_UNICODE_NORMALIZATION_INVALID) {
        return REDA_STRING_UTF8_FAILURE;
    }
    utf8proc_option_t options = static_cast<utf8proc_option_t>(0);
    if (normalizationKind > 0 && normalizationKind < REDA_UNICODE_NORMALIZATION_INVALID) {
        options = kOptionWords[normalizationKind];
    } else {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_FAILED_TO_PROCESS_TEMPLATE,
                                   "normalization kind. Unexpected value: %d", normalizationKind);
    }
    utf8proc_uint8_t *mapped = nullptr;
    // The length is 0 because the word of each kind from NFD on has UTF8PROC_NULLTERM set, which
    // makes utf8proc read up to the terminator.
    const utf8proc_ssize_t mappedLength =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(s), 0, &mapped, options);
    int rc;
    // Broken input gets its own code so that callers can tell it from a failure of the mapping
    // itself.
    if (mappedLength == UTF8PROC_ERROR_INVALIDUTF8) {
        rc = REDA_STRING_UTF8_INVALID;
    } else if (mappedLength < 0 ||
               static_cast<unsigned long long>(mappedLength) >= 0x100000000ull ||
               mapped == nullptr) {
        rc = REDA_STRING_UTF8_FAILURE;
    } else {
        rc = storeNormalized(reinterpret_cast<const char *>(mapped),
                             static_cast<size_t>(mappedLength), destination, length);
    }
    if (mapped != nullptr && reinterpret_cast<const char *>(mapped) != s) {
        std::free(mapped); // utf8proc's own block, not the library heap's
    }
    return rc;
}

// Returns buffer when the result fits, a heap string when it does not, and null on failure. The
// caller compares the pointer with buffer to know whether there is something to free.
char *REDAString_utf8NormalizeI(const char *s, char *buffer, int capacity, int normalizationKind) {
    int length = capacity;
    const int rc = REDAString_utf8Normalize(s, buffer, &length, normalizationKind);
    if (rc == REDA_STRING_UTF8_OK) {
        return buffer;
    }
    if (rc != REDA_STRING_UTF8_NO_SPACE) {
        return nullptr;
    }
    // length now holds the size the first attempt asked for. With capacity 127 and a result of 200
    // bytes, a string of 200 is allocated and the second run fits exactly.
    char *heapResult = nullptr;
    if (!MOXOsapiHeap_allocateString(&heapResult, length)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, length);
        return nullptr;
    }
    int heapLength = length;
    if (REDAString_utf8Normalize(s, heapResult, &heapLength, normalizationKind) !=
        REDA_STRING_UTF8_OK) {
        MOXOsapiHeap_freeString(heapResult);
        return nullptr;
    }
    return heapResult;
}

} // extern "C"
