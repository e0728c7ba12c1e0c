// Accessors of generated sequences inside samples: the interpreter reads,
// sizes and fills sequence members only through these.
#include "interpreter/SequenceAccess.h"
#include "log/XCdrLog.h"
#include "log/log_common.h"
#include "log/log_log.h"
#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"
#include "xcdr/xcdr_typeCodeQuery.h"

#include <cstring>

// Reaches sequence members in samples whatever their element type, by treating every sequence as
// the 56-byte MOXXCdrShortSeq record that this assertion pins. The getter hands out a member's
// buffer and length, and the setter sizes a member before its elements are written. Sizing goes
// through createOrTrim, which empties the record, releasing its elements, and then fills it with a
// fresh zeroed buffer. An optional member holds a pointer to its record instead of the record
// itself, so both accessors follow that pointer first.
static_assert(sizeof(MOXXCdrShortSeq) == 56, "generated sequence record");

// elementSize reads typeSize[0], so a sequence whose elements are themselves sequences steps
// through its buffer 56 bytes at a time. The figure must stay equal to the record size asserted
// above.
const struct MOXXCdrSampleAccessInfo MOXXCdr_g_sai_seq = {1,
                                                          {56, 56, 56, 56},
                                                          0,
                                                          &MOXXCdrSequence_getMemberValuePointer,
                                                          &MOXXCdrSequence_setMemberElementCount,
                                                          nullptr,
                                                          nullptr,
                                                          nullptr};

namespace {

// The macro takes the address of message, so it must be given a named log message object, not an
// expression.
#define SeqLog_error(message, ...)                                                                 \
    MOXXCdrLog_exception(MOX_XCDR_SUBMODULE_MASK_INFRASTRUCTURE, &message, ##__VA_ARGS__)

constexpr uint32_t kMaxBufferSize = 0x80000000u;

// Any generated sequence has this layout whatever its element type.
using Record = MOXXCdrShortSeq;

// True means the member's slot holds a Record pointer that may be null; false means the Record
// lies in the sample itself. A union branch has labels and so counts as not optional, as does a
// null member.
bool isOptional(const MOXCdrTypeCodeMember *member) {
    return member != nullptr &&
           (member->flags & (MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED)) ==
               0 &&
           member->labelCount == 0;
}

// Drops the bits above the low byte, so a kind that carries extra bits there still compares equal
// to the plain constants.
uint32_t kindOf(const MOXCdrTypeCode *tc) {
    return tc->kind & 0xFFu;
}

// An element type as the buffer holds it: an alias (a typedef, a bitmask)
// is its content unless it carries access or plugin infos of its own.
const MOXCdrTypeCode *stored(const MOXCdrTypeCode *tc) {
    if (kindOf(tc) != MOX_CDR_TK_ALIAS || tc->sampleAccessInfo != nullptr ||
        tc->typePluginInfo != nullptr) {
        return tc;
    }
    const MOXCdrTypeCode *content = MOXXCdrTypeCode_resolveAlias(tc);
    return content != nullptr ? content : tc;
}

const MOXXCdrTypePluginInfo *pluginOf(const MOXCdrTypeCode *tc) {
    return static_cast<const MOXXCdrTypePluginInfo *>(stored(tc)->typePluginInfo);
}

// The element stride: the size from the access info if there is one, else a pointer for strings,
// else the primitive table. A result of 0 means the size is unknown, and fillRecord refuses to
// build a buffer then.
uint32_t elementSize(const MOXCdrTypeCode *elementTc) {
    const MOXCdrTypeCode *tc = stored(elementTc);
    const auto *sai = static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
    if (sai != nullptr && sai->typeSize[0] != 0) {
        return sai->typeSize[0];
    }
    const uint32_t kind = kindOf(tc);
    if (kind == MOX_CDR_TK_STRING || kind == MOX_CDR_TK_WSTRING) {
        return sizeof(void *);
    }
    // The bound keeps larger kinds from indexing past the part of the primitive table used here.
    if (kind < 23 && MOXXCdr_TCKind_g_primitiveSizes[kind] > 0) {
        return static_cast<uint32_t>(MOXXCdr_TCKind_g_primitiveSizes[kind]);
    }
    return 0;
}

using Finalizer = pavo::xcdr::sequence::ElementFinalizer;

// A buffer the application lent to an initialized record stays the
// application's: the interpreter neither frees nor rebuilds it.
bool holdsLoan(const Record *seq) {
    return seq->sequenceInit == MOX_SEQUENCE_INIT_MAGIC && !seq->owned &&
           (seq->contiguousBuffer != nullptr || seq->discontiguousBuffer != nullptr);
}

// Releases by the first way that applies: the element plugin's own hook, then the caller's
// finalizer, then the string free functions. The owned flag is left as it was; callers test
// holdsLoan beforehand because the buffer is freed here.
void emptyRecord(Record *seq, const MOXCdrTypeCode *elementTc, const Finalizer *finalizer) {
    if (seq->maximum > 0 && seq->contiguousBuffer != nullptr) {
        const uint32_t size = elementSize(elementTc);
        const MOXXCdrTypePluginInfo *plugin = pluginOf(elementTc);
        const uint32_t kind = kindOf(stored(elementTc));
        auto *bytes = reinterpret_cast<unsigned char *>(seq->contiguousBuffer);
        // Runs to maximum, not length: fillRecord initializes every slot, so slots past the
        // current length can own memory too.
        for (int32_t i = 0; i < seq->maximum; ++i) {
            unsigned char *element = bytes + static_cast<size_t>(i) * size;
            if (plugin != nullptr && plugin->finalizeSample != nullptr) {
                if (!plugin->finalizeSample(element)) {
                    SeqLog_error(MOX_LOG_ANY_FAILURE_s, "finalize sequence element");
                }
            } else if (finalizer != nullptr) {
                if (!finalizer->finalize(element, finalizer->param)) {
                    SeqLog_error(MOX_LOG_ANY_FAILURE_s, "finalize sequence element");
                }
            } else if (kind == MOX_CDR_TK_STRING) {
                char **slot = reinterpret_cast<char **>(element);
                MOXXCdrString_free(*slot);
                *slot = nullptr;
            } else if (kind == MOX_CDR_TK_WSTRING) {
                MOXXCdrWchar **slot = reinterpret_cast<MOXXCdrWchar **>(element);
                MOXXCdrWString_free(*slot);
                *slot = nullptr;
            }
        }
        MOXOsapiHeap_freeArray(seq->contiguousBuffer);
    }
    seq->contiguousBuffer = nullptr;
    seq->maximum = 0;
    seq->length = 0;
}

// Fills a fresh buffer of maximum elements; false leaves the record empty.
bool fillRecord(Record *seq, const MOXCdrTypeCode *elementTc, uint32_t maximum) {
    const uint32_t size = elementSize(elementTc);
    const uint64_t total = static_cast<uint64_t>(maximum) * size;
    // The product is formed in 64 bits so it cannot wrap. With size at least 1 and the total below
    // 0x80000000, maximum is also below that, so the cast to int32_t further down cannot turn
    // negative.
    if (size == 0 || total >= kMaxBufferSize) {
        SeqLog_error(MOX_LOG_MALLOC_FAILURE_d, static_cast<unsigned>(total));
        return false;
    }
    unsigned char *buffer = nullptr;
    if (!MOXOsapiHeap_allocateArray(&buffer, total, unsigned char) || buffer == nullptr) {
        SeqLog_error(MOX_LOG_MALLOC_FAILURE_d, static_cast<unsigned>(total));
        return false;
    }
    // Zeroed slots let emptyRecord find null in string elements that were not written, and give
    // elements without an initialize hook a defined value.
    std::memset(buffer, 0, total);
    const MOXXCdrTypePluginInfo *plugin = pluginOf(elementTc);
    if (plugin != nullptr && plugin->initializeSample != nullptr) {
        for (uint32_t i = 0; i < maximum; ++i) {
            // A failed element is logged and the loop goes on; the sequence is still handed out.
            if (!plugin->initializeSample(buffer + static_cast<size_t>(i) * size, 1, 1)) {
                SeqLog_error(MOX_LOG_INIT_FAILURE_s, "sequence element");
            }
        }
    }
    seq->contiguousBuffer = reinterpret_cast<int16_t *>(buffer);
    seq->maximum = static_cast<int32_t>(maximum);
    seq->length = 0;
    seq->owned = 1;
    return true;
}

// Despite its name this marks success: it clears the failure flags and the buffer. Callers that
// have a buffer store it right afterwards.
void setAbsent(MOXXCdrMemberElementCountResult *result, unsigned char *failed) {
    result->failed = 0;
    result->buffer = nullptr;
    if (failed != nullptr) {
        *failed = 0;
    }
}

} // namespace

namespace {

// Returns a record whose old elements are gone and whose length is 0, or null on failure. A null
// sequence makes it allocate the record, which the caller then owns.
void *createOrTrim(void *sequence, uint32_t bound, const struct MOXCdrTypeCode *elementType,
                   uint32_t count, unsigned char resize, const Finalizer *finalizer) {
    if (elementType == nullptr) {
        SeqLog_error(MOX_LOG_INIT_FAILURE_s, "sequence");
        return nullptr;
    }
    Record *seq = static_cast<Record *>(sequence);
    const bool allocated = seq == nullptr;
    if (allocated) {
        if (!MOXOsapiHeap_allocateStructure(&seq, struct MOXXCdrShortSeq) || seq == nullptr) {
            SeqLog_error(MOX_LOG_MALLOC_FAILURE_d, 56u);
            return nullptr;
        }
        std::memset(seq, 0, sizeof(*seq));
        if (!MOXXCdrShortSeq_initialize(seq)) {
            SeqLog_error(MOX_LOG_INIT_FAILURE_s, "sequence");
            MOXOsapiHeap_freeStructure(seq);
            return nullptr;
        }
    } else {
        // Must come before emptyRecord, which would free the application's buffer.
        if (holdsLoan(seq)) {
            SeqLog_error(MOX_LOG_INIT_FAILURE_s, "sequence holding a loaned buffer");
            return nullptr;
        }
        emptyRecord(seq, elementType, finalizer);
    }
    // With a bound of 100 and a count of 3, resize gives a buffer of 3 elements and no resize
    // gives one of 100. A result of 0 leaves the record empty with no buffer.
    const uint32_t maximum = resize ? count : bound;
    if (maximum == 0) {
        return seq;
    }
    if (!fillRecord(seq, elementType, maximum)) {
        // Frees a record made here; a record the caller passed in stays with the caller, already
        // emptied.
        if (allocated) {
            MOXOsapiHeap_freeStructure(seq);
        }
        return nullptr;
    }
    return seq;
}

} // namespace

void *MOXXCdrSequence_createOrTrimFromTc(void *sequence, uint32_t bound,
                                         const struct MOXCdrTypeCode *elementType, uint32_t count,
                                         unsigned char resize) {
    return createOrTrim(sequence, bound, elementType, count, resize, nullptr);
}

void MOXXCdrSequence_getMemberValuePointer(struct MOXXCdrMemberValuePointer *result,
                                           void *container, uint32_t *length, uint32_t memberOffset,
                                           uint32_t, const MOXCdrTypeCode *,
                                           const struct MOXCdrTypeCodeMember *member, unsigned char,
                                           void *) {
    result->isNull = 0;
    result->isPointerArray = 0;
    result->value = nullptr;
    void *slot = static_cast<unsigned char *>(container) + memberOffset;
    Record *seq = static_cast<Record *>(slot);
    if (isOptional(member)) {
        seq = *static_cast<Record **>(slot);
        if (seq == nullptr) {
            result->isNull = 1;
            return;
        }
    }
    // The length is skipped for callers that pass null. For an absent optional member it is not
    // written at all, since the method has returned with isNull set.
    if (length != nullptr) {
        *length = static_cast<uint32_t>(seq->length);
    }
    result->value = seq->contiguousBuffer;
}

void MOXXCdrSequence_setMemberElementCount(struct MOXXCdrMemberElementCountResult *result,
                                           unsigned char *failed, void *container, uint32_t count,
                                           uint32_t memberOffset,
                                           const struct MOXCdrTypeCode *sequenceType,
                                           const void *memberRecord, unsigned char allocate,
                                           unsigned char resize, unsigned char initializeElements,
                                           void *) {
    pavo::xcdr::sequence::setMemberElementCount(result, failed, container, count, memberOffset,
                                                sequenceType, memberRecord, allocate, resize,
                                                initializeElements, nullptr);
}

void pavo::xcdr::sequence::setMemberElementCount(
    MOXXCdrMemberElementCountResult *result, unsigned char *failed, void *container, uint32_t count,
    uint32_t memberOffset, const MOXCdrTypeCode *sequenceType, const void *memberRecord,
    unsigned char allocate, unsigned char resize, unsigned char initializeElements,
    const ElementFinalizer *finalizer) {
    // Failure is recorded first, so each early return below reports it without further work.
    result->failed = 1;
    result->buffer = nullptr;
    if (failed != nullptr) {
        *failed = 1;
    }
    // The record keeps its length in an int32_t, so larger counts are refused.
    if (sequenceType == nullptr || sequenceType->type == nullptr || count > 0x7FFFFFFFu) {
        return;
    }
    const auto *member = static_cast<const MOXCdrTypeCodeMember *>(memberRecord);
    const MOXCdrTypeCode *elementTc = sequenceType->type;
    void *slot = static_cast<unsigned char *>(container) + memberOffset;
    Record *seq = static_cast<Record *>(slot);
    if (isOptional(member)) {
        Record **holder = static_cast<Record **>(slot);
        if (*holder == nullptr) {
            if (!allocate) {
                setAbsent(result, failed);
                return;
            }
            // The new record is put into the member's slot after its size has been checked, so a
            // failure leaves the optional member absent.
            seq = static_cast<Record *>(
                createOrTrim(nullptr, sequenceType->length, elementTc, count, resize, nullptr));
            if (seq == nullptr) {
                return;
            }
            if (count > static_cast<uint32_t>(seq->maximum)) {
                // The bound cannot hold count: never set a length past the buffer.
                createOrTrim(seq, 0, elementTc, 0, 1, finalizer);
                // The call above passes a count of 0 with resize on, so it empties the record and
                // builds nothing; the record itself is freed here.
                MOXOsapiHeap_freeStructure(seq);
                return;
            }
            *holder = seq;
            seq->length = static_cast<int32_t>(count);
            setAbsent(result, failed);
            result->buffer = seq->contiguousBuffer;
            return;
        }
        seq = *holder;
    }
    // A negative maximum counts as no room, since the cast alone would make it a huge capacity.
    const auto maximum = static_cast<uint32_t>(seq->maximum < 0 ? 0 : seq->maximum);
    // A record too small for count is rebuilt even without resize: its length
    // must never pass its buffer.
    if ((resize && count != maximum) || count > maximum) {
        // Rebuilding empties the record first, so the old elements are lost even when the count
        // grows. A loaned buffer makes this fail and stays untouched.
        if (createOrTrim(seq, sequenceType->length, elementTc, count, resize, finalizer) ==
            nullptr) {
            return;
        }
        // Without resize the new buffer has room for the bound. With a bound of 10 and a count of
        // 12 the member keeps its 10 slots, length 0, and the call fails.
        if (count > static_cast<uint32_t>(seq->maximum)) {
            return;
        }
    } else if (initializeElements && count != 0) {
        // The buffer is reused, so the first count elements are reset in place; those behind them
        // keep their contents.
        const MOXXCdrTypePluginInfo *plugin = pluginOf(elementTc);
        if (plugin != nullptr && plugin->initializeSample != nullptr) {
            const uint32_t size = elementSize(elementTc);
            auto *bytes = reinterpret_cast<unsigned char *>(seq->contiguousBuffer);
            for (uint32_t i = 0; i < count; ++i) {
                if (!plugin->initializeSample(bytes + static_cast<size_t>(i) * size, 0, 0)) {
                    SeqLog_error(MOX_LOG_INIT_FAILURE_s, "sequence element");
                    SeqLog_error(MOX_LOG_INIT_FAILURE_s, "sequence");
                    return;
                }
            }
        }
    }
    // Set last, so a failed call does not claim elements that were not prepared.
    seq->length = static_cast<int32_t>(count);
    setAbsent(result, failed);
    result->buffer = seq->contiguousBuffer;
}
