// Per-worker transport statistics.
#include "common/WorkerStat.h"
#include "common/CommonSubmodule.h"
#include "log/TransportLog.h"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "reda/objectPerWorker.hpp"
#include "reda/reda_log.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"

namespace {

void printTime(const MOXNtpTime &time, const char *name, int indent) {
    REDAString_printIndent(indent);
    PAVO_TransportLog_print("%s: {%lld, %u}\n", name, static_cast<long long>(time.sec), time.frac);
}

void printCounter(uint64_t value, const char *name, int indent) {
    const REDASequenceNumber sn = {static_cast<int32_t>(value >> 32),
                                   static_cast<uint32_t>(value & 0xFFFFFFFFu)};
    REDASequenceNumber_print(&sn, name, indent);
}

struct StatReport {
    static void outOfHeap(int size) {
        PAVO_TransportLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, size);
    }
    static void createFailed() {
        PAVO_TransportLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
    }
    static void preconditionFailed() {
        PAVO_TransportLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "manager == NULL");
    }
};

using Stat = pavo::reda::ObjectPerWorker<PAVO_Transport_WorkerStat, StatReport>;

} // namespace

namespace pavo::transport {

PAVO_Transport_WorkerStat *workerStat(REDAWorker *worker, int submodule) {
    if (worker == nullptr ||
        !MOXLog_isEnabled(PAVO_Transport_Log_g_instrumentationMask,
                          PAVO_Transport_Log_g_submoduleMask, PAVO_TRANSPORT_LOG_BIT_STATISTICS,
                          static_cast<uint32_t>(submodule))) {
        return nullptr;
    }
    return Stat::of(PAVO_TRANSPORT_STAT_PER_WORKER, worker);
}

void stampTime(MOXNtpTime *field, MOXClock *clock, int submodule) {
    if (field == nullptr || clock == nullptr) {
        return;
    }
    if (!clock->getTime(clock, field)) {
        PAVO_TransportLog_messageParamString(MOX_LOG_BIT_WARN, submodule,
                                             &MOX_LOG_FAILED_TO_GET_TEMPLATE, "Time\n");
    }
}

} // namespace pavo::transport

extern "C" {

struct REDAObjectPerWorker *PAVO_TRANSPORT_STAT_PER_WORKER = nullptr;

int PAVO_Transport_WorkerStat_init(struct REDAWorkerFactory *worker_factory) {
    return Stat::init(PAVO_TRANSPORT_STAT_PER_WORKER, worker_factory);
}

void PAVO_Transport_WorkerStat_finalize(struct REDAWorkerFactory *worker_factory,
                                        struct REDAWorker *worker) {
    Stat::finalize(PAVO_TRANSPORT_STAT_PER_WORKER, worker_factory, worker);
}

void PAVO_Transport_WorkerStat_print(const PAVO_Transport_WorkerStat *stat, const char *name,
                                     int indent) {
    REDAString_printIndent(indent);
    if (name != nullptr) {
        PAVO_TransportLog_print("%s:\n", name);
    } else {
        PAVO_TransportLog_print("\n");
    }
    if (stat == nullptr) {
        return;
    }
    printCounter(stat->sent, "sent", indent + 1);
    printCounter(stat->received, "received", indent + 1);
    REDAString_printIndent(indent + 1);
    PAVO_TransportLog_print("send\n");
    printTime(stat->timeTransportSendEntered, "timeTransportSendEntered", indent + 2);
    printTime(stat->timeTransportSendSignaled, "timeTransportSendSignaled", indent + 2);
    printTime(stat->timeTransportSendExited, "timeTransportSendExited", indent + 2);
    REDAString_printIndent(indent + 1);
    PAVO_TransportLog_print("receive\n");
    printTime(stat->timeTransportReceiveEntered, "timeTransportReceiveEntered", indent + 2);
    printTime(stat->timeTransportReceiveSignaled, "timeTransportReceiveSignaled", indent + 2);
    printTime(stat->timeTransportReceiveExited, "timeTransportReceiveExited", indent + 2);
}

} // extern "C"
