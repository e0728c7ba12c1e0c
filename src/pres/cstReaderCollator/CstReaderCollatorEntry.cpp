// Entries and samples of the keyed reader queue: taken from their pools,
// initialised, and given back with their data objects.
#include <cstring>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "pres/pres_typePlugin.h"
#include "reda/fastBuffer.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/sequenceNumber.hpp"

using pavo::pres::collator::kSubmodule;

namespace {

using pavo::reda::kSnUnknown;

// The embedded sample of an entry just zeroed whole.
void initializeSample(PRESCstReaderCollatorEntry *entry, PRESCstReaderCollatorSample *sample) {
    sample->topicQuerySampleCount = -1;
    sample->entry = entry;
    sample->sampleState = PRES_SAMPLE_STATE_NOT_READ;
}

// An entry goes back to its pool cleared, so that the next get finds it
// zeroed; the returning thread has most of its lines at hand.
void recycleEntry(PRESCstReaderCollator *c, PRESCstReaderCollatorEntry *entry) {
    std::memset(entry, 0, sizeof(*entry));
    pavo::reda::poolReturn(c->entryPool, entry);
}

void countSample(PRESCstReaderCollator *c, int delta) {
    c->sampleCount += delta;
    PRESPsDataReaderCacheStatus *status = c->base.cacheStatus;
    status->sampleCount = c->sampleCount;
    if (status->sampleCount > status->sampleCountPeak) {
        status->sampleCountPeak = status->sampleCount;
    }
}

void returnUserSample(PRESCstReaderCollator *c, PRESCstReaderCollatorSample *sample) {
    const PRESTypePlugin *tp = c->base.typePlugin;
    if (sample->lentPayload != nullptr) {
        // The transport's buffer the data pointed into.
        if (c->base.decodeBufferPool != nullptr) {
            REDAFastBufferPool_returnBuffer(c->base.decodeBufferPool, sample->lentPayload);
        }
        sample->lentPayload = nullptr;
    }
    if ((sample->validData || sample->keyOnly) && sample->userSample != nullptr &&
        sample->userSample != c->sharedSample && tp->returnSample != nullptr) {
        tp->returnSample(c->typePluginEndpointData, sample->userSample, sample->userSampleBuffer);
    }
    sample->userSample = nullptr;
    sample->userSampleBuffer = nullptr;
}

// A committed sample that leaves unread will never be read: it is
// acknowledged for the application, on its virtual writer and, for a relayed
// sample, by its own number on the relay's virtual writer. Returns the
// virtual writers whose acknowledgements changed (second may be NULL).
void autoAcknowledge(PRESCstReaderCollator *c, PRESCstReaderCollatorEntry *entry,
                     const PRESCstReaderCollatorSample *sample, int32_t persistNow,
                     PRESReaderQueueVirtualWriter **changed, REDAWorker *worker) {
    changed[0] = nullptr;
    changed[1] = nullptr;
    if (!entry->autoAcknowledge || c->virtualWriterList == nullptr ||
        sample->sampleState != PRES_SAMPLE_STATE_NOT_READ) {
        return;
    }
    const auto acknowledge = [&](PRESReaderQueueVirtualWriter *vw, const MIGRtpsGuid &guid,
                                 const REDASequenceNumber &number) {
        int acked = 0;
        if (!PRESCstReaderCollator_acknowledgeVirtualSample(c, &acked, vw, &guid, &number, nullptr,
                                                            persistNow, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "automatically acknowledge sample");
            return static_cast<PRESReaderQueueVirtualWriter *>(nullptr);
        }
        return acked ? (vw != nullptr ? vw
                                      : PRESReaderQueueVirtualWriterList_findVirtualWriter(
                                            c->virtualWriterList, &guid))
                     : nullptr;
    };
    PRESReaderQueueVirtualWriter *vw = entry->virtualWriter;
    if (vw != nullptr &&
        pavo::pres::collator::compareGuid(vw->virtualGuid, sample->virtualWriterGuid) != 0) {
        vw = nullptr;
    }
    changed[0] = acknowledge(vw, sample->virtualWriterGuid, sample->virtualSequenceNumber);
    // The relay numbered the sample too; its own virtual writer (known by
    // the GUID the entry copied, the queue itself may be gone) waits for
    // that number as well.
    if (entry->hasRemoteWriterQueue &&
        pavo::pres::collator::compareGuid(entry->writerVirtualGuid, entry->originalWriterGuid) !=
            0 &&
        sample->sequenceNumber.high != -1) {
        PRESReaderQueueVirtualWriter *relay = PRESReaderQueueVirtualWriterList_findVirtualWriter(
            c->virtualWriterList, &entry->writerVirtualGuid);
        if (relay != nullptr && relay != changed[0] && relay != vw) {
            changed[1] = acknowledge(relay, entry->writerVirtualGuid, sample->sequenceNumber);
        }
    }
}

} // namespace

extern "C" {

PRESCstReaderCollatorEntry *
PRESCstReaderCollator_getCollatorEntry(PRESCstReaderCollator *c, int32_t *failKind,
                                       int withEmbeddedSample, int validData, int keyOnly,
                                       int getSampleObject, int countSample_) {
    if (failKind != nullptr) {
        *failKind = 0;
    }
    if (countSample_ && c->maxSamples != -1 && c->sampleCount >= c->maxSamples) {
        if (failKind != nullptr) {
            *failKind = 1;
        }
        return nullptr;
    }
    auto *entry = static_cast<PRESCstReaderCollatorEntry *>(pavo::reda::poolGet(c->entryPool));
    if (entry == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "entry");
        if (failKind != nullptr) {
            *failKind = 2;
        }
        return nullptr;
    }
    // The pool hands out entries zeroed: new ones by its initializer, used
    // ones cleared as they went back (recycleEntry).
    REDAInlineList_initialize(&entry->samples);
    if (withEmbeddedSample) {
        PRESCstReaderCollatorSample *sample = &entry->firstSample;
        initializeSample(entry, sample);
        if (validData || keyOnly) {
            if (getSampleObject) {
                const PRESTypePlugin *tp = c->base.typePlugin;
                sample->userSample =
                    tp->getSample != nullptr
                        ? tp->getSample(c->typePluginEndpointData, &sample->userSampleBuffer)
                        : nullptr;
                if (sample->userSample == nullptr) {
                    PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "userData");
                    if (failKind != nullptr) {
                        *failKind = 2;
                    }
                    recycleEntry(c, entry);
                    return nullptr;
                }
            }
            sample->validData = validData ? 1 : 0;
            sample->keyOnly = validData ? 0 : 1;
        } else {
            if (c->sharedSample == nullptr) {
                PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "shared userData");
                if (failKind != nullptr) {
                    *failKind = 2;
                }
                recycleEntry(c, entry);
                return nullptr;
            }
            sample->userSample = c->sharedSample;
        }
        entry->validData = sample->validData;
        entry->keyOnly = sample->keyOnly;
        REDAInlineList_addNodeToBackEA(&entry->samples, &sample->node);
    }
    entry->coherentSetSequenceNumber = kSnUnknown;
    entry->groupCoherentSetSequenceNumber = kSnUnknown;
    entry->endOfGroupCoherentSetSequenceNumber = kSnUnknown;
    entry->endOfCoherentSetSampleCount = -1;
    entry->indexNode =
        PRESCstReaderCollatorIndexNode{c, entry, c->ownerReader, &entry->firstSample.sampleState};
    entry->lifespan = MOXNtpTime MOX_NTP_TIME_INFINITE;
    entry->expiryTime = MOXNtpTime MOX_NTP_TIME_INFINITE;
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    entry->keyHash.length = nil.length;
    entry->otherKeyHash.length = nil.length;
    entry->relatedOriginalSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
    entry->encapsulationId = -1;
    entry->collator = c;
    if (countSample_) {
        entry->countedInSampleCount = 1;
        if (withEmbeddedSample) {
            countSample(c, 1);
        }
    }
    return entry;
}

void PRESCstReaderCollator_returnCollatorSample(PRESCstReaderCollator *c,
                                                PRESCstReaderCollatorEntry *entry,
                                                PRESCstReaderCollatorSample *sample,
                                                REDAWorker *worker) {
    PRESReaderQueueVirtualWriter *changed[2];
    autoAcknowledge(c, entry, sample, 1, changed, worker);
    returnUserSample(c, sample);
    if (sample != &entry->firstSample) {
        REDAFastBufferPool_returnBuffer(c->samplePool, sample);
    }
}

void PRESCstReaderCollator_returnCollatorEntry(PRESCstReaderCollator *c,
                                               PRESCstReaderCollatorEntry *entry,
                                               REDAWorker *worker) {
    // A batch entry's virtual writers are written once, after all samples.
    const bool batch = REDAInlineList_getSize(&entry->samples) > 1 ||
                       REDAInlineList_getFirst(&entry->samples) != &entry->firstSample.node;
    PRESReaderQueueVirtualWriter *toPersist[8] = {};
    int persistCount = 0;
    REDAInlineListNode *node = REDAInlineList_getFirst(&entry->samples);
    while (node != nullptr) {
        REDAInlineListNode *next = node->next;
        auto *sample = reinterpret_cast<PRESCstReaderCollatorSample *>(node);
        PRESReaderQueueVirtualWriter *changed[2];
        autoAcknowledge(c, entry, sample, batch ? 0 : 1, changed, worker);
        for (PRESReaderQueueVirtualWriter *vw : changed) {
            if (vw == nullptr || !batch) {
                continue;
            }
            bool listed = false;
            for (int i = 0; i < persistCount; ++i) {
                listed = listed || toPersist[i] == vw;
            }
            if (!listed && persistCount < 8) {
                toPersist[persistCount++] = vw;
            }
        }
        REDAInlineList_removeNodeEA(&entry->samples, node);
        returnUserSample(c, sample);
        if (sample != &entry->firstSample) {
            REDAFastBufferPool_returnBuffer(c->samplePool, sample);
        }
        if (entry->countedInSampleCount) {
            countSample(c, -1);
        }
        node = next;
    }
    if (persistCount > 0 &&
        PRESReaderQueueVirtualReader_supportStatePersistence(c->virtualReader)) {
        for (int i = 0; i < persistCount; ++i) {
            if (!PRESReaderQueueVirtualReader_persistVirtualWriter(c->virtualReader, toPersist[i],
                                                                   1)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s,
                                  "error persisting virtual writer state");
            }
        }
    }
    if (entry->sampleSignature != nullptr) {
        REDAFastBufferPool_returnBuffer(c->sampleSignaturePool, entry->sampleSignature);
        entry->sampleSignature = nullptr;
    }
    recycleEntry(c, entry);
}

} // extern "C"
