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

// Kind 1 is UDPv4. The address goes into octets 12 to 15, and the value initialisation leaves the
// twelve before them zero.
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

// The inherited helpers have to be called in order: makeGenerator() once, then begin(),
// MIGGenerator_addData() and finish() for each message. After finish() the message is the last
// entry of sender_.messages.
class ParticipantTshark : public GeneratorTest {};

// The path is sample, serialized payload, DATA submessage, pcap file, tshark text. Each step needs
// the result of the one before, so they are ASSERTs; the checks on the text are EXPECTs and all
// get reported.
TEST_F(ParticipantTshark, OurAnnouncementDecodesAsSet) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    DISCBuiltinTopicParticipantData data{};
    // data.parameter is null until this call, so the reference below may only be taken afterwards.
    ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&data, 1), 1);
    PRESParticipantParameter &p = *data.parameter;
    data.guid = {kLocal.hostId, kLocal.appId, kLocal.instanceId, DISC_PARTICIPANT_OBJECT_ID};
    // The high octet is the major number, so 0x0205 must show as "2.5"; the vendor id 0x0101
    // likewise shows as "01.01".
    p.protocolVersion = 0x0205;
    p.vendorId = 0x0101;
    p.domainId = 0;
    p.leaseDuration = {30, 0};
    p.builtinEndpointMask = 0x00000C3F;
    // The policy refers to this local array, which therefore has to live until the sample has been
    // serialized.
    unsigned char userBytes[] = {'h', 'e', 'l', 'l', 'o'};
    p.userDataQosPolicy = {sizeof(userBytes), sizeof(userBytes), userBytes};
    PRESProperty entries[2] = {};
    char strings[128] = {};
    // Room for two entries with none in use yet. The one property added below must make tshark
    // report a count of 1.
    p.propertyQosPolicy.properties = {2, 0, entries};
    p.propertyQosPolicy.stringMaximum = sizeof(strings);
    p.propertyQosPolicy.stringBuffer = strings;
    ASSERT_EQ(PRESPropertyQosPolicy_addPropertyWithType(&p.propertyQosPolicy, "probe.key",
                                                        "probe-value", 1,
                                                        PRES_PROPERTY_VALUE_KIND_STRING),
              1);
    char name[] = "ParticipantOne";
    p.participantName.name = name;
    // The four locators have four different ports, and the expected texts pair each parameter name
    // with its own. A list written under another's parameter id would show.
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
    // The payload is a separate vector by now, so the sample is no longer needed.
    DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&data, 1);

    ASSERT_TRUE(begin());
    // The reader is the participant reader's entity id with a zero prefix, as the message is not
    // meant for one particular participant.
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
    // Removed before the checks, so that a failing expectation does not leave the temporary file
    // behind.
    std::remove(path.c_str());

    char guid[64];
    // tshark prints GUID words as eight hex digits, so leading zeros must be kept.
    std::snprintf(guid, sizeof(guid), "%08x", kLocal.hostId);
    // Plain substrings, each searched from the start of the text, so their order here does not
    // matter. "(1 propert" stops early to be independent of how tshark ends the word.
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
    // Without its first letter the word matches both "Malformed" and "malformed".
    EXPECT_EQ(text.find("alformed"), std::string::npos) << text;
    EXPECT_NE(text.find("writerEntityId: ENTITYID_BUILTIN_PARTICIPANT_WRITER (0x000100c2)"),
              std::string::npos)
        << text;
    for (size_t at = text.find("parameterLength: "); at != std::string::npos;
         at = text.find("parameterLength: ", at + 1)) {
        // 17 is the length of "parameterLength: ", so atoi starts at the first digit and stops
        // after the last.
        const int length = std::atoi(text.c_str() + at + 17);
        EXPECT_EQ(length % 4, 0) << text.substr(at, 40);
    }
}

// Several properties of odd lengths (an empty value among them), user data
// of one octet, names of one and two characters and two tokens whose binary
// values end off a 4-byte boundary, in either byte order: tshark reads each
// as written and finds nothing malformed.
TEST_F(ParticipantTshark, OddLengthValuesDecodeToTheirValues) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    makeGenerator();
    // CDR strings count their terminating zero and are padded to 4: "a" takes 2 octets and 2 of
    // padding, "bc" 3 and 1, "def" 4 and none, and the empty value 1 and 3. Every possible amount
    // of padding thus occurs.
    char names[3][4] = {"a", "bc", "def"};
    char values[3][4] = {"b", "", "ghi"};
    PRESProperty entries[3];
    for (int i = 0; i < 3; ++i) {
        entries[i] = {names[i], values[i], 1};
    }
    char identityClass[] = "I";
    char permissionsClass[] = "Pe";
    char binaryName[] = "bn";
    // Three octets need one of padding before whatever follows the binary value.
    unsigned char octets[3] = {7, 8, 9};
    PRESBinaryProperty binary = {binaryName, {3, 3, octets}, 1};
    unsigned char user[1] = {0x5A};
    char name[] = "n";
    char role[] = "ro";
    std::vector<pavo::test::PcapDatagram> datagrams;
    // Each pass builds a sample of its own and appends one datagram, so a single tshark run covers
    // both byte orders.
    for (unsigned char order : {pavo::test::kLittle, pavo::test::kBig}) {
        DISCBuiltinTopicParticipantData data{};
        ASSERT_EQ(DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&data, 1), 1);
        PRESParticipantParameter &p = *data.parameter;
        // A copy of the parameter as initialisation left it, taken before its pointers are aimed
        // at the local arrays.
        const PRESParticipantParameter kept = p;
        data.guid = {kLocal.hostId, kLocal.appId, kLocal.instanceId, DISC_PARTICIPANT_OBJECT_ID};
        p.protocolVersion = 0x0205;
        p.vendorId = 0x0101;
        p.domainId = 0;
        p.builtinEndpointMask = 0x00000C3F;
        p.userDataQosPolicy = {1, 1, user};
        p.propertyQosPolicy.properties = {3, 3, entries};
        p.participantName = {name, role};
        // The identity token gets the first property and the permissions token the other two. Read
        // one after the other, they repeat the order of the property list.
        p.participantSecurityTokens.identityToken = {
            identityClass, {1, 1, entries}, {1, 1, &binary}};
        p.participantSecurityTokens.permissionsToken = {
            permissionsClass, {2, 2, entries + 1}, {1, 1, &binary}};
        p.metatrafficUnicastLocator.count = 1;
        p.metatrafficUnicastLocator.locators[0] = locator(127, 0, 0, 1, 7410);
        pavo::test::Stream out(4096, order);
        // An EXPECT, so that a failure still reaches the restoring and finalizing of the sample
        // below.
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_serialize(nullptr, &data, out.get(), 1, 0,
                                                                  1, nullptr),
                  1);
        const std::vector<unsigned char> payload = out.written();
        // Puts back the pointers that initialisation set, so that finalize does not meet those to
        // the local arrays.
        p = kept;
        DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&data, 1);
        ASSERT_TRUE(begin());
        const MIGRtpsGuid reader{0, 0, 0, 0x000100C7};
        MIGGeneratorSample &s = sample(Bytes(payload.begin(), payload.end()));
        ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &reader, 0x000100C2, nullptr, &s, 0,
                                       env_.worker()),
                  1);
        ASSERT_TRUE(finish());
        datagrams.push_back(pavo::test::pcapDatagram(7410, 7400, sender_.messages.back()));
    }
    const std::string path =
        pavo::test::writeTempPcapUdp("/tmp/discParticipantOddXXXXXX", datagrams);
    ASSERT_FALSE(path.empty());
    // Every field that is read with f.at() below has to be named in this list.
    const auto frames = pavo::test::tsharkFrames(
        path, "rtps",
        {"rtps.param.userData", "rtps.property_name", "rtps.property_value",
         "rtps.param.entityName", "rtps.param.roleName", "rtps.param.id", "rtps.param.length",
         "_ws.malformed", "_ws.expert"});
    std::remove(path.c_str());
    // One frame for each byte order.
    ASSERT_EQ(frames.size(), 2u);
    using Texts = std::vector<std::string>;
    int announcements = 0;
    for (const auto &[number, f] : frames) {
        SCOPED_TRACE(number);
        pavo::test::expectCleanParameters(f);
        const Texts &ids = f.at("rtps.param.id");
        // Written as at + 1 < size because size() - 1 would wrap around to a huge value for an
        // empty list. It also keeps ids[at + 1] in range.
        for (size_t at = 0; at + 1 < ids.size(); ++at) {
            // Each announcement holds both tokens, one after the other.
            if (ids[at] == "0x1001") {
                EXPECT_EQ(ids[at + 1], "0x1002");
                ++announcements;
            }
        }
        const Texts &userData = f.at("rtps.param.userData");
        for (const std::string &u : userData) {
            EXPECT_EQ(u, "5a");
        }
        // The property list, then the tokens' properties as far as tshark
        // shows them: the same three entries again.
        const Texts &propertyNames = f.at("rtps.property_name");
        const Texts &propertyValues = f.at("rtps.property_value");
        // Both lists are indexed with the same i below, so their sizes must agree first.
        ASSERT_EQ(propertyValues.size(), propertyNames.size());
        for (size_t i = 0; i < propertyNames.size(); ++i) {
            // Indexes 0 to 2 are the property list. If the tokens are shown, index 3 is the
            // identity token's entry 0, and 4 and 5 are the permissions token's entries 1 and 2,
            // so i % 3 gives the entry throughout.
            EXPECT_EQ(propertyNames[i], names[i % 3]) << i;
            EXPECT_EQ(propertyValues[i], values[i % 3]) << i;
        }
        // A lower bound, since the number depends on whether tshark lists the tokens' properties
        // too. It also rules out an empty list, for which the loop above would check nothing.
        EXPECT_GE(propertyNames.size(), 3u);
        EXPECT_EQ(userData.size(), 1u);
        for (const std::string &n : f.at("rtps.param.entityName")) {
            EXPECT_EQ(n, "n");
        }
        for (const std::string &r : f.at("rtps.param.roleName")) {
            EXPECT_EQ(r, "ro");
        }
    }
    // The token check sits inside a condition and would pass silently if no token were found. The
    // count proves that it ran once for each byte order.
    EXPECT_EQ(announcements, 2);
}
