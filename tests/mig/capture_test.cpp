// Real traffic: datagrams that two independent RTPS implementations sent to
// each other (tests/data/rtps, made by capture.sh) are interpreted and
// dispatched, and the submessages and fields the listeners are handed must be
// the ones tshark decoded from the same frames (the .fields files).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interpreterSupport.h"
#include "mig/mig_rtpsBitmap.h"

using namespace migtest;

namespace {

const std::string kDir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";

// ---- the stored capture ----

std::vector<Bytes> readPcap(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> datagrams;
    pavo::ByteReader r(file.data(), file.size(), pavo::ByteOrder::Little);
    if (r.readU32() != 0xA1B2C3D4u) {
        ADD_FAILURE() << path << ": not a little-endian classic pcap";
        return datagrams;
    }
    r.skip(16);
    if (r.readU32() != 1) {
        ADD_FAILURE() << path << ": not Ethernet frames";
        return datagrams;
    }
    while (r.ok() && r.remaining() >= 16) {
        r.skip(8);
        const uint32_t captured = r.readU32();
        r.skip(4);
        pavo::ByteReader frame = r.sub(captured);
        frame.skip(12);
        if (frame.readU16BE() != 0x0800) {
            ADD_FAILURE() << "not IPv4";
            break;
        }
        const uint8_t versionAndLength = frame.peekU8();
        pavo::ByteReader ip = frame.sub((versionAndLength & 0x0F) * 4u);
        ip.skip(9);
        if (ip.readU8() != 17) {
            ADD_FAILURE() << "not UDP";
            break;
        }
        frame.skip(4);
        const uint16_t udpLength = frame.readU16BE();
        frame.skip(2);
        const pavo::ByteView payload = frame.bytes(udpLength - 8u);
        if (!frame.ok()) {
            ADD_FAILURE() << "truncated frame";
            break;
        }
        datagrams.emplace_back(payload.begin(), payload.end());
    }
    return datagrams;
}

// ---- tshark's decode ----

struct Field {
    std::string name;
    std::string value;
};

struct Decoded {
    uint32_t id = 0;
    std::vector<Field> fields;
    std::string get(const std::string &name, int occurrence = 0) const {
        for (const Field &f : fields) {
            if (f.name == name && occurrence-- == 0) {
                return f.value;
            }
        }
        return "";
    }
};

struct DecodedMessage {
    uint16_t vendor = 0;
    std::string source;
    std::vector<Decoded> submessages;
};

struct DecodedFrame {
    std::vector<DecodedMessage> messages;
};

std::map<int, DecodedFrame> readFields(const std::string &path) {
    std::map<int, DecodedFrame> frames;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int frame = 0;
        size_t message = 0;
        std::string third;
        words >> frame >> message >> third;
        DecodedFrame &f = frames[frame];
        if (f.messages.size() < message) {
            f.messages.resize(message);
        }
        DecodedMessage &m = f.messages[message - 1];
        std::string word;
        if (third == "header") {
            while (words >> word) {
                const size_t eq = word.find('=');
                const std::string name = word.substr(0, eq);
                const std::string value = word.substr(eq + 1);
                if (name == "vendor") {
                    m.vendor = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
                } else if (name == "src") {
                    m.source = value;
                }
            }
            continue;
        }
        Decoded d;
        while (words >> word) {
            const size_t eq = word.find('=');
            Field field{word.substr(0, eq), word.substr(eq + 1)};
            if (field.name == "id") {
                d.id = static_cast<uint32_t>(std::stoul(field.value, nullptr, 16));
            } else {
                d.fields.push_back(field);
            }
        }
        m.submessages.push_back(d);
    }
    return frames;
}

uint32_t number(const std::string &text) {
    return static_cast<uint32_t>(std::stoul(text, nullptr, 0));
}

MIGRtpsGuidPrefix prefixOf(const std::string &hexText) {
    const Bytes b = hex(hexText);
    MIGRtpsGuidPrefix p{};
    if (b.size() == 12) {
        p = MIGRtpsGuidPrefix{pavo::load<uint32_t>(b.data(), pavo::ByteOrder::Big),
                              pavo::load<uint32_t>(b.data() + 4, pavo::ByteOrder::Big),
                              pavo::load<uint32_t>(b.data() + 8, pavo::ByteOrder::Big)};
    }
    return p;
}

bool isEndpoint(uint32_t id) {
    return id == MIG_RTPS_ACK || id == MIG_RTPS_HEARTBEAT || id == MIG_RTPS_GAP ||
           (id >= MIG_RTPS_NACK_FRAG && id <= MIG_RTPS_HEARTBEAT_VIRTUAL) ||
           id == MIG_RTPS_DATA_FRAG_SESSION;
}

bool fromReader(uint32_t id) {
    return id == MIG_RTPS_ACK || id == MIG_RTPS_NACK_FRAG;
}

// A writer's id with its kind turned into the matching reader's.
uint32_t readerOf(uint32_t writer) {
    const uint32_t kind = writer & 0xFF;
    const uint32_t readerKind = kind == 0xC2   ? 0xC7
                                : kind == 0x02 ? 0x07
                                : kind == 0x03 ? 0x04
                                : kind == 0xC3 ? 0xC4
                                               : kind;
    return (writer & 0xFFFFFF00u) | readerKind;
}

// ---- what the listeners were handed, decoded as tshark shows it ----

struct Seen {
    const char *body;
    Call call;
};

std::vector<Seen> *g_seen = nullptr;

int record(MIGInterpreterListener *, MIGInterpreterContext *cx, const MOXNtpTime *, const void *,
           int32_t length, REDAWorker *) {
    for (const Seen &s : *g_seen) {
        if (s.body == cx->body) {
            return 1; // the same submessage for one more local endpoint
        }
    }
    Call c{cx->submessageId,
           cx->flags,
           cx->readerId,
           cx->writerId,
           cx->localEntityId,
           length,
           cx->remaining,
           cx->octetsToInlineQos,
           Bytes(cx->body, cx->body + cx->remaining),
           cx->sourceGuidPrefix,
           cx->destinationGuidPrefix,
           cx->haveTimestamp,
           cx->timestamp,
           cx->unicastReplyLocator,
           cx->multicastReplyLocator,
           cx->headerExtensionTimestamp,
           0};
    g_seen->push_back(Seen{cx->body, c});
    return 1;
}

std::string u(uint64_t v) {
    return std::to_string(v);
}

std::string hexWord(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", v);
    return text;
}

// The bits of a set, '1' and '0', one per number.
std::string bitString(const MIGRtpsBitmap &b) {
    std::string s;
    for (int32_t i = 0; i < b.numBits; ++i) {
        s += (b.bits[i / 32] & (0x80000000u >> (i % 32))) != 0 ? '1' : '0';
    }
    return s;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '0') {
        s.pop_back();
    }
    return s;
}

// The fields of a dispatched submessage, named as decode.py names tshark's.
std::vector<Field> fieldsOf(const Call &c) {
    std::vector<Field> out;
    const pavo::ByteOrder order = pavo::orderOf((c.flags & MIG_RTPS_FLAG_E) != 0);
    const int swap = order == pavo::kHostOrder ? 0 : 1;
    pavo::ByteReader r(c.body.data(), c.body.size(), order);
    const auto sn = [&] {
        const int32_t high = r.readI32();
        const uint32_t low = r.readU32();
        return u(static_cast<uint64_t>((static_cast<int64_t>(high) << 32) | low));
    };
    const auto set = [&](bool fragments) {
        MIGRtpsBitmap b{};
        const char *cursor = reinterpret_cast<const char *>(r.current());
        const int ok =
            fragments
                ? MIGRtpsFragmentBitmap_deserialize(&b, &cursor,
                                                    static_cast<int32_t>(r.remaining()), swap)
                : MIGRtpsBitmap_deserialize(&b, &cursor, static_cast<int32_t>(r.remaining()), swap);
        EXPECT_EQ(ok, 1);
        r.skip(static_cast<uint64_t>(cursor - reinterpret_cast<const char *>(r.current())));
        if (fragments) {
            out.push_back({"fragbase", u(b.base.low)});
            out.push_back({"fragbits", u(static_cast<uint32_t>(b.numBits))});
        } else {
            out.push_back({"sn", u(static_cast<uint64_t>(REDASequenceNumber_toInt64(&b.base)))});
            out.push_back({"bits", u(static_cast<uint32_t>(b.numBits))});
        }
        if (b.numBits > 0) {
            out.push_back({"bitmap", bitString(b)});
        }
    };
    switch (c.submessageId) {
    case MIG_RTPS_DATA:
        out.push_back({"otiq", u(c.octetsToInlineQos + 8u)});
        out.push_back({"sn", sn()});
        break;
    case MIG_RTPS_DATA_FRAG:
        out.push_back({"otiq", u(c.octetsToInlineQos + 8u)});
        out.push_back({"sn", sn()});
        out.push_back({"fragstart", u(r.readU32())});
        out.push_back({"frags", u(r.readU16())});
        out.push_back({"fragsize", u(r.readU16())});
        out.push_back({"samplesize", u(r.readU32())});
        break;
    case MIG_RTPS_HEARTBEAT:
        out.push_back({"sn", sn()});
        out.push_back({"sn", sn()});
        out.push_back({"count", u(r.readU32())});
        break;
    case MIG_RTPS_ACK:
        set(false);
        out.push_back({"count", u(r.readU32())});
        break;
    case MIG_RTPS_GAP:
        out.push_back({"sn", sn()});
        set(false);
        break;
    case MIG_RTPS_NACK_FRAG:
        out.push_back({"sn", sn()});
        set(true);
        out.push_back({"count", u(r.readU32())});
        break;
    case MIG_RTPS_HEARTBEAT_FRAG:
        out.push_back({"sn", sn()});
        out.push_back({"lastfrag", u(r.readU32())});
        out.push_back({"count", u(r.readU32())});
        break;
    default:
        break;
    }
    EXPECT_TRUE(r.ok()) << "submessage 0x" << std::hex << c.submessageId;
    return out;
}

// ---- the replay ----

class CaptureTest : public ::testing::TestWithParam<const char *> {
  protected:
    void TearDown() override {
        for (MIGInterpreter *in : interpreters_) {
            ASSERT_EQ(MIGInterpreter_shutdown(in, env_.worker()), 1);
        }
        ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
        for (MIGInterpreter *in : interpreters_) {
            MIGInterpreter_delete(in, env_.worker());
        }
    }

    pavo::test::WorkerDatabase env_{256, "main"};
    REDAExclusiveArea *area_ = env_.area(10, "interpreter");
    std::vector<MIGInterpreter *> interpreters_;
    MIGInterpreterListener listener_{record};
};

TEST_P(CaptureTest, SameSubmessagesAndFields) {
    const std::string name = GetParam();
    const std::vector<Bytes> datagrams = readPcap(kDir + name + ".pcap");
    const std::map<int, DecodedFrame> frames = readFields(kDir + name + ".fields");
    ASSERT_FALSE(datagrams.empty());
    ASSERT_EQ(frames.size(), datagrams.size());

    // One interpreter for each participant of the capture, each hearing every
    // endpoint pair the capture shows through all-zero-prefix registrations.
    std::vector<std::string> participants;
    std::set<std::pair<uint32_t, uint32_t>> pairs;
    for (const auto &[frameNo, frame] : frames) {
        for (const DecodedMessage &m : frame.messages) {
            if (std::find(participants.begin(), participants.end(), m.source) ==
                participants.end()) {
                participants.push_back(m.source);
            }
            for (const Decoded &d : m.submessages) {
                if (!isEndpoint(d.id)) {
                    continue;
                }
                const uint32_t rd = number(d.get("rd"));
                const uint32_t wr = number(d.get("wr"));
                if (fromReader(d.id)) {
                    pairs.insert({rd, wr});
                } else {
                    pairs.insert({wr, rd != 0 ? rd : readerOf(wr)});
                }
            }
        }
    }
    ASSERT_GE(participants.size(), 2u);
    unsigned char parameter[MIG_INTERPRETER_LISTENER_PARAMETER_SIZE] = {};
    for (const std::string &p : participants) {
        const MIGRtpsGuidPrefix local = prefixOf(p);
        MIGInterpreter *in = MIGInterpreter_new(env_.database(), area_, &local, nullptr, nullptr,
                                                nullptr, nullptr, env_.worker());
        ASSERT_NE(in, nullptr);
        interpreters_.push_back(in);
        for (const auto &[remote, localId] : pairs) {
            const MIGInterpreterListenerKey key{0, 0, 0, remote, localId};
            ASSERT_EQ(MIGInterpreter_assertListener(in, &key, &listener_, parameter, env_.worker()),
                      1);
        }
    }

    std::map<uint32_t, int> kinds;
    size_t index = 0;
    for (const auto &[frameNumber, frame] : frames) {
        const Bytes &datagram = datagrams[index++];
        SCOPED_TRACE(name + " frame " + std::to_string(frameNumber));
        // Interpreted by the participant the message is addressed to, or by
        // one that did not send it.
        const std::string &source = frame.messages.front().source;
        std::string receiver;
        for (const Decoded &d : frame.messages.front().submessages) {
            if (d.id == MIG_RTPS_INFO_DST && receiver.empty() &&
                d.get("dst") != "000000000000000000000000") {
                receiver = d.get("dst");
            }
        }
        if (receiver.empty()) {
            receiver = participants[0] != source ? participants[0] : participants[1];
        }
        const auto at = std::find(participants.begin(), participants.end(), receiver);
        ASSERT_NE(at, participants.end()) << "addressed to " << receiver;
        MIGInterpreter *in = interpreters_[static_cast<size_t>(at - participants.begin())];

        MIGInterpreterStat before{};
        MIGInterpreter_getStat(in, &before, 0, env_.worker());
        std::vector<Seen> seen;
        g_seen = &seen;
        std::vector<uint32_t> storage((datagram.size() + 3) / 4);
        std::memcpy(storage.data(), datagram.data(), datagram.size());
        MIGInterpreterReceivedMessage received{};
        received.buffer = REDABuffer{static_cast<int32_t>(datagram.size()),
                                     reinterpret_cast<char *>(storage.data())};
        received.loan = -1;
        MIGInterpreter_parse(in, MIGInterpreter_getContext(in, 1, env_.worker()), &received,
                             env_.worker());
        g_seen = nullptr;
        MIGInterpreterStat after{};
        MIGInterpreter_getStat(in, &after, 0, env_.worker());

        // Every message walked to its end, nothing refused.
        EXPECT_EQ(after.messages - before.messages, frame.messages.size());
        EXPECT_EQ(after.badMessageLength + after.badHeader + after.badVersion + after.badSubmessage,
                  before.badMessageLength + before.badHeader + before.badVersion +
                      before.badSubmessage);
        // Each submessage counted under its id; other vendors' own ones ignored.
        std::map<uint32_t, uint32_t> expectedIds;
        uint32_t expectedIgnored = 0;
        std::vector<const Decoded *> expected;
        std::vector<std::string> timestamps;
        const MIGRtpsGuidPrefix self = prefixOf(receiver);
        for (const DecodedMessage &m : frame.messages) {
            std::string ts;
            bool forUs = true;
            for (const Decoded &d : m.submessages) {
                if (d.id >= 0x80 && m.vendor != 0x0101 && m.vendor != 0x010A) {
                    ++expectedIgnored;
                    continue;
                }
                ++expectedIds[d.id];
                ++kinds[d.id];
                if (d.id == MIG_RTPS_INFO_DST) {
                    MIGRtpsGuidPrefix dst = prefixOf(d.get("dst"));
                    dst.hostId = dst.hostId != 0 ? dst.hostId : self.hostId;
                    dst.appId = dst.appId != 0 ? dst.appId : self.appId;
                    dst.instanceId = dst.instanceId != 0 ? dst.instanceId : self.instanceId;
                    forUs = dst.hostId == self.hostId && dst.appId == self.appId &&
                            dst.instanceId == self.instanceId;
                }
                if (d.id == MIG_RTPS_INFO_TS) {
                    // Written in the INFO_TS's own order; empty with the I flag.
                    ts = d.get("ts");
                    if (!ts.empty() && (number(d.get("flags")) & MIG_RTPS_FLAG_E) == 0) {
                        ts = "be" + ts;
                    }
                }
                if (isEndpoint(d.id) && forUs) {
                    expected.push_back(&d);
                    timestamps.push_back(ts);
                }
            }
        }
        EXPECT_EQ(after.ignoredSubmessages - before.ignoredSubmessages, expectedIgnored);
        for (const auto &[id, count] : expectedIds) {
            const uint32_t *b = id < 31 ? &before.basicSubmessages[id] : nullptr;
            const uint32_t *a = id < 31 ? &after.basicSubmessages[id] : nullptr;
            ASSERT_NE(a, nullptr) << "id " << id;
            EXPECT_EQ(*a - *b, count) << "id 0x" << std::hex << id;
        }

        // The endpoint submessages, in order, with tshark's fields.
        ASSERT_EQ(seen.size(), expected.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            const Call &c = seen[i].call;
            const Decoded &d = *expected[i];
            SCOPED_TRACE("submessage " + std::to_string(i));
            EXPECT_EQ(c.submessageId, d.id);
            EXPECT_EQ(c.flags, number(d.get("flags")));
            EXPECT_EQ(hexWord(c.readerId), d.get("rd"));
            EXPECT_EQ(hexWord(c.writerId), d.get("wr"));
            EXPECT_EQ(static_cast<uint32_t>(c.length), number(d.get("otnh")) + 4u);
            std::map<std::string, int> occurrence;
            for (const Field &f : fieldsOf(c)) {
                std::string want = d.get(f.name, occurrence[f.name]++);
                std::string have = f.value;
                if (f.name == "bitmap") {
                    // tshark prints no trailing zero bits, and one bit less
                    // of a fragment-number set than its numBits (its raw
                    // words hold them all).
                    if (c.submessageId == MIG_RTPS_NACK_FRAG) {
                        have.pop_back();
                    }
                    have = trimmed(have);
                    want = trimmed(want);
                }
                EXPECT_EQ(have, want) << f.name;
            }
            if (!timestamps[i].empty()) {
                const bool big = timestamps[i].rfind("be", 0) == 0;
                const Bytes ts = hex(big ? timestamps[i].substr(2) : timestamps[i]);
                ASSERT_EQ(ts.size(), 8u);
                const pavo::ByteOrder order = big ? pavo::ByteOrder::Big : pavo::ByteOrder::Little;
                EXPECT_EQ(c.haveTimestamp, 1);
                EXPECT_EQ(c.timestamp.sec, pavo::load<uint32_t>(ts.data(), order));
                EXPECT_EQ(c.timestamp.frac, pavo::load<uint32_t>(ts.data() + 4, order));
            }
        }
    }
    // What the captures are kept for.
    if (name == std::string("cyclone_ddsperf")) {
        EXPECT_GT(kinds[MIG_RTPS_GAP], 0);
        EXPECT_GT(kinds[MIG_RTPS_HEARTBEAT_FRAG], 0);
        EXPECT_GT(kinds[MIG_RTPS_DATA_FRAG], 0);
    }
    EXPECT_GT(kinds[MIG_RTPS_ACK], 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, CaptureTest,
                         ::testing::Values("cyclone_ddsperf", "cyclone_probe", "fastdds_probe"));

} // namespace
