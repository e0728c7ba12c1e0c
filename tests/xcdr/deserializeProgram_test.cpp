// Deserialization by program over bytes written by hand: truncation only
// where a type allows it, newer and older appendable writers, mutable lists
// with unknown and must-understand members, strings and wide strings at their
// bounds, enumerator and discriminator policies, hostile counts, optional
// members and the depth limit of recursive types.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cdr/support.h"
#include "cdr/typeCodeCorpus.h"
#include "log/log_mask.h"
#include "osapi/osapi_heap.h"
#include "support/bytes.h"
#include "support/flipper.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/deserializeSupport.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_log.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

using pavo::test::Bytes;

// Checks generated deserialization programs by feeding them composed byte buffers and inspecting
// the return code, the stream position, the sample and the captured reports. The usual path is a
// TypeCode with its record layout, a Program generated from it, bytes from the put helpers or from
// serializeWith, and then run, which sets up a fresh stream and context. The entry-point tests go
// through ProgramSet and fromBuffer instead, where the bytes begin with an encapsulation header. A
// report is seen only if a Reports object exists before the call. What a read allocates belongs to
// the sample and is released by Sample, freeStrings or the test itself.
MOXXCdrProgramGenProperty property(bool xcdr2) {
    return sampleCorpus::programProperty(true, xcdr2);
}

// Owns one generated program for the length of a scope. Copying is deleted because two owners
// would delete the same program twice. p is stored as the generator returned it, so tests over
// hand-built types assert that it is not null before using it.
struct Program {
    MOXXCdrProgram *p;
    // The kind defaults to deserialization; serializeWith passes the serialize kind to get the
    // opposite program for the same TypeCode.
    Program(MOXCdrTypeCode *tc, bool xcdr2, uint32_t kind = MOX_XCDR_PROGRAM_KIND_DESERIALIZE) {
        const MOXXCdrProgramGenProperty prop = property(xcdr2);
        p = MOXXCdrInterpreter_generateTypePluginProgram(tc, nullptr, kind, &prop);
    }
    ~Program() { MOXXCdrInterpreter_deleteProgram(p); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
};

// Error reports of the xcdr module, captured.
struct Reports {
    // Capturing starts when the object is constructed and lasts as long as it lives, so it has to
    // be declared before the call whose reports are wanted.
    bool contains(const std::string &text) const { return log.contains(text); }
    size_t count() const { return log.size(); }
    cdrtest::LogCapture log{MOXXCdrLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

struct Result {
    int ok;
    size_t consumed;
    unsigned char endOfData;
};

// Runs one top-level read. The bytes are taken by value, so each call reads its own copy and that
// copy is gone on return: strings and sequences checked afterwards must have been copied into the
// sample. The consumed count is therefore worked out here, while the buffer still exists.
Result run(MOXXCdrProgram *program, void *sample, Bytes bytes,
           const MOXXCdrDeserializationOptions *options = nullptr) {
    MOXCdrStream s;
    std::memset(&s, 0, sizeof(s));
    MOXXCdrStream_initWithBuffer(&s, reinterpret_cast<char *>(bytes.data()),
                                 static_cast<uint32_t>(bytes.size()));
    // The buffer holds no encapsulation header, so the stream has to be told the encapsulation
    // that the program was generated for.
    s.encapsulationKind = program->encapsulationId;
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    Result r{};
    r.ok = MOXXCdrInterpreter_fullDeserializeSample(sample, &s, program->typeCode, program, options,
                                                    &ctx);
    r.consumed = static_cast<size_t>(s.currentPosition - reinterpret_cast<char *>(bytes.data()));
    r.endOfData = ctx.endOfData;
    // The nesting depth must be back at zero on failure as well as on success; a path that returns
    // early without undoing its increment is caught here in each test that uses run.
    EXPECT_EQ(ctx.depth, 0u);
    return r;
}

// Writes the low byte first whatever the host's byte order: 0x00000102 becomes 02 01 00 00.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}
void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
// The length word counts the terminator, as CDR requires: "abc" becomes 04 00 00 00 61 62 63 00.
// No padding follows, so callers use pad4 before the next four-byte value.
void putString(Bytes &b, const char *s) {
    const auto n = static_cast<uint32_t>(std::strlen(s) + 1);
    put32(b, n);
    b.insert(b.end(), s, s + n);
}
// Alignment is counted from the start of the buffer, which matches the reader because run puts the
// stream's origin at the first byte.
void pad4(Bytes &b) {
    while (b.size() % 4 != 0) {
        b.push_back(0);
    }
}
// An XCDR1 parameter header (short form).
void param(Bytes &b, uint16_t pid, uint16_t length) {
    put16(b, pid);
    put16(b, length);
}

const sampleCorpus::Type &corpus(const char *name) {
    return sampleCorpus::byName(name);
}

// Owns a sample of a named corpus type. release is defined at the end of the file and covers both
// what the corpus and what the deserializer allocated.
struct Sample {
    const sampleCorpus::Type &t;
    void *p;
    explicit Sample(const char *name) : t(corpus(name)), p(sampleCorpus::newSample(t)) {}
    ~Sample() { release(); }
    Sample(const Sample &) = delete;
    Sample &operator=(const Sample &) = delete;
    // An unchecked cast: T has to be the corpus record that belongs to the name given to the
    // constructor.
    template <typename T> T &as() { return *static_cast<T *>(p); }
    // What the deserializer allocated, in the corpus's terms.
    void release();
};

// ---- truncation ----

TEST(XCdrDeserializeProgram, FinalTypeEndingEarlyFailsWithAReport) {
    Sample s("Keyed");
    Program prog(s.t.typeCode, false);
    Bytes b;
    // The four bytes satisfy id, and the read of name then finds no length word. A final type may
    // not end early, so this is an error instead of a short sample.
    put32(b, 7); // id; name and value missing
    Reports reports;
    Result r = run(prog.p, s.p, b);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.endOfData, 0);
    EXPECT_TRUE(reports.contains("Keyed:name deserialization error")) << reports.count();
}

TEST(XCdrDeserializeProgram, AppendableTypeEndingEarlyKeepsTheRest) {
    for (bool xcdr2 : {false, true}) {
        SCOPED_TRACE(xcdr2 ? "XCDR2" : "XCDR1");
        Sample s("AppV1");
        Program prog(s.t.typeCode, xcdr2);
        Bytes b;
        if (xcdr2) {
            // XCDR2 delimits an appendable body, so the header of 4 says that it ends after a.
            // XCDR1 has no such header, and there the end of the buffer plays that part.
            put32(b, 4); // DHEADER covering a alone
        }
        put32(b, 42);
        Reports reports;
        Result r = run(prog.p, s.p, b);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(s.as<sampleCorpus::AppV1>().a, 42);
        EXPECT_EQ(s.as<sampleCorpus::AppV1>().s, nullptr);
        // Stopping early is a normal outcome here, so it must not leave an error report behind.
        EXPECT_EQ(reports.count(), 0u);
    }
}

TEST(XCdrDeserializeProgram, NewerAppendableWriterIsReadToTheEndOfItsBody) {
    Sample s("AppV1");
    Program prog(s.t.typeCode, true);
    Bytes b;
    put32(b, 4 + 8 + 4 + 8); // a, "abc", padding, extra
    put32(b, 5);
    putString(b, "abc");
    pad4(b);
    b.insert(b.end(), 8, 0x11);
    b.insert(b.end(), 4, 0xEE); // the next sample's bytes
    Result r = run(prog.p, s.p, b);
    EXPECT_EQ(r.ok, 1);
    // The position follows the DHEADER and not the members that were read: the reader's own
    // members end at offset 16, yet the stream must stand at 4 + 24 = 28.
    EXPECT_EQ(r.consumed, 4u + 24u);
    EXPECT_EQ(s.as<sampleCorpus::AppV1>().a, 5);
    EXPECT_STREQ(s.as<sampleCorpus::AppV1>().s, "abc");
}

TEST(XCdrDeserializeProgram, DHeaderLargerThanTheDataIsADataError) {
    Sample s("AppV1");
    Program prog(s.t.typeCode, true);
    Bytes b;
    // The header promises 100 bytes and 4 follow. Being appendable does not excuse this: the
    // missing bytes are within what the writer declared, so the read has to fail.
    put32(b, 100);
    put32(b, 5);
    Reports reports;
    Result r = run(prog.p, s.p, b);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.endOfData, 0);
}

// ---- mutable lists ----

Bytes mutHead() {
    Bytes b;
    param(b, 1, 4); // k
    put32(b, 9);
    return b;
}

TEST(XCdrDeserializeProgram, UnknownMemberIsSkippedUnlessMustUnderstand) {
    Sample s("Mut");
    Program prog(s.t.typeCode, false);
    Bytes b = mutHead();
    param(b, 77, 4);
    // The reader can step over a member that it does not know because the header gives the length.
    // These four bytes must be skipped exactly, or the next header would be read from the wrong
    // place.
    put32(b, 0xDEADBEEF);
    param(b, 6, 8); // d
    double d = 2.5;
    // The double starts at offset 20, which is no multiple of eight, and no padding is written:
    // within a parameter, alignment counts from the start of its value and not from the start of
    // the buffer.
    b.insert(b.end(), reinterpret_cast<unsigned char *>(&d),
             reinterpret_cast<unsigned char *>(&d) + 8);
    param(b, MOX_XCDR_PID_SENTINEL, 0);
    Result r = run(prog.p, s.p, b);
    EXPECT_EQ(r.ok, 1);
    // The sentinel header is part of the list and has to be consumed too, or whatever follows the
    // sample would be read from the wrong place.
    EXPECT_EQ(r.consumed, b.size());
    EXPECT_EQ(s.as<sampleCorpus::Mut>().k, 9);
    EXPECT_EQ(s.as<sampleCorpus::Mut>().d, 2.5);

    Sample s2("Mut");
    Bytes m = mutHead();
    // The flag travels in the same 16 bits as the member id. The reader has to mask it off before
    // the lookup, and the report accordingly names plain 77.
    param(m, 77 | MOX_XCDR_PID_MUST_UNDERSTAND, 4);
    put32(m, 0);
    param(m, MOX_XCDR_PID_SENTINEL, 0);
    Reports reports;
    r = run(prog.p, s2.p, m);
    EXPECT_EQ(r.ok, 0);
    EXPECT_TRUE(reports.contains("Mut deserialization error. Received unknown parameter ID 77 "
                                 "marked as MUST_UNDERSTAND"));
}

TEST(XCdrDeserializeProgram, MutableListWithoutSentinel) {
    Sample s("Mut");
    Program prog(s.t.typeCode, false);
    // Ends right after a member, then with padding after it.
    for (size_t padding : {0, 3}) {
        Bytes b = mutHead();
        // The octet ends at offset 13. The next header would be aligned to 16, which is past the
        // end without padding and exactly the end with three bytes of it. Both leave no room for a
        // header, so the list counts as finished.
        param(b, 2, 1); // b: one octet
        b.push_back(0x5A);
        b.insert(b.end(), padding, 0);
        Result r = run(prog.p, s.p, b);
        EXPECT_EQ(r.ok, 1) << padding;
        EXPECT_EQ(s.as<sampleCorpus::Mut>().b, 0x5A);
    }
    // A header whose length exceeds what is left after it.
    Bytes b = mutHead();
    // The header claims 8 bytes and 4 follow. Ending between members is accepted, but ending
    // inside one that has been announced is not.
    param(b, 3, 8);
    put32(b, 1);
    Reports reports;
    Result r = run(prog.p, s.p, b);
    EXPECT_EQ(r.ok, 0);
    EXPECT_GT(reports.count(), 0u);
}

// ---- strings ----

struct StringTypes {
    tctest::Corpus k;
    // The TypeCode keeps a pointer to an element of this container. A deque does not move its
    // elements on push_back, so such pointers stay valid when more are added; a vector would not
    // promise that.
    std::deque<MOXXCdrSampleAccessInfo> infos;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> members;
    // The record that the program fills. Its members must stay in step with the offsets written
    // out in the constructor.
    struct Record {
        char *b10;
        char *u;
        MOXXCdrWchar *w;
    };
    MOXCdrTypeCode *type;
    StringTypes() {
        type = k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Strings",
                           {k.member("b10", k.string(10), 0),
                            k.member("u", k.string(MOX_CDR_STRING_DEFAULT_MAX_LENGTH), 1),
                            k.member("w", k.string(MOX_CDR_STRING_DEFAULT_MAX_LENGTH, true), 2)});
        // One entry per member, with the same offset in all four slots. The offsets 0, 8 and 16
        // assume eight-byte pointers, and the trailing 0 says that the member is held by the
        // sample.
        members.push_back({{{0, 0, 0, 0}, 0}, {{8, 8, 8, 8}, 0}, {{16, 16, 16, 16}, 0}});
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (auto &t : sai.typeSize) {
            t = sizeof(Record);
        }
        sai.memberAccessInfos = members.back().data();
        infos.push_back(sai);
        type->sampleAccessInfo = &infos.back();
    }
};

// Also used after failed reads, when the members behind the failing one are still null. Clearing
// the record afterwards keeps it from holding freed pointers.
void freeStrings(StringTypes::Record &r) {
    MOXXCdrString_free(r.b10);
    MOXXCdrString_free(r.u);
    MOXXCdrWString_free(r.w);
    r = {};
}

TEST(XCdrDeserializeProgram, StringLengthsAtTheBound) {
    StringTypes types;
    Program prog(types.type, false);
    struct Case {
        const char *text; // NULL: the length word alone
        uint32_t length;
        int ok;
        const char *report;
    };
    // Wire lengths include the terminator and the bound does not: 11 is ten characters and just
    // fits, while 12 is eleven characters and is reported as 11. Length 1 is the usual empty
    // string, and length 0 has no terminator byte at all but is accepted as empty too.
    const Case cases[] = {
        {"0123456789", 11, 1, nullptr},
        {"0123456789A", 12, 0, "Received string length 11 is larger than maximum 10"},
        {"", 1, 1, nullptr},
        {nullptr, 0, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        Bytes b;
        put32(b, c.length);
        if (c.text != nullptr) {
            b.insert(b.end(), c.text, c.text + std::strlen(c.text) + 1);
        }
        // The padding matters for the ten-character case: 4 + 11 = 15 bytes, so the next length
        // word starts at 16.
        pad4(b);
        putString(b, "x");
        pad4(b);
        put32(b, 1); // the wide string: its terminator alone, 4 bytes in XCDR1
        put32(b, 0);
        // A fresh record with null pointers makes the reader allocate for each case, so no case
        // sees strings left by the one before.
        StringTypes::Record rec{};
        Reports reports;
        Result r = run(prog.p, &rec, b);
        EXPECT_EQ(r.ok, c.ok);
        if (c.ok) {
            // A length of zero must still give the sample an empty string and not a null pointer.
            EXPECT_STREQ(rec.b10, c.text != nullptr ? c.text : "");
            EXPECT_STREQ(rec.u, "x");
            ASSERT_NE(rec.w, nullptr);
            EXPECT_EQ(rec.w[0], 0);
            EXPECT_EQ(r.consumed, b.size());
        } else {
            EXPECT_TRUE(reports.contains(c.report));
        }
        freeStrings(rec);
    }
}

TEST(XCdrDeserializeProgram, StringWithoutTerminatorFails) {
    StringTypes types;
    Program prog(types.type, false);
    Bytes b;
    // All three announced bytes are present, so space is not the problem: the last of them, where
    // the terminator belongs, is 'c'.
    put32(b, 3);
    b.insert(b.end(), {'a', 'b', 'c'});
    StringTypes::Record rec{};
    Reports reports;
    Result r = run(prog.p, &rec, b);
    EXPECT_EQ(r.ok, 0);
    EXPECT_TRUE(reports.contains("Strings:b10 deserialization error. Not Null-terminated string"));
    freeStrings(rec);
}

TEST(XCdrDeserializeProgram, BoundedStringIsOverwrittenInPlace) {
    StringTypes types;
    Program prog(types.type, false);
    Bytes b;
    putString(b, "abc");
    pad4(b);
    putString(b, "xyz");
    pad4(b);
    put32(b, 0);
    StringTypes::Record rec{};
    // The existing buffer has room for the full bound of ten characters, so any string that passes
    // the length check fits and the buffer can be kept.
    rec.b10 = MOXXCdrString_alloc(10);
    rec.u = MOXXCdrString_dup("old unbounded");
    char *kept = rec.b10;
    Result r = run(prog.p, &rec, b);
    EXPECT_EQ(r.ok, 1);
    // The pointer is compared as well as the text, since an application may rely on its bounded
    // buffer staying in place. For the unbounded u only the content is checked.
    EXPECT_EQ(rec.b10, kept);
    EXPECT_STREQ(rec.b10, "abc");
    EXPECT_STREQ(rec.u, "xyz");
    freeStrings(rec);
}

// The terminator of a received string changes while it is read (a lent
// buffer still being written): a string the reader accepts is terminated in
// the sample, whether it is copied into a new buffer or into the one the
// sample has. Without the fix the check looks at the received byte again and
// can pass a copy without terminator.
TEST(XCdrDeserializeProgram, StringIsTerminatedAsCheckedWhileTheBytesChange) {
    if (pavo::test::kFlipperUnderThreadSanitizer) {
        GTEST_SKIP() << "the race with the parser is the scenario";
    }
    StringTypes types;
    Program prog(types.type, false);
    constexpr uint32_t kLong = 2000;
    const std::string text(kLong - 1, 'a');
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "into the sample's buffer" : "into a new buffer");
        Bytes b;
        put32(b, 0); // b10 empty
        putString(b, text.c_str());
        // The index is taken before pad4, while the last byte in the buffer is still the
        // terminator of the long string.
        const size_t terminator = b.size() - 1;
        pad4(b);
        put32(b, 0); // w empty
        MOXCdrStream s;
        std::memset(&s, 0, sizeof(s));
        int accepted = 0;
        int refused = 0;
        // The flipper works on the address of a byte inside b, so b must not grow from here on. It
        // is declared after b and is thus destroyed first, before the memory goes away.
        pavo::test::Flipper<unsigned char> flip(&b[terminator], 0, 'x');
        // At least 20000 samples are read, and more until both outcomes have been seen, with ten
        // million as the cap. Without the second condition the test could pass although the byte
        // was never caught in one of its two states.
        for (int i = 0; i < 20000 || ((accepted == 0 || refused == 0) && i < 10000000); ++i) {
            StringTypes::Record rec{};
            if (inPlace) {
                // The old text has the same length as the received one, so the buffer that the
                // sample already has is large enough for it.
                rec.u = MOXXCdrString_dup(text.c_str());
            }
            // The stream is set up over b directly. run would read from a private copy, and
            // changes to the byte during the read would never reach the parser.
            MOXXCdrStream_initWithBuffer(&s, reinterpret_cast<char *>(b.data()),
                                         static_cast<uint32_t>(b.size()));
            s.encapsulationKind = prog.p->encapsulationId;
            MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
            // The capture lives for one sample, so the reports of the refused ones do not pile up
            // over the whole loop.
            cdrtest::LogCapture quiet{MOXXCdrLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu};
            if (MOXXCdrInterpreter_fullDeserializeSample(&rec, &s, prog.p->typeCode, prog.p,
                                                         nullptr, &ctx) == 1) {
                ++accepted;
                ASSERT_NE(rec.u, nullptr);
                // An accepted string must end at index 1999, the last of its 2000 bytes, whatever
                // the wire byte holds by now.
                ASSERT_EQ(rec.u[kLong - 1], 0) << "after " << i << " samples";
            } else {
                ++refused;
            }
            freeStrings(rec);
        }
        // Both counts have to be positive, as the loop may also have stopped at its cap.
        EXPECT_GT(accepted, 0);
        EXPECT_GT(refused, 0);
    }
}

TEST(XCdrDeserializeProgram, HostileStringLengthFailsBeforeAllocating) {
    StringTypes types;
    Program prog(types.type, false);
    Bytes b;
    put32(b, 0); // b10 empty
    // About two gigabytes are announced and eight bytes are left. The length has to be compared
    // with the space left before memory is requested, which is why u must still be null
    // afterwards.
    put32(b, 0x7FFFFFF0u);
    b.insert(b.end(), 8, 'x');
    StringTypes::Record rec{};
    Reports reports;
    Result r = run(prog.p, &rec, b);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(rec.u, nullptr);
    EXPECT_TRUE(reports.contains("which does not fit into space left in stream"));
    freeStrings(rec);
}

TEST(XCdrDeserializeProgram, WideStringsInBothVersions) {
    Sample s1("Wide");
    Program x1(s1.t.typeCode, false);
    Bytes b;
    put32(b, 'Z'); // wc, 4 bytes in XCDR1
    put32(b, 4);   // ws: 3 characters and the terminator, 4 bytes each
    for (uint32_t c : {97u, 98u, 99u, 0u}) {
        put32(b, c);
    }
    put32(b, 0); // wsb empty
    // The two characters of wcs follow without a count, since an array's length is known from its
    // type.
    put32(b, 'm');
    put32(b, 'n');
    Result r = run(x1.p, s1.p, b);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.consumed, b.size());
    auto &w1 = s1.as<sampleCorpus::Wide>();
    EXPECT_EQ(w1.wc, 'Z');
    ASSERT_NE(w1.ws, nullptr);
    // The XCDR1 length of 4 counted the terminator; the string in the sample has three characters.
    EXPECT_EQ(MOXXCdrWString_getLength(w1.ws), 3u);
    EXPECT_EQ(w1.ws[2], 'c');
    EXPECT_EQ(w1.wcs[1], 'n');

    Sample s2("Wide");
    Program x2(s2.t.typeCode, true);
    Bytes c;
    put16(c, 'Z');
    // wc takes two bytes in XCDR2, so two more are needed to bring the next length word to offset
    // 4.
    c.insert(c.end(), 2, 0);
    put32(c, 6); // bytes, no terminator on the wire
    for (uint16_t ch : {97, 98, 99}) {
        put16(c, ch);
    }
    // The characters fill offsets 8 to 13, and two bytes of padding put the length of wsb at 16.
    c.insert(c.end(), 2, 0);
    put32(c, 0);
    put16(c, 'm');
    put16(c, 'n');
    r = run(x2.p, s2.p, c);
    EXPECT_EQ(r.ok, 1);
    auto &w2 = s2.as<sampleCorpus::Wide>();
    ASSERT_NE(w2.ws, nullptr);
    // The wire held no terminator, so the reader has to add one itself; without it this length
    // would run past the three characters.
    EXPECT_EQ(MOXXCdrWString_getLength(w2.ws), 3u);
    EXPECT_EQ(w2.ws[1], 'b');
    EXPECT_EQ(w2.wcs[0], 'm');
}

// ---- sequences ----

TEST(XCdrDeserializeProgram, HostileSequenceCountsFailBeforeAllocating) {
    Sample s("Seqs");
    Program prog(s.t.typeCode, true);
    struct Case {
        uint32_t longs, shorts;
        const char *report;
    };
    // With four-byte elements, 0x40000000 of them take 0x100000000 bytes, which is 0 in 32 bits,
    // so a space check on the wrapped product would let the count through. In the second case five
    // shorts would fit into the 16 bytes that follow, which leaves the bound of 4 as the reason
    // for refusal.
    const Case cases[] = {
        {0x40000000u, 0, "Received sequence length 1073741824 which does not fit"},
        {0, 5, "Received sequence length 5 is larger than maximum 4"},
    };
    for (const Case &c : cases) {
        Bytes b;
        put32(b, c.longs);
        put32(b, c.shorts);
        b.insert(b.end(), 16, 0);
        Reports reports;
        Result r = run(prog.p, s.p, b);
        EXPECT_EQ(r.ok, 0);
        EXPECT_TRUE(reports.contains(c.report)) << c.report;
        // The maximum shows whether a buffer was obtained before the count was refused. The sample
        // is shared by both cases, so the first must not leave one behind either.
        EXPECT_LE(s.as<sampleCorpus::Seqs>().longs.maximum, 0);
        EXPECT_LE(s.as<sampleCorpus::Seqs>().shorts.maximum, 4);
    }
}

TEST(XCdrDeserializeProgram, DoublesOfAnXcdr1SequenceAreAlignedToEight) {
    tctest::Corpus k;
    auto *seq = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_double, 10);
    seq->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
    auto *type =
        k.aggregate(MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "D", {k.member("d", seq, 0)});
    std::vector<MOXXCdrMemberAccessInfo> m = {{{0, 0, 0, 0}, 0}};
    MOXXCdrSampleAccessInfo sai{};
    sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
    for (auto &t : sai.typeSize) {
        // The short sequence stands in as the record of a sequence of doubles. Only its header is
        // used as declared; the buffer is cast to double when it is read below.
        t = sizeof(MOXXCdrShortSeq);
    }
    sai.memberAccessInfos = m.data();
    type->sampleAccessInfo = &sai;
    for (bool xcdr2 : {false, true}) {
        Program prog(type, xcdr2);
        Bytes b;
        put32(b, 3);
        if (!xcdr2) {
            // XCDR1 aligns doubles to eight, so they begin at offset 8, while XCDR2 aligns to at
            // most four and they begin at 4. The padding is not zero, so taking it for data would
            // spoil the values.
            put32(b, 0xFFFFFFFF); // padding to 8
        }
        for (double d : {1.5, -2.0, 8.25}) {
            b.insert(b.end(), reinterpret_cast<unsigned char *>(&d),
                     reinterpret_cast<unsigned char *>(&d) + 8);
        }
        MOXXCdrShortSeq rec;
        ASSERT_TRUE(MOXXCdrShortSeq_initialize(&rec));
        Result r = run(prog.p, &rec, b);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.consumed, b.size());
        ASSERT_EQ(rec.length, 3);
        EXPECT_EQ(reinterpret_cast<double *>(rec.contiguousBuffer)[2], 8.25);
        // The element type is passed as double because that is what the buffer holds, whatever the
        // record's declared type says.
        MOXXCdrSequence_createOrTrimFromTc(&rec, 0, &MOXCdr_g_tc_double, 0, 1);
    }
}

// ---- enumerators and discriminators ----

TEST(XCdrDeserializeProgram, InvalidEnumeratorFailsOrBecomesTheDefault) {
    tctest::Corpus k;
    auto *e = k.enumeration("E", {3, 7});
    // The default is set explicitly to 3, the value that the replacement below has to produce.
    e->annotations.defaultValue.kind = MOX_CDR_TK_LONG;
    e->annotations.defaultValue.value.longValue = 3;
    auto *type = k.aggregate(MOX_CDR_TK_STRUCT, "Colors", {k.member("c", k.array(e, {4}), 0)});
    std::vector<MOXXCdrMemberAccessInfo> m = {{{0, 0, 0, 0}, 0}};
    MOXXCdrSampleAccessInfo sai{};
    sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
    for (auto &t : sai.typeSize) {
        t = 16;
    }
    sai.memberAccessInfos = m.data();
    type->sampleAccessInfo = &sai;
    Program prog(type, true);
    Bytes b;
    // The struct's DHEADER covers the array's own four-byte DHEADER and four enumerators of four
    // bytes: 4 + 16 = 20.
    put32(b, 20);
    put32(b, 16); // the array's DHEADER: enumerations are not primitive elements
    for (uint32_t v : {7u, 3u, 5u, 7u}) {
        put32(b, v);
    }
    int32_t out[4] = {};
    {
        Reports reports;
        Result r = run(prog.p, out, b);
        EXPECT_EQ(r.ok, 0);
        EXPECT_TRUE(reports.contains("Received invalid enumerator value 5"));
    }
    // The first option turns replacement on. The same bytes that were refused without options are
    // now read to the end.
    const MOXXCdrDeserializationOptions useDefault{1, 0};
    Result r = run(prog.p, out, b, &useDefault);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(out[0], 7);
    // The third value, 5, is no enumerator and becomes 3; the 7 after it shows that the read goes
    // on in the right place.
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 7);
}

TEST(XCdrDeserializeProgram, FinalUnionReadsTheSelectedBranch) {
    Sample s("U");
    Program prog(s.t.typeCode, true);
    Bytes b;
    // A final union has no DHEADER in XCDR2, so the discriminator is the first word and the branch
    // follows at once.
    put32(b, 1);
    put32(b, 77);
    Result r = run(prog.p, s.p, b);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(s.as<sampleCorpus::U>()._d, 1);
    EXPECT_EQ(s.as<sampleCorpus::U>()._u.a, 77);
}

TEST(XCdrDeserializeProgram, UnknownDiscriminatorOfAnAppendableUnionFollowsThePolicy) {
    Program prog(corpus("EU").typeCode, true);
    Bytes b;
    put32(b, 8); // DHEADER: the discriminator and four bytes of an unknown branch
    put32(b, 9);
    put32(b, 0);
    struct Case {
        MOXXCdrDeserializationOptions options;
        int ok;
        int32_t discriminator;
    };
    // The enumeration discriminator 9 is no enumerator: reject refuses it,
    // the other policies replace it by the default discriminator (RED).
    const Case cases[] = {{{0, 0}, 0, 9}, {{0, 1}, 1, 0}, {{0, 2}, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.unknownDiscriminatorPolicy);
        Sample s("EU");
        Reports reports;
        Result r = run(prog.p, s.p, b, &c.options);
        EXPECT_EQ(r.ok, c.ok);
        // In the rejecting case the sample still shows 9, so the discriminator is stored although
        // the read fails. A failed sample may therefore hold values that its type does not allow.
        EXPECT_EQ(s.as<sampleCorpus::EU>()._d, c.discriminator);
        if (!c.ok) {
            EXPECT_TRUE(reports.contains("Received invalid enumerator value 9"));
        }
    }
}

// ---- optional members ----

TEST(XCdrDeserializeProgram, AbsentXcdr2OptionalLeavesTheMemberAlone) {
    Sample s("Opt");
    Program prog(s.t.typeCode, true);
    Bytes b;
    // Each optional member is preceded by a one-byte presence flag. The flags of b and c are at
    // offsets 4 and 5, c.x is then already aligned at 6 and c.y at 8. The flag of d at 12 needs
    // three bytes of padding before z at 16.
    put32(b, 1);    // a
    b.push_back(0); // b absent
    b.push_back(1); // c present
    put16(b, 4);    // c.x
    put32(b, 5);    // c.y
    b.push_back(0); // d absent
    b.insert(b.end(), 3, 0);
    put32(b, 99); // z
    Result r = run(prog.p, s.p, b);
    EXPECT_EQ(r.ok, 1);
    auto &o = s.as<sampleCorpus::Opt>();
    EXPECT_EQ(o.a, 1);
    // Absence is a null pointer in the sample, whereas the present member c gets memory of its
    // own.
    EXPECT_EQ(o.b, nullptr);
    ASSERT_NE(o.c, nullptr);
    EXPECT_EQ(o.c->x, 4);
    EXPECT_EQ(o.c->y, 5);
    EXPECT_EQ(o.d, nullptr);
    EXPECT_EQ(o.z, 99);
}

// ---- recursion ----

TEST(XCdrDeserializeProgram, RecursionDeeperThanTheLimitFails) {
    Sample s("Node");
    Program prog(s.t.typeCode, true);
    // Each node: value, then a sequence of one child.
    Bytes b;
    for (int i = 0; i < MOX_XCDR_DESERIALIZE_MAX_DEPTH + 10; ++i) {
        put32(b, static_cast<uint32_t>(i));
        put32(b, 1);
    }
    put32(b, 0);
    put32(b, 0);
    Reports reports;
    Result r = run(prog.p, s.p, b);
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.endOfData, 0);
}

// ---- members the reader's type does not hold, and mutable bases ----

// Record layouts attached to hand-built TypeCodes.
struct Layouts {
    // As in StringTypes, the TypeCodes point into these deques, so a Layouts object has to outlive
    // the programs and reads that use its types.
    tctest::Corpus k;
    std::deque<MOXXCdrSampleAccessInfo> infos;
    std::deque<std::vector<MOXXCdrMemberAccessInfo>> members;
    // Gives a TypeCode its record layout. Offsets follow the order of the TypeCode's members; for
    // a union the discriminator's offset comes first. notInSample may be shorter than offsets, and
    // members beyond its end count as held by the sample.
    void attach(MOXCdrTypeCode *tc, size_t size, std::vector<size_t> offsets,
                std::vector<uint32_t> notInSample = {}) {
        std::vector<MOXXCdrMemberAccessInfo> list;
        for (size_t i = 0; i < offsets.size(); ++i) {
            const auto o = static_cast<uint32_t>(offsets[i]);
            list.push_back({{o, o, o, o}, i < notInSample.size() ? notInSample[i] : 0});
        }
        members.push_back(std::move(list));
        MOXXCdrSampleAccessInfo sai{};
        sai.flags = MOX_XCDR_SAI_FLAG_GENERATED;
        for (auto &t : sai.typeSize) {
            t = static_cast<uint32_t>(size);
        }
        // The pointer is taken after the list has moved into the deque, so it refers to storage
        // that lives as long as this object.
        sai.memberAccessInfos = members.back().data();
        infos.push_back(sai);
        tc->sampleAccessInfo = &infos.back();
    }
    MOXCdrTypeCode *sequence(const MOXCdrTypeCode *element) {
        // The largest string length doubles as the bound, so sequences made here are practically
        // unbounded.
        MOXCdrTypeCode *q = k.wrap(MOX_CDR_TK_SEQUENCE, element, MOX_CDR_STRING_DEFAULT_MAX_LENGTH);
        q->sampleAccessInfo = const_cast<MOXXCdrSampleAccessInfo *>(&MOXXCdr_g_sai_seq);
        return q;
    }
};

// Produces input for round trips with the serializer, without an encapsulation header, as run
// expects. The buffer holds 4096 bytes, which limits the samples that can be passed.
Bytes serializeWith(MOXCdrTypeCode *tc, const void *sample, bool xcdr2) {
    Program ser(tc, xcdr2, MOX_XCDR_PROGRAM_KIND_SERIALIZE);
    EXPECT_NE(ser.p, nullptr);
    Bytes b(4096, 0);
    MOXCdrStream s;
    std::memset(&s, 0, sizeof(s));
    MOXXCdrStream_initWithBuffer(&s, reinterpret_cast<char *>(b.data()),
                                 static_cast<uint32_t>(b.size()));
    s.zeroOnAlign = 1;
    s.encapsulationKind = ser.p->encapsulationId;
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    EXPECT_EQ(MOXXCdrInterpreter_fullSerializeSample(&s, sample, tc, ser.p, &ctx), 1);
    // Trimming to the written length lets callers compare the consumed count with the size of the
    // buffer.
    b.resize(static_cast<size_t>(s.currentPosition - reinterpret_cast<char *>(b.data())));
    return b;
}

TEST(XCdrDeserializeProgram, MembersNotInTheSampleArePassedOver) {
    struct Inner2 {
        int16_t x;
        int32_t y;
    };
    struct Writer {
        int32_t a;
        char *s;
        MOXXCdrShortSeq q;
        Inner2 in;
        MOXXCdrShortSeq words;
        int32_t z;
    };
    // The kinds differ in what helps the reader to skip: a mutable list gives lengths per member,
    // while a final type gives none, so there the skipped members have to be parsed to find their
    // end.
    for (uint32_t kind : {MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, 0u + MOX_CDR_TK_STRUCT,
                          MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT}) {
        for (bool xcdr2 : {false, true}) {
            SCOPED_TRACE(std::to_string(kind) + (xcdr2 ? " XCDR2" : " XCDR1"));
            Layouts l;
            auto *inner = l.k.aggregate(
                MOX_CDR_TK_STRUCT | MOX_CDR_TC_FINAL_BIT, "Inner2",
                {l.k.member("x", &MOXCdr_g_tc_short, 0), l.k.member("y", &MOXCdr_g_tc_long, 1)});
            l.attach(inner, sizeof(Inner2), {offsetof(Inner2, x), offsetof(Inner2, y)});
            auto *text = l.k.string(MOX_CDR_STRING_DEFAULT_MAX_LENGTH);
            std::vector<MOXCdrTypeCodeMember> list = {
                l.k.member("a", &MOXCdr_g_tc_long, 1),
                l.k.member("s", text, 2),
                l.k.member("q", l.sequence(&MOXCdr_g_tc_short), 3),
                l.k.member("in", inner, 4),
                l.k.member("words", l.sequence(text), 5),
                l.k.member("z", &MOXCdr_g_tc_long, 6)};
            auto *writer = l.k.aggregate(kind, "W", list);
            auto *reader = l.k.aggregate(kind, "W", list);
            const std::vector<size_t> offsets = {offsetof(Writer, a),     offsetof(Writer, s),
                                                 offsetof(Writer, q),     offsetof(Writer, in),
                                                 offsetof(Writer, words), offsetof(Writer, z)};
            l.attach(writer, sizeof(Writer), offsets);
            // Same members and offsets as the writer, but the middle four are marked as not held
            // by the sample. Their offsets still point into the record, so a stray store would
            // show up in out.
            l.attach(reader, sizeof(Writer), offsets, {0, 1, 1, 1, 1, 0});

            char text1[] = "skipped";
            int16_t shorts[3] = {1, 2, 3};
            char w1[] = "w1";
            char *words[2] = {w1, text1};
            Writer in{};
            in.a = 10;
            in.s = text1;
            in.q.contiguousBuffer = shorts;
            in.q.length = in.q.maximum = 3;
            in.in = {4, 5};
            // The sequence record declares short elements, so the array of string pointers needs a
            // cast; the TypeCode decides how the buffer is read.
            in.words.contiguousBuffer = reinterpret_cast<int16_t *>(words);
            in.words.length = in.words.maximum = 2;
            in.z = 99;
            Bytes b = serializeWith(writer, &in, xcdr2);

            Program deser(reader, xcdr2);
            ASSERT_NE(deser.p, nullptr);
            Writer out{};
            Result r = run(deser.p, &out, b);
            EXPECT_EQ(r.ok, 1);
            EXPECT_EQ(r.consumed, b.size());
            EXPECT_EQ(out.a, 10);
            // z comes after all the skipped members, so it is right only if each of them was
            // passed over by its exact size, padding included.
            EXPECT_EQ(out.z, 99);
            EXPECT_EQ(out.s, nullptr);
            EXPECT_EQ(out.q.contiguousBuffer, nullptr);
            EXPECT_EQ(out.in.y, 0);
            EXPECT_EQ(out.words.contiguousBuffer, nullptr);
        }
    }
}

TEST(XCdrDeserializeProgram, MutableDerivedTypeReadsItsBaseFromTheSameList) {
    struct B {
        int32_t id;
        double w;
    };
    struct D {
        // The base part comes first in the record, and the layout of D lists only its own members.
        // Those of B are placed through the layout attached to B.
        B base;
        int32_t n;
        double x;
    };
    for (bool xcdr2 : {false, true}) {
        SCOPED_TRACE(xcdr2 ? "XCDR2" : "XCDR1");
        Layouts l;
        auto *base = l.k.aggregate(
            MOX_CDR_TK_STRUCT | MOX_CDR_TC_MUTABLE_BIT, "B",
            {l.k.member("id", &MOXCdr_g_tc_long, 1), l.k.member("w", &MOXCdr_g_tc_double, 2)});
        l.attach(base, sizeof(B), {offsetof(B, id), offsetof(B, w)});
        auto *derived = l.k.aggregate(
            MOX_CDR_TK_VALUE | MOX_CDR_TC_MUTABLE_BIT, "D",
            {l.k.member("n", &MOXCdr_g_tc_long, 7), l.k.member("x", &MOXCdr_g_tc_double, 8)});
        // This link makes B the base of D, and hasBase is expected to be set in the program
        // because of it.
        derived->type = base;
        l.attach(derived, sizeof(D), {offsetof(D, n), offsetof(D, x)});
        const D in{{5, 0.5}, 6, 7.5};
        Bytes b = serializeWith(derived, &in, xcdr2);
        ASSERT_FALSE(b.empty());
        Program deser(derived, xcdr2);
        ASSERT_NE(deser.p, nullptr);
        EXPECT_EQ(deser.p->hasBase, 1);
        D out{};
        Result r = run(deser.p, &out, b);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.consumed, b.size());
        EXPECT_EQ(out.base.id, 5);
        EXPECT_EQ(out.base.w, 0.5);
        EXPECT_EQ(out.n, 6);
        EXPECT_EQ(out.x, 7.5);
    }
}

// ---- union labels ----

struct Pair {
    int32_t d;
    int32_t v;
};

// The callback leaves what it saw here. The start value of -100 is neither a label nor the old
// discriminator used below, so a callback that never ran cannot pass the check.
int32_t g_previous = -100, g_current = -100;
// Expects two consecutive 32-bit values, the sample's discriminator before the read and then the
// received one. memcpy avoids any assumption about their alignment. Returning 1 lets the read
// continue.
int onDiscriminator(void *, const MOXCdrTypeCode *, const void *pair, uintptr_t, void *) {
    std::memcpy(&g_previous, pair, 4);
    std::memcpy(&g_current, static_cast<const char *>(pair) + 4, 4);
    return 1;
}

// Final unions of n single-label branches (labels 0, 3, 6, ...), no default.
TEST(XCdrDeserializeProgram, UnionBranchesByLinearScanAndBinarySearch) {
    // The two sizes are neighbours so that both ways of finding a branch are exercised; the
    // results must not depend on which one is used.
    for (int n : {10, 11}) {
        SCOPED_TRACE(n);
        Layouts l;
        std::vector<MOXCdrTypeCodeMember> branches;
        // The discriminator's offset goes first, and each branch then adds the same offset of v,
        // since branches share their storage.
        std::vector<size_t> offsets = {offsetof(Pair, d)};
        for (int i = 0; i < n; ++i) {
            branches.push_back(
                l.k.branch(("b" + std::to_string(i)).c_str(), &MOXCdr_g_tc_long, i, {3 * i}));
            offsets.push_back(offsetof(Pair, v));
        }
        auto *u = l.k.unionOf("Big", &MOXCdr_g_tc_long, -1, branches);
        u->kind |= MOX_CDR_TC_FINAL_BIT;
        l.attach(u, sizeof(Pair), offsets);
        // The plugin info is attached before the program is generated and, being declared earlier
        // in the same scope, outlives it.
        MOXXCdrTypePluginInfo plugin{};
        plugin.initializeWithType = reinterpret_cast<MOXXCdrTypePluginFunction>(
            reinterpret_cast<void (*)(void)>(&onDiscriminator));
        u->typePluginInfo = &plugin;
        Program prog(u, true);
        ASSERT_NE(prog.p, nullptr);
        ASSERT_NE(prog.p->labelIndex, nullptr);
        EXPECT_EQ(prog.p->labelIndex->count, static_cast<uint32_t>(n));
        for (int i = 0; i < n; ++i) {
            Bytes b;
            put32(b, static_cast<uint32_t>(3 * i));
            put32(b, static_cast<uint32_t>(100 + i));
            // The old discriminator -7 is no label, so the callback can only report it if it is
            // told the value from before the read.
            Pair out{-7, 0};
            Result r = run(prog.p, &out, b);
            EXPECT_EQ(r.ok, 1) << i;
            EXPECT_EQ(out.v, 100 + i) << i;
            EXPECT_EQ(g_previous, -7);
            EXPECT_EQ(g_current, 3 * i);
        }
        // No branch and no default: only the discriminator is read.
        Bytes b;
        // 4 lies between the labels 3 and 6, so a search that settles for the nearest entry would
        // pick a branch here. The 55 must stay unread.
        put32(b, 4);
        put32(b, 55);
        Pair out{0, 0};
        Result r = run(prog.p, &out, b);
        EXPECT_EQ(r.ok, 1);
        EXPECT_EQ(r.consumed, 4u);
        EXPECT_EQ(out.d, 4);
        EXPECT_EQ(out.v, 0);
    }
}

// ---- entry points ----

struct ProgramSet {
    MOXXCdrInterpreterPrograms *p;
    explicit ProgramSet(MOXCdrTypeCode *tc, bool xcdr1 = true) {
        MOXXCdrInterpreterProgramsGenProperty prop = sampleCorpus::programSetProperty();
        prop.generateXcdr1 = xcdr1 ? 1 : 0;
        p = MOXXCdrInterpreterPrograms_new(tc, &prop, MOX_XCDR_PROGRAM_KIND_DESERIALIZE);
    }
    ~ProgramSet() { MOXXCdrInterpreterPrograms_delete(p); }
    ProgramSet(const ProgramSet &) = delete;
    ProgramSet &operator=(const ProgramSet &) = delete;
};

// Unlike run, this takes a whole buffer with the four-byte encapsulation header in front, and the
// header decides version and byte order.
int fromBuffer(ProgramSet &set, void *sample, Bytes bytes) {
    return MOXXCdrInterpreter_deserializeFromCdrBuffer(
        set.p, sample, reinterpret_cast<char *>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

TEST(XCdrDeserializeEntry, TheEncapsulationIdChoosesTheProgram) {
    ProgramSet set(corpus("AppV1").typeCode);
    ASSERT_NE(set.p, nullptr);
    {
        Sample s("AppV1");
        Reports reports;
        // Three bytes are less than an encapsulation header. The call fails before any program is
        // chosen and reports nothing.
        EXPECT_EQ(fromBuffer(set, s.p, {0x00, 0x01, 0x00}), 0);
        EXPECT_EQ(reports.count(), 0u);
    }
    {
        Sample s("AppV1");
        Bytes b = {0x00, 0x01, 0x00, 0x00};
        put32(b, 11);
        putString(b, "le");
        EXPECT_EQ(fromBuffer(set, s.p, b), 1);
        EXPECT_EQ(s.as<sampleCorpus::AppV1>().a, 11);
        EXPECT_STREQ(s.as<sampleCorpus::AppV1>().s, "le");
    }
    {
        // 0x0102 is no known id: big-endian by its low bit, XCDR1 as it is not in 6..11.
        Sample s("AppV1");
        Bytes b = {0x01, 0x02, 0x00, 0x00, 0, 0, 0, 12, 0, 0, 0, 3, 'b', 'e', 0};
        EXPECT_EQ(fromBuffer(set, s.p, b), 1);
        EXPECT_EQ(s.as<sampleCorpus::AppV1>().a, 12);
        EXPECT_STREQ(s.as<sampleCorpus::AppV1>().s, "be");
    }
    {
        Sample s("AppV1");
        // Id 9 lies in 6..11 and is odd, so this is little-endian XCDR2: the first word is the
        // DHEADER, and the body of 4 ends after a.
        Bytes b = {0x00, 0x09, 0x00, 0x00};
        put32(b, 4);
        put32(b, 13);
        EXPECT_EQ(fromBuffer(set, s.p, b), 1);
        EXPECT_EQ(s.as<sampleCorpus::AppV1>().a, 13);
    }
}

TEST(XCdrDeserializeEntry, AMissingProgramIsReported) {
    ProgramSet set(corpus("AppV1").typeCode, false);
    ASSERT_NE(set.p, nullptr);
    Sample s("AppV1");
    // The header asks for little-endian XCDR1, which this set was built without. Creating the set
    // succeeds, and the gap shows only when such data arrives.
    Bytes b = {0x00, 0x01, 0x00, 0x00};
    put32(b, 11);
    Reports reports;
    EXPECT_EQ(fromBuffer(set, s.p, b), 0);
    EXPECT_TRUE(reports.contains("failure getting deserialize program"));
}

void Sample::release() {
    // adopt has to come before deleteSample: it brings what the deserializer allocated into the
    // form that the corpus expects to free.
    deserializeSupport::adopt(t.typeCode, p);
    sampleCorpus::deleteSample(t, p);
}

} // namespace
