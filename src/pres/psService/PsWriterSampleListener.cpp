// The writer sample listener's operations that serve repairs and late
// joiners from the history, return loans and serialization buffers, follow
// the keep duration, the send window and application acknowledgements, and
// answer the writer info list. Each opens the writer's record from the
// cookie the enable gave the communication service (the record's weak
// reference, the session index and the record's area) and acts only while
// the writer is enabled. The record is reached by reference inside its area,
// without a cursor (through the callbacks' own writer cursor for a cookie
// without the area), so a write that holds the record can be re-entered.
#include <cstddef>
#include <cstring>
#include <optional>

#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsWriterEnableI.h"
#include "PsWriterSideFilterI.h"
#include "mig/mig_rtpsAppAck.h"
#include "pres/pres_condition.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_participantSecurity.h"
#include "pres/writerHistoryCounts.hpp"
#include "reda/cursor.hpp"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::psService {

namespace {

constexpr int kListenerCursor = 6;
constexpr int32_t kNoFilterIndex = PRES_PS_SERVICE_FILTER_INDEX_NONE;

static_assert(offsetof(WriterServiceRef, writer) == 0);
static_assert(offsetof(WriterServiceRef, sessionIndex) == sizeof(REDAWeakReference));
static_assert(sizeof(REDAWeakReference) + sizeof(int32_t) == 20);

// What the operations read of a cookie: its leading weak reference and
// session index, and the record's area and the reference's referent (NULL
// when the cookie's maker did not keep it) from its spare bytes.
struct CookieRef {
    REDAWeakReference writer;
    int32_t sessionIndex;
    REDAExclusiveArea *recordArea;
    const REDAWeakReferent *referent;

    static CookieRef of(const void *cookie) {
        const auto *bytes = static_cast<const unsigned char *>(cookie);
        CookieRef ref;
        std::memcpy(&ref.writer, bytes + offsetof(WriterServiceRef, writer), sizeof(ref.writer));
        std::memcpy(&ref.sessionIndex, bytes + offsetof(WriterServiceRef, sessionIndex),
                    sizeof(ref.sessionIndex));
        std::memcpy(&ref.recordArea, bytes + offsetof(WriterServiceRef, recordArea),
                    sizeof(ref.recordArea));
        std::memcpy(&ref.referent, bytes + offsetof(WriterServiceRef, referent),
                    sizeof(ref.referent));
        return ref;
    }
    // The referent the reference names: the kept one, else found; never
    // NULL (a reference that names none has one of no record).
    const REDAWeakReferent *referentOf() const {
        static constexpr REDAWeakReferent kNoRecord{nullptr, 0, nullptr, -1};
        if (referent != nullptr) [[likely]] {
            return referent;
        }
        const REDAWeakReferent *found = pavo::reda::referentOf(writer);
        return found != nullptr ? found : &kNoRecord;
    }
};

// An enabled writer's record as reached, by value: what the out-of-line
// steps take, so that the way it was reached stays in registers.
struct ReachedWriter {
    PRESPsService *me;
    PRESPsServiceWriterRW *rw_;
    int32_t index;

    PRESPsService *service() const { return me; }
    PRESPsServiceWriterRW *rw() const { return rw_; }
    PRESWriterHistoryDriver *driver() const { return rw_->historyDriver; }
    int32_t sessionId() const {
        return rw_->writePath.sessionIds != nullptr && index >= 0 &&
                       index < rw_->writePath.sessionCount
                   ? rw_->writePath.sessionIds[index]
                   : 0;
    }
    bool reliable() const { return rw_->reliability.kind == 2; }
};

// The writer record a cookie names, as the operations use it once reached:
// false unless the writer is enabled and has its history driver.
class CookieWriterBase {
  public:
    explicit operator bool() const { return rw_ != nullptr; }
    PRESPsService *service() const { return me_; }
    PRESPsServiceWriterRW *rw() const { return rw_; }
    PRESWriterHistoryDriver *driver() const { return rw_->historyDriver; }
    int32_t sessionIndex() const { return ref_.sessionIndex; }
    // The history's id of the cookie's session.
    int32_t sessionId() const { return reached().sessionId(); }
    bool reliable() const { return rw_->reliability.kind == 2; }
    ReachedWriter reached() const { return ReachedWriter{me_, rw_, ref_.sessionIndex}; }

  protected:
    CookieWriterBase(void *listenerData, const void *cookie)
        : me_(static_cast<PRESPsService *>(listenerData)), ref_(CookieRef::of(cookie)) {}
    void use(void *area) {
        rw_ = static_cast<PRESPsServiceWriterRW *>(area);
        if (rw_->endpoint == nullptr || rw_->endpoint->head.entity.state != 1 ||
            rw_->historyDriver == nullptr) {
            rw_ = nullptr;
        }
    }
    // The writer record's key as creation makes it: {its publisher's object
    // id, its own}.
    PRESPsServiceLocalEndpointKey endpointKey() const {
        const PRESLocalEndpointHead &head = rw_->endpoint->head;
        return PRESPsServiceLocalEndpointKey{groupHead(head.group)->entity.guid.objectId,
                                             head.entity.guid.objectId};
    }

    PRESPsService *me_;
    CookieRef ref_;
    PRESPsServiceWriterRW *rw_ = nullptr;
};

// The record of a cookie that carries its area, when the caller holds that
// area (the communication services call inside their writer's area):
// reached in place, with nothing entered, and read until modify() (a request
// or a loan's return that leaves the record's read-write area as it is
// publishes no modification of it). inPlace() is false otherwise (the area
// not held, a stale reference); the caller then takes a CookieWriter.
class HeldWriter : public CookieWriterBase {
  public:
    HeldWriter(void *listenerData, const void *cookie, REDAWorker *worker)
        : CookieWriterBase(listenerData, cookie),
          held_(ref_.referentOf(), ref_.writer.epoch, ref_.recordArea, worker,
                pavo::reda::HeldRecord::Access::read) {
        if (held_.area() != nullptr) {
            use(held_.area());
        }
    }
    bool inPlace() const { return held_.area() != nullptr; }
    PRESPsServiceLocalEndpointKey key() const { return endpointKey(); }
    // Before the record's read-write area changes. The scope's state, not
    // the writer's: callable on the const writer the operations take.
    void modify() const { held_.modify(); }

  private:
    mutable pavo::reda::HeldRecord held_;
};

// The enabled writer a cookie names, its area open for modification while
// the object lives. A cookie that carries the record's area has the record
// reached by reference in that area: in place when the caller already holds
// it, else with the area entered first; a stale reference is refused. One
// without the area has the cursor started on the record and the area
// modified in one call.
class CookieWriter : public CookieWriterBase {
  public:
    CookieWriter(void *listenerData, const void *cookie, REDAWorker *worker)
        : CookieWriterBase(listenerData, cookie), held_(ref_.writer, ref_.recordArea, worker) {
        open(worker);
    }
    // The same opened in line, for the request and the loan's return, which
    // run on every repair, after a HeldWriter of the same cookie found no
    // record in place: the area is entered (or the cursor taken) at once.
    struct AfterHeld {};
    [[gnu::always_inline]] CookieWriter(AfterHeld, void *listenerData, const void *cookie,
                                        REDAWorker *worker)
        : CookieWriterBase(listenerData, cookie), held_(ref_.writer, nullptr, worker) {
        open(worker);
    }
    ~CookieWriter() {
        if (cursor_.has_value() && opened_) {
            (void)REDACursor_finishReadWriteArea(cursor_->get());
        }
    }
    CookieWriter(const CookieWriter &) = delete;
    CookieWriter &operator=(const CookieWriter &) = delete;

    // Opened for modification already.
    void modify() const {}
    // The writer record's key: {its publisher's object id, its own}.
    PRESPsServiceLocalEndpointKey key() const {
        const void *stored = cursor_.has_value()    ? REDACursor_getKeyFnc(cursor_->get())
                             : entered_.has_value() ? entered_->key()
                                                    : nullptr;
        if (stored != nullptr) {
            return *static_cast<const PRESPsServiceLocalEndpointKey *>(stored);
        }
        return endpointKey();
    }

  private:
    [[gnu::always_inline]] void open(REDAWorker *worker) {
        void *area = held_.area();
        if (area == nullptr && ref_.recordArea != nullptr) {
            entered_.emplace(ref_.writer, ref_.recordArea, worker);
            area = entered_->area();
            if (area == nullptr) {
                refused(entered_->entryFailed() ? pavo::reda::ModifyStep::modify
                                                : pavo::reda::ModifyStep::gotoReference);
                return;
            }
        } else if (area == nullptr) {
            area = openWithCursor(worker);
            if (area == nullptr) {
                return;
            }
        }
        use(area);
    }
    static void refused(pavo::reda::ModifyStep step) {
        if (step == pavo::reda::ModifyStep::modify) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
                              PRES_PS_SERVICE_TABLE_NAME_WRITER);
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s,
                              PRES_PS_SERVICE_TABLE_NAME_WRITER);
        }
    }
    void *openWithCursor(REDAWorker *worker) {
        pavo::reda::ModifiedRecord record{};
        cursor_.emplace(me_->cursors.writer[kListenerCursor], PRES_PS_SERVICE_TABLE_NAME_WRITER,
                        worker, ref_.writer, record);
        if (!*cursor_) {
            return nullptr;
        }
        if (record.failed != pavo::reda::ModifyStep::none) {
            refused(record.failed);
            return nullptr;
        }
        opened_ = true;
        return record.area;
    }

    pavo::reda::HeldRecord held_;
    std::optional<pavo::reda::EnteredRecord> entered_;
    std::optional<ServiceCursor> cursor_;
    bool opened_ = false;
};

// The history's non-reclaimable counts: the whole history, and the largest
// of one session. Read where the history keeps them when it tells where,
// else asked for.
struct QueueCounts {
    int32_t total = 0;
    int32_t largest = 0;
    void read(const pavo::pres::whd::CountPlaces &places, PRESWriterHistoryDriver *driver,
              REDAWorker *worker) {
        if (places.total != nullptr) {
            total = *places.total;
            largest = *places.largest;
            return;
        }
        read(driver, worker);
    }
    void read(PRESWriterHistoryDriver *driver, REDAWorker *worker) {
        int32_t counts[2] = {};
        pavo::pres::whd::readTotalAndLargest(driver, counts, worker);
        total = counts[0];
        largest = counts[1];
    }
};

// Whether the reliable queue status after a data request or a loan's
// return can be left unchecked: the counts did not move and the check would
// leave the writer as it is (no status kind to post, the cached counts
// already these).
bool queueStatusSettled(const PRESPsServiceWriterRW *rw, int32_t totalBefore, int32_t largestBefore,
                        int32_t total, int32_t largest) {
    const PRESPublicationReliableQueueStatus &s = rw->status.reliableCache;
    const PRESPsServiceWriterEnableState &st = rw->enable;
    return totalBefore == total && largestBefore == largest &&
           rw->writePath.nonReclaimableCount == total && s.unacknowledgedSampleCount == total &&
           s.unacknowledgedSampleCountPeak >= total &&
           !(st.effectiveBatch.enable != 0 && st.batchHistoryFull == 1 &&
             st.batchHistoryFullPrevious == 0);
}
// The reliable queue status after a data request or a loan's return,
// checked unless settled.
void followQueueStatus(PRESPsService *me, PRESPsServiceWriterRW *rw, int32_t totalBefore,
                       int32_t largestBefore, int32_t total, int32_t largest) {
    if (!queueStatusSettled(rw, totalBefore, largestBefore, total, largest)) {
        (void)PRESPsService_checkReliableQueueStatus(me, rw, totalBefore, total, largestBefore,
                                                     largest);
    }
}
void followQueueStatus(PRESPsService *me, PRESPsServiceWriterRW *rw, const QueueCounts &before,
                       const QueueCounts &after) {
    followQueueStatus(me, rw, before.total, before.largest, after.total, after.largest);
}
// The same on a reached writer, whose modification begins before a check.
template <class Writer>
[[gnu::always_inline]] inline void followQueueStatus(const Writer &w, const QueueCounts &before,
                                                     const QueueCounts &after) {
    if (!queueStatusSettled(w.rw(), before.total, before.largest, after.total, after.largest)) {
        w.modify();
        (void)PRESPsService_checkReliableQueueStatus(w.service(), w.rw(), before.total, after.total,
                                                     before.largest, after.largest);
    }
}

// A reliable writer's queue status around one driver call on the reached
// writer. Where the history keeps a word that moves with its counts, the
// status is known to be in line with the counts while that word is the one
// recorded when it last was (settledCounts): a call that leaves the word
// there needs neither count read, and the counts before a call that moves it
// are the recorded ones. Otherwise the counts are read before and after.
// (A batch flush that finds the history full sets and clears its edge under
// the writer's area, so the edge the full check also looks for is never up
// here while the word is the recorded one.)
struct QueueWatch {
    QueueCounts before;
    // The word, when it was the recorded one before the call; else NULL.
    const uint64_t *settled = nullptr;
    template <class Writer> [[gnu::always_inline]] QueueWatch(const Writer &w, REDAWorker *worker) {
        const uint64_t *moves = pavo::pres::whd::movesInPlace(w.driver());
        if (moves != nullptr && *moves == w.rw()->writePath.settledCounts.moves) {
            settled = moves;
            return;
        }
        before.read(pavo::pres::whd::countPlaces(w.driver()), w.driver(), worker);
    }
    template <class Writer>
    [[gnu::always_inline]] void follow(const Writer &w, REDAWorker *worker) {
        PRESPsServiceWriterRW *rw = w.rw();
        if (settled != nullptr) {
            if (*settled == rw->writePath.settledCounts.moves) {
                return;
            }
            before.total = rw->writePath.settledCounts.total;
            before.largest = rw->writePath.settledCounts.largest;
        }
        followAfter(w, worker);
    }

  private:
    // The counts read after the call, the status checked unless settled,
    // and the word recorded with them where the history keeps one (the
    // record modified for either).
    template <class Writer>
    [[gnu::always_inline]] void followAfter(const Writer &w, REDAWorker *worker) const {
        const pavo::pres::whd::CountPlaces places = pavo::pres::whd::countPlaces(w.driver());
        QueueCounts after;
        after.read(places, w.driver(), worker);
        const bool checked =
            !queueStatusSettled(w.rw(), before.total, before.largest, after.total, after.largest);
        if (checked || places.moves != nullptr) {
            w.modify();
            checkAndRecord(w.service(), w.rw(), before, after, checked, places.moves);
        }
    }
    [[gnu::noinline]] static void checkAndRecord(PRESPsService *me, PRESPsServiceWriterRW *rw,
                                                 const QueueCounts before, const QueueCounts after,
                                                 bool check, const uint64_t *moves) {
        if (check) {
            (void)PRESPsService_checkReliableQueueStatus(me, rw, before.total, after.total,
                                                         before.largest, after.largest);
        }
        if (moves != nullptr) {
            rw->writePath.settledCounts.moves = *moves;
            rw->writePath.settledCounts.total = after.total;
            rw->writePath.settledCounts.largest = after.largest;
        }
    }
};

// The pair of masks that holds index: the inline pair for 0..31, else
// element index / 32 of the extension (its element 0 holds the pair count).
struct MaskPair {
    uint32_t *dropped = nullptr;
    uint32_t *invalid = nullptr;
    uint32_t bit = 0;
};
MaskPair pairOf(COMMENDFilterStatus &status, int32_t index) {
    MaskPair p;
    const auto i = static_cast<uint32_t>(index);
    p.bit = 1u << (i % 32);
    if (i / 32 == 0) {
        p.dropped = &status.droppedMask;
        p.invalid = &status.invalidMask;
    } else if (COMMENDFilterStatusEx *x = status.extension;
               x != nullptr && i / 32 < x[0].droppedMask) {
        p.dropped = &x[i / 32].droppedMask;
        p.invalid = &x[i / 32].invalidMask;
    }
    return p;
}
// An index without storage counts as free and not filtered out.
bool indexFree(COMMENDFilterStatus &status, int32_t index) {
    const MaskPair p = pairOf(status, index);
    return p.invalid == nullptr || (*p.invalid & p.bit) != 0;
}
void keepIndex(COMMENDFilterStatus &status, int32_t index) {
    if (const MaskPair p = pairOf(status, index); p.invalid != nullptr) {
        *p.invalid &= ~p.bit;
    }
}
bool filteredOut(COMMENDFilterStatus &status, int32_t index) {
    const MaskPair p = pairOf(status, index);
    return p.dropped != nullptr && (*p.dropped & p.bit) != 0;
}

// The event listeners of the service these operations post to.
[[maybe_unused]] constexpr EventListenerIndex kAutoAckDelayListener =
    static_cast<EventListenerIndex>(22);
constexpr EventListenerIndex kSecureVolatileReaderListener = static_cast<EventListenerIndex>(30);
constexpr EventListenerIndex kKeyRevisionSamplesListener = static_cast<EventListenerIndex>(31);
constexpr uint32_t kSecureVolatileWriter = 0xFF0202C3u;
constexpr uint32_t kSecureVolatileReader = 0xFF0202C4u;
constexpr uint32_t kInstanceReplacedStatus = 0x40000u;
// One millisecond as an NTP fraction.
constexpr uint32_t kOneMillisecondFraction = 4294912u;

// The storage of the secure volatile reader's event: the reader's GUID
// prefix (the key: one pending event per remote participant), then its
// first unacknowledged number.
struct SecureVolatileReaderStorage {
    uint32_t prefix[3];
    REDASequenceNumber sn;
};
static_assert(sizeof(SecureVolatileReaderStorage) <= MOX_EVENT_STORAGE_SIZE);

// The storage of the instance-replaced event.
struct InstanceReplacedStorage {
    REDAWeakReference writer;
    unsigned char zero[24 - sizeof(REDAWeakReference)];
    unsigned char keyHash[16];
    int32_t keyHashLength;
};
static_assert(offsetof(InstanceReplacedStorage, keyHash) == 24);
static_assert(offsetof(InstanceReplacedStorage, keyHashLength) == 40);

// The sample's serialized-data entry for the encapsulation among the
// writer's offered ones, or NULL ("!matching encapsulation id").
MIGGeneratorSerializedData *entryFor(const PRESPsServiceWriterRW *rw, MIGGeneratorSample *sample,
                                     int16_t encapsulationId) {
    if (sample->serializedData != nullptr) {
        for (int32_t i = 0; i < rw->enable.encapsulationCount; ++i) {
            if (sample->serializedData[i].encapsulationId ==
                static_cast<int32_t>(static_cast<uint16_t>(encapsulationId))) {
                return &sample->serializedData[i];
            }
        }
    }
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "matching encapsulation id");
    return nullptr;
}

PAVO_WriterHistory_Sample *historySampleOf(MIGGeneratorSample *sample) {
    static_assert(offsetof(PAVO_WriterHistory_Sample, generatorSample) == 0);
    return reinterpret_cast<PAVO_WriterHistory_Sample *>(sample);
}

MOXNtpTime later(const MOXNtpTime &now, const MOXNtpTime &delay) {
    if (now.sec > 0xFFFFFFFELL || delay.sec > 0xFFFFFFFELL) {
        return MOX_NTP_TIME_INFINITE;
    }
    MOXNtpTime r{};
    MOXNtpTime_add(r, now, delay);
    return r;
}

// The filter of a reader the writer filters for, found through its
// filtered-reader record (keyed by the writer, the reader's filter index
// and two flags) and the match it names; the match's area stays open while
// the object lives.
class ReaderFilter {
  public:
    ReaderFilter(PRESPsService *me, REDAWorker *worker)
        : filtered_(me->cursors.filteredWriterRemoteReader[kFilteredCursor],
                    tableName(PRES_PS_SERVICE_TABLE_FILTERED_WRR), worker),
          matches_(me->cursors.writerMatch[kMatchCursor], tableName(PRES_PS_SERVICE_TABLE_WRR),
                   worker) {}
    ~ReaderFilter() {
        if (match_ != nullptr) {
            (void)REDACursor_finishReadWriteArea(matches_.get());
        }
    }
    ReaderFilter(const ReaderFilter &) = delete;
    ReaderFilter &operator=(const ReaderFilter &) = delete;

    // false when a record was found whose match cannot be opened (logged);
    // no record is no match and no filter.
    bool find(const PRESPsServiceLocalEndpointKey &writer, int32_t index) {
        if (!filtered_) {
            return true;
        }
        static constexpr uint32_t kFlags[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        const PRESPsServiceFilteredRO *ro = nullptr;
        for (const auto &f : kFlags) {
            const PRESPsServiceFilteredKey key{
                {writer.groupOid, writer.objectId, static_cast<uint32_t>(index), f[0], f[1]}};
            if (REDACursor_gotoKeyEqual(filtered_.get(), nullptr, &key)) {
                ro = static_cast<const PRESPsServiceFilteredRO *>(
                    REDACursor_getReadOnlyAreaFnc(filtered_.get()));
                break;
            }
        }
        if (ro == nullptr) {
            return true;
        }
        const char *table = tableName(PRES_PS_SERVICE_TABLE_WRR);
        if (!matches_ || !matches_.gotoReference(&ro->writerMatch)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, table);
            return false;
        }
        match_ = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(matches_.get(), nullptr));
        if (match_ == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return false;
        }
        const PRESContentFilteredTopicPolicy *cf = match_->contentFilterPolicy;
        if (cf != nullptr && cf->evaluate != nullptr) {
            policy_ = PRESWriterHistoryDriverFilterPolicy{
                cf->context,
                cf->handle,
                &evaluate,
                cf->evaluateOnSerialized != nullptr ? &evaluateOnSerialized : nullptr,
                const_cast<PRESContentFilteredTopicPolicy *>(cf),
                cf->evaluateOnSerialized != nullptr ? 1 : 0,
                cf->sampleInfoUnused,
                nullptr,
                nullptr,
                nullptr};
            hasPolicy_ = true;
        }
        return true;
    }
    const PRESWriterHistoryDriverFilterPolicy *policy() const {
        return hasPolicy_ ? &policy_ : nullptr;
    }
    const PRESPsServiceMatchingRW *match() const { return match_; }

  private:
    static constexpr int kFilteredCursor = 1;
    static constexpr int kMatchCursor = 2;
    // The driver hands back the filter data: the match's compiled filter.
    static int evaluate(int32_t, void *filterData, void *, const void *sample,
                        const PRESFilterSampleInfo *info) {
        const auto *cf = static_cast<const PRESContentFilteredTopicPolicy *>(filterData);
        return cf->evaluate(cf->context, cf->filterObject, cf->handle, sample, info);
    }
    static int evaluateOnSerialized(int32_t, void *filterData, void *, MOXCdrStream *stream,
                                    const PRESFilterSampleInfo *info) {
        const auto *cf = static_cast<const PRESContentFilteredTopicPolicy *>(filterData);
        return cf->evaluateOnSerialized(cf->context, cf->filterObject, cf->handle, stream, info);
    }

    ServiceCursor filtered_;
    ServiceCursor matches_;
    PRESPsServiceMatchingRW *match_ = nullptr;
    PRESWriterHistoryDriverFilterPolicy policy_{};
    bool hasPolicy_ = false;
};

// A cursor on the writer table no caller of these operations holds.
constexpr int kGroupWalkCursor = 8;

// One session's writer info added to the list.
bool addWriterInfo(PRESWriterHistoryDriver *driver, int32_t sessionId, MIGRtpsWriterInfoList *out) {
    MIGRtpsWriterInfo *info = nullptr;
    if (!PRESWriterHistoryDriver_getWriterInfo(driver, &info, sessionId) || info == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getWriterInfo");
        return false;
    }
    if (!MIGRtpsWriterInfoList_addWriterInfo(out, info)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "addWriterInfo");
        return false;
    }
    return true;
}

// Under group access scope the list holds every session of every enabled
// writer of the publisher. Its writers share the publisher's area, which
// the requesting writer's open record already holds.
bool addGroupWriterInfos(PRESPsService *me, const PRESPsWriterGroup *publisher,
                         MIGRtpsWriterInfoList *out, REDAWorker *worker) {
    const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    ServiceCursor writers(me->cursors.writer[kGroupWalkCursor], table, worker);
    if (!writers) {
        return false;
    }
    const uint32_t groupOid = publisher->head.entity.guid.objectId;
    const PRESPsServiceLocalEndpointKey start{groupOid, 0};
    if (!writers.gotoLargerOrEqual(&start)) {
        return true;
    }
    do {
        const auto *key = writers.key<PRESPsServiceLocalEndpointKey>(true);
        if (key == nullptr || key->groupOid != groupOid) {
            break;
        }
        auto *other = writers.modify<PRESPsServiceWriterRW>(true);
        if (other == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return false;
        }
        bool ok = true;
        if (other->endpoint != nullptr && other->endpoint->head.entity.state == 1 &&
            other->historyDriver != nullptr) {
            PRESWriterHistoryDriver *driver = other->historyDriver;
            const int count = PRESWriterHistoryDriver_getSessionCount(driver);
            const int32_t *sessions = PRESWriterHistoryDriver_getSessions(driver);
            if (count <= 0) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getSessionCount");
                ok = false;
            } else if (sessions == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getSessions");
                ok = false;
            }
            for (int i = 0; ok && i < count; ++i) {
                ok = addWriterInfo(driver, sessions[i], out);
            }
        }
        writers.finishModify();
        if (!ok) {
            return false;
        }
    } while (writers.gotoNext());
    return true;
}

// A data request's arguments as the services give them.
struct DataRequest {
    MIGGeneratorSample **sample;
    int *found;
    const REDASequenceNumber *firstSn;
    REDASequenceNumber *candidateSn;
    const REDASequenceNumber *firstVirtualSn;
    const REDASequenceNumber *lastSn;
    REDASequenceNumber *requestedSn;
    const void *filterState;
    const MOXNtpTime *now;
    COMMENDFilterStatus *filterStatus;
    const MIGRtpsGuid *readerVirtualGuid;
    REDAWorker *worker;

    // The driver's request at time, with the reader's filter index, the
    // writer's status to fill and the reader's filter (or none). The
    // services hand their own first and next numbers (plain and virtual) to
    // be brought up to date, the number they ask for and the reader's
    // late-joiner bound.
    int ask(const ReachedWriter &w, PAVO_WriterHistory_Sample **historySample,
            const MOXNtpTime &time, int32_t index, COMMENDFilterStatus *writerStatus,
            const PRESWriterHistoryDriverFilterPolicy *policy) const {
        const int result = PRESWriterHistoryDriver_requestData(
            w.driver(), historySample, found, const_cast<REDASequenceNumber *>(firstSn),
            candidateSn, const_cast<REDASequenceNumber *>(firstVirtualSn),
            const_cast<REDASequenceNumber *>(lastSn), requestedSn,
            static_cast<const REDASequenceNumber *>(filterState), &time, index, writerStatus,
            policy, w.sessionId(), readerVirtualGuid, worker);
        *sample = *historySample != nullptr ? &(*historySample)->generatorSample : nullptr;
        return result;
    }
};

// A data request for a reader the writer filters for: the reader's filter
// found and handed to the driver, and the outcome for the reader copied into
// the caller's status (the reader's bit 0).
[[gnu::noinline]] int filteredDataRequest(const ReachedWriter w,
                                          const PRESPsServiceLocalEndpointKey key,
                                          const DataRequest &r, int32_t index) {
    *r.sample = nullptr;
    *r.found = 0;
    PRESPsServiceWriterRW *rw = w.rw();
    REDAWorker *worker = r.worker;
    COMMENDFilterStatus *filterStatus = r.filterStatus;
    const bool freeBefore = indexFree(rw->filterStatus, index);
    // The queue counts matter to a reliable writer's queue status only.
    const pavo::pres::whd::CountPlaces places = pavo::pres::whd::countPlaces(w.driver());
    QueueCounts before;
    if (w.reliable()) {
        before.read(places, w.driver(), worker);
    }
    const MOXNtpTime time = r.now != nullptr ? *r.now : serviceNow(w.service());
    ReaderFilter filter(w.service(), worker);
    if (!filter.find(key, index)) {
        if (filterStatus != nullptr) {
            filterStatus->invalidMask |= 1u;
        }
        return 0;
    }
    const PRESPsServiceMatchingRW *match = filter.match();
    PAVO_WriterHistory_Sample *historySample = nullptr;
    const int result = r.ask(w, &historySample, time, index, &rw->filterStatus, filter.policy());
    bool acknowledged = true;
    if (filterStatus != nullptr) {
        if (indexFree(rw->filterStatus, index)) {
            filterStatus->invalidMask |= 1u;
        } else {
            filterStatus->invalidMask &= ~1u;
            const bool dropped = filteredOut(rw->filterStatus, index);
            filterStatus->droppedMask =
                dropped ? (filterStatus->droppedMask | 1u) : (filterStatus->droppedMask & ~1u);
            if (dropped && historySample != nullptr && match != nullptr &&
                match->remoteAckKind != 0 &&
                !acknowledgeFilteredSample(w.driver(), rw->endpoint->head.entity.guid,
                                           historySample->generatorSample.virtualSn,
                                           r.readerVirtualGuid, w.sessionId(), worker)) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                          "AppAck for sample that was writer-side filtered");
                acknowledged = false;
            }
        }
    }
    // The driver marks an index it could not evaluate as free; the reader
    // keeps it.
    if (!freeBefore) {
        keepIndex(rw->filterStatus, index);
    }
    if (acknowledged && w.reliable()) {
        QueueCounts after;
        after.read(places, w.driver(), worker);
        followQueueStatus(w.service(), rw, before, after);
    }
    return result;
}

// A data request on the reached writer (inline into each way of reaching
// it). With no reader's filter the request goes as it is, its outcome not
// evaluated for the reader; a reliable writer's queue status follows the
// counts around it.
template <class Writer>
[[gnu::always_inline]] inline int
dataRequest(const Writer &w, MIGGeneratorSample **sample, int *found,
            const REDASequenceNumber *firstSn, REDASequenceNumber *candidateSn,
            const REDASequenceNumber *firstVirtualSn, const REDASequenceNumber *lastSn,
            REDASequenceNumber *requestedSn, const void *filterState, int32_t filterIndex,
            COMMENDFilterStatus *filterStatus, const MOXNtpTime *now,
            const MIGRtpsGuid *readerVirtualGuid, REDAWorker *worker) {
    if (!w) {
        *sample = nullptr;
        *found = 0;
        if (filterStatus != nullptr) {
            filterStatus->invalidMask |= 1u;
        }
        return 0;
    }
    PRESPsServiceWriterRW *rw = w.rw();
    if (filterIndex != kNoFilterIndex && filterIndex >= 0 &&
        (rw->topicQueryDispatch.enable == 0 ||
         w.sessionIndex() <= rw->writePath.lastRegularSessionIndex)) {
        // The reader's filter outcome is kept in the record.
        w.modify();
        return filteredDataRequest(w.reached(), w.key(),
                                   DataRequest{sample, found, firstSn, candidateSn, firstVirtualSn,
                                               lastSn, requestedSn, filterState, now, filterStatus,
                                               readerVirtualGuid, worker},
                                   filterIndex);
    }
    MOXNtpTime serviceTime; // set before use
    const MOXNtpTime *time = now;
    if (time == nullptr) {
        serviceTime = serviceNow(w.service());
        time = &serviceTime;
    }
    PAVO_WriterHistory_Sample *historySample = nullptr;
    auto *first = const_cast<REDASequenceNumber *>(firstSn);
    auto *firstVirtual = const_cast<REDASequenceNumber *>(firstVirtualSn);
    auto *last = const_cast<REDASequenceNumber *>(lastSn);
    const auto *lateJoiner = static_cast<const REDASequenceNumber *>(filterState);
    const bool reliable = w.reliable();
    std::optional<QueueWatch> watch;
    if (reliable) {
        watch.emplace(w, worker);
    }
    const int result = pavo::pres::whd::requestLoan(
        w.driver(), &historySample, found, first, candidateSn, firstVirtual, last, requestedSn,
        lateJoiner, time, w.sessionId(), readerVirtualGuid, worker);
    *sample = historySample != nullptr ? &historySample->generatorSample : nullptr;
    if (filterStatus != nullptr) {
        filterStatus->invalidMask |= 1u;
    }
    if (reliable) {
        watch->follow(w, worker);
    }
    return result;
}

// A loan's return to the reached writer's history. The generator sample
// is the history sample's first member. The return needs the time only to
// expire the sample at the end of a finite lifespan: the history then reads
// its clock, which the enable gives it from the service. A reliable writer's
// queue status follows the counts around it.
template <class Writer>
[[gnu::always_inline]] inline void loanFinish(const Writer &w, MIGGeneratorSample *sample,
                                              REDAWorker *worker) {
    if (!w) {
        return;
    }
    auto *historySample = reinterpret_cast<PAVO_WriterHistory_Sample *>(sample);
    if (!w.reliable()) {
        pavo::pres::whd::returnLoan(w.driver(), historySample, nullptr, worker);
        return;
    }
    QueueWatch watch(w, worker);
    pavo::pres::whd::returnLoan(w.driver(), historySample, nullptr, worker);
    watch.follow(w, worker);
}

// The loan's return when the caller does not hold the writer's area (or the
// reference is stale): the record opened in a scope of its own, apart from
// the in-place path, which then needs fewer registers (the same arguments,
// so that the operation ends in a jump here). The request keeps its opened
// form in line: apart, it costs the opened request more than it saves the
// in-place one.
[[gnu::noinline]] void openedLoanFinish(COMMENDWriterSampleListener *listener,
                                        MIGGeneratorSample *sample, const void *cookie,
                                        REDAWorker *worker) {
    const CookieWriter w(CookieWriter::AfterHeld{}, listener->data, cookie, worker);
    loanFinish(w, sample, worker);
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_writerSampleListenerOnDataRequest(
    struct COMMENDWriterSampleListener *listener, struct MIGGeneratorSample **sample, int *found,
    const struct REDASequenceNumber *firstSn, struct REDASequenceNumber *candidateSn,
    const struct REDASequenceNumber *firstVirtualSn, const struct REDASequenceNumber *lastSn, int,
    const void *cookie, struct REDASequenceNumber *requestedSn, const void *filterState,
    int32_t filterIndex, struct COMMENDFilterStatus *filterStatus, const MOXNtpTime *now,
    const struct MIGRtpsGuid *readerVirtualGuid, struct REDAWorker *worker) {
    // The services ask inside their writer's area: the record is then
    // reached in place; else (or for a stale reference) the area is entered
    // or the cursor taken.
    {
        const HeldWriter held(listener->data, cookie, worker);
        if (held.inPlace()) {
            return dataRequest(held, sample, found, firstSn, candidateSn, firstVirtualSn, lastSn,
                               requestedSn, filterState, filterIndex, filterStatus, now,
                               readerVirtualGuid, worker);
        }
    }
    const CookieWriter w(CookieWriter::AfterHeld{}, listener->data, cookie, worker);
    return dataRequest(w, sample, found, firstSn, candidateSn, firstVirtualSn, lastSn, requestedSn,
                       filterState, filterIndex, filterStatus, now, readerVirtualGuid, worker);
}

void PRESPsService_writerSampleListenerOnDataLoanFinish(
    struct COMMENDWriterSampleListener *listener, struct MIGGeneratorSample *sample,
    const void *cookie, struct REDAWorker *worker) {
    if (sample == nullptr) {
        return;
    }
    {
        const HeldWriter held(listener->data, cookie, worker);
        if (held.inPlace()) {
            loanFinish(held, sample, worker);
            return;
        }
    }
    openedLoanFinish(listener, sample, cookie, worker);
}

int PRESPsService_writerSampleListenerOnKeepDurationChange(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    const MOXNtpTime *keepDuration, const MOXNtpTime *, struct REDAWorker *worker) {
    CookieWriter w(listener->data, cookie, worker);
    if (!w) {
        return 0;
    }
    (void)PRESWriterHistoryDriver_scaleSampleKeepDuration(w.driver(), keepDuration, worker);
    return 1;
}

// ---- the helpers the write, dispose, flush and the listener share ----

int PRESPsService_firstUnackedSnChanged(struct PRESPsService *service, const void *,
                                        struct PRESPsServiceWriterRW *rw,
                                        const struct REDASequenceNumber *sn, int32_t sessionIndex,
                                        int appAck, int32_t, struct REDAWorker *worker) {
    const MOXNtpTime now = serviceNow(service);
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    if (rw->reliability.kind != kReliableWriter) {
        return PRESWriterHistoryDriver_changeFirstUnackedSn(driver, nullptr, sn, sessionIndex,
                                                            nullptr, appAck, &now, worker);
    }
    QueueCounts before;
    before.read(driver, worker);
    const int ok = PRESWriterHistoryDriver_changeFirstUnackedSn(driver, nullptr, sn, sessionIndex,
                                                                nullptr, appAck, &now, worker);
    QueueCounts after;
    after.read(driver, worker);
    (void)PRESPsService_checkReliableQueueStatus(service, rw, before.total, after.total,
                                                 before.largest, after.largest);
    // The number the acknowledgement released up to.
    REDASequenceNumber released = *sn;
    if (rw->writePath.keepDurationMode != 0) {
        (void)PRESWriterHistoryDriver_getFirstNonReclaimableSn(driver, &released, nullptr, 1,
                                                               &sessionIndex, worker);
    } else if (rw->flowController != nullptr) {
        PRESWriterHistoryDriver_getHighestReclaimableSn(driver, &released, 1, &sessionIndex);
        released = pavo::reda::snPlusOne(released);
    }
    (void)PRESPsService_unblockWriterWaitingForAcknowledgements(rw, service, after.total,
                                                                after.largest, worker);
    if (rw->endpoint != nullptr &&
        rw->endpoint->head.entity.guid.objectId == kSecureVolatileWriter &&
        PRESParticipant_isKeyRegenerationEnabled(service->parent.participant)) {
        if (!postServiceEvent(service, kKeyRevisionSamplesListener, MOX_NTP_TIME_ZERO, &released,
                              sizeof(released), 0, "UNACKED SN BY ALL READERS CHANGED", false)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
            return 0;
        }
    }
    return ok;
}

int PRESPsService_beAsynchPubCompleted(struct PRESPsService *service,
                                       struct PRESPsServiceWriterRW *rw,
                                       const struct REDASequenceNumber *sns, int includeEarlier,
                                       int32_t count, const int32_t *sessions,
                                       struct REDAWorker *worker) {
    const MOXNtpTime now = serviceNow(service);
    int all = 1;
    for (int32_t i = 0; i < count; ++i) {
        const int ok = includeEarlier != 0
                           ? PRESWriterHistoryDriver_completeBeAsynchPubAndPrior(
                                 rw->historyDriver, &sns[i], sessions[i], &now, worker)
                           : PRESWriterHistoryDriver_completeBeAsynchPub(rw->historyDriver, &sns[i],
                                                                         sessions[i], &now, worker);
        all = all != 0 && ok != 0 ? 1 : 0;
        QueueCounts after;
        after.read(rw->historyDriver, worker);
        (void)PRESPsService_unblockWriterWaitingForAcknowledgements(rw, service, after.total,
                                                                    after.largest, worker);
    }
    return all;
}

int PRESPsService_beAsynchPubCompletedBySample(struct PRESPsService *service,
                                               struct PRESPsServiceWriterRW *rw,
                                               struct PAVO_WriterHistory_Sample *sample,
                                               int32_t sessionIndex, struct REDAWorker *worker) {
    const MOXNtpTime now = serviceNow(service);
    const int ok = PRESWriterHistoryDriver_completeBeAsynchPubBySample(rw->historyDriver, sample,
                                                                       sessionIndex, &now, worker);
    QueueCounts after;
    after.read(rw->historyDriver, worker);
    (void)PRESPsService_unblockWriterWaitingForAcknowledgements(rw, service, after.total,
                                                                after.largest, worker);
    return ok;
}

int PRESPsService_checkSampleKeepDuration(struct PRESPsService *service,
                                          struct PRESPsServiceWriterRW *rw,
                                          struct REDASequenceNumber *firstNonElapsedSn,
                                          MOXNtpTime *nextExpiry, const MOXNtpTime *now,
                                          int32_t sessionCount, const int32_t *sessions,
                                          struct REDAWorker *worker) {
    // Every caller passes one session.
    if (sessionCount != 1) {
        return 0;
    }
    PRESWriterHistoryDriver *driver = rw->historyDriver;
    REDASequenceNumber firstBefore{};
    (void)PRESWriterHistoryDriver_getFirstNonReclaimableSn(driver, &firstBefore, nullptr, 1,
                                                           sessions, worker);
    QueueCounts before;
    before.read(driver, worker);
    REDASequenceNumber kept{};
    MOXNtpTime expiry{};
    const int ok = PRESWriterHistoryDriver_checkSampleKeepDuration(driver, &kept, &expiry, now, 1,
                                                                   sessions, worker);
    if (firstNonElapsedSn != nullptr) {
        *firstNonElapsedSn = kept;
    }
    if (nextExpiry != nullptr) {
        *nextExpiry = expiry;
    }
    REDASequenceNumber firstAfter{};
    (void)PRESWriterHistoryDriver_getFirstNonReclaimableSn(driver, &firstAfter, nullptr, 1,
                                                           sessions, worker);
    QueueCounts after;
    after.read(driver, worker);
    (void)PRESPsService_checkReliableQueueStatus(service, rw, before.total, after.total,
                                                 before.largest, after.largest);
    if (snLess(firstBefore, firstAfter)) {
        (void)PRESPsService_unblockWriterWaitingForAcknowledgements(rw, service, after.total,
                                                                    after.largest, worker);
    }
    return ok;
}

// ---- the rest of the writer sample listener ----

int PRESPsService_writerSampleListenerOnFirstNonElapsedSnUpdate(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    struct REDASequenceNumber *firstNonElapsedSn, MOXNtpTime *nextExpiry,
    const MOXNtpTime *keepDuration, const MOXNtpTime *now, struct REDAWorker *worker) {
    CookieWriter w(listener->data, cookie, worker);
    if (!w) {
        return 0;
    }
    if (keepDuration != nullptr) {
        (void)PRESWriterHistoryDriver_scaleSampleKeepDuration(w.driver(), keepDuration, worker);
        setWriterPacing(w.rw(), *keepDuration);
    }
    const int32_t session = w.sessionId();
    const int ok = PRESPsService_checkSampleKeepDuration(w.service(), w.rw(), firstNonElapsedSn,
                                                         nextExpiry, now, 1, &session, worker);
    if (!ok) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "checkSampleKeepDuration");
    }
    return ok;
}

int PRESPsService_writerSampleListenerOnSerializeSample(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    struct MIGGeneratorSample *sample, int16_t encapsulationId, struct REDAWorker *worker) {
    CookieWriter w(listener->data, cookie, worker);
    if (!w || sample == nullptr) {
        return 0;
    }
    PRESPsServiceWriterRW *rw = w.rw();
    PAVO_WriterHistory_Sample *hs = historySampleOf(sample);
    // A sample written by its cookie alone is fetched from the application
    // for the time of the serialization.
    PRESWriterHistoryDriverListener &dl = rw->historyDriverListener;
    PRESWriterHistoryDriverListenerParam param{};
    void *fetched = nullptr;
    const bool byCookie = hs->cookie.pointer != nullptr;
    if (byCookie) {
        if (hs->cookie.length == 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "zero length cookie\n");
            return 0;
        }
        fetched =
            dl.onDataRequest != nullptr ? dl.onDataRequest(&dl, &hs->cookie, &param) : nullptr;
        if (fetched == nullptr) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "data to serialize is NULL\n");
            return 0;
        }
    }
    int ok = 0;
    if (MIGGeneratorSerializedData *entry = entryFor(rw, sample, encapsulationId);
        entry != nullptr) {
        if (fetched != nullptr) {
            PRESWriterHistoryDriver_setSerializationUserData(w.driver(), fetched);
        }
        ok = PRESWriterHistoryDriver_serializeSample(w.driver(), entry, nullptr, hs,
                                                     static_cast<uint16_t>(encapsulationId), 0,
                                                     nullptr, worker);
        if (fetched != nullptr) {
            PRESWriterHistoryDriver_setSerializationUserData(w.driver(), nullptr);
        }
        if (!ok) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialize sample");
        }
    }
    if (fetched != nullptr && dl.onDataReturn != nullptr) {
        dl.onDataReturn(&dl, fetched, &hs->cookie, &param);
    }
    return ok;
}

int PRESPsService_writerSampleListenerOnReturnSerializationBuffer(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    struct MIGGeneratorSample *sample, int16_t encapsulationId, struct REDAWorker *worker) {
    CookieWriter w(listener->data, cookie, worker);
    if (!w || sample == nullptr) {
        return 0;
    }
    MIGGeneratorSerializedData *entry = entryFor(w.rw(), sample, encapsulationId);
    if (entry == nullptr) {
        return 0;
    }
    const PAVO_WriterHistory_BufferParameters params{static_cast<uint16_t>(encapsulationId),
                                                     entry->word, 0};
    if (!PRESWriterHistoryDriver_returnSerializationBufferWithParams(w.driver(), &entry->buffer,
                                                                     &params, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "return serialization buffer");
        return 0;
    }
    entry->buffer = REDABuffer{0, nullptr};
    return 1;
}

int PRESPsService_writerSampleListenerOnDestinationUnreachable(
    struct COMMENDWriterSampleListener *listener, const void *cookie, const struct MIGRtpsGuid *,
    const struct MOXNetioLocator *, struct REDAWorker *worker) {
    // The writer listener has no destination-unreachable operation to
    // report to.
    CookieWriter w(listener->data, cookie, worker);
    return w ? 1 : 0;
}

void PRESPsService_writerSampleListenerOnSendWindowChange(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    int32_t *samplesPerPiggybackHeartbeat, int32_t windowSize, struct REDAWorker *worker) {
    CookieWriter w(listener->data, cookie, worker);
    if (!w) {
        return;
    }
    PRESPsServiceWriterRW *rw = w.rw();
    const int32_t oldWindow = rw->sendWindow;
    (void)PRESWriterHistoryDriver_setSendWindowSize(w.driver(), &rw->sendWindow, windowSize,
                                                    w.sessionIndex());
    PRESPsService_updateReliabilityParameter(rw, nullptr, nullptr, samplesPerPiggybackHeartbeat);
    if (rw->sendWindow == oldWindow) {
        return;
    }
    int32_t count = 0;
    int32_t id = -2;
    PRESWriterHistoryDriver_getNonReclaimableCount(w.driver(), &count, 1, &id, worker);
    PRESPsServiceWriterEnableState &st = rw->enable;
    const int32_t oldHigh = st.effectiveHighWatermark;
    const int32_t oldLow = st.effectiveLowWatermark;
    PRESPsService_updateReliabilityParameter(rw, &st.effectiveHighWatermark,
                                             &st.effectiveLowWatermark, nullptr);
    PRESPublicationReliableQueueStatus &qs = rw->status.reliableCache;
    int32_t kind = 0;
    if (count < oldHigh && count >= st.effectiveHighWatermark) {
        st.watermarkState = 2;
        kind = 3;
    } else if (count > oldLow && count <= st.effectiveLowWatermark) {
        st.watermarkState = 1;
        kind = 2;
    } else {
        return;
    }
    ++qs.entries[kind].totalCount;
    ++qs.entries[kind].countChange;
    qs.lastReportedKind = kind;
    (void)postWriterQueueEvent(w.service(), rw, "CHANGE SEND_WINDOW");
}

int PRESPsService_writerSampleListenerOnQueueUpdate(struct COMMENDWriterSampleListener *listener,
                                                    struct REDASequenceNumber *firstSn,
                                                    struct REDASequenceNumber *firstVirtualSn,
                                                    const void *cookie, struct REDAWorker *worker) {
    CookieWriter w(listener->data, cookie, worker);
    if (!w) {
        return 0;
    }
    PRESPsServiceWriterRW *rw = w.rw();
    const MOXNtpTime now = serviceNow(w.service());
    const int32_t session = w.sessionId();
    auto infinite = [](const MOXNtpTime &t) { return MOXNtpTime_isInfinite(t); };
    if (infinite(rw->lifespan) && infinite(rw->autopurgeInstanceOnUnregisterDelay) &&
        infinite(rw->autopurgeInstanceOnDisposeDelay)) {
        if (!PRESWriterHistoryDriver_getFirstAvailableSn(w.driver(), firstSn, firstVirtualSn, 1,
                                                         &session, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                              "first available sequence number");
            return 0;
        }
        return 1;
    }
    (void)PRESWriterHistoryDriver_pruneExpiredEntries(w.driver(), firstSn, firstVirtualSn, session,
                                                      &now, 0, worker);
    return 1;
}

int PRESPsService_writerSampleListenerOnAppAck(struct COMMENDWriterSampleListener *listener,
                                               const void *cookie,
                                               const struct MIGRtpsAppAck *appAck,
                                               const struct MIGRtpsGuid *readerGuid,
                                               const struct MIGRtpsGuid *readerVirtualGuid,
                                               const MOXNtpTime *, struct REDAWorker *worker) {
    CookieWriter w(listener->data, cookie, worker);
    if (!w) {
        return 0;
    }
    // The reader's virtual GUID is the one the history knows its
    // acknowledgements by; a reader without one is known by its own.
    const MIGRtpsGuid *reader = readerVirtualGuid != nullptr ? readerVirtualGuid : readerGuid;
    QueueCounts before;
    before.read(w.driver(), worker);
    if (!PRESWriterHistoryDriver_assertAppAck(w.driver(), nullptr,
                                              const_cast<MIGRtpsAppAck *>(appAck), reader,
                                              w.sessionId(), worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "assertAppAck");
        return 0;
    }
    QueueCounts after;
    after.read(w.driver(), worker);
    (void)PRESPsService_checkReliableQueueStatus(w.service(), w.rw(), before.total, after.total,
                                                 before.largest, after.largest);
    (void)PRESPsService_unblockWriterWaitingForAcknowledgements(w.rw(), w.service(), after.total,
                                                                after.largest, worker);
    return 1;
}

void PRESPsService_writerSampleListenerOnReadersAcknowledged(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    const struct REDASequenceNumber *lowestUnackedSn, struct REDAWorker *worker) {
    CookieWriter w(listener->data, cookie, worker);
    if (!w || lowestUnackedSn == nullptr) {
        return;
    }
    bool changed = false;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&w.rw()->enable.waitForList); n != nullptr;
         n = n->next) {
        auto *node = reinterpret_cast<PRESPsWriterWaitForNode *>(n);
        if (node->kind == PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS && node->readersOwe != 0 &&
            snLess(node->lastWrittenSn, *lowestUnackedSn)) {
            node->readersOwe = 0;
            changed = true;
        }
    }
    if (changed) {
        QueueCounts after;
        after.read(w.driver(), worker);
        (void)PRESPsService_unblockWriterWaitingForAcknowledgements(
            w.rw(), w.service(), after.total, after.largest, worker);
    }
}

int PRESPsService_writerSampleListenerOnWriterInfoListRequest(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    struct MIGRtpsWriterInfoList **list, struct REDAWorker *worker) {
    CookieWriter w(listener->data, cookie, worker);
    if (!w) {
        return 0;
    }
    auto *publisher = static_cast<PRESPsWriterGroup *>(w.rw()->endpoint->head.group);
    if (publisher == nullptr) {
        return 0;
    }
    MIGRtpsWriterInfoList *out = &publisher->writerInfoList;
    if (!MIGRtpsWriterInfoList_removeAllWriterInfo(out)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "removeAllWriterInfo");
        return 0;
    }
    const PRESPsServiceWriterRW *rw = w.rw();
    const bool group = numbersInGroup(rw);
    if (group ? !addGroupWriterInfos(w.service(), publisher, out, worker)
              : !addWriterInfo(w.driver(), w.sessionId(), out)) {
        return 0;
    }
    *list = out;
    return 1;
}

int PRESPsService_writerSampleListenerOnFirstUnackedSnChangeByRemoteReader(
    struct COMMENDWriterSampleListener *listener, const void *,
    const struct MIGRtpsGuid *readerGuid, const struct REDASequenceNumber *lowestUnackedSn,
    struct REDAWorker *) {
    auto *me = static_cast<PRESPsService *>(listener->data);
    if (readerGuid == nullptr || lowestUnackedSn == nullptr ||
        readerGuid->objectId != kSecureVolatileReader) {
        return 1;
    }
    SecureVolatileReaderStorage s{};
    s.prefix[0] = readerGuid->hostId;
    s.prefix[1] = readerGuid->appId;
    s.prefix[2] = readerGuid->instanceId;
    s.sn = *lowestUnackedSn;
    const MOXNtpTime oneMs{0, kOneMillisecondFraction};
    if (!postServiceEvent(me, kSecureVolatileReaderListener, later(serviceNow(me), oneMs), &s,
                          sizeof(s), static_cast<int>(sizeof(s.prefix)), "UNACKED SN CHANGED",
                          false)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return 0;
    }
    return 1;
}

// ---- the two event handlers ----

int PRESPsService_onWriterAutoAckDelayUpdateEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr) {
        return 0;
    }
    CookieWriter w(me, storage, worker);
    if (!w || w.rw()->writePath.keepDurationMode == 0) {
        return 0;
    }
    const MOXNtpTime &keep = w.rw()->protocol.minSampleKeepDuration;
    if (MOXNtpTime_compare(*now, keep) >= 0) {
        const int32_t session = w.sessionId();
        if (!PRESPsService_checkSampleKeepDuration(me, w.rw(), nullptr, nullptr, now, 1, &session,
                                                   worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "checkSampleKeepDuration");
        }
    }
    // A zero keep duration would fire on every pass of the event thread.
    if (keep.sec == 0 && keep.frac == 0) {
        PRESLog_local(kSubmodule, &MOX_LOG_ANY_s, "zero minimum keep duration: auto-ack delay off");
        return 0;
    }
    *newTime = later(*now, keep);
    *newSnooze = MOX_NTP_TIME_ZERO;
    return 1;
}

int PRESPsService_onInstanceReplacedEvent(const struct MOXEventListener *listener,
                                          struct MOXNtpTime *, struct MOXNtpTime *,
                                          const struct MOXNtpTime *, const struct MOXNtpTime *,
                                          const struct MOXNtpTime *, void *storage,
                                          struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr) {
        return 0;
    }
    WriterServiceRef ref{};
    std::memcpy(&ref.writer, storage, sizeof(REDAWeakReference));
    CookieWriter w(me, &ref, worker);
    if (w) {
        // The writer listener has no instance-replaced operation: only the
        // status condition tells.
        (void)PRESStatusCondition_trigger(&w.rw()->endpoint->head.entity.statusCondition,
                                          kInstanceReplacedStatus, 0, worker);
    }
    return 0;
}

} // extern "C"
