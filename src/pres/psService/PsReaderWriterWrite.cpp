// A local writer's write: the history add, the waits while the history or
// the send window is full, and the hand-over of every session sample the
// add made to the writer's communication services.
#include <cstddef>
#include <cstring>

#include "PsBuiltinWrite.h"
#include "PsReaderWriterI.h"
#include "PsWriterSideFilterI.h"
#include "clock/clock_clock.h"
#include "commend/commend_facade.h"
#include "commend/commend_service.h"
#include "event/event_generator.h"
#include "log/log_common.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"
#include "pres/participantLiveliness.hpp"
#include "pres/pres_common.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_typePlugin.h"
#include "pres/pres_writerHistoryDriver.h"
#include "pres/writerHistoryCounts.hpp"
#include "reda/cursor.hpp"
#include "reda/objectPerWorker.hpp"
#include "writer_history/writer_history_sessionManager.h"

namespace pavo::pres::psService {

MOXNtpTime remainingTime(const MOXNtpTime &maxBlocking, const MOXNtpTime &start,
                         const MOXNtpTime &now) {
    if (MOXNtpTime_isInfinite(maxBlocking)) {
        return maxBlocking;
    }
    MOXNtpTime elapsed{};
    MOXNtpTime_subtract(elapsed, now, start);
    if (MOXNtpTime_compare(elapsed, maxBlocking) >= 0) {
        return MOXNtpTime{0, 0};
    }
    MOXNtpTime left{};
    MOXNtpTime_subtract(left, maxBlocking, elapsed);
    return left;
}

namespace {

// The group number's two words as one 64-bit word for the atomic steps.
static_assert(sizeof(REDASequenceNumber) == sizeof(uint64_t));
static_assert(offsetof(PRESPsWriterGroup, lastGroupCoherentSetSn) % alignof(uint64_t) == 0);
static_assert(alignof(PRESPsWriterGroup) >= alignof(uint64_t));

uint64_t *groupWord(const PRESPsWriterGroup *group) {
    return reinterpret_cast<uint64_t *>(
        const_cast<REDASequenceNumber *>(&group->lastGroupCoherentSetSn));
}

REDASequenceNumber fromWord(uint64_t word) {
    REDASequenceNumber sn;
    std::memcpy(&sn, &word, sizeof sn);
    return sn;
}

uint64_t toWord(const REDASequenceNumber &sn) {
    uint64_t word;
    std::memcpy(&word, &sn, sizeof word);
    return word;
}

} // namespace

REDASequenceNumber groupSn(const PRESPsWriterGroup *group) {
    return fromWord(__atomic_load_n(groupWord(group), __ATOMIC_ACQUIRE));
}

REDASequenceNumber nextGroupSn(PRESPsWriterGroup *group) {
    uint64_t *word = groupWord(group);
    uint64_t seen = __atomic_load_n(word, __ATOMIC_RELAXED);
    for (;;) {
        REDASequenceNumber next = fromWord(seen);
        if (++next.low == 0) {
            ++next.high;
        }
        if (__atomic_compare_exchange_n(word, &seen, toWord(next), true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_RELAXED)) {
            return next;
        }
    }
}

void setGroupSn(PRESPsWriterGroup *group, const REDASequenceNumber &sn) {
    __atomic_store_n(groupWord(group), toWord(sn), __ATOMIC_RELEASE);
}

const PRESOriginalWriterInfo *takeGroupNumber(const PRESLocalEndpoint *writer,
                                              const PRESOriginalWriterInfo *given,
                                              PRESOriginalWriterInfo &storage) {
    auto *group = static_cast<PRESPsWriterGroup *>(writer->head.group);
    if (group == nullptr) {
        return given;
    }
    REDASequenceNumber sn = nextGroupSn(group);
    if (given != nullptr) {
        if (!guidIsZero(given->writerGuid)) {
            return given;
        }
        const REDASequenceNumber &own = given->sequenceNumber;
        if (own.high != -1 || own.low != 0xFFFFFFFFu) {
            sn = own;
            setGroupSn(group, sn);
        }
    }
    storage = {group->head.entity.guid, sn};
    return &storage;
}

namespace {

constexpr const char *kDeferredWriteProperty = "dds.data_writer.enable_deferred_write";
constexpr uint32_t kCookieMax = 16;

bool isZeroTime(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

// The worker's statistics record while the module keeps write statistics
// (nullptr otherwise); failed when it is wanted and cannot be had.
PRESWorkerStat *writeStat(REDAWorker *worker, bool &failed) {
    failed = false;
    if (!PRESLog_isEnabled(PRES_LOG_BIT_STATISTICS, PRES_SUBMODULE_MASK_PS_SERVICE)) {
        return nullptr;
    }
    REDAObjectPerWorker *&kind = PRES_STAT_PER_WORKER;
    if (pavo::loadAcquire(kind) == nullptr) {
        return nullptr;
    }
    auto *stat = pavo::reda::objectOf<PRESWorkerStat>(kind, worker);
    if (stat == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "workerStat");
        failed = true;
    }
    return stat;
}

void warn(const char *text) {
    PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, text);
}

// Every node of from to the back of to, in order; nothing without both.
void moveNodes(REDAInlineList *from, REDAInlineList *to) {
    if (from == nullptr || to == nullptr) {
        return;
    }
    while (REDAInlineListNode *node = from->sentinel.next) {
        REDAInlineList_removeNodeEA(from, node);
        REDAInlineList_addNodeToBackEA(to, node);
    }
}

// Whether params give the history nothing but what the defaults give it
// (the write flags travel apart).
// The four GUIDs follow one another: read as eight words.
static_assert(offsetof(PRESWriteParams, sourceGuid) ==
              offsetof(PRESWriteParams, relatedSourceGuid) + sizeof(MIGRtpsGuid));
static_assert(offsetof(PRESWriteParams, relatedReaderGuid) ==
              offsetof(PRESWriteParams, sourceGuid) + sizeof(MIGRtpsGuid));
static_assert(offsetof(PRESWriteParams, topicQueryGuid) ==
              offsetof(PRESWriteParams, relatedReaderGuid) + sizeof(MIGRtpsGuid));
bool plainWriteParams(const PRESWriteParams &p) {
    // Each word read into a register of its own: a copy into an array
    // went through the stack.
    const auto *bytes = reinterpret_cast<const unsigned char *>(&p.relatedSourceGuid);
    uint64_t any = 0;
    for (size_t i = 0; i < 4 * sizeof(MIGRtpsGuid); i += sizeof(uint64_t)) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        any |= word;
    }
    return any == 0 && p.priority == 0 && p.relatedEpoch < 0;
}

} // namespace

[[gnu::always_inline]] inline bool WriterRecordScope::open(PRESLocalEndpoint *writer,
                                                           const PRESPsServiceWriterRO **ro,
                                                           PRESPsServiceWriterRW **rw,
                                                           REDAWorker *worker) {
    me_ = reinterpret_cast<PRESPsService *>(writer->head.service);
    // A local writer is the endpoint inside its record.
    const auto *record = reinterpret_cast<const PRESPsServiceWriterRW *>(
        reinterpret_cast<const char *>(writer) - offsetof(PRESPsServiceWriterRW, localEndpoint));
    REDAExclusiveArea *area = pavo::loadAcquire(record->writePath.recordArea);
    if (area == nullptr) {
        return enterWriterRecord(writer, &cursor_, ro, rw, worker);
    }
    entered_.open(writer->head.selfReference, area, worker);
    auto *opened = static_cast<PRESPsServiceWriterRW *>(entered_.area());
    if (opened != nullptr && opened->endpoint != nullptr &&
        opened->endpoint->head.entity.state == 1) {
        *ro = static_cast<const PRESPsServiceWriterRO *>(entered_.readOnly());
        *rw = opened;
        return true;
    }
    refuse(opened != nullptr);
    return false;
}

void WriterRecordScope::refuse(bool reached) {
    if (reached) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
    } else if (entered_.entryFailed()) {
        // Refused as the cursor's modify or goto would refuse it; a record
        // no longer there is not looked for again.
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, writerTable());
    } else {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable());
    }
}

namespace {

// The hand-over of one session sample to the writer's services (the
// anonymous one, or best effort and then reliable), as
// PRESPsWriter_writeCommend describes it; in line in the write.
// The slot's sample and session are given as the caller read them.
[[gnu::always_inline]] inline bool
writeToServices(PRESPsService *service, REDASequenceNumber *reliableSn,
                PRESPsServiceWriterRW *writerRW, int slot, PAVO_WriterHistory_Sample *sample,
                int32_t session, int passFilterStatus, const MOXNtpTime *remainingBlockingTime,
                const MOXNtpTime *now, REDAWorker *worker) {
    PRESPsServiceWriterWritePath &w = writerRW->writePath;
    auto *generatorSample = &sample->generatorSample;
    if ((w.commendServiceMask & kAnonymousWriterService) != 0) {
        COMMENDWriterService *anon = service->anonymousWriterService;
        if (anon == nullptr || !anon->write(anon, nullptr, &w.anonymousWriterRef,
                                            &w.firstSnArray[0], &w.thirdSnArray[0], generatorSample,
                                            now, remainingBlockingTime, nullptr, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "anonw->write");
            return false;
        }
        return true;
    }
    const PRESPsServiceCommendWriters &writers = w.commendWriters[session];
    void *filter = passFilterStatus ? &writerRW->filterStatus : nullptr;
    COMMENDWriterService *be = service->bestEffortWriterService;
    REDASequenceNumber beSn{0, 0};
    const int32_t inlineQosLength = generatorSample->inlineQosLength;
    if (be == nullptr ||
        !be->write(be, reinterpret_cast<int32_t *>(&beSn), &writers.bestEffort,
                   &w.firstSnArray[slot], &w.thirdSnArray[slot], generatorSample, now,
                   remainingBlockingTime, reinterpret_cast<void **>(filter), worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "bew->write");
        return false;
    }
    if (!snIsZero(beSn) && writerRW->flowController != nullptr &&
        !PRESPsService_beAsynchPubCompletedBySample(service, writerRW, sample, session, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "bew remove no reader sn");
        return false;
    }
    if (writerRW->reliability.kind != kReliableWriter) {
        return true;
    }
    if (inlineQosLength != 0) {
        generatorSample->inlineQosLength = inlineQosLength;
    }
    COMMENDWriterService *sr = service->reliableWriterService;
    if (sr == nullptr ||
        !sr->write(sr, reinterpret_cast<int32_t *>(reliableSn), &writers.reliable,
                   &w.firstSnArray[slot], &w.thirdSnArray[slot], generatorSample, now,
                   remainingBlockingTime, reinterpret_cast<void **>(filter), worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "srw->write");
        return false;
    }
    return true;
}

// The default parameters (PRESWriteParams_initialize's), built when the
// library is loaded (no guard on every write).
const PRESWriteParams kDefaultWriteParams = [] {
    PRESWriteParams defaults;
    PRESWriteParams_initialize(&defaults);
    return defaults;
}();

// One write, from entry to the release of everything it took.
class Write {
  public:
    Write(PRESLocalEndpoint *writer, REDASequenceNumber *sentSn, int *failReason,
          int32_t writeSessionHint, const MIGRtpsGuid *directedReaderGuid,
          const PRESOriginalWriterInfo *groupWriterInfo, const void *sample,
          const PRESWriteParams *params, PRESSampleIdentity *identity, REDAWorker *worker)
        : writer_(writer), sentSn_(sentSn), reason_(failReason != nullptr ? failReason : &scratch_),
          hint_(writeSessionHint), group_(groupWriterInfo), sample_(sample), params_(params),
          identity_(identity), worker_(worker) {
        if (directedReaderGuid != nullptr) {
            directed_ = hostOrderGuid(*directedReaderGuid);
            hasDirected_ = true;
        }
    }
    Write(const Write &) = delete;
    Write &operator=(const Write &) = delete;
    ~Write() {
        if (!released_) {
            release();
        }
    }

    int run();
    // After run(): the statistics record that takes the write's end time
    // (NULL without statistics or when the write failed), and the service.
    PRESWorkerStat *endStat() const { return succeeded_ ? stat_ : nullptr; }
    PRESPsService *service() const { return me_; }
    // The locators the samples go to, in place of every destination.
    void listTo(REDAInlineList *listed) { listed_ = listed; }
    // The parameters are the defaults as PRESWriteParams_initialize sets
    // them: the add need not look at them again.
    void withDefaults() { defaults_ = true; }

  private:
    bool enter();
    // 1 posted, 0 failed, -1 not a deferred write (no cookie: the
    // parameters' cookie as run() read it).
    int deferred(const PRESSequenceOctet *cookie);
    bool loans();
    void numberInGroup();
    bool lookUpInstance();
    bool timestampOrder() {
        warn("timestamp order");
        return fail(params_->sourceTimestamp != nullptr ? PRES_RETURN_BAD_PARAMETER
                                                        : PRES_RETURN_TIMESTAMP_OUT_OF_ORDER);
    }
    bool add();
    bool handOver();
    bool writeDecorated(REDASequenceNumber *reliableSn, int slot, PAVO_WriterHistory_Sample *sample,
                        int32_t session, int passFilter, const MOXNtpTime &remaining);
    void release();
    bool fail(int reason) {
        *reason_ = reason;
        return false;
    }

    PRESLocalEndpoint *writer_;
    REDASequenceNumber *sentSn_;
    int scratch_; // the reason without a caller's, set as run() begins
    int *reason_;
    int32_t hint_;
    const PRESOriginalWriterInfo *group_;
    const void *sample_;
    const PRESWriteParams *params_;
    PRESSampleIdentity *identity_; // the caller's, for the sample's identity; may be NULL
    REDAWorker *worker_;
    MIGRtpsGuid directed_; // read only with hasDirected_
    bool hasDirected_ = false;
    REDAInlineList *listed_ = nullptr;
    bool defaults_ = false;

    // A member without an initializer is set before it is read: every
    // write would pay for the store.
    PRESPsService *me_; // set by enter(), read with rw_
    WriterRecordScope record_;
    WriterBlock block_{nullptr};
    const PRESPsServiceWriterRO *ro_ = nullptr;
    PRESPsServiceWriterRW *rw_ = nullptr;
    MOXNtpTime start_, now_, sourceTimestamp_; // set by run() and the add
    uint32_t cookieLength_ = 0;
    const unsigned char *cookie_;        // read with cookieLength_
    const unsigned char *samplePointer_; // read through cookie_
    PRESOriginalWriterInfo groupInfo_;   // set before use
    PRESWorkerStat *stat_;               // set by run() before the record is entered
    int produced_ = 0;
    bool succeeded_ = false;
    bool released_ = false;
};

bool Write::enter() {
    me_ = reinterpret_cast<PRESPsService *>(writer_->head.service);
    block_.bind(me_);
    return record_.open(writer_, &ro_, &rw_, worker_);
}

int Write::deferred(const PRESSequenceOctet *cookie) {
    if (cookie == nullptr) {
        return -1;
    }
    int enabled = 0;
    int found = 0;
    if (!PRESSequenceProperty_getBoolean(&rw_->property.properties, &enabled, &found,
                                         kDeferredWriteProperty, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Property '%s' does not have a boolean value",
                                  kDeferredWriteProperty);
        return 0;
    }
    if (!enabled) {
        return -1;
    }
    const char *refused = nullptr;
    if (hasDirected_) {
        refused = "Deferred write cannot be used with directed write";
    } else if (group_ != nullptr) {
        refused = "Deferred write cannot be used with group access";
    } else if (sentSn_ != nullptr) {
        refused = "sentSn cannot be non-null when using deferred write";
    }
    if (refused != nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_PRECONDITION_TEMPLATE, "%s", refused);
        return 0;
    }
    if (cookieLength_ > kCookieMax) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_PRECONDITION_TEMPLATE,
                                  "Cookie length cannot be greater than %zu",
                                  static_cast<size_t>(kCookieMax));
        return 0;
    }
    // The event carries the cookie's bytes: the caller may free its buffer
    // as soon as the write returns.
    PRESDeferredWriteStorage storage{};
    storage.writer = writer_->head.selfReference;
    if (params_->handle != nullptr) {
        storage.handle = *params_->handle;
    } else {
        storage.handle = PRES_INSTANCE_HANDLE_NIL;
    }
    storage.writeSessionHint = hint_;
    storage.cookieLength = cookieLength_;
    static_assert(kCookieMax == PRES_DEFERRED_WRITE_COOKIE_MAX);
    if (cookieLength_ > 0) {
        std::memcpy(storage.cookie, cookie_, cookieLength_);
    }
    MOXEventGenerator *events = me_->facade != nullptr ? me_->facade->eventGenerator : nullptr;
    MOXEventActivityContextStorage activity{};
    activity.entry.record.kind = 4;
    activity.entry.record.format = "DEFERRED WRITE";
    activity.entry.params[0] =
        reinterpret_cast<void *>(static_cast<uintptr_t>(writer_->head.entity.guid.objectId));
    activity.entry.record.params = activity.entry.params;
    const MOXNtpTime zero{0, 0};
    const auto *listener = reinterpret_cast<const MOXEventListener *>(
        &me_->eventListeners[PRES_PS_SERVICE_EVENT_DEFERRED_WRITE]);
    if (events == nullptr ||
        !events->postEvent(events, &zero, &zero, listener, &storage, 0, &activity)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "Deferred write event");
        return 0;
    }
    return 1;
}

bool Write::loans() {
    PRESPsServiceWriterWritePath &w = rw_->writePath;
    if (w.loanState == 0) {
        w.loanState = 2;
    }
    const PRESTypePlugin *plugin = rw_->typePlugin;
    if (plugin == nullptr) {
        return true;
    }
    if (w.loanState == 1) {
        if (plugin->validateWriterLoanedSample == nullptr ||
            plugin->setWriterLoanedSampleSerializedState == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE, "%s",
                                      "Writer loaned sample pool");
            return fail(PRES_RETURN_UNSUPPORTED);
        }
        if (plugin->validateWriterLoanedSample(rw_->typePluginEndpointData,
                                               const_cast<void *>(sample_), 0) == 0) {
            PRESLog_exceptionTemplate(
                kSubmodule, &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s",
                "Invalid sample state. Use a loaned sample from the DataWriter's get_loan API");
            return fail(PRES_RETURN_BAD_PARAMETER);
        }
    }
    if (plugin->getWriterLoanedSample != nullptr) {
        if (cookieLength_ == 0) {
            // The sample is named by its address.
            samplePointer_ = static_cast<const unsigned char *>(sample_);
            cookie_ = reinterpret_cast<const unsigned char *>(&samplePointer_);
            cookieLength_ = sizeof(samplePointer_);
        } else if (w.loanState == 1) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_PRECONDITION_TEMPLATE, "%s",
                                      "Cookie cannot be used with RedoZoru writer using loaned "
                                      "samples");
            return fail(PRES_RETURN_PRECONDITION_NOT_MET);
        }
    }
    return true;
}

// The publisher numbers the samples of its writers under GROUP access: the
// publisher's GUID and the next group number stand for the writer.
void Write::numberInGroup() {
    group_ = takeGroupNumber(writer_, group_, groupInfo_);
}

// With the key-only filter optimization the filters reuse an instance's
// results, so the instance exists before the add: found by its handle, or
// registered (a nil handle, or an unknown one the writer may register).
bool Write::lookUpInstance() {
    static const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    const PRESInstanceHandle *handle = params_->handle;
    const bool isNil = handle == nullptr || std::memcmp(handle, &nil, sizeof nil) == 0;
    PAVO_WriterHistory_Instance *instance = nullptr;
    if (!isNil) {
        if (PRESWriterHistoryDriver_getInstance(rw_->historyDriver, sample_, handle, &instance, 1,
                                                worker_)) {
            return true;
        }
        if (rw_->writePath.registerUnknownInstance == 0) {
            warn("collator write no instance");
            return fail(PRES_RETURN_NO_INSTANCE);
        }
    }
    for (bool first = true;; first = false) {
        if (!first) {
            now_ = serviceNow(me_);
        }
        sourceTimestamp_ = params_->sourceTimestamp != nullptr ? *params_->sourceTimestamp : now_;
        int code = 0;
        PRESInstanceHandle registered = PRES_INSTANCE_HANDLE_NIL;
        if (PRESWriterHistoryDriver_registerInstance(rw_->historyDriver, &code, &registered,
                                                     sample_, handle, &sourceTimestamp_, &now_,
                                                     worker_)) {
            if (PRESWriterHistoryDriver_getInstance(rw_->historyDriver, sample_, &registered,
                                                    &instance, 1, worker_)) {
                return true;
            }
            warn("collator write no instance");
            return fail(PRES_RETURN_NO_INSTANCE);
        }
        switch (code) {
        case kCodeTimestampOrder:
            return timestampOrder();
        case kCodeInstanceLimit:
            warn("collator out of resources");
            return fail(PRES_RETURN_OUT_OF_RESOURCES);
        case kCodeFull: {
            bool tolerated = false;
            REDACursor *cursor = record_.cursor();
            if (cursor == nullptr ||
                !block_.onFull(rw_, cursor, code, start_, now_, reason_, &tolerated, worker_)) {
                return false;
            }
            continue;
        }
        default:
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "collator addWrite");
            return false;
        }
    }
}

[[gnu::always_inline]] inline bool Write::add() {
    PRESPsServiceWriterWritePath &w = rw_->writePath;
    const bool reliable = rw_->reliability.kind == kReliableWriter;
    int skipSendWindow = w.strictSendWindow == 0 && isZeroTime(rw_->reliability.maxBlockingTime);
    PRESOriginalWriterInfo related; // set before use
    const PRESOriginalWriterInfo *relatedInfo = nullptr;
    if (!guidIsZero(params_->relatedIdentity.guid)) {
        related = {params_->relatedIdentity.guid, params_->relatedIdentity.sn};
        relatedInfo = &related;
    }
    // A write with the default parameters hands the history none: the
    // driver's own for an add without any are what they would give
    // (driverWriteParams(defaults, 0, 0)), and it neither copies nor reads
    // a record then. Any other builds its own.
    PRESWriterHistoryDriverWriteParams ownParams;
    const PRESWriterHistoryDriverWriteParams *driverParams = nullptr;
    if (hasDirected_ || (!defaults_ && !plainWriteParams(*params_))) {
        ownParams = driverWriteParams(*params_, params_->priority, params_->flags);
        ownParams.directedReaderGuid = directed_;
        driverParams = &ownParams;
    }
    // The add sets its reason and count as it begins, and the identity
    // whole before it succeeds: none is cleared here.
    int code;
    PRESOriginalWriterInfo identityOut;
    // The driver's request built once, as PRESWriterHistoryDriver_addWrite
    // would build it from its arguments; an attempt after a wait changes
    // only its send window check (the add sets its kind and byte order
    // again, to what they are).
    const pavo::pres::whd::AddOutputs out{&code,          &identityOut,  w.firstSnArray,
                                          w.thirdSnArray, w.sampleArray, &produced_,
                                          w.sessionIds};
    pavo::pres::whd::AddRequest request{PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE,
                                        -1,
                                        nullptr,
                                        group_,
                                        relatedInfo,
                                        sample_,
                                        params_->handle,
                                        &sourceTimestamp_,
                                        &now_,
                                        nullptr,
                                        skipSendWindow,
                                        -1,
                                        hint_,
                                        params_->flags,
                                        driverParams};
    bool spun = false;
    for (bool first = true;; first = false) {
        if (!first) {
            now_ = serviceNow(me_); // the first attempt takes the write's start
        }
        if (first) {
            sourceTimestamp_ =
                params_->sourceTimestamp != nullptr ? *params_->sourceTimestamp : now_;
        } else if (params_->sourceTimestamp == nullptr) {
            sourceTimestamp_ = now_;
        }
        // A reliable writer's counts before and after the add, which the
        // driver reads around the history's add: the queue status compares
        // them.
        pavo::pres::whd::AddCounts counts{{0, 0}, {0, 0}, false};
        if (!spun && w.autoThrottle.enable != 0 && me_->busyWaitCalibration != 0) {
            if (reliable) {
                pavo::pres::whd::readTotalAndLargest(rw_->historyDriver, counts.before, worker_);
            }
            PRESPsWriter_spin(rw_, counts.before[1], me_->busyWaitCalibration, &now_);
        }
        spun = true;
        request.skipSendWindowCheck = skipSendWindow;
        const int added = pavo::pres::whd::addWrite(rw_->historyDriver, out, request,
                                                    reliable ? &counts : nullptr, worker_);
        if (added && identity_ != nullptr) {
            *identity_ = {identityOut.writerGuid, identityOut.sequenceNumber};
        }
        if (sentSn_ != nullptr && produced_ > 0 && w.sampleArray[0] != nullptr) {
            *sentSn_ = w.sampleArray[0]->generatorSample.sn;
        }
        // The queue status follows every attempt, the successful one too
        // (the add took the request back as it began).
        if (reliable) {
            if (!counts.taken) {
                // The add ended before the history's: nothing moved.
                pavo::pres::whd::readTotalAndLargest(rw_->historyDriver, counts.after, worker_);
                counts.before[0] = counts.after[0];
                counts.before[1] = counts.after[1];
            }
            (void)checkReliableQueueStatus(me_, rw_, counts.before[0], counts.after[0],
                                           counts.before[1], counts.after[1]);
        }
        if (added) {
            return true;
        }
        switch (code) {
        case kCodeOutstandingLoans:
            warn("unexpected outstanding loans");
            [[fallthrough]];
        case kCodeFull:
        case kCodeBatchInstanceFull:
        case kCodeSendWindowFull: {
            bool tolerated = false;
            REDACursor *cursor = record_.cursor();
            if (cursor == nullptr ||
                !block_.onFull(rw_, cursor, code, start_, now_, reason_, &tolerated, worker_)) {
                return false;
            }
            skipSendWindow = tolerated;
            continue;
        }
        case kCodeInstanceLimit:
            warn("collator out of resources");
            return fail(PRES_RETURN_OUT_OF_RESOURCES);
        case kCodeNoInstance:
            warn("collator write no instance");
            return fail(PRES_RETURN_NO_INSTANCE);
        case kCodeTimestampOrder:
            return timestampOrder();
        case kCodeLifespanExpired:
            produced_ = 0;
            succeeded_ = true;
            return false;
        case kCodeSequenceOrder:
            warn("sequence number order");
            return fail(group_ != nullptr ? PRES_RETURN_BAD_PARAMETER
                                          : PRES_RETURN_SEQUENCE_OUT_OF_ORDER);
        case kCodeNotAllowed:
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_PRECONDITION_TEMPLATE, "%s",
                                      "writing instance");
            return fail(PRES_RETURN_PRECONDITION_NOT_MET);
        default:
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "collator addWrite");
            return false;
        }
    }
}

// The hand-over of a sample with the listed locators or the extra data
// put on it for the services, and taken off again. Apart from the common
// hand-over: a write has neither as a rule.
[[gnu::noinline]] bool Write::writeDecorated(REDASequenceNumber *reliableSn, int slot,
                                             PAVO_WriterHistory_Sample *sample, int32_t session,
                                             int passFilter, const MOXNtpTime &remaining) {
    const void *const extraData = params_->extraData;
    REDAInlineList &own = sample->generatorSample.destinationList;
    unsigned char *extra = sample->generatorSample.extraData;
    moveNodes(listed_, &own);
    if (extraData != nullptr) {
        std::memcpy(extra, extraData, MIG_GENERATOR_SAMPLE_EXTRA_DATA_SIZE);
    }
    const bool written = writeToServices(me_, reliableSn, rw_, slot, sample, session, passFilter,
                                         &remaining, &now_, worker_);
    moveNodes(&own, listed_);
    if (extraData != nullptr) {
        std::memset(extra, 0, MIG_GENERATOR_SAMPLE_EXTRA_DATA_SIZE);
    }
    return written;
}

bool Write::handOver() {
    PRESPsServiceWriterWritePath &w = rw_->writePath;
    if (listed_ != nullptr && (w.commendServiceMask & kAnonymousWriterService) == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                          "listed locators for a writer that is not anonymous");
        *reason_ = PRES_RETURN_PRECONDITION_NOT_MET;
        return false;
    }
    const bool reliable = rw_->reliability.kind == kReliableWriter;
    // A write that never waited has all of its max blocking time left.
    const MOXNtpTime &maxBlocking = rw_->reliability.maxBlockingTime;
    const MOXNtpTime remaining =
        now_.sec == start_.sec && now_.frac == start_.frac
            ? (maxBlocking.sec > 0 || (maxBlocking.sec == 0 && maxBlocking.frac != 0)
                   ? maxBlocking
                   : MOXNtpTime{0, 0})
            : remainingTime(maxBlocking, start_, now_);
    const bool topicQueries = rw_->topicQueryDispatch.enable != 0;
    // Without filters there is no filter step at all.
    const bool filtered = produced_ > 0 && w.filterCount != 0;
    if (filtered && !filterRemoteReaders(me_, rw_, sample_, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "filter remote readers (unkeyed)");
        *reason_ = PRES_RETURN_ERROR;
        return false;
    }
    // With filtering prepared, the services of the regular session get the
    // readers that passed and address them alone (when the plan allows it:
    // no reader a list would leave out). The list lives for this write.
    REDAInlineList *passed =
        filtered && (w.keyOnlyFilterOptimization != 0 || w.filterOptimization != 0)
            ? listPassedReaders(rw_)
            : nullptr;
    struct ClearList {
        COMMENDFilterStatus *status;
        ~ClearList() {
            if (status != nullptr) {
                status->readerList1 = nullptr;
            }
        }
    } clearList{passed != nullptr ? &rw_->filterStatus : nullptr};
    // The listed locators and the extra data, read once: a write has
    // neither as a rule.
    const bool decorated = listed_ != nullptr || params_->extraData != nullptr;
    for (int slot = 0; slot < produced_; ++slot) {
        PAVO_WriterHistory_Sample *sample = w.sampleArray[slot];
        if (sample == nullptr) {
            continue;
        }
        const int32_t session = w.sessionIds[slot];
        if (passed != nullptr) {
            rw_->filterStatus.readerList1 = session == 0 ? passed : nullptr;
        }
        if (rw_->flowController != nullptr) {
            MOXNtpTime deadline{};
            MOXNtpTime_add(deadline, now_, w.jobDeadlineOffset);
            sample->generatorSample.jobDeadline = packedDeadline(deadline);
        }
        if (stat_ != nullptr) {
            stat_->writeSendTime = serviceNow(me_);
        }
        const int passFilter = !topicQueries || session <= w.lastRegularSessionIndex;
        REDASequenceNumber reliableSn{0, 0};
        const bool written =
            decorated ? writeDecorated(&reliableSn, slot, sample, session, passFilter, remaining)
                      : writeToServices(me_, &reliableSn, rw_, slot, sample, session, passFilter,
                                        &remaining, &now_, worker_);
        if (!written) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "failed to write sample in Commend");
            return false;
        }
        // The readers that acknowledge by application and filtered the
        // sample out do not hold it in the history.
        if (slot == 0 && filtered &&
            !acknowledgeFilteredOutReaders(rw_, *sample, session, worker_)) {
            *reason_ = PRES_RETURN_ERROR;
            return false;
        }
        if (slot == 0 && w.loanState == 1 && rw_->typePlugin != nullptr &&
            rw_->typePlugin->setWriterLoanedSampleSerializedState != nullptr) {
            rw_->typePlugin->setWriterLoanedSampleSerializedState(rw_->typePluginEndpointData,
                                                                  const_cast<void *>(sample_));
        }
        if ((w.commendServiceMask & kAnonymousWriterService) == 0 && reliable &&
            !snIsZero(reliableSn)) {
            if (!PRESPsService_firstUnackedSnChanged(me_, nullptr, rw_, &reliableSn, session, 0, 0,
                                                     worker_)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "srw update first unacked sn");
                return false;
            }
        }
        if (session >= 0 && session < w.sessionCount &&
            !snLess(sample->generatorSample.sn, w.secondSnArray[session])) {
            w.secondSnArray[session] = sample->generatorSample.sn;
        }
        if (!snLess(sample->generatorSample.virtualSn, w.lastVirtualSn)) {
            w.lastVirtualSn = sample->generatorSample.virtualSn;
        }
    }
    if (topicQueries && w.activeTopicQueryCount != 0 &&
        !PRESPsWriter_postDelayedTopicQueryPublicationEvent(me_, rw_, worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "post event for continuous TopicQuery");
    }
    return true;
}

[[gnu::always_inline]] inline void Write::release() {
    if (rw_ != nullptr && rw_->historyDriver != nullptr) {
        // Read once: the finish changes none of them.
        PRESWriterHistoryDriver *const driver = rw_->historyDriver;
        PAVO_WriterHistory_Sample **const samples = rw_->writePath.sampleArray;
        const int produced = produced_;
        // The loans go back in line where the history takes them alone.
        for (int slot = 0; slot < produced; ++slot) {
            if (PAVO_WriterHistory_Sample *sample = samples[slot]; sample != nullptr) {
                pavo::pres::whd::returnLoan(driver, sample, &now_, worker_);
                samples[slot] = nullptr;
            }
        }
        produced_ = 0;
        if (succeeded_ && pacingDue(rw_)) {
            if (REDACursor *cursor = record_.cursor()) {
                paceAfterAdd(me_, rw_, cursor);
            }
        }
        rw_ = nullptr;
    }
    if (!block_.release()) {
        succeeded_ = false;
    }
    // The record is closed as the write's scope ends: once, where it is
    // tested for the last time.
    released_ = true;
}

int Write::run() {
    *reason_ = PRES_RETURN_ERROR;
    const PRESSequenceOctet *const cookie = params_->cookie;
    if (cookie != nullptr) {
        cookieLength_ = cookie->length;
        cookie_ = cookie->buffer;
    }
    if (writer_ == nullptr || writer_->head.service == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return 0;
    }
    // The clock asked in place, as serviceNow asks it (zero without one).
    const auto *service = reinterpret_cast<const PRESPsService *>(writer_->head.service);
    MOXClock *clock = service->facade != nullptr ? service->facade->clock : nullptr;
    now_ = MOX_NTP_TIME_ZERO;
    if (clock != nullptr && clock->getTime != nullptr) {
        (void)clock->getTime(clock, &now_);
    }
    start_ = now_;
    bool statFailed = false;
    stat_ = writeStat(worker_, statFailed);
    if (statFailed) {
        return 0;
    }
    if (stat_ != nullptr) {
        stat_->writeStartTime = start_;
    }
    if (!enter()) {
        return 0;
    }
    if (const int posted = deferred(cookie); posted >= 0) {
        return posted;
    }
    if (!loans()) {
        return 0;
    }
    if (numbersInGroup(rw_)) {
        numberInGroup();
    }
    const PRESPsServiceWriterWritePath &w = rw_->writePath;
    if (w.filterCount != 0 && w.keyOnlyFilterOptimization != 0 &&
        (w.hasPlainCdrEncapsulation != 0 ||
         PRESWriterHistoryDriver_filterOnSerializeData(rw_->historyDriver) == 0) &&
        !lookUpInstance()) {
        return 0;
    }
    if (!add()) {
        if (!succeeded_) {
            return 0;
        }
    } else {
        rw_->writePath.lastAssertTime = now_;
        if ((writer_->head.entity.guid.objectId & 0x80u) == 0) {
            (void)pavo::pres::participant::updateLiveliness(me_->parent.participant, now_);
        }
        if (!handOver()) {
            return 0;
        }
        succeeded_ = true;
    }
    release();
    return succeeded_ ? 1 : 0;
}

// A write from its entry to its end: the write, its run and its release
// in one frame, so that the steps the release already took are not taken
// again as the write's parts go out of scope. No params: the defaults.
[[gnu::noinline]] int runWrite(PRESLocalEndpoint *writer, REDASequenceNumber *sentSn,
                               int *failReason, int32_t writeSessionHint,
                               const MIGRtpsGuid *directedReaderGuid,
                               const PRESOriginalWriterInfo *groupWriterInfo, const void *sample,
                               PRESWriteParams *params, REDAInlineList *listed,
                               REDAWorker *worker) {
    // Without the caller's: the defaults built once, and no identity to
    // give back.
    const bool none = params == nullptr;
    PRESSampleIdentity *identity = none ? nullptr : &params->identity;
    const PRESWriteParams *given = none ? &kDefaultWriteParams : params;
    int result = 0;
    PRESWorkerStat *endStat = nullptr;
    PRESPsService *me = nullptr;
    {
        Write write(writer, sentSn, failReason, writeSessionHint, directedReaderGuid,
                    groupWriterInfo, sample, given, identity, worker);
        if (none) {
            write.withDefaults();
        }
        write.listTo(listed);
        result = write.run();
        endStat = write.endStat();
        if (endStat != nullptr) {
            me = write.service();
        }
    }
    // Once the record is left, as the write's end.
    if (endStat != nullptr) {
        endStat->writeEndTime = serviceNow(me);
    }
    return result;
}

} // namespace

int writeToListedLocators(PRESLocalEndpoint *writer, int *failReason, const void *sample,
                          REDAInlineList *listed, REDAWorker *worker) {
    return runWrite(writer, nullptr, failReason, -1, nullptr, nullptr, sample, nullptr, listed,
                    worker);
}

PRESWriterHistoryDriverWriteParams driverWriteParams(const PRESWriteParams &params,
                                                     int32_t priority, int32_t flags) {
    PRESWriterHistoryDriverWriteParams out{};
    out.relatedReaderGuid = params.relatedReaderGuid;
    out.sourceGuid = params.sourceGuid;
    out.relatedSourceGuid = params.relatedSourceGuid;
    out.topicQueryGuid = params.topicQueryGuid;
    // The history writes a related epoch other than {0, 0} into every
    // sample's inline QoS: the default -1 is none.
    out.relatedEpoch = params.relatedEpoch < 0
                           ? REDASequenceNumber{0, 0}
                           : REDASequenceNumber{0, static_cast<uint32_t>(params.relatedEpoch)};
    out.priority = priority;
    out.topicQuerySampleCount = -1;
    out.writeFlags = flags;
    return out;
}

bool enterWriterRecord(PRESLocalEndpoint *writer, REDACursor **cursor,
                       const PRESPsServiceWriterRO **ro, PRESPsServiceWriterRW **rw,
                       REDAWorker *worker) {
    auto *me = reinterpret_cast<PRESPsService *>(writer->head.service);
    // Start, goto and modify in one call: every write opens its record.
    const pavo::reda::ModifiedRecord record =
        pavo::reda::startAndModify(me->cursors.writer[5], writer->head.selfReference, worker);
    *cursor = record.cursor;
    switch (record.failed) {
    case pavo::reda::ModifyStep::none:
        break;
    case pavo::reda::ModifyStep::start:
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, writerTable());
        *cursor = nullptr;
        return false;
    case pavo::reda::ModifyStep::gotoReference:
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable());
        return false;
    case pavo::reda::ModifyStep::modify:
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, writerTable());
        return false;
    }
    *ro = static_cast<const PRESPsServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(*cursor));
    if (*ro == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s, writerTable());
        return false;
    }
    *rw = static_cast<PRESPsServiceWriterRW *>(record.area);
    if ((*rw)->endpoint == nullptr || (*rw)->endpoint->head.entity.state != 1) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        *rw = nullptr;
        return false;
    }
    return true;
}

REDACursor *WriterRecordScope::cursor() {
    if (cursor_ == nullptr && entered_.area() != nullptr) {
        cursor_ = entered_.handOver(me_->cursors.writer[5]);
        if (cursor_ == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, writerTable());
        }
    }
    return cursor_;
}

bool WriterBlock::onFull(PRESPsServiceWriterRW *rw, REDACursor *writerCursor, int code,
                         const MOXNtpTime &start, const MOXNtpTime &now, int *failReason,
                         bool *tolerated, REDAWorker *worker) {
    worker_ = worker;
    *tolerated = false;
    if (isZeroTime(rw->reliability.maxBlockingTime)) {
        warn("max blocking time expired");
        if ((PRESLog_g_instrumentationMask & 0x10u) != 0) {
            PRESPsReaderWriter_logTrailingReader(me_, rw, worker);
        }
        *failReason = PRES_RETURN_TIMEOUT;
        return false;
    }
    const bool mayTimeOut = rw->writePath.strictSendWindow == 0 && code == kCodeSendWindowFull;
    int reason = PRES_RETURN_ERROR;
    if (!wait(rw, writerCursor, start, now, &reason, worker)) {
        if (semaphore_ == nullptr) {
            return false;
        }
        if (!(mayTimeOut && reason == PRES_RETURN_TIMEOUT)) {
            *failReason = reason;
            return false;
        }
    }
    *tolerated = mayTimeOut;
    return true;
}

bool WriterBlock::wait(PRESPsServiceWriterRW *rw, REDACursor *writerCursor, const MOXNtpTime &start,
                       const MOXNtpTime &now, int *failReason, REDAWorker *worker) {
    worker_ = worker;
    if (semaphore_ == nullptr) {
        REDACursor *stack[1] = {};
        int count = 0;
        // Cleared only for a write that waits: the others never use it.
        std::memset(unblockRequest_, 0, sizeof unblockRequest_);
        semaphore_ = PRESPsReaderWriter_obtainSemaphore(me_, &semaphoreCursor_, unblockRequest_,
                                                        stack, &count, worker);
        if (semaphore_ == nullptr) {
            if (count > 0) {
                REDACursor_finish(stack[0]);
                semaphoreCursor_ = nullptr;
            }
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "semaphore");
            return false;
        }
    }
    return PRESPsReaderWriter_blockWriter(me_, failReason, writerCursor, rw, semaphore_,
                                          unblockRequest_, &start, &now, worker) != 0;
}

bool WriterBlock::releaseHeld() {
    bool ok = true;
    if (semaphore_ != nullptr) {
        if (!PRESPsReaderWriter_returnSemaphore(semaphoreCursor_, worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "return semaphore");
            ok = false;
        }
        semaphore_ = nullptr;
    }
    if (semaphoreCursor_ != nullptr) {
        REDACursor_finish(semaphoreCursor_);
        semaphoreCursor_ = nullptr;
    }
    return ok;
}

bool paceAfterAdd(PRESPsService *me, PRESPsServiceWriterRW *rw, REDACursor *writerCursor) {
    if (!pacingDue(rw)) {
        return false;
    }
    const PRESPsServiceWriterWritePath &w = rw->writePath;
    // Read inside the area: a receive thread may change the record once
    // it is left.
    const MOXNtpTime delay = w.pacingDelay;
    (void)REDACursor_finishReadWriteArea(writerCursor);
    MOXNtpTime until{};
    MOXNtpTime_add(until, serviceNow(me), delay);
    if (!MOXNtpTime_isInfinite(until)) {
        while (MOXNtpTime_compare(serviceNow(me), until) < 0) {
        }
    }
    return true;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

void PRESWriteParams_initialize(struct PRESWriteParams *params) {
    *params = PRESWriteParams{};
    params->identity.sn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    params->relatedIdentity.sn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    params->relatedEpoch = -1;
}

int PRESPsWriter_writeInternal(struct PRESLocalEndpoint *writer, struct REDASequenceNumber *sentSn,
                               int *failReason, int32_t writeSessionHint,
                               const struct MIGRtpsGuid *directedReaderGuid,
                               const struct PRESOriginalWriterInfo *groupWriterInfo,
                               const void *sample, struct PRESWriteParams *params,
                               struct REDAWorker *worker) {
    return runWrite(writer, sentSn, failReason, writeSessionHint, directedReaderGuid,
                    groupWriterInfo, sample, params, nullptr, worker);
}

int PRESPsWriter_writeCommend(struct PRESPsService *service, struct REDASequenceNumber *reliableSn,
                              const struct PRESPsServiceWriterRO *,
                              struct PRESPsServiceWriterRW *writerRW, int slot,
                              int passFilterStatus, const struct MOXNtpTime *remainingBlockingTime,
                              const struct MOXNtpTime *now, struct REDAWorker *worker) {
    const PRESPsServiceWriterWritePath &w = writerRW->writePath;
    return writeToServices(service, reliableSn, writerRW, slot, w.sampleArray[slot],
                           w.sessionIds[slot], passFilterStatus, remainingBlockingTime, now, worker)
               ? 1
               : 0;
}

int PRESPsWriter_getMatchedDestinations(struct PRESLocalEndpoint *writer,
                                        struct MOXNetioLocator *destinations,
                                        struct REDAWorker *worker) {
    auto *me = reinterpret_cast<PRESPsService *>(writer->head.service);
    ServiceCursor cursor(me->cursors.writer[7], writerTable(), worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(&writer->head.selfReference)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    auto *rw =
        static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, writerTable());
        return 0;
    }
    const int32_t state = rw->endpoint != nullptr ? rw->endpoint->head.entity.state : 2;
    if (state == 2 || state == 3 || rw->writePath.commendWriters == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return 0;
    }
    const PRESPsServiceCommendWriters &writers = rw->writePath.commendWriters[0];
    int32_t bestEffort = 0;
    COMMENDWriterService *be = me->bestEffortWriterService;
    if (be == nullptr ||
        !be->getMatchedDestinations(be, &bestEffort, destinations, &writers.bestEffort, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "bew getMatchedDestinations");
        bestEffort = 0;
    }
    int32_t reliable = 0;
    if (rw->reliability.kind == kReliableWriter) {
        COMMENDWriterService *sr = me->reliableWriterService;
        MOXNetioLocator *rest = destinations != nullptr ? destinations + bestEffort : nullptr;
        if (sr == nullptr ||
            !sr->getMatchedDestinations(sr, &reliable, rest, &writers.reliable, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "srw getMatchedDestinations");
            reliable = 0;
        }
    }
    return bestEffort + reliable;
}

} // extern "C"
