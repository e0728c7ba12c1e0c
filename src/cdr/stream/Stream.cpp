// The CDR stream record, positions, alignment, parameter lists, uncompression
// of compressed payloads and the MD5 of stream contents.
#include <cstddef>
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamState.hpp"
#include "log/CdrLog.h"
#include "log/log_common.h"
#include "osapi/osapi_compression.h"
#include "osapi/osapi_hash.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "reda/reda_buffer.h"
#include "reda/reda_string.h"
#include "stream/StreamImpl.h"

namespace pavo::cdr {
namespace {

// Handles reading and writing in a bounded byte buffer through a position that the calls move.
// Parameter calls come in pairs sharing a saved state: the header call stores the outer bounds and
// narrows the stream to the value, and the closing call puts those bounds back. A parameter must
// be closed with the state its header call filled before the next one is begun. Uncompression
// reads the payload's headers, has a plugin expand the data and then points the stream at the new
// buffer. The MD5 calls hash the bytes that lie before the position.
void saveAndNarrow(MOXCdrStream *s, MOXXCdrStreamState *state, uint32_t length) {
    *state = bounds(s);
    narrow(s, length);
}

// Only the bounds go back. The position is left alone, so the caller must already have put it
// where the outer stream is to continue.
void restore(MOXCdrStream *s, const MOXXCdrStreamState *state) {
    s->buffer = state->buffer;
    s->bufferLength = state->bufferLength;
}

// The largest value an int32 holds. MOXCdrStream_deserializeParameterHeader returns the length as
// int32 and refuses a negative one, so a longer value could be written but not read back.
constexpr uint32_t kParameterLengthLimit = 0x7FFFFFFF;

} // namespace
} // namespace pavo::cdr

using namespace pavo::cdr;

extern "C" {

// Returns a heap record that is initialized but not yet set on a buffer, or null when the heap has
// no room. It is released with MOXCdrStream_delete.
struct MOXCdrStream *MOXCdrStream_new(void) {
    struct MOXCdrStream *s = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(&s), sizeof(*s), -1, 0, 0, "MOXOsapiHeap_allocateStructure",
            MOX_OSAPI_HEAP_KIND_STRUCTURE, "struct MOXCdrStream") ||
        s == nullptr) {
        MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM,
                            &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                            static_cast<int>(sizeof(struct MOXCdrStream)));
        return nullptr;
    }
    MOXCdrStream_init(s);
    return s;
}

// Accepts null. The bytes the stream was set on are not freed here; they stay with whoever
// provided them.
void MOXCdrStream_delete(struct MOXCdrStream *stream) {
    if (stream == nullptr) {
        return;
    }
    std::memset(stream, 0, sizeof(*stream));
    MOXOsapiHeap_freeMemoryInternal(stream, 0, "MOXOsapiHeap_freeStructure",
                                    MOX_OSAPI_HEAP_KIND_STRUCTURE, -1);
}

void MOXCdrStream_init(struct MOXCdrStream *stream) {
    initState(stream);
}

void MOXCdrStream_setBuffer(struct MOXCdrStream *stream, char *bytes, uint32_t length) {
    placeOnBuffer(stream, bytes, length);
}

void MOXCdrStream_resetPosition(struct MOXCdrStream *stream) {
    stream->currentPosition = stream->buffer;
    stream->alignBase = stream->buffer;
}

// Zeroes the full bufferLength, not just the part before the position, and skips the memset for a
// stream with no buffer.
void MOXCdrStream_clearAndReset(struct MOXCdrStream *stream) {
    if (stream->buffer != nullptr && stream->bufferLength > 0) {
        std::memset(stream->buffer, 0, stream->bufferLength);
    }
    MOXCdrStream_resetPosition(stream);
}

int MOXCdrStream_setCurrentPositionOffset(struct MOXCdrStream *stream, int32_t offset) {
    // The comparison is made in 64 bits because a bufferLength above 0x7FFFFFFF would not fit an
    // int32. An offset equal to bufferLength is accepted, which is the position of a stream used
    // to its end. Positions before alignBase are refused.
    if (offset < 0 || static_cast<int64_t>(stream->bufferLength) < offset ||
        stream->buffer + offset < stream->alignBase) {
        return 0;
    }
    stream->currentPosition = stream->buffer + offset;
    return 1;
}

int MOXCdrStream_incrementCurrentPosition(struct MOXCdrStream *stream, int32_t count) {
    // The sum is formed in 64 bits so that a large count cannot wrap round and pass the range
    // check. A negative count steps back, at most to the buffer start.
    const int64_t next = static_cast<int64_t>(pavo::cdr::offset(stream)) + count;
    if (next < 0 || next > static_cast<int64_t>(stream->bufferLength)) {
        return 0;
    }
    stream->currentPosition += count;
    return 1;
}

int MOXCdrStream_align(struct MOXCdrStream *stream, int32_t alignment) {
    // An alignment of 1 or less needs no padding and succeeds. The early return also keeps
    // negative values from the unsigned cast below.
    if (alignment <= 1) {
        return 1;
    }
    return align(stream, static_cast<uint32_t>(alignment)) ? 1 : 0;
}

// Like MOXCdrStream_align, but the caller decides whether the padding bytes are zeroed, which
// matters when the bytes will be sent or hashed.
int MOXCdrStream_align_ex(struct MOXCdrStream *stream, int32_t alignment, int zeroFill) {
    if (alignment <= 1) {
        return 1;
    }
    return align(stream, static_cast<uint32_t>(alignment), zeroFill != 0) ? 1 : 0;
}

int MOXCdrStream_lookUnsignedLong(struct MOXCdrStream *stream, uint32_t *value) {
    // readU32 aligns before it reads, so the position is saved ahead of both steps. Putting it
    // back undoes the padding as well as the four bytes, even when the read fails.
    char *const saved = stream->currentPosition;
    const bool ok = readU32(stream, value);
    stream->currentPosition = saved;
    return ok ? 1 : 0;
}

int MOXCdrStream_peekEncapsulationId(struct MOXCdrStream *stream, uint16_t *id) {
    // Works on a separate reader, so the stream does not move, and takes the two bytes as big
    // endian whatever needByteSwap says.
    const pavo::ByteReader r = reader(stream);
    if (!r.has(2)) {
        return 0;
    }
    *id = r.peekU16BE();
    return 1;
}

int MOXCdrStream_append(struct MOXCdrStream *dst, const struct MOXCdrStream *src, int32_t count) {
    // src must hold the count bytes from its buffer start; dst must have room for them.
    if (count < 0 || static_cast<uint32_t>(count) > src->bufferLength ||
        !hasRoom(dst, static_cast<uint32_t>(count))) {
        return 0;
    }
    if (count > 0) {
        // memmove allows both streams to lie on the same memory. With a count of 0 it is not
        // called, so null buffers do no harm.
        std::memmove(dst->currentPosition, src->buffer, static_cast<size_t>(count));
    }
    dst->currentPosition += count;
    return 1;
}

// Takes what src holds up to its position. Bytes between the position and bufferLength are not
// copied.
int MOXCdrStream_appendFull(struct MOXCdrStream *dst, const struct MOXCdrStream *src) {
    return MOXCdrStream_append(dst, src, pavo::cdr::offset(src));
}

void MOXCdrStream_print(const struct MOXCdrStream *stream) {
    REDAString_printBytes(stream->buffer, pavo::cdr::offset(stream));
}

uint16_t MOXCdrEncapsulation_getNativeCdrEncapsulationId(void) {
    return 1;
}

/* ---- parameter lists ---- */

int MOXCdrStream_deserializeParameterHeader(struct MOXCdrStream *stream,
                                            struct MOXXCdrStreamState *state, uint32_t *id,
                                            int32_t *length, int32_t *extended,
                                            int32_t *mustUnderstand) {
    uint16_t pid = 0;
    uint16_t shortLength = 0;
    // The header starts on a 4-byte boundary with a 16-bit id and a 16-bit length. Bit 0x4000 of
    // the id is the must-understand flag and the low 14 bits are the id proper: 0x4005 gives flag
    // 1 and id 5. When a later step fails, the position stays where the reads left it.
    if (!align(stream, 4) || !readU16(stream, &pid)) {
        return 0;
    }
    if (mustUnderstand != nullptr) {
        *mustUnderstand = (pid & 0x4000) != 0 ? 1 : 0;
    }
    *id = pid & 0x3FFFu;
    if (!readU16(stream, &shortLength)) {
        return 0;
    }
    *length = shortLength;
    *extended = 0;
    // In the extended form the short id is only a marker. The real id, flag and length follow as
    // two 32-bit words and replace the values taken from the short header.
    if (*id == MOX_CDR_PID_EXTENDED) {
        uint32_t longId = 0;
        uint32_t longLength = 0;
        *extended = 1;
        if (!readU32(stream, &longId)) {
            return 0;
        }
        if (mustUnderstand != nullptr) {
            *mustUnderstand = (longId & 0x40000000u) != 0 ? 1 : 0;
        }
        *id = longId & 0x0FFFFFFFu;
        if (!readU32(stream, &longLength)) {
            return 0;
        }
        *length = static_cast<int32_t>(longLength);
        // The short length of an extended header covers the long id and long length, 8 bytes
        // together. Anything beyond that is skipped so that the value is found at the right place:
        // a short length of 12 skips 4 bytes.
        if (shortLength > 8) {
            if (!skip(stream, shortLength - 8u)) {
                return 0;
            }
        }
    }
    // A long length of 0x80000000 or more has become negative in the int32 and is refused here.
    // The room check has to precede the narrowing, which would otherwise set bounds past the outer
    // buffer.
    if (*length < 0 || !hasRoom(stream, static_cast<uint32_t>(*length))) {
        return 0;
    }
    // From here reads are confined to the value. The caller hands state to
    // MOXCdrStream_moveToNextParameterHeader to leave it.
    saveAndNarrow(stream, state, static_cast<uint32_t>(*length));
    return 1;
}

int MOXCdrStream_moveToNextParameterHeader(struct MOXCdrStream *stream,
                                           const struct MOXXCdrStreamState *state,
                                           uint32_t length) {
    // The value starts at the narrowed buffer; never step past its own length,
    // so a lying caller cannot move the position outside the outer buffer.
    if (length > stream->bufferLength) {
        return 0;
    }
    // Must run before restore, while buffer still points at the value. Afterwards the same sum
    // would count from the start of the outer buffer. Padding up to the next header is left to
    // that header's own align call.
    stream->currentPosition = stream->buffer + length;
    restore(stream, state);
    return 1;
}

// Returns the address of the length field, which holds 0 until
// MOXCdrStream_serializeParameterLength fills it in, or null when there is no room. The value's
// size need not be known beforehand.
char *MOXCdrStream_serializeParameterHeader(struct MOXCdrStream *stream,
                                            struct MOXXCdrStreamState *state, int extended,
                                            uint32_t id, int mustUnderstand) {
    char *lengthField = nullptr;
    if (!align(stream, 4)) {
        return nullptr;
    }
    if (!extended) {
        // With id 5 and mustUnderstand set, the 16-bit id written is 0x4005.
        const uint16_t pid = static_cast<uint16_t>(id | (mustUnderstand ? 0x4000u : 0u));
        if (!writeU16(stream, pid)) {
            return nullptr;
        }
        lengthField = stream->currentPosition;
        if (!writeU16(stream, 0)) {
            return nullptr;
        }
    } else {
        // The marker 0x7f01 already carries bit 0x4000, so a reader's 0x3FFF mask turns it into
        // 0x3F01. The 8 counts the long id and long length after it, and the caller's flag goes
        // into bit 0x40000000 of the long id.
        if (!writeU16(stream, 0x7f01) || !writeU16(stream, 8) ||
            !writeU32(stream, id | (mustUnderstand ? 0x40000000u : 0u))) {
            return nullptr;
        }
        lengthField = stream->currentPosition;
        if (!writeU32(stream, 0)) {
            return nullptr;
        }
    }
    if (state != nullptr) {
        // The final length is unknown, so the value gets everything that is left in the outer
        // bounds.
        saveAndNarrow(stream, state, lengthLeft(stream));
    } else {
        // Without a state only the alignment origin moves to the value, and the old one is kept in
        // savedAlignBase. MOXCdrStream_serializeParameterLength reads through its state argument
        // unconditionally, so it cannot close a parameter begun this way.
        stream->savedAlignBase = stream->alignBase;
        stream->alignBase = stream->currentPosition;
    }
    return lengthField;
}

int MOXCdrStream_serializeParameterLength(struct MOXCdrStream *stream,
                                          const struct MOXXCdrStreamState *state, int extended,
                                          char *lengthField) {
    // Pads before measuring, so the padding is part of the stored length. A short header at offset
    // 0 with a 5-byte value ends at 9, is padded to 12, and stores 12 - 2 - 2 = 8.
    if (!align(stream, 4, true)) {
        return 0;
    }
    // lengthField points at the field itself, so its own width, 4 or 2 bytes, is taken off to
    // leave the value bytes.
    const int64_t n = stream->currentPosition - lengthField - (extended ? 4 : 2);
    if (n < 0 || (extended ? n > kParameterLengthLimit : n > 0xFFFF)) {
        // A short header cannot carry more than 65535 value bytes.
        return 0;
    }
    if (extended) {
        moveBytes(lengthField, &n, 4, stream->needByteSwap != 0);
    } else {
        const uint16_t v = static_cast<uint16_t>(n);
        moveBytes(lengthField, &v, 2, stream->needByteSwap != 0);
    }
    // The position stays at the end of the padded value, where the next header can follow.
    restore(stream, state);
    return 1;
}

// The stream must stand on a parameter id. Ids are compared as whole 16-bit words, flag bits
// included. On success the position is just after the id, or at the value when skipLength is set;
// on failure it stays where the search stopped.
int MOXCdrStream_goToPid(struct MOXCdrStream *stream, uint16_t id, uint16_t sentinelId,
                         int skipLength) {
    for (;;) {
        uint16_t pid = 0;
        if (!readU16(stream, &pid)) {
            return 0;
        }
        if (pid == id) {
            if (skipLength) {
                if (!align(stream, 2) || !skip(stream, 2)) {
                    return 0;
                }
            }
            return 1;
        }
        // Tested after the match above, so a search for the sentinel id itself succeeds.
        if (pid == sentinelId) {
            return 0;
        }
        uint16_t length = 0;
        // Each pass consumes at least the 4 header bytes and the offset is checked against
        // bufferLength, so the loop ends even in a list without a sentinel.
        if (!readU16(stream, &length) ||
            !MOXCdrStream_setCurrentPositionOffset(stream, pavo::cdr::offset(stream) + length)) {
            return 0;
        }
    }
}

/* ---- compressed payloads ---- */

int MOXCdrStream_uncompress(struct MOXCdrStream *stream, MOXCdrStreamGetBufferFunction getBuffer,
                            void *getBufferParam, struct REDABuffer *uncompressedBuffer,
                            uint32_t maxUncompressedLength, void *getBufferParam2) {
    char *const saved = stream->currentPosition;
    const struct MOXOsapiCompressionPlugin *plugin = nullptr;
    // Restores the position only. Once getBuffer has succeeded, the buffer it provided remains in
    // uncompressedBuffer for the caller to deal with.
    auto fail = [&]() {
        stream->currentPosition = saved;
        return 0;
    };

    // The encapsulation and compression headers are big endian whatever the stream's order.
    pavo::ByteReader header = reader(stream);
    const uint16_t id = header.readU16BE();
    const uint16_t options = header.readU16BE();
    if (!header.ok()) {
        MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s,
                            "encapsulation");
        return fail();
    }
    advance(stream, header);
    // The options word packs three numbers. For 0x0025, bits 0-1 give 1 trailing padding byte,
    // bits 2-4 give compression 1, and bits 5-6 give padding 1 for the uncompressed payload.
    const uint32_t compression = (options >> 2) & 0x7u;
    // A payload that is not compressed counts as success: the stream is back at its encapsulation
    // header and payloadUncompressed tells the caller that nothing was replaced.
    if (compression == 0) {
        stream->currentPosition = saved;
        stream->payloadUncompressed = 0;
        return 1;
    }
    if (!(id <= 3 || (id >= 6 && id <= 11))) {
        stream->endian = MOX_CDR_LITTLE_ENDIAN;
        stream->needByteSwap = 0;
    }
    stream->encapsulationKind = id;
    stream->encapsulationOptions = options;
    // The 3-bit field can hold up to 7, so values 4 to 7 are refused before a plugin is looked up.
    if (compression > 3 ||
        !MOXOsapiCompression_getCompressionPlugin(static_cast<int32_t>(compression), &plugin) ||
        plugin == nullptr) {
        MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_LOG_GET_FAILURE_s,
                            "compression plugin Id");
        return fail();
    }
    const uint16_t padding = static_cast<uint16_t>((options >> 5) & 0x3u);

    // A buffer that already has a pointer is taken as holding the uncompressed payload. The plugin
    // step is then skipped and the stream is simply moved onto it.
    if (uncompressedBuffer->pointer == nullptr) {
        pavo::ByteReader compressed = reader(stream);
        const uint32_t size = compressed.readU32BE();
        if (!compressed.ok()) {
            MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s,
                                "compression header");
            return fail();
        }
        advance(stream, compressed);
        // The header is added below; a size this close to 4 GiB cannot be a sample.
        if (size > maxUncompressedLength || size > 0xFFFFFFFFu - 4u) {
            MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM,
                                &MOX_CDR_LOG_DESERIALIZE_UNCOMPRESSED_LENGTH_FAILURE_uu, size,
                                maxUncompressedLength);
            return fail();
        }
        // The 4 extra bytes are for the encapsulation header rebuilt in front of the payload. The
        // check above keeps the sum from wrapping.
        if (!getBuffer(getBufferParam, uncompressedBuffer, size + 4, getBufferParam2) ||
            uncompressedBuffer->pointer == nullptr) {
            MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_LOG_GET_FAILURE_s,
                                "uncompressed sample buffer");
            return fail();
        }
        // What follows the headers up to the end of the buffer, less the trailing padding.
        const int64_t compressedLength =
            static_cast<int64_t>(compressed.remaining()) - (options & 0x3u);
        // With 20 bytes left and 2 of trailing padding, the plugin gets 18. The count is signed so
        // that padding larger than the remainder shows up as negative.
        if (compressedLength <= 0) {
            MOXCdrLog_warn(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_CDR_LOG_DESERIALIZE_FAILURE_s,
                           "malformed compressed data");
            return fail();
        }
        // Needed before the header bytes are written, and it also keeps length - 4 from going
        // negative in the size comparison below.
        if (uncompressedBuffer->length < 4) {
            MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_CDR_LOG_SERIALIZE_FAILURE_s,
                                "cdr encapsulation");
            return fail();
        }
        char *const out = uncompressedBuffer->pointer;
        // The id is kept, but only the padding goes into the options. Reading this header again
        // therefore finds compression 0: options 0x0025 become 0x0001.
        out[0] = static_cast<char>(id >> 8);
        out[1] = static_cast<char>(id & 0xFF);
        out[2] = 0;
        out[3] = static_cast<char>(padding);
        // The plugin never writes past what getBuffer gave, and a payload
        // that produces fewer bytes than it announced is refused: it would
        // leave stale bytes inside the sample.
        uint32_t produced = size;
        if (static_cast<uint32_t>(uncompressedBuffer->length - 4) < size ||
            plugin->uncompress(plugin, reinterpret_cast<unsigned char *>(out) + 4, &produced,
                               reinterpret_cast<const unsigned char *>(stream->currentPosition),
                               static_cast<uint32_t>(compressedLength)) != 0 ||
            produced != size) {
            MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_LOG_ANY_FAILURE_s,
                                "uncompress sample");
            return fail();
        }
        // From here the buffer describes exactly the uncompressed payload.
        uncompressedBuffer->length = static_cast<int32_t>(size + 4);
    }

    // Guards the cast to unsigned below for a buffer that the caller supplied already filled.
    if (uncompressedBuffer->length < 0) {
        return fail();
    }
    // The stream now stands on the rebuilt header, so the caller reads the encapsulation from the
    // start again. The stream does not own this memory, which must outlive its use.
    stream->buffer = uncompressedBuffer->pointer;
    stream->alignBase = uncompressedBuffer->pointer;
    stream->currentPosition = uncompressedBuffer->pointer;
    stream->bufferLength = static_cast<uint32_t>(uncompressedBuffer->length);
    clearEncodingState(stream);
    stream->encapsulationOptions = padding;
    stream->payloadUncompressed = 1;
    return 1;
}

/* ---- MD5 ---- */

// The record is the platform's MD5 state word for word, so the platform's
// block function and padding do the work.
static_assert(sizeof(struct MOXCdrMD5) == sizeof(struct MOXOsapiMD5State));
// Equal sizes alone would not prove that the casts below are valid, so the field offsets are
// compared too.
static_assert(offsetof(struct MOXCdrMD5, state) == offsetof(struct MOXOsapiMD5State, state));
static_assert(offsetof(struct MOXCdrMD5, block) == offsetof(struct MOXOsapiMD5State, buffer));

void MOXCdrMD5_init(struct MOXCdrMD5 *md5) {
    MOXOsapiMD5State_start(reinterpret_cast<struct MOXOsapiMD5State *>(md5));
}

void MOXCdrMD5_append(struct MOXCdrMD5 *md5, const void *bytes, int32_t length) {
    // Without this test a length of -1 would be cast to 4294967295 bytes.
    if (length <= 0) {
        return;
    }
    MOXOsapiMD5State_update(reinterpret_cast<struct MOXOsapiMD5State *>(md5), bytes,
                            static_cast<uint32_t>(length));
}

void MOXCdrMD5_finish(struct MOXCdrMD5 *md5, unsigned char digest[16]) {
    MOXOsapiMD5State_finish(reinterpret_cast<struct MOXOsapiMD5State *>(md5), digest);
}

// Hashes from the buffer start to the position, so the result depends on where the stream stands.
// At offset 0 it is the digest of empty input.
void MOXCdrStream_computeMD5(const struct MOXCdrStream *stream, unsigned char digest[16]) {
    struct MOXCdrMD5 md5;
    MOXCdrMD5_init(&md5);
    MOXCdrMD5_append(&md5, stream->buffer, pavo::cdr::offset(stream));
    MOXCdrMD5_finish(&md5, digest);
}

} // extern "C"
