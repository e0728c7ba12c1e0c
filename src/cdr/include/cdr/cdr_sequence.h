/* cdr/cdr_sequence.h: the generated sequence. Every sequence type has the same
 * 56-byte record and the same 32 operations, named <Seq>_<operation>.
 *
 * A sequence either owns its buffer (allocated by set_maximum, every one of
 * its maximum elements initialized) or holds a caller's loan (contiguous
 * array, or array of element pointers), which it never initializes, finalizes
 * or frees. A zero-filled record is a valid empty sequence: most operations
 * first initialize a record whose sequenceInit is not MOX_SEQUENCE_INIT_MAGIC.
 * Capacity changes only through set_maximum, to exactly the size asked for.
 * Boolean results are 1 (success) or 0; failures are logged at the error
 * level. A sequence is plain data: the caller serializes all access. */
#ifndef cdr_sequence_h
#define cdr_sequence_h
#include "log/log_export.h"
#include <stdint.h>
// Generates a sequence type for any element type: the macros declare a C record and its exported
// functions, and the C++ template Ops implements them once for all instances. An Instance struct
// tells Ops the element type, how to initialize, copy and finalize one element, and where to log.
// Growth runs from setLength through ensureLength to setMaximum, which alone allocates. Copies
// meet in copyNoAllocI, and plain arrays take the same path by being lent to a temporary sequence.
// A loan needs a capacity of 0 to begin with and must be ended with unloan before setMaximum or
// finalize will work.
PAVO_BEGIN_C_DECLS

/* Allocation flags handed to the element operations: allocatePointers to the
 * element initialize, deletePointers to the element finalize. The optional
 * member flags are kept and reported only. */
struct MOXXCdrTypeAllocationParams {
    // A record instance passes this to the element's initialize_ex. It should agree with
    // deletePointers, and setElementPointersAllocation sets the two together.
    unsigned char allocatePointers;
    unsigned char allocateOptionalMembers;
    // When this is 0, setMaximum refuses every size, 0 included, so the sequence can get its
    // elements from a loan only.
    unsigned char allocateMemory;
};
typedef struct MOXXCdrTypeAllocationParams MOXXCdrTypeAllocationParams;

struct MOXXCdrTypeDeallocationParams {
    // Read each time an element is finalized, so the value in force when the buffer is deleted
    // counts, not the one in force when it was allocated.
    unsigned char deletePointers;
    unsigned char deleteOptionalMembers;
};
typedef struct MOXXCdrTypeDeallocationParams MOXXCdrTypeDeallocationParams;

/* {1, 0, 1} and {1, 1}: what every initialized sequence starts with. */
PAVO_EXPORT extern const struct MOXXCdrTypeAllocationParams MOX_XCDR_TYPE_ALLOCATION_PARAMS_DEFAULT;
PAVO_EXPORT extern const struct MOXXCdrTypeDeallocationParams
    MOX_XCDR_TYPE_DEALLOCATION_PARAMS_DEFAULT;

// Has to differ from 0, since that is how a zero-filled record is recognized as not yet
// initialized. Any other value in the field also makes the next initializing operation reset the
// whole record.
#define MOX_SEQUENCE_INIT_MAGIC 0x7344
// 2147483647, the largest int32_t. Under this default no non-negative size is refused for
// exceeding the bound.
#define MOX_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT 0x7FFFFFFFu

/* The record of sequence type Seq over elements of type T. Upper layers read
 * and write maximum and length directly, so the field order is fixed.
 * discontiguousBuffer is set only by a discontiguous loan and then takes
 * precedence for element access. The read tokens are the user's. */
#define MOX_SEQUENCE_RECORD(Seq, T)                                                                \
    struct Seq {                                                                                   \
        T *contiguousBuffer;                                                                       \
        T **discontiguousBuffer;                                                                   \
        void *readToken1;                                                                          \
        void *readToken2;                                                                          \
        int32_t maximum;                                                                           \
        int32_t length;                                                                            \
        int32_t sequenceInit;                                                                      \
        unsigned char owned;                                                                       \
        struct MOXXCdrTypeAllocationParams elementAllocationParams;                                \
        uint32_t absolute_maximum;                                                                 \
        struct MOXXCdrTypeDeallocationParams elementDeallocationParams;                            \
    };                                                                                             \
    typedef struct Seq Seq

/* The 32 operations of Seq. get returns a bitwise copy (it shares whatever the
 * element points to); an index out of range is logged and element 0 (or a
 * zeroed element when there is none) is returned. copy grows self to the
 * source's maximum when needed; copy_no_alloc and to_array never allocate. */
#define MOX_SEQUENCE_OPERATIONS_WITHOUT_GET(Seq, T)                                                \
    PAVO_EXPORT unsigned char Seq##_initialize(struct Seq *self);                                  \
    PAVO_EXPORT unsigned char Seq##_get_element_pointers_allocation(const struct Seq *self);       \
    PAVO_EXPORT unsigned char Seq##_set_element_pointers_allocation(struct Seq *self,              \
                                                                    unsigned char allocate);       \
    PAVO_EXPORT unsigned char Seq##_set_element_allocation_params(                                 \
        struct Seq *self, const struct MOXXCdrTypeAllocationParams *params);                       \
    PAVO_EXPORT void Seq##_get_element_allocation_params(                                          \
        const struct Seq *self, struct MOXXCdrTypeAllocationParams *params);                       \
    PAVO_EXPORT unsigned char Seq##_set_element_deallocation_params(                               \
        struct Seq *self, const struct MOXXCdrTypeDeallocationParams *params);                     \
    PAVO_EXPORT void Seq##_get_element_deallocation_params(                                        \
        const struct Seq *self, struct MOXXCdrTypeDeallocationParams *params);                     \
    PAVO_EXPORT int32_t Seq##_get_maximum(struct Seq *self);                                       \
    PAVO_EXPORT unsigned char Seq##_set_absolute_maximum(struct Seq *self, uint32_t bound);        \
    PAVO_EXPORT void Seq##_delete_bufferI(struct Seq *self, T *buffer, int32_t count);             \
    PAVO_EXPORT unsigned char Seq##_set_maximum(struct Seq *self, int32_t newMaximum);             \
    PAVO_EXPORT int32_t Seq##_get_length(struct Seq *self);                                        \
    PAVO_EXPORT T *Seq##_get_reference(struct Seq *self, int32_t i);                               \
    PAVO_EXPORT unsigned char Seq##_loan_contiguous(struct Seq *self, T *buffer,                   \
                                                    int32_t newLength, int32_t newMaximum);        \
    PAVO_EXPORT unsigned char Seq##_loan_discontiguous(struct Seq *self, T **buffer,               \
                                                       int32_t newLength, int32_t newMaximum);     \
    PAVO_EXPORT unsigned char Seq##_unloan(struct Seq *self);                                      \
    PAVO_EXPORT T *Seq##_get_contiguous_bufferI(struct Seq *self);                                 \
    PAVO_EXPORT T *Seq##_get_contiguous_buffer(struct Seq *self);                                  \
    PAVO_EXPORT T **Seq##_get_discontiguous_bufferI(struct Seq *self);                             \
    PAVO_EXPORT T **Seq##_get_discontiguous_buffer(struct Seq *self);                              \
    PAVO_EXPORT unsigned char Seq##_has_ownership(struct Seq *self);                               \
    PAVO_EXPORT unsigned char Seq##_ensure_length(struct Seq *self, int32_t length,                \
                                                  int32_t maximum);                                \
    PAVO_EXPORT unsigned char Seq##_set_length(struct Seq *self, int32_t newLength);               \
    PAVO_EXPORT unsigned char Seq##_copy_no_allocI(struct Seq *self, const struct Seq *src);       \
    PAVO_EXPORT unsigned char Seq##_to_array(const struct Seq *self, T *array, int32_t length);    \
    PAVO_EXPORT unsigned char Seq##_copy_no_alloc(struct Seq *self, const struct Seq *src);        \
    PAVO_EXPORT struct Seq *Seq##_copy(struct Seq *self, struct Seq *src);                         \
    PAVO_EXPORT unsigned char Seq##_from_array(struct Seq *self, const T *array, int32_t length);  \
    PAVO_EXPORT unsigned char Seq##_finalize(struct Seq *self);                                    \
    PAVO_EXPORT void Seq##_get_read_tokenI(struct Seq *self, void **token1, void **token2);        \
    PAVO_EXPORT void Seq##_set_read_tokenI(struct Seq *self, void *token1, void *token2)

/* All 32 operations. */
#define MOX_SEQUENCE_OPERATIONS(Seq, T)                                                            \
    MOX_SEQUENCE_OPERATIONS_WITHOUT_GET(Seq, T);                                                   \
    PAVO_EXPORT T Seq##_get(struct Seq *self, int32_t i)

/* A sequence over an array type, which get cannot return by value: the other
 * 31 operations (get_reference serves instead). */
#define MOX_SEQUENCE_DECLARE_WITHOUT_GET(Seq, T)                                                   \
    MOX_SEQUENCE_RECORD(Seq, T);                                                                   \
    MOX_SEQUENCE_OPERATIONS_WITHOUT_GET(Seq, T)

// For headers; a source file pairs it with MOX_SEQUENCE_DEFINE_OPERATIONS and an instance type.
// The last declaration is left without its semicolon, so the user of the macro writes one.
#define MOX_SEQUENCE_DECLARE(Seq, T)                                                               \
    MOX_SEQUENCE_RECORD(Seq, T);                                                                   \
    MOX_SEQUENCE_OPERATIONS(Seq, T)

// The C part ends here because the C++ part below holds templates, which may not stand inside an
// extern "C" block.
PAVO_END_C_DECLS

#ifdef __cplusplus
/* The template behind every instance, for the library's own sources. */
#include <cstring>

#include "log/log_common.h"
#include "log/log_log.h"
#include "osapi/osapi_heap.h"

namespace pavo::cdr::sequence {

/* Where an instance family logs. */
struct Family {
    // A pointer rather than a value, so a mask changed after the Family was set up is still seen
    // through it. The same holds for submoduleMask.
    const uint32_t *instrumentationMask;
    const uint32_t *submoduleMask;
    // One bit, to be matched against the word that submoduleMask points to.
    uint32_t submoduleBit;
    int module;
    const char *sourcePath;
    // Read by setInitialState only. Both settings are meant to give the same values, {1, 0, 1} and
    // {1, 1}; just the place they are read from differs.
    bool constantDefaults; /* write the defaults as constants, not from the exported records */
};

/* One error-level line under the function name "<sequence>_<operation>". */
void logFailure(const Family &family, const char *sequence, const char *operation, int line,
                const MOXLogMessage *message, ...);

/* An instance supplies: Seq, Elem, static const char *name(), static const
 * Family &family(), static constexpr bool primitive and, for record elements,
 *   static int initialize(Elem *, const MOXXCdrTypeAllocationParams &);
 *   static void finalize(Elem *, const MOXXCdrTypeDeallocationParams &);
 * which receive the sequence's element (de)allocation parameters.
 *   static int copy(Elem *destination, const Elem *source). */
template <class Instance> struct Ops {
    using Seq = typename Instance::Seq;
    using Elem = typename Instance::Elem;

// Uses Instance, so it works inside Ops only and is undefined again at the end of the struct. The
// do/while(0) makes a use with its semicolon one statement, which keeps it correct in an if
// without braces. The line logged is that of the use, not of this definition.
#define PAVO_SEQ_FAIL(op, ...)                                                                     \
    do {                                                                                           \
        PAVO_LOG_CHECK_FORMAT_ARGS(__VA_ARGS__);                                                   \
        ::pavo::cdr::sequence::logFailure(Instance::family(), Instance::name(), op, __LINE__,      \
                                          __VA_ARGS__);                                            \
    } while (0)

    // Does not test for null, so callers check the pointer first. It reads nothing but the marker
    // and is therefore usable on a zero-filled record.
    static bool isInitialized(const Seq *s) {
        return s->sequenceInit == MOX_SEQUENCE_INIT_MAGIC;
    }

    // Overwrites every field without looking at the old ones and frees nothing. On a record that
    // still owns a buffer the buffer would be lost, so callers reach this either for a record
    // without the marker or on an explicit initialize.
    static void setInitialState(Seq *s, uint32_t absoluteMaximum) {
        s->contiguousBuffer = nullptr;
        s->discontiguousBuffer = nullptr;
        s->readToken1 = nullptr;
        s->readToken2 = nullptr;
        s->maximum = 0;
        s->length = 0;
        s->sequenceInit = MOX_SEQUENCE_INIT_MAGIC;
        // An empty sequence counts as the owner of its missing buffer. This is what lets
        // setMaximum allocate straight after initialization.
        s->owned = 1;
        // The choice is made per instance family and not per sequence, so all sequences of one
        // family take their defaults from the same source.
        if (Instance::family().constantDefaults) {
            s->elementAllocationParams = MOXXCdrTypeAllocationParams{1, 0, 1};
            s->elementDeallocationParams = MOXXCdrTypeDeallocationParams{1, 1};
        } else {
            s->elementAllocationParams = MOX_XCDR_TYPE_ALLOCATION_PARAMS_DEFAULT;
            s->elementDeallocationParams = MOX_XCDR_TYPE_DEALLOCATION_PARAMS_DEFAULT;
        }
        // Passed in so that setAbsoluteMaximum can initialize a record and set its bound in one
        // step.
        s->absolute_maximum = absoluteMaximum;
    }

    // Called at the start of most operations, after the null check. On an initialized record it
    // changes nothing, so repeated calls keep buffer, length and parameters.
    static void lazyInitialize(Seq *s) {
        if (!isInitialized(s)) {
            setInitialState(s, MOX_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT);
        }
    }

    /* Always inlined: where the compiler sees this null test, it sees that no
     * path reaches the record through a null self (otherwise -O2 reports
     * writes into a region of size 0 on such paths). */
    [[gnu::always_inline]] static bool selfOk(const Seq *s, const char *op) {
        // The operation name is passed in so that the failure is logged under the function the
        // caller used, not under this helper.
        if (s == nullptr) {
            PAVO_SEQ_FAIL(op, &MOX_LOG_BAD_PARAMETER_s, "self");
            return false;
        }
        return true;
    }

    /* The length of a source that may never have been initialized (then empty). */
    static int32_t sourceLength(const Seq *src) {
        // The source is const and cannot be initialized on the spot as lazyInitialize would do.
        // Its length field is therefore trusted only when the marker is present.
        return isInitialized(src) ? src->length : 0;
    }

    // Unconditional, unlike lazyInitialize: the marker is not consulted. A sequence that owns a
    // buffer has to be finalized before it is initialized again, or the buffer is lost.
    static unsigned char initialize(Seq *s) {
        if (!selfOk(s, "initialize")) {
            return 0;
        }
        setInitialState(s, MOX_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT);
        return 1;
    }

    // Neither logs a null self nor initializes the record. A zero-filled record therefore reports
    // 0 here, and 1 once an operation has initialized it with the defaults.
    static unsigned char getElementPointersAllocation(const Seq *s) {
        return s != nullptr && s->elementAllocationParams.allocatePointers;
    }

    // Sets the allocation and deallocation flags as a pair. It does not initialize the record, so
    // initialize has to come first: otherwise the next lazy initialization writes the defaults
    // over the new setting.
    static unsigned char setElementPointersAllocation(Seq *s, unsigned char allocate) {
        if (!selfOk(s, "set_element_pointers_allocation")) {
            return 0;
        }
        // Existing elements were initialized under the old policy, and finalizing them under
        // another would not match what was allocated. With a maximum of 0 there are no such
        // elements.
        if (s->maximum != 0) {
            PAVO_SEQ_FAIL("set_element_pointers_allocation", &MOX_LOG_ASSERT_FAILURE_s,
                          "Pointers allocation policy can be configured only when the maximum "
                          "size of the sequence is 0");
            return 0;
        }
        s->elementAllocationParams.allocatePointers = allocate;
        // Kept equal to the allocation flag, so that what the element initialize allocated is what
        // the element finalize deletes.
        s->elementDeallocationParams.deletePointers = allocate;
        return 1;
    }

    // Replaces all three allocation flags at once but leaves the deallocation parameters alone. A
    // caller who changes allocatePointers here sets deletePointers separately, through
    // setElementDeallocationParams. As with the pointer policy, the record has to be initialized
    // beforehand for the setting to last.
    static unsigned char setElementAllocationParams(Seq *s, const MOXXCdrTypeAllocationParams *p) {
        if (!selfOk(s, "set_element_allocation_params")) {
            return 0;
        }
        if (p == nullptr) {
            PAVO_SEQ_FAIL("set_element_allocation_params", &MOX_LOG_BAD_PARAMETER_s, "params");
            return 0;
        }
        // The same rule as for the pointer policy: the parameters may change only while no
        // elements exist that were initialized with the old ones.
        if (s->maximum != 0) {
            PAVO_SEQ_FAIL("set_element_allocation_params", &MOX_LOG_ASSERT_FAILURE_s,
                          "Member allocation parameters can be configured only when the maximum "
                          "size of the sequence is 0");
            return 0;
        }
        s->elementAllocationParams = *p;
        return 1;
    }

    // Copies the fields as they stand without initializing the record, which is const here. On a
    // failure the caller's struct is left unwritten.
    static void getElementAllocationParams(const Seq *s, MOXXCdrTypeAllocationParams *p) {
        if (!selfOk(s, "get_element_allocation_params")) {
            return;
        }
        if (p == nullptr) {
            PAVO_SEQ_FAIL("get_element_allocation_params", &MOX_LOG_BAD_PARAMETER_s, "params");
            return;
        }
        *p = s->elementAllocationParams;
    }

    // Unlike the allocation side this has no test of the maximum, so it is accepted while elements
    // exist. The new parameters apply to every element finalized afterwards, including those
    // already in the buffer.
    static unsigned char setElementDeallocationParams(Seq *s,
                                                      const MOXXCdrTypeDeallocationParams *p) {
        if (!selfOk(s, "set_element_deallocation_params")) {
            return 0;
        }
        if (p == nullptr) {
            PAVO_SEQ_FAIL("set_element_deallocation_params", &MOX_LOG_BAD_PARAMETER_s, "params");
            return 0;
        }
        s->elementDeallocationParams = *p;
        return 1;
    }

    // Reports the stored fields without initializing the record. If either pointer is null,
    // nothing is written to the caller's struct.
    static void getElementDeallocationParams(const Seq *s, MOXXCdrTypeDeallocationParams *p) {
        if (!selfOk(s, "get_element_deallocation_params")) {
            return;
        }
        if (p == nullptr) {
            PAVO_SEQ_FAIL("get_element_deallocation_params", &MOX_LOG_BAD_PARAMETER_s, "params");
            return;
        }
        *p = s->elementDeallocationParams;
    }

    // Takes a non-const record because asking may initialize it. The result counts the elements
    // available without growth, not those in use.
    static int32_t getMaximum(Seq *s) {
        if (!selfOk(s, "get_maximum")) {
            return 0;
        }
        lazyInitialize(s);
        return s->maximum;
    }

    // Sets the limit that setMaximum, setLength and the loans check against. It allocates nothing
    // and never shrinks the buffer. A bound of 0 is accepted while the maximum is 0 and then
    // refuses all growth.
    static unsigned char setAbsoluteMaximum(Seq *s, uint32_t bound) {
        if (!selfOk(s, "set_absolute_maximum")) {
            return 0;
        }
        // The bound goes directly into the initial state. Since the marker is now set, a later
        // lazyInitialize will not replace it with the default.
        if (!isInitialized(s)) {
            setInitialState(s, bound);
            return 1;
        }
        // The cast is sound because setMaximum and checkLoan both refuse negative values. Example:
        // with a maximum of 10, a bound of 8 is refused and a bound of 10 is accepted.
        if (static_cast<uint32_t>(s->maximum) > bound) {
            PAVO_SEQ_FAIL("set_absolute_maximum", &MOX_LOG_ASSERT_FAILURE_s,
                          "new absolute max cannot be smaller than max");
            return 0;
        }
        s->absolute_maximum = bound;
        return 1;
    }

    // Uses the sequence for its deallocation parameters only and changes none of its fields, so
    // the caller must detach the buffer itself. The count has to be the capacity the buffer was
    // allocated with, not the length, because elements beyond the length are initialized too.
    static void deleteBuffer(const Seq *s, Elem *buffer, int32_t count) {
        if (buffer == nullptr) {
            return;
        }
        // Decided at compile time, so a primitive instance needs no finalize function and its
        // buffer is simply freed.
        if constexpr (!Instance::primitive) {
            // Without a sequence both delete flags count as set, the same values an initialized
            // sequence starts with.
            const MOXXCdrTypeDeallocationParams params =
                s != nullptr ? s->elementDeallocationParams : MOXXCdrTypeDeallocationParams{1, 1};
            for (int32_t i = 0; i < count; ++i) {
                Instance::finalize(&buffer[i], params);
            }
        }
        MOXOsapiHeap_freeArray(buffer);
    }

    // Builds the complete new buffer first, copies the surviving elements over, and only then
    // swaps it in and deletes the old one. Until the swap the sequence is unchanged, so a failed
    // allocation, initialization or copy leaves its contents as they were. Pointers to elements
    // obtained earlier become invalid when the capacity changes.
    static unsigned char setMaximum(Seq *s, int32_t n) {
        if (!selfOk(s, "set_maximum")) {
            return 0;
        }
        lazyInitialize(s);
        // The tests form a chain, so just the first reason that applies is logged. The test for a
        // negative size has to precede the unsigned comparison, where a negative value would turn
        // into a large one.
        const char *reason = nullptr;
        if (!s->elementAllocationParams.allocateMemory) {
            reason = "allocate_memory must be true";
        } else if (n < 0) {
            reason = "max size must be positive";
        } else if (static_cast<uint32_t>(n) > s->absolute_maximum) {
            // Equal to the bound is still allowed: with an absolute maximum of 10, a request for
            // 10 passes and one for 11 is refused.
            reason = "new max cannot be larger than absolute maximum";
        } else if (!s->owned) {
            // A loaned buffer belongs to the lender, and replacing it here would end with
            // deleteBuffer finalizing and freeing it. The caller has to unloan first.
            reason = "buffer must not be loaned";
        }
        if (reason != nullptr) {
            PAVO_SEQ_FAIL("set_maximum", &MOX_LOG_ASSERT_FAILURE_s, reason);
            return 0;
        }
        // Comes after the checks, so even a request for the present size fails on a loaned
        // sequence. For an owned one it avoids a pointless reallocation, and it makes a second
        // finalize succeed without doing anything.
        if (n == s->maximum) {
            return 1;
        }
        // Stays null when n is 0. The swap below then leaves the sequence with no buffer at all,
        // which is how finalize releases everything.
        Elem *fresh = nullptr;
        if (n > 0) {
            // n <= 0x7FFFFFFF, so the byte count cannot wrap in 64 bits.
            const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(Elem);
            // The new block is obtained through a null pointer, so the old buffer is not resized
            // in place. It is still needed as the source of the element copies.
            if (!MOXOsapiHeap_reallocateMemoryInternal(
                    reinterpret_cast<void **>(&fresh), static_cast<size_t>(bytes), -1, 0, 0,
                    "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, "T") ||
                fresh == nullptr) {
                // The message takes a 32-bit number, so larger sizes are reported as 0xFFFFFFFF.
                // Example: 0x7FFFFFFF elements of 8 bytes make 0x3FFFFFFF8 bytes, which is capped.
                PAVO_SEQ_FAIL("set_maximum", &MOX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned>(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes));
                return 0;
            }
            if constexpr (!Instance::primitive) {
                // All n elements are initialized, not just those about to be filled. Later changes
                // of length within the capacity rely on this, and so does deleteBuffer, which
                // finalizes the whole capacity.
                for (int32_t i = 0; i < n; ++i) {
                    if (!Instance::initialize(&fresh[i], s->elementAllocationParams)) {
                        PAVO_SEQ_FAIL("set_maximum", &MOX_LOG_ANY_FAILURE_s, "initialize_ex");
                        // Passes the full count, so the element finalize also runs on the element
                        // that failed and on those after it. An instance's finalize has to cope
                        // with elements its initialize did not complete.
                        deleteBuffer(s, fresh, n);
                        return 0;
                    }
                }
            }
        }
        Elem *old = s->contiguousBuffer;
        // Growing keeps the whole length, shrinking cuts it. With a length of 5, a new maximum of
        // 10 keeps 5 elements and a new maximum of 3 keeps the first 3.
        int32_t kept = s->length < n ? s->length : n;
        // Other layers may write the length field directly, so it is not taken as proof that there
        // is a buffer to read from.
        if (old == nullptr) {
            kept = 0;
        }
        for (int32_t i = 0; i < kept; ++i) {
            // Elements are copied through the instance rather than moved as bytes, because the
            // originals are finalized afterwards and would take anything they point to with them.
            if (!copyElement(&fresh[i], &old[i])) {
                PAVO_SEQ_FAIL("set_maximum", &MOX_LOG_ANY_FAILURE_s, "copy contiguous buffer");
                deleteBuffer(s, fresh, n);
                return 0;
            }
        }
        // Saved before the field is overwritten: the old buffer has to be finalized over its own
        // capacity, not over the new one.
        const int32_t oldMaximum = s->maximum;
        s->contiguousBuffer = fresh;
        s->maximum = n;
        s->length = kept;
        // Last, when the record no longer refers to the old buffer. For a sequence that was empty
        // the old pointer is null and the call does nothing.
        deleteBuffer(s, old, oldMaximum);
        return 1;
    }

    // Gives the callers one form of copy for both kinds of element; the result is non-zero on
    // success. For records the destination should be an element that is already initialized, as
    // setMaximum ensures for its new buffer.
    static int copyElement(Elem *dst, const Elem *src) {
        // A compile-time choice, so a primitive instance does not have to provide a copy function.
        if constexpr (Instance::primitive) {
            *dst = *src;
            return 1;
        } else {
            return Instance::copy(dst, src);
        }
    }

    // May initialize the record, hence the non-const parameter. Code that holds a const source
    // uses sourceLength instead.
    static int32_t getLength(Seq *s) {
        if (!selfOk(s, "get_length")) {
            return 0;
        }
        lazyInitialize(s);
        return s->length;
    }

    // A template so that an array element type, which cannot be returned,
    // never instantiates it.
    template <class E = Elem> static E get(Seq *s, int32_t i) {
        // The result wherever no element can be read: a null self, an empty sequence, a missing
        // buffer or a null element pointer.
        E zero;
        std::memset(static_cast<void *>(&zero), 0, sizeof zero);
        if (!selfOk(s, "get")) {
            return zero;
        }
        lazyInitialize(s);
        // The test is against the length, not the capacity. With a maximum of 8 and a length of 3,
        // index 5 is out of range although memory for it exists.
        if (i < 0 || i >= s->length) {
            PAVO_SEQ_FAIL("get", &MOX_LOG_ASSERT_FAILURE_s, "index out of bounds");
            // The fallback looks at the capacity rather than the length, so a sequence with a
            // length of 0 but a maximum of 4 still returns its element 0.
            if (s->maximum <= 0) {
                return zero; // no element 0 to fall back on
            }
            i = 0;
        }
        if (s->discontiguousBuffer != nullptr) {
            const E *p = s->discontiguousBuffer[i];
            // A lent pointer array may contain null entries; such an entry reads as a zeroed
            // element and is not logged.
            return p != nullptr ? *p : zero;
        }
        return s->contiguousBuffer != nullptr ? s->contiguousBuffer[i] : zero;
    }

    // Stricter than get: a bad index gives null instead of falling back to element 0. The pointer
    // leads into the sequence's own or lent storage, so writing through it changes the element in
    // place, and it must not be used after the capacity changes or the loan ends.
    static Elem *getReference(Seq *s, int32_t i) {
        if (!selfOk(s, "get_reference")) {
            return nullptr;
        }
        lazyInitialize(s);
        if (i < 0 || i >= s->length) {
            PAVO_SEQ_FAIL("get_reference", &MOX_LOG_ASSERT_FAILURE_s, "index out of bounds");
            return nullptr;
        }
        if (s->discontiguousBuffer != nullptr) {
            // Returns the lender's pointer as it is, which may be null even for a valid index.
            return s->discontiguousBuffer[i];
        }
        return s->contiguousBuffer != nullptr ? &s->contiguousBuffer[i] : nullptr;
    }

    // Shared by both loan forms, with n as the length and m as the capacity. It changes nothing
    // but an uninitialized record, so a refused loan leaves an existing sequence as it was.
    static bool checkLoan(Seq *s, const char *op, const void *buffer, int32_t n, int32_t m) {
        if (!selfOk(s, op)) {
            return false;
        }
        // A record without the marker is reset, and its maximum field is not consulted. For an
        // initialized one a maximum of 0 means there is no buffer that the loan would displace and
        // lose.
        if (!isInitialized(s)) {
            setInitialState(s, MOX_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT);
        } else if (s->maximum != 0) {
            PAVO_SEQ_FAIL(op, &MOX_LOG_ASSERT_FAILURE_s, "max size must be 0");
            return false;
        }
        if (n < 0 || m < 0) {
            PAVO_SEQ_FAIL(op, &MOX_LOG_ASSERT_FAILURE_s, "negative argument");
            return false;
        }
        // Keeps the length within the capacity. A loan with a length of 3 and a maximum of 8 is
        // accepted and leaves room to grow to 8; the reverse is refused.
        if (n > m) {
            PAVO_SEQ_FAIL(op, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, m, n);
            return false;
        }
        // A null buffer passes only for an empty loan. This is what lets toArray and fromArray
        // accept a null array with a count of 0.
        if (m > 0 && buffer == nullptr) {
            PAVO_SEQ_FAIL(op, &MOX_LOG_ASSERT_FAILURE_s, "NULL buffer can't have non-zero maximum");
            return false;
        }
        // A loan obeys the same bound as an allocation, so set_absolute_maximum limits both.
        if (static_cast<uint32_t>(m) > s->absolute_maximum) {
            PAVO_SEQ_FAIL(op, &MOX_LOG_ASSERT_FAILURE_s,
                          "new max cannot be larger than absolute maximum");
            return false;
        }
        return true;
    }

    // A new loan replaces a loan of capacity 0 whole: a stale array of the other
    // form would otherwise take precedence with a capacity it never had.
    static unsigned char loanContiguous(Seq *s, Elem *buffer, int32_t n, int32_t m) {
        if (!checkLoan(s, "loan_contiguous", buffer, n, m)) {
            return 0;
        }
        s->contiguousBuffer = buffer;
        s->discontiguousBuffer = nullptr;
        s->length = n;
        s->maximum = m;
        // Set even for a capacity of 0. Such a sequence refuses setMaximum until unloan is called,
        // although it holds no elements.
        s->owned = 0;
        return 1;
    }

    // The lender keeps both the pointer array and the elements alive until unloan; the sequence
    // stores the array's address and does not copy the pointers.
    static unsigned char loanDiscontiguous(Seq *s, Elem **buffer, int32_t n, int32_t m) {
        if (!checkLoan(s, "loan_discontiguous", buffer, n, m)) {
            return 0;
        }
        s->discontiguousBuffer = buffer;
        s->contiguousBuffer = nullptr;
        s->length = n;
        s->maximum = m;
        s->owned = 0;
        return 1;
    }

    // Forgets the lender's buffer without finalizing or freeing a single element. The bound, the
    // element parameters and the read tokens stay as they are, and the sequence may allocate or
    // take another loan afterwards.
    static unsigned char unloan(Seq *s) {
        if (!selfOk(s, "unloan")) {
            return 0;
        }
        lazyInitialize(s);
        // Refused for an owned buffer, because clearing the pointers would lose memory that the
        // sequence alone is responsible for.
        if (s->owned) {
            PAVO_SEQ_FAIL("unloan", &MOX_LOG_ASSERT_FAILURE_s, "buffer must be loaned");
            return 0;
        }
        s->contiguousBuffer = nullptr;
        s->discontiguousBuffer = nullptr;
        s->maximum = 0;
        s->length = 0;
        s->owned = 1;
        return 1;
    }

    // Serves two exported functions that differ only in the name logged. The result is null for an
    // empty sequence and also for a discontiguous loan, so null alone does not mean that there are
    // no elements.
    static Elem *getContiguousBuffer(Seq *s, const char *op) {
        if (!selfOk(s, op)) {
            return nullptr;
        }
        lazyInitialize(s);
        return s->contiguousBuffer;
    }

    // Null unless a discontiguous loan is in force. Elements of an owned or contiguously lent
    // sequence are reached through getContiguousBuffer.
    static Elem **getDiscontiguousBuffer(Seq *s, const char *op) {
        if (!selfOk(s, op)) {
            return nullptr;
        }
        lazyInitialize(s);
        return s->discontiguousBuffer;
    }

    // True for an empty sequence as well, so it says that the sequence may allocate, not that it
    // holds a buffer.
    static unsigned char hasOwnership(Seq *s) {
        if (!selfOk(s, "has_ownership")) {
            return 0;
        }
        lazyInitialize(s);
        return s->owned ? 1 : 0;
    }

    // Sets the length and grows the capacity only if it has to, then to mx exactly. Example: a
    // length of 5 with an mx of 20 gives an empty sequence a maximum of 20, while one that already
    // has a maximum of 8 keeps it.
    static unsigned char ensureLength(Seq *s, int32_t len, int32_t mx) {
        if (len > mx) {
            PAVO_SEQ_FAIL("ensure_length", &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, len, mx);
            return 0;
        }
        // The null check for self lies in the operations called: getMaximum then reports 0, and
        // either hasOwnership or setLength fails.
        const int32_t current = getMaximum(s);
        if (len > current) {
            // Asked only when growth is needed, so a loaned sequence may still change its length
            // within the capacity lent to it.
            if (!hasOwnership(s)) {
                PAVO_SEQ_FAIL("ensure_length", &MOX_LOG_SEQUENCE_NOT_OWNER);
                return 0;
            }
            if (!setMaximum(s, mx)) {
                PAVO_SEQ_FAIL("ensure_length", &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, current, mx);
                return 0;
            }
        }
        // Here the capacity covers len, so setLength takes its direct path and does not call back
        // into this function.
        if (!setLength(s, len)) {
            PAVO_SEQ_FAIL("ensure_length", &MOX_LOG_SET_FAILURE_s, "length");
            return 0;
        }
        return 1;
    }

    // Within the capacity this just stores the number: no element is initialized, cleared or
    // finalized. Shrinking from 5 to 2 and growing back to 5 brings the old values into view
    // again.
    static unsigned char setLength(Seq *s, int32_t n) {
        if (!selfOk(s, "set_length")) {
            return 0;
        }
        lazyInitialize(s);
        // The negative test has to come first, because the cast would turn a negative length into
        // a large positive one.
        if (n < 0 || static_cast<uint32_t>(n) > s->absolute_maximum) {
            PAVO_SEQ_FAIL("set_length", &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                          static_cast<int>(s->absolute_maximum), n);
            return 0;
        }
        if (n > s->maximum) {
            // Grows to exactly n with no spare room, so adding elements one at a time reallocates
            // and copies at every step. Callers who know the final size reserve it with setMaximum
            // or ensureLength. A loaned sequence fails here.
            return ensureLength(s, n, n);
        }
        s->length = n;
        return 1;
    }

    // The common end of all copying between sequences. It overwrites the destination's elements
    // one by one and never allocates a sequence buffer; the capacity has to be there already.
    static unsigned char copyNoAllocI(Seq *s, const Seq *src) {
        if (!selfOk(s, "copy_no_allocI")) {
            return 0;
        }
        if (src == nullptr) {
            PAVO_SEQ_FAIL("copy_no_allocI", &MOX_LOG_BAD_PARAMETER_s, "src");
            return 0;
        }
        // Copying a sequence onto itself is done before it starts. Without this, each element
        // would be handed to the copy function as both source and destination.
        if (s == src) {
            return 1;
        }
        const int32_t n = sourceLength(src);
        // Compares the source's length with the capacity, not its maximum: a source with a length
        // of 3 and a maximum of 100 fits into a destination with a maximum of 4.
        if (isInitialized(src) && static_cast<uint32_t>(n) > static_cast<uint32_t>(s->maximum)) {
            PAVO_SEQ_FAIL("copy_no_allocI", &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, s->maximum, n);
            return 0;
        }
        // The length is set before any element is copied. If an element copy fails later, the
        // destination keeps the new length and the elements copied so far.
        if (!setLength(s, n)) {
            PAVO_SEQ_FAIL("copy_no_allocI", &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd,
                          static_cast<int>(s->absolute_maximum), n);
            return 0;
        }
        // An empty source often has no buffer, which the null test below would otherwise report as
        // an error.
        if (n == 0) {
            return 1;
        }
        Elem *dc = s->contiguousBuffer;
        Elem *const *dd = s->discontiguousBuffer;
        const Elem *sc = src->contiguousBuffer;
        Elem *const *sd = src->discontiguousBuffer;
        // Each side needs one of its two buffers, and the sides are independent: a contiguous
        // source can be copied into a discontiguous destination and the other way round.
        if ((dc == nullptr && dd == nullptr) || (sc == nullptr && sd == nullptr)) {
            PAVO_SEQ_FAIL("copy_no_allocI", &MOX_LOG_ANY_FAILURE_s,
                          "Unexpected NULL discontiguous buffer in the sequence");
            return 0;
        }
        for (int32_t i = 0; i < n; ++i) {
            Elem *to = dc != nullptr ? &dc[i] : dd[i];
            const Elem *from = sc != nullptr ? &sc[i] : sd[i];
            if (to == nullptr || from == nullptr) {
                // a lent pointer array with a hole
                PAVO_SEQ_FAIL("copy_no_allocI", &MOX_LOG_ANY_FAILURE_s,
                              "Unexpected NULL discontiguous buffer in the sequence");
                return 0;
            }
            // The elements before this one have been overwritten by now and are not restored. The
            // failure is not logged here, just returned.
            if (!copyElement(to, from)) {
                return 0;
            }
        }
        return 1;
    }

    // Lends the caller's array to a sequence on the stack and copies into that. The array has to
    // have room for the whole source: 3 elements into an array of 5 succeed and leave the last 2
    // untouched, while 6 are refused. Record elements in the array are passed to the copy function
    // as they are, without being initialized here.
    static unsigned char toArray(const Seq *s, Elem *array, int32_t n) {
        if (!selfOk(s, "to_array")) {
            return 0;
        }
        Seq temporary;
        setInitialState(&temporary, MOX_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT);
        if (!loanContiguous(&temporary, array, n, n)) {
            PAVO_SEQ_FAIL("to_array", &MOX_LOG_SET_FAILURE_s, "loan contiguous array");
            return 0;
        }
        // Returning early with the loan still in place leaks nothing, since the temporary owns no
        // memory.
        if (!copyNoAllocI(&temporary, s)) {
            PAVO_SEQ_FAIL("to_array", &MOX_LOG_SET_FAILURE_s, "copying array sequence");
            return 0;
        }
        // The elements have already been copied at this point, so a failure here is logged but
        // does not change the result.
        if (!unloan(&temporary)) {
            PAVO_SEQ_FAIL("to_array", &MOX_LOG_SET_FAILURE_s, "unloan contiguous array");
        }
        return 1;
    }

    // Adds the checks a caller from outside needs, and initializes the destination before
    // copyNoAllocI reads its maximum.
    static unsigned char copyNoAlloc(Seq *s, const Seq *src) {
        if (!selfOk(s, "copy_no_alloc")) {
            return 0;
        }
        if (src == nullptr) {
            PAVO_SEQ_FAIL("copy_no_alloc", &MOX_LOG_BAD_PARAMETER_s, "src");
            return 0;
        }
        lazyInitialize(s);
        // copyNoAllocI would refuse this case too, for lack of space. Testing here reports the
        // actual cause, that a loaned sequence cannot be enlarged by its user.
        if (!s->owned && sourceLength(src) > s->maximum) {
            PAVO_SEQ_FAIL("copy_no_alloc", &MOX_LOG_SEQUENCE_NOT_OWNER);
            return 0;
        }
        return copyNoAllocI(s, src);
    }

    // Returns self on success and null on failure, not a status. The source is not const because
    // reading its length may initialize it.
    static Seq *copy(Seq *s, Seq *src) {
        if (!selfOk(s, "copy")) {
            return nullptr;
        }
        if (src == nullptr) {
            PAVO_SEQ_FAIL("copy", &MOX_LOG_BAD_PARAMETER_s, "src");
            return nullptr;
        }
        lazyInitialize(s);
        // Growth depends on the length but goes to the source's maximum. With a source of length 3
        // and maximum 8, a destination with a maximum of 2 grows to 8, and one with a maximum of 4
        // stays at 4. A loaned destination that is too small fails in setMaximum.
        if (getLength(src) > getMaximum(s) && !setMaximum(s, src->maximum)) {
            return nullptr;
        }
        return copyNoAlloc(s, src) ? s : nullptr;
    }

    // The counterpart of toArray: the array is lent to a temporary that serves as the source. The
    // elements are copied, so the caller keeps the array and may release it afterwards. A count of
    // 0 empties the sequence but keeps its capacity.
    static unsigned char fromArray(Seq *s, const Elem *array, int32_t n) {
        Seq temporary;
        setInitialState(&temporary, MOX_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT);
        // The temporary only reads the array.
        if (!loanContiguous(&temporary, const_cast<Elem *>(array), n, n)) {
            PAVO_SEQ_FAIL("from_array", &MOX_LOG_ANY_FAILURE_s, "loan contiguous array");
            return 0;
        }
        // The temporary's maximum equals n, so a destination that has to grow gets a capacity of
        // exactly n. The null check for self takes place in this call.
        if (copy(s, &temporary) == nullptr) {
            PAVO_SEQ_FAIL("from_array", &MOX_LOG_ANY_FAILURE_s, "copy array sequence");
            return 0;
        }
        if (!unloan(&temporary)) {
            PAVO_SEQ_FAIL("from_array", &MOX_LOG_ANY_FAILURE_s, "unloan contiguous array");
        }
        return 1;
    }

    // Releases all elements and the buffer by reducing the capacity to 0. The record stays
    // initialized with its bound and parameters and can be used again. A loaned sequence is
    // refused and has to be unloaned first; failures are logged under set_maximum.
    static unsigned char finalize(Seq *s) {
        return setMaximum(s, 0);
    }

    // Both tokens come back together. The sequence stores them without looking at what they point
    // to.
    static void getReadToken(Seq *s, void **token1, void **token2) {
        if (!selfOk(s, "get_read_tokenI")) {
            return;
        }
        lazyInitialize(s);
        // Both pointers are tested before either is written, so a failed call leaves both outputs
        // untouched.
        if (token1 == nullptr || token2 == nullptr) {
            PAVO_SEQ_FAIL("get_read_tokenI", &MOX_LOG_GET_FAILURE_s, "token (NULL)");
            return;
        }
        *token1 = s->readToken1;
        *token2 = s->readToken2;
    }

    // Replaces both tokens without releasing the previous ones, which remain the user's. They
    // survive unloan and finalize and are cleared only when the record is initialized again.
    static void setReadToken(Seq *s, void *token1, void *token2) {
        if (!selfOk(s, "set_read_tokenI")) {
            return;
        }
        lazyInitialize(s);
        s->readToken1 = token1;
        s->readToken2 = token2;
    }
#undef PAVO_SEQ_FAIL
};

} // namespace pavo::cdr::sequence

/* The exported operations of Seq but get, forwarding to the template through
 * the instance type Inst. */
#define MOX_SEQUENCE_DEFINE_OPERATIONS_WITHOUT_GET(Seq, T, Inst)                                   \
    extern "C" {                                                                                   \
    using Seq##_Ops = ::pavo::cdr::sequence::Ops<Inst>;                                            \
    PAVO_EXPORT unsigned char Seq##_initialize(Seq *self) {                                        \
        return Seq##_Ops::initialize(self);                                                        \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_get_element_pointers_allocation(const Seq *self) {             \
        return Seq##_Ops::getElementPointersAllocation(self);                                      \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_set_element_pointers_allocation(Seq *self,                     \
                                                                    unsigned char allocate) {      \
        return Seq##_Ops::setElementPointersAllocation(self, allocate);                            \
    }                                                                                              \
    PAVO_EXPORT unsigned char                                                                      \
        Seq##_set_element_allocation_params(Seq *self,                                             \
                                            const MOXXCdrTypeAllocationParams *params) {           \
        return Seq##_Ops::setElementAllocationParams(self, params);                                \
    }                                                                                              \
    PAVO_EXPORT void Seq##_get_element_allocation_params(const Seq *self,                          \
                                                         MOXXCdrTypeAllocationParams *params) {    \
        Seq##_Ops::getElementAllocationParams(self, params);                                       \
    }                                                                                              \
    PAVO_EXPORT unsigned char                                                                      \
        Seq##_set_element_deallocation_params(Seq *self,                                           \
                                              const MOXXCdrTypeDeallocationParams *params) {       \
        return Seq##_Ops::setElementDeallocationParams(self, params);                              \
    }                                                                                              \
    PAVO_EXPORT void                                                                               \
        Seq##_get_element_deallocation_params(const Seq *self,                                     \
                                              MOXXCdrTypeDeallocationParams *params) {             \
        Seq##_Ops::getElementDeallocationParams(self, params);                                     \
    }                                                                                              \
    PAVO_EXPORT int32_t Seq##_get_maximum(Seq *self) {                                             \
        return Seq##_Ops::getMaximum(self);                                                        \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_set_absolute_maximum(Seq *self, uint32_t bound) {              \
        return Seq##_Ops::setAbsoluteMaximum(self, bound);                                         \
    }                                                                                              \
    PAVO_EXPORT void Seq##_delete_bufferI(Seq *self, T *buffer, int32_t count) {                   \
        Seq##_Ops::deleteBuffer(self, buffer, count);                                              \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_set_maximum(Seq *self, int32_t newMaximum) {                   \
        return Seq##_Ops::setMaximum(self, newMaximum);                                            \
    }                                                                                              \
    PAVO_EXPORT int32_t Seq##_get_length(Seq *self) {                                              \
        return Seq##_Ops::getLength(self);                                                         \
    }                                                                                              \
    PAVO_EXPORT T *Seq##_get_reference(Seq *self, int32_t i) {                                     \
        return Seq##_Ops::getReference(self, i);                                                   \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_loan_contiguous(Seq *self, T *buffer, int32_t newLength,       \
                                                    int32_t newMaximum) {                          \
        return Seq##_Ops::loanContiguous(self, buffer, newLength, newMaximum);                     \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_loan_discontiguous(Seq *self, T **buffer, int32_t newLength,   \
                                                       int32_t newMaximum) {                       \
        return Seq##_Ops::loanDiscontiguous(self, buffer, newLength, newMaximum);                  \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_unloan(Seq *self) {                                            \
        return Seq##_Ops::unloan(self);                                                            \
    }                                                                                              \
    PAVO_EXPORT T *Seq##_get_contiguous_bufferI(Seq *self) {                                       \
        return Seq##_Ops::getContiguousBuffer(self, "get_contiguous_bufferI");                     \
    }                                                                                              \
    PAVO_EXPORT T *Seq##_get_contiguous_buffer(Seq *self) {                                        \
        return Seq##_Ops::getContiguousBuffer(self, "get_contiguous_buffer");                      \
    }                                                                                              \
    PAVO_EXPORT T **Seq##_get_discontiguous_bufferI(Seq *self) {                                   \
        return Seq##_Ops::getDiscontiguousBuffer(self, "get_discontiguous_bufferI");               \
    }                                                                                              \
    PAVO_EXPORT T **Seq##_get_discontiguous_buffer(Seq *self) {                                    \
        return Seq##_Ops::getDiscontiguousBuffer(self, "get_discontiguous_buffer");                \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_has_ownership(Seq *self) {                                     \
        return Seq##_Ops::hasOwnership(self);                                                      \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_ensure_length(Seq *self, int32_t length, int32_t maximum) {    \
        return Seq##_Ops::ensureLength(self, length, maximum);                                     \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_set_length(Seq *self, int32_t newLength) {                     \
        return Seq##_Ops::setLength(self, newLength);                                              \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_copy_no_allocI(Seq *self, const Seq *src) {                    \
        return Seq##_Ops::copyNoAllocI(self, src);                                                 \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_to_array(const Seq *self, T *array, int32_t length) {          \
        return Seq##_Ops::toArray(self, array, length);                                            \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_copy_no_alloc(Seq *self, const Seq *src) {                     \
        return Seq##_Ops::copyNoAlloc(self, src);                                                  \
    }                                                                                              \
    PAVO_EXPORT Seq *Seq##_copy(Seq *self, Seq *src) {                                             \
        return Seq##_Ops::copy(self, src);                                                         \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_from_array(Seq *self, const T *array, int32_t length) {        \
        return Seq##_Ops::fromArray(self, array, length);                                          \
    }                                                                                              \
    PAVO_EXPORT unsigned char Seq##_finalize(Seq *self) {                                          \
        return Seq##_Ops::finalize(self);                                                          \
    }                                                                                              \
    PAVO_EXPORT void Seq##_get_read_tokenI(Seq *self, void **token1, void **token2) {              \
        Seq##_Ops::getReadToken(self, token1, token2);                                             \
    }                                                                                              \
    PAVO_EXPORT void Seq##_set_read_tokenI(Seq *self, void *token1, void *token2) {                \
        Seq##_Ops::setReadToken(self, token1, token2);                                             \
    }                                                                                              \
    }

/* All 32 exported operations of Seq. */
#define MOX_SEQUENCE_DEFINE_OPERATIONS(Seq, T, Inst)                                               \
    MOX_SEQUENCE_DEFINE_OPERATIONS_WITHOUT_GET(Seq, T, Inst)                                       \
    extern "C" PAVO_EXPORT T Seq##_get(Seq *self, int32_t i) {                                     \
        return Seq##_Ops::get(self, i);                                                            \
    }

/* An instance over a primitive element: zero fill, no finalize, assignment. */
#define MOX_SEQUENCE_PRIMITIVE_INSTANCE(Inst, SeqT, T, familyRef)                                  \
    struct Inst {                                                                                  \
        using Seq = SeqT;                                                                          \
        using Elem = T;                                                                            \
        static constexpr bool primitive = true;                                                    \
        static const char *name() { return #SeqT; }                                                \
        static const ::pavo::cdr::sequence::Family &family() { return familyRef; }                 \
    }

/* An instance over a record T with T_initialize_ex, T_finalize_ex and T_copy. */
#define MOX_SEQUENCE_RECORD_INSTANCE(Inst, SeqT, T, familyRef)                                     \
    struct Inst {                                                                                  \
        using Seq = SeqT;                                                                          \
        using Elem = T;                                                                            \
        static constexpr bool primitive = false;                                                   \
        static const char *name() { return #SeqT; }                                                \
        static const ::pavo::cdr::sequence::Family &family() { return familyRef; }                 \
        static int initialize(T *e, const MOXXCdrTypeAllocationParams &p) {                        \
            return T##_initialize_ex(e, p.allocatePointers, 1);                                    \
        }                                                                                          \
        static void finalize(T *e, const MOXXCdrTypeDeallocationParams &p) {                       \
            T##_finalize_ex(e, p.deletePointers);                                                  \
        }                                                                                          \
        static int copy(T *d, const T *s) { return T##_copy(d, s); }                               \
    }
#endif
#endif
