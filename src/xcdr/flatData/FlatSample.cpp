// Flat data samples: heap blocks that hold a sample in its XCDR2 form, their
// headers, default bodies, empty mutable bodies, copies and the builders'
// reports.
#include <cstring>

#include "xcdr/xcdr_flatData.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_sampleProgram.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_stream.h"

namespace {

constexpr const char *kFile = "xcdr.1.0/srcC/flatData/FlatSample";
// The three builder reports at the end of the file get a file and a line from their caller but no
// function, so this text fills the function place.
constexpr const char *kBuilderFunction = "mox::flat";

// Message kinds of the log adaptor.
constexpr int kKindPrecondition = MOX_XCDR_LOG_KIND_PRECONDITION;
// Each kind goes with a fixed number of strings, and the log adaptor drops a call whose parameters
// do not match. Here 36 and 39 are sent with two strings, 38 and the precondition and create kinds
// with one, and 43 with none.
constexpr int kKindGetFailure = 36;
constexpr int kKindInitializeFailure = 38;
constexpr int kKindInitializeFailureType = 39;
constexpr int kKindCreateFailure = MOX_XCDR_LOG_KIND_CREATE_FAILURE_s;
constexpr int kKindBuilderOutOfResources = 43;

constexpr uint64_t kMaxBlock = MOX_XCDR_FLAT_SAMPLE_MAX_BLOCK_SIZE;
// A clone of a larger body could not have come from allocateSample either.
constexpr uint64_t kMaxCloneBody = 0x7FFFFBFB;
// Larger than what allocateSample accepts, so a maximum between the two limits is still refused
// there, with a report.
constexpr uint32_t kMaxMutableBody = 0x7FFFFFFE;
constexpr uint32_t kHeader = MOX_XCDR_ENCAPSULATION_HEADER_SIZE;
constexpr uint32_t kDHeader = 4;
constexpr unsigned char kFlatDataBinding = MOX_XCDR_SAI_FLAG_FLAT_DATA;

// The adaptor expects every field zeroed before the one of its kind is set. Only the pointer is
// stored, so text must live until the log call returns.
MOXXCdrLogParam stringParam(const char *text) {
    MOXXCdrLogParam p;
    std::memset(&p, 0, sizeof(p));
    p.kind = MOX_XCDR_LOG_PARAM_STRING;
    p.stringValue = text;
    return p;
}

// The number of parameters follows from second: NULL sends one string, anything else two. Both
// array slots are filled either way, but an unused second one is not counted.
void report(const char *file, const char *function, int line, int kind, const char *first,
            const char *second = nullptr) {
    const MOXXCdrLogParam p[2] = {stringParam(first), stringParam(second)};
    MOXXCdrLog_logWithParams(file, function, line, MOX_XCDR_LOG_LEVEL_ERROR, kind,
                             second == nullptr ? 1 : 2, p);
}

// Never returns NULL, so a report that names a type always sends its two strings.
const char *typeName(const MOXCdrTypeCode *typeCode) {
    return typeCode != nullptr && typeCode->name != nullptr ? typeCode->name : "anonymous";
}

// Header plus the body rounded up to 4: a body of 5 gives 4 + 8 = 12, an empty one gives 4. The
// sum is 64-bit, but a body within 3 of the 64-bit maximum would wrap, so callers bound it first.
uint64_t blockSizeFor(uint64_t body) {
    return kHeader + ((body + 3) & ~uint64_t{3});
}

} // namespace

extern "C" {

// Only the pad is written here; header and body hold whatever the heap returned until the caller
// fills them. Since blocks are multiples of 4, the largest body that passes is 0x7FFFFBF8; one
// byte more rounds up to a block of 0x7FFFFC00.
unsigned char *MOXXCdrRedoZoru_allocateSample(uint64_t size) {
    // The body is checked first so that the rounding cannot wrap.
    if (size > kMaxBlock || blockSizeFor(size) > kMaxBlock) {
        report(kFile, __func__, __LINE__, kKindPrecondition,
               "serialized size maximum allowed size");
        return nullptr;
    }
    const auto block = static_cast<uint32_t>(blockSizeFor(size));
    auto *sample = static_cast<unsigned char *>(MOXXCdrHeap_allocate(block));
    if (sample != nullptr) {
        // The pad after the body never carries old heap contents.
        const uint64_t end = kHeader + size;
        // For a size of 5 the block is 12 and end is 9, so bytes 9 to 11 are cleared. A size that
        // is a multiple of 4 clears nothing.
        std::memset(sample + end, 0, block - end);
    }
    return sample;
}

int MOXXCdrFlatSample_initializeEncapsulationAndStream(unsigned char *sample,
                                                       struct MOXCdrStream *stream,
                                                       uint16_t encapsulationId, uint32_t length) {
    if (sample == nullptr || stream == nullptr) {
        return 0;
    }
    MOXXCdrStream_initWithBuffer(stream, reinterpret_cast<char *>(sample), length);
    return MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(
        stream, encapsulationId, static_cast<unsigned char>(encapsulationId & 1));
}

int MOXXCdrFlatSample_initializeEncapsulation(unsigned char *sample, uint16_t encapsulationId) {
    // Zeroed first, because attaching a buffer leaves some stream fields as they were.
    MOXCdrStream stream{};
    return MOXXCdrFlatSample_initializeEncapsulationAndStream(sample, &stream, encapsulationId,
                                                              kHeader);
}

uint16_t MOXXCdrFlatSample_getEncapsulation(const unsigned char *sample) {
    // Put together byte by byte, so the result does not depend on the byte order of the host.
    return static_cast<uint16_t>((sample[0] << 8) | sample[1]);
}

int MOXXCdrRedoZoru_initializeSample(unsigned char *body, uint32_t size,
                                     const struct MOXXCdrInterpreterPrograms *programs) {
    // The program is looked up before body is touched, so a set without one leaves the body
    // unchanged.
    MOXXCdrProgram *program = programs != nullptr ? programs->initializeSampleProgram : nullptr;
    if (program == nullptr) {
        report(kFile, __func__, __LINE__, kKindInitializeFailure, "get initialize program");
        return 0;
    }
    if (body == nullptr) {
        return 0;
    }
    std::memset(body, 0, size);
    // The body is zeroed already; strings would be sized for their defaults.
    const MOXXCdrSampleInitializeOptions options = {0, 0, 1};
    MOXXCdrSampleProgramContext context{};
    context.wholeSampleFirst = 1;
    context.languageBinding = kFlatDataBinding;
    if (!MOXXCdrSampleInterpreter_initializeSampleWInstruction(body, program->typeCode, program,
                                                               &options, -1, -1, &context)) {
        report(kFile, __func__, __LINE__, kKindInitializeFailureType, "RedoZoru initialization",
               typeName(program->typeCode));
        return 0;
    }
    return 1;
}

// Allocates, writes the header, then fills the body behind it. Once the block exists, each failure
// frees it before returning NULL. A failing body is reported twice, by initializeSample with the
// cause and again here.
unsigned char *
MOXXCdrRedoZoru_createSampleFinal(uint64_t size,
                                  const struct MOXXCdrInterpreterPrograms *programs) {
    unsigned char *sample = MOXXCdrRedoZoru_allocateSample(size);
    if (sample == nullptr) {
        return nullptr;
    }
    if (!MOXXCdrFlatSample_initializeEncapsulation(sample,
                                                   MOXXCdrEncapsulationId_getNativePlainCdr2())) {
        report(kFile, __func__, __LINE__, kKindInitializeFailure,
               "RedoZoru sample encapsulation header initialization");
        MOXXCdrRedoZoru_deleteSample(sample);
        return nullptr;
    }
    // allocateSample bounds size well below 4 GiB.
    if (!MOXXCdrRedoZoru_initializeSample(sample + kHeader, static_cast<uint32_t>(size),
                                          programs)) {
        report(kFile, __func__, __LINE__, kKindInitializeFailure, "RedoZoru sample initialization");
        MOXXCdrRedoZoru_deleteSample(sample);
        return nullptr;
    }
    return sample;
}

// The stream covers exactly 8 bytes. Writing the encapsulation leaves it at byte 4, where the
// DHEADER then goes, so the order of the two calls matters.
int MOXXCdrRedoZoru_initializeMutableSample(unsigned char *sample) {
    MOXCdrStream stream{};
    if (!MOXXCdrFlatSample_initializeEncapsulationAndStream(
            sample, &stream, MOXXCdrEncapsulationId_getNativePlCdr2(), kHeader + kDHeader)) {
        return 0;
    }
    return MOXXCdrStream_serializeDHeader(&stream) != nullptr ? 1 : 0;
}

// Only the header, the DHEADER and the pad are set in the new block; the body bytes between the
// DHEADER and the pad stay uninitialized until something is written there.
unsigned char *
MOXXCdrRedoZoru_createSampleMutable(const struct MOXXCdrInterpreterPrograms *programs) {
    if (programs == nullptr) {
        return nullptr;
    }
    MOXXCdrProgram *program = programs->maxSerializedSizePrograms[1][0];
    MOXXCdrExecutionContext context = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    uint32_t maximum = 0;
    if (program == nullptr ||
        !MOXXCdrInterpreter_getSerSampleMaxSize(&maximum, program->typeCode, program, &context)) {
        // Without a program the type name comes from the set itself.
        report(kFile, __func__, __LINE__, kKindGetFailure, "get max serialized size",
               typeName(program != nullptr ? program->typeCode : programs->typeCode));
        return nullptr;
    }
    if (maximum > kMaxMutableBody) {
        return nullptr;
    }
    // The body always holds its DHEADER, whatever the type's programs claim.
    unsigned char *sample = MOXXCdrRedoZoru_allocateSample(maximum < kDHeader ? kDHeader : maximum);
    if (sample == nullptr) {
        return nullptr;
    }
    if (!MOXXCdrRedoZoru_initializeMutableSample(sample)) {
        report(kFile, __func__, __LINE__, kKindInitializeFailure,
               "RedoZoru sample encapsulation header initialization");
        MOXXCdrRedoZoru_deleteSample(sample);
        return nullptr;
    }
    return sample;
}

unsigned char *MOXXCdrRedoZoru_cloneSample(const unsigned char *sample, uint64_t size) {
    if (sample == nullptr || size > kMaxCloneBody) {
        return nullptr;
    }
    unsigned char *clone = MOXXCdrRedoZoru_allocateSample(size);
    if (clone != nullptr) {
        // The header is copied along, so the clone keeps the encapsulation id. Pad bytes are not
        // copied; allocateSample has zeroed them. The source must have size + 4 readable bytes.
        std::memcpy(clone, sample, static_cast<size_t>(size) + kHeader);
    }
    return clone;
}

// Blocks come from MOXXCdrHeap_allocate and have to go back through the matching release.
void MOXXCdrRedoZoru_deleteSample(unsigned char *sample) {
    MOXXCdrHeap_free(sample);
}

int MOXXCdrRedoZoru_initializeStream(struct MOXCdrStream *stream, unsigned char *sample,
                                     uint32_t offset, uint32_t length) {
    if (stream == nullptr || sample == nullptr) {
        return 0;
    }
    // First pass over the header alone, just to learn the byte order. If it fails, the stream
    // stays attached to the header.
    MOXXCdrStream_initWithBuffer(stream, reinterpret_cast<char *>(sample), kHeader);
    if (!MOXXCdrStream_deserializeAndSetCdrEncapsulation(stream)) {
        return 0;
    }
    // offset counts from the start of the block, so 4 is the body itself. The fields are set one
    // by one to keep the byte order just read. The caller ensures that offset + length stays
    // inside the block.
    char *start = reinterpret_cast<char *>(sample) + offset;
    stream->buffer = start;
    stream->alignBase = start;
    stream->currentPosition = start;
    stream->bufferLength = length;
    return 1;
}

// The DHEADER does not count its own 4 bytes: a value of 12 gives 16, and an empty body gives 4. A
// result of 0 therefore always means failure. The upper bound also keeps the final addition from
// overflowing.
uint32_t MOXXCdrFlatSample_getMutableSampleSize(const unsigned char *sample, uint32_t offset) {
    MOXCdrStream stream{};
    uint32_t dheader = 0;
    // The stream only reads; the block stays as it is.
    if (!MOXXCdrRedoZoru_initializeStream(&stream, const_cast<unsigned char *>(sample), offset,
                                          kDHeader) ||
        !MOXXCdrStream_deserializeDHeader(&stream, nullptr, &dheader, nullptr, nullptr) ||
        dheader > kMaxBlock - kHeader - kDHeader) {
        report(kFile, __func__, __LINE__, kKindPrecondition, "cannot deserialize DHeader");
        return 0;
    }
    return dheader + kDHeader;
}

void MOXXCdrRedoZoru_logPreconditionError(const char *file, int line, const char *text) {
    report(file, kBuilderFunction, line, kKindPrecondition, text);
}

void MOXXCdrRedoZoru_logCreationError(const char *file, int line, const char *text) {
    report(file, kBuilderFunction, line, kKindCreateFailure, text);
}

// Calls the adaptor directly, because report sends at least one string and this kind is sent with
// none.
void MOXXCdrRedoZoru_logBuilderOutOfResources(const char *file, int line) {
    MOXXCdrLog_logWithParams(file, kBuilderFunction, line, MOX_XCDR_LOG_LEVEL_ERROR,
                             kKindBuilderOutOfResources, 0, nullptr);
}

} // extern "C"
