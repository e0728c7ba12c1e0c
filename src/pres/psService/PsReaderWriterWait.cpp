// Waiting on a local writer: for its samples' acknowledgement (all of them
// or one), for its asynchronous publication, or for an up-to-date copy of a
// remote reader's data; the publisher-wide forms; the wait nodes, their
// registration and withdrawal and their unblock operations; two history
// queries. A waiter registers a node under the writer's area and sleeps on
// its worker's semaphore with no area held; the acknowledgement paths call
// the node's unblock, which gives the semaphore.
#include <cstring>

#include "PsReaderWriterI.h"
#include "PsServiceGroupsI.h"
#include "PsServiceRemoteEndpointI.h"
#include "PsWriterEnableI.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_thread.h"
#include "pres/pres_psWriter.h"

namespace pavo::pres::psService {

namespace {

constexpr const char *kAckModeKey = "dds.data_writer.ack_mode_in_wait_for_acknowledgments";
constexpr const char *kDelayKey = "dds.data_writer.timout_delay_in_wait_for_acknowledgments";
constexpr int kWaitCursor = 0;
constexpr int kQueryCursor = 1;
constexpr int kPublisherWaitCursor = 1;
constexpr int kUnblockGroupCursor = 1;
constexpr int32_t kMatchedDataWaits = 5;

const PRESSampleIdentity kAllSamples{MIGRtpsGuid{0, 0, 0, 0}, REDASequenceNumber{-1, 0xFFFFFFFFu}};

const char *publisherTable() {
    return tableName(PRES_PS_SERVICE_TABLE_WRITER_GROUP);
}

PRESPsService *serviceOf(PRESLocalEndpoint *writer) {
    return reinterpret_cast<PRESPsService *>(writer->head.service);
}

bool enabled(const PRESPsServiceWriterRW *rw) {
    return rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1;
}

MOXOsapiSemaphore *workerSemaphore(PRESPsService *me, REDAWorker *worker) {
    auto *s =
        static_cast<MOXOsapiSemaphore *>(REDAWorker_assertObject(worker, me->semaphorePerWorker));
    if (s == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_WORKER_GET_OBJECT_FAILURE);
    }
    return s;
}

// The delay after a timed-out wait: positive seconds, 0 otherwise. false
// when the property does not read.
bool timeoutDelay(const PRESPsServiceWriterRW *rw, int32_t *seconds) {
    if (!PRESSequenceProperty_getInt(&rw->property.properties, seconds, kDelayKey, 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, kDelayKey);
        return false;
    }
    return true;
}

void sleepSeconds(int32_t seconds) {
    if (seconds > 0) {
        const MOXNtpTime d{seconds, 0};
        (void)MOXOsapiThread_sleep(&d);
    }
}

PRESPsWriterWaitForNode *takeNode(PRESPsServiceWriterRW *rw) {
    auto *node = rw->enable.waitForNodePool != nullptr
                     ? static_cast<PRESPsWriterWaitForNode *>(
                           REDAFastBufferPool_getBufferWithSize(rw->enable.waitForNodePool, -1))
                     : nullptr;
    if (node == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "writerWaitFor buffer");
        return nullptr;
    }
    std::memset(node, 0, sizeof(*node));
    return node;
}

// A writer's record open for the wait, through one of the writer cursors.
class OpenWriter {
  public:
    OpenWriter(PRESPsService *me, int cursorIndex, const REDAWeakReference &self,
               REDAWorker *worker)
        : cursor_(me->cursors.writer[cursorIndex], writerTable(), worker) {
        if (!cursor_ || !cursor_.gotoReference(&self)) {
            return;
        }
        open();
    }
    bool open() {
        rw_ = static_cast<PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(cursor_.get(), nullptr));
        if (rw_ == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTable());
            return false;
        }
        held_ = true;
        return true;
    }
    void close() {
        if (held_) {
            (void)REDACursor_finishReadWriteArea(cursor_.get());
            held_ = false;
        }
    }
    ~OpenWriter() { close(); }
    PRESPsServiceWriterRW *rw() const { return held_ ? rw_ : nullptr; }

  private:
    ServiceCursor cursor_;
    PRESPsServiceWriterRW *rw_ = nullptr;
    bool held_ = false;
};

// Whether a matched reader of the writer's first session that acknowledges
// has yet to acknowledge *last, as the reliable writer service tells (a
// zero *last is set to the writer's last number first); change is added to
// its acknowledgement waiters of the writer. 1 yes, 0 no, -1 when the
// service cannot tell (nothing changed).
int readersOwe(PRESPsServiceWriterRW *rw, REDASequenceNumber *last, int32_t change,
               REDAWorker *worker) {
    PRESPsService *me = rw->endpoint != nullptr ? serviceOf(rw->endpoint) : nullptr;
    COMMENDWriterService *srw = me != nullptr ? me->reliableWriterService : nullptr;
    if (srw == nullptr || srw->getReadersLowestUnackedSn == nullptr ||
        rw->writePath.commendWriters == nullptr) {
        return -1;
    }
    REDASequenceNumber lowest{};
    REDASequenceNumber lastSn{};
    if (!srw->getReadersLowestUnackedSn(srw, &lowest, &lastSn, change,
                                        &rw->writePath.commendWriters[0].reliable, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "srw getReadersLowestUnackedSn");
        return -1;
    }
    if (last->high == 0 && last->low == 0) {
        *last = lastSn;
    }
    return pavo::reda::snLess(*last, lowest) ? 0 : 1;
}

// The semaphore's node stops counting in the reliable writer service's
// acknowledgement waiters of the writer, before it is unregistered.
void withdrawWaiter(PRESPsServiceWriterRW *rw, MOXOsapiSemaphore *semaphore, REDAWorker *worker) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->enable.waitForList); n != nullptr;
         n = n->next) {
        auto *node = reinterpret_cast<PRESPsWriterWaitForNode *>(n);
        if (node->semaphore == semaphore) {
            if (node->countedWaiter != 0) {
                node->countedWaiter = 0;
                REDASequenceNumber any = node->lastWrittenSn;
                (void)readersOwe(rw, &any, -1, worker);
            }
            return;
        }
    }
}

// Takes the semaphore with the timeout: OK, TIMEOUT or ERROR.
int takeSemaphore(MOXOsapiSemaphore *semaphore, const MOXNtpTime *timeout) {
    const int taken = MOXOsapiSemaphore_take(
        semaphore, timeout == nullptr || MOXNtpTime_isInfinite(*timeout) ? nullptr : timeout);
    if (taken == MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        return PRES_RETURN_OK;
    }
    return taken == MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT ? PRES_RETURN_TIMEOUT : PRES_RETURN_ERROR;
}

// Consumes a give that no waiter takes any more, if there is one: one that
// came after the waiter's time-out, or one left before a wait begins.
void consumeLateGive(MOXOsapiSemaphore *semaphore) {
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    if (MOXOsapiSemaphore_take(semaphore, &zero) == MOX_OSAPI_SEMAPHORE_STATUS_ERROR) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s", "semaphore");
    }
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

int PRESPsWriter_waitForUnblock(struct PRESPsWriterWaitForNode *node, struct PRESPsService *,
                                struct REDAWorker *) {
    if (node->pendingCount > 0 && --node->pendingCount == 0 &&
        MOXOsapiSemaphore_give(node->semaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
    return 1;
}

int PRESPsWriterGroup_waitForUnblock(struct PRESPsWriterWaitForNode *node,
                                     struct PRESPsService *service, struct REDAWorker *worker) {
    if (node->pendingCount <= 0 || --node->pendingCount != 0) {
        return 1;
    }
    ServiceCursor cursor(service->cursors.writerGroup[kUnblockGroupCursor], publisherTable(),
                         worker);
    if (!cursor || !cursor.gotoReference(&node->unblockData)) {
        return 1;
    }
    auto *rw = static_cast<PRESPsServiceWriterGroupRW *>(
        REDACursor_modifyReadWriteArea(cursor.get(), nullptr));
    if (rw == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, publisherTable());
        return 1;
    }
    if (rw->group == nullptr || groupHead(rw->group)->entity.state != 1) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, publisherTable());
    } else {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->waitForList); n != nullptr;
             n = n->next) {
            auto *g = reinterpret_cast<PRESPsWriterGroupWaitForNode *>(n);
            if (g->semaphore == node->semaphore) {
                if (g->pendingWriterCount > 0 && --g->pendingWriterCount == 0 &&
                    MOXOsapiSemaphore_give(g->semaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
                }
                break;
            }
        }
    }
    (void)REDACursor_finishReadWriteArea(cursor.get());
    return 1;
}

int PRESPsWriter_registerWaitForAckCallback(struct PRESPsServiceWriterRW *rw,
                                            PRESPsWriterWaitForUnblockFnc unblock,
                                            const struct REDAWeakReference *unblockData,
                                            struct MOXOsapiSemaphore *semaphore,
                                            const struct PRESSampleIdentity *identity, int32_t kind,
                                            int *waiting, struct REDAWorker *worker) {
    *waiting = 0;
    const bool asynchronous = kind == PRES_PS_WRITER_WAIT_FOR_ASYNCH_PUB;
    // Asynchronous publication is waited for on any writer with a flow
    // controller, acknowledgements on reliable writers.
    if (asynchronous ? rw->flowController == nullptr : rw->reliability.kind != kReliable) {
        return PRES_RETURN_ERROR;
    }
    const int mode = PRESPsServiceWaitForAckModeKind_fromString(
        PRESSequenceProperty_getValue(&rw->property.properties, kAckModeKey));
    bool owed = false;
    REDASequenceNumber lastWritten{};
    if (identity != nullptr) {
        if (mode != PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_APP_ACK) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                      "Value for '%s' property\n", kAckModeKey);
            return PRES_RETURN_UNSUPPORTED;
        }
        int reason = 0;
        int acknowledged = 0;
        const PRESOriginalWriterInfo info{identity->guid, identity->sn};
        if (!PRESWriterHistoryDriver_isSampleAppAck(rw->historyDriver, &reason, &acknowledged,
                                                    &info, worker)) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILURE_TEMPLATE, "%s",
                                      "Checking if sample has been application acknowledged\n");
            *waiting = -1; // a failure, not "nothing to wait for"
            return PRES_RETURN_ERROR;
        }
        *waiting = acknowledged == 0 ? 1 : 0;
        // A sample of this writer's own also waits for the readers that
        // were sent it and have not acknowledged it.
        if (rw->endpoint != nullptr &&
            std::memcmp(&identity->guid, &rw->endpoint->head.entity.guid, sizeof(identity->guid)) ==
                0 &&
            (identity->sn.high != 0 || identity->sn.low != 0)) {
            lastWritten = identity->sn;
            owed = readersOwe(rw, &lastWritten, 0, worker) == 1;
            if (owed && *waiting == 0) {
                *waiting = 1;
            }
        }
    } else {
        int32_t count = 0;
        int32_t ids[1] = {asynchronous || mode == PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_FULLY_ACK ? -1
                                                                                              : -3};
        if (!asynchronous && mode == PRES_PS_SERVICE_WAIT_FOR_ACK_MODE_APP_ACK) {
            PRESWriterHistoryDriver_getAppAckNonReclaimableCount(rw->historyDriver, &count, 1, ids,
                                                                 worker);
        } else {
            PRESWriterHistoryDriver_getNonReclaimableCount(rw->historyDriver, &count, 1, ids,
                                                           worker);
        }
        *waiting = count;
        // The history counts only what a reader matched at the write holds
        // back: a sample written before a reader matched is reclaimable
        // already, yet that reader is sent it and owes its acknowledgement.
        if (!asynchronous) {
            owed = readersOwe(rw, &lastWritten, 0, worker) == 1;
            if (owed && *waiting == 0) {
                *waiting = 1;
            }
        }
    }
    if (*waiting == 0) {
        return PRES_RETURN_ERROR;
    }
    PRESPsWriterWaitForNode *node = takeNode(rw);
    if (node == nullptr) {
        return PRES_RETURN_OUT_OF_RESOURCES;
    }
    node->semaphore = semaphore;
    node->unblock = unblock;
    node->unblockData =
        unblockData != nullptr ? *unblockData : REDAWeakReference{nullptr, 0, 0xFFFFFFFFu};
    node->kind = kind;
    node->ackMode = mode;
    node->sampleIdentity = identity != nullptr ? *identity : kAllSamples;
    node->pendingCount = 1;
    node->lastWrittenSn = lastWritten;
    if (owed) {
        // Counted, the service tells of each reader's progress from here; a
        // reader that acknowledged meanwhile is seen by the recount.
        REDASequenceNumber target = lastWritten;
        const int told = readersOwe(rw, &target, 1, worker);
        node->readersOwe = told == 1 ? 1 : 0;
        node->countedWaiter = told >= 0 ? 1 : 0;
    }
    REDAInlineList_addNodeToBackEA(&rw->enable.waitForList, &node->node);
    return PRES_RETURN_OK;
}

int PRESPsWriter_registerWaitForMatchedSubscriptionDataCallback(
    struct PRESPsServiceWriterRW *rw, PRESPsWriterWaitForUnblockFnc unblock,
    const struct REDAWeakReference *unblockData, struct REDACursor *remoteReaderCursor,
    int *waiting, struct MOXOsapiSemaphore *semaphore) {
    *waiting = 0;
    auto *reader = static_cast<PRESPsServiceRemoteReaderRW *>(
        REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
    if (reader == nullptr) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, "pres psRemoteReader");
        return PRES_RETURN_ERROR;
    }
    *waiting = reader->matchUpdatePending;
    (void)REDACursor_finishReadWriteArea(remoteReaderCursor);
    if (*waiting == 0) {
        return PRES_RETURN_ERROR;
    }
    PRESPsWriterWaitForNode *node = takeNode(rw);
    if (node == nullptr) {
        return PRES_RETURN_OUT_OF_RESOURCES;
    }
    node->semaphore = semaphore;
    node->unblock = unblock;
    node->unblockData =
        unblockData != nullptr ? *unblockData : REDAWeakReference{nullptr, 0, 0xFFFFFFFFu};
    node->kind = PRES_PS_WRITER_WAIT_FOR_MATCHED_SUBSCRIPTION_DATA;
    node->sampleIdentity = kAllSamples;
    if (const void *key = REDACursor_getKeyFnc(remoteReaderCursor)) {
        std::memcpy(node->remoteReaderKey, key, sizeof(node->remoteReaderKey));
    }
    node->pendingCount = 1;
    REDAInlineList_addNodeToBackEA(&rw->enable.waitForList, &node->node);
    return PRES_RETURN_OK;
}

int PRESPsWriter_unregisterWaitForCallback(int *signalled, struct PRESPsServiceWriterRW *rw,
                                           struct MOXOsapiSemaphore *semaphore) {
    if (signalled != nullptr) {
        *signalled = 0;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->enable.waitForList); n != nullptr;
         n = n->next) {
        auto *node = reinterpret_cast<PRESPsWriterWaitForNode *>(n);
        if (node->semaphore != semaphore) {
            continue;
        }
        if (signalled != nullptr) {
            *signalled = node->pendingCount == 0 ? 1 : 0;
        }
        REDAInlineList_removeNodeEA(&rw->enable.waitForList, n);
        REDAFastBufferPool_returnBuffer(rw->enable.waitForNodePool, node);
        break;
    }
    return PRES_RETURN_OK;
}

int PRESPsWriter_waitFor(struct PRESLocalEndpoint *writer, int32_t kind,
                         const struct PRESSampleIdentity *identity,
                         struct REDACursor *remoteReaderCursor, const struct MOXNtpTime *timeout,
                         struct REDAWorker *worker) {
    PRESPsService *me = serviceOf(writer);
    OpenWriter open(me, kWaitCursor, writer->head.selfReference, worker);
    PRESPsServiceWriterRW *rw = open.rw();
    if (rw == nullptr || !enabled(rw)) {
        if (rw != nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        }
        return PRES_RETURN_ERROR;
    }
    if ((kind == PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS && rw->reliability.kind != kReliable) ||
        (kind == PRES_PS_WRITER_WAIT_FOR_ASYNCH_PUB && rw->flowController == nullptr)) {
        return PRES_RETURN_OK;
    }
    MOXOsapiSemaphore *semaphore = workerSemaphore(me, worker);
    if (semaphore == nullptr) {
        return PRES_RETURN_ERROR;
    }
    // Only a give of this wait's own ends it: one that an earlier use of the
    // worker's semaphore left behind goes first.
    consumeLateGive(semaphore);
    int waiting = 0;
    int registered = PRES_RETURN_ERROR;
    if (kind == PRES_PS_WRITER_WAIT_FOR_MATCHED_SUBSCRIPTION_DATA) {
        waiting = 1;
        registered = PRESPsWriter_registerWaitForMatchedSubscriptionDataCallback(
            rw, PRESPsWriter_waitForUnblock, nullptr, remoteReaderCursor, &waiting, semaphore);
    } else {
        registered = PRESPsWriter_registerWaitForAckCallback(
            rw, PRESPsWriter_waitForUnblock, nullptr, semaphore, identity, kind, &waiting, worker);
    }
    if (registered != PRES_RETURN_OK) {
        return waiting == 0 && registered == PRES_RETURN_ERROR ? PRES_RETURN_OK : registered;
    }
    int32_t delay = 0;
    if (!timeoutDelay(rw, &delay)) {
        withdrawWaiter(rw, semaphore, worker);
        (void)PRESPsWriter_unregisterWaitForCallback(nullptr, rw, semaphore);
        return PRES_RETURN_ERROR;
    }
    open.close();
    const int taken = takeSemaphore(semaphore, timeout);
    if (taken == PRES_RETURN_TIMEOUT) {
        sleepSeconds(delay);
    }
    if (!open.open()) {
        return PRES_RETURN_ERROR;
    }
    rw = open.rw();
    if (!enabled(rw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, writerTable());
        return PRES_RETURN_ERROR;
    }
    int signalled = 0;
    withdrawWaiter(rw, semaphore, worker);
    (void)PRESPsWriter_unregisterWaitForCallback(&signalled, rw, semaphore);
    if (taken == PRES_RETURN_TIMEOUT && signalled != 0) {
        consumeLateGive(semaphore);
    }
    return taken;
}

int PRESPsWriter_waitForAcknowledgments(struct PRESLocalEndpoint *writer,
                                        const struct MOXNtpTime *timeout,
                                        struct REDAWorker *worker) {
    return PRESPsWriter_waitFor(writer, PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS, nullptr, nullptr,
                                timeout, worker);
}

int PRESPsWriter_waitForSampleAcknowledgment(struct PRESLocalEndpoint *writer,
                                             const struct PRESSampleIdentity *identity,
                                             const struct MOXNtpTime *timeout,
                                             struct REDAWorker *worker) {
    return PRESPsWriter_waitFor(writer, PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS, identity, nullptr,
                                timeout, worker);
}

int PRESPsWriter_waitForAsynchPub(struct PRESLocalEndpoint *writer,
                                  const struct MOXNtpTime *timeout, struct REDAWorker *worker) {
    return PRESPsWriter_waitFor(writer, PRES_PS_WRITER_WAIT_FOR_ASYNCH_PUB, nullptr, nullptr,
                                timeout, worker);
}

int PRESPsWriter_waitForMatchedSubscriptionData(struct PRESLocalEndpoint *writer,
                                                void **remoteReaderRW,
                                                struct REDACursor *remoteReaderCursor,
                                                struct REDAWorker *worker) {
    const auto openReader = [&]() -> PRESPsServiceRemoteReaderRW * {
        auto *r = static_cast<PRESPsServiceRemoteReaderRW *>(
            REDACursor_modifyReadWriteArea(remoteReaderCursor, nullptr));
        if (r == nullptr) {
            PRESLog_exceptionTemplate(kSubmodule,
                                      &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                      "in \"%s\" table", "pres psRemoteReader");
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "remote reader");
        }
        *remoteReaderRW = r;
        return r;
    };
    PRESPsServiceRemoteReaderRW *reader = openReader();
    if (reader == nullptr) {
        return PRES_RETURN_ERROR;
    }
    const char *name = worker != nullptr ? worker->name : nullptr;
    if (writer == nullptr || reader->matchUpdatePending == 0 ||
        (name != nullptr &&
         (std::strstr(name, "Evt") != nullptr || std::strstr(name, "Rcv") != nullptr))) {
        return PRES_RETURN_OK;
    }
    for (int32_t i = 0; i < kMatchedDataWaits; ++i) {
        if (reader->asserted == 0) {
            return PRES_RETURN_NOT_FOUND;
        }
        (void)REDACursor_finishReadWriteArea(remoteReaderCursor);
        const MOXNtpTime five{5, 0};
        const int result =
            PRESPsWriter_waitFor(writer, PRES_PS_WRITER_WAIT_FOR_MATCHED_SUBSCRIPTION_DATA, nullptr,
                                 remoteReaderCursor, &five, worker);
        if (result != PRES_RETURN_OK) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "wait for up-to-date matched subscription data");
            return result;
        }
        reader = openReader();
        if (reader == nullptr) {
            return PRES_RETURN_ERROR;
        }
        if (reader->matchUpdatePending == 0) {
            return PRES_RETURN_OK;
        }
    }
    PRESLog_exception(
        kSubmodule, &MOX_LOG_GET_FAILURE_s,
        "matched subscription data. The remote reader's property is being "
        "frequently updated and an up-to-date value cannot be obtained and returned.");
    return PRES_RETURN_TIMEOUT;
}

int PRESPsWriterGroup_waitFor(void *publisher, int32_t kind, const struct MOXNtpTime *timeout,
                              struct REDAWorker *worker) {
    PRESGroupHead *head = groupHead(publisher);
    auto *me = reinterpret_cast<PRESPsService *>(head->service);
    ServiceCursor groups(me->cursors.writerGroup[kPublisherWaitCursor], publisherTable(), worker);
    if (!groups || !groups.gotoReference(&head->selfReference)) {
        return PRES_RETURN_ERROR;
    }
    const auto openGroup = [&]() -> PRESPsServiceWriterGroupRW * {
        auto *g = static_cast<PRESPsServiceWriterGroupRW *>(
            REDACursor_modifyReadWriteArea(groups.get(), nullptr));
        if (g == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, publisherTable());
        }
        return g;
    };
    PRESPsServiceWriterGroupRW *group = openGroup();
    if (group == nullptr) {
        return PRES_RETURN_ERROR;
    }
    if (group->group == nullptr || groupHead(group->group)->entity.state != 1) {
        (void)REDACursor_finishReadWriteArea(groups.get());
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, publisherTable());
        return PRES_RETURN_ERROR;
    }
    auto *node = static_cast<PRESPsWriterGroupWaitForNode *>(REDAFastBufferPool_getBufferWithSize(
        me->pools[PRES_PS_SERVICE_POOL_WRITER_GROUP_WAIT_FOR], -1));
    if (node == nullptr) {
        (void)REDACursor_finishReadWriteArea(groups.get());
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "writerGroupWaitForNode");
        return PRES_RETURN_OUT_OF_RESOURCES;
    }
    std::memset(node, 0, sizeof(*node));
    node->semaphore = workerSemaphore(me, worker);
    if (node->semaphore == nullptr) {
        REDAFastBufferPool_returnBuffer(me->pools[PRES_PS_SERVICE_POOL_WRITER_GROUP_WAIT_FOR],
                                        node);
        (void)REDACursor_finishReadWriteArea(groups.get());
        return PRES_RETURN_ERROR;
    }
    consumeLateGive(node->semaphore); // as for one writer
    const uint32_t groupOid = head->entity.guid.objectId;
    const REDAWeakReference self = head->selfReference;
    // Every writer of the publisher, in key order, registers the node.
    ServiceCursor writers(me->cursors.writer[kPublisherWaitCursor], writerTable(), worker);
    int32_t delay = 0;
    int last = PRES_RETURN_OK;
    bool delayRead = true;
    const auto eachWriter = [&](auto &&f) {
        const PRESPsServiceLocalEndpointKey start{groupOid, 0};
        if (!writers || !REDACursor_gotoKeyLargerOrEqual(writers.get(), nullptr, &start)) {
            return;
        }
        do {
            const auto *key = static_cast<const PRESPsServiceLocalEndpointKey *>(
                REDACursor_getKeyFnc(writers.get()));
            if (key == nullptr || key->groupOid != groupOid) {
                return;
            }
            auto *rw = static_cast<PRESPsServiceWriterRW *>(
                REDACursor_modifyReadWriteArea(writers.get(), nullptr));
            if (rw == nullptr) {
                continue;
            }
            f(rw);
            (void)REDACursor_finishReadWriteArea(writers.get());
        } while (REDACursor_gotoNextFnc(writers.get()));
    };
    eachWriter([&](PRESPsServiceWriterRW *rw) {
        if (!enabled(rw) || !delayRead) {
            return;
        }
        const bool eligible = kind == PRES_PS_WRITER_WAIT_FOR_ASYNCH_PUB
                                  ? rw->flowController != nullptr
                                  : rw->reliability.kind == kReliable;
        if (eligible) {
            int waiting = 0;
            last = PRESPsWriter_registerWaitForAckCallback(rw, PRESPsWriterGroup_waitForUnblock,
                                                           &self, node->semaphore, nullptr, kind,
                                                           &waiting, worker);
            if (last == PRES_RETURN_OK) {
                ++node->pendingWriterCount;
            }
        }
        delayRead = timeoutDelay(rw, &delay);
    });
    const auto withdraw = [&]() {
        eachWriter([&](PRESPsServiceWriterRW *rw) {
            if (enabled(rw)) {
                withdrawWaiter(rw, node->semaphore, worker);
                (void)PRESPsWriter_unregisterWaitForCallback(nullptr, rw, node->semaphore);
            }
        });
    };
    const auto release = [&]() {
        if (node->node.list != nullptr) {
            REDAInlineList_removeNodeEA(&group->waitForList, &node->node);
        }
        REDAFastBufferPool_returnBuffer(me->pools[PRES_PS_SERVICE_POOL_WRITER_GROUP_WAIT_FOR],
                                        node);
    };
    if (!delayRead) {
        withdraw();
        release();
        (void)REDACursor_finishReadWriteArea(groups.get());
        return PRES_RETURN_ERROR;
    }
    if (node->pendingWriterCount == 0) {
        release();
        (void)REDACursor_finishReadWriteArea(groups.get());
        return PRES_RETURN_OK;
    }
    REDAInlineList_addNodeToBackEA(&group->waitForList, &node->node);
    (void)REDACursor_finishReadWriteArea(groups.get());
    int result = takeSemaphore(node->semaphore, timeout);
    if (result == PRES_RETURN_TIMEOUT) {
        sleepSeconds(delay);
    }
    group = openGroup();
    if (group == nullptr) {
        return PRES_RETURN_ERROR;
    }
    if (result == PRES_RETURN_OK &&
        (group->group == nullptr || groupHead(group->group)->entity.state != 1)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, publisherTable());
        result = PRES_RETURN_ERROR;
    }
    if (result == PRES_RETURN_TIMEOUT && node->pendingWriterCount == 0) {
        consumeLateGive(node->semaphore);
    }
    withdraw();
    release();
    (void)REDACursor_finishReadWriteArea(groups.get());
    (void)last;
    return result;
}

int PRESPsWriterGroup_waitForAcknowledgments(void *publisher, const struct MOXNtpTime *timeout,
                                             struct REDAWorker *worker) {
    return PRESPsWriterGroup_waitFor(publisher, PRES_PS_WRITER_WAIT_FOR_ACKNOWLEDGMENTS, timeout,
                                     worker);
}

int PRESPsWriterGroup_waitForAsynchPub(void *publisher, const struct MOXNtpTime *timeout,
                                       struct REDAWorker *worker) {
    return PRESPsWriterGroup_waitFor(publisher, PRES_PS_WRITER_WAIT_FOR_ASYNCH_PUB, timeout,
                                     worker);
}

int PRESWriter_isSampleAppAck(struct PRESLocalEndpoint *writer, int *acknowledged,
                              const struct PRESSampleIdentity *identity,
                              struct REDAWorker *worker) {
    OpenWriter open(serviceOf(writer), kQueryCursor, writer->head.selfReference, worker);
    PRESPsServiceWriterRW *rw = open.rw();
    if (rw == nullptr || !enabled(rw)) {
        return PRES_RETURN_ERROR;
    }
    int reason = 0;
    const PRESOriginalWriterInfo info{identity->guid, identity->sn};
    if (!PRESWriterHistoryDriver_isSampleAppAck(rw->historyDriver, &reason, acknowledged, &info,
                                                worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "isSampleAppAck");
        return PRES_RETURN_ERROR;
    }
    return PRES_RETURN_OK;
}

int PRESWriter_getSessionSampleCount(struct PRESLocalEndpoint *writer, int *count,
                                     int32_t sessionId, struct REDAWorker *worker) {
    OpenWriter open(serviceOf(writer), kQueryCursor, writer->head.selfReference, worker);
    PRESPsServiceWriterRW *rw = open.rw();
    if (rw == nullptr || !enabled(rw)) {
        return PRES_RETURN_ERROR;
    }
    int reason = 0;
    int32_t value = 0;
    if (!PRESWriterHistoryDriver_getSessionSampleCount(rw->historyDriver, &reason, &value,
                                                       sessionId, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "getSessionSampleCount");
        return PRES_RETURN_ERROR;
    }
    *count = value;
    return PRES_RETURN_OK;
}

} // extern "C"
