// DATA or DATA_FRAG: the overheads, the room and the cached sizes; ACKNACK
// and APP_ACK messages of their own.
#include <gtest/gtest.h>

#include "commend/commend_facadeSend.h"
#include "facadeFake.h"
#include "support/logCapture.h"

namespace {

using commendtest::FakeComponents;

// Checks how a sample is judged to fit a transport message and how ACK messages are framed, using
// the recording fakes in place of a real generator. The fixture starts with a writer that allows
// 1400 bytes per message and fragments of 1000; each test changes single fields and calls check,
// which returns the verdict and leaves the choice of DATA or DATA_FRAG in fragment_. Computed
// sizes are cached in sample_, so a test that wants a fresh computation must reset the sample
// first.
class CanSampleBeSent : public ::testing::Test {
  protected:
    void SetUp() override {
        // The generator only has to be non-null: the fake operations ignore it and answer from the
        // current FakeComponents.
        facade_.generator = reinterpret_cast<MIGGenerator *>(&fake_);
        // check asks for encapsulation 0, which needs a count of at least 1.
        ro_.encapsulationCount = 1;
        ro_.maxDataSize = 1400;
        ro_.fragmentSize = 1000;
        ro_.minTransportMessageSize = 1400;
        data_[0].buffer.length = 0;
        sample_.sample.serializedData = data_;
    }
    int check(uint32_t size, int reliable = 0) {
        // The preset -1 shows whether this call wrote the choice, as a result of 0 or 1 cannot be
        // left over from an earlier one.
        fragment_ = -1;
        return COMMENDFacade_canSampleBeSent(&facade_, &fragment_, &sample_, 0, &ro_, &rw_, size,
                                             reliable, nullptr);
    }
    void payload(uint32_t bytes) { data_[0].buffer.length = bytes; }

    // Declared first, the fake is installed before the other members exist and removed after them.
    FakeComponents fake_;
    COMMENDFacade facade_{};
    COMMENDLocalWriterRO ro_{};
    COMMENDLocalWriterRW rw_{};
    MIGGeneratorSerializedData data_[1]{};
    COMMENDWriterSample sample_{};
    int fragment_ = -1;
};

// 40 + 24 + 80 without inline QoS, checksum or timestamp.
constexpr uint32_t kDataOverhead = 144;
// 40 + 40 + 80 for a best-effort DATA_FRAG.
constexpr uint32_t kFragOverhead = 160;

TEST_F(CanSampleBeSent, APayloadThatFitsExactlyGoesAsData) {
    // 1400 - 144 leaves 1256 bytes, which still go as DATA; one byte more turns the sample into
    // fragments.
    payload(1400 - kDataOverhead);
    ASSERT_EQ(check(1400), 1);
    EXPECT_EQ(fragment_, 0);
    EXPECT_EQ(sample_.protocolOverhead, kDataOverhead);
    // Clearing the sample drops the cached sizes but also its data pointer, which must be set
    // again.
    sample_ = COMMENDWriterSample{};
    sample_.sample.serializedData = data_;
    payload(1400 - kDataOverhead + 1);
    ASSERT_EQ(check(1400), 1);
    EXPECT_EQ(fragment_, 1);
    // A fragment has room for 1400 - 160 = 1240 bytes, so the writer's 1000 decides.
    EXPECT_EQ(sample_.fragmentDataSize, 1000u) << "the writer's fragment size is the smaller";
}

TEST_F(CanSampleBeSent, OverheadsFollowTheSampleAndTheWriter) {
    struct Case {
        int checksum;
        int timestamp;
        int32_t inlineQos;
        int sessions;
        int32_t fixed;
        int rtps;
        int psk;
        int submessage;
        uint32_t overhead;
    };
    // The three protections have different sizes, so each total shows which of them were added.
    fake_.generatorProperty.rtpsProtectionOverhead = 100;
    fake_.generatorProperty.rtpsPskProtectionOverhead = 50;
    fake_.generatorProperty.submessageProtectionOverhead = 30;
    // The base of 144 grows by 12 for a checksum, 12 for a timestamp, 8 for sessions and by the
    // inline QoS length: 144 + 12 + 12 + 8 + 8 = 184. With both RTPS protections on, only the 100
    // counts, giving 244; the pre-shared key and submessage parts add up, 144 + 50 + 30 = 224. A
    // fixed overhead of 77 replaces the whole sum.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 144}, {1, 0, 0, 0, 0, 0, 0, 0, 156},
        {0, 1, 0, 0, 0, 0, 0, 0, 156}, {0, 0, 36, 0, 0, 0, 0, 0, 180},
        {0, 0, 0, 1, 0, 0, 0, 0, 152}, {1, 1, 8, 1, 0, 0, 0, 0, 184},
        {0, 0, 0, 0, 0, 1, 1, 0, 244}, {0, 0, 0, 0, 0, 0, 1, 1, 224},
        {1, 1, 8, 1, 77, 1, 0, 1, 77},
    };
    for (const Case &c : cases) {
        fake_.generatorProperty.checksumEnabled = c.checksum;
        // Without a new sample the overhead cached by the previous case would be returned again.
        sample_ = COMMENDWriterSample{};
        sample_.sample.serializedData = data_;
        sample_.sample.hasSourceTimestamp = c.timestamp;
        sample_.sample.inlineQosLength = c.inlineQos;
        rw_.sessions = c.sessions;
        ro_.fixedOverhead = c.fixed;
        rw_.securityProperty.rtpsProtected = c.rtps;
        rw_.securityProperty.rtpsPskProtected = c.psk;
        rw_.securityProperty.submessageProtected = c.submessage;
        payload(10);
        ASSERT_EQ(check(1400), 1);
        EXPECT_EQ(sample_.protocolOverhead, c.overhead)
            << c.checksum << c.timestamp << c.inlineQos << c.sessions << c.fixed << c.rtps << c.psk
            << c.submessage;
    }
}

TEST_F(CanSampleBeSent, CachedSizesAreKeptWhateverTheDestination) {
    payload(5000);
    ASSERT_EQ(check(1400), 1);
    EXPECT_EQ(fragment_, 1);
    const uint32_t fragmentSize = sample_.fragmentDataSize;
    EXPECT_EQ(fragmentSize, 1000u) << "the writer's fragment size is the smaller";
    ro_.fragmentSize = 100; // changed afterwards: the cache stays
    // With 65000 bytes the sample would fit whole, and a new computation would give fragments of
    // 100; both sizes still come from the first call.
    ASSERT_EQ(check(65000), 1);
    EXPECT_EQ(sample_.fragmentDataSize, fragmentSize);
    // The cached overhead is that of DATA, although the sample was fragmented.
    EXPECT_EQ(sample_.protocolOverhead, kDataOverhead);
}

// The steps build on each other: the sample is never reset and each step changes only the field
// that causes the next refusal.
TEST_F(CanSampleBeSent, Refusals) {
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    payload(100);
    // The message size equals the overhead, so not even one byte of payload fits.
    EXPECT_EQ(check(kDataOverhead), 0) << "no room for any payload";
    EXPECT_EQ(log.count("does not fit in the destination transport MTU of 144 bytes"), 1)
        << log.all();
    EXPECT_EQ(sample_.protocolOverhead, 0u) << "a refusal caches nothing";

    ro_.maxDataSize = 0; // the writer does not fragment
    // 2000 + 144 exceeds 1400, so the sample needs the fragments this writer does not offer.
    payload(2000);
    EXPECT_EQ(check(1400), 0);
    EXPECT_EQ(log.count("Fragment data not supported by this writer."), 1) << log.all();

    ro_.maxDataSize = 1400;
    // The writer has no token bucket here. The choice of fragments is already stored when the
    // reliable send is refused, so fragment_ is 1 despite the result 0.
    EXPECT_EQ(check(1400, 1), 0);
    EXPECT_EQ(fragment_, 1);
    EXPECT_EQ(log.count("Reliable fragmented data requires asynchronous writer."), 1) << log.all();

    ro_.minTransportMessageSize = kFragOverhead; // a fragment would hold nothing
    EXPECT_EQ(check(1400), 0);
    EXPECT_EQ(log.count("does not fit in the minimum transport MTU of 160 bytes"), 1) << log.all();
    EXPECT_EQ(log.count("sample fragment size."), 1) << log.all();
    // None of the refusals left a fragment size behind.
    EXPECT_EQ(sample_.fragmentDataSize, 0u);

    ro_.encapsulationCount = 0;
    EXPECT_EQ(check(1400), 0) << "an encapsulation the writer does not have";
}

TEST_F(CanSampleBeSent, AReliableFragmentLeavesOutTheDirectedPart) {
    // A token bucket is what allows reliable fragments. Its address alone matters, so any non-null
    // pointer will do.
    auto *bucket = reinterpret_cast<MOXEventJobDispatcherTokenBucket *>(&fake_);
    ro_.tokenBucket = bucket;
    payload(5000);
    // The writer's limit is raised out of the way, so the transport size decides: 1400 - 80 =
    // 1320, against 1240 for a best-effort fragment.
    ro_.fragmentSize = 65535;
    ASSERT_EQ(check(1400, 1), 1);
    EXPECT_EQ(sample_.fragmentDataSize, 1400u - 80u);
}

TEST(FacadeSendAck, MessagesOfTheirOwn) {
    FakeComponents fake;
    COMMENDFacade facade{};
    facade.generator = reinterpret_cast<MIGGenerator *>(&fake);
    const MIGRtpsGuid writer{1, 2, 3, 0x102};
    const REDAWeakReference destination{reinterpret_cast<REDAWeakReferenceManager *>(&fake), 1, 1};
    {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        // Without destinations an ACK is a logged failure, while the APP_ACK below counts as
        // success; neither begins a message.
        EXPECT_EQ(COMMENDFacade_sendAck(&facade, nullptr, nullptr, 0, 0, 0, 0x107, &writer, nullptr,
                                        nullptr, 1, 0, nullptr, nullptr),
                  0);
        EXPECT_EQ(log.count("No destinations available to send ACKs/NACKs."), 1) << log.all();
        EXPECT_EQ(COMMENDFacade_sendAppAck(&facade, nullptr, 0, 0, 0, 0x107, &writer, nullptr,
                                           nullptr, nullptr, nullptr),
                  1);
        EXPECT_TRUE(fake.messages().empty()) << "nothing is sent";
    }
    int32_t size = 0;
    // Flags are cut to their low eight bits: 0x1FF is recorded as 255, and 0x302 below as 2.
    EXPECT_EQ(COMMENDFacade_sendAck(&facade, &size, &destination, 1, 0, 0x1FF, 0x107, &writer,
                                    nullptr, nullptr, 1, 0, nullptr, nullptr),
              1);
    EXPECT_EQ(size, 28);
    EXPECT_EQ(COMMENDFacade_sendAppAck(&facade, &destination, 1, 0, 0x302, 0x107, &writer, nullptr,
                                       nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(fake.messages(), (std::vector<std::string>{"begin 1", "ack 255", "finish", "begin 1",
                                                         "appAck 2", "finish"}));
    // The fake now fails after the message was begun, so the facade still has to finish it.
    fake.failAt = "addAck";
    size = 0;
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    EXPECT_EQ(COMMENDFacade_sendAck(&facade, &size, &destination, 1, 0, 0, 0x107, &writer, nullptr,
                                    nullptr, 1, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(log.count("!add ACK to MIG"), 1) << log.all();
    EXPECT_EQ(fake.messages().back(), "finish") << "the worker's message is closed";
    // The fake sets its size to 28 even when it fails, so the 0 shows that the facade reports a
    // size only on success.
    EXPECT_EQ(size, 0);
}

} // namespace
