// Compare and copy operations of the QoS policy records.
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "QosCommon.h"
#include "common/CommonSubmodule.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "pres/pres_common.h"
#include "pres/pres_qos.h"
#include "reda/reda_pattern.h"
#include "reda/reda_string.h"

namespace {

using pavo::pres::representationCount;

// The first nonzero of results that are all computed: only for members that
// can always be read.
int first(std::initializer_list<int> results) {
    // The scan stops at the first nonzero value, so the order of the list is the precedence of the
    // members: {0, -1, 1} gives -1.
    for (int r : results) {
        if (r != 0) {
            return r;
        }
    }
    // All members are equal, or the list is empty.
    return 0;
}

// Three-way result without subtraction, so it cannot overflow and also works for enumerations and
// unsigned counts, where 2u - 3u would wrap to a large positive number.
template <class T> int order(T a, T b) {
    return a == b ? 0 : (a > b ? 1 : -1);
}

// Left minus right on 32 bits.
int difference(int32_t a, int32_t b) {
    // The subtraction is done unsigned because signed overflow is undefined. The result is zero
    // exactly when both are equal; its size can be other than 1, and its sign follows the numeric
    // order only while the true difference fits 32 bits: 1 and 0 give 1, but INT32_MIN and 1 wrap
    // to 2147483647.
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Seconds decide and the fraction only breaks a tie: {1, 0} is greater than {0, 5}, whatever the
// fractions are.
int duration(const MOXNtpTime &a, const MOXNtpTime &b) {
    return first({order(a.sec, b.sec), order(a.frac, b.frac)});
}

// Reduces the string comparison to -1, 0 or 1, so its magnitude never reaches the callers of the
// compare functions.
int text(const char *a, const char *b) {
    const int r = REDAString_compare(a, b);
    return (r > 0) - (r < 0);
}

// Bytewise comparison reduced to -1, 0 or 1. The first differing octet decides, taken as unsigned.
int octets(const void *a, const void *b, size_t n) {
    // std::memcmp needs valid pointers even for zero octets. Returning early lets an empty
    // partition with a null buffer be compared.
    if (n == 0) {
        return 0;
    }
    const int r = std::memcmp(a, b, n);
    return (r > 0) - (r < 0);
}

// Orders by the initial count, then the maximal count, then the increment.
int allocation(const PRESAllocationSettings &a, const PRESAllocationSettings &b) {
    return first({order(a.initial, b.initial), order(a.maximal, b.maximal),
                  order(a.increment, b.increment)});
}

// Takes over the ids that the clamped length covers and stores the clamped value, not the raw one:
// a source length of 7 copies four ids and stores 4, and -1 copies none and stores 0. Slots beyond
// the count keep their old contents, so readers must go by the length.
void copyIds(int32_t *length, int16_t *ids, int32_t sourceLength, const int16_t *sourceIds) {
    const int count = representationCount(sourceLength);
    std::memcpy(ids, sourceIds, sizeof(int16_t) * size_t(count));
    *length = count;
}

// One file name of the storage settings; false (logged) on failure.
bool copyFileName(char **destination, const char *source, bool allocate, const char *member) {
    // No name in the source means no name in the copy: the old text is released and the pointer
    // cleared, so nothing stale remains.
    if (source == nullptr) {
        MOXOsapiHeap_freeString(*destination);
        *destination = nullptr;
        return true;
    }
    // An existing destination buffer is reused without asking for its size, so it must hold
    // PRES_PERSISTENT_STORAGE_FILE_NAME_BUFFER_SIZE octets, as the one allocated below does. With
    // no buffer and allocate false, the name is left out and the call still succeeds.
    if (*destination == nullptr) {
        if (!allocate) {
            return true;
        }
        // The heap call takes the text length without the terminator, hence the minus one. The
        // full size is requested rather than the length of this name, so that a later copy can
        // reuse the buffer for a longer one.
        if (!MOXOsapiHeap_allocateString(destination,
                                         PRES_PERSISTENT_STORAGE_FILE_NAME_BUFFER_SIZE - 1)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                                      member);
            return false;
        }
    }
    // strnlen stops at the buffer size, so a source without a terminator in that range is not read
    // further. A result equal to the size means that no room is left for the terminator; the
    // longest accepted name is one octet shorter than the buffer. The check comes before the copy,
    // so a refused name leaves an existing destination text unchanged.
    if (strnlen(source, PRES_PERSISTENT_STORAGE_FILE_NAME_BUFFER_SIZE) >=
        PRES_PERSISTENT_STORAGE_FILE_NAME_BUFFER_SIZE) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s", member);
        return false;
    }
    std::strcpy(*destination, source);
    return true;
}

// The partition text of a policy: "" for the default partition. A text that
// is not terminated inside its length gets a terminated heap copy in *owned.
const char *partitionText(const PRESPartitionQosPolicy *policy, char **owned, bool *ok) {
    // A missing policy, a zero length and a null buffer all stand for the default partition. The
    // returned literal is not owned, so *owned stays null.
    if (policy == nullptr || policy->length == 0 || policy->buffer == nullptr) {
        return "";
    }
    // A terminator inside the length means that the buffer can be used as a C string in place. The
    // result then borrows from the policy and must not outlive it.
    if (std::memchr(policy->buffer, '\0', policy->length) != nullptr) {
        return policy->buffer;
    }
    // On failure the returned "" is only a placeholder. *ok turns false so that the caller does
    // not take it for the default partition and match on it.
    if (!MOXOsapiHeap_allocateString(owned, policy->length)) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                          static_cast<int>(policy->length));
        *ok = false;
        return "";
    }
    std::memcpy(*owned, policy->buffer, policy->length);
    return *owned;
}

// Decides in stages: the default partition as a wildcard, then ordinary matching of the two lists,
// then the special treatment of lists that hold patterns only. Each stage is reached only if the
// earlier ones gave no answer.
bool partitionsMatch(const char *a, const char *b, char delimiter, int allowNoPartition,
                     int defaultPartitionMatchAll) {
    // With this option, an empty element on either side is enough, whatever the other list holds.
    if (defaultPartitionMatchAll && (REDAString_hasCommonElement(a, "", delimiter) ||
                                     REDAString_hasCommonElement(b, "", delimiter))) {
        return true;
    }
    if (REDAString_hasMatchingElement(a, b, delimiter)) {
        return true;
    }
    // A nonzero allowNoPartition ends the search here: the fallback for pattern-only lists below
    // is not tried.
    if (allowNoPartition) {
        return false;
    }
    const bool patternsA = REDAString_hasPatternsOnly(a, delimiter) != 0;
    const bool patternsB = REDAString_hasPatternsOnly(b, delimiter) != 0;
    // The fallback needs at least one list that consists of patterns only. Two lists with plain
    // names have already had their chance in the ordinary matching above.
    if (!patternsA && !patternsB) {
        return false;
    }
    // When the default partition matches everything, one pattern-only list is enough for a match.
    if (defaultPartitionMatchAll) {
        return true;
    }
    // A list of patterns only still matches the default partition of the
    // other side.
    if (patternsA && patternsB) {
        // Both lists are replaced by the empty text, so neither list's own elements affect this
        // result.
        return REDAString_hasMatchingElement("", "", delimiter) != 0;
    }
    // The pattern-only list is replaced by the empty text and the other one is used as given. With
    // delimiter ',', a = "X," and b = "P*" lead to the question whether "X," has an element
    // matching "". The argument order stays a, then b.
    return patternsB ? REDAString_hasMatchingElement(a, "", delimiter) != 0
                     : REDAString_hasMatchingElement("", b, delimiter) != 0;
}

} // namespace

extern "C" {

int PRESHistoryQosPolicy_compare(const struct PRESHistoryQosPolicy *a,
                                 const struct PRESHistoryQosPolicy *b) {
    return first({order(a->kind, b->kind), order(a->depth, b->depth)});
}

// Sample counts outrank instance counts, and within each the initial, maximal and increment values
// are compared in that order by allocation().
int PRESResourceLimitsQosPolicy_compare(const struct PRESResourceLimitsQosPolicy *a,
                                        const struct PRESResourceLimitsQosPolicy *b) {
    return first({allocation(a->sampleCount, b->sampleCount),
                  allocation(a->instanceCount, b->instanceCount),
                  order(a->maxSamplesPerInstance, b->maxSamplesPerInstance),
                  order(a->resourceLimitsReserved, b->resourceLimitsReserved)});
}

int PRESReliabilityQosPolicy_compare(const struct PRESReliabilityQosPolicy *a,
                                     const struct PRESReliabilityQosPolicy *b) {
    return first({order(a->kind, b->kind), duration(a->maxBlockingTime, b->maxBlockingTime),
                  order(a->acknowledgmentKind, b->acknowledgmentKind),
                  order(a->instanceStateConsistencyKind, b->instanceStateConsistencyKind)});
}

int PRESDestinationOrderQosPolicy_compare(const struct PRESDestinationOrderQosPolicy *a,
                                          const struct PRESDestinationOrderQosPolicy *b) {
    return first({order(a->kind, b->kind), order(a->scope, b->scope),
                  duration(a->sourceTimestampTolerance, b->sourceTimestampTolerance)});
}

int PRESOwnershipQosPolicy_compare(const struct PRESOwnershipQosPolicy *a,
                                   const struct PRESOwnershipQosPolicy *b) {
    return order(a->kind, b->kind);
}

int PRESServiceQosPolicy_compare(const struct PRESServiceQosPolicy *a,
                                 const struct PRESServiceQosPolicy *b) {
    return order(a->kind, b->kind);
}

int PRESLivelinessQosPolicy_compare(const struct PRESLivelinessQosPolicy *a,
                                    const struct PRESLivelinessQosPolicy *b) {
    return first({order(a->kind, b->kind), duration(a->leaseDuration, b->leaseDuration),
                  order(a->assertionsPerLeaseDuration, b->assertionsPerLeaseDuration)});
}

// The two access members go through difference(), so the result may be a number other than -1, 0
// or 1: equal scopes with coherentAccess 2 and 0 return 2. Callers can rely on zero for equality,
// not on a fixed magnitude.
int PRESPresentationQosPolicy_compare(const struct PRESPresentationQosPolicy *a,
                                      const struct PRESPresentationQosPolicy *b) {
    return first({order(a->accessScope, b->accessScope),
                  difference(a->coherentAccess, b->coherentAccess),
                  difference(a->orderedAccess, b->orderedAccess)});
}

// Zero does not mean that the records are identical: restore, the two writer cache allocations,
// inMemoryState and storageReserved are copied by PRESDurabilityQosPolicy_copy but take no part
// here. File names are compared by their text, so two separate copies of one name are equal.
int PRESDurabilityQosPolicy_compare(const struct PRESDurabilityQosPolicy *a,
                                    const struct PRESDurabilityQosPolicy *b) {
    const PRESPersistentStorageSettings &sa = a->storageSettings;
    const PRESPersistentStorageSettings &sb = b->storageSettings;
    return first(
        {order(a->kind, b->kind), difference(a->directCommunication, b->directCommunication),
         order(a->durabilityReserved, b->durabilityReserved), order(sa.enable, sb.enable),
         order(sa.journalKind, sb.journalKind),
         order(sa.synchronizationKind, sb.synchronizationKind), order(sa.vacuum, sb.vacuum),
         text(sa.fileName, sb.fileName), text(sa.traceFileName, sb.traceFileName)});
}

// Delegates to the history and resource limits comparisons, so a member added to either of those
// also counts here. The cleanup delay outranks both.
int PRESDurabilityServiceQosPolicy_compare(const struct PRESDurabilityServiceQosPolicy *a,
                                           const struct PRESDurabilityServiceQosPolicy *b) {
    return first({duration(a->serviceCleanupDelay, b->serviceCleanupDelay),
                  PRESHistoryQosPolicy_compare(&a->history, &b->history),
                  PRESResourceLimitsQosPolicy_compare(&a->resourceLimits, &b->resourceLimits)});
}

// The kind decides first. The remaining members use difference(), so a nonzero result need not be
// -1 or 1.
int PRESTypeConsistencyEnforcementQosPolicy_compare(
    const struct PRESTypeConsistencyEnforcementQosPolicy *a,
    const struct PRESTypeConsistencyEnforcementQosPolicy *b) {
    return first({order(a->kind, b->kind),
                  difference(a->ignoreSequenceBounds, b->ignoreSequenceBounds),
                  difference(a->ignoreStringBounds, b->ignoreStringBounds),
                  difference(a->ignoreMemberNames, b->ignoreMemberNames),
                  difference(a->preventTypeWidening, b->preventTypeWidening),
                  difference(a->forceTypeValidation, b->forceTypeValidation),
                  difference(a->ignoreEnumLiteralNames, b->ignoreEnumLiteralNames)});
}

int PRESTopicQueryPublicationProperty_compare(const struct PRESTopicQueryPublicationProperty *a,
                                              const struct PRESTopicQueryPublicationProperty *b) {
    return first({difference(a->enable, b->enable),
                  order(a->topicQueryPublicationSetting, b->topicQueryPublicationSetting)});
}

int PRESTopicQueryDispatchQosPolicy_compare(const struct PRESTopicQueryDispatchQosPolicy *a,
                                            const struct PRESTopicQueryDispatchQosPolicy *b) {
    return first({order(a->enable, b->enable), duration(a->publicationPeriod, b->publicationPeriod),
                  order(a->samplesPerPeriod, b->samplesPerPeriod)});
}

int PRESBatchQosPolicy_compare(const struct PRESBatchQosPolicy *a,
                               const struct PRESBatchQosPolicy *b) {
    return first({order(a->enable, b->enable), order(a->maxDataBytes, b->maxDataBytes),
                  order(a->maxMetaDataBytes, b->maxMetaDataBytes),
                  order(a->maxSamples, b->maxSamples), duration(a->maxFlushDelay, b->maxFlushDelay),
                  duration(a->sourceTimestampResolution, b->sourceTimestampResolution),
                  order(a->threadSafeWrite, b->threadSafeWrite)});
}

int PRESDataReaderResourceLimitsInstanceReplacementSettings_compare(
    const struct PRESDataReaderResourceLimitsInstanceReplacementSettings *a,
    const struct PRESDataReaderResourceLimitsInstanceReplacementSettings *b) {
    return first({order(a->aliveInstanceRemoval, b->aliveInstanceRemoval),
                  order(a->disposedInstanceRemoval, b->disposedInstanceRemoval),
                  order(a->noWritersInstanceRemoval, b->noWritersInstanceRemoval)});
}

int PRESPartitionQosPolicy_compare(const struct PRESPartitionQosPolicy *a,
                                   const struct PRESPartitionQosPolicy *b) {
    // The length decides before the contents, so this is not alphabetical order: "zz" with length
    // 2 sorts before "aaa" with length 3. It also ensures that octets() reads the same number of
    // octets from both buffers. All of them count, including any after a terminator.
    if (a->length != b->length) {
        return order(a->length, b->length);
    }
    return octets(a->buffer, b->buffer, a->length);
}

int PRESSequenceEndpointGroup_compare(const struct PRESSequenceEndpointGroup *a,
                                      const struct PRESSequenceEndpointGroup *b) {
    // Different lengths return here, so the loop below can index both buffers with one bound.
    if (a->length != b->length) {
        return order(a->length, b->length);
    }
    // Groups are compared by position: the same groups listed in another order are not equal. The
    // first pair that differs settles the result, with the role name ahead of the quorum count.
    for (uint32_t i = 0; i < a->length; ++i) {
        const PRESEndpointGroup &ga = a->buffer[i];
        const PRESEndpointGroup &gb = b->buffer[i];
        if (const int r =
                first({text(ga.roleName, gb.roleName), order(ga.quorumCount, gb.quorumCount)});
            r != 0) {
            return r;
        }
    }
    return 0;
}

// The group list comes last and is compared element by element, so it settles the result only if
// the flag and both waiting times agree.
int PRESAvailabilityQosPolicy_compare(const struct PRESAvailabilityQosPolicy *a,
                                      const struct PRESAvailabilityQosPolicy *b) {
    return first(
        {order(a->enableRequiredGroups, b->enableRequiredGroups),
         duration(a->maxDataAvailabilityWaitingTime, b->maxDataAvailabilityWaitingTime),
         duration(a->maxEndpointAvailabilityWaitingTime, b->maxEndpointAvailabilityWaitingTime),
         PRESSequenceEndpointGroup_compare(&a->requiredMatchedEndpointGroups,
                                           &b->requiredMatchedEndpointGroups)});
}

int PRESDataRepresentationQosPolicy_compare(const struct PRESDataRepresentationQosPolicy *a,
                                            const struct PRESDataRepresentationQosPolicy *b) {
    if (a == nullptr || b == nullptr) {
        // Two null policies are equal. A single null gives -1 whichever side it is on, so the
        // result tells equal from different but is not a sort order.
        return a == b ? 0 : -1;
    }
    const int count = representationCount(a->length);
    // Clamped counts are compared, not raw lengths: 4 and 9 both count as 4 and go on to the ids.
    // Differing counts give -1 in both directions.
    if (count != representationCount(b->length)) {
        return -1;
    }
    // Ids are compared as raw octets, so the sign need not follow their numeric order: on a
    // little-endian machine 1 (01 00) compares greater than 256 (00 01). The compression members
    // are not looked at.
    return octets(a->ids, b->ids, sizeof(int16_t) * size_t(count));
}

int PRESDataRepresentationBoundedSeq_copy(struct PRESDataRepresentationBoundedSeq *destination,
                                          const struct PRESDataRepresentationBoundedSeq *source) {
    // The maximum is the fixed capacity of the ids array, so it is set from the constant and not
    // taken from the source.
    destination->maximum = PRES_DATA_REPRESENTATION_MAX_COUNT;
    copyIds(&destination->length, destination->ids, source->length, source->ids);
    return 1;
}

// Handles the id list as the bounded sequence copy does, then adds the compression members, which
// are taken over as they are. There is no failing path, so the result is 1 each time.
int PRESDataRepresentationQosPolicy_copy(struct PRESDataRepresentationQosPolicy *destination,
                                         const struct PRESDataRepresentationQosPolicy *source) {
    destination->maximum = PRES_DATA_REPRESENTATION_MAX_COUNT;
    copyIds(&destination->length, destination->ids, source->length, source->ids);
    destination->compressionIds = source->compressionIds;
    destination->writerCompressionLevel = source->writerCompressionLevel;
    destination->writerCompressionThreshold = source->writerCompressionThreshold;
    return 1;
}

// Only sets bits and never clears any, so the caller must initialize *mask. Bit 1 stands for XCDR
// and bit 2 for XCDR2: a list with both adds 3.
void PRESDataRepresentationQosPolicy_toDataRepresentationCdrSupportMask(
    const struct PRESDataRepresentationQosPolicy *policy, uint32_t *mask) {
    const int count = policy == nullptr ? 0 : representationCount(policy->length);
    // A null policy or an empty list counts as XCDR, so the caller gets a representation without
    // having listed one.
    if (count == 0) {
        *mask |= 1u;
        return;
    }
    // Other ids are passed over. A list that holds nothing but such ids therefore adds no bit,
    // unlike an empty list.
    for (int i = 0; i < count; ++i) {
        if (policy->ids[i] == PRES_DATA_REPRESENTATION_XCDR) {
            *mask |= 1u;
        } else if (policy->ids[i] == PRES_DATA_REPRESENTATION_XCDR2) {
            *mask |= 2u;
        }
    }
}

// The file names are either moved (takeStrings) or copied into the destination's own buffers.
// Moving changes the source, which is why it is not const. The allocate flag matters only when
// copying.
int PRESDurabilityQosPolicy_copy(struct PRESDurabilityQosPolicy *destination,
                                 struct PRESDurabilityQosPolicy *source, int takeStrings,
                                 int allocate) {
    PRESPersistentStorageSettings &dst = destination->storageSettings;
    PRESPersistentStorageSettings &src = source->storageSettings;
    destination->kind = source->kind;
    destination->directCommunication = source->directCommunication;
    destination->durabilityReserved = source->durabilityReserved;
    dst.enable = src.enable;
    dst.journalKind = src.journalKind;
    dst.synchronizationKind = src.synchronizationKind;
    dst.vacuum = src.vacuum;
    dst.restore = src.restore;
    if (takeStrings) {
        // Copying a policy onto itself must skip the move: freeing the destination's names would
        // free the very strings about to be taken.
        if (destination != source) {
            MOXOsapiHeap_freeString(dst.fileName);
            MOXOsapiHeap_freeString(dst.traceFileName);
            dst.fileName = src.fileName;
            dst.traceFileName = src.traceFileName;
            // One owner: the source must not free them again.
            src.fileName = nullptr;
            src.traceFileName = nullptr;
        }
    } else if (destination != source &&
               (!copyFileName(&dst.fileName, src.fileName, allocate != 0, "fileName") ||
                !copyFileName(&dst.traceFileName, src.traceFileName, allocate != 0,
                              "traceFileName"))) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "%s",
                                  "storageSettings.");
        // There is no rollback: the members assigned above already have their new values, while
        // the cache allocations below do not. If the first name fails, the second is not tried.
        // Names held by the destination remain its own, so it can still be finalized.
        return 0;
    }
    dst.writerInstanceCacheAllocation = src.writerInstanceCacheAllocation;
    dst.writerSampleCacheAllocation = src.writerSampleCacheAllocation;
    dst.inMemoryState = src.inMemoryState;
    dst.storageReserved = src.storageReserved;
    return 1;
}

// Releases the two names that the policy owns. Clearing the pointers keeps a second call, or a
// later copy into this record, from touching freed memory.
void PRESDurabilityQosPolicy_finalize(struct PRESDurabilityQosPolicy *policy) {
    MOXOsapiHeap_freeString(policy->storageSettings.fileName);
    MOXOsapiHeap_freeString(policy->storageSettings.traceFileName);
    policy->storageSettings.fileName = nullptr;
    policy->storageSettings.traceFileName = nullptr;
}

// Deep copy into storage that the caller provides: buffer with room for maximum groups and
// stringBuffer with room for stringMaximum octets. Nothing is allocated; the role names are packed
// one after the other into stringBuffer. The source must be another record, as the destination's
// lengths are reset first.
int PRESSequenceEndpointGroup_copy(struct PRESSequenceEndpointGroup *destination,
                                   const struct PRESSequenceEndpointGroup *source) {
    destination->length = 0;
    destination->stringLength = 0;
    // Checked before any element is written. The destination stays valid but empty, since its
    // lengths are already zero.
    if (source->length > destination->maximum) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, "endpoint groups",
                          static_cast<int>(destination->maximum));
        return 0;
    }
    for (uint32_t i = 0; i < source->length; ++i) {
        const PRESEndpointGroup &from = source->buffer[i];
        PRESEndpointGroup &to = destination->buffer[i];
        to.roleName = nullptr;
        if (from.roleName != nullptr) {
            const size_t size = std::strlen(from.roleName) + 1;
            // Comparing with the remaining room avoids a sum that could wrap, and stringLength
            // never exceeds stringMaximum, so the subtraction cannot go below zero. The size
            // includes the terminator: with stringMaximum 8, "abc" uses 4, and "wxyz" then needs 5
            // of the remaining 4 and is refused.
            if (size > destination->stringMaximum - destination->stringLength) {
                PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd,
                                  "endpoint group role names",
                                  static_cast<int>(destination->stringMaximum));
                // Groups copied so far are dropped too, so a failed copy leaves an empty list and
                // not a partial one.
                destination->length = 0;
                destination->stringLength = 0;
                return 0;
            }
            // The name points into the destination's own stringBuffer, so it lives as long as that
            // buffer and must not be freed by itself.
            to.roleName = destination->stringBuffer + destination->stringLength;
            std::memcpy(to.roleName, from.roleName, size);
            destination->stringLength += static_cast<uint32_t>(size);
        }
        to.quorumCount = from.quorumCount;
        // Raised only after the group is complete, so the length covers finished elements only.
        ++destination->length;
    }
    return 1;
}

// The flag and waiting times are written before the groups are tried. If the group copy fails,
// they keep the new values while the group list is empty.
int PRESAvailabilityQosPolicy_copy(struct PRESAvailabilityQosPolicy *destination,
                                   const struct PRESAvailabilityQosPolicy *source) {
    destination->enableRequiredGroups = source->enableRequiredGroups;
    destination->maxDataAvailabilityWaitingTime = source->maxDataAvailabilityWaitingTime;
    destination->maxEndpointAvailabilityWaitingTime = source->maxEndpointAvailabilityWaitingTime;
    return PRESSequenceEndpointGroup_copy(&destination->requiredMatchedEndpointGroups,
                                          &source->requiredMatchedEndpointGroups);
}

// Returns 1 for a match and 0 otherwise. An allocation failure in partitionText also gives 0, so
// the caller cannot tell it from a plain mismatch.
int PRESPartitionQosPolicy_hasMatchingElement(const struct PRESPartitionQosPolicy *a,
                                              const struct PRESPartitionQosPolicy *b,
                                              char delimiter, int allowNoPartition,
                                              int defaultPartitionMatchAll) {
    char *ownedA = nullptr;
    char *ownedB = nullptr;
    bool ok = true;
    const char *ta = partitionText(a, &ownedA, &ok);
    const char *tb = partitionText(b, &ownedB, &ok);
    const bool match =
        ok && partitionsMatch(ta, tb, delimiter, allowNoPartition, defaultPartitionMatchAll);
    // The texts may point into these copies, so they are released only after matching. A pointer
    // is still null where the policy's own buffer or the literal was used.
    MOXOsapiHeap_freeString(ownedA);
    MOXOsapiHeap_freeString(ownedB);
    return match ? 1 : 0;
}

// Expects a destination whose pointers are null: they are overwritten without being freed, and a
// null source text leaves its counterpart untouched. On failure, what was allocated so far stays
// in the destination for PRESContentFilterProperty_finalize to release.
int PRESContentFilterProperty_copy(struct PRESContentFilterProperty *destination,
                                   const struct PRESContentFilterProperty *source) {
    char *const *from[] = {&source->contentFilterName, &source->relatedTopicName,
                           &source->filterName, &source->filterExpression};
    // Must list the members in the same order as the array above, since the loop pairs them by
    // index.
    char **to[] = {&destination->contentFilterName, &destination->relatedTopicName,
                   &destination->filterName, &destination->filterExpression};
    uint64_t total = 0;
    for (size_t i = 0; i < std::size(from); ++i) {
        const char *text = *from[i];
        if (text == nullptr) {
            continue;
        }
        const size_t length = std::strlen(text);
        if (!MOXOsapiHeap_allocateString(to[i], length)) {
            return 0;
        }
        std::memcpy(*to[i], text, length + 1);
        // Counts each terminator as well, because the source length covers the texts with theirs.
        // Null texts add nothing.
        total += length + 1;
    }
    if (source->parameters != nullptr) {
        // The parameter block is what the length leaves after the texts; a
        // length that does not even hold the texts is refused.
        if (total > source->length) {
            return 0;
        }
        // The texts "cf", "T", "SQL" and "x>1" take 3 + 2 + 4 + 4 = 13 octets, so a source length
        // of 20 leaves 7 for the parameters. The check above keeps this subtraction from wrapping.
        const uint64_t size = source->length - total;
        // At least one octet is requested, so an empty but present block in the source becomes a
        // present block in the copy.
        if (!MOXOsapiHeap_allocateBufferAligned(&destination->parameters, size != 0 ? size : 1,
                                                MOX_OSAPI_HEAP_ALIGNMENT_DEFAULT)) {
            return 0;
        }
        if (size != 0) {
            std::memcpy(destination->parameters, source->parameters, size);
        }
    }
    destination->parameterCount = source->parameterCount;
    return 1;
}

// Each member goes back through the release call that pairs with its allocation: strings by
// freeString, the parameter block by freeBufferAligned. Pointers and count are cleared, so the
// record can be finalized again or filled by a new copy.
void PRESContentFilterProperty_finalize(struct PRESContentFilterProperty *property) {
    char **texts[] = {&property->contentFilterName, &property->relatedTopicName,
                      &property->filterName, &property->filterExpression};
    for (char **text : texts) {
        MOXOsapiHeap_freeString(*text);
        *text = nullptr;
    }
    MOXOsapiHeap_freeBufferAligned(property->parameters);
    property->parameters = nullptr;
    property->parameterCount = 0;
}

} // extern "C"
