// The remote participant record: which announced changes compare equal, the
// copies of configuration and bootstrap data with their capacities, the name
// readers, the printout, and the finalizers that give the buffers back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pres/pres_participantUtility.h"
#include "reda/reda_fastBuffer.h"
#include "remoteParticipantFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using prestest::udpLocator;

class RemoteRecord : public prestest::RemoteParticipants {
  protected:
    void configure() override {
        property_.participantUserDataMax = 8;
        property_.participantPropertyListMaxLength = 3;
        property_.participantPropertyStringMaxLength = 256;
    }
    void SetUp() override {
        RemoteParticipants::SetUp();
        PRESRemoteParticipantRW rw{};
        rw.configReceived = 1;
        ASSERT_TRUE(insert(remote_, rw));
    }
    int copyConfig(const PRESParticipantParameter &parameter) {
        int result = 0;
        EXPECT_TRUE(withRecord(remote_, [&](PRESRemoteParticipantRW *rw) {
            result = PRESParticipant_copyMutableRemoteParticipantConfigPropertyToRW(
                participant_, rw, &parameter, remote_);
        }));
        return result;
    }
    int copyBootstrap(const PRESParticipantParameter &parameter) {
        int result = 0;
        EXPECT_TRUE(withRecord(remote_, [&](PRESRemoteParticipantRW *rw) {
            result = PRESParticipant_copyMutableRemoteParticipantBootstrapPropertyToRW(
                participant_, rw, &parameter, remote_, worker_);
        }));
        return result;
    }
    PRESRemoteParticipantRW record() {
        PRESRemoteParticipantRW out{};
        EXPECT_TRUE(withRecord(remote_, [&](PRESRemoteParticipantRW *rw) { out = *rw; }));
        return out;
    }
    int tagProperties() {
        const PRESRemoteParticipantRW rw = record();
        int n = 0;
        for (uint32_t i = 0; i < rw.propertyQosPolicy.properties.length; ++i) {
            n += std::string(rw.propertyQosPolicy.properties.properties[i].name) ==
                 "dds.domain_participant.domain_tag";
        }
        return n;
    }
    const uint32_t remote_[3] = {0x0A000001, 2, 3};
};

TEST_F(RemoteRecord, BootstrapCompareIgnoresMasksWithoutTheValidBitAndTheDomainTag) {
    PRESRemoteParticipantRW rw{};
    rw.protocolVersion = 0x0203;
    rw.vendorId = 0x010F;
    rw.leaseDuration = {20, 0};
    rw.securityProtectionInfo[0] = 0x3;
    PRESParticipantParameter p{};
    p.protocolVersion = 0x0203;
    p.vendorId = 0x010F;
    p.leaseDuration = {20, 0};
    p.domainTag = "another tag";
    p.participantSecurityProtectionInfo.bitmask = 0x5;
    EXPECT_EQ(PRESParticipant_compareRemoteParticipantImmutableBootstrapRwWithProperty(&rw, &p), 0);

    struct Case {
        const char *what;
        void (*change)(PRESParticipantParameter &);
        int expected;
    };
    const Case cases[] = {
        {"valid protection mask",
         [](PRESParticipantParameter &q) {
             q.participantSecurityProtectionInfo.bitmask |= 0x80000000u;
         },
         -1},
        {"longer lease", [](PRESParticipantParameter &q) { q.leaseDuration.sec = 30; }, -1},
        {"older protocol", [](PRESParticipantParameter &q) { q.protocolVersion = 0x0201; }, 1},
        {"signed product version",
         [](PRESParticipantParameter &q) {
             q.productVersion = {0x80, 0, 0, 0};
         },
         1},
        {"service kind", [](PRESParticipantParameter &q) { q.serviceQosPolicy.kind = 1; }, -1},
    };
    for (const Case &c : cases) {
        PRESParticipantParameter q = p;
        c.change(q);
        EXPECT_EQ(PRESParticipant_compareRemoteParticipantImmutableBootstrapRwWithProperty(&rw, &q),
                  c.expected)
            << c.what;
    }
}

TEST_F(RemoteRecord, DomainTagWithoutPropertiesIsOnePropertyEvenWhenRepeated) {
    PRESParticipantParameter p{};
    p.domainTag = "tag";
    ASSERT_EQ(copyConfig(p), 1);
    EXPECT_EQ(tagProperties(), 1);
    ASSERT_EQ(copyConfig(p), 1);
    EXPECT_EQ(tagProperties(), 1);
    p.domainTag = nullptr;
    ASSERT_EQ(copyConfig(p), 1);
    EXPECT_EQ(record().propertyQosPolicy.properties.properties, nullptr) << "buffer returned";
}

TEST_F(RemoteRecord, EmptyUserDataAfterNonEmptyReturnsTheBufferAndOversizedDataKeepsTheField) {
    unsigned char data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    PRESParticipantParameter p{};
    p.userDataQosPolicy = {sizeof(data), 4, data};
    ASSERT_EQ(copyConfig(p), 1);
    ASSERT_NE(record().userDataQosPolicy.buffer, nullptr);
    EXPECT_EQ(record().userDataQosPolicy.length, 4u);

    LogCapture capture(PRESLog_setBitmaps);
    p.userDataQosPolicy.length = 9; // one past the participant's maximum
    EXPECT_EQ(copyConfig(p), 1);
    EXPECT_EQ(capture.count("User data of remote DP (GUID: 0x0A000001,0x00000002,0x00000003): 9 "
                            "bytes, the limit is 8."),
              1)
        << capture.all("\n");
    EXPECT_EQ(record().userDataQosPolicy.length, 4u) << "the field keeps its previous value";

    p.userDataQosPolicy.length = 0;
    ASSERT_EQ(copyConfig(p), 1);
    EXPECT_EQ(record().userDataQosPolicy.buffer, nullptr);
    EXPECT_EQ(record().userDataQosPolicy.length, 0u);
}

TEST_F(RemoteRecord, AnnouncedCountsAreClampedToTheRecordsCapacityWithOneWarningEach) {
    PRESParticipantParameter p{};
    p.vendorBuiltinEndpointMask = 0x40;
    p.metatrafficUnicastLocator.count = 17;
    p.defaultUnicastLocator.count = -3;
    p.metatrafficMulticastLocator.count = 5;
    p.defaultMulticastLocator.count = 1000;
    for (auto &locator : p.metatrafficUnicastLocator.locators) {
        locator = udpLocator(0x7F000001, 7410);
    }
    PRESProperty entries[5] = {{const_cast<char *>("a"), const_cast<char *>("1"), 0},
                               {const_cast<char *>("b"), const_cast<char *>("2"), 0},
                               {const_cast<char *>("c"), const_cast<char *>("3"), 0},
                               {const_cast<char *>("d"), const_cast<char *>("4"), 0},
                               {const_cast<char *>("e"), const_cast<char *>("5"), 0}};
    p.propertyQosPolicy.properties = {5, 5, entries};
    LogCapture capture(PRESLog_setBitmaps);
    ASSERT_EQ(copyBootstrap(p), 1);
    ASSERT_EQ(copyConfig(p), 1);
    const PRESRemoteParticipantRW rw = record();
    EXPECT_EQ(rw.metatrafficUnicastLocator.count, 16);
    EXPECT_EQ(rw.defaultUnicastLocator.count, 0);
    EXPECT_EQ(rw.metatrafficMulticastLocator.count, 4);
    EXPECT_EQ(rw.defaultMulticastLocator.count, 4);
    EXPECT_EQ(rw.propertyQosPolicy.properties.length, 3u);
    for (const char *text : {"All 17 metatraffic unicast locators", "All 5 metatraffic multicast",
                             "All 1000 default multicast", "All 5 properties"}) {
        EXPECT_EQ(capture.count(text), 1) << text << "\n" << capture.all("\n");
    }
    // The default unicast list is copied by both steps: clamped once each.
    EXPECT_EQ(capture.count("All -3 default unicast locators"), 2);
}

TEST_F(RemoteRecord, BootstrapWithoutVendorBit0x40KeepsTheDefaultUnicastLocators) {
    PRESParticipantParameter p{};
    p.defaultUnicastLocator.count = 1;
    p.defaultUnicastLocator.locators[0] = udpLocator(0x7F000001, 7411);
    p.vendorBuiltinEndpointMask = 0x40;
    ASSERT_EQ(copyBootstrap(p), 1);
    p.vendorBuiltinEndpointMask = 0;
    p.defaultUnicastLocator.locators[0].port = 9999;
    ASSERT_EQ(copyBootstrap(p), 1);
    EXPECT_EQ(record().defaultUnicastLocator.locators[0].port, 7411u);
    EXPECT_EQ(record().vendorBuiltinEndpointMask, 0u);
}

TEST_F(RemoteRecord, NameFitsABufferOneLongerAndNotOneBeforeConfiguration) {
    char *name = static_cast<char *>(
        REDAFastBufferPool_getBufferWithSize(participant_->participantNamePool, -1));
    ASSERT_NE(name, nullptr);
    std::strcpy(name, "abcd");
    ASSERT_TRUE(
        withRecord(remote_, [&](PRESRemoteParticipantRW *rw) { rw->participantName.name = name; }));
    char buffer[8] = {};
    uint32_t length = 5;
    EXPECT_EQ(PRESParticipant_getRemoteParticipantName(participant_, buffer, &length, remote_, 0,
                                                       worker_),
              PRES_RETURN_OK);
    EXPECT_STREQ(buffer, "abcd");
    length = 4;
    EXPECT_EQ(PRESParticipant_getRemoteParticipantName(participant_, buffer, &length, remote_, 0,
                                                       worker_),
              PRES_RETURN_BAD_PARAMETER);
    EXPECT_EQ(length, 5u);
    length = 4;
    EXPECT_EQ(PRESParticipant_getRemoteParticipantName(participant_, buffer, &length, remote_, 1,
                                                       worker_),
              PRES_RETURN_OK);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(PRESParticipant_getRemoteParticipantName(participant_, nullptr, &length, remote_, 0,
                                                       worker_),
              PRES_RETURN_OK);
    EXPECT_EQ(length, 5u);

    ASSERT_TRUE(withRecord(remote_, [](PRESRemoteParticipantRW *rw) { rw->configReceived = 0; }));
    EXPECT_EQ(PRESParticipant_getRemoteParticipantName(participant_, buffer, &length, remote_, 0,
                                                       worker_),
              PRES_RETURN_NOT_FOUND);
    const uint32_t unknown[3] = {9, 9, 9};
    EXPECT_EQ(PRESParticipant_getRemoteParticipantName(participant_, buffer, &length, unknown, 0,
                                                       worker_),
              PRES_RETURN_NOT_FOUND);
}

TEST_F(RemoteRecord, PrinterShowsTheRecordsFieldsAndNoHandles) {
    PRESRemoteParticipantRW rw{};
    rw.protocolVersion = 0x0201;
    rw.vendorId = 0x0110;
    rw.productVersion = {7, 3, 1, 0};
    rw.domainId = 5;
    rw.unregistered = 1;
    rw.autoLivelinessTs = {1000, 7};
    LogCapture capture(PRESLog_setBitmaps);
    PRESParticipant_printRemoteParticipantRW(&rw, "rw", 0);
    EXPECT_TRUE(capture.inOrder(
        {"protocolVersion = 513", "vendorId = 272", "productVersion = 7.3.1.0", "domain = 5",
         "serviceQosPolicy kind = 0", "unregistered = 1", "autoLivelinessTs = (1000, 7)"}))
        << capture.all("\n");
    capture.clear();
    PRESParticipant_printRemoteParticipantRW(&rw, MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL, 0);
    EXPECT_EQ(capture.count("5,1"), 1) << capture.all("\n");
}

TEST_F(RemoteRecord, RemovingTheRecordGivesItsBuffersBack) {
    unsigned char data[4] = {1, 2, 3, 4};
    PRESParticipantParameter p{};
    p.userDataQosPolicy = {4, 4, data};
    p.domainTag = "tag";
    ASSERT_EQ(copyConfig(p), 1);
    const auto before = prestest::liveBlocks();
    {
        pavo::pres::participant::TableCursor cursor(participant_->cursors.remoteParticipant[0],
                                                    "remoteParticipant", worker_);
        ASSERT_TRUE(cursor.startedAndLocked());
        const PRESRemoteParticipantKey key{remote_[0], remote_[1], remote_[2]};
        ASSERT_TRUE(cursor.gotoKey(&key));
        ASSERT_TRUE(cursor.remove());
    }
    cleanup(); // the table finalizes the dropped record
    EXPECT_LE(prestest::liveBlocks(), before);
    EXPECT_FALSE(exists(remote_));
}

} // namespace
