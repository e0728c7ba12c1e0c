// A full-form participant announcement written by the generator into a pcap
// and decoded by tshark -V: every field must show as set, every parameter
// length must be a multiple of 4, and nothing may be malformed. Skipped
// when tshark is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "discFixture.h"
#include "discReplay.h"
#include "mig/generatorSupport.h"
#include "support/pcap.h"

using namespace migtest;

namespace {

MOXNetioLocator locator(unsigned char a, unsigned char b, unsigned char c, unsigned char d,
                        uint32_t port) {
    MOXNetioLocator l{};
    l.kind = 1;
    l.port = port;
    l.address.network_ordered_value[12] = a;
    l.address.network_ordered_value[13] = b;
    l.address.network_ordered_value[14] = c;
    l.address.network_ordered_value[15] = d;
    return l;
}

} // namespace

class ParticipantTshark : public GeneratorTest {};

TEST_F(ParticipantTshark, OurAnnouncementDecodesAsSet) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    DISCBuiltinTopicParticipantData data{};
    ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&data, 1), 1);
    PRESParticipantParameter &p = *data.parameter;
    data.guid = {kLocal.hostId, kLocal.appId, kLocal.instanceId, DISC_PARTICIPANT_OBJECT_ID};
    p.protocolVersion = 0x0205;
    p.vendorId = 0x0101;
    p.domainId = 0;
    p.leaseDuration = {30, 0};
    p.builtinEndpointMask = 0x00000C3F;
    unsigned char userBytes[] = {'h', 'e', 'l', 'l', 'o'};
    p.userDataQosPolicy = {sizeof(userBytes), sizeof(userBytes), userBytes};
    PRESProperty entries[2] = {};
    char strings[128] = {};
    p.propertyQosPolicy.properties = {2, 0, entries};
    p.propertyQosPolicy.stringMaximum = sizeof(strings);
    p.propertyQosPolicy.stringBuffer = strings;
    ASSERT_EQ(PRESPropertyQosPolicy_addPropertyWithType(&p.propertyQosPolicy, "probe.key",
                                                        "probe-value", 1,
                                                        PRES_PROPERTY_VALUE_KIND_STRING),
              1);
    char name[] = "ParticipantOne";
    p.participantName.name = name;
    p.metatrafficUnicastLocator.count = 1;
    p.metatrafficUnicastLocator.locators[0] = locator(192, 168, 1, 10, 7410);
    p.metatrafficMulticastLocator.count = 1;
    p.metatrafficMulticastLocator.locators[0] = locator(239, 255, 0, 1, 7400);
    p.defaultUnicastLocator.count = 1;
    p.defaultUnicastLocator.locators[0] = locator(192, 168, 1, 10, 7411);
    p.defaultMulticastLocator.count = 1;
    p.defaultMulticastLocator.locators[0] = locator(239, 255, 0, 1, 7401);

    pavo::test::Stream out(4096, pavo::test::kLittle);
    ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_serialize(nullptr, &data, out.get(), 1, 0, 1,
                                                              nullptr),
              1);
    const std::vector<unsigned char> payload = out.written();
    DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&data, 1);

    ASSERT_TRUE(begin());
    const MIGRtpsGuid reader{0, 0, 0, 0x000100C7};
    MIGGeneratorSample &s = sample(Bytes(payload.begin(), payload.end()));
    ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &reader, 0x000100C2, nullptr, &s, 0,
                                   env_.worker()),
              1);
    ASSERT_TRUE(finish());
    const std::string path = pavo::test::writeTempPcapUdp(
        "/tmp/discParticipantXXXXXX",
        {pavo::test::pcapDatagram(7410, 7400, sender_.messages.back())});
    ASSERT_FALSE(path.empty());
    const std::string text = pavo::test::tsharkDecode(path);
    std::remove(path.c_str());

    char guid[64];
    std::snprintf(guid, sizeof(guid), "%08x", kLocal.hostId);
    const std::vector<std::string> expected = {
        "PID_PARTICIPANT_GUID",
        guid,
        "0x000001c1",
        "PID_PROTOCOL_VERSION",
        "Protocol version: 2.5",
        "PID_VENDOR_ID",
        "vendorId: 01.01",
        "PID_USER_DATA",
        "PID_PROPERTY_LIST (1 propert",
        "probe.key",
        "probe-value",
        "PID_ENTITY_NAME",
        "ParticipantOne",
        "PID_DEFAULT_MULTICAST_LOCATOR (LOCATOR_KIND_UDPV4, 239.255.0.1:7401)",
        "PID_BUILTIN_ENDPOINT_SET",
        "0x00000c3f",
        "PID_DOMAIN_ID",
        "PID_PARTICIPANT_LEASE_DURATION",
        "30.000000 sec",
        "PID_METATRAFFIC_UNICAST_LOCATOR (LOCATOR_KIND_UDPV4, 192.168.1.10:7410)",
        "PID_METATRAFFIC_MULTICAST_LOCATOR (LOCATOR_KIND_UDPV4, 239.255.0.1:7400)",
        "PID_DEFAULT_UNICAST_LOCATOR (LOCATOR_KIND_UDPV4, 192.168.1.10:7411)",
        "PID_SENTINEL",
    };
    for (const std::string &t : expected) {
        EXPECT_NE(text.find(t), std::string::npos) << "missing \"" << t << "\" in\n" << text;
    }
    EXPECT_EQ(text.find("alformed"), std::string::npos) << text;
    EXPECT_NE(text.find("writerEntityId: ENTITYID_BUILTIN_PARTICIPANT_WRITER (0x000100c2)"),
              std::string::npos)
        << text;
    for (size_t at = text.find("parameterLength: "); at != std::string::npos;
         at = text.find("parameterLength: ", at + 1)) {
        const int length = std::atoi(text.c_str() + at + 17);
        EXPECT_EQ(length % 4, 0) << text.substr(at, 40);
    }
}
