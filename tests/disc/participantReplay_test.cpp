// Real participant announcements of two other implementations, taken from
// captures, through the full form's reader with the receive context of each
// message header. Every decoded field must equal tshark's decoding of the
// same frame; their disposes must give the participant's key hash. Skipped
// when tshark is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "discFixture.h"
#include "discReplay.h"
#include "pres/pres_parameterList.h"
#include "replayEndpoints.h"
#include "support/hex.h"
#include "support/logCapture.h"
#include "support/pcap.h"

namespace {

// The directory ends in a slash, so the capture's file name is appended to it directly.
const std::string kParticipantReplayDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";

// tshark's fields of each DATA(p) frame, by frame number.
constexpr const char *kFields[] = {"rtps.param.guid.hostId",
                                   "rtps.param.guid.appId",
                                   "rtps.param.guid.instanceId",
                                   "rtps.param.builtin_endpoint_set",
                                   "rtps.vendorId",
                                   "rtps.version",
                                   "rtps.param.ntpTime.sec",
                                   "rtps.locator.ipv4",
                                   "rtps.locator.port",
                                   "rtps.param.entityName",
                                   "rtps.property_name",
                                   "rtps.property_value",
                                   "rtps.domain_id",
                                   "rtps.param.userData",
                                   "rtps.param.id"};
using Frame = pavo::test::TsharkFrame;

// Keys are tshark's frame numbers. The display filter keeps the frames that hold a submessage from
// writer 0x000100c2, the same entity id participantData() selects, so both decoders look at the
// same traffic.
std::map<int, Frame> decode(const std::string &path) {
    return pavo::test::tsharkFrames(
        path, "rtps.sm.wrEntityId == 0x000100c2",
        std::vector<std::string>(std::begin(kFields), std::end(kFields)));
}

using pavo::test::be32;
using pavo::test::haveTshark;
using pavo::test::hex;
using pavo::test::read16;
using ParticipantData = pavo::test::CapturedData;
using ParticipantReplayEndpoint = pavo::test::ReplayParticipantEndpoint;

// One RTPS message can carry several DATA submessages, hence a list. An empty list means the
// message has none from this writer, and the replay loop then passes over it.
std::vector<ParticipantData> participantData(const std::string &message) {
    return pavo::test::capturedData(message, {0x000100C2u});
}

std::string participantReplayIpv4(const MOXNetioLocator &l) {
    const auto *a = reinterpret_cast<const unsigned char *>(&l.address);
    return std::to_string(a[12]) + "." + std::to_string(a[13]) + "." + std::to_string(a[14]) + "." +
           std::to_string(a[15]);
}

// The value of the first 4-byte parameter id of a PL_CDR_LE payload, or -1.
int32_t parameterValue(const std::vector<unsigned char> &payload, uint16_t id) {
    // The walk starts at 4 because the payload opens with a 4-octet encapsulation header. The loop
    // condition guarantees that the id and length of the next parameter can be read.
    for (size_t at = 4; at + 4 <= payload.size();) {
        const uint16_t pid = read16(payload.data() + at, true);
        const uint16_t length = read16(payload.data() + at + 2, true);
        // A parameter with the right id but another length is stepped over like any other. The
        // last test keeps the four value octets inside the payload.
        if (pid == id && length == 4 && at + 8 <= payload.size()) {
            const unsigned char *v = payload.data() + at + 4;
            // The top octet is widened to unsigned first, because shifting an int of 128 or more
            // left by 24 would not fit in a signed int.
            return static_cast<int32_t>(v[0] | (v[1] << 8) | (v[2] << 16) | (uint32_t{v[3]} << 24));
        }
        // Id 1 is the sentinel that closes a parameter list; whatever follows it is not a
        // parameter.
        if (pid == 1) {
            break;
        }
        // The length counts the value alone, so the 4 header octets are added: a 4-octet parameter
        // at offset 4 puts the next one at 12.
        at += 4 + length;
    }
    // The same value that compareWithTshark() expects in domainId when the parameter was not sent.
    return -1;
}

// Nearly all checks are EXPECTs, so one run reports every differing field of a frame. Values are
// compared as text in tshark's spelling, which fixes the number of hex digits. The where label
// names capture and frame in each failure.
void compareWithTshark(const DISCBuiltinTopicParticipantData &s, const Frame &f,
                       const std::vector<unsigned char> &payload, const std::string &where) {
    const PRESParticipantParameter &p = *s.parameter;
    // The RTPS message header has a version and a vendor id of its own, ahead of the parameters.
    // The last occurrence in the frame is therefore the announcement's. A field tshark did not
    // show gives an empty string.
    auto last = [&f](const char *name) {
        const auto &v = f.at(name);
        return v.empty() ? std::string() : v.back();
    };
    // For fields where the first occurrence is the one to compare. An absent field gives an empty
    // string, which is also what an unset name or empty user data must yield.
    auto first = [&f](const char *name) {
        const auto &v = f.at(name);
        return v.empty() ? std::string() : v.front();
    };
    // The three prefix words are compared only if tshark shows the GUID parameter; the object id
    // below is checked in either case.
    if (!f.at("rtps.param.guid.hostId").empty()) {
        EXPECT_EQ(hex(s.guid.hostId, 8), first("rtps.param.guid.hostId")) << where;
        EXPECT_EQ(hex(s.guid.appId, 8), first("rtps.param.guid.appId")) << where;
        EXPECT_EQ(hex(s.guid.instanceId, 8), first("rtps.param.guid.instanceId")) << where;
    }
    EXPECT_EQ(s.guid.objectId, DISC_PARTICIPANT_OBJECT_ID) << where;
    EXPECT_EQ(hex(p.builtinEndpointMask, 8), first("rtps.param.builtin_endpoint_set")) << where;
    EXPECT_EQ(hex(p.vendorId, 4), last("rtps.vendorId")) << where;
    EXPECT_EQ(hex(p.protocolVersion, 4), last("rtps.version")) << where;
    // The captures come from peers speaking 2.1 or 2.3, with the major number in the high octet. A
    // new capture of another version fails here until it is added.
    EXPECT_TRUE(p.protocolVersion == 0x0201 || p.protocolVersion == 0x0203) << where;
    EXPECT_EQ(std::to_string(p.leaseDuration.sec), first("rtps.param.ntpTime.sec")) << where;
    // tshark returns all locators of a frame as flat lists of addresses and ports, without the
    // parameter they belong to. The four locator lists are therefore pooled into "address:port"
    // strings.
    std::vector<std::string> ours;
    auto add = [&ours](const MOXNetioLocator *l, int count) {
        for (int i = 0; i < count; ++i) {
            ours.push_back(participantReplayIpv4(l[i]) + ":" + std::to_string(l[i].port));
        }
    };
    add(p.metatrafficUnicastLocator.locators, p.metatrafficUnicastLocator.count);
    add(p.metatrafficMulticastLocator.locators, p.metatrafficMulticastLocator.count);
    add(p.defaultUnicastLocator.locators, p.defaultUnicastLocator.count);
    add(p.defaultMulticastLocator.locators, p.defaultMulticastLocator.count);
    std::vector<std::string> theirs;
    const auto &ips = f.at("rtps.locator.ipv4");
    const auto &ports = f.at("rtps.locator.port");
    // The loop below indexes ports by the position in ips, so the sizes must agree. A failure
    // leaves this function only, and the replay goes on with the next frame.
    ASSERT_EQ(ips.size(), ports.size()) << where;
    for (size_t i = 0; i < ips.size(); ++i) {
        theirs.push_back(ips[i] + ":" + ports[i]);
    }
    // The pooling order above is fixed while a peer may send its locators in any order, so both
    // sides are sorted. Duplicates stay and must match in number.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(ours, theirs) << where;
    const auto &ids = f.at("rtps.param.id");
    const bool domainSent = std::find(ids.begin(), ids.end(), "0x000f") != ids.end();
    // tshark shows PID_DOMAIN_ID only as raw octets: its value is taken from
    // the payload, its presence from tshark's parameter ids.
    EXPECT_EQ(p.domainId, domainSent ? parameterValue(payload, 0x000F) : -1) << where;
    const std::string userData =
        pavo::test::hex(p.userDataQosPolicy.buffer, p.userDataQosPolicy.length);
    EXPECT_EQ(userData, first("rtps.param.userData")) << where;
    // A null name means that none was received; it is mapped to an empty string because
    // std::string cannot be built from a null pointer.
    EXPECT_EQ(std::string(p.participantName.name != nullptr ? p.participantName.name : ""),
              first("rtps.param.entityName"))
        << where;
    std::vector<std::string> names;
    std::vector<std::string> values;
    for (uint32_t i = 0; i < p.propertyQosPolicy.properties.length; ++i) {
        names.emplace_back(p.propertyQosPolicy.properties.properties[i].name);
        values.emplace_back(p.propertyQosPolicy.properties.properties[i].value);
    }
    // Names and values are not sorted: the properties must come out in the order in which they
    // were sent.
    EXPECT_EQ(names, f.at("rtps.property_name")) << where;
    EXPECT_EQ(values, f.at("rtps.property_value")) << where;
}

// Tallies by the form of the DATA submessage: full data, a serialized key as payload, or just a
// key hash in the inline QoS.
struct Counts {
    int announcements = 0;
    int keyOnly = 0;
    int keyHashOnly = 0;
};

// Reads the capture twice, as raw datagrams for the plugin and through tshark for the reference.
// Datagram i is matched with frame i + 1, which relies on every frame of the capture yielding one
// datagram, in order. The function returns a value, so it can use only EXPECT: gtest's fatal
// assertions need a void function.
Counts participantReplayReplay(const std::string &capture) {
    Counts counts;
    const std::vector<pavo::test::PcapDatagram> datagrams =
        pavo::test::readPcapUdp(kParticipantReplayDir + capture);
    const std::map<int, Frame> frames = decode(kParticipantReplayDir + capture);
    EXPECT_FALSE(datagrams.empty()) << capture;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const std::vector<ParticipantData> list = participantData(datagrams[i].payload);
        for (const ParticipantData &d : list) {
            const std::string where = capture + " frame " + std::to_string(i + 1);
            // The GUID a dispose must resolve to: the prefix of the message's source joined with
            // the fixed participant object id.
            const MIGRtpsGuid expected = {d.source.hostId, d.source.appId, d.source.instanceId,
                                          DISC_PARTICIPANT_OBJECT_ID};
            // Initialised here and finalized at the bottom of the loop body. All three branches
            // run through to that call, so a new early exit would have to finalize too.
            DISCBuiltinTopicParticipantData sample{};
            EXPECT_EQ(
                DISCBuiltinTopicParticipantCommonDataPluginSupport_initializeDataEx(&sample, 1), 1);
            ParticipantReplayEndpoint endpoint;
            // DATA flag 0x04 says that the payload is the full data, 0x08 that it is the key. With
            // neither set there is no payload to decode.
            if ((d.flags & 0x04) != 0) {
                pavo::test::Stream in(d.payload, pavo::test::kLittle);
                // The source of the enclosing message is handed over through the stream's
                // userContext, so it must be set before the call. The cast is needed because that
                // field is not const.
                in->userContext = const_cast<DISCMessageSource *>(&d.source);
                void *s = &sample;
                EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserialize(
                              &endpoint.data, &s, nullptr, in.get(), 1, 1, nullptr),
                          1)
                    << where;
                ++counts.announcements;
                const auto frame = frames.find(static_cast<int>(i + 1));
                EXPECT_NE(frame, frames.end()) << where;
                // tshark merges the fields of all submessages in a frame, so values can be
                // assigned to a sample only when the frame holds a single one. The iterator is
                // tested again because the EXPECT above does not stop the code.
                if (frame != frames.end() && list.size() == 1) {
                    compareWithTshark(sample, frame->second, d.payload, where);
                }
                // The first stream has been read to the end of the sample, so the key hash is
                // derived from a new one over the same payload.
                pavo::test::Stream again(d.payload, pavo::test::kLittle);
                again->userContext = const_cast<DISCMessageSource *>(&d.source);
                MIGRtpsKeyHash hash{};
                EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_serializedSampleToKeyHash(
                              &endpoint.data, again.get(), &hash, 1, nullptr),
                          1)
                    << where;
                // The hash holds the GUID in big-endian order, so its last octet is the low octet
                // of the participant object id 0x000001C1.
                EXPECT_EQ(hash.value[15], 0xC1) << where;
            } else if ((d.flags & 0x08) != 0) {
                pavo::test::Stream in(d.payload, pavo::test::kLittle);
                in->userContext = const_cast<DISCMessageSource *>(&d.source);
                void *s = &sample;
                EXPECT_EQ(DISCBuiltinTopicParticipantCommonDataPlugin_deserializeKey(
                              &endpoint.data, &s, nullptr, in.get(), 1, 1, nullptr),
                          1)
                    << where;
                EXPECT_EQ(std::memcmp(&sample.guid, &expected, sizeof(expected)), 0) << where;
                ++counts.keyOnly;
            } else {
                // The key hash travels in the inline QoS (0x0070).
                bool found = false;
                // Inline QoS has no encapsulation header. Its byte order comes from bit 0 of the
                // submessage flags, and the walk starts at offset 0.
                const bool little = (d.flags & 1) != 0;
                for (size_t at = 0; at + 4 <= d.inlineQos.size();) {
                    const uint16_t pid = read16(d.inlineQos.data() + at, little);
                    const uint16_t len = read16(d.inlineQos.data() + at + 2, little);
                    // 20 is the 4-octet parameter header plus the 16 octets of the hash.
                    if (pid == 0x0070 && len == 16 && at + 20 <= d.inlineQos.size()) {
                        // Only the GUID is filled in, since it is all the hash is made from; the
                        // parameter pointer stays null.
                        DISCBuiltinTopicParticipantData keyed{};
                        keyed.guid = expected;
                        MIGRtpsKeyHash hash{};
                        DISCBuiltinTopicParticipantCommonDataPlugin_instanceToKeyHash(
                            nullptr, &hash, &keyed, 0);
                        EXPECT_EQ(std::memcmp(hash.value, d.inlineQos.data() + at + 4, 16), 0)
                            << where;
                        found = true;
                    }
                    at += 4 + len;
                }
                // Without payload and key hash nothing in the submessage would tell which
                // participant is disposed.
                EXPECT_TRUE(found) << where;
                ++counts.keyHashOnly;
            }
            DISCBuiltinTopicParticipantCommonDataPluginSupport_finalizeDataEx(&sample, 1);
        }
    }
    return counts;
}

TEST(DiscParticipantReplay, PeerAnnouncementsDecodeAsTsharkDoes) {
    if (!haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    pavo::test::LogMasks quiet;
    const Counts cyclone = participantReplayReplay("cyclone_probe.pcap");
    const Counts ddsperf = participantReplayReplay("cyclone_ddsperf.pcap");
    const Counts fastdds = participantReplayReplay("fastdds_probe.pcap");
    // Each capture must hold at least one announcement, or the comparisons would pass without
    // having run. The dispose counts are only printed.
    EXPECT_GT(cyclone.announcements, 0);
    EXPECT_GT(ddsperf.announcements, 0);
    EXPECT_GT(fastdds.announcements, 0);
    std::printf("announcements %d/%d/%d, key-only disposes %d/%d/%d, key-hash disposes %d/%d/%d\n",
                cyclone.announcements, ddsperf.announcements, fastdds.announcements,
                cyclone.keyOnly, ddsperf.keyOnly, fastdds.keyOnly, cyclone.keyHashOnly,
                ddsperf.keyHashOnly, fastdds.keyHashOnly);
}

} // namespace
