// Union discriminators on reception (default, unknown and enumeration
// discriminators under each policy) and the deserialization error reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdr/cdr_stream.h"
#include "cdr/typeCodeCorpus.h"
#include "log/log_log.h"
#include "log/log_mask.h"
#include "support/logCapture.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

// The arguments of the latest recordSet call and how often it ran. index starts at 99, so an
// accessor that never ran cannot pass for one called with index 0. result is what recordSet hands
// back, 1 unless a test lowers it to make the accessor refuse.
struct SetCall {
    int calls = 0;
    void *container = nullptr;
    uint32_t offset = 0;
    uint32_t index = 99;
    const MOXCdrTypeCode *type = nullptr;
    uintptr_t size = 0;
    const void *value = nullptr;
    void *param = nullptr;
    int result = 1;
} g_set;
// Stands in for a sample's setMemberValue accessor. It keeps the pointers as they come and copies
// nothing behind them, so a test can compare value by address but finds no snapshot of the
// discriminator here. The member descriptor is ignored.
int recordSet(void *container, uint32_t offset, uint32_t index, const MOXCdrTypeCode *type,
              const MOXCdrTypeCodeMember *, uintptr_t size, const void *value, void *param) {
    ++g_set.calls;
    g_set.container = container;
    g_set.offset = offset;
    g_set.index = index;
    g_set.type = type;
    g_set.size = size;
    g_set.value = value;
    g_set.param = param;
    return g_set.result;
}

// Calls the interpreter's discriminator functions directly with a hand-filled program and
// instruction, so that a test sets just the fields it is about. Without an accessor the
// discriminator is read from and written to storage_.
class UnionDisc : public ::testing::Test {
  protected:
    void SetUp() override {
        // g_set is a global shared by the tests, so counts and a lowered result from an earlier
        // one must not carry over.
        g_set = SetCall{};
        std::memset(&program_, 0, sizeof program_);
        std::memset(&instruction_, 0, sizeof instruction_);
        // 0xAA differs from both 0x00 and 0xFF, so a byte that was never written can be told from
        // a zero and from a byte of -1.
        std::memset(storage_, 0xAA, sizeof storage_);
        // The union has no members; its name matters because the reports open with it, as in
        // "Shape:disc".
        unionTc_ = k.aggregate(MOX_CDR_TK_UNION, "Shape", {});
        program_.typeCode = unionTc_;
        disc_.memberReference = nullptr;
        disc_.value.storage = storage_;
    }
    // Prepares one case: kind, default and the first width bytes of value, the rest of storage_
    // being 0xAA again. On a little-endian machine those are the low-order bytes, so value 9 with
    // width 2 gives 09 00 AA AA and so on. Width 0 leaves the whole storage as filler.
    void setDisc(uint32_t kind, uint64_t value, size_t width, int32_t defaultValue = -1) {
        program_.discriminatorKind = kind;
        program_.defaultDiscriminator = defaultValue;
        std::memset(storage_, 0xAA, sizeof storage_);
        std::memcpy(storage_, &value, width);
    }

    tctest::Corpus k;
    MOXCdrTypeCode *unionTc_ = nullptr;
    MOXXCdrProgram program_;
    MOXXCdrInstruction instruction_;
    // Twice the width of the widest discriminator, so a write that runs too far lands in filler
    // bytes and shows.
    unsigned char storage_[16];
    MOXXCdrDiscriminatorReference disc_{};
    MOXXCdrExecutionContext ctx_ = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    // Every level and submodule of xcdr.
    pavo::test::LogCapture log_{MOXXCdrLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu};
};

// The default -1 is 0xFF in every byte at any integer width, so the run of 0xFF bytes in storage_
// tells how wide the write was. A short must give two of them followed by fourteen of 0xAA.
TEST_F(UnionDisc, DefaultIsWrittenWithTheKindsWidth) {
    struct Case {
        uint32_t kind;
        size_t width; // 0: no default form
    } cases[] = {
        {MOX_CDR_TK_SHORT, 2},    {MOX_CDR_TK_USHORT, 2},    {MOX_CDR_TK_WCHAR, 2},
        {MOX_CDR_TK_LONG, 4},     {MOX_CDR_TK_ULONG, 4},     {MOX_CDR_TK_ENUM, 4},
        {MOX_CDR_TK_BOOLEAN, 1},  {MOX_CDR_TK_CHAR, 1},      {MOX_CDR_TK_OCTET, 1},
        {MOX_CDR_TK_LONGLONG, 8}, {MOX_CDR_TK_ULONGLONG, 8}, {MOX_CDR_TK_FLOAT, 0},
        {MOX_CDR_TK_DOUBLE, 0},   {MOX_CDR_TK_STRING, 0},
    };
    for (const Case &c : cases) {
        setDisc(c.kind, 0, 0, -1);
        // With neither a container nor access info, the default goes straight into the storage
        // that disc_ refers to.
        const int r = MOXXCdrInterpreter_setDefaultUnionDisc(&disc_, nullptr, &program_,
                                                             &instruction_, nullptr, &ctx_);
        EXPECT_EQ(r, c.width != 0 ? 1 : 0) << c.kind;
        // Checking all 16 bytes catches a write that is too wide as well as one too narrow; for
        // width 0 it shows that a refused kind leaves the storage alone.
        for (size_t i = 0; i < sizeof storage_; ++i) {
            EXPECT_EQ(storage_[i], i < c.width ? 0xFF : 0xAA) << c.kind << " byte " << i;
        }
    }
    // A positive default in a 64-bit discriminator.
    setDisc(MOX_CDR_TK_LONGLONG, 0, 0, 7);
    // A write of four bytes would leave 0xAA in the upper half and v would not be 7, so this
    // covers the full eight bytes and a default other than -1.
    ASSERT_EQ(MOXXCdrInterpreter_setDefaultUnionDisc(&disc_, nullptr, &program_, &instruction_,
                                                     nullptr, &ctx_),
              1);
    int64_t v = 0;
    std::memcpy(&v, storage_, 8);
    EXPECT_EQ(v, 7);
    // This also covers the three kinds that returned 0 above: setDefaultUnionDisc fails without
    // logging, and the report is left to others.
    EXPECT_TRUE(log_.lines().empty());
}

// With access info present, the default is placed in disc_.value.decoded and passed on through
// setMemberValue, instead of being written to the sample's storage.
TEST_F(UnionDisc, DefaultGoesToTheDecodedCopyAndTheAccessor) {
    MOXXCdrSampleAccessInfo sai{};
    sai.setMemberValue = &recordSet;
    auto *discTc = k.make(MOX_CDR_TK_LONG);
    instruction_.memberTc = discTc;
    // The two offsets differ so that the check for 12 below proves that the first one is passed
    // on.
    instruction_.memberOffsets[0] = 12;
    instruction_.memberOffsets[1] = 16;
    instruction_.origPrimitiveSize = 4;
    ctx_.accessorParam = 0x1234;
    int container = 0;
    setDisc(MOX_CDR_TK_LONG, 0, 0, 42);
    ASSERT_EQ(MOXXCdrInterpreter_setDefaultUnionDisc(&disc_, &container, &program_, &instruction_,
                                                     &sai, &ctx_),
              1);
    int32_t decoded = 0;
    std::memcpy(&decoded, disc_.value.decoded, 4);
    EXPECT_EQ(decoded, 42);
    EXPECT_EQ(storage_[0], 0xAA); // the sample's storage is the accessor's business
    EXPECT_EQ(g_set.calls, 1);
    // The accessor gets the container's own address with the offset as a separate argument; the
    // offset is not added beforehand.
    EXPECT_EQ(g_set.container, &container);
    EXPECT_EQ(g_set.offset, 12u);
    EXPECT_EQ(g_set.index, 0u);
    EXPECT_EQ(g_set.type, discTc);
    EXPECT_EQ(g_set.size, 4u);
    // The value argument is the address of the discriminator reference, not of storage_.
    EXPECT_EQ(g_set.value, &disc_);
    EXPECT_EQ(g_set.param, reinterpret_cast<void *>(0x1234));

    // An accessor that refuses the value fails the default.
    g_set.result = 0;
    // The return value of the accessor decides the outcome: 0 from setMemberValue becomes 0 from
    // setDefaultUnionDisc.
    EXPECT_EQ(MOXXCdrInterpreter_setDefaultUnionDisc(&disc_, &container, &program_, &instruction_,
                                                     &sai, &ctx_),
              0);
}

// A value that selects no member is refused, replaced by the default or kept, as the policy says.
// Missing options count as refusal, so the null row expects the same outcome as reject.
TEST_F(UnionDisc, UnknownDiscriminatorByPolicy) {
    const MOXXCdrDeserializationOptions reject{0, MOX_XCDR_UNKNOWN_DISC_POLICY_REJECT};
    const MOXXCdrDeserializationOptions byDefault{0, MOX_XCDR_UNKNOWN_DISC_POLICY_DEFAULT};
    const MOXXCdrDeserializationOptions accept{0, MOX_XCDR_UNKNOWN_DISC_POLICY_ACCEPT};
    struct Case {
        const MOXXCdrDeserializationOptions *options;
        int result;
        // The discriminator left in storage_ afterwards: 9 when refused or accepted, -1 when the
        // default replaced it.
        int16_t after;
        const char *report; // nullptr: none
    } cases[] = {
        {&reject, 0, 9, "Shape:disc deserialization error. Unknown union discriminator value 9"},
        {nullptr, 0, 9, "Unknown union discriminator value 9"},
        {&accept, 1, 9, nullptr},
        {&byDefault, 1, -1, nullptr},
    };
    for (const Case &c : cases) {
        log_.clear();
        setDisc(MOX_CDR_TK_SHORT, 9, 2, -1);
        // Starting from 1 makes the change visible: a refusal must clear endOfData, so that the
        // failure is not taken for the end of the data, while a success must leave it as it was.
        ctx_.endOfData = 1;
        EXPECT_EQ(MOXXCdrInterpreter_processUnknownDisc(&disc_, nullptr, &program_, &instruction_,
                                                        nullptr, c.options, &ctx_),
                  c.result);
        int16_t after = 0;
        std::memcpy(&after, storage_, 2);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(ctx_.endOfData, c.result ? 1 : 0);
        if (c.report != nullptr) {
            EXPECT_TRUE(log_.contains(c.report)) << c.report;
        } else {
            EXPECT_TRUE(log_.lines().empty());
        }
    }
    // Negative values of narrow kinds keep their sign as the report gives them.
    setDisc(MOX_CDR_TK_CHAR, 0xFE, 1);
    EXPECT_EQ(MOXXCdrInterpreter_processUnknownDisc(&disc_, nullptr, &program_, &instruction_,
                                                    nullptr, &reject, &ctx_),
              0);
    EXPECT_TRUE(log_.contains("Unknown union discriminator value -2"));

    // A kind without a default form fails the run as a plain deserialization error.
    for (const auto *options : {&reject, &byDefault}) {
        log_.clear();
        // A double is neither printable as a discriminator value nor replaceable by a default, so
        // both policies end in the same failure.
        setDisc(MOX_CDR_TK_DOUBLE, 0, 8);
        ctx_.endOfData = 1;
        EXPECT_EQ(MOXXCdrInterpreter_processUnknownDisc(&disc_, nullptr, &program_, &instruction_,
                                                        nullptr, options, &ctx_),
                  0);
        EXPECT_EQ(ctx_.endOfData, 0);
        // The line break right after "error" pins that no detail about a value follows.
        EXPECT_TRUE(log_.contains("Shape:disc deserialization error\n"));
    }
}

// validateUnionEnumDisc compares the discriminator with the enumerators of instruction_.u1.enumTc,
// here 3 and 7. A listed ordinal passes silently under each of the three policies.
TEST_F(UnionDisc, EnumerationDiscriminators) {
    auto *color = k.enumeration("Color", {3, 7});
    instruction_.u1.enumTc = color;
    const MOXXCdrDeserializationOptions policies[] = {{0, 0}, {0, 1}, {0, 2}};
    setDisc(MOX_CDR_TK_ENUM, 7, 4, 3);
    for (const auto &options : policies) {
        EXPECT_EQ(MOXXCdrInterpreter_validateUnionEnumDisc(&disc_, nullptr, &program_,
                                                           &instruction_, &options, nullptr, &ctx_),
                  1);
    }
    EXPECT_TRUE(log_.lines().empty());

    // An ordinal that is no enumerator: refused by policy 0, replaced by 1 and 2.
    for (const auto &options : policies) {
        // 5 lies between the enumerators 3 and 7, so a mere range check would let it through. The
        // default 3 is itself an enumerator, which makes the replaced value valid.
        setDisc(MOX_CDR_TK_ENUM, 5, 4, 3);
        log_.clear();
        ctx_.endOfData = 1;
        const int r = MOXXCdrInterpreter_validateUnionEnumDisc(
            &disc_, nullptr, &program_, &instruction_, &options, nullptr, &ctx_);
        int32_t after = 0;
        std::memcpy(&after, storage_, 4);
        // Neither policy 1 nor policy 2 keeps the 5: both put the default in its place and succeed
        // without a report. This differs from processUnknownDisc, where the accept policy left the
        // unknown 9 as received.
        if (options.unknownDiscriminatorPolicy == 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(after, 5);
            EXPECT_EQ(ctx_.endOfData, 0);
            EXPECT_TRUE(
                log_.contains("Shape:disc deserialization error. Received invalid enumerator "
                              "value 5"));
        } else {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(after, 3);
            EXPECT_TRUE(log_.lines().empty());
        }
    }
    // No options: as policy 0.
    setDisc(MOX_CDR_TK_ENUM, 5, 4, 3);
    EXPECT_EQ(MOXXCdrInterpreter_validateUnionEnumDisc(&disc_, nullptr, &program_, &instruction_,
                                                       nullptr, nullptr, &ctx_),
              0);
}

// Feeds the reporting function one code after another and checks the wording. The limits in the
// texts come from the type code, the instruction and the stream, while the received value comes
// from the log parameter.
TEST_F(UnionDisc, DeserializationReportsByCode) {
    // The bound of 8 is the "maximum 8" that the report for code 16 gives.
    auto *bounded = k.wrap(MOX_CDR_TK_SEQUENCE, &MOXCdr_g_tc_long, 8);
    auto *holder = k.aggregate(MOX_CDR_TK_STRUCT, "Holder", {k.member("items", bounded)});
    MOXXCdrInstruction in;
    std::memset(&in, 0, sizeof in);
    in.member = &holder->members[0];
    in.memberTc = bounded;
    // This count includes the terminator, so the report for code 14 gives 11 - 1 = 10 as the
    // largest string length.
    in.u1.charMaxCount = 11;
    char bytes[32] = {};
    MOXCdrStream stream{};
    MOXXCdrStream_initWithBuffer(&stream, bytes, sizeof bytes);
    stream.currentPosition += 20; // 12 bytes left
    struct Case {
        uint32_t code;
        // The first field names the kind of value and so which of the next ones is read: the
        // signed one for -4 and 77, the unsigned one for lengths such as 40.
        MOXXCdrLogParam value;
        const char *text;
    } cases[] = {
        {14,
         {MOX_XCDR_LOG_PARAM_UNSIGNED, nullptr, 0, 40, 0, 0, 0},
         "Holder:items deserialization error. Received string length 40 is larger than maximum "
         "10\n"},
        {15,
         {MOX_XCDR_LOG_PARAM_UNSIGNED, nullptr, 0, 40, 0, 0, 0},
         "Received string length 40 which does not fit into space left in stream 12 bytes\n"},
        {16,
         {MOX_XCDR_LOG_PARAM_UNSIGNED, nullptr, 0, 9, 0, 0, 0},
         "Received sequence length 9 is larger than maximum 8\n"},
        {17,
         {MOX_XCDR_LOG_PARAM_UNSIGNED, nullptr, 0, 1000, 0, 0, 0},
         "Received sequence length 1000 which does not fit into space left in stream 12 bytes\n"},
        {18,
         {MOX_XCDR_LOG_PARAM_INT, nullptr, -4, 0, 0, 0, 0},
         "Received invalid enumerator value -4\n"},
        {19,
         {MOX_XCDR_LOG_PARAM_INT, nullptr, 77, 0, 0, 0, 0},
         "Unknown union discriminator value 77\n"},
        {21, {}, "Holder:items deserialization error. Not Null-terminated string\n"},
        {44, {}, "Holder:items Unexpected NULL value\n"},
        {3, {}, "Holder:items deserialization error\n"},
    };
    for (const Case &c : cases) {
        log_.clear();
        MOXXCdrInterpreter_logDeserializationError(holder, &stream, &in, c.code, &c.value, "caller",
                                                   7);
        // Each error must give exactly one log entry; stopping here also keeps lines()[0] from
        // being read when nothing was logged.
        ASSERT_EQ(log_.size(), 1u) << c.code;
        EXPECT_NE(log_.lines()[0].find(c.text), std::string::npos) << log_.lines()[0];
    }
    // Without a stream no bytes are left to report.
    log_.clear();
    // cases[3] is the row of code 17 with length 1000, used again so that the stream is all that
    // differs.
    MOXXCdrInterpreter_logDeserializationError(holder, nullptr, &in, 17, &cases[3].value, "caller",
                                               7);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_.lines()[0].find("space left in stream 0 bytes"), std::string::npos);
}

} // namespace
