// Why a data add fails, as a sender that keeps its samples queued learns
// it: a sample the generator will never take is refused, a message that
// could not go is not sent, and a sample that only does not fit the rest
// of the message goes in the next one.
#include <gtest/gtest.h>

#include <cstdint>

#include "generatorSupport.h"
#include "mig/dataAdd.hpp"
#include "mig/mig_generator.h"
#include "mig/mig_log.h"
#include "support/logCapture.h"

using namespace migtest;
using pavo::mig::AddFailure;
using pavo::mig::DataSubmessage;

namespace {

enum class Spoil { kNone, kNegativeLength, kNoSampleInfo };

struct AddCase {
    const char *name;
    DataSubmessage kind;
    int32_t messageSizeMax;
    size_t before;  // octets of a sample added first, 0 for none
    size_t payload; // octets of the sample under test
    Spoil spoil;
    int sendResult; // of every send from the add on
    int expected;
    AddFailure failure;
};

class DataAdds : public GeneratorTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(DataAdds, SayWhyTheyFail) {
    const AddCase &c = GetParam();
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    log.noAbortOnFatal();
    sender_.messageSizeMax = c.messageSizeMax;
    makeGenerator();
    ASSERT_TRUE(begin());
    int32_t size = 0;
    // The sample added first keeps its own payload: the message references it.
    Bytes firstPayload(c.before, 1);
    MIGGeneratorSerializedData firstData{
        1,
        REDABuffer{static_cast<int32_t>(c.before), reinterpret_cast<char *>(firstPayload.data())},
        0};
    MIGGeneratorSample first{};
    const REDASequenceNumber one{0, 1};
    ASSERT_EQ(MIGGeneratorSample_set(&first, &one, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                     MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 0, nullptr, nullptr,
                                     nullptr, nullptr, &firstData),
              1);
    if (c.before > 0) {
        ASSERT_EQ(MIGGenerator_addData(generator_, &size, nullptr, kWriter, nullptr, &first, 0,
                                       env_.worker()),
                  1);
    }
    MIGGeneratorSample &s = sample(Bytes(c.payload, 2), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, 2);
    if (c.spoil == Spoil::kNegativeLength) {
        s.serializedData[0].buffer.length = -1;
    } else if (c.spoil == Spoil::kNoSampleInfo) {
        s.sampleInfoList = nullptr;
    }
    sender_.sendResult = c.sendResult;
    AddFailure failure = AddFailure::kRefused;
    EXPECT_EQ(pavo::mig::addSample(generator_, c.kind, &size, nullptr, kWriter, nullptr, &s, 0,
                                   &failure, env_.worker()),
              c.expected);
    EXPECT_EQ(failure, c.failure) << log.all();
    sender_.sendResult = 1;
}

constexpr auto kData = DataSubmessage::kData;
constexpr auto kBatch = DataSubmessage::kDataBatch;
constexpr auto kSession = DataSubmessage::kDataSession;
constexpr auto kRefused = AddFailure::kRefused;
constexpr auto kNotSent = AddFailure::kNotSent;
constexpr auto kNone = AddFailure::kNone;

INSTANTIATE_TEST_SUITE_P(
    Generator, DataAdds,
    ::testing::Values(
        AddCase{"Fits", kData, 65507, 0, 100, Spoil::kNone, 1, 1, kNone},
        AddCase{"GoesInTheNextMessage", kData, 500, 300, 300, Spoil::kNone, 1, 1, kNone},
        AddCase{"SessionGoesInTheNextMessage", kSession, 500, 300, 300, Spoil::kNone, 1, 1, kNone},
        AddCase{"LargerThanAnEmptyMessage", kData, 200, 0, 300, Spoil::kNone, 1, 0, kRefused},
        AddCase{"BatchLargerThanAnEmptyMessage", kBatch, 200, 0, 300, Spoil::kNone, 1, 0, kRefused},
        AddCase{"NegativeSerializedLength", kData, 65507, 0, 100, Spoil::kNegativeLength, 1, 0,
                kRefused},
        AddCase{"BatchWithoutSampleInfo", kBatch, 65507, 0, 100, Spoil::kNoSampleInfo, 1, 0,
                kRefused},
        AddCase{"TheFlushBeforeTheRetryFails", kData, 500, 300, 300, Spoil::kNone, 0, 0, kNotSent}),
    [](const ::testing::TestParamInfo<AddCase> &info) { return info.param.name; });

TEST_F(GeneratorTest, FragmentsThatFitNoMessageAreRefused) {
    pavo::test::LogCapture log(MIGLog_setBitmaps);
    makeGenerator();
    MIGGeneratorSample &s = sample(Bytes(1000, 0x5A), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D);
    s.fragmentSize = 998;
    int32_t size = 0;
    int32_t added = 0;
    AddFailure failure = AddFailure::kNone;
    sender_.messageSizeMax = 20 + 36 + 2000;
    ASSERT_TRUE(begin());
    EXPECT_EQ(pavo::mig::addSampleFragments(generator_, &size, nullptr, kWriter, nullptr, &s, 1, 1,
                                            &added, 0, 0, 0, &failure, env_.worker()),
              1);
    EXPECT_EQ(failure, AddFailure::kNone);
    ASSERT_TRUE(finish());
    sender_.messageSizeMax = 20 + 36 + 500;
    ASSERT_TRUE(begin());
    EXPECT_EQ(pavo::mig::addSampleFragments(generator_, &size, nullptr, kWriter, nullptr, &s, 1, 1,
                                            &added, 0, 0, 0, &failure, env_.worker()),
              0);
    EXPECT_EQ(failure, AddFailure::kRefused) << log.all();
}

} // namespace
