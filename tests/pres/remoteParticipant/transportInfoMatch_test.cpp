// Transport information matching against a UDPv4 plugin and a shared
// memory stand-in installed in the participant's configurator: no remote
// information, differing message sizes on shared memory (same host or
// not) and on UDPv4, the older shared-memory class id of a 5.1 peer, and a
// property that is not a boolean.
#include <gtest/gtest.h>

#include "../participant/participantSecurityFixture.h"
#include "netio/netio_configurator.h"
#include "remoteParticipantAnnouncement.h"
#include "support/logCapture.h"
#include "transport/transport_udpv4.h"

namespace {

using pavo::test::LogCapture;
using prestest::Announcement;
using prestest::udpLocator;

constexpr int32_t kTransportInfoMatchShmem = PAVO_TRANSPORT_CLASSID_SHMEM;

class TransportMatch : public prestest::RemoteParticipants {
  protected:
    void SetUp() override {
        RemoteParticipants::SetUp();
        PAVO_Transport_UDP_Property p = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
        p.disable_interface_tracking = 1;
        p.send_ping = 0;
        udp_ = PAVO_Transport_UDPv4_newI(&p, nullptr, nullptr, nullptr);
        ASSERT_NE(udp_, nullptr);
        MOXNetioAliasList none{};
        REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
        ASSERT_TRUE(MOXNetioConfigurator_installTransportPlugin(configurator_, &handle, udp_, &none,
                                                                nullptr, worker_));
        installSharedMemory();
        saved_ = participant_->property.parameter.transportInfoSeq;
        participant_->property.parameter.transportInfoSeq = {2, 2, local_};
    }
    void installSharedMemory() {
        netiotest::FakePlugin &shmem = makePlugin(kTransportInfoMatchShmem, "shmem", 0, 65536);
        PAVO_Transport_Address_t a{};
        a.network_ordered_value[15] = 1;
        shmem.addInterface(a);
        (void)install(shmem);
    }
    void TearDown() override {
        participant_->property.parameter.transportInfoSeq = saved_;
        RemoteParticipants::TearDown();
    }
    ~TransportMatch() override {
        if (udp_ != nullptr) {
            udp_->delete_cEA(udp_, nullptr);
        }
    }
    int check(Announcement &a, int *match) {
        *match = -1;
        return PRESParticipant_checkTransportInfoMatching(
            participant_, &a.p, &a.p.metatrafficUnicastLocator, a.prefix(), match, worker_);
    }
    void announce(Announcement &a, std::initializer_list<MOXNetioTransportInfo> info) {
        size_t i = 0;
        for (const MOXNetioTransportInfo &entry : info) {
            remote_[i++] = entry;
        }
        a.p.transportInfoSeq = {4, static_cast<uint32_t>(i), remote_};
    }

    PAVO_Transport_Plugin *udp_ = nullptr;
    PRESTransportInfoSeq saved_{};
    MOXNetioTransportInfo local_[2] = {{1, 65507}, {kTransportInfoMatchShmem, 65536}};
    MOXNetioTransportInfo remote_[4] = {};
};

TEST_F(TransportMatch, NoRemoteInformation) {
    Announcement a(0x10);
    int match = -1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(check(a, &match), 1);
    EXPECT_EQ(match, 0);
    EXPECT_EQ(log.count("INVALID CONFIGURATION"), 0) << log.all("\n");
}

// Shared memory of another size: never used; said only when the UDP
// locators show the same host. An old peer of this vendor takes the
// address check, which a foreign host fails too.
TEST_F(TransportMatch, SharedMemorySizes) {
    for (const bool sameHost : {true, false}) {
        SCOPED_TRACE(sameHost);
        Announcement a(0x20);
        a.p.productVersion = {5, 3, 0, 0};
        a.p.metatrafficUnicastLocator.locators[0] =
            udpLocator(sameHost ? 0x7F000001 : 0xC0A86401, 7410);
        announce(a, {{1, 65507}, {kTransportInfoMatchShmem, 4096}});
        int match = -1;
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(check(a, &match), 1);
        EXPECT_EQ(match, 1);
        EXPECT_EQ(log.count("for shared memory of the remote participant"), sameHost ? 1 : 0)
            << log.all("\n");
    }
}

TEST_F(TransportMatch, UdpSizesWarnWithTheSmaller) {
    Announcement a(0x30);
    announce(a, {{1, 9000}});
    int match = -1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(check(a, &match), 1);
    EXPECT_EQ(match, 0);
    EXPECT_EQ(log.count("INVALID CONFIGURATION"), 1) << log.all("\n");
    EXPECT_EQ(log.count("Will lose RTPS packets with size > 9000."), 1) << log.all("\n");
}

TEST_F(TransportMatch, OlderSharedMemoryClassOnTheSameHost) {
    Announcement a(0x40);
    a.p.productVersion = {5, 1, 0, 0};
    a.p.metatrafficUnicastLocator.locators[0] = udpLocator(0x7F000001, 7410);
    announce(a, {{2, 65536}});
    int match = -1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(check(a, &match), 1);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(log.count("using the 'shmem' transport with class ID 2."), 1) << log.all("\n");
    EXPECT_EQ(log.count("does not match the class ID 16777216"), 1) << log.all("\n");
}

// A re-announcement checks again whenever the answer may differ: on every
// announcement while the check logs, and after a change of the announced
// or the local properties while it does not.
TEST_F(TransportMatch, ReannouncementsCheckAgainWhenTheAnswerMayChange) {
    const auto assertAnnouncement = [&](const Announcement &announced) {
        Announcement a(announced);
        int failReason = 0;
        return PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p,
                                                       worker_);
    };
    Announcement logging(0x60);
    announce(logging, {{1, 9000}});
    ASSERT_EQ(assertAnnouncement(logging), 1);
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(assertAnnouncement(logging), 1);
        EXPECT_EQ(assertAnnouncement(logging), 1);
        EXPECT_EQ(log.count("Will lose RTPS packets with size > 9000."), 2) << log.all("\n");
    }
    Announcement quiet(0x70);
    ASSERT_EQ(assertAnnouncement(quiet), 1);
    ASSERT_EQ(assertAnnouncement(quiet), 1);
    prestest::Properties notBoolean;
    notBoolean.add("dds.transport.use_530_shmem_locator_matching", "maybe");
    Announcement changed(quiet);
    changed.p.propertyQosPolicy = notBoolean.policy();
    EXPECT_EQ(assertAnnouncement(changed), 0);
    EXPECT_EQ(assertAnnouncement(quiet), 1);
    // The same property in the local list.
    PRESParticipantProperty property = participant_->property;
    property.parameter.propertyQosPolicy = notBoolean.policy();
    int isChanged = 0;
    ASSERT_EQ(PRESParticipant_storeMutableProperty(participant_, &isChanged, &property, worker_),
              PRES_RETURN_OK);
    EXPECT_EQ(assertAnnouncement(quiet), 0);
    prestest::Properties none;
    property = participant_->property;
    property.parameter.propertyQosPolicy = none.policy();
    ASSERT_EQ(PRESParticipant_storeMutableProperty(participant_, &isChanged, &property, worker_),
              PRES_RETURN_OK);
    EXPECT_EQ(assertAnnouncement(quiet), 1);
}

TEST_F(TransportMatch, PropertyNotABooleanFailsTheAssertion) {
    prestest::Properties properties;
    properties.add("dds.transport.use_530_shmem_locator_matching", "maybe");
    Announcement a(0x50);
    a.p.propertyQosPolicy = properties.policy();
    announce(a, {{1, 65507}});
    int match = -1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(check(a, &match), 0);
    EXPECT_EQ(log.count("does not have a boolean value"), 1) << log.all("\n");
    int failReason = 0;
    EXPECT_EQ(
        PRESParticipant_assertRemoteParticipant(participant_, &failReason, &a.guid, &a.p, worker_),
        0);
    EXPECT_EQ(failReason, PRES_RETURN_ERROR);
}

} // namespace
