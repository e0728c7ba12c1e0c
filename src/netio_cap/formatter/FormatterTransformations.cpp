// Copying captured messages out of gather lists, with user data and secure
// bodies replaced by short stubs on request.
#include <algorithm>
#include <cstring>

#include "log/CapLog.h"
#include "netio_cap/netio_cap_formatter.h"
#include "pavo/bytes.hpp"
#include "rtps_wire/wire.hpp"

namespace {

using pavo::ByteOrder;

using pavo::rtps::kData;
using pavo::rtps::kDataBatch;
using pavo::rtps::kDataFrag;
using pavo::rtps::kSecBody;
constexpr size_t kDataStub = 28;
constexpr size_t kBatchStub = 56;
constexpr size_t kSecBodyStub = 8;
constexpr size_t kRtpsHeader = pavo::rtps::kHeaderSize;

// The summed lengths of a list, or -1 when a length is negative or the sum
// does not fit 31 bits.
int64_t totalOf(const MOXNetioCapBufferList &list) {
    int64_t total = 0;
    for (int32_t i = 0; i < list.count; ++i) {
        if (list.buffers[i].length < 0) {
            return -1;
        }
        total += list.buffers[i].length;
        if (total > 2147483647) {
            return -1;
        }
    }
    return total;
}

bool copyAt(void *destination, const MOXNetioCapBufferList &list, int64_t offset, int64_t length) {
    return MOXNetioCapFormatterTransformations_copyFromGatherBuffer(
               destination, &list, static_cast<int32_t>(offset), static_cast<int32_t>(length)) != 0;
}

void failedStrip() {
    CAP_LOG_S(ERROR, ANY, "stripping data and copying submessage");
}

// The stub of a DATA or DATA_FRAG submessage whose first 28 bytes are in.
void dataStub(unsigned char *out, const unsigned char *in) {
    const bool little = (in[1] & pavo::rtps::kFlagLittleEndian) != 0;
    const ByteOrder order = pavo::orderOf(little);
    std::memset(out, 0, kDataStub);
    out[0] = in[0];
    out[1] = little ? 0x05 : 0x04;
    pavo::store<uint16_t>(out + 2, 24, order);
    pavo::store<uint16_t>(out + 6, 12, order);
    // readerId, writerId and the whole writer sequence number.
    std::memcpy(out + 8, in + 8, 16);
}

} // namespace

extern "C" {

int MOXNetioCapFormatterTransformations_copyFromGatherBuffer(
    void *destination, const struct MOXNetioCapBufferList *buffers, int32_t offset,
    int32_t length) {
    if (destination == nullptr || buffers == nullptr ||
        (buffers->count > 0 && buffers->buffers == nullptr) || offset < 0) {
        CAP_LOG_S(ERROR, COPY, "from gather buffer to array");
        return 0;
    }
    int32_t i = 0;
    int64_t skip = offset;
    while (i < buffers->count && skip >= buffers->buffers[i].length) {
        skip -= buffers->buffers[i].length;
        ++i;
    }
    if (i >= buffers->count) {
        return length <= 0 && skip == 0 ? 1 : 0;
    }
    if (length <= 0) {
        return 1;
    }
    auto *out = static_cast<unsigned char *>(destination);
    int64_t left = length;
    for (; i < buffers->count && left > 0; ++i) {
        const REDABuffer &b = buffers->buffers[i];
        if (b.length <= 0) {
            continue;
        }
        if (b.pointer == nullptr) {
            CAP_LOG_S(ERROR, COPY, "from gather buffer to array");
            return 0;
        }
        const int64_t take = std::min<int64_t>(left, b.length - skip);
        std::memcpy(out, b.pointer + skip, static_cast<size_t>(take));
        out += take;
        left -= take;
        skip = 0;
    }
    // A short copy would leave part of the destination unwritten.
    return left == 0 ? 1 : 0;
}

int MOXNetioCapFormatterTransformations_stripUserDataAndCopy(
    void *destination, int32_t *copied, int32_t room, uint32_t stripMask,
    const struct MOXNetioCapBufferList *buffers) {
    if (destination == nullptr || copied == nullptr || buffers == nullptr ||
        (buffers->count > 0 && buffers->buffers == nullptr)) {
        CAP_LOG_S(ERROR, COPY, "complete gather buffer to RTPS frame");
        return 0;
    }
    *copied = 0;
    const int64_t total = totalOf(*buffers);
    if (total < 0) {
        CAP_LOG_S(ERROR, MALFORMED, "sum of the submessage lengths is too large");
        return 0;
    }
    auto *out = static_cast<unsigned char *>(destination);
    if (stripMask == 0) {
        if (total > room || (total > 0 && !copyAt(out, *buffers, 0, total))) {
            CAP_LOG_S(ERROR, COPY, "complete gather buffer to RTPS frame");
            return 0;
        }
        *copied = static_cast<int32_t>(total);
        return 1;
    }
    int64_t in = 0;
    int64_t at = 0;
    unsigned char head[4] = {};
    if (total >= static_cast<int64_t>(kRtpsHeader) && room >= static_cast<int32_t>(kRtpsHeader) &&
        copyAt(head, *buffers, 0, 4) &&
        (std::memcmp(head, "RTPS", 4) == 0 || std::memcmp(head, "RTPX", 4) == 0)) {
        if (!copyAt(out, *buffers, 0, kRtpsHeader)) {
            CAP_LOG_S(ERROR, COPY, "from RTPS header to RTPS frame");
            return 0;
        }
        in = at = kRtpsHeader;
    }
    while (in < total && at < static_cast<int64_t>(room) - 1) {
        unsigned char sub[kBatchStub] = {};
        if (total - in < 4 || !copyAt(sub, *buffers, in, 4)) {
            CAP_LOG_S(ERROR, MALFORMED, "submessage header not including id, flags, length");
            failedStrip();
            return 0;
        }
        if (sub[0] == 0) {
            CAP_LOG_S(ERROR, MALFORMED, "submessage id cannot be 0x0");
            failedStrip();
            return 0;
        }
        const uint16_t toNext = pavo::load<uint16_t>(sub + 2, pavo::orderOf((sub[1] & 1) != 0));
        int64_t extent = toNext == 0 ? total - in : static_cast<int64_t>(toNext) + 4;
        extent = std::min({extent, total - in, static_cast<int64_t>(room) - at});
        const unsigned char id = sub[0];
        const bool stripData = (stripMask & MOX_NETIO_CAP_STRIP_USER_DATA) != 0;
        int64_t written = extent;
        if ((id == kData || id == kDataFrag) && stripData && extent > 28) {
            if (!copyAt(sub, *buffers, in, kDataStub)) {
                CAP_LOG_S(ERROR, MALFORMED,
                          "submessage header not including endianness and length");
                failedStrip();
                return 0;
            }
            // Built-in and vendor-specific writers carry no user data.
            if ((sub[15] & 0xC0) != 0) {
                if (!copyAt(out + at, *buffers, in, extent)) {
                    CAP_LOG_S(ERROR, COPY, "from RTPS submessage to frame");
                    failedStrip();
                    return 0;
                }
            } else {
                dataStub(out + at, sub);
                written = kDataStub;
            }
        } else if (id == kDataBatch && stripData && extent > 56) {
            if (!copyAt(sub + 8, *buffers, in + 8, 16)) {
                CAP_LOG_S(ERROR, COPY, "from DATA_BATCH submessage");
                failedStrip();
                return 0;
            }
            const ByteOrder order = pavo::orderOf((sub[1] & 1) != 0);
            unsigned char *stub = out + at;
            std::memset(stub, 0, kBatchStub);
            stub[0] = kDataBatch;
            stub[1] = static_cast<unsigned char>(sub[1] & pavo::rtps::kFlagLittleEndian);
            pavo::store<uint16_t>(stub + 2, 52, order);
            pavo::store<uint16_t>(stub + 6, 32, order);
            std::memcpy(stub + 8, sub + 8, 16);
            written = kBatchStub;
        } else if (id == kSecBody && (stripMask & MOX_NETIO_CAP_STRIP_SECURE_BODY) != 0 &&
                   extent > 8) {
            unsigned char *stub = out + at;
            std::memset(stub, 0, kSecBodyStub);
            stub[0] = kSecBody;
            stub[1] = sub[1];
            pavo::store<uint16_t>(stub + 2, 4, pavo::orderOf((sub[1] & 1) != 0));
            written = kSecBodyStub;
        } else if (!copyAt(out + at, *buffers, in, extent)) {
            CAP_LOG_S(ERROR, COPY, "from RTPS submessage to frame");
            failedStrip();
            return 0;
        }
        in += extent;
        at += written;
    }
    *copied = static_cast<int32_t>(at);
    return 1;
}

} // extern "C"
