// Real writer and reader announcements of two other implementations, taken
// from captures, through the publication and subscription readers with the
// receive context of each message header. Every decoded field must equal
// tshark's decoding of the same frame; their disposes must give the
// endpoint's key. Skipped when tshark is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "disc/disc_builtinEndpoint.h"
#include "discFixture.h"
#include "discReplay.h"
#include "endpointSupport.h"
#include "pres/pres_property.h"
#include "replayEndpoints.h"
#include "support/logCapture.h"
#include "support/pcap.h"

namespace {

using pavo::test::CapturedData;
using pavo::test::hex;
using pavo::test::read16;
using pavo::test::TsharkFrame;
using Endpoints = pavo::test::ReplayEndpoints;

const std::string kDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";
// The writer entity ids that publication and subscription announcements come from. The tshark
// filter in replay() spells out the same two values, so they must change together.
constexpr uint32_t kEndpointReplayPublications = 0x000003C2u;
constexpr uint32_t kSubscriptions = 0x000004C2u;

// The comparisons look fields up by these names, so a field used in a check has to be listed here
// too.
const std::vector<std::string> kEndpointReplayFields = {"rtps.param.endpoint_guid",
                                                        "rtps.param.participant_guid",
                                                        "rtps.param.topicName",
                                                        "rtps.param.typeName",
                                                        "rtps.reliability_kind",
                                                        "rtps.durability",
                                                        "rtps.ownership",
                                                        "rtps.liveliness.kind",
                                                        "rtps.param.data_representation",
                                                        "rtps.param.partition",
                                                        "rtps.param.userData",
                                                        "rtps.locator.ipv4",
                                                        "rtps.locator.port",
                                                        "rtps.param.id",
                                                        "rtps.param.ntpTime.sec",
                                                        "_ws.malformed"};

// Gives 32 hex digits without separators, the form tshark prints a GUID in, so the two compare as
// plain text. With the terminator that is 33 of the 40 characters.
std::string endpointReplayGuidText(const MIGRtpsGuid &g) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x%08x%08x%08x", g.hostId, g.appId, g.instanceId,
                  g.objectId);
    return text;
}

// An empty result means the frame doesn't carry the parameter; compareCommon then expects the
// policy's default.
std::string first(const TsharkFrame &f, const std::string &name) {
    const auto &v = f.at(name);
    return v.empty() ? std::string() : v.front();
}

// The raw value of the first parameter id of a PL_CDR_LE payload.
std::vector<unsigned char> rawParameter(const std::vector<unsigned char> &payload, uint16_t id) {
    // Starts behind the 4-octet encapsulation header. Each parameter is a 2-octet id, a 2-octet
    // length and the value, so one at offset 4 with length 8 is followed by the next at 16.
    for (size_t at = 4; at + 4 <= payload.size();) {
        const uint16_t pid = read16(payload.data() + at, true);
        const uint16_t length = read16(payload.data() + at + 2, true);
        // A value that would run past the payload is not returned; the step below then leaves the
        // loop.
        if (pid == id && at + 4 + length <= payload.size()) {
            return {payload.begin() + static_cast<long>(at) + 4,
                    payload.begin() + static_cast<long>(at) + 4 + length};
        }
        // Id 1 is the sentinel that ends a parameter list; what follows is not a parameter.
        if (pid == 1) {
            break;
        }
        at += 4 + length;
    }
    // Empty stands for an absent parameter, which lets replayReader pass over its type consistency
    // check.
    return {};
}

std::string ipv4(const MOXNetioLocator &l) {
    // An RTPS locator address has 16 octets, and an IPv4 address sits in the last four.
    const auto *a = reinterpret_cast<const unsigned char *>(&l.address);
    return std::to_string(a[12]) + "." + std::to_string(a[13]) + "." + std::to_string(a[14]) + "." +
           std::to_string(a[15]);
}

// The wire seconds of a received duration: the infinite time reads back as
// DURATION_INFINITE's.
std::string wireSeconds(const MOXNtpTime &t) {
    return t.sec >= 0x7FFFFFFF ? "2147483647" : std::to_string(t.sec);
}

// The fields both forms have.
template <class P>
void compareCommon(const MIGRtpsGuid &guid, const P &p, const TsharkFrame &f,
                   const std::vector<unsigned char> &payload, int32_t defaultReliability,
                   const std::string &where) {
    EXPECT_EQ(endpointReplayGuidText(guid), first(f, "rtps.param.endpoint_guid")) << where;
    EXPECT_EQ(std::string(p.topic), first(f, "rtps.param.topicName")) << where;
    EXPECT_EQ(std::string(p.typeName), first(f, "rtps.param.typeName")) << where;
    const std::string reliability = first(f, "rtps.reliability_kind");
    // tshark prints the kind as a hex number, which base 16 parses with its 0x prefix. The default
    // differs by side, so the caller gives it: 2 (reliable) for writers, 1 (best effort) for
    // readers.
    EXPECT_EQ(p.reliabilityQosPolicy.kind,
              reliability.empty() ? defaultReliability : std::stoi(reliability, nullptr, 16))
        << where;
    const std::string durability = first(f, "rtps.durability");
    // For durability, ownership and liveliness an absent parameter means kind 0 on both sides, so
    // one default serves.
    EXPECT_EQ(p.durabilityQosPolicy.kind,
              durability.empty() ? 0 : std::stoi(durability, nullptr, 16))
        << where;
    const std::string ownership = first(f, "rtps.ownership");
    EXPECT_EQ(p.ownershipQosPolicy.kind, ownership.empty() ? 0 : std::stoi(ownership, nullptr, 16))
        << where;
    const std::string liveliness = first(f, "rtps.liveliness.kind");
    EXPECT_EQ(p.livelinessQosPolicy.kind,
              liveliness.empty() ? 0 : std::stoi(liveliness, nullptr, 16))
        << where;
    std::vector<std::string> representation;
    for (int32_t i = 0; i < p.dataRepresentationQosPolicy.length; ++i) {
        representation.push_back(std::to_string(p.dataRepresentationQosPolicy.ids[i]));
    }
    // The whole list is compared in order; an announcement without the parameter must give an
    // empty list on both sides.
    EXPECT_EQ(representation, f.at("rtps.param.data_representation")) << where;
    std::vector<std::string> partition;
    // The decoded partition names are held in one comma-separated string, while tshark lists them
    // one by one. Length 0 means no names, and the buffer is then not read.
    if (p.partitionQosPolicy.length != 0) {
        partition = pavo::test::split(std::string(p.partitionQosPolicy.buffer), ',');
    }
    EXPECT_EQ(partition, f.at("rtps.param.partition")) << where;
    std::string userData;
    for (uint32_t i = 0; i < p.userDataQosPolicy.length; ++i) {
        // hex() puts 0x in front, which substr(2) cuts off, so the octet 0x0a adds "0a" as in
        // tshark's run of digits.
        userData += hex(p.userDataQosPolicy.buffer[i], 2).substr(2);
    }
    EXPECT_EQ(userData, first(f, "rtps.param.userData")) << where;
    const auto &ids = f.at("rtps.param.id");
    // 0x0023 is the deadline parameter. tshark gives the seconds of the frame's durations as one
    // list without saying which policy each belongs to, so the check asks only that the decoded
    // deadline is among them.
    if (std::find(ids.begin(), ids.end(), "0x0023") != ids.end()) {
        const auto &seconds = f.at("rtps.param.ntpTime.sec");
        EXPECT_NE(std::find(seconds.begin(), seconds.end(), wireSeconds(p.deadlineQosPolicy)),
                  seconds.end())
            << where;
    } else {
        // Without the parameter the deadline must have stayed at its infinite default.
        EXPECT_GE(p.deadlineQosPolicy.sec, 0xFFFFFFFF) << where;
    }
    // A frame that tshark itself can't decode fully would be no measure for the fields above.
    EXPECT_TRUE(f.at("_ws.malformed").empty()) << where;
    (void)payload;
}

template <int N>
std::vector<std::string> locatorTexts(const MOXNetioLocator (&l)[N], int32_t count) {
    std::vector<std::string> out;
    // Only the first count entries of the fixed array are in use; the others are left out.
    for (int32_t i = 0; i < count; ++i) {
        out.push_back(ipv4(l[i]) + ":" + std::to_string(l[i].port));
    }
    return out;
}

std::vector<std::string> tsharkLocators(const TsharkFrame &f) {
    std::vector<std::string> out;
    const auto &ips = f.at("rtps.locator.ipv4");
    const auto &ports = f.at("rtps.locator.port");
    // Address and port come as two parallel lists, paired by position; an entry without a partner
    // is dropped.
    for (size_t i = 0; i < ips.size() && i < ports.size(); ++i) {
        out.push_back(ips[i] + ":" + ports[i]);
    }
    return out;
}

// What one capture gave. compared counts the announcements held against tshark's decoding, and the
// test wants it equal to writers plus readers, so that none passes on decoding alone.
struct Counts {
    int writers = 0;
    int readers = 0;
    int keyOnly = 0;
    int keyHashOnly = 0;
    int typeConsistency = 0;
    int compared = 0;
    // guid, topic and type of each announcement of the frame being read
    std::vector<std::string> frameKeys;
};

// The same "guid|topic|type" form that replay() builds from tshark's lists.
std::string keyText(const MIGRtpsGuid &g, const char *topic, const char *type) {
    return endpointReplayGuidText(g) + "|" + topic + "|" + type;
}

// f is null when the frame's fields can't be tied to this one announcement. The decoding and the
// values taken from the message header are checked even then.
void replayWriter(Endpoints &e, const CapturedData &d, const TsharkFrame *f, Counts &counts,
                  const std::string &where) {
    void *handle = nullptr;
    auto *s = static_cast<DISCBuiltinTopicPublicationData *>(
        DISCBuiltinTopicPublicationDataPlugin_getSample(e.publications, &handle));
    ASSERT_NE(s, nullptr);
    pavo::test::Stream in(d.payload, pavo::test::kLittle);
    // The payload doesn't carry everything the sample needs: the participant GUID and vendor id
    // checked below come from the message header, so its source has to be on the stream before
    // deserializing.
    in->userContext = const_cast<DISCMessageSource *>(&d.source);
    void *p = s;
    EXPECT_EQ(DISCBuiltinTopicPublicationDataPlugin_deserialize(e.publications, &p, nullptr,
                                                                in.get(), 1, 1, nullptr),
              1)
        << where;
    ++counts.writers;
    if (f != nullptr) {
        ++counts.compared;
        // A writer that doesn't announce its reliability counts as reliable, kind 2.
        compareCommon(s->guid, *s->parameter, *f, d.payload, 2, where);
        auto ours = locatorTexts(s->parameter->unicastLocator.policy.locators,
                                 s->parameter->unicastLocator.policy.count);
        EXPECT_EQ(ours, tsharkLocators(*f)) << where;
    }
    // The expected participant GUID is the prefix from the message header with the participant's
    // fixed object id.
    const MIGRtpsGuid participant = {d.source.hostId, d.source.appId, d.source.instanceId,
                                     DISC_PARTICIPANT_OBJECT_ID};
    EXPECT_EQ(std::memcmp(&s->participantGuid, &participant, sizeof(participant)), 0) << where;
    EXPECT_EQ(s->parameter->vendorId, d.source.vendorId) << where;
    // Copies the texts out before the sample, which holds them, goes back.
    counts.frameKeys.push_back(keyText(s->guid, s->parameter->topic, s->parameter->typeName));
    // The sample goes back with the handle getSample gave for it.
    DISCBuiltinTopicPublicationDataPlugin_returnSample(e.publications, s, handle);
}

void replayReader(Endpoints &e, const CapturedData &d, const TsharkFrame *f, Counts &counts,
                  const std::string &where) {
    void *handle = nullptr;
    auto *s = static_cast<DISCBuiltinTopicSubscriptionData *>(
        DISCBuiltinTopicSubscriptionDataPlugin_getSample(e.subscriptions, &handle));
    ASSERT_NE(s, nullptr);
    pavo::test::Stream in(d.payload, pavo::test::kLittle);
    // As in replayWriter, the header's source goes on the stream before deserializing.
    in->userContext = const_cast<DISCMessageSource *>(&d.source);
    void *p = s;
    EXPECT_EQ(DISCBuiltinTopicSubscriptionDataPlugin_deserialize(e.subscriptions, &p, nullptr,
                                                                 in.get(), 1, 1, nullptr),
              1)
        << where;
    ++counts.readers;
    const PRESPsSubscriptionParameter &r = *s->parameter;
    if (f != nullptr) {
        ++counts.compared;
        // A reader that doesn't announce its reliability counts as best effort, kind 1.
        compareCommon(s->guid, r, *f, d.payload, 1, where);
        auto ours = locatorTexts(r.unicastLocator.policy.locators, r.unicastLocator.policy.count);
        const auto more = locatorTexts(r.multicastLocator.locators, r.multicastLocator.count);
        ours.insert(ours.end(), more.begin(), more.end());
        auto theirs = tsharkLocators(*f);
        // Ours lists unicast before multicast while tshark keeps the order on the wire, so both
        // are sorted before comparing.
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs) << where;
    }
    counts.frameKeys.push_back(keyText(s->guid, r.topic, r.typeName));
    // tshark shows the type consistency as raw octets: kind (16 bits) and
    // the flags.
    const std::vector<unsigned char> raw = rawParameter(d.payload, DISC_PID_TYPE_CONSISTENCY);
    if (!raw.empty()) {
        const PRESTypeConsistencyEnforcementQosPolicy &t = r.typeConsistency;
        // Rebuilds the wire octets from the decoded policy: the kind with its low octet first,
        // then the six flags in order.
        const std::vector<unsigned char> ours = {static_cast<unsigned char>(t.kind),
                                                 static_cast<unsigned char>(t.kind >> 8),
                                                 t.ignoreSequenceBounds,
                                                 t.ignoreStringBounds,
                                                 t.ignoreMemberNames,
                                                 t.preventTypeWidening,
                                                 t.forceTypeValidation,
                                                 t.ignoreEnumLiteralNames};
        // A sender may write a shorter parameter, so only the octets present are compared, at most
        // 8. With 4 octets that is the kind and the first two flags.
        EXPECT_EQ(
            std::vector<unsigned char>(raw.begin(), raw.begin() + std::min<size_t>(8, raw.size())),
            std::vector<unsigned char>(ours.begin(),
                                       ours.begin() + std::min<size_t>(8, raw.size())))
            << where;
        ++counts.typeConsistency;
    }
    DISCBuiltinTopicSubscriptionDataPlugin_returnSample(e.subscriptions, s, handle);
}

// A dispose: the key payload, or the key hash of the inline QoS.
void replayDispose(Endpoints &e, const CapturedData &d, Counts &counts, const std::string &where) {
    const bool writer = d.writerId == kEndpointReplayPublications;
    // Flag 0x08 of a DATA submessage says that the payload is the serialized key; otherwise the
    // key has to come from the inline QoS.
    if ((d.flags & 0x08) != 0) {
        DISCBuiltinTopicPublicationData pub{};
        DISCBuiltinTopicSubscriptionData sub{};
        pavo::test::Stream in(d.payload, pavo::test::kLittle);
        void *p = writer ? static_cast<void *>(&pub) : static_cast<void *>(&sub);
        const int ok = writer ? DISCBuiltinTopicPublicationDataPlugin_deserializeKey(
                                    e.publications, &p, nullptr, in.get(), 1, 1, nullptr)
                              : DISCBuiltinTopicSubscriptionDataPlugin_deserializeKey(
                                    e.subscriptions, &p, nullptr, in.get(), 1, 1, nullptr);
        EXPECT_EQ(ok, 1) << where;
        const MIGRtpsGuid &g = writer ? pub.guid : sub.guid;
        // An endpoint is disposed by its own participant, so the host id in its key must be that
        // of the message's sender.
        EXPECT_EQ(g.hostId, d.source.hostId) << where;
        // Deserializing the key has moved the first stream on, so the key hash is taken from a
        // fresh one over the same payload.
        pavo::test::Stream again(d.payload, pavo::test::kLittle);
        MIGRtpsKeyHash hash{};
        EXPECT_EQ(DISCBuiltinTopicPublicationDataPlugin_serializedSampleToKeyHash(
                      nullptr, again.get(), &hash, 1, nullptr),
                  1)
            << where;
        ++counts.keyOnly;
        return;
    }
    // Inline QoS has no encapsulation header of its own: it takes its byte order from flag 1 of
    // the submessage, and its parameters start at offset 0, not 4.
    const bool little = (d.flags & 1) != 0;
    bool found = false;
    for (size_t at = 0; at + 4 <= d.inlineQos.size();) {
        const uint16_t pid = read16(d.inlineQos.data() + at, little);
        const uint16_t len = read16(d.inlineQos.data() + at + 2, little);
        // 0x0070 is the key hash parameter. Its 16-octet value and the 4-octet header make the 20
        // octets that must be left.
        if (pid == 0x0070 && len == 16 && at + 20 <= d.inlineQos.size()) {
            const unsigned char *k = d.inlineQos.data() + at + 4;
            DISCBuiltinTopicSubscriptionData keyed{};
            // A GUID fills the 16 octets of a key hash exactly, so the hash is the GUID itself in
            // big-endian order and can be read back from it.
            keyed.guid = {pavo::test::be32(k), pavo::test::be32(k + 4), pavo::test::be32(k + 8),
                          pavo::test::be32(k + 12)};
            MIGRtpsKeyHash hash{};
            DISCBuiltinTopicSubscriptionDataPlugin_instanceToKeyhash(nullptr, &hash, &keyed, 0);
            // Hashing the GUID again must give the captured octets, which ties our key hash to the
            // one the other implementation sent.
            EXPECT_EQ(std::memcmp(hash.value, k, 16), 0) << where;
            EXPECT_EQ(keyed.guid.hostId, d.source.hostId) << where;
            found = true;
        }
        at += 4 + len;
    }
    // A dispose with neither a key payload nor a key hash would not say which endpoint it means.
    EXPECT_TRUE(found) << where;
    ++counts.keyHashOnly;
}

Counts replay(const std::string &capture) {
    Counts counts;
    Endpoints endpoints;
    const auto datagrams = pavo::test::readPcapUdp(kDir + capture);
    const auto frames = pavo::test::tsharkFrames(
        kDir + capture, "rtps.sm.wrEntityId == 0x000003c2 || rtps.sm.wrEntityId == 0x000004c2",
        kEndpointReplayFields);
    EXPECT_FALSE(datagrams.empty()) << capture;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const auto list = pavo::test::capturedData(datagrams[i].payload,
                                                   {kEndpointReplayPublications, kSubscriptions});
        // tshark numbers frames from 1 and the datagrams are indexed from 0, so datagram 0 is
        // frame 1. This needs one datagram entry for each frame of the capture.
        const auto frame = frames.find(static_cast<int>(i + 1));
        // The keys belong to one frame; the counters run on over the whole capture.
        counts.frameKeys.clear();
        for (const CapturedData &d : list) {
            const std::string where = capture + " frame " + std::to_string(i + 1);
            // tshark's fields are gathered per frame, not per submessage. With several submessages
            // a value could belong to any of them, so the full comparison is made only for a frame
            // with one.
            const TsharkFrame *f =
                frame != frames.end() && list.size() == 1 ? &frame->second : nullptr;
            // Flag 0x04 says that the submessage carries data, so it is an announcement; without
            // it, it is treated as a dispose.
            if ((d.flags & 0x04) != 0) {
                if (d.writerId == kEndpointReplayPublications) {
                    replayWriter(endpoints, d, f, counts, where);
                } else {
                    replayReader(endpoints, d, f, counts, where);
                }
            } else {
                replayDispose(endpoints, d, counts, where);
            }
        }
        // Frames with several announcements: the GUIDs, topics and types,
        // which every announcement carries, in order.
        if (list.size() > 1 && frame != frames.end()) {
            std::vector<std::string> theirs;
            const TsharkFrame &f = frame->second;
            const auto &g = f.at("rtps.param.endpoint_guid");
            const auto &t = f.at("rtps.param.topicName");
            const auto &y = f.at("rtps.param.typeName");
            // The three lists run in parallel, one entry for each announcement, and pairing stops
            // at the shortest.
            for (size_t k = 0; k < g.size() && k < t.size() && k < y.size(); ++k) {
                theirs.push_back(g[k] + "|" + t[k] + "|" + y[k]);
            }
            EXPECT_EQ(counts.frameKeys, theirs) << capture << " frame " << i + 1;
            // These announcements got no frame in replayWriter or replayReader, so they are
            // counted as compared here and none is counted twice.
            counts.compared += static_cast<int>(counts.frameKeys.size());
            EXPECT_TRUE(f.at("_ws.malformed").empty()) << capture << " frame " << i + 1;
        }
    }
    return counts;
}

TEST(DiscEndpointReplay, PeerWritersAndReadersDecodeAsTsharkDoes) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    pavo::test::LogMasks quiet;
    const Counts cyclone = replay("cyclone_probe.pcap");
    const Counts ddsperf = replay("cyclone_ddsperf.pcap");
    const Counts fastdds = replay("fastdds_probe.pcap");
    // Without these minimums a capture that yielded no announcements would pass with nothing
    // checked.
    EXPECT_GT(cyclone.writers + cyclone.readers, 0);
    EXPECT_GT(ddsperf.writers + ddsperf.readers, 0);
    EXPECT_GT(fastdds.writers, 0);
    EXPECT_GT(fastdds.readers, 0);
    EXPECT_GT(fastdds.typeConsistency, 0);
    // Equal only if each decoded announcement was also held against tshark, in full or by GUID,
    // topic and type.
    EXPECT_EQ(cyclone.compared, cyclone.writers + cyclone.readers);
    EXPECT_EQ(ddsperf.compared, ddsperf.writers + ddsperf.readers);
    EXPECT_EQ(fastdds.compared, fastdds.writers + fastdds.readers);
    // The dispose counts are only printed; no minimum is asked of them.
    std::printf("writers %d/%d/%d, readers %d/%d/%d, key disposes %d/%d/%d, key-hash disposes "
                "%d/%d/%d\n",
                cyclone.writers, ddsperf.writers, fastdds.writers, cyclone.readers, ddsperf.readers,
                fastdds.readers, cyclone.keyOnly, ddsperf.keyOnly, fastdds.keyOnly,
                cyclone.keyHashOnly, ddsperf.keyHashOnly, fastdds.keyHashOnly);
}

} // namespace
