// A writer's topic-query events: the publication of what its active topic
// queries still need (on the publisher's "TQP" thread, rescheduled while
// more is to do), the dispatch of a remote reader's topic queries once its
// match is active again, and the service-request-accepted status told after
// a topic query was accepted. Also the posts that start the first and the
// last of them.
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsWriterTopicQueryI.h"
#include "pres/pres_condition.h"
#include "pres/pres_eventThread.h"
#include "pres/pres_psServiceLink.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/reda_fastBuffer.h"

namespace pavo::pres::psService {
namespace {

constexpr int kEventCursor = 1;
constexpr int kMatchEventCursor = 2;
constexpr EventListenerIndex kRequestAcceptedListener = static_cast<EventListenerIndex>(7);
constexpr uint32_t kServiceRequestAcceptedBit = 0x100000u;
constexpr int kServiceRequestAcceptedSlot = 12;

// The storage of the publication event on the publisher's thread: only the
// writer's reference is matched, so a post replaces the writer's pending one.
struct PublicationStorage {
    REDAWeakReference writer;
    PRESPsService *service;
};
static_assert(offsetof(PublicationStorage, service) == 16);
static_assert(sizeof(PublicationStorage) <= MOX_EVENT_STORAGE_SIZE);

struct RequestAcceptedStorage {
    REDAWeakReference writer;
    PRESServiceRequestAcceptedStatus *record;
};
static_assert(sizeof(RequestAcceptedStorage) <= MOX_EVENT_STORAGE_SIZE);

struct ActiveReaderStorage {
    REDAWeakReference match;
    uint64_t topicQueryWord;
};
static_assert(sizeof(ActiveReaderStorage) == 24);

const char *matchTable() {
    return tableName(PRES_PS_SERVICE_TABLE_WRR);
}

bool isInfinite(const MOXNtpTime &t) {
    return t.sec > 0xFFFFFFFELL;
}

// time + period, INFINITE when either is; a zero period waits the shortest
// retry delay so that the thread never spins.
MOXNtpTime afterPeriod(const MOXNtpTime &time, const MOXNtpTime &period) {
    if (isInfinite(time) || isInfinite(period)) {
        return MOX_NTP_TIME_INFINITE;
    }
    MOXNtpTime step = period;
    if (step.sec == 0 && step.frac == 0) {
        MOXNtpTime_packFromMillisec(step, PRES_PS_SERVICE_DEFERRED_WRITE_MIN_RETRY_MILLISEC);
    }
    MOXNtpTime next{};
    MOXNtpTime_add(next, time, step);
    return next;
}

bool serviceEnabled(const PRESPsService *me) {
    return me != nullptr && __atomic_load_n(&me->enabled, __ATOMIC_ACQUIRE) != 0;
}

// The enabled writer's area found by reference on one of the calling
// worker's writer cursors, or NULL (logged as the events log it).
class EventWriter {
  public:
    EventWriter(PRESPsService *me, const REDAWeakReference &writer, REDAWorker *worker)
        : cursor_(me->cursors.writer[kEventCursor], writerTable(), worker) {
        if (!cursor_) {
            return;
        }
        if (!cursor_.gotoReference(&writer)) {
            PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writerTable());
            return;
        }
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(cursor_.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTable());
            return;
        }
        rw_ = rw;
    }
    // Opened, but the writer is gone or not enabled.
    bool gone() const {
        return rw_ == nullptr || rw_->endpoint == nullptr || rw_->endpoint->head.entity.state != 1;
    }
    PRESPsServiceWriterRW *rw() const { return rw_; }
    REDACursor *cursor() { return cursor_.get(); }

  private:
    ServiceCursor cursor_;
    PRESPsServiceWriterRW *rw_ = nullptr;
};

using RequestAcceptedFnc = void (*)(void *listener, PRESLocalEndpoint *writer,
                                    const PRESServiceRequestAcceptedStatus *status,
                                    REDAWorker *worker);

RequestAcceptedFnc requestAcceptedSlot(void *listener) {
    RequestAcceptedFnc f = nullptr;
    if (listener != nullptr) {
        std::memcpy(&f,
                    static_cast<char *>(listener) + kServiceRequestAcceptedSlot * sizeof(void *),
                    sizeof(f));
    }
    return f;
}

// Tells the accepted request to the listener that takes the status, or
// leaves the stored change counts at the record's for the next reader.
void tellRequestAccepted(PRESPsService *me, PRESPsServiceWriterRW *rw,
                         const PRESServiceRequestAcceptedStatus &record, REDAWorker *worker) {
    PRESServiceRequestAcceptedStatus &stored = rw->status.serviceRequestAccepted;
    stored.totalCountChange = 0;
    stored.currentCountChange = 0;
    PRESStatusCondition *condition = &rw->endpoint->head.entity.statusCondition;
    void *listener = chooseWriterListener(me, rw, kServiceRequestAcceptedBit);
    if (const RequestAcceptedFnc call = requestAcceptedSlot(listener); call != nullptr) {
        call(listener, rw->endpoint, &record, worker);
        (void)PRESStatusCondition_trigger(condition, kServiceRequestAcceptedBit, 1, worker);
        return;
    }
    (void)PRESStatusCondition_trigger(condition, kServiceRequestAcceptedBit, 0, worker);
    stored.totalCountChange = record.totalCountChange;
    stored.currentCountChange = record.currentCountChange;
}

} // namespace

int postServiceRequestAccepted(PRESPsServiceWriterRW *rw, const MIGRtpsGuid &topicQueryGuid,
                               const char *activity, const char *bufferName, int *failReason) {
    auto *me = reinterpret_cast<PRESPsService *>(rw->endpoint->head.service);
    PRESServiceRequestAcceptedStatus *record =
        PRESPsServiceWriterRW_getServiceRequestAcceptedBuffer(rw);
    if (record == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, bufferName);
        if (failReason != nullptr) {
            *failReason = PRES_RETURN_OUT_OF_RESOURCES;
        }
        return 0;
    }
    *record = rw->status.serviceRequestAccepted;
    const RequestAcceptedStorage storage{rw->endpoint->head.selfReference, record};
    const auto *listener =
        reinterpret_cast<const MOXEventListener *>(&me->eventListeners[kRequestAcceptedListener]);
    const MIGRtpsGuid &g = topicQueryGuid;
    if (!postListenerEvent(me, listener, MOX_NTP_TIME_ZERO, &storage, sizeof(storage), 0, activity,
                           {g.hostId, g.appId, g.instanceId, g.objectId})) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "event");
        REDAFastBufferPool_returnBuffer(rw->serviceRequestAcceptedPool, record);
        return 0;
    }
    return 1;
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsWriter_postTopicQueryPublicationEventI(struct PRESPsServiceWriterRW *writerRW,
                                                 const struct MOXNtpTime *time) {
    if (writerRW == nullptr || writerRW->endpoint == nullptr) {
        preconditionFailed();
        return 0;
    }
    PRESEventThread *thread = writerRW->enable.topicQueryEventThread;
    unsigned char block[MOX_EVENT_STORAGE_SIZE] = {};
    const PublicationStorage storage{
        writerRW->endpoint->head.selfReference,
        reinterpret_cast<PRESPsService *>(writerRW->endpoint->head.service)};
    std::memcpy(block, &storage, sizeof(storage));
    const MOXNtpTime at = time != nullptr
                              ? afterPeriod(*time, writerRW->topicQueryDispatch.publicationPeriod)
                              : MOXNtpTime{0, 0};
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    MOXEventActivityContextStorage activity{};
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    activity.entry.record.format = "PUBLISH TQ";
    activity.entry.params[0] = reinterpret_cast<void *>(
        static_cast<uintptr_t>(writerRW->endpoint->head.entity.guid.objectId));
    activity.entry.record.params = activity.entry.params;
    if (thread == nullptr ||
        !PRESEventThread_postEventBlock(thread, &at, &zero, block, &activity)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "topic query publication event");
        return 0;
    }
    return 1;
}

int PRESPsWriter_postDelayedTopicQueryPublicationEvent(struct PRESPsService *service,
                                                       struct PRESPsServiceWriterRW *writerRW,
                                                       struct REDAWorker *) {
    const MOXNtpTime now = serviceNow(service);
    return PRESPsWriter_postTopicQueryPublicationEventI(writerRW, &now);
}

int PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent(
    const struct MOXEventListener *, struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
    const struct MOXNtpTime *now, const struct MOXNtpTime *, const struct MOXNtpTime *,
    void *storage, struct REDAWorker *worker) {
    PublicationStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    if (!serviceEnabled(s.service)) {
        return 0;
    }
    EventWriter writer(s.service, s.writer, worker);
    if (writer.gone()) {
        return 0;
    }
    int failReason = PRES_RETURN_OK;
    int moreToDo = 0;
    if (!PRESPsWriter_publishActiveTopicQueries(writer.cursor(), writer.rw(), &failReason,
                                                &moreToDo, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "dispatch active topic queries");
        return 0;
    }
    if (moreToDo != 0) {
        *newTime = afterPeriod(*now, writer.rw()->topicQueryDispatch.publicationPeriod);
        *newSnooze = MOX_NTP_TIME_ZERO;
    }
    return moreToDo != 0 ? 1 : 0;
}

int PRESPsService_onActiveRemoteReaderDispatchTopicQueriesListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *, void *storage,
    struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    ActiveReaderStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    ServiceCursor matches(me->cursors.writerMatch[kMatchEventCursor], matchTable(), worker);
    if (!matches) {
        return 0;
    }
    if (!matches.gotoReference(&s.match)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      matchTable());
        return 0;
    }
    const auto *key =
        static_cast<const PRESPsServiceMatchingKey *>(REDACursor_getKeyFnc(matches.get()));
    const auto *ro =
        static_cast<const PRESPsServiceMatchingRO *>(REDACursor_getReadOnlyAreaFnc(matches.get()));
    auto *rw = static_cast<PRESPsServiceMatchingRW *>(
        REDACursor_modifyReadWriteArea(matches.get(), nullptr));
    if (key == nullptr || ro == nullptr || rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, matchTable());
        return 0;
    }
    if (rw->state != PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE) {
        return 0;
    }
    const MIGRtpsGuid reader = key->remoteGuid;
    const REDAWeakReference localWriter = ro->localEndpoint;
    (void)REDACursor_finishReadWriteArea(matches.get());
    EventWriter writer(me, localWriter, worker);
    if (writer.rw() == nullptr) {
        return 0;
    }
    if (writer.gone()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return 0;
    }
    PRESPsService_dispatchTopicQueriesOnNewMatch(me, writer.cursor(), writer.rw(), &reader,
                                                 &s.topicQueryWord, worker);
    return 0;
}

int PRESPsService_onWriterServiceRequestAcceptedEvent(const struct MOXEventListener *listener,
                                                      struct MOXNtpTime *, struct MOXNtpTime *,
                                                      const struct MOXNtpTime *,
                                                      const struct MOXNtpTime *,
                                                      const struct MOXNtpTime *, void *storage,
                                                      struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    RequestAcceptedStorage s{};
    std::memcpy(&s, storage, sizeof(s));
    if (!serviceEnabled(me)) {
        return 0;
    }
    EventWriter writer(me, s.writer, worker);
    PRESPsServiceWriterRW *rw = writer.rw();
    if (rw == nullptr) {
        return 0; // the record's pool belongs to the writer record
    }
    if (!writer.gone() && s.record != nullptr) {
        tellRequestAccepted(me, rw, *s.record, worker);
    }
    if (s.record != nullptr && rw->serviceRequestAcceptedPool != nullptr) {
        REDAFastBufferPool_returnBuffer(rw->serviceRequestAcceptedPool, s.record);
    }
    return 0;
}

} // extern "C"
