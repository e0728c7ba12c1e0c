// Record operations of participant records: security data comparisons, the
// entity name policy, locators, transport info and pool-backed sequences.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "ParticipantTables.h"
#include "log/PresLog.h"
#include "netio/netio_configurator.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "participant/ParticipantSubmodule.h"
#include "pres/pres_participantUtility.h"
#include "transport/transport_plugin.h"
#include "xcdr/xcdr_typeObjectFactory.h"

namespace {

// The result comes from two comparisons, not from a subtraction, so it cannot overflow and is
// exactly -1, 0 or 1.
template <typename T> int threeWay(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The first differing word decides and the words compare as unsigned, so {1, 9} orders below {2,
// 0} and 0xFFFFFFFF orders above 1. Both pointers must lead to at least count consecutive words.
int compareWords(const uint32_t *a, const uint32_t *b, int count) {
    for (int i = 0; i < count; ++i) {
        if (a[i] != b[i]) {
            return a[i] > b[i] ? 1 : -1;
        }
    }
    return 0;
}

// A null source only sets the destination pointer to null and counts as success. Any other source
// is copied into the buffer that destination already points to. Nothing is allocated here, so the
// caller must supply PRES_ENTITY_NAME_BUFFER_SIZE bytes beforehand, again after a null name was
// copied.
bool copyName(char *&destination, const char *source, const char *what) {
    if (source == nullptr) {
        destination = nullptr;
        return true;
    }
    // The scan stops at the buffer size, so a result equal to that size means no terminator was
    // found within it. Such a name is refused rather than cut short. An accepted length is at most
    // the size less one, which leaves room for the terminator copied with it.
    const size_t length = strnlen(source, PRES_ENTITY_NAME_BUFFER_SIZE);
    if (destination == nullptr || length >= PRES_ENTITY_NAME_BUFFER_SIZE) {
        PRESLog_exception(kSubmodule, &PRES_LOG_COPY_SEQUENCE_FAILURE_s, what);
        return false;
    }
    std::memcpy(destination, source, length + 1);
    return true;
}

// A missing name orders below a present one: null against "a" gives 0 - 1 = -1, and two nulls are
// equal. This also keeps null pointers away from strncmp.
int compareName(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        return (a == nullptr ? 0 : 1) - (b == nullptr ? 0 : 1);
    }
    return threeWay(std::strncmp(a, b, PRES_ENTITY_NAME_BUFFER_SIZE), 0);
}

} // namespace

extern "C" {

// The type object goes back to the participant's own factory, so the factory must still exist when
// the table's records are finalized. Without a participant, a record, a type object or a factory
// nothing is done.
void PRESParticipant_typeObjectTableFinalizeRecordFnc(void *participant, const void *,
                                                      const void *readOnlyArea, void *,
                                                      struct REDAWorker *) {
    auto *me = static_cast<PRESParticipant *>(participant);
    const auto *ro = static_cast<const PRESTypeObjectTableRO *>(readOnlyArea);
    if (me != nullptr && ro != nullptr && ro->typeObject != nullptr &&
        me->typeObjectFactory != nullptr) {
        MOXCdrTypeObjectFactory_deleteTypeObject(me->typeObjectFactory,
                                                 static_cast<MOXCdrTypeObject *>(ro->typeObject));
    }
}

// Orders by class id first, then by the number of properties, then by the number of binary
// properties. Only the sign of the result carries meaning: with equal class ids, 3 properties
// against 5 give -2.
int PRESDataHolder_compare(const struct PRESDataHolder *a, const struct PRESDataHolder *b) {
    // A null class id orders below any string, and strcmp is reached only with two real strings.
    // Two null ids count as equal and leave the decision to the lengths.
    if (a->classId == nullptr || b->classId == nullptr) {
        if (a->classId != b->classId) {
            return a->classId == nullptr ? -1 : 1;
        }
    } else if (const int r = std::strcmp(a->classId, b->classId); r != 0) {
        return r;
    }
    if (a->properties.length != b->properties.length) {
        return static_cast<int>(a->properties.length) - static_cast<int>(b->properties.length);
    }
    return static_cast<int>(a->binaryProperties.length) -
           static_cast<int>(b->binaryProperties.length);
}

// The permissions tokens count only when the identity tokens compare equal.
int PRESParticipantSecurityTokens_compare(const struct PRESParticipantSecurityTokens *a,
                                          const struct PRESParticipantSecurityTokens *b) {
    if (const int r = PRESDataHolder_compare(&a->identityToken, &b->identityToken); r != 0) {
        return r;
    }
    return PRESDataHolder_compare(&a->permissionsToken, &b->permissionsToken);
}

int PRESParticipantSecurityAlgorithmInfo_compare(
    const struct PRESParticipantSecurityAlgorithmInfo *a,
    const struct PRESParticipantSecurityAlgorithmInfo *b) {
    // Ten words without padding let compareWords walk the structure as an array from its first
    // mask. A change of size breaks the build here, and the count passed below must then change
    // with it.
    static_assert(sizeof(PRESParticipantSecurityAlgorithmInfo) == 10 * sizeof(uint32_t));
    return compareWords(&a->trustChainSupportedMask, &b->trustChainSupportedMask, 10);
}

int PRESParticipantSecurityVendorProtectionInfo_compare(
    const struct PRESParticipantSecurityVendorProtectionInfo *a,
    const struct PRESParticipantSecurityVendorProtectionInfo *b) {
    // Covers the bitmask and the word stored right after it, so these two must stay adjacent.
    return compareWords(&a->bitmask, &b->bitmask, 2);
}

int PRESEntityNameQosPolicy_compare(const struct PRESEntityNameQosPolicy *a,
                                    const struct PRESEntityNameQosPolicy *b) {
    if (const int r = compareName(a->name, b->name); r != 0) {
        return r;
    }
    return compareName(a->roleName, b->roleName);
}

// Answers 1 for equal, the reverse of the compare functions here, where 0 means equal. Two null
// policies are equal; a null and a real one are not.
int PRESTypeSupportQosPolicy_equal(const struct PRESTypeSupportQosPolicy *a,
                                   const struct PRESTypeSupportQosPolicy *b) {
    if (a == nullptr || b == nullptr) {
        return a == b ? 1 : 0;
    }
    return a->pluginData == b->pluginData && a->cdrPaddingKind == b->cdrPaddingKind ? 1 : 0;
}

int PRESProductVersion_compare(const struct PRESProductVersion *a,
                               const struct PRESProductVersion *b) {
    // Signed bytes: 0x80.0.0.0 orders below 1.0.0.0.
    const int8_t x[4] = {static_cast<int8_t>(a->major), static_cast<int8_t>(a->minor),
                         static_cast<int8_t>(a->release), static_cast<int8_t>(a->revision)};
    const int8_t y[4] = {static_cast<int8_t>(b->major), static_cast<int8_t>(b->minor),
                         static_cast<int8_t>(b->release), static_cast<int8_t>(b->revision)};
    for (int i = 0; i < 4; ++i) {
        if (x[i] != y[i]) {
            return x[i] - y[i];
        }
    }
    return 0;
}

// Stops at the first failure: when the name is refused the role name stays untouched, but when the
// role name is refused the new name is already in place. A caller that gets 0 must not take the
// destination for unchanged.
int PRESEntityNameQosPolicy_copy(struct PRESEntityNameQosPolicy *destination,
                                 const struct PRESEntityNameQosPolicy *source) {
    return copyName(destination->name, source->name, "Entity name") &&
                   copyName(destination->roleName, source->roleName, "Entity roleName")
               ? 1
               : 0;
}

// The derived flag is written before the policy copy, so it has its new value even when that copy
// reports failure.
int PRESLocatorDerivableQosPolicy_copy(struct PRESLocatorDerivableQosPolicy *destination,
                                       const struct PRESLocatorDerivableQosPolicy *source) {
    destination->derived = source->derived;
    return PRESLocatorQosPolicy_copy(&destination->policy, &source->policy);
}

// A match needs the same transport class and the same address bytes; other locator fields play no
// part. The address argument must have as many bytes as a locator's address field.
int PRESLocatorQosPolicy_containsAddress(const struct PRESLocatorQosPolicy *policy,
                                         int32_t transportClassId, const unsigned char *address) {
    // A negative count becomes an empty list, and one beyond the maximum is cut to it, so the
    // index stays within the list's bound.
    const int count = std::clamp(policy->count, 0, PRES_LOCATOR_LIST_MAX_COUNT);
    for (int i = 0; i < count; ++i) {
        const MOXNetioLocator &locator = policy->locators[i];
        if (locator.kind == transportClassId &&
            std::memcmp(&locator.address, address, sizeof(locator.address)) == 0) {
            return 1;
        }
    }
    return 0;
}

// Answers 1 only when the list has at least one UDP locator and none of them is local. Two remote
// UDPv4 locators give 1, a remote and a local one give 0, and a list without UDP locators gives 0.
int PRESLocatorQosPolicy_isRemoteHost(const struct PRESLocatorQosPolicy *policy,
                                      struct MOXNetioConfigurator *configurator,
                                      struct REDAWorker *worker) {
    const int count = std::clamp(policy->count, 0, PRES_LOCATOR_LIST_MAX_COUNT);
    bool seen = false;
    for (int i = 0; i < count; ++i) {
        const MOXNetioLocator &locator = policy->locators[i];
        if (locator.kind != PAVO_TRANSPORT_CLASSID_UDPv4 &&
            locator.kind != PAVO_TRANSPORT_CLASSID_UDPv4_WAN &&
            locator.kind != PAVO_TRANSPORT_CLASSID_UDPv6) {
            // Other transport kinds are passed over without setting seen, so they speak neither
            // for nor against a remote host.
            continue;
        }
        if (MOXNetioConfigurator_isLocalLocator(configurator, &locator, worker)) {
            // One local address settles the answer, whatever the earlier locators were.
            return 0;
        }
        seen = true;
    }
    return seen ? 1 : 0;
}

// Appends the locators, separated by blanks, to the string already in text, so the caller must
// terminate text before the call. An empty list or a zero capacity leaves it unchanged. The result
// is text, possibly with its end cut off, or null on failure.
char *PRESLocatorQosPolicy_toString(const struct PRESLocatorQosPolicy *policy, char *text,
                                    uint32_t capacity) {
    const int count = std::min(policy->count, PRES_LOCATOR_LIST_MAX_COUNT);
    if (count <= 0 || capacity == 0) {
        return text;
    }
    for (int i = 0; i < count; ++i) {
        size_t length = strnlen(text, capacity);
        if (i > 0) {
            // The blank only when it and the terminator fit.
            if (length + 2 > capacity) {
                return nullptr;
            }
            // With a capacity of 16 and 14 characters present, the blank goes to index 14 and the
            // terminator to 15; with 15 present the check above has already given up.
            text[length++] = ' ';
            text[length] = '\0';
        }
        // The length never exceeds the capacity, so this cannot wrap. The upper bound tested next
        // keeps the value valid when it is cast to int.
        const size_t room = capacity - length;
        if (room > 0x7FFFFFFF || !MOXNetioLocator_toString(&policy->locators[i], nullptr,
                                                           text + length, static_cast<int>(room))) {
            // A failed conversion that left the buffer full counts as truncation and the text so
            // far is returned; with space left it is a real failure.
            if (strnlen(text, capacity) >= capacity - 1) {
                return text;
            }
            return nullptr;
        }
        // No terminator within the capacity means there is no room to append another locator.
        if (strnlen(text, capacity) >= capacity) {
            return text;
        }
    }
    return text;
}

// The destination must already own storage for the source's elements, since nothing grows here.
// The checks come before the first write, so a refused copy leaves the destination as it was. An
// empty source is accepted even when both buffers are null.
int PRESTransportInfoSeq_copy(struct PRESTransportInfoSeq *destination,
                              const struct PRESTransportInfoSeq *source) {
    if (source->length > destination->maximum ||
        (source->length > 0 && (destination->buffer == nullptr || source->buffer == nullptr))) {
        return 0;
    }
    if (source->length > 0) {
        std::memcpy(destination->buffer, source->buffer,
                    sizeof(MOXNetioTransportInfo) * source->length);
    }
    destination->length = source->length;
    return 1;
}

int PRESParticipant_getBufferForSequenceOctet(struct PRESSequenceOctet *sequence,
                                              struct REDAFastBufferPool *pool) {
    void *buffer = pool != nullptr ? REDAFastBufferPool_getBufferWithSize(pool, -1) : nullptr;
    if (buffer == nullptr) {
        return 0;
    }
    sequence->buffer = static_cast<unsigned char *>(buffer);
    // The maximum is the pool's real buffer size, and the return function wipes that many bytes,
    // so it must not be changed while the buffer is held.
    sequence->maximum = static_cast<uint32_t>(REDAFastBufferPool_getBufferSize(pool));
    sequence->length = 0;
    return 1;
}

void PRESParticipant_returnBufferFromSequenceOctet(struct PRESSequenceOctet *sequence,
                                                   struct REDAFastBufferPool *pool) {
    if (sequence->buffer != nullptr && pool != nullptr) {
        // The octets are wiped before the buffer goes back, because the pool may hand it out again
        // afterwards. explicit_bzero is used since the compiler may drop a plain memset whose
        // result is not read.
        explicit_bzero(sequence->buffer, sequence->maximum);
        REDAFastBufferPool_returnBuffer(pool, sequence->buffer);
    }
    sequence->buffer = nullptr;
    sequence->length = sequence->maximum = 0;
}

struct REDAFastBufferPool *PRESParticipant_createSequencePropertyBufferPool(
    int32_t propertyCount, int32_t stringBytes, const struct REDAFastBufferPoolProperty *property) {
    // The sum is formed in 64 bits so that it cannot overflow before the check: 10 properties with
    // 256 string bytes need 496 bytes, while 100000000 properties need at least 2400000000 and are
    // refused, as the pool takes the size as an int.
    const int64_t size = int64_t{stringBytes} + int64_t{propertyCount} * 24;
    if (propertyCount < 0 || stringBytes < 0 || size > 0x7FFFFFFF) {
        return nullptr;
    }
    return REDAFastBufferPool_newWithParams(
        static_cast<int>(size), 8, nullptr, nullptr, nullptr, nullptr, property,
        "MOXOsapiAlignment_getAlignmentOf(struct PRESProperty)", 1);
}

// Takes one pool buffer and lets the policy's entries and strings be laid out in it. The counts
// should be no larger than those the pool was created for, as its buffer size follows from them.
int PRESParticipant_getBufferForSequenceProperty(int32_t propertyCount, int32_t stringBytes,
                                                 struct PRESPropertyQosPolicy *policy,
                                                 struct REDAFastBufferPool *pool) {
    void *buffer = pool != nullptr ? REDAFastBufferPool_getBufferWithSize(pool, -1) : nullptr;
    if (buffer == nullptr || propertyCount < 0 || stringBytes < 0) {
        if (buffer != nullptr) {
            // The buffer is taken before the counts are checked, so a negative count has to give
            // it back here.
            REDAFastBufferPool_returnBuffer(pool, buffer);
        }
        return 0;
    }
    PRESSequenceProperty_initializeFromBuffer(policy, static_cast<uint32_t>(propertyCount),
                                              static_cast<uint32_t>(stringBytes), buffer);
    return 1;
}

// The property array sits at the start of the pool buffer, so its pointer doubles as the buffer's
// address and must not be moved by the user of the policy. Answers 0, with the policy untouched,
// when there is no buffer or no pool.
int PRESParticipant_returnPropertyQosBuffer(struct REDAFastBufferPool *pool,
                                            struct PRESPropertyQosPolicy *policy) {
    void *buffer = policy->properties.properties;
    if (buffer == nullptr || pool == nullptr) {
        return 0;
    }
    const size_t size = static_cast<size_t>(REDAFastBufferPool_getBufferSize(pool));
    // The full pool buffer is wiped, not just the entries, because the property strings lie in the
    // same buffer.
    explicit_bzero(buffer, size);
    REDAFastBufferPool_returnBuffer(pool, buffer);
    // Clears the remaining pointers into the returned buffer. A second call then finds a null
    // array and answers 0 instead of returning the buffer twice.
    std::memset(policy, 0, sizeof(*policy));
    return 1;
}

void PRESParticipant_returnBufferFromSequenceProperty(struct PRESPropertyQosPolicy *policy,
                                                      struct REDAFastBufferPool *pool) {
    (void)PRESParticipant_returnPropertyQosBuffer(pool, policy);
}

int PRESParticipant_getBufferForSequenceEndpointGroup(int32_t entryCount, int32_t stringBytes,
                                                      struct PRESSequenceEndpointGroup *sequence,
                                                      struct REDAFastBufferPool *pool) {
    if (sequence == nullptr || pool == nullptr || entryCount < 0 || stringBytes < 0) {
        return 0;
    }
    // The entries and then their strings must fit one of the pool's buffers.
    const auto entries = static_cast<size_t>(entryCount) * sizeof(PRESEndpointGroup);
    // Checked before a buffer is taken, so this refusal has nothing to give back.
    if (entries + static_cast<size_t>(stringBytes) >
        static_cast<size_t>(REDAFastBufferPool_getBufferSize(pool))) {
        return 0;
    }
    auto *buffer = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    if (buffer == nullptr) {
        return 0;
    }
    sequence->maximum = static_cast<uint32_t>(entryCount);
    sequence->length = 0;
    sequence->buffer = reinterpret_cast<PRESEndpointGroup *>(buffer);
    sequence->stringMaximum = static_cast<uint32_t>(stringBytes);
    sequence->stringLength = 0;
    // The strings start right behind the entries: with entryCount 4 that is 4 *
    // sizeof(PRESEndpointGroup) bytes into the buffer. This pointer is not an allocation of its
    // own and must never be returned to the pool separately.
    sequence->stringBuffer = buffer + entries;
    return 1;
}

void PRESParticipant_returnBufferFromSequenceEndpointGroup(
    struct PRESSequenceEndpointGroup *sequence, struct REDAFastBufferPool *pool) {
    if (sequence == nullptr) {
        return;
    }
    sequence->length = 0;
    sequence->stringLength = 0;
    if (sequence->buffer != nullptr && pool != nullptr) {
        // One return releases both the entries and their strings, which is why both pointers are
        // cleared below.
        REDAFastBufferPool_returnBuffer(pool, sequence->buffer);
    }
    sequence->buffer = nullptr;
    sequence->stringBuffer = nullptr;
}

int PRESParticipant_getBufferForSequenceDataTag(int32_t tagCount, int32_t stringBytes,
                                                struct PRESDataTagQosPolicy *policy,
                                                struct REDAFastBufferPool *pool) {
    // Backs the cast to the property policy, whose code fills and clears the data tags as well. It
    // catches a change of size but not a reordering of fields, so the two layouts must be kept in
    // step by hand.
    static_assert(sizeof(PRESDataTagQosPolicy) == sizeof(PRESPropertyQosPolicy));
    return PRESParticipant_getBufferForSequenceProperty(
        tagCount, stringBytes, reinterpret_cast<PRESPropertyQosPolicy *>(policy), pool);
}

void PRESParticipant_returnBufferFromSequenceDataTag(struct PRESDataTagQosPolicy *policy,
                                                     struct REDAFastBufferPool *pool) {
    (void)PRESParticipant_returnPropertyQosBuffer(
        pool, reinterpret_cast<PRESPropertyQosPolicy *>(policy));
}

// Unlike the octet sequence, the maximum comes from the caller and not from the pool, whose
// buffers must therefore hold that many elements. PRESTransportInfoSeq_copy later relies on it as
// its limit.
int PRESParticipant_getBufferForSequenceTransportInfo(uint32_t maximum,
                                                      struct PRESTransportInfoSeq *sequence,
                                                      struct REDAFastBufferPool *pool) {
    void *buffer = pool != nullptr ? REDAFastBufferPool_getBufferWithSize(pool, -1) : nullptr;
    if (buffer == nullptr) {
        return 0;
    }
    sequence->buffer = static_cast<MOXNetioTransportInfo *>(buffer);
    sequence->maximum = maximum;
    sequence->length = 0;
    return 1;
}

// The elements are not wiped. The cleared buffer pointer makes a repeated call harmless.
void PRESParticipant_returnBufferFromSequenceTransportInfo(struct PRESTransportInfoSeq *sequence,
                                                           struct REDAFastBufferPool *pool) {
    if (sequence->buffer != nullptr && pool != nullptr) {
        REDAFastBufferPool_returnBuffer(pool, sequence->buffer);
    }
    sequence->buffer = nullptr;
    sequence->length = sequence->maximum = 0;
}

// The sample info owns its coherent set info. Clearing the pointer after the release allows
// repeated calls.
void PRESSampleInfo_finalize(struct PRESSampleInfo *info) {
    if (info != nullptr && info->coherentSetInfo != nullptr) {
        MOXOsapiHeap_freeStructure(info->coherentSetInfo);
        info->coherentSetInfo = nullptr;
    }
}

// Makes a deep copy that reuses the destination's coherent set info when it has one. The
// destination must be initialized beforehand: its coherentSetInfo is read first and has to be null
// or a heap structure of its own.
struct PRESSampleInfo *PRESSampleInfo_copy(struct PRESSampleInfo *destination,
                                           const struct PRESSampleInfo *source) {
    // Saved because the structure assignment overwrites the pointer with the source's. Without
    // restoring it the old structure would leak, and both infos would later free the same one.
    PRESCoherentSetInfo *own = destination->coherentSetInfo;
    *destination = *source;
    destination->coherentSetInfo = own;
    if (source->coherentSetInfo == nullptr) {
        // The source has no set info, so one left from an earlier copy is released.
        PRESSampleInfo_finalize(destination);
        return destination;
    }
    if (own == nullptr) {
        if (!MOXOsapiHeap_allocateStructure(&own, struct PRESCoherentSetInfo)) {
            PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(PRESCoherentSetInfo)));
            // The other fields are already copied at this point and coherentSetInfo is null, so
            // the destination can still be finalized.
            return nullptr;
        }
        destination->coherentSetInfo = own;
    }
    *own = *source->coherentSetInfo;
    return destination;
}

} // extern "C"
