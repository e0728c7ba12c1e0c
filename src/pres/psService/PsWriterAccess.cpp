// What a local writer's record holds for the outer layer: its history
// driver, its type plugin endpoint data, the original-writer infos of its
// history, and the matched count of a local writer or reader.
#include "PsServiceI.h"
#include "pres/entityKind.hpp"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_writerHistoryDriver.h"

namespace pavo::pres::psService {

namespace {

// Slot in the service's array of writer cursors. Only writerCursor reads it, so the accessors here
// that open the writer table all share this one slot.
constexpr int kAccessCursor = 4;

const char *writerTableName() {
    return tableName(PRES_PS_SERVICE_TABLE_WRITER);
}

// The endpoint carries a pointer back to its service, and the service holds the cursors, so
// callers need to pass only the endpoint and the worker.
PRESPsService *serviceOf(const PRESLocalEndpoint *e) {
    return reinterpret_cast<PRESPsService *>(e->head.service);
}

ServiceCursor writerCursor(PRESLocalEndpoint *writer, REDAWorker *worker) {
    return ServiceCursor(serviceOf(writer)->cursors.writer[kAccessCursor], writerTableName(),
                         worker);
}

// The worker's cursor on the writer's record, or a finished one (logged).
ServiceCursor writerRecord(PRESLocalEndpoint *writer, REDAWorker *worker) {
    ServiceCursor cursor = writerCursor(writer, worker);
    // A cursor that failed to start skips the lookup and is returned as it is.
    if (cursor && !cursor.gotoReference(&writer->head.selfReference)) {
        cursor.logGotoReferenceFailure();
        // Finishing makes the cursor test false, so callers need a single check for both a failed
        // start and a missing record.
        cursor.finish();
    }
    return cursor;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

struct PRESWriterHistoryDriver *PRESPsWriter_getWriterHistory(struct PRESLocalEndpoint *writer,
                                                              int *failReason,
                                                              struct REDAWorker *worker) {
    // Error is the preset, so each early return reports failure without setting the reason again.
    // Only the path that reached the record changes it to OK.
    setFailReason(failReason, PRES_RETURN_ERROR);
    ServiceCursor cursor = writerRecord(writer, worker);
    if (!cursor) {
        return nullptr;
    }
    // The state is not looked at: a writer on its way to destruction still
    // has its driver while the record exists.
    auto *rw = cursor.modify<PRESPsServiceWriterRW>(true);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTableName());
        return nullptr;
    }
    setFailReason(failReason, PRES_RETURN_OK);
    // This is the record's own pointer, and the cursor's scope ends on return, so nothing here
    // prolongs the driver's life for the caller.
    return rw->historyDriver;
}

void *PRESPsWriter_getEndpointData(struct PRESLocalEndpoint *writer, struct REDAWorker *worker) {
    ServiceCursor cursor = writerRecord(writer, worker);
    if (!cursor) {
        return nullptr;
    }
    void *data = nullptr;
    // Copies one pointer-sized field at its offset in the read-write area instead of opening the
    // whole area for modification. A null result can therefore mean either a failure, which is
    // logged, or a record whose field is null.
    if (!REDACursor_copyReadWriteArea(
            cursor.get(), nullptr, &data, static_cast<int>(sizeof(data)),
            static_cast<int>(offsetof(PRESPsServiceWriterRW, typePluginEndpointData)), 0)) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTableName());
        return nullptr;
    }
    return data;
}

int32_t PRESPsReaderWriter_getMatchedEndpointCount(struct PRESLocalEndpoint *endpoint,
                                                   struct REDAWorker *worker) {
    // The low six bits of the object id tell the kind. The mask drops the two top bits of the kind
    // byte, which mark builtin entities, so 0x000100C2 gives 0x02 and is counted as a writer just
    // like a user's 0x02.
    const uint32_t kind = endpoint->head.entity.guid.objectId & 0x3Fu;
    if (kind == 0x02 || kind == 0x03 || kind == 0x0C) {
        PRESPublicationMatchStatus status{};
        if (!PRESPsWriter_getPublicationMatchStatus(endpoint, &status, 1, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "publication match status");
            return -1;
        }
        return status.currentCount;
    }
    if (kind == 0x04 || kind == 0x07 || kind == 0x0D || kind == 0x3C || kind == 0x3D) {
        PRESSubscriptionMatchStatus status{};
        if (!PRESPsReader_getSubscriptionMatchStatus(reinterpret_cast<PRESPsReader *>(endpoint),
                                                     &status, 1, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "subscription match status");
            return -1;
        }
        return status.currentCount;
    }
    // An unknown kind gives the same -1 as a failed status query but logs nothing. Zero is a valid
    // count, so callers have to test for a negative value.
    return -1;
}

int PRESPsWriter_getOriginalWriterInfoArray(struct PRESLocalEndpoint *writer, uint32_t *count,
                                            struct PAVO_WriterHistory_OriginalWriterInfo **array,
                                            struct REDAWorker *worker) {
    ServiceCursor cursor = writerCursor(writer, worker);
    if (!cursor) {
        return 0;
    }
    int reason = 0;
    // Goes to the record directly rather than through writerRecord, so that the reason code can
    // appear in the log message.
    if (!REDACursor_gotoWeakReference(cursor.get(), &reason, &writer->head.selfReference)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                  "Writer weak reference (fail reason: %d)", reason);
        return 0;
    }
    auto *rw = cursor.modify<PRESPsServiceWriterRW>(true);
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "\"%s\" table.", writerTableName());
        return 0;
    }
    // Unlike PRESPsWriter_getWriterHistory, this refuses a writer whose state is not 1. It does so
    // without logging, and count and array have not been touched at that point.
    if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
        return 0;
    }
    if (!PRESWriterHistoryDriver_getOriginalWriterInfoArray(rw->historyDriver, count, array,
                                                            worker)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "original writer info array");
        return 0;
    }
    return 1;
}

} // extern "C"
