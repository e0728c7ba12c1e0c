/* pres/pres_qos.h: the QoS policy records of topics, writers, readers and
 * remote endpoints, with their compare and copy operations.
 *
 * A compare returns 0 when the two records are equal in every member it
 * covers and otherwise a nonzero value whose sign orders them; members a
 * compare does not cover never make records unequal. Durations compare
 * seconds (signed), then fractions (unsigned). Texts compare bytewise, two
 * NULL texts equal and NULL before any text. No operation locks. */
#ifndef pres_qos_h
#define pres_qos_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* -1 in a count means unlimited. */
struct PRESAllocationSettings {
    int32_t initial;
    int32_t maximal;
    int32_t increment;
};

struct PRESHistoryQosPolicy {
    int32_t kind;
    int32_t depth;
};

struct PRESResourceLimitsQosPolicy {
    struct PRESAllocationSettings sampleCount;
    struct PRESAllocationSettings instanceCount;
    int32_t maxSamplesPerInstance;
    int32_t resourceLimitsReserved;
};

struct PRESReliabilityQosPolicy {
    int32_t kind;
    struct MOXNtpTime maxBlockingTime;
    int32_t acknowledgmentKind;
    int32_t instanceStateConsistencyKind;
};

struct PRESDestinationOrderQosPolicy {
    int32_t kind;
    int32_t scope;
    struct MOXNtpTime sourceTimestampTolerance;
};

struct PRESOwnershipQosPolicy {
    int32_t kind;
};

struct PRESServiceQosPolicy {
    int32_t kind;
};

struct PRESLivelinessQosPolicy {
    int32_t kind;
    struct MOXNtpTime leaseDuration;
    int32_t assertionsPerLeaseDuration;
};

struct PRESPresentationQosPolicy {
    int32_t accessScope;
    int32_t coherentAccess;
    int32_t orderedAccess;
};

/* Durable storage of a writer history or reader state. The two names are
 * heap strings owned by the record (buffers of
 * PRES_PERSISTENT_STORAGE_FILE_NAME_BUFFER_SIZE octets when a copy allocated
 * them), or NULL. */
#define PRES_PERSISTENT_STORAGE_FILE_NAME_BUFFER_SIZE 256
struct PRESPersistentStorageSettings {
    int32_t enable;
    char *fileName;
    char *traceFileName;
    int32_t journalKind;
    int32_t synchronizationKind;
    int32_t vacuum;
    int32_t restore;
    struct PRESAllocationSettings writerInstanceCacheAllocation;
    struct PRESAllocationSettings writerSampleCacheAllocation;
    int32_t inMemoryState;
    int32_t storageReserved;
};

struct PRESDurabilityQosPolicy {
    int32_t kind;
    int32_t directCommunication;
    int32_t durabilityReserved;
    struct PRESPersistentStorageSettings storageSettings;
};

struct PRESDurabilityServiceQosPolicy {
    struct MOXNtpTime serviceCleanupDelay;
    struct PRESHistoryQosPolicy history;
    struct PRESResourceLimitsQosPolicy resourceLimits;
};

struct PRESTypeConsistencyEnforcementQosPolicy {
    int32_t kind;
    unsigned char ignoreSequenceBounds;
    unsigned char ignoreStringBounds;
    unsigned char ignoreMemberNames;
    unsigned char preventTypeWidening;
    unsigned char forceTypeValidation;
    unsigned char ignoreEnumLiteralNames;
};

struct PRESTopicQueryPublicationProperty {
    int32_t enable;
    int32_t topicQueryPublicationSetting;
};

struct PRESTopicQueryDispatchQosPolicy {
    int32_t enable;
    struct MOXNtpTime publicationPeriod;
    int32_t samplesPerPeriod;
};

struct PRESBatchQosPolicy {
    int32_t enable;
    int32_t maxDataBytes;
    int32_t maxMetaDataBytes;
    int32_t maxSamples;
    struct MOXNtpTime maxFlushDelay;
    struct MOXNtpTime sourceTimestampResolution;
    int32_t threadSafeWrite;
};

struct PRESDataReaderResourceLimitsInstanceReplacementSettings {
    int32_t aliveInstanceRemoval;
    int32_t disposedInstanceRemoval;
    int32_t noWritersInstanceRemoval;
};

#define PRES_DATA_REPRESENTATION_MAX_COUNT 4
/* Up to four data representation ids (pres/pres_common.h). */
struct PRESDataRepresentationBoundedSeq {
    int32_t maximum; /* always 4 */
    int32_t length;
    int16_t ids[PRES_DATA_REPRESENTATION_MAX_COUNT];
};

/* An empty id list stands for the single id XCDR. A length outside 0..4 is
 * read as 4 by every operation. */
struct PRESDataRepresentationQosPolicy {
    int32_t maximum; /* always 4 */
    int32_t length;
    int16_t ids[PRES_DATA_REPRESENTATION_MAX_COUNT];
    uint32_t compressionIds;            /* mask of PRES_COMPRESSION_ID_ bits */
    int32_t writerCompressionLevel;     /* default 10 */
    int32_t writerCompressionThreshold; /* octets, default 8192 */
};

/* Partition names in one text separated by a delimiter; length 0 or no
 * buffer is the default partition. */
struct PRESPartitionQosPolicy {
    uint32_t maximum;
    uint32_t length; /* octets */
    char *buffer;
};

struct PRESEndpointGroup {
    char *roleName; /* in the sequence's string space */
    int32_t quorumCount;
};

struct PRESSequenceEndpointGroup {
    uint32_t maximum;
    uint32_t length;
    struct PRESEndpointGroup *buffer;
    uint32_t stringMaximum;
    uint32_t stringLength;
    char *stringBuffer;
};

struct PRESAvailabilityQosPolicy {
    int32_t enableRequiredGroups;
    struct MOXNtpTime maxDataAvailabilityWaitingTime;
    struct MOXNtpTime maxEndpointAvailabilityWaitingTime;
    struct PRESSequenceEndpointGroup requiredMatchedEndpointGroups;
};

/* length counts the octets of the four texts with their terminators and of
 * the parameter block. A record laid over one buffer (maximum octets, at
 * buffer) keeps the texts in it in this order; a copy made by
 * PRESContentFilterProperty_copy owns its texts and parameter block instead
 * and has no buffer. */
struct PRESContentFilterProperty {
    uint32_t maximum;
    uint32_t length;
    char *buffer;
    char *contentFilterName;
    char *relatedTopicName;
    char *filterName;
    char *filterExpression;
    char *parameters; /* packed NUL-terminated texts */
    int32_t parameterCount;
};

PAVO_EXPORT int PRESHistoryQosPolicy_compare(const struct PRESHistoryQosPolicy *a,
                                             const struct PRESHistoryQosPolicy *b);
PAVO_EXPORT int PRESResourceLimitsQosPolicy_compare(const struct PRESResourceLimitsQosPolicy *a,
                                                    const struct PRESResourceLimitsQosPolicy *b);
PAVO_EXPORT int PRESReliabilityQosPolicy_compare(const struct PRESReliabilityQosPolicy *a,
                                                 const struct PRESReliabilityQosPolicy *b);
PAVO_EXPORT int
PRESDestinationOrderQosPolicy_compare(const struct PRESDestinationOrderQosPolicy *a,
                                      const struct PRESDestinationOrderQosPolicy *b);
PAVO_EXPORT int PRESOwnershipQosPolicy_compare(const struct PRESOwnershipQosPolicy *a,
                                               const struct PRESOwnershipQosPolicy *b);
PAVO_EXPORT int PRESServiceQosPolicy_compare(const struct PRESServiceQosPolicy *a,
                                             const struct PRESServiceQosPolicy *b);
PAVO_EXPORT int PRESLivelinessQosPolicy_compare(const struct PRESLivelinessQosPolicy *a,
                                                const struct PRESLivelinessQosPolicy *b);
/* accessScope, then the two flags by difference. */
PAVO_EXPORT int PRESPresentationQosPolicy_compare(const struct PRESPresentationQosPolicy *a,
                                                  const struct PRESPresentationQosPolicy *b);
/* kind, directCommunication (by difference), durabilityReserved, then of the
 * storage settings enable, journalKind, synchronizationKind, vacuum,
 * fileName and traceFileName; the rest is not compared. */
PAVO_EXPORT int PRESDurabilityQosPolicy_compare(const struct PRESDurabilityQosPolicy *a,
                                                const struct PRESDurabilityQosPolicy *b);
PAVO_EXPORT int
PRESDurabilityServiceQosPolicy_compare(const struct PRESDurabilityServiceQosPolicy *a,
                                       const struct PRESDurabilityServiceQosPolicy *b);
PAVO_EXPORT int PRESTypeConsistencyEnforcementQosPolicy_compare(
    const struct PRESTypeConsistencyEnforcementQosPolicy *a,
    const struct PRESTypeConsistencyEnforcementQosPolicy *b);
PAVO_EXPORT int
PRESTopicQueryPublicationProperty_compare(const struct PRESTopicQueryPublicationProperty *a,
                                          const struct PRESTopicQueryPublicationProperty *b);
PAVO_EXPORT int
PRESTopicQueryDispatchQosPolicy_compare(const struct PRESTopicQueryDispatchQosPolicy *a,
                                        const struct PRESTopicQueryDispatchQosPolicy *b);
PAVO_EXPORT int PRESBatchQosPolicy_compare(const struct PRESBatchQosPolicy *a,
                                           const struct PRESBatchQosPolicy *b);
PAVO_EXPORT int PRESDataReaderResourceLimitsInstanceReplacementSettings_compare(
    const struct PRESDataReaderResourceLimitsInstanceReplacementSettings *a,
    const struct PRESDataReaderResourceLimitsInstanceReplacementSettings *b);
/* length, then the octets. */
PAVO_EXPORT int PRESPartitionQosPolicy_compare(const struct PRESPartitionQosPolicy *a,
                                               const struct PRESPartitionQosPolicy *b);
PAVO_EXPORT int PRESSequenceEndpointGroup_compare(const struct PRESSequenceEndpointGroup *a,
                                                  const struct PRESSequenceEndpointGroup *b);
PAVO_EXPORT int PRESAvailabilityQosPolicy_compare(const struct PRESAvailabilityQosPolicy *a,
                                                  const struct PRESAvailabilityQosPolicy *b);

/* 0 for two NULL policies, -1 when one is NULL or the lengths differ, else
 * the ids bytewise; the empty list is not read as {XCDR} here, and the
 * compression members are not compared. */
PAVO_EXPORT int
PRESDataRepresentationQosPolicy_compare(const struct PRESDataRepresentationQosPolicy *a,
                                        const struct PRESDataRepresentationQosPolicy *b);
PAVO_EXPORT int
PRESDataRepresentationBoundedSeq_copy(struct PRESDataRepresentationBoundedSeq *destination,
                                      const struct PRESDataRepresentationBoundedSeq *source);
PAVO_EXPORT int
PRESDataRepresentationQosPolicy_copy(struct PRESDataRepresentationQosPolicy *destination,
                                     const struct PRESDataRepresentationQosPolicy *source);
/* ORs into *mask bit 1 for an XCDR id and bit 2 for an XCDR2 id; a NULL or
 * empty policy counts as {XCDR}. */
PAVO_EXPORT void PRESDataRepresentationQosPolicy_toDataRepresentationCdrSupportMask(
    const struct PRESDataRepresentationQosPolicy *policy, uint32_t *mask);

/* Copies the durability policy. With takeStrings the destination frees its
 * file names and takes over the source's (the source must no longer free
 * them). Otherwise each name is copied into the destination's buffer; a
 * destination without one gets a buffer when allocate is set and stays NULL
 * when it is not. 0 (logged) for a name of 256 characters or more or an
 * exhausted heap; what was copied before stays. */
PAVO_EXPORT int PRESDurabilityQosPolicy_copy(struct PRESDurabilityQosPolicy *destination,
                                             struct PRESDurabilityQosPolicy *source,
                                             int takeStrings, int allocate);
/* Frees the two file names and sets them NULL. */
PAVO_EXPORT void PRESDurabilityQosPolicy_finalize(struct PRESDurabilityQosPolicy *policy);

/* Empties the destination, then copies each role name into its string space
 * and the quorum counts; 0 (logged) when the destination's entries or string
 * space are too small. */
PAVO_EXPORT int PRESSequenceEndpointGroup_copy(struct PRESSequenceEndpointGroup *destination,
                                               const struct PRESSequenceEndpointGroup *source);
PAVO_EXPORT int PRESAvailabilityQosPolicy_copy(struct PRESAvailabilityQosPolicy *destination,
                                               const struct PRESAvailabilityQosPolicy *source);

/* Whether two partition lists match. allowNoPartition and
 * defaultPartitionMatchAll are the participant's "allow_no_partition" and
 * "default_partition_match_all" settings. */
PAVO_EXPORT int PRESPartitionQosPolicy_hasMatchingElement(const struct PRESPartitionQosPolicy *a,
                                                          const struct PRESPartitionQosPolicy *b,
                                                          char delimiter, int allowNoPartition,
                                                          int defaultPartitionMatchAll);

/* Gives the destination its own heap copies of the source's texts and
 * parameter block. The destination's members must be NULL (finalized or
 * zero-filled). 0 when the heap is exhausted, or when the texts do not fit
 * in the source's length; the caller then finalizes the destination. */
PAVO_EXPORT int PRESContentFilterProperty_copy(struct PRESContentFilterProperty *destination,
                                               const struct PRESContentFilterProperty *source);
/* Frees what a copy allocated and sets the members NULL and the count 0. */
PAVO_EXPORT void PRESContentFilterProperty_finalize(struct PRESContentFilterProperty *property);

PAVO_END_C_DECLS
#endif
