// The matched and liveliness-changed statuses of a local endpoint as its
// matched remote endpoints come, lose or regain their liveliness and go: the
// counting rule, and the update and delivery for a reader or a writer. The
// callers hold the endpoint's area.
#include "PsReaderI.h"
#include "PsServiceGroupsI.h"
#include "PsServiceLinkI.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_participantListener.h"

namespace pavo::pres::psService {

namespace {

// Metric kinds of the monitoring hook.
constexpr int32_t kReaderLivelinessMetric = 2;
constexpr int32_t kSubscriptionMatchedMetric = 7;
constexpr int32_t kPublicationMatchedMetric = 5;
constexpr int32_t kWriterLivelinessMetric = 6;
constexpr int32_t kIncompatibleQosMetric = 4;

// A remote endpoint that regains its liveliness was matched already, so BECAME_ACTIVE does not
// count as a new match.
bool addsMatch(int32_t reason) {
    return reason == PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE;
}
// The two removal reasons differ in whether the remote endpoint was alive when it went. Both end
// the match, while a mere loss of liveliness leaves it in place.
bool removesMatch(int32_t reason) {
    return reason == PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED ||
           reason == PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED;
}

// The two overloads hide the different handle names of the two status types, so that countMatch
// can be written once for readers and writers.
PRESInstanceHandle &lastMatchedHandle(PRESSubscriptionMatchStatus &s) {
    return s.lastPublicationHandle;
}
PRESInstanceHandle &lastMatchedHandle(PRESPublicationMatchStatus &s) {
    return s.lastSubscriptionHandle;
}

// The reader's subscription-matched or the writer's publication-matched
// status, for a remote endpoint matched or gone.
template <typename T> void countMatch(T &s, const MIGRtpsGuid &remote, bool added) {
    if (added) {
        // Totals only grow, while the current count follows matches and removals. From zero, two
        // matches and one removal leave totalCount 2, currentCount 1 and currentCountPeak 2.
        psReader::addStatusCount(s.totalCount, 1);
        psReader::addStatusCount(s.totalCountChange, 1);
        s.currentCount += 1;
        s.currentCountChange += 1;
        if (s.currentCountPeak < s.currentCount) {
            s.currentCountPeak = s.currentCount;
        }
    } else {
        // The change count may go below zero when more endpoints left than came since it was last
        // reset. The current count must be above zero on entry, which the callers check first.
        s.currentCount -= 1;
        s.currentCountChange -= 1;
    }
    // The handle is set for a removal too, so it names the endpoint of the latest change, which
    // may no longer be matched.
    pavo::pres::participant::makeInstanceHandle(&lastMatchedHandle(s), remote);
}

// The writer's listener operation for a status bit.
PRESPsWriterListenerOnStatusFnc writerOperation(const PRESPsWriterListener *l, uint32_t bit) {
    // The default case serves the writer's liveliness-changed bit. A new status bit passed through
    // deliverWriterStatus needs its own case here, or it would reach onLivelinessChanged.
    switch (bit) {
    case PRES_STATUS_PUBLICATION_MATCHED:
        return l->onPublicationMatched;
    case PRES_STATUS_OFFERED_INCOMPATIBLE_QOS:
        return l->onOfferedIncompatibleQos;
    default:
        return l->onLivelinessChanged;
    }
}

// The writer, publisher and service levels (neither the pass-through mask
// nor the entity-kind exception of the readers).
bool callWriterListener(PRESPsService *me, PRESPsServiceWriterRW *rw, uint32_t bit,
                        const void *copy, REDAWorker *worker) {
    void *listener = nullptr;
    // The first level whose mask has the bit is chosen, in the order writer, publisher, service. A
    // null listener at the chosen level returns false without trying the next level.
    if ((rw->listenerMask & bit) != 0) {
        listener = rw->listener;
    } else if ((rw->groupListenerMask & bit) != 0) {
        listener = rw->groupListener;
    } else {
        const pavo::pres::psReader::ServiceListener service =
            pavo::pres::psReader::serviceListenerOf(me);
        if (service.listener == nullptr || (service.mask & bit) == 0) {
            return false;
        }
        // The service keeps one listener structure for several entity kinds, so the address of its
        // writer part is passed on. The cast drops const because the operations take a plain
        // pointer.
        listener = const_cast<PRESPsWriterListener *>(&service.listener->writer);
    }
    if (listener == nullptr) {
        return false;
    }
    if (PRESPsWriterListenerOnStatusFnc op =
            writerOperation(static_cast<const PRESPsWriterListener *>(listener), bit);
        op != nullptr) {
        op(listener, rw->endpoint, copy, worker);
    }
    // The result says that a listener was chosen for the bit, not that an operation ran: a
    // listener whose operation is null gives true as well.
    return true;
}

// Binds the writer's listener lookup to the common delivery. The lambda captures the parameters by
// reference, so it must not be kept beyond the deliverStatus call.
template <typename T>
void deliverWriterStatus(PRESPsService *me, PRESPsServiceWriterRW *rw, T &record, uint32_t bit,
                         int32_t metricKind, REDAWorker *worker) {
    (void)pavo::pres::psReader::deliverStatus(
        record, rw->endpoint, bit, PRES_PS_WRITER_METRIC_ENTITY, metricKind, worker,
        [&](const void *copy) { return callWriterListener(me, rw, bit, copy, worker); });
}

// Whether a change keeps every count at 0 or above: a caller that reports
// the removal or the loss of a remote endpoint it never reported alive
// (or twice) is at fault, and the status stays as it is.
bool keepsCounts(const PRESLivelinessChangedStatus &s, int32_t reason) {
    // With aliveCount 0 and notAliveCount 1, BECAME_ACTIVE is accepted and gives 1 and 0, while
    // ACTIVE_DELETED is refused because no endpoint is counted alive. Values outside the
    // enumeration fall to the default and pass, so callers check the range as well.
    switch (reason) {
    case PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE:
    case PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED:
        return s.notAliveCount > 0;
    case PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED:
    case PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE:
        return s.aliveCount > 0;
    default:
        return true;
    }
}

} // namespace

// Delivers the record as it stands: the caller must have counted the incompatible endpoint in the
// status before this call.
void deliverOfferedIncompatibleQos(PRESPsService *me, PRESPsServiceWriterRW *rw,
                                   REDAWorker *worker) {
    deliverWriterStatus(me, rw, rw->status.offeredIncompatibleQos,
                        PRES_STATUS_OFFERED_INCOMPATIBLE_QOS, kIncompatibleQosMetric, worker);
}

} // namespace pavo::pres::psService

extern "C" {

const char *PRESPsServiceLivelinessChangeReason_toString(int32_t reason) {
    // The names are indexed by the numeric reason, so their order must follow the constants. A
    // value outside 0 to 4 gives null, which a caller must handle before printing.
    static const char *const kNames[] = {"NEW_ACTIVE", "BECAME_ACTIVE", "ACTIVE_DELETED",
                                         "BECAME_INACTIVE", "INACTIVE_DROPPED"};
    return reason >= 0 && reason < 5 ? kNames[reason] : nullptr;
}

void PRESPsService_updateLivelinessChangedStatus(struct PRESLivelinessChangedStatus *s,
                                                 const struct MIGRtpsGuid *remoteGuid,
                                                 int32_t reason) {
    // Both checks come before the first write, so a refused reason leaves the counts and the
    // handle untouched.
    if (reason < 0 || reason > PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED ||
        !pavo::pres::psService::keepsCounts(*s, reason)) {
        pavo::pres::psService::preconditionFailed();
        return;
    }
    switch (reason) {
    case PRES_PS_SERVICE_LIVELINESS_NEW_ACTIVE:
        s->aliveCount += 1;
        s->aliveCountChange += 1;
        // Transition counts record events and are not undone by the opposite event. NEW_ACTIVE
        // followed by BECAME_INACTIVE brings aliveCountChange back to 0, yet leaves
        // aliveTransitionChange and notAliveTransitionChange at 1 each.
        pavo::pres::psReader::addStatusCount(s->aliveTransitionChange, 1);
        break;
    case PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE:
        // The endpoint moves from one count to the other, so the sum of aliveCount and
        // notAliveCount stays the same. BECAME_INACTIVE is the mirror image.
        s->aliveCount += 1;
        s->notAliveCount -= 1;
        s->aliveCountChange += 1;
        s->notAliveCountChange -= 1;
        pavo::pres::psReader::addStatusCount(s->aliveTransitionChange, 1);
        break;
    case PRES_PS_SERVICE_LIVELINESS_ACTIVE_DELETED:
        // A deleted endpoint leaves the alive count without entering the not-alive count, so no
        // transition is recorded.
        s->aliveCount -= 1;
        s->aliveCountChange -= 1;
        break;
    case PRES_PS_SERVICE_LIVELINESS_BECAME_INACTIVE:
        s->aliveCount -= 1;
        s->notAliveCount += 1;
        s->aliveCountChange -= 1;
        s->notAliveCountChange += 1;
        pavo::pres::psReader::addStatusCount(s->notAliveTransitionChange, 1);
        break;
    case PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED:
        s->notAliveCount -= 1;
        s->notAliveCountChange -= 1;
        break;
    default:
        break;
    }
    pavo::pres::participant::makeInstanceHandle(&s->lastPublicationHandle, *remoteGuid);
}

void PRESPsService_changeReaderLivelinessStatus(struct PRESPsService *service,
                                                struct PRESPsServiceReaderRW *rw,
                                                const struct MIGRtpsGuid *remoteWriter,
                                                int32_t reason, struct REDAWorker *worker) {
    using namespace pavo::pres::psService;
    PRESPsServiceReaderStatus &s = rw->status;
    // Everything is checked before anything is changed, because several statuses are updated
    // below. Without the early check, a match could already be counted and delivered when the
    // liveliness update refuses the reason.
    if (reason < 0 || reason > PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED ||
        !keepsCounts(s.livelinessChanged, reason) ||
        (removesMatch(reason) && s.subscriptionMatched.currentCount <= 0)) {
        preconditionFailed();
        return;
    }
    // A new writer is reported as matched before it is reported alive, and a leaving one is taken
    // out of the liveliness counts before its match ends. A listener thus does not hear of the
    // liveliness of a writer that is not matched yet.
    if (addsMatch(reason)) {
        countMatch(s.subscriptionMatched, *remoteWriter, true);
        (void)pavo::pres::psReader::deliverReaderStatus(service, rw, s.subscriptionMatched,
                                                        PRES_STATUS_SUBSCRIPTION_MATCHED,
                                                        kSubscriptionMatchedMetric, worker);
    }
    PRESPsService_updateLivelinessChangedStatus(&s.livelinessChanged, remoteWriter, reason);
    (void)pavo::pres::psReader::deliverReaderStatus(service, rw, s.livelinessChanged,
                                                    PRES_STATUS_LIVELINESS_CHANGED,
                                                    kReaderLivelinessMetric, worker);
    if (removesMatch(reason)) {
        // This comes after the liveliness delivery, whose listener still finds the leaving writer
        // in currentCount.
        countMatch(s.subscriptionMatched, *remoteWriter, false);
        (void)pavo::pres::psReader::deliverReaderStatus(service, rw, s.subscriptionMatched,
                                                        PRES_STATUS_SUBSCRIPTION_MATCHED,
                                                        kSubscriptionMatchedMetric, worker);
    }
}

void PRESPsService_changeWriterLivelinessStatus(struct PRESPsService *service,
                                                struct PRESPsServiceWriterRW *rw,
                                                const struct MIGRtpsGuid *remoteReader,
                                                int updateLiveliness, int32_t reason,
                                                struct REDAWorker *worker) {
    using namespace pavo::pres::psService;
    PRESPsServiceWriterStatus &s = rw->status;
    // With updateLiveliness at 0 the liveliness counts are neither checked nor changed, so only
    // the match counts can refuse the reason. BECAME_ACTIVE and BECAME_INACTIVE then have no
    // effect at all.
    if (reason < 0 || reason > PRES_PS_SERVICE_LIVELINESS_INACTIVE_DROPPED ||
        (updateLiveliness != 0 && !keepsCounts(s.livelinessChanged, reason)) ||
        (removesMatch(reason) && s.publicationMatched.currentCount <= 0)) {
        preconditionFailed();
        return;
    }
    if (addsMatch(reason)) {
        countMatch(s.publicationMatched, *remoteReader, true);
        deliverWriterStatus(service, rw, s.publicationMatched, PRES_STATUS_PUBLICATION_MATCHED,
                            kPublicationMatchedMetric, worker);
    }
    if (updateLiveliness != 0) {
        // The liveliness step sits between the two match steps for the same order as on the reader
        // side: matched, then alive, and on removal the reverse.
        PRESPsService_updateLivelinessChangedStatus(&s.livelinessChanged, remoteReader, reason);
        deliverWriterStatus(service, rw, s.livelinessChanged, PRES_STATUS_LIVELINESS_CHANGED_WRITER,
                            kWriterLivelinessMetric, worker);
    }
    if (removesMatch(reason)) {
        countMatch(s.publicationMatched, *remoteReader, false);
        deliverWriterStatus(service, rw, s.publicationMatched, PRES_STATUS_PUBLICATION_MATCHED,
                            kPublicationMatchedMetric, worker);
    }
}

} // extern "C"
