// What the writer history driver and the reader queues tell the service: the
// driver's removed samples, replaced instances, application
// acknowledgements and data requests go to the writer's listener chain; the
// queues' availability waits and application acknowledgements become timed
// events of the service.
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceReaderI.h"
#include "advlog/advlog_logger.h"
#include "commend/commend_facade.h"
#include "pavo/bytes.hpp"
#include "pres/pres_psRemoteEndpoint.h"

namespace pavo::pres::psService {

namespace {

// The writer listener's operations the driver's reports reach, by slot.
constexpr int kDataRequestSlot = 6;
constexpr int kDataReturnSlot = 7;
constexpr int kSampleRemovedSlot = 8;
constexpr int kInstanceReplacedSlot = 10;
constexpr int kApplicationAcknowledgmentSlot = 11;
// Each report bit serves twice: fillWriterHistoryDriverListener tests it to decide whether the
// driver gets the callback at all, and the callback passes it to chooseWriterListener to find who
// receives the report.
constexpr uint32_t kSampleRemovedBit = 0x20000;
constexpr uint32_t kInstanceReplacedBit = 0x40000;
constexpr uint32_t kApplicationAcknowledgementBit = 0x80000;
constexpr uint32_t kEmptyVirtualWriterBit = 0x400000;
// The writer cursor of the driver's reports: the write path holds others.
constexpr int kDriverCursor = 1;

// The service's availability listeners.
constexpr int kEndpointAvailabilityListener = 26;
// These values index the service's eventListeners array in postAvailability, so they must match
// the order in which that array is laid out.
constexpr int kDataAvailabilityListener = 27;
constexpr int kInitialDataAvailabilityListener = 28;

using ArgumentFnc = void (*)(void *listener, PRESLocalEndpoint *writer, const void *argument,
                             REDAWorker *worker);
using DataRequestFnc = void *(*)(void *listener, PRESLocalEndpoint *writer,
                                 const PRESSequenceOctet *cookie, REDAWorker *worker);
using DataReturnFnc = void (*)(void *listener, PRESLocalEndpoint *writer, void *data,
                               const PRESSequenceOctet *cookie, REDAWorker *worker);

// Reads the function pointer stored slot pointer-widths into the listener: with 8-byte pointers,
// slot 8 is read at byte 64. A null listener gives a null function, so callers need only test the
// result. Fnc must have the signature that belongs to the slot, since nothing here checks it.
template <typename Fnc> Fnc slotOf(void *listener, int slot) {
    Fnc f = nullptr;
    if (listener != nullptr) {
        std::memcpy(&f, static_cast<char *>(listener) + slot * sizeof(void *), sizeof(f));
    }
    return f;
}

// The driver's listener data (PRESWriterHistoryDriverListenerParam).
struct DriverListenerData {
    // The driver's param is read through this struct by a cast, so the order and types of the
    // fields must follow PRESWriterHistoryDriverListenerParam. The size assertion below would not
    // notice two pointers changing places.
    PRESPsService *service;
    PRESLocalEndpoint *writer;
    REDAFastBufferPool *cookiePool;
    void *listener; // the writer's, as recorded when it was enabled
    PRESPsServiceWriterRW *writerRW;
};
static_assert(sizeof(DriverListenerData) == sizeof(PRESWriterHistoryDriverListenerParam));

// The result refers to the driver's own param and copies nothing, so it is valid only as long as
// param is.
const DriverListenerData &dataOf(const PRESWriterHistoryDriverListenerParam *param) {
    return *reinterpret_cast<const DriverListenerData *>(param);
}

// The result borrows the buffer's bytes and must not outlive them. Both length members get the
// buffer's length; a null buffer gives 0, 0 and a null pointer.
PRESSequenceOctet octets(const REDABuffer *buffer) {
    const auto length = buffer != nullptr ? static_cast<uint32_t>(buffer->length) : 0u;
    return PRESSequenceOctet{length, length,
                             buffer != nullptr ? reinterpret_cast<unsigned char *>(buffer->pointer)
                                               : nullptr};
}

// A negative length counts as empty too. Callers that test this first know that octets will
// convert a positive length to unsigned.
bool emptyCookie(const REDABuffer *cookie) {
    return cookie == nullptr || cookie->length <= 0 || cookie->pointer == nullptr;
}

// Logs the failure itself, so callers return their failure value without another log line.
REDAWorker *callingWorker() {
    REDAWorker *worker = ADVLOGLogger_getWorker();
    if (worker == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "worker");
    }
    return worker;
}

// The writer's area for one report, through the driver's own cursor.
class DriverWriterArea {
  public:
    // quietIfDisabled: a writer that is not enabled gives no log line.
    DriverWriterArea(const DriverListenerData &d, REDAWorker *worker, bool quietIfDisabled)
        : cursor_(d.service->cursors.writer[kDriverCursor], tableName(PRES_PS_SERVICE_TABLE_WRITER),
                  worker) {
        if (!cursor_) {
            return;
        }
        // The cursor has to stand on this writer's record before the read-write area is requested
        // below, because the area belongs to the record the cursor points at.
        if (!cursor_.gotoReference(&d.writer->head.selfReference)) {
            PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, cursor_.table());
            return;
        }
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(cursor_.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, cursor_.table());
            return;
        }
        // Only state 1 counts as enabled. In any other state rw_ stays null although the area was
        // obtained, so the caller gives up just as it does after a cursor failure.
        if (d.writer->head.entity.state != 1) {
            if (!quietIfDisabled) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, cursor_.table());
            }
            return;
        }
        // Set last, after every check has passed, so a non-null get() means that the record was
        // found, its area was obtained and the writer was enabled at that moment.
        rw_ = rw;
    }
    PRESPsServiceWriterRW *get() const { return rw_; }

  private:
    // Held as a member so that the cursor lasts as long as the area pointer taken through it. The
    // callbacks therefore keep the whole object in scope until the listener has returned.
    ServiceCursor cursor_;
    PRESPsServiceWriterRW *rw_ = nullptr;
};

// A null result means no event can be posted; postAvailability handles it like a refused post.
MOXEventGenerator *generatorOf(const PRESPsService *me) {
    return me != nullptr && me->facade != nullptr ? me->facade->eventGenerator : nullptr;
}

// The storage of an availability event: the target's reference (the
// replacement key), 16 zero octets, the scope and kind words, and for the
// two virtual writer waits the lost flag.
struct AvailabilityStorage {
    // Must stay the first member: postEvent is given sizeof(REDAWeakReference) as the key length,
    // which covers just the leading bytes of the storage.
    REDAWeakReference target;
    unsigned char zero[16];
    uint64_t groupScope;
    uint64_t keyed;
    // 1 when required endpoint groups were lost, 0 when they were discovered. A new virtual sample
    // passes no flag, which also leaves 0 here.
    uint64_t lost;
};
// postAvailability copies the whole struct into an array of MOX_EVENT_STORAGE_SIZE bytes, so a
// larger struct would overrun it.
static_assert(sizeof(AvailabilityStorage) <= MOX_EVENT_STORAGE_SIZE);

bool postAvailability(const ReaderQueueListenerData &d, int listener, const MOXNtpTime &now,
                      const MOXNtpTime &timeout, bool withFlag, uint64_t lost,
                      const char *activityName) {
    PRESPsService *me = d.service;
    // The event is due one timeout after now: with now at 100 s and a timeout of 5 s, it is set
    // for 105 s.
    const MOXNtpTime time = MOXNtpTime_sumI(now, timeout);
    AvailabilityStorage storage{};
    storage.target = *d.eventTarget;
    storage.groupScope = d.groupScope;
    storage.keyed = d.keyed;
    storage.lost = withFlag ? lost : 0;
    // The array is zeroed first so that the bytes behind the copied struct have a defined value
    // when the event storage is handed over.
    unsigned char bytes[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(bytes, &storage, sizeof(storage));
    MOXEventActivityContextStorage activity{};
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    // Only the pointer is stored, not the text. The callers pass string literals, which last for
    // the whole program.
    activity.entry.record.format = activityName;
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    MOXEventGenerator *generator = generatorOf(me);
    const auto *eventListener =
        reinterpret_cast<const MOXEventListener *>(&me->eventListeners[listener]);
    // The generator is tested first, so a missing one skips the call and ends in the same log line
    // and false result as a failed post.
    if (generator == nullptr ||
        !generator->postEvent(generator, &time, &zero, eventListener, bytes,
                              static_cast<int>(sizeof(REDAWeakReference)), &activity)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        return false;
    }
    return true;
}

} // namespace

void fillWriterHistoryDriverListener(PRESPsService *me, const PRESPsServiceWriterRW *rw,
                                     PRESWriterHistoryDriverListener *l) {
    // The answer is taken once, while the table is being filled. A callback left null here stays
    // null until the table is filled again, even if the writer's listener changes in between.
    const auto takes = [&](uint32_t bit) {
        return PRESPsService_dataWriterListenerIsSet(rw, me, bit) != 0;
    };
    l->onSampleRemoved = takes(kSampleRemovedBit)
                             ? PRESPsService_writerHistoryDriverListenerOnSampleRemoved
                             : nullptr;
    l->onInstanceReplaced = takes(kInstanceReplacedBit)
                                ? PRESPsService_writerHistoryDriverListenerOnInstanceReplaced
                                : nullptr;
    l->onApplicationAcknowledgement =
        takes(kApplicationAcknowledgementBit)
            ? PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement
            : nullptr;
    // Installed without asking for a bit, unlike the others. Whether the listener implements these
    // two operations is found out on each call, from its slot.
    l->onDataRequest = PRESPsService_writerHistoryDriverListenerOnDataRequest;
    l->onDataReturn = PRESPsService_writerHistoryDriverListenerOnDataReturn;
    l->onEmptyVirtualWriter = takes(kEmptyVirtualWriterBit)
                                  ? PRESPsService_writerHistoryDriverListenerOnEmptyVirtualWriter
                                  : nullptr;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// ---- the writer history driver's reports ----

int PRESPsService_writerHistoryDriverListenerOnSampleRemoved(
    struct PRESWriterHistoryDriverListener *, const struct REDABuffer *cookie,
    struct PRESWriterHistoryDriverListenerParam *param) {
    // Without a cookie there is nothing to tell the listener, so the report counts as handled and
    // no worker or cursor is used.
    if (emptyCookie(cookie)) {
        return 1;
    }
    REDAWorker *worker = callingWorker();
    if (worker == nullptr) {
        return 0;
    }
    const DriverListenerData &d = dataOf(param);
    DriverWriterArea area(d, worker, false);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    // The listener is chosen afresh for each report from the writer's area, not taken from
    // d.listener, which holds the one recorded at enabling.
    void *listener = chooseWriterListener(d.service, rw, kSampleRemovedBit);
    if (const auto call = slotOf<ArgumentFnc>(listener, kSampleRemovedSlot)) {
        // This view lives on the stack and points into the driver's buffer, so the listener may
        // use it only during the call.
        const PRESSequenceOctet bytes = octets(cookie);
        call(listener, d.writer, &bytes, worker);
    }
    // A listener without a function in this slot is not an error; 0 is kept for a missing worker
    // or writer area.
    return 1;
}

int PRESPsService_writerHistoryDriverListenerOnInstanceReplaced(
    struct PRESWriterHistoryDriverListener *, const struct MIGRtpsKeyHash *keyHash,
    struct PRESWriterHistoryDriverListenerParam *param) {
    REDAWorker *worker = callingWorker();
    if (worker == nullptr || keyHash == nullptr) {
        return 0;
    }
    const DriverListenerData &d = dataOf(param);
    // Quiet: a replacement reported for a writer that is not enabled still returns 0, but adds no
    // log line.
    DriverWriterArea area(d, worker, true);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    PRESInstanceHandle handle{};
    static_assert(sizeof(handle.keyHash) == sizeof(keyHash->value));
    std::memcpy(handle.keyHash, keyHash->value, sizeof(handle.keyHash));
    handle.length = keyHash->length;
    uint32_t mask = 0;
    // The mask is the first four bytes of securityAttributes, copied out so that the field needs
    // no particular type or alignment.
    std::memcpy(&mask, d.writer->securityAttributes, sizeof(mask));
    // Kind 2 needs both bits: a mask of 0x80000020 gives 2, while 0x80000000 or 0x20 alone gives
    // 1.
    handle.kind = (mask & 0x80000000u) != 0 && (mask & 0x20u) != 0 ? 2 : 1;
    void *listener = chooseWriterListener(d.service, rw, kInstanceReplacedBit);
    // Kept in a variable because it is needed twice: for the call, and afterwards to tell the
    // status condition whether a listener function took the report. The condition is triggered in
    // both cases.
    const auto call = slotOf<ArgumentFnc>(listener, kInstanceReplacedSlot);
    if (call != nullptr) {
        call(listener, d.writer, &handle, worker);
    }
    (void)PRESStatusCondition_trigger(&d.writer->head.entity.statusCondition, kInstanceReplacedBit,
                                      call != nullptr ? 1 : 0, worker);
    return 1;
}

int PRESPsService_writerHistoryDriverListenerOnApplicationAcknowledgement(
    struct PRESWriterHistoryDriverListener *, const struct MIGRtpsGuid *virtualWriterGuid,
    const struct REDASequenceNumber *virtualSn, const struct REDABuffer *cookie,
    const char *responseData, int32_t responseDataLength, const struct MIGRtpsGuid *readerGuid,
    int32_t, struct PAVO_WriterHistory_Sample *, struct PRESWriterHistoryDriverListenerParam *param,
    struct REDAWorker *worker) {
    // These three are dereferenced below. The cookie and the response data may be null and are
    // turned into empty sequences.
    if (virtualWriterGuid == nullptr || virtualSn == nullptr || readerGuid == nullptr) {
        return 0;
    }
    const DriverListenerData &d = dataOf(param);
    DriverWriterArea area(d, worker, false);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    PRESAcknowledgmentInfo info{};
    pavo::pres::participant::makeInstanceHandle(&info.subscriptionHandle, *readerGuid);
    info.sampleIdentity.guid = *virtualWriterGuid;
    info.sampleIdentity.sn = *virtualSn;
    info.cookie = octets(cookie);
    // Validity follows the pointer alone: a non-null pointer with length 0 is a valid but empty
    // response, and a negative length is also passed on as 0.
    info.validResponseData = responseData != nullptr ? 1 : 0;
    const auto length = responseData != nullptr && responseDataLength > 0
                            ? static_cast<uint32_t>(responseDataLength)
                            : 0u;
    // The cast is needed because the sequence holds a non-const pointer; the bytes still belong to
    // the driver and are not copied.
    info.responseData = PRESSequenceOctet{
        length, length, reinterpret_cast<unsigned char *>(const_cast<char *>(responseData))};
    void *listener = chooseWriterListener(d.service, rw, kApplicationAcknowledgementBit);
    if (const auto call = slotOf<ArgumentFnc>(listener, kApplicationAcknowledgmentSlot)) {
        call(listener, d.writer, &info, worker);
    }
    return 1;
}

void *PRESPsService_writerHistoryDriverListenerOnDataRequest(
    struct PRESWriterHistoryDriverListener *, const struct REDABuffer *cookie,
    struct PRESWriterHistoryDriverListenerParam *param) {
    // Here an empty cookie is a failure, unlike in the sample-removed report: the cookie is all
    // the listener gets to tell which data is wanted.
    if (emptyCookie(cookie)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_ZERO_LENGTH_COOKIE);
        return nullptr;
    }
    REDAWorker *worker = callingWorker();
    if (worker == nullptr) {
        return nullptr;
    }
    const DriverListenerData &d = dataOf(param);
    // Uses the recorded listener directly and opens no writer area, so this path neither moves the
    // driver's cursor nor checks the writer's state.
    const auto call = slotOf<DataRequestFnc>(d.listener, kDataRequestSlot);
    void *data = nullptr;
    if (call != nullptr) {
        const PRESSequenceOctet bytes = octets(cookie);
        data = call(d.listener, d.writer, &bytes, worker);
    }
    if (data == nullptr) {
        PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_DATA_REQUEST_REPLY_NULL);
        // The second warning separates a listener that lacks the operation from one that returned
        // null. With no listener at all, only the first warning is logged.
        if (d.listener != nullptr && call == nullptr) {
            PRESLog_warn(kSubmodule, &PRES_LOG_PS_SERVICE_DATA_REQUEST_NOT_IMPLEMENTED);
        }
    }
    return data;
}

void PRESPsService_writerHistoryDriverListenerOnDataReturn(
    struct PRESWriterHistoryDriverListener *, void *data, const struct REDABuffer *cookie,
    struct PRESWriterHistoryDriverListenerParam *param) {
    const DriverListenerData &d = dataOf(param);
    // The slot is looked up before the worker, so a listener without this operation costs no
    // worker lookup and logs nothing.
    const auto call = slotOf<DataReturnFnc>(d.listener, kDataReturnSlot);
    if (call == nullptr) {
        return;
    }
    REDAWorker *worker = callingWorker();
    if (worker == nullptr) {
        return;
    }
    // The cookie is not checked for being empty: a null one reaches the listener as a sequence of
    // length 0, and the data is still handed back.
    const PRESSequenceOctet bytes = octets(cookie);
    call(d.listener, d.writer, data, &bytes, worker);
}

// ---- the reader queues' reports ----

int PRESPsService_readerQueueListenerOnLostRequiredMatchedEndpointGroups(
    struct PRESReaderQueueListener *, struct PRESReaderQueueListenerData *data,
    struct PRESReaderQueueVirtualWriter *virtualWriter) {
    PRESReaderQueueVirtualWriterList *list = virtualWriter->list;
    // An event is posted only for a virtual writer that is still waiting and stands first in the
    // timeout list. If three are waiting, a report for the second returns 1 and posts nothing.
    if (virtualWriter->endpointAvailable != 0 ||
        PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
            list) != virtualWriter) {
        return 1;
    }
    const ReaderQueueListenerData &d = listenerDataOf(data);
    const MOXNtpTime now = serviceNow(d.service);
    if (!postAvailability(d, kEndpointAvailabilityListener, now,
                          *PRESReaderQueueVirtualWriterList_getEndpointAvailabilityTimeout(list),
                          true, 1, "ON LOST MATCHED ENPOINT")) {
        return 0;
    }
    // Recorded only after the post succeeded, and with the same now, so the wait start plus the
    // timeout equals the time of the event.
    virtualWriter->endpointWaitStart = now;
    return 1;
}

int PRESPsService_readerQueueListenerOnDiscoveredRequiredMatchedEndpointGroups(
    struct PRESReaderQueueListener *, struct PRESReaderQueueListenerData *data,
    struct PRESReaderQueueVirtualWriter *virtualWriter) {
    PRESReaderQueueVirtualWriterList *list = virtualWriter->list;
    // Same rule as for lost groups, but with the initial-data flag and list. The timeout used
    // below is the data availability one, shared with new virtual samples.
    if (virtualWriter->initialDataAvailable != 0 ||
        PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(
            list) != virtualWriter) {
        return 1;
    }
    const ReaderQueueListenerData &d = listenerDataOf(data);
    const MOXNtpTime now = serviceNow(d.service);
    if (!postAvailability(d, kInitialDataAvailabilityListener, now,
                          *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(list), true,
                          0, "ON DISCOVERY MATCHED ENPOINT")) {
        return 0;
    }
    virtualWriter->initialDataWaitStart = now;
    return 1;
}

int PRESPsService_readerQueueListenerOnNewVirtualSample(
    struct PRESReaderQueueListener *, struct PRESReaderQueueListenerData *data,
    struct PRESReaderQueueVirtualWriter *virtualWriter,
    struct PRESReaderQueueVirtualSample *virtualSample) {
    PRESReaderQueueVirtualWriterList *list = virtualWriter->list;
    // Here the sample, not its virtual writer, must be first in the list, and the wait start is
    // later stored on the sample.
    if (virtualSample->dataAvailable != 0 ||
        PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(list) !=
            virtualSample) {
        return 1;
    }
    const ReaderQueueListenerData &d = listenerDataOf(data);
    const MOXNtpTime now = serviceNow(d.service);
    if (!postAvailability(d, kDataAvailabilityListener, now,
                          *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(list), false,
                          0, "ON NEW VIRTUAL SAMPLE")) {
        return 0;
    }
    virtualSample->dataWaitStart = now;
    return 1;
}

int PRESPsService_readerQueueListenerOnSendAppAck(struct PRESReaderQueueListener *,
                                                  struct PRESReaderQueueListenerData *data,
                                                  void *) {
    const ReaderQueueListenerData &d = listenerDataOf(data);
    // No list or timeout is consulted, so each report asks for an event at once. It is addressed
    // to the reader's weak reference, not to the eventTarget used by the availability events.
    if (!PRESPsService_postReaderImmediateAppAckSendEvent(d.service, d.readerWeakReference)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "post app ack event");
        return 0;
    }
    return 1;
}

} // extern "C"
