/* pres/pres_psReaderLocalData.h: a sample the outer library adds to one of a
 * reader's remote writer queues itself, in place of a received DATA. */
#ifndef pres_psReaderLocalData_h
#define pres_psReaderLocalData_h
#include "mig/mig_rtps.h"
#include "pres/pres_identity.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>

/* Lifecycle flags. */
#define PRES_PS_READER_LOCAL_DATA_DISPOSE 0x1
#define PRES_PS_READER_LOCAL_DATA_UNREGISTER 0x2

struct PRESPsReaderLocalData {
    /* The user sample, or NULL (a dispose or unregister by key hash). */
    const void *sample;
    /* Its key hash with length and kind (kind 0: none; the queue computes
     * it from the sample). */
    struct MIGRtpsKeyHash keyHash;
    int32_t keyHashKind;
    int32_t lifecycleFlags;
    /* {-1, 0xFFFFFFFF}: the queue numbers the sample after the writer
     * queue's last local number. */
    struct REDASequenceNumber sequenceNumber;
    int64_t sourceTimestampSec;
    uint32_t sourceTimestampNanosec;
    /* GUIDs in network order, all zero when absent; sequence numbers
     * {-1, 0xFFFFFFFF} when absent. */
    struct PRESOctetGuid originalWriterGuid;
    struct REDASequenceNumber originalWriterSequenceNumber;
    struct PRESOctetGuid relatedOriginalWriterGuid;
    struct REDASequenceNumber relatedOriginalWriterSequenceNumber;
    struct PRESOctetGuid sourceGuid;
    struct PRESOctetGuid relatedSourceGuid;
    struct PRESOctetGuid relatedReaderGuid;
    /* ORed into the sample's flag word when non-zero. */
    int32_t statusFlags;
};

#endif
