// The service's local writers by topic name: one entry per writer record
// whose topic name is set, so that a new remote reader meets only the
// writers of its topic instead of every writer of the service. Entries sort
// by topic name reference, then in the order the writer table's own walk
// visits its records (bucket, then key), so that a walk over one topic's
// entries meets its writers as the table walk would. The index changes only
// under the service's exclusive area (the writer table's), with the
// writer's record: added when the record is asserted, removed before it is
// removed.
#ifndef pres_psService_PsServiceWriterTopicIndex_h
#define pres_psService_PsServiceWriterTopicIndex_h
#include <cstdint>

#include "pres/pres_psService.h"
#include "reda/reda_weakReference.h"

struct REDACursor;

namespace pavo::pres::psService {

struct WriterTopicEntry {
    REDAWeakReference topic; // the topic name (its manager and index compared)
    int32_t bucket;          // the writer record's bucket in the writer table
    PRESPsServiceLocalEndpointKey writer;
    REDAWeakReference record; // the writer record (not compared)
};

// Made with the service; false logs. finalize takes a zeroed or finalized
// index too.
bool initializeWriterTopicIndex(PRESPsService *me);
void finalizeWriterTopicIndex(PRESPsService *me);

// The writer record cursor stands on (its key, read-only area and weak
// reference record) enters the index; false logs. A writer whose topic name
// is not set is no part of it (it matches no remote reader) and adding it
// succeeds. An entry left with the same place takes the new record.
bool indexWriterByTopic(PRESPsService *me, REDACursor *cursor, const REDAWeakReference &record);
// The writer record cursor stands on leaves the index, when it is there.
void unindexWriterByTopic(PRESPsService *me, REDACursor *cursor);

// Up to capacity entries of the topic in index order, from the start or
// after *after; the count copied. A count of capacity may mean more.
int writerTopicEntries(const PRESPsService *me, const REDAWeakReference &topic,
                       const WriterTopicEntry *after, WriterTopicEntry *out, int capacity);

} // namespace pavo::pres::psService

#endif
