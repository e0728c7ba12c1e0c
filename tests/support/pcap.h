// Classic pcap files of UDPv4 datagrams: read what a capture tool wrote
// (Ethernet frames, as on Linux loopback) and write datagrams as frames
// from 127.0.0.1 to 127.0.0.1 for a protocol analyser.
#ifndef tests_support_pcap_h
#define tests_support_pcap_h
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

} // namespace pavo::test

#endif
