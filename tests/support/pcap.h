// Classic pcap files of UDPv4 datagrams: read what a capture tool wrote
// (Ethernet frames, as on Linux loopback) and write datagrams as frames
// from 127.0.0.1 to 127.0.0.1 for a protocol analyser.
#ifndef tests_support_pcap_h
#define tests_support_pcap_h
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pavo::test {

struct PcapDatagram {
    uint32_t seconds = 0;
    uint32_t microseconds = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    std::string payload;
};

// The UDPv4 datagrams of the file in order; empty when it cannot be read.
std::vector<PcapDatagram> readPcapUdp(const std::string &path);
// false when the file cannot be written.
bool writePcapUdp(const std::string &path, const std::vector<PcapDatagram> &datagrams);
// The datagrams in a new file named after a mkstemp pattern
// ("/tmp/nameXXXXXX"): its path, or "" when it cannot be made or written.
std::string writeTempPcapUdp(std::string pattern, const std::vector<PcapDatagram> &datagrams);

// A datagram of the bytes from sourcePort to destinationPort.
template <class Bytes>
PcapDatagram pcapDatagram(uint16_t sourcePort, uint16_t destinationPort, const Bytes &bytes) {
    PcapDatagram d;
    d.sourcePort = sourcePort;
    d.destinationPort = destinationPort;
    d.payload.assign(bytes.begin(), bytes.end());
    return d;
}

// A big-endian word of a datagram at at (the caller checks that it fits),
// one appended, one written over the word at at.
inline uint32_t readBe32(const std::string &d, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(d[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(d[at + 3]));
}
inline void appendBe32(std::string &d, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        d.push_back(static_cast<char>(v >> shift));
    }
}
inline void writeBe32(std::string &d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        d[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    }
}

// Calls f(id, flags, offset of the body, body length) for each submessage of
// an RTPS datagram's payload (one of length 0, or one running past the end,
// runs to the end); false when the payload is not RTPS.
template <typename F> bool eachSubmessage(const std::string &d, F f) {
    constexpr size_t kHeader = 20;
    if (d.size() < kHeader || d.compare(0, 4, "RTPS") != 0) {
        return false;
    }
    size_t at = kHeader;
    while (at + 4 <= d.size()) {
        const auto id = static_cast<uint8_t>(d[at]);
        const auto flags = static_cast<uint8_t>(d[at + 1]);
        const bool little = (flags & 1) != 0;
        const auto lo = static_cast<uint8_t>(d[at + (little ? 2 : 3)]);
        const auto hi = static_cast<uint8_t>(d[at + (little ? 3 : 2)]);
        size_t length = static_cast<size_t>(hi) << 8 | lo;
        if (length == 0 || at + 4 + length > d.size()) {
            length = d.size() - at - 4;
        }
        f(id, flags, at + 4, length);
        at += 4 + length;
    }
    return true;
}

} // namespace pavo::test

#endif
