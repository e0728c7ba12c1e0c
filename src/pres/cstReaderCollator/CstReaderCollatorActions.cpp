// Dispose and unregister actions of the keyed reader queue: a writer leaving
// an instance, and a dispose or unregister that is not stored as a sample.
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "pres/generationCount.hpp"
#include "reda/reda_fastBuffer.h"

namespace {

using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;
using Writer = PRESCstReaderCollatorRemoteWriterQueue;

bool isActive(const Writer *w) {
    return w->inactiveSince.sec == 0 && w->inactiveSince.frac == 0;
}

} // namespace

extern "C" {

int PRESCstReaderCollator_removeRemoteWriterInstance(
    PRESCstReaderCollator *c, Registered *r, Writer *writer, const MOXNtpTime *sourceTimestamp,
    const MOXNtpTime *receptionTimestamp, const MOXNtpTime *receptionTime,
    uint32_t *readConditionStates, uint32_t *queryConditionStates,
    const PRESSampleSignature *sampleSignature, REDAWorker *worker) {
    PRESCstReaderCollatorKeyedEntry *k = r->instance;
    PRESCstReaderCollatorRemoteWriterEntry *record =
        PRESCstReaderCollator_findRemoteWriterPerInstanceByGuid(k, &writer->writerGuid);
    if (record == nullptr) {
        return 0;
    }
    if (PRESCstReaderCollatorRemoteWriterInstance *touch = record->touchNode) {
        if (writer->touchCursor == touch) {
            writer->touchCursor = nullptr;
        }
        if (touch->node.list != nullptr) {
            REDAInlineList_removeNodeEA(touch->node.list, &touch->node);
        }
        REDAFastBufferPool_returnBuffer(c->instancePerRemoteWriterPool, touch);
        record->touchNode = nullptr;
    }
    int added = 0;
    if (isActive(writer)) {
        if (r->aliveWriterCount > 0 && --r->aliveWriterCount == 0) {
            bool noWriters = false;
            if (r->instanceState == PRES_INSTANCE_STATE_ALIVE) {
                noWriters = true;
            } else if (r->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED &&
                       c->property.propagateUnregisterOfDisposedInstances) {
                PRESCstReaderCollator_removeInvalidDataSample(c, r, queryConditionStates, worker);
                pavo::pres::nextGeneration(r->disposedGenerationCount);
                noWriters = true;
            }
            if (noWriters) {
                // The no-writers samples delay counts from here.
                r->stateChangeTime = *receptionTime;
                PRESCstReaderCollator_changeInstanceState(
                    c, r, r->viewState, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                    queryConditionStates, receptionTime,
                    "removeRemoteWriterInstance ALIVE->NO_WRITERS");
                PRESCstReaderCollator_updateInstanceInIndexManager(c, r);
                PRESCstReaderCollator_addInvalidDataSample(
                    c, &added, r, sourceTimestamp, receptionTimestamp, receptionTime,
                    &writer->writerGuid, &writer->virtualGuid, nullptr, queryConditionStates,
                    sampleSignature, worker);
                PRESCstReaderCollator_pruneAndUpdate(
                    c, receptionTime, 0, 1, k->keyHash.value,
                    PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS,
                    &c->property.readerDataLifecycle.autopurgeNoWriterSamplesDelay, 0, nullptr,
                    queryConditionStates, worker);
                r->lastDataTime = MOXNtpTime{0, 0};
            }
        }
        if (c->property.ownershipKind == 1 &&
            pavo::pres::collator::compareGuid(k->ownerGuid, writer->writerGuid) == 0) {
            if (c->deadlineFinite) {
                PRESCstReaderCollatorKeyedEntry_recalculateInstanceOwnership(k, 1);
            } else {
                k->ownerGuid = MIGRtpsGuid{0, 0, 0, 0};
                k->ownerVirtualGuid = MIGRtpsGuid{0, 0, 0, 0};
                k->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
            }
        }
    }
    REDAInlineList_removeNodeEA(&k->remoteWriters, &record->node);
    REDAFastBufferPool_returnBuffer(c->remoteWriterPerInstancePool, record);
    PRESCstReaderCollator_autoPurgeInstance(c, r, 3, worker);
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
    return added;
}

void PRESCstReaderCollator_handleDisposeUnregisterActions(
    PRESCstReaderCollator *c, PRESCstReaderCollatorEntry *entry, Registered *r,
    const MOXNtpTime *receptionTimestamp, const MOXNtpTime *receptionTime, Writer *writer,
    uint32_t *readConditionStates, uint32_t *queryConditionStates, REDAWorker *worker) {
    const int32_t status = entry->lifecycleBits & 3;
    const PRESCstReaderCollatorSample *first =
        reinterpret_cast<const PRESCstReaderCollatorSample *>(
            REDAInlineList_getFirst(&entry->samples));
    const MOXNtpTime *sourceTimestamp =
        first != nullptr && first->sourceTimestampSet ? &first->sourceTimestamp : nullptr;
    const auto leave = [&]() {
        if (writer != nullptr) {
            PRESCstReaderCollator_removeRemoteWriterInstance(
                c, r, writer, sourceTimestamp, receptionTimestamp, receptionTime, nullptr,
                queryConditionStates, entry->sampleSignature, worker);
        }
    };
    bool dispose = false;
    if (status == 1) {
        leave();
    } else if (status != 0) {
        switch (r->instanceState) {
        case PRES_INSTANCE_STATE_ALIVE:
        case 0:
            dispose = true;
            break;
        case PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS:
            if (c->property.propagateDisposeOfUnregisteredInstances) {
                PRESCstReaderCollator_removeInvalidDataSample(c, r, queryConditionStates, worker);
                pavo::pres::nextGeneration(r->noWritersGenerationCount);
                if (r->viewState != PRES_VIEW_STATE_NEW) {
                    PRESCstReaderCollator_changeInstanceState(
                        c, r, PRES_VIEW_STATE_NEW, r->instanceState, queryConditionStates,
                        receptionTime, "handleDisposeUnregisterActions NO_WRITERS->NEW");
                    PRESCstReaderCollator_updateInstanceInIndexManager(c, r);
                }
                dispose = true;
                break;
            }
            [[fallthrough]];
        default: // disposed already, or a no-writers instance that stays so
            if (status == 3) {
                leave();
            }
            break;
        }
    }
    if (dispose) {
        PRESCstReaderCollator_changeInstanceState(
            c, r, r->viewState != 0 ? r->viewState : PRES_VIEW_STATE_NEW,
            PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED, queryConditionStates, receptionTime,
            "handleDisposeUnregisterActions ->DISPOSED");
        r->stateChangeTime = *receptionTime;
        PRESCstReaderCollator_updateInstanceInIndexManager(c, r);
        int added = 0;
        PRESCstReaderCollator_addInvalidDataSample(
            c, &added, r, sourceTimestamp, receptionTimestamp, receptionTime,
            writer != nullptr ? &writer->writerGuid : nullptr,
            writer != nullptr ? &writer->virtualGuid : nullptr, nullptr, queryConditionStates,
            entry->sampleSignature, worker);
        r->lastDataTime = MOXNtpTime{0, 0};
        // The writer's leaving may purge the instance: the pruning works
        // from a copy of its key hash.
        const MIGRtpsKeyHash key = r->instance->keyHash;
        if (status == 3) {
            leave();
        }
        PRESCstReaderCollator_pruneAndUpdate(
            c, receptionTime, 0, 1, key.value, PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED,
            &c->property.readerDataLifecycle.autopurgeDisposedSamplesDelay, 0, nullptr,
            queryConditionStates, worker);
    }
    if (readConditionStates != nullptr) {
        *readConditionStates = c->readConditionStates;
    }
}

} // extern "C"
