// What a local writer's and reader's announcements say of their type: the
// TypeCode (0x8004) and the TypeObject (0x0072, or 0x8021 compressed) the
// participant holds for it, within the endpoint discovery limits; a
// parameter that does not fit is left out with a message and the
// announcement still goes. A change of QoS announces them again.
#include <cstring>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cdr/typeCodeCorpus.h"
#include "disc/disc_log.h"
#include "disc/disc_participantState.h"
#include "discoveryStack.h"
#include "pres/pres_participantType.h"
#include "pres/pres_topic.h"
#include "support/logCapture.h"
#include "support/pcap.h"

namespace disctest {
namespace {

using pavo::test::LogCapture;

constexpr uint16_t kTypeObject = 0x0072;
constexpr uint16_t kTypeObjectCompressed = 0x8021;
constexpr uint16_t kTypeCode = 0x8004;

// The parameters of the DATA submessages one announcer sent, each as its
// list of (id, value) in order.
using Parameters = std::vector<std::pair<uint16_t, std::string>>;
std::vector<Parameters> announcements(uint8_t announcerKind) {
    std::vector<Parameters> out;
    for (const auto &[port, m] : DiscoveryStack::sentDatagrams_) {
        const auto *u = reinterpret_cast<const unsigned char *>(m.data());
        for (size_t at = 20; at + 24 <= m.size();) {
            const bool little = (u[at + 1] & 1) != 0;
            const auto u16 = [&](size_t i) {
                return static_cast<uint16_t>(little ? (u[i] | u[i + 1] << 8)
                                                    : (u[i] << 8 | u[i + 1]));
            };
            const size_t length = u16(at + 2);
            const size_t end = std::min(m.size(), at + 4 + length);
            if (u[at] == 0x15 && u[at + 12] == 0 && u[at + 13] == 0 &&
                u[at + 14] == announcerKind && u[at + 15] == 0xC2) {
                // The payload, past the fixed fields, starts with its
                // encapsulation; the list's byte order is the payload's.
                size_t p = at + 8 + u16(at + 6) + 4;
                const bool listLittle = (u[p - 3] & 1) != 0;
                const auto w16 = [&](size_t i) {
                    return static_cast<uint16_t>(listLittle ? (u[i] | u[i + 1] << 8)
                                                            : (u[i] << 8 | u[i + 1]));
                };
                Parameters list;
                while (p + 4 <= end) {
                    const uint16_t id = w16(p);
                    const size_t size = w16(p + 2);
                    if (id == 1 || p + 4 + size > end) {
                        break;
                    }
                    list.emplace_back(id, m.substr(p + 4, size));
                    p += 4 + size;
                }
                out.push_back(std::move(list));
            }
            if (length == 0) {
                break;
            }
            at += 4 + length;
        }
    }
    return out;
}

const std::string *find(const Parameters &list, uint16_t id) {
    for (const auto &[i, value] : list) {
        if (i == id) {
            return &value;
        }
    }
    return nullptr;
}

uint32_t word(const std::string &value, size_t at) {
    uint32_t w = 0;
    std::memcpy(&w, value.data() + at, 4); // little-endian, as we write
    return w;
}

struct Limits {
    const char *name;
    int32_t typeCodeMaxLength;
    int32_t typeObjectMaxSerializedLength;
    int32_t compressionThreshold;
    bool withTypeCode;
    // What the announcements carry.
    bool typeCode;
    bool typeObject;
    bool compressed;
    const char *message; // logged once per announcement, or nullptr
};

// A participant that discovered a peer, with helpers for the endpoints of
// a type registered with a TypeCode.
void PrintTo(const Limits &l, std::ostream *os) {
    *os << l.name;
}

class TypedStack : public DiscoveryStack {
  protected:
    void setLimits(int32_t typeCode, int32_t typeObject, int32_t threshold) {
        endpointSettings_ = [=](DISCSimpleEndpointDiscoveryPluginProperty &p) {
            p.limits.typeCodeMaxLength = typeCode;
            p.limits.typeObjectMaxSerializedLength = typeObject;
            p.limits.typeObjectSerializedThreshold = 8192;
            p.limits.typeObjectMaxDeserializedLength = -1;
            p.limits.typeObjectDeserializedThreshold = 4096;
            p.limits.typeObjectCompressionThreshold = threshold;
        };
    }
    void TearDown() override {
        int reason = 0;
        for (PRESLocalEndpoint *e : endpoints_) {
            EXPECT_EQ(
                PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e, worker_),
                1);
        }
        for (void *g : {publisher_, subscriber_}) {
            if (g != nullptr) {
                EXPECT_EQ(PRESPsService_destroyGroup(&service_->parent, &reason, g, worker_), 1);
            }
        }
        for (PRESTopic *t : topics_) {
            EXPECT_EQ(PRESParticipant_destroyTopic(participant_, nullptr, t, worker_), 1);
        }
        takeDown();
    }
    // A peer's participant announcement first: the built-in announcers
    // match its detectors, and their announcements then go out at once.
    void discoverPeer() {
        for (const auto &d : pavo::test::readPcapUdp(std::string(PAVO_TEST_DATA_DIR) +
                                                     "/rtps/fastdds_probe.pcap")) {
            receive(d.payload.data(), d.payload.size(), 1);
            if (!participantPrefixes().empty()) {
                break;
            }
        }
        ASSERT_EQ(participantPrefixes().size(), 1u);
        advance(100);
        int reason = 0;
        PRESPsWriterGroupProperty pub{};
        pub.presentation.groupPresentationWord = 1;
        publisher_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &pub,
                                               nullptr, 0, nullptr, worker_);
        ASSERT_NE(publisher_, nullptr);
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, publisher_, worker_), 1);
        PRESPsReaderGroupProperty sub{};
        sub.presentation.groupPresentationWord = 1;
        subscriber_ = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x09, &sub,
                                                nullptr, 0, nullptr, worker_);
        ASSERT_NE(subscriber_, nullptr);
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, subscriber_, worker_), 1);
    }
    // Registers typeName with a TypeCode (none when members is empty) named
    // codeName, and makes an enabled topic of it.
    PRESTopic *typedTopic(const char *topic, const char *typeName, const char *codeName,
                          std::vector<MOXCdrTypeCodeMember> members) {
        PRESTypePlugin **base = DISCParticipantStateTypePlugin_assert(1);
        EXPECT_NE(base, nullptr);
        if (base == nullptr) {
            return nullptr;
        }
        PRESTypePlugin &plugin = plugins_.emplace_back(**base);
        plugin.typeCode = members.empty()
                              ? nullptr
                              : corpus_.aggregate(MOX_CDR_TK_STRUCT, codeName, std::move(members));
        int reason = 0;
        EXPECT_EQ(PRESParticipant_registerType(participant_, &reason, &plugin, typeName, nullptr,
                                               worker_),
                  1);
        PRESTopic *t = PRESParticipant_createTopic(participant_, nullptr, nullptr, topic, typeName,
                                                   0x0A, nullptr, nullptr, 0, worker_);
        EXPECT_NE(t, nullptr);
        if (t == nullptr) {
            return nullptr;
        }
        topics_.push_back(t);
        EXPECT_EQ(PRESTopic_enable(t, &reason, worker_), 1);
        return t;
    }
    PRESLocalEndpoint *endpoint(PRESTopic *topic, int32_t objectId, void *property) {
        int reason = 0;
        const bool writer = (objectId & 0xFF) == 0x02;
        auto *e = static_cast<PRESLocalEndpoint *>(PRESPsService_createLocalEndpoint(
            &service_->parent, &reason, nullptr, writer ? publisher_ : subscriber_, &topic->selfWR,
            &plugins_.back(), objectId, property, nullptr, 0, 0, worker_));
        EXPECT_NE(e, nullptr) << reason;
        if (e == nullptr) {
            return nullptr;
        }
        endpoints_.push_back(e);
        EXPECT_EQ(PRESPsService_enableLocalEndpoint(&service_->parent, &reason, e, worker_), 1);
        return e;
    }
    MOXCdrTypeCodeMember member(const char *name, const MOXCdrTypeCode *type) {
        return corpus_.member(name, type);
    }

    tctest::Corpus corpus_;
    std::deque<PRESTypePlugin> plugins_;
    std::vector<PRESTopic *> topics_;
    std::vector<PRESLocalEndpoint *> endpoints_;
    void *publisher_ = nullptr;
    void *subscriber_ = nullptr;
};

class EndpointTypeInformation : public TypedStack, public testing::WithParamInterface<Limits> {
  protected:
    void SetUp() override {
        const Limits &l = GetParam();
        setLimits(l.typeCodeMaxLength, l.typeObjectMaxSerializedLength, l.compressionThreshold);
        ASSERT_NO_FATAL_FAILURE(build());
    }
};

TEST_P(EndpointTypeInformation, AnnouncementsCarryTheTypeWithinTheLimits) {
    const Limits &l = GetParam();
    ASSERT_NO_FATAL_FAILURE(discoverPeer());
    std::vector<MOXCdrTypeCodeMember> members;
    if (l.withTypeCode) {
        members = {member("a", &MOXCdr_g_tc_long), member("b", &MOXCdr_g_tc_double)};
    }
    PRESTopic *topic = typedTopic("Square", "T", "T", members);
    ASSERT_NE(topic, nullptr);
    LogCapture log(DISCLog_setBitmaps);
    PRESPsSrWriterProperty w;
    PRESPsSrWriterProperty_initialize(&w);
    w.reliability.kind = 2;
    PRESLocalEndpoint *writer = endpoint(topic, 0x102, &w);
    ASSERT_NE(writer, nullptr);
    PRESPsSrReaderProperty r;
    PRESPsSrReaderProperty_initialize(&r);
    r.reliability.kind = 2;
    PRESLocalEndpoint *reader = endpoint(topic, 0x107, &r);
    ASSERT_NE(reader, nullptr);
    advance(100);

    // A change of QoS announces both again, with the same type.
    int reason = 0;
    w.deadlinePeriod = {3, 0};
    ASSERT_EQ(
        PRESPsService_setLocalEndpointProperty(&service_->parent, &reason, writer, &w, 1, worker_),
        1);
    r.deadlinePeriod = {3, 0};
    ASSERT_EQ(
        PRESPsService_setLocalEndpointProperty(&service_->parent, &reason, reader, &r, 1, worker_),
        1);
    advance(100);

    std::vector<Parameters> sent;
    for (uint8_t announcer : {0x03, 0x04}) {
        const auto of = announcements(announcer);
        ASSERT_EQ(of.size(), 2u) << "the enable's and the change's, announcer " << int(announcer);
        sent.insert(sent.end(), of.begin(), of.end());
    }
    std::map<uint16_t, std::string> first;
    for (const Parameters &list : sent) {
        ASSERT_NE(find(list, 0x0005), nullptr) << "the announcement goes, with its topic";
        EXPECT_EQ(find(list, kTypeCode) != nullptr, l.typeCode);
        EXPECT_EQ(find(list, kTypeObject) != nullptr, l.typeObject && !l.compressed);
        EXPECT_EQ(find(list, kTypeObjectCompressed) != nullptr, l.typeObject && l.compressed);
        for (uint16_t id : {kTypeCode, kTypeObject, kTypeObjectCompressed}) {
            if (const std::string *value = find(list, id)) {
                // Every announcement, writer's and reader's, names the same
                // type alike.
                EXPECT_EQ(first.try_emplace(id, *value).first->second, *value) << id;
            }
        }
        if (const std::string *z = find(list, kTypeObjectCompressed); z != nullptr) {
            ASSERT_GE(z->size(), 12u);
            EXPECT_EQ(word(*z, 0), 1u) << "zlib";
            EXPECT_GT(word(*z, 4), 0u) << "the uncompressed size";
            EXPECT_LE(word(*z, 8) + 12, z->size()) << "the compressed octets follow";
            EXPECT_GE(word(*z, 8) + 12 + 3, z->size()) << "padded to 4 at most";
        }
    }
    if (l.message != nullptr) {
        EXPECT_EQ(log.count(l.message), 4) << log.all("\n");
    }
}

// The compression threshold's edges (a TypeObject of exactly its size goes
// compressed) are the publication data's own tests; here 0 compresses all.
INSTANTIATE_TEST_SUITE_P(
    Rows, EndpointTypeInformation,
    testing::Values(
        Limits{"both", 2048, 8192, -1, true, true, true, false, nullptr},
        Limits{"no_type_code", 2048, 8192, -1, false, false, false, false, nullptr},
        Limits{"compressed_from_zero", 2048, 8192, 0, true, true, true, true, nullptr},
        Limits{"type_object_limit_0", 2048, 0, -1, true, true, false, false,
               "Not sending the type object information associated with the topic Square"},
        Limits{"type_object_too_large", 2048, 16, -1, true, true, false, false,
               "Problems sending the type object information associated with the topic Square"},
        Limits{"type_object_too_large_compressed", 2048, 16, 0, true, true, false, false,
               "Problems sending the type object information associated with the topic Square"},
        Limits{"type_code_limit_0", 0, 8192, -1, true, false, true, false,
               "Not sending the type code information associated with the topic Square"},
        Limits{"type_code_too_large", 8, 8192, -1, true, false, true, false,
               "Problems sending the type code information associated with the topic Square"}),
    [](const testing::TestParamInfo<Limits> &info) { return std::string(info.param.name); });

// Our announcements as a peer of ours receives them: a remote writer's
// TypeObject decides its match with a reader of the same type name, so a
// writer of other members under that name is refused, and one of the same
// members is linked. Each remote writer is one of this participant's
// announcements sent again as the discovered peer's (its prefix, the
// reader's topic and type names in place of the writer's).
class OwnTypeInformation : public TypedStack {
  protected:
    void SetUp() override {
        setLimits(2048, 8192, threshold_);
        ASSERT_NO_FATAL_FAILURE(build());
    }
    static std::string prefixBytes(const std::vector<uint32_t> &words) {
        std::string out;
        for (uint32_t w : words) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.push_back(static_cast<char>(w >> shift & 0xFF));
            }
        }
        return out;
    }
    // The DATA of the publication announcement of topic, from the peer.
    std::string asPeers(const std::string &topic, const std::string &renamedTopic) {
        const std::string ours = prefixBytes({guid_.hostId, guid_.appId, guid_.instanceId});
        const std::string peer = prefixBytes(*participantPrefixes().begin());
        for (const auto &[port, m] : sentDatagrams_) {
            const size_t named = m.find(topic + std::string(1, '\0'));
            if (named == std::string::npos || m.compare(8, 12, ours) != 0) {
                continue;
            }
            // The DATA submessage that holds the name.
            for (size_t at = 20; at + 4 <= m.size();) {
                const auto *u = reinterpret_cast<const unsigned char *>(m.data());
                const size_t length = (u[at + 1] & 1) != 0 ? (u[at + 2] | u[at + 3] << 8)
                                                           : (u[at + 2] << 8 | u[at + 3]);
                if (u[at] == 0x15 && at < named && named < at + 4 + length && u[at + 15] == 0xC2) {
                    std::string data = m.substr(at, 4 + length);
                    for (size_t i = data.find(ours); i != std::string::npos;
                         i = data.find(ours, i + 12)) {
                        data.replace(i, 12, peer);
                    }
                    data.replace(data.find(topic), topic.size(), renamedTopic);
                    // The type name: a 2-byte string ("U\0") after its length.
                    const std::string from("\x02\x00\x00\x00U", 5);
                    const size_t type = data.find(from);
                    EXPECT_NE(type, std::string::npos);
                    if (type != std::string::npos) {
                        data[type + 4] = 'T';
                    }
                    std::string header = m.substr(0, 8) + peer;
                    if (!ourVendor_) {
                        header[6] = 0x01;
                        header[7] = 0x0F;
                    }
                    return header + data;
                }
                if (length == 0) {
                    break;
                }
                at += 4 + length;
            }
        }
        return {};
    }
    int32_t matched(PRESLocalEndpoint *e) {
        PRESSubscriptionMatchStatus s{};
        return PRESPsReader_getSubscriptionMatchStatus(reinterpret_cast<PRESPsReader *>(e), &s, 0,
                                                       worker_)
                   ? s.currentCount
                   : -1;
    }
    // A reader of T {long a; double b} and the peer's writer, of our
    // announcement of a writer of U described as T with b of the given type:
    // the reader's match count once the peer's writer is known.
    int32_t matchedWith(const MOXCdrTypeCode *b) {
        discoverPeer();
        PRESTopic *square = typedTopic(
            "Square", "T", "T", {member("a", &MOXCdr_g_tc_long), member("b", &MOXCdr_g_tc_double)});
        PRESPsSrReaderProperty r;
        PRESPsSrReaderProperty_initialize(&r);
        r.reliability.kind = 2;
        PRESLocalEndpoint *reader = square != nullptr ? endpoint(square, 0x107, &r) : nullptr;
        PRESTopic *other =
            typedTopic("Squarf", "U", "T", {member("a", &MOXCdr_g_tc_long), member("b", b)});
        PRESPsSrWriterProperty w;
        PRESPsSrWriterProperty_initialize(&w);
        w.reliability.kind = 2;
        if (reader == nullptr || other == nullptr || endpoint(other, 0x102, &w) == nullptr) {
            ADD_FAILURE() << "the endpoints";
            return -1;
        }
        advance(100);
        const auto sent = announcements(0x03);
        EXPECT_EQ(sent.size(), 1u);
        if (!sent.empty()) {
            EXPECT_NE(find(sent.front(), threshold_ == -1 ? kTypeObject : kTypeObjectCompressed),
                      nullptr);
        }
        const std::string peers = asPeers("Squarf", "Square");
        EXPECT_FALSE(peers.empty());
        EXPECT_EQ(endpoints(DISC_ENTITY_KIND_WRITER).size(), 0u);
        receive(peers.data(), peers.size(), 1);
        advance(100);
        EXPECT_EQ(endpoints(DISC_ENTITY_KIND_WRITER).size(), 1u) << "the peer's writer is known";
        return matched(reader);
    }
    // The compression threshold of both sides; the compressed form is read
    // only from a participant of this system's vendor, which the peer's
    // messages then claim to be.
    int32_t threshold_ = -1;
    bool ourVendor_ = false;
};

TEST_F(OwnTypeInformation, TheTypeObjectDecidesAMatchUnderOneTypeName) {
    EXPECT_EQ(matchedWith(corpus_.string(8)), 0) << "the same type name, other members";
}

TEST_F(OwnTypeInformation, TheSameMembersUnderOneTypeNameMatch) {
    EXPECT_EQ(matchedWith(&MOXCdr_g_tc_double), 1);
}

// A writer and a reader that match their own participant's endpoints are
// asserted as remote ones with the TypeObject's key: the table keeps the one
// TypeObject of their type, and they match each other.
TEST_F(OwnTypeInformation, OwnMatchCountsTheTypeObjectUnderItsKey) {
    ASSERT_NO_FATAL_FAILURE(discoverPeer());
    PRESTopic *square = typedTopic(
        "Square", "T", "T", {member("a", &MOXCdr_g_tc_long), member("b", &MOXCdr_g_tc_double)});
    ASSERT_NE(square, nullptr);
    ASSERT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 1);
    PRESPsSrWriterProperty w;
    PRESPsSrWriterProperty_initialize(&w);
    w.reliability.kind = 2;
    w.ownMatch = 1;
    ASSERT_NE(endpoint(square, 0x102, &w), nullptr);
    PRESPsSrReaderProperty r;
    PRESPsSrReaderProperty_initialize(&r);
    r.reliability.kind = 2;
    r.ownMatch = 1;
    PRESLocalEndpoint *reader = endpoint(square, 0x107, &r);
    ASSERT_NE(reader, nullptr);
    advance(100);
    EXPECT_EQ(PRESParticipant_getTypeObjectCount(participant_, worker_), 1);
    EXPECT_EQ(matched(reader), 1);
}

class OwnCompressedTypeInformation : public OwnTypeInformation {
  protected:
    OwnCompressedTypeInformation() {
        threshold_ = 0;
        ourVendor_ = true;
    }
};

TEST_F(OwnCompressedTypeInformation, TheTypeObjectDecidesAMatchUnderOneTypeName) {
    EXPECT_EQ(matchedWith(corpus_.string(8)), 0) << "the same type name, other members";
}

TEST_F(OwnCompressedTypeInformation, TheSameMembersUnderOneTypeNameMatch) {
    EXPECT_EQ(matchedWith(&MOXCdr_g_tc_double), 1);
}

} // namespace
} // namespace disctest
