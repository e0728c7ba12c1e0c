// Serialization and sizes of a whole payload: the encapsulation header and the
// body, with the program of a program set chosen by the requested id.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "interpreter/TypePluginProgramSize.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_stream.h"

namespace {

constexpr const char *kFile = "xcdr.1.0/srcC/interpreter/TypePluginProgramEncapsulation";
constexpr int kCodeGetFailure = 37;
constexpr unsigned char kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;
// Past this the XCDR1 length field of a short parameter header cannot hold a member.
constexpr uint32_t kShortHeaderLimit = 0xFFFF;

// Returns the version index used in every program table here: 1 for ids from CDR2_BE through
// PL_CDR2_LE, 0 for the rest. The test is a range check, so those ids must stay contiguous. An id
// this code does not know also gets 0 and is treated as XCDR1.
int versionOf(uint16_t id) {
    return id >= MOX_XCDR_ENCAPSULATION_ID_CDR2_BE && id <= MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_LE
               ? 1
               : 0;
}

// The low bit of an id tells the byte order: an even id gives 0 for big endian, an odd one 1 for
// little endian. The result serves both as a table index and as the stream's endian flag.
int orderOf(uint16_t id) {
    return id & 1;
}

// The caller passes its own function and line, so the log entry points at the lookup that failed
// and not at this helper.
void logMissing(const char *what, const char *function, int line) {
    MOXXCdrLogParam p{};
    p.kind = MOX_XCDR_LOG_PARAM_STRING;
    p.stringValue = what;
    MOXXCdrLog_logWithParams(kFile, function, line, MOX_XCDR_LOG_LEVEL_ERROR, kCodeGetFailure, 1,
                             &p);
}

// Dereferences the program, so callers test it for null first. Fields not set here start at zero,
// which leaves useExtendedPid and sizeSaturated off.
MOXXCdrExecutionContext contextFor(MOXXCdrProgram *program) {
    MOXXCdrExecutionContext c{};
    c.logErrors = 1;
    c.endOfData = 1;
    c.encapsulationId = 1;
    c.currentProgram = program;
    c.currentTypeCode = program->typeCode;
    return c;
}

// XCDR1 member headers whose form the program leaves open take the extended
// form when the largest payload cannot be described by a short one.
bool chooseHeaderForm(const MOXXCdrInterpreterPrograms *set, uint16_t id,
                      MOXXCdrExecutionContext *c) {
    // Version 1 programs leave useExtendedPid at 0 and need no maximum size program.
    if (versionOf(id) != 0) {
        return true;
    }
    uint32_t max = 0;
    // For XCDR1 this makes serializing and measuring depend on the maximum size program as well:
    // if it is missing, both fail here.
    if (!MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(&max, set, id)) {
        return false;
    }
    // The maximum includes the encapsulation header. With a 4-byte header, a body of at most 65531
    // bytes gives 65535 and keeps the short form, while 65532 gives 65536 and selects the extended
    // one. Serializing and measuring both decide here, so they agree on the form.
    c->useExtendedPid = max > kShortHeaderLimit ? 1 : 0;
    return true;
}

// Needs the same context the body was measured with, because a body that already saturated must
// keep its size as it is.
void addHeader(uint32_t *size, MOXXCdrExecutionContext *c) {
    if (c->sizeSaturated) {
        return;
    }
    // Added in 64 bits so that a body close to the 32-bit limit cannot wrap to a small size.
    const uint64_t sum = uint64_t{*size} + MOX_XCDR_ENCAPSULATION_HEADER_SIZE;
    if (sum > MOX_XCDR_SIZE_SATURATED) {
        *size = MOX_XCDR_SIZE_SATURATED;
        c->sizeSaturated = 1;
    } else {
        *size = static_cast<uint32_t>(sum);
    }
}

} // namespace

int MOXXCdrInterpreter_serializeSampleWithEncapsulation(
    const struct MOXXCdrInterpreterPrograms *set, const void *sample, struct MOXCdrStream *stream,
    uint16_t encapsulationId) {
    if (set == nullptr || stream == nullptr) {
        return 0;
    }
    // The requested id only selects the program; the id stored in the stream and written to the
    // header is the program's own.
    MOXXCdrProgram *program =
        set->serializePrograms[orderOf(encapsulationId)][versionOf(encapsulationId)][0];
    if (program == nullptr) {
        logMissing("serialization program", __func__, __LINE__);
        return 0;
    }
    MOXXCdrExecutionContext c = contextFor(program);
    if (!chooseHeaderForm(set, encapsulationId, &c)) {
        return 0;
    }
    const auto little = static_cast<unsigned char>(orderOf(encapsulationId));
    stream->endian = little;
    stream->encapsulationKind = program->encapsulationId;
    stream->needByteSwap = little != kHostLittle ? 1 : 0;
    // Covers the header alone and comes before the first write, so a failure here leaves the
    // buffer and position unchanged, though the endian fields are already set.
    if (!pavo::cdr::hasRoom(stream, MOX_XCDR_ENCAPSULATION_HEADER_SIZE)) {
        return 0;
    }
    // The encapsulation id is big endian whatever the body's order; no options.
    auto *header = reinterpret_cast<unsigned char *>(stream->currentPosition);
    pavo::store<uint16_t>(header, program->encapsulationId, pavo::ByteOrder::Big);
    pavo::store<uint16_t>(header + 2, 0, pavo::ByteOrder::Big);
    stream->currentPosition += MOX_XCDR_ENCAPSULATION_HEADER_SIZE;
    // The body aligns from its own start, as every peer reads it.
    char *const callerBase = stream->alignBase;
    stream->alignBase = stream->currentPosition;
    // The fast path is taken only when the program allows it and the body is in host byte order; a
    // body that needs swapping goes through the full one.
    const bool fast = program->isFast && !stream->needByteSwap;
    const int ok = fast ? MOXXCdrInterpreter_fastSerializeSample(stream, sample, program->typeCode,
                                                                 program, &c)
                        : MOXXCdrInterpreter_fullSerializeSample(stream, sample, program->typeCode,
                                                                 program, &c);
    // Restored whether or not the body succeeded. The position is not rewound, so after a failure
    // it may lie past the header.
    stream->alignBase = callerBase;
    return ok;
}

// A null buffer turns the call into a size query that stores its result in *length; otherwise
// *length is the buffer's capacity on entry.
int MOXXCdrInterpreter_serializeSampleToCdrBuffer(char *buffer, uint32_t *length,
                                                  const struct MOXXCdrInterpreterPrograms *set,
                                                  const void *sample, uint16_t encapsulationId) {
    if (length == nullptr) {
        return 0;
    }
    if (buffer == nullptr) {
        return MOXXCdrInterpreter_getSerSampleSizeWithEncapsulation(length, sample, set,
                                                                    encapsulationId);
    }
    MOXCdrStream stream;
    std::memset(&stream, 0, sizeof(stream));
    MOXXCdrStream_initWithBuffer(&stream, buffer, *length);
    // Padding left as the buffer held it would carry stale memory into the payload.
    stream.zeroOnAlign = 1;
    return MOXXCdrInterpreter_serializeSampleWithEncapsulation(set, sample, &stream,
                                                               encapsulationId);
}

int MOXXCdrInterpreter_getSerSampleSizeWithEncapsulation(
    uint32_t *size, const void *sample, const struct MOXXCdrInterpreterPrograms *set,
    uint16_t encapsulationId) {
    if (size == nullptr || set == nullptr) {
        return 0;
    }
    // Indexed by version only, unlike the serialization programs, since byte order does not change
    // a size.
    MOXXCdrProgram *program = set->serializedSizePrograms[versionOf(encapsulationId)][0];
    if (program == nullptr) {
        logMissing("serialize size program", __func__, __LINE__);
        return 0;
    }
    MOXXCdrExecutionContext c = contextFor(program);
    // Replaces the fixed 1 from contextFor so that the size pass sees the requested id.
    c.encapsulationId = encapsulationId;
    *size = 0;
    if (!chooseHeaderForm(set, encapsulationId, &c)) {
        return 0;
    }
    // The body aligns from its own start, after the header.
    MOXCdrStream measure;
    pavo::xcdr::size::initVirtualStream(&measure);
    c.sizeStream = &measure;
    const int ok =
        MOXXCdrInterpreter_getSerSampleSize(size, sample, program->typeCode, program, &c);
    // The measuring stream is a local, needed only for the call above; addHeader uses nothing but
    // the saturation flag.
    c.sizeStream = nullptr;
    if (!ok) {
        return 0;
    }
    addHeader(size, &c);
    return 1;
}

// Must not call chooseHeaderForm, which calls this function to make its choice; doing so would
// recurse without end.
int MOXXCdrInterpreter_getSerSampleMaxSizeWithEncapsulation(
    uint32_t *size, const struct MOXXCdrInterpreterPrograms *set, uint16_t encapsulationId) {
    if (size == nullptr || set == nullptr) {
        return 0;
    }
    *size = 0;
    MOXXCdrProgram *program = set->maxSerializedSizePrograms[versionOf(encapsulationId)][0];
    if (program == nullptr) {
        logMissing("max serialized size program", __func__, __LINE__);
        return 0;
    }
    MOXXCdrExecutionContext c = contextFor(program);
    if (!MOXXCdrInterpreter_getSerSampleMaxSize(size, program->typeCode, program, &c)) {
        return 0;
    }
    addHeader(size, &c);
    return 1;
}
