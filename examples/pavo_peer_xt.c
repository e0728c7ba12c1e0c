/* pavo_peer's extensible types (pavo_peer_xt.h): TypeCodes with the sample
 * layouts generated type support would give them, run by the interpreted
 * type-plugin slots. The pool's samples are PeerSample records; each slot
 * turns one into a typed sample (or back) around the interpreted call. */
#include "pavo_peer_xt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cdr/cdr_sequence.h"
#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeCode.h"
#include "mig/mig_rtps.h"
#include "pavo_peer_plugin.h"
#include "pavo_peer_types.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_typePluginDefault.h"
#include "pres/pres_typePluginInterpreted.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_sampleProgram.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"

/* The values index kKindNames, kTypeNames and kTopicNames, so a new kind needs an entry at the
   same position in all three. XT_KINDS stays last because it sizes those arrays and ends the
   search in PeerXt_select. */
enum XtKind { XT_APP, XT_MUT, XT_OPT, XT_NEST, XT_BAG, XT_KINDS };

/* The first field of the shape string given to PeerXt_select, compared exactly. Its scan takes at
   most 7 lowercase letters, so a longer name or one with digits could not be matched. */
static const char *const kKindNames[XT_KINDS] = {"app", "mut", "opt", "nest", "bag"};
static const char *const kTypeNames[XT_KINDS] = {"xt::App", "xt::Mut", "xt::Opt", "xt::Outer",
                                                 "xt::Bag"};
static const char *const kTopicNames[XT_KINDS] = {"XtApp", "XtMut", "XtOpt", "XtNest", "XtBag"};

static int g_selected = 0;
/* Set together by PeerXt_select and read by nearly every function below. The TypeCode, the record
   layout and the expected values all follow from them, so they must not change once the programs
   are built. */
static enum XtKind g_kind = XT_APP;
static int g_version = 1;       /* ours */
static int g_writerVersion = 1; /* the one a reader expects */
/* Built by the first PeerXt_newPlugin and kept for the process. Later plugins share them, and
   finalizeTyped and onParticipantAttached need g_programs to be there already. */
static struct MOXCdrTypeCode *g_typeCode = NULL;
static struct MOXXCdrInterpreterPrograms *g_programs = NULL;

/* Room for one generated text with its terminating zero. The longest form, "app 4294967295.1",
   takes 17 octets. */
#define XT_TEXT 32
/* Upper bound for the elements of either sequence. wantOf asks for at most 2 apps (seq % 3) and 3
   words (seq % 4), so raising those moduli above 5 means raising this too. */
#define XT_BAG_MAX 4

/* ---- the C records ---- */

MOX_SEQUENCE_RECORD(XtStringSeq, char *);
/* The version 1 record is a prefix of App2: a and s have the same offsets in both. buildApp,
   typedOf and differenceOf rely on this when they use App2 for either version, so new members may
   only go at the end. */
struct App1 {
    int32_t a;
    char *s;
};
struct App2 {
    int32_t a;
    char *s;
    double extra;
};
/* The two element types differ in size, so the buffer has to be stepped with the type of the
   version in use. The sequence records themselves are treated as having one layout, which lets
   Bag2 describe the start of Bag1. */
MOX_SEQUENCE_RECORD(XtApp1Seq, struct App1);
MOX_SEQUENCE_RECORD(XtApp2Seq, struct App2);
/* The Mut records are not prefixes of each other: version 2 drops a, moves d forward and appends
   added. Code that touches them has to pick the struct by version. Only k, the key, is first in
   both. */
struct Mut1 {
    int32_t k;
    int32_t a;
    char *s;
    double d;
};
struct Mut2 {
    int32_t k;
    double d;
    char *s;
    int16_t added;
};
/* b and c are optional members, held as pointers where NULL means absent. Opt2 appends w and keeps
   the other offsets, so Opt2 offsets serve version 1 as well. */
struct Opt1 {
    int32_t a;
    int32_t *b;
    char *c;
    int32_t z;
};
struct Opt2 {
    int32_t a;
    int32_t *b;
    char *c;
    int32_t z;
    double *w;
};
/* Nest is embedded by value in Outer, so its growth in version 2 moves what follows it. With
   8-octet pointers Nest1 takes 16 octets and Nest2 24, which puts tail at offset 24 in Outer1 and
   at 32 in Outer2. */
struct Nest1 {
    int16_t x;
    char *t;
};
struct Nest2 {
    int16_t x;
    char *t;
    int32_t more;
};
struct Outer1 {
    int32_t id;
    struct Nest1 n;
    int32_t tail;
};
struct Outer2 {
    int32_t id;
    struct Nest2 n;
    int32_t tail;
};
/* apps, words and label lie at the same offsets in Bag2, although the elements of apps differ
   between the versions, because the record holds only the sequence header and not the elements. */
struct Bag1 {
    XtApp1Seq apps;
    XtStringSeq words;
    char *label;
};
struct Bag2 {
    XtApp2Seq apps;
    XtStringSeq words;
    char *label;
    int32_t count;
};

/* Big enough for any of them. */
union XtAny {
    /* App2, Opt2, Outer2 and Bag2 are at least as large as their version 1 forms and so cover
       them. Mut is listed twice because its two layouts differ and both are accessed through the
       union. */
    struct App2 app;
    struct Mut1 mut1;
    struct Mut2 mut2;
    struct Opt2 opt;
    struct Outer2 nest;
    struct Bag2 bag;
};

/* ---- TypeCodes ---- */

#define XT_MAX_CODES 16
#define XT_MAX_MEMBERS 40

/* The TypeCodes and their access infos live in static storage and are handed out front to back,
   with no way to give one back. Pointers to them, such as plugin->typeCode, therefore stay valid
   for the life of the process. The largest type, Bag in version 2, uses 7 codes and 7 members. */
static struct MOXCdrTypeCode g_codes[XT_MAX_CODES];
static struct MOXCdrTypeCodeMember g_members[XT_MAX_MEMBERS];
static struct MOXXCdrSampleAccessInfo g_sais[XT_MAX_CODES];
static struct MOXXCdrMemberAccessInfo g_accessInfos[XT_MAX_MEMBERS];
static int g_codeCount = 0;
static int g_memberCount = 0;
static int g_saiCount = 0;

static const struct MOXXCdrTypeCodeAnnotations kAnnotations =
    MOX_XCDR_TYPECODE_ANNOTATIONS_INITIALIZER;

/* Takes the next free slot of g_codes and returns NULL when all are used. The name is stored as a
   pointer, not copied, so it must outlive the TypeCode; the callers pass literals or NULL. */
static struct MOXCdrTypeCode *tcMake(uint32_t kind, const char *name) {
    if (g_codeCount == XT_MAX_CODES) {
        return NULL;
    }
    struct MOXCdrTypeCode *t = &g_codes[g_codeCount++];
    memset(t, 0, sizeof(*t));
    t->kind = kind;
    t->defaultIndex = -1;
    t->annotations = kAnnotations;
    t->constructedFlag = 1;
    t->name = (char *)name;
    return t;
}

/* The record size of tc (a struct, or a primitive an optional member points to). */
static struct MOXXCdrSampleAccessInfo *tcSized(struct MOXCdrTypeCode *t, uint32_t size) {
    /* There are as many access infos as codes, and each code is sized at most once, so the limit
       check in tcMake also bounds this index. */
    struct MOXXCdrSampleAccessInfo *sai = &g_sais[g_saiCount++];
    memset(sai, 0, sizeof(*sai));
    sai->flags = MOX_XCDR_SAI_FLAG_GENERATED;
    /* All four size entries get the same value, just as tcStruct fills all four offsets of a
       member alike; the record has a single layout whichever entry is consulted. */
    for (int i = 0; i < 4; ++i) {
        sai->typeSize[i] = size;
    }
    t->sampleAccessInfo = sai;
    return sai;
}

static struct MOXCdrTypeCode *tcString(uint32_t bound) {
    struct MOXCdrTypeCode *t = tcMake(MOX_CDR_TK_STRING, NULL);
    t->length = bound;
    return t;
}

/* The element TypeCode has to be complete before this call, as only its address is kept. Sequences
   share the library's own access info instead of taking an entry of g_sais. */
static struct MOXCdrTypeCode *tcSequence(const struct MOXCdrTypeCode *element, uint32_t bound) {
    struct MOXCdrTypeCode *t = tcMake(MOX_CDR_TK_SEQUENCE, NULL);
    t->type = (struct MOXCdrTypeCode *)element;
    t->length = bound;
    t->sampleAccessInfo = (void *)&MOXXCdr_g_sai_seq;
    return t;
}

/* A primitive of its own, sized for the block an optional member points to. */
static struct MOXCdrTypeCode *tcOptionalPrimitive(uint32_t kind, uint32_t size) {
    /* The predefined primitives such as MOXCdr_g_tc_long are shared library objects, so the size
       is attached to a separate TypeCode. tcMake marks everything as constructed, which has to be
       undone for a primitive. */
    struct MOXCdrTypeCode *t = tcMake(kind, NULL);
    t->constructedFlag = 0;
    tcSized(t, size);
    return t;
}

/* One row of the member tables below. The offset is taken from a C record and the id identifies
   the member across versions, so an id once given to a member must keep its meaning in the other
   version. */
struct XtMember {
    const char *name;
    const struct MOXCdrTypeCode *type;
    int32_t id;
    unsigned char flags;
    uint32_t offset;
};

#define XT_REQUIRED MOX_CDR_TYPECODE_MEMBER_REQUIRED
/* A key member is also flagged as required; the key bit is not used alone. */
#define XT_KEY (MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED)
#define XT_OPTIONAL MOX_CDR_TYPECODE_MEMBER_OPTIONAL

/* Turns a member table into a struct TypeCode plus its access infos. The first count rows are
   used, which lets a caller pass the version 2 table with the version 1 count. NULL comes back
   when codes or members run out, before any member is written. */
static struct MOXCdrTypeCode *tcStruct(uint32_t kind, const char *name, uint32_t size,
                                       const struct XtMember *list, uint32_t count) {
    struct MOXCdrTypeCode *t = tcMake(MOX_CDR_TK_STRUCT | kind, name);
    if (t == NULL || g_memberCount + (int)count > XT_MAX_MEMBERS) {
        return NULL;
    }
    /* The members of one struct must be consecutive in g_members. This holds because nested types
       are finished before the outer tcStruct starts: buildNest makes xt::Nest first, and buildBag
       makes xt::App while filling its own table. */
    t->members = &g_members[g_memberCount];
    t->memberCount = count;
    struct MOXXCdrSampleAccessInfo *sai = tcSized(t, size);
    sai->memberAccessInfos = &g_accessInfos[g_memberCount];
    for (uint32_t i = 0; i < count; ++i) {
        struct MOXCdrTypeCodeMember *m = &g_members[g_memberCount];
        /* A single index moves through both arrays, so entry i of members and entry i of
           memberAccessInfos describe the same member. */
        struct MOXXCdrMemberAccessInfo *info = &g_accessInfos[g_memberCount++];
        memset(m, 0, sizeof(*m));
        memset(info, 0, sizeof(*info));
        m->name = (char *)list[i].name;
        m->representation.id = list[i].id;
        m->representation.bits = -1;
        m->representation.type = (struct MOXCdrTypeCode *)list[i].type;
        m->flags = list[i].flags;
        m->visibility = 1;
        m->representationCount = 1;
        m->annotations = kAnnotations;
        for (int j = 0; j < 4; ++j) {
            info->offsets[j] = list[i].offset;
        }
    }
    return t;
}

/* Only for true arrays; on a pointer, such as the list parameter of tcStruct, it would compute a
   wrong count. */
#define XT_COUNT(list) ((uint32_t)(sizeof(list) / sizeof((list)[0])))
#define APPENDABLE 0u
#define FINAL MOX_CDR_TC_FINAL_BIT
#define MUTABLE MOX_CDR_TC_MUTABLE_BIT

/* One table serves both versions: version 1 passes 2 rows and the size of App1, version 2 passes 3
   rows and the size of App2. The size has to match the version because it is also the distance
   between the elements of the apps sequence in Bag. */
static struct MOXCdrTypeCode *buildApp(int v2) {
    const struct XtMember m[] = {
        {"a", &MOXCdr_g_tc_long, 0, XT_REQUIRED, offsetof(struct App2, a)},
        {"s", tcString(MOX_CDR_STRING_DEFAULT_MAX_LENGTH), 1, XT_REQUIRED,
         offsetof(struct App2, s)},
        {"extra", &MOXCdr_g_tc_double, 2, XT_REQUIRED, offsetof(struct App2, extra)},
    };
    return tcStruct(APPENDABLE, "xt::App", v2 ? sizeof(struct App2) : sizeof(struct App1), m,
                    v2 ? 3u : 2u);
}

/* The versions need separate tables since the layouts differ. Members correspond by id and not by
   position: d is id 4 in both although it comes last in version 1 and second in version 2. Id 2
   exists only in version 1 and id 5 only in version 2. */
static struct MOXCdrTypeCode *buildMut(int v2) {
    const struct MOXCdrTypeCode *text = tcString(MOX_CDR_STRING_DEFAULT_MAX_LENGTH);
    if (!v2) {
        const struct XtMember m[] = {
            {"k", &MOXCdr_g_tc_long, 1, XT_KEY, offsetof(struct Mut1, k)},
            {"a", &MOXCdr_g_tc_long, 2, XT_REQUIRED, offsetof(struct Mut1, a)},
            {"s", text, 3, XT_REQUIRED, offsetof(struct Mut1, s)},
            {"d", &MOXCdr_g_tc_double, 4, XT_REQUIRED, offsetof(struct Mut1, d)},
        };
        return tcStruct(MUTABLE, "xt::Mut", sizeof(struct Mut1), m, XT_COUNT(m));
    }
    const struct XtMember m[] = {
        {"k", &MOXCdr_g_tc_long, 1, XT_KEY, offsetof(struct Mut2, k)},
        {"d", &MOXCdr_g_tc_double, 4, XT_REQUIRED, offsetof(struct Mut2, d)},
        {"s", text, 3, XT_REQUIRED, offsetof(struct Mut2, s)},
        {"added", &MOXCdr_g_tc_short, 5, XT_REQUIRED, offsetof(struct Mut2, added)},
    };
    return tcStruct(MUTABLE, "xt::Mut", sizeof(struct Mut2), m, XT_COUNT(m));
}

/* The primitives b and w need TypeCodes of their own that carry the size of the pointed-to value
   (4 and 8 octets), while the string c is already a pointer and uses a plain string TypeCode.
   Version 1 stops after z, leaving w's TypeCode built but unreferenced. */
static struct MOXCdrTypeCode *buildOpt(int v2) {
    const struct XtMember m[] = {
        {"a", &MOXCdr_g_tc_long, 0, XT_REQUIRED, offsetof(struct Opt2, a)},
        {"b", tcOptionalPrimitive(MOX_CDR_TK_LONG, 4), 1, XT_OPTIONAL, offsetof(struct Opt2, b)},
        {"c", tcString(MOX_CDR_STRING_DEFAULT_MAX_LENGTH), 2, XT_OPTIONAL,
         offsetof(struct Opt2, c)},
        {"z", &MOXCdr_g_tc_long, 3, XT_REQUIRED, offsetof(struct Opt2, z)},
        {"w", tcOptionalPrimitive(MOX_CDR_TK_DOUBLE, 8), 4, XT_OPTIONAL, offsetof(struct Opt2, w)},
    };
    return tcStruct(APPENDABLE, "xt::Opt", v2 ? sizeof(struct Opt2) : sizeof(struct Opt1), m,
                    v2 ? 5u : 4u);
}

static struct MOXCdrTypeCode *buildNest(int v2) {
    const struct XtMember n[] = {
        {"x", &MOXCdr_g_tc_short, 0, XT_REQUIRED, offsetof(struct Nest2, x)},
        {"t", tcString(MOX_CDR_STRING_DEFAULT_MAX_LENGTH), 1, XT_REQUIRED,
         offsetof(struct Nest2, t)},
        {"more", &MOXCdr_g_tc_long, 2, XT_REQUIRED, offsetof(struct Nest2, more)},
    };
    const struct MOXCdrTypeCode *nest = tcStruct(
        APPENDABLE, "xt::Nest", v2 ? sizeof(struct Nest2) : sizeof(struct Nest1), n, v2 ? 3u : 2u);
    /* The offsets of id and n are equal in Outer1 and Outer2, but tail sits behind the nested
       record and has to be taken from the struct of the version in use. */
    const struct XtMember m[] = {
        {"id", &MOXCdr_g_tc_long, 0, XT_REQUIRED, offsetof(struct Outer1, id)},
        {"n", nest, 1, XT_REQUIRED, offsetof(struct Outer1, n)},
        {"tail", &MOXCdr_g_tc_long, 2, XT_REQUIRED,
         v2 ? offsetof(struct Outer2, tail) : offsetof(struct Outer1, tail)},
    };
    return tcStruct(FINAL, "xt::Outer", v2 ? sizeof(struct Outer2) : sizeof(struct Outer1), m,
                    XT_COUNT(m));
}

static struct MOXCdrTypeCode *buildBag(int v2) {
    /* label is the one string here with a tight bound, 16. The longest value wantOf gives it, "bag
       4294967295", has 14 characters and fits; a longer prefix could break that. */
    const struct XtMember m[] = {
        {"apps", tcSequence(buildApp(v2), MOX_CDR_STRING_DEFAULT_MAX_LENGTH), 0, XT_REQUIRED,
         offsetof(struct Bag2, apps)},
        {"words",
         tcSequence(tcString(MOX_CDR_STRING_DEFAULT_MAX_LENGTH), MOX_CDR_STRING_DEFAULT_MAX_LENGTH),
         1, XT_REQUIRED, offsetof(struct Bag2, words)},
        {"label", tcString(16), 2, XT_REQUIRED, offsetof(struct Bag2, label)},
        {"count", &MOXCdr_g_tc_long, 3, XT_REQUIRED, offsetof(struct Bag2, count)},
    };
    return tcStruct(APPENDABLE, "xt::Bag", v2 ? sizeof(struct Bag2) : sizeof(struct Bag1), m,
                    v2 ? 4u : 3u);
}

/* ---- the values of seq n ---- */

struct Want {
    int32_t a, z, more, tail, count, k;
    int16_t x, added;
    double d, extra, w;
    int hasB, hasC, hasW;
    int32_t b;
    char s[XT_TEXT];
    uint32_t apps, words;
};

/* Both sides compute their values here: typedOf with the own version to write, differenceOf with
   the writer's version to check. Members the given version lacks stay at zero or absent, which is
   what a newer reader is expected to find for them. For seq 10, Mut has a = 70 in version 1, but 0
   in version 2, which no longer carries it. */
static void wantOf(uint32_t seq, int32_t id, int version, struct Want *w) {
    memset(w, 0, sizeof(*w));
    const int v2 = version == 2;
    switch (g_kind) {
    case XT_APP:
        w->a = (int32_t)(seq * 3u + 1u);
        /* Every prefix except "nest" is three letters and a space, and seqOf skips exactly 4
           characters to parse the number of Mut and Bag. Changing the prefix of those two means
           changing seqOf. */
        snprintf(w->s, sizeof(w->s), "app %u", seq);
        /* The double values are seq plus or times small binary fractions, which a double holds
           exactly for a 32-bit seq. That is why differenceOf can compare them with != and no
           tolerance. */
        w->extra = v2 ? seq + 0.5 : 0.0;
        break;
    case XT_MUT:
        w->k = id;
        w->a = v2 ? 0 : (int32_t)(seq * 7u);
        snprintf(w->s, sizeof(w->s), "mut %u", seq);
        w->d = seq / 4.0;
        /* The 16-bit members wrap for large seq, but writer and reader apply the same cast, so the
           comparison still holds. */
        w->added = v2 ? (int16_t)(seq + 100u) : 0;
        break;
    case XT_OPT:
        w->a = (int32_t)seq;
        /* The moduli mix present and absent members. In version 2, seq 6 carries b = 12 and c =
           "opt 6" but no w; seq 3 carries c = "opt 3" and w = 4.5 but no b; seq 5 carries w alone. */
        w->hasB = seq % 2u == 0;
        w->b = (int32_t)(seq * 2u);
        w->hasC = seq % 3u == 0;
        snprintf(w->s, sizeof(w->s), "opt %u", seq);
        w->z = -(int32_t)seq;
        w->hasW = v2 && seq % 2u == 1;
        w->w = seq * 1.5;
        break;
    case XT_NEST:
        w->a = (int32_t)seq;
        w->x = (int16_t)seq;
        snprintf(w->s, sizeof(w->s), "nest %u", seq);
        w->more = v2 ? (int32_t)(seq * 11u) : 0;
        w->tail = (int32_t)(seq + 1000u);
        break;
    default:
        /* Empty sequences are part of the cycle: seq 5 gives 2 apps and 1 word, while seq 12 gives
           none of either. */
        w->apps = seq % 3u;
        w->words = seq % 4u;
        snprintf(w->s, sizeof(w->s), "bag %u", seq);
        w->count = v2 ? (int32_t)(seq * 5u) : 0;
        break;
    }
}

/* The writer's typed sample of seq, over the scratch storage below. */
struct Scratch {
    /* The typed sample points into the arrays that follow, so it is valid only as long as this
       storage is left alone. texts[0] holds the main text, slots 1 to 4 the texts of apps and
       slots 5 to 8 those of words. */
    union XtAny sample;
    char texts[XT_BAG_MAX * 2 + 1][XT_TEXT];
    struct App2 apps2[XT_BAG_MAX];
    struct App1 apps1[XT_BAG_MAX];
    char *words[XT_BAG_MAX];
    int32_t b;
    double w;
};

/* Makes a sequence record over a caller's buffer, which the record borrows. It works through
   XtStringSeq for any element type, relying on the records sharing one layout. The buffer and
   counts are set after the library's initialization so that they are what remains; maximum equals
   length, leaving no spare room. */
static void sequenceOver(void *seq, void *buffer, uint32_t length) {
    XtStringSeq *s = seq;
    memset(s, 0, sizeof(*s));
    MOXXCdrShortSeq_initialize((struct MOXXCdrShortSeq *)seq);
    s->contiguousBuffer = buffer;
    s->maximum = (int32_t)length;
    s->length = (int32_t)length;
}

/* Rebuilds the typed sample from just the seq and id of the pool record. The result lives in k and
   is overwritten by the next call with the same k, so the slots pass it straight to one
   interpreted call and do not keep it. Nothing in it is heap memory, so it must not go to
   finalizeTyped. */
static void *typedOf(const struct PeerSample *peer, struct Scratch *k) {
    struct Want w;
    wantOf(peer->seq, peer->id, g_version, &w);
    memset(&k->sample, 0, sizeof(k->sample));
    const int v2 = g_version == 2;
    snprintf(k->texts[0], XT_TEXT, "%s", w.s);
    switch (g_kind) {
    case XT_APP:
        k->sample.app.a = w.a;
        k->sample.app.s = k->texts[0];
        k->sample.app.extra = w.extra; /* past a v1 record: not read */
        break;
    case XT_MUT:
        if (v2) {
            k->sample.mut2 = (struct Mut2){w.k, w.d, k->texts[0], w.added};
        } else {
            k->sample.mut1 = (struct Mut1){w.k, w.a, k->texts[0], w.d};
        }
        break;
    case XT_OPT:
        /* The optional values are stored in k and not in the local w, because the sample keeps
           pointers to them after this function returns. */
        k->b = w.b;
        k->w = w.w;
        k->sample.opt =
            (struct Opt2){w.a, w.hasB ? &k->b : NULL, w.hasC ? k->texts[0] : NULL, w.z, NULL};
        k->sample.opt.w = w.hasW ? &k->w : NULL;
        break;
    case XT_NEST:
        if (v2) {
            k->sample.nest = (struct Outer2){w.a, {w.x, k->texts[0], w.more}, w.tail};
        } else {
            /* Version 1 is written through Outer1, as Outer2 would put tail 8 octets too far back
               for the version 1 TypeCode. */
            struct Outer1 *o = (struct Outer1 *)&k->sample;
            *o = (struct Outer1){w.a, {w.x, k->texts[0]}, w.tail};
        }
        break;
    default: {
        struct Bag2 *b = &k->sample.bag;
        /* Both element arrays are filled, and the version decides below which one the sequence
           uses. For seq 5 the elements are a = 16 and 17, texts "app 5.0" and "app 5.1", and extra
           5.5 and 6.5. */
        for (uint32_t i = 0; i < w.apps; ++i) {
            char *text = k->texts[1 + i];
            snprintf(text, XT_TEXT, "app %u.%u", peer->seq, i);
            k->apps1[i] = (struct App1){(int32_t)(peer->seq * 3u + 1u + i), text};
            k->apps2[i] = (struct App2){k->apps1[i].a, text, peer->seq + i + 0.5};
        }
        sequenceOver(&b->apps, v2 ? (void *)k->apps2 : (void *)k->apps1, w.apps);
        for (uint32_t i = 0; i < w.words; ++i) {
            char *text = k->texts[1 + XT_BAG_MAX + i];
            snprintf(text, XT_TEXT, "w%u", i);
            k->words[i] = text;
        }
        sequenceOver(&b->words, k->words, w.words);
        b->label = k->texts[0];
        b->count = w.count; /* past a v1 record: not read */
        break;
    }
    }
    return &k->sample;
}

/* ---- a reader's check ---- */

static int sameText(const char *got, const char *want) {
    return got != NULL && strcmp(got, want) == 0;
}

/* The first member that differs from the writer's values, or NULL. */
static const char *differenceOf(const void *typed, uint32_t seq, int32_t *id) {
    struct Want w;
    /* The expected values are those of the writer's version, while v2 below is the reader's own
       and decides the layout and which members exist to be checked. A version 2 reader of a
       version 1 writer thus expects extra to be 0.0; a version 1 reader does not look at extra at
       all. */
    wantOf(seq, *id, g_writerVersion, &w);
    const int v2 = g_version == 2;
    switch (g_kind) {
    case XT_APP: {
        const struct App2 *s = typed;
        /* seqOf derived seq from a itself, so this catches only values that are not 3 * seq + 1: a
           = 17 yields seq 5, for which 16 is expected. */
        if (s->a != w.a) {
            return "a";
        }
        if (!sameText(s->s, w.s)) {
            return "s";
        }
        return v2 && s->extra != w.extra ? "extra" : NULL;
    }
    case XT_MUT:
        if (v2) {
            /* The key is handed back through id and not compared, as the payload is the reader's
               only source for it. */
            const struct Mut2 *s = typed;
            *id = s->k;
            return s->d != w.d            ? "d"
                   : !sameText(s->s, w.s) ? "s"
                   : s->added != w.added  ? "added"
                                          : NULL;
        } else {
            const struct Mut1 *s = typed;
            *id = s->k;
            return s->a != w.a ? "a" : !sameText(s->s, w.s) ? "s" : s->d != w.d ? "d" : NULL;
        }
    case XT_OPT: {
        const struct Opt2 *s = typed;
        if (s->a != w.a || s->z != w.z) {
            return "a or z";
        }
        /* Presence is compared before the value, so an unexpected or missing member counts as a
           difference and the pointer is followed only when it is set. */
        if ((s->b != NULL) != w.hasB || (s->b != NULL && *s->b != w.b)) {
            return "b";
        }
        if ((s->c != NULL) != w.hasC || (s->c != NULL && !sameText(s->c, w.s))) {
            return "c";
        }
        return v2 && ((s->w != NULL) != w.hasW || (s->w != NULL && *s->w != w.w)) ? "w" : NULL;
    }
    case XT_NEST: {
        const struct Outer2 *s2 = typed;
        const struct Outer1 *s1 = typed;
        const int32_t tail = v2 ? s2->tail : s1->tail;
        /* id, n.x and n.t lie at the same offsets in both versions and can be read through Outer1;
           more and tail cannot. */
        if (s1->id != w.a || s1->n.x != w.x || !sameText(s1->n.t, w.s)) {
            return "id or n";
        }
        if (v2 && s2->n.more != w.more) {
            return "n.more";
        }
        return tail != w.tail ? "tail" : NULL;
    }
    default: {
        const struct Bag2 *b = typed;
        /* The length is checked first because the loop below indexes the buffer by the expected
           count. */
        if (b->apps.length != (int32_t)w.apps) {
            return "apps.length";
        }
        for (uint32_t i = 0; i < w.apps; ++i) {
            char text[XT_TEXT];
            snprintf(text, sizeof(text), "app %u.%u", seq, i);
            /* The cast comes before the addition, so a1 steps by the size of App1 and a2 by that
               of App2. The one matching the reader's version is dereferenced; a and s can then be
               read through App1 in both cases. */
            const struct App1 *a1 = (const struct App1 *)b->apps.contiguousBuffer + i;
            const struct App2 *a2 = b->apps.contiguousBuffer + i;
            const struct App1 *a = v2 ? (const struct App1 *)a2 : a1;
            const double extra = g_writerVersion == 2 ? seq + i + 0.5 : 0.0;
            if (a->a != (int32_t)(seq * 3u + 1u + i) || !sameText(a->s, text) ||
                (v2 && a2->extra != extra)) {
                return "apps[i]";
            }
        }
        if (b->words.length != (int32_t)w.words) {
            return "words.length";
        }
        for (uint32_t i = 0; i < w.words; ++i) {
            char text[XT_TEXT];
            snprintf(text, sizeof(text), "w%u", i);
            if (!sameText(b->words.contiguousBuffer[i], text)) {
                return "words[i]";
            }
        }
        if (!sameText(b->label, w.s)) {
            return "label";
        }
        return v2 && b->count != w.count ? "count" : NULL;
    }
    }
}

/* The seq a typed sample carries (the member every type derives from it). */
static uint32_t seqOf(const void *typed) {
    /* Inverts wantOf: App undoes a = 3 * seq + 1 (16 gives 5), as long as seq * 3 did not wrap
       around 32 bits; Mut and Bag parse the number behind the 4-character prefix. A missing text
       gives 0. */
    switch (g_kind) {
    case XT_APP:
        return (uint32_t)(((const struct App2 *)typed)->a - 1) / 3u;
    case XT_MUT: {
        const char *s =
            g_version == 2 ? ((const struct Mut2 *)typed)->s : ((const struct Mut1 *)typed)->s;
        return s != NULL ? (uint32_t)strtoul(s + 4, NULL, 10) : 0u;
    }
    case XT_OPT:
    case XT_NEST:
        return (uint32_t)((const struct Opt2 *)typed)->a; /* the first member either way */
    default: {
        const char *label = ((const struct Bag2 *)typed)->label;
        return label != NULL ? (uint32_t)strtoul(label + 4, NULL, 10) : 0u;
    }
    }
}

/* Releases the members the interpreter allocated and zeroes the whole union, so a repeated call
   finds only NULL pointers. typed must point to a full XtAny, as that is the size cleared. It
   needs g_programs and is used on g_readSample alone. */
static void finalizeTyped(void *typed) {
    struct MOXXCdrSampleProgramContext context;
    memset(&context, 0, sizeof(context));
    (void)MOXXCdrSampleInterpreter_finalizeSample(
        typed, g_typeCode, g_programs->allocatedMembersProgram, NULL, NULL, &context);
    memset(typed, 0, sizeof(union XtAny));
}

/* ---- the slots ---- */

static struct Scratch g_writeScratch;
/* Holds one received sample at a time. Its users finalize it before reading and again when done;
   the first of these also clears what a refused payload may have left partly filled. */
static union XtAny g_readSample;

/* Used for samples and for keys alike, which is why the key slots below can treat a key as a
   PeerSample. The zeroed record has no blob, so it can be destroyed without ever being filled. */
static void *createSampleRecord(void) {
    return calloc(1, sizeof(struct PeerSample));
}

static void destroySampleRecord(void *record) {
    struct PeerSample *sample = record;
    if (sample != NULL) {
        free(sample->blob);
        free(sample);
    }
}

static int copySample(void *endpointData, void *destination, const void *source) {
    (void)endpointData;
    struct PeerSample *to = destination;
    const struct PeerSample *from = source;
    to->id = from->id;
    to->seq = from->seq;
    memcpy(to->text, from->text, sizeof(to->text));
    /* The destination keeps its own blob buffer and capacity. Copying the pointer would give two
       records the same buffer, and destroySampleRecord would free it twice. */
    to->blobLength = 0;
    return 1;
}

static int instanceToKey(void *endpointData, void *key, const void *sample) {
    (void)endpointData;
    ((struct PeerSample *)key)->id = ((const struct PeerSample *)sample)->id;
    return 1;
}

/* Only the id is restored, since typedOf derives the key member k from it; the other fields of the
   sample keep their values. */
static int keyToInstance(void *endpointData, void *sample, const void *key) {
    (void)endpointData;
    ((struct PeerSample *)sample)->id = ((const struct PeerSample *)key)->id;
    return 1;
}

static int getKeyKind(void *endpointData) {
    (void)endpointData;
    return PeerXt_keyed() ? 2 : 0;
}

static int instanceToKeyHash(void *endpointData, struct MIGRtpsKeyHash *keyHash, const void *sample,
                             uint16_t encapsulationId) {
    /* Only Mut has a key member, so for the other kinds the interpreter is not asked and all
       samples share one fixed hash. */
    if (!PeerXt_keyed()) {
        memset(keyHash, 0, sizeof(*keyHash));
        keyHash->length = 16;
        return 1;
    }
    return PRESTypePlugin_interpretedInstanceToKeyHash(
        endpointData, keyHash, typedOf(sample, &g_writeScratch), encapsulationId);
}

static int serialize(void *endpointData, const void *sample, struct MOXCdrStream *stream,
                     int serializeEncapsulation, uint16_t encapsulationId, int serializeSample,
                     void *endpointPluginQos) {
    return PRESTypePlugin_interpretedSerialize(endpointData, typedOf(sample, &g_writeScratch),
                                               stream, serializeEncapsulation, encapsulationId,
                                               serializeSample, endpointPluginQos);
}

/* Reads the payload into the typed sample, checks it and hands the result
 * over as a PeerSample. A payload the interpreter refuses is refused. */
static int deserialize(void *endpointData, void **sample, int *dropSample,
                       struct MOXCdrStream *stream, int deserializeEncapsulation,
                       int deserializeSample, void *endpointPluginQos) {
    (void)dropSample;
    /* A request for the encapsulation alone has no use for a sample, so it is passed on before the
       sample pointers are checked. */
    if (!deserializeSample) {
        return PRESTypePlugin_interpretedDeserialize(
            endpointData, NULL, stream, deserializeEncapsulation, 0, endpointPluginQos);
    }
    if (sample == NULL || *sample == NULL) {
        return 0;
    }
    finalizeTyped(&g_readSample);
    if (!PRESTypePlugin_interpretedDeserialize(endpointData, &g_readSample, stream,
                                               deserializeEncapsulation, 1, endpointPluginQos)) {
        printf("xt: deserialize refused\n");
        return 0;
    }
    struct PeerSample *peer = *sample;
    /* seq has to be recovered first, because differenceOf regenerates the expected values from it.
       id starts at 0 and is filled in by differenceOf for Mut, the one kind that carries it. */
    peer->seq = seqOf(&g_readSample);
    peer->id = 0;
    peer->blobLength = 0;
    const char *difference = differenceOf(&g_readSample, peer->seq, &peer->id);
    /* A mismatch does not fail the call: the sample is delivered and its text names the member,
       for example "xt differs in extra". Only a payload the interpreter refuses, or a missing
       sample record, returns 0. */
    if (difference == NULL) {
        snprintf(peer->text, sizeof(peer->text), "pavo #%u", peer->seq);
    } else {
        snprintf(peer->text, sizeof(peer->text), "xt differs in %s", difference);
    }
    finalizeTyped(&g_readSample);
    return 1;
}

static int serializedSampleToKeyHash(void *endpointData, struct MOXCdrStream *stream,
                                     struct MIGRtpsKeyHash *keyHash, int deserializeEncapsulation,
                                     void *endpointPluginQos) {
    finalizeTyped(&g_readSample);
    if (!PRESTypePlugin_interpretedDeserialize(endpointData, &g_readSample, stream,
                                               deserializeEncapsulation, 1, endpointPluginQos)) {
        return 0;
    }
    /* The hash is computed from the decoded members, so it must come before the sample is
       finalized. It uses the encapsulation kind the stream holds after the read. */
    const int ok = PRESTypePlugin_interpretedInstanceToKeyHash(endpointData, keyHash, &g_readSample,
                                                               stream->encapsulationKind);
    finalizeTyped(&g_readSample);
    return ok;
}

static int serializeKey(void *endpointData, const void *sample, struct MOXCdrStream *stream,
                        int serializeEncapsulation, uint16_t encapsulationId, int serializeKey,
                        void *endpointPluginQos) {
    return PRESTypePlugin_interpretedSerializeKey(endpointData, typedOf(sample, &g_writeScratch),
                                                  stream, serializeEncapsulation, encapsulationId,
                                                  serializeKey, endpointPluginQos);
}

static int deserializeKey(void *endpointData, void **sample, int *dropSample,
                          struct MOXCdrStream *stream, int deserializeEncapsulation,
                          int deserializeKey, void *endpointPluginQos) {
    (void)dropSample;
    finalizeTyped(&g_readSample);
    if (!PRESTypePlugin_interpretedDeserializeKey(endpointData, &g_readSample, stream,
                                                  deserializeEncapsulation, deserializeKey,
                                                  endpointPluginQos)) {
        return 0;
    }
    /* The decoded key becomes the id of the pool record, which is all that typedOf needs to
       produce the same key again. */
    if (sample != NULL && *sample != NULL) {
        ((struct PeerSample *)*sample)->id = g_readSample.mut1.k; /* k leads either version */
    }
    finalizeTyped(&g_readSample);
    return 1;
}

/* Unbounded members: the writer's buffers are sized for the values above. */
#define XT_MAX_SERIALIZED 4096u

static uint32_t maxSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                        uint32_t currentAlignment) {
    /* Strings without a practical bound make the computed maximum overflow or become huge. Both
       cases are cut to XT_MAX_SERIALIZED, which the generated values stay far below: a few texts
       under 32 octets and at most 5 sequence elements. */
    int overflow = 0;
    const uint32_t size = PRESTypePlugin_interpretedGetSerializedSampleMaxSize(
        endpointData, &overflow, includeEncapsulation, encapsulationId, currentAlignment);
    return overflow || size > XT_MAX_SERIALIZED ? XT_MAX_SERIALIZED : size;
}

static uint32_t minSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                        uint32_t currentAlignment) {
    return PRESTypePlugin_interpretedGetSerializedSampleMinSize(endpointData, includeEncapsulation,
                                                                encapsulationId, currentAlignment);
}

/* Computed from the typed sample and not the pool record, so the size matches what serialize
   writes for the same seq and id. */
static uint32_t sampleSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                           uint32_t currentAlignment, const void *sample) {
    return PRESTypePlugin_interpretedGetSerializedSampleSize(endpointData, includeEncapsulation,
                                                             encapsulationId, currentAlignment,
                                                             typedOf(sample, &g_writeScratch));
}

static uint32_t keyMaxSize(void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
                           uint32_t currentAlignment) {
    int overflow = 0;
    const uint32_t size = PRESTypePlugin_interpretedGetSerializedKeyMaxSize(
        endpointData, &overflow, includeEncapsulation, encapsulationId, currentAlignment);
    return overflow || size > XT_MAX_SERIALIZED ? XT_MAX_SERIALIZED : size;
}

static void *onParticipantAttached(void *registrationData, const void *participantInfo,
                                   int topLevelRegistration, void *containerContext,
                                   struct MOXCdrTypeCode *typeCode) {
    (void)registrationData, (void)topLevelRegistration, (void)containerContext, (void)typeCode;
    const struct PRESParticipantTypePluginInfo *info = participantInfo;
    (void)info;
    const struct PRESTypePluginAttributeList none = {0, NULL};
    struct PRESTypePluginDefaultParticipantData *data =
        PRESTypePluginDefaultParticipantData_new(&none);
    /* The interpreted calls get only the endpoint data and no program argument; this is where the
       programs enter the plugin's data. PeerXt_newPlugin has built them by then, as it is what
       installs this slot. */
    if (data != NULL) {
        data->interpreterPrograms = g_programs;
    }
    return data;
}

static void *onEndpointAttached(void *participantData,
                                const struct PRESTypePluginEndpointInfo *endpointInfo,
                                int topLevelRegistration, void *containerContext) {
    (void)topLevelRegistration, (void)containerContext;
    if (endpointInfo == NULL) {
        return NULL;
    }
    /* The same create and destroy pair is given twice, once for samples and once for keys. */
    struct PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        participantData, endpointInfo, createSampleRecord, destroySampleRecord, createSampleRecord,
        destroySampleRecord);
    if (data == NULL) {
        return NULL;
    }
    int overflow = 0;
    /* The key is measured for both encoding versions, since the programs are generated for both
       and the MD5 stream below takes the two sizes. */
    const uint32_t v1 =
        PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(data, &overflow, 0);
    const uint32_t v2 =
        PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(data, &overflow, 6);
    data->serializedSampleMaxSize = (int32_t)maxSize(data, 1, 1, 0);
    /* The MD5 stream is needed only for a keyed type and the pool only for a writer, so an unkeyed
       reader creates neither. If either step fails, the endpoint data is deleted and the attach is
       refused with NULL. */
    if ((PeerXt_keyed() &&
         !PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(data, endpointInfo, v1, v2)) ||
        (endpointInfo->kind == PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER &&
         !PRESTypePluginDefaultEndpointData_createWriterPool(data, endpointInfo, maxSize, data,
                                                             sampleSize, data))) {
        PRESTypePluginDefaultEndpointData_delete(data);
        return NULL;
    }
    return data;
}

/* ---- selection ---- */

int PeerXt_select(const char *shape) {
    char name[8];
    int version = 0;
    int writerVersion = 0;
    /* The shape is name:version with an optional writer version: "mut:2:1" is a version 2 reader
       of a version 1 writer, while "app:1" yields n = 2 and takes 1 for both. The width 7 leaves
       room for the terminating zero in name. */
    const int n = sscanf(shape, "%7[a-z]:%d:%d", name, &version, &writerVersion);
    /* writerVersion is range-checked only if it was given, as its initial 0 would otherwise refuse
       the short form. */
    if (n < 2 || version < 1 || version > 2 ||
        (n == 3 && (writerVersion < 1 || writerVersion > 2))) {
        return 0;
    }
    /* The globals change only on a match, so a refused shape leaves the earlier selection in
       place. Select before the first PeerXt_newPlugin: the programs are built once, for the kind
       and version set at that time. */
    for (int k = 0; k < XT_KINDS; ++k) {
        if (strcmp(name, kKindNames[k]) == 0) {
            g_kind = (enum XtKind)k;
            g_version = version;
            g_writerVersion = n == 3 ? writerVersion : version;
            g_selected = 1;
            return 1;
        }
    }
    return 0;
}

int PeerXt_selected(void) {
    return g_selected;
}

int PeerXt_keyed(void) {
    /* Mut is the only kind whose member table uses XT_KEY. This answer steers the key kind, the
       key hash and the MD5 stream, so it has to change along with the tables. */
    return g_kind == XT_MUT;
}

const char *PeerXt_typeName(void) {
    return kTypeNames[g_kind];
}

const char *PeerXt_topicName(void) {
    return kTopicNames[g_kind];
}

static struct MOXCdrTypeCode *buildSelected(void) {
    const int v2 = g_version == 2;
    switch (g_kind) {
    case XT_APP:
        return buildApp(v2);
    case XT_MUT:
        return buildMut(v2);
    case XT_OPT:
        return buildOpt(v2);
    case XT_NEST:
        return buildNest(v2);
    default:
        return buildBag(v2);
    }
}

struct PRESTypePlugin *PeerXt_newPlugin(void) {
    /* The TypeCode and programs are built on the first call only. A further plugin gets its own
       slot table but shares them. */
    if (g_programs == NULL) {
        g_typeCode = buildSelected();
        struct MOXXCdrInterpreterProgramsGenProperty p;
        memset(&p, 0, sizeof(p));
        /* Programs are generated for both encoding versions and both byte orders, with and without
           the key, so a reader can take whichever of these its peer sends. */
        p.generateXcdr1 = p.generateXcdr2 = 1;
        p.generateLittleEndian = p.generateBigEndian = 1;
        p.generateNonKeyPrograms = p.generateKeyPrograms = 1;
        p.resolveAliases = p.inlineEnums = p.interpretNestedTypes = p.foldSequenceElements = 1;
        /* Must equal the size of a pointer in the records above, which assumes a 64-bit platform. */
        p.externalPointerSize = 8;
        p.unboundedSize = 0x7FFFFFFF;
        /* Each slot depends on its program kind here: the size slots on the three size kinds, the
           key hash and key slots on the key programs, and finalizeTyped on the allocated-members
           one, which is why its absence is checked below. */
        const uint32_t kinds = MOX_XCDR_PROGRAM_KIND_SERIALIZE | MOX_XCDR_PROGRAM_KIND_DESERIALIZE |
                               MOX_XCDR_PROGRAM_KIND_SKIP | MOX_XCDR_PROGRAM_KIND_GET_SER_SIZE |
                               MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE |
                               MOX_XCDR_PROGRAM_KIND_GET_MIN_SER_SIZE |
                               MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY |
                               MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE;
        g_programs =
            g_typeCode != NULL ? MOXXCdrInterpreterPrograms_new(g_typeCode, &p, kinds) : NULL;
        if (g_programs == NULL || g_programs->allocatedMembersProgram == NULL) {
            fprintf(stderr, "xt: the interpreter refused %s\n", PeerXt_typeName());
            return NULL;
        }
    }
    struct PRESTypePlugin *plugin = calloc(1, sizeof(*plugin));
    if (plugin == NULL) {
        return NULL;
    }
    /* The defaults go in first so that the assignments below replace them; in the other order they
       could overwrite these slots. */
    PeerPlugin_setDefaultSlots(plugin);
    plugin->onParticipantAttached = onParticipantAttached;
    plugin->onEndpointAttached = onEndpointAttached;
    plugin->getKeyKind = getKeyKind;
    plugin->copySample = copySample;
    plugin->instanceToKeyHash = instanceToKeyHash;
    plugin->serializedSampleToKeyHash = serializedSampleToKeyHash;
    plugin->serialize = serialize;
    plugin->deserialize = deserialize;
    plugin->getSerializedSampleMaxSize = maxSize;
    plugin->getSerializedSampleMinSize = minSize;
    plugin->getSerializedSampleSize = sampleSize;
    plugin->getSerializedKeyMaxSize = keyMaxSize;
    plugin->instanceToKey = instanceToKey;
    plugin->keyToInstance = keyToInstance;
    plugin->serializeKey = serializeKey;
    plugin->deserializeKey = deserializeKey;
    plugin->typeCode = g_typeCode;
    plugin->endpointTypeName = PeerXt_typeName();
    return plugin;
}
