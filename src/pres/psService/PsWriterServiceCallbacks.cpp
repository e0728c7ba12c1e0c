// The writer services' callbacks that an enabled writer's protocol needs:
// the reliable service's acknowledgement progress of a session, the
// best-effort service's completed asynchronous publication, and a change of
// the remote readers' acknowledgement mode. Each opens the writer's record
// from the cookie the enable gave the service (the record's weak reference
// and the session index) and acts on it only while the writer is enabled.
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsWriterEnableI.h"

namespace pavo::pres::psService {

namespace {

// The callbacks' own cursor on the writer table.
constexpr int kCallbackCursor = 6;

// Runs f on the enabled writer of the cookie, its area open: f's result,
// or 0 when the writer cannot be reached or is not enabled.
template <class F>
int withWriter(void *listenerData, const void *cookie, REDAWorker *worker, F &&f) {
    auto *me = static_cast<PRESPsService *>(listenerData);
    WriterServiceRef ref{};
    std::memcpy(&ref, cookie, sizeof(ref));
    const char *table = tableName(PRES_PS_SERVICE_TABLE_WRITER);
    ServiceCursor cursor(me->cursors.writer[kCallbackCursor], table, worker);
    if (!cursor || !cursor.gotoReference(&ref.writer)) {
        return 0;
    }
    auto *rw =
        static_cast<PRESPsServiceWriterRW *>(REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
        return 0;
    }
    int result = 0;
    if (rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1 &&
        rw->historyDriver != nullptr) {
        result = f(me, rw, ref.sessionIndex);
    }
    (void)REDACursor_finishReadWriteArea(cursor.get());
    return result;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsService_writerSampleListenerOnFirstUnackedSnChange(
    struct COMMENDWriterSampleListener *listener, const struct REDASequenceNumber *,
    const void *cookie, const struct MIGRtpsGuid *, int,
    const struct REDASequenceNumber *firstUnackedSn, struct REDAWorker *worker) {
    return withWriter(listener->data, cookie, worker,
                      [&](PRESPsService *me, PRESPsServiceWriterRW *rw, int32_t session) {
                          return PRESPsService_firstUnackedSnChanged(
                              me, nullptr, rw, firstUnackedSn, session, 0, 0, worker);
                      });
}

int PRESPsService_writerSampleListenerOnBeAsynchPubCompleted(
    struct COMMENDWriterSampleListener *listener, const void *cookie,
    const struct REDASequenceNumber *sn, int includeEarlier, struct REDAWorker *worker) {
    return withWriter(listener->data, cookie, worker,
                      [&](PRESPsService *me, PRESPsServiceWriterRW *rw, int32_t index) {
                          const int32_t session = rw->writePath.sessionIds != nullptr
                                                      ? rw->writePath.sessionIds[index]
                                                      : 0;
                          return PRESPsService_beAsynchPubCompleted(me, rw, sn, includeEarlier, 1,
                                                                    &session, worker);
                      });
}

int PRESPsService_writerActivityListenerOnRemoteReaderAckModeChanged(
    struct COMMENDWriterActivityListener *listener, const void *cookie, int someReaders,
    int keepDurationMode, struct REDAWorker *worker) {
    return withWriter(
        listener->data, cookie, worker,
        [&](PRESPsService *, PRESPsServiceWriterRW *rw, int32_t index) {
            rw->writePath.keepDurationMode = keepDurationMode;
            const int32_t session =
                rw->writePath.sessionIds != nullptr ? rw->writePath.sessionIds[index] : 0;
            if (!PRESWriterHistoryDriver_setSampleKeepDurationMode(
                    rw->historyDriver, 1, &session, someReaders, keepDurationMode, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "setAckMode");
                return 0;
            }
            return 1;
        });
}

} // extern "C"
