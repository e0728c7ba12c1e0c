// What the unkeyed reader queue's files share (private to the module).
#ifndef pres_psReaderQueue_PsReaderQueueI_h
#define pres_psReaderQueue_PsReaderQueueI_h
#include "log/PresLog.h"
#include "pres/pres_psReaderQueue.h"
#include "readerQueue/ReaderQueueWireI.h"

extern "C" {
// The status bits of the queue's read-condition state.
uint32_t PRESPsReaderQueue_getStatusBits(const struct PRESPsReaderQueue *queue);
// Counts one sample more (delta 1) or less (-1) held by entries.
void PRESPsReaderQueue_countEntrySample(struct PRESPsReaderQueue *queue, int32_t delta);
// The largest serialized size a sample of this reader may have.
int32_t PRESPsReaderQueue_getMaxSerializedSize(const struct PRESPsReaderQueue *queue);
// Unlinks one sample from its entry and gives it back (user sample and
// pool buffer); the entry stays.
void PRESPsReaderQueue_returnQueueSample(struct PRESPsReaderQueue *queue,
                                         struct PRESPsReaderQueueSample *sample);
// The instance becomes ALIVE and NEW again, the not-alive sample withdrawn.
void PRESPsReaderQueue_becomeAlive(struct PRESPsReaderQueue *queue);
// Keep-last pruning of the application queue down to the history depth.
void PRESPsReaderQueue_pruneHistory(struct PRESPsReaderQueue *queue);
// Appends an entry to the application queue (not its counts).
void PRESPsReaderQueue_linkPolledEntry(struct PRESPsReaderQueue *queue,
                                       struct PRESPsReaderQueueEntry *entry);
// Links a physical writer asserted for the writer queue into its list (a
// record another writer queue holds stays there).
void PRESPsReaderQueue_linkPhysicalWriter(struct PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                                          struct PRESReaderQueuePhysicalWriter *physicalWriter,
                                          int32_t existed);
struct PRESPresentationQosPolicy
PRESPsReaderQueue_writerPresentation(const struct PRESPsReaderQueueRemoteWriterQueue *writerQueue);
// Takes a committed entry out of the application queue (not its counts).
void PRESPsReaderQueue_unlinkPolledEntry(struct PRESPsReaderQueue *queue,
                                         struct PRESPsReaderQueueEntry *entry);
// The commit walk from sn for one entry that it would take at once (the
// writer queue has nothing pending, the entry is at or below sn and no
// coherent access waits on it), without the entry entering the pending
// list. Its pending and writer counts must already cover it, as for an
// entry in the list. The outputs, the result and the writer queue's next
// committal number are the walk's.
int PRESPsReaderQueue_commitUnpendingEntry(
    struct PRESPsReaderQueue *queue, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason,
    struct PRESPsReaderQueueRemoteWriterQueue *writerQueue, struct PRESPsReaderQueueEntry *entry,
    const struct REDASequenceNumber *sn, const struct MOXNtpTime *receptionTime,
    const struct MOXNtpTime *now, uint32_t *changedQueryConditions, struct REDAWorker *worker);
}

namespace pavo::pres::psq {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_READER_QUEUE;
constexpr int32_t kNoOwnerStrength = static_cast<int32_t>(0x80000000u);

inline bool isZero(const MIGRtpsGuid &g) {
    const MIGRtpsGuid zero{};
    return MIGRtpsGuid_compareFunction(&g, &zero) == 0;
}
inline bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return MIGRtpsGuid_compareFunction(&a, &b) == 0;
}
// Seconds at most 0xFFFFFFFE.
inline bool isFinite(const MOXNtpTime &t) {
    return !MOXNtpTime_isInfinite(t);
}
inline const char *nameOr(const char *name) {
    return name != nullptr ? name : "";
}

// Takes an entry out of the application queue, expired or emptied (its
// unread samples count as expired); a lent entry waits for finish.
void removePolledEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry);
// Every entry of the application queue whose lifespan has passed at now.
void removeExpiredEntries(PRESPsReaderQueue *queue, const MOXNtpTime &now);
// Takes the not-alive sample out of the queue (taken or purged).
void removeNotAliveSample(PRESPsReaderQueue *queue, uint32_t *changed);

// The query-condition counts following the queue (changed: the changed
// words, may be NULL): a NOT_READ sample read; a sample leaving the queue
// (in the state it has now; it leaves the filter queues); the not-alive
// sample counted in (+1) or out (-1) of every active slot, or read; an
// entry committed, evaluated for every active slot (changed: the one word
// of the changed slots the commit paths report).
void queryConditionsRead(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample,
                         uint32_t *changed);
void queryConditionsLeave(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample,
                          uint32_t *changed);
void queryConditionsNotAlive(PRESPsReaderQueue *queue, int32_t delta, uint32_t *changed);
void queryConditionsNotAliveRead(PRESPsReaderQueue *queue, uint32_t *changed);
void queryConditionsCommit(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry,
                           uint32_t *changed);
// The queue's view or instance state changed: every active slot's word with
// it (marked in changed[0] only; a read's refresh writes the words).
void queryConditionsStateChanged(const PRESPsReaderQueue *queue, uint32_t *changed);
// The index manager following the queue: an entry's samples committed; a
// sample's state changed (read).
void indexCommittedEntry(PRESPsReaderQueue *queue, PRESPsReaderQueueEntry *entry);
void indexSampleStateChanged(PRESPsReaderQueue *queue, PRESPsReaderQueueSample *sample);
// Slot n when it is active, else NULL.
PRESPsReaderQueueQueryConditionContentFilterEntry *
activeQueryConditionSlot(const PRESPsReaderQueue *queue, int32_t n);
// The words of the slots marked changed, at the queue's state as it is now.
void queryConditionsRefresh(const PRESPsReaderQueue *queue, uint32_t *changed);

// A refused DATA ends the writer's last pending set when it follows it,
// right after its last sample or past numbers given up (at or below
// committedTo, the number the writer queue is committed up to), and is in
// another set or in none: the set is then known to have ended and is decided
// (PsReaderQueueCommit.cpp); the commit walk takes it. A DATA of that set
// that never fits ends it too, incomplete: the set can never be held whole.
// true when it did.
bool endLastHeldSet(PRESPsReaderQueueRemoteWriterQueue *writerQueue,
                    const pavo::pres::wire::RefusedData &data,
                    const REDASequenceNumber &committedTo);
// What a received DATA's inline QoS says before the DATA is stored, checked
// as the store checks it (PsReaderQueueInlineQos.cpp); false, *out as for an
// empty list, for a list the store would refuse. Nothing is logged.
bool inlineQosBeforeStore(MIGReceivedSample *received, pavo::pres::wire::ListBeforeStore *out);

} // namespace pavo::pres::psq

#endif
