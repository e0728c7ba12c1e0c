// The reliable reader's application acknowledgements: the pub/sub service
// hands one to a remote writer, or the flush event asks it for one per
// remote writer of a reader and sends what it gets.
#include <cstdio>
#include <cstring>

#include "commend/commend_facadeSend.h"
#include "mig/mig_rtpsAppAck.h"
#include "srr/SrReaderImpl.h"
#include "srw/SrCursor.h"

namespace {

using namespace pavo::commend;
using namespace pavo::commend::srr;

// Both entry points open the reader's record first, because its object id is half of the key that
// finds a remote writer, then open a writer's record under it and gather the pointers in a
// Records. The direct call looks up one writer by its exact key; the periodic event walks every
// writer filed under the reader. Either path skips an empty acknowledgement and passes a filled
// one to the shared send step, which needs both records open for writing. The reader's
// appAckFlushEventPosted flag ties the event's return value to the reader's state.
constexpr const char *kSendName = "COMMENDSrReaderService_sendAppAck";
constexpr const char *kFlushName = "COMMENDSrReaderService_onAppAckFlushPeriodicEvent";

// A list, when present, decides alone; virtualWriterCount is read only when list is null. A zeroed
// acknowledgement therefore counts as empty.
bool isEmpty(const MIGRtpsAppAck &ack) {
    return ack.list != nullptr ? REDAInlineList_getSize(ack.list) == 0
                               : ack.virtualWriterCount == 0;
}

// Sends a non-empty acknowledgement to the remote writer; false when it could
// not go (a writer without destinations cannot be reached).
bool send(const Records &r, MIGRtpsAppAck &ack, const char *name) {
    // The count is tested first, so the facade is not called for a writer without destinations.
    // Nothing is logged here on failure: each caller reports it at its own level.
    if (r.rw->destinationCount <= 0 ||
        !COMMENDFacade_sendAppAck(r.facade(), r.rw->destinations, r.rw->destinationCount,
                                  r.ro->transportPriority, 0, r.key->readerOid,
                                  &r.key->remoteWriterGuid, &r.rw->interceptorHandleState, &ack,
                                  &r.readerRW->securityInfo, r.worker)) {
        return false;
    }
    const MIGRtpsGuid &g = r.key->remoteWriterGuid;
    COMMENDLog_debug(kSubmodule, &COMMEND_LOG_SRR_SENT_APP_ACK_sxxxxx, name, r.key->readerOid,
                     g.hostId, g.appId, g.instanceId, g.objectId);
    return true;
}

} // namespace

extern "C" {

// Returns 1 when the acknowledgement went out, was empty, or the reader or writer is being
// removed; other outcomes return 0.
int COMMENDSrReaderService_sendAppAck(struct COMMENDReaderService *service, int *failReason,
                                      const struct REDAWeakReference *reader,
                                      const void *remoteWriterGuid, struct MIGRtpsAppAck *appAck,
                                      struct REDAWorker *worker) {
    int ignored = 0;
    int &reason = failReason != nullptr ? *failReason : ignored;
    // Set before any check, so each early exit leaves it at 1, even those that return 1 for a
    // removal. Only the last step clears it.
    reason = 1;
    if (service == nullptr || reader == nullptr || remoteWriterGuid == nullptr ||
        appAck == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return 0;
    }
    Records r;
    r.service = reinterpret_cast<COMMENDSrReaderService *>(service);
    r.worker = worker;
    r.now = clockNow(r.service);
    SrCursor readers(r.service->readerCursor2, kReaders, false, kSubmodule, worker);
    const uint32_t *readerOid = nullptr;
    const int opened = openReader(readers, *reader, r, &readerOid, true);
    if (opened <= 0) {
        return opened < 0 ? 1 : 0; // a reader being removed has nothing to acknowledge
    }
    // The GUID arrives untyped and is copied in as bytes, completing the reader and writer pair
    // that the lookup must match exactly.
    Key key{*readerOid, {}};
    std::memcpy(&key.remoteWriterGuid, remoteWriterGuid, sizeof key.remoteWriterGuid);
    SrCursor writers(r.service->remoteWriterCursor2, kWriters, false, kSubmodule, worker);
    if (!writers) {
        return 0;
    }
    if (!REDACursor_gotoKeyEqual(writers.get(), nullptr, &key)) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08X,0x%08X,0x%08X,0x%08X", key.remoteWriterGuid.hostId,
                      key.remoteWriterGuid.appId, key.remoteWriterGuid.instanceId,
                      key.remoteWriterGuid.objectId);
        COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s, text);
        return 0;
    }
    // From here the key is the table's own, since send reads the reader id and writer GUID through
    // r.key.
    r.key = static_cast<const Key *>(REDACursor_getKeyFnc(writers.get()));
    r.ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers.get()));
    if (r.key == nullptr || r.ro == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                            "%s", "srr remoteWriter ro");
        return 0;
    }
    bool removed = false;
    r.rw = writers.modifySafe<WriterRW>(&removed);
    if (r.rw == nullptr) {
        // A null area with removed set means the writer is going away, which is no failure;
        // without it the area could not be opened.
        return removed ? 1 : 0;
    }
    if (!isEmpty(*appAck) && !send(r, *appAck, kSendName)) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send APP_ACK");
        return 0;
    }
    reason = 0;
    return 1;
}

// Returns 1 with *newTime set when the flush is to run again, else 0 with *newTime untouched.
int COMMENDSrReaderService_onAppAckFlushPeriodicEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime, struct MOXNtpTime *,
    const struct MOXNtpTime *now, const struct MOXNtpTime *, const struct MOXNtpTime *,
    void *storage, struct REDAWorker *worker) {
    Records r;
    r.service = serviceOf(listener);
    r.now = *now;
    r.worker = worker;
    REDAWeakReference reference{};
    std::memcpy(&reference, storage, sizeof reference);
    SrCursor readers(r.service->readerCursor2, kReaders, false, kSubmodule, worker);
    const uint32_t *readerOid = nullptr;
    if (openReader(readers, reference, r, &readerOid, false) <= 0) {
        return 0;
    }
    ReaderRW &reader = *r.readerRW;
    SrCursor writers(r.service->remoteWriterCursor2, kWriters, false, kSubmodule, worker);
    if (!writers) {
        // Once the reader is open, every return of 0 clears this flag first, so it stays set only
        // while another run is due.
        reader.appAckFlushEventPosted = 0;
        return 0;
    }
    bool alive = false;
    for (bool at = gotoFirstWriterOf(writers.get(), *readerOid); at;
         at = gotoNextWriterOf(writers.get(), *readerOid)) {
        r.key = static_cast<const Key *>(REDACursor_getKeyFnc(writers.get()));
        r.ro = static_cast<const WriterRO *>(REDACursor_getReadOnlyAreaFnc(writers.get()));
        if (r.ro == nullptr) {
            COMMENDLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, kWriters);
            reader.appAckFlushEventPosted = 0;
            return 0;
        }
        bool removed = false;
        r.rw = writers.modifySafe<WriterRW>(&removed);
        if (r.rw == nullptr) {
            if (removed) {
                // No write area was opened for this writer, so skipping the finish call below is
                // right; the loop still steps to the next one.
                continue;
            }
            reader.appAckFlushEventPosted = 0;
            return 0;
        }
        COMMENDReaderSampleListener *sample = r.sampleListener();
        if (sample != nullptr && r.rw->activityListener != nullptr) {
            MIGRtpsAppAck ack;
            // If the callback succeeds without filling anything in, the zeroed structure reads as
            // empty and nothing is sent.
            std::memset(&ack, 0, sizeof ack);
            if (sample->onGetAppAck == nullptr ||
                !sample->onGetAppAck(sample, r.ro, &ack, worker)) {
                COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "request app ack");
            } else if (isEmpty(ack) || send(r, ack, kFlushName)) {
                // One such writer is enough: with three writers, of which one callback fails, one
                // send fails and one has nothing to acknowledge, the event still runs again.
                alive = true;
            } else {
                COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send APP_ACK");
            }
        }
        // Closes this writer's area before the cursor moves to the next record.
        REDACursor_finishReadWriteArea(writers.get());
    }
    if (alive) {
        *newTime = MOXNtpTime_sumI(*now, r.readerRO->appAckFlushPeriod);
        return 1;
    }
    // Reached when no writer had both listeners and a successful outcome, including a reader with
    // no remote writers.
    reader.appAckFlushEventPosted = 0;
    return 0;
}

} // extern "C"
