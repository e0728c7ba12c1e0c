// Diagnostic snapshots of worker factories, workers and exclusive areas.
#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"
#include "string/BarePrint.h"

extern "C" {

struct REDAWorkerFactoryInfo *REDAWorkerFactoryInfo_new(struct REDAWorkerFactory *f) {
    REDAWorkerFactoryInfo *info = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&info, struct REDAWorkerFactoryInfo)) {
        return nullptr;
    }
    info->factory = f;
    info->workerCount = f->workers.size;
    info->maximumObjectsPerWorker = f->maximum;
    info->objectPerWorkerCount = REDAWorkerFactory_getObjectPerWorkerCount(f);
    return info;
}

void REDAWorkerFactoryInfo_delete(struct REDAWorkerFactoryInfo *info) {
    MOXOsapiHeap_freeStructure(info);
}

void REDAWorkerFactoryInfo_print(const struct REDAWorkerFactoryInfo *info, int indent) {
    REDAString_printSpace(indent);
    REDAPrint_bare("WORKERFACTORYINFO FOR WORKERFACTORY 0x%p\n",
                   static_cast<void *>(info->factory));
    REDAString_printSpace(indent);
    REDAPrint_bare("  there are %d workers in the worker factory\n", info->workerCount);
    REDAString_printSpace(indent);
    REDAPrint_bare("  maximum number of object per worker is %d\n", info->maximumObjectsPerWorker);
    REDAString_printSpace(indent);
    REDAPrint_bare("  there are %d object per worker in the worker factory\n",
                   info->objectPerWorkerCount);
}

struct REDAWorkerInfo *REDAWorkerInfo_new(struct REDAWorker *worker) {
    REDAWorkerInfo *info = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&info, struct REDAWorkerInfo)) {
        return nullptr;
    }
    info->worker = worker;
    if (worker->name != nullptr) {
        info->name = REDAString_duplicate(worker->name);
        if (info->name == nullptr) {
            REDALog_exception(REDA_SUBMODULE_MASK_WORKER, &MOX_LOG_INIT_FAILURE_s,
                              "Duplicate Worker Info Name");
            MOXOsapiHeap_freeStructure(info);
            return nullptr;
        }
    }
    info->enteredAreaCount = worker->enteredAreas.size;
    info->currentAreaLevel = worker->currentArea != nullptr ? worker->currentArea->level : 0;
    info->objectCount = REDAWorker_getObjectCount(worker);
    return info;
}

void REDAWorkerInfo_delete(struct REDAWorkerInfo *info) {
    if (info == nullptr) {
        return;
    }
    MOXOsapiHeap_freeString(info->name);
    MOXOsapiHeap_freeStructure(info);
}

void REDAWorkerInfo_print(const struct REDAWorkerInfo *info, int indent) {
    REDAString_printSpace(indent);
    REDAPrint_bare("WORKERINFO FOR WORKER 0x%p %s\n", static_cast<void *>(info->worker),
                   info->name != nullptr ? info->name : "");
    REDAString_printSpace(indent);
    REDAPrint_bare("  this worker has entered %d exclusive areas\n", info->enteredAreaCount);
    REDAString_printSpace(indent);
    REDAPrint_bare("  highest level of exclusive area entered is %d\n", info->currentAreaLevel);
    REDAString_printSpace(indent);
    REDAPrint_bare("  there are %d worker specific objects in this worker\n", info->objectCount);
}

struct REDAExclusiveAreaInfo *REDAExclusiveAreaInfo_new(struct REDAExclusiveArea *area) {
    REDAExclusiveAreaInfo *info = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&info, struct REDAExclusiveAreaInfo)) {
        return nullptr;
    }
    info->area = area;
    info->enteredCount = area->enteredCount;
    info->level = area->level;
    info->referenceCount = REDAExclusiveArea_getReferenceCount(area);
    if (area->owner != nullptr) {
        info->ownerInfo = REDAWorkerInfo_new(area->owner);
        if (info->ownerInfo == nullptr) {
            MOXOsapiHeap_freeStructure(info);
            return nullptr;
        }
    }
    return info;
}

void REDAExclusiveAreaInfo_delete(struct REDAExclusiveAreaInfo *info) {
    if (info == nullptr) {
        return;
    }
    REDAWorkerInfo_delete(info->ownerInfo);
    MOXOsapiHeap_freeStructure(info);
}

void REDAExclusiveAreaInfo_print(const struct REDAExclusiveAreaInfo *info, int indent) {
    REDAString_printSpace(indent);
    REDAPrint_bare("EXCLUSIVEAREAINFO FOR EXCLUSIVEAREA 0x%p\n", static_cast<void *>(info->area));
    REDAString_printSpace(indent);
    REDAPrint_bare("  level is %d\n", info->level);
    REDAString_printSpace(indent);
    REDAPrint_bare("  ref count is %d\n", info->referenceCount);
    if (info->ownerInfo != nullptr) {
        REDAWorkerInfo_print(info->ownerInfo, indent + 2);
        REDAString_printSpace(indent);
        REDAPrint_bare("  worker has entered this exclusive area %d times\n", info->enteredCount);
    } else {
        REDAString_printSpace(indent);
        REDAPrint_bare("  there are no workers in this exclusive area\n");
    }
}

} // extern "C"
