// The reliable reader fed one writer's traffic twice, once little-endian and
// once big-endian (the same content): DATA with inline QoS, GAP with a bit
// list, DATA_FRAG with inline QoS, HEARTBEAT and HEARTBEAT_FRAG. What it
// hands up, its window and what it answers are the same.
#include <sstream>

#include "rtps_wire/wire.hpp"
#include "srReaderSupport.h"
#include "support/hex.h"

namespace {

using namespace srrtest;

// One submessage of the script, built in the order asked for.
struct Step {
    const char *what;
    uint8_t id;
    uint8_t flags; // without E
    std::function<Bytes(bool little)> body;
};

// Two parameters whose lengths differ when swapped, then the sentinel.
Bytes inlineQos(bool little) {
    Body b(little);
    b.u16(0x8001).u16(8).u32(0x01020304).u32(0x00000005); // vendor PID: skipped whole
    b.u16(pavo::rtps::kPidKeyHash).u16(16).raw(Bytes(16, 0xAB));
    b.u16(pavo::rtps::kPidSentinel).u16(0);
    return b.bytes();
}

const Bytes kPayload = {0, 1, 0, 0, 0x11, 0x22, 0x33, 0x44};
const Bytes kFragmented = {0, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

const Step kScript[] = {
    {"DATA 1 with inline QoS", MIG_RTPS_DATA, MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_Q,
     [](bool little) {
         Body b(little);
         b.u16be(0).u16(16).u32be(kReader).u32be(kWriterId).sn(0, 1);
         b.raw(inlineQos(little)).raw(kPayload);
         return b.bytes();
     }},
    {"GAP 2-3 and 5 from list base 4", MIG_RTPS_GAP, 0,
     [](bool little) {
         Body b(little);
         b.u32be(kReader).u32be(kWriterId).sn(0, 2).sn(0, 4).u32(2).u32(0x40000000);
         return b.bytes();
     }},
    {"DATA_FRAG 6, fragment 1 of 2 with inline QoS", MIG_RTPS_DATA_FRAG, MIG_RTPS_DATA_FLAG_Q,
     [](bool little) {
         Body b(little);
         b.u16be(0).u16(28).u32be(kReader).u32be(kWriterId).sn(0, 6).u32(1).u16(1).u16(8);
         b.u32(static_cast<uint32_t>(kFragmented.size())).raw(inlineQos(little));
         b.raw(slice(kFragmented, 0, 8));
         return b.bytes();
     }},
    {"DATA_FRAG 6, fragment 2 of 2", MIG_RTPS_DATA_FRAG, 0,
     [](bool little) {
         Body b(little);
         b.u16be(0).u16(28).u32be(kReader).u32be(kWriterId).sn(0, 6).u32(2).u16(1).u16(8);
         b.u32(static_cast<uint32_t>(kFragmented.size())).raw(slice(kFragmented, 8, 12));
         return b.bytes();
     }},
    {"DATA_FRAG 9, fragment 2 of 2", MIG_RTPS_DATA_FRAG, 0,
     [](bool little) {
         Body b(little);
         b.u16be(0).u16(28).u32be(kReader).u32be(kWriterId).sn(0, 9).u32(2).u16(1).u16(8);
         b.u32(static_cast<uint32_t>(kFragmented.size())).raw(slice(kFragmented, 8, 12));
         return b.bytes();
     }},
    {"HEARTBEAT 1-9", MIG_RTPS_HEARTBEAT, 0,
     [](bool little) {
         Body b(little);
         b.u32be(kReader).u32be(kWriterId).sn(0, 1).sn(0, 9).u32(1);
         return b.bytes();
     }},
    {"HEARTBEAT_FRAG 9 up to fragment 2", MIG_RTPS_HEARTBEAT_FRAG, 0,
     [](bool little) {
         Body b(little);
         b.u32be(kReader).u32be(kWriterId).sn(0, 9).u32(2).u32(1);
         return b.bytes();
     }},
};

class ByteOrder : public SrReaderTest {
  public:
    // What the reader did with the script, as text.
    std::string run(bool little) {
        std::ostringstream out;
        for (const Step &step : kScript) {
            send(step.id, step.body(little),
                 static_cast<uint8_t>(step.flags | (little ? MIG_RTPS_FLAG_E : 0)));
            out << step.what << ": lead " << lead();
            for (const std::string &d : datagrams()) {
                for (const AckNack &a : pavo::test::decodeAllAckKinds(d)) {
                    out << " | ACKNACK base " << a.base.low << " bits " << a.numBits << " count "
                        << a.count;
                    for (uint32_t n : a.listed()) {
                        out << " " << n;
                    }
                }
                for (const NackFrag &n : pavo::test::decodeNackFrags(d)) {
                    out << " | NACK_FRAG " << n.sn.low << " base " << n.base;
                    for (uint32_t f : n.listed()) {
                        out << " " << f;
                    }
                }
            }
            out << "\n";
        }
        for (const pavo::test::RecordingReader::Sample &s : reader_.samples) {
            out << "sample " << s.sn.low << " flags " << int{s.flags & ~MIG_RTPS_FLAG_E}
                << " reassembled " << s.reassembled << " payload "
                << pavo::test::hex(Bytes(s.payload.begin(), s.payload.end())) << " inline QoS "
                << s.inlineQos.size() << "\n";
        }
        const COMMENDReaderServiceLocalReaderStatistics st = readerStatistics();
        out << "received " << st.samplesReceivedCount << " nack frags " << st.nackFragsSentCount
            << "\n";
        return out.str();
    }
};

TEST_F(ByteOrder, BothOrdersOfOneWritersTrafficGiveTheSameReader) {
    std::string seen[2];
    for (bool little : {true, false}) {
        ASSERT_EQ(createReader(), 1);
        ASSERT_EQ(assertWriter(), 1);
        reader_.samples.clear();
        seen[little ? 0 : 1] = run(little);
        ASSERT_EQ(service()->destroyReader(service(), kReader, worker()), 1);
    }
    EXPECT_NE(seen[0].find("sample 6 flags 6 reassembled 1 payload 000100000102030405060708"),
              std::string::npos)
        << seen[0];
    EXPECT_NE(seen[0].find("NACK_FRAG 9 base 1 1"), std::string::npos) << seen[0];
    EXPECT_EQ(seen[1], seen[0]);
}

} // namespace
