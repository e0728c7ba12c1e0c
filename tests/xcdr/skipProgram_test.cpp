// Skipping serialized samples by hand-built skip programs over hand-written
// bytes: parameter lists, DHEADERs, optional members, unions, sequences and
// strings, truncated samples and hostile lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "cdr/typeCodeCorpus.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "support/logCapture.h"
#include "xcdr/corpusProgram.h"
#include "xcdr/sampleCorpus.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_skip.h"
#include "xcdr/xcdr_stream.h"

namespace {

// Bytes as a writer lays them out, aligned from the start, in either byte order.
struct Bytes {
    std::vector<char> b;
    bool big = false;
    Bytes &align(size_t a) {
        while (b.size() % a != 0) {
            b.push_back(0);
        }
        return *this;
    }
    Bytes &raw(uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const size_t shift = big ? (n - 1 - i) * 8 : i * 8;
            b.push_back(static_cast<char>((v >> shift) & 0xFF));
        }
        return *this;
    }
    Bytes &u8(uint8_t v) { return raw(v, 1); }
    Bytes &u16(uint16_t v) { return align(2).raw(v, 2); }
    Bytes &u32(uint32_t v) { return align(4).raw(v, 4); }
    Bytes &u64(uint64_t v) { return align(8).raw(v, 8); }
    Bytes &zeros(size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    Bytes &str(const char *s) {
        u32(static_cast<uint32_t>(std::strlen(s) + 1));
        b.insert(b.end(), s, s + std::strlen(s) + 1);
        return *this;
    }
    // An XCDR1 short parameter header and its body.
    Bytes &param(uint16_t id, const std::vector<char> &body) {
        align(4).raw(id, 2).raw(body.size(), 2);
        b.insert(b.end(), body.begin(), body.end());
        return *this;
    }
};

MOXXCdrInstruction op(unsigned char code, uint32_t count = 1) {
    MOXXCdrInstruction in;
    std::memset(&in, 0, sizeof in);
    in.opCode = code;
    in.elementCount = count;
    return in;
}
MOXXCdrInstruction skipPrimitive(uint32_t bytes, uint32_t alignment) {
    MOXXCdrInstruction in = op(66, bytes);
    in.u2.primitive.byteCount = bytes;
    in.u3.primitiveAlignment = alignment;
    in.mustAlign = 1;
    in.primitiveSize = 1;
    in.origPrimitiveSize = 1;
    return in;
}
MOXXCdrInstruction skipPrimitiveSeq(MOXCdrTypeCode *seq, uint32_t elementSize, uint32_t alignment) {
    MOXXCdrInstruction in = op(194);
    in.memberTc = seq;
    in.u2.primitive.byteCount = elementSize;
    in.origPrimitiveSize = static_cast<unsigned char>(elementSize);
    in.primitiveSize = 1;
    in.u3.primitiveAlignment = alignment;
    return in;
}
MOXXCdrInstruction skipString(unsigned char code, MOXCdrTypeCode *tc, uint32_t bound,
                              unsigned char charSize = 1) {
    MOXXCdrInstruction in = op(code);
    in.memberTc = tc;
    in.u1.charMaxCount = bound + 1;
    in.u2.charSize = charSize;
    in.charAlignment = charSize == 1 ? 1 : charSize;
    return in;
}
MOXXCdrInstruction skipComplex(MOXXCdrProgram *program, MOXCdrTypeCode *tc,
                               unsigned char code = 10) {
    MOXXCdrInstruction in = op(code);
    in.memberTc = tc;
    in.u2.program = program;
    return in;
}

// A skip program over instructions the test owns.
struct Program {
    std::vector<MOXXCdrInstruction> ins;
    MOXXCdrProgram p;
    MOXXCdrInstructionIndex labels{};
    MOXXCdrInstructionIndex ids{};
    std::vector<MOXXCdrInstructionIndexEntry> entries;
    Program(std::vector<MOXXCdrInstruction> list, uint32_t extensibility, bool xcdr2,
            MOXCdrTypeCode *tc = nullptr)
        : ins(std::move(list)) {
        std::memset(&p, 0, sizeof p);
        p.typeCode = tc;
        p.kind = MOX_XCDR_PROGRAM_KIND_SKIP;
        p.extensibility = extensibility;
        p.xcdr2 = xcdr2 ? 1 : 0;
        p.instructions = ins.empty() ? nullptr : ins.data();
        p.instructionCount = static_cast<uint32_t>(ins.size());
    }
    // A union: discriminator kind and index, (label, instruction) pairs, default.
    Program &asUnion(uint32_t kind, uint32_t discIndex,
                     std::vector<MOXXCdrInstructionIndexEntry> labelEntries,
                     uint32_t defaultIndex = 0xFFFFFFFFu) {
        entries = std::move(labelEntries);
        labels.program = &p;
        labels.count = static_cast<uint32_t>(entries.size());
        labels.entries = entries.empty() ? nullptr : entries.data();
        labels.defaultIndex = defaultIndex;
        p.discriminatorKind = kind;
        p.discriminatorIndex = discIndex;
        p.labelIndex = &labels;
        return *this;
    }
    Program &mutableXcdr1() {
        ids.program = &p;
        ids.defaultIndex = 0xFFFFFFFFu;
        p.memberIdIndex = &ids;
        return *this;
    }
};

class SkipProgram : public ::testing::Test {
  protected:
    // Runs the program over bytes; returns the result and leaves the consumed count.
    int skip(Program &prog, Bytes &bytes, size_t *consumed = nullptr) {
        data_ = bytes.b;
        MOXXCdrStream_initWithBuffer(&stream_, data_.data(), static_cast<uint32_t>(data_.size()));
        stream_.needByteSwap = bytes.big ? 1 : 0;
        stream_.endian = bytes.big ? MOX_CDR_BIG_ENDIAN : MOX_CDR_LITTLE_ENDIAN;
        const int r = MOXXCdrInterpreter_skipSample(&stream_, prog.p.typeCode, &prog.p, &ctx_);
        EXPECT_EQ(ctx_.depth, 0u);
        if (consumed != nullptr) {
            *consumed = static_cast<size_t>(stream_.currentPosition - data_.data());
        }
        return r;
    }
    size_t used() const { return static_cast<size_t>(stream_.currentPosition - data_.data()); }

    tctest::Corpus k;
    MOXXCdrExecutionContext ctx_ = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    MOXCdrStream stream_{};
    std::vector<char> data_;
    // Every level and submodule of xcdr.
    pavo::test::LogCapture log_{MOXXCdrLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

TEST_F(SkipProgram, MutableXcdr1ParameterListEndsAtItsSentinel) {
    Program prog({}, MOX_CDR_MUTABLE_EXTENSIBILITY, false);
    prog.mutableXcdr1();
    Bytes b;
    for (uint16_t id = 1; id <= 5; ++id) {
        b.param(id, std::vector<char>(id * 4, 'x'));
    }
    b.param(MOX_XCDR_PID_SENTINEL, {});
    const size_t end = b.b.size();
    b.u32(0xDEADBEEF); // the next sample
    EXPECT_EQ(skip(prog, b), 1);
    EXPECT_EQ(used(), end);

    // Without a sentinel the list simply ends with the data.
    Bytes cut;
    cut.param(1, std::vector<char>(4, 'x'));
    EXPECT_EQ(skip(prog, cut), 1);
    EXPECT_EQ(used(), cut.b.size());
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SkipProgram, RunningOutOfDataFailsOnlyAFinalType) {
    struct Case {
        uint32_t extensibility;
        int result;
    } cases[] = {{MOX_CDR_FINAL_EXTENSIBILITY, 0},
                 {MOX_CDR_EXTENSIBLE_EXTENSIBILITY, 1},
                 {MOX_CDR_MUTABLE_EXTENSIBILITY, 1}};
    for (const Case &c : cases) {
        Program prog({skipPrimitive(4, 4), skipPrimitive(8, 8)}, c.extensibility, false);
        Bytes b;
        b.u32(7).u32(0); // the long long is missing its second half
        EXPECT_EQ(skip(prog, b), c.result) << c.extensibility;
        EXPECT_EQ(ctx_.endOfData, 1);
    }
    EXPECT_TRUE(log_.lines().empty()); // running out of data is never reported
}

TEST_F(SkipProgram, AppendableXcdr2JumpsOverItsBody) {
    // The body is not described by the program: only the DHEADER is read.
    Program prog({op(25), skipPrimitive(1000, 1)}, MOX_CDR_EXTENSIBLE_EXTENSIBILITY, true);
    Bytes b;
    b.u32(6).zeros(6);
    b.u32(0xFFFFFFFF);
    EXPECT_EQ(skip(prog, b), 1);
    EXPECT_EQ(used(), 10u);

    // A DHEADER past the end is corruption, never a truncation.
    Bytes bad;
    bad.u32(100).zeros(8);
    EXPECT_EQ(skip(prog, bad), 0);
    EXPECT_EQ(ctx_.endOfData, 0);
    EXPECT_TRUE(log_.contains(":unknown skip error"));

    // In a base-type slot the outer type has consumed the DHEADER already.
    ctx_.inBaseSlot = 1;
    Program base({op(25), skipPrimitive(2, 2)}, MOX_CDR_EXTENSIBLE_EXTENSIBILITY, true);
    Bytes body;
    body.u16(1).u16(2);
    EXPECT_EQ(skip(base, body), 1);
    EXPECT_EQ(used(), 2u);
    ctx_.inBaseSlot = 0;
}

TEST_F(SkipProgram, SequenceAndStringBoundsAreReportedWithTheirValues) {
    auto *strings = k.wrap(MOX_CDR_TK_SEQUENCE, k.string(10), 2);
    auto *named = k.aggregate(MOX_CDR_TK_STRUCT, "Holder", {k.member("names", strings)});
    MOXCdrTypeCodeMember *member = &named->members[0];
    MOXXCdrInstruction seq = skipString(162, strings, 10);
    seq.member = member;
    Program prog({seq}, MOX_CDR_FINAL_EXTENSIBILITY, false, named);
    Bytes three;
    three.u32(3).str("a").str("b").str("c");
    EXPECT_EQ(skip(prog, three), 0);
    EXPECT_EQ(ctx_.endOfData, 0);
    EXPECT_TRUE(log_.contains(
        "Holder:names skip error. Skipped sequence length 3 is larger than maximum 2"));
    EXPECT_TRUE(log_.contains("Holder:names skip error\n")); // and once more by the sample

    log_.clear();
    MOXXCdrInstruction one = skipString(34, k.string(4), 4);
    one.member = member;
    Program single({one}, MOX_CDR_FINAL_EXTENSIBILITY, false, named);
    Bytes six;
    six.str("hello");
    EXPECT_EQ(skip(single, six), 0);
    EXPECT_TRUE(log_.contains("Skipped string length (at least 5) is larger than maximum 4"));
}

TEST_F(SkipProgram, PrimitiveSequences) {
    auto *doubles = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_double, 0x7FFFFFFF);
    Program prog({skipPrimitiveSeq(doubles, 8, 8)}, MOX_CDR_EXTENSIBLE_EXTENSIBILITY, false);
    Bytes empty;
    empty.u32(0).u32(0xAAAAAAAA);
    EXPECT_EQ(skip(prog, empty), 1);
    EXPECT_EQ(used(), 4u); // only the length

    Bytes two;
    two.u32(2).u64(1).u64(2).u8(9);
    EXPECT_EQ(skip(prog, two), 1);
    EXPECT_EQ(used(), 24u); // the elements start at offset 8

    // A count whose bytes cannot fit is corruption even in an appendable type.
    Bytes hostile;
    hostile.u32(0x7FFFFFFF).u64(1);
    log_.clear();
    EXPECT_EQ(skip(prog, hostile), 0);
    EXPECT_EQ(ctx_.endOfData, 0);
    EXPECT_TRUE(log_.contains("skip error"));

    // An element made of several primitives (a folded struct of two shorts).
    auto *pairs = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_short, 10);
    MOXXCdrInstruction folded = skipPrimitiveSeq(pairs, 4, 2);
    folded.origPrimitiveSize = 2;
    Program pairProg({folded}, MOX_CDR_FINAL_EXTENSIBILITY, false);
    Bytes p;
    p.u32(3).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6);
    EXPECT_EQ(skip(pairProg, p), 1);
    EXPECT_EQ(used(), 16u);
}

TEST_F(SkipProgram, WideStringsByEncoding) {
    auto *w = k.string(3, true);
    struct Case {
        unsigned char charSize;
        uint32_t length;
        size_t bytes;
        int result;
    } cases[] = {
        {2, 6, 6, 1},  // XCDR2: 6 bytes, three characters
        {2, 8, 8, 0},  // XCDR2: four characters, one past the bound
        {4, 4, 16, 1}, // XCDR1: three characters and the terminator
        {4, 5, 20, 0},
    };
    for (const Case &c : cases) {
        Program prog({skipString(18, w, 3, c.charSize)}, MOX_CDR_FINAL_EXTENSIBILITY,
                     c.charSize == 2);
        Bytes b;
        b.u32(c.length).zeros(c.bytes);
        EXPECT_EQ(skip(prog, b), c.result) << c.length;
        if (c.result) {
            EXPECT_EQ(used(), 4 + c.bytes);
        }
    }
}

TEST_F(SkipProgram, OptionalMembers) {
    // XCDR2: a presence byte; 0 passes over the member (and a collection header before it).
    auto *longs = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_long, 5);
    Program prog({op(42), skipPrimitive(4, 4), op(42), op(73), skipPrimitiveSeq(longs, 4, 4),
                  skipPrimitive(2, 2)},
                 MOX_CDR_FINAL_EXTENSIBILITY, true);
    Bytes absent;
    absent.u8(0).u8(0).u16(7);
    EXPECT_EQ(skip(prog, absent), 1);
    EXPECT_EQ(used(), 4u);
    Bytes present;
    present.u8(1).u32(9).u8(1).u32(8).u32(1).u32(5).u16(7);
    EXPECT_EQ(skip(prog, present), 1);
    EXPECT_EQ(used(), present.b.size());

    // XCDR1: a parameter per optional member, skipped whole.
    Program v1({op(42), skipPrimitive(4, 4), skipPrimitive(2, 2)}, MOX_CDR_FINAL_EXTENSIBILITY,
               false);
    Bytes p1;
    p1.param(1, {1, 2, 3, 4}).u16(3);
    EXPECT_EQ(skip(v1, p1), 1);
    EXPECT_EQ(used(), 10u);

    // XCDR1, a member type with member headers: the stream is narrowed to the
    // parameter and left at its end, whatever the nested run consumed.
    Program inner({}, MOX_CDR_MUTABLE_EXTENSIBILITY, false);
    inner.mutableXcdr1();
    MOXXCdrInstruction header = op(42);
    header.u1.header.memberTypeHasMemberHeaders = 1;
    Program outer({header, skipComplex(&inner.p, nullptr), skipPrimitive(2, 2)},
                  MOX_CDR_FINAL_EXTENSIBILITY, false);
    Bytes nested;
    Bytes list;
    list.param(3, {1, 2, 3, 4}).param(MOX_XCDR_PID_SENTINEL, {}).u32(0x55555555);
    nested.param(1, list.b).u16(3);
    EXPECT_EQ(skip(outer, nested), 1);
    EXPECT_EQ(used(), nested.b.size());
    Bytes none;
    none.param(1, {}).u16(3);
    EXPECT_EQ(skip(outer, none), 1);
    EXPECT_EQ(used(), 6u);
}

TEST_F(SkipProgram, UnionsRunTheSelectedMemberOnly) {
    auto *u = k.aggregate(MOX_CDR_TK_UNION, "U", {});
    // disc(short) | 0: long | 1: string | 2, default: long long
    Program prog({skipPrimitive(2, 2), skipPrimitive(4, 4), skipString(34, k.string(8), 8),
                  skipPrimitive(8, 8)},
                 MOX_CDR_FINAL_EXTENSIBILITY, false, u);
    prog.asUnion(MOX_CDR_TK_SHORT, 0, {{0, 1}, {1, 2}});
    struct Case {
        int16_t disc;
        size_t bytes;
    } cases[] = {{0, 8}, {1, 4 + 4 + 3}, {2, 2}, {-5, 2}};
    for (const Case &c : cases) {
        for (bool big : {false, true}) {
            Bytes b;
            b.big = big;
            b.u16(static_cast<uint16_t>(c.disc));
            if (c.disc == 0) {
                b.u32(1);
            } else if (c.disc == 1) {
                b.str("ab");
            }
            b.u64(0x1111111111111111ull); // data after the union
            EXPECT_EQ(skip(prog, b), 1) << c.disc;
            EXPECT_EQ(used(), c.bytes) << c.disc << " big " << big;
        }
    }
    // With a default member every unknown label runs it.
    Program withDefault(prog.ins, MOX_CDR_FINAL_EXTENSIBILITY, false, u);
    withDefault.asUnion(MOX_CDR_TK_SHORT, 0, {{0, 1}, {1, 2}}, 3);
    Bytes b;
    b.u16(9).u64(3);
    EXPECT_EQ(skip(withDefault, b), 1);
    EXPECT_EQ(used(), 16u);
}

TEST_F(SkipProgram, UnionMemberWithItsCollectionHeader) {
    // XCDR2 disc(long) | 1: sequence<string> behind its collection DHEADER | 2: short
    auto *names = k.wrap(MOX_CDR_TK_SEQUENCE, k.string(8), 4);
    Program prog({skipPrimitive(4, 4), op(73), skipString(162, names, 8), skipPrimitive(2, 2)},
                 MOX_CDR_FINAL_EXTENSIBILITY, true);
    prog.asUnion(MOX_CDR_TK_LONG, 0, {{1, 2}, {2, 3}});
    Bytes b;
    b.u32(1).u32(11).u32(1).str("ab").u16(0x7777);
    EXPECT_EQ(skip(prog, b), 1);
    EXPECT_EQ(used(), 19u); // the DHEADER's body, not the short after it
    Bytes other;
    other.u32(2).u16(5).u16(0x7777);
    EXPECT_EQ(skip(prog, other), 1);
    EXPECT_EQ(used(), 6u);
}

TEST_F(SkipProgram, UnionLabelsBySearchAndScan) {
    // Eleven labels are searched, ten scanned: both find every label.
    for (uint32_t labelCount : {10u, 11u}) {
        std::vector<MOXXCdrInstructionIndexEntry> entries;
        for (uint32_t j = 0; j < labelCount; ++j) {
            entries.push_back({static_cast<int32_t>(j * 3) - 6, 1 + (j % 2)});
        }
        Program prog({skipPrimitive(4, 4), skipPrimitive(1, 1), skipPrimitive(8, 8)},
                     MOX_CDR_FINAL_EXTENSIBILITY, false);
        prog.asUnion(MOX_CDR_TK_LONG, 0, entries);
        for (uint32_t j = 0; j < labelCount; ++j) {
            Bytes b;
            b.u32(static_cast<uint32_t>(entries[j].key)).u8(1).u64(2);
            ASSERT_EQ(skip(prog, b), 1);
            EXPECT_EQ(used(), j % 2 == 0 ? 5u : 16u) << labelCount << " " << j;
        }
        Bytes miss;
        miss.u32(1).u64(0);
        EXPECT_EQ(skip(prog, miss), 1);
        EXPECT_EQ(used(), 4u);
    }
}

TEST_F(SkipProgram, UnionDiscriminatorKinds) {
    // A float discriminator is refused; an XCDR1 wide char is 4 bytes on the wire.
    Program bad({skipPrimitive(4, 4), skipPrimitive(4, 4)}, MOX_CDR_FINAL_EXTENSIBILITY, false);
    bad.asUnion(MOX_CDR_TK_FLOAT, 0, {{0, 1}});
    Bytes f;
    f.u32(0).u32(0);
    EXPECT_EQ(skip(bad, f), 0);
    EXPECT_EQ(ctx_.endOfData, 0);

    Program wide({skipPrimitive(4, 4), skipPrimitive(2, 2)}, MOX_CDR_FINAL_EXTENSIBILITY, false);
    wide.asUnion(MOX_CDR_TK_WCHAR, 0, {{0x41, 1}});
    Bytes w;
    w.u32(0xFFFF0041).u16(5);
    EXPECT_EQ(skip(wide, w), 1);
    EXPECT_EQ(used(), 6u);

    // The discriminator read past the end is a truncation.
    Program app({skipPrimitive(4, 4), skipPrimitive(4, 4)}, MOX_CDR_EXTENSIBLE_EXTENSIBILITY,
                false);
    app.asUnion(MOX_CDR_TK_LONG, 0, {{0, 1}});
    Bytes shortDisc;
    shortDisc.u16(0);
    EXPECT_EQ(skip(app, shortDisc), 1);
}

int g_pluginCalls = 0;
void *g_pluginEndpoint = nullptr;
int pluginSkip(void *endpointData, MOXCdrStream *stream, int skipEncapsulation, int skipSample,
               void *qos) {
    ++g_pluginCalls;
    g_pluginEndpoint = endpointData;
    EXPECT_EQ(skipEncapsulation, 0);
    EXPECT_EQ(skipSample, 1);
    EXPECT_EQ(qos, &g_pluginCalls);
    uint32_t v = 0;
    return MOXCdrStream_deserializeUnsignedLong(stream, &v) && v != 0;
}

TEST_F(SkipProgram, NestedMembersUseTheTypesOwnSkipOrItsProgram) {
    MOXXCdrTypePluginInfo info{};
    info.skip =
        reinterpret_cast<MOXXCdrTypePluginFunction>(reinterpret_cast<void (*)(void)>(&pluginSkip));
    Program nested({skipPrimitive(2, 2)}, MOX_CDR_FINAL_EXTENSIBILITY, false);
    MOXXCdrInstruction byPlugin = skipComplex(&nested.p, nullptr);
    byPlugin.u1.typePluginInfo = &info;
    byPlugin.elementCount = 2;
    MOXXCdrInstruction byProgram = skipComplex(&nested.p, nullptr);
    byProgram.elementCount = 3;
    Program prog({byPlugin, byProgram}, MOX_CDR_FINAL_EXTENSIBILITY, false);
    int endpoint = 0;
    ctx_.endpointData = &endpoint;
    ctx_.endpointPluginQos = &g_pluginCalls;
    Bytes b;
    b.u32(1).u32(2).u16(1).u16(2).u16(3);
    EXPECT_EQ(skip(prog, b), 1);
    EXPECT_EQ(used(), 14u);
    EXPECT_EQ(g_pluginCalls, 2);
    EXPECT_EQ(g_pluginEndpoint, &endpoint);
    EXPECT_EQ(ctx_.currentProgram, &nested.p);

    // The type's own skip failing is a data error of the enclosing run.
    Bytes zero;
    zero.u32(0);
    EXPECT_EQ(skip(prog, zero), 0);
    EXPECT_EQ(ctx_.endOfData, 0);
}

TEST_F(SkipProgram, ComplexSequences) {
    auto *elementTc = k.aggregate(MOX_CDR_TK_STRUCT, "E", {});
    Program element({skipPrimitive(4, 4)}, MOX_CDR_FINAL_EXTENSIBILITY, false, elementTc);
    auto *seqTc = k.wrap(MOX_CDR_TK_SEQUENCE, elementTc, 1000000);
    MOXXCdrInstruction seq = skipComplex(&element.p, seqTc, 138);
    seq.elementTc = elementTc;
    Program prog({seq}, MOX_CDR_EXTENSIBLE_EXTENSIBILITY, false);
    Bytes b;
    b.u32(3).u32(1).u32(2).u32(3).u32(0);
    EXPECT_EQ(skip(prog, b), 1);
    EXPECT_EQ(used(), 16u);

    // More elements than bytes left: corruption, found after the first element.
    Bytes hostile;
    hostile.u32(999999).u32(1).u32(2);
    EXPECT_EQ(skip(prog, hostile), 0);
    EXPECT_EQ(ctx_.endOfData, 0);

    // Elements that serialize to nothing end at once, whatever the count.
    Program empty({}, MOX_CDR_FINAL_EXTENSIBILITY, false, elementTc);
    MOXXCdrInstruction emptySeq = skipComplex(&empty.p, seqTc, 138);
    Program emptyProg({emptySeq}, MOX_CDR_FINAL_EXTENSIBILITY, false);
    Bytes many;
    many.u32(1000000);
    EXPECT_EQ(skip(emptyProg, many), 1);
    EXPECT_EQ(used(), 4u);

    // XCDR2 collections with their own DHEADER: skipped whole.
    MOXXCdrInstruction delimited = seq;
    delimited.collectionNeedsDHeader = 1;
    delimited.elementCount = 2;
    Program v2({delimited}, MOX_CDR_FINAL_EXTENSIBILITY, true);
    Bytes d;
    d.u32(8).u32(1).u32(7).u32(0).u32(3);
    EXPECT_EQ(skip(v2, d), 1);
    EXPECT_EQ(used(), 16u);
}

TEST_F(SkipProgram, RecursionHasADepthLimit) {
    // struct Node { sequence<Node> children; }: every level one child.
    auto *node = k.aggregate(MOX_CDR_TK_STRUCT, "Node", {});
    auto *children = k.wrap(MOX_CDR_TK_SEQUENCE, node, 0x7FFFFFFF);
    Program prog({}, MOX_CDR_EXTENSIBLE_EXTENSIBILITY, false, node);
    MOXXCdrInstruction seq = skipComplex(&prog.p, children, 138);
    seq.elementTc = node;
    prog.ins.push_back(seq);
    prog.p.instructions = prog.ins.data();
    prog.p.instructionCount = 1;
    Bytes shallow;
    shallow.u32(1).u32(1).u32(0);
    EXPECT_EQ(skip(prog, shallow), 1);
    EXPECT_EQ(used(), 12u);

    Bytes deep;
    for (int i = 0; i < 10000; ++i) {
        deep.u32(1);
    }
    log_.clear();
    EXPECT_EQ(skip(prog, deep), 0);
    EXPECT_EQ(ctx_.endOfData, 0);
    EXPECT_TRUE(log_.contains("Node:unknown skip error"));
}

TEST_F(SkipProgram, UnknownOpcodeEndsTheRunAsOutOfData) {
    Program fin({op(41)}, MOX_CDR_FINAL_EXTENSIBILITY, false);
    Program app({op(41)}, MOX_CDR_EXTENSIBLE_EXTENSIBILITY, false);
    Bytes b;
    b.u32(0);
    EXPECT_EQ(skip(fin, b), 0);
    EXPECT_EQ(skip(app, b), 1);
    Program none({}, MOX_CDR_FINAL_EXTENSIBILITY, false);
    EXPECT_EQ(skip(none, b), 1);
    EXPECT_EQ(used(), 0u);
    EXPECT_TRUE(log_.lines().empty());
}

// ---- skip programs generated for the sample corpus, over serialized samples ----

struct CorpusCase {
    const sampleCorpus::Type *type;
    bool xcdr2;
    bool littleEndian;
    int fill;
    std::vector<char> bytes;
};

// Every corpus sample serialized in every encoding its type allows, both byte
// orders, with and without collection DHEADERs; then fn(case, skip program).
template <typename Fn> int forEachSerializedSample(Fn fn) {
    const uint32_t savedMask = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
    int count = 0;
    for (uint32_t mask : {savedMask & ~MOX_XCDR_XTYPES_COMPLIANCE_COLLECTION_HEADERS,
                          savedMask | MOX_XCDR_XTYPES_COMPLIANCE_COLLECTION_HEADERS}) {
        MOXXCdrInterpreter_setGlobalXtypeComplianceMask(mask);
        for (const sampleCorpus::Type &t : sampleCorpus::all()) {
            for (bool xcdr2 : {false, true}) {
                if (!sampleCorpus::allows(t, xcdr2)) {
                    continue;
                }
                for (bool little : {true, false}) {
                    const MOXXCdrProgramGenProperty prop =
                        sampleCorpus::programProperty(little, xcdr2);
                    sampleCorpus::GeneratedProgram ser(t.typeCode, MOX_XCDR_PROGRAM_KIND_SERIALIZE,
                                                       prop);
                    sampleCorpus::GeneratedProgram skip(t.typeCode, MOX_XCDR_PROGRAM_KIND_SKIP,
                                                        prop);
                    EXPECT_NE(ser.p, nullptr) << t.name;
                    EXPECT_NE(skip.p, nullptr) << t.name;
                    if (ser.p == nullptr || skip.p == nullptr) {
                        continue;
                    }
                    for (int fill = 0; fill < sampleCorpus::kVariantCount; ++fill) {
                        SCOPED_TRACE(std::string(t.name) + (xcdr2 ? " XCDR2" : " XCDR1") +
                                     (little ? " LE" : " BE") + " fill " + std::to_string(fill) +
                                     " mask " + std::to_string(mask));
                        CorpusCase c{&t, xcdr2, little, fill, std::vector<char>(1 << 16, 0)};
                        void *sample = sampleCorpus::newSample(t);
                        t.fill(sample, fill);
                        MOXCdrStream s{};
                        MOXXCdrStream_initWithBuffer(&s, c.bytes.data(),
                                                     static_cast<uint32_t>(c.bytes.size()));
                        s.zeroOnAlign = 1;
                        sampleCorpus::setStreamOrder(
                            s, little, sampleCorpus::encapsulationId(t, xcdr2, little));
                        MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
                        const int ok = MOXXCdrInterpreter_fullSerializeSample(
                            &s, sample, t.typeCode, ser.p, &ctx);
                        sampleCorpus::deleteSample(t, sample);
                        EXPECT_EQ(ok, 1);
                        if (!ok) {
                            continue;
                        }
                        c.bytes.resize(static_cast<size_t>(s.currentPosition - c.bytes.data()));
                        fn(c, skip.p);
                        ++count;
                    }
                }
            }
        }
    }
    MOXXCdrInterpreter_setGlobalXtypeComplianceMask(savedMask);
    return count;
}

// Skips bytes (copied into a block of exactly their size, so that a read
// past them is caught); returns the result and the bytes consumed.
int skipCopy(const CorpusCase &c, MOXXCdrProgram *program, const std::vector<char> &bytes,
             size_t *consumed) {
    std::unique_ptr<char[]> block(new char[bytes.size() + 1]);
    if (!bytes.empty()) {
        std::memcpy(block.get(), bytes.data(), bytes.size());
    }
    MOXCdrStream s{};
    MOXXCdrStream_initWithBuffer(&s, block.get(), static_cast<uint32_t>(bytes.size()));
    sampleCorpus::setStreamOrder(s, c.littleEndian,
                                 sampleCorpus::encapsulationId(*c.type, c.xcdr2, c.littleEndian));
    MOXXCdrExecutionContext ctx = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(0);
    const int r = MOXXCdrInterpreter_skipSample(&s, c.type->typeCode, program, &ctx);
    *consumed = static_cast<size_t>(s.currentPosition - block.get());
    EXPECT_EQ(ctx.depth, 0u);
    EXPECT_EQ(s.buffer, block.get()); // every narrowing undone
    EXPECT_EQ(s.bufferLength, bytes.size());
    return r;
}

TEST(SkipCorpus, EverySerializedSampleIsSkippedToItsEnd) {
    const int count = forEachSerializedSample([](const CorpusCase &c, MOXXCdrProgram *skip) {
        std::vector<char> bytes = c.bytes;
        bytes.insert(bytes.end(), 8, static_cast<char>(0xEE)); // the next sample
        size_t consumed = 0;
        EXPECT_EQ(skipCopy(c, skip, bytes, &consumed), 1);
        EXPECT_EQ(consumed, c.bytes.size());
    });
    EXPECT_GT(count, 0);
}

TEST(SkipCorpus, CutAndCorruptedSamplesStayInsideTheirBytes) {
    forEachSerializedSample([](const CorpusCase &c, MOXXCdrProgram *skip) {
        for (size_t n = 0; n < c.bytes.size(); ++n) {
            std::vector<char> cut(c.bytes.begin(), c.bytes.begin() + static_cast<long>(n));
            size_t consumed = 0;
            const int r = skipCopy(c, skip, cut, &consumed);
            EXPECT_LE(consumed, n);
            // Only a type that is not final may end early with success.
            if (c.type->extensibility == MOX_CDR_FINAL_EXTENSIBILITY && n < 4) {
                EXPECT_EQ(r, 0) << n;
            }
        }
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            for (char v : {static_cast<char>(0xFF), static_cast<char>(0x7F)}) {
                std::vector<char> bad = c.bytes;
                bad[i] = v;
                size_t consumed = 0;
                skipCopy(c, skip, bad, &consumed);
                EXPECT_LE(consumed, bad.size());
            }
        }
    });
}

} // namespace
