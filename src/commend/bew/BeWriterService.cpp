// The best-effort writer service: its record and three tables, its writers
// and what the other sources share.
#include <cstddef>
#include <cstring>

#include "bew/BeWriterServiceImpl.h"
#include "clock/clock_clock.h"
#include "event/event_jobDispatcher.h"
#include "mig/heldMessage.hpp"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "reda/reda_database.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"
#include "service/ServiceImpl.h"

using namespace pavo::commend::bew;

namespace {

// Builds, finds and tears down the records of best-effort writers, which live in three database
// tables: writers, remote readers and groups. COMMENDBeWriterService_new makes the tables, the
// per-worker cursors and scratch arrays and fills the parent's function pointers, through which
// callers reach the service; shutdown must come before delete, because it uses the cursors that
// delete destroys. A writer is created as a writer record plus a placeholder group, and a failed
// creation is undone through the same path as a normal destroy. A writer may own a held message
// that gathers several writes; the write path joins it, and an event on another thread flushes it,
// finding it through a directory by handle. The remaining functions open records, add to
// statistics and wrap the message generator.
constexpr MOXEncapsulationInfo kDefaultEncapsulation{1, 0, 0, 0}; // CDR_LE
constexpr COMMENDTransportEncapsulationInfo kDefaultTransportEncapsulation{
    nullptr, 1, {1, 0, 0, 0}};
// Stands in for all three tables when the service is created without a table property.
constexpr COMMENDTableProperty kDefaultTable{{16, -1, -1}, 1};
// The messages a writer's hold keeps closed behind the one its flush event
// sends: a write that fills the held message leaves it for the event thread
// rather than sending it itself, so that a flat-out writer goes on writing
// while its datagrams go out.
constexpr int32_t kHeldQueued = 4;

// Reduces memcmp's result, whose size is unspecified, to -1, 0 or 1. The record comparisons
// further down use it on the leading part of a record.
int bytewise(const void *a, const void *b, size_t size) {
    const int c = std::memcmp(a, b, size);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Clears the whole property first, so that just the fields whose default is not zero need setting.
// The two encapsulation pointers refer to constants with static lifetime and so stay valid after
// this returns.
void defaultWriterProperty(COMMENDSrWriterServiceWriterProperty &p) {
    std::memset(&p, 0, sizeof p);
    p.livelinessLeaseDuration = MOX_NTP_TIME_INFINITE;
    for (MOXNetioLocator &l : p.unicastLocators) {
        MOXNetioLocator_initialize(&l);
    }
    p.jobGroupPriority = -1;
    p.encapsulationCount = 1;
    p.encapsulations = &kDefaultEncapsulation;
    p.transportEncapsulationCount = 1;
    p.transportEncapsulations = &kDefaultTransportEncapsulation;
}

// Copies the writer's protection flags by position: entry 0 of securityAttributes is for
// submessages, 1 for the RTPS message and 2 for its pre-shared-key form. The memset has to come
// before the list initialisations, which it would otherwise wipe out.
void securityOf(MIGGeneratorSecurityProperty &security,
                const COMMENDSrWriterServiceWriterProperty &p) {
    std::memset(&security, 0, sizeof security);
    security.submessageProtected = p.securityAttributes[0];
    security.rtpsProtected = p.securityAttributes[1];
    security.rtpsPskProtected = p.securityAttributes[2];
    security.taintData = p.taintData;
    security.localEndpointHandle = p.cryptoHandle;
    REDAInlineList_initialize(&security.allEndpointReceivers);
    REDAInlineList_initialize(&security.allParticipantReceivers);
    REDAInlineList_initialize(&security.directedEndpointReceivers);
    REDAInlineList_initialize(&security.directedParticipantReceivers);
}

// Counters start at zero, but the seven sequence numbers start as kSnUnknown, so that a writer
// which has sent nothing does not report 0 as though it were a real sequence number.
void initLocalStatistics(COMMENDWriterServiceLocalWriterStatistics &s) {
    std::memset(&s, 0, sizeof s);
    for (REDASequenceNumber *sn :
         {&s.firstSn, &s.lastSn, &s.firstUnackedSn, &s.firstVirtualSn, &s.lastVirtualSn,
          &s.firstUnackedVirtualSn, &s.firstNonElapsedSn}) {
        *sn = kSnUnknown;
    }
}

// Creates the tables in the order of the shapes array and stores their references at the same
// index of s->tables. On failure the tables already made are left in place; the caller removes
// them through shutdown.
bool createTables(Service *s, const COMMENDWriterServiceTableProperty &p, REDAExclusiveArea *area,
                  REDAWorker *worker) {
    using Type = REDAOrderedDataType;
    const Type writerKey{4, 4, REDAOrderedDataType_compareUInt, REDAOrderedDataType_printInt};
    const Type writerRO{sizeof(WriterRO), alignof(WriterRO), COMMENDLocalWriterRO_compare,
                        COMMENDLocalWriterRO_print};
    const Type writerRW{sizeof(WriterRW), alignof(WriterRW), COMMENDBeWriterServiceWriterRW_compare,
                        COMMENDBeWriterServiceWriterRW_print};
    // A reader is keyed by five unsigned integers, the writer's object id followed by four more,
    // so the readers of one writer lie next to each other in key order. destroyReadersAndGroups
    // relies on this to walk them.
    const Type readerKey{sizeof(ReaderKey), 4, REDAOrderedDataType_compareFiveUInt,
                         REDAOrderedDataType_printFiveInt};
    const Type readerRW{sizeof(ReaderRW), alignof(ReaderRW),
                        COMMENDBeWriterServiceRemoteReaderRW_compare,
                        COMMENDBeWriterServiceRemoteReaderRW_print};
    const Type groupKey{sizeof(GroupKey), alignof(GroupKey), COMMENDWriterGroupKey_compare,
                        nullptr};
    const Type groupRW{sizeof(GroupRW), alignof(GroupRW), COMMENDBeWriterServiceGroupRW_compare,
                       COMMENDBeWriterServiceGroupRW_print};
    struct TableShape {
        const char *name;
        const Type *key, *ro, *rw;
        const COMMENDTableProperty *table;
        REDARecordFinalizeFunction finalize;
    };
    // The order fixes what an index of s->tables means: 0 is writers, 1 is remote readers, 2 is
    // groups. The cursor creation in COMMENDBeWriterService_new and the tables array in shutdown
    // use the same numbers, so all three must change together. Readers and groups have no
    // read-only area.
    const TableShape shapes[] = {
        {kWriters, &writerKey, &writerRO, &writerRW, &p.writerTable,
         COMMENDBeWriterService_finalizeWriterService},
        {kReaders, &readerKey, nullptr, &readerRW, &p.remoteReaderTable, nullptr},
        {kGroups, &groupKey, nullptr, &groupRW, &p.groupTable, nullptr}};
    for (int i = 0; i < 3; ++i) {
        const TableShape &shape = shapes[i];
        const REDAHashDefinition hash{REDAHash_hashSimpleInt, shape.table->hashBuckets};
        if (!REDADatabase_createTable(s->parent.database, &s->tables[i], shape.name, shape.key,
                                      shape.ro, shape.rw, &hash, area, nullptr, nullptr,
                                      shape.finalize, nullptr, &shape.table->growth, nullptr,
                                      worker)) {
            // An empty reference tells shutdown that this table does not exist, so it does not try
            // to remove it.
            s->tables[i] = kEmpty;
            COMMENDLog_exception(kSubmodule, &REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s, shape.name);
            return false;
        }
    }
    return true;
}

// Orders the sequence numbers that identify jobs in a writer's job group. The bytes are copied out
// first, so the arguments need not be aligned for REDASequenceNumber.
int compareSequence(const void *left, const void *right) {
    REDASequenceNumber a{};
    REDASequenceNumber b{};
    std::memcpy(&a, left, sizeof a);
    std::memcpy(&b, right, sizeof b);
    return snCompare(a, b);
}

} // namespace

namespace pavo::commend::bew {

// Adds one send's tally to the writer's running statistics. Pushed, filtered and gap figures go
// through countPair, while the fragment figures are plain totals with no pair entry. The record
// must be open for modification.
void countWriter(WriterRW &writer, const Count &c) {
    COMMENDWriterServiceLocalWriterStatistics &s = writer.statisticsStorage;
    countPair(s.pairs, kPushedCount, c.pushed);
    countPair(s.pairs, kPushedBytes, c.pushedBytes);
    countPair(s.pairs, kFilteredCount, c.filtered);
    countPair(s.pairs, kGapsCount, c.gaps);
    countPair(s.pairs, kGapsBytes, c.gapBytes);
    s.fragmentsPushedCount += c.fragments;
    s.fragmentsPushedBytes += c.fragmentBytes;
}

// Does for a destination group what countWriter does for a writer. These statistics keep a
// separate change field beside each pushed, filtered and gap total, so both are handed to
// countDestination; fragments have a total alone.
void countGroup(GroupRW &group, const Count &c) {
    COMMENDWriterServiceMatchedDestinationStatistics &s = group.statisticsStorage;
    countDestination(s.samplesPushedCount, s.samplesPushedCountChange, c.pushed);
    countDestination(s.samplesPushedBytes, s.samplesPushedBytesChange, c.pushedBytes);
    countDestination(s.samplesFilteredCount, s.samplesFilteredCountChange, c.filtered);
    countDestination(s.gapsSentCount, s.gapsSentCountChange, c.gaps);
    countDestination(s.gapsSentBytes, s.gapsSentBytesChange, c.gapBytes);
    s.fragmentsPushedCount += c.fragments;
    s.fragmentsPushedBytes += c.fragmentBytes;
}

// Adds the same tally to one matched reader, using the pair indexes that countWriter uses, so the
// two sets of figures can be compared entry by entry.
void countReader(ReaderRW &reader, const Count &c) {
    COMMENDWriterServiceMatchedSubscriptionStatistics &s = reader.statisticsStorage;
    countPair(s.pairs, kPushedCount, c.pushed);
    countPair(s.pairs, kPushedBytes, c.pushedBytes);
    countPair(s.pairs, kFilteredCount, c.filtered);
    countPair(s.pairs, kGapsCount, c.gaps);
    countPair(s.pairs, kGapsBytes, c.gapBytes);
    s.fragmentsPushedCount += c.fragments;
    s.fragmentsPushedBytes += c.fragmentBytes;
}

// Opens the writer record behind a weak reference and fills w with its key, read-only and
// read-write areas. A false result means w must not be used. The cursor stays in w, so the record
// remains open for as long as w holds it.
bool openWriter(WriterAt &w, REDACursorPerWorker *perWorker, const REDAWeakReference &writer,
                bool quietGone, REDAWorker *worker) {
    w.cursor = Cursor(perWorker, kWriters, false, worker);
    if (!w.cursor) {
        return false;
    }
    int reason = REDA_RETURN_OK;
    if (!w.cursor.gotoReference(writer, true, &reason)) {
        // With quietGone set, a stale reference, meaning the writer was destroyed in the meantime,
        // is an expected outcome and is not logged. Other reasons for failing are still reported.
        if (!quietGone || reason != REDA_RETURN_STALE_WEAK_REFERENCE) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, kWriters);
        }
        return false;
    }
    w.oid = w.cursor.key<uint32_t>();
    w.ro = w.cursor.readOnly<WriterRO>();
    // The read-write area is asked for after the other two were found, so a non-null rw implies
    // that oid and ro are non-null as well. Callers need to test the result alone.
    w.rw = w.oid != nullptr && w.ro != nullptr ? w.cursor.modify<WriterRW>() : nullptr;
    return w.rw != nullptr;
}

// Positions the cursor on the first group key not smaller than the writer's start key for this
// multicast value. The search may run past the writer's groups, so groupOf checks the owner: if
// writer 7 has none left and the next key belongs to writer 9, the result is false. The multicast
// value of the key found is not tested.
bool gotoFirstGroup(Cursor &groups, uint32_t oid, int32_t multicast) {
    const GroupKey key{oid, -1, kEmpty, multicast};
    return groups.gotoLargerOrEqual(&key) && groupOf(groups, oid) != nullptr;
}

// Returns the current group's key if it belongs to the given writer, otherwise null. It serves as
// the end test when stepping through a writer's groups, since the next writer's groups follow in
// the same table.
const GroupKey *groupOf(const Cursor &groups, uint32_t oid) {
    const auto *key = groups.key<GroupKey>();
    return key != nullptr && key->writerOid == oid ? key : nullptr;
}

// Starts a message to the given destinations with the writer's priority and security. A successful
// call has to be followed by a finish: finishHeld for a writer that may own a hold, finishMessage
// otherwise.
bool beginMessage(Service *s, WriterRW &rw, const REDAWeakReference *destinations, int count,
                  REDAWorker *worker, bool joins) {
    MIGGenerator *g = s->parent.facade->generator;
    MIGGeneratorSecurityProperty *security = &rw.localWriter.securityProperty;
    // A message that will join a hold begins as cheaply as the last joined
    // one left the worker's context.
    const int ok = joins || rw.heldMessage != nullptr
                       ? pavo::mig::HeldMessage_beginMessage(g, destinations, count,
                                                             rw.transportPriority, security, worker)
                       : MIGGenerator_beginMessage(g, -1, nullptr, destinations, count,
                                                   rw.transportPriority, security, worker);
    if (ok == 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "beginMessage");
        return false;
    }
    return true;
}

namespace {

// At once: the event thread sends it as soon as it runs, and the writes
// that come before the hold is found empty join it without posting. The
// event names the hold by its handle, so that it finds it without this
// writer's area, which the writer holds for most of a flat-out run.
void postHeld(Service *s, WriterRW &rw, REDAWorker *worker) {
    // The event carries the handle's bytes and not a pointer to the hold, because the writer may
    // be destroyed before the event runs; a pointer would then dangle, while a handle just fails
    // to resolve.
    const MIGHeldMessageHandle handle = pavo::mig::HeldMessage_handle(rw.heldMessage);
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    // The handle has to fit into the fixed event storage, which the memcpy below does not check
    // itself.
    static_assert(sizeof handle <= sizeof storage);
    std::memcpy(storage, &handle, sizeof handle);
    MOXEventGenerator *g = s->parent.facade->eventGenerator;
    // If there is no event generator, or it refuses the event, nothing will come to flush the
    // hold. The hold is then told that no flush is pending, so that a later write can ask for one
    // again, and what it contains is sent on this thread.
    if (g == nullptr || g->postEvent(g, &kZeroTime, &kZeroTime, &s->heldMessageListener.parent,
                                     storage, static_cast<int>(sizeof handle), nullptr) == 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "held message event");
        pavo::mig::HeldMessage_flushNotPosted(rw.heldMessage);
        sendHeld(s, rw, worker);
    }
}

} // namespace

// Ends a message begun with beginMessage. Without a hold it is finished at once through the
// generator; with one, HeldMessage_finish takes it over and reports through post whether a flush
// event is needed. What is just the text for the log.
bool finishHeld(Service *s, WriterRW &rw, const char *what, REDAWorker *worker) {
    MIGGenerator *generator = s->parent.facade->generator;
    if (rw.heldMessage == nullptr) {
        return finishMessage(s, what, worker);
    }
    bool post = false;
    if (!pavo::mig::HeldMessage_finish(rw.heldMessage, generator, &post, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
        return false;
    }
    if (post) {
        postHeld(s, rw, worker);
    }
    return true;
}

// Tries to add one sample straight to the writer's held message, without beginning a message
// first. False means it was not joined, including when the writer has no hold, and the caller must
// send the sample the ordinary way.
bool joinHeldData(Service *s, WriterRW &rw, const MIGRtpsGuid &reader, uint32_t writerObjectId,
                  MIGGeneratorSample *sample, int32_t encapsulationIndex, int32_t &size,
                  REDAWorker *worker) {
    bool post = false;
    if (rw.heldMessage == nullptr ||
        pavo::mig::HeldMessage_joinData(rw.heldMessage, s->parent.facade->generator, &size, &reader,
                                        writerObjectId, sample, encapsulationIndex, &post,
                                        worker) != 1) {
        return false;
    }
    // The flag is set when the hold needs an event to flush it. Dropping it would leave the joined
    // sample waiting with nothing scheduled to send it.
    if (post) {
        postHeld(s, rw, worker);
    }
    return true;
}

// Begins a message to the destinations and joins the sample to the hold in one call. The answer
// has more than two cases: notBegun, returned here for a writer without a hold, tells the caller
// that no message is open, so it must begin one itself and must not finish one.
pavo::mig::HeldJoin beginAndJoinHeldData(Service *s, WriterRW &rw,
                                         const REDAWeakReference *destinations, int count,
                                         const MIGRtpsGuid &reader, uint32_t writerObjectId,
                                         MIGGeneratorSample *sample, int32_t encapsulationIndex,
                                         int32_t &size, REDAWorker *worker) {
    if (rw.heldMessage == nullptr) {
        return pavo::mig::HeldJoin::notBegun;
    }
    bool post = false;
    const pavo::mig::HeldJoin done = pavo::mig::HeldMessage_beginAndJoinData(
        rw.heldMessage, s->parent.facade->generator, destinations, count, rw.transportPriority,
        &rw.localWriter.securityProperty, &size, &reader, writerObjectId, sample,
        encapsulationIndex, &post, worker);
    // Checked whatever the join returned, since the hold may need flushing even when this sample
    // did not go into it.
    if (post) {
        postHeld(s, rw, worker);
    }
    return done;
}

// Sends what the hold contains on the calling thread. The writer must have a hold; the callers in
// this source check that first. A failed send is logged and not reported, as best-effort data is
// not repeated.
void sendHeld(Service *s, WriterRW &rw, REDAWorker *worker) {
    if (!pavo::mig::HeldMessage_isEmpty(rw.heldMessage) &&
        !pavo::mig::HeldMessage_send(rw.heldMessage, s->parent.facade->generator, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send held message");
    }
}

// Runs on the event thread to flush one hold. Returning 0 ends the event, and returning 1 with
// newTime filled in keeps it going.
int onHeldMessageEvent(const MOXEventListener *listener, MOXNtpTime *newTime, MOXNtpTime *newSnooze,
                       const MOXNtpTime *now, const MOXNtpTime *, const MOXNtpTime *, void *storage,
                       REDAWorker *worker) {
    // The cast works because the listener that was posted is the parent member at the start of
    // COMMENDBeWriterServiceEventListener, with the service pointer behind it. Moving that member
    // would break this.
    Service *s = reinterpret_cast<const COMMENDBeWriterServiceEventListener *>(listener)->service;
    MIGHeldMessageHandle handle;
    std::memcpy(&handle, storage, sizeof handle);
    // Not the writer's area: the hold is found by its handle (nothing when
    // the writer has gone since), the bytes are taken under the hold's own
    // lock, and the writer goes on writing while they go out.
    MIGHeldMessage *held = pavo::mig::HeldMessageDirectory_pinFlush(s->heldDirectory, handle);
    // The writer was destroyed after the event was posted. Its hold was sent and taken out of the
    // directory at that time, so nothing is left to do.
    if (held == nullptr) {
        return 0;
    }
    bool ok = true;
    bool full = false;
    const bool again = pavo::mig::HeldMessage_flush(held, s->parent.facade->generator,
                                                    pavo::mig::kFlushRounds, &ok, &full, worker);
    if (!ok) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send held message");
    }
    // With nothing more to send, the event ends, and a later write that needs a flush posts a new
    // one. Otherwise it runs again: at time 10 with full set it is due at 10 again, and without it
    // at 10 plus kFlushAgainDelay, which gives further writes a chance to join.
    if (!again) {
        return 0;
    }
    // Closed messages wait, or the held one can take no more: nothing is
    // gained by waiting for further writes.
    *newTime = full ? *now : MOXNtpTime_sumI(*now, pavo::mig::kFlushAgainDelay);
    *newSnooze = kZeroTime;
    return 1;
}

// Finishes the worker's current message directly, without a hold, and logs a failure under the
// caller's text.
bool finishMessage(Service *s, const char *what, REDAWorker *worker) {
    if (!MIGGenerator_finishMessage(s->parent.facade->generator, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
        return false;
    }
    return true;
}

// Reads the facade's clock. Without a clock the result is time zero, so callers get a defined
// value but cannot tell the two cases apart.
MOXNtpTime now(const Service *s) {
    MOXNtpTime t{0, 0};
    MOXClock *clock = s->parent.facade->clock;
    if (clock != nullptr) {
        (void)clock->getTime(clock, &t);
    }
    return t;
}

// Returns the worker's timing record, or null when timings are not wanted: no per-worker kind has
// been published, there is no worker, or statistics logging is off. Callers must treat null as a
// request to skip measuring.
COMMENDWorkerStat *sendTiming(const Service *, REDAWorker *worker) {
    // The acquire load makes sure that a thread which sees the published pointer also sees the
    // object behind it fully set up.
    REDAObjectPerWorker *kind = pavo::loadAcquire(COMMEND_STAT_PER_WORKER);
    if (kind == nullptr || worker == nullptr ||
        !COMMENDLog_isEnabled(COMMEND_LOG_BIT_STATISTICS, kSubmodule)) {
        return nullptr;
    }
    return static_cast<COMMENDWorkerStat *>(REDAWorker_assertObject(worker, kind));
}

} // namespace pavo::commend::bew

extern "C" {

// Makes one worker's scratch array. The argument points at a count field inside the service, not
// at a copy, so that field must be set before the per-worker object is registered and the service
// must outlive it.
void *COMMENDBeWriterService_createDestinationArray(void *count, struct REDAWorker *) {
    const int32_t n = *static_cast<const int32_t *>(count);
    REDAWeakReference *array = nullptr;
    // A count of zero or less is treated like a failed allocation, and the size logged is then 0
    // rather than a negative number turned into a huge unsigned one.
    if (n <= 0 || !MOXOsapiHeap_allocateArray(&array, n, struct REDAWeakReference)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                             static_cast<unsigned>(n > 0 ? n : 0) *
                                 static_cast<unsigned>(sizeof(REDAWeakReference)));
        return nullptr;
    }
    for (int32_t i = 0; i < n; ++i) {
        array[i] = kEmpty;
    }
    return array;
}

void COMMENDBeWriterService_destroyDestinationArray(void *array, void *, struct REDAWorker *) {
    if (array != nullptr) {
        MOXOsapiHeap_freeArray(static_cast<REDAWeakReference *>(array));
    }
}

void COMMENDBeWriterService_finalizeWriterService(void *, const void *, const void *, void *,
                                                  struct REDAWorker *) {}

// Compares the bytes in front of statisticsStorage, so a change in the statistics alone does not
// make two records differ. A field that should count in the comparison has to be declared before
// that member; the reader and group comparisons below follow the same rule.
int COMMENDBeWriterServiceWriterRW_compare(const void *left, const void *right) {
    return bytewise(left, right, offsetof(WriterRW, statisticsStorage));
}

int COMMENDBeWriterServiceRemoteReaderRW_compare(const void *left, const void *right) {
    return bytewise(left, right, offsetof(ReaderRW, statisticsStorage));
}

int COMMENDBeWriterServiceGroupRW_compare(const void *left, const void *right) {
    return bytewise(left, right, offsetof(GroupRW, statisticsStorage));
}

void COMMENDBeWriterServiceWriterRW_print(const void *, const char *, int) {}

// Prints the three reference lists of a reader. Each array is walked to its full capacity and
// empty slots are skipped, so the output does not depend on the stored counts.
void COMMENDBeWriterServiceRemoteReaderRW_print(const void *area, const char *, int indent) {
    const auto *rw = static_cast<const ReaderRW *>(area);
    auto list = [indent](const char *title, const REDAWeakReference *refs, int n) {
        REDAString_printIndent(indent);
        COMMENDLog_print("%s", title);
        for (int i = 0; i < n; ++i) {
            if (isValid(refs[i])) {
                REDAWeakReference_print(&refs[i], "-", indent + 1);
            }
        }
    };
    list("MULTICAST DEST\n", rw->multicastDestinations, COMMEND_BEW_MULTICAST_DESTINATION_MAX);
    list("UNICAST GROUPS\n", rw->unicastGroups, COMMEND_BEW_UNICAST_DESTINATION_MAX);
    list("UNICAST DEST\n", rw->unicastDestinations, COMMEND_BEW_UNICAST_DESTINATION_MAX);
}

void COMMENDBeWriterServiceGroupRW_print(const void *area, const char *, int indent) {
    REDAString_printIndent(indent);
    COMMENDLog_print("Refcount: %d", static_cast<const GroupRW *>(area)->readerCount);
}

// Creates the service, or returns null with everything made so far taken down again. From the
// first table on, steps are chained through ok, so a failure skips the later ones and ends in the
// single clean-up near the end.
struct COMMENDWriterService *
COMMENDBeWriterService_new(struct REDADatabase *database, struct COMMENDFacade *facade,
                           const struct COMMENDWriterServiceTableProperty *property,
                           struct REDAExclusiveArea *tableArea, struct REDAWorker *worker) {
    if (database == nullptr || facade == nullptr || tableArea == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    Service *s = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&s, Service)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                             static_cast<unsigned>(sizeof(Service)));
        return nullptr;
    }
    // Callers work through these pointers on the parent structure, so a service function that is
    // added must also be entered here to be reachable.
    COMMENDWriterService &p = s->parent;
    p.database = database;
    p.facade = facade;
    p.getReadersLowestUnackedSn = nullptr;
    p.createWriter = COMMENDBeWriterService_createWriter;
    p.setWriterProperty = COMMENDBeWriterService_setWriterProperty;
    p.destroyWriter = COMMENDBeWriterService_destroyWriter;
    p.assertRemoteReader = COMMENDBeWriterService_assertRemoteReader;
    p.removeRemoteReader = COMMENDBeWriterService_removeRemoteReader;
    p.invalidateRemoteReaderFilter = COMMENDBeWriterService_invalidateRemoteReaderFilter;
    p.write = COMMENDBeWriterService_write;
    p.assertLiveliness = COMMENDBeWriterService_assertLiveliness;
    p.shutdown = COMMENDBeWriterService_shutdown;
    p.deleteService = COMMENDBeWriterService_delete;
    p.getMatchedDestinations = COMMENDBeWriterService_getMatchedDestinations;
    p.getLocalWriterStatistics = COMMENDBeWriterService_getLocalWriterStatistics;
    p.getMatchedSubscriptionStatistics = COMMENDBeWriterService_getMatchedSubscriptionStatistics;
    p.getMatchedSubscriptionStatisticsByLocator =
        COMMENDBeWriterService_getMatchedSubscriptionStatisticsByLocator;
    p.setLocalWriterStatistics = COMMENDBeWriterService_setLocalWriterStatistics;
    p.setMatchedSubscriptionStatistics = COMMENDBeWriterService_setMatchedSubscriptionStatistics;
    p.setMatchedSubscriptionStatisticsByLocator =
        COMMENDBeWriterService_setMatchedSubscriptionStatisticsByLocator;
    // Each listener holds the callback followed by the service pointer. The callback receives the
    // listener's address and gets back to the service from there, so the service must stay alive
    // while events are pending.
    s->keepLivelinessListener = {{COMMENDBeWriterService_onKeepLivelinessEvent}, s};
    s->heldMessageListener = {{onHeldMessageEvent}, s};
    s->asynchPubCompleteListener = {{COMMENDBeWriterService_onAsynchPubCompleteEvent}, s};
    // Marks all tables as missing before anything can fail, so that shutdown can tell the tables
    // that were created from those that were not.
    for (REDAWeakReference &t : s->tables) {
        t = kEmpty;
    }
    COMMENDWriterServiceTableProperty defaults{kDefaultTable, kDefaultTable, kDefaultTable, 16, 16};
    const COMMENDWriterServiceTableProperty &tables = property != nullptr ? *property : defaults;
    // A size of zero or less falls back to 16. This is the length of the destination and group
    // arrays of each worker and the upper limit for a hold's destinations.
    s->maxDestinationsPerMessage =
        tables.destinationArraySize > 0 ? tables.destinationArraySize : 16;
    // The pool supplies the nodes that link readers into group lists. Its initial size follows the
    // remote reader table but is at least 1: with the default table property it is 16, and with an
    // initial value of 0 it is 1.
    REDAFastBufferPoolProperty pool = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    pool.growth = REDAFastBufferPoolGrowthProperty{
        tables.remoteReaderTable.growth.initial > 0 ? tables.remoteReaderTable.growth.initial : 1,
        -1, -1};
    // Nodes are handed out with zeroed contents.
    pool.zeroBufferContent = 1;
    pool.multiThreadedAccess = 1; // the writers' record areas differ
    s->weakReferenceNodePool = REDAFastBufferPool_newWithParams(
        sizeof(REDAInlineListWRNode), alignof(REDAInlineListWRNode), nullptr, nullptr, nullptr,
        nullptr, &pool, "REDAInlineListWRNode", 0);
    bool ok = s->weakReferenceNodePool != nullptr;
    if (!ok) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "weak reference pool");
    }
    s->heldDirectory = pavo::mig::HeldMessageDirectory_new();
    ok = ok && s->heldDirectory != nullptr;
    ok = ok && createTables(s, tables, tableArea, worker);
    if (ok) {
        // Must be set before readerArray is registered below, which takes this field's address and
        // reads the count from it. With 16 destinations a worker's reader array has 64 entries.
        s->maxReadersPerMessage = 4 * s->maxDestinationsPerMessage;
        for (int i = 0; i < 3; ++i) {
            // Each of the three tables gets three cursor sets, and the table index follows the
            // order in createTables. The administrative functions in this source use set 0.
            s->writerCursor[i] = REDADatabase_createCursorPerWorker(database, &s->tables[0]);
            s->remoteReaderCursor[i] = REDADatabase_createCursorPerWorker(database, &s->tables[1]);
            s->groupCursor[i] = REDADatabase_createCursorPerWorker(database, &s->tables[2]);
        }
        REDAWorkerFactory *factory = facade->workerFactory;
        // Registers one kind of per-worker scratch array. Without a worker factory it yields null,
        // which the check below turns into a failed creation.
        auto array = [&](const char *name, int32_t *count) {
            return factory == nullptr
                       ? nullptr
                       : REDAWorkerFactory_createObjectPerWorker(
                             factory, name, COMMENDBeWriterService_createDestinationArray, count,
                             COMMENDBeWriterService_destroyDestinationArray, nullptr);
        };
        s->destinationArray =
            array("COMMENDBeWriterService_destinationArray", &s->maxDestinationsPerMessage);
        s->readerArray = array("COMMENDBeWriterService_readerArray", &s->maxReadersPerMessage);
        s->groupArray = array("COMMENDBeWriterService_groupArray", &s->maxDestinationsPerMessage);
        // One destination: a group's agent sends to the group's own.
        s->agentMessage = factory == nullptr
                              ? nullptr
                              : REDAWorkerFactory_createObjectPerWorker(
                                    factory, "COMMENDBeWriterService_agentMessage",
                                    pavo::mig::HeldMessage_newAgentMessage, nullptr,
                                    pavo::mig::HeldMessage_deleteAgentMessage, nullptr);
        // The results are tested together after all creations, since the clean-up handles each
        // cursor set and object separately and skips those that are null.
        for (int i = 0; i < 3; ++i) {
            ok = ok && s->writerCursor[i] != nullptr && s->remoteReaderCursor[i] != nullptr &&
                 s->groupCursor[i] != nullptr;
        }
        ok = ok && s->destinationArray != nullptr && s->readerArray != nullptr &&
             s->groupArray != nullptr && s->agentMessage != nullptr;
        if (!ok) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        }
    }
    // The tables go first and the memory after them: shutdown needs the cursors, and delete
    // destroys those and then frees the service.
    if (!ok) {
        COMMENDBeWriterService_shutdown(&s->parent, worker);
        COMMENDBeWriterService_delete(&s->parent, worker);
        return nullptr;
    }
    return &s->parent;
}

// Removes the three tables but keeps the service structure, its cursors and its pools, which
// delete releases afterwards. It also copes with a half-built service, where tables or cursors may
// be missing.
void COMMENDBeWriterService_shutdown(struct COMMENDWriterService *service,
                                     struct REDAWorker *worker) {
    Service *s = self(service);
    if (s == nullptr || s->parent.database == nullptr) {
        return;
    }
    // Writer, group, remote reader: every table locked before any goes.
    const char *names[] = {kWriters, kGroups, kReaders};
    REDACursorPerWorker *cursors[] = {s->writerCursor[0], s->groupCursor[0],
                                      s->remoteReaderCursor[0]};
    // Translates the locking order of names and cursors into indexes of s->tables. Groups come
    // second here but are table 2, and readers come third but are table 1.
    const int tables[] = {0, 2, 1};
    Cursor held[3];
    for (int i = 0; i < 3; ++i) {
        // A missing cursor set means creation stopped early. The empty entry in held then selects
        // the removal by table reference below.
        if (cursors[i] == nullptr) {
            continue;
        }
        held[i] = Cursor(cursors[i], names[i], true, worker);
        // If one table cannot be locked, none is removed, because the removals start after this
        // loop has finished.
        if (!held[i]) {
            return;
        }
    }
    for (int i = 0; i < 3; ++i) {
        // With a cursor, the table is removed through it. Without one, an empty table reference
        // counts as already removed, and a valid one is removed directly. A failure is logged and
        // the remaining tables are still attempted.
        const bool removed = held[i]
                                 ? REDACursor_removeTable(held[i].get(), nullptr, nullptr) != 0
                                 : !isValid(s->tables[tables[i]]) ||
                                       REDADatabase_removeTable(s->parent.database,
                                                                &s->tables[tables[i]], worker) != 0;
        if (!removed) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_TABLE_FAILURE_s, names[i]);
        }
    }
}

// Frees what shutdown leaves behind, and then the service itself, so the pointer is invalid
// afterwards. A null service is ignored.
void COMMENDBeWriterService_delete(struct COMMENDWriterService *service,
                                   struct REDAWorker *worker) {
    Service *s = self(service);
    if (s == nullptr) {
        return;
    }
    if (s->parent.database != nullptr) {
        for (int i = 0; i < 3; ++i) {
            for (REDACursorPerWorker *c :
                 {s->writerCursor[i], s->groupCursor[i], s->remoteReaderCursor[i]}) {
                if (c != nullptr) {
                    REDADatabase_destroyCursorPerWorker(s->parent.database, c, worker);
                }
            }
        }
        REDAWorkerFactory *factory = s->parent.facade->workerFactory;
        // These objects must go while the service still exists, because three of them were
        // registered with pointers to count fields inside it.
        for (REDAObjectPerWorker *o :
             {s->destinationArray, s->readerArray, s->groupArray, s->agentMessage}) {
            if (o != nullptr && factory != nullptr) {
                REDAWorkerFactory_destroyObjectPerWorker(factory, o, worker);
            }
        }
    }
    REDAFastBufferPool_delete(s->weakReferenceNodePool);
    pavo::mig::HeldMessageDirectory_delete(s->heldDirectory);
    std::memset(s, 0, sizeof *s);
    MOXOsapiHeap_freeStructure(s);
}

} // extern "C"

namespace {

// What a failed creation leaves to undo.
enum class Made { kNothing, kOwnGroup, kWriter };

// Makes the placeholder group, the writer record and then the parts that hang on the record: hold,
// job group and liveliness event. It returns 0 on failure without undoing records already in the
// tables; made tells the caller what those are.
int createWriterRecords(Service *s, REDAWeakReference *writerOut, uint32_t objectId,
                        const void *sampleListener, const void *statusListener,
                        const void *presentationWriterInfo, const void *property,
                        const REDASequenceNumber *lastSn, const REDASequenceNumber *lastVirtualSn,
                        REDAExclusiveArea *recordArea, REDAWorker *worker, Made &made) {
    COMMENDFacade *f = s->parent.facade;
    // Checked before a record is made, so a refusal here leaves nothing to undo.
    if (property != nullptr &&
        !pavo::commend::checkDispatcherThreadArea(
            *static_cast<const COMMENDSrWriterServiceWriterProperty *>(property), recordArea,
            kSubmodule)) {
        return 0;
    }
    Cursor groups(s->groupCursor[0], kGroups, true, worker);
    if (!groups) {
        return 0;
    }
    Cursor writers(s->writerCursor[0], kWriters, true, worker);
    if (!writers) {
        return 0;
    }
    // An object id that is already in use is a caller error. It has to be caught before the group
    // is made, as otherwise the undo could touch the records of the existing writer.
    if (writers.gotoKey(&objectId)) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    // The same values that gotoFirstGroup searches from with multicast 0, which is how
    // removeOwnGroup finds this group again.
    const GroupKey ownKey{objectId, -1, kEmpty, 0};
    int existed = 0;
    REDAWeakReference own = kEmpty;
    auto *placeholder = static_cast<GroupRW *>(REDACursor_assertAndModifyReadWriteArea(
        groups.get(), nullptr, &existed, &own, &ownKey, nullptr, recordArea));
    // An existing group is not taken over. Its read-write area was opened by the call above and
    // must be finished before leaving, and made stays at kNothing so that the undo does not delete
    // a group this call did not create.
    if (placeholder == nullptr || existed) {
        if (placeholder != nullptr) {
            REDACursor_finishReadWriteArea(groups.get());
        }
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kGroups);
        return 0;
    }
    made = Made::kOwnGroup;
    placeholder->designatedEncapsulation = -1;
    // The list must be valid even while it is empty, because destroyReadersAndGroups walks it for
    // each group it removes.
    REDAInlineList_initialize(&placeholder->readerList);
    // The pointer refers to storage inside the same record, so copying the record's bytes
    // elsewhere would leave the copy pointing at this one.
    placeholder->statistics = &placeholder->statisticsStorage;
    REDACursor_finishReadWriteArea(groups.get());

    // Declared at function level because p below may refer to it until the end.
    COMMENDSrWriterServiceWriterProperty defaults;
    if (property == nullptr) {
        defaultWriterProperty(defaults);
    }
    const auto &p = property != nullptr
                        ? *static_cast<const COMMENDSrWriterServiceWriterProperty *>(property)
                        : defaults;
    WriterRO ro;
    // From here on ro owns blocks that have to be finalized if the writer record cannot be made.
    // Once the record exists the same pointers belong to it, and destroying the writer frees them.
    if (!COMMENDLocalWriterRO_init(&ro, f, objectId, &p, 0, worker)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "local writer ro");
        return 0;
    }
    // The caller's buffer must have at least as many bytes as the field in ro, since that many are
    // copied without a check.
    if (presentationWriterInfo != nullptr) {
        std::memcpy(ro.presentationWriterInfo, presentationWriterInfo,
                    sizeof ro.presentationWriterInfo);
    }
    REDAWeakReference writer = kEmpty;
    auto *rw = static_cast<WriterRW *>(REDACursor_assertAndModifyReadWriteArea(
        writers.get(), nullptr, &existed, &writer, &objectId, &ro, recordArea));
    // The record did not take over ro, so its blocks are freed here. The placeholder group is left
    // to the caller, as made still says kOwnGroup.
    if (rw == nullptr || existed) {
        if (rw != nullptr) {
            REDACursor_finishReadWriteArea(writers.get());
        }
        COMMENDLocalWriterRO_finalize(&ro);
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, kWriters);
        return 0;
    }
    // From now on the undo is a full destroy of the writer, which reads the record's fields, so
    // these must be in a usable state on every path that leaves this function.
    made = Made::kWriter;
    *writerOut = writer;
    rw->ownGroup = own;
    rw->groupCount = 0;
    rw->soleGroup = kEmpty;
    rw->selfReference = writer;
    rw->localWriter.batching = p.batching;
    rw->localWriter.sessions = p.sessions;
    rw->defaultPriority = p.publicationPriority;
    securityOf(rw->localWriter.securityProperty, p);
    initLocalStatistics(rw->statisticsStorage);
    rw->statistics = &rw->statisticsStorage;
    rw->sampleListener =
        static_cast<COMMENDWriterSampleListener *>(const_cast<void *>(sampleListener));
    rw->statusListener =
        static_cast<COMMENDWriterStatusListener *>(const_cast<void *>(statusListener));
    rw->transportPriority = p.transportPriority;
    rw->keepLivelinessPeriod = p.livelinessLeaseDuration;
    // Numbering goes on from the values given, so a writer can start after samples that already
    // exist; without them it starts from zero.
    rw->lastSn = lastSn != nullptr ? *lastSn : kSnZero;
    rw->lastVirtualSn = lastVirtualSn != nullptr ? *lastVirtualSn : kSnZero;
    int ok = 1;
    rw->heldMessage = nullptr;
    // A hold is made just for writers that ask for coalescing and have no token bucket. Writers
    // with a token bucket get a job group below instead, so a writer has one of the two at most.
    if (p.coalesceBytes > 0 && ro.tokenBucket == nullptr) {
        rw->heldMessage = pavo::mig::HeldMessage_new(p.coalesceBytes, s->maxDestinationsPerMessage);
        // A hold that cannot be entered in the directory could not be found by its flush event. It
        // is deleted and the pointer cleared, which makes creation fail and keeps the destroy from
        // removing an entry that was not added.
        if (rw->heldMessage != nullptr &&
            !pavo::mig::HeldMessageDirectory_add(s->heldDirectory, rw->heldMessage)) {
            pavo::mig::HeldMessage_delete(rw->heldMessage);
            rw->heldMessage = nullptr;
        }
        pavo::mig::HeldMessage_queue(rw->heldMessage, kHeldQueued);
        ok = rw->heldMessage != nullptr ? 1 : 0;
    }
    if (ro.tokenBucket != nullptr) {
        // The dispatcher keeps the group's context as raw bytes. The writer is stored there as a
        // weak reference and not as a record pointer, so the callback can find out whether the
        // writer still exists.
        const COMMENDBeWriterServiceJobGroupParameter parameter{writer, s};
        unsigned char attribute[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
        std::memcpy(attribute, &parameter, sizeof parameter);
        const MOXEventJobDispatcherGroupProperty group{
            -1, MOX_EVENT_JOB_DISPATCHER_PRUNE_OLDEST_UNSTARTED, 7};
        rw->jobGroup = MOXEventJobDispatcher_assertGroup(f->jobDispatcher, compareSequence,
                                                         COMMENDBeWriterService_asynchPubComplete,
                                                         attribute, &group);
        rw->pendingCompletedSn = kSnZero;
        rw->notifiedCompletedSn = kSnZero;
        if (rw->jobGroup == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "assert job group");
            ok = 0;
        }
    }
    // The liveliness event comes last and is skipped after an earlier failure, so a writer that is
    // about to be undone does not get one posted.
    if (ok && !postKeepLiveliness(s, writer, *rw)) {
        ok = 0;
    }
    // Done on success and on failure alike, so that the record is closed before createWriter
    // starts an undo that opens it again.
    REDACursor_finishReadWriteArea(writers.get());
    return ok;
}

// The placeholder group a creation made before it failed.
void removeOwnGroup(Service *s, uint32_t objectId, REDAWorker *worker) {
    // Meant for a creation that failed before the writer record existed. The object id then has
    // the placeholder as its group, so the first group found is the one to remove.
    Cursor groups(s->groupCursor[0], kGroups, true, worker);
    if (groups && gotoFirstGroup(groups, objectId, 0) && !groups.remove()) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove own group");
    }
}

} // namespace

extern "C" {

// Runs the creation in a separate function whose cursors go out of scope when it returns; the undo
// below then opens its own cursors on the same tables.
int COMMENDBeWriterService_createWriter(
    struct COMMENDWriterService *service, struct REDAWeakReference *writerOut, uint32_t objectId,
    const void *sampleListener, const void *, const void *statusListener,
    const void *presentationWriterInfo, const void *property, const struct REDASequenceNumber *,
    const struct REDASequenceNumber *lastSn, const struct REDASequenceNumber *,
    const struct REDASequenceNumber *lastVirtualSn, const struct REDASequenceNumber *,
    struct REDAExclusiveArea *recordArea, struct REDAWorker *worker) {
    Service *s = self(service);
    Made made = Made::kNothing;
    REDAWeakReference writer = kEmpty;
    if (createWriterRecords(s, &writer, objectId, sampleListener, statusListener,
                            presentationWriterInfo, property, lastSn, lastVirtualSn, recordArea,
                            worker, made)) {
        // The caller's reference is written on success alone and keeps its old value after a
        // failure.
        if (writerOut != nullptr) {
            *writerOut = writer;
        }
        return 1;
    }
    // Nothing of a writer that failed stays behind: its record, hold, job
    // group and own group go the way a destroyed writer's do.
    if (made == Made::kWriter) {
        (void)COMMENDBeWriterService_destroyWriter(service, objectId, worker);
    } else if (made == Made::kOwnGroup) {
        removeOwnGroup(s, objectId, worker);
    }
    return 0;
}

// Applies the transport priority and the liveliness period of the new property to an existing
// writer; its other fields are not looked at here.
int COMMENDBeWriterService_setWriterProperty(struct COMMENDWriterService *service,
                                             const struct REDAWeakReference *writer,
                                             const void *property, struct REDAWorker *worker) {
    Service *s = self(service);
    if (property == nullptr || writer == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    const auto &p = *static_cast<const COMMENDSrWriterServiceWriterProperty *>(property);
    Cursor writers(s->writerCursor[0], kWriters, false, worker);
    if (!writers || !writers.gotoReference(*writer)) {
        return 0;
    }
    auto *rw = writers.modify<WriterRW>();
    if (rw == nullptr) {
        return 0;
    }
    rw->transportPriority = p.transportPriority;
    // Must be read before the period is overwritten. Going from infinite to 10 seconds posts an
    // event, while going from 10 to 5 does not, because the pending event picks up the new period
    // by itself.
    const bool wasInfinite = MOXNtpTime_isInfinite(rw->keepLivelinessPeriod) != 0;
    rw->keepLivelinessPeriod = p.livelinessLeaseDuration;
    // A pending event goes on with the new period; only a writer that had
    // none needs one.
    if (wasInfinite && !postKeepLiveliness(s, *writer, *rw)) {
        return 0;
    }
    return 1;
}

// Takes the writer down in a fixed order: job group, held message, readers and groups, and the
// writer record last. Returning 0 can mean that the writer is still there, in which case the call
// may be repeated; the steps already done are skipped then, because their pointers have been
// cleared.
int COMMENDBeWriterService_destroyWriter(struct COMMENDWriterService *service, uint32_t objectId,
                                         struct REDAWorker *worker) {
    Service *s = self(service);
    if (service == nullptr || worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    COMMENDFacade *f = s->parent.facade;
    Cursor writers(s->writerCursor[0], kWriters, true, worker);
    if (!writers) {
        return 0;
    }
    if (!writers.gotoKey(&objectId)) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", objectId);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    const auto *ro = writers.readOnly<WriterRO>();
    auto *rw = ro != nullptr ? writers.modify<WriterRW>() : nullptr;
    if (rw == nullptr) {
        return 0;
    }
    ++rw->destroyEpoch;
    if (hasFlowController(*ro) && rw->jobGroup != nullptr) {
        // Cleared before the group is removed, so that nothing running during the removal can
        // reach the listener through this record.
        rw->sampleListener = nullptr;
        if (!MOXEventJobDispatcher_removeGroup(f->jobDispatcher, rw->jobGroup, worker)) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove job group");
        }
        rw->jobGroup = nullptr;
    }
    // What is held goes out now, while the destinations are still registered, since
    // destroyReadersAndGroups gives them up. The hold then leaves the directory before it is
    // deleted, so a flush event that runs later finds no entry for its handle.
    if (rw->heldMessage != nullptr) {
        sendHeld(s, *rw, worker);
        pavo::mig::HeldMessageDirectory_remove(s->heldDirectory, rw->heldMessage);
        pavo::mig::HeldMessage_delete(rw->heldMessage);
        rw->heldMessage = nullptr;
    }
    // Gives 1 when all went well, 0 when the records are gone but a job agent could not be
    // removed, and a negative value when records are left.
    const int result = destroyReadersAndGroups(s, objectId, ro, rw, worker);
    if (result < 0) {
        // Records of the writer are left: the writer stays, so that the
        // destroy can be made again.
        return 0;
    }
    // The pointers are copied out because ro refers into the record and must not be read for them
    // once remove has been called.
    WriterRO copy = *ro;
    if (!writers.remove()) {
        return 0;
    }
    // The record's read-only area is the table's until the clean-up: only
    // the blocks it points at are freed here.
    COMMENDLocalWriterRO_finalize(&copy);
    // May be 0 although the writer is gone, if removing a job agent failed on the way.
    return result;
}

} // extern "C"

namespace pavo::commend::bew {

// Removes the writer's remote readers first and its groups after that, with one cursor at a time.
// On -1 some records remain, and calling it again carries on with those, since the ones already
// handled are no longer in the tables.
int destroyReadersAndGroups(Service *s, uint32_t oid, const WriterRO *ro, WriterRW *,
                            REDAWorker *worker) {
    COMMENDFacade *f = s->parent.facade;
    int result = 1;
    {
        Cursor readers(s->remoteReaderCursor[0], kReaders, true, worker);
        if (!readers) {
            return -1;
        }
        ReaderKey first{oid, {0, 0, 0, 0}};
        // The search starts from the same key each time, because the reader it found last was
        // removed. With readers A and B, the first turn finds and removes A, the second B, and the
        // third reaches another writer's reader or the end of the table and stops.
        while (readers.gotoLargerOrEqual(&first)) {
            const auto *key = readers.key<ReaderKey>();
            if (key == nullptr || key->writerOid != oid) {
                break;
            }
            auto *reader = readers.modify<ReaderRW>();
            if (reader == nullptr) {
                return -1;
            }
            // Gives back to the facade each destination the reader holds, before the record that
            // lists them disappears.
            for (int32_t i = 0; i < reader->multicastDestinationCount; ++i) {
                f->removeDestination(f, nullptr, &reader->multicastDestinations[i], worker);
            }
            for (int32_t i = 0; i < reader->unicastDestinationCount; ++i) {
                f->removeDestination(f, nullptr, &reader->unicastDestinations[i], worker);
            }
            // If the removal below fails, the record stays and a repeated destroy visits it again.
            // With the counts at zero its destinations are not given back a second time.
            reader->multicastDestinationCount = 0;
            reader->unicastDestinationCount = 0;
            if (!readers.remove()) {
                return -1;
            }
        }
    }
    Cursor groups(s->groupCursor[0], kGroups, true, worker);
    if (!groups) {
        return -1;
    }
    // Looks for a group from the multicast 0 start key, then from the multicast 1 key, and ends
    // when neither search finds one of this writer. The placeholder group from the writer's
    // creation is removed here like the others.
    while (gotoFirstGroup(groups, oid, 0) || gotoFirstGroup(groups, oid, 1)) {
        auto *group = groups.modify<GroupRW>();
        if (group == nullptr) {
            return -1;
        }
        // The agent has to leave the dispatcher before its group's record goes. A failure is
        // logged and turns the result to 0, but the loop continues so that the records are still
        // removed.
        if (hasFlowController(*ro) && group->jobAgent != nullptr) {
            if (!MOXEventJobDispatcher_removeAgent(f->jobDispatcher, group->jobAgent, worker)) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "remove job agent");
                result = 0;
            }
            group->jobAgent = nullptr;
        }
        // The nodes belong to the service's pool and not to the group record, so removing the
        // record would not return them. Each one is unlinked first, because the pool may hand it
        // out again as soon as it is back.
        while (REDAInlineListNode *node = REDAInlineList_getFirst(&group->readerList)) {
            REDAInlineList_removeNodeEA(&group->readerList, node);
            REDAFastBufferPool_returnBuffer(s->weakReferenceNodePool, node);
        }
        if (!groups.remove()) {
            return -1;
        }
    }
    return result;
}

} // namespace pavo::commend::bew
