// A writer's repeated sends of its newest sample at random delays: the
// request (to every destination, or to locators collected in the service's
// resend lists), the event that sends each repeat, and the count of repeats
// still to do.
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "commend/commend_service.h"
#include "event/event_generator.h"
#include "osapi/osapi_process.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_writerHistoryDriver.h"
#include "pres/psServiceStandIns.hpp"
#include "reda/guards.hpp"

namespace pavo::pres::psService {
namespace {

constexpr int kResendListener = 4;
// The writer cursors of a request and of the event.
constexpr int kRequestCursor = 3;
constexpr int kEventCursor = 1;
constexpr uint32_t kBuiltinKindBit = 0x80u;
constexpr int32_t kManualByTopic = 2;
// The history driver's selector of the whole history.
constexpr int32_t kWholeHistory = -1;

// The storage of one resend event: the writer, the locator nodes this
// request added to a service list (none for a resend to every
// destination) and the repeats left.
struct ResendStorage {
    REDAWeakReference writer;
    MOXNetioLocatorInlineNode *last;
    MOXNetioLocatorInlineNode *first;
    MOXNetioLocatorInlineList *list;
    int32_t locatorCount;
    int32_t remaining;
};
static_assert(sizeof(ResendStorage) <= MOX_EVENT_STORAGE_SIZE);

// The service's two resend lists are shared by every writer of the service:
// its one leaf area guards both, entered inside the writer's record and
// never held while anything else is entered.
struct ListsReport {
    static void takeFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE); }
    static void giveFailed() { PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE); }
};

class ListsGuard : public pavo::reda::BasicExclusiveAreaGuard<ListsReport> {
  public:
    ListsGuard(PRESPsService *me, REDAWorker *worker)
        : BasicExclusiveAreaGuard(worker, me->resendLocatorListsEA) {}
};

// A private copy of a segment of a shared list, sent from while the shared
// list is free for the other writers.
struct SegmentCopy {
    MOXNetioLocatorInlineList list{};
    MOXNetioLocatorInlineNode nodes[PRES_LOCATOR_LIST_MAX_COUNT]{};
    int32_t count = 0;

    // Copies count nodes from first on; false when the segment is longer
    // than any request adds.
    bool copy(MOXNetioLocatorInlineNode *first, int32_t segmentCount) {
        REDAInlineList_initialize(&list.parent);
        if (segmentCount > PRES_LOCATOR_LIST_MAX_COUNT) {
            return false;
        }
        const REDAInlineListNode *n = first != nullptr ? &first->parent : nullptr;
        for (count = 0; count < segmentCount && n != nullptr; ++count, n = n->next) {
            nodes[count].locator = reinterpret_cast<const MOXNetioLocatorInlineNode *>(n)->locator;
            REDAInlineList_addNodeToBackEA(&list.parent, &nodes[count].parent);
        }
        return true;
    }
    MOXNetioLocatorInlineNode *first() { return count > 0 ? &nodes[0] : nullptr; }
    MOXNetioLocatorInlineNode *last() { return count > 0 ? &nodes[count - 1] : nullptr; }
};

bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

bool contains(const MOXNetioLocatorInlineList &list, const MOXNetioLocator &locator) {
    for (const REDAInlineListNode *n = list.parent.sentinel.next; n != nullptr; n = n->next) {
        if (MOXNetioLocator_compare(
                &reinterpret_cast<const MOXNetioLocatorInlineNode *>(n)->locator, &locator) == 0) {
            return true;
        }
    }
    return false;
}

MOXNetioLocatorInlineNode *tailOf(MOXNetioLocatorInlineList &list) {
    return reinterpret_cast<MOXNetioLocatorInlineNode *>(list.parent.tail);
}

// The node count positions back from the tail (1: the tail).
MOXNetioLocatorInlineNode *backFromTail(MOXNetioLocatorInlineList &list, int count) {
    REDAInlineListNode *n = list.parent.tail;
    for (int i = 1; i < count && n != nullptr; ++i) {
        n = n->prev;
    }
    return reinterpret_cast<MOXNetioLocatorInlineNode *>(n);
}

// One request.
class Resend {
  public:
    Resend(PRESLocalEndpoint *writer, const MOXNtpTime &minDelay, const MOXNtpTime &maxDelay,
           int count, const PRESLocatorQosPolicy *multicast, const PRESLocatorQosPolicy *unicast,
           int relative, REDAWorker *worker)
        : writer_(writer), me_(reinterpret_cast<PRESPsService *>(writer->head.service)),
          minDelay_(minDelay), maxDelay_(maxDelay), count_(count),
          multicast_(multicast != nullptr && multicast->count > 0 ? multicast : nullptr),
          unicast_(unicast != nullptr && unicast->count > 0 ? unicast : nullptr),
          relative_(relative != 0), worker_(worker) {}

    int run() {
        WriterArea area(writer_, kRequestCursor, true, worker_);
        PRESPsServiceWriterRW *rw = area.get();
        if (rw == nullptr) {
            return 0;
        }
        now_ = serviceNow(me_);
        rw->writePath.lastAssertTime = now_;
        if ((writer_->head.entity.guid.objectId & kBuiltinKindBit) == 0) {
            (void)PRESParticipant_updateLiveliness(me_->parent.participant, &now_);
        }
        if (multicast_ != nullptr || unicast_ != nullptr) {
            return targeted(*rw);
        }
        return untargeted(*rw);
    }

  private:
    int targeted(PRESPsServiceWriterRW &rw) {
        if (rw.resendCount > 0) {
            return 1; // a resend to every destination is in progress
        }
        ResendStorage multicast{};
        ResendStorage unicast{};
        {
            ListsGuard lists(me_, worker_);
            if (!lists) {
                return 0;
            }
            if (multicast_ != nullptr && !addMulticast(&multicast)) {
                return 0;
            }
            if (unicast_ != nullptr && !addUnicast(&unicast)) {
                if (multicast.locatorCount > 0) {
                    PRESPsService_removeLocatorsFromList(me_, multicast.list, multicast.last,
                                                         multicast.locatorCount);
                }
                return 0;
            }
        }
        storeWindow(rw);
        if (multicast.locatorCount > 0 && !post(multicast, "multicast event")) {
            return 0;
        }
        if (unicast.locatorCount > 0 && !post(unicast, "unicast event")) {
            return 0;
        }
        return 1;
    }

    // Each locator not yet in the multicast list, one at a time.
    bool addMulticast(ResendStorage *s) {
        MOXNetioLocatorInlineList &list = me_->multicastResendLocatorList;
        int added = 0;
        for (int i = 0; i < multicast_->count && i < PRES_LOCATOR_LIST_MAX_COUNT; ++i) {
            if (contains(list, multicast_->locators[i])) {
                continue;
            }
            if (PRESPsService_addLocatorsToList(me_, &list, &multicast_->locators[i], 1) != 1) {
                if (added > 0) {
                    PRESPsService_removeLocatorsFromList(me_, &list, tailOf(list), added);
                }
                PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                                  "multicast locator to locator list");
                return false;
            }
            ++added;
        }
        fill(s, list, added);
        return true;
    }

    bool addUnicast(ResendStorage *s) {
        MOXNetioLocatorInlineList &list = me_->unicastResendLocatorList;
        const int count = unicast_->count < PRES_LOCATOR_LIST_MAX_COUNT
                              ? unicast_->count
                              : PRES_LOCATOR_LIST_MAX_COUNT;
        if (PRESPsService_addLocatorsToList(me_, &list, unicast_->locators, count) != count) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                              "unicast locator to locator list");
            return false;
        }
        fill(s, list, count);
        return true;
    }

    void fill(ResendStorage *s, MOXNetioLocatorInlineList &list, int added) const {
        s->writer = writer_->head.selfReference;
        s->list = &list;
        s->locatorCount = added;
        s->remaining = count_;
        if (added > 0) {
            s->last = tailOf(list);
            s->first = backFromTail(list, added);
        }
    }

    int untargeted(PRESPsServiceWriterRW &rw) {
        const bool pending = rw.resendCount != 0;
        const bool inside = MOXNtpTime_compare(maxDelay_, rw.resendWindow[1]) >= 0 &&
                            MOXNtpTime_compare(minDelay_, rw.resendWindow[0]) <= 0;
        rw.resendCount = rw.resendCount > count_ ? rw.resendCount : count_;
        if (inside && pending) {
            return 1; // its event is pending already
        }
        storeWindow(rw);
        ResendStorage s{};
        s.writer = writer_->head.selfReference;
        s.remaining = count_;
        return post(s, "event") ? 1 : 0;
    }

    void storeWindow(PRESPsServiceWriterRW &rw) {
        rw.resendWindow[0] = minDelay_;
        rw.resendWindow[1] = maxDelay_;
    }

    bool post(const ResendStorage &s, const char *what) {
        MOXNtpTime delay{0, 0};
        MOXOsapiHost_generateRandomTime(&delay, &minDelay_, &maxDelay_);
        MOXNtpTime time = now_;
        if (relative_) {
            MOXNtpTime_add(time, now_, delay);
        }
        MOXEventGenerator *events = me_->facade != nullptr ? me_->facade->eventGenerator : nullptr;
        MOXEventActivityContextStorage activity{};
        activity.entry.record.kind = 4;
        activity.entry.record.format = "DP ANNOUNCE";
        activity.entry.params[0] =
            reinterpret_cast<void *>(static_cast<uintptr_t>(writer_->head.entity.guid.objectId));
        activity.entry.record.params = activity.entry.params;
        const MOXNtpTime zero{0, 0};
        const auto *listener =
            reinterpret_cast<const MOXEventListener *>(&me_->eventListeners[kResendListener]);
        unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
        std::memcpy(storage, &s, sizeof(s));
        if (events == nullptr ||
            !events->postEvent(events, &time, &zero, listener, storage, 0, &activity)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, what);
            return false;
        }
        return true;
    }

    PRESLocalEndpoint *writer_;
    PRESPsService *me_;
    MOXNtpTime minDelay_;
    MOXNtpTime maxDelay_;
    int count_;
    const PRESLocatorQosPolicy *multicast_;
    const PRESLocatorQosPolicy *unicast_;
    bool relative_;
    REDAWorker *worker_;
    MOXNtpTime now_{0, 0};
};

void removeSegment(PRESPsService *me, const ResendStorage &s, REDAWorker *worker) {
    if (s.locatorCount <= 0 || s.list == nullptr) {
        return;
    }
    ListsGuard lists(me, worker);
    if (lists) {
        PRESPsService_removeLocatorsFromList(me, s.list, s.last, s.locatorCount);
    }
}

// A MANUAL_BY_TOPIC writer's assertion in the services that hold its
// sessions; false after the first failure (logged).
bool assertInServices(PRESPsService *me, const PRESPsServiceWriterRW &rw, REDAWorker *worker) {
    const PRESPsServiceWriterWritePath &path = rw.writePath;
    if ((path.commendServiceMask & kAnonymousWriterService) != 0) {
        COMMENDWriterService *anonw = me->anonymousWriterService;
        if (anonw == nullptr || anonw->assertLiveliness == nullptr ||
            !anonw->assertLiveliness(anonw, &path.anonymousWriterRef, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "anonw->assertLiveliness");
        }
        return true;
    }
    if (path.commendWriters == nullptr) {
        return true;
    }
    struct Service {
        COMMENDWriterService *service;
        bool reliable;
        const char *what;
    };
    const Service services[2] = {
        {me->reliableWriterService, true, "srw->assertLiveliness"},
        {me->bestEffortWriterService, false, "bew->assertLiveliness"},
    };
    for (const Service &s : services) {
        if (s.reliable && rw.reliability.kind != kReliableWriter) {
            continue;
        }
        for (int32_t i = 0; i < path.sessionCount; ++i) {
            const REDAWeakReference &record =
                s.reliable ? path.commendWriters[i].reliable : path.commendWriters[i].bestEffort;
            if (s.service == nullptr || s.service->assertLiveliness == nullptr ||
                !s.service->assertLiveliness(s.service, &record, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, s.what);
                return false;
            }
        }
    }
    return true;
}

} // namespace
} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsWriter_resend(struct PRESLocalEndpoint *writer, int *failReason,
                        const struct MOXNtpTime *minDelay, const struct MOXNtpTime *maxDelay,
                        int count, const struct PRESLocatorQosPolicy *multicastLocators,
                        const struct PRESLocatorQosPolicy *unicastLocators, int relative,
                        struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (writer == nullptr || minDelay == nullptr || maxDelay == nullptr) {
        preconditionFailed();
        return 0;
    }
    if (!isZero(*maxDelay) && count != 0 &&
        !Resend(writer, *minDelay, *maxDelay, count, multicastLocators, unicastLocators, relative,
                worker)
             .run()) {
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsWriter_getParticipantAnnouncementResendCount(struct PRESLocalEndpoint *writer,
                                                       struct REDAWorker *worker) {
    if (writer == nullptr) {
        preconditionFailed();
        return -1;
    }
    WriterArea area(writer, kRequestCursor, true, worker);
    return area.get() != nullptr ? area.get()->resendCount : -1;
}

int PRESPsWriter_assertLiveliness(struct PRESLocalEndpoint *writer, int *failReason,
                                  struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (writer == nullptr) {
        preconditionFailed();
        return 0;
    }
    auto *me = reinterpret_cast<PRESPsService *>(writer->head.service);
    WriterArea area(writer, kRequestCursor, true, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    rw->writePath.lastAssertTime = serviceNow(me);
    if ((writer->head.entity.guid.objectId & kBuiltinKindBit) == 0) {
        (void)PRESParticipant_updateLiveliness(me->parent.participant,
                                               &rw->writePath.lastAssertTime);
    }
    if (rw->liveliness.kind == kManualByTopic && !assertInServices(me, *rw, worker)) {
        return 0;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsWriter_getUnackedCount(struct PRESLocalEndpoint *writer, int *failReason, int *count,
                                 struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (writer == nullptr || count == nullptr) {
        preconditionFailed();
        return 0;
    }
    WriterArea area(writer, kRequestCursor, true, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr || rw->historyDriver == nullptr) {
        return 0;
    }
    int32_t counts[1] = {0};
    int32_t ids[1] = {kWholeHistory};
    if (!PRESWriterHistoryDriver_getNonReclaimableCount(rw->historyDriver, counts, 1, ids,
                                                        worker)) {
        return 0; // the count stays as it was
    }
    *count = counts[0];
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsService_writerResendToDestinations(struct PRESPsService *service,
                                             const struct REDAWeakReference *writer,
                                             struct MOXNetioLocatorInlineList *list,
                                             struct MOXNetioLocatorInlineNode *first,
                                             struct MOXNetioLocatorInlineNode *last, int32_t count,
                                             struct REDAWorker *worker) {
    if (service == nullptr || writer == nullptr) {
        preconditionFailed();
        return 0;
    }
    ServiceCursor writers(service->cursors.writer[kEventCursor],
                          tableName(PRES_PS_SERVICE_TABLE_WRITER), worker);
    if (!writers) {
        return 0;
    }
    if (!writers.gotoReference(writer)) {
        PRESLog_template(MOX_LOG_BIT_LOCAL, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                         "writer wr");
        return 0;
    }
    const auto *ro =
        static_cast<const PRESPsServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(writers.get()));
    if (ro == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "writer ro area");
        return 0;
    }
    auto *rw = static_cast<PRESPsServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "writer rw area");
        return 0;
    }
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        return 0;
    }
    const MOXNtpTime now = serviceNow(service);
    if (!PRESPsService_writerResend(service, rw, ro, list, first, last, count, &now, worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s",
                                  "writer resend");
        return 0;
    }
    return 1;
}

int PRESPsService_onWriterResendEvent(const struct MOXEventListener *listener,
                                      struct MOXNtpTime *newTime, struct MOXNtpTime *newSnooze,
                                      const struct MOXNtpTime *now, const struct MOXNtpTime *,
                                      const struct MOXNtpTime *, void *storage,
                                      struct REDAWorker *worker) {
    const auto *l = reinterpret_cast<const PRESPsServiceEventListener *>(listener);
    auto *me = static_cast<PRESPsService *>(l->data);
    auto *s = static_cast<ResendStorage *>(storage);
    if (__atomic_load_n(&me->enabled, __ATOMIC_ACQUIRE) == 0) {
        return 0;
    }
    int keep = 0;
    {
        ServiceCursor writers(me->cursors.writer[kEventCursor],
                              tableName(PRES_PS_SERVICE_TABLE_WRITER), worker);
        if (!writers) {
            removeSegment(me, *s, worker);
            return 0;
        }
        if (!writers.gotoReference(&s->writer)) {
            PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, writers.table());
            removeSegment(me, *s, worker);
            return 0;
        }
        const auto *ro = static_cast<const PRESPsServiceWriterRO *>(
            REDACursor_getReadOnlyAreaFnc(writers.get()));
        auto *rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(writers.get(), nullptr));
        if (ro == nullptr || rw == nullptr || rw->endpoint == nullptr ||
            rw->endpoint->head.entity.state != 1) {
            if (ro == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GET_READ_ONLY_AREA_FAILURE_s,
                                  writers.table());
            } else if (rw == nullptr) {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, writers.table());
            }
            removeSegment(me, *s, worker);
            return 0;
        }
        if (s->locatorCount <= 0) {
            if (rw->resendCount <= 0) {
                return 0;
            }
            rw->resendCount -= 1;
        } else {
            if (s->remaining <= 0) {
                (void)REDACursor_finishReadWriteArea(writers.get());
                removeSegment(me, *s, worker);
                return 0;
            }
            s->remaining -= 1;
        }
        // The segment's locators are copied out, so that the send enters
        // the services' areas with the lists' area left.
        SegmentCopy copy;
        bool copied = true;
        if (s->locatorCount > 0) {
            ListsGuard lists(me, worker);
            copied = lists && copy.copy(s->first, s->locatorCount);
        }
        const int sent =
            copied
                ? PRESPsService_writerResend(me, rw, ro, s->locatorCount > 0 ? &copy.list : nullptr,
                                             copy.first(), copy.last(), copy.count, now, worker)
                : 0;
        if (!sent) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_SEND_TEMPLATE, "%s", "resend");
            (void)REDACursor_finishReadWriteArea(writers.get());
            removeSegment(me, *s, worker);
            return 0;
        }
        MOXNtpTime delay{0, 0};
        MOXOsapiHost_generateRandomTime(&delay, &rw->resendWindow[0], &rw->resendWindow[1]);
        MOXNtpTime_add(*newTime, *now, delay);
        *newSnooze = MOXNtpTime{0, 0};
        keep = s->locatorCount <= 0 || s->remaining > 0;
        (void)REDACursor_finishReadWriteArea(writers.get());
    }
    if (!keep) {
        removeSegment(me, *s, worker);
    }
    return keep;
}

} // extern "C"
