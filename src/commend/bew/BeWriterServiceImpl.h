/* What the best-effort writer's sources share (private to the module). */
#ifndef BeWriterServiceImpl_h
#define BeWriterServiceImpl_h
#include <cstring>
#include <utility>

#include "commend/commend_beWriterService.h"
#include "log/CommendLog.h"
#include "mig/heldMessage.hpp"
#include "reda/reda_cursor.h"
#include "reda/sequenceNumber.hpp"
#include "rtps_wire/wire.hpp"
#include "srw/SrCursor.h"

namespace pavo::commend::bew {

inline constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_BEW;
inline constexpr const char *kWriters = COMMEND_BEW_WRITER_TABLE_NAME;
inline constexpr const char *kReaders = COMMEND_BEW_REMOTE_READER_TABLE_NAME;
inline constexpr const char *kGroups = COMMEND_BEW_GROUP_TABLE_NAME;
inline constexpr REDAWeakReference kEmpty = REDA_WEAK_REFERENCE_INVALID;
using pavo::reda::kSnUnknown;
using pavo::reda::kSnZero;
using pavo::reda::snCompare;
using pavo::reda::snIsZero;
using pavo::reda::snMinusOne;
using pavo::reda::snPlusOne;
inline constexpr MOXNtpTime kZeroTime{0, 0};
using pavo::rtps::kFlagData;
using pavo::rtps::kFlagInlineQos;
using pavo::rtps::kFlagKey;
// Lines whose whole text is the format.
inline constexpr MOXLogMessage kFree{0x020B3000, ""};
inline constexpr MOXLogMessage kTrace{0x020B3001, ""};

using Service = COMMENDBeWriterService;
using WriterRW = COMMENDBeWriterServiceWriterRW;
using ReaderKey = COMMENDBeWriterServiceRemoteReaderKey;
using ReaderRW = COMMENDBeWriterServiceRemoteReaderRW;
using GroupKey = COMMENDWriterGroupKey;
using GroupRW = COMMENDBeWriterServiceGroupRW;
using WriterRO = COMMENDLocalWriterRO;

inline Service *self(COMMENDWriterService *service) {
    return reinterpret_cast<Service *>(service);
}

// A record of a table through one of the service's per-worker cursors.
// Moving the cursor ends a modification first, so that every entry of a
// record's area is left from the record it was made on.
class Cursor : public SrCursor {
  public:
    Cursor() = default;
    Cursor(REDACursorPerWorker *perWorker, const char *table, bool lock, REDAWorker *worker,
           bool quiet = false)
        : SrCursor(perWorker, table, lock, kSubmodule, worker, quiet) {}
    // Started on the record reference names with its read-write area held,
    // in one call; record says which step failed (only a failed start is
    // logged).
    Cursor(REDACursorPerWorker *perWorker, const char *table, const REDAWeakReference &reference,
           pavo::reda::ModifiedRecord &record, REDAWorker *worker)
        : SrCursor(perWorker, table, reference, record, kSubmodule, worker), area_(record.area) {}
    Cursor(Cursor &&other) noexcept
        : SrCursor(std::move(other)), area_(std::exchange(other.area_, nullptr)) {}
    Cursor &operator=(Cursor &&other) noexcept {
        if (this != &other) {
            release();
            SrCursor::operator=(std::move(other));
            area_ = std::exchange(other.area_, nullptr);
        }
        return *this;
    }
    ~Cursor() { release(); }

    bool gotoKey(const void *key) {
        release();
        return SrCursor::gotoKey(key);
    }
    bool gotoLargerOrEqual(const void *key) {
        release();
        return SrCursor::gotoLargerOrEqual(key);
    }
    // Logs "!goto WR %s" unless quiet; *reason tells a removed record.
    bool gotoReference(const REDAWeakReference &reference, bool quiet = false,
                       int *reason = nullptr) {
        release();
        return SrCursor::gotoReference(reference, quiet, reason);
    }
    bool next() {
        release();
        return gotoNext();
    }
    template <typename T> const T *key() const { return SrCursor::key<const T>(true); }
    template <typename T> const T *readOnly() const { return SrCursor::readOnly<const T>(true); }
    // The record's read-write area under its record area ("cannot modify
    // %s" unless quiet); the same area again while it is held.
    template <typename T> T *modify(bool quiet = false) {
        if (area_ == nullptr) {
            area_ = SrCursor::modify<void>(quiet);
        }
        return static_cast<T *>(area_);
    }
    // A modification an assert began: the cursor ends it.
    void adopt(void *area) {
        release();
        area_ = area;
    }
    // Ends the modification held, if any.
    void release() {
        if (area_ != nullptr && get() != nullptr) {
            REDACursor_finishReadWriteArea(get());
        }
        area_ = nullptr;
    }
    bool remove() {
        release();
        return SrCursor::remove();
    }
    // The current record's weak reference, made when it has none (the
    // table must be locked then).
    bool reference(REDAWeakReference *out) { return weakReference(out, true); }
    void finish() {
        release();
        SrCursor::finish();
    }

  private:
    void *area_ = nullptr;
};

inline bool isValid(const REDAWeakReference &r) {
    return r.manager != nullptr && r.index != REDA_WEAK_REFERENCE_INDEX_INVALID;
}
// A session writer's sample to a unicast group whose readers all read no
// session submessages (other products') goes as DATA.
inline bool plainGroup(const WriterRW &rw, const GroupKey &key, const GroupRW &group) {
    return rw.localWriter.sessions != 0 && rw.localWriter.batching == 0 && key.isMulticast == 0 &&
           group.readerCount > 0 && group.plainReaderCount >= group.readerCount;
}
inline bool sameSlot(const REDAWeakReference &a, const REDAWeakReference &b) {
    return a.manager == b.manager && a.index == b.index;
}
inline bool sameReference(const REDAWeakReference &a, const REDAWeakReference &b) {
    return sameSlot(a, b) && a.epoch == b.epoch;
}
inline bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}
inline bool isZeroGuid(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}
inline bool hasFlowController(const WriterRO &ro) {
    return ro.tokenBucket != nullptr;
}
inline bool carriesPayload(const MIGGeneratorSample &s) {
    return (s.flags & (kFlagData | kFlagKey)) != 0;
}

// ---- statistics ----

// Local-writer and matched-subscription pairs (pairs[2 * i] and its change).
enum Pair : int {
    kPushedCount = 0,
    kPushedBytes = 1,
    kFilteredCount = 2,
    kGapsCount = 12,
    kGapsBytes = 13,
};
inline void countPair(int64_t *pairs, Pair p, int64_t amount) {
    pairs[2 * p] += amount;
    pairs[2 * p + 1] += amount;
}
inline void countDestination(int64_t &value, int64_t &change, int64_t amount) {
    value += amount;
    change += amount;
}

// What one event adds to a writer's, a group's and a reader's records.
struct Count {
    int64_t pushed = 0;        // samples
    int64_t pushedBytes = 0;   // bytes of data submessages
    int64_t fragments = 0;     // fragment additions
    int64_t fragmentBytes = 0; // their bytes
    int64_t filtered = 0;
    int64_t gaps = 0;
    int64_t gapBytes = 0;
};
void countWriter(WriterRW &writer, const Count &c);
void countGroup(GroupRW &group, const Count &c);
void countReader(ReaderRW &reader, const Count &c);

// ---- shared between the sources ----

// The writer record a job group's or an event's weak reference names, with
// its key and areas, through the given per-worker cursor.
struct WriterAt {
    Cursor cursor;
    const uint32_t *oid = nullptr;
    const WriterRO *ro = nullptr;
    WriterRW *rw = nullptr;
};
bool openWriter(WriterAt &w, REDACursorPerWorker *perWorker, const REDAWeakReference &writer,
                bool quietGone, REDAWorker *worker);

// The first record of the writer's groups at or after the key with the
// multicast flag given (the placeholder's key for 0).
bool gotoFirstGroup(Cursor &groups, uint32_t oid, int32_t multicast);
// The cursor's group key, when it still belongs to the writer.
const GroupKey *groupOf(const Cursor &groups, uint32_t oid);

// Begins a message of the writer to the destinations; "!%s" with
// "beginMessage" on failure. joins: the message will join a hold other than
// the writer's own (an agent's run).
bool beginMessage(Service *s, WriterRW &rw, const REDAWeakReference *destinations, int count,
                  REDAWorker *worker, bool joins = false);
bool finishMessage(Service *s, const char *what, REDAWorker *worker);
// Ends the writer's current message, joining it to the writer's held
// message when it has one; a message joined while no flush is pending posts
// the flush event.
bool finishHeld(Service *s, WriterRW &rw, const char *what, REDAWorker *worker);
// The plain DATA of sample to reader (one with no prefix), written straight
// into the writer's held message after a begin for its destinations, its
// flush posted as finishHeld posts it; size is the DATA's. false when it
// cannot go that way (nothing was done): add it and finish as usual.
bool joinHeldData(Service *s, WriterRW &rw, const MIGRtpsGuid &reader, uint32_t writerObjectId,
                  MIGGeneratorSample *sample, int32_t encapsulationIndex, int32_t &size,
                  REDAWorker *worker);
// The message begun for destinations and the DATA joined as joinHeldData
// joins it, in one step (HeldMessage_beginAndJoinData): joined, begun only
// (add and finish as usual), or nothing done (begin, add and finish as
// usual).
pavo::mig::HeldJoin beginAndJoinHeldData(Service *s, WriterRW &rw,
                                         const REDAWeakReference *destinations, int count,
                                         const MIGRtpsGuid &reader, uint32_t writerObjectId,
                                         MIGGeneratorSample *sample, int32_t encapsulationIndex,
                                         int32_t &size, REDAWorker *worker);
// Sends what the writer holds, before anything else of the writer goes out.
void sendHeld(Service *s, WriterRW &rw, REDAWorker *worker);
// The flush event of a writer's held message; rescheduled shortly while the
// writer keeps adding.
int onHeldMessageEvent(const MOXEventListener *listener, MOXNtpTime *, MOXNtpTime *,
                       const MOXNtpTime *, const MOXNtpTime *, const MOXNtpTime *, void *storage,
                       REDAWorker *worker);

// The facade clock's time, {0, 0} when it cannot be read.
MOXNtpTime now(const Service *s);

// The worker's send timing record while the statistics are on, else NULL.
COMMENDWorkerStat *sendTiming(const Service *s, REDAWorker *worker);

// Posts the writer's keep-liveliness event one keepLivelinessPeriod from
// now (nothing for an INFINITE period); "!add event" on failure.
bool postKeepLiveliness(Service *s, const REDAWeakReference &writer, const WriterRW &rw);

// Fills and removes the writer's records (tables and writers): 1, 0 when
// a part failed but nothing is left, -1 when it stopped with records of
// the writer left (a second call goes on from there).
int destroyReadersAndGroups(Service *s, uint32_t oid, const WriterRO *ro, WriterRW *rw,
                            REDAWorker *worker);

} // namespace pavo::commend::bew

#endif
