// The participant generic message: its encoding (received bytes are read
// through the CDR stream's checked reads), and the built-in channel
// forwarder that lends message samples to the security channel, numbers
// them from the channel's metadata and wipes them when they come back.
#include "disc/disc_genericMessage.h"

#include <cstring>
#include <string.h>

#include "Encoding.hpp"
#include "cdr/cdr_stream.h"
#include "cdr/cdr_string.h"
#include "disc/disc_builtinProperty.h"
#include "log/DiscLog.h"
#include "osapi/osapi_heap.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_securityChannel.h"
#include "pres/securityChannelClasses.hpp"
#include "reda/reda_fastBuffer.h"

namespace {

using namespace pavo::disc;

constexpr uint32_t kDataHolderOrigin = 4; // the word before a holder's class id
// The smallest encoded holder: an empty class id and two empty sequences.
constexpr uint64_t kMinimumHolderBytes = 12;

void fail(const char *what) {
    DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, what);
}

// A message identity's number is one 64-bit integer (aligned to 8), not
// the two words of an RTPS sequence number.
bool writeNumber(MOXCdrStream *s, const REDASequenceNumber &n) {
    const int64_t v =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(n.high)) << 32) | n.low);
    return MOXCdrStream_serializeLongLong(s, &v) != 0;
}
bool readNumber(MOXCdrStream *s, REDASequenceNumber &n) {
    int64_t v = 0;
    if (MOXCdrStream_deserializeLongLong(s, &v) == 0) {
        return false;
    }
    n.high = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    n.low = static_cast<uint32_t>(v);
    return true;
}
bool writeGuid(MOXCdrStream *s, const MIGRtpsGuid &g) {
    return MIGRtpsGuid_serialize(nullptr, &g, s, 0, 0, 0, nullptr) != 0;
}
bool readGuid(MOXCdrStream *s, MIGRtpsGuid &g) {
    return MIGRtpsGuid_deserialize(&g, s) != 0;
}

void wipeString(char *text) {
    if (text != nullptr) {
        explicit_bzero(text, std::strlen(text));
    }
}

// The bytes a holder points to, zeroed; a pooled buffer is zeroed whole.
void wipeHolder(PRESDataHolder &holder, REDAFastBufferPool *pool) {
    if (holder.classId == nullptr) {
        return;
    }
    char *buffer = holder.classId - kDataHolderOrigin;
    uint32_t origin = 0;
    std::memcpy(&origin, buffer, sizeof origin);
    if (origin == DISC_DATA_HOLDER_BUFFER_FROM_POOL && pool != nullptr) {
        explicit_bzero(buffer + kDataHolderOrigin,
                       static_cast<size_t>(REDAFastBufferPool_getBufferSize(pool)) -
                           kDataHolderOrigin);
        return;
    }
    for (uint32_t i = 0; holder.properties.properties != nullptr && i < holder.properties.length;
         ++i) {
        wipeString(holder.properties.properties[i].name);
        wipeString(holder.properties.properties[i].value);
    }
    for (uint32_t i = 0;
         holder.binaryProperties.properties != nullptr && i < holder.binaryProperties.length; ++i) {
        PRESBinaryProperty &p = holder.binaryProperties.properties[i];
        wipeString(p.name);
        if (p.value.buffer != nullptr) {
            explicit_bzero(p.value.buffer, p.value.length);
        }
    }
    wipeString(holder.classId);
}

DISCGenericMessageForwarder *containerOf(PRESPsServiceBuiltinChannelForwarder *forwarder) {
    // The record is the container's first member.
    return reinterpret_cast<DISCGenericMessageForwarder *>(forwarder);
}

bool isMessageType(const char *typeName) {
    if (typeName != nullptr && std::strcmp(typeName, PRES_SECURITY_CHANNEL_TYPE_NAME) == 0) {
        return true;
    }
    DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, "built-in channel sample of another type");
    return false;
}

void setClassId(DISCParticipantGenericMessage &m, int32_t classId) {
    const char *name = pavo::pres::securityChannel::messageClass(classId).name;
    if (std::strcmp(name, pavo::pres::securityChannel::kUnknownClass.name) != 0) {
        std::strncpy(m.messageClassId, name, sizeof m.messageClassId - 1);
    }
}

bool isMessageClass(int32_t classId) {
    return std::strcmp(pavo::pres::securityChannel::messageClass(classId).name,
                       pavo::pres::securityChannel::kUnknownClass.name) != 0;
}

// A received message into an empty one: written out and read back, so that
// the copy shares no buffer with the reader's sample. Its holders come from
// the heap, as the reader's do: the copy is made on a receive thread and given
// back on the event thread, and the channel's holder pool is not made for that.
bool copyReceived(DISCParticipantGenericMessage *to, const DISCParticipantGenericMessage *from) {
    const uint32_t size = DISCParticipantGenericMessage_getSerializedSize(from);
    if (size == 0 || size > DISC_GENERIC_MESSAGE_SERIALIZED_MAX) {
        return false;
    }
    char *bytes = nullptr;
    if (!MOXOsapiHeap_allocateBufferAligned(&bytes, size, 8) || bytes == nullptr) {
        return false;
    }
    MOXCdrStream stream;
    MOXCdrStream_init(&stream);
    MOXCdrStream_setBuffer(&stream, bytes, size);
    bool ok = DISCParticipantGenericMessage_serialize(&stream, from) != 0;
    if (ok) {
        MOXCdrStream_resetPosition(&stream);
        ok = DISCParticipantGenericMessage_deserialize(to, nullptr, &stream) != 0;
    }
    explicit_bzero(bytes, size); // tokens and handshakes carry key material
    MOXOsapiHeap_freeBufferAligned(bytes);
    return ok;
}

// The identity-token sample (class -1) holds a copy of the announced token
// (a PRESDataHolder) as its one data holder; the record keeps it past the
// announcement's loan.
constexpr int32_t kIdentityTokenClass = -1;

bool copyToken(DISCParticipantGenericMessage *to, const PRESDataHolder *token) {
    DISCParticipantGenericMessage holding{};
    holding.dataCount = 1;
    holding.data[0] = *token;
    return copyReceived(to, &holding);
}

// With a user argument, a message class's sample is a copy of that received
// message (the service keeps a crypto tokens message past the reader's loan).
void *createSample(const char *typeName, int32_t classId, void *creation, REDAWorker *) {
    const auto *c = static_cast<const PRESSecurityChannelSampleCreation *>(creation);
    if (!isMessageType(typeName) || c == nullptr || c->channel == nullptr ||
        c->channel->forwarder == nullptr) {
        return nullptr;
    }
    REDAFastBufferPool *samples = containerOf(c->channel->forwarder)->samplePool;
    auto *m = static_cast<DISCParticipantGenericMessage *>(
        REDAFastBufferPool_getBufferWithSize(samples, -1));
    if (m == nullptr) {
        fail("get generic message sample");
        return nullptr;
    }
    *m = DISCParticipantGenericMessage{};
    if (c->userArgument != nullptr && isMessageClass(classId)) {
        if (!copyReceived(m, static_cast<const DISCParticipantGenericMessage *>(c->userArgument))) {
            fail("copy received generic message");
            REDAFastBufferPool_returnBuffer(samples, m);
            return nullptr;
        }
        return m;
    }
    if (c->userArgument != nullptr && classId == kIdentityTokenClass) {
        if (!copyToken(m, static_cast<const PRESDataHolder *>(c->userArgument))) {
            fail("copy identity token");
            REDAFastBufferPool_returnBuffer(samples, m);
            return nullptr;
        }
        return m;
    }
    setClassId(*m, classId);
    return m;
}

void deleteSample(const char *typeName, int32_t, void *channel, void *sample, REDAWorker *) {
    auto *c = static_cast<PRESSecurityChannel *>(channel);
    if (!isMessageType(typeName) || c == nullptr || c->forwarder == nullptr || sample == nullptr) {
        return;
    }
    auto *m = static_cast<DISCParticipantGenericMessage *>(sample);
    DISCParticipantGenericMessage_finalize(m, c->property.dataHolderPool);
    REDAFastBufferPool_returnBuffer(containerOf(c->forwarder)->samplePool, m);
}

int transformFromPres(const char *typeName, int32_t classId, int32_t, void *sample, void *metadata,
                      void *) {
    const auto *md = static_cast<const PRESSecurityChannelSampleMetaData *>(metadata);
    if (!isMessageType(typeName) || sample == nullptr || md == nullptr) {
        return 0;
    }
    auto *m = static_cast<DISCParticipantGenericMessage *>(sample);
    m->sourceGuid = md->identity.guid;
    m->sequenceNumber = md->identity.sequenceNumber;
    m->relatedSourceGuid = md->relatedIdentity.guid;
    m->relatedSequenceNumber = md->relatedIdentity.sequenceNumber;
    setClassId(*m, classId);
    return 1;
}

int transformToPres(const char *typeName, int32_t classId, int32_t, void *presSample,
                    const void *sample, void *) {
    if (!isMessageType(typeName) || presSample == nullptr || sample == nullptr) {
        return 0;
    }
    DISCParticipantGenericMessage_toPres(
        static_cast<PRESParticipantGenericMessage *>(presSample), classId,
        static_cast<const DISCParticipantGenericMessage *>(sample));
    return 1;
}

// Nothing is lent by the transforms: the service's form points into the
// sample.
void returnLoan(const char *, int32_t, void *, void *, REDAWorker *) {}

} // namespace

extern "C" {

int DISCParticipantGenericMessage_serialize(MOXCdrStream *stream,
                                            const DISCParticipantGenericMessage *m) {
    if (stream == nullptr || m == nullptr || m->dataCount > DISC_GENERIC_MESSAGE_DATA_MAX ||
        std::memchr(m->messageClassId, 0, sizeof m->messageClassId) == nullptr) {
        return 0;
    }
    if (!writeGuid(stream, m->sourceGuid) || !writeNumber(stream, m->sequenceNumber) ||
        !writeGuid(stream, m->relatedSourceGuid) ||
        !writeNumber(stream, m->relatedSequenceNumber) ||
        !writeGuid(stream, m->destinationParticipantGuid) ||
        !writeGuid(stream, m->destinationEndpointGuid) ||
        !writeGuid(stream, m->sourceEndpointGuid) ||
        MOXCdrStream_serializeString(stream, m->messageClassId,
                                     DISC_GENERIC_MESSAGE_CLASS_ID_MAX) == 0 ||
        !writeU32(stream, m->dataCount)) {
        fail("serialize generic message");
        return 0;
    }
    for (uint32_t i = 0; i < m->dataCount; ++i) {
        if (DISCBuiltin_serializeDataHolder(nullptr, &m->data[i], stream, 0, 0, 0, nullptr) == 0) {
            fail("serialize generic message data");
            return 0;
        }
    }
    return 1;
}

uint32_t DISCParticipantGenericMessage_getSerializedSize(const DISCParticipantGenericMessage *m) {
    if (m == nullptr) {
        return 0;
    }
    // Five GUIDs and two numbers, then the class id from offset 96.
    uint32_t a = 5 * 16 + 2 * 8;
    a += 4 + static_cast<uint32_t>(strnlen(m->messageClassId, sizeof m->messageClassId)) + 1;
    a += pad4(a) + 4;
    for (uint32_t i = 0; i < m->dataCount && i < DISC_GENERIC_MESSAGE_DATA_MAX; ++i) {
        // A holder starts with a string: its size does not depend on the
        // offset once that is a multiple of 4.
        a += pad4(a) + DISCBuiltin_getDataHolderSerializedSize(&m->data[i]);
    }
    return a;
}

int DISCParticipantGenericMessage_deserialize(DISCParticipantGenericMessage *m,
                                              REDAFastBufferPool *pool, MOXCdrStream *stream) {
    if (m == nullptr || stream == nullptr) {
        return 0;
    }
    *m = DISCParticipantGenericMessage{};
    uint32_t count = 0;
    if (!readGuid(stream, m->sourceGuid) || !readNumber(stream, m->sequenceNumber) ||
        !readGuid(stream, m->relatedSourceGuid) || !readNumber(stream, m->relatedSequenceNumber) ||
        !readGuid(stream, m->destinationParticipantGuid) ||
        !readGuid(stream, m->destinationEndpointGuid) || !readGuid(stream, m->sourceEndpointGuid) ||
        MOXCdrStream_deserializeString(stream, m->messageClassId,
                                       DISC_GENERIC_MESSAGE_CLASS_ID_MAX) == 0 ||
        !readU32(stream, count)) {
        fail("deserialize generic message");
        DISCParticipantGenericMessage_finalize(m, pool);
        return 0;
    }
    if (count > DISC_GENERIC_MESSAGE_DATA_MAX ||
        count > pavo::cdr::bytesLeft(stream) / kMinimumHolderBytes) {
        DISCLog_exception(&MOX_LOG_ANY_FAILURE_s, "generic message with too many data holders");
        DISCParticipantGenericMessage_finalize(m, pool);
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // A holder aligns its members from its own start, the writer from the
        // body's: a holder begins on a 4-byte boundary of the body (its first
        // member is a string), also after one whose last octets end off it.
        if (!pavo::cdr::align(stream, 4, false) ||
            DISCBuiltin_deserializeDataHolder(&m->data[i], pool, stream) == 0) {
            fail("deserialize generic message data");
            DISCParticipantGenericMessage_finalize(m, pool);
            return 0;
        }
        m->dataCount = i + 1;
    }
    return 1;
}

void DISCParticipantGenericMessage_finalize(DISCParticipantGenericMessage *m,
                                            REDAFastBufferPool *pool) {
    if (m == nullptr) {
        return;
    }
    for (PRESDataHolder &holder : m->data) {
        wipeHolder(holder, pool);
        (void)DISCBuiltin_deleteDataHolder(pool, &holder);
    }
    explicit_bzero(m, sizeof *m);
}

void DISCParticipantGenericMessage_toPres(PRESParticipantGenericMessage *out, int32_t classId,
                                          const DISCParticipantGenericMessage *m) {
    *out = PRESParticipantGenericMessage{};
    out->sourceGuid = m->sourceGuid;
    out->sequenceNumber = m->sequenceNumber;
    out->relatedSourceGuid = m->relatedSourceGuid;
    out->relatedSequenceNumber = m->relatedSequenceNumber;
    out->destinationParticipantGuid = m->destinationParticipantGuid;
    out->destinationEndpointGuid = m->destinationEndpointGuid;
    out->sourceEndpointGuid = m->sourceEndpointGuid;
    out->messageClass = classId;
    if (classId == kIdentityTokenClass) {
        out->messageData = m->dataCount > 0 ? const_cast<PRESDataHolder *>(&m->data[0]) : nullptr;
        return;
    }
    out->messageData = const_cast<DISCParticipantGenericMessage *>(m);
}

DISCGenericMessageForwarder *DISCGenericMessageForwarder_new(void) {
    DISCGenericMessageForwarder *me = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&me, struct DISCGenericMessageForwarder)) {
        fail("allocate generic message forwarder");
        return nullptr;
    }
    *me = DISCGenericMessageForwarder{};
    me->forwarder = PRESPsServiceBuiltinChannelForwarder{
        createSample, deleteSample, transformFromPres, returnLoan, transformToPres, returnLoan};
    // Receive threads and the event thread lend and return samples at once.
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.multiThreadedAccess = 1;
    me->samplePool = REDAFastBufferPool_newWithParams(
        sizeof(DISCParticipantGenericMessage), alignof(DISCParticipantGenericMessage), nullptr,
        nullptr, nullptr, nullptr, &pool, "struct DISCParticipantGenericMessage", 0);
    if (me->samplePool == nullptr) {
        fail("create generic message sample pool");
        MOXOsapiHeap_freeStructure(me);
        return nullptr;
    }
    return me;
}

void DISCGenericMessageForwarder_delete(DISCGenericMessageForwarder *me) {
    if (me == nullptr) {
        return;
    }
    REDAFastBufferPool_delete(me->samplePool);
    MOXOsapiHeap_freeStructure(me);
}

} // extern "C"
