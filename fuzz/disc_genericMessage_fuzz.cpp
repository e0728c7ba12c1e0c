// Received participant generic messages (handshakes and tokens): the body in
// the byte order of the first input octet, holders from a small pool (larger
// ones from the heap). A message read must write back in exactly its
// computed size, and finalizing it must give every holder buffer back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cdr/cdr_stream.h"
#include "disc/disc_genericMessage.h"
#include "disc/disc_log.h"
#include "log/log_mask.h"
#include "reda/reda_fastBuffer.h"

namespace {

REDAFastBufferPool *pool() {
    static REDAFastBufferPool *p = [] {
        DISCLog_setBitmaps(0, 0);
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        property.growth = {8, 8, 0};
        REDAFastBufferPool *made = REDAFastBufferPool_newWithParams(
            256, 8, nullptr, nullptr, nullptr, nullptr, &property, "fuzz holder", 0);
        if (made == nullptr) {
            std::abort();
        }
        return made;
    }();
    return p;
}

void stream(MOXCdrStream *s, char *bytes, size_t size, bool little) {
    MOXCdrStream_init(s);
    MOXCdrStream_setBuffer(s, bytes, static_cast<uint32_t>(size));
    s->endian = little ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN;
    s->needByteSwap = s->endian != s->nativeEndian ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    std::vector<char> body(data + 1, data + size);
    MOXCdrStream in;
    stream(&in, body.data(), body.size(), (data[0] & 1) != 0);
    DISCParticipantGenericMessage message{};
    if (DISCParticipantGenericMessage_deserialize(&message, pool(), &in) == 1) {
        if (in.currentPosition < in.buffer || in.currentPosition > in.buffer + in.bufferLength) {
            std::abort();
        }
        const uint32_t expected = DISCParticipantGenericMessage_getSerializedSize(&message);
        std::vector<char> out(expected + 8);
        MOXCdrStream w;
        stream(&w, out.data(), out.size(), (data[0] & 1) != 0);
        if (DISCParticipantGenericMessage_serialize(&w, &message) != 1 ||
            static_cast<uint32_t>(w.currentPosition - w.buffer) != expected) {
            std::abort();
        }
    } else if (message.dataCount != 0 || message.data[0].classId != nullptr) {
        std::abort();
    }
    DISCParticipantGenericMessage_finalize(&message, pool());
    if (pool()->freeCount != pool()->bufferCount) {
        std::abort();
    }
    return 0;
}
