// Whether two wildcard patterns can match a common name: a conservative,
// token-by-token comparison that answers "common" whenever it cannot tell.
#include <stddef.h>
#include <string.h>

#include "reda/reda_pattern.h"
#include "utils/PatternChar.h"

using pavo::reda::pattern::maybeFold;
using pavo::reda::pattern::previousCharLength;
using pavo::reda::pattern::readChar;
using pavo::reda::pattern::separatorOf;

namespace {

constexpr int32_t kMaxCodePoint = 0x7FFFFFFF;

struct Pattern {
    const char *start;
    const char *end;
};

// Position of the next separator at or after p, or the end.
const char *nextSeparator(const char *p, const char *end, int32_t sep) {
    const void *hit = memchr(p, (int)sep, (size_t)(end - p));
    return hit != NULL ? (const char *)hit : end;
}

// The first of separator, ']', '[', '*' or '?' at or after p, or NULL.
const char *nextSpecial(const char *p, const char *end, int32_t sep) {
    for (; p < end; ++p) {
        const char c = *p;
        if (c == sep || c == ']' || c == '[' || c == '*' || c == '?') {
            return p;
        }
    }
    return NULL;
}

// Skips the bracket at p ('['); NULL when the next special character is not
// its closing ']'.
const char *skipBracket(const char *p, const char *end, int32_t sep) {
    const char *hit = nextSpecial(p + 1, end, sep);
    return (hit != NULL && *hit == ']') ? hit + 1 : NULL;
}

bool isEndOrSeparator(const char *p, const char *end, int32_t sep) {
    return p >= end || *p == sep;
}

// A bracket's members from start up to (not including) end.
bool isMember(int32_t c, const char *start, const char *end, int flags) {
    const bool utf8 = (flags & REDA_STRING_FNM_UTF8) != 0;
    for (const char *p = start; p < end;) {
        int length = 0;
        if (maybeFold(readChar(p, end, utf8, &length), flags) == c) {
            return true;
        }
        p += length;
    }
    return false;
}

struct Bracket {
    bool negated;
    bool isRange;
    int32_t low;
    int32_t high;
    const char *listStart;
    const char *listEnd; // its ']'
};

// p at '['. false when it has no ']'.
bool readBracket(const char *p, const char *end, int flags, Bracket *out, const char **behind) {
    const bool utf8 = (flags & REDA_STRING_FNM_UTF8) != 0;
    const char *content = p + 1;
    out->negated = content < end && (*content == '!' || *content == '^');
    if (out->negated) {
        ++content;
    }
    const char *close = (const char *)memchr(content, ']', (size_t)(end - content));
    if (close == NULL) {
        return false;
    }
    *behind = close + 1;
    out->listStart = content;
    out->listEnd = close;
    out->isRange = false;
    if (content < close) {
        int lowLength = 0;
        const int32_t low = readChar(content, close, utf8, &lowLength);
        const char *dash = content + lowLength;
        if (dash < close && *dash == '-' && dash + 1 < close) {
            int highLength = 0;
            const int32_t high = readChar(dash + 1, close, utf8, &highLength);
            if (dash + 1 + highLength == close) {
                out->isRange = true;
                out->low = maybeFold(low, flags);
                out->high = maybeFold(high, flags);
            }
        }
    }
    return true;
}

int rangeToList(const Bracket &range, const Bracket &list, int flags) {
    auto one = [&](int32_t low, int32_t high) {
        return REDAString_intervalToListIntersect(low, high, list.negated ? 1 : 0, list.listStart,
                                                  list.listEnd, flags);
    };
    if (!range.negated) {
        return one(range.low, range.high);
    }
    if (range.low > 1 && one(1, range.low - 1)) {
        return 1;
    }
    return range.high != kMaxCodePoint ? one(range.high + 1, kMaxCodePoint) : 0;
}

int listToList(const Bracket &b1, const Bracket &b2, int flags) {
    const bool utf8 = (flags & REDA_STRING_FNM_UTF8) != 0;
    if (b1.negated && b2.negated) {
        // Some character outside both: found after at most a few steps per
        // member, since only members and their case variants are skipped.
        const int32_t limit = utf8 ? kMaxCodePoint : 255;
        for (int32_t c = 1; c <= limit; ++c) {
            const int32_t folded = maybeFold(c, flags);
            if (!isMember(folded, b1.listStart, b1.listEnd, flags) &&
                !isMember(folded, b2.listStart, b2.listEnd, flags)) {
                return 1;
            }
            if (c == limit) {
                break;
            }
        }
        return 0;
    }
    const Bracket &plain = b1.negated ? b2 : b1;
    const Bracket &other = b1.negated ? b1 : b2;
    for (const char *p = plain.listStart; p < plain.listEnd;) {
        int length = 0;
        const int32_t c = maybeFold(readChar(p, plain.listEnd, utf8, &length), flags);
        const bool inOther = isMember(c, other.listStart, other.listEnd, flags);
        if (inOther != other.negated) {
            return 1;
        }
        p += length;
    }
    return 0;
}

int rangeIntersectBounded(const char **cursor1, const char *end1, const char **cursor2,
                          const char *end2, int flags) {
    Bracket b1;
    Bracket b2;
    const char *behind1 = NULL;
    const char *behind2 = NULL;
    const bool ok1 = readBracket(*cursor1, end1, flags, &b1, &behind1);
    const bool ok2 = readBracket(*cursor2, end2, flags, &b2, &behind2);
    if (ok1) {
        *cursor1 = behind1;
    }
    if (ok2) {
        *cursor2 = behind2;
    }
    if (!ok1 || !ok2) {
        return 0;
    }
    if ((b1.isRange && b1.high < b1.low) || (b2.isRange && b2.high < b2.low)) {
        return 0;
    }
    if (b1.isRange && b2.isRange) {
        auto one = [&](int32_t low, int32_t high) {
            return REDAString_intervalToIntervalIntersect(low, high, b2.negated ? 1 : 0, b2.low,
                                                          b2.high, flags);
        };
        if (!b1.negated) {
            return one(b1.low, b1.high);
        }
        if (b1.low > 1 && one(1, b1.low - 1)) {
            return 1;
        }
        return b1.high != kMaxCodePoint ? one(b1.high + 1, kMaxCodePoint) : 0;
    }
    if (b1.isRange) {
        return rangeToList(b1, b2, flags);
    }
    if (b2.isRange) {
        return rangeToList(b2, b1, flags);
    }
    return listToList(b1, b2, flags);
}

// The last '[' before p (p at a ']'), or NULL.
const char *openingBracket(const Pattern &pat, const char *p) {
    for (const char *q = p; q > pat.start;) {
        --q;
        if (*q == '[') {
            return q;
        }
    }
    return NULL;
}

// Compares the tokens that begin at pos1 and pos2 from their ends backwards.
int matchTokenSuffixBounded(const Pattern &pat1, const char *pos1, const Pattern &pat2,
                            const char *pos2, int flags) {
    const bool utf8 = (flags & REDA_STRING_FNM_UTF8) != 0;
    const int32_t sep = separatorOf(flags);
    // A cursor is the start of the character being compared; NULL once it
    // has moved before the start of its pattern.
    auto back = [&](const Pattern &pat, const char *q) -> const char * {
        return q > pat.start ? q - previousCharLength(pat.start, q, utf8) : NULL;
    };
    const char *q1 = back(pat1, nextSeparator(pos1, pat1.end, sep));
    const char *q2 = back(pat2, nextSeparator(pos2, pat2.end, sep));
    // An empty token compares the character before its position first, so
    // the loop starts on whatever q1 and q2 are, and checks the token bounds
    // only after each step back.
    bool first = true;
    for (;;) {
        if (q1 == NULL || q2 == NULL || (!first && (q1 < pos1 || q2 < pos2))) {
            const bool more1 = q1 != NULL && q1 > pos1;
            const bool more2 = q2 != NULL && q2 > pos2;
            const bool star1 = pos1 < pat1.end && *pos1 == '*';
            const bool star2 = pos2 < pat2.end && *pos2 == '*';
            if (more1 && !star2) {
                return 1;
            }
            if (more2) {
                return star1 ? 0 : 1;
            }
            return 0;
        }
        first = false;
        int l1 = 0;
        int l2 = 0;
        const int32_t c1 = readChar(q1, pat1.end, utf8, &l1);
        const int32_t c2 = readChar(q2, pat2.end, utf8, &l2);
        if (c1 == '*' || c2 == '*') {
            return 0;
        }
        if (c1 == ']' || c2 == ']') {
            // The side with the bracket: when both, both are opened.
            const char *o1 = c1 == ']' ? openingBracket(pat1, q1) : NULL;
            if (c1 == ']' && o1 == NULL) {
                return 1;
            }
            const char *o2 = c2 == ']' ? openingBracket(pat2, q2) : NULL;
            if (c2 == ']' && o2 == NULL) {
                return 1;
            }
            if (o1 != NULL && o2 != NULL) {
                const char *r1 = o1;
                const char *r2 = o2;
                if (!rangeIntersectBounded(&r1, pat1.end, &r2, pat2.end, flags)) {
                    return 1;
                }
            } else if (o1 != NULL) {
                const char *behind = NULL;
                if (c2 != '?' && REDAString_rangematch(o1 + 1, c2, flags, &behind) != 1) {
                    return 1;
                }
            } else {
                const char *behind = NULL;
                if (c1 != '?' && REDAString_rangematch(o2 + 1, c1, flags, &behind) != 1) {
                    return 1;
                }
            }
            if (o1 != NULL) {
                q1 = o1;
            }
            if (o2 != NULL) {
                q2 = o2;
            }
        } else if (!(maybeFold(c1, flags) == maybeFold(c2, flags) || c1 == '?' || c2 == '?')) {
            return 1;
        }
        q1 = back(pat1, q1);
        q2 = back(pat2, q2);
    }
}

} // namespace

extern "C" {

int REDAString_intervalToIntervalIntersect(int32_t low1, int32_t high1, int secondNegated,
                                           int32_t low2, int32_t high2, int flags) {
    (void)flags;
    if (!secondNegated) {
        return (high1 >= low2 && high2 >= low1) ? 1 : 0;
    }
    return (low1 < low2 || high2 < high1) ? 1 : 0;
}

int REDAString_intervalToListIntersect(int32_t low, int32_t high, int listNegated,
                                       const char *listStart, const char *listEnd, int flags) {
    const bool utf8 = (flags & REDA_STRING_FNM_UTF8) != 0;
    low = maybeFold(low, flags);
    high = maybeFold(high, flags);
    if (!listNegated) {
        for (const char *p = listStart; p < listEnd;) {
            int length = 0;
            const int32_t c = maybeFold(readChar(p, listEnd, utf8, &length), flags);
            if (low <= c && c <= high) {
                return 1;
            }
            p += length;
        }
        return 0;
    }
    // The first character that is not a member ends the walk, so it takes at
    // most a few steps per member.
    for (int32_t c = low; c <= high; ++c) {
        if (!isMember(maybeFold(c, flags), listStart, listEnd, flags)) {
            return 1;
        }
        if (c == kMaxCodePoint) {
            break;
        }
    }
    return 0;
}

int REDAString_rangeIntersect(const char **cursor1, const char **cursor2, int flags) {
    return rangeIntersectBounded(cursor1, *cursor1 + strlen(*cursor1), cursor2,
                                 *cursor2 + strlen(*cursor2), flags);
}

int REDAString_matchTokenSuffix(const char *pattern1, const char *pattern2, int flags) {
    const Pattern p1 = {pattern1, pattern1 + strlen(pattern1)};
    const Pattern p2 = {pattern2, pattern2 + strlen(pattern2)};
    return matchTokenSuffixBounded(p1, pattern1, p2, pattern2, flags);
}

int REDAString_isCommonPattern(const char *pattern1, const char *pattern2, const int *flagsIn) {
    const int flags = flagsIn != NULL ? *flagsIn : 0;
    const bool utf8 = (flags & REDA_STRING_FNM_UTF8) != 0;
    const int32_t sep = separatorOf(flags);
    const Pattern pat1 = {pattern1, pattern1 + strlen(pattern1)};
    const Pattern pat2 = {pattern2, pattern2 + strlen(pattern2)};
    const char *a = pat1.start;
    const char *b = pat2.start;
    for (;;) {
        int l1 = 0;
        int l2 = 0;
        if (a >= pat1.end) {
            if (b >= pat2.end) {
                return 0;
            }
            const int32_t c2 = readChar(b, pat2.end, utf8, &l2);
            if (c2 == '*' || c2 == '?') {
                return b + l2 == pat2.end ? 0 : 1;
            }
            return 1;
        }
        const int32_t c1 = readChar(a, pat1.end, utf8, &l1);
        if (b >= pat2.end) {
            if (c1 == '*' || c1 == '?') {
                return a + l1 == pat1.end ? 0 : 1;
            }
            return 1;
        }
        const int32_t c2 = readChar(b, pat2.end, utf8, &l2);
        if (c1 == sep) {
            if (c2 != sep) {
                return 1;
            }
            a += l1;
            b += l2;
            continue;
        }
        if (c1 == '*' || c2 == '*') {
            if (c1 == '*' && isEndOrSeparator(a + l1, pat1.end, sep)) {
                a += l1;
                b = nextSeparator(b, pat2.end, sep);
                continue;
            }
            if (c2 == '*' && isEndOrSeparator(b + l2, pat2.end, sep)) {
                b += l2;
                a = nextSeparator(a, pat1.end, sep);
                continue;
            }
            // The other side's bracket is passed over; the token ends are
            // then compared from the back.
            if (c1 == '*' && c2 == '[') {
                b = skipBracket(b, pat2.end, sep);
                if (b == NULL) {
                    return 1;
                }
            } else if (c2 == '*' && c1 == '[') {
                a = skipBracket(a, pat1.end, sep);
                if (a == NULL) {
                    return 1;
                }
            }
            if (matchTokenSuffixBounded(pat1, a, pat2, b, flags) != 0) {
                return 1;
            }
            a = nextSeparator(a, pat1.end, sep);
            b = nextSeparator(b, pat2.end, sep);
            continue;
        }
        if (c1 == '[' && c2 == '[') {
            if (!rangeIntersectBounded(&a, pat1.end, &b, pat2.end, flags)) {
                return 1;
            }
            continue;
        }
        if (c1 == '[' && c2 == '?') {
            b += l2;
            a = skipBracket(a, pat1.end, sep);
            if (a == NULL) {
                return 1;
            }
            continue;
        }
        if (c2 == '[' && c1 == '?') {
            a += l1;
            b = skipBracket(b, pat2.end, sep);
            if (b == NULL) {
                return 1;
            }
            continue;
        }
        if (c1 == '[' || c2 == '[') {
            const char *behind = NULL;
            if (c1 == '[') {
                if (REDAString_rangematch(a + 1, c2, flags, &behind) != 1) {
                    return 1;
                }
                a = behind;
                b += l2;
            } else {
                if (REDAString_rangematch(b + 1, c1, flags, &behind) != 1) {
                    return 1;
                }
                b = behind;
                a += l1;
            }
            continue;
        }
        if (maybeFold(c1, flags) == maybeFold(c2, flags) || c1 == '?' || c2 == '?') {
            a += l1;
            b += l2;
            continue;
        }
        return 1;
    }
}

static int isCommonPatternElement(const char *a, const char *b, const int *flags) {
    return REDAString_isCommonPattern(a, b, flags);
}

int REDAString_hasIntersectingPattern(const char *listA, const char *listB, char delimiter,
                                      const int *flags) {
    return REDAString_hasMatchingElementInternal(listA, listB, delimiter, isCommonPatternElement, 1,
                                                 flags);
}

} // extern "C"
