// Each submessage the interpreter reads itself, and the fixed fields of the
// endpoint submessages it hands on, written once little-endian and once
// big-endian: the receive state and what the listener is handed are the
// same, the body aside (it stays in the sender's order for the listener).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "interpreterSupport.h"
#include "support/hex.h"

using namespace migtest;

namespace {

const MIGRtpsGuidPrefix kRelayed{0x0A0B0C0D, 0x11121314, 0x21222324};

Bytes address16(std::initializer_list<uint8_t> octets) {
    Bytes out(16, 0);
    std::copy(octets.begin(), octets.end(), out.begin());
    return out;
}

// A row: the submessages before a DATA, written in the order asked for.
struct OrderRow {
    const char *name;
    std::function<Message(bool little)> build;
};

uint8_t e(bool little) {
    return little ? MIG_RTPS_FLAG_E : 0;
}

// A DATA whose fixed fields carry values that differ when swapped, with the
// Q flag and a parameter list the listener takes in the same order.
Message &dataIn(Message &m, bool little) {
    Body b(little);
    b.u16be(0x0102).u16(16).u32be(kReader).u32be(kWriter).sn(0x01020304, 0x05060708);
    b.u16(MIG_RTPS_PID_SENTINEL).u16(0).raw({0, 1, 0, 0, 1, 2, 3, 4});
    return m.sub(MIG_RTPS_DATA, e(little) | MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_Q, b.bytes());
}

const OrderRow kRows[] = {
    {"INFO_TS",
     [](bool little) {
         Body b(little);
         b.u32(0x12345678).u32(0x9ABCDEF0);
         Message m;
         m.sub(MIG_RTPS_INFO_TS, e(little), b.bytes());
         return dataIn(m, little);
     }},
    {"INFO_SRC",
     [](bool little) {
         Body b(little);
         b.u32(0xC0A80102).u16be(0x0205).u16be(0x0101).prefix(kRelayed);
         Message m;
         m.sub(MIG_RTPS_INFO_SRC, e(little), b.bytes());
         return dataIn(m, little);
     }},
    {"INFO_REPLY_IP4 with multicast",
     [](bool little) {
         Body b(little);
         b.u32(0x0A000009).u32(0x00011CF2).u32(0xEF000001).u32(0x00021CF3);
         Message m;
         m.sub(MIG_RTPS_INFO_REPLY_IP4, e(little) | MIG_RTPS_INFO_REPLY_FLAG_M, b.bytes());
         return dataIn(m, little);
     }},
    {"INFO_REPLY with multicast",
     [](bool little) {
         // The address octets go reversed in a little-endian submessage.
         Bytes unicast = address16({0xFE, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
         Bytes multicast = address16({0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
         if (little) {
             std::reverse(unicast.begin(), unicast.end());
             std::reverse(multicast.begin(), multicast.end());
         }
         Body b(little);
         b.raw(unicast).u32(0x00011CF2).raw(multicast).u32(0x00021CF3);
         Message m;
         m.sub(MIG_RTPS_INFO_REPLY, e(little) | MIG_RTPS_INFO_REPLY_FLAG_M, b.bytes());
         return dataIn(m, little);
     }},
    {"INFO_DST with zero words",
     [](bool little) {
         Body b(little);
         b.u32be(0).u32be(kLocal.appId).u32be(0);
         Message m;
         m.sub(MIG_RTPS_INFO_DST, e(little), b.bytes());
         return dataIn(m, little);
     }},
    {"header extension with length and timestamp",
     [](bool little) {
         Message m;
         // Length (the whole message: header, this submessage of 4 + 12 and
         // the DATA of 4 + 32), then the timestamp.
         Body b(little);
         b.u32(20 + 16 + 36).u32(0x00000102).u32(0x80000000);
         m.sub(MIG_RTPS_HEADER_EXTENSION, e(little) | MIG_RTPS_HE_FLAG_L | MIG_RTPS_HE_FLAG_W,
               b.bytes());
         return dataIn(m, little);
     }},
    {"HEARTBEAT, GAP, ACKNACK and NACK_FRAG after the DATA",
     [](bool little) {
         Message m;
         dataIn(m, little);
         Body hb(little);
         hb.u32be(kReader).u32be(kWriter).sn(0, 1).sn(0, 0x0102).u32(0x01020304);
         m.sub(MIG_RTPS_HEARTBEAT, e(little) | MIG_RTPS_FLAG_FINAL, hb.bytes());
         Body gap(little);
         gap.u32be(kReader).u32be(kWriter).sn(0, 3).sn(0, 5).u32(33).u32(0x80000001).u32(1);
         m.sub(MIG_RTPS_GAP, e(little), gap.bytes());
         Body ack(little);
         ack.u32be(kReader).u32be(kWriter).sn(0, 2).u32(1).u32(0x80000000).u32(7);
         m.sub(MIG_RTPS_ACK, e(little), ack.bytes());
         return m;
     }},
};

// What the listener was handed, minus the body (its bytes keep the order
// they came in) and the flags (E differs by design).
std::string describe(const Call &c) {
    char text[512];
    std::snprintf(
        text, sizeof text,
        "id %u r %08x w %08x local %08x length %d remaining %d toQos %u src "
        "%08x.%08x.%08x dst %08x.%08x.%08x ts %d %lld.%u he %lld.%u uc %s:%u mc %s:%u",
        c.submessageId, c.readerId, c.writerId, c.localEntityId, c.length, c.remaining,
        c.octetsToInlineQos, c.source.hostId, c.source.appId, c.source.instanceId,
        c.destination.hostId, c.destination.appId, c.destination.instanceId, c.haveTimestamp,
        static_cast<long long>(c.timestamp.sec), c.timestamp.frac,
        static_cast<long long>(c.headerExtensionTimestamp.sec), c.headerExtensionTimestamp.frac,
        pavo::test::hex(Bytes(c.unicast.address, c.unicast.address + 16)).c_str(), c.unicast.port,
        pavo::test::hex(Bytes(c.multicast.address, c.multicast.address + 16)).c_str(),
        c.multicast.port);
    return text;
}

TEST_F(InterpreterTest, BothByteOrdersGiveTheSameReceiveState) {
    make();
    listen(kRemote, kWriter, kReader, 1);
    listen(kRelayed, kWriter, kReader, 2);
    listen(kRemote, kReader, kWriter, 3);
    for (const OrderRow &row : kRows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> seen[2];
        std::vector<uint8_t> flags[2];
        for (bool little : {true, false}) {
            calls_.clear();
            const MIGInterpreterStat before = stat();
            parse(row.build(little));
            EXPECT_EQ(stat().messages, before.messages + 1) << (little ? "LE" : "BE");
            for (const Call &c : calls_) {
                seen[little ? 0 : 1].push_back(describe(c) + " tag " + std::to_string(c.tag));
                flags[little ? 0 : 1].push_back(c.flags & ~MIG_RTPS_FLAG_E);
            }
        }
        ASSERT_FALSE(seen[0].empty());
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(flags[0], flags[1]);
    }
}

} // namespace
