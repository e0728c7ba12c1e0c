// What the pub/sub service's sources share (private to the module).
#ifndef pres_psService_PsServiceI_h
#define pres_psService_PsServiceI_h
#include <cstdint>

#include "log/PresLog.h"
#include "participant/ParticipantCursor.h"
#include "pavo/wrapping.hpp"
#include "pres/pres_common.h"
#include "pres/pres_log.h"
#include "pres/pres_psService.h"
#include "reda/reda_cursor.h"
#include "reda/reda_log.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"

extern "C" {
// Test seam: when positive, the pool, table or cursor creation that brings
// it to 0 fails as its allocation would. -1 is off.
extern int PRESPsService_g_failCountdown;
}

namespace pavo::pres::psService {

constexpr int kSubmodule = PRES_SUBMODULE_MASK_PS_SERVICE;
constexpr int32_t kInt32Max = 0x7FFFFFFF;
// The level of the resend lists' area: above every other area, as nothing
// is entered while it is held.
constexpr int kResendListsAreaLevel = kInt32Max;

using pavo::pres::participant::setFailReason;

// True when the test seam fails this step.
bool injectedFailure();

// The generation of the writers' filter sets: raised by whoever adds or
// removes a filtered-reader record, changes or frees a match's content
// filter, or changes a remote reader's presence, before it leaves the area
// that guards the change. A write's filter step rebuilds the writer's plan
// when it finds another generation than the plan's.
inline void filterSetChanged(PRESPsService *me) {
    if (me != nullptr) {
        (void)__atomic_add_fetch(&me->filterGeneration, 1u, __ATOMIC_RELEASE);
    }
}
inline uint32_t filterGeneration(const PRESPsService *me) {
    return __atomic_load_n(&me->filterGeneration, __ATOMIC_ACQUIRE);
}

// Moves a writer's filter epoch on. It wraps past the top and skips 0,
// which marks an instance holding no key-only filter result.
inline void advanceFilterEpoch(PRESPsServiceWriterRW *rw) {
    rw->filterEpoch = pavo::wrappingNext(rw->filterEpoch);
    if (rw->filterEpoch == 0) {
        rw->filterEpoch = 1;
    }
}

// A pool of buffers of a size at an alignment with one growth, thread-safe
// on request; NULL for a size outside 1..2^31-1 or when the seam fails it.
REDAFastBufferPool *newPool(int64_t size, int alignment, const PRESPsServiceGrowth &growth,
                            bool threadSafe, const char *typeName);
PRESPsServiceGrowth growthOf(const PRESPsServiceAllocation &a);

// A product or sum of pool limits computed in 64 bits: a maximum that does
// not fit becomes -1 (unlimited), an initial count is clamped.
inline int32_t wideMaximum(int64_t value) {
    return value < 0 || value > kInt32Max ? -1 : static_cast<int32_t>(value);
}
inline int32_t wideInitial(int64_t value) {
    return value > kInt32Max ? kInt32Max : static_cast<int32_t>(value < 0 ? 0 : value);
}

// The size of a record followed by a caller area of extension: the record
// rounded up to the area's alignment (at least minimumAlignment) plus its
// size; the bare record for size 0. false for a negative size or alignment,
// an alignment that is not a power of two, or a total above 2^31 - 1.
bool extendedRecordSize(int64_t recordSize, const PRESPsServiceExtension &extension,
                        int32_t minimumAlignment, int32_t *total, int32_t *alignment);

// Creation steps, each logging its own failure.
void fillOperations(PRESPsService *me);
void fillListeners(PRESPsService *me);
bool createPools(PRESPsService *me, const PRESPsServiceResourceProperty &resources);
void deletePools(PRESPsService *me);
bool createTables(PRESPsService *me, bool authentication, REDAWorker *worker);
bool createCursors(PRESPsService *me, bool authentication);
void destroyCursors(PRESPsService *me, REDAWorker *worker);

// Prunes the expired entries of an enabled writer's history.
void pruneWriterHistory(PRESWriterHistoryDriver *driver, const MOXNtpTime &now, REDAWorker *worker);

// The liveliness assertion period: lease / assertions at 1/65536-second
// resolution (the fraction's low 16 bits zero); INFINITE for an infinite
// lease. assertions must be positive.
MOXNtpTime assertionPeriod(const MOXNtpTime &lease, int32_t assertions);

// Gives a pooled name buffer back (when there is one and a pool) and clears
// the pointer.
void returnName(char **name, REDAFastBufferPool *pool);

// True for the print label that asks for the one-line form (no indent, no
// label, no line end).
inline bool compactName(const char *name) {
    return name == MOX_LOG_PRINT_DESCRIPTOR_COMPACT_SENTINEL;
}

// The head of a record print: indent and "name: " (neither in the one-line
// form), then "NULL" and the line end for a missing area. The line end to
// close the print with ("" in the one-line form), or NULL when the area was
// missing.
const char *printHead(const void *area, const char *name, int indent);

// The participant's property list, or NULL without a participant.
const PRESSequenceProperty *participantProperties(const PRESParticipant *participant);

// What the service's writer history plugins are initialized with.
PRESPsServicePluginContext pluginContext(const PRESPsService *me);

// The participant clock's time; zero without a clock.
MOXNtpTime serviceNow(const PRESPsService *me);

// The table's name for messages, and those of the tables most messages name.
const char *tableName(PRESPsServiceTable table);
inline const char *writerTable() {
    return tableName(PRES_PS_SERVICE_TABLE_WRITER);
}
inline const char *readerTable() {
    return tableName(PRES_PS_SERVICE_TABLE_READER);
}
inline const char *remoteWriterTable() {
    return tableName(PRES_PS_SERVICE_TABLE_REMOTE_WRITER);
}
inline const char *remoteReaderTable() {
    return tableName(PRES_PS_SERVICE_TABLE_REMOTE_READER);
}

// The reliability kind of a reliable endpoint.
constexpr int32_t kReliable = 2;

// The reader table's name, for messages (a reference, so that no source
// initializes a copy when the library loads).
static constexpr const char *const &kReaderTable = PRES_PS_SERVICE_TABLE_NAME_READER;

// A started per-worker cursor, finished on every return; start and lock
// failures log "!start %s" / "!lock %s" with the table name.
using ServiceCursor = pavo::pres::participant::TableCursor;

} // namespace pavo::pres::psService

#endif
