/* pres/pres_sampleInfo.h: the information handed to the reader API with
 * every sample, and the loaned form the reader queues take from their pools. */
#ifndef pres_sampleInfo_h
#define pres_sampleInfo_h
#include "osapi/osapi_export.h"
#include "pres/pres_identity.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESSampleSignature;

/* An instance handle: a key hash, its length (16 when set) and its kind
 * (0 nil, 1 XCDR, 2 XCDR with MD5 forced, 3 XCDR2, 4 XCDR2 with MD5 forced). */
struct PRESInstanceHandle {
    unsigned char keyHash[16];
    int32_t length;
    int32_t kind;
};

#define PRES_INSTANCE_HANDLE_NIL                                                                   \
    { {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 16, 0 }

struct PRESSampleInfoTime {
    int64_t sec;
    uint32_t nanosec;
};

struct PRESSampleInfo {
    int32_t sampleState;
    int32_t viewState;
    int32_t instanceState;
    struct PRESSampleInfoTime sourceTimestamp;
    struct PRESInstanceHandle instanceHandle;
    struct PRESInstanceHandle publicationHandle;
    int32_t disposedGenerationCount;
    int32_t noWritersGenerationCount;
    int32_t sampleRank;
    int32_t generationRank;
    int32_t absoluteGenerationRank;
    int8_t validData;
    struct PRESSampleInfoTime receptionTimestamp;
    struct REDASequenceNumber publicationSequenceNumber;
    struct REDASequenceNumber receptionSequenceNumber;
    struct PRESOctetGuid publicationVirtualGuid;
    struct REDASequenceNumber publicationVirtualSequenceNumber;
    struct PRESOctetGuid originalPublicationVirtualGuid;
    struct REDASequenceNumber originalPublicationVirtualSequenceNumber;
    struct PRESOctetGuid relatedOriginalPublicationVirtualGuid;
    struct REDASequenceNumber relatedOriginalPublicationVirtualSequenceNumber;
    int32_t flags;
    struct PRESOctetGuid sourceGuid;
    struct PRESOctetGuid relatedSourceGuid;
    struct PRESOctetGuid relatedSubscriptionGuid;
    struct PRESOctetGuid topicQueryGuid;
    unsigned char sampleHash[16];
    int32_t sampleHashValid;
    struct PRESSampleSignature *sampleSignature;
    uint16_t encapsulationId;
    int32_t relatedEpochHigh;
    uint32_t relatedEpochLow;
    struct PRESCoherentSetInfo *coherentSetInfo;
};

/* A sample info lent by read or take; the outer library owns the area after
 * the info and initializes it through the queue's sample-info hooks. */
struct PRESLoanedSampleInfo {
    struct PRESSampleInfo info;
    void *loanedSample;
    void *queue;
};

PAVO_END_C_DECLS
#endif
