// The original writer's identity as the serializer writes it, carried under
// parameter ids 0x0061 and 0x800F in the inline QoS of a DATA with our vendor
// id, in a little- and a big-endian message: tshark must decode the GUID
// prefix, the writer's entity id and the sequence number of the record, and
// find nothing malformed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "cdr/cdr_stream.h"
#include "mig/mig_rtpsMessage.h"
#include "pres/pres_identity.h"
#include "pres/pres_psOriginalWriterInfo.h"
#include "support/pcap.h"
#include "support/tshark.h"

namespace {

void put16(std::string &out, uint16_t v, bool little) {
    out += static_cast<char>(little ? v & 0xFF : v >> 8);
    out += static_cast<char>(little ? v >> 8 : v & 0xFF);
}
void originalWriterInfoTsharkPut32(std::string &out, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 8 * (3 - i);
        out += static_cast<char>((v >> shift) & 0xFF);
    }
}

// The 24 bytes of the value in a stream of the message's order.
std::string value(const PRESOriginalWriterInfo &info, bool little) {
    std::vector<char> bytes(24, 0);
    MOXCdrStream s{};
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, bytes.data(), 24);
    if (!little) {
        s.endian = MOX_CDR_BIG_ENDIAN;
        s.needByteSwap = 1;
    }
    EXPECT_EQ(PRESPsService_serializeOriginalWriterInfo(nullptr, &info, &s, 0, 0, 1, nullptr), 1);
    return std::string(bytes.data(), bytes.size());
}

std::string message(const PRESOriginalWriterInfo &info, bool little) {
    std::string body;
    put16(body, 0, little);  // extra flags
    put16(body, 16, little); // octets to inline QoS
    originalWriterInfoTsharkPut32(body, 0x00000102u, false);
    originalWriterInfoTsharkPut32(body, 0x00000103u, false);
    originalWriterInfoTsharkPut32(body, 0, little); // writer sequence number 1
    originalWriterInfoTsharkPut32(body, 1, little);
    for (uint16_t pid : {uint16_t{0x0061}, uint16_t{0x800F}}) {
        put16(body, pid, little);
        put16(body, 24, little);
        body += value(info, little);
    }
    put16(body, 1, little); // sentinel
    put16(body, 0, little);
    body += std::string("\x00\x01\x00\x00", 4);
    body += "abcd";

    std::string out = "RTPS";
    out += std::string("\x02\x05", 2);
    put16(out, MIG_RTPS_VENDOR_ID, false);
    out += std::string("\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15", 12);
    out += static_cast<char>(0x15);                 // DATA
    out += static_cast<char>(little ? 0x03 : 0x02); // endianness, inline QoS
    put16(out, static_cast<uint16_t>(body.size()), little);
    return out + body;
}

// tshark -V's lines of the file, without trailing blanks.
std::vector<std::string> verboseLines(const std::string &pcap) {
    std::vector<std::string> lines = pavo::test::tsharkLines(pcap, {.format = "-V"});
    for (std::string &text : lines) {
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
    }
    return lines;
}

// The value after "label: " on each line that carries the label; where the
// value names a known entity id, the id in parentheses after the name.
std::vector<std::string> valuesOf(const std::vector<std::string> &lines, const std::string &label) {
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        const auto at = line.find(label + ": ");
        if (at == std::string::npos || line.find_first_not_of(' ') != at) {
            continue;
        }
        std::string v = line.substr(at + label.size() + 2);
        const auto open = v.find("(0x");
        if (v.rfind("0x", 0) != 0 && open != std::string::npos) {
            v = v.substr(open + 1);
        }
        out.push_back(v.substr(0, v.find_first_of(" )")));
    }
    return out;
}

TEST(OriginalWriterInfoTshark, BothParametersDecodeToTheRecordInBothOrders) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed";
    }
    PRESOriginalWriterInfo info{};
    info.writerGuid = MIGRtpsGuid{0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x000001C2u};
    info.sequenceNumber = REDASequenceNumber{0x00000007, 0x80000001u};
    const unsigned long long sn = (7ULL << 32) | 0x80000001ULL;

    std::vector<pavo::test::PcapDatagram> datagrams;
    for (bool little : {true, false}) {
        pavo::test::PcapDatagram d;
        d.sourcePort = 7410;
        d.destinationPort = 7411;
        d.payload = message(info, little);
        datagrams.push_back(d);
    }
    const std::string pcap = ::testing::TempDir() + "owi_" + std::to_string(::getpid()) + ".pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, datagrams));
    const auto lines = verboseLines(pcap);
    std::remove(pcap.c_str());
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("Malformed"), std::string::npos) << line;
    }
    const auto prefixes = valuesOf(lines, "guidPrefix");
    const auto suffixes = valuesOf(lines, "virtualGUIDSuffix");
    const auto sns = valuesOf(lines, "virtualSeqNumber");
    // Two parameters in each of the two messages.
    ASSERT_EQ(suffixes.size(), 4u);
    ASSERT_EQ(sns.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(suffixes[i], "0x000001c2") << i;
        EXPECT_EQ(sns[i], std::to_string(sn)) << i;
    }
    size_t prefixMatches = 0;
    for (const std::string &p : prefixes) {
        prefixMatches += p == "0102030405060708090a0b0c" ? 1 : 0;
    }
    EXPECT_EQ(prefixMatches, 4u);
}

} // namespace
