// Per-worker network statistics.
#include <cstring>

#include "common/CommonSubmodule.h"
#include "log/NetioLog.h"
#include "netio/netio_stat.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/objectPerWorker.hpp"
#include "reda/reda_log.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"

namespace {

// The time's first eight bytes shown as two 32-bit words, as the sequence
// number print shows them.
void printTime(const MOXNtpTime &time, const char *name, int indent) {
    static_assert(sizeof(REDASequenceNumber) == 8 && sizeof(MOXNtpTime) >= 8);
    REDASequenceNumber words;
    std::memcpy(&words, &time, sizeof words);
    REDASequenceNumber_print(&words, name, indent);
}

struct StatReport {
    static void outOfHeap(int size) {
        MOXNetioLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, size);
    }
    static void createFailed() {
        MOXNetioLog_exception(kSubmodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
    }
    static void preconditionFailed() {
        MOXNetioLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
    }
};

using Stat = pavo::reda::ObjectPerWorker<MOXNetioWorkerStat, StatReport>;

} // namespace

extern "C" {

struct REDAObjectPerWorker *MOX_NETIO_STAT_PER_WORKER = nullptr;

struct MOXNetioWorkerStat *MOXNetioWorkerStat_new(void) {
    return Stat::allocate();
}

void MOXNetioWorkerStat_delete(struct MOXNetioWorkerStat *stat) {
    Stat::destroy(stat);
}

int MOXNetioWorkerStat_init(struct REDAWorkerFactory *workerFactory) {
    return Stat::init(MOX_NETIO_STAT_PER_WORKER, workerFactory);
}

void MOXNetioWorkerStat_finalize(struct REDAWorkerFactory *workerFactory,
                                 struct REDAWorker *worker) {
    Stat::finalize(MOX_NETIO_STAT_PER_WORKER, workerFactory, worker);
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
