// Writing CDR parameters of each value shape and walking a received
// parameter list.
#include <cstring>

#include "cdr/streamBounds.hpp"
#include "log/PresLog.h"
#include "pres/pres_parameterList.h"
#include "typePlugin/TypePluginSubmodule.h"

namespace {

// A short header has a 16-bit length field, which holds at most 65535, so this is the first length
// that does not fit. writeParameter and PRESTypePlugin_insertParameterLengthI both compare against
// it before narrowing.
constexpr uint32_t kShortLengthLimit = 65536;
// The extended id and length, 4 bytes each. readHeader accepts a larger header length and skips
// the excess, but rejects a smaller one.
constexpr uint16_t kExtendedHeaderLength = 8;

// Short: id, length (aligned to 2). Extended: 0x3F01, 8, then aligned to 4
// the 32-bit id and length. The length fields are written as 0.
bool writeHeader(MOXCdrStream *s, uint32_t parameterId, bool extended) {
    if (!extended) {
        // The id fills the whole 16-bit field, so flag bits in the top two bits are sent exactly
        // as the caller passed them.
        const auto id = static_cast<uint16_t>(parameterId);
        const uint16_t zero = 0;
        return MOXCdrStream_serializeUnsignedShort(s, &id) &&
               MOXCdrStream_serializeUnsignedShort(s, &zero);
    }
    const uint16_t marker = PRES_TYPEPLUGIN_PID_EXTENDED;
    const uint16_t markerLength = kExtendedHeaderLength;
    const uint32_t zero = 0;
    return MOXCdrStream_serializeUnsignedShort(s, &marker) &&
           MOXCdrStream_serializeUnsignedShort(s, &markerLength) &&
           MOXCdrStream_serializeUnsignedLong(s, &parameterId) &&
           MOXCdrStream_serializeUnsignedLong(s, &zero);
}

// One parameter: header, the value written by writeValue in a window that
// starts at the value (so that its alignment counts from its first byte),
// padding to 4, then the length back-patched.
template <class WriteValue>
int writeParameter(MOXCdrStream *s, uint32_t parameterId, bool extended, WriteValue writeValue) {
    // The length is patched later at a fixed distance from this offset, and a failure rewinds to
    // it. The stream must therefore already stand on the header's alignment, or the first field
    // would start beyond the recorded offset.
    const auto headerOffset = static_cast<int32_t>(pavo::cdr::used(s));
    bool ok = writeHeader(s, parameterId, extended);
    const char *valueStart = s->currentPosition;
    if (ok) {
        const MOXXCdrStreamState outer = pavo::cdr::bounds(s);
        pavo::cdr::narrow(s, pavo::cdr::lengthLeft(s));
        ok = writeValue(s);
        // Restored even when writeValue failed, because headerOffset was measured against the
        // outer bounds and the rewind has to use the same base.
        pavo::cdr::setBounds(s, outer);
        // Padding is computed in the outer bounds so that the next header lands on a multiple of 4
        // within the list. It counts towards the length: a 5-byte value at offset 4 ends at 9, is
        // padded to 12 and gets length 8.
        ok = ok && MOXCdrStream_align(s, 4) != 0;
    }
    const auto length = static_cast<uint64_t>(ok ? s->currentPosition - valueStart : 0);
    // Tested on the 64-bit length, padding included. With the header on a multiple of 4 the
    // largest short value is 65532 bytes, since 65533 would be padded to 65536.
    if (!extended && length >= kShortLengthLimit) {
        ok = false;
    }
    // Success and failure both end here: the call either patches the length or moves the position
    // back to the header, so a failed parameter does not stay in the list.
    return PRESTypePlugin_insertParameterLengthI(s, headerOffset, static_cast<uint32_t>(length),
                                                 extended ? 1 : 0, ok ? 1 : 0);
}

// The kind alone decides how value is cast and how many bytes are read from it, so it must match
// the object behind the pointer. An unlisted kind fails, which makes writeParameter rewind over
// the header already written.
bool writePrimitive(MOXCdrStream *s, const void *value, MOXCdrPrimitiveKind kind) {
    switch (kind) {
    case MOX_CDR_CHAR_TYPE:
        return MOXCdrStream_serializeChar(s, static_cast<const char *>(value)) != 0;
    case MOX_CDR_OCTET_TYPE:
        return MOXCdrStream_serializeOctet(s, static_cast<const unsigned char *>(value)) != 0;
    case MOX_CDR_BOOLEAN_TYPE:
        return MOXCdrStream_serializeBoolean(s, static_cast<const unsigned char *>(value)) != 0;
    case MOX_CDR_SHORT_TYPE:
        return MOXCdrStream_serializeShort(s, static_cast<const int16_t *>(value)) != 0;
    case MOX_CDR_UNSIGNED_SHORT_TYPE:
        return MOXCdrStream_serializeUnsignedShort(s, static_cast<const uint16_t *>(value)) != 0;
    case MOX_CDR_WCHAR_TYPE:
        return MOXCdrStream_serializeWchar(s, static_cast<const MOXCdrWchar *>(value)) != 0;
    case MOX_CDR_LONG_TYPE:
        return MOXCdrStream_serializeLong(s, static_cast<const int32_t *>(value)) != 0;
    case MOX_CDR_UNSIGNED_LONG_TYPE:
        return MOXCdrStream_serializeUnsignedLong(s, static_cast<const uint32_t *>(value)) != 0;
    case MOX_CDR_FLOAT_TYPE:
        return MOXCdrStream_serializeFloat(s, static_cast<const float *>(value)) != 0;
    case MOX_CDR_ENUM_TYPE:
        return MOXCdrStream_serializeEnum(s, static_cast<const int32_t *>(value)) != 0;
    case MOX_CDR_LONG_LONG_TYPE:
        return MOXCdrStream_serializeLongLong(s, static_cast<const int64_t *>(value)) != 0;
    case MOX_CDR_UNSIGNED_LONG_LONG_TYPE:
        return MOXCdrStream_serializeUnsignedLongLong(s, static_cast<const uint64_t *>(value)) != 0;
    case MOX_CDR_DOUBLE_TYPE:
        return MOXCdrStream_serializeDouble(s, static_cast<const double *>(value)) != 0;
    case MOX_CDR_LONG_DOUBLE_TYPE:
        return MOXCdrStream_serializeLongDouble(s, static_cast<const long double *>(value)) != 0;
    default:
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "Unexpected type");
        return false;
    }
}

// The header of the parameter at the position, read through the stream's
// bounds: its id (short ids with their flag bits at 30 and 31) and length,
// with the position moved to the value.
bool readHeader(MOXCdrStream *s, uint32_t &parameterId, uint32_t &length) {
    // The reader keeps its own position. The stream moves only through the advance at the end, so
    // it stays on the header when the read fails.
    pavo::ByteReader r = pavo::cdr::reader(s);
    const uint16_t first = r.readU16();
    // The two flag bits are masked off first, so the marker is recognised with flags set too:
    // 0x7F01 and 0x3F01 both match. In that case the flags on the marker are dropped, and the id
    // comes entirely from the 32-bit field.
    if ((first & 0x3FFFu) == PRES_TYPEPLUGIN_PID_EXTENDED) {
        const uint16_t headerLength = r.readU16();
        r.align(4);
        parameterId = r.readU32();
        length = r.readU32();
        if (headerLength < kExtendedHeaderLength) {
            r.fail(); // the id and length would overlap the value
        } else {
            // A header length of 12 skips 4 bytes, so the value starts after the extra header
            // fields. The check above also keeps this unsigned subtraction from wrapping.
            r.skip(headerLength - kExtendedHeaderLength);
        }
    } else {
        // The flags move from bits 14 and 15 to bits 30 and 31, away from the 14-bit id: 0x4005
        // becomes 0x40000005.
        parameterId = (first & 0x3FFFu) | (static_cast<uint32_t>(first & 0xC000u) << 16);
        length = r.readU16();
    }
    // One check covers all the reads above. The output arguments may already have been assigned by
    // then, so callers must use them only after a true result.
    if (!r.ok()) {
        return false;
    }
    pavo::cdr::advance(s, r);
    return true;
}

} // namespace

extern "C" {

int PRESTypePlugin_serializePrimitiveParameter(struct MOXCdrStream *stream, const void *value,
                                               MOXCdrPrimitiveKind kind, uint16_t parameterId) {
    return writeParameter(stream, parameterId, false,
                          [&](MOXCdrStream *s) { return writePrimitive(s, value, kind); });
}

// The callback receives userData first, and argument2 is cut to 16 bits on the way. Any nonzero
// result counts as success. When extended is 0, only the low 16 bits of parameterId reach the
// header.
int PRESTypePlugin_serializeNonPrimitiveParameterI(struct MOXCdrStream *stream, const void *value,
                                                   MOXCdrStreamSerializeFunction serialize,
                                                   uint32_t parameterId, int32_t argument1,
                                                   int32_t argument2, int32_t argument3,
                                                   int extended, void *userData, void *data) {
    return writeParameter(stream, parameterId, extended != 0, [&](MOXCdrStream *s) {
        return serialize(userData, value, s, argument1, static_cast<uint16_t>(argument2), argument3,
                         data) != 0;
    });
}

int PRESTypePlugin_serializeNonPrimitiveParameter(struct MOXCdrStream *stream, const void *value,
                                                  MOXCdrStreamSerializeFunction serialize,
                                                  uint16_t parameterId, int32_t argument1,
                                                  int32_t argument2, int32_t argument3,
                                                  void *userData, void *data) {
    return PRESTypePlugin_serializeNonPrimitiveParameterI(
        stream, value, serialize, parameterId, argument1, argument2, argument3, 0, userData, data);
}

// Needed when the id does not fit in 16 bits or the padded value reaches 65536 bytes, because the
// header then has 32 bits for each.
int PRESTypePlugin_serializeNonPrimitiveParameterExtended(struct MOXCdrStream *stream,
                                                          const void *value,
                                                          MOXCdrStreamSerializeFunction serialize,
                                                          uint32_t parameterId, int32_t argument1,
                                                          int32_t argument2, int32_t argument3,
                                                          void *userData, void *data) {
    return PRESTypePlugin_serializeNonPrimitiveParameterI(
        stream, value, serialize, parameterId, argument1, argument2, argument3, 1, userData, data);
}

// A CDR array carries no element count, so the receiver has to know count from the type.
int PRESTypePlugin_serializePrimitiveArrayParameter(struct MOXCdrStream *stream,
                                                    const void *elements, uint32_t count,
                                                    MOXCdrPrimitiveKind kind,
                                                    uint16_t parameterId) {
    return writeParameter(stream, parameterId, false, [&](MOXCdrStream *s) {
        return MOXCdrStream_serializePrimitiveArray(s, elements, count, kind) != 0;
    });
}

// The elements arrive as untyped memory, which is why elementSize and the element serializer are
// passed along with the count.
int PRESTypePlugin_serializeNonPrimitiveArrayParameter(
    struct MOXCdrStream *stream, const void *elements, uint32_t count, uint32_t elementSize,
    MOXCdrStreamSerializeFunction serialize, uint16_t parameterId, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData, void *endpointPluginQos) {
    return writeParameter(stream, parameterId, false, [&](MOXCdrStream *s) {
        return MOXCdrStream_serializeNonPrimitiveArray(
                   s, elements, count, elementSize, serialize, serializeEncapsulation,
                   encapsulationId, serializeSample, endpointData, endpointPluginQos) != 0;
    });
}

// Unlike an array, a CDR sequence starts with a 32-bit element count, which is part of the
// parameter's length: three 4-byte longs take 4 + 12 = 16 bytes.
int PRESTypePlugin_serializePrimitiveSequenceParameter(struct MOXCdrStream *stream,
                                                       const void *elements, uint32_t length,
                                                       uint32_t maximum, MOXCdrPrimitiveKind kind,
                                                       uint16_t parameterId) {
    return writeParameter(stream, parameterId, false, [&](MOXCdrStream *s) {
        return MOXCdrStream_serializePrimitiveSequence(s, elements, length, maximum, kind) != 0;
    });
}

int PRESTypePlugin_serializeNonPrimitiveSequenceParameter(
    struct MOXCdrStream *stream, const void *elements, uint32_t length, uint32_t maximum,
    uint32_t elementSize, MOXCdrStreamSerializeFunction serialize, uint16_t parameterId,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *endpointData,
    void *endpointPluginQos) {
    return writeParameter(stream, parameterId, false, [&](MOXCdrStream *s) {
        return MOXCdrStream_serializeNonPrimitiveSequence(
                   s, elements, length, maximum, elementSize, serialize, serializeEncapsulation,
                   encapsulationId, serializeSample, endpointData, endpointPluginQos) != 0;
    });
}

int PRESTypePlugin_serializeStringParameter(struct MOXCdrStream *stream, const char *text,
                                            uint32_t maximum, uint16_t parameterId) {
    return writeParameter(stream, parameterId, false, [&](MOXCdrStream *s) {
        // The text must not be null. The terminator is sent as an element, so "abc" has count 4
        // and takes 8 bytes; maximum is passed unchanged next to a count that includes the
        // terminator.
        const size_t length = std::strlen(text);
        // Keeps length + 1 within 32 bits; a length of UINT32_MAX would wrap to a count of 0.
        return length < UINT32_MAX &&
               MOXCdrStream_serializePrimitiveSequence(s, text, static_cast<uint32_t>(length + 1),
                                                       maximum, MOX_CDR_CHAR_TYPE) != 0;
    });
}

// The caller supplies the element count and it is sent as given. No terminator is added here, in
// contrast to the narrow string.
int PRESTypePlugin_serializeWstringParameter(struct MOXCdrStream *stream, const MOXCdrWchar *text,
                                             uint32_t length, uint32_t maximum,
                                             uint16_t parameterId) {
    return writeParameter(stream, parameterId, false, [&](MOXCdrStream *s) {
        return MOXCdrStream_serializePrimitiveSequence(s, text, length, maximum,
                                                       MOX_CDR_WCHAR_TYPE) != 0;
    });
}

// The end marker is a bare short header with length 0, so there is nothing to patch.
// PRESTypePlugin_deserializeParameterSequence reports success only on reaching it.
int PRESTypePlugin_serializeParameterSequenceEnd(struct MOXCdrStream *stream) {
    const uint16_t id = PRES_TYPEPLUGIN_PID_SENTINEL;
    const uint16_t zero = 0;
    return MOXCdrStream_serializeUnsignedShort(stream, &id) &&
                   MOXCdrStream_serializeUnsignedShort(stream, &zero)
               ? 1
               : 0;
}

// The callback writes all the parameters, and the end marker follows only if it succeeded, so a
// list cut short by a failure is not closed as if it were complete.
int PRESTypePlugin_serializeParameterSequence(struct MOXCdrStream *stream, const void *value,
                                              MOXCdrStreamSerializeFunction serialize,
                                              int32_t argument1, int32_t argument2,
                                              int32_t argument3, void *userData, void *data) {
    if (!serialize(userData, value, stream, argument1, static_cast<uint16_t>(argument2), argument3,
                   data)) {
        return 0;
    }
    return PRESTypePlugin_serializeParameterSequenceEnd(stream);
}

uint32_t PRESTypePlugin_getParameterHeaderMaxSizeSerialized(uint32_t currentAlignment) {
    // The padding that brings the position to a multiple of 4, plus the 4 bytes of a short header:
    // an alignment of 6 gives 2 + 4 = 6.
    return static_cast<uint32_t>(pavo::paddingFor(currentAlignment, 4)) + 4;
}

// When valueOk is set, the position must be at the end of the padded value, since that is where
// the stream is left on success. Every failure, including one while patching, rewinds to
// headerOffset and returns 0.
int PRESTypePlugin_insertParameterLengthI(struct MOXCdrStream *stream, int32_t headerOffset,
                                          uint32_t length, int extended, int valueOk) {
    if (valueOk) {
        // Writing the length moves the position back into the header, so the end is kept here and
        // restored afterwards for the next parameter.
        char *end = stream->currentPosition;
        // For a header at offset 100, the short length is at 102, after the id. The extended one
        // is at 108, after the marker, header length and 32-bit id.
        bool written =
            MOXCdrStream_setCurrentPositionOffset(stream, headerOffset + (extended ? 8 : 2)) != 0;
        if (extended) {
            written = written && MOXCdrStream_serializeUnsignedLong(stream, &length) != 0;
        } else {
            const auto shortLength = static_cast<uint16_t>(length);
            // The test uses the full length because the narrowed copy can look valid: 65540 would
            // be stored as 4.
            written = written && length < kShortLengthLimit &&
                      MOXCdrStream_serializeUnsignedShort(stream, &shortLength) != 0;
        }
        if (written) {
            stream->currentPosition = end;
            return 1;
        }
    }
    MOXCdrStream_setCurrentPositionOffset(stream, headerOffset);
    return 0;
}

// Calls parameter once for each entry before the end marker and returns 1 only when that marker is
// found. On a 0 result the sample may already hold values from earlier entries.
int PRESTypePlugin_deserializeParameterSequence(
    void *sample, struct MOXCdrStream *stream, PRESTypePluginParameterSequenceBeginFunction begin,
    PRESTypePluginDeserializeParameterFunction parameter, int32_t argument1, int32_t argument2,
    void *userData, void *extra) {
    if (begin != nullptr) {
        begin(sample, stream->userContext);
    }
    for (;;) {
        // Headers must start on a multiple of 4, and a misaligned one is rejected instead of
        // skipped to. A value at offset 4 with length 6 is handled, but then fails here at offset
        // 10.
        if (pavo::cdr::paddingAt(stream, 4) != 0) {
            PRESLog_warn(kSubmodule, &PRES_LOG_PRES_TYPE_PLUGIN_BAD_ALIGNMENT_d, 4);
            return 0;
        }
        uint32_t parameterId = 0;
        uint32_t length = 0;
        // The callback takes the length as int32_t, and narrow must not reach past the buffer, so
        // both limits are checked first. They apply to the end marker's length as well.
        if (!readHeader(stream, parameterId, length) || length > INT32_MAX ||
            length > pavo::cdr::bytesLeft(stream)) {
            return 0;
        }
        if (parameterId == PRES_TYPEPLUGIN_PID_SENTINEL) {
            return 1;
        }
        // Taken before the bounds are narrowed, so that it is an offset in the whole stream.
        const auto valueOffset = static_cast<int64_t>(pavo::cdr::used(stream));
        const MOXXCdrStreamState outer = pavo::cdr::bounds(stream);
        pavo::cdr::narrow(stream, length);
        // Starts as success, so a callback can ignore an id it does not know without touching
        // anything. It has to clear the flag to stop the walk.
        int ok = 1;
        parameter(userData, &ok, sample, stream, parameterId, static_cast<int32_t>(length),
                  argument1, argument2, extra);
        // Comes before the failure return, so the caller gets its own bounds back in either case.
        pavo::cdr::setBounds(stream, outer);
        if (!ok) {
            return 0;
        }
        // The next header is found from the received length, not from where the callback stopped,
        // so a value may be read partly or not at all. A value at 104 with length 12 leads to 116.
        // The sum is made in 64 bits to avoid overflow.
        const int64_t next = valueOffset + static_cast<int64_t>(length);
        if (next > INT32_MAX ||
            !MOXCdrStream_setCurrentPositionOffset(stream, static_cast<int32_t>(next))) {
            return 0;
        }
    }
}

} // extern "C"
