// The reliable write: a written sample to every locator that should get it,
// gathered into messages or scheduled as jobs, with the piggyback and
// virtual HEARTBEATs it is due, and the filtered unicast sending of a
// locator shared by readers whose filters the writer evaluates.
#include <cassert>
#include <climits>
#include <cstring>

#include "commend/commend_facadeSend.h"
#include "commend/commend_filterStatus.h"
#include "commend/commend_stat.h"
#include "commend/filterStatus.hpp"
#include "event/event_jobDispatcher.h"
#include "mig/heldMessage.hpp"
#include "mig/mig_generator.h"
#include "mig/rtpsGuid.hpp"
#include "mig/submessageCount.hpp"
#include "pavo/atomic.hpp"
#include "pavo/wrapping.hpp"
#include "reda/cursor.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_worker.h"
#include "reda/sequenceNumber.hpp"
#include "rtps_wire/wire.hpp"
#include "srw/SrWriterServiceImpl.h"

using pavo::commend::SrCursor;
using namespace pavo::commend::srw;

namespace {

using WriterRO = COMMENDSrWriterServiceWriterRO;
using WriterRW = COMMENDSrWriterServiceWriterRW;
using ReaderKey = COMMENDSrWriterServiceRemoteReaderKey;
using ReaderRW = COMMENDSrWriterServiceRemoteReaderRW;
using LocatorKey = COMMENDWriterServiceLocatorKey;
using LocatorRW = COMMENDWriterServiceLocatorRW;
using StatsRW = COMMENDSrWriterServiceStatsLocatorRW;

using pavo::rtps::kFlagData;
constexpr uint8_t kPayloadFlags = pavo::rtps::kFlagData | pavo::rtps::kFlagKey;
constexpr uint32_t kSecureVolatileWriter = 0xFF0202C3u;
constexpr uint16_t kNoEncapsulation = 0xFFFF;
constexpr int kListedMax = COMMEND_WRITER_SERVICE_LOCATOR_READER_MAX;
constexpr REDAWeakReference kUnset = REDA_WEAK_REFERENCE_INVALID;
constexpr MIGRtpsGuid kNoReader{0, 0, 0, 0};
constexpr const char *kWeakMemoryText =
    "Failed to get the key from cursor on table \"%s\". In architectures with a weak memory "
    "model this may be caused by reordering of instructions, but it should not affect "
    "correctness.";

using pavo::mig::guidIsZero;
using pavo::reda::snLess;
using pavo::reda::snMax;
using pavo::reda::snPlus;
using pavo::reda::snPlusOne;
bool same(const REDAWeakReference &a, const REDAWeakReference &b) {
    return REDAWeakReference_compare(&a, &b) == 0;
}

// The dropped and invalid bits of a filter index.
// An index the status does not cover has no valid result.
void filterBits(const COMMENDFilterStatus &status, int32_t index, bool &dropped, bool &invalid) {
    uint32_t droppedWord = 0;
    uint32_t invalidWord = 0;
    if (!pavo::commend::filterWords(status, index, droppedWord, invalidWord)) {
        dropped = false;
        invalid = true;
        return;
    }
    const uint32_t bit = 1u << (index % 32);
    dropped = (droppedWord & bit) != 0;
    invalid = (invalidWord & bit) != 0;
}

// The worker's statistics object when the module collects them; failed
// when it is wanted and cannot be had.
COMMENDWorkerStat *workerStat(REDAWorker *worker, bool &failed) {
    failed = false;
    REDAObjectPerWorker *kind = pavo::loadAcquire(COMMEND_STAT_PER_WORKER);
    if (kind == nullptr || worker == nullptr ||
        !COMMENDLog_isEnabled(COMMEND_LOG_BIT_STATISTICS, kSubmodule)) {
        return nullptr;
    }
    auto *stat = static_cast<COMMENDWorkerStat *>(REDAWorker_assertObject(worker, kind));
    if (stat == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "workerStat");
        failed = true;
    }
    return stat;
}

void fail(const char *what) {
    COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
}

class Write {
  public:
    Write(COMMENDSrWriterService *s, REDASequenceNumber *firstUnackedOut,
          const REDAWeakReference *writerWR, const REDASequenceNumber *historyFirstSn,
          const REDASequenceNumber *historyFirstVirtualSn, MIGGeneratorSample *sample,
          const MOXNtpTime *now, const void *jobDeadline, const COMMENDFilterStatus *filter,
          REDAWorker *worker)
        : s_(s), out_(firstUnackedOut), writerWR_(writerWR), historyFirst_(historyFirstSn),
          historyFirstVirtual_(historyFirstVirtualSn), sample_(sample), now_(*now),
          jobDeadline_(jobDeadline), filter_(filter), worker_(worker),
          generator_(s->parent.facade->generator), dispatcher_(s->parent.facade->jobDispatcher) {}

    int run();

  private:
    bool openWriter();
    void bookkeeping();
    void decide();
    bool body();
    bool walk();
    bool toSoleLocator(bool &ok);
    bool locator(bool &flushAfter);
    bool visitLocator(const LocatorKey &key, LocatorRW &l, bool &flushAfter);
    bool gathered(const LocatorKey &key, LocatorRW &l, bool &flushAfter);
    bool schedule(const LocatorKey &key, LocatorRW &l, int32_t index, const void *priority);
    bool filteredUnicast(const LocatorKey &key, LocatorRW &l, int32_t index, const void *priority);
    bool acknowledgeDropped(ReaderRW *const *readers, const ReaderKey *keys, int count);
    bool acknowledgeUnreached();
    bool flush();
    bool missedReadersOwed() const {
        return piggybackDue_ && unicastReached_ < w_->unicastOnlyLocatorCount;
    }
    bool missedReaders();
    bool sendTaken();
    REDACursor *readers();
    template <typename Visit> bool forEachOwnReader(Visit &&visit);
    bool everyReaderListed();
    void listUnicastOnlyReaders(bool expectNone = false);
    bool finishFirstUnacked();
    bool cleanup();

    // Sequence bookkeeping of a locator the sample is handed to (10.7b):
    // the old highest announced number.
    REDASequenceNumber announce(LocatorRW &l) {
        const REDASequenceNumber old = l.highestSnAnnounced;
        if (snLess(old, sample_->sn)) {
            l.highestSnAnnounced = sample_->sn;
            l.highestVirtualSnAnnounced = lastVirtual_;
        }
        l.highestSnSent = snMax(l.highestSnSent, sample_->sn);
        return old;
    }
    bool listReaders(LocatorRW &l, const REDASequenceNumber *old, int heartbeatOwed,
                     int virtualOwed) {
        if (!COMMENDWriterService_addRRToUnicastPendingAckList(ro_, w_, &l, old, readers3_.get(),
                                                               nullptr, nullptr, heartbeatOwed,
                                                               virtualOwed, worker_)) {
            fail("add RR to pending ack list");
            return false;
        }
        ++unicastReached_;
        return true;
    }
    void countHeartbeatOnce() {
        if (!heartbeatCounted_) {
            w_->heartbeatCount = pavo::mig::nextCount(w_->heartbeatCount);
            heartbeatCounted_ = true;
        }
    }
    // plain: the plain DATA and HEARTBEAT of a session writer.
    bool addData(const MIGRtpsGuid &reader, const MIGGeneratorReceiverHandles *handles,
                 int32_t index, bool plain, int32_t &size, const char *&name);
    bool addHeartbeat(LocatorRW &l, const MIGRtpsGuid &reader,
                      const MIGGeneratorReceiverHandles *handles, bool plain);
    bool addVirtualHeartbeat(LocatorRW &l, const MIGRtpsGuid &reader,
                             const MIGGeneratorReceiverHandles *handles);
    bool finishMessage() {
        if (!finishHeld(s_, *w_, worker_)) {
            fail("finishMessage");
            return false;
        }
        return true;
    }
    // Ends a message a failure left open; false always.
    bool abandon() {
        (void)MIGGenerator_finishMessage(generator_, worker_);
        return false;
    }
    int64_t serializedSize(int32_t index) const {
        const MIGGeneratorSerializedData *data = sample_->serializedData;
        return data != nullptr && index >= 0 ? data[index].buffer.length : 0;
    }
    void logSend(const char *name, const MIGRtpsGuid &reader) {
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_SEND_slluxsxxxxdu,
                         "COMMENDSrWriterService_write",
                         static_cast<long long>(sample_->sourceTimestamp.sec),
                         sample_->sourceTimestamp.frac, *oid_, name, reader.hostId, reader.appId,
                         reader.instanceId, reader.objectId, sample_->sn.high, sample_->sn.low);
    }

    COMMENDSrWriterService *s_;
    REDASequenceNumber *out_;
    const REDAWeakReference *writerWR_;
    const REDASequenceNumber *historyFirst_;
    const REDASequenceNumber *historyFirstVirtual_;
    MIGGeneratorSample *sample_;
    MOXNtpTime now_;
    const void *jobDeadline_;
    const COMMENDFilterStatus *filter_;
    REDAWorker *worker_;
    MIGGenerator *generator_;
    MOXEventJobDispatcher *dispatcher_;

    SrCursor writers_;
    SrCursor readers_;
    SrCursor locators_;
    SrCursor readers3_;
    const uint32_t *oid_ = nullptr;
    const WriterRO *ro_ = nullptr;
    WriterRW *w_ = nullptr;
    COMMENDWorkerStat *stat_ = nullptr;

    REDASequenceNumber lastVirtual_{};
    bool piggybackDue_ = false; // decide() found a piggyback HEARTBEAT due
    bool virtualDue_ = false;
    bool piggyback_ = false; // what the messages of this write carry
    bool virtual_ = false;
    bool sendsVirtual_ = false;
    bool async_ = false;
    bool payload_ = false;
    bool qosPrepared_ = false;
    bool heartbeatCounted_ = false;
    bool virtualCounted_ = false;
    int unicastReached_ = 0;
    int32_t kind_ = COMMEND_SRW_LOCATOR_ITERATOR_ALL;
    COMMENDSrWriterServiceLocatorIterator it_; // set by body() before any use
    MOXEventJobDispatcherDefinedJob *job_ = nullptr;
    COMMENDSrWriterServiceScheduledJobStorage scheduled_{};

    // The message being gathered.
    REDAWeakReference *destinations_ = nullptr;
    REDAWeakReference *readerArray_ = nullptr;
    void **locatorStats_ = nullptr; // the stats-locator area of each gathered locator
    int32_t capacity_ = 0;
    int32_t readerCapacity_ = 0;
    int32_t destinationCount_ = 0;
    int32_t readerCount_ = 0;
    int32_t locatorCount_ = 0;
    uint16_t encapsulation_ = kNoEncapsulation;
    int32_t encapsulationIndex_ = -1;
    bool plain_ = false; // its locators' readers all read the plain forms
    bool needsVirtual_ = false;
    LocatorRW *last_ = nullptr; // the last appended locator
    bool locatorOpen_ = false;
    // The write began inside no exclusive area: once it leaves the writer's,
    // it holds none (a caller holding the writer's area keeps it to the end).
    bool outsideAreas_ = false;
    // The gathered message is the write's last: it may leave from the
    // writer's send slot once the write has left the writer's area.
    bool lastMessage_ = false;
    MIGHeldMessage *taken_ = nullptr; // the send slot holding it
};

bool Write::openWriter() {
    pavo::reda::ModifiedRecord record{nullptr, nullptr, pavo::reda::ModifyStep::start};
    writers_ = SrCursor(s_->writerCursor, COMMEND_SRW_WRITER_TABLE_NAME, *writerWR_, record,
                        kSubmodule, worker_);
    void *area = writers_ ? writers_.openedOrReport(record) : nullptr;
    if (area == nullptr) {
        return false;
    }
    oid_ = writers_.key<uint32_t>();
    ro_ = oid_ != nullptr ? writers_.readOnly<WriterRO>() : nullptr;
    w_ = ro_ != nullptr ? static_cast<WriterRW *>(area) : nullptr;
    return w_ != nullptr;
}

// The writer's write count and highest numbers with the new sample.
void Write::bookkeeping() {
    ++w_->writeCount;
    w_->lastSn = snMax(w_->lastSn, sample_->sn);
    lastVirtual_ =
        w_->batching ? snPlus(sample_->virtualSn, sample_->batchSampleCount) : sample_->virtualSn;
    w_->lastVirtualSn = snMax(w_->lastVirtualSn, lastVirtual_);
    if (historyFirst_ != nullptr) {
        w_->firstSn = snMax(w_->firstSn, *historyFirst_);
    }
    if (historyFirstVirtual_ != nullptr) {
        w_->firstVirtualSn = snMax(w_->firstVirtualSn, *historyFirstVirtual_);
    }
    COMMENDWriterServiceLocalWriterStatistics *st = w_->statistics;
    st->lastSn = w_->lastSn;
    st->lastVirtualSn = w_->lastVirtualSn;
    st->firstSn = w_->firstSn;
    st->firstVirtualSn = w_->firstVirtualSn;
}

// Whether this write carries a piggyback HEARTBEAT, and a virtual one.
void Write::decide() {
    const int32_t n = w_->samplesPerPiggybackHeartbeat;
    if (n != 0) {
        const int32_t c = w_->samplesSincePiggybackHeartbeat + 1;
        piggybackDue_ = c >= n;
        w_->samplesSincePiggybackHeartbeat = piggybackDue_ ? 0 : c;
    }
    const int32_t m = w_->samplesPerVirtualHeartbeat;
    if (m != -1) {
        // Wraps rather than overflows when m is one it never equals.
        const int32_t c = pavo::wrappingNext(w_->samplesSinceVirtualHeartbeat);
        virtualDue_ = c == m;
        w_->samplesSinceVirtualHeartbeat = virtualDue_ ? 0 : c;
    }
    sendsVirtual_ = !MOXNtpTime_isInfinite(w_->virtualHeartbeatPeriod) || m >= 0;
    async_ = ro_->localWriter.tokenBucket != nullptr;
    piggyback_ = piggybackDue_ && !async_;
    virtual_ = virtualDue_ && !async_;
}

bool Write::addData(const MIGRtpsGuid &reader, const MIGGeneratorReceiverHandles *handles,
                    int32_t index, bool plain, int32_t &size, const char *&name) {
    int ok = 0;
    size = 0;
    if (w_->batching) {
        name = "DATA_BATCH";
        ok = MIGGenerator_addDataBatch(generator_, &size, &reader, *oid_, handles, sample_, index,
                                       worker_);
    } else if (w_->sessions && !plain) {
        name = "DATA_SESSION";
        ok = MIGGenerator_addDataSession(generator_, &size, &reader, *oid_, handles, sample_, index,
                                         worker_);
    } else {
        name = "DATA";
        ok = MIGGenerator_addData(generator_, &size, &reader, *oid_, handles, sample_, index,
                                  worker_);
    }
    if (!ok) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, name);
        return false;
    }
    // The pushed and repaired counts wrap: only the send-window event clears
    // them, and a writer without a dynamic window never runs it.
    w_->pushCount = pavo::wrappingNext(w_->pushCount);
    return true;
}

// The piggyback HEARTBEAT with the locator's announced numbers.
bool Write::addHeartbeat(LocatorRW &l, const MIGRtpsGuid &reader,
                         const MIGGeneratorReceiverHandles *handles, bool plain) {
    countHeartbeatOnce();
    COMMENDWriterSampleListener *listener = w_->sampleListener;
    if (listener->onQueueUpdate != nullptr) {
        (void)listener->onQueueUpdate(listener, &w_->firstSn, &w_->firstVirtualSn,
                                      ro_->localWriter.presentationWriterInfo, worker_);
        w_->statistics->firstSn = w_->firstSn;
        w_->statistics->firstVirtualSn = w_->firstVirtualSn;
    }
    l.lastHeartbeatTime = now_;
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_PIGGYBACK_HB_slluxdududd,
                     "COMMENDSrWriterService_write", static_cast<long long>(now_.sec), now_.frac,
                     *oid_, w_->firstSn.high, w_->firstSn.low, l.highestSnAnnounced.high,
                     l.highestSnAnnounced.low, w_->heartbeatEpoch);
    if (!MIGGenerator_addHeartbeat(
            generator_, 0, &reader, *oid_, handles, &w_->firstSn, &l.highestSnAnnounced,
            &w_->firstVirtualSn, &l.highestVirtualSnAnnounced,
            static_cast<uint32_t>(w_->heartbeatCount), plain ? 1 : heartbeatKindOf(*w_), worker_)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
        return false;
    }
    return true;
}

// The piggyback virtual HEARTBEAT with the locator's announced numbers.
bool Write::addVirtualHeartbeat(LocatorRW &l, const MIGRtpsGuid &reader,
                                const MIGGeneratorReceiverHandles *handles) {
    if (!virtualCounted_) {
        w_->virtualHeartbeatCount = pavo::mig::nextCount(w_->virtualHeartbeatCount);
        virtualCounted_ = true;
    }
    l.lastVirtualHeartbeatTime = now_;
    COMMENDWriterSampleListener *listener = w_->sampleListener;
    MIGRtpsWriterInfoList *list = nullptr;
    if (listener->onWriterInfoListRequest == nullptr ||
        !listener->onWriterInfoListRequest(listener, ro_->localWriter.presentationWriterInfo, &list,
                                           worker_)) {
        fail("onWriterInfoListRequest");
        return false;
    }
    if (!MIGGenerator_addHeartbeatVirtual(generator_, 0, &reader, *oid_, handles, list,
                                          static_cast<uint32_t>(w_->virtualHeartbeatCount),
                                          worker_)) {
        COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT_VIRTUAL");
        return false;
    }
    return true;
}

// The gathered message goes out.
bool Write::flush() {
    if (destinationCount_ == 0) {
        return true;
    }
    restoreInlineQos(sample_);
    const bool addressed = *oid_ == kSecureVolatileWriter && !guidIsZero(it_.directedReader);
    const MIGRtpsGuid &reader = addressed ? it_.directedReader : kNoReader;
    const MIGGeneratorReceiverHandles *handles = addressed ? &it_.interceptorHandle : nullptr;
    int32_t size = 0;
    const char *name = "DATA";
    // The common write, a plain DATA alone to every reader, goes straight
    // into the hold, begun in the same step when the last joined message
    // left the worker's context as this begin would.
    const bool heartbeat = piggyback_ && last_ != nullptr;
    const bool virtualHeartbeat = needsVirtual_ && virtual_ && last_ != nullptr;
    const bool alone = !addressed && !w_->batching && (!w_->sessions || plain_) && !heartbeat &&
                       !virtualHeartbeat && !lastMessage_;
    const pavo::mig::HeldJoin done =
        alone ? beginAndJoinHeldData(s_, *w_, destinations_, destinationCount_, *oid_, sample_,
                                     encapsulationIndex_, size, worker_)
              : pavo::mig::HeldJoin::notBegun;
    if (done == pavo::mig::HeldJoin::notBegun) {
        // Into the writer's hold: begun as cheaply as the last joined
        // message left the worker's context.
        MIGGeneratorSecurityProperty *security = &w_->localWriter.securityProperty;
        const int begun =
            w_->heldMessage != nullptr
                ? pavo::mig::HeldMessage_beginMessage(generator_, destinations_, destinationCount_,
                                                      w_->transportPriority, security, worker_)
                : MIGGenerator_beginMessage(generator_, -1, nullptr, destinations_,
                                            destinationCount_, w_->transportPriority, security,
                                            worker_);
        if (begun == 0) {
            fail("beginMessage");
            return false;
        }
    }
    if (done == pavo::mig::HeldJoin::joined ||
        (done == pavo::mig::HeldJoin::notBegun && alone &&
         joinHeldData(s_, *w_, *oid_, sample_, encapsulationIndex_, size, worker_))) {
        w_->pushCount = pavo::wrappingNext(w_->pushCount);
        logSend(name, reader);
    } else {
        if (!addData(reader, handles, encapsulationIndex_, plain_, size, name)) {
            return abandon();
        }
        logSend(name, reader);
        if (heartbeat && !addHeartbeat(*last_, reader, handles, plain_)) {
            return abandon();
        }
        if (virtualHeartbeat && !addVirtualHeartbeat(*last_, reader, handles)) {
            return abandon();
        }
        if (lastMessage_ &&
            pavo::mig::HeldMessage_takeFinished(w_->sendSlot, generator_, worker_)) {
            taken_ = w_->sendSlot;
        } else if (!finishMessage()) {
            return false;
        }
    }
    for (int32_t i = 0; i < locatorCount_; ++i) {
        countWriteForLocator(w_, locatorStats_[i], size, piggyback_);
    }
    countWriteForReaders(w_, size, readers3_.get(), readerCount_, readerArray_, piggyback_,
                         REDACursor_getRecordEAFnc(writers_.get()), worker_);
    destinationCount_ = 0;
    locatorCount_ = 0;
    readerCount_ = 0;
    needsVirtual_ = false;
    last_ = nullptr;
    return true;
}

// The locator joins the gathered message, after its lazy GAP, with the
// readers it lists; a change of encapsulation sends what was gathered first.
bool Write::gathered(const LocatorKey &key, LocatorRW &l, bool &flushAfter) {
    // Nearly always no GAP is due: the locator's highest announced number is
    // the one before this sample's.
    if (snLess(snPlusOne(l.highestSnAnnounced), sample_->sn) &&
        !COMMENDSrWriterService_sendLazyGapIfNeeded(s_, oid_, w_, &key, &l, readers3_.get(),
                                                    &sample_->sn, 0, nullptr, worker_)) {
        fail("send GAP 1");
        return false;
    }
    const REDASequenceNumber old = announce(l);
    if (!key.isMulticast && !listReaders(l, &old, piggyback_ ? 0 : 1, virtual_ ? 0 : 1)) {
        return false;
    }
    const bool plain = plainLocator(*w_, key.isMulticast != 0, l);
    if (destinationCount_ > 0 &&
        ((ro_->localWriter.encapsulationCount > 1 && encapsulation_ != l.designatedEncapsulation) ||
         plain != plain_) &&
        !flush()) {
        return false;
    }
    plain_ = plain;
    destinations_[destinationCount_++] = key.locatorWR;
    encapsulation_ = l.designatedEncapsulation;
    encapsulationIndex_ = l.designatedEncapsulationIndex;
    needsVirtual_ = needsVirtual_ || l.expectsVirtualHBCount > 0;
    last_ = &l;
    locatorStats_[locatorCount_++] = l.statsLocator;
    const int listed = l.remoteReaderCount < kListedMax ? l.remoteReaderCount : kListedMax;
    for (int i = 0; i < listed && readerCount_ < readerCapacity_; ++i) {
        bool known = false;
        for (int32_t k = 0; k < readerCount_ && !known; ++k) {
            known = same(readerArray_[k], l.remoteReaderWR[i]);
        }
        if (!known) {
            readerArray_[readerCount_++] = l.remoteReaderWR[i];
        }
    }
    flushAfter = destinationCount_ >= capacity_;
    return true;
}

// The sample's job on the locator's agent (an asynchronous writer).
bool Write::schedule(const LocatorKey &key, LocatorRW &l, int32_t index, const void *priority) {
    l.highestSnSent = sample_->sn;
    if (!key.isMulticast && !listReaders(l, nullptr, 1, 1)) {
        return false;
    }
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_SCHEDULE_JOB_sxdu, "COMMENDSrWriterService_write",
                     *oid_, sample_->sn.high, sample_->sn.low);
    scheduled_.encapsulationIndex = static_cast<uint32_t>(index);
    scheduled_.reader = kUnset;
    if (!guidIsZero(sample_->directedReaderGuid)) {
        const ReaderKey reader{*oid_, sample_->directedReaderGuid};
        if (readers() == nullptr) {
            return false;
        }
        if (!REDACursor_gotoKeyEqual(readers_.get(), nullptr, &reader)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                                 COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return false;
        }
        if (!REDACursor_getWeakReference(readers_.get(), nullptr, &scheduled_.reader)) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_WR_FAILURE_s,
                                 COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return false;
        }
    }
    const int64_t bytes = serializedSize(index);
    const int tokens = bytes > 0 ? static_cast<int>(bytes) : 1;
    int result = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
    MOXEventJobDispatcher_scheduleJob(dispatcher_, &result,
                                      static_cast<MOXEventJobDispatcherAgent *>(l.jobAgent), job_,
                                      priority, 0, &tokens, jobArea(scheduled_).bytes);
    if (result == MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                        "schedule job. Increase outstanding_asynchronous_sample_allocation.");
        return false;
    }
    return true;
}

// Unicast to the readers whose filter passed the sample.
bool Write::filteredUnicast(const LocatorKey &key, LocatorRW &l, int32_t index,
                            const void *priority) {
    if (readers() == nullptr) {
        return false;
    }
    if (!async_ && !qosPrepared_) {
        if (!prepareInlineQos(*sample_)) {
            return false;
        }
        qosPrepared_ = true;
    }
    uint32_t n = 0;
    uint32_t word = 0;
    unsigned char signatures[kListedMax][16];
    ReaderRW *droppedBy[kListedMax] = {};
    ReaderKey droppedKeys[kListedMax];
    int dropped = 0;
    MIGRtpsGuid destination = kNoReader;
    const int listed = l.remoteReaderCount < kListedMax ? l.remoteReaderCount : kListedMax;
    for (int i = 0; i < listed; ++i) {
        if (!REDACursor_gotoWeakReference(readers_.get(), nullptr, &l.remoteReaderWR[i])) {
            COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                            COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            continue;
        }
        const auto *readerKey =
            static_cast<const ReaderKey *>(REDACursor_getKeyFnc(readers_.get()));
        if (readerKey == nullptr) {
            COMMENDLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                kWeakMemoryText, COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            continue;
        }
        auto *r = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers_.get(), nullptr));
        if (r == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                 COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return false;
        }
        destination = readerKey->readerGuid;
        const int32_t filterIndex = r->filterIndex;
        bool isDropped = false;
        bool invalid = true;
        if (filter_ != nullptr && filterIndex != INT32_MAX && filterIndex >= 0) {
            filterBits(*filter_, filterIndex, isDropped, invalid);
        }
        if (!invalid) {
            if (isDropped) {
                droppedKeys[dropped] = *readerKey;
                droppedBy[dropped++] = r;
            } else {
                word |= 1u << (31 - n);
            }
            if (!async_) {
                std::memcpy(signatures[n], r->filterSignature, 16);
                sample_->flags = static_cast<uint8_t>(sample_->flags | kFlagInlineQos);
            }
            ++n;
        }
        REDACursor_finishReadWriteArea(readers_.get());
    }
    const int64_t bytes = serializedSize(index);
    auto countFiltered = [&] {
        auto *stats = static_cast<StatsRW *>(l.statsLocator);
        for (int i = 0; i < dropped; ++i) {
            countSample(w_->statisticsStorage.pairs, kStatFiltered, bytes);
            countSample(droppedBy[i]->matchedStatsStorage.pairs, kStatFiltered, bytes);
            if (stats != nullptr) {
                countForDestination(stats->statistics, COMMEND_SRW_STATS_FILTERED, bytes);
            }
        }
    };
    if (l.remoteReaderCount > dropped) {
        if (async_) {
            countFiltered();
            return schedule(key, l, index, priority);
        }
        // The parameter goes in first: when it does not fit nothing else of
        // this locator happens.
        if (!writeContentFilterInfo(*sample_, word, n, signatures)) {
            return false;
        }
        if (!COMMENDSrWriterService_sendLazyGapIfNeeded(s_, oid_, w_, &key, &l, readers3_.get(),
                                                        &sample_->sn, 0, nullptr, worker_)) {
            fail("send GAP 2");
            return false;
        }
        const REDASequenceNumber old = announce(l);
        if (!listReaders(l, &old, piggyback_ ? 0 : 1, virtual_ ? 0 : 1)) {
            return false;
        }
        if (!MIGGenerator_beginMessage(generator_, -1, nullptr, &key.locatorWR, 1,
                                       w_->transportPriority, &w_->localWriter.securityProperty,
                                       worker_)) {
            fail("beginMessage");
            return false;
        }
        const bool single = l.remoteReaderCount <= 1;
        const MIGRtpsGuid reader = single ? destination : kNoReader;
        MIGGeneratorReceiverHandles handles{};
        const MIGGeneratorReceiverHandles *state = nullptr;
        const int32_t *security = w_->securityAttributes;
        if (single && (security[0] != 0 || security[1] != 0 || security[2] != 0)) {
            const ReaderKey readerKey{*oid_, destination};
            if (!REDACursor_gotoKeyEqual(readers_.get(), nullptr, &readerKey)) {
                fail("lookup failure in remote reader in group");
                return abandon();
            }
            const auto *r =
                static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(readers_.get(), nullptr));
            if (r == nullptr) {
                COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                     COMMEND_SRW_REMOTE_READER_TABLE_NAME);
                return abandon();
            }
            handles = r->interceptorHandle;
            state = &handles;
            REDACursor_finishReadWriteArea(readers_.get());
        }
        int32_t size = 0;
        const char *name = "DATA";
        const bool plain = plainLocator(*w_, key.isMulticast != 0, l);
        if (!addData(reader, state, index, plain, size, name)) {
            return abandon();
        }
        logSend(name, reader);
        l.lastWriteCount = w_->writeCount;
        const REDAWeakReference *only = single && listed > 0 ? &l.remoteReaderWR[0] : nullptr;
        if (!COMMENDSrWriterServiceMatchedStats_updateRemoteReader(
                &l, only, COMMEND_SRW_STATS_PUSHED, size, readers_.get())) {
            fail("COMMENDSrWriterServiceMatchedStats_updateRemoteReader");
            return abandon();
        }
        countSample(w_->statisticsStorage.pairs, kStatPushed, size);
        auto *stats = static_cast<StatsRW *>(l.statsLocator);
        if (stats != nullptr) {
            countForDestination(stats->statistics, COMMEND_SRW_STATS_PUSHED, size);
        }
        if (guidIsZero(w_->statistics->slowestReaderGuid) && listed > 0) {
            const ReaderKey *first = nullptr;
            if (REDACursor_gotoWeakReference(readers_.get(), nullptr, &l.remoteReaderWR[0])) {
                first = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(readers_.get()));
            }
            if (first != nullptr) {
                w_->statistics->slowestReaderGuid = first->readerGuid;
            } else {
                COMMENDLog_warn(kSubmodule, &REDA_LOG_CURSOR_GET_KEY_FAILURE_s,
                                COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            }
        }
        countFiltered();
        if (piggyback_) {
            if (!addHeartbeat(l, kNoReader, nullptr, plain)) {
                return abandon();
            }
            countHeartbeatSent(*w_, nullptr);
            if (stats != nullptr) {
                countForDestination(stats->statistics, COMMEND_SRW_STATS_HEARTBEAT, 32);
            }
            if (!COMMENDSrWriterServiceMatchedStats_updateRemoteReader(
                    &l, nullptr, COMMEND_SRW_STATS_HEARTBEAT, 32, readers_.get())) {
                fail("COMMENDSrWriterServiceMatchedStats_updateRemoteReader");
                return abandon();
            }
        }
        if (l.expectsVirtualHBCount > 0 && virtual_ &&
            !addVirtualHeartbeat(l, kNoReader, nullptr)) {
            return abandon();
        }
        return finishMessage();
    }
    if (sendsVirtual_) {
        if (!COMMENDSrWriterService_sendGapToLocator(s_, oid_, w_, &key, &l, readers3_.get(), 0,
                                                     &sample_->sn, nullptr, nullptr, worker_)) {
            fail("send GAP 3");
            return false;
        }
        const REDASequenceNumber old = announce(l);
        if (!listReaders(l, &old, piggyback_ ? 0 : 1, virtual_ ? 0 : 1)) {
            return false;
        }
    }
    if (!sendsVirtual_ && !acknowledgeDropped(droppedBy, droppedKeys, dropped)) {
        return false;
    }
    if (!async_) {
        countFiltered();
    }
    return true;
}

// Nothing of a number every reader of the locator dropped goes there (its
// GAP waits for the next DATA), nor a HEARTBEAT for it to a reader that
// acknowledged everything sent: such a reader, having acknowledged every
// number below, is taken to have acknowledged this one, or a wait for the
// acknowledgements after a last sample it dropped would never end.
bool Write::acknowledgeDropped(ReaderRW *const *readers, const ReaderKey *keys, int count) {
    const REDASequenceNumber next = snPlus(sample_->sn, 1);
    bool moved = false;
    for (int i = 0; i < count; ++i) {
        if (snCompare(readers[i]->lowestUnackedSn, sample_->sn) != 0) {
            continue;
        }
        if (!COMMENDWriterService_setRemoteReaderLowestUnackedSn(ro_, w_, &keys[i], readers[i],
                                                                 &next, worker_)) {
            fail("set remote reader lowest unacked sn");
            return false;
        }
        readers[i]->matchedStatsStorage.sequenceNumbers[1] = next;
        moved = true;
    }
    if (moved) {
        tellAcknowledgementWaiters(s_, *ro_, *w_, *oid_, worker_);
    }
    return true;
}

// The sample for the locator the iterator stands on.
bool Write::locator(bool &flushAfter) {
    const auto *key = static_cast<const LocatorKey *>(REDACursor_getKeyFnc(locators_.get()));
    auto *l =
        key != nullptr
            ? static_cast<LocatorRW *>(REDACursor_modifyReadWriteArea(locators_.get(), nullptr))
            : nullptr;
    if (l == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                             COMMEND_SRW_LOCATOR_TABLE_NAME);
        return false;
    }
    locatorOpen_ = true;
    return visitLocator(*key, *l, flushAfter);
}

// The sample for a locator record whose read-write area is modified.
bool Write::visitLocator(const LocatorKey &key, LocatorRW &l, bool &flushAfter) {
    if (l.usagecount == 0 || l.lastWriteCount == w_->writeCount) {
        return true;
    }
    COMMENDWriterServiceJobDispatcherPriorityKey priorityKey{w_->publicationPriority, {0, 0}};
    const void *priority = &priorityKey;
    if (async_) {
        const COMMENDWriterServiceJobInfo info{
            MOXNtpTime{static_cast<int64_t>(static_cast<uint64_t>(sample_->jobDeadline) >> 32),
                       static_cast<uint32_t>(sample_->jobDeadline)},
            sample_->jobPriority};
        const auto *agent = static_cast<const MOXEventJobDispatcherAgent *>(l.jobAgent);
        if (agent != nullptr && agent->tokenBucket != nullptr) {
            void *replaced = MOXEventJobDispatcher_getJobPriorityAttribute(
                dispatcher_, agent->tokenBucket, &priorityKey, &info);
            priority = replaced != nullptr ? replaced : priority;
        }
        COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRW_SAMPLE_PRIORITY_d, priorityKey.priority);
    }
    if (l.designatedEncapsulation == kNoEncapsulation) {
        COMMENDLog_local(kSubmodule, &MOX_LOG_ANY_s, "invalid designated encapsulation");
        (void)announce(l);
        return true;
    }
    const int32_t index = l.designatedEncapsulationIndex;
    if (payload_ && sample_->serializedData != nullptr &&
        sample_->serializedData[index].buffer.pointer == nullptr) {
        COMMENDWriterSampleListener *listener = w_->sampleListener;
        if (listener->onSerializeSample == nullptr ||
            !listener->onSerializeSample(listener, ro_->localWriter.presentationWriterInfo, sample_,
                                         ro_->localWriter.encapsulations[index].id, worker_)) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "serialize sample");
            return true;
        }
    }
    int mustFragment = 0;
    auto *writerSample = reinterpret_cast<COMMENDWriterSample *>(sample_);
    if (!COMMENDFacade_canSampleBeSent(s_->parent.facade, &mustFragment, writerSample, index,
                                       &ro_->localWriter, &w_->localWriter,
                                       l.destinationMessageSizeMax, 1, worker_)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s, "sample cannot be sent");
        return false;
    }
    scheduled_.nextFragment = mustFragment ? 1u : 0u;
    scheduled_.fragmentSize = mustFragment ? writerSample->fragmentDataSize : 0u;
    const bool filtered = !key.isMulticast && l.refcount >= 0 &&
                          MOXNtpTime_isInfinite(w_->livelinessLeaseDuration) &&
                          l.remoteReaderCount >= l.refcount && l.filteredReaderCount != 0 &&
                          (ro_->localWriter.keyed == 0 ||
                           ((sample_->flags & kFlagData) != 0 && sample_->statusInfo == 0));
    if (filtered) {
        return filteredUnicast(key, l, index, priority);
    }
    if (async_) {
        return schedule(key, l, index, priority);
    }
    return gathered(key, l, flushAfter);
}

// A HEARTBEAT of its own to each pending reader that owes one and that no
// locator of this write reached.
bool Write::missedReaders() {
    if (!missedReadersOwed()) {
        return true;
    }
    COMMENDSrWriterServiceRRPendingAckIterator pending;
    COMMENDSrWriterServiceRRPendingAckIterator_initialize(&pending, w_);
    while (ReaderRW *r = COMMENDSrWriterServiceRRPendingAckIterator_next(&pending)) {
        const int owes =
            COMMENDWriterService_readerOwesHeartbeat(w_, locators_.get(), r, &sample_->sn);
        if (owes < 0) {
            fail("readerOwesHeartbeat");
            return false;
        }
        if (owes == 0) {
            continue;
        }
        REDASequenceNumber highest{0, 0};
        REDASequenceNumber highestVirtual{0, 0};
        if (!COMMENDSrWriterService_getHighestSnAnnounced(&highest, &highestVirtual, ro_->pushMode,
                                                          w_, locators_.get(), r)) {
            fail("getHighestSnAnnounced");
            return false;
        }
        const int n = static_cast<int>(r->unicastLocatorCount < COMMEND_SRW_UNICAST_LOCATOR_MAX
                                           ? r->unicastLocatorCount
                                           : COMMEND_SRW_UNICAST_LOCATOR_MAX);
        if (!MIGGenerator_beginMessage(generator_, -1, nullptr, r->unicastDestinationWRs, n,
                                       w_->transportPriority, &w_->localWriter.securityProperty,
                                       worker_)) {
            fail("beginMessage");
            return false;
        }
        r->lastHeartbeatTime = now_;
        countHeartbeatOnce();
        const MIGRtpsGuid &guid = r->keyRef != nullptr ? r->keyRef->readerGuid : kNoReader;
        if (!MIGGenerator_addHeartbeat(generator_, 0, &guid, *oid_, &r->interceptorHandle,
                                       &w_->firstSn, &highest, &w_->firstVirtualSn, &highestVirtual,
                                       static_cast<uint32_t>(w_->heartbeatCount),
                                       heartbeatKindFor(*w_, r), worker_)) {
            COMMENDLog_exception(kSubmodule, &COMMEND_LOG_ADD_TO_MIG_FAILURE_s, "HEARTBEAT");
            return abandon();
        }
        countHeartbeatSent(*w_, r);
        (void)COMMENDSrWriterServiceMatchedStats_updateLocatorFromRemoteReader(
            s_, r, COMMEND_SRW_STATS_HEARTBEAT, 32, 0, worker_);
        COMMENDWriterService_clearReaderHeartbeatOwed(w_, r);
        if (!finishMessage()) {
            return false;
        }
    }
    return true;
}

// The remote reader table's cursor, started at its first use: most writes
// reach their readers through the locator records alone.
REDACursor *Write::readers() {
    if (!readers_) {
        readers_ = SrCursor(s_->remoteReaderCursor, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false,
                            kSubmodule, worker_);
    }
    return readers_.get();
}

// Whether the pending lists hold every remote reader record of the writer,
// so that the walk below would list nobody. A list holds only the writer's
// own readers, each once, so the sizes reach the record count only then. A
// build with assertions walks anyway and stops on a reader the count missed.
bool Write::everyReaderListed() {
    const int listed = REDAInlineList_getSize(&w_->unicastPendingAckList) +
                       REDAInlineList_getSize(&w_->multicastPendingAckList);
    if (listed < w_->remoteReaderRecordCount) {
        return false;
    }
#ifndef NDEBUG
    listUnicastOnlyReaders(true);
#endif
    return true;
}

// Visits the writer's own remote reader records with their read-write areas
// open: the table is ordered by writer first, so only this writer's readers
// are visited, not those of every writer of the service. A record without a
// key is logged and skipped; one whose area cannot be opened ends the walk
// with false, as does a visit returning false.
template <typename Visit> bool Write::forEachOwnReader(Visit &&visit) {
    REDACursor *c = readers();
    if (c == nullptr) {
        return false;
    }
    ReaderKey first;
    std::memset(&first, 0, sizeof first);
    first.writerOid = *oid_;
    for (bool on = REDACursor_gotoKeyLargerOrEqual(c, nullptr, &first) != 0; on;
         on = REDACursor_gotoNextFnc(c) != 0) {
        const auto *key = static_cast<const ReaderKey *>(REDACursor_getKeyFnc(c));
        if (key == nullptr) {
            COMMENDLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                kWeakMemoryText, COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            continue;
        }
        if (key->writerOid != *oid_) {
            break;
        }
        auto *r = static_cast<ReaderRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
        if (r == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                                 COMMEND_SRW_REMOTE_READER_TABLE_NAME);
            return false;
        }
        const bool go = visit(c, key, r);
        REDACursor_finishReadWriteArea(c);
        if (!go) {
            return false;
        }
    }
    return true;
}

// Every reader of the writer without multicast locators goes on the
// unicast list. With expectNone (the check above), a reader found unlisted
// means that a path made or removed a record without counting it.
void Write::listUnicastOnlyReaders(bool expectNone) {
    (void)expectNone;
    (void)forEachOwnReader([&](REDACursor *c, const ReaderKey *key, ReaderRW *r) {
        if (r->multicastLocatorCount == 0) {
            // A remote reader record the writer did not count.
            assert(!expectNone || r->writerListNode.list != nullptr);
            (void)COMMENDWriterService_addRRToUnicastPendingAckList(ro_, w_, nullptr, nullptr, c,
                                                                    key, r, 0, 0, worker_);
        }
        return true;
    });
}

// A write through the reader lists or to one reader visits only the
// locators of the readers it reaches, and lists only those. A reader on
// neither pending list acknowledged everything it was sent and owed nothing
// below this number; when nothing of this write reached it either, it owes
// nothing for this number, and nothing (no DATA, GAP or HEARTBEAT) would
// bring an acknowledgement of it: it is taken to have acknowledged it, as a
// full acknowledgement arriving now would have it, or a wait for the
// acknowledgements after a last sample it was not sent would never end.
bool Write::acknowledgeUnreached() {
    const int listed = REDAInlineList_getSize(&w_->unicastPendingAckList) +
                       REDAInlineList_getSize(&w_->multicastPendingAckList);
    if (listed >= w_->remoteReaderRecordCount) {
        return true;
    }
    bool moved = false;
    const bool ok = forEachOwnReader([&](REDACursor *, const ReaderKey *key, ReaderRW *r) {
        const bool appAcknowledging = r->readOnlyRef != nullptr && r->readOnlyRef->ackModeReader;
        if (r->writerListNode.list != nullptr || appAcknowledging ||
            snCompare(r->lowestUnackedSn, sample_->sn) != 0) {
            return true;
        }
        // Its locators' highest numbers sent tell whether this write
        // reached it: the rule of a full acknowledgement.
        MIGRtpsBitmap set;
        std::memset(&set, 0, sizeof set);
        set.base = r->lowestUnackedSn;
        if (!COMMENDSrWriterService_updateLowestUnackSn(nullptr, nullptr, ro_, w_, locators_.get(),
                                                        key, r, &set, worker_)) {
            fail("updateLowestUnackSn");
            return false;
        }
        moved = moved || snCompare(r->lowestUnackedSn, sample_->sn) != 0;
        return true;
    });
    if (moved) {
        tellAcknowledgementWaiters(s_, *ro_, *w_, *oid_, worker_);
    }
    return ok;
}

// The writer's first unacknowledged number after the write.
bool Write::finishFirstUnacked() {
    COMMENDWriterServiceLocalWriterStatistics *st = w_->statistics;
    if (w_->activeReaderCount == 0) {
        if (out_ != nullptr) {
            w_->firstUnackedSn = snPlus(w_->lastSn, 1);
            w_->firstUnackedVirtualSn = snPlus(w_->lastVirtualSn, 1);
            st->firstUnackedSn = w_->firstUnackedSn;
            st->firstUnackedVirtualSn = w_->firstUnackedVirtualSn;
            st->slowestReaderGuid = kNoReader;
            *out_ = w_->firstUnackedSn;
        } else if (w_->samplesSincePiggybackHeartbeat == 0 &&
                   !postHeartbeat(s_, *writerWR_, w_->heartbeatEpoch, MOXNtpTime{0, 0})) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
            return false;
        }
    } else if (REDAInlineList_getFirst(&w_->unicastPendingAckList) == nullptr &&
               REDAInlineList_getFirst(&w_->multicastPendingAckList) == nullptr) {
        w_->firstUnackedSn = snPlus(sample_->sn, 1);
        st->firstUnackedSn = w_->firstUnackedSn;
        st->slowestReaderGuid = kNoReader;
        if (out_ != nullptr) {
            *out_ = w_->firstUnackedSn;
        }
    }
    return true;
}

bool Write::body() {
    capacity_ = s_->destinationArrayCapacity;
    readerCapacity_ = s_->largeDestinationArrayCapacity;
    destinations_ = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker_, s_->destinationArrayPerWorker));
    readerArray_ = static_cast<REDAWeakReference *>(
        REDAWorker_assertObject(worker_, s_->largeDestinationArrayPerWorker));
    // An array of weak references, with room for as many pointers.
    locatorStats_ =
        static_cast<void **>(REDAWorker_assertObject(worker_, s_->destinationArrayPerWorker2));
    if (destinations_ == nullptr || readerArray_ == nullptr || locatorStats_ == nullptr) {
        COMMENDLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
        return false;
    }
    if ((sample_->flags & kFlagInlineQos) != 0) {
        if (!prepareInlineQos(*sample_)) {
            return false;
        }
        qosPrepared_ = true;
    }
    payload_ = (sample_->flags & kPayloadFlags) != 0;

    if (ro_->pushMode == 0) {
        return true; // nothing is pushed: on to the acknowledgement-delay event
    }
    locators_ =
        SrCursor(s_->locatorCursor, COMMEND_SRW_LOCATOR_TABLE_NAME, false, kSubmodule, worker_);
    readers3_ = SrCursor(s_->remoteReaderCursor3, COMMEND_SRW_REMOTE_READER_TABLE_NAME, false,
                         kSubmodule, worker_);
    if (!locators_ || !readers3_) {
        return false;
    }

    // Which locators the sample goes to.
    const bool directed = !guidIsZero(sample_->directedReaderGuid);
    if (directed) {
        kind_ = COMMEND_SRW_LOCATOR_ITERATOR_DIRECTED;
    } else if (filter_ != nullptr &&
               (filter_->readerList1 != nullptr || filter_->readerList2 != nullptr)) {
        kind_ = COMMEND_SRW_LOCATOR_ITERATOR_MULTICAST_THEN_READERS;
    }
    if (sendsVirtual_) {
        kind_ = COMMEND_SRW_LOCATOR_ITERATOR_ALL;
    }
    bool ok = true;
    if (!toSoleLocator(ok)) {
        ok = walk();
    }
    if (!ok) {
        return false;
    }
    // What is still gathered goes out; when nothing of this write follows
    // it, after the write has left the writer's area, so that the writer's
    // acknowledgements and repairs go on meanwhile.
    lastMessage_ = outsideAreas_ && w_->heldMessage == nullptr && !missedReadersOwed();
    const bool flushed = async_ || flush();
    lastMessage_ = false;
    if (!flushed) {
        return false;
    }
    if (stat_ != nullptr && taken_ == nullptr) {
        stat_->timeSent = now(s_);
    }
    if (!missedReaders()) {
        return false;
    }
    if (kind_ == COMMEND_SRW_LOCATOR_ITERATOR_ALL && !everyReaderListed()) {
        listUnicastOnlyReaders();
    } else if (kind_ != COMMEND_SRW_LOCATOR_ITERATOR_ALL && !acknowledgeUnreached()) {
        return false;
    }
    return finishFirstUnacked();
}

// The write to the writer's only locator record, reached through the
// reference an earlier walk kept instead of through the iterator: what walk
// does when that record is all it finds. false (nothing done) when it cannot
// go that way, and the locators are walked; ok is false on a failure.
bool Write::toSoleLocator(bool &ok) {
    ok = true;
    const REDAWeakReference sole = w_->soleLocatorRecord;
    if (kind_ != COMMEND_SRW_LOCATOR_ITERATOR_ALL || async_ || sole.manager == nullptr) {
        return false;
    }
    // What flush reads of the iterator, as an iterator over all locators
    // leaves it.
    it_.directedReader = kNoReader;
    it_.interceptorHandle = MIGGeneratorReceiverHandles{};
    bool flushAfter = false;
    {
        const pavo::reda::HeldRecord held(sole, REDACursor_getRecordEAFnc(writers_.get()), worker_);
        auto *l = static_cast<LocatorRW *>(held.area());
        const auto *key = static_cast<const LocatorKey *>(held.key());
        if (l == nullptr || key == nullptr || key->writerOid != *oid_) {
            w_->soleLocatorRecord = REDAWeakReference{};
            return false;
        }
        ok = visitLocator(*key, *l, flushAfter);
        restoreInlineQos(sample_);
    }
    ok = ok && (!flushAfter || flush());
    return true;
}

// Steps through the locators the iterator of the write's kind finds; false
// on a failure.
bool Write::walk() {
    // Only a directed sample and the pub/sub service's reader lists make the
    // iterator read reader records.
    REDACursor *iteratorReaders = nullptr;
    if (kind_ != COMMEND_SRW_LOCATOR_ITERATOR_ALL && (iteratorReaders = readers()) == nullptr) {
        return false;
    }
    if (!COMMENDSrWriterServiceLocatorIterator_initialize(
            &it_, kind_, &sample_->directedReaderGuid, locators_.get(), iteratorReaders, ro_, w_,
            oid_, filter_ != nullptr ? filter_->readerList1 : nullptr,
            filter_ != nullptr ? filter_->readerList2 : nullptr, worker_)) {
        fail("initialize group iterator");
        return false;
    }
    int end = 0;
    if (!COMMENDSrWriterServiceLocatorIterator_next(&it_, &end, worker_)) {
        fail("goto next group");
        return false;
    }

    // An asynchronous writer sends through one job per sample.
    if (async_ && !end) {
        COMMENDSrWriterServiceSampleJobStorage storage;
        std::memset(&storage, 0, sizeof storage);
        storage.sn = sample_->sn;
        storage.piggyback = piggybackDue_ ? 1 : 0;
        storage.virtualHeartbeat = virtualDue_ ? 1 : 0;
        unsigned char info[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE] = {};
        std::memcpy(info, &storage, sizeof storage);
        int result = MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE;
        job_ = MOXEventJobDispatcher_defineJob(dispatcher_, &result, w_->sampleJobGroup, 1,
                                               static_cast<const MOXNtpTime *>(jobDeadline_), info,
                                               worker_);
        if (result == MOX_EVENT_JOB_DISPATCHER_RESULT_FAILURE || job_ == nullptr) {
            job_ = nullptr;
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                            "define new job. Increase outstanding_asynchronous_sample_allocation.");
            return false;
        }
        scheduled_.reader = kUnset;
    }

    // The locators, one by one. A walk over all of them that finds the
    // writer's only one keeps it for the next writes (see toSoleLocator).
    const bool keepSole = kind_ == COMMEND_SRW_LOCATOR_ITERATOR_ALL && !async_;
    int visited = 0;
    while (!end) {
        ++visited;
        bool flushAfter = false;
        const bool ok = locator(flushAfter);
        restoreInlineQos(sample_);
        if (locatorOpen_) {
            REDACursor_finishReadWriteArea(locators_.get());
            locatorOpen_ = false;
        }
        if (!ok || (flushAfter && !flush())) {
            return false;
        }
        if (!COMMENDSrWriterServiceLocatorIterator_next(&it_, &end, worker_)) {
            fail("goto next group");
            return false;
        }
    }
    // The first record of a walk over all of them is the one the iterator
    // remembers in the writer.
    if (keepSole && visited == 1) {
        w_->soleLocatorRecord = w_->firstLocatorRecord;
    }
    return true;
}

// On every return once the writer was reached.
bool Write::cleanup() {
    bool ok = true;
    restoreInlineQos(sample_);
    if (job_ != nullptr && !MOXEventJobDispatcher_finalizeJob(dispatcher_, job_, worker_)) {
        fail("finalize job");
        ok = false;
    }
    job_ = nullptr;
    const COMMENDLocalWriterRO &local = ro_->localWriter;
    if (payload_ && sample_->serializedData != nullptr) {
        COMMENDWriterSampleListener *listener = w_->sampleListener;
        for (int32_t i = 0; i < local.encapsulationCount; ++i) {
            MIGGeneratorSerializedData &data = sample_->serializedData[i];
            if (!local.encapsulations[i].getLazy || data.buffer.pointer == nullptr) {
                continue;
            }
            if (listener->onReturnSerializationBuffer == nullptr ||
                !listener->onReturnSerializationBuffer(listener, local.presentationWriterInfo,
                                                       sample_, local.encapsulations[i].id,
                                                       worker_)) {
                fail("return serialization buffer");
                ok = false;
            }
            data.buffer.pointer = nullptr;
            data.buffer.length = 0;
        }
    }
    if (locatorOpen_) {
        REDACursor_finishReadWriteArea(locators_.get());
        locatorOpen_ = false;
    }
    // Sent already when something after it had to go out first.
    if (taken_ != nullptr && !pavo::mig::HeldMessage_takenHere(taken_)) {
        taken_ = nullptr;
    }
    readers3_.finish();
    locators_.finish();
    readers_.finish();
    writers_.finish();
    return ok;
}

// Outside the writer's area: the write's last message leaves its send slot.
bool Write::sendTaken() {
    if (taken_ == nullptr) {
        return true;
    }
    const int ok = pavo::mig::HeldMessage_sendTaken(taken_, generator_, worker_);
    taken_ = nullptr; // the slot may be gone from here on
    if (stat_ != nullptr) {
        stat_->timeSent = now(s_);
    }
    if (ok == 0) {
        fail("finishMessage");
        return false;
    }
    return true;
}

int Write::run() {
    bool statFailed = false;
    stat_ = workerStat(worker_, statFailed);
    if (statFailed) {
        return 0;
    }
    if (stat_ != nullptr) {
        stat_->timeSendEntered = now(s_);
    }
    if (out_ != nullptr) {
        *out_ = REDASequenceNumber{0, 0};
    }
    outsideAreas_ = REDAWorker_isInExclusiveAreaLevelLowerOrEqualThan(worker_, INT_MAX) == 0;
    if (!openWriter()) {
        return 0;
    }
    if (w_->sampleListener == nullptr || w_->activityListener == nullptr) {
        return 0;
    }
    // Another thread's write may still be sending its last message.
    awaitSend(*w_);
    bookkeeping();
    decide();
    bool ok = body();
    if (ok) {
        armFullWindowHeartbeat(s_, *w_, now_);
    }
    if (ok && w_->ackDelayEventPosted == 0 && w_->ackModeReaderCount != 0) {
        w_->ackDelayEventTime = MOXNtpTime_sumI(now_, w_->ackDelayFirstDelay);
        w_->nextKeepDurationChangeTime = MOXNtpTime_sumI(now_, w_->keepDurationChangeInterval);
        w_->nextKeepDurationDecreaseTime = MOXNtpTime_sumI(now_, w_->minSampleKeepDuration);
        if (postAt(s_, s_->ackDelayUpdateListener, w_->ackDelayEventTime, &w_->selfWeakReference,
                   sizeof w_->selfWeakReference)) {
            w_->ackDelayEventPosted = 1;
        } else {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "ackStateUpdate event");
            ok = false;
        }
    }
    ok = cleanup() && ok;
    ok = sendTaken() && ok;
    if (ok && stat_ != nullptr) {
        stat_->timeSendExited = now(s_);
    }
    return ok ? 1 : 0;
}

} // namespace

namespace pavo::commend::srw {

int writeSlot(COMMENDWriterService *service, int32_t *firstUnackedSnOut,
              const REDAWeakReference *writer, void *historyFirstSn, void *historyFirstVirtualSn,
              void *sample, const void *now, const void *jobDeadline, void **filterStatus,
              REDAWorker *worker) {
    return COMMENDSrWriterService_write(
        reinterpret_cast<COMMENDSrWriterService *>(service),
        reinterpret_cast<REDASequenceNumber *>(firstUnackedSnOut), writer,
        static_cast<const REDASequenceNumber *>(historyFirstSn),
        static_cast<const REDASequenceNumber *>(historyFirstVirtualSn),
        static_cast<MIGGeneratorSample *>(sample), static_cast<const MOXNtpTime *>(now),
        jobDeadline, reinterpret_cast<const COMMENDFilterStatus *>(filterStatus), worker);
}

} // namespace pavo::commend::srw

extern "C" int COMMENDSrWriterService_write(
    struct COMMENDSrWriterService *service, struct REDASequenceNumber *firstUnackedSnOut,
    const struct REDAWeakReference *writerWR, const struct REDASequenceNumber *historyFirstSn,
    const struct REDASequenceNumber *historyFirstVirtualSn, struct MIGGeneratorSample *sample,
    const struct MOXNtpTime *now, const void *jobDeadline,
    const struct COMMENDFilterStatus *filterStatus, struct REDAWorker *worker) {
    if (service == nullptr || writerWR == nullptr || sample == nullptr || now == nullptr ||
        worker == nullptr) {
        COMMENDLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Write write(service, firstUnackedSnOut, writerWR, historyFirstSn, historyFirstVirtualSn, sample,
                now, jobDeadline, filterStatus, worker);
    return write.run();
}
