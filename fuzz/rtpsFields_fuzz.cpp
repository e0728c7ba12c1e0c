// The readers of RTPS fields and of the framing of protected submessages
// over arbitrary bytes. Byte 0 picks the reader (modulo the rows below) and,
// with bit 7, the big-endian byte order; the rest is what it reads, handed
// over in an exact-size copy so that a read past its end is caught. A stream
// reader is run until it fails or the bytes are used up, so that alignment
// after every earlier field is walked too; what it read is touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "mig/mig_rtpsTrust.h"
#include "netio/netio_locator.h"

namespace {

volatile uint32_t g_sink;

void touch(const void *p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += static_cast<const unsigned char *>(p)[i];
    }
    g_sink = g_sink + sum;
}

// One field reader over a stream: true while it read a field.
using StreamRow = bool (*)(MOXCdrStream *);

template <typename T, int (*Read)(T *, MOXCdrStream *)> bool field(MOXCdrStream *s) {
    T value{};
    if (!Read(&value, s)) {
        return false;
    }
    touch(&value, sizeof value);
    return true;
}
bool ipv4(MOXCdrStream *s) {
    unsigned char address[16] = {};
    if (!MIGRtps_deserializeIpv4Address(address, s)) {
        return false;
    }
    touch(address, sizeof address);
    return true;
}
bool skipLocator(MOXCdrStream *s) {
    return MIGRtps_skipIpv6Locator(s) != 0;
}
bool skipGuid(MOXCdrStream *s) {
    return MIGRtpsGuid_skip(s) != 0;
}

const StreamRow kStreamRows[] = {
    field<uint16_t, MIGRtps_deserialize2Octets>,
    field<MOXNtpTime, MIGRtps_deserializeDuration>,
    field<MOXNtpTime, MIGRtps_deserializeTime>,
    field<int32_t, MIGRtps_deserializeMoxBool>,
    field<REDASequenceNumber, MIGRtps_deserializeSequenceNumber>,
    ipv4,
    field<MOXNetioLocator, MIGRtps_deserializeIpv6Locator>,
    skipLocator,
    field<MOXNetioLocator, MIGRtps_deserializeIpv6LocatorWithEncapsulations>,
    field<MIGRtpsHostId, MIGRtpsHostId_deserialize>,
    skipGuid,
    field<MIGRtpsStatusInfo, MIGRtpsStatusInfo_deserialize>,
    field<MIGRtpsGuid, MIGRtpsGuid_deserializeNativeEndianness>,
};
constexpr size_t kStreamRowCount = sizeof kStreamRows / sizeof kStreamRows[0];

void streamRow(StreamRow row, char *bytes, size_t size, bool big) {
    MOXCdrStream s;
    MOXCdrStream_init(&s);
    MOXCdrStream_setBuffer(&s, bytes, static_cast<uint32_t>(size));
    s.endian = big ? MOX_CDR_BIG_ENDIAN : MOX_CDR_LITTLE_ENDIAN;
    s.needByteSwap = s.endian != s.nativeEndian ? 1 : 0;
    for (size_t i = 0; i <= size && row(&s); ++i) {
    }
}

// The base-32 readers take 7 (a word) or 28 (a GUID) characters.
void base32(const char *bytes, size_t size) {
    char text[29] = {};
    if (size > 0) { // an empty vector's data() may be null
        std::memcpy(text, bytes, size < 28 ? size : 28);
    }
    g_sink = g_sink + MIGRtps_base32ToUint(text);
    MIGRtpsGuid guid{};
    MIGRtpsGuid_fromBase32(&guid, text);
    touch(&guid, sizeof guid);
}

// The framing of protected submessages, with a message whose header the
// INFO_SRC check compares against.
void trust(char *bytes, size_t size, bool rtps) {
    const REDABuffer buffer{static_cast<int32_t>(size), bytes};
    uint32_t id = 0;
    unsigned char flags = 0;
    uint16_t toNext = 0;
    if (MIGRtpsTrustSubmessage_deserializeSubMsgHeader(&id, &flags, &toNext, &buffer) != 0) {
        g_sink = g_sink + id + flags + toNext;
    }
    unsigned char kindAndKey[8] = {};
    REDABuffer part{0, nullptr};
    if (MIGRtpsTrustSubmessage_deserializePrefix(kindAndKey, &flags, &part, &buffer,
                                                 rtps ? 1 : 0) != 0) {
        touch(part.pointer, static_cast<size_t>(part.length));
    }
    REDABuffer content{0, nullptr};
    if (MIGRtpsTrustSubmessage_deserializeBody(&content, &buffer) != 0) {
        touch(content.pointer, static_cast<size_t>(content.length));
    }
    if (MIGRtpsTrustSubmessage_deserializePostfix(&content, &buffer, rtps ? 1 : 0) != 0) {
        touch(content.pointer, static_cast<size_t>(content.length));
    }
    REDABuffer found{0, nullptr};
    if (MIGRtpsTrustSubmessage_skipToSubmessage(&found, &buffer, rtps ? 0x34 : 0x32) != 0) {
        touch(found.pointer, static_cast<size_t>(found.length));
    }
    // The INFO_SRC is the first 24 octets; the message the rest.
    const size_t split = size < 24 ? size : 24;
    const REDABuffer infoSrc{static_cast<int32_t>(split), bytes};
    const REDABuffer message{static_cast<int32_t>(size - split), bytes + split};
    g_sink =
        g_sink + static_cast<uint32_t>(MIGRtpsTrustSubmessage_validateInfoSrc(&infoSrc, &message));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536) {
        return 0;
    }
    const uint8_t pick = data[0];
    const bool big = (pick & 0x80) != 0;
    // An exact-size copy: a read past the end is caught.
    std::vector<char> bytes(data + 1, data + size);
    const size_t row = (pick & 0x7F) % (kStreamRowCount + 3);
    if (row < kStreamRowCount) {
        streamRow(kStreamRows[row], bytes.data(), bytes.size(), big);
    } else if (row == kStreamRowCount) {
        base32(bytes.data(), bytes.size());
    } else {
        trust(bytes.data(), bytes.size(), row == kStreamRowCount + 1);
    }
    return 0;
}
