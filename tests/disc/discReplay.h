// What the capture replays of the discovery tests share: tshark's fields of
// the frames a display filter selects (support/tshark.h), and the DATA
// submessages of a captured RTPS message with the receive context of its
// header.
#ifndef tests_disc_discReplay_h
#define tests_disc_discReplay_h
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "disc/disc_builtinParticipant.h"
#include "support/commandOutput.h"
#include "support/network.h"
#include "support/tshark.h"

namespace pavo::test {

inline uint32_t be32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t read16(const unsigned char *p, bool little) {
    return little ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                  : static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline std::string hex(uint32_t v, int width) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%0*x", width, v);
    return text;
}

// One DATA submessage with the sender of its message.
struct CapturedData {
    DISCMessageSource source{};
    uint8_t flags = 0;
    uint32_t writerId = 0;
    std::vector<unsigned char> inlineQos; // the parameters, sentinel included
    std::vector<unsigned char> payload;   // encapsulation header first
};

// The DATA submessages of the message whose writer is one of writerIds.
inline std::vector<CapturedData> capturedData(const std::string &message,
                                              const std::vector<uint32_t> &writerIds) {
    std::vector<CapturedData> out;
    const auto *m = reinterpret_cast<const unsigned char *>(message.data());
    if (message.size() < 20 || std::memcmp(m, "RTPS", 4) != 0) {
        return out;
    }
    const DISCMessageSource source{static_cast<uint16_t>((m[4] << 8) | m[5]),
                                   static_cast<uint16_t>((m[6] << 8) | m[7]), be32(m + 8),
                                   be32(m + 12), be32(m + 16)};
    size_t at = 20;
    while (at + 4 <= message.size()) {
        const uint8_t id = m[at];
        const uint8_t flags = m[at + 1];
        const bool little = (flags & 1) != 0;
        size_t length = read16(m + at + 2, little);
        const size_t body = at + 4;
        if (length == 0 || body + length > message.size()) {
            length = message.size() - body;
        }
        const uint32_t writer = length >= 20 ? be32(m + body + 8) : 0;
        bool wanted = false;
        for (uint32_t w : writerIds) {
            wanted = wanted || w == writer;
        }
        if (id == 0x15 && wanted) {
            CapturedData d;
            d.source = source;
            d.flags = flags;
            d.writerId = writer;
            size_t cursor = body + 4 + read16(m + body + 2, little);
            if ((flags & 0x02) != 0) {
                const size_t start = cursor;
                while (cursor + 4 <= body + length) {
                    const uint16_t pid = read16(m + cursor, little);
                    cursor += 4 + read16(m + cursor + 2, little);
                    if (pid == 1) {
                        break;
                    }
                }
                d.inlineQos.assign(m + start, m + cursor);
            }
            if ((flags & 0x0C) != 0 && cursor < body + length) {
                d.payload.assign(m + cursor, m + body + length);
            }
            out.push_back(d);
        }
        at = body + length;
    }
    return out;
}

} // namespace pavo::test

#endif
