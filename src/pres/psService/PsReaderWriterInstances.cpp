// A local writer's instances and loans: registration through the service,
// the handle of a key and the key of a handle through the history driver,
// the writer's own instance handle, and samples lent by the writer's type.
#include <cstddef>
#include <cstring>

#include "PsReaderWriterI.h"
#include "pres/entityKind.hpp"
#include "pres/instanceHandle.hpp"
#include "pres/pres_typePlugin.h"
#include "pres/pres_writerHistoryDriver.h"

namespace pavo::pres::psService {

namespace {

constexpr int kLookupCursor = 7;
constexpr int kKeyCursor = 3;
constexpr int kKeyKindGuid = 1;
constexpr int kKeyKindSample = 2;
constexpr int kDriverNoInstance = 12;

int keyKindOf(const PRESPsServiceWriterRW *rw) {
    const PRESTypePlugin *plugin = rw->typePlugin;
    return plugin != nullptr && plugin->getKeyKind != nullptr
               ? plugin->getKeyKind(rw->typePluginEndpointData)
               : 0;
}

bool keyed(const PRESLocalEndpoint *writer) {
    return pavo::pres::isKeyed(writer->head.entity.guid.objectId);
}

void logAny(const char *text) {
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, text);
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsWriter_registerInstance(struct PRESLocalEndpoint *writer,
                                  struct PRESInstanceHandle *handle, const void *keySample,
                                  const struct MOXNtpTime *sourceTimestamp,
                                  struct REDAWorker *worker) {
    PRESService *service = writer->head.service;
    const auto slot = reinterpret_cast<decltype(&PRESPsService_registerInstance)>(
        service->operations[PRES_SERVICE_SLOT_REGISTER_INSTANCE]);
    return slot(service, writer, handle, keySample, sourceTimestamp, worker);
}

void PRESPsWriter_lookupInstance(struct PRESLocalEndpoint *writer, const void *keySample,
                                 struct PRESInstanceHandle *handle, struct REDAWorker *worker) {
    *handle = PRES_INSTANCE_HANDLE_NIL;
    WriterArea area(writer, kLookupCursor, true, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr || !keyed(writer)) {
        return;
    }
    switch (keyKindOf(rw)) {
    case 0:
        return;
    case kKeyKindGuid:
        PRESWriterHistoryDriver_lookupInstanceX(
            rw->historyDriver, static_cast<const uint32_t *>(keySample), handle, worker);
        return;
    case kKeyKindSample:
        PRESWriterHistoryDriver_lookupInstance(rw->historyDriver, keySample, handle, worker);
        return;
    default:
        PRESLog_exception(kSubmodule, &MOX_LOG_INVALID_s, "keyKind");
    }
}

int PRESPsWriter_getKey(struct PRESLocalEndpoint *writer, int *failReason, void *keySample,
                        const struct PRESInstanceHandle *handle, struct REDAWorker *worker) {
    int scratch = 0;
    int *reason = failReason != nullptr ? failReason : &scratch;
    *reason = PRES_RETURN_ERROR;
    WriterArea area(writer, kKeyCursor, true, worker);
    PRESPsServiceWriterRW *rw = area.get();
    if (rw == nullptr) {
        return 0;
    }
    if (!keyed(writer)) {
        return 1;
    }
    const int kind = keyKindOf(rw);
    if (kind == 0) {
        return 0;
    }
    if (kind != kKeyKindGuid && kind != kKeyKindSample) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INVALID_s, "keyKind");
        return 1;
    }
    int driverReason = 0;
    const int got =
        kind == kKeyKindGuid
            ? PRESWriterHistoryDriver_getKeyX(rw->historyDriver, &driverReason,
                                              static_cast<uint32_t *>(keySample), handle, worker)
            : PRESWriterHistoryDriver_getKey(rw->historyDriver, &driverReason, keySample, handle,
                                             worker);
    if (got) {
        return 1;
    }
    if (driverReason == kDriverNoInstance) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "collator getKey no instance");
        *reason = PRES_RETURN_NO_INSTANCE;
    }
    return 0;
}

void PRESPsWriter_getInstanceHandle(const struct PRESLocalEndpoint *writer,
                                    struct PRESInstanceHandle *handle) {
    pavo::pres::guidToHandle(*handle, writer->head.entity.guid);
}

int PRESPsWriter_getLoan(struct PRESLocalEndpoint *writer, int *failReason, void **sample,
                         struct REDAWorker *worker) {
    int scratch = 0;
    int *reason = failReason != nullptr ? failReason : &scratch;
    *reason = PRES_RETURN_ERROR;
    auto *me = reinterpret_cast<PRESPsService *>(writer->head.service);
    ServiceCursor cursor(me->cursors.writer[kLookupCursor], tableName(PRES_PS_SERVICE_TABLE_WRITER),
                         worker);
    if (!cursor) {
        return 0;
    }
    if (!cursor.gotoReference(&writer->head.selfReference)) {
        cursor.logGotoReferenceFailure();
        return 0;
    }
    // Read without holding the area, unless the loan state must change.
    struct Copy {
        const PRESTypePlugin *plugin;
        void *endpointData;
        uint8_t loanState;
        REDAFastBufferPoolGrowthProperty allocation;
    } copy{};
    const auto at = [](size_t offset) { return static_cast<int>(offset); };
    const bool copied =
        REDACursor_copyReadWriteArea(cursor.get(), nullptr, &copy.plugin, sizeof copy.plugin,
                                     at(offsetof(PRESPsServiceWriterRW, typePlugin)), 0) &&
        REDACursor_copyReadWriteArea(
            cursor.get(), nullptr, &copy.endpointData, sizeof copy.endpointData,
            at(offsetof(PRESPsServiceWriterRW, typePluginEndpointData)), 0) &&
        REDACursor_copyReadWriteArea(cursor.get(), nullptr, &copy.loanState, sizeof copy.loanState,
                                     at(offsetof(PRESPsServiceWriterRW, writePath) +
                                        offsetof(PRESPsServiceWriterWritePath, loanState)),
                                     0) &&
        REDACursor_copyReadWriteArea(
            cursor.get(), nullptr, &copy.allocation, sizeof copy.allocation,
            at(offsetof(PRESPsServiceWriterRW, writePath) +
               offsetof(PRESPsServiceWriterWritePath, loanedSampleAllocation)),
            0);
    if (!copied) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_COPY_FAILURE_s,
                          tableName(PRES_PS_SERVICE_TABLE_WRITER));
        return 0;
    }
    PRESPsServiceWriterRW *rw = nullptr;
    if (copy.loanState != 1) {
        rw = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                              tableName(PRES_PS_SERVICE_TABLE_WRITER));
            return 0;
        }
        if (rw->writePath.loanState == 2) {
            logAny("loaned samples cannot be used if unmanaged samples have been used");
            *reason = PRES_RETURN_PRECONDITION_NOT_MET;
            return 0;
        }
    }
    if (copy.plugin == nullptr || copy.plugin->getWriterLoanedSample == nullptr) {
        logAny("get_loan not supported");
        *reason = PRES_RETURN_UNSUPPORTED;
        return 0;
    }
    void *lent = copy.plugin->getWriterLoanedSample(copy.endpointData, &copy.allocation);
    if (lent == nullptr) {
        *reason = PRES_RETURN_OUT_OF_RESOURCES;
        return 0;
    }
    *sample = lent;
    if (rw != nullptr) {
        rw->writePath.loanState = 1;
    }
    return 1;
}

int PRESPsWriter_discardLoan(struct PRESLocalEndpoint *writer, int *failReason, void *sample,
                             struct REDAWorker *worker) {
    int scratch = 0;
    int *reason = failReason != nullptr ? failReason : &scratch;
    *reason = PRES_RETURN_ERROR;
    auto *me = reinterpret_cast<PRESPsService *>(writer->head.service);
    ServiceCursor cursor(me->cursors.writer[kLookupCursor], tableName(PRES_PS_SERVICE_TABLE_WRITER),
                         worker);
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
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s,
                          tableName(PRES_PS_SERVICE_TABLE_WRITER));
        return 0;
    }
    if (rw->writePath.loanState != 1) {
        logAny("unmanaged samples cannot be discarded");
        *reason = PRES_RETURN_PRECONDITION_NOT_MET;
        return 0;
    }
    const PRESTypePlugin *plugin = rw->typePlugin;
    if (plugin == nullptr || plugin->validateWriterLoanedSample == nullptr ||
        plugin->returnWriterLoanedSample == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "discard loan not supported ");
        *reason = PRES_RETURN_UNSUPPORTED;
        return 0;
    }
    if (plugin->validateWriterLoanedSample(rw->typePluginEndpointData, sample, 1) == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "validate discard loan");
        *reason = PRES_RETURN_BAD_PARAMETER;
        return 0;
    }
    plugin->returnWriterLoanedSample(rw->typePluginEndpointData, sample);
    return 1;
}

} // extern "C"
