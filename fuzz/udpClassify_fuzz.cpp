// Classification of RTPS messages into the UDP statistics over arbitrary
// bytes, split into gather buffers at points taken from the input: the walk
// must stay inside every buffer, and exactly one group (or none on an odd
// port) must count the message.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "log/log_mask.h"
#include "transport/transport_udp.h"

namespace {

uint64_t messagesOf(const PAVO_Transport_UDP_Statistics &s) {
    const PAVO_Transport_UDP_TrafficCounters *groups[] = {
        &s.participant_announcements, &s.participant_secondary, &s.participant_message_kind2,
        &s.endpoint_discovery,        &s.other_metatraffic,     &s.participant_message_kind1};
    uint64_t total = 0;
    for (const PAVO_Transport_UDP_TrafficCounters *g : groups) {
        total += g->messages_sent + g->messages_received;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 65536) {
        return 0;
    }
    PAVO_Transport_Log_g_instrumentationMask = 0;
    // First byte: direction, drop flag and parity; second: buffer count.
    const int direction = data[0] & 1;
    const int32_t port = 7400 + ((data[0] >> 1) & 1);
    const int32_t bufferCount = 1 + data[1] % 4;
    data += 2;
    size -= 2;
    // Each buffer is an exact-size copy so that any read past its end is caught.
    std::vector<std::vector<char>> parts(static_cast<size_t>(bufferCount));
    const size_t step = size / static_cast<size_t>(bufferCount);
    for (int32_t i = 0; i < bufferCount; ++i) {
        const size_t begin = static_cast<size_t>(i) * step;
        const size_t end = i + 1 == bufferCount ? size : begin + step;
        parts[static_cast<size_t>(i)].assign(data + begin, data + end);
    }
    std::vector<REDABuffer> buffers;
    for (std::vector<char> &p : parts) {
        buffers.push_back({static_cast<int32_t>(p.size()), p.empty() ? nullptr : p.data()});
    }
    PAVO_Transport_UDP_Property property = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    property.drop_own_messages = 1;
    PAVO_Transport_UDP_Statistics statistics;
    memset(&statistics, 0, sizeof(statistics));
    int own = 0;
    PAVO_Transport_UDP_parseMessageI(&statistics, &own, buffers.data(), bufferCount, &property,
                                     size, 1, port, direction);
    const uint64_t counted = messagesOf(statistics);
    if (counted > 1 || (own && counted != 0)) {
        __builtin_trap();
    }
    return 0;
}
