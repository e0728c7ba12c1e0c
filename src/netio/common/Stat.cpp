// Per-worker network statistics.
#include <cstring>

#include "log/NetioLog.h"
#include "netio/netio_stat.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/reda_log.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"

namespace {

constexpr int kSubmodule = MOX_NETIO_SUBMODULE_MASK_COMMON;

void *newStat(void *, REDAWorker *) {
    return MOXNetioWorkerStat_new();
}

void deleteStat(void *object, void *, REDAWorker *) {
    MOXNetioWorkerStat_delete(static_cast<MOXNetioWorkerStat *>(object));
}

// The time's first eight bytes shown as two 32-bit words, as the sequence
// number print shows them.
void printTime(const MOXNtpTime &time, const char *name, int indent) {
    static_assert(sizeof(REDASequenceNumber) == 8 && sizeof(MOXNtpTime) >= 8);
    REDASequenceNumber words;
    std::memcpy(&words, &time, sizeof words);
    REDASequenceNumber_print(&words, name, indent);
}

} // namespace

extern "C" {

struct REDAObjectPerWorker *MOX_NETIO_STAT_PER_WORKER = nullptr;

struct MOXNetioWorkerStat *MOXNetioWorkerStat_new(void) {
    MOXNetioWorkerStat *stat = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&stat, struct MOXNetioWorkerStat)) {
        MOXNetioLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXNetioWorkerStat)));
        return nullptr;
    }
    return stat;
}

void MOXNetioWorkerStat_delete(struct MOXNetioWorkerStat *stat) {
    MOXOsapiHeap_freeStructure(stat);
}

int MOXNetioWorkerStat_init(struct REDAWorkerFactory *workerFactory) {
    REDAObjectPerWorker *kind =
        workerFactory != nullptr
            ? REDAWorkerFactory_createObjectPerWorker(workerFactory, nullptr, newStat, nullptr,
                                                      deleteStat, nullptr)
            : nullptr;
    if (kind == nullptr) {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
        return 0;
    }
    // Threads that record statistics read the descriptor without a lock.
    pavo::storeRelease(MOX_NETIO_STAT_PER_WORKER, kind);
    return 1;
}

void MOXNetioWorkerStat_finalize(struct REDAWorkerFactory *workerFactory,
                                 struct REDAWorker *worker) {
    if (workerFactory == nullptr || worker == nullptr) {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return;
    }
    REDAObjectPerWorker *kind = pavo::exchange(MOX_NETIO_STAT_PER_WORKER, nullptr);
    if (kind != nullptr) {
        REDAWorkerFactory_destroyObjectPerWorker(workerFactory, kind, worker);
    }
}

void MOXNetioWorkerStat_print(const struct MOXNetioWorkerStat *stat, const char *name, int indent) {
    REDAString_printIndent(indent);
    if (name != nullptr) {
        MOXNetioLog_print("%s:\n", name);
    } else {
        MOXNetioLog_print("\n");
    }
    if (stat == nullptr) {
        return;
    }
    REDASequenceNumber_print(&stat->sent, "sent", indent + 1);
    REDASequenceNumber_print(&stat->received, "received", indent + 1);
    REDAString_printIndent(indent + 1);
    MOXNetioLog_print("send\n");
    printTime(stat->timeSendEntered, "timeSendEntered", indent + 2);
    printTime(stat->timeSendExited, "timeSendExited", indent + 2);
    REDAString_printIndent(indent + 1);
    MOXNetioLog_print("receive\n");
    printTime(stat->timeReceiveEntered, "timeReceiveEntered", indent + 2);
    printTime(stat->timeReceiveExited, "timeReceiveExited", indent + 2);
}

} // extern "C"
