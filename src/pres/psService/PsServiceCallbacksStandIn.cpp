// Stand-ins for the pub/sub service callbacks: the listener-record callbacks
// the communication services call, the event handlers the service posts,
// the message interceptors, the table record finalizers and the group
// operations with a cursor. Each reports its name to the hooks; the
// defaults do nothing, handlers return 0 and callbacks with a result report
// failure.
#include "PsServiceI.h"
#include "PsServiceReaderI.h"
#include "PsWriterEnableI.h"
#include "pres/entityKind.hpp"
#include "pres/pres_flowController.h"
#include "pres/pres_qosTable.h"
#include "pres/pres_topic.h"
#include "pres/psServiceStandIns.hpp"

namespace pres {

PsServiceStandInHooks &psServiceStandInHooks() {
    static PsServiceStandInHooks hooks{};
    return hooks;
}

void psServiceStandInCalled(const char *name) {
    if (const auto hook = psServiceStandInHooks().called; hook != nullptr) {
        hook(name);
    }
}

} // namespace pres

namespace pres::psService {

namespace {

PRESLocalEndpoint *standInEndpointOf(void *rw) {
    return *static_cast<PRESLocalEndpoint **>(rw);
}

// The flow controller's writer count and the publisher's or subscriber's
// partition reference the endpoint holds.
void giveBackReferences(PRESPsService *service, void *rw, bool writer, REDAWorker *worker) {
    REDAWeakReference *partition = nullptr;
    if (writer) {
        auto *w = static_cast<PRESPsServiceWriterRW *>(rw);
        if (w->flowController != nullptr) {
            (void)PRESFlowController_changeLocalWriterCount(w->flowController, -1, worker);
            w->flowController = nullptr;
        }
        partition = &w->partitionReference;
    } else {
        partition = &static_cast<PRESPsServiceReaderRW *>(rw)->partitionReference;
    }
    if (pavo::reda::isSet(*partition)) {
        (void)PRESQosTable_removePartition(service->parent.participant, partition, worker);
        pres::participant::unset(partition);
    }
}

} // namespace

int standInEnableEndpoint(PRESPsService *service, REDACursor *cursor, bool writer,
                          REDAWorker *worker) {
    if (const auto hook = psServiceStandInHooks().enableLocalEndpointWithCursor; hook != nullptr) {
        return hook(service, cursor, writer ? 1 : 0, worker);
    }
    return markEndpointEnabled(service, cursor, writer, worker);
}

int markEndpointEnabled(PRESPsService *, REDACursor *cursor, bool writer, REDAWorker *) {
    void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
    if (rw == nullptr) {
        PRESLog_exception(
            kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s,
            tableName(writer ? PRES_PS_SERVICE_TABLE_WRITER : PRES_PS_SERVICE_TABLE_READER));
        return 0;
    }
    PRESLocalEndpoint *endpoint = standInEndpointOf(rw);
    if (endpoint != nullptr) {
        endpoint->head.entity.state = 1;
    }
    (void)REDACursor_finishReadWriteArea(cursor);
    return endpoint != nullptr ? 1 : 0;
}

int standInDestroyEndpoint(PRESPsService *service, int *failReason, int32_t kind, void *groupRW,
                           REDACursor *cursor, REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (const auto hook = psServiceStandInHooks().destroyLocalEndpointWithCursor; hook != nullptr) {
        return hook(service, failReason, kind, groupRW, cursor, worker);
    }
    const bool writer = kind == 2;
    const char *table =
        tableName(writer ? PRES_PS_SERVICE_TABLE_WRITER : PRES_PS_SERVICE_TABLE_READER);
    void *rw = REDACursor_modifyReadWriteArea(cursor, nullptr);
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
        return 0;
    }
    PRESLocalEndpoint *endpoint = standInEndpointOf(rw);
    if (endpoint != nullptr) {
        if (const auto detach = psServiceStandInHooks().deleteEndpointAttachments;
            detach != nullptr) {
            detach(rw, writer ? 1 : 0);
        } else if (!writer) {
            releaseReaderAttachments(service, static_cast<PRESPsServiceReaderRW *>(rw), worker);
        }
        if (writer) {
            releaseWriterAttachments(service, static_cast<PRESPsServiceWriterRW *>(rw), worker);
        }
        (void)PRESStatusCondition_finalize(&endpoint->head.entity.statusCondition, worker);
        if (pavo::reda::isSet(endpoint->head.topic)) {
            (void)PRESParticipant_changeLocalEndpointCountInLocalTopic(
                service->parent.participant, &endpoint->head.topic, -1, worker);
        }
        if (pavo::pres::isUser(endpoint->head.entity.guid.objectId)) {
            --service->userEntityCounts[writer ? 0 : 1];
        }
        giveBackReferences(service, rw, writer, worker);
        endpoint->head.entity.state = 3;
    }
    (void)REDACursor_finishReadWriteArea(cursor);
    if (!REDACursor_removeRecord(cursor, nullptr, nullptr)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s, table);
        return 0;
    }
    if (groupRW != nullptr) {
        // Both group areas begin with the endpoint count.
        --*static_cast<int32_t *>(groupRW);
    }
    setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

} // namespace pres::psService

#define PRES_STAND_IN_HANDLER(name)                                                                \
    int name(const struct MOXEventListener *, struct MOXNtpTime *, struct MOXNtpTime *,            \
             const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *,      \
             void *, struct REDAWorker *) {                                                        \
        pres::psServiceStandInCalled(#name);                                                       \
        return 0;                                                                                  \
    }

#define PRES_STAND_IN_FINALIZER(name)                                                              \
    void name(void *, const void *, const void *, void *, struct REDAWorker *) {                   \
        pres::psServiceStandInCalled(#name);                                                       \
    }

extern "C" {

// ---- event handlers ----
PRES_STAND_IN_HANDLER(PRESPsService_onSampleRemovedListener)
PRES_STAND_IN_HANDLER(PRESPsService_onSecureVolatileRemoteReaderReceivedSampleListener)
PRES_STAND_IN_HANDLER(PRESPsService_onSecureVolatileRemoteReadersReceivedKeyRevisionSamplesListener)

// ---- message interceptors: nothing protected, nothing unprotected ----
int PRESPsService_forwardEncode(struct MIGMessageEncodeInterceptor *, struct REDABuffer *,
                                const struct REDABuffer *, int, uint32_t, void *,
                                struct REDAInlineList *, int, struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_forwardEncode");
    return 0;
}
int PRESPsService_forwardDecode(struct MIGMessageInterceptor *, const struct REDABuffer *,
                                struct REDABuffer *, int, const struct MIGRtpsGuidPrefix *,
                                struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_forwardDecode");
    return 0;
}

// ---- table record finalizers ----

// ---- local endpoints with a cursor: the record-level part ----
int PRESPsService_destroyLocalEndpointWithCursor(struct PRESPsService *service, int *failReason,
                                                 int32_t kind, void *groupRW,
                                                 struct REDACursor *endpointCursor, int32_t,
                                                 struct REDAWorker *worker) {
    pres::psServiceStandInCalled("PRESPsService_destroyLocalEndpointWithCursor");
    return pres::psService::standInDestroyEndpoint(service, failReason, kind, groupRW,
                                                   endpointCursor, worker);
}

// ---- the cryptography state of a match ----
int PRESPsService_finalizeMatchSecurity(struct PRESPsService *service,
                                        const struct MIGRtpsGuid *localGuid, void *matchRW,
                                        struct REDAWorker *worker) {
    pres::psServiceStandInCalled("PRESPsService_finalizeMatchSecurity");
    const auto hook = pres::psServiceStandInHooks().finalizeMatchSecurity;
    return hook != nullptr ? hook(service, localGuid, matchRW, worker) : 1;
}

// ---- announcements of a group's changed data or partition ----
int PRESPsService_notifyOfWriterGroupDataOrPartitionChange(
    struct PRESPsService *service, uint32_t groupOid, const struct PRESSequenceOctet *,
    const struct PRESPartitionQosPolicy *, int partitionChanged, struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_notifyOfWriterGroupDataOrPartitionChange");
    const auto hook = pres::psServiceStandInHooks().notifyOfGroupDataOrPartitionChange;
    return hook != nullptr ? hook(service, true, groupOid, partitionChanged) : 1;
}
int PRESPsService_notifyOfReaderGroupDataOrPartitionChange(
    struct PRESPsService *service, uint32_t groupOid, const struct PRESSequenceOctet *,
    const struct PRESPartitionQosPolicy *, int partitionChanged, struct REDAWorker *) {
    pres::psServiceStandInCalled("PRESPsService_notifyOfReaderGroupDataOrPartitionChange");
    const auto hook = pres::psServiceStandInHooks().notifyOfGroupDataOrPartitionChange;
    return hook != nullptr ? hook(service, false, groupOid, partitionChanged) : 1;
}

// ---- announcements of a topic's changed topic data ----
int PRESPsService_notifyOfTopicDataChangeWithStrings(struct PRESPsService *service,
                                                     const char *topicName, const char *typeName,
                                                     const struct PRESSequenceOctet *topicData,
                                                     struct REDAWorker *worker) {
    pres::psServiceStandInCalled("PRESPsService_notifyOfTopicDataChangeWithStrings");
    const auto hook = pres::psServiceStandInHooks().notifyOfTopicDataChangeWithStrings;
    return hook != nullptr ? hook(service, topicName, typeName, topicData, worker) : 1;
}

} // extern "C"
