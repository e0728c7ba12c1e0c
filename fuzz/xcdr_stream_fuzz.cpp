// XCDR headers over arbitrary bytes: encapsulation, DHEADER, EMHEADERs (every
// length code), XCDR1 parameter lists (flat, and nested members read through
// their headers' narrowing, behind an encapsulation header or not), wide
// strings and primitive sequences of every element size. Every read must
// stay inside the input and every narrowing must restore.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "log/log_mask.h"
#include "xcdr/xcdr_stream.h"

namespace {

void open(MOXCdrStream *s, std::vector<char> &bytes) {
    *s = MOXCdrStream{};
    MOXXCdrStream_initWithBuffer(s, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void walkMutable(MOXCdrStream *s, int depth) {
    MOXXCdrStreamState dh{};
    uint32_t body = 0;
    if (depth > 8 || !MOXXCdrStream_deserializeDHeader(s, nullptr, &body, nullptr, &dh)) {
        return;
    }
    for (int i = 0; i < 256; ++i) {
        MOXXCdrStreamState member{};
        uint32_t id = 0, length = 0;
        unsigned char mu = 0;
        if (!MOXXCdrStream_deserializeV2ParameterHeader(s, &member, &id, &length, &mu)) {
            break;
        }
        if (s->currentPosition + length > s->buffer + s->bufferLength) {
            std::abort();
        }
        if (id & 1) {
            walkMutable(s, depth + 1);
        }
        s->currentPosition = s->buffer + length;
        s->buffer = member.buffer;
        s->alignBase = member.alignBase;
        s->bufferLength = member.bufferLength;
    }
    s->buffer = dh.buffer;
    s->alignBase = dh.alignBase;
    s->bufferLength = dh.bufferLength;
}

// An XCDR1 mutable struct: members by their parameter headers, each read
// inside the window its header narrows to; an odd id holds a nested struct.
void walkV1(MOXCdrStream *s, const std::vector<char> &bytes, int depth) {
    const MOXXCdrStreamState entry{s->buffer, s->alignBase, s->bufferLength};
    for (int i = 0; depth <= 8 && i < 256; ++i) {
        MOXXCdrStreamState member{};
        uint32_t id = 0, length = 0;
        unsigned char extended = 0, mu = 0;
        if (!MOXXCdrStream_deserializeV1ParameterHeader(s, &member, &id, &length, &extended, &mu)) {
            break;
        }
        char *const value = s->currentPosition;
        if (s->buffer != value || s->bufferLength != length ||
            value + length > bytes.data() + bytes.size()) {
            std::abort();
        }
        if (id & 1) {
            walkV1(s, bytes, depth + 1);
        }
        s->currentPosition = value + length;
        s->buffer = member.buffer;
        s->alignBase = member.alignBase;
        s->bufferLength = member.bufferLength;
        if (id == MOX_XCDR_PID_SENTINEL) {
            break;
        }
    }
    if (s->buffer != entry.buffer || s->alignBase != entry.alignBase ||
        s->bufferLength != entry.bufferLength) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MOXXCdrLog_setBitmaps(0, 0);
    if (size < 1 || size > 0x10000) {
        return 0;
    }
    std::vector<char> bytes(data + 1, data + size);
    MOXCdrStream s;
    const uint8_t mode = data[0];
    open(&s, bytes);
    s.encapsulationKind = (mode & 0x80) ? 7 : 1;
    if (mode & 0x40) {
        s.needByteSwap = 1;
        s.endian = MOX_CDR_BIG_ENDIAN;
    }
    switch (mode & 7) {
    case 0:
        if (MOXXCdrStream_deserializeAndSetCdrEncapsulation(&s)) {
            s.alignBase = s.currentPosition;
            walkMutable(&s, 0);
        }
        break;
    case 1: {
        uint32_t length = 0;
        MOXXCdrStream_findV2MutableSampleMember(&s, mode >> 3, &length);
        break;
    }
    case 2: {
        if (mode & 0x08) {
            walkV1(&s, bytes, 0);
            break;
        }
        unsigned char sentinel = 0;
        for (int i = 0;
             i < 256 && MOXXCdrStream_deserializeAndSkipV1ParameterHeader(&s, &sentinel) &&
             !sentinel;
             ++i) {
        }
        break;
    }
    case 3: {
        uint32_t length = 0;
        MOXXCdrStream_skipWStringSequence(&s, &length);
        break;
    }
    case 4: {
        // Bits 3-5 the element size (and its alignment); 3 an unsupported one.
        static const uint32_t kSizes[8] = {8, 1, 2, 4, 16, 3, 8, 2};
        const uint32_t elementSize = kSizes[(mode >> 3) & 7];
        std::vector<uint64_t> out(2 * 64);
        uint32_t length = 0;
        MOXXCdrStream_deserializePrimitiveSequence(&s, out.data(), &length, 64,
                                                   elementSize > 8 ? 8 : elementSize, elementSize);
        if (length > 64) {
            std::abort();
        }
        break;
    }
    case 5: {
        unsigned char overflow = 0;
        while (MOXXCdrStream_skipDHeader(&s, &overflow)) {
        }
        break;
    }
    case 6: {
        uint32_t length = 0;
        MOXXCdrStream_skipPrimitiveSequence(&s, &length, 4, mode >> 3);
        break;
    }
    default:
        // A whole XCDR1 parameter-list payload behind its encapsulation header.
        if (MOXXCdrStream_deserializeAndSetCdrEncapsulation(&s)) {
            s.alignBase = s.currentPosition;
            walkV1(&s, bytes, 0);
        }
        break;
    }
    if (s.currentPosition > bytes.data() + bytes.size() || s.currentPosition < bytes.data()) {
        std::abort();
    }
    return 0;
}
