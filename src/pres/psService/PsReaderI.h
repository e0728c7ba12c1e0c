// What the local reader's sources share (private to the module): the
// reader record's area held for one operation, the main queue by entity
// kind, and the condition refresh and status reset after a read.
#ifndef pres_psService_PsReaderI_h
#define pres_psService_PsReaderI_h
#include <cstdint>

#include "PsServiceI.h"
#include "pres/entityKind.hpp"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psReaderQueue.h"

// The read, query and index condition updates (the conditions' own code).
extern "C" {
void PRESReadCondition_updateTriggers(struct PRESPsServiceReaderRW *reader,
                                      struct REDAWorker *worker);
void PRESQueryCondition_updateTriggers(struct PRESPsServiceReaderRW *reader, int32_t index,
                                       struct REDAWorker *worker);
void PRESPsReader_updateIndexConditionChangesFnc(struct PRESPsServiceReaderRW *reader,
                                                 struct REDAWorker *worker);
}

namespace pres::psReader {

using psService::kSubmodule;
using psService::ServiceCursor;

inline PRESLocalEndpoint *endpointOf(PRESPsReader *reader) {
    return reinterpret_cast<PRESLocalEndpoint *>(reader);
}
inline const PRESLocalEndpoint *endpointOf(const PRESPsReader *reader) {
    return reinterpret_cast<const PRESLocalEndpoint *>(reader);
}
inline PRESPsService *serviceOf(const PRESLocalEndpoint *e) {
    return reinterpret_cast<PRESPsService *>(e->head.service);
}

// The reader's record with its read-write area modified (its exclusive area
// entered) until the scope ends. A failed start, goto or modify is logged
// and leaves area() NULL; a reader that is not enabled is logged ("%s
// already destroyed", or quiet when asked) and leaves enabled() false with
// the area held.
class ReaderArea {
  public:
    ReaderArea(PRESPsReader *reader, REDAWorker *worker, bool logNotEnabled = true);
    ReaderArea(const ReaderArea &) = delete;
    ReaderArea &operator=(const ReaderArea &) = delete;

    PRESPsServiceReaderRW *area() const { return rw_; }
    bool enabled() const { return rw_ != nullptr && enabled_; }
    PRESLocalEndpoint *endpoint() const { return endpoint_; }
    uint32_t objectId() const { return endpoint_->head.entity.guid.objectId; }
    const ServiceCursor &cursor() const { return cursor_; }

  private:
    PRESLocalEndpoint *endpoint_;
    ServiceCursor cursor_;
    PRESPsServiceReaderRW *rw_ = nullptr;
    bool enabled_ = false;
};

// The entity-kind table: the unkeyed queue for the unkeyed kinds, the keyed
// queue for every other.
inline bool hasKeyedMainQueue(uint32_t objectId) {
    return !pavo::pres::isUnkeyed(objectId);
}
inline PRESCstReaderCollator *keyedQueue(const PRESPsServiceReaderRW *rw) {
    return static_cast<PRESCstReaderCollator *>(rw->queue);
}
inline PRESPsReaderQueue *unkeyedQueue(const PRESPsServiceReaderRW *rw) {
    return static_cast<PRESPsReaderQueue *>(rw->queue);
}

// The query-condition change area: word 0 the changed conditions, words 1
// to 32 their new states.
struct QueryConditionChanges {
    uint32_t words[33] = {};
};

// Brings the read, query and index conditions up to date from what the
// queue calls reported.
void refreshConditions(PRESPsServiceReaderRW *rw, uint32_t readConditionState,
                       QueryConditionChanges &changes, REDAWorker *worker);
// Clears the data-available pending flag and the reader's data-available
// and the subscriber's data-on-readers status bits.
void resetDataAvailable(PRESPsServiceReaderRW *rw, REDAWorker *worker);

} // namespace pres::psReader

#endif
