// Received participant generic messages (handshakes and tokens): the body in
// the byte order of the first input octet, holders from a small pool (larger
// ones from the heap). A message read must write back in exactly its
// computed size, the forwarder's copy of it (what the service keeps of a
// crypto tokens message) must write the same bytes, and finalizing both must
// give every holder buffer back.
// With bit 1 of the first octet set, the body is an announced identity token
// instead (a data holder, as a participant announcement carries it): its
// identity-token sample (class -1) must be made exactly when the token fits in
// one message, and then read back equal to the token through the forwarder's
// service form and through a remote participant record's by-reference copy,
// sharing no buffer with it; giving the record back returns the sample wiped,
// its holders given back.
// The first holder of a message read is taken through the same checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cdr/cdr_stream.h"
#include "disc/disc_builtinProperty.h"
#include "disc/disc_genericMessage.h"
#include "disc/disc_log.h"
#include "log/log_mask.h"
#include "participant/ParticipantTables.h"
#include "pres/pres_participant.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_remoteParticipant.h"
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

DISCGenericMessageForwarder *forwarder() {
    static DISCGenericMessageForwarder *f = [] {
        DISCGenericMessageForwarder *made = DISCGenericMessageForwarder_new();
        if (made == nullptr) {
            std::abort();
        }
        return made;
    }();
    return f;
}

// A security channel record with what the forwarder's sample calls read.
PRESSecurityChannel *channel() {
    static PRESSecurityChannel *c = [] {
        static PRESSecurityChannel made{};
        made.forwarder = &forwarder()->forwarder;
        made.property.dataHolderPool = pool();
        return &made;
    }();
    return c;
}

// A participant record with only what the remote record's copy reads.
PRESParticipant *participant() {
    static PRESParticipant *p = [] {
        static PRESParticipant made{};
        made.securityChannel = channel();
        return &made;
    }();
    return p;
}

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool sameString(const char *a, const char *b) {
    return (a == nullptr && b == nullptr) ||
           (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// The same contents in buffers of its own.
bool sameHolder(const PRESDataHolder &copy, const PRESDataHolder &token) {
    if (!sameString(copy.classId, token.classId) || copy.classId == token.classId ||
        copy.properties.length != token.properties.length ||
        copy.binaryProperties.length != token.binaryProperties.length) {
        return false;
    }
    for (uint32_t i = 0; i < token.properties.length; ++i) {
        const PRESProperty &a = copy.properties.properties[i];
        const PRESProperty &b = token.properties.properties[i];
        if (!sameString(a.name, b.name) || !sameString(a.value, b.value)) {
            return false;
        }
    }
    for (uint32_t i = 0; i < token.binaryProperties.length; ++i) {
        const PRESBinaryProperty &a = copy.binaryProperties.properties[i];
        const PRESBinaryProperty &b = token.binaryProperties.properties[i];
        if (!sameString(a.name, b.name) || a.value.length != b.value.length ||
            (b.value.length > 0 &&
             (a.value.buffer == b.value.buffer ||
              std::memcmp(a.value.buffer, b.value.buffer, b.value.length) != 0))) {
            return false;
        }
    }
    return true;
}

// The identity-token sample of an announced token, read back as the service
// and a remote participant record see it, then given back with the record.
void checkTokenSample(const PRESDataHolder &token) {
    DISCParticipantGenericMessage holding{};
    holding.dataCount = 1;
    holding.data[0] = token;
    const uint32_t size = DISCParticipantGenericMessage_getSerializedSize(&holding);
    const bool fits = size <= DISC_GENERIC_MESSAGE_SERIALIZED_MAX;
    REDAFastBufferPool *samples = forwarder()->samplePool;
    void *sample =
        PRESSecurityChannel_getSample(channel(), -1, const_cast<PRESDataHolder *>(&token), nullptr);
    check((sample != nullptr) == fits);
    if (sample == nullptr) {
        check(samples->freeCount == samples->bufferCount);
        return;
    }
    const PRESPsServiceBuiltinChannelForwarder *f = channel()->forwarder;
    PRESParticipantGenericMessage service{};
    check(f->TransformSampleToPres(PRES_SECURITY_CHANNEL_TYPE_NAME, -1, 0, &service, sample,
                                   channel()) == 1);
    check(service.messageClass == -1 && service.messageData != nullptr &&
          sameHolder(*static_cast<const PRESDataHolder *>(service.messageData), token));
    f->ReturnPresSampleLoan(PRES_SECURITY_CHANNEL_TYPE_NAME, -1, channel(), &service, nullptr);

    PRESRemoteParticipantRW rw{};
    rw.identityTokenSample = sample;
    PRESParticipantParameter byReference{};
    check(PRESParticipant_copyRemoteParticipantImmutableBootstrapRwToParticipantParameter(
              participant(), &byReference, &rw, 1, nullptr) == 1);
    check(sameHolder(byReference.participantSecurityTokens.identityToken, token));
    PRESParticipantParameter copied{};
    check(PRESParticipant_copyRemoteParticipantImmutableBootstrapRwToParticipantParameter(
              participant(), &copied, &rw, 0, nullptr) == 1);
    const PRESDataHolder &mark = copied.participantSecurityTokens.identityToken;
    check(mark.classId != nullptr && mark.classId[0] == 0 && mark.properties.length == 0 &&
          mark.binaryProperties.length == 0);
    PRESParticipant_finalizeRemoteParticipantImmutableBootstrapRW(participant(), &rw, nullptr);
    // A holder left in a returned sample stays reachable from the pool, out
    // of the leak scan's sight: the sample must come back wiped, its holders
    // given back.
    const auto *returned = static_cast<const DISCParticipantGenericMessage *>(sample);
    check(rw.identityTokenSample == nullptr && samples->freeCount == samples->bufferCount &&
          returned->dataCount == 0 && returned->data[0].classId == nullptr);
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
    if ((data[0] & 2) != 0) {
        PRESDataHolder token{};
        if (DISCBuiltin_deserializeDataHolder(&token, pool(), &in) == 1) {
            checkTokenSample(token);
        }
        DISCBuiltin_deleteDataHolder(pool(), &token);
        check(pool()->freeCount == pool()->bufferCount);
        return 0;
    }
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
        if (message.dataCount > 0) {
            checkTokenSample(message.data[0]);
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
