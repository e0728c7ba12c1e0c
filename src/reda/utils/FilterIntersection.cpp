// Whether a writer's filter expression and a reader's content-filter
// expression can both pass some sample. Each expression is parsed into its
// disjunctive normal form (rows of AND-ed terms); two rows are compatible
// unless a pair of their terms on the same field cannot hold together.
// Anything that cannot be decided counts as intersecting.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "reda/reda_pattern.h"
#include "reda/reda_string.h"

// Parses both expressions, normalising them first when UTF-8 normalization is asked for, and tests
// row against row until one pair is compatible. The parser reads the text from left to right and
// drives a Builder that owns the growing tree, so a failure at any point frees what was built.
// Rows are chained through nextRow and the terms of a row through next; the first term of a row
// stands for the row and keeps its tail. Copied terms borrow their strings from the original, so a
// tree is freed as a whole.
static_assert(sizeof(struct REDASQLExpressionNode) == 64, "term nodes are 64-byte buffers");

namespace {

// Distribution of parenthesized groups copies terms into many rows; a hostile
// expression must not turn that into unbounded memory or matching time.
constexpr int kMaxNodes = 2048;

#define REDAFilter_error(text)                                                                     \
    REDALog_exception(REDA_SUBMODULE_MASK_PATTERN, &MOX_LOG_ANY_FAILURE_s, text)
#define REDAFilter_warn(text)                                                                      \
    REDALog_warn(REDA_SUBMODULE_MASK_PATTERN, &MOX_LOG_ANY_FAILURE_s, text)

// Callers set the strings, the operator and the shared flag but never clear the links, so the
// chain walks count on the buffer coming zeroed.
REDASQLExpressionNode *newNode() {
    REDASQLExpressionNode *node = NULL;
    MOXOsapiHeap_allocateBufferAligned(&node, sizeof(REDASQLExpressionNode), 8);
    if (node == NULL) {
        REDALog_exception(REDA_SUBMODULE_MASK_PATTERN, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd,
                          (int)sizeof(REDASQLExpressionNode), 8);
    }
    return node;
}

// Builds the rows while the expression is read. The rows that the next term
// joins (the active rows) are always the last rows of the chain, from
// activeFirst on.
struct Builder {
    REDASQLExpressionNode *head = NULL;    // first row
    REDASQLExpressionNode *lastRow = NULL; // last row
    // First row of the current conjunction, whose rows run from here to lastRow. NULL until its
    // first term arrives.
    REDASQLExpressionNode *conjunctionFirst = NULL;
    REDASQLExpressionNode *activeFirst = NULL; // NULL: the next term starts a row
    // The rows of the conjunction when its group opened; each remembers in
    // prefixEnd its last term before the group. NULL: the group came first.
    REDASQLExpressionNode *baseFirst = NULL;
    REDASQLExpressionNode *baseLast = NULL;
    int nodeCount = 0;

    Builder() = default;
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;
    ~Builder() { REDAString_freeSQLExpressionTree(head); }

    // Hands the tree to the caller. Clearing head leaves the destructor nothing to free.
    REDASQLExpressionNode *release() {
        REDASQLExpressionNode *tree = head;
        head = NULL;
        return tree;
    }

    // Counts parsed terms and copies alike, before they are allocated: node 2048 is still
    // accepted, the next one fails the parse.
    bool countNode() {
        if (++nodeCount > kMaxNodes) {
            REDAFilter_warn("expression too complex");
            return false;
        }
        return true;
    }

    void appendRow(REDASQLExpressionNode *row) {
        row->rowTail = row;
        if (lastRow == NULL) {
            head = row;
        } else {
            lastRow->nextRow = row;
        }
        lastRow = row;
    }

    // Needs a row whose rowTail is set, which appendRow does; in a row of one term the tail is the
    // row itself.
    static void appendToRow(REDASQLExpressionNode *row, REDASQLExpressionNode *node) {
        row->rowTail->next = node;
        row->rowTail = node;
    }

    // Copies the string pointers, not the strings. The shared mark keeps the tree's clean-up from
    // freeing them once per copy.
    REDASQLExpressionNode *cloneOf(const REDASQLExpressionNode *source) {
        if (!countNode()) {
            return NULL;
        }
        REDASQLExpressionNode *clone = newNode();
        if (clone == NULL) {
            return NULL;
        }
        clone->name = source->name;
        clone->value = source->value;
        clone->secondValue = source->secondValue;
        clone->operatorCode = source->operatorCode;
        clone->shared = 1;
        return clone;
    }

    // Takes the term (owned by the caller until this succeeds).
    bool addTerm(REDASQLExpressionNode *term) {
        // No active row means that the term starts one: at the beginning, after an OR outside a
        // group, or at an alternative of a group that came first. In the last case
        // conjunctionFirst keeps naming the first alternative's row.
        if (activeFirst == NULL) {
            appendRow(term);
            activeFirst = term;
            if (conjunctionFirst == NULL) {
                conjunctionFirst = term;
            }
            return true;
        }
        REDASQLExpressionNode *first = activeFirst;
        REDASQLExpressionNode *end = lastRow;
        // The original goes to the first active row and each later active row gets a clone. As the
        // active rows end at lastRow, one term added to three rows costs two copies.
        for (REDASQLExpressionNode *row = first->nextRow, *stop = end->nextRow; row != stop;
             row = row->nextRow) {
            REDASQLExpressionNode *clone = cloneOf(term);
            if (clone == NULL) {
                // The term joins its first row so that it is freed with the tree.
                appendToRow(first, term);
                return false;
            }
            appendToRow(row, clone);
        }
        // Whether this method succeeds or fails, the term is now in the tree, so the caller must
        // not free it.
        appendToRow(first, term);
        return true;
    }

    // Trace for "a = 1 AND (b = 2 OR c = 3) AND d = 4": the group opens with row [a] and prefixEnd
    // at a. Term b makes it [a b]; the OR appends a copy [a], which c turns into [a c]. Closing
    // makes both rows active again, so d gives [a b d] and [a c d].
    void openGroup() {
        if (conjunctionFirst == NULL) {
            baseFirst = baseLast = NULL;
        } else {
            baseFirst = conjunctionFirst;
            baseLast = lastRow;
            for (REDASQLExpressionNode *row = baseFirst;; row = row->nextRow) {
                row->prefixEnd = row->rowTail;
                if (row == baseLast) {
                    break;
                }
            }
        }
    }

    // OR inside a group: the next alternative starts from copies of the
    // conjunction's rows as they were before the group.
    bool nextAlternative() {
        if (baseFirst == NULL) {
            activeFirst = NULL;
            return true;
        }
        REDASQLExpressionNode *newFirst = NULL;
        // The copies are appended behind baseLast, so this walk never meets them. If a clone
        // fails, the rows copied so far are already in the chain and are freed with the tree.
        for (REDASQLExpressionNode *row = baseFirst;; row = row->nextRow) {
            REDASQLExpressionNode *copy = NULL;
            for (REDASQLExpressionNode *t = row;; t = t->next) {
                REDASQLExpressionNode *clone = cloneOf(t);
                if (clone == NULL) {
                    return false;
                }
                if (copy == NULL) {
                    copy = clone;
                    appendRow(copy);
                } else {
                    appendToRow(copy, clone);
                }
                // Stopping at prefixEnd leaves out the terms that the earlier alternatives added:
                // for a third alternative, the base row [a b] is again copied as [a].
                if (t == row->prefixEnd) {
                    break;
                }
            }
            if (newFirst == NULL) {
                newFirst = copy;
            }
            if (row == baseLast) {
                break;
            }
        }
        activeFirst = newFirst;
        return true;
    }

    // Terms after the group apply to all its alternatives, so every row of the conjunction becomes
    // active, not just those of the last alternative.
    void closeGroup() { activeFirst = conjunctionFirst; }

    // An OR outside a group ends the conjunction. Its rows stay in the chain, but no later term
    // joins them.
    void nextConjunction() {
        conjunctionFirst = NULL;
        activeFirst = NULL;
    }
};

const char *skipDelimiters(const char *s, char delimiter) {
    // The test for the terminator matters when the delimiter itself is '\0'; without it the loop
    // would run past the end of the text.
    while (*s == delimiter && *s != '\0') {
        ++s;
    }
    return s;
}

// The next delimiter, or NULL.
const char *findDelimiter(const char *s, char delimiter) {
    // strchr would find the terminator when asked for '\0', so that delimiter is treated as never
    // found.
    return delimiter == '\0' ? NULL : strchr(s, delimiter);
}

// The whole token must match, with words in either case, and -1 means no operator. The token has
// to stand between delimiters: "x=5" has none with a blank as delimiter, so parse rejects it as a
// partial term.
int operatorCode(const char *s, size_t length) {
    if (length == 1) {
        switch (*s) {
        case '=':
            return REDA_SQL_OPERATOR_EQUAL;
        case '>':
            return REDA_SQL_OPERATOR_GREATER;
        case '<':
            return REDA_SQL_OPERATOR_LESS;
        default:
            return -1;
        }
    }
    if (length == 2) {
        if (s[0] == '<' && s[1] == '>') {
            return REDA_SQL_OPERATOR_NOT_EQUAL;
        }
        if (s[0] == '<' && s[1] == '=') {
            return REDA_SQL_OPERATOR_LESS_EQUAL;
        }
        if (s[0] == '>' && s[1] == '=') {
            return REDA_SQL_OPERATOR_GREATER_EQUAL;
        }
        return -1;
    }
    if (length == 7 && strncasecmp(s, "BETWEEN", 7) == 0) {
        return REDA_SQL_OPERATOR_BETWEEN;
    }
    if (length == 5 && strncasecmp(s, "MATCH", 5) == 0) {
        return REDA_SQL_OPERATOR_MATCH;
    }
    return -1;
}

struct Span {
    const char *start;
    size_t length;
};

// Replaces a %N reference by parameter N. firstValue picks the level of the
// missing-parameters message.
bool resolveParameter(Span *value, const REDASQLExpressionParameters *parameters, bool firstValue) {
    // Values that do not begin with % pass through unchanged.
    if (value->length == 0 || value->start[0] != '%') {
        return true;
    }
    if (parameters == NULL) {
        if (firstValue) {
            REDAFilter_error("publisher filter does not support parameters");
        } else {
            REDAFilter_warn("publisher filter does not support parameters");
        }
        return false;
    }
    long index = 0;
    // Reads digits up to the first other character, so a bare % means parameter 0. Leaving the
    // loop above 0x7FFFFFFF keeps a long digit string from overflowing the index.
    for (size_t i = 1; i < value->length && value->start[i] >= '0' && value->start[i] <= '9'; ++i) {
        index = index * 10 + (value->start[i] - '0');
        if (index > 0x7FFFFFFF) {
            break;
        }
    }
    if (index >= parameters->count || parameters->parameters == NULL) {
        REDAFilter_warn("parameter index exceeds number of parameters");
        return false;
    }
    // The parameters lie one after another, each ended by a zero byte. With "10" and "abc", %1
    // skips 2 + 1 bytes and lands on "abc". The text must hold at least count strings.
    const char *p = parameters->parameters;
    for (long i = 0; i < index; ++i) {
        p += strlen(p) + 1;
    }
    value->start = p;
    value->length = strlen(p);
    return true;
}

// Copies the three spans, so neither the expression nor the parameters need to outlive the parse.
REDASQLExpressionNode *makeTerm(Builder &builder, Span name, Span value, Span second, int op) {
    if (!builder.countNode()) {
        return NULL;
    }
    REDASQLExpressionNode *node = newNode();
    if (node == NULL) {
        return NULL;
    }
    char *block = NULL;
    // One block holds all three strings, with room for their terminators. For x, 10 and 20 it has
    // 1 + 2 + 2 + 4 = 9 bytes: the name at offset 0, the value at 2 and the second value at 5.
    const size_t length = name.length + value.length + second.length + 4;
    MOXOsapiHeap_allocateString(&block, length);
    if (block == NULL) {
        REDALog_exception(REDA_SUBMODULE_MASK_PATTERN, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                          (int)length);
        MOXOsapiHeap_freeBufferAligned(node);
        return NULL;
    }
    // Only the characters are copied, so the strings end where they should only if the block comes
    // zero-filled.
    memcpy(block, name.start, name.length);
    char *v = block + name.length + 1;
    memcpy(v, value.start, value.length);
    char *v2 = v + value.length + 1;
    memcpy(v2, second.start, second.length);
    // The name is the start of the block, so freeing it frees the other two strings as well.
    node->name = block;
    node->value = v;
    node->secondValue = (op == REDA_SQL_OPERATOR_BETWEEN && second.length > 0) ? v2 : NULL;
    node->operatorCode = op;
    node->shared = 0;
    return node;
}

// Each pass reads one term and the connector behind it. An empty expression or a trailing
// connector fails as a partial term, so a successful parse has built at least one row.
bool parse(Builder &builder, const char *expression, char delimiter,
           const REDASQLExpressionParameters *parameters) {
    const char *s = expression;
    bool parenthesisOpen = false;
    for (;;) {
        // An opening parenthesis is accepted only in front of a term and only one level deep; a
        // second one before the first is closed fails the parse.
        while (*s == '(') {
            if (parenthesisOpen) {
                REDAFilter_warn("parenthesis complexity exceeded for match");
                return false;
            }
            parenthesisOpen = true;
            builder.openGroup();
            s = skipDelimiters(s + 1, delimiter);
        }
        const char *d = findDelimiter(s, delimiter);
        if (d == NULL) {
            REDAFilter_error("syntax error partial term");
            return false;
        }
        const Span name = {s, (size_t)(d - s)};
        s = skipDelimiters(d, delimiter);

        d = findDelimiter(s, delimiter);
        if (d == NULL) {
            REDAFilter_error("syntax error missing operand");
            return false;
        }
        const int op = operatorCode(s, (size_t)(d - s));
        if (op < 0) {
            REDAFilter_error("syntax error no match for opcode");
            return false;
        }
        s = skipDelimiters(d, delimiter);

        d = findDelimiter(s, delimiter);
        // The last value may end with the text, so a missing delimiter is no error here.
        Span value = {s, d != NULL ? (size_t)(d - s) : strlen(s)};
        s += value.length;
        Span second = {"", 0};
        if (op == REDA_SQL_OPERATOR_BETWEEN) {
            // The AND of a range is consumed here, before connectors are looked for. In "x BETWEEN
            // 1 AND 5 AND y = 2" only the second AND joins two terms.
            const char *t = skipDelimiters(s, delimiter);
            if (strncasecmp(t, "AND ", 4) != 0) {
                REDAFilter_error("syntax error missing AND from BETWEEN range");
                return false;
            }
            t = skipDelimiters(t + 4, delimiter);
            d = findDelimiter(t, delimiter);
            second = {t, d != NULL ? (size_t)(d - t) : strlen(t)};
            s = t + second.length;
        }
        // A closing parenthesis can be glued to the last value of a term, which for a range is the
        // upper bound.
        Span &last = op == REDA_SQL_OPERATOR_BETWEEN ? second : value;
        bool closes = false;
        if (last.length > 0 && last.start[last.length - 1] == ')') {
            // Removed before parameters are resolved, so that "%0)" still names parameter 0. s is
            // already past the whole token, so only the value gets shorter.
            --last.length;
            closes = true;
        }
        if (!resolveParameter(&value, parameters, true) ||
            (op == REDA_SQL_OPERATOR_BETWEEN && !resolveParameter(&second, parameters, false))) {
            return false;
        }
        REDASQLExpressionNode *term = makeTerm(builder, name, value, second, op);
        if (term == NULL || !builder.addTerm(term)) {
            return false;
        }
        s = skipDelimiters(s, delimiter);
        // A parenthesis set apart by delimiters closes the group too, unless one was already taken
        // off the value.
        if (!closes && *s == ')') {
            closes = true;
            s = skipDelimiters(s + 1, delimiter);
        }
        if (closes) {
            if (!parenthesisOpen) {
                REDAFilter_warn("unmatched parenthesis");
                return false;
            }
            parenthesisOpen = false;
            // Runs after the term was added, since the last term of a group belongs only to the
            // current alternative.
            builder.closeGroup();
        }
        if (*s == '\0') {
            return true;
        }
        bool isOr = false;
        if (strncasecmp(s, "OR ", 3) == 0) {
            isOr = true;
            s += 3;
        } else if (strncasecmp(s, "AND ", 4) == 0) {
            s += 4;
        } else if (strncasecmp(s, "NOT ", 4) == 0) {
            REDAFilter_warn("NOT connector unsupported");
            return false;
        } else {
            REDAFilter_warn("no match for connector verb");
            return false;
        }
        s = skipDelimiters(s, delimiter);
        if (isOr) {
            // An AND needs no action, because the active rows stay the same for the next term. An
            // OR inside a group copies the rows as they were before it, and one outside starts a
            // fresh conjunction.
            if (parenthesisOpen) {
                if (!builder.nextAlternative()) {
                    return false;
                }
            } else {
                builder.nextConjunction();
            }
        }
    }
}

// Tells whether one number can satisfy both terms; yv and xv are their values, y2 and x2 the upper
// bounds of ranges. Each pair of operators is handled in one order only, so the caller must pass
// the lower operator code as y.
template <typename T> int relationship(int y, int x, T yv, T y2, T xv, T x2) {
    using namespace std;
    switch (y) {
    // An equality allows a single number, so it is enough to test that number against the other
    // term.
    case REDA_SQL_OPERATOR_EQUAL:
        switch (x) {
        case REDA_SQL_OPERATOR_EQUAL:
            return xv == yv;
        case REDA_SQL_OPERATOR_NOT_EQUAL:
            return xv != yv;
        case REDA_SQL_OPERATOR_GREATER:
            return yv > xv;
        case REDA_SQL_OPERATOR_LESS:
            return yv < xv;
        case REDA_SQL_OPERATOR_GREATER_EQUAL:
            return yv >= xv;
        case REDA_SQL_OPERATOR_LESS_EQUAL:
            return yv <= xv;
        case REDA_SQL_OPERATOR_BETWEEN:
            return xv <= yv && yv <= x2;
        default:
            return 1;
        }
    // A lower bound meets an upper bound. Bounds 3 and 4 count as intersecting, as 3 < 4, even if
    // the field holds whole numbers only; equal bounds do not, since y excludes its own.
    case REDA_SQL_OPERATOR_GREATER:
        switch (x) {
        case REDA_SQL_OPERATOR_LESS:
        case REDA_SQL_OPERATOR_LESS_EQUAL:
            return yv < xv;
        case REDA_SQL_OPERATOR_BETWEEN:
            return yv < x2;
        default:
            return 1;
        }
    // y is an upper bound that excludes its value: below 5 and at least 5 gives 5 < 5, no
    // intersection. For a range only its lower end matters.
    case REDA_SQL_OPERATOR_LESS:
        switch (x) {
        case REDA_SQL_OPERATOR_GREATER_EQUAL:
        case REDA_SQL_OPERATOR_BETWEEN:
            return xv < yv;
        default:
            return 1;
        }
    // Both ends belong to their ranges here, so equal bounds intersect.
    case REDA_SQL_OPERATOR_GREATER_EQUAL:
        switch (x) {
        case REDA_SQL_OPERATOR_LESS_EQUAL:
            return yv <= xv;
        case REDA_SQL_OPERATOR_BETWEEN:
            return yv <= x2;
        default:
            return 1;
        }
    case REDA_SQL_OPERATOR_LESS_EQUAL:
        return x == REDA_SQL_OPERATOR_BETWEEN ? (xv <= yv) : 1;
    // Two ranges overlap when each starts no later than the other ends: 1 to 5 and 5 to 9 share
    // the 5, as 5 <= 5 and 1 <= 9.
    case REDA_SQL_OPERATOR_BETWEEN:
        return (x == REDA_SQL_OPERATOR_BETWEEN) ? (yv <= x2 && xv <= y2) : 1;
    // What is left, such as an inequality against a bound, is reported as intersecting.
    default:
        return 1;
    }
}

// Tests terms pair by pair across the two rows, never within one row. A field that occurs in only
// one row rules nothing out, so rows without a common field are compatible.
bool rowsCompatible(const REDASQLExpressionNode *row1, const REDASQLExpressionNode *row2,
                    const int *flags) {
    for (const REDASQLExpressionNode *t1 = row1; t1 != NULL; t1 = t1->next) {
        for (const REDASQLExpressionNode *t2 = row2; t2 != NULL; t2 = t2->next) {
            if (REDAString_iCompare(t1->name, t2->name) != 0) {
                continue;
            }
            int holds;
            // Patterns are compared only with patterns. A pattern against another operator goes to
            // the numeric check, which answers 1.
            if (t1->operatorCode == REDA_SQL_OPERATOR_MATCH &&
                t2->operatorCode == REDA_SQL_OPERATOR_MATCH) {
                holds = REDAString_hasIntersectingPattern(t1->value, t2->value, ',', flags);
            } else {
                holds = REDAString_isSQLNumericRelationshipIntersect(t1, t2);
            }
            if (!holds) {
                return false;
            }
        }
    }
    return true;
}

// A normalised copy in a stack buffer or on the heap.
struct NormalizedExpression {
    char buffer[128];
    char *result = NULL;
    NormalizedExpression() = default;
    // Not copyable, because result may point into the object's own buffer or own a heap string.
    NormalizedExpression(const NormalizedExpression &) = delete;
    NormalizedExpression &operator=(const NormalizedExpression &) = delete;
    ~NormalizedExpression() {
        if (result != NULL && result != buffer) {
            MOXOsapiHeap_freeString(result);
        }
    }
};

} // namespace

extern "C" {

// Accepts digits and at most one each of point, plus, minus and exponent letter: "1e-5" passes,
// "1.2.3" fails at its second point. isFloat is only ever set, never cleared, so the caller starts
// it at 0 and can collect the answer over several values.
int REDAString_isNumeric(const char *text, int *isFloat) {
    bool dot = false;
    bool plus = false;
    bool minus = false;
    bool exponent = false;
    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            continue;
        }
        bool *seen = c == '.'                 ? &dot
                     : c == '+'               ? &plus
                     : c == '-'               ? &minus
                     : (c == 'e' || c == 'E') ? &exponent
                                              : NULL;
        if (seen == NULL || *seen) {
            return 0;
        }
        *seen = true;
    }
    if (isFloat != NULL && (dot || exponent)) {
        *isFloat |= 1;
    }
    return 1;
}

int REDAString_isSQLNumericRelationshipIntersect(const struct REDASQLExpressionNode *term1,
                                                 const struct REDASQLExpressionNode *term2) {
    const REDASQLExpressionNode *x = term1;
    const REDASQLExpressionNode *y = term2;
    // The higher operator code becomes x. Swapping is harmless, because intersection does not
    // depend on the order of the terms.
    if (term2->operatorCode > term1->operatorCode) {
        x = term2;
        y = term1;
    }
    if (x->operatorCode == REDA_SQL_OPERATOR_MATCH || y->operatorCode == REDA_SQL_OPERATOR_MATCH) {
        return 1;
    }
    const bool xBetween = x->operatorCode == REDA_SQL_OPERATOR_BETWEEN;
    const bool yBetween = y->operatorCode == REDA_SQL_OPERATOR_BETWEEN;
    int isFloat = 0;
    // Text that is not a number cannot be compared here, so it counts as intersecting.
    if (!REDAString_isNumeric(x->value, &isFloat) || !REDAString_isNumeric(y->value, &isFloat)) {
        return 1;
    }
    if ((xBetween && (x->secondValue == NULL || !REDAString_isNumeric(x->secondValue, &isFloat))) ||
        (yBetween && (y->secondValue == NULL || !REDAString_isNumeric(y->secondValue, &isFloat)))) {
        return 1;
    }
    // Operators without a second value get "0", which relationship does not read for them.
    const char *x2 = xBetween ? x->secondValue : "0";
    const char *y2 = yBetween ? y->secondValue : "0";
    // One float among the values is enough to compare all of them as doubles; 2 against 2.5 would
    // otherwise lose its fraction.
    if (isFloat) {
        return relationship<double>(y->operatorCode, x->operatorCode, strtod(y->value, NULL),
                                    strtod(y2, NULL), strtod(x->value, NULL), strtod(x2, NULL));
    }
    return relationship<long long>(y->operatorCode, x->operatorCode, strtoll(y->value, NULL, 0),
                                   strtoll(y2, NULL, 0), strtoll(x->value, NULL, 0),
                                   strtoll(x2, NULL, 0));
}

void REDAString_freeSQLExpressionTree(struct REDASQLExpressionNode *tree) {
    for (REDASQLExpressionNode *row = tree; row != NULL;) {
        // The row is itself its first term and is freed in the inner loop, so the link to the next
        // row is saved first.
        REDASQLExpressionNode *nextRow = row->nextRow;
        for (REDASQLExpressionNode *t = row; t != NULL;) {
            REDASQLExpressionNode *next = t->next;
            // Copies leave the strings to the original term. They never read them here, so it does
            // not matter which is freed first.
            if (!t->shared && t->name != NULL) {
                MOXOsapiHeap_freeString(t->name);
            }
            MOXOsapiHeap_freeBufferAligned(t);
            t = next;
        }
        row = nextRow;
    }
}

// On success the caller owns the tree and frees it with REDAString_freeSQLExpressionTree. On
// failure the tree is NULL and the Builder's destructor has freed the partial rows.
int REDAString_parseSQLExpression(struct REDASQLExpressionNode **tree, const char *expression,
                                  char delimiter,
                                  const struct REDASQLExpressionParameters *parameters) {
    *tree = NULL;
    Builder builder;
    if (!parse(builder, expression, delimiter, parameters)) {
        return 0;
    }
    *tree = builder.release();
    return 1;
}

// Returns 0 only when both expressions parse and every pair of rows has conflicting terms. Writer
// "x < 5 OR y = 1" and reader "x > 7" give 1: the first row conflicts, but the row for y shares no
// field with the reader.
int REDAString_hasIntersectingFilter(const char *writerExpression, const char *readerExpression,
                                     char delimiter,
                                     const struct REDASQLExpressionParameters *readerParameters,
                                     int characterEncodingKind, int normalizationKind,
                                     int escapedCharactersSupported) {
    int flags = REDA_STRING_FNM_QUOTED_LIST | REDA_STRING_FNM_PATHNAME;
    if (!escapedCharactersSupported) {
        flags |= REDA_STRING_FNM_NOESCAPE;
    }
    const bool utf8 = characterEncodingKind == REDA_CHARACTER_ENCODING_UTF8;
    if (utf8) {
        flags |= REDA_STRING_FNM_UTF8;
    }
    // These live until the function returns, since the expression pointers may be redirected to
    // their text below.
    NormalizedExpression writerNorm;
    NormalizedExpression readerNorm;
    if (utf8 && normalizationKind != REDA_UNICODE_NORMALIZATION_OFF) {
        writerNorm.result =
            REDAString_utf8NormalizeI(writerExpression, writerNorm.buffer,
                                      (int)sizeof(writerNorm.buffer) - 1, normalizationKind);
        if (writerNorm.result == NULL) {
            return 1;
        }
        readerNorm.result =
            REDAString_utf8NormalizeI(readerExpression, readerNorm.buffer,
                                      (int)sizeof(readerNorm.buffer) - 1, normalizationKind);
        if (readerNorm.result == NULL) {
            return 1;
        }
        writerExpression = writerNorm.result;
        readerExpression = readerNorm.result;
    }
    REDASQLExpressionNode *writerTree = NULL;
    REDASQLExpressionNode *readerTree = NULL;
    // The writer's expression is parsed without parameters, so a %N in it fails the parse and
    // yields 1.
    if (!REDAString_parseSQLExpression(&writerTree, writerExpression, delimiter, NULL)) {
        return 1;
    }
    if (!REDAString_parseSQLExpression(&readerTree, readerExpression, delimiter,
                                       readerParameters)) {
        // The first tree has no owner object, so it is freed by hand on this path.
        REDAString_freeSQLExpressionTree(writerTree);
        return 1;
    }
    int result = 0;
    // One compatible pair settles the answer. The node limit bounds the work: the term pairs over
    // all rows number at most 2048 * 2048, about 4.2 million.
    for (const REDASQLExpressionNode *w = writerTree; w != NULL && !result; w = w->nextRow) {
        for (const REDASQLExpressionNode *r = readerTree; r != NULL; r = r->nextRow) {
            if (rowsCompatible(w, r, &flags)) {
                result = 1;
                break;
            }
        }
    }
    REDAString_freeSQLExpressionTree(writerTree);
    REDAString_freeSQLExpressionTree(readerTree);
    return result;
}

} // extern "C"
