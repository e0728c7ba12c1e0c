// Wildcard matching of names and matching of delimiter-separated name lists.
// The star is matched iteratively with one resume point, which gives the
// answers of the classic recursive matcher in O(pattern x name) time and
// constant stack, whatever a remote peer puts in a pattern.
#include <stddef.h>
#include <string.h>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_pattern.h"
#include "reda/reda_string.h"
#include "utils/PatternChar.h"

using pavo::reda::pattern::fold;
using pavo::reda::pattern::maybeFold;
using pavo::reda::pattern::readChar;
using pavo::reda::pattern::separatorOf;

namespace {

// Compares one character with the bracket expression whose text starts at p, just behind the '['.
// The result is 1 for a match, 0 for none and -1 when the text ends before a closing ']'.
// newPattern is written only once that ']' has been reached, so a caller may use it after a 1 but
// not after a -1.
int rangematchBounded(const char *p, const char *pEnd, int32_t test, int flags,
                      const char **newPattern) {
    const bool utf8 = (flags & REDA_STRING_FNM_UTF8) != 0;
    const bool noEscape = (flags & REDA_STRING_FNM_NOESCAPE) != 0;
    const bool path = (flags & REDA_STRING_FNM_PATHNAME) != 0;
    const int32_t sep = separatorOf(flags);
    const bool negate = p < pEnd && (*p == '!' || *p == '^');
    if (negate) {
        ++p;
    }
    // Both sides of the comparison go through maybeFold: test once here, the members and range
    // ends inside the loop. Folding only one side would make ranges such as "[A-F]" miss under
    // case folding.
    test = maybeFold(test, flags);
    bool ok = false;
    // A ']' right behind '[' (or the negation) is a member.
    for (bool first = true;; first = false) {
        if (p >= pEnd) {
            return -1;
        }
        int length = 0;
        int32_t c = readChar(p, pEnd, utf8, &length);
        if (c == ']' && !first) {
            ++p;
            break;
        }
        p += length;
        if (c == '\\' && !noEscape) {
            if (p >= pEnd) {
                return -1;
            }
            c = readChar(p, pEnd, utf8, &length);
            p += length;
        }
        // In path mode a bracket may not name the separator. The expression then fails as a whole,
        // even if an earlier member already matched, and newPattern stays unset.
        if (path && c == sep) {
            return 0;
        }
        c = maybeFold(c, flags);
        // A '-' makes a range only when something other than ']' follows it. In "[a-]" the test
        // fails, so 'a' is compared alone and the next round takes '-' as a plain member.
        if (p + 1 < pEnd && *p == '-' && p[1] != ']') {
            ++p;
            int32_t upper = readChar(p, pEnd, utf8, &length);
            p += length;
            if (upper == '\\' && !noEscape) {
                if (p >= pEnd) {
                    return -1;
                }
                upper = readChar(p, pEnd, utf8, &length);
                p += length;
            }
            upper = maybeFold(upper, flags);
            // Both ends belong to the range, and a reversed one such as "z-a" matches nothing. The
            // loop goes on after a hit because the position behind ']' is still needed, and a
            // missing ']' has to be noticed.
            if (c <= test && test <= upper) {
                ok = true;
            }
        } else if (c == test) {
            ok = true;
        }
    }
    *newPattern = p;
    return ok != negate ? 1 : 0;
}

// Walks pattern and name together and gives 0 for a match, 1 for none. For "a*c" against "abcc",
// the star stores "c" and "bcc"; 'c' fails on 'b', so the star takes 'b' and the retry matches the
// first 'c'. One 'c' is left over, which fails again, and the next retry matches the last 'c' with
// both texts used up.
int fnmatchBounded(const char *pattern, const char *pEnd, const char *name, const char *nEnd,
                   int flags) {
    const bool utf8 = (flags & REDA_STRING_FNM_UTF8) != 0;
    const bool noEscape = (flags & REDA_STRING_FNM_NOESCAPE) != 0;
    const bool path = (flags & REDA_STRING_FNM_PATHNAME) != 0;
    const bool leadingDir = (flags & REDA_STRING_FNM_LEADING_DIR) != 0;
    const bool caseFold = (flags & REDA_STRING_FNM_CASEFOLD) != 0;
    const int32_t sep = separatorOf(flags);
    // The leading-period rule does not apply behind a star's search.
    bool period = (flags & REDA_STRING_FNM_PERIOD) != 0;
    // The test s == name comes first, so s[-1] is never read in front of the name.
    auto leadingPeriod = [&](const char *s) {
        return period && s < nEnd && *s == '.' && (s == name || (path && s[-1] == '/'));
    };

    const char *p = pattern;
    const char *n = name;
    // Resume point of the last star: pattern behind it, name where its
    // match currently ends. A separator matched in path mode drops it, since
    // no star can reach across that separator.
    const char *starP = NULL;
    const char *starN = NULL;

    for (;;) {
        bool fail = false;
        if (p >= pEnd) {
            if (n >= nEnd) {
                return 0;
            }
            int nl = 0;
            // With the leading-directory flag it is enough that the pattern covers the name up to
            // a separator: "a" then matches "a/b" when '/' is the separator.
            if (leadingDir && readChar(n, nEnd, utf8, &nl) == sep) {
                return 0;
            }
            fail = true;
        } else {
            int pl = 0;
            int nl = 0;
            int32_t pc = readChar(p, pEnd, utf8, &pl);
            int32_t nc = n < nEnd ? readChar(n, nEnd, utf8, &nl) : 0;
            bool literal = false;
            if (pc == '?') {
                if (n >= nEnd || (path && nc == sep) || leadingPeriod(n)) {
                    fail = true;
                } else {
                    p += pl;
                    n += nl;
                }
            } else if (pc == '*') {
                // A run of stars means the same as one star. Taking it whole also leaves p on the
                // character that decides between the cases below.
                while (p < pEnd && *p == '*') {
                    ++p;
                }
                if (leadingPeriod(n)) {
                    fail = true;
                } else if (p >= pEnd) {
                    // A final star takes the rest of the name. In path mode it must not run over a
                    // separator, so one further on means no match, unless the leading-directory
                    // flag lets the rest be ignored.
                    if (path && !leadingDir) {
                        return memchr(n, (int)sep, (size_t)(nEnd - n)) != NULL ? 1 : 0;
                    }
                    return 0;
                } else if (path && readChar(p, pEnd, utf8, &pl) == sep) {
                    // With the separator next in the pattern, this star can end in one place only,
                    // the next separator of the name. Jumping there needs no resume point; the
                    // next round matches the separator as a literal.
                    const void *next = memchr(n, (int)sep, (size_t)(nEnd - n));
                    if (next == NULL) {
                        return 1;
                    }
                    n = (const char *)next;
                } else {
                    // Overwriting an earlier star's resume point loses no match: whatever the
                    // earlier star could still take by moving on, this later one can take instead.
                    // That is why a single pair of pointers replaces recursion.
                    period = false;
                    starP = p;
                    starN = n;
                }
            } else if (pc == '[') {
                if (n >= nEnd || (path && nc == sep) || leadingPeriod(n)) {
                    fail = true;
                } else {
                    const char *behind = NULL;
                    int r = rangematchBounded(p + 1, pEnd, nc, flags, &behind);
                    if (r == 0) {
                        fail = true;
                    } else if (r == 1) {
                        p = behind;
                        n += nl;
                    } else {
                        // Without a closing ']' the '[' stands for itself. pc and pl still
                        // describe it, so the literal comparison below can go ahead: the pattern
                        // "[ab" matches the name "[ab".
                        literal = true;
                    }
                }
            } else {
                // A backslash makes the next character literal, so "\*" matches just a star. As
                // the last byte of the pattern it has nothing to escape and is compared as a
                // backslash.
                if (pc == '\\' && !noEscape && p + 1 < pEnd) {
                    ++p;
                    pc = readChar(p, pEnd, utf8, &pl);
                }
                literal = true;
            }
            if (literal) {
                // The bound check has to come first: nc is 0 when the name is used up, and that 0
                // is not a character of the name.
                if (n < nEnd && (nc == pc || (caseFold && fold(nc) == fold(pc)))) {
                    p += pl;
                    n += nl;
                    if (path && nc == sep) {
                        starP = NULL;
                    }
                } else {
                    fail = true;
                }
            }
        }
        if (fail) {
            // Every mismatch ends here. Without a star, or with no name left for the star to take,
            // no other alignment exists. Otherwise the star takes one more character and the
            // pattern resumes behind it, so starN only moves forward and the loop ends.
            if (starP == NULL || starN >= nEnd) {
                return 1;
            }
            int length = 0;
            int32_t c = readChar(starN, nEnd, utf8, &length);
            if (path && c == sep) {
                return 1;
            }
            starN += length;
            p = starP;
            n = starN;
        }
    }
}

// Two-argument element comparisons in the list matcher's shape.
int matchCmpElement(const char *a, const char *b, const int *) {
    return REDAString_matchCmp(a, b);
}
int matchPatternElement(const char *a, const char *b, const int *) {
    return REDAString_matchPattern(a, b);
}
int matchWithFlagsElement(const char *a, const char *b, const int *flags) {
    // The element of list B is the one that may be a pattern; the element of list A is taken as
    // plain text.
    return REDAString_matchPattern_withFlags(a, b, flags);
}

// A threshold string whose heap buffer is freed on every exit.
struct ScopedThresholdString {
    struct REDAThresholdString ts;
    ScopedThresholdString() { REDAThresholdString_initialize(&ts); }
    ~ScopedThresholdString() {
        if (ts.heapBuffer != NULL) {
            MOXOsapiHeap_freeString(ts.heapBuffer);
        }
    }
    // A copy would hold the same heapBuffer, and both destructors would free it.
    ScopedThresholdString(const ScopedThresholdString &) = delete;
    ScopedThresholdString &operator=(const ScopedThresholdString &) = delete;
    bool copy(const char *s, int length) {
        return REDAThresholdString_copyInto(&ts, s, (unsigned long)length) != 0;
    }
    const char *str() const { return ts.current; }
};

// A normalised copy in a stack buffer or on the heap.
struct NormalizedString {
    char buffer[128];
    char *result = NULL;
    NormalizedString() = default;
    // result may point into this object's own buffer, so a copied pointer would refer to the other
    // object.
    NormalizedString(const NormalizedString &) = delete;
    NormalizedString &operator=(const NormalizedString &) = delete;
    ~NormalizedString() {
        if (result != NULL && result != buffer) {
            MOXOsapiHeap_freeString(result);
        }
    }
    bool normalize(const char *s, int kind) {
        result = REDAString_utf8NormalizeI(s, buffer, (int)sizeof(buffer) - 1, kind);
        return result != NULL;
    }
};

} // namespace

extern "C" {

int REDAString_isPattern(const char *s) {
    if (s == NULL) {
        REDALog_exception(REDA_SUBMODULE_MASK_PATTERN, &MOX_LOG_NULL_OBJECT);
        return 0;
    }
    const char *from = s;
    const char *hit;
    while ((hit = strpbrk(from, "[*?!")) != NULL) {
        int backslashes = 0;
        // Counts the backslashes directly in front of the hit. An even number pairs up and leaves
        // the wildcard active; an odd number escapes it. So "a\*" is no pattern, while "a\\*" is
        // one.
        for (const char *q = hit; q > s && q[-1] == '\\'; --q) {
            ++backslashes;
        }
        if ((backslashes & 1) == 0) {
            return 1;
        }
        from = hit + 1;
    }
    return 0;
}

int REDAString_rangematch(const char *pattern, int32_t test, int flags, const char **newPattern) {
    const char *behind = NULL;
    int r = rangematchBounded(pattern, pattern + strlen(pattern), test, flags, &behind);
    if (r >= 0 && newPattern != NULL) {
        *newPattern = behind;
    }
    return r;
}

int REDAString_fnmatch(const char *pattern, const char *name, int flags) {
    return fnmatchBounded(pattern, pattern + strlen(pattern), name, name + strlen(name), flags);
}

// Either argument may be the pattern, and 0 means a match as with strcmp. Two patterns are never
// compared with each other: the -1 counts as a mismatch.
int REDAString_matchPattern(const char *a, const char *b) {
    const int aIsPattern = REDAString_isPattern(a);
    const int bIsPattern = REDAString_isPattern(b);
    if (aIsPattern && bIsPattern) {
        return -1;
    }
    if (bIsPattern) {
        return REDAString_fnmatch(b, a, 0);
    }
    if (aIsPattern) {
        return REDAString_fnmatch(a, b, 0);
    }
    return strcmp(a, b);
}

int REDAString_matchPattern_withFlags(const char *name, const char *candidate, const int *flags) {
    const int f = flags != NULL ? *flags : 0;
    // A candidate without wildcards still needs the matcher when it holds a backslash and escapes
    // are on. "a\*" has to match the name "a*", which strcmp would refuse.
    if (REDAString_isPattern(candidate) ||
        ((f & REDA_STRING_FNM_NOESCAPE) == 0 && strchr(candidate, '\\') != NULL)) {
        return REDAString_fnmatch(candidate, name, f);
    }
    return strcmp(name, candidate);
}

int REDAString_hasMatchingElementInternal(const char *listA, const char *listB, char delimiter,
                                          REDAStringMatchFunction compare, int splitA,
                                          const int *flags) {
    // Null flags are not the same as flags of zero: null turns quote handling on and escapes off,
    // zero turns quotes off and escapes on.
    const bool escapes = flags != NULL && (*flags & REDA_STRING_FNM_NOESCAPE) == 0;
    const bool quoted = flags == NULL || (*flags & REDA_STRING_FNM_QUOTED_LIST) != 0;
    if (quoted) {
        // The quotes around a list go in two steps: the opening one here, the closing one when its
        // token is cut. "'red,blue'" with a comma gives red and blue.
        listA += (*listA == '\'') ? 1 : 0;
        listB += (*listB == '\'') ? 1 : 0;
    }
    ScopedThresholdString elementB;
    ScopedThresholdString elementA;
    for (const char *b = listB; b != NULL;) {
        int lengthB = 0;
        const char *nextB = REDAString_getTokenExt(&lengthB, b, delimiter, escapes ? 1 : 0);
        if (quoted && lengthB > 0 && b[lengthB - 1] == '\'') {
            --lengthB;
        }
        // The tokens lie inside the list without a terminator, so each is copied into a string of
        // its own before the compare function sees it.
        if (!elementB.copy(b, lengthB)) {
            REDALog_exception(REDA_SUBMODULE_MASK_PATTERN, &MOX_LOG_ANY_FAILURE_s, "copy token");
            return 0;
        }
        for (const char *a = listA; a != NULL;) {
            int lengthA = 0;
            const char *nextA = NULL;
            if (splitA) {
                nextA = REDAString_getTokenExt(&lengthA, a, delimiter, escapes ? 1 : 0);
            } else {
                // Without splitting, list A is one element even if it contains the delimiter.
                // nextA stays NULL, so the inner loop runs once for each element of list B.
                lengthA = (int)strlen(a);
            }
            if (quoted && lengthA > 0 && a[lengthA - 1] == '\'') {
                --lengthA;
            }
            if (!elementA.copy(a, lengthA)) {
                REDALog_exception(REDA_SUBMODULE_MASK_PATTERN, &MOX_LOG_ANY_FAILURE_s,
                                  "copy token");
                return 0;
            }
            // The compare functions follow strcmp, with 0 for equal, while this function answers 1
            // for a match. The first matching pair ends the search.
            if (compare(elementA.str(), elementB.str(), flags) == 0) {
                return 1;
            }
            a = nextA;
        }
        b = nextB;
    }
    return 0;
}

int REDAString_hasCommonElement(const char *listA, const char *listB, char delimiter) {
    return REDAString_hasMatchingElementInternal(listA, listB, delimiter, matchCmpElement, 1, NULL);
}

int REDAString_hasMatchingElement(const char *listA, const char *listB, char delimiter) {
    return REDAString_hasMatchingElementInternal(listA, listB, delimiter, matchPatternElement, 1,
                                                 NULL);
}

// The return value tells whether the comparison could be made; the answer itself goes to *result,
// which stays untouched when a normalisation fails.
int REDAString_hasMatchingElementX(int *result, const char *listA, const char *listB,
                                   char delimiter, int flags, int normalizationKind, int splitA) {
    NormalizedString normA;
    NormalizedString normB;
    if (normalizationKind != 0 && (flags & REDA_STRING_FNM_UTF8) != 0) {
        if (!normA.normalize(listA, normalizationKind) ||
            !normB.normalize(listB, normalizationKind)) {
            return 0;
        }
        // From here the lists point into normA and normB, which therefore have to live until the
        // comparison is done.
        listA = normA.result;
        listB = normB.result;
    }
    *result = REDAString_hasMatchingElementInternal(listA, listB, delimiter, matchWithFlagsElement,
                                                    splitA, &flags);
    return 1;
}

// One element without an active wildcard is enough for 0. A null list gives 1, and so does an
// element that could not be copied, after a log line.
int REDAString_hasPatternsOnly(const char *list, char delimiter) {
    if (list == NULL) {
        return 1;
    }
    ScopedThresholdString element;
    for (const char *s = list; s != NULL;) {
        int length = 0;
        const char *next = REDAString_getToken(&length, s, delimiter);
        if (!element.copy(s, length)) {
            REDALog_exception(REDA_SUBMODULE_MASK_PATTERN, &MOX_LOG_ANY_FAILURE_s, "copy token");
            return 1;
        }
        if (!REDAString_isPattern(element.str())) {
            return 0;
        }
        s = next;
    }
    return 1;
}

} // extern "C"
