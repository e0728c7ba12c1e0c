// Checks shared by the program executors: primitive values against the
// @min/@max range of their member, the default enumerator, received sequence
// lengths, union discriminators, and the failure reports.
#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "log/XCdrLog.h"
#include "log/log_log.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_serialize.h"

#include <cmath>
#include <cstring>

namespace {

#define RangeLog_error(message, ...)                                                               \
    MOXXCdrLog_exception(MOX_XCDR_SUBMODULE_MASK_INFRASTRUCTURE, &message, ##__VA_ARGS__)

// Copies the bytes instead of dereferencing a cast pointer, so the address needs no particular
// alignment. T must be trivially copyable.
template <typename T> T readAs(const void *address) {
    T value;
    std::memcpy(&value, address, sizeof(T));
    return value;
}

// Reads the leading bytes of the stored value as T without looking at its kind, so the caller has
// to pick the T that matches the annotation.
template <typename T> T annotated(const MOXXCdrAnnotationParameterValue &v) {
    return readAs<T>(&v.value);
}

// Picks one source for both bounds: the override, then the member, then the program's type. The
// bounds of two sources are never mixed. Returns null when there is no member and no type either.
const MOXXCdrTypeCodeAnnotations *rangeAnnotations(const MOXXCdrProgram *program,
                                                   const MOXCdrTypeCodeMember *member,
                                                   const MOXXCdrTypeCodeAnnotations *override) {
    // An override counts only if its maximum has a kind; one with just a minimum set is passed
    // over.
    if (override != nullptr && override->maxValue.kind != 0) {
        return override;
    }
    if (member != nullptr) {
        return &member->annotations;
    }
    return program != nullptr && program->typeCode != nullptr ? &program->typeCode->annotations
                                                              : nullptr;
}

// T is the member's real type and Wide the type used for reporting. The value and both bounds are
// stored before the test, so the caller can log them when it fails.
template <typename T, typename Wide>
bool inRange(const void *value, const MOXXCdrTypeCodeAnnotations *a, Wide &v, Wide &lo, Wide &hi) {
    const T x = readAs<T>(value);
    const T min = annotated<T>(a->minValue);
    const T max = annotated<T>(a->maxValue);
    v = static_cast<Wide>(x);
    lo = static_cast<Wide>(min);
    hi = static_cast<Wide>(max);
    // NaN compares false with both bounds and would pass the test below, so it is turned away
    // first. Infinities fail here too, whatever the bounds are.
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(x)) {
            return false;
        }
    }
    // Both bounds are inclusive and compared in T, not in Wide: with a range of 0 to 10, the value
    // 10 passes and 11 fails.
    return !(x < min || x > max);
}

} // namespace

// Returns 1 only for a value within range. A null value and a value out of range return 0 with a
// log entry; missing annotations or a kind not listed in the switch return 0 silently.
int MOXXCdrInterpreter_checkPrimitiveRange(const void *value, uint32_t kind,
                                           const struct MOXXCdrProgram *program,
                                           const struct MOXCdrTypeCodeMember *member,
                                           const struct MOXXCdrTypeCodeAnnotations *override,
                                           unsigned char byReference, unsigned char serializing) {
    const char *typeName =
        program != nullptr && program->typeCode != nullptr && program->typeCode->name != nullptr
            ? program->typeCode->name
            : "";
    const char *memberName = member != nullptr && member->name != nullptr ? member->name : "";
    // Here value is the address of the member's pointer slot, not of the primitive. The program's
    // accessor resolves it if there is one, otherwise the slot is read as a plain pointer. The
    // null test that follows therefore covers an unset external member as well.
    if (byReference && value != nullptr) {
        void *slot = const_cast<void *>(value);
        value = program != nullptr && program->getExternalPointer != nullptr
                    ? program->getExternalPointer(slot)
                    : *static_cast<void **>(slot);
    }
    if (value == nullptr) {
        RangeLog_error(MOX_XCDR_LOG_NULL_MEMBER_FAILURE_ss, typeName, memberName);
        return 0;
    }
    const MOXXCdrTypeCodeAnnotations *a = rangeAnnotations(program, member, override);
    if (a == nullptr) {
        return 0;
    }
    // One set of value and bounds for each family of kinds. Only the set of the matching case is
    // filled, and family tells the reporting switch which one to read.
    long long s = 0, sLo = 0, sHi = 0;
    unsigned long long u = 0, uLo = 0, uHi = 0;
    double f = 0, fLo = 0, fHi = 0;
    int family; // 0 signed, 1 unsigned, 2 float
    bool ok;
    switch (kind) {
    case MOX_CDR_TK_SHORT:
        ok = inRange<int16_t>(value, a, s, sLo, sHi), family = 0;
        break;
    case MOX_CDR_TK_LONG:
        ok = inRange<int32_t>(value, a, s, sLo, sHi), family = 0;
        break;
    case MOX_CDR_TK_LONGLONG:
        ok = inRange<int64_t>(value, a, s, sLo, sHi), family = 0;
        break;
    case MOX_CDR_TK_USHORT:
        ok = inRange<uint16_t>(value, a, u, uLo, uHi), family = 1;
        break;
    case MOX_CDR_TK_ULONG:
        ok = inRange<uint32_t>(value, a, u, uLo, uHi), family = 1;
        break;
    case MOX_CDR_TK_ULONGLONG:
        ok = inRange<uint64_t>(value, a, u, uLo, uHi), family = 1;
        break;
    case MOX_CDR_TK_OCTET:
        ok = inRange<uint8_t>(value, a, u, uLo, uHi), family = 1;
        break;
    case MOX_CDR_TK_FLOAT:
        ok = inRange<float>(value, a, f, fLo, fHi), family = 2;
        break;
    case MOX_CDR_TK_DOUBLE:
        ok = inRange<double>(value, a, f, fLo, fHi), family = 2;
        break;
    default:
        return 0;
    }
    if (ok) {
        return 1;
    }
    switch (family) {
    case 0:
        if (serializing) {
            RangeLog_error(MOX_XCDR_LOG_SERIALIZE_FAILURE_OUT_OF_RANGE_ssddd, typeName, memberName,
                           s, sLo, sHi);
        } else {
            RangeLog_error(MOX_XCDR_LOG_DESERIALIZE_FAILURE_OUT_OF_RANGE_ssddd, typeName,
                           memberName, static_cast<int>(s), static_cast<int>(sLo),
                           static_cast<int>(sHi));
        }
        break;
    case 1:
        if (serializing) {
            RangeLog_error(MOX_XCDR_LOG_SERIALIZE_FAILURE_OUT_OF_RANGE_ssuuu, typeName, memberName,
                           u, uLo, uHi);
        } else {
            RangeLog_error(MOX_XCDR_LOG_DESERIALIZE_FAILURE_OUT_OF_RANGE_ssuuu, typeName,
                           memberName, static_cast<unsigned>(u), static_cast<unsigned>(uLo),
                           static_cast<unsigned>(uHi));
        }
        break;
    default:
        if (serializing) {
            RangeLog_error(MOX_XCDR_LOG_SERIALIZE_FAILURE_OUT_OF_RANGE_ssfff, typeName, memberName,
                           f, fLo, fHi);
        } else {
            RangeLog_error(MOX_XCDR_LOG_DESERIALIZE_FAILURE_OUT_OF_RANGE_ssfff, typeName,
                           memberName, f, fLo, fHi);
        }
        break;
    }
    return 0;
}

// The first source that declares a default wins: override, member, then the member's type. The
// instruction itself must not be null.
int32_t MOXXCdrInterpreter_getDefaultEnumValue(const struct MOXXCdrInstruction *instruction,
                                               const struct MOXXCdrTypeCodeAnnotations *override) {
    if (override != nullptr && override->defaultValue.kind != 0) {
        return annotated<int32_t>(override->defaultValue);
    }
    if (instruction->member != nullptr && instruction->member->annotations.defaultValue.kind != 0) {
        return annotated<int32_t>(instruction->member->annotations.defaultValue);
    }
    // Unlike the two sources above, the type's default is taken without a kind test, so it is the
    // final answer whenever a type is present.
    if (instruction->memberTc != nullptr) {
        return annotated<int32_t>(instruction->memberTc->annotations.defaultValue);
    }
    return 0;
}

// Vets a received length before elements are read. It returns 0 with *failureCode set to 16 when
// the length exceeds the bound, or 17 when the element sizes overflow 32 bits or the stream holds
// too few bytes. For primitive sequences it also turns the length into the element and byte
// counts; for other sequences those outputs are left untouched.
int MOXXCdrInterpreter_checkAndAdjustSequenceElementCount(
    uint32_t *elementCount, uint32_t *byteCount, uint32_t length, uint32_t *failureCode,
    const struct MOXCdrStream *stream, const struct MOXXCdrInstruction *instruction) {
    // The bound is inclusive: a length of 100 passes a bound of 100. Without a type there is no
    // bound to check.
    if (instruction->memberTc != nullptr && length > instruction->memberTc->length) {
        *failureCode = 16;
        return 0;
    }
    // 64-bit: a hostile length times the element width must not wrap.
    uint64_t minimum = length;
    if (instruction->opCode == MOXXCdrInterpreter_g_primitiveSeqInstOpCode[MOX_XCDR_OP_DESER]) {
        // A size of 0 is taken as 1, which also keeps the division below from dividing by zero.
        const uint64_t orig =
            instruction->origPrimitiveSize == 0 ? 1 : instruction->origPrimitiveSize;
        uint64_t count = length;
        if (instruction->u2.primitive.byteCount != orig) {
            // An instruction can cover several primitives per element. With a byteCount of 12 and
            // a primitive size of 4, a length of 10 becomes 10 * (12 / 4) = 30 primitives, and 30
            // * 4 = 120 bytes are required.
            count = static_cast<uint64_t>(length) * (instruction->u2.primitive.byteCount / orig);
        }
        minimum = count * orig;
        // Both outputs are 32 bits wide. For example, 0x40000000 primitives of 4 bytes need
        // 0x100000000 bytes, which would be stored as 0, so the length is refused before anything
        // is written.
        if (count > 0xFFFFFFFFu || minimum > 0xFFFFFFFFu) {
            *failureCode = 17;
            return 0;
        }
        if (elementCount != nullptr) {
            *elementCount = static_cast<uint32_t>(count);
        }
        if (byteCount != nullptr) {
            *byteCount = static_cast<uint32_t>(minimum);
        }
    } else if (instruction->opCode ==
               MOXXCdrInterpreter_g_wstringSeqInstOpCode[MOX_XCDR_OP_DESER]) {
        // Wide characters take 4 or 2 bytes on the wire, so a length of 5 needs at least 20 or 10
        // bytes.
        minimum = static_cast<uint64_t>(length) * (instruction->charAlignment == 4 ? 4 : 2);
    }
    // For sequences that are neither primitive nor wide string, the minimum is still the length
    // itself, one byte per element. That is only a lower bound, but it stops a huge length before
    // elements are processed. The counts may already be stored when this fails, so callers should
    // use them only after a return of 1.
    if (pavo::cdr::bytesLeft(stream) < minimum) {
        *failureCode = 17;
        return 0;
    }
    return 1;
}

namespace {

// Selects what report adds after the type and member names: nothing, one signed value, or the
// offending unsigned value followed by a limit. CharMax, Bound and Left name the source of that
// limit.
enum class Extra { None, CharMax, Bound, Left, Signed };

// Builds the parameter list for the three error loggers. The first two parameters are the type and
// member names, with fallbacks for null; kind is the log code, and count must match the number of
// parameters filled.
void report(const MOXCdrTypeCode *type, const MOXXCdrInstruction *instruction, int kind,
            Extra extra, const MOXXCdrLogParam *offending, uint32_t left, const char *function,
            int line) {
    MOXXCdrLogParam p[4] = {};
    p[0].kind = MOX_XCDR_LOG_PARAM_STRING;
    p[0].stringValue = type != nullptr && type->name != nullptr ? type->name : "";
    p[1].kind = MOX_XCDR_LOG_PARAM_STRING;
    p[1].stringValue =
        instruction != nullptr ? MOXXCdrInstruction_getMemberName(instruction, type) : "unknown";
    int count = 2;
    // A missing offending parameter is reported as 0, so callers may pass null.
    const uint32_t uValue = offending != nullptr ? offending->unsignedValue : 0;
    if (extra == Extra::Signed) {
        p[2].kind = MOX_XCDR_LOG_PARAM_INT;
        p[2].intValue = offending != nullptr ? offending->intValue : 0;
        count = 3;
    } else if (extra != Extra::None) {
        p[2].kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
        p[2].unsignedValue = uValue;
        p[3].kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
        // The limit comes from the stream's remaining length, the character maximum or the type's
        // bound. A charMaxCount of 256 is reported as 255. Left is tested first because it does
        // not need an instruction, while the other two fall back to 0 without one.
        p[3].unsignedValue =
            extra == Extra::Left     ? left
            : instruction == nullptr ? 0
            : extra == Extra::CharMax
                ? instruction->u1.charMaxCount - 1
                : (instruction->memberTc != nullptr ? instruction->memberTc->length : 0);
        count = 4;
    }
    MOXXCdrLog_logWithParams(__FILE__, function, line, MOX_XCDR_LOG_LEVEL_ERROR, kind, count, p);
}

} // namespace

// Maps a serialization failure code to its log code and to the extra parameters that code carries.
// Codes not listed are reported as 5, with names only, so an unexpected code still leaves a log
// entry.
void MOXXCdrInterpreter_logSerializationError(const struct MOXCdrTypeCode *type,
                                              const struct MOXXCdrInstruction *instruction,
                                              uint32_t failureCode,
                                              const struct MOXXCdrLogParam *offending,
                                              const char *function, int line) {
    switch (failureCode) {
    case 6:
        report(type, instruction, 6, Extra::CharMax, offending, 0, function, line);
        break;
    case 7:
        report(type, instruction, 7, Extra::Bound, offending, 0, function, line);
        break;
    case 8:
        report(type, instruction, 8, Extra::Signed, offending, 0, function, line);
        break;
    case 44:
        report(type, instruction, 44, Extra::None, offending, 0, function, line);
        break;
    default:
        report(type, instruction, 5, Extra::None, offending, 0, function, line);
        break;
    }
}

// Same scheme for skipping, with its own codes; whatever is not listed is reported as 26.
void MOXXCdrInterpreter_logSkipError(const struct MOXCdrTypeCode *type,
                                     const struct MOXXCdrInstruction *instruction,
                                     uint32_t failureCode, const struct MOXXCdrLogParam *offending,
                                     const char *function, int line) {
    switch (failureCode) {
    case 27:
        report(type, instruction, 27, Extra::CharMax, offending, 0, function, line);
        break;
    case 28:
        report(type, instruction, 28, Extra::Bound, offending, 0, function, line);
        break;
    case 44:
        report(type, instruction, 44, Extra::None, offending, 0, function, line);
        break;
    default:
        report(type, instruction, 26, Extra::None, offending, 0, function, line);
        break;
    }
}

namespace {

// The discriminator's bytes: the run's decoded copy when its type delivers
// values through setMemberValue, else its storage in the sample.
unsigned char *discBytes(MOXXCdrDiscriminatorReference *disc, const MOXXCdrSampleAccessInfo *sai) {
    if (disc == nullptr) {
        return nullptr;
    }
    // Must make the same choice as the accessor test in setDefaultUnionDisc, so that the bytes
    // written there are the ones handed to setMemberValue.
    if (sai != nullptr && sai->setMemberValue != nullptr) {
        return disc->value.decoded;
    }
    return static_cast<unsigned char *>(disc->value.storage);
}

// Widens or narrows the discriminator to the 32-bit form used for enumerator comparison and
// logging. Returns false, with *out untouched, for null bytes or a kind that cannot be a
// discriminator here.
bool readDisc(const unsigned char *p, uint32_t kind, int32_t *out) {
    if (p == nullptr) {
        return false;
    }
    switch (kind) {
    case MOX_CDR_TK_SHORT:
        *out = readAs<int16_t>(p);
        return true;
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR:
        *out = readAs<uint16_t>(p);
        return true;
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_OCTET:
        *out = p[0];
        return true;
    // The explicit signed char gives the same result on platforms where plain char is unsigned:
    // the byte 0xFF reads as -1.
    case MOX_CDR_TK_CHAR:
        *out = static_cast<signed char>(p[0]);
        return true;
    // Unsigned values share the signed read, so a ULONG of 0xFFFFFFFF comes out as -1.
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_ENUM:
        *out = readAs<int32_t>(p);
        return true;
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG:
        *out = static_cast<int32_t>(static_cast<uint32_t>(readAs<uint64_t>(p)));
        return true;
    default:
        return false;
    }
}

// 0 for a kind without a default form; nothing is written then.
int discWidth(uint32_t kind) {
    // Lists the same kinds as readDisc; a kind added to one belongs in the other too, or a
    // discriminator could be read but not replaced.
    switch (kind) {
    case MOX_CDR_TK_SHORT:
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR:
        return 2;
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_ENUM:
        return 4;
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_CHAR:
    case MOX_CDR_TK_OCTET:
        return 1;
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG:
        return 8;
    default:
        return 0;
    }
}

void reportDisc(const MOXXCdrProgram *program, const MOXXCdrInstruction *instruction, uint32_t code,
                int32_t value, MOXXCdrExecutionContext *context, const char *function, int line) {
    // Without a context there is no logging setting to consult, so nothing is logged. The return
    // value of the caller still carries the failure.
    if (context == nullptr || !context->logErrors) {
        return;
    }
    MOXXCdrLogParam offending{};
    offending.kind = MOX_XCDR_LOG_PARAM_INT;
    offending.intValue = value;
    MOXXCdrInterpreter_logDeserializationError(program != nullptr ? program->typeCode : nullptr,
                                               nullptr, instruction, code, &offending, function,
                                               line);
}

// Shared by the two callers that replace a discriminator: a kind without a
// default form (or a value the accessor refused) fails the run as a data error.
int defaultOrFail(MOXXCdrDiscriminatorReference *disc, void *container,
                  const MOXXCdrProgram *program, const MOXXCdrInstruction *instruction,
                  const MOXXCdrSampleAccessInfo *sai, MOXXCdrExecutionContext *context,
                  const char *function, int line) {
    if (MOXXCdrInterpreter_setDefaultUnionDisc(disc, container, program, instruction, sai,
                                               context)) {
        return 1;
    }
    // Clearing endOfData marks the failure as bad data and not as the input running out.
    if (context != nullptr) {
        context->endOfData = 0;
    }
    reportDisc(program, instruction, 13, 0, context, function, line);
    return 0;
}

// A null program yields kind 0, which lets readers and writers of the discriminator refuse it
// through their own kind switch.
uint32_t discKind(const MOXXCdrProgram *program) {
    return program != nullptr ? program->discriminatorKind : 0;
}

} // namespace

// Overwrites the discriminator with the program's default and, for types with an accessor, passes
// it on to the sample. Returns 0 if the kind has no default form, there are no bytes to write to,
// or the accessor refuses the value. It logs nothing itself; defaultOrFail does that.
int MOXXCdrInterpreter_setDefaultUnionDisc(struct MOXXCdrDiscriminatorReference *disc,
                                           void *container, const struct MOXXCdrProgram *program,
                                           const struct MOXXCdrInstruction *instruction,
                                           const struct MOXXCdrSampleAccessInfo *sampleAccessInfo,
                                           struct MOXXCdrExecutionContext *context) {
    const int width = discWidth(discKind(program));
    unsigned char *p = discBytes(disc, sampleAccessInfo);
    // Has to precede the read of defaultDiscriminator, since a null program is caught only through
    // its kind 0.
    if (width == 0 || p == nullptr) {
        return 0;
    }
    // The default is a 32-bit value; 64-bit discriminators get it sign-extended.
    const int64_t value = static_cast<int32_t>(program->defaultDiscriminator);
    switch (width) {
    // Narrowing keeps the low bytes: a default of -1 is stored as 0xFF here, as 0xFFFF in two
    // bytes and as eight 0xFF bytes in the widest form.
    case 1: {
        const auto v = static_cast<uint8_t>(value);
        std::memcpy(p, &v, 1);
        break;
    }
    case 2: {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
        break;
    }
    case 4: {
        const auto v = static_cast<uint32_t>(value);
        std::memcpy(p, &v, 4);
        break;
    }
    default:
        std::memcpy(p, &value, 8);
        break;
    }
    // The bytes written above are then only the decoded copy, so the accessor has to deliver them
    // to the container. If it refuses, the copy already holds the default although the call fails.
    // Without an instruction there is no member to address, and the step is skipped.
    if (sampleAccessInfo != nullptr && sampleAccessInfo->setMemberValue != nullptr &&
        instruction != nullptr) {
        if (!sampleAccessInfo->setMemberValue(
                container, instruction->memberOffsets[0], 0, instruction->memberTc,
                instruction->member, instruction->origPrimitiveSize, disc,
                context != nullptr ? reinterpret_cast<void *>(context->accessorParam) : nullptr)) {
            return 0;
        }
    }
    return 1;
}

// Applies the caller's policy to a discriminator value that selects no known case: keep it,
// replace it with the default, or fail the run. Returns 1 when the run may go on.
int MOXXCdrInterpreter_processUnknownDisc(struct MOXXCdrDiscriminatorReference *disc,
                                          void *container, const struct MOXXCdrProgram *program,
                                          const struct MOXXCdrInstruction *instruction,
                                          const struct MOXXCdrSampleAccessInfo *sampleAccessInfo,
                                          const struct MOXXCdrDeserializationOptions *options,
                                          struct MOXXCdrExecutionContext *context) {
    // Missing options mean rejection, the strictest choice.
    const unsigned char policy = options != nullptr ? options->unknownDiscriminatorPolicy
                                                    : MOX_XCDR_UNKNOWN_DISC_POLICY_REJECT;
    if (policy == MOX_XCDR_UNKNOWN_DISC_POLICY_ACCEPT) {
        return 1;
    }
    if (policy == MOX_XCDR_UNKNOWN_DISC_POLICY_DEFAULT) {
        return defaultOrFail(disc, container, program, instruction, sampleAccessInfo, context,
                             __func__, __LINE__);
    }
    // A policy that is neither accept nor default ends up here, so an unfamiliar value is treated
    // as a rejection.
    if (context != nullptr) {
        context->endOfData = 0;
    }
    int32_t value = 0;
    // The log carries the value with code 19 when it can be read; otherwise the general code 13
    // goes out without one, since a 0 would look like a received value.
    if (readDisc(discBytes(disc, sampleAccessInfo), discKind(program), &value)) {
        reportDisc(program, instruction, 19, value, context, __func__, __LINE__);
    } else {
        reportDisc(program, instruction, 13, 0, context, __func__, __LINE__);
    }
    return 0;
}

// Checks a received enum discriminator against the enumerators of its type. Returns 1 if it is
// listed, if there is no enum type to compare with, or if the default was put in its place.
int MOXXCdrInterpreter_validateUnionEnumDisc(struct MOXXCdrDiscriminatorReference *disc,
                                             void *container, const struct MOXXCdrProgram *program,
                                             const struct MOXXCdrInstruction *instruction,
                                             const struct MOXXCdrDeserializationOptions *options,
                                             const struct MOXXCdrSampleAccessInfo *sampleAccessInfo,
                                             struct MOXXCdrExecutionContext *context) {
    int32_t value = 0;
    if (!readDisc(discBytes(disc, sampleAccessInfo), discKind(program), &value)) {
        // An unreadable discriminator fails whatever the options say, because the policy applies
        // only to values that could be read.
        if (context != nullptr) {
            context->endOfData = 0;
        }
        reportDisc(program, instruction, 13, 0, context, __func__, __LINE__);
        return 0;
    }
    const MOXCdrTypeCode *enumTc = instruction != nullptr ? instruction->u1.enumTc : nullptr;
    // The instruction's own enum type comes first. The member's type is a fallback and is used
    // only if its masked kind is an enum, as the ordinals of other types would mean nothing here.
    if (enumTc == nullptr && instruction != nullptr && instruction->memberTc != nullptr &&
        (instruction->memberTc->kind & MOX_CDR_TC_KIND_MASK) == MOX_CDR_TK_ENUM) {
        enumTc = instruction->memberTc;
    }
    if (enumTc == nullptr) {
        return 1; // nothing to check against
    }
    // Compares ordinals, not positions, so enumerators may be sparse or unordered: with ordinals
    // 1, 5 and 9, the value 5 passes and 2 does not. A type without members matches nothing.
    for (uint32_t i = 0; i < enumTc->memberCount && enumTc->members != nullptr; ++i) {
        if (enumTc->members[i].ordinal == value) {
            return 1;
        }
    }
    // Null options or a policy of 0 go on to the rejection below, which logs code 18 with the
    // value.
    if (options != nullptr && options->unknownDiscriminatorPolicy != 0) {
        return defaultOrFail(disc, container, program, instruction, sampleAccessInfo, context,
                             __func__, __LINE__);
    }
    if (context != nullptr) {
        context->endOfData = 0;
    }
    reportDisc(program, instruction, 18, value, context, __func__, __LINE__);
    return 0;
}

// The deserializing counterpart of the two loggers above, and the only one that takes a stream,
// which may be null. Codes not listed are reported as 13.
void MOXXCdrInterpreter_logDeserializationError(const struct MOXCdrTypeCode *type,
                                                const struct MOXCdrStream *stream,
                                                const struct MOXXCdrInstruction *instruction,
                                                uint32_t failureCode,
                                                const struct MOXXCdrLogParam *offending,
                                                const char *function, int line) {
    switch (failureCode) {
    case 14:
        report(type, instruction, 14, Extra::CharMax, offending, 0, function, line);
        break;
    case 16:
        report(type, instruction, 16, Extra::Bound, offending, 0, function, line);
        break;
    // These codes report the bytes left in the stream next to the offending value, so the reader
    // can see how far short the input fell. Code 17 is what checkAndAdjustSequenceElementCount
    // sets when the data cannot hold the length.
    case 15:
    case 17:
        report(type, instruction, static_cast<int>(failureCode), Extra::Left, offending,
               stream != nullptr ? pavo::cdr::lengthLeft(stream) : 0, function, line);
        break;
    // Discriminator values are signed, so they are read from intValue; reportDisc fills that field
    // and not the unsigned one.
    case 18:
    case 19:
        report(type, instruction, static_cast<int>(failureCode), Extra::Signed, offending, 0,
               function, line);
        break;
    case 21:
    case 44:
        report(type, instruction, static_cast<int>(failureCode), Extra::None, offending, 0,
               function, line);
        break;
    default:
        report(type, instruction, 13, Extra::None, offending, 0, function, line);
        break;
    }
}
