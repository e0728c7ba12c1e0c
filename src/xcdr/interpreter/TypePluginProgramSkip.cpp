// Skipping serialized samples, sequences and strings by program. Every length
// read here is checked against the bytes left before it moves the position;
// running out of data leaves the context's endOfData set, a data error clears
// it and is reported.
#include "InstructionIndex.h"
#include "xcdr/xcdr_skip.h"

#include <cstring>

#include "cdr/streamBounds.hpp"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace {

constexpr unsigned char kSkipComplex = MOX_XCDR_CATEGORY_COMPLEX + MOX_XCDR_OP_SKIP;
constexpr unsigned char kSkipWstring = MOX_XCDR_CATEGORY_WSTRING + MOX_XCDR_OP_SKIP;
constexpr unsigned char kDeserDHeader = MOX_XCDR_CATEGORY_DHEADER + MOX_XCDR_OP_DESER;
constexpr unsigned char kSkipString = MOX_XCDR_CATEGORY_STRING + MOX_XCDR_OP_SKIP;
constexpr unsigned char kSkipMemberHeader = MOX_XCDR_CATEGORY_MEMBER_HEADER + MOX_XCDR_OP_SKIP;
constexpr unsigned char kSkipPrimitive = MOX_XCDR_CATEGORY_PRIMITIVE + MOX_XCDR_OP_SKIP;
constexpr unsigned char kDeserCollectionDHeader =
    MOX_XCDR_CATEGORY_COLLECTION_DHEADER + MOX_XCDR_OP_DESER;
constexpr unsigned char kSkipComplexSeq = kSkipComplex + MOX_XCDR_OPCODE_SEQUENCE_BIT;
constexpr unsigned char kSkipWstringSeq = kSkipWstring + MOX_XCDR_OPCODE_SEQUENCE_BIT;
constexpr unsigned char kSkipStringSeq = kSkipString + MOX_XCDR_OPCODE_SEQUENCE_BIT;
constexpr unsigned char kSkipPrimitiveSeq = kSkipPrimitive + MOX_XCDR_OPCODE_SEQUENCE_BIT;
static_assert(kSkipComplexSeq == 138 && kSkipPrimitiveSeq == 194 && kSkipStringSeq == 162);

constexpr uint32_t kNoInstruction = 0xFFFFFFFFu;
constexpr uint32_t kCodeSkip = 26;
constexpr uint32_t kCodeString = 27;
constexpr uint32_t kCodeSequence = 28;

bool isHeader(unsigned char opCode) {
    switch (opCode & MOX_XCDR_OPCODE_CATEGORY_MASK) {
    case MOX_XCDR_CATEGORY_DHEADER:
    case MOX_XCDR_CATEGORY_MEMBER_HEADER:
    case MOX_XCDR_CATEGORY_SENTINEL_HEADER:
    case MOX_XCDR_CATEGORY_COLLECTION_DHEADER:
        return true;
    default:
        return false;
    }
}

using pavo::cdr::bytesLeft;
using pavo::cdr::hasRoom;
using pavo::cdr::widen;

bool alignTo(MOXCdrStream *s, uint32_t alignment) {
    return pavo::cdr::align(s, alignment);
}

bool skipBytes(MOXCdrStream *s, uint64_t n) {
    return pavo::cdr::skip(s, n);
}

bool readLength(MOXCdrStream *s, uint32_t *length) {
    return MOXCdrStream_deserializeUnsignedLong(s, length) != 0;
}

// 1 skipped, 0 out of data, -1 a DHEADER longer than what is left (a data error).
int skipDHeader(MOXCdrStream *s) {
    unsigned char overflow = 0;
    if (MOXXCdrStream_skipDHeader(s, &overflow)) {
        return 1;
    }
    return overflow ? -1 : 0;
}

void restoreBounds(MOXCdrStream *s, const MOXXCdrStreamState &state) {
    pavo::cdr::setBounds(s, state);
}

// Nesting of the runs in the context (deserialization counts there too), so
// that a recursive type meets a limit on hostile data.
struct Depth {
    MOXXCdrExecutionContext *ctx;
    bool ok;
    explicit Depth(MOXXCdrExecutionContext *c) : ctx(c), ok(c->depth < MOX_XCDR_SKIP_MAX_DEPTH) {
        ++ctx->depth;
    }
    ~Depth() { --ctx->depth; }
    Depth(const Depth &) = delete;
    Depth &operator=(const Depth &) = delete;
};

// How a step failed: out of data (endOfData stays set) or a data error with
// the code and value to report.
struct Outcome {
    bool failed = false;
    uint32_t code = kCodeSkip;
    uint32_t value = 0;
};

void dataError(MOXXCdrExecutionContext *ctx, Outcome *o, uint32_t code = kCodeSkip,
               uint32_t value = 0) {
    ctx->endOfData = 0;
    o->failed = true;
    o->code = code;
    o->value = value;
}

// The exit every skip function shares: out of data reports nothing; a data
// error is reported under the function's own name.
int finish(const Outcome &o, MOXCdrTypeCode *type, const MOXXCdrInstruction *instruction,
           MOXXCdrExecutionContext *ctx, const char *function, int line) {
    if (!o.failed) {
        return 1;
    }
    if (!ctx->endOfData && ctx->logErrors) {
        MOXXCdrLogParam offending{};
        offending.kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
        offending.unsignedValue = o.value;
        MOXXCdrInterpreter_logSkipError(type, instruction, o.code, &offending, function, line);
    }
    return 0;
}

MOXCdrTypeCode *elementTypeOf(const MOXXCdrInstruction *in) {
    return in->elementTc != nullptr ? in->elementTc : in->memberTc;
}

// One complex element: the member type's own skip function, else its program.
// False leaves endOfData as the failing step left it.
bool skipElement(MOXCdrStream *s, const MOXXCdrInstruction *in, MOXCdrTypeCode *elementType,
                 MOXXCdrExecutionContext *ctx) {
    ctx->currentProgram = in->u2.program;
    ctx->currentTypeCode = elementType;
    ctx->inBaseSlot = in->u3.isBaseSlot;
    const auto *info = static_cast<const MOXXCdrTypePluginInfo *>(in->u1.typePluginInfo);
    if (info != nullptr && info->skip != nullptr) {
        const auto skip = reinterpret_cast<MOXXCdrTypePluginSkipFunction>(
            reinterpret_cast<void (*)(void)>(info->skip));
        if (!skip(ctx->endpointData, s, 0, 1, ctx->endpointPluginQos)) {
            ctx->endOfData = 0; // the type's own skip does not say why
            return false;
        }
        return true;
    }
    if (in->u2.program == nullptr) {
        ctx->endOfData = 0;
        return false;
    }
    return MOXXCdrInterpreter_skipSample(s, elementType, in->u2.program, ctx) != 0;
}

// Sequences of elementCount each: skips the length-prefixed or delimited body;
// perElement skips count elements (returns false on failure).
template <typename PerElement>
void skipSequences(MOXCdrStream *s, const MOXXCdrInstruction *in, MOXXCdrExecutionContext *ctx,
                   Outcome *o, PerElement perElement) {
    for (uint32_t e = 0; e < in->elementCount; ++e) {
        if (in->collectionNeedsDHeader) {
            const int r = skipDHeader(s);
            if (r == 0) {
                o->failed = true;
                return;
            }
            if (r < 0) {
                dataError(ctx, o);
                return;
            }
            continue;
        }
        uint32_t length = 0;
        if (!readLength(s, &length)) {
            o->failed = true;
            return;
        }
        if (in->memberTc != nullptr && length > in->memberTc->length) {
            dataError(ctx, o, kCodeSequence, length);
            return;
        }
        if (length != 0 && !perElement(length)) {
            return;
        }
    }
}

// One string at the position: XCDR2 wide strings count bytes without the
// terminator, XCDR1 wide strings 4-byte units, strings bytes with it.
void skipOneString(MOXCdrStream *s, const MOXXCdrInstruction *in, MOXXCdrExecutionContext *ctx,
                   Outcome *o) {
    uint32_t length = 0;
    if (!readLength(s, &length)) {
        o->failed = true;
        return;
    }
    uint64_t characters = length;
    uint64_t bytes = length;
    if (in->u2.charSize == 2) {
        characters = length / 2 + 1;
        bytes = length & ~1u;
    } else if (in->u2.charSize == 4) {
        bytes = uint64_t{4} * length;
    }
    if (characters > in->u1.charMaxCount) {
        dataError(ctx, o, kCodeString, static_cast<uint32_t>(characters - 1));
        return;
    }
    // A declared size that cannot fit in what is left is corruption, not a short sample.
    if (!skipBytes(s, bytes)) {
        dataError(ctx, o);
        return;
    }
}

// The discriminator at the position, converted to 32 bits by kind: 1 read,
// 0 out of data, -1 a kind outside the integer family.
int readDiscriminator(MOXCdrStream *s, const MOXXCdrProgram *program, int32_t *out) {
    const uint32_t kind = program->discriminatorKind;
    if (kind >= MOX_XCDR_TCKIND_TABLE_SIZE) {
        return -1;
    }
    const int32_t size = MOXXCdr_TCKind_g_primitiveCdrSizes[program->xcdr2 ? 1 : 0][kind];
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        return -1;
    }
    pavo::ByteReader r = pavo::cdr::reader(s);
    uint64_t v = 0;
    switch (size) {
    case 1:
        v = r.readU8();
        break;
    case 2:
        v = r.readU16();
        break;
    case 4:
        v = r.readU32();
        break;
    default:
        v = r.readU64();
        break;
    }
    if (!r.ok()) {
        return 0;
    }
    switch (kind) {
    case MOX_CDR_TK_SHORT:
        *out = static_cast<int16_t>(v);
        break;
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR: // an XCDR1 wide character keeps its low 16 bits
        *out = static_cast<uint16_t>(v);
        break;
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_OCTET:
        *out = static_cast<uint8_t>(v);
        break;
    case MOX_CDR_TK_CHAR:
        *out = static_cast<int8_t>(v);
        break;
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG:
        *out = static_cast<int32_t>(static_cast<uint32_t>(v));
        break;
    default:
        return -1;
    }
    pavo::cdr::advance(s, r);
    return 1;
}

// An XCDR1 parameter the run is inside of, left once the instruction after its header ran.
struct OpenParameter {
    bool open = false;
    uint32_t lastIndex = 0;
    char *end = nullptr;
    MOXXCdrStreamState state{};
};

// Runs the program's instructions; returns with o->failed set on failure and
// *reached telling whether an instruction had started.
void runSkipProgram(MOXCdrStream *s, MOXCdrTypeCode *type, const MOXXCdrProgram *program,
                    MOXXCdrExecutionContext *ctx, Outcome *o, uint32_t *failedAt) {
    const MOXXCdrInstruction *ins = program->instructions;
    const uint32_t count = program->instructionCount;
    bool unionPending = program->discriminatorKind != 0;
    uint32_t lastIndex = kNoInstruction; // the selected union member ends the run
    OpenParameter param;
    uint32_t i = 0;
    while (i < count) {
        const MOXXCdrInstruction *in = &ins[i];
        *failedAt = i;
        const bool isDisc = unionPending && i == program->discriminatorIndex;
        uint32_t next = i + 1;
        switch (in->opCode) {
        case kSkipComplex:
            if (isDisc) {
                // The discriminator is read below from where its element begins.
                const uint32_t kind = program->discriminatorKind;
                const int32_t a =
                    kind < MOX_XCDR_TCKIND_TABLE_SIZE
                        ? MOXXCdr_TCKind_g_primitiveCdrAlignments[program->xcdr2 ? 1 : 0][kind]
                        : 0;
                if (a > 1 && !alignTo(s, static_cast<uint32_t>(a))) {
                    o->failed = true;
                    break;
                }
                char *start = s->currentPosition;
                const unsigned char savedBase = ctx->inBaseSlot;
                const bool ok = skipElement(s, in, in->memberTc, ctx);
                ctx->inBaseSlot = savedBase;
                if (!ok) {
                    o->failed = true;
                    break;
                }
                s->currentPosition = start;
                break;
            }
            for (uint32_t e = 0; e < in->elementCount; ++e) {
                const unsigned char savedBase = ctx->inBaseSlot;
                const bool ok = skipElement(s, in, in->memberTc, ctx);
                ctx->inBaseSlot = savedBase;
                if (!ok) {
                    o->failed = true;
                    break;
                }
            }
            break;
        case kSkipString:
        case kSkipWstring:
        case kSkipStringSeq:
        case kSkipWstringSeq:
            o->failed = !MOXXCdrInterpreter_skipString(type, s, in, ctx);
            break;
        case kSkipComplexSeq:
            o->failed = !MOXXCdrInterpreter_skipComplexSeq(type, s, in, ctx);
            break;
        case kSkipPrimitiveSeq:
            o->failed = !MOXXCdrInterpreter_skipPrimitiveSeq(type, s, in, ctx);
            break;
        case kSkipPrimitive:
            if (isDisc) {
                o->failed = in->mustAlign && !alignTo(s, in->u3.primitiveAlignment);
            } else {
                o->failed = !alignTo(s, in->u3.primitiveAlignment) ||
                            !skipBytes(s, uint64_t{in->elementCount});
            }
            break;
        case kDeserDHeader:
            if (!ctx->inBaseSlot) {
                const int r = skipDHeader(s);
                if (r < 0) {
                    dataError(ctx, o);
                } else if (r == 0) {
                    o->failed = true;
                }
                // The DHEADER covers the whole body.
                return;
            }
            break;
        case kDeserCollectionDHeader: {
            const int r = skipDHeader(s);
            if (r < 0) {
                dataError(ctx, o);
            } else if (r == 0) {
                o->failed = true;
            }
            next = i + 2;
            break;
        }
        case kSkipMemberHeader:
            if (program->xcdr2) {
                if (!hasRoom(s, 1)) {
                    o->failed = true;
                    break;
                }
                const unsigned char present = static_cast<unsigned char>(*s->currentPosition);
                s->currentPosition += 1;
                if (!present) {
                    next = i + 2;
                    if (i + 1 < count && isHeader(ins[i + 1].opCode)) {
                        next = i + 3;
                    }
                }
            } else if (in->u1.header.memberTypeHasMemberHeaders) {
                uint32_t id = 0;
                uint32_t length = 0;
                unsigned char extended = 0;
                MOXXCdrStreamState state{};
                if (!MOXXCdrStream_deserializeV1ParameterHeader(s, &state, &id, &length, &extended,
                                                                nullptr)) {
                    o->failed = true;
                    break;
                }
                if (length == 0) {
                    widen(s, state);
                    next = i + 2;
                } else {
                    param.open = true;
                    param.lastIndex = i + 1;
                    param.end = s->currentPosition + length;
                    param.state = state;
                }
            } else {
                if (!MOXXCdrStream_deserializeAndSkipV1ParameterHeader(s, nullptr)) {
                    o->failed = true;
                    break;
                }
                next = i + 2;
            }
            break;
        default:
            o->failed = true; // as if the data had run out
            break;
        }
        if (o->failed) {
            if (param.open) {
                restoreBounds(s, param.state);
            }
            return;
        }
        if (isDisc) {
            unionPending = false;
            int32_t value = 0;
            const int r = readDiscriminator(s, program, &value);
            if (r <= 0) {
                if (r < 0) {
                    dataError(ctx, o);
                } else {
                    o->failed = true;
                }
                return;
            }
            const uint32_t member = MOXXCdrInstructionIndex_findLabel(program->labelIndex, value);
            if (member == kNoInstruction) {
                return; // no member selected: only the discriminator was there
            }
            if (member <= i || member >= count) {
                dataError(ctx, o);
                return;
            }
            // Run the member's header instructions (at most two) with it.
            uint32_t start = member;
            for (int h = 0; h < 2 && start - 1 > i && isHeader(ins[start - 1].opCode); ++h) {
                --start;
            }
            next = start;
            lastIndex = member;
        }
        if (param.open && i >= param.lastIndex) {
            widen(s, param.state);
            s->currentPosition = param.end;
            param.open = false;
        }
        // A header instruction may pass over the member it precedes.
        if (lastIndex != kNoInstruction && next > lastIndex) {
            return;
        }
        i = next;
    }
}

// A mutable XCDR1 sample: parameters up to the sentinel.
void skipParameterList(MOXCdrStream *s, Outcome *o) {
    for (;;) {
        unsigned char sentinel = 0;
        if (!MOXXCdrStream_deserializeAndSkipV1ParameterHeader(s, &sentinel)) {
            o->failed = true;
            return;
        }
        if (sentinel) {
            return;
        }
    }
}

} // namespace

int MOXXCdrInterpreter_skipSample(struct MOXCdrStream *stream, struct MOXCdrTypeCode *type,
                                  struct MOXXCdrProgram *program,
                                  struct MOXXCdrExecutionContext *context) {
    context->endOfData = 1;
    Depth depth(context);
    if (program == nullptr || !depth.ok) {
        context->endOfData = 0;
        return 0;
    }
    Outcome o;
    uint32_t failedAt = kNoInstruction;
    if (program->memberIdIndex != nullptr && !program->xcdr2) {
        skipParameterList(stream, &o);
    } else if (program->instructionCount != 0 && program->instructions != nullptr) {
        runSkipProgram(stream, type, program, context, &o, &failedAt);
    }
    if (!o.failed) {
        return 1;
    }
    if (context->endOfData) {
        return program->extensibility != MOX_CDR_FINAL_EXTENSIBILITY ? 1 : 0;
    }
    if (context->logErrors && failedAt != kNoInstruction) {
        MOXXCdrInterpreter_logSkipError(type, &program->instructions[failedAt], kCodeSkip, nullptr,
                                        "MOXXCdrInterpreter_skipSample", __LINE__);
    }
    return 0;
}

int MOXXCdrInterpreter_skipComplexSeq(struct MOXCdrTypeCode *type, struct MOXCdrStream *stream,
                                      const struct MOXXCdrInstruction *instruction,
                                      struct MOXXCdrExecutionContext *context) {
    context->endOfData = 1;
    Outcome o;
    const unsigned char savedBase = context->inBaseSlot;
    MOXCdrTypeCode *elementType = elementTypeOf(instruction);
    skipSequences(stream, instruction, context, &o, [&](uint32_t length) {
        // Each element takes at least a byte unless its type serializes to
        // nothing, so a length past the bytes left is corruption.
        const bool tooLong = length > bytesLeft(stream);
        for (uint32_t k = 0; k < length; ++k) {
            const char *before = stream->currentPosition;
            if (!skipElement(stream, instruction, elementType, context)) {
                o.failed = true;
                return false;
            }
            if (stream->currentPosition == before) {
                break; // an empty type: every further element is empty too
            }
            if (tooLong) {
                dataError(context, &o);
                return false;
            }
        }
        return true;
    });
    context->inBaseSlot = savedBase;
    return finish(o, type, instruction, context, "MOXXCdrInterpreter_skipComplexSeq", __LINE__);
}

int MOXXCdrInterpreter_skipPrimitiveSeq(struct MOXCdrTypeCode *type, struct MOXCdrStream *stream,
                                        const struct MOXXCdrInstruction *instruction,
                                        struct MOXXCdrExecutionContext *context) {
    context->endOfData = 1;
    Outcome o;
    skipSequences(stream, instruction, context, &o, [&](uint32_t length) {
        const uint64_t orig =
            instruction->origPrimitiveSize != 0 ? instruction->origPrimitiveSize : 1;
        uint64_t count = length;
        if (instruction->u2.primitive.byteCount != orig) {
            count = uint64_t{length} * (instruction->u2.primitive.byteCount / orig);
        }
        if (!alignTo(stream, instruction->u3.primitiveAlignment)) {
            o.failed = true;
            return false;
        }
        // A hostile length must not wrap: the product is checked for overflow.
        if (!pavo::cdr::hasRoomFor(stream, count, orig)) {
            dataError(context, &o);
            return false;
        }
        stream->currentPosition += count * orig;
        return true;
    });
    return finish(o, type, instruction, context, "MOXXCdrInterpreter_skipPrimitiveSeq", __LINE__);
}

int MOXXCdrInterpreter_skipString(struct MOXCdrTypeCode *type, struct MOXCdrStream *stream,
                                  const struct MOXXCdrInstruction *instruction,
                                  struct MOXXCdrExecutionContext *context) {
    context->endOfData = 1;
    Outcome o;
    if (instruction->opCode & MOX_XCDR_OPCODE_SEQUENCE_BIT) {
        skipSequences(stream, instruction, context, &o, [&](uint32_t length) {
            // Every string takes at least its 4-byte length.
            if (!pavo::cdr::hasRoomFor(stream, length, 4)) {
                dataError(context, &o);
                return false;
            }
            for (uint32_t k = 0; k < length && !o.failed; ++k) {
                skipOneString(stream, instruction, context, &o);
            }
            return !o.failed;
        });
    } else {
        for (uint32_t e = 0; e < instruction->elementCount && !o.failed; ++e) {
            skipOneString(stream, instruction, context, &o);
        }
    }
    return finish(o, type, instruction, context, "MOXXCdrInterpreter_skipString", __LINE__);
}
