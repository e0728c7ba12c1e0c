/* pavo_peer's content filter class (pavo_peer_filter.h). */
#include "pavo_peer_filter.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "osapi/osapi_heap.h"
#include "pavo_peer_types.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_topic.h"

/* Compiles a small filter expression into a fixed array of comparisons and tests samples against
   it, through callbacks handed over by PeerFilter_register. compile walks the text with parseTerm,
   one comparison per call, and returns a heap handle; evaluate reads that handle, and finalize
   frees it. The remaining functions build the parameter block and tie a reader to a
   content-filtered topic, or change that topic's parameters. The class name given to
   PeerFilter_attachReader selects the filter class by name, so it has to match a registered one. */
#define TERM_MAX 4

enum Field { FIELD_ID, FIELD_SEQ };
enum Op { OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE };

struct Term {
    enum Field field;
    enum Op op;
    long long value;
};

/* The handle passed between compile, evaluate and finalize. It holds resolved numbers and no
   pointers, so it does not depend on the expression or parameter texts after compile returns. */
struct Compiled {
    int count;
    struct Term terms[TERM_MAX];
};

static const char *skipSpace(const char *at) {
    /* The cast matters: isspace is undefined for negative values, which a plain char above 127 can
       have. */
    while (*at != '\0' && isspace((unsigned char)*at)) {
        ++at;
    }
    return at;
}

/* A decimal integer filling the whole text (spaces around it aside). */
static int parseWhole(const char *text, long long *out) {
    errno = 0;
    char *end = NULL;
    const long long v = strtoll(text, &end, 10);
    /* strtoll skips leading spaces itself; skipSpace covers the trailing ones. " 42 " passes,
       while "42x", an empty text and an overflowing number fail. */
    if (end == text || errno != 0 || *skipSpace(end) != '\0') {
        return 0;
    }
    *out = v;
    return 1;
}

/* Parses one comparison and returns the position just after its value, or NULL if the text does
   not fit. What follows the value is left for compile to judge. On failure *t may be partly
   filled. */
static const char *parseTerm(const char *at, const char *const *parameters, int32_t count,
                             struct Term *t) {
    at = skipSpace(at);
    /* The character after the name must not continue an identifier, so "identity" is not taken for
       id. Reading at[2] stays within the string because two non-null characters have just matched. */
    if (strncmp(at, "id", 2) == 0 && !isalnum((unsigned char)at[2]) && at[2] != '_') {
        t->field = FIELD_ID;
        at += 2;
    } else if (strncmp(at, "seq", 3) == 0 && !isalnum((unsigned char)at[3]) && at[3] != '_') {
        t->field = FIELD_SEQ;
        at += 3;
    } else {
        return NULL;
    }
    at = skipSpace(at);
    /* Two-character operators come before their one-character prefixes, since the first match
       wins. With "<" ahead of "<=", the text "<=5" would match "<" and then fail on "=5". */
    static const struct {
        const char *text;
        enum Op op;
    } ops[] = {{"<>", OP_NE}, {"!=", OP_NE}, {"<=", OP_LE}, {">=", OP_GE},
               {"=", OP_EQ},  {"<", OP_LT},  {">", OP_GT}};
    size_t i = 0;
    for (; i < sizeof(ops) / sizeof(ops[0]); ++i) {
        const size_t n = strlen(ops[i].text);
        if (strncmp(at, ops[i].text, n) == 0) {
            t->op = ops[i].op;
            at += n;
            break;
        }
    }
    if (i == sizeof(ops) / sizeof(ops[0])) {
        return NULL;
    }
    at = skipSpace(at);
    errno = 0;
    char *end = NULL;
    if (*at == '%') {
        /* The parameter is resolved here, at compile time: with two parameters "%1" takes
           parameters[1], and "%2" is rejected. Changed parameters therefore take effect through a
           new compile. */
        const long index = strtol(at + 1, &end, 10);
        if (end == at + 1 || errno != 0 || index < 0 || index >= count ||
            !parseWhole(parameters[index], &t->value)) {
            return NULL;
        }
    } else {
        t->value = strtoll(at, &end, 10);
        if (end == at || errno != 0) {
            return NULL;
        }
    }
    return end;
}

static void *compile(int32_t context, void *filterObject, const char *expression,
                     const char *const *parameters, int32_t parameterCount,
                     struct MOXCdrTypeCode *typeCode, PRESTypePluginOuterOperation typeOperation,
                     void *previousHandle, int *error) {
    (void)context, (void)filterObject, (void)typeCode, (void)typeOperation;
    *error = 1;
    /* Built on the stack and copied to the heap once the whole expression is accepted, so the
       failing paths have nothing to free. */
    struct Compiled c;
    memset(&c, 0, sizeof(c));
    const char *at = expression;
    /* The limit is tested before each term. After a fourth term followed by AND the loop ends and
       the expression is refused, not shortened. */
    while (at != NULL && c.count < TERM_MAX) {
        at = parseTerm(at, parameters, parameterCount, &c.terms[c.count++]);
        if (at == NULL) {
            break;
        }
        at = skipSpace(at);
        if (*at == '\0') {
            struct Compiled *handle = malloc(sizeof(*handle));
            if (handle == NULL) {
                return NULL;
            }
            *handle = c;
            /* The earlier handle is freed on success alone; on each failing path it stays intact
               and NULL is returned with *error at 1. */
            free(previousHandle);
            *error = 0;
            return handle;
        }
        /* Accepts AND or and, but not And, and wants white space behind it. For "id>=10 AND
           seq<%0" the first term stops before AND, and the second pass reads "seq<%0" up to the
           end of the text. */
        if ((strncmp(at, "AND", 3) != 0 && strncmp(at, "and", 3) != 0) ||
            !isspace((unsigned char)at[3])) {
            break;
        }
        at += 3;
    }
    return NULL;
}

static int evaluate(int32_t context, void *filterObject, void *handle, const void *sample,
                    const void *filterInformation) {
    (void)context, (void)filterObject, (void)filterInformation;
    const struct Compiled *c = handle;
    const struct PeerSample *s = sample;
    /* Without a handle or a sample the answer is that the sample does not pass. */
    if (c == NULL || s == NULL) {
        return 0;
    }
    /* The terms are joined by AND, so the first one that fails decides. Both fields are widened to
       long long to compare in the same type as the parsed value. */
    for (int i = 0; i < c->count; ++i) {
        const struct Term *t = &c->terms[i];
        const long long v = t->field == FIELD_ID ? (long long)s->id : (long long)s->seq;
        int pass = 0;
        switch (t->op) {
        case OP_EQ:
            pass = v == t->value;
            break;
        case OP_NE:
            pass = v != t->value;
            break;
        case OP_LT:
            pass = v < t->value;
            break;
        case OP_LE:
            pass = v <= t->value;
            break;
        case OP_GT:
            pass = v > t->value;
            break;
        case OP_GE:
            pass = v >= t->value;
            break;
        }
        if (!pass) {
            return 0;
        }
    }
    return 1;
}

static int query(int32_t context, void *filterObject, void *handle, const void *q) {
    (void)context, (void)filterObject, (void)handle, (void)q;
    /* No query support: the answer is 0 whatever the arguments. */
    return 0;
}

static void finalize(int32_t context, void *filterObject, void *handle) {
    (void)context, (void)filterObject;
    free(handle);
}

int PeerFilter_register(struct PRESParticipant *participant, const char *className,
                        struct REDAWorker *worker) {
    struct PRESContentFilter filter;
    /* Members that are not assigned below stay zero. */
    memset(&filter, 0, sizeof(filter));
    filter.compile = compile;
    filter.evaluate = evaluate;
    filter.query = query;
    filter.finalize = finalize;
    int reason = 0;
    if (!PRESParticipant_registerContentFilterType(participant, &reason, className, &filter, 1,
                                                   worker)) {
        fprintf(stderr, "pavo_peer: filter class %s not registered (%d)\n", className, reason);
        return 0;
    }
    return 1;
}

/* The parameters as a content-filtered topic takes them: one aligned heap
 * block, the pointers, then their texts (NULL for none). 0 (printed) when
 * there is no room. */
static int parameterBlock(const char *const *parameters, int parameterCount, char ***out) {
    *out = NULL;
    if (parameterCount <= 0) {
        return 1;
    }
    /* One pointer per parameter plus a closing NULL, then the texts with their terminators. For
       "5" and "12" with 8-byte pointers this is 24 + 2 + 3 = 29 bytes. */
    size_t size = sizeof(char *) * (size_t)(parameterCount + 1);
    for (int i = 0; i < parameterCount; ++i) {
        size += strlen(parameters[i]) + 1;
    }
    char **array = NULL;
    if (!MOXOsapiHeap_allocateBufferAligned(&array, size, sizeof(char *))) {
        fprintf(stderr, "pavo_peer: no room for the filter parameters\n");
        return 0;
    }
    /* The texts start right behind the closing NULL. Pointers come first because they need the
       alignment, and characters do not. */
    char *at = (char *)(array + parameterCount + 1);
    for (int i = 0; i < parameterCount; ++i) {
        const size_t n = strlen(parameters[i]) + 1;
        memcpy(at, parameters[i], n);
        array[i] = at;
        at += n;
    }
    array[parameterCount] = NULL;
    *out = array;
    return 1;
}

int PeerFilter_setParameters(struct PRESContentFilteredTopic *filtered,
                             const char *const *parameters, int parameterCount,
                             struct REDAWorker *worker) {
    char **array = NULL;
    /* With no parameters this succeeds and leaves array NULL, which is then passed on with a count
       of 0. */
    if (!parameterBlock(parameters, parameterCount, &array)) {
        return 0;
    }
    int reason = 0;
    if (!PRESContentFilteredTopic_updateFilterParameters(filtered, &reason, array, parameterCount,
                                                         worker)) {
        fprintf(stderr, "pavo_peer: filter parameters not changed (%d)\n", reason);
        return 0;
    }
    return 1;
}

int PeerFilter_attachReader(struct PRESParticipant *participant, struct PRESTopic *topic,
                            struct PRESLocalEndpoint *reader, const char *className,
                            const char *expression, const char *const *parameters,
                            int parameterCount, struct PRESContentFilteredTopic **filtered,
                            struct REDAWorker *worker) {
    *filtered = NULL;
    char **array = NULL;
    if (!parameterBlock(parameters, parameterCount, &array)) {
        return 0;
    }
    const char *topicName = PRESTopic_getTopicName(topic, worker);
    char name[300];
    /* A topic "Square" gives "SquareFiltered". A longer result than 299 characters is cut. */
    snprintf(name, sizeof(name), "%sFiltered", topicName != NULL ? topicName : "Peer");
    int reason = 0;
    *filtered =
        PRESParticipant_createContentFilteredTopic(participant, &reason, name, topic, expression,
                                                   array, parameterCount, className, NULL, worker);
    if (*filtered == NULL) {
        fprintf(stderr, "pavo_peer: content-filtered topic not made (%d)\n", reason);
        return 0;
    }
    /* Comes second because it needs the topic just made. If it fails, *filtered still points to
       that topic although 0 is returned. */
    if (!PRESContentFilteredTopic_associateReader(*filtered, reader, &reason, worker)) {
        fprintf(stderr, "pavo_peer: reader not attached to its filter (%d)\n", reason);
        return 0;
    }
    return 1;
}
