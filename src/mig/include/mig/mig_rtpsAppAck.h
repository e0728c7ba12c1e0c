/* mig/mig_rtpsAppAck.h: the contents of the vendor submessages about virtual
 * writers. MIGRtpsAppAck holds an APP_ACK or APP_ACK_CONF (per virtual
 * writer: its GUID, acknowledged intervals with optional response data, an
 * epoch); MIGRtpsWriterInfoList holds the body of a HEARTBEAT_VIRTUAL (per
 * writer: its virtual writers and four sequence numbers each).
 *
 * Each works in a list form, over caller-owned inline-list entries, or a
 * buffer form that reads the received octets in place without copying; one
 * iteration interface serves both. The readers never read past the octets
 * given: a malformed entry logs and gives NULL. Records belong to one thread;
 * the list operations run under whatever guards the caller's lists. */
#ifndef mig_rtpsAppAck_h
#define mig_rtpsAppAck_h
#include "cdr/cdr_stream.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_intervalList.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct MIGRtpsAppAck;

/* The interval handed out carries its count in userDataValid: 0 when the
 * interval's zero-count bit was set, else 1. */
struct MIGRtpsAppAckPerVirtualWriter {
    struct REDAInlineListNode node; /* node.list is NULL while in no app-ack */
    struct MIGRtpsGuid virtualWriterGuid;
    uint32_t epoch;
    struct MIGRtpsAppAck *parent;
    struct MOXCdrStream intervalStream; /* buffer form */
    uint16_t intervalCount;             /* buffer form */
    uint16_t intervalIndex;
    struct REDASequenceNumberInterval currentInterval;
    struct REDASequenceNumberIntervalList *intervalList; /* list form, or NULL */
    struct REDASequenceNumberInterval *singleInterval;   /* list form, or NULL */
    int32_t singleIntervalReturned;
};

struct MIGRtpsAppAck {
    int32_t isAppAck; /* 1 APP_ACK, 0 APP_ACK_CONF */
    struct MOXCdrStream stream;
    int32_t virtualWriterCount;
    struct MIGRtpsAppAckPerVirtualWriter current; /* buffer form */
    struct REDAInlineList *list;                  /* list form; NULL in the buffer form */
    struct REDAInlineListNode *iterator;
    int32_t index;
};

/* The body of an APP_ACK (after the entity ids) at *cursor, length octets in
 * the order of flags' E bit; *cursor moves past the body. Returns the
 * position after the virtual-writer count, NULL (with a count of 0) when the
 * body cannot hold the count. */
PAVO_EXPORT const char *MIGRtpsAppAck_setFromBuffer(struct MIGRtpsAppAck *appAck,
                                                    const char **cursor, int32_t length,
                                                    unsigned char flags);
PAVO_EXPORT const char *MIGRtpsAppAck_setConfFromBuffer(struct MIGRtpsAppAck *appAck,
                                                        const char **cursor, int32_t length,
                                                        unsigned char flags);
PAVO_EXPORT void MIGRtpsAppAck_setFromList(struct MIGRtpsAppAck *appAck,
                                           struct REDAInlineList *list);
/* The first call resets the iteration; NULL after the last or on a
 * malformed entry. */
PAVO_EXPORT struct MIGRtpsAppAckPerVirtualWriter *
MIGRtpsAppAck_getFirstVirtualWriter(struct MIGRtpsAppAck *appAck);
PAVO_EXPORT struct MIGRtpsAppAckPerVirtualWriter *
MIGRtpsAppAck_getNextVirtualWriter(struct MIGRtpsAppAck *appAck);
/* A list-form entry, in no list. */
PAVO_EXPORT void MIGRtpsAppAckPerVirtualWriter_initialize(
    struct MIGRtpsAppAckPerVirtualWriter *entry, const struct MIGRtpsGuid *virtualWriterGuid,
    struct REDASequenceNumberIntervalList *intervalList,
    struct REDASequenceNumberInterval *singleInterval, uint32_t epoch);
PAVO_EXPORT struct REDASequenceNumberInterval *
MIGRtpsAppAckPerVirtualWriter_getFirstInterval(struct MIGRtpsAppAckPerVirtualWriter *entry,
                                               struct REDAWorker *worker);
PAVO_EXPORT struct REDASequenceNumberInterval *
MIGRtpsAppAckPerVirtualWriter_getNextInterval(struct MIGRtpsAppAckPerVirtualWriter *entry,
                                              struct REDAWorker *worker);
/* Sets the parent and appends the entry to its list unless it is in one. */
PAVO_EXPORT void MIGRtpsAppAck_assertVirtualWriter(struct MIGRtpsAppAck *appAck,
                                                   struct MIGRtpsAppAckPerVirtualWriter *entry);
PAVO_EXPORT void
MIGRtpsAppAckPerVirtualWriter_assertToParent(struct MIGRtpsAppAckPerVirtualWriter *entry);
PAVO_EXPORT void
MIGRtpsAppAckPerVirtualWriter_removeFromParent(struct MIGRtpsAppAckPerVirtualWriter *entry);

/* ---- virtual-writer information of HEARTBEAT_VIRTUAL ---- */

struct MIGRtpsWriterInfoList;

struct MIGRtpsVirtualWriterInfo {
    struct REDAInlineListNode node;
    struct MIGRtpsGuid virtualWriterGuid;
    struct REDASequenceNumber lastReceivedVirtualSn;
    struct REDASequenceNumber lastAvailableVirtualSn;
    struct REDASequenceNumber lastReceivedRtpsSn;
    struct REDASequenceNumber lastAvailableRtpsSn;
};

struct MIGRtpsWriterInfo {
    struct REDAInlineListNode node;
    /* Buffer form: the HEARTBEAT_VIRTUAL writer's GUID, with the objectId read
     * from the wire when writer ids are present. */
    struct MIGRtpsGuid writerGuid;
    struct MIGRtpsWriterInfoList *parent;
    struct REDAInlineList virtualWriters; /* list form */
    struct REDAInlineListNode *virtualIterator;
    struct MIGRtpsVirtualWriterInfo current; /* buffer form */
    uint32_t virtualWriterCount;             /* buffer form */
};

struct MIGRtpsWriterInfoList {
    struct REDAInlineList *list; /* list form; NULL in the buffer form */
    struct MOXCdrStream stream;  /* buffer form */
    struct MIGRtpsWriterInfo current;
    struct MIGRtpsWriterInfo *currentWriter; /* list form */
    int32_t writerIterationStarted;
    int32_t virtualIterationStarted;
    uint32_t nextVirtualWriter;
    uint32_t nextWriter;
    int32_t writerIds;      /* 0x04 */
    int32_t virtualGuids;   /* 0x02 */
    int32_t noVirtualLists; /* 0x08 */
    uint32_t writerCount;
    uint32_t writerIdOffset; /* of the current entry's writer id in the stream */
};

PAVO_EXPORT int MIGRtpsWriterInfoList_initFromInlineList(struct MIGRtpsWriterInfoList *list,
                                                         struct REDAInlineList *inlineList);
/* Octets of a HEARTBEAT_VIRTUAL body between the entity ids and the count. */
PAVO_EXPORT int MIGRtpsWriterInfoList_initFromBuffer(struct MIGRtpsWriterInfoList *list,
                                                     const char *octets, int32_t length,
                                                     unsigned char flags,
                                                     const struct MIGRtpsGuid *writerGuid);
/* List form only: -1 for a buffer-form list. */
PAVO_EXPORT int32_t
MIGRtpsWriterInfoList_getWriterInfoListSize(const struct MIGRtpsWriterInfoList *list);
PAVO_EXPORT struct MIGRtpsWriterInfo *
MIGRtpsWriterInfoList_getFirstWriterInfo(struct MIGRtpsWriterInfoList *list);
PAVO_EXPORT struct MIGRtpsWriterInfo *
MIGRtpsWriterInfoList_getNextWriterInfo(struct MIGRtpsWriterInfoList *list);
PAVO_EXPORT int MIGRtpsWriterInfoList_skipToNextWriterInfo(struct MIGRtpsWriterInfoList *list);
PAVO_EXPORT int32_t
MIGRtpsWriterInfo_getVirtualWriterInfoListSize(const struct MIGRtpsWriterInfo *writerInfo);
PAVO_EXPORT struct MIGRtpsVirtualWriterInfo *
MIGRtpsWriterInfo_getFirstVirtualWriterInfo(struct MIGRtpsWriterInfo *writerInfo);
PAVO_EXPORT struct MIGRtpsVirtualWriterInfo *
MIGRtpsWriterInfo_getNextVirtualWriterInfo(struct MIGRtpsWriterInfo *writerInfo);
/* Buffer form: 1 when the writer id read for the current entry is its
 * objectId. */
PAVO_EXPORT int MIGRtpsWriterInfo_checkWriterId(const struct MIGRtpsWriterInfo *writerInfo);
PAVO_EXPORT int MIGRtpsWriterInfoList_addWriterInfo(struct MIGRtpsWriterInfoList *list,
                                                    struct MIGRtpsWriterInfo *writerInfo);
PAVO_EXPORT int MIGRtpsWriterInfoList_removeAllWriterInfo(struct MIGRtpsWriterInfoList *list);
/* The body octets between the entity ids and the count, and the flags
 * (0x02, 0x04, 0x08) to send with them; -1 for a buffer-form list. */
PAVO_EXPORT int32_t MIGRtpsWriterInfoList_getSerializedSizeAndFlags(
    const struct MIGRtpsWriterInfoList *list, unsigned char *flags);
/* The largest last available virtual sequence number of that virtual writer
 * over every writer entry, unknown when none; 0 without any writer entry. */
PAVO_EXPORT int
MIGRtpsWriterInfoList_getLastAvailableVirtualSn(struct MIGRtpsWriterInfoList *list,
                                                struct REDASequenceNumber *sn,
                                                const struct MIGRtpsGuid *virtualWriterGuid);

PAVO_END_C_DECLS
#endif
