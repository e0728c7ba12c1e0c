/* commend/commend_readerStatistics.h: the counters a reader service keeps per
 * local reader and per matched remote writer. Most come in pairs at an even
 * word (the total) and the next odd word (the change since the last read
 * that cleared the changes). */
#ifndef commend_readerStatistics_h
#define commend_readerStatistics_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define COMMEND_READER_STATISTICS_WORD_COUNT 36

/* Words of both records. */
#define COMMEND_READER_STAT_SAMPLES 0
#define COMMEND_READER_STAT_BYTES 2
#define COMMEND_READER_STAT_REJECTED_SAMPLES 4
#define COMMEND_READER_STAT_REJECTED_BYTES 6
#define COMMEND_READER_STAT_FRAGMENTS_STORED 31
#define COMMEND_READER_STAT_FRAGMENTS_DROPPED 32
#define COMMEND_READER_STAT_FRAGMENTED_SAMPLES 33
/* Words of COMMENDLocalReaderStatistics. */
#define COMMEND_LOCAL_READER_STAT_GAPS 24
#define COMMEND_LOCAL_READER_STAT_GAP_BYTES 26
/* Words of COMMENDMatchedPublicationStatistics. */
#define COMMEND_MATCHED_PUBLICATION_STAT_GAPS 20
#define COMMEND_MATCHED_PUBLICATION_STAT_GAP_BYTES 22
#define COMMEND_MATCHED_PUBLICATION_STAT_LAST_SN 28 /* a REDASequenceNumber */

struct COMMENDLocalReaderStatistics {
    int64_t words[COMMEND_READER_STATISTICS_WORD_COUNT];
};

struct COMMENDMatchedPublicationStatistics {
    int64_t words[COMMEND_READER_STATISTICS_WORD_COUNT];
};

PAVO_END_C_DECLS
#endif
