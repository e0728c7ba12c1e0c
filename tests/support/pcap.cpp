/*
 * Reads and writes UDPv4 datagrams as classic little-endian pcap files. Reading loads the whole
 * file, walks its records and skips frames that are not complete UDPv4. Writing builds the whole
 * file in memory, with Ethernet, IPv4 and UDP headers around each payload, then stores it in one
 * go.
 */
#include "support/pcap.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace pavo::test {

namespace {

// Assembles bytes lowest first, whatever the host's order: D4 C3 B2 A1 gives 0xA1B2C3D4.
uint32_t le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t be16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

void put32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>(v >> (8 * i)));
    }
}
void put16be(std::string &out, uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

} // namespace

std::vector<PcapDatagram> readPcapUdp(const std::string &path) {
    std::vector<PcapDatagram> out;
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    const auto *p = reinterpret_cast<const unsigned char *>(file.data());
    // Little-endian classic pcap with microseconds, Ethernet link type.
    if (file.size() < 24 || le32(p) != 0xA1B2C3D4u || le32(p + 20) != 1) {
        return out;
    }
    // Starts after the 24-byte file header; each record has a 16-byte header with the captured
    // length at offset 8.
    for (size_t at = 24; at + 16 <= file.size();) {
        const uint32_t captured = le32(p + at + 8);
        const size_t frame = at + 16;
        // A record cut off by the end of the file stops the walk; the datagrams before it are
        // kept.
        if (frame + captured > file.size()) {
            break;
        }
        const unsigned char *f = p + frame;
        // Advanced before the checks below, so that each continue moves on to the next record.
        at = frame + captured;
        // 42 bytes are the least for Ethernet (14), IPv4 (20) and UDP (8). The size test comes
        // first, which keeps the type and protocol reads inside the frame.
        if (captured < 14 + 20 + 8 || be16(f + 12) != 0x0800 || f[14 + 9] != 17) {
            continue;
        }
        // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and IP options make
        // it longer.
        const size_t ipLength = size_t{f[14] & 0x0Fu} * 4;
        const unsigned char *udp = f + 14 + ipLength;
        if (14 + ipLength + 8 > captured) {
            continue;
        }
        // The UDP length includes its own 8-byte header, so 12 means 4 payload bytes. Using it
        // rather than the captured length leaves out any padding at the end of the frame.
        const size_t length = be16(udp + 4);
        if (length < 8 || 14 + ipLength + length > captured) {
            continue;
        }
        PcapDatagram d;
        d.seconds = le32(p + frame - 16);
        d.microseconds = le32(p + frame - 12);
        d.sourcePort = be16(udp);
        d.destinationPort = be16(udp + 2);
        d.payload.assign(reinterpret_cast<const char *>(udp + 8), length - 8);
        out.push_back(std::move(d));
    }
    return out;
}

bool writePcapUdp(const std::string &path, const std::vector<PcapDatagram> &datagrams) {
    std::string file;
    put32(file, 0xA1B2C3D4u);
    // The explicit length is needed because the bytes contain zeros, which would end a C string
    // early.
    file += std::string("\x02\x00\x04\x00", 4);
    put32(file, 0);
    put32(file, 0);
    put32(file, 262144);
    put32(file, 1);
    for (const PcapDatagram &d : datagrams) {
        // Both Ethernet addresses are left zero.
        std::string frame(12, '\0');
        put16be(frame, 0x0800);
        std::string ip = {0x45, 0};
        put16be(ip, static_cast<uint16_t>(20 + 8 + d.payload.size()));
        ip += std::string("\x00\x00\x40\x00\x40\x11\x00\x00\x7f\x00\x00\x01\x7f\x00\x00\x01", 16);
        // The checksum field, bytes 10 and 11, is still zero here, as the IPv4 header sum
        // requires.
        uint32_t sum = 0;
        for (size_t i = 0; i < ip.size(); i += 2) {
            sum += static_cast<uint32_t>(static_cast<unsigned char>(ip[i]) << 8 |
                                         static_cast<unsigned char>(ip[i + 1]));
        }
        // Folds the carries back into 16 bits: 0x1A2B3 becomes 0xA2B3 + 1 = 0xA2B4.
        while (sum > 0xFFFF) {
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        const uint16_t checksum = static_cast<uint16_t>(~sum);
        ip[10] = static_cast<char>(checksum >> 8);
        ip[11] = static_cast<char>(checksum);
        frame += ip;
        put16be(frame, d.sourcePort);
        put16be(frame, d.destinationPort);
        put16be(frame, static_cast<uint16_t>(8 + d.payload.size()));
        // A zero UDP checksum means over IPv4 that none was computed.
        put16be(frame, 0);
        frame += d.payload;
        put32(file, d.seconds);
        put32(file, d.microseconds);
        // Captured and original length are equal because the frame is stored whole.
        put32(file, static_cast<uint32_t>(frame.size()));
        put32(file, static_cast<uint32_t>(frame.size()));
        file += frame;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// Takes pattern by value because mkstemp writes the chosen name into it, which makes it the path
// returned.
std::string writeTempPcapUdp(std::string pattern, const std::vector<PcapDatagram> &datagrams) {
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        return "";
    }
    close(fd);
    if (!writePcapUdp(pattern, datagrams)) {
        // Removes the file mkstemp made, so that a failed write leaves nothing behind.
        std::remove(pattern.c_str());
        return "";
    }
    return pattern;
}

} // namespace pavo::test
