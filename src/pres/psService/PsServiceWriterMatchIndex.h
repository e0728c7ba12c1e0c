// The service's writer match records by local writer: one entry per record
// of "pres writer matching remote reader", keyed by the local object id and
// then the remote reader's GUID, so that a change of one local writer visits
// its own records instead of walking every record of the table (whose key
// leads with the remote GUID). An entry enters when the link asserts a
// record and leaves when the record is finalized. A record's area is its
// writer's, so threads holding different writers' areas change and read the
// index at once: each step below takes the index's own mutex, and readers
// get copies. An entry may outlive its record until it is finalized; its
// weak reference no longer reaches a removed record.
#ifndef pres_psService_PsServiceWriterMatchIndex_h
#define pres_psService_PsServiceWriterMatchIndex_h
#include <cstdint>

#include "pres/pres_psService.h"
#include "reda/reda_weakReference.h"

namespace pavo::pres::psService {

struct WriterMatchEntry {
    uint32_t localObjectId;
    MIGRtpsGuid remoteGuid;
    REDAWeakReference record; // the match record (not compared)
    const void *readWrite;    // its read-write area, which tells records apart (not compared)
};

// Made with the service; false logs. finalize takes a zeroed or finalized
// index too.
bool initializeWriterMatchIndex(PRESPsService *me);
void finalizeWriterMatchIndex(PRESPsService *me);

// The record of key enters the index, or takes the entry of its key; false
// logs.
bool indexWriterMatch(PRESPsService *me, const PRESPsServiceMatchingKey &key,
                      const REDAWeakReference &record, const void *readWrite);
// The entry of key leaves the index when it is the one of that read-write
// area; a key of the reader match table finds none.
void unindexWriterMatch(PRESPsService *me, const PRESPsServiceMatchingKey &key,
                        const void *readWrite);

// Up to capacity entries of the local writer in index order, from its first
// or after *after; the count copied. A count of capacity may mean more.
int writerMatchEntries(const PRESPsService *me, uint32_t localObjectId,
                       const WriterMatchEntry *after, WriterMatchEntry *out, int capacity);

} // namespace pavo::pres::psService

#endif
