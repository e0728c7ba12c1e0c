// Received participant generic messages (handshakes and tokens): the body in
// the byte order of the first input octet, holders from a small pool (larger
// ones from the heap). A message read must write back in exactly its
// computed size, the forwarder's copy of it (what the service keeps of a
// crypto tokens message) must write the same bytes, and finalizing both must
// give every holder buffer back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "disc/disc_genericMessage.h"
#include "disc/disc_log.h"
#include "log/log_mask.h"
#include "pres/pres_securityChannel.h"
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

// A security channel record with what the forwarder's sample calls read.
PRESSecurityChannel *channel() {
    static PRESSecurityChannel *c = [] {
        DISCGenericMessageForwarder *forwarder = DISCGenericMessageForwarder_new();
        if (forwarder == nullptr) {
            std::abort();
        }
        static PRESSecurityChannel made{};
        made.forwarder = &forwarder->forwarder;
        made.property.dataHolderPool = pool();
        return &made;
    }();
    return c;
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
        constexpr int32_t kTokensClass = 4;
        void *copy = PRESSecurityChannel_getSample(channel(), kTokensClass, &message, nullptr);
        if (copy == nullptr) {
            std::abort();
        }
        std::vector<char> again(expected + 8);
        MOXCdrStream c;
        stream(&c, again.data(), again.size(), (data[0] & 1) != 0);
        if (DISCParticipantGenericMessage_serialize(
                &c, static_cast<const DISCParticipantGenericMessage *>(copy)) != 1 ||
            c.currentPosition - c.buffer != w.currentPosition - w.buffer ||
            std::memcmp(again.data(), out.data(), expected) != 0 ||
            PRESSecurityChannel_returnSample(channel(), copy, kTokensClass, nullptr) != 1) {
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
